#pragma once
// "Wires/wireOriginMode" as the items use it: read from the settings once, then kept
// here. Whoever changes the setting (the settings dialog) goes through
// setWireOriginMode, which stores it and tells the entity items to spread their wires
// again. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QObject>

namespace Qsv {

class CORVANELGUI_EXPORT WireSettings : public QObject
{
    Q_OBJECT
public:
    // The one instance, made at the first use.
    static WireSettings* instance();

    int wireOriginMode() const { return _wireOriginMode; }
    void setWireOriginMode(int mode);

Q_SIGNALS:
    void wireOriginModeChanged(int mode);

private:
    WireSettings();

    int _wireOriginMode = 0;
};

} // namespace Qsv
