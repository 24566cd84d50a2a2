/*
 * Keeps the stored mode and the copy in memory in step, with 0 standing in for a missing setting.
 */
#include "gui/shared/graphicsitems/wiresettings.h"

#include <QSettings>

namespace Qsv {

namespace {
const QString originModeKey = QStringLiteral("Wires/wireOriginMode");
} // namespace

WireSettings* WireSettings::instance()
{
    static WireSettings settings;
    return &settings;
}

WireSettings::WireSettings()
{
    QSettings settings;
    settings.setIniCodec("UTF-8");
    _wireOriginMode = settings.value(originModeKey, 0).toInt();
}

void WireSettings::setWireOriginMode(int mode)
{
    QSettings settings;
    settings.setIniCodec("UTF-8");
    settings.setValue(originModeKey, mode);
    // The setting above is written even for an unchanged mode; only the signal is held back.
    if (mode == _wireOriginMode)
        return;
    _wireOriginMode = mode;
    Q_EMIT wireOriginModeChanged(mode);
}

} // namespace Qsv
