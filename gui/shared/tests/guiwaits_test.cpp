// The waits left on the client's GUI thread, listed with why each stays. The client's
// code (every unit the client program links: the GUI, the client model, the framework
// and its helpers, the binding, common/) is read as the compiler reads it, in a clang
// build and a GCC one alike: guiwaits.py parses each unit of the build's compile
// database with libclang and finds each wait by what the call resolves to (its callee's
// type and declaration), never by how it is spelt; a call is followed through function
// templates (the body instantiated for it), virtual calls (every override),
// std::function, std::bind and function or member-function pointers (what was stored in
// them). A wait not listed fails the test, so does a listed one moved to another
// function or gone; the waits of the sources only the platform's processes run
// (serverSide) are theirs. The kinds:
//  - sync: the binding's `sync`; proxy Sync: a generated Qt proxy's `...Sync` operation;
//  - plain Ice call: a synchronous operation of an Ice proxy type, the remote `ice_*`
//    calls (ice_ping, ice_isA, ice_ids, ice_id, ice_getConnection...); checkedCast;
//  - future wait: a future's, watcher's or QtConcurrent's blocking read or wait;
//  - event loop: QEventLoop::exec in any form; processEvents loop: processEvents in a
//    loop, or told to wait for more events;
//  - blocking wait (a socket's, process's or server's waitFor...), sleep, condition wait,
//    thread wait, blocking connection (Qt::BlockingQueuedConnection);
//  - blocking call: a call of a function that waits itself, transitively (a function
//    whose wait is listed as "callers do not wait" stops the chain).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Wait
{
    QString file;
    QString place;
    QString kind;
    int line = 0;
    QString text;
    QString callee;
};

struct Reading
{
    QList<Wait> waits;
    int files = 0;
    int units = 0;
    QStringList errors;
    // Why there is no reading (the reader could not run), else empty.
    QString failure;
};

// Whether a listed wait's callers wait with it (a call of its function is a wait of the
// caller's), or the wait stops there: it is bounded, or runs where no user waits on it.
enum class Callers { Wait, DoNotWait };

struct Allowed
{
    const char* file;
    const char* place;
    const char* kind;
    int count;
    Callers callers;
    const char* why;
};

constexpr Callers W = Callers::Wait;
constexpr Callers S = Callers::DoNotWait;

