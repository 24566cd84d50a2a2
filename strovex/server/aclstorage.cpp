/*
 * Keeps the lists in two maps that must agree: one holds each record under its (target, subject)
 * key, the other names the subjects of each target. A change runs inside a WriteSection, goes to
 * the backing store first and reaches the maps only when that succeeded; the signal follows last.
 * A reload sets both maps aside, refills them from the store and either compares old with new or
 * puts the old ones back. The SQL subclass supplies the statements and the conversion between rows
 * and records.
 */
#include "strovex/server/aclstorage.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggedtext.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/slice/acltarget.h"

#include <QVariant>

#include <mutex>
#include <stdexcept>

namespace Strovex {

namespace {

using Key = QPair<QString, QString>;
using ReadLocker = std::shared_lock<std::shared_mutex>;

} // namespace

// The gate of the backing store, then the write lock.
class ACLStorage::WriteSection
{
public:
    // The gate comes first so that a writer waiting for it does not hold the lock meanwhile, and
    // readers go on.
    explicit WriteSection(ACLStorage* storage)
        : _storage(storage)
    {
        _storage->_beginWrite();
        _storage->_lock.lock();
    }
    // Runs on every way out of a write, so the hook follows refused and failed writes as well as
    // successful ones. The hook must not throw, because a destructor is noexcept.
    ~WriteSection()
    {
        // Unlocked before the hook, which may then use the public readers: they take the same
        // lock, and std::shared_mutex cannot be taken twice by one thread.
        _storage->_lock.unlock();
        if (_storage->_afterWrite)
            _storage->_afterWrite();
        _storage->_endWrite();
    }

private:
    ACLStorage* _storage;
};

ACLStorage::ACLStorage(QObject* parent)
    : QObject(parent)
{}

ACLStorage::~ACLStorage() = default;

// Separate from the constructor because _initStorage() is pure virtual there. The helper is set
// first, as the SQL version turns right names into rights while it loads.
void ACLStorage::_init(AccessRightsHelper* helper)
{
    WriteSection section(this);
    _helper = helper;
    _initStorage();
}

bool ACLStorage::_reload()
{
    // A read error passes through this section, whose destructor still releases the lock and the
    // gate.
    WriteSection section(this);
    return _reloadStorage();
}

bool ACLStorage::hasACL(const QString& target, const QString& subject) const
{
    ReadLocker lock(_lock);
    return _acls.contains(Key(target, subject));
}

AccessControlList ACLStorage::getACL(const QString& target, const QString& subject) const
{
    ReadLocker lock(_lock);
    return _getACL(target, subject);
}

QList<AccessControlList> ACLStorage::getACLsForTarget(const QString& target) const
{
    ReadLocker lock(_lock);
    QList<AccessControlList> acls;
    // An unknown target gives an empty list here, and so an empty result.
    const QStringList subjects = _subjectsByTarget.value(target);
    for (const QString& subject : subjects)
        acls.append(_getACL(target, subject));
    return acls;
}

QStringList ACLStorage::getSubjectsForTarget(const QString& target) const
{
    ReadLocker lock(_lock);
    return _subjectsByTarget.value(target);
}

// There is no index by subject, so this walks every target. The result follows the hash order,
// which is unspecified.
QList<AccessControlList> ACLStorage::getACLsForSubject(const QString& subject) const
{
    ReadLocker lock(_lock);
    QList<AccessControlList> acls;
    for (auto it = _subjectsByTarget.cbegin(); it != _subjectsByTarget.cend(); ++it) {
        if (it->contains(subject))
            acls.append(_getACL(it.key(), subject));
    }
    return acls;
}

// Expects the caller to hold the lock, shared or exclusive. An absent key gives a
// default-constructed record rather than an error, so callers who need the difference look at its
// target.
AccessControlList ACLStorage::_getACL(const QString& target, const QString& subject) const
{
    return _acls.value(Key(target, subject));
}

// Changes memory only and expects the exclusive lock. Both maps gain the key together, so a
// subject stands once in its target's list. On a duplicate the first record stays and the result
// is false: the initial load goes on regardless, a reload gives up.
bool ACLStorage::_insertACL(const AccessControlList& acl, bool silent)
{
    const Key key(acl.target, acl.subject);
    if (_acls.contains(key)) {
        qCWarning(aclLogCat).noquote() << tr("Duplicate Access Control List found for key '%1/%2'.")
                                              .arg(acl.target, acl.subject);
        return false;
    }
    _acls.insert(key, acl);
    _subjectsByTarget[acl.target].append(acl.subject);
    if (!silent)
        Q_EMIT aclAdded(acl.target, acl.subject);
    return true;
}

// Drops the target with its last subject, so no empty entries stay behind. With [a, b] under a
// target, removing a leaves [b], and removing b then erases the target.
void ACLStorage::_removeKeyFromIndex(const QString& target, const QString& subject)
{
    auto subjects = _subjectsByTarget.find(target);
    if (subjects == _subjectsByTarget.end())
        return;
    subjects->removeAll(subject);
    if (subjects->isEmpty())
        _subjectsByTarget.erase(subjects);
}

// `silent` only holds back aclAdded; the list is stored either way.
bool ACLStorage::addAcl(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId,
                        bool silent)
{
    WriteSection section(this);
    const AccessControlList acl{target, subject, rights, hsetId};
    if (_acls.contains(Key(target, subject))) {
        qCWarning(aclLogCat).noquote() << tr("Duplicate Access Control List found for key '%1/%2'.")
                                              .arg(loggedText(target), loggedText(subject));
        return false;
    }
    // The store goes first: when it fails, the maps are untouched and nothing is announced.
    if (!_storageAddAcl(acl)) {
        qCCritical(aclLogCat).noquote()
            << tr("An error occurred while trying to add Access Control List for key'%1/%2' into database.")
                   .arg(loggedText(target), loggedText(subject));
        return false;
    }
    // The result needs no test, since the key was found absent above under the same lock.
    _insertACL(acl, silent);
    return true;
}

// Replaces rights and set as a whole and merges nothing: a list with rights 1 and 2 updated to 3
// holds only 3. It never creates a list; an absent key gives false before the store is asked.
bool ACLStorage::updateACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId)
{
    WriteSection section(this);
    const Key key(target, subject);
    if (!_acls.contains(key))
        return false;
    const AccessControlList acl{target, subject, rights, hsetId};
    if (!_storageUpdateAcl(acl)) {
        qCCritical(aclLogCat).noquote()
            << tr("An error occurred while trying to update Access Control List for key'%1/%2' into database.")
                   .arg(loggedText(target), loggedText(subject));
        return false;
    }
    // The key stays the same, so the index by target needs no change. The signal also follows when
    // the new values equal the old.
    _acls.insert(key, acl);
    Q_EMIT aclChanged(target, subject);
    return true;
}

