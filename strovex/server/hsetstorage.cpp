/*
 * Holds the hierarchical sets in memory, by id and by rank, and fills them from the hsets table.
 * The base class does the locking, the backup and the checks on each set, while SqlHSetStorage
 * supplies the rows and the database's write gate. Readers share _lock; _init() and _reload() take
 * the gate first, then _lock exclusively, and release them in reverse. A reload that fails or
 * finds no sets puts the old ones back.
 */
#include "strovex/server/hsetstorage.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/slice/hsetmanager.h"

#include <QVariant>

#include <mutex>
#include <stdexcept>

namespace Strovex {

namespace {

using ReadLocker = std::shared_lock<std::shared_mutex>;

HierarchicalSet invalidSet() { return HierarchicalSet{-1, 0, QString(), QString()}; }

} // namespace

HSetStorage::HSetStorage(QObject* parent)
    : QObject(parent)
{}

HSetStorage::~HSetStorage() = default;

void HSetStorage::_init()
{
    _beginWrite();
    bool ok = false;
    bool empty = false;
    {
        // Held through the whole load, so readers wait and never see half the sets.
        std::unique_lock<std::shared_mutex> lock(_lock);
        try {
            ok = _initStorage();
        } catch (...) {
            lock.unlock();
            _endWrite();
            throw;
        }
        empty = _sets.isEmpty();
    }
    _endWrite();
    // Reached with lock and gate released. One refused row is enough to end the process here, as
    // is an empty table below.
    if (!ok)
        qFatal("Failed to initialize Hierarchical sets from database.");
    if (empty)
        qFatal("Could not read any Hierarchical set from database.");
}

bool HSetStorage::_reload()
{
    _beginWrite();
    bool result = false;
    {
        std::unique_lock<std::shared_mutex> lock(_lock);
        try {
            result = _reloadStorage();
        } catch (...) {
            lock.unlock();
            _endWrite();
            throw;
        }
        // An emptied table counts as a failure, so the sets in use stay. When result is false,
        // _reloadStorage() has already restored them.
        if (result && _sets.isEmpty()) {
            qCCritical(aclLogCat) << QObject::tr("Could not reload any Hierarchical set from database.");
            _cancelReloadStorage();
            result = false;
        } else if (result) {
            _clearOldStorage();
        }
    }
    _endWrite();
    return result;
}

bool HSetStorage::hasHSet(long long id) const
{
    ReadLocker lock(_lock);
    return _sets.contains(id);
}

HierarchicalSet HSetStorage::getHSet(long long id) const
{
    ReadLocker lock(_lock);
    const auto set = _sets.constFind(id);
    return set == _sets.constEnd() ? invalidSet() : set.value();
}

QList<HierarchicalSet> HSetStorage::getHSets() const
{
    ReadLocker lock(_lock);
    return _sets.values();
}

// Rank order runs upwards, so the smallest rank number is the highest set: with rank 1 for id 7
// and rank 5 for id 3, this gives 7 and lowestHSetId() gives 3. Without sets both give 0, not -1.
long long HSetStorage::highestHSetId() const
{
    ReadLocker lock(_lock);
    return _ranks.isEmpty() ? 0 : _ranks.first();
}

long long HSetStorage::lowestHSetId() const
{
    ReadLocker lock(_lock);
    return _ranks.isEmpty() ? 0 : _ranks.last();
}

// Keeps ids and ranks unique, so both maps always describe the same sets. If id 1 has rank 10, id
// 2 with rank 10 is refused and neither map changes. Id -1 is reserved for the answer to an
// unknown id.
bool HSetStorage::_insertHSet(const HierarchicalSet& set)
{
    if (set.id == -1) {
        qCWarning(aclLogCat).noquote() << QObject::tr("Trying to insert invalid Hierarchical set with name '%1'")
                                              .arg(set.name);
        return false;
    }
    if (_sets.contains(set.id)) {
        qCWarning(aclLogCat).noquote() << QObject::tr("Duplicate Hierarchical set found for Id '%1'").arg(set.id);
        return false;
    }
    if (_ranks.contains(set.rank)) {
        qCWarning(aclLogCat).noquote()
            << QObject::tr("Trying to insert Hierarchical set with name '%1' at rank '%2' which is already used.")
                   .arg(set.name)
                   .arg(set.rank);
        return false;
    }
    _sets.insert(set.id, set);
    _ranks.insert(set.rank, set.id);
    return true;
}

bool HSetStorage::_reloadStorage()
{
    _oldSets = _sets;
    _oldRanks = _ranks;
    _sets.clear();
    _ranks.clear();
    return true;
}

// Once per reload only: the backup is cleared here, so a second call would replace the restored
// sets with nothing.
void HSetStorage::_cancelReloadStorage()
{
    _sets = _oldSets;
    _ranks = _oldRanks;
    _clearOldStorage();
}

void HSetStorage::_clearOldStorage()
{
    _oldSets.clear();
    _oldRanks.clear();
}

SqlHSetStorage::SqlHSetStorage(SqlDatabase* database, QObject* parent)
    : HSetStorage(parent)
    , _database(database)
{}

void SqlHSetStorage::_beginWrite() { _database->lockWriteGate(); }

void SqlHSetStorage::_endWrite() { _database->unlockWriteGate(); }

QList<QSqlRecord> SqlHSetStorage::_loadDbHSetRecords()
{
    QList<QSqlRecord> records;
    // Throws so that a failed read is not taken for an empty table.
    if (_database->executeQuery(QStringLiteral("SELECT * FROM hsets"), {}, &records) == -1)
        throw std::runtime_error("SqlHSetStorage: Unable to read Hierarchical sets from database.");
    return records;
}

HierarchicalSet SqlHSetStorage::_getHsetFromRecord(const QSqlRecord& record) const
{
    HierarchicalSet set;
    // A NULL or non-numeric id or rank becomes 0, so a second such row is refused as a duplicate.
    set.id = record.value(hsetIdField).toLongLong();
    set.rank = record.value(hsetRankField).toLongLong();
    set.name = record.value(hsetNameField).toString();
    set.description = record.value(hsetDescriptionField).toString();
    return set;
}

bool SqlHSetStorage::_initStorage()
{
    const QList<QSqlRecord> records = _loadDbHSetRecords();
    for (const QSqlRecord& record : records) {
        // Stops at the first refused row and leaves the earlier ones in place; undoing them is up
        // to the caller.
        if (!_insertHSet(_getHsetFromRecord(record)))
            return false;
    }
    return true;
}

bool SqlHSetStorage::_reloadStorage()
{
    // Empties the maps first, or each unchanged row would be refused as a duplicate.
    HSetStorage::_reloadStorage();
    bool ok = false;
    try {
        ok = _initStorage();
    } catch (const std::runtime_error&) {
        _cancelReloadStorage();
        throw;
    }
    if (!ok)
        _cancelReloadStorage();
    return ok;
}

} // namespace Strovex

#include "moc_hsetstorage.cpp"