// Each remaining wait, by file, function and kind, with its count and why it stays.
const QList<Allowed> allowed{
    // Login and logout, under their dialogs.
    {"libqsmclient/session/session.cpp", "Session::load", "event loop", 1, S,
     "login: the session's loading, under its progress dialog"},
    {"libqsmclient/session/session.cpp", "Session::_loadSessionInfoSlot", "sync", 1, S,
     "login: the session's connection, under the login's progress dialog"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::_connect", "event loop", 2, S,
     "login: the router's session, the session's first answers and the router's callback adapter (made in a "
     "pool thread), under the login dialog; input is served (Abort ends it) and the login's time limit bounds "
     "them"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::destroyImpl", "future wait", 2, S,
     "logout: the router's session ended, bounded (destroySessionTimeoutMs), under its dialog"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::destroyImpl", "sync", 1, S,
     "logout: the router's session ended, bounded (destroySessionTimeoutMs), under its dialog"},
    {"strovex/client/credentialstore.cpp", "runJob", "event loop", 1, S,
     "the desktop's key store at login, and a deletion note's key (made once per note, read at the next login), "
     "not the network"},
    {"gui/corvanel/qsvmainwindow.cpp", "QsvMainWindow::_waitForRemoteProcesses", "event loop", 1, S,
     "quit, and a login over the session: the topology operations still running, under a box (a logout waits "
     "without a loop)"},
    {"gui/corvanel/startup.cpp", "start_corvanel", "thread wait", 1, S,
     "the process's exit, after its event loop ended: the pool's last work, bounded (exitWaitBoundMs)"},
    {"gui/corvanel/startup.cpp", "start_corvanel", "blocking call", 1, S,
     "the process's exit, after its event loop ended: Qt's own threads' ends, bounded (awaitEndingQtThreads)"},
    {"strovex/runtime/threadexit.cpp", "awaitEndingQtThreads", "sleep", 1, W,
     "a process's exit: Qt's own threads' ends awaited, bounded (5 s by default); its callers are listed"},
    // Threads of their own.
    {"strovex/client/sessionhelper.cpp", "createSession", "plain Ice call", 2, S,
     "the router's connection and session for the login, in a pool thread (runInPool), not the GUI thread"},
    {"strovex/client/sessionhelper.cpp", "authorityAdvice", "blocking wait", 1, S,
     "a refused certificate's issuer asked for the login's failure, in the login's pool thread, bounded (3 s)"},
    {"strovex/client/sessionhelper.cpp", "SessionPoller::_start", "plain Ice call", 1, S,
     "the session's refresh, on the poller's own thread, bounded (refreshTimeoutMs)"},
    {"strovex/client/sessionhelper.cpp", "SessionPoller::timerEvent", "plain Ice call", 1, S,
     "the session's refresh, on the poller's own thread, bounded (refreshTimeoutMs)"},
    {"pelvantor/src/lib/clipboard.cpp", "RequestQueue::pop", "condition wait", 1, W,
     "the clipboard helper's worker waiting for requests, on its own thread; its callers are listed"},
    {"pelvantor/src/lib/clipboard.cpp", "work", "blocking call", 1, S,
     "the clipboard helper's worker loop, on its own thread (std::thread(work, ...))"},
    {"rimefold/qrimeobject.cpp", "PushFlusher::run", "condition wait", 1, S,
     "the push flusher's own thread, waiting for pushes to write"},
    {"rimefold/qrimeobject.cpp", "RouterChannel::flush", "future wait", 1, S,
     "a batch of pushes written, on the push flusher's own thread"},
    {"rimefold/qrimeobject.cpp", "PushFlusher::drain", "condition wait", 1, S,
     "the pushes still queued written before a server's end, bounded by its caller; no client caller"},
    {"rimefold/qrimeobject.cpp", "PushFlusher::drain", "thread wait", 1, S,
     "the flusher thread joined at a server's end, after its bounded drain; no client caller"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::Private::wait", "future wait", 2, W,
     "a transfer worker's remote call, polled with its stop and bounded (workerCallTimeoutMs), in its pool "
     "thread; its callers are listed"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_endOnServer", "blocking call", 1, W,
     "a transfer worker's end of its transfer on the server (Private::wait); its callers are listed"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_download", "blocking call", 3, W,
     "the download worker's calls (Private::wait); its callers are listed"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_upload", "blocking call", 4, W,
     "the upload worker's calls (Private::wait); its callers are listed"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_getFileThread", "blocking call", 1, S,
     "the download worker, in its pool thread (runInPool)"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_uploadFileThread", "blocking call", 1, S,
     "the upload worker, in its pool thread (runInPool)"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_stopTransfer", "blocking call", 1, S,
     "a transfer's end on the server, waited for only in a worker's thread (Private::wait); on the client's "
     "thread it is sent without waiting"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::Private::pause", "sleep", 1, S,
     "a transfer worker's pause between its calls, in its pool thread"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferStream::_readChunk", "future wait", 2, S,
     "a download stream's reader thread waits for its chunk, bounded and stopped with the client"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::~FileTransferClient", "future wait", 1, S,
     "a transfer client's end: its workers, told to stop first, end at their next pause or call"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferClient::_cleanStreamHelpers", "blocking call", 1, S,
     "a download stream's thread joined once stopped (it polls its stop between chunks)"},
    {"rimefold/threadend.h", "joinEnded", "thread wait", 1, W,
     "a thread's end joined, bounded (threadEndWaitMs by default); its callers are listed"},
    {"rimefold/threadend.h", "deleteWhenEnded", "blocking call", 1, S,
     "a thread that has sent `finished` joined before its delete: it is ending"},
    {"rimefold/qrimeobjectproxy.cpp", "clientCategory", "plain Ice call", 1, W,
     "the router's category for callbacks, asked once per object adapter and kept: only a session's first Qt "
     "proxy waits for it, on the thread that makes it"},
    {"rimefold/qrimeobjectproxy.cpp", "QRimeObjectProxy::askClientCategory", "blocking call", 1, W,
     "the router's category asked ahead by the thread that makes an adapter (the login's pool thread), so that "
     "the adapter's first proxy waits for nothing; its callers are listed"},
    {"rimefold/qrimeobjectproxy.cpp", "QRimeObjectProxy::QRimeObjectProxy", "blocking call", 1, S,
     "a signal proxy's identity: the router's category, asked by the session's first proxy only (clientCategory)"},
    {"rimefold/baseqprx.h", "BaseQPrx::BaseQPrx", "sync", 1, S,
     "a handle made from a proxy without a connection; the client model asks for the connection first (whenConnected)"},
    // The waited forms, for tests and tools: a caller on the client's paths is a wait.
    {"libqsmclient/topology/topologycontent.cpp", "Topology::_removeEntitySync", "sync", 1, W,
     "the waited removal, for tests; deletion sends its own"},
    {"libqsmclient/jobs/capture.cpp", "Capture::Capture", "sync", 2, W,
     "the waited constructor, for tests and tools; the client uses create()"},
    {"libqsmclient/jobs/memorydump.cpp", "MemoryDump::MemoryDump", "sync", 1, W,
     "the waited constructor, for tests and tools; the client uses create()"},
    {"libqsmclient/jobs/memorydump.cpp", "MemoryDump::refresh", "sync", 1, W,
     "the waited refresh, for tests and tools; the client uses refreshAsync()"},
    {"libqsmclient/catalog/entityentrycatalogoperations.cpp", "EntityEntryCatalog::deleteEntity", "sync", 1, W,
     "deleteEntity's waited form (its `wait` argument true); no caller in the client"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::getACL", "sync", 1, W,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::setACL", "sync", 1, W,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testRightForObject", "sync", 1, W,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testRightsForObjects", "sync", 1, W,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testEachRight", "sync", 1, W,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::canBuildAclForCatalogItem", "blocking call", 1, W,
     "a waited rights test, for tests and tools; no caller in the client"},
};