// The statement runs even for a key that memory does not hold; if it succeeds, the result is true
// without a signal.
bool ACLStorage::removeACL(const QString& target, const QString& subject)
{
    WriteSection section(this);
    if (!_storageRemoveAcl(target, subject)) {
        qCCritical(aclLogCat).noquote()
            << tr("An error occurred while trying to delete Access Control List for key '%1/%2' from database.")
                   .arg(loggedText(target), loggedText(subject));
        return false;
    }
    _removeKeyFromIndex(target, subject);
    // Nothing to announce for a key that was not there.
    if (_acls.remove(Key(target, subject)) > 0)
        Q_EMIT aclRemoved(target, subject);
    return true;
}

bool ACLStorage::subjectRemoved(const QString& subject)
{
    WriteSection section(this);
    if (!_storageRemoveSubject(subject)) {
        qCCritical(aclLogCat).noquote()
            << tr("An error occurred while trying to delete Access Control List for subject %1 from database.")
                   .arg(subject);
        return false;
    }
    QStringList targets;
    // Erasing returns the next position, so the loop advances only when it erased nothing. For a
    // subject on A [s] and B [s, t], A disappears, B keeps [t], and two removals are announced
    // once the maps are complete.
    for (auto it = _subjectsByTarget.begin(); it != _subjectsByTarget.end();) {
        if (it->contains(subject)) {
            it->removeAll(subject);
            targets.append(it.key());
            _acls.remove(Key(it.key(), subject));
        }
        if (it->isEmpty())
            it = _subjectsByTarget.erase(it);
        else
            ++it;
    }
    // Clients drop these entries from their caches too.
    for (const QString& target : qAsConst(targets))
        Q_EMIT aclRemoved(target, subject);
    return true;
}

