#include "strovex/client/sessionhelper.h"

#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/slice/master.h"
#include "strovex/slice/masterProxies.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerProxies.h"

#include "rimefold/asyncwrapper.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/handoff.h"
#include "rimefold/insideice.h"
#include "rimefold/nullcommunicatorobserver.h"
#include "rimefold/poolrun.h"
#include "rimefold/qrimeobjectproxy.h"
#include "rimefold/sync.h"
#include "rimefold/threadend.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace Strovex {

namespace {

// Bound of ending the session on the router.
constexpr int destroySessionTimeoutMs = 2000;
// Longest an ended session's communicator waits for the GUI thread to run its last units
// of work before they run in the releasing thread.
constexpr std::chrono::seconds unservedDispatchBound{5};
// Longest the GUI thread runs Ice work in one go: thousands of replies came in one burst
// while a large topology loads.
constexpr std::chrono::milliseconds passBudget{10};

} // namespace

DispatchEvent::DispatchEvent(std::function<void()> call)
    : QEvent(EventType)
    , _call(std::move(call))
{
    Rimefold::handOff(this);
}

DispatchEvent::~DispatchEvent()
{
    // Ice counts a handed-over unit as running until it has run: one that nobody ran (its
    // receiver went first, or did not take it) would keep the communicator from ever
    // finishing its destroy. It runs here, in the receiver's thread, as late as it can.
    call();
}

bool DispatchEvent::is(const QEvent* event)
{
    Rimefold::takeUp(event);
    return event->type() == EventType;
}

void DispatchEvent::call() const
{
    Rimefold::takeUp(this);
    if (!_call)
        return;
    auto call = std::move(_call);
    _call = nullptr;
    call();
}

// Brings one communicator's units of Ice work into the thread of its target, in the order
// Ice hands them over. Each unit waits in the gate's own queue, so that whoever must end
// the communicator can take over the units that thread will not run.
class DispatchGate : public std::enable_shared_from_this<DispatchGate>
{
public:
    explicit DispatchGate(QObject* target)
        : _target(target)
    {}

    void dispatch(std::function<void()> call)
    {
        {
            // Posting under the lock: a post never reaches a target already being
            // destroyed past the point where Qt discards its pending events.
            std::lock_guard<std::mutex> lock(_mutex);
            if (_target && _posting) {
                _waiting.push_back(std::move(call));
                // One event runs every unit waiting when it comes: a burst of replies wakes
                // the target's thread once, not once per reply.
                if (!_eventPosted)
                    postLocked();
                return;
            }
        }
        // Nobody is left in the GUI to run it: it runs in Ice's thread, so that Ice can finish.
        call();
    }

    // Runs the units waiting now, oldest first, but none another thread has taken already,
    // for one pass's time at most: the rest keep their turn at the front and an event
    // behind the paints and input queued meanwhile. Units that come meanwhile get an event
    // of their own, behind the events queued by then, and a unit that turns a nested event
    // loop still has them served.
    void runWaiting()
    {
        const auto deadline = std::chrono::steady_clock::now() + passBudget;
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _eventPosted = false;
            count = _waiting.size();
        }
        // A unit that throws leaves the rest waiting: they keep an event.
        struct Rest
        {
            DispatchGate* gate;
            ~Rest() { gate->postIfWaiting(); }
        } rest{this};
        for (; count > 0; --count) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_waiting.empty())
                    return;
                call = std::move(_waiting.front());
                _waiting.pop_front();
            }
            call();
            if (std::chrono::steady_clock::now() >= deadline)
                return;
        }
    }

    void targetGone()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _target = nullptr;
    }

    // Posts nothing more; the units still waiting run now, in the calling thread. Returns
    // how many there were.
    std::size_t stopPosting()
    {
        std::deque<std::function<void()>> waiting;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _posting = false;
            waiting.swap(_waiting);
        }
        for (auto& call : waiting) {
            try {
                call();
            } catch (const std::exception& e) {
                qCWarning(sessionLogCat).noquote() << "A dispatched call failed:" << Rimefold::failureText(e);
            } catch (...) {
                qCWarning(sessionLogCat, "A dispatched call threw");
            }
        }
        return waiting.size();
    }

private:
    void postLocked()
    {
        _eventPosted = true;
        QCoreApplication::postEvent(_target, new DispatchEvent([gate = shared_from_this()] { gate->runWaiting(); }),
                                    Qt::NormalEventPriority);
    }

    void postIfWaiting()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_target && _posting && !_eventPosted && !_waiting.empty())
            postLocked();
    }

    std::mutex _mutex;
    QObject* _target;
    bool _posting = true;
    // An event that will run the waiting units is on its way.
    bool _eventPosted = false;
    std::deque<std::function<void()>> _waiting;
};

namespace {

// Every gate of the process, for stopGuiDispatch.
struct GateRegistry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<DispatchGate>> gates;
    bool routineAdded = false;
};

GateRegistry& gateRegistry()
{
    static GateRegistry registry;
    return registry;
}

