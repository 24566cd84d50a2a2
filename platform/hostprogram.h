#pragma once
// What the platform's host programs (master, node) share: their output lines and the
// start-up around `<program> <configuration file>`.

#include "strovex/runtime/coreapplication.h"
#include "strovex/runtime/threadexit.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <exception>
#include <functional>

namespace Platform {

// One line of output, prefixed with the program's name and flushed at once (the test
// fixtures and scripts read it as it comes).
inline void say(const char* program, const QString& line, FILE* stream = stdout)
{
    std::fprintf(stream, "%s: %s\n", program, line.toLocal8Bit().constData());
    std::fflush(stream);
}

// Checks the usage, makes the application with its settings in the configuration file and
// runs `run`. Exit codes: run's own; 1 when it throws; 2 on bad usage.
inline int runHostProgram(int argc, char** argv, const char* program,
                          const std::function<int(Strovex::CoreApplication&, const QString& configFile)>& run)
{
    if (argc != 2 || !QFileInfo(QString::fromLocal8Bit(argv[1])).isFile()) {
        std::fprintf(stderr, "usage: %s <configuration file>\n", argv[0]);
        return 2;
    }
    const QString configFile = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

    Strovex::CoreApplication* app = Strovex::CoreApplication::create(argc, argv);
    app->init({{QStringLiteral("appConfigName"), QString::fromLatin1(program)},
               {QStringLiteral("appConfigOrganization"), QStringLiteral("orbwell")},
               {QStringLiteral("appConfigFilename"), configFile}});
    int code = 1;
    try {
        code = run(*app, configFile);
    } catch (const std::exception& error) {
        say(program, QStringLiteral("stopped by an error: %1").arg(QString::fromLocal8Bit(error.what())), stderr);
        code = 1;
    }
    delete app;
    Strovex::awaitEndingQtThreads();
    return code;
}

} // namespace Platform