// The sources the client links that only the platform's processes run: their waits are
// theirs, and a call into them from any other source is still a wait of its caller's.
const struct
{
    const char* path; // a file, or a folder ending in '/'
    const char* why;
} serverSide[] = {
    {"strovex/server/", "the framework's server side in libstrovex: the master's and nodes' services"},
    {"strovex/transfer/filetransferi.cpp", "the file-transfer servant, on the serving side"},
    {"strovex/transfer/qthreaddeletor.h", "the file-transfer servant's stream thread"},
    {"strovex/transfer/datafilterpipeline.cpp", "the file-transfer servant's preparation of a file"},
    {"common/helpers/jobI.cpp", "the base of the platform's job servants, in libqsmcommon"},
};

bool isServerSide(const QString& file)
{
    for (const auto& s : serverSide) {
        const QLatin1String path(s.path);
        if (path.endsWith(QLatin1Char('/')) ? file.startsWith(path) : file == path)
            return true;
    }
    return false;
}

QString keyOf(const QString& file, const QString& place, const QString& kind)
{
    return file + QLatin1Char('|') + place + QLatin1Char('|') + kind;
}

QString sourceDir() { return qEnvironmentVariable("CORVANEL_SOURCE_DIR"); }
QString compileDatabase()
{
    return qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/compile_commands.json");
}

