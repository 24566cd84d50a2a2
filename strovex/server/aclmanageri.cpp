/*
 * Answers who may do what on which target, and stores, changes and removes the access control
 * lists that say so. A list is keyed by target and subject, carries right ids and a hierarchical
 * set, and lives in ACLStorage; the helper translates between objects, keys, names and ids.
 * Requests first check whether the caller may ask, then go to the rank-aware _testRight or to
 * _setACL, which rest on canUserManageTarget and _mayGrant. Changes come back from the storage as
 * signals and leave through HeldPushes. _init must run before they are passed on.
 */
#include "strovex/server/aclmanageri.h"
#include "strovex/server/callerlog.h"

#include "strovex/server/requestlimits.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggedtext.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclstorage.h"
#include "strovex/server/heldpushes.h"
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

#include <algorithm>
#include <memory>

namespace Strovex {

// The adapter gets the servant wrapped by namingCallers, while the caller gets the bare servant.
// _init is not called here, so storage signals reach nobody through this object until the owner
// calls it.
std::shared_ptr<ACLManagerI> ACLManagerI::create(ACLStorage* storage, std::shared_ptr<HSetManagerI> hSetManager,
                                                 std::shared_ptr<UserManagerI> userManager,
                                                 const std::shared_ptr<Ice::ObjectAdapter>& adapter)
{
    auto servant = std::make_shared<ACLManagerI>(storage, std::move(hSetManager), std::move(userManager), adapter);
    adapter->add(namingCallers(servant), servant->getIdentity());
    return servant;
}

ACLManagerI::ACLManagerI(ACLStorage* storage, std::shared_ptr<HSetManagerI> hSetManager,
                         std::shared_ptr<UserManagerI> userManager, const std::shared_ptr<Ice::ObjectAdapter>& adapter)
    : _storage(storage)
    , _hSetManager(std::move(hSetManager))
    , _userManager(std::move(userManager))
    , _adapter(adapter)
    , _helper(new AccessRightsHelper(this))
{
    // The name is fixed, so one adapter can hold one such servant: Ice refuses to add a second one
    // under the same identity. create() and proxy() must both use this value.
    _identity.name = aclManagerIdentity.toStdString();
}

ACLManagerI::~ACLManagerI() = default;

std::shared_ptr<ACLManagerPrx> ACLManagerI::proxy() const
{
    // Neither step contacts the servant or checks that it is registered, so a proxy made before
    // create() has added the servant would look just as valid.
    return Ice::uncheckedCast<ACLManagerPrx>(_adapter->createProxy(_identity));
}

void ACLManagerI::registerAccessRight(const QString& name) { _helper->_registerAccessRight(name); }

void ACLManagerI::registerACLTargetType(const QString& typeId, const QString& typeName)
{
    // The first registration wins. A second one with the same id changes neither the map nor the
    // helper, even when its name differs.
    if (_targetTypes.contains(typeId)) {
        qCWarning(aclLogCat).noquote() << tr("ACL Target type '%1' is already registered.").arg(typeId);
        return;
    }
    _targetTypes.insert(typeId, typeName);
    _helper->_registerTargetType(typeId, typeName);
}

void ACLManagerI::_init()
{
    // Runs before the signals are connected, so whatever the storage emits while it initializes is
    // not pushed to anyone.
    _storage->_init(_helper);
    // Pushed from the thread that made the change, so that a change of the user manager
    // holds them until it is committed.
    connect(_storage, &ACLStorage::aclAdded, this, &ACLManagerI::_aclAddedSlot, Qt::DirectConnection);
    connect(_storage, &ACLStorage::aclChanged, this, &ACLManagerI::_aclChangedSlot, Qt::DirectConnection);
    connect(_storage, &ACLStorage::aclRemoved, this, &ACLManagerI::_aclRemovedSlot, Qt::DirectConnection);
    // A list written on any path may take from an account what an API key's owner holds.
    const std::weak_ptr<UserManagerI> users = _userManager;
    // The weak pointer keeps this callback from owning the user manager. Once the manager is gone,
    // a write simply skips the step.
    _storage->_setAfterWrite([users] {
        if (const auto manager = users.lock())
            manager->keepKeyTextsWithinHolders();
    });
}

bool ACLManagerI::reload() { return _storage->_reload(); }

// Changes made within a change of the user manager go out once it is stored.
namespace {

QStringList aclAbout(const QString& target, const QString& subject) { return {target, subject}; }

} // namespace

void ACLManagerI::_aclAddedSlot(QString target, QString subject)
{
    // The texts are captured by value because the push may run after this slot has returned, when
    // the change around it is stored.
    HeldPushes::push(aclAbout(target, subject), [this, target, subject] { Q_EMIT aclAdded(target, subject); });
}

void ACLManagerI::_aclChangedSlot(QString target, QString subject)
{
    HeldPushes::push(aclAbout(target, subject), [this, target, subject] { Q_EMIT aclChanged(target, subject); });
}

void ACLManagerI::_aclRemovedSlot(QString target, QString subject)
{
    HeldPushes::push(aclAbout(target, subject), [this, target, subject] { Q_EMIT aclRemoved(target, subject); });
}

// Looks the set up with a default Ice::Current rather than that of the request in hand. Callers
// must test the result for an id of -1, which they treat as an invalid set, before they rely on
// its rank.
HierarchicalSet ACLManagerI::_hset(long long id) const { return _hSetManager->getHSet(id, Ice::Current()); }

// Takes nothing but the id from the object passed in. Groups and hierarchical set come from the
// user manager, so stale or altered values in an object sent by a client do not influence a rights
// test. Null gives null.
std::shared_ptr<User> ACLManagerI::_storedUser(const std::shared_ptr<User>& user) const
{
    return user ? _userManager->getUser(user->id, Ice::Current()) : nullptr;
}

// Builds the key under which lists are stored: the type id, the separator, then the object's id.
// An object of type T with id 7 gives T, separator, 7. The result has to match what the storage
// was given when the list was written.
QString ACLManagerI::_objectTarget(const std::shared_ptr<ACLTarget>& target) const
{
    const auto details = _helper->targetDetailsFromObject(target);
    return details.first + rightLevelSeparator + details.second;
}

AccessRightList ACLManagerI::getRegisteredRights(const Ice::Current&) const
{
    return AccessRightList(_helper->getRightList());
}

StringStringMap ACLManagerI::getTargetTypes(const Ice::Current&) const
{
    StringStringMap types;
    for (auto it = _targetTypes.constBegin(); it != _targetTypes.constEnd(); ++it)
        types.insert(it.key(), it.value());
    return types;
}

// A target's lists are read by whoever manages it, and those of a user or group by whoever
// may read that record.
bool ACLManagerI::_mayReadTarget(const QString& target, const std::shared_ptr<User>& caller) const
{
    if (!caller)
        return false;
    const auto details = _helper->targetDetails(target);
    if (details.first == userTargetType && _userManager->mayReadUser(caller, details.second))
        return true;
    if (details.first == groupTargetType && _userManager->mayReadGroup(caller, details.second))
        return true;
    // Also reached for a user or group record that the caller may not read: managing the record is
    // enough as well.
    return canUserManageTarget(target, caller);
}

// A client tests its own user's rights, or those of a user it may read, or any user's on
// a target it manages; any other test is answered as refused.
bool ACLManagerI::_mayTestRightsOf(const std::shared_ptr<User>& user, const QString& target,
                                   const Ice::Current& current) const
{
    // A null user passes here because the tests that follow answer false for it anyway, so nothing
    // is learned from the answer.
    if (!isClientCall(current) || !user)
        return true;
    const auto caller = callerOf(current);
    return caller
        && (caller->id == user->id || _userManager->mayReadUser(caller, user->id)
            || canUserManageTarget(target, caller));
}

// A list the caller may not read is answered as one that does not exist.
AccessControlList ACLManagerI::getACL(QString target, QString subject, const Ice::Current& current) const
{
    if (isClientCall(current)) {
        const auto caller = callerOf(current);
        // The rights granted to the caller himself, his groups or everyone are his own.
        const bool own = caller
            && (subject == userTarget(caller->id) || subject == QLatin1String("o")
                || std::any_of(caller->groups.begin(), caller->groups.end(),
                               [&](long long group) { return subject == groupTarget(group); }));
        // A client call without a known caller ends here too: own is false and _mayReadTarget
        // refuses a null caller.
        if (!own && !_mayReadTarget(target, caller))
            return AccessControlList();
    }
    return _storage->getACL(target, subject);
}

StringList ACLManagerI::getSubjectsForTarget(std::shared_ptr<ACLTarget> target, const Ice::Current& current) const
{
    const QString name = _objectTarget(target);
    // A refused client gets an empty list and no exception, so it is not told that it was refused.
    if (isClientCall(current) && !_mayReadTarget(name, callerOf(current)))
        return StringList();
    return _storage->getSubjectsForTarget(name);
}

QList<AccessControlList> ACLManagerI::getACLsForTarget(const std::shared_ptr<ACLTarget>& target) const
{
    return _storage->getACLsForTarget(_objectTarget(target));
}

bool ACLManagerI::setACL(QString target, QString subject, LongList rights, long long hsetid, const Ice::Current& current)
{
    // Every list stored is read back whole by later requests.
    if (isClientCall(current)
        && !storedItemFits(current.adapter ? current.adapter->getCommunicator() : nullptr,
                           AccessControlList{target, subject, rights, hsetid})) {
        qCWarning(aclLogCat).noquote() << tr("setACL: the list is larger than the %1 KB stored for a client")
                                              .arg(requestLimits().maxStoredItemBytes / 1024);
        return false;
    }
    // callerOf may yield no user. _setACL then goes on only if the call is not a client's, so the
    // null must be passed on as it is.
    return _setACL(target, subject, rights, hsetid, callerOf(current), false, current);
}

bool ACLManagerI::removeACL(QString target, QString subject, const Ice::Current& current)
{
    if (!_storage->hasACL(target, subject)) {
        qCCritical(aclLogCat).noquote() << tr("Could not locate Access Control List for key '%1/%2'")
                                               .arg(loggedText(target), loggedText(subject));
        return false;
    }
    // A list on every target may hold the last administrator's rights: checked and removed
    // under one hold of the write gate.
    std::unique_ptr<SqlDatabase::WriteLocker> gate;
    // The gate is taken for this target alone because _keepsAnAdministrator lets every other
    // target through without looking at accounts.
    if (target == anyTarget)
        gate = std::make_unique<SqlDatabase::WriteLocker>(_userManager->storage()->database());
    // The empty list of rights stands for the state after the removal. The check comes before the
    // caller is looked at, so it binds the server's own calls too.
    if (!_keepsAnAdministrator(target, subject, {}))
        return false;
    const auto user = callerOf(current);
    if (user) {
        if (!_canUserUpdateAcl(target, subject, user))
            return false;
        return _storage->removeACL(target, subject);
    }
    // Only the server's own calls go unchecked.
    if (isClientCall(current))
        return false;
    return _storage->removeACL(target, subject);
}

bool ACLManagerI::testRightForObject(std::shared_ptr<ACLTarget> target, std::shared_ptr<User> user, long long right,
                                     const Ice::Current& current) const
{
    const auto stored = _storedUser(user);
    // A null target skips this check, since no key can be built from it; _testRightForObject then
    // answers false.
    if (target && !_mayTestRightsOf(stored, _objectTarget(target), current))
        return false;
    return _testRightForObject(target, stored, right);
}

// Gives one answer per target in the order sent, with false for a null target and for a test the
// caller may not make. Too many targets or a refused charge throw instead, so a client cannot
// mistake a refusal for a row of negative answers.
BoolList ACLManagerI::testRightForObjects(ACLTargetList targets, std::shared_ptr<User> user, long long right,
                                          const Ice::Current& current) const
{
    if (targets.size() > maxRightTestsPerCall)
        throw Error(
            tr("A request may test at most %1 targets; %2 were sent.").arg(maxRightTestsPerCall).arg(targets.size()));
    // Charged by the number of targets, after the size check, so an oversized request is turned
    // down before it is counted.
    const QString refusal = chargeListRequest(current, targets.size());
    if (!refusal.isEmpty())
        throw Error(refusal);
    // Read once for the whole batch, so all answers rest on the same groups and the same
    // hierarchical set.
    const auto stored = _storedUser(user);
    BoolList answers;
    answers.reserve(targets.size());
    for (const auto& target : targets)
        answers.append((!target || _mayTestRightsOf(stored, _objectTarget(target), current))
                       && _testRightForObject(target, stored, right));
    return answers;
}

// Looks at lists alone, with no rank limit. Unlike testRightForObject, it does not treat the
// manager of the target as holding every other right on it, so the two can differ for the same
// record.
bool ACLManagerI::testRight(QString target, std::shared_ptr<User> user, long long right,
                            const Ice::Current& current) const
{
    const auto stored = _storedUser(user);
    return stored && _mayTestRightsOf(stored, target, current) && _testRight(target, stored, right);
}

// Writes without checking any user's permission, so it suits callers that have settled that
// already; the overload with a giver does so and ends here. It does not replace an existing list,
// and it refuses an empty one.
bool ACLManagerI::initACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId)
{
    if (_storage->hasACL(target, subject)) {
        qCCritical(aclLogCat).noquote() << tr("An ACL for '%1/%2' already exists")
                                               .arg(loggedText(target), loggedText(subject));
        return false;
    }
    if (rights.isEmpty()) {
        qCCritical(aclLogCat).noquote() << tr("Cannot initialize empty ACL for '%1/%2'")
                                               .arg(loggedText(target), loggedText(subject));
        return false;
    }
    return _storage->addAcl(target, subject, rights, hsetId, true);
}

