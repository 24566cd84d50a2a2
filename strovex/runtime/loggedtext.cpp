#include "strovex/runtime/loggedtext.h"

namespace Strovex {

QString loggedText(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    int kept = qMax(0, maxChars);
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return QStringLiteral("%1... (%2 characters)").arg(text.left(kept)).arg(text.size());
}

} // namespace Strovex
