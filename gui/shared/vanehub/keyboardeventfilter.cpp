#include "gui/shared/vanehub/keyboardeventfilter.h"

#include "gui/shared/vanehub/remoteview.h"

#include <QApplication>

#include <cstdint>
#include <cstring>

namespace RemoteAccess {

namespace {

// The X core KeyPress/KeyRelease event as xcb delivers it.
constexpr uint8_t keyPress = 2;
constexpr uint8_t keyRelease = 3;
constexpr uint8_t f11 = 95;
constexpr uint16_t shiftMask = 1;
constexpr int stateOffset = 28;

} // namespace

KeyboardEventFilter::~KeyboardEventFilter() = default;

bool KeyboardEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* view = qobject_cast<ImageRemoteView*>(QApplication::focusWidget());
    // Only a view that holds the keyboard takes keys: focused with the pointer elsewhere,
    // it leaves them to the window (Ctrl+Q quits).
    if (!view || !view->holdsKeyboard())
        return false;
    // An open menu keeps its keys: it must stay usable from the keyboard.
    if (QApplication::activePopupWidget())
        return false;
    const auto* bytes = static_cast<const uint8_t*>(message);
    // Compared whole: events sent by another client (bit 0x80) are left to Qt.
    const uint8_t type = bytes[0];
    if (type != keyPress && type != keyRelease)
        return false;
    const uint8_t detail = bytes[1];
    if (type == keyPress) {
        uint16_t state = 0;
        std::memcpy(&state, bytes + stateOffset, sizeof state);
        if ((state & shiftMask) && detail == f11) {
            Q_EMIT view->requestFullscreen();
            return true;
        }
    }
    KeyInfo info;
    info.keycode = detail;
    info.pressed = type == keyPress;
    Q_EMIT view->keyEvent(info);
    return true;
}

} // namespace RemoteAccess
