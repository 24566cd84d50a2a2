#pragma once
// The client's mirror of the master's users, groups, API keys and login sessions.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Strovex {
class Group;
class ApiKey;
class SessionPrx;
} // namespace Strovex

namespace QsmClient {

class UserManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// login sessions, the users, the groups and the API keys, one list after another, each
// list's items with a bounded number of calls in flight and taken in the list's order;
// `loaded()` comes once, also when a call fails (logged, counted as done) or the
// session's loading is aborted. Afterwards the caches follow the master's pushes.
//
// Login sessions are keyed by an opaque session key, not by the master's session
// identifier: that identifier names a login to the master, so it is never handed out.
//
// The administration operations only send their request: the caches change through the
// master's pushes, refusals and failures come as userErrorOccured/groupErrorOccured, in a
// sentence that names the account and keeps the master's reason (a plain "no" says what the
// operation takes), written once as a Logs line too.
class QSMCLIENT_EXPORT UserManager : public QObject
{
    Q_OBJECT

public:
    explicit UserManager(QObject* parent);
    ~UserManager() override;

    // Queries: no remote call. Unknown identifiers give false, null, a null text or -1.
    bool userExists(qlonglong userId) const;
    bool groupExists(qlonglong groupId) const;
    bool apiKeyExists(qlonglong apiKeyId) const;
    std::shared_ptr<Strovex::User> getUserById(qlonglong userId) const;
    std::shared_ptr<Strovex::Group> getGroupById(qlonglong groupId) const;
    std::shared_ptr<Strovex::ApiKey> getApiKey(qlonglong apiKeyId) const;
    QString getUserNameById(qlonglong userId) const;
    QString getGroupNameById(qlonglong groupId) const;
    // The key's description (its secret is not a name).
    QString getKeyById(qlonglong apiKeyId) const;
    QStringList getUsernamesFromIdList(QList<qlonglong> userIds) const;
    // Asks the master for the names of those users whose records this session may not read
    // (it names the users one meets: logged in, owners of keys one reads); the names
    // then come from the queries above, announced by userNamesLearnt.
    void learnUserNames(const QList<qlonglong>& userIds);
    QStringList getGroupsNamesFromIdList(QList<qlonglong> groupIds) const;
    QList<std::shared_ptr<Strovex::User>> getUsers() const;
    QList<std::shared_ptr<Strovex::Group>> getGroups() const;
    QList<qlonglong> getApiKeys() const;
    int getUserIndex(qlonglong userId) const;
    int getGroupIndex(qlonglong groupId) const;
    QHash<qlonglong, QString> getUserNamesHash() const;
    QHash<qlonglong, QString> getGroupNamesHash() const;
    // Unknown key: empty texts, user -1, time 0.
    Strovex::SessionInfo getSession(QString sessionKey) const;
    QHash<QString, Strovex::SessionInfo> getSessionList() const;
    bool isUserConnected(qlonglong userId) const;
    QHash<QString, Strovex::SessionInfo> getUserSessionList(qlonglong userId) const;

    // Operations.
    void disconnectUser(qlonglong userId);
    void deleteUser(qlonglong userId);
    void deleteGroup(qlonglong groupId);
    void addGroup(std::shared_ptr<Strovex::Group> group);
    void updateGroup(std::shared_ptr<Strovex::Group> group);
    // The password travels only over an encrypted connection; otherwise nothing is sent
    // and userErrorOccured says why.
    void cloneUser(std::shared_ptr<Strovex::User> user, QString password, int count, bool inheritGroups);
    // As above; `done` gets the copies' ids (none when nothing was sent or the call failed).
    void cloneUser(std::shared_ptr<Strovex::User> user, QString password, int count, bool inheritGroups,
                   const QObject* context, std::function<void(QList<qlonglong> userIds)> done);
    // The answers below reach `done` only while `context` lives (in the GUI thread); a
    // refusal or a failed call of addUser also comes as userErrorOccured, and as a Logs line
    // in the same words (a window that shows it logs no other). A password travels only
    // over an encrypted connection: otherwise nothing is sent and `done` gets a failure.
    void addUser(std::shared_ptr<Strovex::User> user, QString password, const QObject* context,
                 std::function<void(qlonglong userId)> done);
    // An empty password keeps the stored one. With `callerTells` a refusal reaches `done`
    // only, for a caller that shows it itself: it is told once.
    void updateUser(std::shared_ptr<Strovex::User> user, QString password, const QObject* context,
                    std::function<void(bool done)> done, bool callerTells = false);
    // Whether `password` is the current one of `name`, the session's own user, as the
    // master checks it (a wrong one counts as a failed login). Refused, with the reason:
    // another name, no encrypted session, or the master could not answer.
    enum class PasswordCheck { Right, Wrong, Refused };
    void checkPassword(QString name, QString password, const QObject* context,
                       std::function<void(PasswordCheck result, QString refusal)> done);
    // `done` gets the new key's id, 0 when the master refused or the call failed; with a
    // failure, its sentence (the master's reason when it gave one), for the caller to tell.
    void addApiKey(std::shared_ptr<Strovex::ApiKey> apiKey, const QObject* context,
                   std::function<void(qlonglong apiKeyId, QString failure)> done);
    void updateApiKey(std::shared_ptr<Strovex::ApiKey> apiKey, const QObject* context,
                      std::function<void(qlonglong apiKeyId, bool done)> done);
    void deleteApiKey(qlonglong apiKeyId, const QObject* context,
                      std::function<void(qlonglong apiKeyId, bool done)> done);
    // The full key text: only for the explicit copy of a key.
    QString apiKeySecret(qlonglong apiKeyId) const;

