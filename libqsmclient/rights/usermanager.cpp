/*
 * Keeps client-side caches of the master's users, groups, API keys and open sessions, and sends
 * the master the changes the GUI asks for. `_load` subscribes to the pushes first, then reads
 * sessions, users, groups and API keys one stage after another; `_callEnded` and `_checkLoading`
 * count calls to find the end of a stage. `_init` ends the load and lets the held pushes go. From
 * then on a pushed id leads to a fetch, the record goes through `insertNew` or `storeUpdate`, and
 * a signal tells the listeners. Operations such as `addUser` leave the caches alone: the pushes
 * that follow update them.
 */
#include "libqsmclient/rights/usermanager.h"

#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/sessionManagerProxies.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerProxies.h"
#include <Glacier2/PermissionsVerifier.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QSet>

#include <functional>
#include <utility>
#include <vector>

namespace QsmClient {

// The state behind UserManager, which owns it through a raw pointer. The two session tables change
// together through `addSession` and `removeSession`; writing to `sessions` directly would leave
// the counts in `sessionsOfUser` wrong.
class UserManagerPrivate
{
public:
    virtual ~UserManagerPrivate() { _resetData(); }

    // `names` and `namesAsked` are emptied together: an id left in `namesAsked` without its name
    // would not be asked for again by `learnUserNames`.
    void _resetData()
    {
        users.clear();
        groups.clear();
        apiKeys.clear();
        sessions.clear();
        sessionsOfUser.clear();
        names.clear();
        namesAsked.clear();
        usersByChange.clear();
        groupsByChange.clear();
        apiKeysByChange.clear();
        remoteCallCount = 0;
        userManagerPrx.reset();
        authManagerPrx.reset();
        sessionManagerPrx.reset();
    }

    // Null until `_load` hands it over. The operations test it before they call, while the
    // pushed-event slots use it untested: they are connected after `_load` has found it set.
    UserManagerHandle userManagerPrx;
    std::shared_ptr<Strovex::AuthManagerPrx> authManagerPrx;
    SessionManagerHandle sessionManagerPrx;
    // An update puts a new record object in the place of the old one and does not edit it. A
    // pointer given out earlier therefore stays a snapshot, and a different pointer for the same
    // id means a newer record, which is what the lockable-object manager compares.
    QHash<qlonglong, std::shared_ptr<Strovex::User>> users;
    QHash<qlonglong, std::shared_ptr<Strovex::Group>> groups;
    QHash<qlonglong, std::shared_ptr<Strovex::ApiKey>> apiKeys;
    // Keyed by `sessionKey()`, a digest, not by the session id the master pushes: a pushed id must
    // be hashed before it is looked up here.
    QHash<QString, Strovex::SessionInfo> sessions;
    // The number of `sessions` of each user that has one: a table asks whether a user is
    // connected for every row it filters, and a scan of the sessions each time is quadratic.
    QHash<qlonglong, int> sessionsOfUser;
    // Names of users whose records this session may not read, and the ids asked for.
    QHash<qlonglong, QString> names;
    QSet<qlonglong> namesAsked;

    void addSession(const QString& key, const Strovex::SessionInfo& info)
    {
        // The key must not be in the table yet. Inserting it again would replace the entry but
        // still raise the user's count, and the user would then count as connected after the last
        // session has gone; `_addSession` checks this first.
        sessions.insert(key, info);
        ++sessionsOfUser[info.userId];
    }

    // False when no session has that key.
    bool removeSession(const QString& key, Strovex::SessionInfo* removed = nullptr)
    {
        // Removes the entry and lowers its user's count in one step. The result lets the callers
        // announce a session once, although both a destroyed session and a disconnected user may
        // be pushed for it.
        const auto it = sessions.find(key);
        if (it == sessions.end()) {
            return false;
        }
        // Copied before the erase, which invalidates `it`.
        const qlonglong userId = it->userId;
        if (removed) {
            *removed = *it;
        }
        sessions.erase(it);
        // An entry that falls to zero is erased, because `isUserConnected` looks at the presence
        // of the id and not at the number. A user with two sessions goes from 2 to 1 and stays;
        // the next removal takes the entry away.
        const auto count = sessionsOfUser.find(userId);
        if (count != sessionsOfUser.end() && --*count <= 0) {
            sessionsOfUser.erase(count);
        }
        return true;
    }
    // Per id, the removals pushed so far: a record fetched before its removal may arrive
    // after it, and must not bring the removed record back.
    QHash<qlonglong, int> userRemovals;
    QHash<qlonglong, int> groupRemovals;
    QHash<qlonglong, int> apiKeyRemovals;
    // Records a change's answer brought in before their addition's: that answer is no news.
    QSet<qlonglong> usersByChange;
    QSet<qlonglong> groupsByChange;
    QSet<qlonglong> apiKeysByChange;
    // Calls the load still has to see ended: one for each main stage not finished yet, plus the
    // items of the current list. Together with `loadingTask` it tells when a stage is over, see
    // `_checkLoading`.
    int remoteCallCount = 0;

    // The lists of the loading stages. An item's index in its list is also its index in `answers`,
    // so a list must not change while its items are being fetched.
    Strovex::SessionList sessionList;
    Strovex::LongList userIdList;
    Strovex::LongList groupIdList;
    detail::LoadOnce loading;
    detail::HeldPushes pushes;

