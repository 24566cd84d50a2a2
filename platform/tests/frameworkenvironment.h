#pragma once
// The framework instance of a test program, which exists once per process: made from a
// configuration file in a folder of its own, whose "Ice" group puts the named adapters
// on 127.0.0.1.

#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace PlatformTest {

class FrameworkEnvironment : public ::testing::Environment
{
public:
    // `configure` adds the program's own settings before the framework reads them.
    FrameworkEnvironment(QString fileName, QStringList loopbackAdapters,
                         std::function<void(QSettings&)> configure = nullptr)
        : _fileName(std::move(fileName))
        , _adapters(std::move(loopbackAdapters))
        , _configure(std::move(configure))
    {}

    // Makes one and hands it to the test program, which owns it from then on.
    static FrameworkEnvironment* add(QString fileName, QStringList loopbackAdapters,
                                     std::function<void(QSettings&)> configure = nullptr)
    {
        auto* environment = new FrameworkEnvironment(std::move(fileName), std::move(loopbackAdapters),
                                                     std::move(configure));
        ::testing::AddGlobalTestEnvironment(environment);
        return environment;
    }

    void SetUp() override
    {
        _dir = std::make_unique<QTemporaryDir>();
        QSettings config(configFile(), QSettings::IniFormat);
        for (const QString& adapter : _adapters)
            config.setValue(QStringLiteral("Ice/%1.Endpoints").arg(adapter), QStringLiteral("tcp -h 127.0.0.1"));
        if (_configure)
            _configure(config);
        config.sync();
        Strovex::initialize({{Strovex::appConfigFilenameKey, configFile()}});
    }
    void TearDown() override { _dir.reset(); }

    // The configuration file, which tests may change between starts of a service.
    QString configFile() const { return _dir->filePath(_fileName); }

private:
    QString _fileName;
    QStringList _adapters;
    std::function<void(QSettings&)> _configure;
    std::unique_ptr<QTemporaryDir> _dir;
};

} // namespace PlatformTest