bool ACLManagerI::subjectRemoved(QString subject) { return _storage->subjectRemoved(subject); }

bool ACLManagerI::targetRemoved(QString target) { return _storage->targetRemoved(target); }

// Picks the set with the lowest rank among the user's own and those of his groups, as a lower rank
// means more authority. With an own rank of 5 and groups of rank 3 and 4, the id of the rank 3 set
// is returned. On a tie the one found first stays. Without a user the result is -1.
qint64 ACLManagerI::getEffectiveUserHSetId(const std::shared_ptr<User>& user) const
{
    if (!user)
        return -1;
    HierarchicalSet candidate = _hset(user->hsetid);
    for (long long groupId : user->groups) {
        const auto group = _userManager->getGroup(groupId, Ice::Current());
        // The user may still name a group that can no longer be found; it adds nothing.
        if (!group)
            continue;
        const HierarchicalSet set = _hset(group->hsetid);
        if (set.rank < candidate.rank)
            candidate = set;
    }
    return candidate.id;
}

// The core test: the right is held as soon as one list, for one of the user's subjects on one of
// the targets, grants it. Lists add up and none can deny, so the order affects speed and not the
// answer. A rankLimit of -1 switches off the rank check on lists; otherwise it is the rank of the
// object tested.
bool ACLManagerI::_testRight(const QStringList& targets, const std::shared_ptr<User>& user, long long right,
                             long long rankLimit) const
{
    if (!user)
        return false;
    QStringList subjects;
    // Room for the groups plus three more: the user himself, everyone, and his hierarchical set.
    subjects.reserve(user->groups.size() + 3);
    subjects.append(userTarget(user->id));
    for (long long group : user->groups)
        subjects.append(groupTarget(group));
    subjects.append(QStringLiteral("o"));

    const HierarchicalSet userSet = _hset(user->hsetid);
    // An invalid set fails the whole test, even when a group or everyone has been granted the
    // right.
    if (userSet.id == -1) {
        qCCritical(aclLogCat).noquote()
            << tr("Trying to test right for user with Id '%1' who has an invalid hierarchical set. Aborting...")
                   .arg(user->id);
        return false;
    }
    // The comparison is strict: on an object of rank 4, a user of rank 3 gets the lists of his set
    // and a user of rank 4 does not. With a limit of -1, no rank from 0 upwards passes, so plain
    // key tests leave these lists out.
    if (userSet.rank < rankLimit)
        subjects.append(hsetSubject(userSet.id));

    // Holding one of these ids is enough to satisfy the right asked for, so a list need not
    // contain that exact id.
    const std::vector<long long> rights = _helper->validRightsIdsFromRightId(right);
    if (rights.empty())
        return false;

    for (const QString& subject : qAsConst(subjects)) {
        for (const QString& target : targets) {
            const AccessControlList acl = _storage->getACL(target, subject);
            // An empty target is how an absent list is recognized here.
            if (acl.target.isEmpty())
                continue;
            const HierarchicalSet aclSet = _hset(acl.hsetid);
            if (aclSet.id == -1) {
                qCWarning(aclLogCat).noquote() << tr("Trying to test an ACL with key '%1/%2' which has an invalid "
                                                     "hierarchical set. Ignoring ACL...")
                                                      .arg(loggedText(target), loggedText(subject));
                continue;
            }
            // A list set at a weaker level than the object does not count: for an object of rank
            // 3, a list of rank 5 is ignored while one of rank 3 is used.
            if (rankLimit != -1 && aclSet.rank > rankLimit) {
                qCWarning(aclLogCat).noquote() << tr("Found an invalid ACL which match key '%1/%2'. Ignoring ACL...")
                                                      .arg(loggedText(target), loggedText(subject));
                continue;
            }
            for (long long granted : acl.rights) {
                if (std::find(rights.begin(), rights.end(), granted) != rights.end())
                    return true;
            }
        }
    }
    return false;
}