    // The item fetches of the current loading stage: answers wait here until every earlier
    // item's has come, so records are taken in the list's order.
    std::vector<std::function<void()>> answers;
    // Index of the next item to hand on; the ones before it have been handled.
    int delivered = 0;
    // Items sent whose answer has not come. An answer that has come but still waits for an earlier
    // one is not counted, so it takes no room in the window.
    int inFlight = 0;
    // Set while `_itemAnswered` hands answers on, so that an answer arriving from inside that loop
    // is left to it and does not start a second, nested pass.
    bool delivering = false;
};

namespace {

// Item fetches of a loading stage in flight at once: the load is then bounded by the
// master's throughput, not by the round trip times the items.
constexpr int loadingWindow = 32;

// Failures of event fetches and operations change nothing; they are logged, `what`
// saying what failed in the user's words.
auto logged(const QObject* context, const QString& what)
{
    return guarded(context, [what](std::exception_ptr failure) { detail::logFailure(failure, what); });
}

} // namespace

UserManager::UserManager(QObject* parent)
    : QObject(parent)
    , d(new UserManagerPrivate)
{}

UserManager::~UserManager() { delete d; }

QString UserManager::sessionKey(const QString& sessionId)
{
    // A SHA-256 digest is 64 hex digits; the first 32 of them, 128 bits, make the key. The load
    // hashes the identity name of the session's proxy and `_sessionDestroyedSlot` hashes the
    // pushed id: both must give the same text, or destroyed sessions would stay in the cache.
    return QString::fromLatin1(
        QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// --- Loading

void UserManager::_load(UserManagerHandle userManager, std::shared_ptr<Strovex::AuthManagerPrx> authManager,
                        SessionManagerHandle sessionManager)
{
    // The proxies are stored before the null test and before the subscription, as the slots and
    // the loading steps read them from `d`.
    d->userManagerPrx = std::move(userManager);
    d->authManagerPrx = std::move(authManager);
    d->sessionManagerPrx = std::move(sessionManager);
    // One count for each of the four stages: sessions, users, groups and API keys. Adding a stage
    // means changing this number, the 4 that `_checkLoading` compares with, its switch, and the
    // total shown by `_sendInfosMainTask`.
    d->remoteCallCount = 4;
    loadingTask = 0;
    if (d->userManagerPrx.isNull() || d->sessionManagerPrx.isNull()) {
        qWarning("UserManager: no user or session manager; nothing is loaded");
        // The load is still ended, so that whoever waits for `loaded()` gets it, with empty
        // caches.
        _init();
        return;
    }
    // Both managers' signals are stored on the master before anything is read; their pushes
    // wait for the end of the load.
    auto* sessions = d->sessionManagerPrx.get();
    auto* users = d->userManagerPrx.get();
    using Sessions = Strovex::ProxySessionManager;
    using Users = Strovex::ProxyUserManager;
    // The signals named here and those connected below are the same twelve; a new push needs an
    // entry in both places. Subscribing before reading closes the gap in which a record could be
    // created after its list was read but before its push was heard. The price is that a record
    // may come both in a list and in a push, which `insertNew` sorts out.
    d->pushes.subscribeThenRead(
        {{sessions,
          {QMetaMethod::fromSignal(&Sessions::sessionCreated), QMetaMethod::fromSignal(&Sessions::sessionDestroyed),
           QMetaMethod::fromSignal(&Sessions::userDisconnected)}},
         {users,
          {QMetaMethod::fromSignal(&Users::userAdded), QMetaMethod::fromSignal(&Users::userChanged),
           QMetaMethod::fromSignal(&Users::userRemoved), QMetaMethod::fromSignal(&Users::groupAdded),
           QMetaMethod::fromSignal(&Users::groupChanged), QMetaMethod::fromSignal(&Users::groupRemoved),
           QMetaMethod::fromSignal(&Users::apiKeyAdded), QMetaMethod::fromSignal(&Users::apiKeyChanged),
           QMetaMethod::fromSignal(&Users::apiKeyRemoved)}}},
        this, "the users and sessions", [this] { _checkLoading(); });
    // Connected through `pushes` and not with a plain connect, because that is what holds the
    // events back until `_init` releases them. Handled earlier, a change could meet a cache whose
    // list is still being read.
    d->pushes.connect(sessions, &Sessions::sessionCreated, this, &UserManager::_sessionCreatedSlot);
    d->pushes.connect(sessions, &Sessions::sessionDestroyed, this, &UserManager::_sessionDestroyedSlot);
    d->pushes.connect(sessions, &Sessions::userDisconnected, this, &UserManager::_userDisconnectedSlot);
    d->pushes.connect(users, &Users::userAdded, this, &UserManager::_userAddedSlot);
    d->pushes.connect(users, &Users::userChanged, this, &UserManager::_userChangedSlot);
    d->pushes.connect(users, &Users::userRemoved, this, &UserManager::_userRemovedSlot);
    d->pushes.connect(users, &Users::groupAdded, this, &UserManager::_groupAddedSlot);
    d->pushes.connect(users, &Users::groupChanged, this, &UserManager::_groupChangedSlot);
    d->pushes.connect(users, &Users::groupRemoved, this, &UserManager::_groupRemovedSlot);
    d->pushes.connect(users, &Users::apiKeyAdded, this, &UserManager::_apiKeyAddedSlot);
    d->pushes.connect(users, &Users::apiKeyChanged, this, &UserManager::_apiKeyChangedSlot);
    d->pushes.connect(users, &Users::apiKeyRemoved, this, &UserManager::_apiKeyRemovedSlot);
}

void UserManager::_sendInfosMainTask(const QString& name)
{
    // `arg` fills the lowest-numbered marker first, so the name goes to %1 although it is shown
    // last: the second stage reads "[2/4] Populate 'Users list'".
    detail::sendSubInfo(tr("[%2/%3] Populate '%1'").arg(name).arg(loadingTask).arg(4), 3);
}

void UserManager::_sendInfosDataLoopTask(const QString& name)
{
    // `_fillWindow` has already advanced `dataLoopIndex` when this runs, so the number shown
    // starts at one: the first of 40 users gives "[1/40]". It counts the fetches sent, not the
    // answers received.
    detail::sendSubInfo(tr("[%1/%2] Loading '%3' data").arg(dataLoopIndex).arg(dataLoopCount).arg(name), 4);
}

// Decides what comes next whenever a call has ended. While `remoteCallCount + loadingTask` is
// above 4, something of the current stage is still out and the window is filled; at exactly 4 the
// stage is complete and the next one starts. Example with 3 sessions: the count starts at 4, stage
// 1 makes the sum 5, the list adds 3 and its own end takes 1 (4 + 3 - 1 + 1 = 7), and the three
// items bring the sum to 4 again.
void UserManager::_checkLoading()
{
    if (d->loading.ended()) {
        return;
    }
    // A list reply stores its list and the number of its items: the next main task
    // starts once every item is done. Its debug line is `line`, with the count when it
    // ends in "remote=".
    auto listReply = [this](const char* line, auto* store, QString items) {
        // Outlives this function, so what it needs is captured by value; `store` points into `d`
        // and not to a local.
        return [this, line, store, items](auto list) {
            if (QByteArray(line).endsWith("remote="))
                qDebug() << line << d->remoteCallCount;
            else
                qDebug("%s", line);
            // Each item is a call of its own: a list beyond the bound fails its stage.
            if (!detail::sessionAborted() && detail::listedCountAccepted(list.size(), items)) {
                // These fields must be in place before `_callEnded` below, which looks at the sum
                // and may send the first items at once.
                dataLoopCount = list.size();
                // Without the items in the count, the end of the list call alone would bring the
                // sum to 4 and the next stage would start with no item read. An empty list adds
                // nothing, and that is then exactly what happens.
                d->remoteCallCount += list.size();
                dataLoopIndex = 0;
                // One empty slot per item. An empty slot means that no answer has come, so slots
                // left over from the previous stage have to go.
                d->answers.assign(list.size(), {});
                d->delivered = 0;
                d->inFlight = 0;
                *store = std::move(list);
            }
            // Takes off the list call's own count, also when the list was turned down or the
            // session aborted; in those cases no item was added, so the stage ends here or the
            // whole load does.
            _callEnded();
        };
    };
    // Given to the failure handlers too: a list that cannot be read ends its stage, and the load
    // goes on with the next one.
    auto ended = [this] { _callEnded(); };
    if (d->remoteCallCount + loadingTask == 4) {
        switch (loadingTask) {
        case 0:
            // Raised before the request goes out, which lifts the sum to 5 and keeps a further
            // call of this function from sending the same request again.
            loadingTask = 1;
            _sendInfosMainTask(tr("Session List"));
            d->sessionManagerPrx->getSessionsAsync(
                guarded(this,
                        listReply("UserManager::_loadSessionListSlot(Strovex::SessionList sessionList)",
                                  &d->sessionList, tr("sessions"))),
                detail::failureEnds(this, tr("Reading the open sessions"), ended));
            return;
        case 1:
            loadingTask = 2;
            _sendInfosMainTask(tr("Users list"));
            d->userManagerPrx->getUsersAsync(
                guarded(this, listReply("UserManager::_loadUsersSlot() remote=", &d->userIdList, tr("users"))),
                detail::failureEnds(this, tr("Reading the users"), ended));
            return;
        case 2:
            loadingTask = 3;
            _sendInfosMainTask(tr("Groups list"));
            d->userManagerPrx->getGroupsAsync(
                guarded(this, listReply("UserManager::_loadGroupsSlot() remote=", &d->groupIdList, tr("groups"))),
                detail::failureEnds(this, tr("Reading the groups"), ended));
            return;
        case 3:
            // Unlike the other stages this one has no item loop: the records come in one batch, so
            // its single count covers the two calls, the ids and the records.
            loadingTask = 4;
            _sendInfosMainTask(tr("API Keys list"));
            d->userManagerPrx->getApiKeysAsync(
                guarded(this,
                        [this, ended](Strovex::LongList ids) {
                            qDebug() << "UserManager::_loadApiKeysSlot() remote=" << d->remoteCallCount;
                            // `_callEnded` must run exactly once on each way through this stage.
                            // Here it runs because no second call follows; otherwise the batch's
                            // answer or its failure does it. A second one would take the count
                            // below what the sum needs.
                            if (detail::sessionAborted() || !detail::listedCountAccepted(ids.size(), tr("API keys"))) {
                                _callEnded();
                                return;
                            }
                            // One batch; the stage ends when the records have arrived.
                            d->userManagerPrx->getApiKeysFromIdsAsync(
                                ids,
                                guarded(this,
                                        [this](Strovex::ApiKeyList keys) {
                                            qDebug()
                                                << "UserManager::_loadApiKeysPtrSlot() remote=" << d->remoteCallCount;
                                            if (!detail::sessionAborted()) {
                                                for (const auto& key : keys) {
                                                    // The result is ignored and no `apiKeyAdded` is
                                                    // emitted during the load, unlike for users and
                                                    // groups, whose handlers emit their signal
                                                    // themselves. Listeners read the keys after
                                                    // `loaded()`.
                                                    _handleApiKeyPtr(key);
                                                }
                                            }
                                            _callEnded();
                                        }),
                                detail::failureEnds(this, tr("Reading the API keys"), ended));
                        }),
                detail::failureEnds(this, tr("Reading the API keys"), ended));
            return;
        // The count is 0 and four stages have been run: 0 + 4.
        case 4:
            _init();
            return;
        default:
            qCritical() << "UserManager::_loadingTaskLauncher(): Unexpected task value=" << loadingTask;
            return;
        }
    }
    // Items of the current stage are still to be sent or answered.
    _fillWindow();
}

void UserManager::_fillWindow()
{
    // `ended()` is tested on each round because `_fetchItem` can answer on the spot, and that
    // answer may end the whole load.
    while (d->inFlight < loadingWindow && dataLoopIndex < dataLoopCount && !d->loading.ended()) {
        // Index and counter are moved before the fetch. An answer given inside `_fetchItem` lowers
        // `inFlight` and can come back into this function, which would otherwise send the same
        // item twice.
        const int index = dataLoopIndex++;
        ++d->inFlight;
        _fetchItem(index);
    }
}

void UserManager::_fetchItem(int index)
{
    // Each way out of an item's fetch, be it a record, a failure or a null proxy, must end in this
    // call once. An item that never answers would hold back the later ones and the stage would not
    // end.
    auto answered = [this, index](std::function<void()> handOn) { _itemAnswered(index, std::move(handOn)); };
    const QString what = loadingTask == 1 ? tr("Reading an open session")
        : loadingTask == 2                ? tr("Reading the user %1").arg(d->userIdList.value(index))
                                          : tr("Reading the group %1").arg(d->groupIdList.value(index));
    // A failed item hands on a function that does nothing. It must not be an empty
    // `std::function`: `_itemAnswered` takes an empty slot as an answer still to come.
    auto failed = detail::failureEnds(this, what, [answered] { answered([] {}); });
    switch (loadingTask) {
    case 1: {
        _sendInfosDataLoopTask(tr("Sessions"));
        qDebug() << "UserManager::_handleSessionProxySlot() remote=" << d->remoteCallCount;
        const auto prx = d->sessionList.value(index);
        // Nothing to ask, so the slot is filled at once. This is the answer without a call that
        // `_itemAnswered` has to expect from inside its own loop.
        if (!prx) {
            answered([] {});
            return;
        }
        const QString key = sessionKey(QString::fromStdString(prx->ice_getIdentity().name));
        // This call goes to the session's own proxy and can throw by itself, before either
        // callback is in play. The catch fills the slot in their place.
        try {
            prx->getInfoAsync(guarded(this,
                                      [this, key, answered](Strovex::SessionInfo info) {
                                          // The info is copied into the function, which may run
                                          // much later, when the sessions before it have been
                                          // handled.
                                          answered([this, key, info] { _addSession(key, info); });
                                      }),
                              failed);
        } catch (...) {
            detail::logFailure(std::current_exception(), what);
            answered([] {});
        }
        return;
    }
    case 2:
        _sendInfosDataLoopTask(tr("Users"));
        d->userManagerPrx->getUserAsync(d->userIdList.value(index),
                                        guarded(this,
                                                [this, answered](std::shared_ptr<Strovex::User> user) {
                                                    // The record enters the cache when its turn comes
                                                    // and not when it arrives, so `userAdded` follows
                                                    // the order of the master's list.
                                                    answered([this, user] {
                                                        qDebug() << "UserManager::_loadUserSlot() remote="
                                                                 << d->remoteCallCount;
                                                        _handleUserPtr(user);
                                                    });
                                                }),
                                        failed);
        return;
    case 3:
        _sendInfosDataLoopTask(tr("Groups"));
        d->userManagerPrx->getGroupAsync(d->groupIdList.value(index),
                                         guarded(this,
                                                 [this, answered](std::shared_ptr<Strovex::Group> group) {
                                                     answered([this, group] {
                                                         qDebug() << "UserManager::_loadGroupSlot() remote="
                                                                  << d->remoteCallCount;
                                                         _handleGroupPtr(group);
                                                     });
                                                 }),
                                         failed);
        return;
    default:
        qCritical() << "UserManager::_loadingTaskLauncher(): Unexpected task value=" << loadingTask;
        return;
    }
}

// Stores one item's answer and hands on as many as are now complete in list order. If item 1
// answers before item 0, it is stored and nothing is handed on; when item 0 comes, both are handed
// on, 0 first.
void UserManager::_itemAnswered(int index, std::function<void()> handOn)
{
    // Answers can still come after an abort has ended the load; they are dropped here, before any
    // counter is touched.
    if (d->loading.ended() || index >= int(d->answers.size())) {
        return;
    }
    // Lowered on arrival, even if the answer has to wait its turn, so that one slow item does not
    // stop the next ones from being sent.
    --d->inFlight;
    d->answers[index] = std::move(handOn);
    // An answer that comes while earlier ones are handed on (one with no call to make)
    // is taken by that pass.
    if (d->delivering) {
        return;
    }
    d->delivering = true;
    // `ended()` is tested again on each round, as `_callEnded` below ends the load when the
    // session aborts. An empty slot stops the loop: that item's answer will resume it.
    while (!d->loading.ended() && d->delivered < int(d->answers.size()) && d->answers[d->delivered]) {
        // Taken out of its slot before it runs, so the record it holds is released after this
        // round and not at the end of the stage.
        const auto next = std::exchange(d->answers[d->delivered], nullptr);
        // Advanced before the handler and `_callEnded` run, since both can lead back into this
        // function.
        ++d->delivered;
        // On an aborted session the record is dropped but the step is still reported, and
        // `_callEnded` then ends the load.
        if (!detail::sessionAborted()) {
            next();
        }
        // Counts the item done, and sends the next ones or starts the next stage.
        _callEnded();
    }
    d->delivering = false;
    // A slow answer holds back the handing on, not the fetches after it.
    _fillWindow();
}

// To be called once for each counted call, whether it succeeded or failed.
void UserManager::_callEnded()
{
    // After loaded() (or once the session is connected) steps no longer count.
    if (d->loading.ended()) {
        return;
    }
    if (const Session* session = Session::instance(); session && session->connected()) {
        return;
    }
    qDebug("UserManager::_callEnded()");
    // An abort ends the load at once, whatever is still in flight; the later answers find
    // `ended()` set and do nothing.
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCallCount;
    _checkLoading();
}

// The common end of the load for the regular case, for an abort and for absent proxies. The test
// makes a second call harmless, so these ways need not know of each other.
void UserManager::_init()
{
    if (d->loading.ended()) {
        return;
    }
    detail::sendSubInfo(tr("User Manager Loaded : Initialization"), 2);
    // The lists were needed only to fetch by index; clearing the first one also lets go of the
    // session proxies.
    d->sessionList.clear();
    d->userIdList.clear();
    d->groupIdList.clear();
    d->loading.end([this] { Q_EMIT loaded(); });
    // An aborted session has no use for the held pushes, and no further request is sent for names.
    if (detail::sessionAborted()) {
        d->pushes.drop();
        return;
    }
    // Released after the load is marked as ended, because `_addSession` and `_handleApiKeyPtr` ask
    // for a user's name only then; before that, names are left to the batch below.
    d->pushes.release(this);
    // The users one meets without reading their records: logged-in ones and key owners.
    QList<qlonglong> met;
    for (const auto& session : qAsConst(d->sessions)) {
        met.append(session.userId);
    }
    for (const auto& key : qAsConst(d->apiKeys)) {
        met.append(key->userId);
    }
    // One request for all of them. Duplicates and users whose records were loaded are sorted out
    // by `learnUserNames`.
    learnUserNames(met);
}

// The way in for a session pushed after the load; sessions of the initial list go through
// `_fetchItem`, which needs their order. Both end in `_addSession`.
void UserManager::_handleSessionProxy(std::shared_ptr<Strovex::SessionPrx> sessionPrx)
{
    qDebug() << "UserManager::_handleSessionProxySlot() remote=" << d->remoteCallCount;
    if (!sessionPrx) {
        return;
    }
    const QString key = sessionKey(QString::fromStdString(sessionPrx->ice_getIdentity().name));
    // Saves the round trip. `_addSession` tests again, as two fetches for the same session can be
    // out together and both pass here.
    if (d->sessions.contains(key)) {
        qDebug().noquote() << tr("Session %1 is already registered.").arg(key);
        return;
    }
    try {
        sessionPrx->getInfoAsync(guarded(this, [this, key](Strovex::SessionInfo info) { _addSession(key, info); }),
                                 logged(this, tr("Reading a new session")));
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Reading a new session"));
    }
}

void UserManager::_addSession(const QString& key, const Strovex::SessionInfo& info)
{
    // Keeps the precondition of `addSession`: a second insertion would raise the user's count for
    // a session that exists once.
    if (d->sessions.contains(key)) {
        qDebug().noquote() << tr("Session %1 is already registered.").arg(key);
        return;
    }
    d->addSession(key, info);
    // During the load the names are left to `_init`, which asks for them in one call instead of
    // one per session.
    if (d->loading.ended()) {
        learnUserNames({info.userId});
    }
    // The user's record is the same, but the connected state may have changed; a listener
    // interested in the record alone has to compare it with the one it holds. As sessions are read
    // before users, this id may not be known to `userExists` yet during the load.
    Q_EMIT userChanged(info.userId);
    Q_EMIT sessionAdded(key);
}

// --- Queries

bool UserManager::userExists(qlonglong userId) const { return d->users.contains(userId); }
bool UserManager::groupExists(qlonglong groupId) const { return d->groups.contains(groupId); }
bool UserManager::apiKeyExists(qlonglong apiKeyId) const { return d->apiKeys.contains(apiKeyId); }

// Null for an unknown id. The pointer is the cache's own, so editing the record would change the
// cache without the master: copy it before changing it.
std::shared_ptr<Strovex::User> UserManager::getUserById(qlonglong userId) const { return d->users.value(userId); }
std::shared_ptr<Strovex::Group> UserManager::getGroupById(qlonglong groupId) const { return d->groups.value(groupId); }
std::shared_ptr<Strovex::ApiKey> UserManager::getApiKey(qlonglong apiKeyId) const { return d->apiKeys.value(apiKeyId); }

QString UserManager::getUserNameById(qlonglong userId) const
{
    const auto user = d->users.value(userId);
    // The record wins over a learnt name, which may be older. Null, and not merely empty, when
    // neither is known; the list function below relies on that.
    return user ? user->name : d->names.value(userId);
}

// Asks for the names of users whose records are not cached. `getUserNameById` uses the answer and
// `userNamesLearnt` tells that there is one.
void UserManager::learnUserNames(const QList<qlonglong>& userIds)
{
    Strovex::LongList missing;
    for (qlonglong id : userIds) {
        // The insertion into `namesAsked` also removes duplicates within `userIds`: the second
        // occurrence finds the id there. Ids of zero or below are left out.
        if (id > 0 && !d->users.contains(id) && !d->namesAsked.contains(id)) {
            d->namesAsked.insert(id);
            missing.append(id);
        }
    }
    if (missing.isEmpty() || !d->userManagerPrx) {
        return;
    }
    d->userManagerPrx->getUserNamesAsync(missing,
                                         guarded(this,
                                                 [this, missing](Strovex::StringList names) {
                                                     bool learnt = false;
                                                     // The names are matched to the ids by position, and
                                                     // a reply that is too short counts as having no name
                                                     // for the rest. With ids {7, 9} and names {"ann",
                                                     // ""}, 7 is learnt and 9 becomes free to be asked
                                                     // again.
                                                     for (int i = 0; i < missing.size(); ++i) {
                                                         if (i < names.size() && !names.at(i).isEmpty()) {
                                                             d->names.insert(missing.at(i), names.at(i));
                                                             learnt = true;
                                                         } else {
                                                             // Not shown now; asked again when the user is met again.
                                                             d->namesAsked.remove(missing.at(i));
                                                         }
                                                     }
                                                     // One signal for the whole batch, and none when
                                                     // nothing new can be shown.
                                                     if (learnt) {
                                                         Q_EMIT userNamesLearnt();
                                                     }
                                                 }),
                                         logged(this, tr("Reading the names of users")));
}

QString UserManager::getGroupNameById(qlonglong groupId) const
{
    const auto group = d->groups.value(groupId);
    return group ? group->name : QString();
}

QString UserManager::getKeyById(qlonglong apiKeyId) const
{
    const auto key = d->apiKeys.value(apiKeyId);
    // Gives the key's description for display; the secret itself comes from `apiKeySecret`.
    return key ? key->description : QString();
}

QStringList UserManager::getUsernamesFromIdList(QList<qlonglong> userIds) const
{
    QStringList names;
    for (qlonglong id : userIds) {
        const QString name = getUserNameById(id);
        // Unknown ids are skipped, so the result can be shorter than `userIds` and must not be
        // matched with it by position.
        if (!name.isNull()) {
            names << name;
        }
    }
    return names;
}

QStringList UserManager::getGroupsNamesFromIdList(QList<qlonglong> groupIds) const
{
    QStringList names;
    for (qlonglong id : groupIds) {
        const QString name = getGroupNameById(id);
        if (!name.isNull()) {
            names << name;
        }
    }
    return names;
}

// In the hash's order, which is arbitrary and can change when users come or go.
QList<std::shared_ptr<Strovex::User>> UserManager::getUsers() const { return d->users.values(); }
QList<std::shared_ptr<Strovex::Group>> UserManager::getGroups() const { return d->groups.values(); }
QList<qlonglong> UserManager::getApiKeys() const { return d->apiKeys.keys(); }

int UserManager::getUserIndex(qlonglong userId) const
{
    // The position in the hash's key order, which for an unchanged hash is also the order of
    // `getUsers()`. It is stale after the next insertion or removal. The key list is built for
    // each call, so avoid this in a loop over many users.
    return d->users.contains(userId) ? d->users.keys().indexOf(userId) : -1;
}

int UserManager::getGroupIndex(qlonglong groupId) const
{
    return d->groups.contains(groupId) ? d->groups.keys().indexOf(groupId) : -1;
}

QHash<qlonglong, QString> UserManager::getUserNamesHash() const
{
    // Holds the users with a cached record; names known through `learnUserNames` are not in it.
    QHash<qlonglong, QString> names;
    for (auto it = d->users.cbegin(); it != d->users.cend(); ++it) {
        names.insert(it.key(), it.value() ? it.value()->name : QString());
    }
    return names;
}

QHash<qlonglong, QString> UserManager::getGroupNamesHash() const
{
    QHash<qlonglong, QString> names;
    for (auto it = d->groups.cbegin(); it != d->groups.cend(); ++it) {
        names.insert(it.key(), it.value() ? it.value()->name : QString());
    }
    return names;
}

Strovex::SessionInfo UserManager::getSession(QString sessionKey) const
{
    // An unknown key gives a filler entry with empty strings, -1 and 0 rather than an error, so
    // the caller has to tell it from a real session.
    return d->sessions.value(sessionKey, Strovex::SessionInfo{QString(), QString(), -1, 0});
}

QHash<QString, Strovex::SessionInfo> UserManager::getSessionList() const { return d->sessions; }

bool UserManager::isUserConnected(qlonglong userId) const { return d->sessionsOfUser.contains(userId); }

QHash<QString, Strovex::SessionInfo> UserManager::getUserSessionList(qlonglong userId) const
{
    // Scans all sessions and returns a separate table, which `_userDisconnectedSlot` can walk
    // while it removes the entries from the cache.
    QHash<QString, Strovex::SessionInfo> found;
    for (auto it = d->sessions.cbegin(); it != d->sessions.cend(); ++it) {
        if (it.value().userId == userId) {
            found.insert(it.key(), it.value());
        }
    }
    return found;
}

// --- Fetched records

namespace {

// A record that its change's answer brought in first is no news; any other one cached
// already is warned about.
template<class Record, class Hash>
bool insertNew(Hash& hash, QSet<qlonglong>& byChange, const char* kind, const std::shared_ptr<Record>& record,
               const QString& nullWarning, const QString& duplicateWarning)
{
    // Tells whether the record was inserted; announcing it is left to the caller. A record cached
    // already is kept as it is, since the one held may come from a later change.
    if (!record) {
        // The master answers null for a record this user may not read (another user's
        // API key announced to every session): no fault, only for the debug log.
        qDebug().noquote() << nullWarning;
        return false;
    }
    if (hash.contains(record->id)) {
        // Uses the mark up: `remove` is true once, so a further duplicate of the same record gets
        // the warning below.
        if (byChange.remove(record->id)) {
            qDebug().noquote() << QStringLiteral("%1 %2 came with its change first: its addition is no news")
                                      .arg(QLatin1String(kind))
                                      .arg(record->id);
        } else {
            qWarning().noquote() << duplicateWarning.arg(record->id);
        }
        return false;
    }
    hash.insert(record->id, record);
    return true;
}

// What `storeUpdate` did: `Added` asks the caller to announce an addition and then a change,
// `Replaced` a change alone, `Dropped` nothing.
enum class Stored { Dropped, Added, Replaced };

// The master answers fetches on several threads, so a change's answer can come before its
// addition's: a record not cached yet is then an addition, announced before the change.
template<class Record, class Hash>
Stored storeUpdate(Hash& hash, QSet<qlonglong>& byChange, const std::shared_ptr<Record>& record,
                   const QString& nullWarning)
{
    if (!record) {
        qDebug().noquote() << nullWarning; // a record this user may not read, as above
        return Stored::Dropped;
    }
    // Read before the insertion, after which the id is present in either case.
    const bool known = hash.contains(record->id);
    hash.insert(record->id, record);
    if (known) {
        return Stored::Replaced;
    }
    // Example: the addition and a change of user 12 are pushed, and the change's answer comes
    // first. It is stored and marked here and announced as added and changed; the addition's
    // answer then finds 12 cached and marked, clears the mark and stays silent. A removal clears
    // the mark too.
    byChange.insert(record->id);
    return Stored::Added;
}

} // namespace

// Used by the load and by `_userAddedSlot`, so `userAdded` is emitted for the initial users as
// well.
void UserManager::_handleUserPtr(std::shared_ptr<Strovex::User> user)
{
    if (insertNew(d->users, d->usersByChange, "User", user, tr("Could not build user node. User data is null"),
                  tr("User with ID %1 already registered."))) {
        Q_EMIT userAdded(user->id);
    }
}

void UserManager::_handleGroupPtr(std::shared_ptr<Strovex::Group> group)
{
    if (insertNew(d->groups, d->groupsByChange, "Group", group, tr("Could not build group node. Group data is null"),
                  tr("Group with ID %1 already registered."))) {
        Q_EMIT groupAdded(group->id);
    }
}

// Returns whether the key entered the cache, and leaves the signal to the caller because the load
// does not want it.
bool UserManager::_handleApiKeyPtr(std::shared_ptr<Strovex::ApiKey> apiKey)
{
    // The null test comes first, as the owner's id is read from the record. During the load
    // `_init` asks for the owners' names together.
    if (apiKey && d->loading.ended()) {
        learnUserNames({apiKey->userId});
    }
    return insertNew(d->apiKeys, d->apiKeysByChange, "API key", apiKey,
                     tr("Could not build API key node. API key data is null"),
                     tr("API key with ID %1 already registered."));
}

void UserManager::_getUserUpdate(std::shared_ptr<Strovex::User> user)
{
    const Stored stored = storeUpdate(d->users, d->usersByChange, user,
                                      tr("Could not build user node. User data is null"));
    // `userAdded` goes out before `userChanged`, so that a listener knows the id by the time it
    // hears of a change to it.
    if (stored == Stored::Added) {
        Q_EMIT userAdded(user->id);
    }
    if (stored != Stored::Dropped) {
        Q_EMIT userChanged(user->id);
    }
}

void UserManager::_getGroupUpdate(std::shared_ptr<Strovex::Group> group)
{
    const Stored stored = storeUpdate(d->groups, d->groupsByChange, group,
                                      tr("Could not build group node. Group data is null"));
    if (stored == Stored::Added) {
        Q_EMIT groupAdded(group->id);
    }
    if (stored != Stored::Dropped) {
        Q_EMIT groupChanged(group->id);
    }
}

void UserManager::_getApiKeyUpdate(std::shared_ptr<Strovex::ApiKey> apiKey)
{
    const Stored stored = storeUpdate(d->apiKeys, d->apiKeysByChange, apiKey,
                                      tr("Could not build API key node. API key data is null"));
    if (stored == Stored::Added) {
        Q_EMIT apiKeyAdded(apiKey->id);
    }
    if (stored != Stored::Dropped) {
        Q_EMIT apiKeyChanged(apiKey->id);
    }
}

// --- Pushed events

namespace {

// Hands a fetched record of `id` on, unless a removal of that id was pushed after the
// fetch began. `removals` belongs to the manager, which outlives the guarded reply.
template<class Record, class Handler>
std::function<void(std::shared_ptr<Record>)> unlessRemovedMeanwhile(const QHash<qlonglong, int>& removals, qlonglong id,
                                                                    const char* kind, Handler handler)
{
    // The removals counted when the request is made. Call this as the request is built and not
    // from inside the reply, or nothing would look as if it had changed in between.
    const int seen = removals.value(id);
    return [table = &removals, id, seen, kind, handler](std::shared_ptr<Record> record) {
        // If the count was 0 at the request and a removal is pushed before the answer, it is 1 now
        // and the record is dropped. If the same id is added again after that, its own fetch
        // starts with 1 and is let through.
        if (table->value(id) != seen) {
            qDebug().noquote() << QStringLiteral("%1 %2 was removed meanwhile: its record is dropped")
                                      .arg(QLatin1String(kind))
                                      .arg(id);
            return;
        }
        handler(std::move(record));
    };
}

} // namespace

// A record answered as unknown is one this session may not read (any more): it leaves the
// cache as a removed one does.
void UserManager::_userAddedSlot(qlonglong userId)
{
    d->userManagerPrx->getUserAsync(userId,
                                    guarded(this,
                                            unlessRemovedMeanwhile<Strovex::User>(d->userRemovals, userId, "User",
                                                                                  [this, userId](auto user) {
                                                                                      if (user) {
                                                                                          _handleUserPtr(
                                                                                              std::move(user));
                                                                                      } else {
                                                                                          // Also raises the removal count, so other fetches of
                                                                                          // this id still in flight are dropped when they
                                                                                          // answer.
                                                                                          _userRemovedSlot(userId);
                                                                                      }
                                                                                  })),
                                    logged(this, tr("Reading the new user %1").arg(userId)));
}

void UserManager::_userChangedSlot(qlonglong userId)
{
    // The new state is fetched, as the push brings nothing but the id. If several changes follow
    // each other closely, each fetch returns the record as it stands when the master answers.
    d->userManagerPrx->getUserAsync(userId,
                                    guarded(this,
                                            unlessRemovedMeanwhile<Strovex::User>(d->userRemovals, userId, "User",
                                                                                  [this, userId](auto user) {
                                                                                      if (user) {
                                                                                          _getUserUpdate(
                                                                                              std::move(user));
                                                                                      } else {
                                                                                          // Losing the right to read a user looks like a
                                                                                          // removal to the listeners; `userRemoved` is emitted
                                                                                          // only if the record was cached.
                                                                                          _userRemovedSlot(userId);
                                                                                      }
                                                                                  })),
                                    logged(this, tr("Reading the changed user \"%1\"").arg(getUserNameById(userId))));
}

void UserManager::_groupAddedSlot(qlonglong groupId)
{
    d->userManagerPrx->getGroupAsync(groupId,
                                     guarded(this,
                                             unlessRemovedMeanwhile<Strovex::Group>(d->groupRemovals, groupId, "Group",
                                                                                    [this, groupId](auto group) {
                                                                                        if (group) {
                                                                                            _handleGroupPtr(
                                                                                                std::move(group));
                                                                                        } else {
                                                                                            _groupRemovedSlot(groupId);
                                                                                        }
                                                                                    })),
                                     logged(this, tr("Reading the new group %1").arg(groupId)));
}

void UserManager::_groupChangedSlot(qlonglong groupId)
{
    d->userManagerPrx->getGroupAsync(
        groupId,
        guarded(this,
                unlessRemovedMeanwhile<Strovex::Group>(d->groupRemovals, groupId, "Group",
                                                       [this, groupId](auto group) {
                                                           if (group) {
                                                               _getGroupUpdate(std::move(group));
                                                           } else {
                                                               _groupRemovedSlot(groupId);
                                                           }
                                                       })),
        logged(this, tr("Reading the changed group \"%1\"").arg(getGroupNameById(groupId))));
}

void UserManager::_apiKeyAddedSlot(qlonglong apiKeyId)
{
    d->userManagerPrx->getApiKeyAsync(
        apiKeyId,
        guarded(this,
                unlessRemovedMeanwhile<Strovex::ApiKey>(d->apiKeyRemovals, apiKeyId, "API key",
                                                        [this](std::shared_ptr<Strovex::ApiKey> apiKey) {
                                                            // Announced only when it entered the cache.
                                                            if (_handleApiKeyPtr(apiKey)) {
                                                                Q_EMIT apiKeyAdded(apiKey->id);
                                                            }
                                                        })),
        logged(this, tr("Reading the new API key %1").arg(apiKeyId)));
}

void UserManager::_apiKeyChangedSlot(qlonglong apiKeyId)
{
    d->userManagerPrx->getApiKeyAsync(
        apiKeyId,
        guarded(this,
                unlessRemovedMeanwhile<Strovex::ApiKey>(d->apiKeyRemovals, apiKeyId, "API key",
                                                        [this](auto key) { _getApiKeyUpdate(std::move(key)); })),
        logged(this, tr("Reading the changed API key %1").arg(apiKeyId)));
}

void UserManager::_userRemovedSlot(qlonglong userId)
{
    // Counted also for an id not cached yet: its addition may still be on its way.
    ++d->userRemovals[userId];
    // The mark belonged to the removed record. Left behind, it would pass off a later duplicate of
    // this id as the late answer of an addition.
    d->usersByChange.remove(userId);
    // An id that was not cached was not announced either, so its removal stays silent.
    if (d->users.remove(userId) > 0) {
        Q_EMIT userRemoved(userId);
    }
}

void UserManager::_groupRemovedSlot(qlonglong groupId)
{
    // Must be counted before the cache is looked at, and for unknown ids too: it is what makes
    // `unlessRemovedMeanwhile` drop a group still being fetched.
    ++d->groupRemovals[groupId];
    d->groupsByChange.remove(groupId);
    if (d->groups.remove(groupId) > 0) {
        Q_EMIT groupRemoved(groupId);
    }
}

void UserManager::_apiKeyRemovedSlot(qlonglong apiKeyId)
{
    ++d->apiKeyRemovals[apiKeyId];
    d->apiKeysByChange.remove(apiKeyId);
    if (d->apiKeys.remove(apiKeyId) > 0) {
        Q_EMIT apiKeyRemoved(apiKeyId);
    }
}

void UserManager::_sessionCreatedSlot(const QString& sessionId)
{
    qDebug("UserManager::_sessionCreatedSlot(QString sessionId)");
    // The push carries the id alone; the proxy is needed to read the session's user and details.
    d->sessionManagerPrx->getSessionAsync(
        sessionId.toStdString(),
        guarded(this, [this](std::shared_ptr<Strovex::SessionPrx> prx) { _handleSessionProxy(std::move(prx)); }),
        logged(this, tr("Reading a new session")));
}

void UserManager::_sessionDestroyedSlot(const QString& sessionId)
{
    const QString key = sessionKey(sessionId);
    Strovex::SessionInfo info;
    // False when the session has already gone, for example through `_userDisconnectedSlot`;
    // nothing is then announced twice. `info` carries the user's id out of the entry being
    // removed.
    if (!d->removeSession(key, &info)) {
        return;
    }
    // Emitted after the counts have been updated, so `isUserConnected` already gives the new
    // answer to the listeners.
    Q_EMIT userChanged(info.userId);
    Q_EMIT sessionRemoved(key);
}

void UserManager::_userDisconnectedSlot(qlonglong userId)
{
    // A copy: the loop below removes from the cached table, which could not be walked at the same
    // time.
    const auto sessions = getUserSessionList(userId);
    bool removed = false;
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        // Tested because a listener of `sessionRemoved` runs inside this loop and the session may
        // have left the cache by then.
        if (d->removeSession(it.key())) {
            removed = true;
            Q_EMIT sessionRemoved(it.key());
        }
    }
    // The user's connected state changed, as for a destroyed session.
    if (removed) {
        Q_EMIT userChanged(userId);
    }
}

// --- Operations

void UserManager::disconnectUser(qlonglong userId)
{
    // Without a session manager there is nothing to send, and the call does nothing.
    if (d->sessionManagerPrx.isNull()) {
        return;
    }
    try {
        // The master pushes what comes of it.
        auto unused = d->sessionManagerPrx->_typedPrx->disconnectUserAsync(userId);
        Q_UNUSED(unused);
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Disconnecting the user \"%1\"").arg(getUserNameById(userId)));
    }
}

