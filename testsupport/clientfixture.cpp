#include "testsupport/clientfixture.h"

#include "testsupport/poolwork.h"
#include "testsupport/waitfor.h"

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace CorvanelTest {

namespace {

// The process's framework instance, whose configuration names caFile() as the
// certificate authority that logins trust; settings go to a folder of their own.
QTemporaryDir& clientDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString caFile() { return clientDir().filePath(QStringLiteral("ca.pem")); }

void ensureInstance()
{
    if (Strovex::instance())
        return;
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("corvanel-client-test"));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("client-test"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, clientDir().filePath(QStringLiteral("settings")));
    const QString config = clientDir().filePath(QStringLiteral("client.conf"));
    QSettings settings(config, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), caFile());
    settings.sync();
    Strovex::initialize({{Strovex::appConfigFilenameKey, config}});
}

int routerPort(const LiveServer& server) { return server.routerClientPort(); }

} // namespace

bool DispatchTarget::event(QEvent* event)
{
    if (Strovex::DispatchEvent::is(event)) {
        // The program's application object logs what escapes a handler; an exception
        // thrown through the event loop would leave the remaining dispatches unserved and
        // the communicator's destruction waiting on them.
        try {
            static_cast<Strovex::DispatchEvent*>(event)->call();
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("A dispatched call threw: %1").arg(QString::fromUtf8(e.what()));
        }
        return true;
    }
    return QObject::event(event);
}

ClientServer::ClientServer() = default;

ClientServer::~ClientServer() { stop(); }

LiveServerOptions ClientServer::defaultOptions()
{
    LiveServerOptions options;
    options.tls = true;
    options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
    return options;
}

LiveServerOptions ClientServer::deployedOptions()
{
    LiveServerOptions options = defaultOptions();
    options.masterThreads = 0;
    return options;
}

bool ClientServer::start(QString* error, LiveServerOptions options)
{
    ensureInstance();
    _server = std::make_unique<LiveServer>(std::move(options));
    if (!_server->start(error))
        return false;
    if (_server->controlProxy().isEmpty()) {
        *error = QStringLiteral("the master announced no control channel:\n") + _server->masterOutput();
        return false;
    }
    // The call log of a whole suite of client loads outgrows Ice's default 1 MiB reply.
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.MessageSizeMax", "65536");
    _controlCommunicator = Ice::initialize(init);
    _control = Ice::uncheckedCast<StandinControl::ControlPrx>(
        _controlCommunicator->stringToProxy(_server->controlProxy().toStdString()));
    return true;
}

void ClientServer::stop()
{
    TestSupport::serveThreadPoolWork(15000);
    if (_control) {
        try {
            resetFaults();
        } catch (const Ice::Exception&) {
            // The master may already be gone.
        }
    }
    _control.reset();
    if (_controlCommunicator)
        _controlCommunicator->destroy();
    _controlCommunicator.reset();
    _server.reset();
}

QSharedPointer<Strovex::SessionHelper> ClientServer::login(QString* error, const QString& user, const QString& password)
{
    ensureInstance();
    QFile::remove(caFile());
    const QString serverCa = QDir(_server->directory()).filePath(QStringLiteral("ca.pem"));
    if (QFile::exists(serverCa))
        QFile::copy(serverCa, caFile());
    Strovex::SessionHelperFactory factory(std::make_shared<Strovex::MemoryCredentialStore>());
    factory.setRouterHost(QStringLiteral("127.0.0.1"));
    factory.setRouterPort(routerPort(*_server));
    factory.setAllowInsecureTcp(!QFile::exists(serverCa));
    QString reason;
    auto helper = factory.connect(user.isEmpty() ? _server->adminName() : user,
                                  user.isEmpty() ? _server->adminPassword() : password, reason, &_target);
    if (error)
        *error = reason;
    return helper;
}

void ClientServer::addFault(const std::string& objectName, const std::string& operation, StandinControl::FaultKind kind,
                            int count, int delayMs, const std::string& exceptionId, const std::string& reason) const
{
    StandinControl::Fault fault;
    fault.objectName = objectName;
    fault.operation = operation;
    fault.kind = kind;
    fault.exceptionId = exceptionId;
    fault.reason = reason;
    fault.delayMs = delayMs;
    fault.count = count;
    _control->addFault(fault);
}

void ClientServer::resetFaults() const
{
    _control->clearFaults();
    _control->releaseDropped();
}

long long ClientServer::lastSeq() const
{
    const auto all = _control->calls(0);
    return all.empty() ? 0 : all.back().seq;
}

std::vector<StandinControl::Call> ClientServer::calls(long long sinceSeq) const { return _control->calls(sinceSeq); }

} // namespace CorvanelTest
