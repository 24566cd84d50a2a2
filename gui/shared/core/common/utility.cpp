/*
 * Draws new passwords and turns the master's right names into the wording the User Manager shows.
 * A password takes its length and characters from the application's settings when both pass the
 * limits, otherwise from the built-in constants. The right texts come from one table built on
 * first use: rightLabel() looks up a single name in it, while rightsInUserWords() searches a
 * message for names and swaps in the same texts. Apart from function-local constants nothing is
 * kept between calls, so the functions can be called in any order.
 */
#include "gui/shared/core/common/utility.h"

#include "common/helpers/rightslist.h"
#include "strovex/runtime/strovexconstants.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include <QRandomGenerator>
#include <QSet>
#include <QSettings>

namespace Qsv {

// When the user's settings are rejected, generatePassword() uses this text as it stands, without
// removing repeats, so a character listed twice would be drawn twice as often there. It holds 78
// different characters.
const QString& Utility::passwordAlphabet()
{
    static const QString alphabet = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*/!?&~#([{}])_^");
    return alphabet;
}

// Collects into a set, so order and repeats do not matter: "aab" gives 2, an empty text 0. Upper
// and lower case count separately. A QChar is one UTF-16 unit, so a symbol stored as a surrogate
// pair counts as two.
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
        // An absent setting yields the built-in alphabet, which passes the test below, so the
        // default case takes the same path as a user's choice.
        const QString characters = settings.value(QStringLiteral("allowedCharacters"), alphabet).toString();
        // Text that is not a number converts to 0 and so falls below the minimum length.
        const int chosenLength = settings.value(QStringLiteral("length"), PasswordLength).toInt();
        settings.endGroup();
        // Both settings are taken or neither: a length of 20 with the characters "abcabc" has 3
        // distinct ones, so the result is 14 characters of the built-in alphabet. The upper bound
        // of 99 keeps a mistyped, huge length away from reserve() and the loop.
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
        // bounded() excludes its argument, so the index stays within the text. The size cannot be
        // 0, because a user's list replaces the built-in one only with at least 16 distinct
        // characters.
        password += alphabet.at(int(random->bounded(quint32(alphabet.size()))));
    }
    return password;
}

