#include "strovex/client/sessionhelperfactory.h"

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"

#include "rimefold/failuretext.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>
#include <IceSSL/IceSSL.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <mutex>
#include <utility>

namespace Strovex {

QDataStream& operator<<(QDataStream& out, const ConnectionInfo& info)
{
    return out << info.password << info.lastConnection;
}

QDataStream& operator>>(QDataStream& in, ConnectionInfo& info) { return in >> info.password >> info.lastConnection; }

namespace {

// Bound of every remote call of a client, unless its configuration sets another.
constexpr int defaultInvocationTimeoutMs = 30000;

const QString historyGroup = QStringLiteral("ConnectionHistory");
const QString historyKey = QStringLiteral("connectionHistory");

// Stored settings name these types: the names must not change.
const int registered = [] {
    qRegisterMetaType<ConnectionInfo>("Strovex::ConnectionInfo");
    qRegisterMetaTypeStreamOperators<ConnectionInfo>("Strovex::ConnectionInfo");
    const int users = qRegisterMetaType<QMap<QString, ConnectionInfo>>();
    qRegisterMetaTypeStreamOperators<QMap<QString, ConnectionInfo>>(QMetaType::typeName(users));
    const int history = qRegisterMetaType<ConnectionHistory>();
    qRegisterMetaTypeStreamOperators<ConnectionHistory>(QMetaType::typeName(history));
    return 0;
}();

std::unique_ptr<QSettings> newSettings()
{
    auto settings = std::make_unique<QSettings>();
    settings->setIniCodec("UTF-8");
    return settings;
}

// A login's history is written to disk off the login's path: QSettings takes a lock file,
// writes a temporary one, syncs both and renames it, 3 to 15 ms on a busy disk. It waits
// for the next pass of the application's event loop rather than for a thread of ours: the
// settings' cache is shared by every QSettings of the process and guarded by Qt's own lock,
// so such a thread would race every other reader of the file. Whoever reads or writes the
// history here, the factory's end and the application's end write what is pending first.
struct HistoryWrites
{
    std::mutex mutex;
    QMap<QString, QVariant> pending;
    bool posted = false;
};

HistoryWrites& historyWrites()
{
    static HistoryWrites writes;
    return writes;
}

void writePendingHistory()
{
    auto& writes = historyWrites();
    std::lock_guard<std::mutex> lock(writes.mutex);
    writes.posted = false;
    if (writes.pending.isEmpty())
        return;
    const QMap<QString, QVariant> values = std::exchange(writes.pending, {});
    auto settings = newSettings();
    settings->beginGroup(historyGroup);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings->setValue(it.key(), it.value());
}

void writeHistoryLater(const QMap<QString, QVariant>& values)
{
    auto& writes = historyWrites();
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(writes.mutex);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writes.pending.insert(it.key(), it.value());
        post = !std::exchange(writes.posted, true);
    }
    if (!post)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        writePendingHistory();
        return;
    }
    static const bool atExit = [] {
        qAddPostRoutine(writePendingHistory);
        return true;
    }();
    Q_UNUSED(atExit)
    QMetaObject::invokeMethod(app, writePendingHistory, Qt::QueuedConnection);
}

std::unique_ptr<QSettings> openSettings()
{
    writePendingHistory();
    return newSettings();
}

qint64 newest(const QMap<QString, ConnectionInfo>& users)
{
    qint64 result = -1;
    for (const auto& info : users)
        result = std::max(result, info.lastConnection);
    return result;
}

// The host and port of a history key ("host", "host:port", "[v6]" or "[v6]:port").
void splitKey(const QString& key, QString& host, int& port)
{
    if (key.startsWith(QLatin1Char('['))) {
        const int close = key.indexOf(QLatin1Char(']'));
        if (close > 0) {
            host = key.mid(1, close - 1);
            if (key.mid(close + 1).startsWith(QLatin1Char(':')))
                port = key.mid(close + 2).toInt();
            return;
        }
    }
    const QStringList parts = key.split(QLatin1Char(':'));
    if (!parts.isEmpty())
        host = parts.at(0);
    if (parts.size() > 1)
        port = parts.at(1).toInt();
}

