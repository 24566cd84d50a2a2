/*
 * Keeps users, groups, memberships and API keys in memory and writes changes to the database
 * before the cache. Reads mostly hand out clones made under a shared lock. Updates and deletes
 * check the id, run their statement with no storage lock held, then look the entry up again under
 * the write lock, since another thread may have removed it meanwhile. Storage locks held together
 * are taken in the order users, groups, API keys, after the write gate where both are needed.
 * reload leaves the previous copy for checkReload, which reports the differences and drops it.
 */
#include "strovex/server/sqluserstorage.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/slice/acltarget.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace Strovex {

SqlUserStorage* SqlUserStorage::_instance = nullptr;

namespace {

// Recursive: a storage whose load fails is destroyed inside create().
std::recursive_mutex userStorageInstanceMutex;

using ReadLocker = std::shared_lock<std::shared_mutex>;
using WriteLocker = std::unique_lock<std::shared_mutex>;

// Milliseconds since the Unix epoch, the unit of createdOn and modifiedOn.
qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

// The map becomes one binary value for the additionalFields column. Writer and reader both use
// QDataStream's default settings, so a change of stream version or byte order here has to be
// matched in deserializeFields and must consider rows already stored.
QByteArray serializeFields(const QMap<QString, QString>& fields)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream << fields;
    return bytes;
}

QMap<QString, QString> deserializeFields(const QByteArray& bytes)
{
    QMap<QString, QString> fields;
    // An empty or null column means no fields; it is not a damaged value.
    if (bytes.isEmpty())
        return fields;
    QDataStream stream(bytes);
    stream >> fields;
    // A truncated or damaged value gives an empty map rather than the part that was read before
    // the error.
    if (stream.status() != QDataStream::Ok)
        return {};
    return fields;
}

// A group without a parent is stored as -1. _groupRecordAdapter takes only values above 0 as a
// parent, so -1 reads back as none, while parent 12 is stored and read as 12.
QVariant parentValue(const std::shared_ptr<Group>& group)
{
    return group->parentGroup ? qint64(*group->parentGroup) : qint64(-1);
}

} // namespace

// Loads the storage before publishing it in _instance. If init() throws, the unique_ptr destroys
// the storage while this mutex is held and the destructor locks it again, which is why the mutex
// is recursive. _instance is still null then, so a later call can try again.
SqlUserStorage* SqlUserStorage::create(SqlDatabase* database)
{
    std::lock_guard<std::recursive_mutex> lock(userStorageInstanceMutex);
    if (_instance)
        return _instance;
    std::unique_ptr<SqlUserStorage> storage(new SqlUserStorage(database));
    storage->init();
    _instance = storage.release();
    return _instance;
}

SqlUserStorage* SqlUserStorage::instance()
{
    std::lock_guard<std::recursive_mutex> lock(userStorageInstanceMutex);
    return _instance;
}

SqlUserStorage::SqlUserStorage(SqlDatabase* database)
    : _database(database)
{}

SqlUserStorage::~SqlUserStorage()
{
    std::lock_guard<std::recursive_mutex> lock(userStorageInstanceMutex);
    // A storage that failed to load was not published, so its destruction must leave _instance
    // alone.
    if (_instance == this)
        _instance = nullptr;
}

// Separate from the constructor, so that a failing load meets a fully built object. The locks are
// taken in the order that reload and the other methods with several locks follow.
void SqlUserStorage::init()
{
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker users(_usersLock);
    WriteLocker groups(_groupsLock);
    WriteLocker keys(_apiKeysLock);
    _loadFromDb();
}

// Called with the gate and the three write locks held.
void SqlUserStorage::_loadFromDb()
{
    // The order matters. Each load overwrites _records, so its rows must be registered before the
    // next load. Memberships need users and groups in place, and keys copy hsetid from their
    // owner, so they come after the users.
    _loadUsers();
    _registerUsers();
    _loadGroups();
    _registerGroups();
    _loadJoins();
    _registerJoins();
    _loadApiKeys();
    _registerApiKeys();
    _records.clear();
}

bool SqlUserStorage::_queryDbData(const QString& statement)
{
    // executeQuery appends rows, so rows of the previous table must go first.
    _records.clear();
    return _database->executeQuery(statement, {}, &_records) != -1;
}

void SqlUserStorage::_loadUsers()
{
    if (!_queryDbData(QStringLiteral("SELECT * FROM users")))
        throw std::runtime_error("SqlUserStorage: Unable to get users from DB");
}

void SqlUserStorage::_loadGroups()
{
    if (!_queryDbData(QStringLiteral("SELECT * FROM groups")))
        throw std::runtime_error("SqlUserStorage: Unable to get groups from DB");
}