// The reader over `units` (a source, or `source=copy`: the copy read with the source's
// flags, its waits reported as the source's), or over every client unit when empty.
Reading readWaits(const QStringList& units = {}, int jobs = 2)
{
    Reading reading;
    QStringList args{sourceDir() + QStringLiteral("/gui/shared/tests/guiwaits.py"), sourceDir(), compileDatabase(),
                     QStringLiteral("--jobs"), QString::number(jobs)};
    for (const Allowed& a : allowed)
        if (a.callers == Callers::DoNotWait)
            args << QStringLiteral("--stop")
                 << keyOf(QLatin1String(a.file), QLatin1String(a.place), QLatin1String(a.kind));
    for (const QString& unit : units)
        args << QStringLiteral("--unit") << unit;
    QProcess reader;
    // Debian's libclang binding (python3-clang-14) is the system interpreter's.
    reader.start(QStringLiteral("/usr/bin/python3"), args);
    if (!reader.waitForStarted(10000)) {
        reading.failure = QStringLiteral("the reader did not start: %1").arg(reader.errorString());
        return reading;
    }
    // The whole client takes about 220 CPU-seconds; a busy machine gets several times that.
    if (!reader.waitForFinished(1200000)) {
        reader.kill();
        reader.waitForFinished(10000);
        reading.failure = QStringLiteral("the reader did not finish within 1,200 s");
        return reading;
    }
    const QByteArray out = reader.readAllStandardOutput();
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        reading.failure = QStringLiteral("the reader failed (exit %1): %2")
                              .arg(reader.exitCode())
                              .arg(QString::fromUtf8(reader.readAllStandardError()));
        return reading;
    }
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(out, &error).object();
    if (error.error != QJsonParseError::NoError) {
        reading.failure = QStringLiteral("the reader's answer is not JSON: %1").arg(error.errorString());
        return reading;
    }
    reading.files = doc.value(QStringLiteral("files")).toInt();
    reading.units = doc.value(QStringLiteral("units")).toArray().size();
    for (const QJsonValue& e : doc.value(QStringLiteral("errors")).toArray())
        reading.errors << e.toString();
    for (const QJsonValue& v : doc.value(QStringLiteral("waits")).toArray()) {
        const QJsonObject w = v.toObject();
        reading.waits.append({w.value(QStringLiteral("file")).toString(), w.value(QStringLiteral("place")).toString(),
                              w.value(QStringLiteral("kind")).toString(), w.value(QStringLiteral("line")).toInt(),
                              w.value(QStringLiteral("text")).toString(), w.value(QStringLiteral("callee")).toString()});
    }
    return reading;
}

// What differs between the waits found and the list, over the files `only` names (every
// file when empty): each line a wait not listed (or listed with another count), or a
// listed one gone.
QStringList differences(const QList<Wait>& waits, const QSet<QString>& only = {})
{
    QHash<QString, QStringList> found;
    for (const Wait& w : waits)
        if ((only.isEmpty() || only.contains(w.file)) && !isServerSide(w.file))
            found[keyOf(w.file, w.place, w.kind)]
                << QStringLiteral("%1:%2 (in %3): %4%5")
                       .arg(w.file)
                       .arg(w.line)
                       .arg(w.place, w.text,
                            w.callee.isEmpty() ? QString() : QStringLiteral(" [calls %1]").arg(w.callee));
    QHash<QString, int> listed;
    for (const Allowed& a : allowed)
        if (only.isEmpty() || only.contains(QLatin1String(a.file)))
            listed.insert(keyOf(QLatin1String(a.file), QLatin1String(a.place), QLatin1String(a.kind)), a.count);
    QStringList out;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (it.value().size() != listed.value(it.key()))
            out << QStringLiteral("%1 found, %2 listed for %3:\n  %4")
                       .arg(it.value().size())
                       .arg(listed.value(it.key()))
                       .arg(it.key(), it.value().join(QLatin1String("\n  ")));
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        if (!found.contains(it.key()))
            out << QStringLiteral("listed, and gone: %1").arg(it.key());
    out.sort();
    return out;
}