// Trusts the system's CAs. Their hashed directory is searched only for the issuer a
// handshake needs; IceSSL.UsePlatformCAs would parse the whole bundle (some 140
// certificates, about 50 ms) for every login. Without that directory, the bundle. As with
// OpenSSL, SSL_CERT_FILE names a bundle that replaces them (a private CA of a test setup).
void useSystemCas(const Ice::PropertiesPtr& props)
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && QFileInfo(file).isFile()) {
        props->setProperty("IceSSL.CAs", QFile::encodeName(file).toStdString());
        return;
    }
    const QString directory = qEnvironmentVariable("SSL_CERT_DIR", QStringLiteral("/etc/ssl/certs"));
    if (QFileInfo(directory).isDir())
        props->setProperty("IceSSL.CAs", QFile::encodeName(directory).toStdString());
    else
        props->setProperty("IceSSL.UsePlatformCAs", "1");
}

} // namespace

SessionHelperFactory::SessionHelperFactory(std::shared_ptr<CredentialStore> store)
    : _store(store ? std::move(store) : defaultCredentialStore())
{
    Q_UNUSED(registered)
    auto settings = openSettings();
    if (settings->status() == QSettings::AccessError)
        return;
    settings->beginGroup(historyGroup);
    const QVariant stored = settings->value(historyKey);
    if (stored.canConvert<ConnectionHistory>())
        _history = stored.value<ConnectionHistory>();
    convertLegacy(*settings);
    _updateConnectionHistory = settings->value(QStringLiteral("updateConnectionHistory"), true).toBool();
    _storePassword = settings->value(QStringLiteral("storePassword"), false).toBool();
    _allowInsecureTcp = settings->value(QStringLiteral("allowInsecureTcp"), false).toBool();
    const QStringList servers = recentServers();
    if (!servers.isEmpty())
        splitKey(servers.first(), _routerHost, _routerPort);
}

SessionHelperFactory::~SessionHelperFactory()
{
    *_alive = false;
    // What this factory recorded is on disk once it is gone.
    writePendingHistory();
    // connect() owns the helper of a login in progress and releases it once its wait ends.
    if (_currentHelper)
        _currentHelper->abortConnexion();
}

QString SessionHelperFactory::loginTokenServer(const QString& server)
{
    // No server key holds a space.
    return QStringLiteral("login token %1").arg(server);
}

QString SessionHelperFactory::serverKey(const QString& host, int port)
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    if (port == 4063)
        return shownHost;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}

void SessionHelperFactory::convertLegacy(QSettings& settings)
{
    const QString defaultPort = QStringLiteral(":%1").arg(4063);
    ConnectionHistory rekeyed;
    for (auto it = _history.cbegin(); it != _history.cend(); ++it) {
        QString key = it.key();
        if (key.endsWith(defaultPort, Qt::CaseSensitive))
            key.chop(defaultPort.size());
        rekeyed.insert(key, it.value());
    }
    _history = rekeyed;

    const QStringList servers = settings.value(QStringLiteral("servers")).toStringList();
    if (!servers.isEmpty()) {
        settings.remove(QStringLiteral("servers"));
        const QString server = servers.first();
        _history.insert(server, {});
        const QStringList users = settings.value(QStringLiteral("usernames")).toStringList();
        if (!users.isEmpty()) {
            settings.remove(QStringLiteral("usernames"));
            const QString user = users.first();
            _history[server].insert(user, ConnectionInfo{});
            const QString password = settings.value(QStringLiteral("passwords/%1").arg(user)).toString();
            if (!password.isEmpty())
                _store->write(server, user, password);
            settings.remove(QStringLiteral("passwords"));
            writeHistory(settings);
        }
    }
    // Passwords of older layouts go to the credential store, never back to the file.
    bool hadPassword = false;
    for (const auto& users : qAsConst(_history))
        for (const auto& info : users)
            hadPassword = hadPassword || !info.password.isEmpty();
    if (hadPassword)
        writeHistory(settings);
}