bool ACLStorage::targetRemoved(const QString& target)
{
    WriteSection section(this);
    if (!_storageRemoveTarget(target)) {
        qCCritical(aclLogCat).noquote()
            << tr("An error occurred while trying to delete Access Control List for target %1 from database.")
                   .arg(loggedText(target));
        return false;
    }
    // Takes the index entry out and keeps its subjects for the signals. An unknown target gives
    // none, so the call succeeds silently.
    const QStringList subjects = _subjectsByTarget.take(target);
    for (const QString& subject : subjects)
        _acls.remove(Key(target, subject));
    for (const QString& subject : subjects)
        Q_EMIT aclRemoved(target, subject);
    return true;
}

// Only sets the current maps aside. The caller must end with _checkACLreload() or
// _cancelReloadStorage(); the exclusive lock held throughout keeps readers from seeing the emptied
// maps.
bool ACLStorage::_reloadStorage()
{
    qCWarning(aclLogCat) << "ACLStorage::_reloadStorage()";
    _oldAcls = std::move(_acls);
    _oldSubjectsByTarget = std::move(_subjectsByTarget);
    // A moved-from container is valid but its contents are unspecified, so both are cleared before
    // refilling.
    _acls.clear();
    _subjectsByTarget.clear();
    return true;
}

// Discards whatever was loaded so far. Without a _reloadStorage() before it, this would replace
// the live lists with empty ones.
void ACLStorage::_cancelReloadStorage()
{
    qCWarning(aclLogCat) << "ACLStorage::_cancelReloadStorage()";
    _acls = std::move(_oldAcls);
    _subjectsByTarget = std::move(_oldSubjectsByTarget);
    _oldAcls.clear();
    _oldSubjectsByTarget.clear();
}

// The order of the rights counts: 1, 2 and 2, 1 differ and are announced as a change.
bool ACLStorage::_compareACLValues(const AccessControlList& a, const AccessControlList& b) const
{
    return a.hsetid == b.hsetid && a.rights.size() == b.rights.size() && a.subject == b.subject && a.target == b.target
        && a.rights == b.rights;
}

// Starts with every new key as added and strikes out those that the old map knew. With old keys A,
// B and new keys B, C, A is announced as removed, B is compared by value, and C remains as added.
void ACLStorage::_checkACLreload()
{
    qCWarning(aclLogCat) << "ACLStorage::_checkACLreload()";
    QList<Key> added = _acls.keys();
    bool changed = false;
    for (auto it = _oldAcls.constBegin(); it != _oldAcls.constEnd(); ++it) {
        const auto current = _acls.constFind(it.key());
        if (current == _acls.constEnd()) {
            qCWarning(aclLogCat) << "ACL key removed:" << it.key();
            Q_EMIT aclRemoved(it.key().first, it.key().second);
            changed = true;
            continue;
        }
        added.removeOne(it.key());
        if (!_compareACLValues(it.value(), current.value())) {
            qCWarning(aclLogCat) << "ACL key changed:" << it.key();
            Q_EMIT aclChanged(it.key().first, it.key().second);
            changed = true;
        }
    }
    for (const Key& key : qAsConst(added)) {
        qCWarning(aclLogCat) << "ACL key added:" << key;
        Q_EMIT aclAdded(key.first, key.second);
    }
    if (added.isEmpty() && !changed)
        qCWarning(aclLogCat) << "ACLStorage::_checkACLreload() no changes detected";
    _oldAcls.clear();
    _oldSubjectsByTarget.clear();
}

SqlACLStorage::SqlACLStorage(SqlDatabase* database, QObject* parent)
    : ACLStorage(parent)
    , _database(database)
{}

void SqlACLStorage::_beginWrite() { _database->lockWriteGate(); }

void SqlACLStorage::_endWrite() { _database->unlockWriteGate(); }