void UserManager::deleteUser(qlonglong userId)
{
    const QString name = getUserNameById(userId);
    // A user whose name is unknown is not sent to the master; the call then ends without a
    // message.
    if (name.isEmpty() || d->userManagerPrx.isNull()) {
        return;
    }
    // Built before the request: when the answer comes, the record may have left the cache and the
    // name with it.
    const QString what = tr("Could not delete user %1 (ID:%2)").arg(name).arg(userId);
    const QString outcome = tr("The account was not deleted.");
    d->userManagerPrx->deleteUserAsync(
        userId,
        guarded(this,
                [this, what, outcome](bool done) {
                    // Success needs no action here: the master's `userRemoved` push takes the
                    // record out of the cache and tells the listeners.
                    if (!done) {
                        // The master answers a plain no: say what it takes.
                        _userFailed(tr("%1: the master refused it. Deleting a user takes the right to delete "
                                       "users on him and every right he holds; nobody deletes his own account or "
                                       "the last administrator.\n%2")
                                        .arg(what, outcome));
                    }
                }),
        guarded(this, [this, what, outcome](std::exception_ptr failure) {
            // The form of `arg` with several arguments fills the markers in one pass, so a percent
            // sign followed by a digit in the failure text is not taken for a marker.
            _userFailed(tr("%1: %2\n%3").arg(what, Rimefold::endedSentence(Rimefold::failureText(failure)), outcome));
        }));
}

