// The Logs dock under a stream of messages: 100,000 debug messages from a worker thread
// through the main window's message handler into the shown dock, with the Debug filter on
// and off. Prints messages per second over the first and the last 1,000 rows, the GUI
// thread's longest stall, and the time of one filter switch at 100,000 rows.
// Offscreen unless QT_QPA_PLATFORM says otherwise.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/startup.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace Qsv;

namespace {

constexpr int kMessages = 100000;
// The worker logs in bursts and waits for the GUI thread to take each one, so that the
// event loop turns between bursts as it does while a login logs.
constexpr int kBurst = 100;

struct Run
{
    double firstRate = 0; // messages per second over the first 1,000 rows
    double lastRate = 0;  // over the last 1,000
    double totalRate = 0;
    double longestStallMs = 0;
    double switchOffMs = 0; // Debug off then on again at 100,000 rows
    double switchOnMs = 0;
    int shownRows = 0;
};

QAction* filterAction(QsvMainWindow* window, const char* name)
{
    return window->findChild<QAction*>(QString::fromLatin1(name));
}

void setChecked(QAction* action, bool on)
{
    if (action->isChecked() != on)
        action->trigger();
}

Run run(QsvMainWindow* window, bool debugShown)
{
    LogMessageModel* model = window->logMessageModel();
    QAction* debug = filterAction(window, "action_Debug");
    setChecked(debug, debugShown);
    model->clear();
    QApplication::processEvents();

    std::atomic<int> taken{0};
    QElapsedTimer clock;
    qint64 firstDone = 0, lastStart = 0;
    auto connection = QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int, int) {
        const int n = taken.fetch_add(1) + 1;
        if (n == 1000)
            firstDone = clock.nsecsElapsed();
        else if (n == kMessages - 1000)
            lastStart = clock.nsecsElapsed();
    });

    // The GUI thread's stalls: the longest gap between two ticks of a 1 ms timer.
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });

    clock.start();
    ticker.start(1);
    std::thread worker([&] {
        for (int i = 0; i < kMessages; i += kBurst) {
            for (int j = i; j < i + kBurst; ++j)
                qDebug().noquote() << QStringLiteral("login step %1: session object proxy ready").arg(j);
            while (taken.load() < i + kBurst)
                std::this_thread::yield();
        }
    });
    while (taken.load() < kMessages)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    // Let the view lay out and paint what came last.
    QApplication::processEvents();
    const qint64 end = clock.nsecsElapsed();
    ticker.stop();
    QObject::disconnect(connection);

    Run r;
    r.firstRate = 1000 / (double(firstDone) / 1e9);
    r.lastRate = 1000 / (double(end - lastStart) / 1e9);
    r.totalRate = kMessages / (double(end) / 1e9);
    r.longestStallMs = double(longest) / 1e6;

    QElapsedTimer sw;
    sw.start();
    setChecked(debug, !debugShown);
    QApplication::processEvents();
    r.switchOffMs = double(sw.nsecsElapsed()) / 1e6;
    sw.restart();
    setChecked(debug, debugShown);
    QApplication::processEvents();
    r.switchOnMs = double(sw.nsecsElapsed()) / 1e6;
    auto* view = window->findChild<QDockWidget*>(QStringLiteral("logMessageDockWidget"));
    r.shownRows = view ? view->findChild<QAbstractItemView*>()->model()->rowCount() : -1;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a folder of this run.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-bench"));
    // The window's handler passes every message on to this one; at the Debug level it
    // writes them to standard error, which goes nowhere here.
    qInstallMessageHandler(stderrMessageHandler);
    if (!std::freopen("/dev/null", "w", stderr))
        return 1;

    QTimer loginCloser;
    QObject::connect(&loginCloser, &QTimer::timeout, [] {
        if (auto* login = qobject_cast<ConnectionDialog*>(QApplication::activeModalWidget()))
            login->reject();
    });
    loginCloser.start(10);
    QsvMainWindow* window = QsvMainWindow::create(nullptr);
    window->init();
    window->resize(1280, 900);
    window->show();
    if (auto* dock = window->findChild<QDockWidget*>(QStringLiteral("logMessageDockWidget")))
        dock->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents();

    std::printf("%d debug messages through the window's handler into the shown Logs dock (%s):\n", kMessages,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-10s %14s %14s %14s %12s %12s %12s\n", "Debug", "msg/s 1st 1k", "msg/s last 1k", "msg/s all",
                "stall ms", "switch ms", "back ms");
    for (bool shown : {true, false}) {
        const Run r = run(window, shown);
        std::printf("%-10s %14.0f %14.0f %14.0f %12.1f %12.1f %12.1f\n", shown ? "shown" : "hidden", r.firstRate,
                    r.lastRate, r.totalRate, r.longestStallMs, r.switchOffMs, r.switchOnMs);
        std::fflush(stdout);
    }
    loginCloser.stop();
    delete window;
    qInstallMessageHandler(nullptr);
    return 0;
}