void SqlUserStorage::_loadJoins()
{
    if (!_queryDbData(QStringLiteral("SELECT * FROM join_groups_users")))
        throw std::runtime_error("SqlUserStorage: Unable to get join table from DB");
}

void SqlUserStorage::_loadApiKeys()
{
    if (!_queryDbData(QStringLiteral("SELECT rowid,* FROM %1").arg(apiKeysTable)))
        throw std::runtime_error("SqlUserStorage: Unable to get API keys from DB");
}

// Should two rows share a name, both stay reachable by id, while the name index points to the one
// registered last.
void SqlUserStorage::_registerUsers()
{
    for (const QSqlRecord& record : qAsConst(_records)) {
        auto user = _userRecordAdapter(record);
        _users.insert(user->id, user);
        _userIdsByName.insert(user->name, user->id);
    }
}

void SqlUserStorage::_registerGroups()
{
    for (const QSqlRecord& record : qAsConst(_records)) {
        auto group = _groupRecordAdapter(record);
        // _childGroups is the reverse of the parentGroup links. It may get an entry for a parent
        // whose own row has not been read yet, so the order of the rows does not matter.
        if (group->parentGroup)
            _childGroups[*group->parentGroup].append(group->id);
        _groups.insert(group->id, group);
    }
}

namespace {

// getUser and getGroup hand out clones whose lists share their data with the cache's;
// Qt decides to change a list in place after a relaxed read of its count, which does not
// order the change after a clone's last read. A cached list is changed in a copy of its
// own and put back, never in place.
template<typename Change>
void changeList(QList<qint64>& list, Change change)
{
    QList<qint64> copy = list;
    change(copy);
    list = copy;
}

} // namespace

// Fills both sides of each membership: the user's groups and the group's users. Appending in place
// is fine here, because the adapters have just made these objects and the write locks keep readers
// from cloning them yet.
void SqlUserStorage::_registerJoins()
{
    for (const QSqlRecord& record : qAsConst(_records)) {
        const qint64 groupId = record.value(QStringLiteral("groupId")).toLongLong();
        const qint64 userId = record.value(QStringLiteral("userId")).toLongLong();
        const auto group = _groups.value(groupId);
        const auto user = _users.value(userId);
        // A row that names an unknown user or group is skipped as a whole, so neither side lists a
        // partner that the cache lacks.
        if (!group || !user)
            continue;
        // The table may hold a membership twice; the lists hold it once.
        if (!group->users.contains(userId))
            group->users.append(userId);
        if (!user->groups.contains(groupId))
            user->groups.append(groupId);
    }
}

void SqlUserStorage::_registerApiKeys()
{
    for (const QSqlRecord& record : qAsConst(_records)) {
        auto key = _apiKeysRecordAdapter(record);
        _apiKeys.insert(key->id, key);
        _apiKeyIdsByKey.insert(key->key, key->id);
    }
}

std::shared_ptr<User> SqlUserStorage::_userRecordAdapter(const QSqlRecord& record) const
{
    auto user = std::make_shared<User>();
    user->id = record.value(QStringLiteral("id")).toLongLong();
    user->hsetid = record.value(QStringLiteral("hsetid")).toLongLong();
    user->name = record.value(QStringLiteral("name")).toString();
    user->isEnabled = record.value(QStringLiteral("isEnabled")).toBool();
    user->createdOn = record.value(QStringLiteral("createdOn")).toLongLong();
    user->modifiedOn = record.value(QStringLiteral("modifiedOn")).toLongLong();
    user->firstname = record.value(QStringLiteral("firstname")).toString();
    user->lastname = record.value(QStringLiteral("lastname")).toString();
    return user;
}

// Leaves the users list empty; _registerJoins fills it afterwards.
std::shared_ptr<Group> SqlUserStorage::_groupRecordAdapter(const QSqlRecord& record) const
{
    auto group = std::make_shared<Group>();
    group->id = record.value(QStringLiteral("id")).toLongLong();
    group->hsetid = record.value(QStringLiteral("hsetid")).toLongLong();
    group->name = record.value(QStringLiteral("name")).toString();
    group->createdOn = record.value(QStringLiteral("createdOn")).toLongLong();
    group->modifiedOn = record.value(QStringLiteral("modifiedOn")).toLongLong();
    // No parent may appear as null, which toLongLong turns into 0, or as the -1 that parentValue
    // writes. Both fail the test for a value above 0 and leave parentGroup unset.
    const qint64 parent = record.value(QStringLiteral("parentGroup")).toLongLong();
    if (parent > 0)
        group->parentGroup = parent;
    group->additionalFields = deserializeFields(record.value(QStringLiteral("additionalFields")).toByteArray());
    return group;
}

