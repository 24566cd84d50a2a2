#include "gui/shared/core/common/utility.h"

#include <QRandomGenerator>

namespace Qsv {

const QString& Utility::passwordAlphabet()
{
    static const QString alphabet = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*/!?&~#([{}])_^");
    return alphabet;
}

QString Utility::generatePassword()
{
    const QString& alphabet = passwordAlphabet();
    QString password;
    password.reserve(PasswordLength);
    // A secret: the system source rather than the seeded process-wide generator; the
    // bounded draw keeps every character equally likely.
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < PasswordLength; ++i) {
        password += alphabet.at(int(random->bounded(quint32(alphabet.size()))));
    }
    return password;
}

} // namespace Qsv
