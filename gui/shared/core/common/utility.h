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
    // A new password of PasswordLength characters of passwordAlphabet(), each drawn
    // independently from the operating system's random source. Any thread.
    static QString generatePassword();
};

} // namespace Qsv
