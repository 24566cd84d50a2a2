// Login time through a live glacier2router + master (SQLite) on loopback: 200 full logins
// (router session, master, session info, user manager, user record), each released
// before the next; prints p50, p99 and the maximum. Then the time a refusal takes, for a
// wrong password and for an unknown name (the two must not tell each other apart).
// Then the same login under attack: idle TCP connections to the router kept open (each
// one the router closes is opened again) and 64 connections guessing another account's
// password from another loopback address; it prints the idle connections held, the
// guesses answered per second and the login's p50/p99. Last, idle connections in steps up
// to the process's file limit, with one login at each step, and the router's memory.
// Over TLS on the router's client endpoint, as clients log in: the factory trusts the
// servers' CA through the framework's configuration. Build it optimised (bench/README.md).

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/passwordhash.h"

#include "bench/goals.h"
#include "bench/loopbackconnection.h"
#include "testsupport/dispatchtarget.h"
#include "testsupport/liveserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// p50 and maximum, and p99 once there are enough samples for it to differ from the maximum.
QString summary(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[std::min<size_t>(times.size() - 1, size_t(q * times.size()))]; };
    QString text = QStringLiteral("p50 %1 ms").arg(at(0.50), 0, 'f', 1);
    if (times.size() >= 200)
        text += QStringLiteral(", p99 %1 ms").arg(at(0.99), 0, 'f', 1);
    return text + QStringLiteral(", max %1 ms").arg(times.back(), 0, 'f', 1);
}

// Keeps `target` connections to the router open that never say a word: a thread opens
// them from 127.0.0.3 and opens again each one the router closes.
class IdleFlood
{
public:
    explicit IdleFlood(quint16 port)
        : _port(port)
    {}
    ~IdleFlood() { stop(); }

    void start(int target)
    {
        _target = target;
        if (!_thread.joinable())
            _thread = std::thread([this] { run(); });
    }
    void stop()
    {
        _stopping = true;
        if (_thread.joinable())
            _thread.join();
        for (int fd : _fds)
            ::close(fd);
        _fds.clear();
    }
    int held() const { return _held; }
    qint64 reopened() const { return _reopened; }

private:
    int open() { return BenchSupport::connectFromOtherLoopback(_port); }

    void run()
    {
        std::vector<pollfd> watch;
        while (!_stopping) {
            while (int(_fds.size()) < _target) {
                const int fd = open();
                if (fd < 0)
                    break;
                _fds.push_back(fd);
            }
            watch.clear();
            for (int fd : _fds)
                watch.push_back(pollfd{fd, POLLIN, 0});
            ::poll(watch.data(), watch.size(), 100);
            std::vector<int> kept;
            kept.reserve(_fds.size());
            for (const pollfd& entry : watch) {
                bool closed = (entry.revents & (POLLERR | POLLHUP)) != 0;
                if (!closed && (entry.revents & POLLIN)) {
                    char buffer[256];
                    const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
                    closed = n == 0 || (n < 0 && errno != EAGAIN);
                }
                if (closed) {
                    ::close(entry.fd);
                    ++_reopened;
                } else {
                    kept.push_back(entry.fd);
                }
            }
            _fds.swap(kept);
            _held = int(_fds.size());
        }
    }

    const quint16 _port;
    std::atomic<int> _target{0};
    std::atomic<bool> _stopping{false};
    std::atomic<int> _held{0};
    std::atomic<qint64> _reopened{0};
    std::vector<int> _fds;
    std::thread _thread;
};