void stopGuiDispatchAtExit()
{
    {
        std::lock_guard<std::mutex> lock(gateRegistry().mutex);
        gateRegistry().routineAdded = false;
    }
    stopGuiDispatch();
}

std::shared_ptr<DispatchGate> makeGate(QObject* target)
{
    auto gate = std::make_shared<DispatchGate>(target);
    if (target) {
        QObject::connect(target, &QObject::destroyed, [weak = std::weak_ptr<DispatchGate>(gate)] {
            if (auto gate = weak.lock())
                gate->targetGone();
        });
    }
    auto& registry = gateRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.gates.erase(std::remove_if(registry.gates.begin(), registry.gates.end(),
                                        [](const std::weak_ptr<DispatchGate>& gate) { return gate.expired(); }),
                         registry.gates.end());
    registry.gates.push_back(gate);
    // The application object waits for the thread pool, where communicators end, only
    // after its post routines: units left for its thread must not be waiting then.
    if (!registry.routineAdded) {
        registry.routineAdded = true;
        qAddPostRoutine(stopGuiDispatchAtExit);
    }
    return gate;
}

std::function<void(std::function<void()>, const std::shared_ptr<Ice::Connection>&)> dispatcherOf(
    const std::shared_ptr<DispatchGate>& gate)
{
    return [gate](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
        gate->dispatch(std::move(call));
    };
}

} // namespace

std::function<void(std::function<void()>, const std::shared_ptr<Ice::Connection>&)> guiDispatcher(QObject* target)
{
    return dispatcherOf(makeGate(target));
}

void stopGuiDispatch()
{
    std::vector<std::shared_ptr<DispatchGate>> gates;
    {
        std::lock_guard<std::mutex> lock(gateRegistry().mutex);
        for (const auto& weak : gateRegistry().gates)
            if (auto gate = weak.lock())
                gates.push_back(gate);
    }
    for (const auto& gate : gates)
        gate->stopPosting();
}

// Tells the activity of every connection of its communicator.
class ActivityObserver
    : public Rimefold::NullCommunicatorObserver
    , public Ice::Instrumentation::ConnectionObserver
    , public std::enable_shared_from_this<ActivityObserver>
{
public:
    explicit ActivityObserver(std::shared_ptr<ConnectionActivity> activity)
        : _activity(std::move(activity))
    {}

    // Connections.
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void sentBytes(Ice::Int) override {}
    void receivedBytes(Ice::Int) override { _activity->received(); }

    // The communicator: only its connections are watched.
    std::shared_ptr<Ice::Instrumentation::ConnectionObserver> getConnectionObserver(
        const std::shared_ptr<Ice::ConnectionInfo>&, const std::shared_ptr<Ice::Endpoint>&,
        Ice::Instrumentation::ConnectionState,
        const std::shared_ptr<Ice::Instrumentation::ConnectionObserver>&) override
    {
        return shared_from_this();
    }

private:
    const std::shared_ptr<ConnectionActivity> _activity;
};

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::shared_ptr<ConnectionActivity> ConnectionActivity::watch(Ice::InitializationData& initData)
{
    auto activity = std::make_shared<ConnectionActivity>();
    initData.observer = std::make_shared<ActivityObserver>(activity);
    return activity;
}

bool ConnectionActivity::receivedWithin(qint64 ms) const
{
    const qint64 last = _lastReceivedMs.load(std::memory_order_relaxed);
    return last >= 0 && monotonicMs() - last <= ms;
}

void ConnectionActivity::received() { _lastReceivedMs.store(monotonicMs(), std::memory_order_relaxed); }

SessionPoller::SessionPoller(const std::shared_ptr<Glacier2::RouterPrx>& router,
                             std::shared_ptr<const ConnectionActivity> activity)
    // A refresh's own bound tells a stall within seconds, not at the client's general
    // invocation timeout.
    : _router(router->ice_invocationTimeout(refreshTimeoutMs))
    , _activity(std::move(activity))
{}

SessionPoller::~SessionPoller() { Rimefold::takeUp(this); }

void SessionPoller::_start()
{
    _sessionTimeoutMs = fallbackSessionTimeoutMs;
    _sinceAnswered.start();
    _timerId = startTimer(1000, Qt::CoarseTimer);
    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    try {
        const qint64 seconds = _router->getSessionTimeout();
        if (seconds > 0)
            _sessionTimeoutMs = seconds * 1000;
        _sinceAnswered.start();
    } catch (const Ice::InvocationTimeoutException&) {
        timedOut(sentAt);
    } catch (...) {
        // The first refresh tells whether the router is there.
    }
}

void SessionPoller::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != _timerId)
        return;
    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    try {
        _router->refreshSession();
        answered();
    } catch (const Ice::InvocationTimeoutException&) {
        timedOut(sentAt);
    } catch (...) {
        // The router said the session is over, or its connection is lost or refused.
        end();
    }
}

void SessionPoller::answered()
{
    _sinceAnswered.start();
    if (_stalledSinceMs) {
        _stalledSinceMs = 0;
        Q_EMIT answering();
    }
}

