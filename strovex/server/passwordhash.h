#pragma once

#include <QByteArray>
#include <QString>

namespace Strovex {

// Password digests of the credential table.
//
// New and changed passwords are stored as "pbkdf2-sha256$<iterations>$<hex>": PBKDF2 with
// HMAC-SHA256 over the password (UTF-8), keyed by the salt text (UTF-8). Rows written by
// earlier versions hold the lowercase hexadecimal SHA-1 of salt and password: they still
// verify, and needsUpgrade() tells the caller to store them again in the new form.
// All comparisons take the same time whatever the position of the first difference.
namespace PasswordHash {

// PBKDF2 iterations of new digests; each digest records its own count.
constexpr int iterations = 100000;

// 20 bytes from the system's secure generator, as 40 lowercase hexadecimal digits.
QString newSalt();

// The stored form of a new digest.
QString digest(const QString& password, const QString& salt);

// The legacy form: SHA-1 of salt then password, lowercase hexadecimal.
QString legacyDigest(const QString& password, const QString& salt);

// True when password and salt give the stored digest (either form).
bool verify(const QString& password, const QString& salt, const QString& stored);

// True when the stored digest is not in the current form.
bool needsUpgrade(const QString& stored);

bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace PasswordHash
} // namespace Strovex

namespace Strovex {

// The form in which log lines and refusal texts show an API key: never the key itself.
QString maskedApiKey(const QString& key);

} // namespace Strovex