// Connections that guess a password over and over, each on a communicator of its own
// from 127.0.0.2: the next guess leaves as soon as the last is answered.
class Guessers
{
public:
    Guessers(const std::string& routerProxy, const QMap<QString, QString>& tls, const std::string& account, int count)
        : _account(account)
    {
        for (int i = 0; i < count; ++i) {
            Ice::InitializationData data;
            data.properties = Ice::createProperties();
            for (auto it = tls.begin(); it != tls.end(); ++it)
                data.properties->setProperty(it.key().toStdString(), it.value().toStdString());
            data.properties->setProperty("Ice.Warn.Connections", "0");
            data.properties->setProperty("Ice.RetryIntervals", "-1");
            // A login that waits sends nothing: heartbeats keep the router from closing it.
            data.properties->setProperty("Ice.ACM.Client.Timeout", "2");
            data.properties->setProperty("Ice.ACM.Client.Heartbeat", "3");
            data.properties->setProperty("Ice.ACM.Client.Close", "0");
            auto communicator = Ice::initialize(data);
            auto router = Ice::uncheckedCast<Glacier2::RouterPrx>(
                communicator->stringToProxy(routerProxy + " --sourceAddress 127.0.0.2"));
            _communicators.push_back(communicator);
            _routers.push_back(router);
        }
    }
    ~Guessers() { stop(); }

    void start()
    {
        for (size_t i = 0; i < _routers.size(); ++i)
            guess(i);
    }
    void stop()
    {
        _stopping = true;
        for (const auto& communicator : _communicators)
            communicator->destroy();
        _communicators.clear();
    }
    qint64 answered() const { return _answered; }
    qint64 admitted() const { return _admitted; }
    qint64 failed() const { return _failed; }
    std::string firstFailure() const { return _failed ? _firstFailure : std::string(); }

private:
    void guess(size_t i)
    {
        if (_stopping)
            return;
        try {
            const std::string password = "guess-" + std::to_string(_sequence++);
            _routers[i]->createSessionAsync(
                _account, password,
                [this, i](std::shared_ptr<Glacier2::SessionPrx>) {
                    ++_admitted;
                    ++_answered;
                    guess(i);
                },
                [this, i](std::exception_ptr error) {
                    // Only the master's refusal is an answer; anything else (a failed
                    // handshake, a closed connection) is counted apart.
                    try {
                        std::rethrow_exception(error);
                    } catch (const Glacier2::PermissionDeniedException&) {
                        ++_answered;
                    } catch (const std::exception& e) {
                        if (_failed++ == 0)
                            _firstFailure = e.what();
                    }
                    guess(i);
                });
        } catch (const Ice::Exception&) {
            // Destroyed while stopping, or the router is gone.
        }
    }

    const std::string _account;
    std::atomic<bool> _stopping{false};
    std::atomic<qint64> _answered{0};
    std::atomic<qint64> _admitted{0};
    std::atomic<qint64> _failed{0};
    std::string _firstFailure; // written once, by the first failure
    std::atomic<qint64> _sequence{0};
    std::vector<std::shared_ptr<Ice::Communicator>> _communicators;
    std::vector<std::shared_ptr<Glacier2::RouterPrx>> _routers;
};

