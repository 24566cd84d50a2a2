// A minimal server host for the tests: runs a Strovex::CoreApplication until a signal
// ends it, then reports how it ended on standard output.
//   coreapphost <config.ini> [plain|spam|fatal|slowthreadexit|slowthreadexit-unawaited]
#include "strovex/runtime/coreapplication.h"
#include "strovex/runtime/threadexit.h"

#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <QThread>

namespace {

// A pool thread whose thread-exit work is slow: its thread_local's destructor, as Qt's,
// glib's and OpenSSL's per-thread data are destroyed there.
std::atomic<bool> threadExitOver{false};

struct SlowThreadExit
{
    ~SlowThreadExit()
    {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        threadExitOver = true;
    }
};

// Registered last, so it runs first among the exit handlers: exit status 3 when the pool
// thread's exit work is still going on.
void checkThreadExitOver()
{
    if (!threadExitOver) {
        std::printf("a pool thread was still ending when the exit handlers began\n");
        std::fflush(stdout);
        std::_Exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <config.ini> [plain|spam|fatal|slowthreadexit|slowthreadexit-unawaited]\n",
                     argv[0]);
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
                // Information: warnings of one kind are written a few times a minute.
                qInfo("spam %d", sent.load());
                ++sent;
                QThread::usleep(100);
            }
        });
    }
    if (mode == "fatal")
        QTimer::singleShot(0, [] { qFatal("fatal stop"); });
    const bool slowThreadExit = mode.startsWith("slowthreadexit");
    if (slowThreadExit) {
        QThreadPool::globalInstance()->start([] {
            static thread_local SlowThreadExit slow;
            (void)slow;
        });
        QTimer::singleShot(0, app, [] { QCoreApplication::exit(0); });
    }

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
    // The application object waits for the pool's work, as every program's does.
    delete app;
    if (mode == "slowthreadexit")
        Strovex::awaitEndingQtThreads(30000);
    if (slowThreadExit)
        std::atexit(checkThreadExitOver);
    return code;
}
