#include "strovex/client/sessionhelper.h"

#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/slice/master.h"
#include "strovex/slice/masterProxies.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerProxies.h"

#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <mutex>

namespace Strovex {

namespace {

// Bound of one session refresh: the router is gone when it takes longer.
constexpr int refreshTimeoutMs = 3000;
// Bound of ending the session on the router.
constexpr int destroySessionTimeoutMs = 2000;

} // namespace

DispatchEvent::DispatchEvent(std::function<void()> call)
    : QEvent(EventType)
    , _call(std::move(call))
{
}

DispatchEvent::~DispatchEvent()
{
    // Ice counts a handed-over unit as running until it has run: one that nobody ran (its
    // receiver went first, or did not take it) would keep the communicator from ever
    // finishing its destroy. It runs here, in the receiver's thread, as late as it can.
    call();
}

void DispatchEvent::call() const
{
    if (!_call)
        return;
    auto call = std::move(_call);
    _call = nullptr;
    call();
}

namespace {

// The receiver of a dispatcher, forgotten when it is destroyed. Posting happens under the
// lock, so a post never reaches an object that is already being destroyed past the point
// where Qt discards its pending events.
struct DispatchTargetGuard
{
    std::mutex mutex;
    QObject* target = nullptr;
};

} // namespace

std::function<void(std::function<void()>, const std::shared_ptr<Ice::Connection>&)>
guiDispatcher(QObject* target)
{
    auto guard = std::make_shared<DispatchTargetGuard>();
    guard->target = target;
    if (target) {
        QObject::connect(target, &QObject::destroyed, [guard] {
            std::lock_guard<std::mutex> lock(guard->mutex);
            guard->target = nullptr;
        });
    }
    return [guard](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
        {
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (guard->target) {
                QCoreApplication::postEvent(guard->target, new DispatchEvent(std::move(call)),
                                            Qt::NormalEventPriority);
                return;
            }
        }
        // Nobody is left in the GUI to run it (the window has gone, typically while the
        // communicator is being destroyed): it runs in Ice's thread, so that Ice can finish.
        call();
    };
}

SessionPoller::SessionPoller(const std::shared_ptr<Glacier2::RouterPrx>& router)
    // A router that stops answering (a stopped process, a lost host) must end the session
    // within a few seconds, not at the client's general invocation timeout.
    : _router(router->ice_invocationTimeout(refreshTimeoutMs))
{
}

SessionPoller::~SessionPoller() = default;

void SessionPoller::_start()
{
    _timerId = startTimer(1000, Qt::CoarseTimer);
}

void SessionPoller::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != _timerId)
        return;
    try {
        _router->refreshSession();
    } catch (...) {
        killTimer(_timerId);
        _timerId = 0;
        Q_EMIT disconnected();
    }
}

