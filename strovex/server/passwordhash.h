#pragma once

#include "strovex/runtime/utils.h"
#include "strovex/strovex_export.h"

#include <QByteArray>
#include <QString>

namespace Strovex {

// Password digests of the credential table.
//
// New and changed passwords are stored as libsodium's argon2id string
// ("$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>"), which carries its own random salt
// and cost; the table's salt column is still drawn anew but takes no part in it.
// Two older forms still verify, and needsUpgrade() tells the caller to store them again:
//  - "pbkdf2-sha256$<iterations>$<hex>": PBKDF2 with HMAC-SHA256 over the password
//    (UTF-8), keyed by the salt column (UTF-8), 32 bytes;
//  - legacy rows: the lowercase hexadecimal SHA-1 of salt then password.
// All comparisons take the same time whatever the position of the first difference.
// Every function is thread-safe.
namespace PasswordHash {

// Cost of new digests: at least OWASP's minimum for argon2id (19 MiB, 2 passes, 1 lane).
constexpr unsigned long long argon2MemoryBytes = 19ull * 1024 * 1024;
constexpr unsigned long long argon2Passes = 2;

// Makes new digests, needsUpgrade() and verifyNothing() use the cheapest argon2id cost
// (8 KiB, 1 pass) in this process from now on. For the throwaway accounts of test servers
// only: such a digest protects nothing. A server without it hashes such a digest again at
// the current cost on its owner's next login. Call it before any digest is made.
STROVEX_EXPORT void useTestCost();
STROVEX_EXPORT bool usesTestCost();

// 20 bytes from the system's secure generator, as 40 lowercase hexadecimal digits.
STROVEX_EXPORT QString newSalt();

// The stored form of a new digest (argon2id).
STROVEX_EXPORT QString digest(const QString& password);

// The legacy form: SHA-1 of salt then password, lowercase hexadecimal.
STROVEX_EXPORT QString legacyDigest(const QString& password, const QString& salt);

// True when password and salt give the stored digest (any of the three forms).
STROVEX_EXPORT bool verify(const QString& password, const QString& salt, const QString& stored);

// Spends what verify() spends on a current digest, and fails: the path of a login name
// that has no digest, so that its refusal takes as long as a wrong password's.
void verifyNothing(const QString& password);

// True when the stored digest is not an argon2id digest of the current cost.
STROVEX_EXPORT bool needsUpgrade(const QString& stored);

STROVEX_EXPORT bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace PasswordHash
} // namespace Strovex