void UserManager::deleteGroup(qlonglong groupId)
{
    if (d->userManagerPrx.isNull()) {
        return;
    }
    // Empty for a group that is not cached; the request is sent all the same, and a message then
    // shows the id alone.
    const QString name = getGroupNameById(groupId);
    const QString what = tr("Could not delete group %1 (ID:%2)").arg(name).arg(groupId);
    d->userManagerPrx->deleteGroupAsync(
        groupId,
        guarded(this,
                [this, what](bool done) {
                    if (!done) {
                        _groupFailed(tr("%1: the master refused it. A group is deleted only when it is empty, by "
                                        "a user with the right to delete groups on it.")
                                         .arg(what));
                    }
                }),
        guarded(this, [this, what](std::exception_ptr failure) {
            _groupFailed(tr("%1: %2").arg(what, Rimefold::endedSentence(Rimefold::failureText(failure))));
        }));
}

void UserManager::addGroup(std::shared_ptr<Strovex::Group> group)
{
    if (!group || d->userManagerPrx.isNull()) {
        return;
    }
    const QString what = tr("Could not add group %1").arg(group->name);
    d->userManagerPrx->addGroupAsync(
        group,
        guarded(this,
                [this, what](long long id) {
                    // Zero stands for a refusal. Another id is not used here, as the new group
                    // comes in with the `groupAdded` push.
                    if (id == 0) {
                        _groupFailed(tr("%1: the master refused it. Adding a group takes the right to add groups, "
                                        "and its name must be free.\nThe group was not made.")
                                         .arg(what));
                    }
                }),
        guarded(this, [this, what](std::exception_ptr failure) {
            _groupFailed(tr("%1: %2\nThe group was not made.")
                             .arg(what, Rimefold::endedSentence(Rimefold::failureText(failure))));
        }));
}