void SessionPoller::timedOut(qint64 sentAtMs)
{
    // Silent for its whole session timeout, the router has dropped the session by now or
    // cannot be reached. Refreshes late behind a flood of calls to a busy master, while its
    // other answers come, keep it: each call that reaches the router renews the session.
    if (_sinceAnswered.elapsed() >= _sessionTimeoutMs
        && !(_activity && _activity->receivedWithin(_sessionTimeoutMs))) {
        end();
        return;
    }
    // Late behind a flood of calls on the same connection, while the router sends: it is
    // busy, not stalled. Only the wait's second half counts: the previous answer may have
    // come just as this call left.
    if (_activity && _activity->receivedWithin(refreshTimeoutMs / 2))
        return;
    if (!_stalledSinceMs) {
        _stalledSinceMs = sentAtMs;
        Q_EMIT notAnswering(sentAtMs);
    }
}

void SessionPoller::end()
{
    killTimer(_timerId);
    _timerId = 0;
    Q_EMIT disconnected();
}

namespace {

// "host:port" of the first endpoint of `proxy`, else the proxy as text.
QString serverOf(const std::shared_ptr<Ice::ObjectPrx>& proxy)
{
    for (const auto& endpoint : proxy->ice_getEndpoints()) {
        for (auto info = endpoint->getInfo(); info; info = info->underlying) {
            if (auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info))
                return QStringLiteral("%1:%2").arg(QString::fromStdString(ip->host)).arg(ip->port);
        }
    }
    return QString::fromStdString(proxy->ice_toString());
}

// Why a TLS handshake refused the server's certificate, in words a user can act on.
QString certificateReason(const std::string& reason)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("Strovex::SessionHelper", text); };
    const QString text = QString::fromStdString(reason).toLower();
    if (text.contains(QLatin1String("expired")))
        return tr("its certificate has expired");
    if (text.contains(QLatin1String("not yet valid")))
        return tr("its certificate is not valid yet");
    if (text.contains(QLatin1String("hostname")) || text.contains(QLatin1String("host name"))
        || text.contains(QLatin1String("ip address mismatch")))
        return tr("its certificate was made for another name or address");
    if (text.contains(QLatin1String("self-signed")) || text.contains(QLatin1String("self signed"))
        || text.contains(QLatin1String("issuer")) || text.contains(QLatin1String("untrusted")))
        return tr("its certificate was not issued by an authority this computer trusts");
    return tr("its certificate could not be verified");
}

} // namespace

QString caTrustCommand(bool asRoot, bool sudoInstalled)
{
    if (asRoot)
        return QCoreApplication::translate("Strovex::SessionHelper", "run \u201cupdate-ca-certificates\u201d");
    if (sudoInstalled)
        return QCoreApplication::translate("Strovex::SessionHelper", "run \u201csudo update-ca-certificates\u201d");
    return QCoreApplication::translate("Strovex::SessionHelper", "run \u201cupdate-ca-certificates\u201d as root");
}

namespace {

// Who signed the certificate of the server at `proxy`'s first endpoint, read in a TLS
// handshake of its own that trusts nothing (nothing is sent over it), and what the user
// can do to trust that authority. Empty when the server gives no certificate in time.
QString authorityAdvice(const std::shared_ptr<Ice::ObjectPrx>& proxy)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("Strovex::SessionHelper", text); };
    QString host;
    int port = 0;
    for (const auto& endpoint : proxy->ice_getEndpoints()) {
        for (auto info = endpoint->getInfo(); info && host.isEmpty(); info = info->underlying) {
            if (auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info)) {
                host = QString::fromStdString(ip->host);
                port = ip->port;
            }
        }
    }
    if (host.isEmpty() || !QSslSocket::supportsSsl())
        return QString();
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.connectToHostEncrypted(host, quint16(port));
    // Bounded: the advice is a courtesy, the refusal stands without it.
    socket.waitForEncrypted(3000);
    const QList<QSslCertificate> chain = socket.peerCertificateChain();
    socket.abort();
    if (chain.isEmpty())
        return QString();
    const QSslCertificate& leaf = chain.first();
    // The authority's own certificate when the server sends it, else the server's.
    const QSslCertificate& authority = chain.size() > 1 ? chain.last() : leaf;
    QString issuer = leaf.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    if (issuer.isEmpty())
        issuer = leaf.issuerDisplayName();
    const QString fingerprint = QString::fromLatin1(authority.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString which = chain.size() > 1 ? tr("SHA-256 fingerprint of that authority's certificate: %1")
                                           : tr("SHA-256 fingerprint of the server's certificate: %1");
    const QString command = caTrustCommand(::geteuid() == 0,
                                           !QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty());
    return tr("Its certificate was signed by \u201c%1\u201d (%2). If you know that authority and trust it, make "
              "this computer trust it too: copy its CA certificate (a .crt file) into "
              "/usr/local/share/ca-certificates/ and %3, or start the program with SSL_CERT_FILE naming that "
              "certificate; then connect again.")
        .arg(issuer, which.arg(fingerprint), command);
}

