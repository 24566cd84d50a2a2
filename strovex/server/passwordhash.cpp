#include "strovex/server/passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace Strovex {
namespace PasswordHash {

namespace {

const QLatin1String prefix("pbkdf2-sha256$");
constexpr int keyLength = 32;
// Refuse absurd counts read from the table rather than spin for minutes on one login.
constexpr int maxIterations = 10000000;

QByteArray pbkdf2(const QString& password, const QString& salt, int count)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                              salt.toUtf8(), count, keyLength)
        .toHex();
}

} // namespace

QString newSalt()
{
    QByteArray bytes(20, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->generate() & 0xff);
    return QString::fromLatin1(bytes.toHex());
}

QString digest(const QString& password, const QString& salt)
{
    return prefix + QString::number(iterations) + QLatin1Char('$')
           + QString::fromLatin1(pbkdf2(password, salt, iterations));
}

QString legacyDigest(const QString& password, const QString& salt)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(salt.toUtf8() + password.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool verify(const QString& password, const QString& salt, const QString& stored)
{
    if (!stored.startsWith(prefix))
        return constantTimeEquals(legacyDigest(password, salt).toLatin1(), stored.toUtf8());
    const QStringList parts = stored.mid(prefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 2)
        return false;
    bool ok = false;
    const int count = parts.at(0).toInt(&ok);
    if (!ok || count < 1 || count > maxIterations)
        return false;
    return constantTimeEquals(pbkdf2(password, salt, count), parts.at(1).toUtf8());
}

bool needsUpgrade(const QString& stored)
{
    return !stored.startsWith(prefix + QString::number(iterations) + QLatin1Char('$'));
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace PasswordHash
} // namespace Strovex

namespace Strovex {

QString maskedApiKey(const QString& key)
{
    // Four characters of a 36-character random key say which key it was, not what it is.
    if (key.size() < 16)
        return QStringLiteral("****");
    return key.left(4) + QStringLiteral("****");
}

} // namespace Strovex
