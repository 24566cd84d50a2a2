// A minimal server host for the tests: runs a Strovex::CoreApplication until a signal
// ends it, then reports how it ended on standard output.
//   coreapphost <config.ini> [plain|spam|fatal]
#include "strovex/runtime/coreapplication.h"

#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>
#include <QThread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <config.ini> [plain|spam|fatal]\n", argv[0]);
        return 2;
    }
    const QString config = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray("plain");

    Strovex::CoreApplication* app = Strovex::CoreApplication::create(argc, argv);
    app->init({{QStringLiteral("appConfigName"), QStringLiteral("corehost")},
               {QStringLiteral("appConfigOrganization"), QStringLiteral("orbwell-test")},
               {QStringLiteral("appConfigFilename"), config}});

    int shutdowns = 0;
    QObject::connect(app, &Strovex::CoreApplication::shutdown, [&shutdowns] {
        ++shutdowns;
        std::printf("shutdown\n");
        std::fflush(stdout);
    });

    // Logs numbered lines from another thread until after the event loop, so lines cross
    // the logger's teardown.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread spammer;
    if (mode == "spam") {
        spammer = std::thread([&] {
            while (!stop) {
                qWarning("spam %d", sent.load());
                ++sent;
                QThread::usleep(100);
            }
        });
    }
    if (mode == "fatal")
        QTimer::singleShot(0, [] { qFatal("fatal stop"); });

    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int code = app->exec();
    stop = true;
    if (spammer.joinable())
        spammer.join();
    std::printf("exit=%d shutdowns=%d sent=%d\n", code, shutdowns, sent.load());
    std::fflush(stdout);
    delete app;
    return code;
}
