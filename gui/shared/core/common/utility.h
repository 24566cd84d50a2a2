#pragma once
// Small stateless helpers of the GUI.

#include "corvanelgui/corvanelgui_export.h"

#include <QString>

namespace Qsv {

class CORVANELGUI_EXPORT Utility
{
public:
    Utility() = delete;

    static const QString& passwordAlphabet();
    static constexpr int PasswordLength = 14;
    // The user's "password/length" and "password/allowedCharacters" settings count only
    // from these floors up; below them the built-in values are used.
    static constexpr int MinimumPasswordLength = 12;
    static constexpr int MinimumPasswordAlphabet = 16;
    // A new password: the user's length and characters when both reach the floors (the
    // characters counted once each), else PasswordLength characters of
    // passwordAlphabet(); each drawn independently from the operating system's random
    // source. Any thread.
    static QString generatePassword();
    static int distinctCount(const QString& text);
    // A master's "Permission denied: <right>" in `text`, said with the right's name as the
    // User Manager shows it; other texts unchanged.
    static QString rightsInUserWords(const QString& text);
    // A right's name (prefix and action, as the master knows it) as the User Manager shows
    // it; empty for a right it does not show.
    static QString rightLabel(const QString& right);
};

} // namespace Qsv
