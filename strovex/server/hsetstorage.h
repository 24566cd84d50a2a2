#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlRecord>

#include <shared_mutex>

namespace Strovex {

class SqlDatabase;
struct HierarchicalSet;

// The hierarchical sets: ranked levels of access control, a smaller rank being a higher
// level. Read-only for the system; loaded at start (which must find at least one valid
// set or the process ends) and on reload (which keeps the previous sets on failure).
//
// Threads: any. One reader-writer lock; loads and reloads hold it across the query.
class STROVEX_EXPORT HSetStorage : public QObject
{
    Q_OBJECT

public:
    explicit HSetStorage(QObject* parent);
    ~HSetStorage() override;

    void _init();
    bool _reload();
    bool hasHSet(long long id) const;
    // The set, or the invalid set (id -1, rank 0).
    HierarchicalSet getHSet(long long id) const;
    QList<HierarchicalSet> getHSets() const;
    long long highestHSetId() const;
    long long lowestHSetId() const;

protected:
    // Called with the write lock held.
    bool _insertHSet(const HierarchicalSet& set);
    virtual bool _initStorage() = 0;
    virtual bool _reloadStorage();
    void _cancelReloadStorage();
    void _clearOldStorage();
    // Taken before the write lock by loads and reloads (see ACLStorage).
    virtual void _beginWrite() {}
    virtual void _endWrite() {}

    mutable std::shared_mutex _lock;
    QHash<long long, HierarchicalSet> _sets;
    QMap<long long, long long> _ranks;
    QHash<long long, HierarchicalSet> _oldSets;
    QMap<long long, long long> _oldRanks;
};

// The sets of the framework database, table "hsets".
class STROVEX_EXPORT SqlHSetStorage : public HSetStorage
{
    Q_OBJECT

public:
    SqlHSetStorage(SqlDatabase* database, QObject* parent);

    QList<QSqlRecord> _loadDbHSetRecords();
    HierarchicalSet _getHsetFromRecord(const QSqlRecord& record) const;

protected:
    bool _initStorage() override;
    bool _reloadStorage() override;
    void _beginWrite() override;
    void _endWrite() override;

private:
    SqlDatabase* _database;
};

} // namespace Strovex
