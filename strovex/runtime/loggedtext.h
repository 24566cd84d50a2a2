#pragma once
// Text a caller sent, as a log line quotes it.

#include "strovex/strovex_export.h"

#include <QString>

namespace Strovex {

// `text` itself up to `maxChars` characters; longer text is cut there (never inside a
// surrogate pair) and says how long it was, so that no request writes megabytes into the
// log by naming them.
STROVEX_EXPORT QString loggedText(const QString& text, int maxChars = 200);

} // namespace Strovex
