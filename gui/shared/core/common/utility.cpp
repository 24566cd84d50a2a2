#include "gui/shared/core/common/utility.h"

#include <QRandomGenerator>
#include <QSet>
#include <QSettings>

namespace Qsv {

const QString& Utility::passwordAlphabet()
{
    static const QString alphabet = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*/!?&~#([{}])_^");
    return alphabet;
}

int Utility::distinctCount(const QString& text)
{
    QSet<QChar> seen;
    for (const QChar c : text)
        seen.insert(c);
    return seen.size();
}

QString Utility::generatePassword()
{
    QString alphabet = passwordAlphabet();
    int length = PasswordLength;
    {
        QSettings settings;
        settings.setIniCodec("UTF-8");
        settings.beginGroup(QStringLiteral("password"));
        const QString characters = settings.value(QStringLiteral("allowedCharacters"), alphabet).toString();
        const int chosenLength = settings.value(QStringLiteral("length"), PasswordLength).toInt();
        settings.endGroup();
        if (chosenLength >= MinimumPasswordLength && chosenLength <= 99
            && distinctCount(characters) >= MinimumPasswordAlphabet) {
            // Each character once, so that every one is equally likely.
            QString unique;
            for (const QChar c : characters) {
                if (!unique.contains(c))
                    unique += c;
            }
            alphabet = unique;
            length = chosenLength;
        }
    }
    QString password;
    password.reserve(length);
    // A secret: the system source rather than the seeded process-wide generator; the
    // bounded draw keeps every character equally likely.
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i) {
        password += alphabet.at(int(random->bounded(quint32(alphabet.size()))));
    }
    return password;
}

} // namespace Qsv
