/*
 * Runs file transfers between two Ice communicators in one process, directly or through a Glacier2
 * router, and lets a test interfere with single calls. The server side hosts the transfer servant
 * behind a recorder, which logs each operation and can hold it, hold its reply or make it fail.
 * Client callbacks run in the application's thread, so a test must keep processing events while it
 * waits. The harness has to be started before it can serve a file. The remaining functions measure
 * memory, write test files and hash them.
 */
#include "testsupport/transferharness.h"

#include "rimefold/handoff.h"
#include "rimefold/insideice.h"
#include "rimefold/requestorder.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/sync.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/iceserving.h"
#include "testsupport/waitfor.h"

#include <Glacier2/Router.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace TransferTest {

bool waitFor(const std::function<bool()>& condition, int timeoutMs, const char* file, int line)
{
    return TestSupport::waitFor(condition, timeoutMs, file, line);
}

Recorder::Recorder(std::shared_ptr<Ice::Object> servant)
    : _servant(std::move(servant))
{}

// The call is logged before its number is taken, so numbers start at 1 for each operation name.
// After hold(op, 1) the first call passes and the second and later ones wait; after holdOne(op, 2)
// only the second waits.
bool Recorder::dispatch(Ice::Request& request)
{
    {
        std::unique_lock<std::mutex> lock(_lock);
        const QString op = QString::fromStdString(request.getCurrent().operation);
        _operations.append(op);
        const int number = _operations.count(op);
        if (op == _failOperation && number == _failNth) {
            // The failed call stays in the log, but the servant never sees it.
            throw Ice::UnknownException(__FILE__, __LINE__, "this call was made to fail");
        }
        if (op == _holdOperation && (_holdOnlyOne ? number == _holdAfter : number > _holdAfter)) {
            ++_held;
            // Waiting gives up the lock, so other calls can still be logged meanwhile. Only an
            // emptied name ends the wait: naming another operation to hold leaves this call held.
            while (!_holdOperation.isEmpty()) {
                _released.wait(lock);
            }
            --_held;
        }
        if (op == _replyOperation && number == _replyNth) {
            const auto wait = [this] {
                std::unique_lock<std::mutex> locker(_lock);
                ++_held;
                while (!_replyOperation.isEmpty()) {
                    _released.wait(locker);
                }
                --_held;
                return true;
            };
            // The wait callback takes the same lock and may run in this thread during the
            // dispatch, so keeping it locked here would deadlock. The servant has done its work by
            // the time the callback waits; returning true then lets Ice send the reply.
            lock.unlock();
            return _servant->ice_dispatch(request, wait, [wait](std::exception_ptr) { return wait(); });
        }
    }
    return _servant->ice_dispatch(request);
}

void Recorder::hold(const QString& operation, int after)
{
    // Shares its fields with holdOne, so the later of the two calls replaces the earlier. Calls
    // already logged count: after three of them, a hold after 3 catches the next one.
    std::unique_lock<std::mutex> lock(_lock);
    _holdOperation = operation;
    _holdAfter = after;
    _holdOnlyOne = false;
}

void Recorder::holdOne(const QString& operation, int nth)
{
    std::unique_lock<std::mutex> lock(_lock);
    _holdOperation = operation;
    _holdAfter = nth;
    _holdOnlyOne = true;
}

void Recorder::holdReply(const QString& operation, int nth)
{
    std::unique_lock<std::mutex> lock(_lock);
    _replyOperation = operation;
    _replyNth = nth;
}

void Recorder::release()
{
    // Both names go at once, so a call let go here is not stopped again at its reply unless a new
    // hold is set.
    std::unique_lock<std::mutex> lock(_lock);
    _holdOperation.clear();
    _replyOperation.clear();
    _released.notify_all();
}

void Recorder::failOne(const QString& operation, int nth)
{
    std::unique_lock<std::mutex> lock(_lock);
    _failOperation = operation;
    _failNth = nth;
}

int Recorder::held() const
{
    // Counts calls waiting before the servant and replies waiting after it together.
    std::unique_lock<std::mutex> lock(_lock);
    return _held;
}

QStringList Recorder::operations() const
{
    std::unique_lock<std::mutex> lock(_lock);
    return _operations;
}

int Recorder::count(const QString& operation) const { return operations().count(operation); }

QList<bool> Served::finished() const
{
    std::unique_lock<std::mutex> lock(*finishesLock.get());
    return *finishes;
}

Harness::Harness(Route route, int serverThreads)
    : _route(route)
    , _serverThreads(serverThreads)
{}

