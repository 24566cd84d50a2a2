#pragma once
// The client's login through the Glacier2 router of the master, and the history of the
// servers and users it was used with.

#include "strovex/strovex_export.h"

#include <QDataStream>
#include <QException>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace Strovex {

class SessionHelper;
class CredentialStore;

// A login failure carried from the worker thread to the GUI thread: a sentence for the
// user and, for a refused certificate, the server it came from and the exception's text.
class ConnectException : public QException
{
public:
    explicit ConnectException(QString message, QString details = QString(), QString certificateServer = QString())
        : _message(std::move(message))
        , _details(std::move(details))
        , _certificateServer(std::move(certificateServer))
    {}
    const QString& message() const { return _message; }
    const QString& details() const { return _details; }
    // The "host:port" whose certificate was refused; empty for other failures.
    const QString& certificateServer() const { return _certificateServer; }
    void raise() const override { throw *this; }
    ConnectException* clone() const override { return new ConnectException(*this); }

private:
    QString _message;
    QString _details;
    QString _certificateServer;
};

// One user's record on one server. The password field is always empty in what is
// written: remembered passwords live in the credential store.
struct ConnectionInfo
{
    QString password;
    qint64 lastConnection = 0; // ms since the epoch
};

QDataStream& operator<<(QDataStream& out, const ConnectionInfo& info);
QDataStream& operator>>(QDataStream& in, ConnectionInfo& info);

using ConnectionHistory = QMap<QString, QMap<QString, ConnectionInfo>>;

// Thread: GUI thread only. One per connection dialog, kept across attempts.
class STROVEX_EXPORT SessionHelperFactory : public QObject
{
    Q_OBJECT

public:
    // Without a store, the desktop's credential store.
    explicit SessionHelperFactory(std::shared_ptr<CredentialStore> store = nullptr);
    ~SessionHelperFactory() override;

    // Logs in; null with the error text on failure, null with an empty text when cancelled.
    // `details`, when given, gets what stands behind the text (an exception's own words).
    // Every Ice dispatch of the new communicator is posted to `target` as a DispatchEvent.
    QSharedPointer<SessionHelper> connect(const QString& user, const QString& password, QString& errorText,
                                          QObject* target, QString* details = nullptr);
    void abortConnexion();

    void setRouterHost(const QString& host) { _routerHost = host; }
    void setRouterPort(int port) { _routerPort = port; }
    const QString& routerHost() const { return _routerHost; }
    int routerPort() const { return _routerPort; }

    // Plain TCP to the router is used only when the user allows it ("allowInsecureTcp" in
    // "ConnectionHistory", default false), and then TCP only; otherwise only SSL with a
    // verified certificate. A login never offers both (no fallback to clear text).
    bool allowInsecureTcp() const { return _allowInsecureTcp; }
    void setAllowInsecureTcp(bool allow) { _allowInsecureTcp = allow; }

    bool updateConnectionHistory() const { return _updateConnectionHistory; }
    bool storePassword() const { return _storePassword; }

    QStringList recentServers() const;
    QStringList recentUsernames(const QString& server) const;
    QString getPassword(const QString& server, const QString& user) const;
    void deleteServer(const QString& server);

    // The history key of a router address: the host alone on port 4063, else host:port
    // (an IPv6 address in brackets).
    static QString serverKey(const QString& host, int port);
    // Where the credential store keeps the login token of a server's users: the server
    // gives one after each right login, and the next login sends it, so that its check
    // goes before those of clients that never logged in there.
    static QString loginTokenServer(const QString& server);

public Q_SLOTS:
    void setUpdateConnectionHistory(bool update) { _updateConnectionHistory = update; }
    void setStorePassword(bool store) { _storePassword = store; }

private:
    void convertLegacy(QSettings& settings);
    void writeHistory(QSettings& settings);
    void recordAttempt(const QString& user, const QString& password);
    // Moves any password met in the history into the credential store.
    void movePasswordsToStore();

    QString _routerHost = QStringLiteral("127.0.0.1");
    int _routerPort = 4063;
    bool _updateConnectionHistory = true;
    bool _storePassword = false;
    bool _allowInsecureTcp = false;
    ConnectionHistory _history;
    // The login in progress; owned by connect(), which may still be waiting for it.
    SessionHelper* _currentHelper = nullptr;
    // Set to false by the destructor, which a login's wait may run: connect() then
    // touches nothing of the factory on its way out.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::shared_ptr<CredentialStore> _store;
};

} // namespace Strovex

Q_DECLARE_METATYPE(Strovex::ConnectionInfo)