// Not const, unlike the other two adapters, because it also collects the ids of builtin keys.
// Calling it twice for one row would list a builtin key twice.
std::shared_ptr<ApiKey> SqlUserStorage::_apiKeysRecordAdapter(const QSqlRecord& record)
{
    auto key = std::make_shared<ApiKey>();
    key->id = record.value(QStringLiteral("id")).toLongLong();
    key->key = record.value(QStringLiteral("key")).toString();
    key->userId = record.value(QStringLiteral("userId")).toLongLong();
    key->description = record.value(QStringLiteral("description")).toString();
    // The time is kept as decimal text in additionalFields, and only when it is above 0, so a key
    // whose text was not replaced has no such entry. replaceApiKeyText writes the same form into
    // the cache.
    if (const qint64 replacedOn = record.value(apiKeyReplacedOnField).toLongLong(); replacedOn > 0)
        key->additionalFields.insert(apiKeyReplacedOnField, QString::number(replacedOn));
    // hsetid is taken from the owner and not from the key's row. A key whose owner is unknown
    // keeps the default value.
    if (const auto owner = _users.value(key->userId))
        key->hsetid = owner->hsetid;
    if (record.value(QStringLiteral("builtin")).toBool())
        _builtinApiKeys.append(key->id);
    return key;
}

// Copies the containers but not the objects behind the shared pointers. That is enough for a
// comparison, because a reload builds new objects instead of changing these. The previous copy is
// overwritten, so checkReload compares with the state before the latest reload only.
void SqlUserStorage::_storeOldDb()
{
    _oldUsers = _users;
    _oldUserIdsByName = _userIdsByName;
    _oldGroups = _groups;
    _oldChildGroups = _childGroups;
    _oldApiKeys = _apiKeys;
    _oldApiKeyIdsByKey = _apiKeyIdsByKey;
    _oldBuiltinApiKeys = _builtinApiKeys;
}

// Replaces every container, which also drops whatever a failed load had registered by then. The
// old copy stays filled, so a following checkReload finds the same objects on both sides and
// reports nothing added or removed.
void SqlUserStorage::_restoreOldDb()
{
    _users = _oldUsers;
    _userIdsByName = _oldUserIdsByName;
    _groups = _oldGroups;
    _childGroups = _oldChildGroups;
    _apiKeys = _oldApiKeys;
    _apiKeyIdsByKey = _oldApiKeyIdsByKey;
    _builtinApiKeys = _oldBuiltinApiKeys;
}

void SqlUserStorage::_clearOldDb()
{
    _oldUsers.clear();
    _oldUserIdsByName.clear();
    _oldGroups.clear();
    _oldChildGroups.clear();
    _oldApiKeys.clear();
    _oldApiKeyIdsByKey.clear();
    _oldBuiltinApiKeys.clear();
}

// Holds the gate and all three write locks throughout, so readers see the old state or the new
// one, but no mixture. On success the old copy is kept on purpose: checkReload needs it and clears
// it.
bool SqlUserStorage::reload()
{
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker users(_usersLock);
    WriteLocker groups(_groupsLock);
    WriteLocker keys(_apiKeysLock);
    _storeOldDb();
    // The register steps add to the containers, so without clearing, deleted rows would live on
    // and the lists of children and builtin keys would gain duplicates.
    _users.clear();
    _userIdsByName.clear();
    _groups.clear();
    _childGroups.clear();
    _apiKeys.clear();
    _apiKeyIdsByKey.clear();
    _builtinApiKeys.clear();
    try {
        _loadFromDb();
        return true;
    } catch (const std::runtime_error& error) {
        qCCritical(masterLogCat).noquote()
            << "SqlUserStorage::reload() failed, Strovex::UserManagerI create() runtime Exception : " << error.what();
        _restoreOldDb();
        return false;
    }
}

namespace {

// Sorts ids into three lists. With old ids 1, 2, 3 and current ids 2, 3, 4, added starts as 2, 3,
// 4; id 1 goes to removed, ids 2 and 3 move from added to kept, and 4 remains in added. removed
// and kept are appended to, while added is overwritten.
template<class Hash>
void compareIds(const Hash& current, const Hash& old, QList<qint64>& removed, QList<qint64>& kept, QList<qint64>& added,
                bool keptOnlyIfChanged)
{
    added = current.keys();
    for (auto it = old.constBegin(); it != old.constEnd(); ++it) {
        const auto now = current.constFind(it.key());
        if (now == current.constEnd()) {
            removed.append(it.key());
            continue;
        }
        // What is left in added after the loop exists only in the current data.
        added.removeOne(it.key());
        // ice_tuple compares the objects member by member. The null tests come first because both
        // pointers are dereferenced; a null on either side counts as changed.
        if (!keptOnlyIfChanged || !it.value() || !now.value() || it.value()->ice_tuple() != now.value()->ice_tuple())
            kept.append(it.key());
    }
}

} // namespace

