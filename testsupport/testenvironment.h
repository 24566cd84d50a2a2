#pragma once
// The environment every test main starts from, unless the test command set it: offscreen
// Qt, and where the source and build trees are. The including main is compiled with
// CORVANEL_SOURCE_DIR and CORVANEL_BINARY_DIR defined.

#include <QByteArray>
#include <QtGlobal>

namespace TestSupport {

inline void setTestEnvironmentDefaults()
{
    const auto setDefault = [](const char* name, const char* value) {
        if (qEnvironmentVariableIsEmpty(name)) {
            qputenv(name, QByteArray(value));
        }
    };
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("CORVANEL_SOURCE_DIR", CORVANEL_SOURCE_DIR);
    setDefault("CORVANEL_BINARY_DIR", CORVANEL_BINARY_DIR);
}

} // namespace TestSupport