// Only -1 is an error; an empty table gives an empty list.
QList<QSqlRecord> SqlACLStorage::_loadDbACLRecords()
{
    QList<QSqlRecord> records;
    if (_database->executeQuery(QStringLiteral("SELECT * FROM acls"), {}, &records) == -1)
        throw std::runtime_error("SqlACLStorage: Unable to read Access Control List from database.");
    return records;
}

// Needs the helper, so it works only after _init(). An empty rights field gives no names, and a
// set id that is no number reads as 0.
AccessControlList SqlACLStorage::_getACLFromRecord(const QSqlRecord& record) const
{
    AccessControlList acl;
    acl.target = record.value(aclTargetField).toString();
    acl.subject = record.value(aclSubjectField).toString();
    const QStringList names
        = record.value(aclRightsField).toString().split(rightsSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
    acl.rights = _helper->rightsFromNames(names);
    acl.hsetid = record.value(aclHsetIdField).toLongLong();
    return acl;
}

void SqlACLStorage::_initStorage()
{
    const QList<QSqlRecord> records = _loadDbACLRecords();
    // Not silent: each list loaded at the start is announced as added. A repeated key is logged
    // and skipped.
    for (const QSqlRecord& record : records)
        _insertACL(_getACLFromRecord(record), false);
}

bool SqlACLStorage::_reloadStorage()
{
    qCWarning(aclLogCat) << "SqlACLStorage::_reloadStorage()";
    const bool moved = ACLStorage::_reloadStorage();
    qCWarning(aclLogCat).nospace() << "SqlACLStorage::_reloadStorage() reload storage result=" << moved;
    QList<QSqlRecord> records;
    try {
        records = _loadDbACLRecords();
    } catch (const std::runtime_error&) {
        // Keep serving the previous lists.
        _cancelReloadStorage();
        throw;
    }
    // Inserted silently, because the comparison below announces the differences. A repeated key
    // fails the whole reload and brings the previous lists back.
    for (const QSqlRecord& record : qAsConst(records)) {
        if (!_insertACL(_getACLFromRecord(record), true)) {
            qCCritical(aclLogCat) << "SqlACLStorage::_reloadStorage() PB inserting new ACLs";
            _cancelReloadStorage();
            return false;
        }
    }
    // Only after the last row: a list not yet inserted would be announced as removed.
    _checkACLreload();
    return true;
}

// Column names cannot be bound in SQL, so they are put into the text from constants; the values
// are bound.
bool SqlACLStorage::_storageAddAcl(const AccessControlList& acl)
{
    return _database->executeQuery(QStringLiteral("INSERT INTO acls (%1, %2, %3, %4) VALUES (?, ?, ?, ?)")
                                       .arg(aclTargetField, aclSubjectField, aclRightsField, aclHsetIdField),
                                   {acl.target, acl.subject, _helper->namesFromRights(acl.rights), qint64(acl.hsetid)})
        != -1;
}

bool SqlACLStorage::_storageUpdateAcl(const AccessControlList& acl)
{
    // The values follow the order of the placeholders: the new rights and set first, then the key.
    return _database->executeQuery(QStringLiteral("UPDATE acls SET %1=?, %2=? WHERE %3=? AND %4=?")
                                       .arg(aclRightsField, aclHsetIdField, aclTargetField, aclSubjectField),
                                   {_helper->namesFromRights(acl.rights), qint64(acl.hsetid), acl.target, acl.subject})
        != -1;
}

bool SqlACLStorage::_storageRemoveAcl(const QString& target, const QString& subject)
{
    return _database->executeQuery(
               QStringLiteral("DELETE FROM acls WHERE %1=? AND %2=?").arg(aclTargetField, aclSubjectField),
               {target, subject})
        != -1;
}

// One statement covers all rows of the subject, so subjectRemoved() has a single result to test
// before it touches the maps.
bool SqlACLStorage::_storageRemoveSubject(const QString& subject)
{
    return _database->executeQuery(QStringLiteral("DELETE FROM acls WHERE %1=?").arg(aclSubjectField), {subject}) != -1;
}

bool SqlACLStorage::_storageRemoveTarget(const QString& target)
{
    return _database->executeQuery(QStringLiteral("DELETE FROM acls WHERE %1=?").arg(aclTargetField), {target}) != -1;
}

} // namespace Strovex

#include "moc_aclstorage.cpp"