bool ACLManagerI::_testRight(const QString& target, const std::shared_ptr<User>& user, long long right) const
{
    // Adds the list on every target, but not the one on all records of the target's type. A caller
    // that wants that one too passes its own targets, as _mayGrant does.
    return _testRight(QStringList{target, anyTarget}, user, right, -1);
}

// Uses the groups and set of the user object as passed, without reading the record again as the
// request methods do. Callers should hand in a stored user.
bool ACLManagerI::testRight(const QString& target, const std::shared_ptr<User>& user, const QString& rightName) const
{
    const long long right = _helper->rightFromName(rightName);
    // A result of 0 is taken to mean that no such right is known, and the answer is then no.
    return right != 0 && _testRight(target, user, right);
}

bool ACLManagerI::testRightForObject(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& user,
                                     const QString& rightName) const
{
    const long long right = _helper->rightFromName(rightName);
    return right != 0 && _testRightForObject(target, user, right);
}

bool ACLManagerI::_testRightForObject(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& user,
                                      long long right) const
{
    if (!target || !user)
        return false;
    const auto details = _helper->targetDetailsFromObject(target);
    // Objects come from callers too: a wrong one is the caller's mistake, not the server's.
    if (details.first.isEmpty()) {
        qCWarning(aclLogCat).noquote() << tr("Trying to test right for an unregistered object. Aborting...");
        return false;
    }
    // One's own record holds one's global rights: managing it lets one edit its list
    // (with the rights one holds), it grants nothing by itself.
    const bool ownRecord = details.first == userTargetType && details.second == QString::number(user->id);
    // The manager of an object holds whatever right is asked for on it. This is settled before the
    // object's hierarchical set is read, so an invalid set there does not stop him.
    if (!ownRecord && canUserManageTarget(_helper->targetFromObject(target), user))
        return true;
    const QStringList targets = _helper->targetsFromDetails(details);
    const HierarchicalSet objectSet = _hset(target->hsetid);
    if (objectSet.id == -1) {
        qCWarning(aclLogCat).noquote()
            << tr("Trying to test right for object with Id '%1' which has an invalid hierarchical set. Aborting...")
                   .arg(details.second);
        return false;
    }
    // The object's rank becomes the limit for the user's set and for the lists, which the tests on
    // a bare key do not apply.
    return _testRight(targets, user, right, objectSet.rank);
}