void UserManager::updateGroup(std::shared_ptr<Strovex::Group> group)
{
    // Pass a copy and not the record from `getGroupById`: the cache is meant to change when the
    // master pushes the change, and an edited original would show it even after a refusal.
    if (!group || d->userManagerPrx.isNull()) {
        return;
    }
    const QString what = tr("Could not update group %1 (ID:%2)").arg(group->name).arg(group->id);
    d->userManagerPrx->updateGroupAsync(
        group,
        guarded(this,
                [this, what](bool done) {
                    if (!done) {
                        _groupFailed(tr("%1: the master refused it. Changing a group takes the right to edit "
                                        "groups on it, and a new name must be free.\nNothing was changed.")
                                         .arg(what));
                    }
                }),
        guarded(this, [this, what](std::exception_ptr failure) {
            _groupFailed(
                tr("%1: %2\nNothing was changed.").arg(what, Rimefold::endedSentence(Rimefold::failureText(failure))));
        }));
}

void UserManager::cloneUser(std::shared_ptr<Strovex::User> user, QString password, int count, bool inheritGroups)
{
    // Without a completion the result shows in the signals: the error signal for a failure, the
    // pushed additions for the clones.
    cloneUser(std::move(user), std::move(password), count, inheritGroups, this, {});
}

// Asked before a password is sent. No session, or one without a helper, counts as not encrypted,
// so in doubt nothing is sent.
bool UserManager::_encrypted() const
{
    Session* session = Session::instance();
    const QSharedPointer<Strovex::SessionHelper> helper = session ? session->sessionHelper() : nullptr;
    return helper && helper->isSecure();
}

