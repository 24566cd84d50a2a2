#pragma once
// Internal to the binding: its own messages go to standard error, one line each.

#include <QByteArray>

namespace Rimefold::detail {

// Writes `line` and a newline to standard error in one piece and flushes.
void writeErrorLine(const QByteArray& line);

} // namespace Rimefold::detail