QString readSource(const QString& relative)
{
    QFile file(sourceDir() + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A copy of `relative` with `text`, in `dir`, as the reader's unit argument.
QString fixture(const QTemporaryDir& dir, const QString& relative, const QString& text, const QString& name)
{
    const QString path = dir.filePath(name + QLatin1Char('_') + QFileInfo(relative).fileName());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text.toUtf8());
    return relative + QLatin1Char('=') + path;
}

TEST(GuiWaits, EveryRemainingWaitOnTheGuiThreadIsListedWithItsReason)
{
    ASSERT_FALSE(sourceDir().isEmpty()) << "CORVANEL_SOURCE_DIR is not set";
    ASSERT_TRUE(QFile::exists(compileDatabase())) << "no compile database at " << compileDatabase().toStdString();
    const Reading reading = readWaits({}, 4);
    ASSERT_TRUE(reading.failure.isEmpty()) << reading.failure.toStdString();
    EXPECT_TRUE(reading.errors.isEmpty()) << "the client's units did not parse:\n"
                                          << reading.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_GT(reading.units, 30) << "the client's units were not found in " << compileDatabase().toStdString();
    ASSERT_GT(reading.files, 200) << "the client's sources were not found";
    const QStringList diff = differences(reading.waits);
    EXPECT_TRUE(diff.isEmpty())
        << "waits not in the list (make them asynchronous, or list them with why they stay), or gone:\n"
        << diff.join(QLatin1Char('\n')).toStdString();
}

// The GUI source the shapes are added to: it has the entity catalog and the topology.
const char* const guiSource = "gui/shared/widgets/topologyviewarea/topologyviewareatools.cpp";
// Where the blocking functions the shapes call are defined: read with the copy, so that
// their callers are known to wait.
const QStringList blockingDefinitions{
    QStringLiteral("libqsmclient/catalog/entityentrycatalogoperations.cpp"),
    QStringLiteral("libqsmclient/jobs/memorydump.cpp"),
    QStringLiteral("libqsmclient/jobs/capture.cpp"),
    QStringLiteral("libqsmclient/rights/aclmanager.cpp"),
};

const char* const shapeIncludes = R"(#include "common/slice/catalogs/catalog.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/memorydump.h"
#include "libqsmclient/rights/aclmanager.h"
#include "rimefold/baseqprx.h"
#include "rimefold/poolrun.h"
#include "rimefold/sync.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/filetransferProxies.h"
#include <Ice/Ice.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>
#include <QtNetwork/QTcpSocket>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
)";

struct Shape
{
    const char* name;
    const char* kind;
    const char* body;
};

// Each shape of a new wait, as a function of its own (named after the shape) in the copy.
const Shape shapes[] = {
    {"callOnAProxyNamedProxy", "plain Ice call", "proxy->getEntry(1);"},
    {"callOnAManager", "plain Ice call", "manager->getTargetTypes();"},
    {"callOnAFunctionsProxy", "plain Ice call", "catalog()->getEntries();"},
    {"callOnAnEntityProxy", "plain Ice call", "entityProxy->start();"},
    {"callOnACast", "plain Ice call", "Ice::uncheckedCast<Qsm::CatalogPrx>(base)->getEntries();"},
    {"iceIsA", "plain Ice call", "proxy->ice_isA(\"::Qsm::Catalog\");"},
    {"icePing", "plain Ice call", "proxy->ice_ping();"},
    {"iceGetConnection", "plain Ice call", "proxy->ice_getConnection();"},
    {"checkedCastOfABase", "checkedCast", "Ice::checkedCast<Qsm::CatalogPrx>(base);"},
    {"asyncThenGet", "future wait", "proxy->getEntriesAsync().get();"},
    {"asyncThenWait", "future wait", "auto f = proxy->getEntriesAsync();\n    f.wait();"},
    {"promiseGet", "future wait", "std::promise<int> promise;\n    promise.get_future().get();"},
    {"watcherWaitForFinished", "future wait", "watcher.waitForFinished();"},
    {"concurrentWaitForFinished", "future wait", "QtConcurrent::run([] { return 1; }).waitForFinished();"},
    {"futureResult", "future wait", "pending.result();"},
    {"bindingSync", "sync", "sync(proxy->getEntriesAsync());"},
    {"qtProxySync", "proxy Sync", "transfer.getSizeSync();"},
    {"temporaryEventLoop", "event loop", "QEventLoop().exec();"},
    {"namedEventLoop", "event loop", "QEventLoop waiting;\n    waiting.exec();"},
    {"uniqueEventLoop", "event loop", "auto loop = std::make_unique<QEventLoop>();\n    loop->exec();"},
    {"processEventsLoop", "processEvents loop",
     "while (!done)\n        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);"},
    {"socketWaitForConnected", "blocking wait", "socket.waitForConnected(1000);"},
    {"qtSleep", "sleep", "QThread::msleep(10);"},
    {"stdSleep", "sleep", "std::this_thread::sleep_for(std::chrono::milliseconds(10));"},
    {"conditionWait", "condition wait", "std::unique_lock<std::mutex> lock(mutex);\n    ready.wait(lock);"},
    {"threadJoin", "thread wait", "worker.join();"},
    {"blockingQueuedConnection", "blocking connection",
     "QMetaObject::invokeMethod(receiver, \"update\", Qt::BlockingQueuedConnection);"},
    {"waitedDelete", "blocking call", "entries.deleteEntity(1, 0, true);"},
    {"memoryDumpRefresh", "blocking call", "dump.refresh();"},
    {"waitedCapture", "blocking call", "new QsmClient::Capture(handle, 1, receiver);"},
    {"waitedRightsTest", "blocking call", "rights.testRightForObject(target, user, QString());"},
    {"waitInACallback", "plain Ice call", "QTimer::singleShot(0, receiver, [proxy] { proxy->getEntries(); });"},
    {"boundFunction", "blocking call",
     "std::function<bool()> later = std::bind(&QsmClient::MemoryDump::refresh, &dump);\n    later();"},
    {"templateOnADependentType", "blocking call", "refreshEach(dump);"},
    {"memberFunctionPointer", "blocking call",
     "bool (QsmClient::MemoryDump::*refreshing)() = &QsmClient::MemoryDump::refresh;\n    (dump.*refreshing)();"},
    {"helperInCommon", "blocking call", "sleepInCommon();"},
    {"virtualCallOfAWaitingOverride", "blocking call", "fetcher.fetch();"},
};