namespace {

// A caller's completion: runs only while its context lives.
template<class... A>
std::function<void(A...)> usermanagerForContext(const QObject* context, std::function<void(A...)> done)
{
    // Follows the context's life: once it is destroyed, the completion is skipped. A null context
    // is treated the same way, so `done` would not run at all.
    QPointer<const QObject> alive(context);
    return [alive, done](A... args) {
        // An empty `done` is accepted, which lets the operations call their reply without a test.
        if (alive && done) {
            done(args...);
        }
    };
}

} // namespace

void UserManager::cloneUser(std::shared_ptr<Strovex::User> user, QString password, int count, bool inheritGroups,
                            const QObject* context, std::function<void(QList<qlonglong>)> done)
{
    // From here on each way out calls `reply` once; the early ones do so before this function
    // returns, the others when the master answers.
    auto reply = usermanagerForContext(context, std::move(done));
    if (!user || d->userManagerPrx.isNull()) {
        reply({});
        return;
    }
    if (!_encrypted()) {
        Q_EMIT userErrorOccured(tr("Could not clone user %1 (ID:%2): the connection is not encrypted, the password "
                                   "was not sent.")
                                    .arg(user->name)
                                    .arg(user->id));
        reply({});
        return;
    }
    const QString cloned = tr("Could not clone user %1 (ID:%2)").arg(user->name).arg(user->id);
    d->userManagerPrx->cloneUserAsync(
        user, count, password, inheritGroups,
        guarded(
            this,
            [this, cloned, count, reply](Strovex::LongList ids) {
                // A partial result is reported and still handed on: with 5 asked for and 3 ids
                // received, the message says 3 of 5 and the caller gets the 3 ids.
                if (ids.size() != count) {
                    _userFailed(
                        tr("%1: the master made %2 of the %3 clones asked for.").arg(cloned).arg(ids.size()).arg(count));
                }
                reply(QList<qlonglong>(ids.begin(), ids.end()));
            }),
        guarded(this, [this, cloned, reply](std::exception_ptr failure) {
            // What Ice said goes to the debug output (failureText); the Logs line is the
            // window's sentence, once.
            _userFailed(tr("%1: %2").arg(cloned, Rimefold::endedSentence(Rimefold::failureText(failure))));
            reply({});
        }));
}