// Belongs after reload(), whose old copy it uses up. Called without one, or a second time, it
// compares with empty containers and reports every current id as added. With keptOnlyIfChanged the
// kept lists hold only entries whose members differ. It needs no gate, because it runs no
// statement.
void SqlUserStorage::checkReload(QList<qint64>& removedUsers, QList<qint64>& keptUsers, QList<qint64>& addedUsers,
                                 QList<qint64>& removedGroups, QList<qint64>& keptGroups, QList<qint64>& addedGroups,
                                 QList<qint64>& removedApiKeys, QList<qint64>& keptApiKeys, QList<qint64>& addedApiKeys,
                                 bool keptOnlyIfChanged)
{
    WriteLocker users(_usersLock);
    WriteLocker groups(_groupsLock);
    WriteLocker keys(_apiKeysLock);
    compareIds(_users, _oldUsers, removedUsers, keptUsers, addedUsers, keptOnlyIfChanged);
    compareIds(_groups, _oldGroups, removedGroups, keptGroups, addedGroups, keptOnlyIfChanged);
    compareIds(_apiKeys, _oldApiKeys, removedApiKeys, keptApiKeys, addedApiKeys, keptOnlyIfChanged);
    _clearOldDb();
}

// The clone is made while the read lock is held, so an update in another thread cannot change the
// object halfway through the copy.
std::shared_ptr<User> SqlUserStorage::getUser(qint64 id)
{
    ReadLocker lock(_usersLock);
    const auto user = _users.value(id);
    // An unknown id is the caller's mistake, told by its caller: a line per id here would
    // let one request flood the log.
    return user ? user->ice_clone() : nullptr;
}

// Spares the clone when only the name is wanted. An unknown id gives a null string.
QString SqlUserStorage::getUserName(qint64 id)
{
    ReadLocker lock(_usersLock);
    const auto user = _users.value(id);
    return user ? user->name : QString();
}

std::shared_ptr<Group> SqlUserStorage::getGroup(qint64 id)
{
    ReadLocker lock(_groupsLock);
    const auto group = _groups.value(id);
    return group ? group->ice_clone() : nullptr;
}

std::shared_ptr<ApiKey> SqlUserStorage::getApiKey(qint64 id)
{
    ReadLocker lock(_apiKeysLock);
    const auto key = _apiKeys.value(id);
    // An unknown id is the caller's mistake, told by its caller: a line per id here would
    // let one request flood the log.
    return key ? key->ice_clone() : nullptr;
}

// The ids come in hash order, which is arbitrary; a caller that needs a fixed order has to sort
// them.
QList<qint64> SqlUserStorage::getUsers()
{
    ReadLocker lock(_usersLock);
    return _users.keys();
}

QList<qint64> SqlUserStorage::getGroups()
{
    ReadLocker lock(_groupsLock);
    return _groups.keys();
}

QList<qint64> SqlUserStorage::getApiKeys()
{
    ReadLocker lock(_apiKeysLock);
    return _apiKeys.keys();
}

qint64 SqlUserStorage::getUserIdFromName(const QString& name)
{
    ReadLocker lock(_usersLock);
    // 0 stands for an unknown name; addUser treats an insert id of 0 or less as a failure, so it
    // hands out no such id.
    return _userIdsByName.value(name, 0);
}

// Returns the cached object itself and not a clone, so callers must treat it as read-only.
// updateApiKey and replaceApiKeyText put a changed clone in its place, and a caller that still
// holds the earlier object sees it unchanged.
std::shared_ptr<ApiKey> SqlUserStorage::getKeyObjectFromKey(const QString& key)
{
    ReadLocker lock(_apiKeysLock);
    const auto id = _apiKeyIdsByKey.constFind(key);
    if (id == _apiKeyIdsByKey.constEnd())
        return nullptr;
    return _apiKeys.value(id.value());
}

bool SqlUserStorage::isApiKeyBuiltin(qint64 id)
{
    ReadLocker lock(_apiKeysLock);
    return _builtinApiKeys.contains(id);
}

// Called with the groups lock held; `expanded` keeps a cycle of parent links finite.
void SqlUserStorage::_appendDescendants(qint64 group, QList<qint64>& out, QSet<qint64>& expanded) const
{
    // Stops a second expansion, not a second listing: a child is appended before this test, so out
    // can hold an id twice. getUserDescendantGroups removes the repeats.
    if (expanded.contains(group))
        return;
    expanded.insert(group);
    const QList<qint64> children = _childGroups.value(group);
    for (qint64 child : children) {
        out.append(child);
        _appendDescendants(child, out, expanded);
    }
}