Harness::~Harness()
{
    // Their dispatchers post to this thread: keep running what they post meanwhile.
    if (client) {
        // The client goes first, while the server can still answer it. Either is null when start
        // was not run or returned early.
        CorvanelTest::destroyServingEvents(client);
    }
    if (server) {
        CorvanelTest::destroyServingEvents(server);
    }
    // Objects given to deleteLater are destroyed here explicitly, as processEvents alone may leave
    // them pending outside an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

bool Harness::start(QString* error)
{
    Ice::InitializationData serverInit;
    serverInit.properties = Ice::createProperties();
    // Port 0 lets the system choose a free port, so harnesses running at once do not collide.
    serverInit.properties->setProperty("Transfer.Endpoints", "tcp -h 127.0.0.1 -p 0");
    serverInit.properties->setProperty("Ice.ThreadPool.Server.Size", std::to_string(_serverThreads));
    serverInit.properties->setProperty("Ice.ThreadPool.Server.SizeMax", std::to_string(_serverThreads));
    if (_route == Route::Router) {
        _router = std::make_unique<CorvanelTest::Glacier2Router>();
        for (auto it = routerProperties.cbegin(); it != routerProperties.cend(); ++it) {
            _router->setProperty(it.key(), it.value());
        }
        // The router has to run before the server is initialised, because the server's properties
        // need its endpoints.
        if (!_router->start(error)) {
            return false;
        }
        serverInit.properties->setProperty("Rimefold.RouterServerEndpoints", _router->serverEndpoints().toStdString());
    }
    Rimefold::orderRequests(serverInit);
    server = Ice::initialize(serverInit);
    serverAdapter = server->createObjectAdapter("Transfer");
    serverAdapter->activate();
    Rimefold::setIceCommunicator(server);

    Ice::InitializationData clientInit;
    clientInit.properties = Ice::createProperties();
    if (_route == Route::Router) {
        clientInit.properties->setProperty("Ice.Default.Router", _router->routerProxy().toStdString());
    }
    clientInit.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
        Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
    };
    Rimefold::orderRequests(clientInit);
    client = Ice::initialize(clientInit);
    try {
        if (_route == Route::Router) {
            // No blocking call before the connection exists: its set-up completes
            // through the dispatcher, that is in this thread.
            auto router = Ice::uncheckedCast<Glacier2::RouterPrx>(client->getDefaultRouter());
            // Glacier2 serves a client only within a session, so this comes before the adapter
            // that is made with the router.
            sync(router->createSessionAsync("tester", "secret"));
            clientAdapter = [&] {
                // Ice's copy of the router's server proxy, read by Ice's thread.
                const Rimefold::InsideIce inside;
                return client->createObjectAdapterWithRouter("", router);
            }();
        } else {
            clientAdapter = client->createObjectAdapter("");
        }
        clientAdapter->activate();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

Served Harness::serve(const QString& path, Strovex::FileTransferI::Capabilities capabilities, int timeout,
                      const QString& root)
{
    Served served;
    served.servant = Strovex::FileTransferI::create(path, serverAdapter, capabilities, timeout, root);
    const auto identity = served.servant->proxy()->ice_getIdentity();
    // The recorder takes the servant's place under the same identity, so the proxy made for the
    // servant now leads to the recorder.
    served.recorder = std::make_shared<Recorder>(serverAdapter->remove(identity));
    // Requests through the router come from another process: the addition orders the recorder.
    Rimefold::addOrdered(serverAdapter, served.recorder, identity);
    served.finishes = std::make_shared<QList<bool>>();
    served.finishesLock = std::make_shared<std::mutex>();
    auto finishes = served.finishes;
    auto lock = served.finishesLock;
    // The handler shares ownership of the list and its lock, so both outlive the returned Served
    // if a signal comes late. It runs in the emitting thread, hence the lock.
    QObject::connect(served.servant.get(), &Strovex::FileTransferI::transferIsFinished, [finishes, lock](bool success) {
        std::unique_lock<std::mutex> locker(*lock.get());
        finishes->append(success);
    });
    // Passing through a string binds the proxy to the client communicator, so calls take the
    // client's route and dispatcher.
    served.prx = Ice::uncheckedCast<Strovex::FileTransferPrx>(
        client->stringToProxy(server->proxyToString(served.servant->proxy())));
    return served;
}

qint64 peakRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // A line holding "VmHWM: 1234 kB" loses its six-character label and yields 1234 * 1024
            // = 1263616 bytes.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

bool resetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets the kernel's peak to the memory now in use, so a later peakRss covers what
    // happened since.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

bool writeTestFile(const QString& path, qint64 size, bool random, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QRandomGenerator gen(seed);
    QByteArray block(4 << 20, '\0');
    for (qint64 left = size; left > 0;) {
        const int n = static_cast<int>(qMin<qint64>(left, block.size()));
        if (random) {
            // The whole block is filled even for a short last piece, so with one seed a smaller
            // file is a prefix of a larger one. 10 MiB is written as 4, 4 and 2 MiB.
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        }
        if (f.write(block.constData(), n) != n) {
            return false;
        }
        left -= n;
    }
    return f.flush();
}

QByteArray sha256Of(const QString& path)
{
    // OpenSSL's digest uses the processor's SHA instructions: Qt's own took 10 s of CPU
    // for the three files of each big transfer test.
    QFile f(path);
    // An empty result means failure: an empty file still gets a digest of 64 hex characters.
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return QByteArray();
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0) {
            return QByteArray();
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(n)) != 1) {
            return QByteArray();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
}

} // namespace TransferTest
