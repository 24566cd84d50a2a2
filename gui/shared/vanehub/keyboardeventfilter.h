#pragma once
// Takes X key events before Qt turns them into key events, while an image console view
// has the focus and holds the keyboard (the pointer over it), and hands them to that view
// as X keycodes: press and release alike, with no shortcut or input method in between.

#include "vanehub/vanehub_export.h"

#include <QAbstractNativeEventFilter>

namespace RemoteAccess {

class VANEHUB_EXPORT KeyboardEventFilter : public QAbstractNativeEventFilter
{
public:
    ~KeyboardEventFilter() override;

    // True when the event was taken (Qt then drops it).
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

} // namespace RemoteAccess
