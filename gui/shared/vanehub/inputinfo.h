#pragma once
// One keyboard or mouse action on its way from a console view to the console's worker.

#include "vanehub/vanehub_export.h"

#include <QMetaType>
#include <QtGlobal>

namespace RemoteAccess {

struct KeyInfo
{
    // X11 hardware key code (37 left Control, 64 left Alt, 95 F11).
    quint32 keycode = 0;
    bool pressed = false;
};

// 1 to 3 are the SPICE inputs protocol's button numbers.
enum MouseButton : qint32 { NoButton = 0, LeftButton = 1, MiddleButton = 2, RightButton = 3 };

enum MouseEventType : qint32 { Move = 0, Press = 1, DoubleClick = 2, Release = 3, WheelUp = 4, WheelDown = 5 };

struct MouseInfo
{
    // View pixels, which are guest screen pixels (views never scale); unclamped.
    qint32 x = 0;
    qint32 y = 0;
    MouseButton button = NoButton;
    MouseEventType type = Move;
};

inline bool operator==(const KeyInfo& a, const KeyInfo& b) { return a.keycode == b.keycode && a.pressed == b.pressed; }

inline bool operator==(const MouseInfo& a, const MouseInfo& b)
{
    return a.x == b.x && a.y == b.y && a.button == b.button && a.type == b.type;
}

// Registers both records under their full names (queued relays need them).
VANEHUB_EXPORT void registerInputTypes();

} // namespace RemoteAccess

Q_DECLARE_TYPEINFO(RemoteAccess::KeyInfo, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(RemoteAccess::MouseInfo, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(RemoteAccess::KeyInfo)
Q_DECLARE_METATYPE(RemoteAccess::MouseInfo)