// A right is global when the user holds it on his own record. Passing him as both object and user
// makes _testRightForObject see his own record, so managing it does not count as holding the
// right.
bool ACLManagerI::testGlobalRight(const std::shared_ptr<User>& user, const QString& rightName) const
{
    const auto stored = _storedUser(user);
    const long long right = _helper->rightFromName(rightName);
    return stored && right != 0 && _testRightForObject(stored, stored, right);
}

bool ACLManagerI::_mayGrant(const QString& target, const QString& subject, long long right,
                            const std::shared_ptr<User>& user) const
{
    // The keys from which a right on this target may be held. For type T and id 7 these are T with
    // 7, T with all records, and every target. A target that is already one of the wider keys is
    // not added twice.
    QStringList covering{target};
    const int dot = target.indexOf(rightLevelSeparator);
    if (target != anyTarget && dot > 0 && !target.endsWith(rightLevelSeparator + anyTargetId))
        covering.append(target.left(dot + 1) + anyTargetId);
    if (target != anyTarget)
        covering.append(anyTarget);
    // A list that gives global rights on one record takes only global rights of the
    // giver's: holding a right on that record (managing it, say) is not holding it as one's
    // own. On every user or every target, only rights held there count.
    const bool global = _givesGlobalRights(target, subject);
    if (global && target != anyTarget && target != userTargetType + rightLevelSeparator + anyTargetId) {
        // Managing one's own record grants nothing by itself: its manager may hand it on.
        const QString name = _helper->nameFromRight(right);
        if (name == rightManageTarget && target == subject && target.startsWith(userTargetType + rightLevelSeparator))
            return canUserManageTarget(target, user);
        return testGlobalRight(user, name);
    }
    if (_testRight(covering, user, right, -1))
        return true;
    // Managing the target allows handing out any right on it, except through a list that gives
    // global rights; there the giver must hold the right itself.
    return !global && canUserManageTarget(target, user);
}