namespace {

std::shared_ptr<SessionPrx> createSession(std::shared_ptr<Glacier2::RouterPrx> router, QString user,
                                          QString password)
{
    auto fail = [](const QString& message) { throw ConnectException(message); };
    auto tr = [](const char* text) { return QCoreApplication::translate("Strovex::SessionHelper", text); };
    try {
        auto session = router->createSession(user.toUtf8().toStdString(), password.toUtf8().toStdString());
        auto typed = Ice::checkedCast<SessionPrx>(session);
        if (!typed)
            fail(tr("The server did not open a session of this application"));
        return typed;
    } catch (const ConnectException&) {
        throw;
    } catch (const Ice::ConnectionRefusedException&) {
        fail(tr("Connection refused"));
    } catch (const Ice::ConnectFailedException&) {
        fail(tr("Connection failed"));
    } catch (const Ice::DNSException&) {
        fail(tr("Connection failed, DNS exception"));
    } catch (const Glacier2::PermissionDeniedException& e) {
        fail(tr("Permission denied: %1").arg(QString::fromStdString(e.reason)));
    } catch (const Glacier2::CannotCreateSessionException& e) {
        fail(tr("Cannot create session: %1").arg(QString::fromStdString(e.reason)));
    } catch (const Ice::TimeoutException&) {
        fail(tr("Connection timeout"));
    } catch (const std::exception& e) {
        fail(tr("Unknown connection error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return nullptr;
}

} // namespace

SessionHelper::SessionHelper(const Ice::InitializationData& initData)
    : _initData(std::make_unique<Ice::InitializationData>(initData))
    , _pollerThread(new QThread(this))
{
}

SessionHelper::~SessionHelper()
{
    destroyImpl(true);
    _userManagerProxy.reset();
    _masterProxy.reset();
    _adapter.reset();
    releaseCommunicator();
}

const std::shared_ptr<SessionPrx>& SessionHelper::session() const
{
    if (!_session)
        throw Glacier2::SessionNotExistException();
    return _session;
}

std::shared_ptr<MasterPrx> SessionHelper::master() const
{
    if (!_session || !_masterProxy)
        throw Glacier2::SessionNotExistException();
    return Ice::uncheckedCast<MasterPrx>(_masterProxy->emitterProxy());
}

const std::shared_ptr<Ice::ObjectAdapter>& SessionHelper::adapter()
{
    if (!_router)
        throw Glacier2::SessionNotExistException();
    if (!_adapter) {
        _adapter = _communicator->createObjectAdapterWithRouter(std::string(), _router);
        _adapter->activate();
    }
    return _adapter;
}

void SessionHelper::abortConnexion()
{
    if (_pendingLogin) {
        _aborted = true;
        _pendingLogin->cancel();
    }
}

void SessionHelper::_connect(const QString& user, const QString& password)
{
    _communicator = Ice::initialize(*_initData);
    _router = Ice::uncheckedCast<Glacier2::RouterPrx>(_communicator->getDefaultRouter());
    if (!_router)
        throw Ice::NoEndpointException(__FILE__, __LINE__, "Ice.Default.Router is not set");

    {
        QEventLoop loop;
        auto* watcher = new QFutureWatcher<std::shared_ptr<SessionPrx>>(this);
        _pendingLogin = watcher;
        QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QObject::connect(watcher, &QFutureWatcherBase::canceled, &loop, &QEventLoop::quit);
        watcher->setFuture(QtConcurrent::run(createSession, _router, user, password));
        if (!watcher->isFinished())
            loop.exec(QEventLoop::AllEvents);
        _pendingLogin = nullptr;
        watcher->deleteLater();
        if (_aborted)
            return;
        // Rethrows the worker's ConnectException.
        _session = watcher->result();
    }

    _communicator->getImplicitContext()->put("auth", _session->ice_getIdentity().name);
    _connected = true;
    if (const auto connection = _router->ice_getCachedConnection()) {
        const auto endpoint = connection->getEndpoint()->getInfo();
        _secure = endpoint && endpoint->secure();
        _transport = QString::fromStdString(connection->getEndpoint()->toString()).section(QLatin1Char(' '), 0, 0);
        qCInfo(sessionLogCat).noquote() << tr("Connected to the router over %1 (%2)")
                                              .arg(_transport, _secure ? tr("encrypted") : tr("not encrypted"));
    }

    // Every wait below keeps the GUI thread's events flowing: with the dispatcher, even a
    // connection set-up completes through this thread.
    auto master = sync(_session->getMasterAsync());
    adapter();
    _masterProxy = BaseQPrx<ProxyMaster, MasterPrx>(master, _adapter).proxy();
    _userName = user;
    _userId = sync(_session->getInfoAsync()).userId;
    auto userManager = sync(master->getUserManagerAsync());
    _userManagerProxy = BaseQPrx<ProxyUserManager, UserManagerPrx>(userManager, _adapter).proxy();
    QObject::connect(_userManagerProxy.get(), &ProxyUserManager::userChanged, this,
                     &SessionHelper::_userChangedSlot);
    _user = sync(userManager->getUserAsync(_userId));

    _poller = new SessionPoller(_router);
    _poller->moveToThread(_pollerThread);
    QObject::connect(_pollerThread, &QThread::started, _poller, &SessionPoller::_start);
    QObject::connect(_poller, &SessionPoller::disconnected, this, &SessionHelper::destroy);
    _pollerThread->start();

    if (auto* framework = Strovex::instance())
        QObject::connect(framework, &Instance::connectionExceptionCaught, this, &SessionHelper::destroy);
}

void SessionHelper::_userChangedSlot(Ice::Long userId)
{
    if (userId != _userId || !_userManagerProxy)
        return;
    QPointer<SessionHelper> self(this);
    _userManagerProxy->getUserAsync(userId, [self](std::shared_ptr<User> user) {
        if (self)
            self->_updateUserSlot(std::move(user));
    });
}

void SessionHelper::_updateUserSlot(std::shared_ptr<User> user)
{
    if (user)
        _user = std::move(user);
}

void SessionHelper::destroy()
{
    destroyImpl(false);
}

void SessionHelper::destroyImpl(bool fromDestructor)
{
    if (_destroyed)
        return;
    // Re-entered from the wait below: the first call finishes the job.
    _destroyed = true;

    _userManagerProxy.reset();

    if (_poller) {
        // The thread may still sit in a refresh (bounded by the endpoint timeout); it and the
        // poller go once it has finished, without holding up this thread.
        auto* thread = _pollerThread;
        auto* poller = _poller;
        thread->setParent(nullptr);
        QObject::connect(thread, &QThread::finished, poller, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        _poller = nullptr;
        _pollerThread = nullptr;
    }

    _connected = false;

    std::exception_ptr failure;
    if (_router && _session) {
        auto log = [](const char* name) {
            qCCritical(sessionLogCat, "SessionHelper::destroy() exception %s", name);
        };
        try {
            if (fromDestructor) {
                // No waiting inside a destructor: the reply is waited for, bounded, next to
                // the release of the communicator.
                auto pending = std::make_shared<std::future<void>>(
                    _router->ice_invocationTimeout(destroySessionTimeoutMs)->destroySessionAsync());
                auto communicator = _communicator;
                _communicator.reset();
                QtConcurrent::run([pending, communicator] {
                    try {
                        if (pending->wait_for(std::chrono::seconds(2)) == std::future_status::ready)
                            pending->get();
                    } catch (...) {
                    }
                    if (communicator)
                        communicator->destroy();
                });
            } else {
                // Bounded well below the general timeout: after a lost router the user waits
                // for this before being told.
                sync(_router->ice_invocationTimeout(destroySessionTimeoutMs)->destroySessionAsync());
            }
        } catch (const Glacier2::SessionNotExistException&) {
            log("SessionNotExistException");
        } catch (const IceUtil::NullHandleException&) {
            log("NullHandleException");
        } catch (const Ice::ConnectionRefusedException&) {
            log("ConnectionRefusedException");
        } catch (const Ice::ConnectionLostException&) {
            log("ConnectionLostException");
        } catch (const Ice::ConnectFailedException&) {
            log("ConnectFailedException");
        } catch (const Ice::LocalException& e) {
            // Any other sign of a lost router (timeouts, closed connections, a destroyed
            // communicator): the session is over all the same.
            qCCritical(sessionLogCat, "SessionHelper::destroy() exception %s", e.ice_id().c_str());
        } catch (...) {
            if (!fromDestructor)
                failure = std::current_exception();
        }
    }

    _session.reset();
    Q_EMIT disconnected();
    if (failure)
        std::rethrow_exception(failure);
}

void SessionHelper::releaseCommunicator()
{
    if (!_communicator)
        return;
    // Destroying may wait for connections to close: not in the GUI thread.
    auto communicator = std::move(_communicator);
    QtConcurrent::run([communicator] { communicator->destroy(); });
}

} // namespace Strovex
