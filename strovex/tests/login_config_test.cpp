// Client login to a router that the configuration names (Ice.Default.Router) rather than
// the login's host and port: the certificate is checked all the same. Its own program,
// since the framework instance and its configuration are the process's.
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "testsupport/dispatchtarget.h"

#include "testsupport/liveserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Strovex;

namespace {

// The router's certificate names 127.0.0.1 and chains to the CA the client trusts; the
// configuration names the router as "localhost".
TEST(ConfiguredRouterLogin, TheCertificateMustNameTheConfiguredHost)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-config-test"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    QString router = server.routerProxy();
    router.replace(QStringLiteral("-h 127.0.0.1"), QStringLiteral("-h localhost"));
    ASSERT_TRUE(router.contains(QStringLiteral("ssl -h localhost"))) << router.toStdString();
    const QString config = dir.filePath(QStringLiteral("client.conf"));
    {
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Ice/Ice.Default.Router"), router);
        settings.setValue(QStringLiteral("Ice/Ice.Plugin.IceSSL"), QStringLiteral("IceSSL:createIceSSL"));
        settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), QDir(server.directory()).filePath(QStringLiteral("ca.pem")));
        settings.sync();
    }
    Strovex::initialize({{appConfigFilenameKey, config}});

    SessionHelperFactory factory;
    DispatchTarget target;
    EXPECT_FALSE(factory.connect(server.adminName(), server.adminPassword(), error, &target));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.startsWith(QStringLiteral("Permission denied"))) << error.toStdString();
}

} // namespace