// What glacier2router answers, as the reason of its refusal, when it could not ask the
// master's permissions verifier or session manager at all (the master is down, or failed
// while checking): measured with Ice 3.7's router. The master's own refusals have reasons
// of their own.
bool routerCouldNotAsk(const std::string& reason) { return reason == "internal server error"; }

QString platformDownText(const std::shared_ptr<Glacier2::RouterPrx>& router)
{
    return QCoreApplication::translate("Strovex::SessionHelper",
                                       "The router at %1 answers, but the server's platform is not running or not "
                                       "answering: try again later or ask its administrator.")
        .arg(serverOf(router));
}

// The login's time limit: the communicator's bound of one call, or 30 s when calls have
// none.
int loginTimeLimitMs(const std::shared_ptr<Ice::Communicator>& communicator)
{
    const int bound = communicator->getProperties()->getPropertyAsIntWithDefault("Ice.Default.InvocationTimeout", -1);
    return bound > 0 ? bound : 30000;
}

QString notAnsweringText(const std::shared_ptr<Glacier2::RouterPrx>& router)
{
    const int seconds = (loginTimeLimitMs(router->ice_getCommunicator()) + 999) / 1000;
    return QCoreApplication::translate("Strovex::SessionHelper",
                                       "The platform at %1 does not answer: the login had no answer within %2 s. "
                                       "Try again later or ask its administrator whether the platform is running.")
        .arg(serverOf(router))
        .arg(seconds);
}

// The client's ACM timeout on its router connection, in seconds: Ice heartbeats at a
// fraction of it, well within the shipped router's idle bound (glacier2router.conf,
// Glacier2.Client.ACM.Timeout=10).
constexpr int loginHeartbeatS = 4;

std::shared_ptr<SessionPrx> createSession(std::shared_ptr<Glacier2::RouterPrx> router, QString user, QString password,
                                          std::string token)
{
    auto fail = [](const QString& message) { throw ConnectException(message); };
    auto tr = [](const char* text) { return QCoreApplication::translate("Strovex::SessionHelper", text); };
    try {
        // The router closes connections that stay silent for seconds, and a login whose
        // account is being guessed waits seconds for its check: heartbeats keep this one
        // open, and the client never closes it itself (the session lives on it).
        // The sentences of later failures name this server and its calls' time limit.
        Rimefold::setServerForFailures(
            serverOf(router),
            router->ice_getCommunicator()->getProperties()->getPropertyAsInt("Ice.Default.InvocationTimeout"));
        router->ice_getConnection()->setACM(loginHeartbeatS, Ice::ACMClose::CloseOff,
                                            Ice::ACMHeartbeat::HeartbeatAlways);
        // The token of this client's last login of the account lets its check go first.
        Ice::Context context;
        if (!token.empty())
            context[loginTokenContextKey] = token;
        auto session = router->createSession(user.toUtf8().toStdString(), password.toUtf8().toStdString(), context);
        // Its kind is asked of the server together with the session's first calls (_connect).
        if (!session)
            fail(tr("The server did not open a session of this application"));
        return Ice::uncheckedCast<SessionPrx>(session);
    } catch (const ConnectException&) {
        throw;
    } catch (const Ice::ConnectionRefusedException& e) {
        // Said in a sentence that names the address; the exception goes to the details.
        throw ConnectException(tr("Nothing answers at %1, so no connection was made. Check the server's address "
                                  "and port, and that the platform is running there.")
                                   .arg(serverOf(router)),
                               QString::fromLocal8Bit(e.what()));
    } catch (const Ice::ConnectFailedException&) {
        fail(tr("Connection failed"));
    } catch (const Ice::DNSException&) {
        fail(tr("Connection failed, DNS exception"));
    } catch (const Glacier2::PermissionDeniedException& e) {
        const QString reason = QString::fromUtf8(e.reason.c_str());
        if (routerCouldNotAsk(e.reason))
            throw ConnectException(platformDownText(router), reason);
        // The master refuses a wrong password and an unknown name alike; only the right
        // password of a disabled account is answered otherwise, and that is said as such.
        static const QRegularExpression disabled(QStringLiteral("^User .+ is disabled$"));
        if (disabled.match(reason).hasMatch())
            throw ConnectException(tr("Permission denied: %1. The password is right, but the account is disabled "
                                      "on the server %2: ask its administrator to enable it.")
                                       .arg(reason, serverOf(router)),
                                   reason);
        throw ConnectException(tr("Permission denied: the server %1 did not accept this user name and password. "
                                  "Check them; if the platform was set up again, ask its administrator for "
                                  "your current ones.")
                                   .arg(serverOf(router)),
                               reason);
    } catch (const Glacier2::CannotCreateSessionException& e) {
        if (routerCouldNotAsk(e.reason))
            throw ConnectException(platformDownText(router), QString::fromUtf8(e.reason.c_str()));
        fail(tr("Cannot create session: %1").arg(QString::fromUtf8(e.reason.c_str())));
    } catch (const Ice::TimeoutException& e) {
        // The router took the call and the master behind it never answered its check (or
        // the router itself is stuck): the same as a login past its time limit.
        throw ConnectException(notAnsweringText(router), QString::fromLocal8Bit(e.what()));
    } catch (const Ice::SecurityException& e) {
        const QString server = serverOf(router);
        const QString why = certificateReason(e.reason);
        QString text = tr("The server %1 cannot be trusted: %2, so no connection was made. If the server "
                          "was set up again, get its current CA certificate from its administrator, "
                          "make this computer trust it, and connect again.")
                           .arg(server, why);
        // An authority this computer does not know: which one, and how to trust it. Trust
        // itself is the user's act; nothing here gives it.
        if (why == tr("its certificate was not issued by an authority this computer trusts")) {
            const QString advice = authorityAdvice(router);
            if (!advice.isEmpty())
                text += QLatin1Char(' ') + advice;
        }
        throw ConnectException(text, QString::fromLocal8Bit(e.what()), server);
    } catch (const std::exception& e) {
        throw ConnectException(tr("Unknown connection error: %1").arg(Rimefold::failureText(e)),
                               Rimefold::failureDetails(e));
    }
    return nullptr;
}