void UserManager::_userFailed(const QString& sentence)
{
    // The sentence goes to the log and to the signal, so a caller of this function must not log it
    // again.
    qCritical().noquote() << sentence;
    Q_EMIT userErrorOccured(sentence);
}

void UserManager::_groupFailed(const QString& sentence)
{
    qCritical().noquote() << sentence;
    Q_EMIT groupErrorOccured(sentence);
}

void UserManager::addUser(std::shared_ptr<Strovex::User> user, QString password, const QObject* context,
                          std::function<void(qlonglong)> done)
{
    auto reply = usermanagerForContext(context, std::move(done));
    if (!user || d->userManagerPrx.isNull()) {
        // Zero is the caller's sign that no account was made; the reason, if there is one to tell,
        // goes through `_userFailed`.
        reply(0);
        return;
    }
    if (!_encrypted()) {
        _userFailed(
            tr("Could not add user %1: the connection is not encrypted, the password was not sent.").arg(user->name));
        reply(0);
        return;
    }
    // Copied now: the record is shared with the caller, who may change it before the answer comes.
    const QString name = user->name;
    d->userManagerPrx->addUserAsync(
        user, password,
        guarded(this,
                [this, name, reply](long long id) {
                    if (id == 0) {
                        // The message comes before the completion, so it is out when the caller
                        // acts on the 0.
                        _userFailed(
                            tr("Could not add user %1: the master refused it.\nThe account was not made.").arg(name));
                    }
                    reply(id);
                }),
        guarded(this, [this, name, reply](std::exception_ptr failure) {
            // What Ice said goes to the debug output (failureText); the Logs line is the
            // window's sentence, once.
            _userFailed(tr("Could not add user %1: %2\nThe account was not made.")
                            .arg(name, Rimefold::endedSentence(Rimefold::failureText(failure))));
            reply(0);
        }));
}