// Tells whether a list reaches beyond its target and gives rights that testGlobalRight would find.
// User 7's list on user 7's record does, and so does a group's list on that record. User 8's list
// on user 7's record does not. Everything on every target or on all users does.
bool ACLManagerI::_givesGlobalRights(const QString& target, const QString& subject) const
{
    const auto kind = _helper->subjectDetails(subject).first;
    // A group's list on its own record counts as well: group 4 on group 4 is global by this rule,
    // while group 5 on group 4 is not.
    if (target == subject && (kind == AccessRightsHelper::UserSubject || kind == AccessRightsHelper::GroupSubject))
        return true;
    // Everyone, a group or the user himself on a user's record reach that user's own rights.
    const QString userPrefix = userTargetType + rightLevelSeparator;
    return target == anyTarget || target == userPrefix + anyTargetId
        || (target.startsWith(userPrefix) && (kind != AccessRightsHelper::UserSubject || subject == target));
}

// Splits a right that cannot be given whole. If it has children A and B and the giver may grant A
// only, A goes to given and B is withheld by name, while the parent appears in neither. Both lists
// are appended to, so one pair can collect the results of several calls.
void ACLManagerI::_grantable(const QString& target, const QString& subject, long long right,
                             const std::shared_ptr<User>& giver, bool newTarget, QList<qint64>& given,
                             QStringList& withheld) const
{
    // The maker of a record holds every right on it, but no global right through it.
    if ((newTarget && !_givesGlobalRights(target, subject)) || _mayGrant(target, subject, right, giver)) {
        given.append(right);
        return;
    }
    // Nothing is left to split: an unknown id and a right without children are withheld as they
    // are.
    const auto node = _helper->_getRight(right);
    if (!node || node->children.isEmpty()) {
        withheld.append(_helper->nameFromRight(right));
        return;
    }
    for (const auto& child : node->children) {
        if (child)
            _grantable(target, subject, child->id, giver, newTarget, given, withheld);
    }
}