std::exception_ptr notThisApplication()
{
    return std::make_exception_ptr(ConnectException(QCoreApplication::translate(
        "Strovex::SessionHelper", "The server did not open a session of this application")));
}

// The replies that end a login: the session's kind, its master and information, then the
// user manager and the user's record, each call sent as soon as what it needs is there.
// They come as callbacks, which end the login's wait at once: Ice sends a call on an
// object the router has not seen yet only once the router has added it, and with a
// dispatcher that answer reaches Ice through the waiting thread, which a wait on a future
// (Rimefold's sync) serves only at its next pass, a millisecond or more later.
class LoginReplies : public std::enable_shared_from_this<LoginReplies>
{
public:
    struct Result
    {
        std::shared_ptr<MasterPrx> master;
        qint64 userId = 0;
        std::shared_ptr<UserManagerPrx> userManager;
        std::shared_ptr<User> user;
        // For the next login of this account; empty from a server that gives none.
        std::string loginToken;
    };

    void ask(const std::shared_ptr<SessionPrx>& session)
    {
        auto self = shared_from_this();
        auto failed = [self](std::exception_ptr error) { self->fail(std::move(error)); };
        try {
            const auto kindEnd = Rimefold::callEnd();
            session->ice_isAAsync(
                SessionPrx::ice_staticId(),
                Rimefold::endOrdered(kindEnd, [self](bool kind) { self->kindAnswered(kind, nullptr); }),
                Rimefold::endOrdered(
                    kindEnd, [self](std::exception_ptr error) { self->kindAnswered(false, std::move(error)); }));
            const auto masterEnd = Rimefold::callEnd();
            session->getMasterAsync(
                Rimefold::endOrdered(masterEnd,
                                     [self](std::shared_ptr<MasterPrx> master) { self->masterAnswered(master); }),
                Rimefold::endOrdered(masterEnd,
                                     [self](std::exception_ptr error) { self->masterFailed(std::move(error)); }));
            const auto infoEnd = Rimefold::callEnd();
            session->getInfoAsync(Rimefold::endOrdered(infoEnd,
                                                       [self](const SessionInfo& info) {
                                                           self->update([&] {
                                                               self->_result.userId = info.userId;
                                                               self->_infoAnswered = true;
                                                           });
                                                           self->askUser();
                                                       }),
                                  Rimefold::endOrdered(infoEnd, failed));
            // A server that gives no tokens fails this one alone: the login goes on.
            const auto tokenEnd = Rimefold::callEnd();
            session->takeLoginTokenAsync(
                Rimefold::endOrdered(tokenEnd,
                                     [self](std::string token) {
                                         self->update([&] {
                                             self->_result.loginToken = std::move(token);
                                             self->_tokenAnswered = true;
                                         });
                                     }),
                Rimefold::endOrdered(tokenEnd, [self](std::exception_ptr) {
                    self->update([&] { self->_tokenAnswered = true; });
                }));
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Serves the answers to whoever waits: `done` runs, in the thread of the last answer
    // needed, once they are in or one failed (the kind is told first, whatever else failed
    // meanwhile); at once when they already are. It must not block.
    void whenDone(std::function<void()> done)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (completeLocked())
            done();
        else
            _done = std::move(done);
    }

    // Late answers call nobody: the waiter's `done` is gone once this returns.
    void forgetWaiter()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = nullptr;
    }

    bool complete()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return completeLocked();
    }

    // Once complete: the answers, or what failed.
    Result take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = nullptr;
        if (!_kind)
            std::rethrow_exception(_kindFailure ? _kindFailure : notThisApplication());
        if (_failure)
            std::rethrow_exception(_failure);
        return std::move(_result);
    }

