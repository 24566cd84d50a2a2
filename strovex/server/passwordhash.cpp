/*
 * Makes and checks the digests of the credential table. verify() picks the scheme from the prefix
 * of the stored text, and text with neither prefix is taken as a legacy SHA-1 row. digest() and
 * needsUpgrade() read the same process-wide cost at the time of the call, so a digest made at
 * another cost still verifies but is reported for rehashing. The argon2id paths start libsodium on
 * first use through requireSodium().
 */
#include "strovex/server/passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <sodium.h>

#include <atomic>
#include <stdexcept>

namespace Strovex {
namespace PasswordHash {

namespace {

const QLatin1String argon2Prefix("$argon2id$");
const QLatin1String prefix("pbkdf2-sha256$");
constexpr int keyLength = 32;
// Refuse absurd counts read from the table rather than spin for minutes on one login.
constexpr int maxIterations = 10000000;

// The salt goes in as its text, not as the bytes its hexadecimal digits stand for; decoding it
// first would make existing rows fail. The 32-byte key comes back as 64 lowercase digits, the form
// the rows hold.
QByteArray pbkdf2(const QString& password, const QString& salt, int count)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt.toUtf8(), count,
                                              keyLength)
        .toHex();
}

std::atomic<bool> testCost{false};

// digest() and needsUpgrade() must both take the cost from here and from passCost(); if one used
// another source, a fresh digest would be reported as outdated at every login.
unsigned long long memoryCost()
{
    return testCost.load(std::memory_order_relaxed) ? crypto_pwhash_argon2id_MEMLIMIT_MIN : argon2MemoryBytes;
}

unsigned long long passCost()
{
    return testCost.load(std::memory_order_relaxed) ? crypto_pwhash_argon2id_OPSLIMIT_MIN : argon2Passes;
}

void requireSodium()
{
    // A static local is initialised once even when threads race for it. The outcome is kept, so
    // after a failure every later call throws too.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

bool argon2Verify(const QByteArray& stored, const QByteArray& password)
{
    requireSodium();
    // libsodium reads the stored form as a C string of bounded length.
    if (stored.size() >= int(crypto_pwhash_STRBYTES) || stored.contains('\0'))
        return false;
    // Salt and cost are read from the stored string itself, which is why neither is passed in.
    return crypto_pwhash_str_verify(stored.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size()))
        == 0;
}

} // namespace

void useTestCost() { testCost.store(true, std::memory_order_relaxed); }

bool usesTestCost() { return testCost.load(std::memory_order_relaxed); }

QString newSalt()
{
    QByteArray bytes(20, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->generate() & 0xff);
    return QString::fromLatin1(bytes.toHex());
}

QString digest(const QString& password)
{
    requireSodium();
    const QByteArray bytes = password.toUtf8();
    // crypto_pwhash_STRBYTES counts the terminating zero, so the result can be read as a C string.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()), passCost(),
                          memoryCost())
        != 0)
        throw std::runtime_error("argon2id: out of memory");
    return QString::fromLatin1(out);
}

QString legacyDigest(const QString& password, const QString& salt)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(salt.toUtf8() + password.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool verify(const QString& password, const QString& salt, const QString& stored)
{
    if (stored.startsWith(argon2Prefix))
        return argon2Verify(stored.toLatin1(), password.toUtf8());
    // The legacy digest is lowercase hexadecimal and is compared as text, so a row in uppercase
    // would not match.
    if (!stored.startsWith(prefix))
        return constantTimeEquals(legacyDigest(password, salt).toLatin1(), stored.toUtf8());
    // After the prefix, "1000$ab12" splits into the count "1000" and the digest "ab12"; a missing
    // or additional "$" gives another number of parts and is refused.
    const QStringList parts = stored.mid(prefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 2)
        return false;
    bool ok = false;
    const int count = parts.at(0).toInt(&ok);
    if (!ok || count < 1 || count > maxIterations)
        return false;
    return constantTimeEquals(pbkdf2(password, salt, count), parts.at(1).toUtf8());
}

void verifyNothing(const QString& password)
{
    // A digest of the current cost that no password matches: made once per cost, from random bytes.
    const auto unmatchedDigest = [] {
        QByteArray random(32, Qt::Uninitialized);
        requireSodium();
        randombytes_buf(random.data(), size_t(random.size()));
        return digest(QString::fromLatin1(random.toHex())).toLatin1();
    };
    // A static is filled only once, so each cost has its own; with a single one, a switch of cost
    // would leave the old cost in use here.
    if (usesTestCost()) {
        static const QByteArray unmatched = unmatchedDigest();
        argon2Verify(unmatched, password.toUtf8());
    } else {
        static const QByteArray unmatched = unmatchedDigest();
        argon2Verify(unmatched, password.toUtf8());
    }
}

bool needsUpgrade(const QString& stored)
{
    if (!stored.startsWith(argon2Prefix))
        return true;
    requireSodium();
    const QByteArray bytes = stored.toLatin1();
    // libsodium returns 1 for another cost and -1 for a string it cannot parse; both count as
    // needing an upgrade.
    return crypto_pwhash_str_needs_rehash(bytes.constData(), passCost(), memoryCost()) != 0;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so unequal lengths must be
    // settled before it.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace PasswordHash
} // namespace Strovex