// What the shapes call: a helper of common/ (defined in the copy of commonSource), a
// function template whose wait depends on its type, and a waiting override. The last two
// are waits of their own in the copy.
const char* const shapeHelpers = R"(void sleepInCommon();

template<class T>
void refreshEach(T& dumps)
{
    dumps.refresh();
}

struct Fetcher
{
    virtual ~Fetcher() = default;
    virtual void fetch() = 0;
    virtual void look() {}
};

struct WaitingFetcher : Fetcher
{
    QsmClient::MemoryDump* dump = nullptr;
    void fetch() override { dump->refresh(); }
};

)";
const char* const helperWaits[] = {"refreshEach", "WaitingFetcher::fetch"};

// A source of common/, outside the GUI's and the client model's folders, that the client
// links: the copy defines the helper that waits.
const char* const commonSource = "common/helpers/pathUtils.cpp";
const char* const commonHelper
    = "\n#include <QThread>\nnamespace GuiWaitShapes {\nvoid sleepInCommon()\n{\n    QThread::msleep(10);\n}\n}\n";

// Every shape's parameters: what the bodies use.
const char* const shapeParameters
    = "const std::shared_ptr<Qsm::CatalogPrx>& proxy, const std::shared_ptr<Strovex::ACLManagerPrx>& manager, "
      "const std::shared_ptr<Qsm::EntityPrx>& entityProxy, const std::shared_ptr<Ice::ObjectPrx>& base, "
      "QFutureWatcher<int>& watcher, const QFuture<int>& pending, Strovex::ProxyFileTransfer& transfer, "
      "const bool& done, QTcpSocket& socket, std::condition_variable& ready, std::mutex& mutex, std::thread& worker, "
      "QObject* receiver, QsmClient::EntityEntryCatalog& entries, QsmClient::MemoryDump& dump, "
      "const QsmClient::CaptureHandle& handle, QsmClient::ACLManager& rights, "
      "const std::shared_ptr<Strovex::ACLTarget>& target, const std::shared_ptr<Strovex::User>& user, "
      "Fetcher& fetcher";

