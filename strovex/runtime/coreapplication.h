#pragma once
// Application object of a framework server process (master or node host).

#include "strovex/strovex_export.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>

#include <initializer_list>
#include <shared_mutex>

namespace Strovex {

class Logger;

// Create it once in the main thread, call `init`, then run `exec`. It owns the process's
// logging from `init` until the event loop ends, and turns SIGQUIT, SIGINT and SIGTERM
// into `exit(0)`. Exceptions escaping event delivery are handed to the framework
// instance and never reach the event loop.
class STROVEX_EXPORT CoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    // The caller owns the result; `argc` must outlive it.
    static CoreApplication* create(int& argc, char** argv);

    CoreApplication(int& argc, char** argv);
    ~CoreApplication() override;

    // The running application object if it is a CoreApplication, else null.
    static CoreApplication* instance();

    // Initialises the framework instance from `config`, names the application, installs
    // the message handler and the logger configured in the group "Strovex" of the
    // configuration file ("LogMethod", "LogFile", "LogFilter"; the file rotates at
    // "LogFileMaxKB" kilobytes, keeping "LogFileKeep" older files), catches the termination
    // signals and loads the translations. Once, before `exec`.
    void init(const QHash<QString, QString>& config);

    bool notify(QObject* receiver, QEvent* event) override;

    // Message handler installed by `init`; runs in whatever thread logs.
    static void _qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Passes the message to the logger, if there is one. Any thread.
    void _log(QtMsgType type, const QString& message) const;

Q_SIGNALS:
    void reload();
    // Emitted once, when the event loop has ended (aboutToQuit).
    void shutdown();

private:
    void _cleanup();
    void releaseLogger();

    Logger* _logger = nullptr;
    // Guards `_logger` against its deletion while another thread is logging through it.
    mutable std::shared_mutex _loggerLock;
    bool _loggerReleased = false;
    bool _cleanedUp = false;
};

// Installs one action for each listed signal (all listed signals blocked while it runs)
// that ends the application's event loop with exit code 0. Main thread, after the
// application object exists.
void catchUnixSignals(std::initializer_list<int> signalNumbers);

} // namespace Strovex