    // The opaque key of a master session identifier.
    static QString sessionKey(const QString& sessionId);

Q_SIGNALS:
    void loaded();
    void sessionAdded(QString sessionKey);
    void sessionRemoved(QString sessionKey);
    void userAdded(qlonglong userId);
    void userChanged(qlonglong userId);
    void userRemoved(qlonglong userId);
    void groupAdded(qlonglong groupId);
    void groupChanged(qlonglong groupId);
    void groupRemoved(qlonglong groupId);
    void apiKeyAdded(qlonglong apiKeyId);
    void apiKeyChanged(qlonglong apiKeyId);
    void apiKeyRemoved(qlonglong apiKeyId);
    void userNamesLearnt();
    void userErrorOccured(QString message);
    void groupErrorOccured(QString message);

private:
    friend class Session;

    void _load(UserManagerHandle userManager, std::shared_ptr<Strovex::AuthManagerPrx> authManager,
               SessionManagerHandle sessionManager);

    // Loading.
    void _checkLoading();
    void _callEnded();
    void _init();
    void _sendInfosMainTask(const QString& name);
    void _sendInfosDataLoopTask(const QString& name);
    void _fillWindow();
    void _fetchItem(int index);
    void _itemAnswered(int index, std::function<void()> handOn);
    void _handleSessionProxy(std::shared_ptr<Strovex::SessionPrx> sessionPrx);
    void _addSession(const QString& key, const Strovex::SessionInfo& info);

    // Pushed events.
    void _userAddedSlot(qlonglong userId);
    void _userChangedSlot(qlonglong userId);
    void _userRemovedSlot(qlonglong userId);
    void _groupAddedSlot(qlonglong groupId);
    void _groupChangedSlot(qlonglong groupId);
    void _groupRemovedSlot(qlonglong groupId);
    void _apiKeyAddedSlot(qlonglong apiKeyId);
    void _apiKeyChangedSlot(qlonglong apiKeyId);
    void _apiKeyRemovedSlot(qlonglong apiKeyId);
    void _sessionCreatedSlot(const QString& sessionId);
    void _sessionDestroyedSlot(const QString& sessionId);
    void _userDisconnectedSlot(qlonglong userId);
    bool _encrypted() const;
    // One failure, one Logs line: `sentence`, which userErrorOccured hands to the window
    // for its box too.
    void _userFailed(const QString& sentence);
    void _groupFailed(const QString& sentence);

    // Fetched records.
    void _handleUserPtr(std::shared_ptr<Strovex::User> user);
    void _handleGroupPtr(std::shared_ptr<Strovex::Group> group);
    bool _handleApiKeyPtr(std::shared_ptr<Strovex::ApiKey> apiKey);
    void _getUserUpdate(std::shared_ptr<Strovex::User> user);
    void _getGroupUpdate(std::shared_ptr<Strovex::Group> group);
    void _getApiKeyUpdate(std::shared_ptr<Strovex::ApiKey> apiKey);

    UserManagerPrivate* d;
    int loadingTask = 0;
    int dataLoopIndex = 0;
    int dataLoopCount = 0;
};

} // namespace QsmClient
