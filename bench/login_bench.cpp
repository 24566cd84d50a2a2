// Login time through a live glacier2router + master (SQLite) on loopback: 200 full logins
// (router session, master, session info, user manager, user record), each released
// before the next; prints p50, p99 and the maximum. Then the time a refusal takes, for a
// wrong password and for an unknown name (the two must not tell each other apart).
// Build it optimised (bench/README.md).

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"

#include "testsupport/dispatchtarget.h"
#include "testsupport/liveserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-bench"));
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0;
    options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
    CorvanelTest::LiveServer server(options);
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
    factory.setAllowInsecureTcp(true);
    DispatchTarget target;

    constexpr int logins = 200;
    std::vector<double> times;
    for (int i = 0; i < logins; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto helper = factory.connect(server.adminName(), server.adminPassword(), error, &target);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!helper) {
            std::fprintf(stderr, "login %d failed: %s\n", i, qPrintable(error));
            return 1;
        }
        times.push_back(ms);
        helper->destroy();
        helper.reset();
        QCoreApplication::processEvents();
    }
    std::printf("login through router + master (loopback, %d logins): %s\n", logins, qPrintable(summary(times)));

    // Refusals; the factory logs each at critical level, which only clutters the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("strovex.session.critical=false"));
    constexpr int refusals = 50;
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
    return 0;
}