// The resident memory of a process in MB, from /proc; -1 when unknown.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Waits, running this thread's events, until `condition` holds or `ms` pass.
template<class Condition>
bool waitUntil(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const rlim_t fileLimit = BenchSupport::raiseFileLimit();
    QCoreApplication app(argc, argv);
    // --logins N: N logins in each series (200); --idle N: N idle connections under the
    // attack (2,000), and at most N in the steps after it.
    int logins = 200;
    int idle = 2000;
    int mostIdle = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--logins"))
            logins = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--idle"))
            mostIdle = idle = std::max(1, args.at(i + 1).toInt());
    }
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-bench"));
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    // One CA for both servers below, which the framework's configuration names.
    QTemporaryDir certificates;
    const QString clientConfig = settingsDir.filePath(QStringLiteral("client.conf"));
    {
        QSettings settings(clientConfig, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), certificates.filePath(QStringLiteral("ca.pem")));
    }
    Strovex::initialize({{Strovex::appConfigFilenameKey, clientConfig}});

    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    options.certificateDirectory = certificates.path();
    options.masterThreads = 0;
    // Logins cost what they cost a deployed master.
    options.cheapPasswordHashes = false;
    options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
    // The refusals below time the check itself: no failure is slowed here (the attack
    // further down runs on a master with the shipped settings).
    CorvanelTest::LiveServerOptions checkOptions = options;
    checkOptions.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QStringLiteral("1000000"));
    CorvanelTest::LiveServer server(checkOptions);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    const QString endpoints = server.routerClientEndpoints();
    const int port = endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0).toInt();

    Strovex::SessionHelperFactory factory(std::make_shared<Strovex::MemoryCredentialStore>());
    factory.setRouterHost(QStringLiteral("127.0.0.1"));
    factory.setRouterPort(port);
    DispatchTarget target;

    // The references, taken in turn with each login (the order swapped every turn): the
    // master's password check alone (argon2id at the shipped cost, in this process, on
    // the same cores) and one TLS handshake with the router (a fresh connection each, as
    // a login opens).
    const QString salt = Strovex::PasswordHash::newSalt();
    const QString stored = Strovex::PasswordHash::digest(server.adminPassword());
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    QMap<QString, QString> handshakeTls = server.clientProperties();
    handshakeTls.remove(QStringLiteral("Ice.Default.Router"));
    for (auto it = handshakeTls.begin(); it != handshakeTls.end(); ++it)
        data.properties->setProperty(it.key().toStdString(), it.value().toStdString());
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    auto communicator = Ice::initialize(data);
    const auto router = communicator->stringToProxy(server.routerProxy().toStdString());

    std::vector<double> times;
    std::vector<double> checks;
    std::vector<double> handshakes;
    bool loginFailed = false;
    BenchVerdict::inTurns(
        logins,
        [&](int i) {
            if (loginFailed)
                return;
            QElapsedTimer timer;
            timer.start();
            auto helper = factory.connect(server.adminName(), server.adminPassword(), error, &target);
            const double ms = timer.nsecsElapsed() / 1e6;
            if (!helper) {
                std::fprintf(stderr, "login %d failed: %s\n", i, qPrintable(error));
                loginFailed = true;
                return;
            }
            times.push_back(ms);
            helper->destroy();
            helper.reset();
            QCoreApplication::processEvents();
        },
        [&](int i) {
            if (loginFailed)
                return;
            QElapsedTimer timer;
            timer.start();
            if (!Strovex::PasswordHash::verify(server.adminPassword(), salt, stored)) {
                std::fprintf(stderr, "the password check failed\n");
                loginFailed = true;
                return;
            }
            checks.push_back(timer.nsecsElapsed() / 1e6);
            const auto fresh = router->ice_connectionId("handshake-" + std::to_string(i));
            timer.restart();
            const auto connection = fresh->ice_getConnection();
            handshakes.push_back(timer.nsecsElapsed() / 1e6);
            connection->close(Ice::ConnectionClose::Gracefully);
        });
    communicator->destroy();
    if (loginFailed)
        return 1;
    std::printf("login through router (TLS) + master (loopback, %d logins): %s\n", logins, qPrintable(summary(times)));
    {
        std::vector<double> references;
        for (size_t i = 0; i < checks.size(); ++i)
            references.push_back(checks[i] + handshakes[i]);
        const double p50 = BenchVerdict::median(times);
        const double check = BenchVerdict::median(checks);
        const double handshake = BenchVerdict::median(handshakes);
        std::printf("references in turn with the logins, medians of %zu: argon2id check %.1f ms, TLS handshake with "
                    "the router %.1f ms; login p50 %.1f ms = %.2f x their sum\n",
                    checks.size(), check, handshake, p50, p50 / (check + handshake));
        BenchVerdict::report(BenchGoals::loginOverReferences(), BenchVerdict::ratios(times, references));
    }

    // Refusals; the factory logs each at critical level, which only clutters the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("strovex.session.critical=false"));
    const int refusals = std::min(50, logins);
    for (const auto& login : {qMakePair(server.adminName(), QStringLiteral("not-the-password")),
                              qMakePair(QStringLiteral("nobody-of-that-name"), QStringLiteral("not-the-password"))}) {
        std::vector<double> refused;
        for (int i = 0; i < refusals; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (factory.connect(login.first, login.second, error, &target)) {
                std::fprintf(stderr, "login of %s was not refused\n", qPrintable(login.first));
                return 1;
            }
            refused.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        std::printf("refusal, %s (%d attempts): %s\n",
                    login.first == server.adminName() ? "wrong password" : "unknown name", refusals,
                    qPrintable(summary(refused)));
    }

    // Under attack, on a master with the shipped settings. The guessers aim at another
    // account than the one logging in; their failures slow that account and their
    // address, not this login.
    server.stop();
    CorvanelTest::LiveServer attackServer(options);
    if (!attackServer.start(&error)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    const QString attackEndpoints = attackServer.routerClientEndpoints();
    const int attackPort = attackEndpoints.mid(attackEndpoints.indexOf(QStringLiteral("-p ")) + 3)
                               .section(QLatin1Char(' '), 0, 0)
                               .toInt();
    factory.setRouterPort(attackPort);
    constexpr int guessing = 64;
    IdleFlood flood{quint16(attackPort)};
    flood.start(idle);
    if (!waitUntil([&] { return flood.held() >= idle; }, 60000))
        std::fprintf(stderr, "only %d idle connections were open after 60 s\n", flood.held());
    QMap<QString, QString> tls = attackServer.clientProperties();
    tls.remove(QStringLiteral("Ice.Default.Router"));
    Guessers guessers(attackServer.routerProxy().toStdString(), tls, attackServer.operatorName().toStdString(),
                      guessing);
    guessers.start();
    // Long enough for the guesses to reach their longest delay.
    waitUntil([] { return false; }, 5000);
    const qint64 answeredBefore = guessers.answered();
    QElapsedTimer attack;
    attack.start();
    int heldMin = flood.held();
    int heldMax = heldMin;
    std::vector<double> attacked;
    int failed = 0;
    const int attackedLogins = logins;
    for (int i = 0; i < attackedLogins; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto helper = factory.connect(attackServer.adminName(), attackServer.adminPassword(), error, &target);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!helper) {
            ++failed;
            continue;
        }
        attacked.push_back(ms);
        helper->destroy();
        helper.reset();
        heldMin = std::min(heldMin, flood.held());
        heldMax = std::max(heldMax, flood.held());
        QCoreApplication::processEvents();
    }
    const double seconds = attack.nsecsElapsed() / 1e9;
    const double guessRate = double(guessers.answered() - answeredBefore) / seconds;
    std::printf("under attack: %d-%d idle connections held (%lld closed by the router and opened again), "
                "%d connections guessing another account's password from another address: %.1f guesses/s "
                "answered, %lld let in\n",
                heldMin, heldMax, static_cast<long long>(flood.reopened()), guessing, guessRate,
                static_cast<long long>(guessers.admitted()));
    std::printf("login during the attack (%d logins, %d failed): %s\n", attackedLogins, failed,
                attacked.empty() ? "none succeeded" : qPrintable(summary(attacked)));
    guessers.stop();
    if (guessers.failed())
        std::printf("  %lld guesses failed without an answer, the first: %s\n",
                    static_cast<long long>(guessers.failed()), guessers.firstFailure().c_str());

    // Idle connections alone, in steps up to what this process's file limit allows: one
    // login at each step.
    const int most = std::min(int(std::min<rlim_t>(fileLimit, 100000)) - 500, mostIdle);
    for (const int step : {5000, 10000, 15000, most}) {
        if (step > most)
            continue;
        flood.start(step);
        waitUntil([&] { return flood.held() >= step; }, 60000);
        QElapsedTimer timer;
        timer.start();
        auto helper = factory.connect(attackServer.adminName(), attackServer.adminPassword(), error, &target);
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("with %d idle connections held: login %s in %.1f ms; router resident memory %.0f MB\n",
                    flood.held(), helper ? "succeeded" : "refused", ms, residentMb(attackServer.routerProcessId()));
        if (helper)
            helper->destroy();
        else
            std::printf("  (%s)\n", qPrintable(error));
    }
    flood.stop();
    waitUntil([] { return false; }, 12000); // the router's idle timeout and more
    std::printf("router resident memory once the idle connections are gone: %.0f MB\n",
                residentMb(attackServer.routerProcessId()));
    return 0;
}