// Returns true even if some of the rights were withheld; the log alone tells which. It returns
// false when nothing could be given, so no empty list is attempted, and also when a list for this
// key exists already.
bool ACLManagerI::initACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId,
                          const std::shared_ptr<User>& giver, bool newTarget)
{
    if (!giver)
        return false;
    QList<qint64> given;
    QStringList withheld;
    for (qint64 right : rights)
        _grantable(target, subject, right, giver, newTarget, given, withheld);
    // Two requested rights may lead to the same child, which is then collected twice. std::unique
    // removes neighbours only, hence the sort.
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    if (!withheld.isEmpty())
        qCInfo(aclLogCat).noquote() << tr("%1 does not hold %2: not given to %3 on %4")
                                           .arg(loggedText(giver->name), withheld.join(QStringLiteral(", ")),
                                                loggedText(subject), loggedText(target));
    return !given.isEmpty() && initACL(target, subject, given, hsetId);
}

// Checks each list of the subject against what the user may hand out on that list's target. An
// empty result means that all of it is grantable.
QString ACLManagerI::firstSubjectRightNotGrantable(const QString& subject, const std::shared_ptr<User>& user) const
{
    for (const AccessControlList& acl : _storage->getACLsForSubject(subject)) {
        const QString lacking = firstRightNotGrantable(acl.target, subject, acl.rights, user);
        if (!lacking.isEmpty())
            return lacking;
    }
    return QString();
}

// Returns the target and not the right, as the right is known here. Grants are judged for the
// receiver and not for the present subject, because _givesGlobalRights depends on who the list is
// for: the same target can be global for one and not for the other.
QString ACLManagerI::firstManagedTargetNotGrantable(const QString& subject, const QString& receiver,
                                                    const std::shared_ptr<User>& user) const
{
    const long long manage = _helper->rightFromName(rightManageTarget);
    for (const AccessControlList& acl : _storage->getACLsForSubject(subject)) {
        if (acl.rights.contains(manage) && (!user || !_mayGrant(acl.target, receiver, manage, user)))
            return acl.target;
    }
    return QString();
}

QString ACLManagerI::firstRightNotGrantable(const QString& target, const QString& subject, const QList<qint64>& rights,
                                            const std::shared_ptr<User>& user) const
{
    for (long long right : rights) {
        if (!user || !_mayGrant(target, subject, right, user)) {
            const QString name = _helper->nameFromRight(right);
            // Callers read an empty string as nothing lacking, so a right without a name is
            // reported by its number.
            return name.isEmpty() ? QString::number(right) : name;
        }
    }
    return QString();
}

// Compares what the holder has, by himself and through his groups, with what the user may grant.
// Empty means that nothing is out of reach, also when both are the same account or the holder has
// no stored record.
QString ACLManagerI::firstHeldRightNotGrantable(const std::shared_ptr<User>& holder,
                                                const std::shared_ptr<User>& user) const
{
    // Must not be empty, as that would mean that the user could grant everything.
    if (!holder || !user)
        return QStringLiteral("?");
    if (holder->id == user->id)
        return QString();
    const auto stored = _storedUser(holder);
    if (!stored)
        return QString();
    const QString ownRecord = userTarget(stored->id);
    const QString keyPrefix = apiKeyTargetType + rightLevelSeparator;
    const long long manage = _helper->rightFromName(rightManageTarget);
    // Lists for everyone are left out: the user has those rights as much as the holder.
    QStringList subjects{ownRecord};
    for (long long group : qAsConst(stored->groups))
        subjects.append(groupTarget(group));
    for (const QString& subject : qAsConst(subjects)) {
        for (const AccessControlList& acl : _storage->getACLsForSubject(subject)) {
            if (acl.target.startsWith(keyPrefix)) {
                // A target of this type whose id is not a number, such as a list on all keys,
                // gives no key and is checked like any other. Only keys that belong to the holder
                // himself are passed over.
                bool isNumber = false;
                const qint64 keyId = acl.target.mid(keyPrefix.size()).toLongLong(&isNumber);
                const auto key = isNumber ? _userManager->storage()->getApiKey(keyId) : nullptr;
                if (key && key->userId == stored->id)
                    continue;
            }
            QList<qint64> rights = acl.rights;
            // Managing one's own record grants nothing by itself, so the user need not be able to
            // grant it.
            if (acl.target == ownRecord)
                rights.removeAll(manage);
            const QString lacking = firstRightNotGrantable(acl.target, subject, rights, user);
            if (!lacking.isEmpty())
                return tr("%1 on %2").arg(lacking, acl.target);
        }
    }
    return QString();
}

