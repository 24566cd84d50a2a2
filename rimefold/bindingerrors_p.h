#pragma once
// Internal to the binding: its own messages are Qt warnings of its category (rimefoldLogCat),
// one line each, so that a server's message handler logs them with the rest of its lines
// (and caps them as it caps its own); without a handler they reach standard error.

#include <QByteArray>

namespace Rimefold::detail {

// Logs `line` as one warning.
void writeErrorLine(const QByteArray& line);

} // namespace Rimefold::detail
