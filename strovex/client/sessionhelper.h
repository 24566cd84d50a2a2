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
#include <exception>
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

// The command a user runs to make this computer trust a CA certificate copied into
// /usr/local/share/ca-certificates/, as the advice of an untrusted server says it: plain
// for root, with sudo where sudo is installed, else "as root".
STROVEX_EXPORT QString caTrustCommand(bool asRoot, bool sudoInstalled);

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
// that no work of the GUI thread holds it up. The router refreshes a session by asking the
// master, so a refresh late behind a stalled master is no loss: the session ends
// (`disconnected()`) only when the router says it is over, its connection is lost or
// refused, or the router sent nothing at all for its own session timeout (it ends a
// session by closing the connection, and keeps one whose calls reach it, however late the
// master answers their refreshes). A late refresh while the router sends nothing tells
// `notAnswering` (once per stall, with the time the first unanswered refresh left); the
// next answer tells `answering`. A refresh late while the router's connection still brings
// bytes (a router busy forwarding a flood of calls) tells nothing and ends nothing.
class STROVEX_EXPORT SessionPoller : public QObject
{
    Q_OBJECT

public:
    // How long one refresh may take before the platform is said not to answer.
    static constexpr int refreshTimeoutMs = 3000;

    // `activity`: of the router's communicator; without it every late refresh tells a stall.
    explicit SessionPoller(const std::shared_ptr<Glacier2::RouterPrx>& router,
                           std::shared_ptr<const ConnectionActivity> activity = nullptr);
    ~SessionPoller() override;

    // What the router keeps a session without a refresh when it cannot be asked.
    static constexpr qint64 fallbackSessionTimeoutMs = 30000;

public Q_SLOTS:
    void _start();

Q_SIGNALS:
    void disconnected();
    // `sinceMs`: milliseconds since the epoch.
    void notAnswering(qint64 sinceMs);
    void answering();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // A call on the router that outlived its bound; `sentAtMs` when it left.
    void timedOut(qint64 sentAtMs);
    void answered();
    void end();

    int _timerId = 0;
    // A copy: the poller may finish its last refresh after the helper has gone.
    const std::shared_ptr<Glacier2::RouterPrx> _router;
    const std::shared_ptr<const ConnectionActivity> _activity;
    // Since the last refresh the router answered, and how long the router keeps a session
    // without one (asked at the start).
    QElapsedTimer _sinceAnswered;
    qint64 _sessionTimeoutMs = fallbackSessionTimeoutMs;
    // When the stall told began; 0 while the router answers.
    qint64 _stalledSinceMs = 0;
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
    // The router's callback adapter, made by the login.
    const std::shared_ptr<Ice::ObjectAdapter>& adapter() const;
    const std::shared_ptr<ProxyMaster>& masterProxy() const { return _masterProxy; }
    const std::shared_ptr<ProxyUserManager>& userManagerProxy() const { return _userManagerProxy; }

    bool isConnected() const { return _connected; }
    // Since when the platform has answered no refresh (milliseconds since the epoch); 0
    // while it answers.
    qint64 notAnsweringSince() const { return _notAnsweringSince; }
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
    // The session's refreshes go unanswered while the router's connection stays open (a
    // stalled master), since `sinceMs` (milliseconds since the epoch); the session holds
    // until the router's session timeout. `answering` follows once it answers again.
    void notAnswering(qint64 sinceMs);
    void answering();

private:
    friend class SessionHelperFactory;
    // Returns normally when connected or cancelled; throws on failure.
    void _connect(const QString& user, const QString& password);
    void destroyImpl(bool fromDestructor);
    // Deactivates the router's adapter at once, in the calling (GUI) thread, then destroys
    // the communicator off that thread; `first` runs there before.
    void releaseCommunicator(std::function<void()> first = nullptr);
    // Takes up the adapter the login's pool thread made, once that has ended (true then,
    // with its failure in `failure`).
    bool takeMadeAdapter(std::exception_ptr* failure = nullptr);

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
    qint64 _notAnsweringSince = 0;
    QFutureWatcher<void>* _pendingLogin = nullptr;
    // The router's callback adapter as a pool thread makes it during the login: taken up
    // by the login, or by the release when the login ended first.
    struct MadeAdapter;
    std::shared_ptr<MadeAdapter> _madeAdapter;
    // The wait of a login in progress, for its abort.
    QEventLoop* _loginWait = nullptr;
    // Only this tells an abort from a login that ended.
    bool _aborted = false;
};

} // namespace Strovex