private:
    bool completeLocked() const { return _kindAnswered && (_failure || (_userAnswered && _tokenAnswered)); }

    template<class Change>
    void update(Change change)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        change();
        if (_done && completeLocked())
            std::exchange(_done, nullptr)();
    }

    void fail(std::exception_ptr error)
    {
        update([&] {
            if (!_failure)
                _failure = std::move(error);
        });
    }

    void kindAnswered(bool kind, std::exception_ptr error)
    {
        update([&] {
            _kind = kind;
            _kindFailure = std::move(error);
            _kindAnswered = true;
        });
    }

    void masterAnswered(const std::shared_ptr<MasterPrx>& master)
    {
        if (!master) {
            masterFailed(nullptr);
            return;
        }
        update([&] { _result.master = master; });
        auto self = shared_from_this();
        try {
            const auto end = Rimefold::callEnd();
            master->getUserManagerAsync(
                Rimefold::endOrdered(end,
                                     [self](std::shared_ptr<UserManagerPrx> userManager) {
                                         if (!userManager) {
                                             self->masterFailed(nullptr);
                                             return;
                                         }
                                         self->update([&] { self->_result.userManager = std::move(userManager); });
                                         self->askUser();
                                     }),
                Rimefold::endOrdered(end, [self](std::exception_ptr error) { self->fail(std::move(error)); }));
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // A server whose sessions are not this application's has no such operation, or no
    // master or user manager to name.
    void masterFailed(std::exception_ptr error)
    {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const Ice::OperationNotExistException&) {
                error = nullptr;
            } catch (const Ice::FacetNotExistException&) {
                error = nullptr;
            } catch (...) {
            }
        }
        fail(error ? std::move(error) : notThisApplication());
    }

    // The user's record, once both the user manager and the user's id are known.
    void askUser()
    {
        std::shared_ptr<UserManagerPrx> userManager;
        qint64 userId = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_userAsked || !_result.userManager || !_infoAnswered)
                return;
            _userAsked = true;
            userManager = _result.userManager;
            userId = _result.userId;
        }
        auto self = shared_from_this();
        try {
            const auto end = Rimefold::callEnd();
            userManager->getUserAsync(
                userId,
                Rimefold::endOrdered(end,
                                     [self](std::shared_ptr<User> user) {
                                         self->update([&] {
                                             self->_result.user = std::move(user);
                                             self->_userAnswered = true;
                                         });
                                     }),
                Rimefold::endOrdered(end, [self](std::exception_ptr error) { self->fail(std::move(error)); }));
        } catch (...) {
            fail(std::current_exception());
        }
    }

    std::mutex _mutex;
    // Tells the waiter that the answers are in.
    std::function<void()> _done;
    bool _kindAnswered = false;
    bool _kind = false;
    std::exception_ptr _kindFailure;
    std::exception_ptr _failure;
    bool _infoAnswered = false;
    bool _userAsked = false;
    bool _userAnswered = false;
    bool _tokenAnswered = false;
    Result _result;
};

} // namespace

SessionHelper::SessionHelper(const Ice::InitializationData& initData, QObject* dispatchTarget)
    : _initData(std::make_unique<Ice::InitializationData>(initData))
    , _pollerThread(new QThread(this))
{
    if (dispatchTarget) {
        _dispatchGate = makeGate(dispatchTarget);
        _initData->dispatcher = dispatcherOf(_dispatchGate);
    }
    if (!_initData->observer)
        _activity = ConnectionActivity::watch(*_initData);
}