// Tells whether a user has the root right on every target, now or after a planned change. With a
// changedSubject, that subject's list is taken to hold changedRights instead of what is stored;
// with an empty one the present state is judged.
bool ACLManagerI::holdsEveryRight(const std::shared_ptr<User>& user, const QString& changedSubject,
                                  const QList<qint64>& changedRights) const
{
    if (!user || _hset(user->hsetid).id == -1)
        return false;
    const long long root = _helper->rightFromName(rootRight);
    QStringList subjects{userTarget(user->id)};
    for (long long group : user->groups)
        subjects.append(groupTarget(group));
    subjects.append(QStringLiteral("o"));
    for (const QString& subject : qAsConst(subjects)) {
        if (!changedSubject.isEmpty() && subject == changedSubject) {
            if (changedRights.contains(root))
                return true;
            // The stored list of this subject must not be read, as it still shows the state before
            // the change. The user may yet qualify through another subject, such as a second
            // group.
            continue;
        }
        const AccessControlList acl = _storage->getACL(anyTarget, subject);
        if (!acl.target.isEmpty() && _hset(acl.hsetid).id != -1 && acl.rights.contains(root))
            return true;
    }
    return false;
}

// Reads each account from the storage and skips disabled ones, who could not act as
// administrators. The parameters have the same meaning as in holdsEveryRight.
QList<long long> ACLManagerI::administrators(const QString& changedSubject, const QList<qint64>& changedRights) const
{
    QList<long long> found;
    SqlUserStorage* users = _userManager->storage();
    for (qint64 id : users->getUsers()) {
        const auto user = users->getUser(id);
        if (user && user->isEnabled && holdsEveryRight(user, changedSubject, changedRights))
            found.append(id);
    }
    return found;
}

// The last enabled account that holds every right on every target keeps it: without him
// nobody could grant what only he may.
bool ACLManagerI::_keepsAnAdministrator(const QString& target, const QString& subject, const QList<qint64>& rights) const
{
    // For a list on every target the caller must hold the write gate. Otherwise two changes could
    // each count the other's administrator and together remove both.
    const long long root = _helper->rightFromName(rootRight);
    // Only a change that takes the root right out of a list on every target can cost an
    // administrator, so all others pass without the walk through the accounts.
    if (target != anyTarget || rights.contains(root) || !_storage->getACL(target, subject).rights.contains(root))
        return true;
    // If there is no administrator now, the change cannot lose one and is allowed. With A and B
    // holding the right through their own lists, A's may go because B remains; after that, B's is
    // kept.
    if (administrators().isEmpty() || !administrators(subject, rights).isEmpty())
        return true;
    qCWarning(aclLogCat).noquote()
        << tr("The list of %1 on every target keeps every right: it is the last enabled account's that holds them")
               .arg(loggedText(subject));
    return false;
}

// Three ways lead to yes, tried in turn: holding the manage right, the target being an existing
// group below the user's own, or outranking those managers of the target who belong to such
// groups. Many checks here rest on this answer, so widening it widens who may read, change and
// grant.
bool ACLManagerI::canUserManageTarget(const QString& target, const std::shared_ptr<User>& user) const
{
    if (!user)
        return false;
    if (testRight(target, user, rightManageTarget))
        return true;

    // The binary searches below need these ids in ascending order.
    const QList<long long> descendants = _userManager->getUserDescendantGroups(user);
    const auto details = _helper->targetDetails(target);
    if (details.first == groupTargetType && std::binary_search(descendants.begin(), descendants.end(), details.second)
        && _userManager->getGroup(details.second, Ice::Current()))
        return true;

    const QList<AccessControlList> acls = _storage->getACLsForTarget(target);
    // No line for a refusal here: listings ask this of every item they show.
    if (acls.isEmpty())
        return false;

    const long long manageRight = _helper->rightFromName(rightManageTarget);
    bool counted = false;
    long long lowestRank = 0;
    for (const AccessControlList& acl : acls) {
        if (!acl.rights.contains(manageRight))
            continue;
        const auto subject = _helper->targetDetails(acl.subject);
        QList<long long> managerGroups;
        long long managerSet = -1;
        if (subject.first == userTargetType) {
            const auto manager = _userManager->getUser(subject.second, Ice::Current());
            if (!manager)
                continue;
            managerGroups = manager->groups;
            managerSet = manager->hsetid;
        } else if (subject.first == groupTargetType) {
            const auto manager = _userManager->getGroup(subject.second, Ice::Current());
            if (!manager)
                continue;
            managerGroups = {manager->id};
            managerSet = manager->hsetid;
        } else {
            // Lists for everyone or for a hierarchical set name no particular manager to compare
            // with.
            continue;
        }
        std::sort(managerGroups.begin(), managerGroups.end());
        const bool below = std::any_of(managerGroups.begin(), managerGroups.end(), [&](long long group) {
            return std::binary_search(descendants.begin(), descendants.end(), group);
        });
        // A manager outside the user's descendant groups is passed over: he neither helps the user
        // nor blocks him.
        if (!below)
            continue;
        const long long rank = _hset(managerSet).rank;
        if (!counted || rank < lowestRank)
            lowestRank = rank;
        counted = true;
    }
    // The user must outrank the strongest of the managers counted. With ranks 4 and 6 the lowest
    // is 4, so a user of rank 3 passes and one of rank 4 does not. It is his own set that counts,
    // not the best of his groups. Without a counted manager, lowestRank is still its initial 0 and
    // must not be used.
    if (counted && _hset(user->hsetid).rank < lowestRank)
        return true;
    return false;
}