// Starts from the groups in the object passed in, not from the cached user, and includes those
// groups themselves. If group 1 has children 2 and 3, and 2 has child 4, a user in 2 and 1
// collects 2, 4, 1, 2, 3, which sorting and unique turn into 1, 2, 3, 4.
QList<qint64> SqlUserStorage::getUserDescendantGroups(const std::shared_ptr<User>& user)
{
    QList<qint64> result;
    if (!user)
        return result;
    ReadLocker lock(_groupsLock);
    QSet<qint64> expanded;
    for (qint64 group : user->groups) {
        result.append(group);
        _appendDescendants(group, result, expanded);
    }
    // unique drops only neighbouring repeats, so the list must be sorted first.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// Fills id, createdOn and modifiedOn in the caller's object as well. Answers 0 on failure and then
// leaves both the object and the cache untouched.
qint64 SqlUserStorage::addUser(const std::shared_ptr<User>& user)
{
    const qint64 time = now();
    const qint64 id = _database->executeQuery(
        QStringLiteral("INSERT INTO users (name, isEnabled, createdOn, modifiedOn, hsetid, firstname, lastname) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {user->name, user->isEnabled, time, time, qint64(user->hsetid), user->firstname, user->lastname});
    // executeQuery gives -1 on failure and 0 when there is no insert id; neither can serve as the
    // id of a new user.
    if (id <= 0) {
        qCCritical(dbLogCat) << "Error adding user" << user->name << "to database";
        return 0;
    }
    user->id = id;
    user->createdOn = time;
    user->modifiedOn = time;
    // The cache keeps its own copy, and no membership that has no row yet.
    auto stored = user->ice_clone();
    stored->groups.clear();
    WriteLocker lock(_usersLock);
    _users.insert(id, stored);
    _userIdsByName.insert(stored->name, id);
    return id;
}

// Writes the plain fields only: the groups in the object passed in are ignored, since memberships
// change through addUserToGroup and removeUserFromGroup. The caller's modifiedOn is not refreshed.
bool SqlUserStorage::updateUser(const std::shared_ptr<User>& user)
{
    {
        ReadLocker lock(_usersLock);
        if (!_users.contains(user->id)) {
            qCCritical(dbLogCat) << "No user with id" << user->id << "exists";
            return false;
        }
    }
    const qint64 time = now();
    if (_database->executeQuery(
            QStringLiteral("UPDATE users SET name=?, isEnabled=?, modifiedOn=?, hsetid=?, firstname=?, lastname=? "
                           "WHERE id=?"),
            {user->name, user->isEnabled, time, qint64(user->hsetid), user->firstname, user->lastname, qint64(user->id)})
        == -1) {
        qCCritical(dbLogCat) << "Error updating user" << user->id;
        return false;
    }
    WriteLocker lock(_usersLock);
    const auto cached = _users.value(user->id);
    // The user was removed from the cache after the check above. The statement itself succeeded,
    // so there is nothing left to update and the answer is true.
    if (!cached)
        return true;
    // The index entry must move before cached->name is overwritten, because the old name is the
    // key to remove.
    if (cached->name != user->name) {
        _userIdsByName.remove(cached->name);
        _userIdsByName.insert(user->name, user->id);
    }
    cached->name = user->name;
    cached->isEnabled = user->isEnabled;
    cached->hsetid = user->hsetid;
    cached->firstname = user->firstname;
    cached->lastname = user->lastname;
    cached->modifiedOn = time;
    return true;
}

bool SqlUserStorage::deleteUser(qint64 id)
{
    {
        ReadLocker lock(_usersLock);
        if (!_users.contains(id)) {
            qCCritical(dbLogCat) << "No user with id" << id << "exists";
            return false;
        }
    }
    if (_database->executeQuery(QStringLiteral("DELETE FROM users WHERE id=?"), {id}) == -1) {
        qCCritical(dbLogCat) << "Error deleting user" << id << "from database";
        return false;
    }
    // Keeps the object alive after it has left the cache, since its groups list tells which groups
    // still mention the user.
    std::shared_ptr<User> removed;
    {
        WriteLocker lock(_usersLock);
        removed = _users.take(id);
        // The name index is cleared only if it points to this user. If ids 3 and 8 share a name
        // and the index holds 8, deleting 3 must leave user 8 findable by name.
        if (removed && _userIdsByName.value(removed->name) == id)
            _userIdsByName.remove(removed->name);
    }
    if (!removed)
        return true;
    // The users lock has been released by now, so each lock is held on its own. For a moment a
    // group may still list a user that is already gone from the cache.
    WriteLocker lock(_groupsLock);
    for (qint64 groupId : qAsConst(removed->groups)) {
        if (const auto group = _groups.value(groupId))
            changeList(group->users, [id](QList<qint64>& users) { users.removeAll(id); });
    }
    return true;
}

// Works like addUser: the caller's object receives id and times, the cache a clone without
// members, and 0 means failure.
qint64 SqlUserStorage::addGroup(const std::shared_ptr<Group>& group)
{
    const qint64 time = now();
    const qint64 id = _database->executeQuery(
        QStringLiteral("INSERT INTO groups (name, createdOn, modifiedOn, hsetid, parentGroup, additionalFields) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {group->name, time, time, qint64(group->hsetid), parentValue(group), serializeFields(group->additionalFields)});
    if (id <= 0) {
        qCCritical(dbLogCat) << "Error adding group" << group->name << "to database";
        return 0;
    }
    group->id = id;
    group->createdOn = time;
    group->modifiedOn = time;
    auto stored = group->ice_clone();
    stored->users.clear();
    WriteLocker lock(_groupsLock);
    _groups.insert(id, stored);
    // The new group must be listed under its parent at once, or deleteGroup would take the parent
    // for childless.
    if (stored->parentGroup)
        _childGroups[*stored->parentGroup].append(id);
    return id;
}

// Replaces name, hsetid, parent and additional fields; the member list in the object passed in is
// ignored. A change of parent also has to move the id within _childGroups, which deleteGroup and
// the descendant search rely on.
bool SqlUserStorage::updateGroup(const std::shared_ptr<Group>& group)
{
    {
        ReadLocker lock(_groupsLock);
        if (!_groups.contains(group->id)) {
            qCCritical(dbLogCat) << "SqlUserStorage::updateGroup(): No group with id" << group->id << "exists";
            return false;
        }
    }
    const qint64 time = now();
    if (_database->executeQuery(
            QStringLiteral("UPDATE groups SET name=?, modifiedOn=?, hsetid=?, parentGroup=?, additionalFields=? "
                           "WHERE id=?"),
            {group->name, time, qint64(group->hsetid), parentValue(group), serializeFields(group->additionalFields),
             qint64(group->id)})
        == -1) {
        qCCritical(dbLogCat) << "Error updating group" << group->id;
        return false;
    }
    WriteLocker lock(_groupsLock);
    const auto cached = _groups.value(group->id);
    if (!cached)
        return true;
    cached->name = group->name;
    cached->modifiedOn = time;
    cached->hsetid = group->hsetid;
    // The second half runs only when both sides have a parent or both have none, so
    // group->parentGroup is set whenever it is dereferenced. Parent 5 to none differs in the first
    // half, 5 to 7 in the second, and none to none is no change.
    const bool parentChanged = bool(cached->parentGroup) != bool(group->parentGroup)
        || (cached->parentGroup && *cached->parentGroup != *group->parentGroup);
    if (parentChanged) {
        if (cached->parentGroup) {
            auto children = _childGroups.find(*cached->parentGroup);
            // Only this id leaves the old parent's list. The list may stay behind empty, which
            // deleteGroup and _appendDescendants treat like a missing one.
            if (children != _childGroups.end())
                children->removeAll(group->id);
        }
        if (group->parentGroup) {
            _childGroups[*group->parentGroup].append(group->id);
            cached->parentGroup = *group->parentGroup;
        } else {
            cached->parentGroup = Ice::nullopt;
        }
    }
    cached->additionalFields = group->additionalFields;
    return true;
}

bool SqlUserStorage::deleteGroup(qint64 id)
{
    {
        ReadLocker lock(_groupsLock);
        if (!_groups.contains(id)) {
            qCCritical(dbLogCat) << "SqlUserStorage::deleteGroup(): No group with id" << id << "exists";
            return false;
        }
        // Deleting a parent would leave its children pointing to a group that no longer exists, so
        // the caller has to move or delete them first.
        if (!_childGroups.value(id).isEmpty()) {
            qCCritical(dbLogCat).noquote()
                << QStringLiteral("Group %1 still has children, refusing to delete it").arg(id);
            return false;
        }
    }
    if (_database->executeQuery(QStringLiteral("DELETE FROM groups WHERE id=?"), {id}) == -1) {
        qCCritical(dbLogCat) << "Error deleting group" << id << "from database";
        return false;
    }
    std::shared_ptr<Group> removed;
    {
        WriteLocker lock(_groupsLock);
        removed = _groups.take(id);
        // Takes the id out of the parent's list of children; otherwise the parent could no longer
        // be deleted and the descendant search would still return this group.
        if (removed && removed->parentGroup) {
            auto children = _childGroups.find(*removed->parentGroup);
            if (children != _childGroups.end())
                children->removeAll(id);
        }
    }
    if (!removed)
        return true;
    // The groups lock must be released before this one is taken. addUserToGroup locks users first
    // and groups second, so holding groups while waiting for users could deadlock.
    WriteLocker lock(_usersLock);
    for (qint64 userId : qAsConst(removed->users)) {
        if (const auto user = _users.value(userId))
            changeList(user->groups, [id](QList<qint64>& groups) { groups.removeAll(id); });
    }
    return true;
}

// Takes the two locks one after the other and holds neither on return, so the answer may be
// outdated by the time the caller acts; both callers look the entries up again. The caller
// argument only names the method in the log.
bool SqlUserStorage::_membershipEndsExist(qint64 userId, qint64 groupId, const char* caller)
{
    {
        ReadLocker lock(_usersLock);
        if (!_users.contains(userId)) {
            qCCritical(dbLogCat) << "No user with id" << userId << "exists";
            return false;
        }
    }
    ReadLocker lock(_groupsLock);
    if (!_groups.contains(groupId)) {
        qCCritical(dbLogCat).nospace() << "SqlUserStorage::" << caller << "(): No group with id " << groupId
                                       << " exists";
        return false;
    }
    return true;
}

bool SqlUserStorage::addUserToGroup(qint64 userId, qint64 groupId)
{
    if (!_membershipEndsExist(userId, groupId, "addUserToGroup"))
        return false;
    if (_database->executeQuery(QStringLiteral("INSERT INTO join_groups_users (userId, groupId) VALUES (?, ?)"),
                                {userId, groupId})
        == -1) {
        qCCritical(dbLogCat) << "Error adding user" << userId << "to group" << groupId;
        return false;
    }
    // Both locks are held together, so nobody holding both can see the user in the group without
    // the group also listing the user.
    WriteLocker users(_usersLock);
    WriteLocker groups(_groupsLock);
    const auto user = _users.value(userId);
    const auto group = _groups.value(groupId);
    // The entries may have vanished since the check, and a repeated call may find the membership
    // already listed; the lists hold it once at most.
    if (user && !user->groups.contains(groupId))
        changeList(user->groups, [groupId](QList<qint64>& groups) { groups.append(groupId); });
    if (group && !group->users.contains(userId))
        changeList(group->users, [userId](QList<qint64>& users) { users.append(userId); });
    return true;
}

// Removing a user who is not a member succeeds: the DELETE matches no row and removeAll finds
// nothing.
bool SqlUserStorage::removeUserFromGroup(qint64 userId, qint64 groupId)
{
    if (!_membershipEndsExist(userId, groupId, "removeUserFromGroup"))
        return false;
    if (_database->executeQuery(QStringLiteral("DELETE FROM join_groups_users WHERE userId=? and groupId=?"),
                                {userId, groupId})
        == -1) {
        qCCritical(dbLogCat) << "Error removing user" << userId << "from group" << groupId;
        return false;
    }
    WriteLocker users(_usersLock);
    WriteLocker groups(_groupsLock);
    if (const auto user = _users.value(userId))
        changeList(user->groups, [groupId](QList<qint64>& groups) { groups.removeAll(groupId); });
    if (const auto group = _groups.value(groupId))
        changeList(group->users, [userId](QList<qint64>& users) { users.removeAll(userId); });
    return true;
}

// Stores key text, owner and description. The cached clone keeps the caller's other members as
// they are, unlike a load, which takes hsetid from the owner.
qint64 SqlUserStorage::addApiKey(const std::shared_ptr<ApiKey>& key)
{
    const qint64 id = _database->executeQuery(
        QStringLiteral("INSERT INTO %1 (key, userId, description) VALUES (?, ?, ?)").arg(apiKeysTable),
        {key->key, qint64(key->userId), key->description});
    if (id <= 0) {
        // Never the key itself.
        qCCritical(dbLogCat) << "Error adding API key"
                             << "to database";
        return 0;
    }
    key->id = id;
    auto stored = key->ice_clone();
    WriteLocker lock(_apiKeysLock);
    _apiKeys.insert(id, stored);
    _apiKeyIdsByKey.insert(stored->key, id);
    return id;
}

// Only the description can be changed here; a different key text or owner in the object passed in
// is ignored. The text has its own path in replaceApiKeyText.
bool SqlUserStorage::updateApiKey(const std::shared_ptr<ApiKey>& key)
{
    {
        ReadLocker lock(_apiKeysLock);
        if (!_apiKeys.contains(key->id)) {
            qCCritical(dbLogCat) << "No API key with id" << key->id << "exists";
            return false;
        }
    }
    if (_database->executeQuery(QStringLiteral("UPDATE %1 SET description=? WHERE id=?").arg(apiKeysTable),
                                {key->description, qint64(key->id)})
        == -1) {
        qCCritical(dbLogCat) << "Error updating API key" << key->id;
        return false;
    }
    WriteLocker lock(_apiKeysLock);
    // Replace rather than change in place: getKeyObjectFromKey hands the stored object out.
    auto cached = _apiKeys.find(key->id);
    if (cached != _apiKeys.end()) {
        auto updated = cached.value()->ice_clone();
        updated->description = key->description;
        cached.value() = updated;
    }
    return true;
}

bool SqlUserStorage::deleteApiKey(qint64 id)
{
    {
        ReadLocker lock(_apiKeysLock);
        if (!_apiKeys.contains(id)) {
            qCCritical(dbLogCat) << "No API key with id" << id << "exists";
            return false;
        }
    }
    if (_database->executeQuery(QStringLiteral("DELETE FROM %1 WHERE id=?").arg(apiKeysTable), {id}) == -1) {
        qCCritical(dbLogCat) << "Error deleting API key" << id << "from database";
        return false;
    }
    WriteLocker lock(_apiKeysLock);
    if (const auto removed = _apiKeys.take(id)) {
        // The text index is cleared only if it still leads to this id, so another key registered
        // under the same text stays findable.
        if (_apiKeyIdsByKey.value(removed->key) == id)
            _apiKeyIdsByKey.remove(removed->key);
    }
    return true;
}

// Reads the table on each call, since holders have no cache. A failed query gives the same empty
// list as a table without rows. The columns are read by position, so the order in the SELECT must
// stay keyId, userId.
QList<QPair<qint64, qint64>> SqlUserStorage::getApiKeyHolders()
{
    QList<QSqlRecord> rows;
    QList<QPair<qint64, qint64>> holders;
    if (_database->executeQuery(QStringLiteral("SELECT keyId, userId FROM api_key_holders ORDER BY keyId"), {}, &rows)
        < 0)
        return holders;
    for (const QSqlRecord& row : qAsConst(rows))
        holders.append({row.value(0).toLongLong(), row.value(1).toLongLong()});
    return holders;
}

// OR IGNORE makes SQLite skip a row that would break a uniqueness constraint without reporting an
// error, so such a repeat still answers true.
bool SqlUserStorage::addApiKeyHolder(qint64 keyId, qint64 userId)
{
    if (_database->executeQuery(QStringLiteral("INSERT OR IGNORE INTO api_key_holders (keyId, userId) VALUES (?, ?)"),
                                {keyId, userId})
        < 0) {
        qCCritical(dbLogCat) << "Error recording a holder of API key" << keyId;
        return false;
    }
    return true;
}

// The new text and the removal of the key's recorded holders stand or fall together. If a step
// fails, the method returns without a commit, the Transaction's destructor rolls back, and the
// cache keeps the old text.
bool SqlUserStorage::replaceApiKeyText(qint64 id, const QString& text, qint64 when)
{
    SqlDatabase::Transaction transaction(_database);
    if (!transaction.isActive()
        || _database->executeQuery(QStringLiteral("UPDATE %1 SET key=?, replacedOn=? WHERE id=?").arg(apiKeysTable),
                                   {text, when, id})
            < 0
        || _database->executeQuery(QStringLiteral("DELETE FROM api_key_holders WHERE keyId=?"), {id}) < 0
        || !transaction.commit()) {
        qCCritical(dbLogCat) << "Error replacing the text of API key" << id;
        return false;
    }
    // transaction lives until the method returns, so the gate is still held here; gate first and
    // storage lock second is the required order.
    WriteLocker lock(_apiKeysLock);
    auto cached = _apiKeys.find(id);
    if (cached != _apiKeys.end()) {
        auto updated = cached.value()->ice_clone();
        // The entry for the old text must go while updated->key still holds it; otherwise
        // getKeyObjectFromKey would go on finding the key by its former text.
        if (_apiKeyIdsByKey.value(updated->key) == id)
            _apiKeyIdsByKey.remove(updated->key);
        updated->key = text;
        updated->additionalFields.insert(apiKeyReplacedOnField, QString::number(when));
        // Replaces the cached object instead of changing it, because getKeyObjectFromKey may have
        // handed the previous one to a caller that reads it without a lock.
        cached.value() = updated;
        _apiKeyIdsByKey.insert(text, id);
    }
    return true;
}

} // namespace Strovex