namespace {

// The User Manager's check box texts, with their page where the same text recurs; the
// framework's rights on users, groups and keys by what they let one do.
const QHash<QString, const char*>& rightLabels()
{
    // Built once, on the first call. The values are source texts: QT_TRANSLATE_NOOP only marks
    // them for extraction and the callers translate at lookup, so a translator installed later
    // still takes effect. The context must stay the same here and in those translate() calls, or
    // the translation is not found and the source text is shown.
    static const QHash<QString, const char*> labels{
        {RIGHT_ISO_MANAGER_ISO_MANAGE, QT_TRANSLATE_NOOP("Qsv::Utility", "Manage ISO files")},
        {RIGHT_TOPO_GATES_MANAGE, QT_TRANSLATE_NOOP("Qsv::Utility", "Manage topology gates")},
        {RIGHT_CUSTOM_RESOURCES_MANAGE, QT_TRANSLATE_NOOP("Qsv::Utility", "Manage custom icons")},
        {RIGHT_ENTITY_CREATE, QT_TRANSLATE_NOOP("Qsv::Utility", "Create new entity")},
        {RIGHT_TOPOLOGY_CREATE, QT_TRANSLATE_NOOP("Qsv::Utility", "Create new topology")},
        {RIGHT_TOPOLOGY_TRANSFER, QT_TRANSLATE_NOOP("Qsv::Utility", "Import/export topology")},
        {RIGHT_ENTITY_TRANSFER, QT_TRANSLATE_NOOP("Qsv::Utility", "Import/export entity")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ, QT_TRANSLATE_NOOP("Qsv::Utility", "Read (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_INSTANTIATE,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Instantiate in topology (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_CHANGESTATUS,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Change status in topology (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_DISPLAY,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Remote display (Entity Right)")},
        {TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_READ, QT_TRANSLATE_NOOP("Qsv::Utility", "Read (Topology Right)")},
        {TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit (Topology Right)")},
        {TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete (Topology Right)")},
        {TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UNLOAD, QT_TRANSLATE_NOOP("Qsv::Utility", "Unload (Topology Right)")},
        {TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE, QT_TRANSLATE_NOOP("Qsv::Utility", "Open (Topology Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_CLONE, QT_TRANSLATE_NOOP("Qsv::Utility", "Clone (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Discard saved state (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Move through catalogs (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_IN_CATALOG,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Move in catalog (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_READ_WRITE,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Take R/W access (Entity Right)")},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOVE,
         QT_TRANSLATE_NOOP("Qsv::Utility", "Remove from topology (Entity Right)")},
        {FOLDER_PREFIX + FOLDER_SUFFIX_READ, QT_TRANSLATE_NOOP("Qsv::Utility", "View (Folder Right)")},
        {FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit (Folder Right)")},
        {FOLDER_PREFIX + FOLDER_SUFFIX_DELETE, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete (Folder Right)")},
        {Strovex::rightUserAdd, QT_TRANSLATE_NOOP("Qsv::Utility", "Add users")},
        {Strovex::rightUserEdit, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit users")},
        {Strovex::rightUserDelete, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete users")},
        {Strovex::rightUserDisconnect, QT_TRANSLATE_NOOP("Qsv::Utility", "Disconnect users")},
        {Strovex::rightGroupAdd, QT_TRANSLATE_NOOP("Qsv::Utility", "Add groups")},
        {Strovex::rightGroupEdit, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit groups")},
        {Strovex::rightGroupDelete, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete groups")},
        {Strovex::rightApiKeyAdd, QT_TRANSLATE_NOOP("Qsv::Utility", "Add API keys")},
        {Strovex::rightApiKeyEdit, QT_TRANSLATE_NOOP("Qsv::Utility", "Edit API keys")},
        {Strovex::rightApiKeyDelete, QT_TRANSLATE_NOOP("Qsv::Utility", "Delete API keys")},
    };
    return labels;
}

} // namespace

QString Utility::rightLabel(const QString& right)
{
    const auto label = rightLabels().constFind(right);
    // A right without an entry gives a null QString, for which isEmpty() holds.
    return label != rightLabels().constEnd() ? QCoreApplication::translate("Qsv::Utility", *label) : QString();
}

QString Utility::rightsInUserWords(const QString& text)
{
    const QHash<QString, const char*>& labels = rightLabels();
    // The last character class leaves out the dot, so a full stop that ends the sentence is not
    // read as part of the right: "Permission denied: a.b." captures "a.b" and the stop stays in
    // the text.
    static const QRegularExpression denied(QStringLiteral("Permission denied: ([A-Za-z0-9_.]*[A-Za-z0-9_])"));
    QString result = text;
    QRegularExpressionMatch match = denied.match(result);
    while (match.hasMatch()) {
        const auto label = labels.constFind(match.captured(1));
        // For an unknown right the message is left alone and the search resumes behind it;
        // starting again from the same place would find the same match forever.
        int next = match.capturedEnd();
        if (label != labels.constEnd()) {
            const QString words = QCoreApplication::translate("Qsv::Utility", "you do not have the right \"%1\"")
                                      .arg(QCoreApplication::translate("Qsv::Utility", *label));
            result.replace(match.capturedStart(), match.capturedLength(), words);
            // The inserted words differ in length from the match, so the old end no longer fits.
            // If 30 characters at offset 10 become 45, the search resumes at 55, not at 40, and
            // does not scan the inserted words.
            next = match.capturedStart() + words.size();
        }
        match = denied.match(result, next);
    }
    return result;
}

} // namespace Qsv