bool ACLManagerI::_canUserUpdateAcl(const QString& target, const QString& subject,
                                    const std::shared_ptr<User>& user) const
{
    // A default list is the storage's answer for an absent one, so this refuses updates to a key
    // that has no list.
    if (_storage->getACL(target, subject) == AccessControlList()) {
        qCWarning(aclLogCat).noquote() << tr("Checking if '%1' can update a non-existent Access Control List '%2/%3'")
                                              .arg(loggedText(user ? user->name : QString()), loggedText(target),
                                                   loggedText(subject));
        return false;
    }
    return canUserManageTarget(target, user);
}

// Adds, updates or removes, depending on whether the list exists and whether rights is empty;
// empty rights on an existing list remove it. Without a user, nothing but the administrator rule
// is checked. With one, the level of the set, the management of the target and the rights added
// must all pass before anything is written.
bool ACLManagerI::_setACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId,
                          const std::shared_ptr<User>& user, bool silent, const Ice::Current& current)
{
    // A list on every target may hold the last administrator's rights: checked and written
    // under one hold of the write gate.
    std::unique_ptr<SqlDatabase::WriteLocker> gate;
    if (target == anyTarget)
        gate = std::make_unique<SqlDatabase::WriteLocker>(_userManager->storage()->database());
    const bool exists = _storage->hasACL(target, subject);
    if (rights.isEmpty() && !exists) {
        qCDebug(aclLogCat).noquote() << tr("Skipping empty Access Control List insert (giving no rights) for %1/%2 "
                                           "because it already has no rights.")
                                            .arg(loggedText(target), loggedText(subject));
        return false;
    }

    // Placed before the branch for calls without a user, so the server itself cannot drop the last
    // administrator this way either.
    if (exists && !_keepsAnAdministrator(target, subject, rights))
        return false;
    if (!user) {
        // Only the server's own calls go unchecked.
        if (isClientCall(current))
            return false;
        if (!exists)
            return _storage->addAcl(target, subject, rights, hsetId, silent);
        if (rights.isEmpty())
            return _storage->removeACL(target, subject);
        return _storage->updateACL(target, subject, rights, hsetId);
    }

    // A set of -1 asks for the default, the user's own set. The level check below accepts it,
    // since the effective rank is never above the user's own.
    if (hsetId == -1)
        hsetId = user->hsetid;
    const HierarchicalSet effective = _hset(getEffectiveUserHSetId(user));
    if (effective.id == -1) {
        qCCritical(aclLogCat).noquote() << tr("Trying to set an Access Control List by a user with Id '%1' who has an "
                                              "invalid hierarchical set. Aborting...")
                                               .arg(user->id);
        return false;
    }
    const HierarchicalSet aclSet = _hset(hsetId);
    if (aclSet.id == -1) {
        qCCritical(aclLogCat).noquote()
            << tr("Trying to set an Access Control List (Key '%1/%2') with an invalid hierarchical set. Aborting...")
                   .arg(loggedText(target), loggedText(subject));
        return false;
    }
    // Nobody may place a list at a stronger level than his own: with an effective rank of 3, sets
    // of rank 3 or 4 are accepted and one of rank 2 is refused.
    if (aclSet.rank < effective.rank) {
        qCWarning(aclLogCat) << tr("Could not set an Access Control List with an unauthorized Hierarchical Set level.");
        return false;
    }

    if (exists ? !_canUserUpdateAcl(target, subject, user) : !canUserManageTarget(target, user))
        return false;
    // Nobody hands out more than he holds: the rights the list adds are checked.
    QList<qint64> added;
    // Only additions need to be grantable. Going from rights 1 and 2 to 2 and 3 checks 3 alone; 1
    // is dropped and 2 kept on the strength of managing the target, even if the user holds
    // neither.
    const QList<qint64> before = exists ? _storage->getACL(target, subject).rights : QList<qint64>();
    for (qint64 right : rights) {
        if (!before.contains(right))
            added.append(right);
    }
    const QString lacking = firstRightNotGrantable(target, subject, added, user);
    if (!lacking.isEmpty()) {
        qCWarning(aclLogCat).noquote() << tr("%1 may not grant %2 on %3: he does not hold it himself")
                                              .arg(loggedText(user->name), lacking, loggedText(target));
        // Thrown and not returned as false, so that the client learns which right was lacking.
        // Nothing has been written at this point.
        throw RightError(tr("Permission denied: %1").arg(lacking));
    }
    if (exists) {
        if (rights.isEmpty())
            return _storage->removeACL(target, subject);
        return _storage->updateACL(target, subject, rights, hsetId);
    }
    return _storage->addAcl(target, subject, rights, hsetId, silent);
}

} // namespace Strovex

#include "moc_aclmanageri.cpp"