void SessionHelperFactory::movePasswordsToStore()
{
    for (auto server = _history.begin(); server != _history.end(); ++server) {
        for (auto user = server->begin(); user != server->end(); ++user) {
            if (!user->password.isEmpty()) {
                _store->write(server.key(), user.key(), user->password);
                user->password.clear();
            }
        }
    }
}

void SessionHelperFactory::writeHistory(QSettings& settings)
{
    movePasswordsToStore();
    settings.setValue(historyKey, QVariant::fromValue(_history));
}

QStringList SessionHelperFactory::recentServers() const
{
    QList<QPair<qint64, QString>> order;
    for (auto it = _history.cbegin(); it != _history.cend(); ++it)
        order.append({it.value().isEmpty() ? -1 : newest(it.value()), it.key()});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList result;
    for (const auto& entry : order)
        result.append(entry.second);
    return result;
}

QStringList SessionHelperFactory::recentUsernames(const QString& server) const
{
    const auto users = _history.value(server);
    QList<QPair<qint64, QString>> order;
    for (auto it = users.cbegin(); it != users.cend(); ++it)
        order.append({it.value().lastConnection, it.key()});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList result;
    for (const auto& entry : order)
        result.append(entry.second);
    return result;
}

QString SessionHelperFactory::getPassword(const QString& server, const QString& user) const
{
    if (!_history.value(server).contains(user))
        return QString();
    return _store->read(server, user);
}

void SessionHelperFactory::deleteServer(const QString& server)
{
    if (!_history.contains(server))
        return;
    for (const QString& user : _history.value(server).keys()) {
        _store->remove(server, user);
        _store->remove(loginTokenServer(server), user);
    }
    _history.remove(server);
    auto settings = openSettings();
    settings->beginGroup(historyGroup);
    writeHistory(*settings);
}

void SessionHelperFactory::recordAttempt(const QString& user, const QString& password)
{
    const QString key = serverKey(_routerHost, _routerPort);
    auto& users = _history[key];
    if (_updateConnectionHistory) {
        users.insert(user, ConnectionInfo{QString(), QDateTime::currentDateTime().toMSecsSinceEpoch()});
        if (_storePassword)
            _store->write(key, user, password);
        else
            _store->remove(key, user);
    } else {
        users.remove(user);
        _store->remove(key, user);
    }
    movePasswordsToStore();
    writeHistoryLater({{QStringLiteral("updateConnectionHistory"), _updateConnectionHistory},
                       {QStringLiteral("storePassword"), _storePassword},
                       {historyKey, QVariant::fromValue(_history)}});
}