SessionHelper::~SessionHelper()
{
    destroyImpl(true);
    _userManagerProxy.reset();
    _masterProxy.reset();
    releaseCommunicator();
    _adapter.reset();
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

struct SessionHelper::MadeAdapter
{
    QFuture<void> making;
    // Read only once `making` has ended and its end is taken up.
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::exception_ptr failure;
};

const std::shared_ptr<Ice::ObjectAdapter>& SessionHelper::adapter() const
{
    if (!_router || !_adapter)
        throw Glacier2::SessionNotExistException();
    return _adapter;
}

QString SessionHelper::server() const { return _router ? serverOf(_router) : QString(); }

bool SessionHelper::takeMadeAdapter(std::exception_ptr* failure)
{
    if (!_madeAdapter || !_madeAdapter->making.isFinished())
        return false;
    Rimefold::takeUpEnd(_madeAdapter->making);
    _adapter = std::move(_madeAdapter->adapter);
    if (failure)
        *failure = _madeAdapter->failure;
    _madeAdapter.reset();
    return true;
}

void SessionHelper::abortConnexion()
{
    if (!_loginWait)
        return;
    _aborted = true;
    if (_pendingLogin)
        _pendingLogin->cancel();
    _loginWait->quit();
}

void SessionHelper::_connect(const QString& user, const QString& password)
{
    _communicator = Ice::initialize(*_initData);
    _router = Ice::uncheckedCast<Glacier2::RouterPrx>(_communicator->getDefaultRouter());
    if (!_router)
        throw Ice::NoEndpointException(__FILE__, __LINE__, "Ice.Default.Router is not set");

    // One wait serves the whole login, user input included (its Abort stays usable), and
    // one time limit bounds it: a master that never answers ends it there.
    QEventLoop loop;
    _loginWait = &loop;
    const std::shared_ptr<void> leaving(nullptr, [this](void*) { _loginWait = nullptr; });
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may come a second late, behind the calls' own bound.
    limit.setTimerType(Qt::PreciseTimer);
    bool overLimit = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        overLimit = true;
        loop.quit();
    });
    limit.start(loginTimeLimitMs(_communicator));

    {
        // The worker's session, or what it threw, as it left them: read only once its end
        // is taken up.
        struct Outcome
        {
            std::shared_ptr<SessionPrx> session;
            std::exception_ptr failure;
        };
        const auto outcome = std::make_shared<Outcome>();
        auto* watcher = new QFutureWatcher<void>(this);
        _pendingLogin = watcher;
        QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher->setFuture(Rimefold::runInPool(
            [router = _router, user, password, token = _loginToken.toStdString(), outcome] {
                try {
                    outcome->session = createSession(router, user, password, token);
                } catch (...) {
                    outcome->failure = std::current_exception();
                }
            }));
        // An abort or the limit leaves at once.
        if (!watcher->isFinished())
            loop.exec(QEventLoop::AllEvents);
        _pendingLogin = nullptr;
        watcher->deleteLater();
        // The worker's own call is not interrupted: its result, when it comes, is dropped.
        if (_aborted)
            return;
        if (!watcher->isFinished() && overLimit)
            throw ConnectException(notAnsweringText(_router));
        Rimefold::takeUpEnd(watcher->future());
        // The worker's ConnectException, as it threw it.
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        _session = outcome->session;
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

    // The session's kind (a checked cast's question), its master and its information are
    // asked at once, and the user manager and the user's record as soon as the answers
    // they need are in. Meanwhile a pool thread makes the router's callback adapter: Ice
    // asks the router for its server proxy, and the client category of the adapter's Qt
    // proxies is asked too, round trips this thread does not wait for. The wait keeps
    // the thread's events flowing: with the dispatcher, even a connection set-up
    // completes through this thread. A session this login does not hand out is ended at
    // the router when the helper goes.
    auto replies = std::make_shared<LoginReplies>();
    replies->ask(_session);
    _madeAdapter = std::make_shared<MadeAdapter>();
    _madeAdapter->making = Rimefold::runInPool(
        [communicator = _communicator, router = _router, made = std::weak_ptr<MadeAdapter>(_madeAdapter)] {
            std::shared_ptr<Ice::ObjectAdapter> adapter;
            std::exception_ptr failure;
            try {
                adapter = [&] {
                    // Ice copies the server proxy that its own thread read from the reply,
                    // handed over by a promise inside libIce.
                    const Rimefold::InsideIce inside;
                    return communicator->createObjectAdapterWithRouter(std::string(), router);
                }();
                adapter->activate();
                QRimeObjectProxy::askClientCategory(adapter);
            } catch (...) {
                failure = std::current_exception();
            }
            // A helper gone meanwhile leaves the adapter to its communicator's end.
            if (const auto kept = made.lock()) {
                kept->adapter = std::move(adapter);
                kept->failure = std::move(failure);
            }
        });
    QFutureWatcher<void> adapterWatcher;
    QObject::connect(&adapterWatcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    adapterWatcher.setFuture(_madeAdapter->making);
    replies->whenDone([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    // Either end leaves the loop; the wait goes on until both are in.
    while (!(replies->complete() && _madeAdapter->making.isFinished()) && !overLimit && !_aborted)
        loop.exec(QEventLoop::AllEvents);
    replies->forgetWaiter();
    std::exception_ptr adapterFailure;
    const bool adapterMade = takeMadeAdapter(&adapterFailure);
    if (_aborted || (overLimit && !(replies->complete() && adapterMade))) {
        _connected = false;
        if (_aborted)
            return;
        throw ConnectException(notAnsweringText(_router));
    }
    auto answered = [&] {
        try {
            auto result = replies->take();
            // The session's own failures first: they say more.
            if (adapterFailure)
                std::rethrow_exception(adapterFailure);
            return result;
        } catch (const Ice::TimeoutException& e) {
            throw ConnectException(notAnsweringText(_router), QString::fromLocal8Bit(e.what()));
        }
    }();
    _masterProxy = BaseQPrx<ProxyMaster, MasterPrx>(answered.master, _adapter).proxy();
    _userName = user;
    _userId = answered.userId;
    _userManagerProxy = BaseQPrx<ProxyUserManager, UserManagerPrx>(answered.userManager, _adapter).proxy();
    QObject::connect(_userManagerProxy.get(), &ProxyUserManager::userChanged, this, &SessionHelper::_userChangedSlot);
    _user = std::move(answered.user);
    _nextLoginToken = QString::fromStdString(answered.loginToken);

    _poller = new SessionPoller(_router, _activity);
    _poller->moveToThread(_pollerThread);
    QObject::connect(_pollerThread, &QThread::started, _poller, &SessionPoller::_start);
    QObject::connect(_poller, &SessionPoller::disconnected, this, &SessionHelper::destroy);
    QObject::connect(_poller, &SessionPoller::notAnswering, this, [this](qint64 since) {
        if (_destroyed)
            return;
        _notAnsweringSince = since;
        Q_EMIT notAnswering(since);
    });
    QObject::connect(_poller, &SessionPoller::answering, this, [this] {
        if (_destroyed || !_notAnsweringSince)
            return;
        _notAnsweringSince = 0;
        Q_EMIT answering();
    });
    _pollerThread->start();

    if (auto* framework = Strovex::instance())
        QObject::connect(framework, &Instance::connectionExceptionCaught, this, &SessionHelper::destroy);
}

void SessionHelper::_userChangedSlot(Ice::Long userId)
{
    if (userId != _userId || !_userManagerProxy)
        return;
    QPointer<SessionHelper> self(this);
    _userManagerProxy->getUserAsync(userId,
                                    Rimefold::endOrdered(Rimefold::callEnd(), [self](std::shared_ptr<User> user) {
                                        if (self)
                                            self->_updateUserSlot(std::move(user));
                                    }));
}

void SessionHelper::_updateUserSlot(std::shared_ptr<User> user)
{
    if (user)
        _user = std::move(user);
}

void SessionHelper::destroy() { destroyImpl(false); }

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
        // Cut here, not in this helper's ~QObject, which would read the poller while its
        // own thread deletes it; the poller's destructor takes this up.
        QObject::disconnect(poller, nullptr, this, nullptr);
        // Deleted in its own thread as that ends, before the end's hand-off that the exit
        // takes up: a deferred delete would run after it, and the poller's copy of the router
        // (possibly the communicator's last reference) would go unordered with the exit
        // handlers' release of the same memory. The slot is read there: handed off.
        auto deletePoller = [poller] { delete poller; };
        QObject::connect(thread, &QThread::finished, thread, Rimefold::HandedOff<decltype(deletePoller)>(deletePoller),
                         Qt::DirectConnection);
        Rimefold::handOff(poller);
        Rimefold::deleteWhenEnded(thread);
        thread->quit();
        _poller = nullptr;
        _pollerThread = nullptr;
    }

    _connected = false;

    std::exception_ptr failure;
    if (_router && _session) {
        // The router or its session already gone: ending it is done all the same, and the
        // loss itself is told elsewhere.
        auto log = [](const char* name) { qCDebug(sessionLogCat, "SessionHelper::destroy() exception %s", name); };
        try {
            if (fromDestructor) {
                // No waiting inside a destructor: the reply is waited for, bounded, next to
                // the release of the communicator.
                auto pending = std::make_shared<std::future<void>>(
                    _router->ice_invocationTimeout(destroySessionTimeoutMs)->destroySessionAsync());
                releaseCommunicator([pending] {
                    try {
                        if (pending->wait_for(std::chrono::milliseconds(destroySessionTimeoutMs))
                            == std::future_status::ready)
                            pending->get();
                    } catch (...) {
                    }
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
            qCDebug(sessionLogCat, "SessionHelper::destroy() exception %s", e.ice_id().c_str());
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

void SessionHelper::releaseCommunicator(std::function<void()> first)
{
    if (!_communicator)
        return;
    // The router's adapter goes here, in the thread that runs the session's units, never
    // beside one of them: a connection to the router that completes in a unit while another
    // thread deactivates the adapter fails inside Ice in a way that leaves a dispatch of that
    // connection counted for good, and the communicator's destroy would wait for it.
    // An adapter the login's pool thread finished after the login ended goes the same way;
    // one it is still making goes with the communicator.
    takeMadeAdapter();
    if (_adapter)
        _adapter->deactivate();
    // Destroying waits for connections to close and for every unit of work handed to the
    // GUI thread: not in that thread, and not for good on a GUI thread that has stopped
    // serving events (it waits for this very pool when the application object goes).
    Rimefold::runInPool([communicator = std::move(_communicator), gate = _dispatchGate, first = std::move(first)] {
        if (first)
            first();
        auto destroyed = std::async(std::launch::async, [communicator] {
            try {
                communicator->destroy();
            } catch (const std::exception& e) {
                qCWarning(sessionLogCat).noquote() << "Destroying the communicator failed:" << Rimefold::failureText(e);
            }
        });
        if (destroyed.wait_for(unservedDispatchBound) != std::future_status::ready && gate) {
            if (const std::size_t taken = gate->stopPosting())
                qCWarning(sessionLogCat,
                          "The GUI thread left %zu units of the ended session's Ice work unserved; "
                          "they ran in the releasing thread",
                          taken);
        }
        destroyed.wait();
    });
}

} // namespace Strovex

#include "moc_sessionhelper.cpp"
