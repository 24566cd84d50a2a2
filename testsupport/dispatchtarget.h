#pragma once
// What a client's main window does with the Ice work its session helper dispatches.

#include "strovex/client/sessionhelper.h"

#include <QEvent>
#include <QObject>

class DispatchTarget : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (Strovex::DispatchEvent::is(event)) {
            static_cast<Strovex::DispatchEvent*>(event)->call();
            return true;
        }
        return QObject::event(event);
    }
};
