#pragma once
// X keycodes (evdev model: kernel key code plus 8) to PC XT set-1 make codes. An
// E0-prefixed key is stored as 0x100 plus its second byte; the SPICE client library
// writes the prefix and forms break codes itself.

#include "fennvane/fennvane_export.h"

#include <QHash>

namespace RemoteAccess {

class KeyHash : public QHash<unsigned int, unsigned short>
{
public:
    KeyHash();
};

// The process-wide table, built on first use and never changed.
FENNVANE_EXPORT const KeyHash& staticKeyHash();

} // namespace RemoteAccess