void UserManager::updateUser(std::shared_ptr<Strovex::User> user, QString password, const QObject* context,
                             std::function<void(bool)> done, bool callerTells)
{
    // With `callerTells` set, the caller shows the refusal itself and the error signal stays
    // silent in each branch below; `reply(false)` is sent in either case.
    auto reply = usermanagerForContext(context, std::move(done));
    if (!user || d->userManagerPrx.isNull()) {
        reply(false);
        return;
    }
    // An update without a password has nothing secret in it and may go over an unencrypted
    // connection.
    if (!password.isEmpty() && !_encrypted()) {
        if (!callerTells) {
            Q_EMIT userErrorOccured(tr("Could not update user %1 (ID:%2): the connection is not encrypted, the "
                                       "password was not sent.")
                                        .arg(user->name)
                                        .arg(user->id));
        }
        reply(false);
        return;
    }
    Session* session = Session::instance();
    // Selects the text of a refusal only; the request is sent in both cases and the master
    // decides.
    const bool ownPassword = !password.isEmpty() && session && session->user() && session->user()->id == user->id;
    const QString what = tr("Could not update user %1 (ID:%2)").arg(user->name).arg(user->id);
    const QString outcome = tr("Nothing was changed.");
    // The master takes one's own new password only right after checking the current one.
    const QString refusal = ownPassword
        ? tr("%1: your own password changes only in Account > Settings, which asks for the current one.\n%2")
              .arg(what, outcome)
        : tr("%1: the master refused it. Changing a user takes the right to edit users on him (the password "
             "right for his password), every right he holds to rename, enable or disable him, the rights to the "
             "groups and rights set he is given, and a free name.\n%2")
              .arg(what, outcome);
    d->userManagerPrx->updateUserAsync(
        user, password,
        guarded(this,
                [this, refusal, reply, callerTells](bool updated) {
                    // A plain no carries no reason, so the prepared sentence lists what the change
                    // needs.
                    if (!updated && !callerTells) {
                        _userFailed(refusal);
                    }
                    reply(updated);
                }),
        guarded(this, [this, what, outcome, reply, callerTells](std::exception_ptr failure) {
            const QString sentence = tr("%1: %2\n%3")
                                         .arg(what, Rimefold::endedSentence(Rimefold::failureText(failure)), outcome);
            if (callerTells) {
                // The caller's box tells the refusal; the reason stays in the Logs.
                qCritical().noquote() << sentence;
            } else {
                _userFailed(sentence);
            }
            reply(false);
        }));
}

void UserManager::checkPassword(QString name, QString password, const QObject* context,
                                std::function<void(PasswordCheck, QString)> done)
{
    // `Right` and `Wrong` mean that the master has checked the password. `Refused` means that no
    // check took place, and the text then tells why.
    auto reply = usermanagerForContext(context, std::move(done));
    if (!d->authManagerPrx) {
        reply(PasswordCheck::Refused, tr("There is no session to check the password with."));
        return;
    }
    if (!_encrypted()) {
        reply(PasswordCheck::Refused, tr("The connection is not encrypted, the password was not sent."));
        return;
    }
    // The master answers for the session's own user only, slowed like its logins.
    d->authManagerPrx->checkPermissionsAsync(
        name.toUtf8().toStdString(), password.toUtf8().toStdString(),
        guarded(this,
                [reply](bool valid, std::string) {
                    // No text goes with these two: the caller knows what to say about a right or a
                    // wrong password.
                    reply(valid ? PasswordCheck::Right : PasswordCheck::Wrong, QString());
                }),
        guarded(this, [reply](std::exception_ptr failure) {
            // An `exception_ptr` shows its type only when thrown again. The Glacier2 refusal is
            // caught first, because it carries a reason that can be shown to the user; other
            // failures are logged and get a general sentence.
            try {
                std::rethrow_exception(failure);
            } catch (const Glacier2::PermissionDeniedException& refused) {
                reply(PasswordCheck::Refused, QString::fromStdString(refused.reason));
            } catch (...) {
                detail::logFailure(std::current_exception(), tr("Checking the password"));
                reply(PasswordCheck::Refused, tr("The master could not be asked."));
            }
        }));
}

void UserManager::addApiKey(std::shared_ptr<Strovex::ApiKey> apiKey, const QObject* context,
                            std::function<void(qlonglong, QString)> done)
{
    // Emits no error signal: the caller gets the new id, or 0 with a sentence when the call
    // failed. A null key gives 0 with no sentence.
    auto reply = usermanagerForContext(context, std::move(done));
    if (!apiKey || d->userManagerPrx.isNull()) {
        reply(0, QString());
        return;
    }
    d->userManagerPrx->addApiKeyAsync(apiKey, guarded(this, [reply](long long id) { reply(id, QString()); }),
                                      guarded(this, [reply](std::exception_ptr failure) {
                                          // What Ice said goes to the debug output (failureText);
                                          // the caller tells the sentence.
                                          reply(0, Rimefold::endedSentence(Rimefold::failureText(failure)));
                                      }));
}

void UserManager::updateApiKey(std::shared_ptr<Strovex::ApiKey> apiKey, const QObject* context,
                               std::function<void(qlonglong, bool)> done)
{
    auto reply = usermanagerForContext(context, std::move(done));
    if (!apiKey || d->userManagerPrx.isNull()) {
        // The id is passed back so that a caller with several updates under way can tell them
        // apart; a null key has none and gives 0.
        reply(apiKey ? apiKey->id : 0, false);
        return;
    }
    // Kept apart from the record, which the caller may still change while the request is out.
    const qlonglong id = apiKey->id;
    d->userManagerPrx->updateApiKeyAsync(apiKey, guarded(this, [reply, id](bool updated) { reply(id, updated); }),
                                         guarded(this, [reply, id](std::exception_ptr failure) {
                                             detail::logFailure(failure, tr("Changing the API key %1").arg(id));
                                             reply(id, false);
                                         }));
}

void UserManager::deleteApiKey(qlonglong apiKeyId, const QObject* context, std::function<void(qlonglong, bool)> done)
{
    auto reply = usermanagerForContext(context, std::move(done));
    if (d->userManagerPrx.isNull()) {
        // False covers both a refusal and a call that could not be made. The key leaves the cache
        // with the `apiKeyRemoved` push and not here.
        reply(apiKeyId, false);
        return;
    }
    d->userManagerPrx->deleteApiKeyAsync(apiKeyId,
                                         guarded(this, [reply, apiKeyId](bool deleted) { reply(apiKeyId, deleted); }),
                                         guarded(this, [reply, apiKeyId](std::exception_ptr failure) {
                                             detail::logFailure(failure, tr("Deleting the API key %1").arg(apiKeyId));
                                             reply(apiKeyId, false);
                                         }));
}

QString UserManager::apiKeySecret(qlonglong apiKeyId) const
{
    const auto key = d->apiKeys.value(apiKeyId);
    // The secret as held in the cached record, null for an unknown id. Callers should not log it;
    // `getKeyById` gives the text meant for display.
    return key ? key->key : QString();
}

} // namespace QsmClient

#include "moc_usermanager.cpp"
