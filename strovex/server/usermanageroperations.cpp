// The remote operations of the user manager: every one finds the calling user from the
// call's session, tests his rights and ranks, writes through the storage and announces
// the change once it is stored.
#include "strovex/server/usermanageri.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/heldpushes.h"
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/requestlimits.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Strovex {

namespace {

// Number of WriteScope objects open on this thread; it is thread_local, so a change on another
// thread does not count. The scope that finds it at 0 is the outermost one and does the key check
// and any reread for all those nested in it: cloneUser opens one at 0, the addUser it calls finds
// 1. keepKeyTextsWithinHolders reads it too, to leave its work to an open scope.
thread_local int writeDepth = 0;

// A client's record goes to the database and into later replies: one too large is
// refused like any record the master does not store.
template<class T>
bool storedFits(const Ice::Current& current, const T& value, const char* operation)
{
    // The size is measured for client calls alone; a call made by the server itself passes
    // whatever its size.
    if (!isClientCall(current) || storedItemFits(current.adapter ? current.adapter->getCommunicator() : nullptr, value))
        return true;
    qCWarning(usersLogCat).noquote() << QObject::tr("%1: the record is larger than the %2 KB stored for a client")
                                            .arg(QLatin1String(operation))
                                            .arg(requestLimits().maxStoredItemBytes / 1024);
    return false;
}

// Null while there is no master or it has no such manager. Callers decide what that means:
// _testRight, _mayHandOut, _mayActOnAccount and _mayPlaceBelow refuse, while _keepsAnAdministrator
// and _replaceKeysBeyondHolders find nothing to object to.
std::shared_ptr<ACLManagerI> aclManager()
{
    const auto master = MasterI::instance();
    return master ? master->aclManager() : nullptr;
}

// Decides in _updateUser whether the record is written at all and whether rightUserEdit is asked.
// The group lists are compared in order, so {1,2} against {2,1} counts as a change even though no
// membership is added or removed by it. A field added to User has to be added here, or a change of
// that field alone would be taken for no change.
bool sameUser(const User& a, const User& b)
{
    return a.id == b.id && a.hsetid == b.hsetid && a.additionalFields == b.additionalFields && a.name == b.name
        && a.isEnabled == b.isEnabled && a.createdOn == b.createdOn && a.modifiedOn == b.modifiedOn
        && a.groups == b.groups && a.firstname == b.firstname && a.lastname == b.lastname;
}

// SQLite counts the rows inserted, updated and deleted on the connection since it was opened.
// WriteScope compares two readings: 120 at the start and 123 at the end mean that rows were
// written, two equal ones that memory and database still agree. -1, which the counter itself does
// not give, stands for a failed query.
qint64 totalChanges(SqlDatabase* database)
{
    QList<QSqlRecord> rows;
    if (database->executeQuery(QStringLiteral("SELECT total_changes()"), {}, &rows) < 0 || rows.isEmpty())
        return -1;
    return rows.first().value(0).toLongLong();
}

} // namespace

// One change of several rows: a transaction that rolls back unless committed, and its
// pushes, sent once it is committed and dropped when it rolls back. When the outermost
// scope of a thread fails after rows were written, the stores are reread so that memory
// follows the rollback; the reread tells clients nothing of what the dropped pushes named,
// which they never heard of.
class UserManagerI::WriteScope
{
public:
    // Members are initialised in the order of their declaration, so writeDepth goes up after the
    // transaction and the hold on the pushes exist; should one of those throw, the count is
    // untouched. A transaction that did not start is not reported by an exception: whoever makes a
    // scope must ask isActive() before writing.
    explicit WriteScope(UserManagerI* manager)
        : _manager(manager)
        , _database(manager->_storage->database())
        , _transaction(_database)
        , _outermost(writeDepth++ == 0)
    {
        if (!_transaction.isActive())
            qCCritical(usersLogCat) << "Could not start a database transaction";
        else if (_outermost)
            _changesAtStart = totalChanges(_database);
    }

    // The order matters: the counter is read while the transaction is still open, then the rows
    // are rolled back, and only then are the stores reread, or memory would be filled with the
    // rows about to vanish. A nested scope that fails drops its pushes and leaves the reread to
    // the outermost one, which the callers here also leave uncommitted when a nested operation
    // fails.
    ~WriteScope()
    {
        --writeDepth;
        // Skipped when the transaction is no longer active: after a failed commit the reading
        // taken in commit() stands, and if the transaction never began both counts are still 0, so
        // nothing is reread.
        if (_outermost && !_committed && _transaction.isActive())
            _changesAtEnd = totalChanges(_database);
        _transaction.rollback();
        if (_committed)
            return;
        const QSet<QString> dropped = _pushes.drop();
        if (_outermost && _changesAtEnd != _changesAtStart) {
            const HeldPushes::Silence silence(dropped);
            _manager->_resyncAfterRollback();
        }
    }

    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    bool isActive() const { return _transaction.isActive(); }
    // The outermost scope first replaces key texts that have gone beyond their holders, so that
    // the new texts are stored in the same transaction as the change that made them necessary. If
    // that check fails, nothing is committed and the destructor rolls the whole change back.
    bool commit()
    {
        // Whatever the change took from an account, a key text it was given gives no more.
        if (_outermost && _transaction.isActive() && !_manager->_replaceKeysBeyondHolders())
            return false;
        // Read before the commit because a commit that fails may leave no active transaction for
        // the destructor to ask.
        if (_outermost && _transaction.isActive())
            _changesAtEnd = totalChanges(_database);
        _committed = _transaction.commit();
        if (_committed)
            _pushes.send();
        return _committed;
    }

private:
    UserManagerI* _manager;
    SqlDatabase* _database;
    SqlDatabase::Transaction _transaction;
    HeldPushes::Hold _pushes;
    bool _outermost;
    // The two readings of totalChanges, taken by the outermost scope. They mean something only as
    // a pair: when they are equal, a rollback has nothing in memory to correct.
    qint64 _changesAtStart = 0;
    qint64 _changesAtEnd = 0;
    bool _committed = false;
};

// Users and groups are reread first, then the access control lists, then the credentials. It runs
// inside the destructor of WriteScope, from which an exception must not escape; a runtime_error
// from the lists is therefore logged, and the credentials are still reread after it.
void UserManagerI::_resyncAfterRollback()
{
    qCCritical(usersLogCat) << "A change was rolled back; rereading users, access control lists and credentials";
    reload(true);
    const auto master = MasterI::instance();
    if (!master)
        return;
    try {
        if (const auto acl = master->aclManager())
            acl->reload();
    } catch (const std::runtime_error& error) {
        qCCritical(usersLogCat) << "Could not reread the access control lists:" << error.what();
    }
    if (const auto auth = master->authManager())
        auth->reload();
}

// A missing target, caller or list manager refuses. A true answer thus also proves that the caller
// is not null, which addGroup relies on when it reads caller->hsetid. Rights that concern no other
// object, such as rightUserAdd, are asked with the caller as his own target.
bool UserManagerI::_testRight(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& caller,
                              const QString& right) const
{
    const auto acl = aclManager();
    return target && caller && acl && acl->testRightForObject(target, caller, right);
}

// Ranks run downwards: the smaller number is the higher rank, so 10 stands above 20, and tests of
// the form "rank < caller's rank" refuse what is above the caller while equal ranks pass. Without
// a master or set manager each rank is 0. The default-made Ice::Current marks the look-up as the
// server's own.
long long UserManagerI::_setRank(long long hsetId) const
{
    const auto master = MasterI::instance();
    const auto hsets = master ? master->hSetManager() : nullptr;
    return hsets ? hsets->getHSet(hsetId, Ice::Current()).rank : 0;
}

// The caller's rank comes from his effective set, as the list manager works it out, not from the
// hsetid in his record. _bestMemberRank and _mayPlaceBelow, which judge members, use the record's
// hsetid instead.
long long UserManagerI::_userRank(const std::shared_ptr<User>& user) const
{
    const auto acl = aclManager();
    return acl ? _setRank(acl->getEffectiveUserHSetId(user)) : 0;
}

// Rank rules of a new or changed group; `operation` is "add" or "update".
bool UserManagerI::_checkGroupRanks(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& caller,
                                    const char* operation) const
{
    // The operation changes the wording of the warnings, not the rules.
    const bool add = qstrcmp(operation, "add") == 0;
    const long long callerRank = _userRank(caller);
    const long long groupRank = _setRank(group->hsetid);
    if (groupRank < callerRank) {
        qCWarning(usersLogCat).noquote()
            << (add ? tr("Unable to add group %1, the new rank is higher than the current user")
                    : tr("Unable to update group %1, the new rank is higher than the current user's one"))
                   .arg(group->name);
        return false;
    }
    // A group at the top has no parent to be compared with, so the caller's own rank is its one
    // limit.
    if (!group->parentGroup)
        return true;
    const auto parent = _storage->getGroup(*group->parentGroup);
    if (!parent) {
        qCWarning(usersLogCat).noquote() << (add ? tr("Unable to add group %1, parent group %2 doesn't exist")
                                                 : tr("Unable to update group %1, parent group %2 doesn't exist"))
                                                .arg(group->name)
                                                .arg(*group->parentGroup);
        return false;
    }
    const long long parentRank = _setRank(parent->hsetid);
    if (parentRank < callerRank) {
        qCWarning(usersLogCat).noquote()
            << (add ? tr("Unable to add group %1, the parent group rank is higher than the current user")
                    : tr("Unable to update group %1, the parent group rank is higher than the current user"))
                   .arg(group->name);
        return false;
    }
    if (parentRank > groupRank) {
        qCWarning(usersLogCat).noquote()
            << (add ? tr("Unable to add group %1, the new group rank is higher than the parent group rank")
                    : tr("Unable to update group %1, the new rank is higher than the parent group rank"))
                   .arg(group->name);
        return false;
    }
    return true;
}

// Whether the caller may change a membership of the group, checked before any row is
// written so that a refusal refuses the whole operation, and again where it is written.
// A new member gets the group's rights and its rank: only a caller who may hand out every
// one of them may make anyone (himself included) a member.
bool UserManagerI::_canChangeMembership(long long groupId, const std::shared_ptr<User>& caller, bool add,
                                        const char* operation) const
{
    const auto group = _storage->getGroup(groupId);
    if (!group) {
        qCWarning(usersLogCat).noquote() << tr("%1: no group with id %2").arg(QLatin1String(operation)).arg(groupId);
        return false;
    }
    if (!_testRight(group, caller, add ? rightGroupUsersAdd : rightGroupUsersRemove)) {
        qCWarning(usersLogCat).noquote() << tr("%1: membership change in group %2 refused")
                                                .arg(QLatin1String(operation))
                                                .arg(groupId);
        return false;
    }
    // Leaving a group hands out nothing, so rank and carried rights are tested for joining alone.
    // A caller may therefore be allowed to remove members from a group he could not add them to.
    if (!add)
        return true;
    if (_setRank(group->hsetid) < _userRank(caller)) {
        qCWarning(usersLogCat).noquote() << tr("%1: group %2 ranks above the current user: nobody joins it through him")
                                                .arg(QLatin1String(operation))
                                                .arg(groupId);
        return false;
    }
    return _mayHandOut(groupTarget(groupId), caller, operation);
}

// Whether the caller may make a user get every list of `subject`, a group or a set, which
// a membership or a user's set hands out: only one who may grant each of them there.
bool UserManagerI::_mayHandOut(const QString& subject, const std::shared_ptr<User>& caller, const char* operation) const
{
    const auto acl = aclManager();
    // Without a list manager the "?" stands in for a right that is lacking: the string is not
    // empty, so the answer is a refusal, and the log shows that no particular right was found.
    const QString lacking = acl ? acl->firstSubjectRightNotGrantable(subject, caller) : QStringLiteral("?");
    if (!lacking.isEmpty()) {
        qCWarning(usersLogCat).noquote() << tr("%1: %2 carries %3, which the current user does not hold")
                                                .arg(QLatin1String(operation), subject, lacking);
        return false;
    }
    return true;
}

// Guards what amounts to taking over or ending an account: renaming, enabling or disabling,
// setting a password, copying, deleting, and adding or deleting its keys. The caller passes if
// there is no right of the account that he could not grant himself; one such right is enough to
// refuse, and the first one found is logged. A null account is refused without a line.
bool UserManagerI::_mayActOnAccount(const std::shared_ptr<User>& account, const std::shared_ptr<User>& caller,
                                    const char* operation) const
{
    const auto acl = aclManager();
    if (!account)
        return false;
    const QString lacking = acl ? acl->firstHeldRightNotGrantable(account, caller) : QStringLiteral("?");
    if (lacking.isEmpty())
        return true;
    qCWarning(usersLogCat).noquote() << tr("%1: user %2 holds %3, which the current user does not: refused")
                                            .arg(QLatin1String(operation))
                                            .arg(account->id)
                                            .arg(lacking);
    return false;
}

// `account` is the record as it would be after the change, while the state before it is read from
// the storage. Pass a changed copy, not the stored record, or the two are alike and the test
// passes. It must run under the write gate together with the write it allows; otherwise two
// changes could each count on the other's administrator.
bool UserManagerI::_keepsAnAdministrator(const std::shared_ptr<User>& account, const char* operation) const
{
    const auto acl = aclManager();
    const auto stored = account ? _storage->getUser(account->id) : nullptr;
    // An account that is unknown, disabled or already lacks a right is not an administrator now,
    // so changing it cannot take the last one away.
    if (!acl || !stored || !stored->isEnabled || !acl->holdsEveryRight(stored))
        return true;
    if (account->isEnabled && account->name == stored->name && acl->holdsEveryRight(account))
        return true;
    // Refused only when the list is exactly this one account. With administrators {1, 4},
    // disabling 4 passes; the list is then {1}, and disabling, renaming or stripping 1 is refused.
    if (acl->administrators() != QList<long long>{stored->id})
        return true;
    qCWarning(usersLogCat).noquote() << tr("%1: user %2 is the last enabled account that holds every right: he stays "
                                           "enabled, named and holding them")
                                            .arg(QLatin1String(operation))
                                            .arg(stored->id);
    return false;
}

// Gives the owner his key as it is, another caller who holds every right the key with a record
// that he was given it, and anyone else a copy without the text. `holdsAll` starts empty and is
// filled at the first key of another user, so that a request for many keys judges the caller once.
// The caller of this method must hold the write gate.
std::shared_ptr<ApiKey> UserManagerI::_keyAsSeenBy(const std::shared_ptr<ApiKey>& key,
                                                   const std::shared_ptr<User>& caller,
                                                   std::optional<bool>& holdsAll) const
{
    if (!key || !caller || key->userId == caller->id)
        return key;
    // Whoever holds every right on every target lacks nothing the owner may come to hold;
    // anyone else could, once the owner is given more, log in with more than he holds.
    if (!holdsAll) {
        const auto acl = aclManager();
        const auto stored = _storage->getUser(caller->id);
        holdsAll = acl && stored && stored->isEnabled && acl->holdsEveryRight(stored);
    }
    // Recorded under the gate with the answer: a later loss of a right judges this text.
    if (*holdsAll && _storage->addApiKeyHolder(key->id, caller->id))
        return key;
    // The text is its owner's credential: the record travels without it.
    auto shown = std::static_pointer_cast<ApiKey>(key->ice_clone());
    shown->key = QString();
    return shown;
}

// Called where rights may have changed outside a WriteScope, as by a single addUserToGroup. The
// check and the replacement run under one hold of the write gate, which getApiKey also takes while
// it hands out a text, so no text is given between the two.
void UserManagerI::keepKeyTextsWithinHolders()
{
    // A change of the user manager judges the keys once, before it commits.
    if (writeDepth > 0)
        return;
    // The change that led here is already stored, so a failure of this check is logged and not
    // thrown to a caller who would take it for a failure of the change.
    try {
        const SqlDatabase::WriteLocker gate(_storage->database());
        _replaceKeysBeyondHolders();
    } catch (const std::exception& error) {
        qCCritical(usersLogCat) << "Could not check the holders of API keys:" << error.what();
    } catch (...) {
        qCCritical(usersLogCat) << "Could not check the holders of API keys";
    }
}

// Goes through the (key, holder) rows and gives a key a new text as soon as one of its holders was
// deleted, disabled or lacks a right that the owner holds. It must run under the write gate. False
// means that some text could not be replaced; the other keys are still handled, and
// WriteScope::commit then refuses the whole change.
bool UserManagerI::_replaceKeysBeyondHolders()
{
    const auto acl = aclManager();
    if (!acl)
        return true;
    const QList<QPair<qint64, qint64>> holders = _storage->getApiKeyHolders();
    // Holders are judged once per check; one who still holds every right lacks nothing any
    // owner holds (the common case: only such accounts are given others' texts).
    struct Holder
    {
        std::shared_ptr<User> user;
        bool holdsAll = false;
        QString gone; // deleted or disabled
    };
    // Both tables live for one run, since rights may differ at the next. A holder of ten keys is
    // read once, and the costly comparison of rights is made once per pair of owner and holder,
    // however many keys that owner has.
    QHash<qint64, Holder> judged;
    QHash<QPair<qint64, qint64>, QString> lacks; // (owner, holder): what he lacks
    bool ok = true;
    // The loop has no step of its own: the inner loop moves `row` past all rows of the current
    // key. This needs the rows of one key to lie next to each other. Rows (7,2), (7,3), (9,2) make
    // two passes, one for key 7 and one for key 9.
    for (int row = 0; row < holders.size();) {
        const qint64 keyId = holders[row].first;
        const auto key = _storage->getApiKey(keyId);
        const auto owner = key ? _storage->getUser(key->userId) : nullptr;
        qint64 holderId = 0;
        QString reason;
        for (; row < holders.size() && holders[row].first == keyId; ++row) {
            const qint64 id = holders[row].second;
            // Rows are passed over, yet still counted off, when the key or its owner is gone, when
            // a reason was already found, or when the holder is the owner himself. Leaving the
            // inner loop early instead would make the next pass start in the middle of the same
            // key.
            if (!owner || !reason.isEmpty() || id == owner->id)
                continue;
            auto holder = judged.find(id);
            if (holder == judged.end()) {
                Holder seen;
                seen.user = _storage->getUser(id);
                if (!seen.user)
                    seen.gone = tr("was deleted");
                else if (!seen.user->isEnabled)
                    seen.gone = tr("was disabled");
                else
                    seen.holdsAll = acl->holdsEveryRight(seen.user);
                holder = judged.insert(id, seen);
            }
            if (holder->holdsAll)
                continue;
            QString why = holder->gone;
            if (why.isEmpty()) {
                const QPair<qint64, qint64> pair{owner->id, id};
                auto known = lacks.constFind(pair);
                // An empty string in the table means "compared, lacks nothing", which differs from
                // a pair not yet in it.
                if (known == lacks.cend()) {
                    const QString lacking = acl->firstHeldRightNotGrantable(owner, holder->user);
                    known = lacks.insert(pair, lacking.isEmpty() ? QString() : tr("no longer holds %1").arg(lacking));
                }
                why = known.value();
            }
            if (!why.isEmpty()) {
                holderId = id;
                reason = why;
            }
        }
        if (reason.isEmpty())
            continue;
        // The old text logs in no more and its sessions end, as a deleted key's do; the
        // record, its id and its description stay.
        const QString text = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A failed replacement is remembered and the run goes on, without announcing a text that
        // was not stored.
        if (!_storage->replaceApiKeyText(keyId, text, QDateTime::currentSecsSinceEpoch())) {
            ok = false;
            continue;
        }
        qCWarning(usersLogCat).noquote()
            << tr("API key %1 of user %2 has a new text: user %3, who was given the old one, %4")
                   .arg(keyId)
                   .arg(owner->id)
                   .arg(holderId)
                   .arg(reason);
        Q_EMIT apiKeyRemoved(key->key);
        Q_EMIT apiKeyAdded(text);
        _announce(&_Strovex_UserManager::apiKeyChanged, apiKeyTarget(keyId), keyId);
        // Queued like the announcements, so within a WriteScope it goes out once the change is
        // committed. The lambda takes keyId by value because it may run long after this pass of
        // the loop.
        HeldPushes::push({apiKeyTarget(keyId)}, [this, keyId] { Q_EMIT apiKeyTextReplaced(keyId); });
    }
    return ok;
}

// Starts with the group itself and climbs to the top: for group 5 below 3 below 1 it gives 5, 3,
// 1. An unknown group gives an empty list. A group already in the list ends the climb, so parents
// that form a ring cannot keep it going for ever.
QList<long long> UserManagerI::_groupAndAncestors(long long groupId) const
{
    QList<long long> chain;
    for (auto group = _storage->getGroup(groupId); group && !chain.contains(group->id);
         group = group->parentGroup ? _storage->getGroup(*group->parentGroup) : nullptr)
        chain.append(group->id);
    return chain;
}

// Best means the smallest number: members of rank 30, 10 and 20 give 10. `exceptUser` leaves out
// the one who is just joining, whose own rank must not count as that of someone above him. When no
// member is found the result is `none`, which callers set to the largest value so that it outranks
// nothing.
long long UserManagerI::_bestMemberRank(const QList<long long>& groups, long long exceptUser, long long none) const
{
    long long best = none;
    for (long long groupId : groups) {
        const auto group = _storage->getGroup(groupId);
        for (long long member : group ? group->users : QList<long long>()) {
            const auto user = member == exceptUser ? nullptr : _storage->getUser(member);
            if (user)
                best = std::min(best, _setRank(user->hsetid));
        }
    }
    return best;
}

// Tests what `receiver`, whose best rank is `rank`, would come to manage if `groups` and `members`
// were put below it, and refuses if the caller could not grant that himself. Nothing is written.
// `changed` is a group whose new record is not yet stored; its new set is used in place of the
// stored one.
bool UserManagerI::_mayPlaceBelow(long long rank, const QList<long long>& groups, const QList<long long>& members,
                                  const QString& receiver, const std::shared_ptr<User>& caller, const char* operation,
                                  const std::shared_ptr<Group>& changed) const
{
    const auto acl = aclManager();
    if (!acl || !caller)
        return false;
    // A user who exists in memory alone, made a member of the given groups, so that the storage's
    // search for the groups below a user can be used for groups as well.
    auto probe = std::make_shared<User>();
    probe->groups = groups;
    const QList<qint64> below = _storage->getUserDescendantGroups(probe);
    // A set, so that a user who is in several of the groups is examined once.
    QSet<long long> users(members.begin(), members.end());
    QString lacking;
    for (qint64 groupId : below) {
        const auto group = _storage->getGroup(groupId);
        if (!group)
            continue;
        users.unite(QSet<long long>(group->users.begin(), group->users.end()));
        if (!acl->firstRightNotGrantable(groupTarget(groupId), receiver,
                                         acl->helper()->rightsFromNames({rightManageTarget}), caller)
                 .isEmpty()) {
            lacking = tr("the management of group %1").arg(groupId);
            break;
        }
        // What a group manages passes upwards only to someone who outranks it. With rank 10
        // against a group of 20 its managed targets are examined; with 20 against 20 they are not,
        // and the management of the group itself, tested above, is the one thing asked.
        const long long groupRank = _setRank(changed && changed->id == groupId ? changed->hsetid : group->hsetid);
        const QString target = rank < groupRank
            ? acl->firstManagedTargetNotGrantable(groupTarget(groupId), receiver, caller)
            : QString();
        if (!target.isEmpty()) {
            lacking = tr("the management of %1 through group %2").arg(target).arg(groupId);
            break;
        }
    }
    // Does not run at all if a group has already given a reason to refuse, and stops at the first
    // member whose managed targets the caller could not grant.
    for (auto it = users.cbegin(); lacking.isEmpty() && it != users.cend(); ++it) {
        const auto user = _storage->getUser(*it);
        if (user && rank < _setRank(user->hsetid)) {
            const QString target = acl->firstManagedTargetNotGrantable(userTarget(user->id), receiver, caller);
            if (!target.isEmpty())
                lacking = tr("the management of %1 through user %2").arg(target).arg(user->id);
        }
    }
    if (lacking.isEmpty())
        return true;
    qCWarning(usersLogCat).noquote() << tr("%1: it would give %2 %3, which the current user may not grant")
                                            .arg(QLatin1String(operation), receiver, lacking);
    return false;
}

// Shared by addUserToGroup and removeUserFromGroup, and through them by the operations that create
// or update users and groups. Those have tested the membership before writing, but it is tested
// again here with the same `current`, because a client can also call the two directly.
bool UserManagerI::_changeMembership(long long userId, long long groupId, bool add, const Ice::Current& current)
{
    const char* operation = add ? "addUserToGroup" : "removeUserFromGroup";
    if (!_canChangeMembership(groupId, callerOf(current), add, operation))
        return false;
    const auto member = _storage->getUser(userId);
    if (!member) {
        qCWarning(usersLogCat).noquote() << tr("%1: no user with id %2").arg(QLatin1String(operation)).arg(userId);
        return false;
    }
    // The new member manages the group and those below it, and what the members he
    // outranks manage; the members of the group and of those above it who outrank him
    // manage what he manages.
    if (add) {
        const auto caller = callerOf(current);
        const long long above = _bestMemberRank(_groupAndAncestors(groupId), userId,
                                                std::numeric_limits<long long>::max());
        // Two directions are tested. First the new member as receiver of the group and what is
        // below it; then the group as receiver of the new member, at the best rank found among the
        // others in it and above it. The largest value means there are no such others, and the
        // second test falls away.
        if (!_mayPlaceBelow(_setRank(member->hsetid), {groupId}, {}, userTarget(userId), caller, operation)
            || (above != std::numeric_limits<long long>::max()
                && !_mayPlaceBelow(above, {}, {userId}, groupTarget(groupId), caller, operation)))
            return false;
    }
    // The last administrator's check and the write under one hold of the write gate.
    const SqlDatabase::WriteLocker gate(_storage->database());
    if (!add) {
        // The storage hands out a copy: the stored record stays as it is.
        const auto after = _storage->getUser(userId);
        if (!after)
            return false;
        // Removing the group from the copy gives the record as it would be after the change, which
        // is what _keepsAnAdministrator expects.
        after->groups.removeAll(groupId);
        if (!_keepsAnAdministrator(after, operation))
            return false;
    }
    const bool changed = add ? _storage->addUserToGroup(userId, groupId)
                             : _storage->removeUserFromGroup(userId, groupId);
    if (!changed)
        return false;
    // A membership shows in both records, so both are announced.
    _announce(&_Strovex_UserManager::userChanged, userTarget(userId), userId);
    _announce(&_Strovex_UserManager::groupChanged, groupTarget(groupId), groupId);
    // Needed in both directions: an owner who joins a group may come to hold more than someone who
    // was given his key's text, and a holder who leaves one may come to hold less than the owner.
    keepKeyTextsWithinHolders();
    return true;
}

bool UserManagerI::addUserToGroup(long long userId, long long groupId, const Ice::Current& current)
{
    return _changeMembership(userId, groupId, true, current);
}

bool UserManagerI::removeUserFromGroup(long long userId, long long groupId, const Ice::Current& current)
{
    return _changeMembership(userId, groupId, false, current);
}

// Three cases: the server itself and whoever may enumerate everyone get all ids; another known
// caller gets himself and the members of the groups below him, plus those of his own groups if he
// holds rightUserEnumerateGroups; a client without a user gets an empty list.
LongList UserManagerI::getUsers(const Ice::Current& current) const
{
    QList<long long> ids;
    const auto caller = callerOf(current);
    if (!isClientCall(current) || _testRight(caller, caller, rightUserEnumerateAll)) {
        ids = _storage->getUsers();
    } else if (caller) {
        ids.append(caller->id);
        QList<long long> groups = _storage->getUserDescendantGroups(caller);
        if (_testRight(caller, caller, rightUserEnumerateGroups))
            groups += caller->groups;
        for (long long groupId : qAsConst(groups)) {
            if (const auto group = _storage->getGroup(groupId))
                ids += group->users;
        }
    }
    // std::unique drops equal neighbours only, so the sort has to come first. A user who is in two
    // groups, as 4 in 4, 2, 4, comes out once: 2, 4.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Follows the same rules as getUsers and adds one: whoever manages the user may read him. A user
// can thus be readable by id without being in the caller's list, which is why cloneUser asks for
// both. A change of the rules in one of the two methods has to be made in the other.
bool UserManagerI::mayReadUser(const std::shared_ptr<User>& caller, long long userId) const
{
    if (!caller)
        return false;
    if (caller->id == userId || _testRight(caller, caller, rightUserEnumerateAll))
        return true;
    QList<long long> groups = _storage->getUserDescendantGroups(caller);
    if (_testRight(caller, caller, rightUserEnumerateGroups))
        groups += caller->groups;
    for (long long groupId : qAsConst(groups)) {
        const auto group = _storage->getGroup(groupId);
        if (group && group->users.contains(userId))
            return true;
    }
    const auto acl = aclManager();
    return acl && acl->canUserManageTarget(userTarget(userId), caller);
}

// A group is read by its members (and those of the groups above it), by whoever lists
// every user, holds a right on the group or manages it: the rule of user reads.
bool UserManagerI::mayReadGroup(const std::shared_ptr<User>& caller, long long groupId) const
{
    if (!caller)
        return false;
    if (_storage->getUserDescendantGroups(caller).contains(groupId) || _testRight(caller, caller, rightUserEnumerateAll))
        return true;
    const auto group = _storage->getGroup(groupId);
    if (!group)
        return false;
    // Holding one of these four rights on the group is enough to read it.
    for (const QString& right : {rightGroupEdit, rightGroupDelete, rightGroupUsersAdd, rightGroupUsersRemove}) {
        if (_testRight(group, caller, right))
            return true;
    }
    const auto acl = aclManager();
    return acl && acl->canUserManageTarget(groupTarget(groupId), caller);
}

// The server gets the storage's list as it is. For a client each group goes through mayReadGroup,
// so the list and a read by id follow one rule.
LongList UserManagerI::getGroups(const Ice::Current& current) const
{
    if (!isClientCall(current))
        return _storage->getGroups();
    const auto caller = callerOf(current);
    if (!caller)
        return {};
    LongList ids;
    for (qint64 id : _storage->getGroups()) {
        if (mayReadGroup(caller, id))
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Null stands for both an unknown key and a refused one; the log has a line for the unknown one.
// The server itself gets the record with its text and leaves no holder record.
std::shared_ptr<ApiKey> UserManagerI::getApiKey(long long id, const Ice::Current& current) const
{
    const auto key = _storage->getApiKey(id);
    if (!key) {
        qCWarning(usersLogCat).noquote() << tr("getApiKey: no API key with id %1").arg(id);
        return nullptr;
    }
    if (!isClientCall(current))
        return key;
    const auto caller = callerOf(current);
    if (!_testRight(key, caller, rightApiKeyRead))
        return nullptr;
    // Held over both the judgement of the caller and the record that he was given the text. A
    // check of the holders takes the same gate, so it runs either before both or after both and
    // then sees the new row.
    const SqlDatabase::WriteLocker gate(_storage->database());
    std::optional<bool> holdsAll;
    return _keyAsSeenBy(key, caller, holdsAll);
}

// Built-in keys are left out for everybody, the server included. A client gets the keys on which
// he holds rightApiKeyRead; whether he also sees their texts is decided when he reads them.
LongList UserManagerI::getApiKeys(const Ice::Current& current) const
{
    const bool client = isClientCall(current);
    const auto caller = client ? callerOf(current) : nullptr;
    if (client && !caller)
        return {};
    QList<long long> ids;
    const QList<qint64> all = _storage->getApiKeys();
    for (qint64 id : all) {
        if (_storage->isApiKeyBuiltin(id))
            continue;
        if (caller) {
            const auto key = _storage->getApiKey(id);
            if (!key || !_testRight(key, caller, rightApiKeyRead))
                continue;
        }
        ids.append(id);
    }
    return ids;
}

// The reply may be shorter than the request: repeated ids are answered once, unknown and refused
// ones are left out. Callers must match the records by their id, not by their position.
ApiKeyList UserManagerI::getApiKeysFromIds(LongList ids, const Ice::Current& current) const
{
    const QString refusal = chargeListRequest(current, ids.size());
    if (!refusal.isEmpty())
        throw Error(refusal);
    const bool client = isClientCall(current);
    const auto caller = client ? callerOf(current) : nullptr;
    ApiKeyList keys;
    int unknown = 0;
    // The texts given and their holders' records go together: one transaction, which
    // holds the write gate, for all the keys read.
    std::optional<SqlDatabase::Transaction> holders;
    if (client)
        holders.emplace(_storage->database());
    std::optional<bool> holdsAll;
    for (long long id : uniqueIds(ids)) {
        const auto key = _storage->getApiKey(id);
        if (!key)
            ++unknown;
        else if (!client)
            keys.append(key);
        else if (_testRight(key, caller, rightApiKeyRead))
            keys.append(_keyAsSeenBy(key, caller, holdsAll));
    }
    // Unknown ids are the caller's mistake: one line for the whole request.
    if (unknown > 0)
        qCWarning(usersLogCat).noquote() << tr("getApiKeysFromIds: %1 unknown API key ids").arg(unknown);
    // Tested before the commit: if the reply is refused, no text has left and the transaction is
    // left uncommitted, so nobody is recorded as the holder of a text he did not get.
    if (!replyFits(current.adapter ? current.adapter->getCommunicator() : nullptr, keys))
        throw Error(tr("The reply to this request would be too large; ask for fewer ids."));
    if (holders && !holders->commit()) {
        // Unrecorded, a text leaves only for its owner.
        for (auto& key : keys) {
            // The caller cannot be null here: a key enters a client's list only after _testRight,
            // which refuses a null caller. Replacing the list's pointer by a clone leaves the
            // object that the storage returned as it is.
            if (key->userId != caller->id && !key->key.isEmpty()) {
                key = std::static_pointer_cast<ApiKey>(key->ice_clone());
                key->key = QString();
            }
        }
    }
    return keys;
}

// A name is told to whoever may read the user, sees his sessions (the session right),
// reads one of his keys, or meets him on the platform (setMetUsers). The readers' sets are
// made once per request, so that each id costs a look-up; an unknown id costs no more and
// writes nothing, and one line tells how many there were.
StringList UserManagerI::getUserNames(LongList ids, const Ice::Current& current) const
{
    const QString refusal = chargeListRequest(current, ids.size());
    if (!refusal.isEmpty())
        throw Error(refusal);
    const bool client = isClientCall(current);
    const auto caller = client ? callerOf(current) : nullptr;
    const bool everyone = !client || (caller && _testRight(caller, caller, rightUserEnumerateAll));
    QSet<long long> known;
    bool online = false;
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    if (caller && !everyone) {
        for (long long id : getUsers(current))
            known.insert(id);
        for (qint64 keyId : _storage->getApiKeys()) {
            const auto key = _storage->getApiKey(keyId);
            if (key && !_storage->isApiKeyBuiltin(keyId) && _testRight(key, caller, rightApiKeyRead))
                known.insert(key->userId);
        }
        if (_metUsers)
            known.unite(_metUsers(caller->id));
        // True only if there is a session manager, which is what allows the loop below to use
        // `sessions` without testing it again.
        online = sessions && _testRight(caller, caller, rightUserSession);
    }
    const auto acl = aclManager();
    QHash<long long, QString> answered;
    int unknown = 0;
    StringList names;
    names.reserve(ids.size());
    for (long long id : ids) {
        // A repeated id is answered from here, so it costs no second test and counts once among
        // the unknown ones.
        const auto done = answered.constFind(id);
        if (done != answered.cend()) {
            names.append(done.value());
            continue;
        }
        QString name;
        const QString stored = _storage->getUserName(id);
        // isNull, not isEmpty: a null name means there is no such user.
        if (stored.isNull()) {
            ++unknown;
        } else if (everyone
                   || (caller
                       && (known.contains(id) || (online && sessions->isLoggedIn(id))
                           || (acl && acl->canUserManageTarget(userTarget(id), caller))))) {
            name = stored;
        }
        answered.insert(id, name);
        names.append(name);
    }
    if (unknown > 0)
        qCDebug(usersLogCat).noquote() << tr("getUserNames: %1 unknown user ids").arg(unknown);
    if (!replyFits(current.adapter ? current.adapter->getCommunicator() : nullptr, names))
        throw Error(tr("The reply to this request would be too large; ask for fewer ids."));
    return names;
}

// Gives the new id, or 0 when the user was not added. Whatever can refuse the addition beforehand
// is tested before the WriteScope opens; from there on each early return rolls back the user, his
// memberships, his default rights and his password together.
long long UserManagerI::addUser(std::shared_ptr<User> user, QString password, const Ice::Current& current)
{
    if (!storedFits(current, user, "addUser") || !storedFits(current, password, "addUser"))
        return 0;
    const auto caller = callerOf(current);
    if (!user || !_testRight(caller, caller, rightUserAdd)) {
        qCWarning(usersLogCat) << tr("addUser: permission denied");
        return 0;
    }
    if (password.isEmpty()) {
        qCCritical(usersLogCat) << QObject::tr("Can't add a user with an empty password");
        return 0;
    }
    // -1 asks the server to choose, and it takes the lowest set. This comes before the rank test
    // so that the set really used is the one judged.
    if (user->hsetid == -1) {
        const auto master = MasterI::instance();
        user->hsetid = master && master->hSetManager() ? master->hSetManager()->lowestHSetId() : -1;
    }
    if (_setRank(user->hsetid) < _userRank(caller)) {
        qCWarning(usersLogCat).noquote()
            << tr("Unable to add user %1, the new rank is higher than the current user's one").arg(user->name);
        return 0;
    }
    if (!_mayHandOut(hsetSubject(user->hsetid), caller, "addUser"))
        return 0;
    if (_userExists(user->name)) {
        qCWarning(usersLogCat).noquote() << tr("addUser: a user named %1 already exists").arg(user->name);
        return 0;
    }
    // No result is tested here, so this call can stop the addition only by throwing; it has to
    // stay before the first write.
    _refuseLookalike(user->name, 0, "addUser");
    // The memberships wanted are kept apart from the record, which is then handed to the storage
    // and to the code that sets the default rights.
    const QList<long long> groups = user->groups;
    for (long long group : groups) {
        if (!_canChangeMembership(group, caller, true, "addUser"))
            return 0;
    }

    WriteScope scope(this);
    if (!scope.isActive())
        return 0;
    const qint64 id = _storage->addUser(user);
    if (id == 0)
        return 0;
    _announce(&_Strovex_UserManager::userAdded, userTarget(id), id);
    // addUserToGroup makes its full tests here, now that the user has an id; the loop above could
    // judge the group and the caller alone.
    for (long long group : groups) {
        if (!addUserToGroup(id, group, current))
            return 0;
    }
    const auto master = MasterI::instance();
    if (master)
        master->setDefaultRightsForNewUser(user, caller);
    const auto auth = master ? master->authManager() : nullptr;
    // A user without his password is not kept: the whole addition rolls back.
    if (!auth || !auth->setPassword(user->name.toStdString(), password.toStdString(), caller))
        return 0;
    return scope.commit() ? id : 0;
}

// The refusal of an own-password change is paid for on the calling thread, by the work of a check
// that cannot succeed. updateUserAsync does the same work on the login gate's threads.
bool UserManagerI::updateUser(std::shared_ptr<User> user, QString password, const Ice::Current& current)
{
    bool ownRefused = false;
    const bool done = _updateUser(user, password, current, &ownRefused);
    if (ownRefused)
        PasswordHash::verifyNothing(password);
    return done;
}

// A refused change of one's own password is a failed check of it: it waits its turn at the
// login gate, on the gate's threads at the pace of the caller's own checks, and counts as
// their failure; the request thread is free at once.
void UserManagerI::updateUserAsync(std::shared_ptr<User> user, QString password, std::function<void(bool)> response,
                                   std::function<void(std::exception_ptr)> exception, const Ice::Current& current)
{
    try {
        bool ownRefused = false;
        const bool done = _updateUser(user, password, current, &ownRefused);
        const auto master = MasterI::instance();
        const auto gate = master ? master->loginGate() : nullptr;
        // Looked up for a refused own password alone, so a null caller covers the ordinary case
        // too: the answer is then given at once. The same happens without a login gate, after the
        // work of the check was done here.
        const auto caller = ownRefused ? callerOf(current) : nullptr;
        if (!caller || !gate) {
            if (ownRefused)
                PasswordHash::verifyNothing(password);
            response(done);
            return;
        }
        // Both callbacks given to the gate must be able to answer, and the gate may run them after
        // this method has returned, so the response is moved into shared storage. `response`
        // itself must not be used from here on.
        auto answer = std::make_shared<std::function<void(bool)>>(std::move(response));
        // The argument is ignored: however the gate ends its check, the change was refused and the
        // answer is false.
        const auto refuse = [answer](bool) {
            try {
                (*answer)(false);
            } catch (...) {
                // The communicator is gone: nobody waits for the answer.
            }
        };
        // The check given to the gate does the work of a digest and reports failure, under the
        // name of the caller's own account. If submit does not take it, no callback is waited for
        // and the refusal is sent directly.
        if (!gate->submit(
                LoginCheckI::ownAccount(caller->name.toStdString()), std::string(),
                [password] {
                    PasswordHash::verifyNothing(password);
                    return false;
                },
                [refuse] { refuse(false); }, refuse))
            refuse(false);
    } catch (...) {
        exception(std::current_exception());
    }
}

// Compares the wanted record with the stored one and asks only for the rights that the differences
// need: a new password with an unchanged record does not ask for rightUserEdit and does not write
// the record. `ownRefused` is set in one case and otherwise left alone, so callers must start it
// at false.
bool UserManagerI::_updateUser(const std::shared_ptr<User>& user, const QString& password, const Ice::Current& current,
                               bool* ownRefused)
{
    if (!storedFits(current, user, "updateUser") || !storedFits(current, password, "updateUser"))
        return false;
    if (!user)
        return false;
    const auto stored = _storage->getUser(user->id);
    if (!stored) {
        qCWarning(usersLogCat).noquote() << tr("updateUser: no user with id %1").arg(user->id);
        return false;
    }
    const auto caller = callerOf(current);
    const bool unchanged = sameUser(*user, *stored);
    const bool enabledChanged = user->isEnabled != stored->isEnabled;
    if (!unchanged) {
        if (!_testRight(stored, caller, rightUserEdit)) {
            qCWarning(usersLogCat) << tr("updateUser: permission denied");
            return false;
        }
        if (enabledChanged && caller && caller->id == user->id) {
            qCWarning(usersLogCat) << tr("updateUser: trying to disable current user's account. Forbidden...");
            return false;
        }
        // A new name or a switch of the account on or off asks more than rightUserEdit: a client
        // must also be able to grant whatever the account holds. The stored record is judged, so
        // the client cannot make the account look weaker by what he sends.
        if ((enabledChanged || user->name != stored->name) && isClientCall(current)
            && !_mayActOnAccount(stored, caller, "updateUser"))
            return false;
        if (_setRank(user->hsetid) < _userRank(caller)) {
            qCWarning(usersLogCat).noquote()
                << tr("Unable to update user %1, the new rank is higher than the current user's one").arg(user->name);
            return false;
        }
        // Asked only when the set changes; keeping a set that the caller could not hand out is no
        // new grant.
        if (user->hsetid != stored->hsetid && !_mayHandOut(hsetSubject(user->hsetid), caller, "updateUser"))
            return false;
        if (user->name != stored->name && _userExists(user->name)) {
            qCWarning(usersLogCat).noquote() << tr("updateUser: a user named %1 already exists").arg(user->name);
            return false;
        }
        if (user->name != stored->name)
            _refuseLookalike(user->name, user->id, "updateUser");
    }
    // With stored groups 1, 2, 3 and wanted groups 2, 3, 4, group 1 is removed and 4 added; 2 and
    // 3 are not touched and need no membership right.
    QList<long long> removedGroups, addedGroups;
    for (long long group : qAsConst(stored->groups)) {
        if (!user->groups.contains(group))
            removedGroups.append(group);
    }
    for (long long group : qAsConst(user->groups)) {
        if (!stored->groups.contains(group))
            addedGroups.append(group);
    }
    for (long long group : qAsConst(removedGroups)) {
        if (!_canChangeMembership(group, caller, false, "updateUser"))
            return false;
    }
    for (long long group : qAsConst(addedGroups)) {
        if (!_canChangeMembership(group, caller, true, "updateUser"))
            return false;
    }
    if (!password.isEmpty() && !_testRight(stored, caller, rightUserPassword)) {
        qCWarning(usersLogCat) << tr("updateUser: permission denied");
        return false;
    }
    if (!password.isEmpty() && isClientCall(current) && !_mayActOnAccount(stored, caller, "updateUser"))
        return false;
    // A session changes its own user's password only after the master checked the current
    // one (its own-password check, which costs and counts as a login); refused, it costs
    // what a wrong login does.
    if (!password.isEmpty() && isClientCall(current) && caller && caller->id == stored->id) {
        // The proof is taken after the other rights have been tested, so a request that they
        // refuse does not reach it.
        const auto master = MasterI::instance();
        const auto auth = master ? master->authManager() : nullptr;
        if (!auth || !auth->takeOwnPasswordProof(current)) {
            *ownRefused = true;
            qCWarning(usersLogCat) << tr("updateUser: changing one's own password needs the current one");
            return false;
        }
    }

    WriteScope scope(this);
    if (!scope.isActive())
        return false;
    // Whoever calls: the last account holding every right keeps them, his name and his use.
    // Checked under the scope's write gate, so that two changes cannot each leave the other
    // the last one.
    if (!_keepsAnAdministrator(user, "updateUser"))
        return false;
    if (!unchanged) {
        if (!_storage->updateUser(user))
            return false;
        _announce(&_Strovex_UserManager::userChanged, userTarget(user->id), user->id);
        for (long long group : qAsConst(removedGroups)) {
            if (!removeUserFromGroup(user->id, group, current))
                return false;
        }
        for (long long group : qAsConst(addedGroups)) {
            if (!addUserToGroup(user->id, group, current))
                return false;
        }
        // Emitted before the password is set, because setPassword below addresses the account by
        // its new name.
        if (user->name != stored->name)
            Q_EMIT userRenamed(stored->name, user->name);
    }
    if (!password.isEmpty()) {
        const auto master = MasterI::instance();
        const auto auth = master ? master->authManager() : nullptr;
        if (!auth || !auth->setPassword(user->name.toStdString(), password.toStdString(), caller)) {
            qCCritical(usersLogCat).noquote() << QObject::tr("Unable to change password for %1").arg(user->name);
            return false;
        }
    }
    if (!scope.commit())
        return false;
    // Only once stored: it ends the user's sessions, which a rolled-back change must not.
    if (!unchanged && enabledChanged)
        Q_EMIT userDisabled(user->id);
    return true;
}

// The server's own call passes over the tests of the caller but not the one for the last
// administrator. The user's keys, his record and the lists that name him go in one transaction: a
// failure at one of them keeps them all.
bool UserManagerI::deleteUser(long long id, const Ice::Current& current)
{
    const auto stored = _storage->getUser(id);
    if (!stored) {
        qCWarning(usersLogCat).noquote() << tr("deleteUser: no user with id %1").arg(id);
        return false;
    }
    if (isClientCall(current)) {
        const auto caller = callerOf(current);
        if (caller && caller->id == id) {
            qCWarning(usersLogCat) << tr("deleteUser: trying to delete current user's account. Forbidden...");
            return false;
        }
        if (!_testRight(stored, caller, rightUserDelete)) {
            qCWarning(usersLogCat) << tr("deleteUser: permission denied");
            return false;
        }
        if (!_mayActOnAccount(stored, caller, "deleteUser"))
            return false;
    }
    const auto acl = aclManager();
    WriteScope scope(this);
    if (!scope.isActive())
        return false;
    // _keepsAnAdministrator compares the stored record with one after the change. A deleted user
    // has none, so a disabled copy stands for him.
    auto gone = std::static_pointer_cast<User>(stored->ice_clone());
    gone->isEnabled = false;
    if (!_keepsAnAdministrator(gone, "deleteUser"))
        return false;
    // Every key of the user goes, whether or not the caller may read it.
    const QList<qint64> keys = _storage->getApiKeys();
    for (qint64 keyId : keys) {
        const auto key = _storage->getApiKey(keyId);
        // The default-made Ice::Current makes this the server's own call, which deleteApiKey does
        // not test for rights. Its WriteScope is nested in the one above, so the keys come back if
        // the user cannot be deleted.
        if (key && key->userId == id && !deleteApiKey(keyId, Ice::Current()))
            return false;
    }
    if (!_storage->deleteUser(id))
        return false;
    _announce(&_Strovex_UserManager::userRemoved, userTarget(id), id);
    Q_EMIT userRemoved(stored->name);
    const QString target = userTarget(id);
    // The user may appear in lists in two roles, as the one who holds rights and as the one they
    // are held on; both have to go, and a failure of either rolls the deletion back.
    if (acl && (!acl->subjectRemoved(target) || !acl->targetRemoved(target)))
        return false;
    return scope.commit();
}

// Gives the ids of the copies made. Each copy has its own outermost scope, so a failure ends the
// loop but keeps the earlier ones: the list can be shorter than cloneCount, and callers should
// compare the two.
LongList UserManagerI::cloneUser(std::shared_ptr<User> user, int cloneCount, QString password, bool inheritGroups,
                                 const Ice::Current& current)
{
    LongList ids;
    if (!storedFits(current, user, "cloneUser"))
        return ids;
    if (!user || cloneCount <= 0)
        return ids;
    // Each copy is a slow password digest and several writes on a server thread, which
    // goes on after the caller gave up waiting.
    const int maxCount = requestLimits().maxCloneCount;
    if (isClientCall(current) && cloneCount > maxCount)
        throw Error(tr("At most %1 copies of a user are made at once; %2 were asked.").arg(maxCount).arg(cloneCount));
    const auto acl = aclManager();
    // The copies are of the stored record, which the caller must be able to see, and carry
    // only the rights he may hand out himself.
    const auto source = _storage->getUser(user->id);
    const auto caller = callerOf(current);
    if (!source) {
        qCWarning(usersLogCat).noquote() << tr("cloneUser: no user with id %1").arg(user->id);
        return ids;
    }
    if (isClientCall(current)) {
        const bool visible = caller
            && (getUsers(current).contains(source->id)
                || (acl && acl->canUserManageTarget(userTarget(source->id), caller)));
        if (!visible || !_testRight(caller, caller, rightUserAdd)) {
            qCWarning(usersLogCat) << tr("cloneUser: permission denied");
            return ids;
        }
        if (!_mayActOnAccount(source, caller, "cloneUser"))
            return ids;
    }
    const QString baseName = source->name;
    const QString sourceTarget = userTarget(source->id);
    // Not set back between copies, so names already tried are not tried again. With a source named
    // ops and ops_2 already taken, three copies become ops_1, ops_3 and ops_4.
    int suffix = 1;
    for (int made = 0; made < cloneCount; ++made) {
        auto copy = source->ice_clone();
        copy->id = 0;
        QString name;
        do {
            name = QStringLiteral("%1_%2").arg(baseName).arg(suffix++);
        } while (!_lookalikeOf(name).isEmpty());
        copy->name = name;
        // addUser would join each group left in the record. Emptied here, the memberships follow
        // below, and only if inheritGroups asks for them.
        copy->groups.clear();

        // Encloses the scope that addUser opens, so the user, his groups and his rights are
        // committed together or not at all.
        WriteScope scope(this);
        const qint64 id = scope.isActive() ? addUser(copy, password, current) : 0;
        bool ok = id != 0;
        if (ok && inheritGroups) {
            for (long long group : qAsConst(source->groups)) {
                if (!addUserToGroup(id, group, current)) {
                    ok = false;
                    break;
                }
            }
        }
        if (ok && acl) {
            const AccessControlList rights = acl->getACL(sourceTarget, sourceTarget, Ice::Current());
            const QString copyTarget = userTarget(id);
            // The rights the copy already has on itself after addUser. They are not tested against
            // the caller again.
            const QList<qint64> given = acl->getACL(copyTarget, copyTarget, Ice::Current()).rights;
            QList<qint64> copied;
            // For a source with rights 1, 2, 3, a copy already given 1 and a client who may grant
            // 2 alone, the result is 1, 2: the first is kept as given, the second as grantable,
            // and 3 is left out with a warning. A right left out does not stop the copy.
            for (qint64 right : rights.rights) {
                if (isClientCall(current) && !given.contains(right)
                    && !acl->firstRightNotGrantable(copyTarget, copyTarget, {right}, caller).isEmpty()) {
                    qCWarning(usersLogCat).noquote() << tr("cloneUser: %1 is not copied, the caller does not hold it")
                                                            .arg(acl->helper()->nameFromRight(right));
                    continue;
                }
                copied.append(right);
            }
            if (!copied.isEmpty() && !acl->setACL(copyTarget, copyTarget, copied, copy->hsetid, Ice::Current()))
                qWarning().noquote() << tr("Failed to set ACL for target %1").arg(copyTarget);
        }
        // If something failed, commit is not tried, and leaving the loop body rolls this copy
        // back.
        if (!ok || !scope.commit()) {
            qCCritical(usersLogCat).noquote()
                << QObject::tr("Error while cloning user number %1 / %2").arg(made).arg(cloneCount);
            break;
        }
        ids.append(id);
    }
    return ids;
}

long long UserManagerI::addGroup(std::shared_ptr<Group> group, const Ice::Current& current)
{
    if (!storedFits(current, group, "addGroup"))
        return 0;
    const auto caller = callerOf(current);
    if (!group || !_testRight(caller, caller, rightGroupAdd)) {
        qCWarning(usersLogCat) << tr("addGroup: permission denied");
        return 0;
    }
    // -1 gives the group the caller's own set, whereas addUser picks the lowest one. It is filled
    // in before the rank rules are tested, which need a real set.
    if (group->hsetid == -1)
        group->hsetid = caller->hsetid;
    if (!_checkGroupRanks(group, caller, "add"))
        return 0;
    const QList<long long> members = group->users;
    // Tested before the group is written, so that one unknown member refuses the whole request
    // without a rollback.
    for (long long member : members) {
        if (!_storage->getUser(member)) {
            qCWarning(usersLogCat).noquote() << tr("addUserToGroup: no user with id %1").arg(member);
            return 0;
        }
    }

    WriteScope scope(this);
    if (!scope.isActive())
        return 0;
    const qint64 id = _storage->addGroup(group);
    if (id == 0)
        return 0;
    _announce(&_Strovex_UserManager::groupAdded, groupTarget(id), id);
    // The default rights come before the members: addUserToGroup tests the caller's
    // rightGroupUsersAdd on this very group, so its lists have to be in place by then.
    if (const auto master = MasterI::instance())
        master->setDefaultRightsForNewGroup(group, caller);
    for (long long member : members) {
        if (!addUserToGroup(member, id, current))
            return 0;
    }
    return scope.commit() ? id : 0;
}

bool UserManagerI::updateGroup(std::shared_ptr<Group> group, const Ice::Current& current)
{
    if (!storedFits(current, group, "updateGroup"))
        return false;
    if (!group)
        return false;
    const auto stored = _storage->getGroup(group->id);
    if (!stored) {
        qCWarning(usersLogCat).noquote() << tr("updateGroup: no group with id %1").arg(group->id);
        return false;
    }
    const auto caller = callerOf(current);
    // The rights on the group as stored, not as the client describes it.
    if (!_testRight(stored, caller, rightGroupEdit)) {
        qCWarning(usersLogCat) << tr("updateGroup: permission denied");
        return false;
    }
    // Both tests need the group as it is still stored, one for its parent, the other for its old
    // rank and place, so they come before the write.
    if (!_checkGroupRanks(group, caller, "update") || !_mayMoveGroup(stored, group, caller))
        return false;
    // Stored members 1, 2 and wanted members 2, 3 give 1 as removed and 3 as added. The two lists
    // are then applied one user at a time by the membership operations, which keep both records in
    // step and announce them.
    QList<long long> removed, added;
    for (long long member : qAsConst(stored->users)) {
        if (!group->users.contains(member))
            removed.append(member);
    }
    for (long long member : qAsConst(group->users)) {
        if (!stored->users.contains(member))
            added.append(member);
    }
    // Asked once per direction, not per member, since the test concerns the group and the caller
    // alone.
    if ((!removed.isEmpty() && !_canChangeMembership(group->id, caller, false, "updateGroup"))
        || (!added.isEmpty() && !_canChangeMembership(group->id, caller, true, "updateGroup")))
        return false;
    for (long long member : qAsConst(removed)) {
        const auto user = _storage->getUser(member);
        if (!user)
            continue;
        auto after = std::static_pointer_cast<User>(user->ice_clone());
        after->groups.removeAll(group->id);
        // An early refusal, before anything is written. removeUserFromGroup tests again under the
        // write gate, and that answer decides.
        if (!_keepsAnAdministrator(after, "updateGroup"))
            return false;
    }

    WriteScope scope(this);
    if (!scope.isActive() || !_storage->updateGroup(group))
        return false;
    _announce(&_Strovex_UserManager::groupChanged, groupTarget(group->id), group->id);
    for (long long member : qAsConst(removed)) {
        if (!removeUserFromGroup(member, group->id, current))
            return false;
    }
    for (long long member : qAsConst(added)) {
        if (!addUserToGroup(member, group->id, current))
            return false;
    }
    return scope.commit();
}

// The members of a group's new parent and of the groups above it get the management of the
// group and of those below it, and of what they and their members manage where they outrank
// them; a new rank of the group does the same for those above it who then outrank it.
bool UserManagerI::_mayMoveGroup(const std::shared_ptr<Group>& stored, const std::shared_ptr<Group>& group,
                                 const std::shared_ptr<User>& caller) const
{
    // The first comparison finds a parent gained or lost. The second is reached only when both
    // records have a parent or neither has, so stored->parentGroup holds a value when it is read.
    const bool moved = bool(stored->parentGroup) != bool(group->parentGroup)
        || (group->parentGroup && *group->parentGroup != *stored->parentGroup);
    if (!moved && group->hsetid == stored->hsetid)
        return true;
    // The new parent must not be found below the group: with 3 below 5, making 3 the parent of 5
    // would close a ring, and it is refused.
    if (moved && group->parentGroup) {
        auto probe = std::make_shared<User>();
        probe->groups = {group->id};
        if (_storage->getUserDescendantGroups(probe).contains(*group->parentGroup)) {
            qCWarning(usersLogCat).noquote()
                << tr("Unable to update group %1, a group cannot be below itself").arg(group->name);
            return false;
        }
    }
    QList<long long> above = group->parentGroup ? _groupAndAncestors(*group->parentGroup) : QList<long long>();
    const long long none = std::numeric_limits<long long>::max();
    if (moved) {
        const long long rank = _bestMemberRank(above, -1, none);
        // A rank other than `none` proves that there are members above, hence a parent, so
        // parentGroup can be read. `group` is passed along because the storage still has its old
        // rank.
        if (rank != none
            && !_mayPlaceBelow(rank, {group->id}, {}, groupTarget(*group->parentGroup), caller, "updateGroup", group))
            return false;
    }
    if (group->hsetid == stored->hsetid)
        return true;
    // For a change of rank the group's own members count too: they may come to outrank the group
    // they are in. If the best of them has rank 20 and the group goes from 10 to 30, then 20 < 30
    // holds and what the group manages would pass to them.
    above.prepend(group->id);
    const long long rank = _bestMemberRank(above, -1, none);
    const auto acl = aclManager();
    const QString target = rank < _setRank(group->hsetid) && acl
        ? acl->firstManagedTargetNotGrantable(groupTarget(group->id), groupTarget(group->id), caller)
        : QString();
    if (target.isEmpty())
        return true;
    qCWarning(usersLogCat).noquote()
        << tr("Unable to update group %1, its new rank would give the members above it the management of %2, "
              "which the current user may not grant")
               .arg(group->name, target);
    return false;
}

// Only a group without members is deleted; they have to be removed first, which asks for
// rightGroupUsersRemove and keeps the test for the last administrator in force.
bool UserManagerI::deleteGroup(long long id, const Ice::Current& current)
{
    const auto stored = _storage->getGroup(id);
    if (!stored) {
        qCWarning(usersLogCat).noquote() << tr("deleteGroup: no group with id %1").arg(id);
        return false;
    }
    if (!_testRight(stored, callerOf(current), rightGroupDelete)) {
        qCWarning(usersLogCat) << tr("deleteGroup: permission denied");
        return false;
    }
    if (!stored->users.isEmpty()) {
        qCWarning(usersLogCat) << tr("deleteGroup: the group is not empty");
        return false;
    }
    const auto acl = aclManager();
    WriteScope scope(this);
    if (!scope.isActive() || !_storage->deleteGroup(id))
        return false;
    _announce(&_Strovex_UserManager::groupRemoved, groupTarget(id), id);
    const QString target = groupTarget(id);
    // The group is taken out of the lists both as a holder of rights and as a target; if either
    // fails, the group stays.
    if (acl && (!acl->subjectRemoved(target) || !acl->targetRemoved(target)))
        return false;
    return scope.commit();
}

// There is no key yet to hold rights on, so the right is asked on the owner, who may be someone
// other than the caller. The text and the set sent by the client are overwritten, the set with the
// owner's.
long long UserManagerI::addApiKey(std::shared_ptr<ApiKey> apiKey, const Ice::Current& current)
{
    if (!storedFits(current, apiKey, "addApiKey"))
        return 0;
    if (!apiKey)
        return 0;
    const auto owner = _storage->getUser(apiKey->userId);
    if (!owner) {
        qCWarning(usersLogCat).noquote() << tr("addApiKey: unable to find user with id %1").arg(apiKey->userId);
        return 0;
    }
    const auto caller = callerOf(current);
    if (!_testRight(owner, caller, rightApiKeyAdd)) {
        qCWarning(usersLogCat) << tr("addApiKey: permission denied");
        return 0;
    }
    // A key logs in as its owner.
    if (isClientCall(current) && !_mayActOnAccount(owner, caller, "addApiKey"))
        return 0;
    // The server alone chooses key texts: 122 random bits.
    apiKey->key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    apiKey->hsetid = owner->hsetid;

    WriteScope scope(this);
    if (!scope.isActive())
        return 0;
    // Counted under the write gate that the transaction holds: keys added at once by
    // several sessions count each other.
    const int maxKeys = requestLimits().maxApiKeysPerUser;
    int owned = 0;
    for (qint64 keyId : _storage->getApiKeys()) {
        const auto key = _storage->isApiKeyBuiltin(keyId) ? nullptr : _storage->getApiKey(keyId);
        owned += key && key->userId == owner->id ? 1 : 0;
    }
    // With a limit of 3, an owner of 2 keys may add one and an owner of 3 may not; built-in keys
    // are not counted. The throw leaves the scope before a row was written, so no reread of the
    // stores follows.
    if (owned >= maxKeys) {
        qCWarning(usersLogCat).noquote()
            << tr("addApiKey: user %1 already has %2 API keys, the most one account may have").arg(owner->id).arg(owned);
        throw Error(tr("%1 already has %2 API keys, the most one account may have; delete one before adding another.")
                        .arg(owner->name)
                        .arg(maxKeys));
    }
    const qint64 id = _storage->addApiKey(apiKey);
    if (id == 0)
        return 0;
    _announce(&_Strovex_UserManager::apiKeyAdded, apiKeyTarget(id), id);
    Q_EMIT apiKeyAdded(apiKey->key);
    if (const auto master = MasterI::instance())
        master->setDefaultRightsForNewApiKey(apiKey, caller);
    return scope.commit() ? id : 0;
}

bool UserManagerI::updateApiKey(std::shared_ptr<ApiKey> apiKey, const Ice::Current& current)
{
    if (!storedFits(current, apiKey, "updateApiKey"))
        return false;
    if (!apiKey)
        return false;
    const auto stored = _storage->getApiKey(apiKey->id);
    if (!stored) {
        // The text is a credential, so the log gets the masked form.
        qCWarning(usersLogCat).noquote() << tr("updateApiKey: no API key %1").arg(maskedApiKey(apiKey->key));
        return false;
    }
    // The rights on the key as stored, not as the client describes it.
    if (!_testRight(stored, callerOf(current), rightApiKeyEdit)) {
        qCWarning(usersLogCat) << tr("updateApiKey: permission denied");
        return false;
    }
    if (!_storage->updateApiKey(apiKey))
        return false;
    _announce(&_Strovex_UserManager::apiKeyChanged, apiKeyTarget(apiKey->id), apiKey->id);
    return true;
}

// Used by clients and, with a default-made Ice::Current, by deleteUser, which skips the tests of
// the caller.
bool UserManagerI::deleteApiKey(long long id, const Ice::Current& current)
{
    const auto stored = _storage->getApiKey(id);
    if (!stored) {
        qCWarning(usersLogCat).noquote() << tr("deleteApiKey: no API key with id %1").arg(id);
        return false;
    }
    if (isClientCall(current)) {
        const auto caller = callerOf(current);
        if (!_testRight(stored, caller, rightApiKeyDelete)) {
            qCWarning(usersLogCat) << tr("deleteApiKey: permission denied");
            return false;
        }
        const auto owner = _storage->getUser(stored->userId);
        // If the owner no longer exists there is no account to compare with, and rightApiKeyDelete
        // is enough.
        if (owner && !_mayActOnAccount(owner, caller, "deleteApiKey"))
            return false;
    }
    const auto acl = aclManager();
    WriteScope scope(this);
    if (!scope.isActive() || !_storage->deleteApiKey(id))
        return false;
    _announce(&_Strovex_UserManager::apiKeyRemoved, apiKeyTarget(id), id);
    // The text comes from the record read before the deletion, since the storage can no longer be
    // asked for it.
    Q_EMIT apiKeyRemoved(stored->key);
    if (acl) {
        // The owner's own list on the key is removed first. Its result is not tested; the clean-up
        // of the key as a target, which follows, decides whether the deletion stands.
        acl->removeACL(apiKeyTarget(id), userTarget(stored->userId), Ice::Current());
        if (!acl->targetRemoved(apiKeyTarget(id)))
            return false;
    }
    return scope.commit();
}

} // namespace Strovex
