#pragma once
// What the offscreen GUI benchmarks start from: the platform, a home of the run's own and
// the GUI library's SVG icon engine, set before the QApplication; and their figures'
// median and the machine's load.

#include <QTemporaryDir>
#include <QtGlobal>
#include <QtPlugin>

#include <algorithm>
#include <cstdlib>
#include <vector>

QT_BEGIN_NAMESPACE
QStaticPlugin qt_static_plugin_LibrsvgIconEnginePlugin();
QT_END_NAMESPACE

namespace OffscreenBench {

// Offscreen unless QT_QPA_PLATFORM names a platform; caches and settings in a folder
// that goes with this object. Make it before the QApplication and keep it past it.
class Setting
{
public:
    Setting()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CACHE_HOME", _home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", _home.path().toLocal8Bit());
        qRegisterStaticPluginFunction(qt_static_plugin_LibrsvgIconEnginePlugin());
    }

private:
    QTemporaryDir _home;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The 1-minute load average; -1 when unknown.
inline double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

} // namespace OffscreenBench