// What is not a wait: the shapes in comments and strings, and local or asynchronous calls
// that look like them.
const char* const quietBody = R"quiet(
    // proxy->getEntry(1); sync(proxy->getEntriesAsync()); QEventLoop().exec(); QThread::msleep(10);
    /* Qt::BlockingQueuedConnection; entries.deleteEntity(1, 0, true); dump.refresh(); f.wait(); */
    const char* said = "proxy->ice_isA(x); watcher.waitForFinished(); ready.wait(lock); socket.waitForConnected()";
    const QString raw = QStringLiteral(R"x(new QsmClient::Capture(handle, 1, receiver); checkedCast<X>(base))x");
    Q_UNUSED(said);
    Q_UNUSED(raw);
    auto later = proxy->getEntriesAsync();
    Q_UNUSED(later);
    proxy->ice_getIdentity();
    proxy->ice_oneway();
    Ice::uncheckedCast<Qsm::CatalogPrx>(base);
    entries.deleteEntity(1, 0, false);
    entries.deleteEntity(1, 0);
    dump.refreshAsync([](bool) {});
    std::shared_ptr<int> holder;
    holder.get();
    pending.isFinished();
    watcher.isFinished();
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(receiver, "update", Qt::QueuedConnection);
    Rimefold::runInPool([proxy] { proxy->getEntries(); });
    std::thread([proxy] { proxy->ice_ping(); }).detach();
    ready.notify_all();
    QEventLoop unused;
    Q_UNUSED(unused);
    Q_UNUSED(done);
    Q_UNUSED(socket);
    Q_UNUSED(mutex);
    Q_UNUSED(worker);
    Q_UNUSED(handle);
    Q_UNUSED(rights);
    Q_UNUSED(target);
    Q_UNUSED(user);
    Q_UNUSED(manager);
    Q_UNUSED(entityProxy);
    Q_UNUSED(transfer);
    std::function<void()> idle = std::bind(&QsmClient::MemoryDump::refreshAsync, &dump, [](bool) {});
    idle();
    void (QsmClient::MemoryDump::*asking)(std::function<void(bool)>) = &QsmClient::MemoryDump::refreshAsync;
    (dump.*asking)([](bool) {});
    std::function<bool()> kept = std::bind(&QsmClient::MemoryDump::refresh, &dump);
    Q_UNUSED(kept);
    fetcher.look();
)quiet";

QString shapesSource(const QString& original)
{
    QString text = QLatin1String(shapeIncludes) + original;
    text += QStringLiteral("\nnamespace GuiWaitShapes {\n\nstd::shared_ptr<Qsm::CatalogPrx> catalog();\n\n")
        + QLatin1String(shapeHelpers);
    for (const Shape& s : shapes)
        text += QStringLiteral("void %1(%2)\n{\n    %3\n}\n\n")
                    .arg(QLatin1String(s.name), QLatin1String(shapeParameters), QLatin1String(s.body));
    // Every shape again, in a line comment, a block comment and a string.
    QString held;
    int n = 0;
    for (const Shape& s : shapes) {
        const QString body = QLatin1String(s.body);
        held += QStringLiteral(
                    "    // %1\n    /* %2 */\n    const char* held%3 = R\"shape(%2)shape\";\n    Q_UNUSED(held%3);\n")
                    .arg(QString(body).replace(QLatin1Char('\n'), QLatin1String("\n    // ")), body)
                    .arg(n++);
    }
    text += QStringLiteral("void quiet(%1)\n{%2%3}\n\n} // namespace GuiWaitShapes\n")
                .arg(QLatin1String(shapeParameters), QLatin1String(quietBody), held);
    return text;
}

