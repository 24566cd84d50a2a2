// Login time through a live glacier2router + master (SQLite) on loopback: 50 full logins
// (router session, master, session info, user manager, user record), each released
// before the next; prints p50 and p99.

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"

#include "testsupport/dispatchtarget.h"
#include "testsupport/liveserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-bench"));
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    CorvanelTest::LiveServerOptions options;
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

    constexpr int logins = 50;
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
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min<size_t>(times.size() - 1, size_t(q * times.size()))]; };
    std::printf("login through router + master (loopback, %d logins): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                logins, at(0.50), at(0.99), times.back());
    return 0;
}
