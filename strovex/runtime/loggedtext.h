#pragma once
// Text a caller sent, as a log line quotes it.

#include "strovex/strovex_export.h"

#include <QString>
#include <QStringList>

namespace Strovex {

// `text` itself up to `maxChars` characters; longer text is cut there (never inside a
// surrogate pair) and says how long it was, so that no request writes megabytes into the
// log by naming them. Control characters are written as escapes (controlsEscaped).
STROVEX_EXPORT QString loggedText(const QString& text, int maxChars = 200);
// The texts loggedText returned on this thread since the last call, which forgets them.
STROVEX_EXPORT QStringList takeLoggedTexts();

// `text` with every character that could start a line of its own or steer a terminal
// (C0 and C1 controls, DEL, the line and paragraph separators, the bidirectional
// overrides) written as an escape: "\n", "\r", "\t", else "\u" and four hex digits.
// What a caller sends then never forges a log line. The same text when it has none.
STROVEX_EXPORT QString controlsEscaped(const QString& text);

} // namespace Strovex