QSharedPointer<SessionHelper> SessionHelperFactory::connect(const QString& user, const QString& password,
                                                            QString& errorText, QObject* target, QString* details)
{
    QSharedPointer<SessionHelper> result;
    QString behind;
    if (_currentHelper) {
        errorText = tr("Cannot create new session: a connection session already running");
    } else {
        Ice::InitializationData initData;
        initData.properties = Strovex::instance() ? Strovex::instance()->props() : Ice::createProperties();
        auto& props = initData.properties;
        props->setProperty("Ice.ImplicitContext", "Shared");
        props->setProperty("Ice.ACM.Client.Timeout", "0");
        Ice::registerIceSSL(true);
        // Verification holds whatever names the router, this factory or the configuration:
        // the certificate must name the host asked for and chain to a known CA (the
        // configured ones, else the system's).
        props->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
        props->setProperty("IceSSL.VerifyPeer", "2");
        props->setProperty("IceSSL.CheckCertName", "1");
        if (props->getProperty("IceSSL.CAs").empty())
            useSystemCas(props);
        if (props->getProperty("Ice.Default.Router").empty()) {
            const QString host = _routerHost.contains(QLatin1Char(':')) ? QStringLiteral("\"%1\"").arg(_routerHost)
                                                                        : _routerHost;
            // One transport only: a failed TLS handshake must never fall back to clear
            // text. Plain TCP is the user's choice for this server.
            const QString endpoints = _allowInsecureTcp ? QStringLiteral("Glacier2/router:tcp -h %1 -p %2 -t 10000")
                                                        : QStringLiteral("Glacier2/router:ssl -h %1 -p %2 -t 10000");
            props->setProperty("Ice.Default.Router", endpoints.arg(host).arg(_routerPort).toStdString());
        }
        // One lost reply must not hold the client for good: every call is bounded, and
        // the slow ones set a longer bound themselves.
        if (props->getProperty("Ice.Default.InvocationTimeout").empty())
            props->setProperty("Ice.Default.InvocationTimeout", std::to_string(defaultInvocationTimeoutMs));
        props->setProperty("Ice.MessageSizeMax", "131072");
        props->setProperty("Ice.AcceptClassCycles", "1");

        errorText.clear();
        std::unique_ptr<SessionHelper> helper(new SessionHelper(initData, target));
        _currentHelper = helper.get();
        const QString server = serverKey(_routerHost, _routerPort);
        helper->_loginToken = _store->read(loginTokenServer(server), user);
        const std::shared_ptr<bool> alive = _alive;
        auto reason = [](const std::string& text) { return QString::fromUtf8(text.c_str()); };
        try {
            helper->_connect(user, password);
            if (!*alive)
                return result; // the factory went during the wait; the helper goes with it
            if (helper->isConnected()) {
                // Only a verified login is remembered; a cancelled one leaves no trace.
                recordAttempt(user, password);
                // The token went with this login; the session gave the next one. Only
                // where the history is kept: a login that leaves no trace keeps none.
                if (!helper->_nextLoginToken.isEmpty() && _updateConnectionHistory)
                    _store->write(loginTokenServer(server), user, helper->_nextLoginToken);
                else
                    _store->remove(loginTokenServer(server), user);
                result.reset(helper.release());
            }
        } catch (const Ice::ConnectionRefusedException&) {
            errorText = tr("Connection refused");
        } catch (const Ice::ConnectFailedException&) {
            errorText = tr("Connection failed");
        } catch (const Ice::DNSException&) {
            errorText = tr("Connection failed, DNS exception");
        } catch (const Glacier2::PermissionDeniedException& e) {
            errorText = tr("Permission denied: %1").arg(reason(e.reason));
        } catch (const Glacier2::CannotCreateSessionException& e) {
            errorText = tr("Cannot create session: %1").arg(reason(e.reason));
        } catch (const ConnectException& e) {
            errorText = e.message();
            behind = e.details();
        } catch (const Ice::UnmarshalOutOfBoundsException&) {
            errorText = tr("%1 is incompatible with the server. Please ensure you are using the "
                           "correct application version.")
                            .arg(QCoreApplication::applicationName());
        } catch (const std::exception& e) {
            // Whatever else ends the login still ends it with a sentence, and the dialog
            // ready for the next one.
            errorText = tr("The login failed: %1").arg(Rimefold::failureText(e));
            behind = Rimefold::failureDetails(e);
        } catch (...) {
            if (*alive)
                _currentHelper = nullptr;
            throw;
        }
        if (!*alive)
            return result;
        // A helper that did not end connected is released here, with its communicator.
        _currentHelper = nullptr;
    }
    if (details)
        *details = behind;
    if (!errorText.isEmpty()) {
        // The sentence for the Logs; what Ice said (its type and source position) is for
        // developers, at debug level, and under the login box's Details.
        qCCritical(sessionLogCat).noquote() << tr("Could not log in: %1").arg(errorText);
        if (!behind.isEmpty())
            qCDebug(sessionLogCat).noquote() << "Login failure:" << behind;
    }
    return result;
}

void SessionHelperFactory::abortConnexion()
{
    if (_currentHelper)
        _currentHelper->abortConnexion();
}

} // namespace Strovex

#include "moc_sessionhelperfactory.cpp"
