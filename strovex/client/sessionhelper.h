#pragma once
// The logged-in client session, its refresh thread and the dispatcher that brings every
// Ice dispatch and callback reply into the GUI thread.

#include "strovex/strovex_export.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QString>

#include <Ice/Config.h>

#include <atomic>
#include <functional>
#include <memory>

class QEventLoop;
class QThread;
template<class T>
class QFutureWatcher;

namespace Ice {
class Communicator;
class ObjectAdapter;
class Connection;
struct InitializationData;
} // namespace Ice
namespace Glacier2 {
class RouterPrx;
}

namespace Strovex {

class SessionPrx;
class MasterPrx;
class User;
class ProxyMaster;
class ProxyUserManager;
class SessionHelperFactory;

// Ice work to run in the GUI thread (from guiDispatcher: every unit waiting when it is
// called); the receiver's `event` runs `call()`. The work runs once: an event deleted
// before anyone called it runs it in its destructor.
class STROVEX_EXPORT DispatchEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(2000);

    explicit DispatchEvent(std::function<void()> call);
    ~DispatchEvent() override;

    void call() const;
    // Whether `event` is one; a receiver asks this before it reads the event (the post
    // crossed threads through Qt's queue, which ThreadSanitizer cannot see).
    static bool is(const QEvent* event);

private:
    mutable std::function<void()> _call;
};

class DispatchGate;

// The function for Ice::InitializationData::dispatcher: hands each call to `target`'s
// thread, in order, with one posted event for the calls that wait together (a burst of
// replies wakes that thread once); once `target` is destroyed, or the GUI thread has
// stopped serving calls (see stopGuiDispatch), runs each call in the Ice thread that
// hands it over.
STROVEX_EXPORT std::function<void(std::function<void()>, const std::shared_ptr<Ice::Connection>&)> guiDispatcher(
    QObject* target);

// The GUI thread serves no more Ice work: every call still waiting for it runs now, in the
// calling thread, and later ones run where Ice hands them over. Called once the
// application object is being destroyed, when no event loop will ever turn again.
STROVEX_EXPORT void stopGuiDispatch();

// When a communicator last received bytes from its peers, told by Ice's own threads.
class STROVEX_EXPORT ConnectionActivity
{
public:
    // Installs the watch in `initData` (its observer, which must be unset).
    static std::shared_ptr<ConnectionActivity> watch(Ice::InitializationData& initData);
    // Whether bytes arrived in the last `ms` milliseconds.
    bool receivedWithin(qint64 ms) const;

private:
    friend class ActivityObserver;
    void received();
    std::atomic<qint64> _lastReceivedMs{-1};
};

// Keeps the Glacier2 session alive: one refreshSession per second in its own thread, so
// that no work of the GUI thread holds it up. Any failure of a refresh emits
// `disconnected()` and stops, except a refresh that outlasts its bound while the router's
// connection still brings bytes: a router busy forwarding a flood of calls answers late,
// a stopped or lost one sends nothing. With no refresh answered for the router's session
// timeout, the session is over all the same.
class STROVEX_EXPORT SessionPoller : public QObject
{
    Q_OBJECT

public:
    // Bound of one refresh: the router is gone when it takes longer.
    static constexpr int refreshTimeoutMs = 3000;

    // `activity`: of the router's communicator; without it every late refresh ends.
    explicit SessionPoller(const std::shared_ptr<Glacier2::RouterPrx>& router,
                           std::shared_ptr<const ConnectionActivity> activity = nullptr);
    ~SessionPoller() override;

public Q_SLOTS:
    void _start();

Q_SIGNALS:
    void disconnected();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // A call on the router that outlived its bound.
    void timedOut();
    void end();

    int _timerId = 0;
    // A copy: the poller may finish its last refresh after the helper has gone.
    const std::shared_ptr<Glacier2::RouterPrx> _router;
    const std::shared_ptr<const ConnectionActivity> _activity;
    // Since the last refresh the router answered, and how long the router keeps a session
    // without one (asked at the start).
    QElapsedTimer _sinceAnswered;
    qint64 _sessionTimeoutMs = 0;
};

// Thread: GUI thread (the poller runs in its own thread). Lifetime: made by
// SessionHelperFactory::connect, handed out in a QSharedPointer; deletion logs out.
class STROVEX_EXPORT SessionHelper : public QObject
{
    Q_OBJECT

public:
    // With a `dispatchTarget`, every Ice dispatch of the communicator is posted to it as a
    // DispatchEvent (guiDispatcher).
    explicit SessionHelper(const Ice::InitializationData& initData, QObject* dispatchTarget = nullptr);
    ~SessionHelper() override;

    const std::shared_ptr<Ice::Communicator>& communicator() const { return _communicator; }
    // Throw Glacier2::SessionNotExistException when the prerequisite is missing.
    const std::shared_ptr<SessionPrx>& session() const;
    std::shared_ptr<MasterPrx> master() const;
    const std::shared_ptr<Ice::ObjectAdapter>& adapter();
    const std::shared_ptr<ProxyMaster>& masterProxy() const { return _masterProxy; }
    const std::shared_ptr<ProxyUserManager>& userManagerProxy() const { return _userManagerProxy; }

    bool isConnected() const { return _connected; }
    // The transport of the connection to the router ("ssl", "tcp", ...) and whether it is
    // encrypted; empty and false before login.
    const QString& transport() const { return _transport; }
    bool isSecure() const { return _secure; }
    const QString& userName() const { return _userName; }
    // The router's address as the user gave it ("host:port"); empty before login.
    QString server() const;
    qint64 userId() const { return _userId; }
    const std::shared_ptr<User>& user() const { return _user; }

    // Cancels a login that is waiting for its session or its first answers; nothing
    // otherwise.
    void abortConnexion();

public Q_SLOTS:
    // Ends the session; only the first call acts and emits `disconnected()`.
    void destroy();
    void _userChangedSlot(Ice::Long userId);
    void _updateUserSlot(std::shared_ptr<Strovex::User> user);

Q_SIGNALS:
    void disconnected();

private:
    friend class SessionHelperFactory;
    // Returns normally when connected or cancelled; throws on failure.
    void _connect(const QString& user, const QString& password);
    void destroyImpl(bool fromDestructor);
    // Deactivates the router's adapter at once, in the calling (GUI) thread, then destroys
    // the communicator off that thread; `first` runs there before.
    void releaseCommunicator(std::function<void()> first = nullptr);

    bool _connected = false;
    // The token sent with this login, and the one the session gave for the next.
    QString _loginToken;
    QString _nextLoginToken;
    QString _transport;
    bool _secure = false;
    std::unique_ptr<Ice::InitializationData> _initData;
    QThread* _pollerThread = nullptr;
    SessionPoller* _poller = nullptr;
    std::shared_ptr<ProxyUserManager> _userManagerProxy;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<DispatchGate> _dispatchGate;
    std::shared_ptr<ConnectionActivity> _activity;
    std::shared_ptr<ProxyMaster> _masterProxy;
    std::shared_ptr<Glacier2::RouterPrx> _router;
    std::shared_ptr<SessionPrx> _session;
    QString _userName;
    qint64 _userId = 0;
    std::shared_ptr<User> _user;
    bool _destroyed = false;
    QFutureWatcher<void>* _pendingLogin = nullptr;
    // The wait of a login in progress, for its abort.
    QEventLoop* _loginWait = nullptr;
    // Only this tells an abort from a login that ended.
    bool _aborted = false;
};

} // namespace Strovex
