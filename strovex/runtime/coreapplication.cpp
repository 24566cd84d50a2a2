#include "strovex/runtime/coreapplication.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggedtext.h"
#include "strovex/runtime/logger.h"
#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/strovexconstants.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace Strovex {

namespace {

// A server writes a warning for many a refused or malformed request: of warnings of one
// kind, a few a minute are written, as Ice's are (LoggerI).
constexpr int linesPerWindow = LoggerI::warningsPerWindow;
constexpr size_t maxLineShapes = 200;

// The kind of a warning: its category and the first words of its text without the texts
// of callers' own (loggedText's, quoted ones) and numbers, which a caller can vary.
std::string lineShape(const char* category, QString text)
{
    for (const QString& logged : takeLoggedTexts()) {
        if (!logged.isEmpty())
            text.replace(logged, QString());
    }
    constexpr int shapeChars = 80;
    std::string shape = category ? category : "";
    shape += ':';
    QChar quote;
    int taken = 0;
    for (const QChar c : qAsConst(text)) {
        if (taken >= shapeChars)
            break;
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c.isDigit())
            continue;
        shape += QString(c).toStdString();
        ++taken;
    }
    return shape;
}

RepeatedLines& repeatedLines()
{
    static RepeatedLines lines(linesPerWindow, LoggerI::warningWindowS, maxLineShapes, LoggerI::warningsPerCaller,
                               LoggerI::maxWarningCallers);
    return lines;
}

// Self-pipe: the signal handler only writes a byte; the main thread's event loop reads
// it and asks for the exit.
int signalPipe[2] = {-1, -1};
QPointer<QSocketNotifier> signalNotifier;

extern "C" void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written; // a full pipe already holds a pending exit request
    errno = savedErrno;
}

void drainSignalPipe()
{
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
}

void writeToStandardError(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void catchUnixSignals(std::initializer_list<int> signalNumbers)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (!signalNotifier) {
        signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(signalNotifier.data(), &QSocketNotifier::activated, [] {
            drainSignalPipe();
            QCoreApplication::exit(0);
        });
    }

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int number : signalNumbers)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = 0;
    for (int number : signalNumbers)
        ::sigaction(number, &action, nullptr);
}

CoreApplication* CoreApplication::create(int& argc, char** argv) { return new CoreApplication(argc, argv); }

CoreApplication::CoreApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
    connect(this, &QCoreApplication::aboutToQuit, this, &CoreApplication::_cleanup);
}

CoreApplication::~CoreApplication()
{
    // Destroyed without its event loop having ended: same order as at shutdown.
    if (_logger)
        releaseLogger();
}

CoreApplication* CoreApplication::instance() { return qobject_cast<CoreApplication*>(QCoreApplication::instance()); }

void CoreApplication::init(const QHash<QString, QString>& config)
{
    Strovex::initialize(config);
    setApplicationName(config.value(appConfigNameKey));
    setOrganizationName(config.value(appConfigOrganizationKey));
    qInstallMessageHandler(_qtMessageHandler);

    QString method;
    QString file;
    QString filter;
    qint64 maxFileBytes = Logger::defaultMaxFileBytes;
    int keptFiles = Logger::defaultKeptFiles;
    const QString configFile = Strovex::instance()->configFileName();
    if (!configFile.isEmpty()) {
        QSettings settings(configFile, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.beginGroup(QStringLiteral("Strovex"));
        method = settings.value(QStringLiteral("LogMethod")).toString();
        file = settings.value(QStringLiteral("LogFile")).toString();
        filter = settings.value(QStringLiteral("LogFilter")).toString();
        bool ok = false;
        const qint64 kilobytes = settings.value(QStringLiteral("LogFileMaxKB")).toLongLong(&ok);
        if (ok && kilobytes >= 0)
            maxFileBytes = kilobytes * 1024;
        const int keep = settings.value(QStringLiteral("LogFileKeep")).toInt(&ok);
        if (ok && keep >= 0)
            keptFiles = keep;
    }
    Logger* logger = Logger::create(method, file);
    logger->setFileRotation(maxFileBytes, keptFiles);
    {
        std::unique_lock<std::shared_mutex> locker(_loggerLock);
        _logger = logger;
    }
    QLoggingCategory::setFilterRules(filter.replace(QLatin1Char(';'), QLatin1Char('\n')));

    catchUnixSignals({SIGQUIT, SIGINT, SIGTERM});
    qCDebug(appLogCat, "%s starting.", applicationName().toLocal8Bit().constData());
    Strovex::instance()->loadTranslations();
}

bool CoreApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (...) {
        if (Instance* framework = Strovex::instance())
            framework->handleException();
        return false;
    }
}

void CoreApplication::_qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // One message, one line: no text it quotes may start a line of its own.
    QString message = controlsEscaped(text);
    // Ice's own are capped where Ice writes them. A caller's requests may also raise
    // critical lines (a client posing as a node): capped like warnings, for that caller.
    const bool capped = type == QtWarningMsg || type == QtCriticalMsg;
    if (capped && qstrcmp(context.category, iceLogCat().categoryName()) != 0) {
        const std::string caller = LoggedCaller::current();
        int leftOut = 0;
        int callerLeftOut = 0;
        if ((type == QtWarningMsg || !caller.empty())
            && !repeatedLines().admit(lineShape(context.category, text), caller, &leftOut, &callerLeftOut))
            return;
        message += QString::fromStdString(leftOutSaid(leftOut, callerLeftOut));
    }
    // A message raised while this thread is already inside the logger must not loop
    // back into it.
    static thread_local bool inHandler = false;
    if (CoreApplication* app = instance()) {
        if (inHandler) {
            writeToStandardError(message);
        } else {
            inHandler = true;
            app->_log(type, message);
            inHandler = false;
        }
    } else {
        writeToStandardError(QStringLiteral("*** No logger available. Unable to log the following message:"));
        writeToStandardError(message);
    }
    if (type == QtFatalMsg)
        std::abort();
}

void CoreApplication::_log(QtMsgType type, const QString& message) const
{
    std::shared_lock<std::shared_mutex> locker(_loggerLock);
    if (_logger)
        _logger->log(type, message);
    else if (_loggerReleased)
        writeToStandardError(message); // took the handler just before it was restored
}

void CoreApplication::_cleanup()
{
    if (_cleanedUp)
        return;
    _cleanedUp = true;
    Q_EMIT shutdown();
    qCDebug(appLogCat, "%s stopped.", applicationName().toLocal8Bit().constData());
    releaseLogger();
}

void CoreApplication::releaseLogger()
{
    qInstallMessageHandler(nullptr);
    // Threads still inside `_log` finish before the logger goes; later ones find it gone.
    // The logger's destructor writes the lines they queued.
    std::unique_lock<std::shared_mutex> locker(_loggerLock);
    delete _logger;
    _logger = nullptr;
    _loggerReleased = true;
}

} // namespace Strovex

#include "moc_coreapplication.cpp"