// Each shape of a new wait added to a copy of a GUI source: the reading finds it in its
// function as its kind, and the list fails on it; the same shapes in comments and strings,
// and the calls that only look like them, are no wait.
TEST(GuiWaits, EveryShapeOfANewWaitIsFoundAndNoneInCommentsOrStrings)
{
    const QString original = readSource(QLatin1String(guiSource));
    ASSERT_FALSE(original.isEmpty()) << guiSource << " is not there";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString unit = fixture(dir, QLatin1String(guiSource), shapesSource(original), QStringLiteral("shapes"));
    ASSERT_FALSE(unit.isEmpty());
    const QString common = readSource(QLatin1String(commonSource));
    ASSERT_FALSE(common.isEmpty()) << commonSource << " is not there";
    const QString commonUnit = fixture(dir, QLatin1String(commonSource), common + QLatin1String(commonHelper),
                                       QStringLiteral("common"));
    const Reading reading = readWaits(QStringList{unit, commonUnit} + blockingDefinitions);
    ASSERT_TRUE(reading.failure.isEmpty()) << reading.failure.toStdString();
    ASSERT_TRUE(reading.errors.isEmpty()) << "the copy did not parse:\n"
                                          << reading.errors.join(QLatin1Char('\n')).toStdString();
    const QSet<QString> fixtureFiles{QLatin1String(guiSource)};
    const QStringList diff = differences(reading.waits, fixtureFiles);
    for (const Shape& s : shapes) {
        const QString place = QLatin1String(s.name);
        bool seen = false;
        for (const Wait& w : reading.waits)
            seen = seen || (w.file == QLatin1String(guiSource) && w.place == place && w.kind == QLatin1String(s.kind));
        EXPECT_TRUE(seen) << s.name << ": not found as " << s.kind;
        EXPECT_FALSE(diff.filter(QStringLiteral("(in %1)").arg(place)).isEmpty()) << s.name << ": passes the list";
    }
    QStringList loud;
    for (const Wait& w : reading.waits)
        if (w.place == QLatin1String("quiet"))
            loud << QStringLiteral("%1: %2 [%3]").arg(w.line).arg(w.text, w.kind);
    EXPECT_TRUE(loud.isEmpty()) << "found where there is no wait:\n" << loud.join(QLatin1Char('\n')).toStdString();
    for (const char* helper : helperWaits)
        EXPECT_FALSE(diff.filter(QStringLiteral("(in %1)").arg(QLatin1String(helper))).isEmpty())
            << helper << ": its wait passes the list";
    // The copy's own code has no wait: only the shapes and the helpers differ from the list.
    EXPECT_EQ(diff.size(), int(std::size(shapes) + std::size(helperWaits))) << diff.join(QLatin1Char('\n')).toStdString();
}

// The list holds waits by place: a listed wait moved into another function of its file,
// one more in its own function, and a listed one taken out each fail the check; a wait
// in the framework's GUI library is found there.
TEST(GuiWaits, AListedWaitMovedAddedOrGoneFails)
{
    const QString storeFile = QStringLiteral("strovex/client/credentialstore.cpp");
    const QString store = readSource(storeFile);
    ASSERT_TRUE(store.contains(QLatin1String("QEventLoop loop;"))) << "the key store's wait changed: update this test";
    QString moved = QStringLiteral("#include <QEventLoop>\nQEventLoop& sharedLoop();\nvoid runShared();\n") + store;
    moved.replace(QLatin1String("QEventLoop loop;"), QLatin1String("QEventLoop& loop = sharedLoop();"));
    moved.replace(QLatin1String("loop.exec();"), QLatin1String("runShared();"));
    moved += QStringLiteral("\nQEventLoop& sharedLoop()\n{\n    static QEventLoop loop;\n    return loop;\n}\n"
                            "void runShared()\n{\n    sharedLoop().exec();\n}\n");
    QString twice = store;
    twice.replace(QLatin1String("loop.exec();"), QLatin1String("loop.exec();\n    loop.exec();"));
    QString gone = store;
    gone.replace(QLatin1String("loop.exec();"), QString());
    const QString appFile = QStringLiteral("strovex/gui/application.cpp");
    const QString app = readSource(appFile);
    ASSERT_FALSE(app.isEmpty());
    const QString pinged = QStringLiteral("#include <Glacier2/Glacier2.h>\n") + app
        + QStringLiteral("\nvoid pingNow(const std::shared_ptr<Glacier2::RouterPrx>& router)\n{\n"
                         "    router->ice_ping();\n}\n");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* change;
        QString file;
        QString text;
        bool passes;
    } cases[] = {
        {"unchanged", storeFile, store, true},
        {"moved to another function of its file", storeFile, moved, false},
        {"a second wait in a listed function", storeFile, twice, false},
        {"a listed wait gone", storeFile, gone, false},
        {"a wait in the framework's GUI library", appFile, pinged, false},
    };
    QStringList units;
    int n = 0;
    for (const auto& c : cases)
        units << fixture(dir, c.file, c.text, QStringLiteral("case%1").arg(n++));
    // One reading per case: each copy stands for its file alone.
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const Reading reading = readWaits({units.at(n++)}, 1);
        ASSERT_TRUE(reading.failure.isEmpty()) << reading.failure.toStdString();
        ASSERT_TRUE(reading.errors.isEmpty()) << reading.errors.join(QLatin1Char('\n')).toStdString();
        const QStringList diff = differences(reading.waits, {c.file});
        EXPECT_EQ(diff.isEmpty(), c.passes) << diff.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
