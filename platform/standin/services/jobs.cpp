/*
 * Does the work of the clone and move jobs at the end of their stepped run, or undoes their set-up
 * when they end earlier. The run in SteppedJob calls commit() after the last pause, and a job that
 * ends before that gets rollback() instead; the _settled flag lets just one of the two happen. So
 * a commit() that fails gets no rollback() and has to release the source's lock itself. The clone
 * jobs swap the requested entries for the stored ones under _resultMutex, because clients may ask
 * for them while the run is working.
 */
#include "platform/standin/services/jobs.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"

#include <QDateTime>
#include <QUuid>

namespace Standin {

// Entity clone

EntityCloneJobI::EntityCloneJobI(long long sourceId, std::shared_ptr<Qsm::EntityEntry> original,
                                 std::shared_ptr<Qsm::EntityEntry> newEntry, long long folderId,
                                 std::function<void(long long)> added)
    : _sourceId(sourceId)
    , _original(std::move(original))
    , _folderId(folderId)
    , _added(std::move(added))
    , _newEntry(std::move(newEntry))
{}

// The base destructor waits as well, but by then these members and the overrides of commit() and
// rollback() are gone, so the thread must have ended here.
EntityCloneJobI::~EntityCloneJobI() { _waitForExecutionThread(); }

std::shared_ptr<Qsm::EntityEntry> EntityCloneJobI::getOriginalEntry(const Ice::Current&) const
{
    // No mutex is needed: _original is const and set in the constructor. The caller gets a clone,
    // so nothing it does reaches the job's own entry.
    return _original ? std::static_pointer_cast<Qsm::EntityEntry>(_original->ice_clone()) : nullptr;
}

std::shared_ptr<Qsm::EntityEntry> EntityCloneJobI::getNewEntry(const Ice::Current&) const
{
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _newEntry ? std::static_pointer_cast<Qsm::EntityEntry>(_newEntry->ice_clone()) : nullptr;
}

bool EntityCloneJobI::commit()
{
    auto& catalog = *services().entityCatalog;
    std::shared_ptr<Qsm::EntityEntry> request;
    {
        // Held just to copy the pointer, so that getNewEntry() does not wait while the catalog
        // adds the entry.
        std::lock_guard<std::mutex> lock(_resultMutex);
        request = _newEntry;
    }
    const long long newId = request ? catalog.addEntityEntry(request, _folderId) : 0;
    // Released before the result is looked at, so that success and failure both free the source.
    manager()->releaseLock(JobManagerI::Catalog::Entity, _sourceId, Qsm::LockType::Cloning);
    if (!newId)
        return false;
    {
        std::lock_guard<std::mutex> lock(_resultMutex);
        // Read back from the catalog, so that getNewEntry() now answers the entry with its id.
        _newEntry = catalog.entityEntry(newId);
    }
    // Runs before the success push: a client that reacts to the push finds the callback's work,
    // such as a grant, already done.
    if (_added)
        _added(newId);
    Q_EMIT catalog.entryJobSucceeded(_sourceId, id());
    return true;
}

void EntityCloneJobI::rollback()
{
    manager()->releaseLock(JobManagerI::Catalog::Entity, _sourceId, Qsm::LockType::Cloning);
}

// Topology clone

TopologyCloneJobI::TopologyCloneJobI(long long sourceId, std::shared_ptr<Qsm::TopologyEntry> original,
                                     QList<std::shared_ptr<Qsm::TopologyEntry>> copies,
                                     std::function<void(long long)> added)
    : _sourceId(sourceId)
    , _original(std::move(original))
    , _added(std::move(added))
    , _copies(std::move(copies))
{}

TopologyCloneJobI::~TopologyCloneJobI() { _waitForExecutionThread(); }

std::shared_ptr<Qsm::TopologyEntry> TopologyCloneJobI::getOriginalEntry(const Ice::Current&) const
{
    return _original ? copyTopologyEntry(_original) : nullptr;
}

std::shared_ptr<Qsm::TopologyEntry> TopologyCloneJobI::getNewEntry(const Ice::Current&) const
{
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _copies.isEmpty() || !_copies.first() ? nullptr : copyTopologyEntry(_copies.first());
}

bool TopologyCloneJobI::commit()
{
    auto& catalog = *services().topologyCatalog;
    QList<std::shared_ptr<Qsm::TopologyEntry>> requests;
    {
        std::lock_guard<std::mutex> lock(_resultMutex);
        requests = _copies;
    }
    QList<long long> added;
    for (const auto& copy : requests) {
        // A null copy counts as a failure, like an id of 0 from the catalog. With three copies and
        // a failure at the second, added holds one id; 1 differs from 3, so that one is removed
        // again and the job fails.
        const long long newId = copy ? catalog.addTopologyEntry(copy, 0) : 0;
        if (!newId)
            break;
        added << newId;
    }
    manager()->releaseLock(JobManagerI::Catalog::Topology, _sourceId, Qsm::LockType::Cloning);
    catalog.setTopologyStatus(_sourceId, Qsm::TopologyEntryStatus::Normal);
    if (added.size() != requests.size()) {
        // All or nothing: a clone that could not make every copy leaves none.
        for (long long id : added)
            catalog.removeTopologyEntry(id);
        return false;
    }
    // Kept in the order of the requests, so the first copy stays the one getNewEntry() answers.
    QList<std::shared_ptr<Qsm::TopologyEntry>> stored;
    for (long long id : added)
        stored << catalog.topologyEntry(id);
    {
        std::lock_guard<std::mutex> lock(_resultMutex);
        _copies = stored;
    }
    if (_added) {
        for (long long id : added)
            _added(id);
    }
    return true;
}

void TopologyCloneJobI::rollback()
{
    manager()->releaseLock(JobManagerI::Catalog::Topology, _sourceId, Qsm::LockType::Cloning);
    // Without a topology catalog only the lock is released.
    if (const auto& catalog = services().topologyCatalog)
        catalog->setTopologyStatus(_sourceId, Qsm::TopologyEntryStatus::Normal);
}

// Entry move

EntryMoveJobI::EntryMoveJobI(long long entryId, QString dstStorage, long long folderId)
    : _entryId(entryId)
    , _dstStorage(std::move(dstStorage))
    , _folderId(folderId)
{}

EntryMoveJobI::~EntryMoveJobI() { _waitForExecutionThread(); }

bool EntryMoveJobI::commit()
{
    auto& catalog = *services().entityCatalog;
    bool moved = false;
    // An entry removed in the meantime leaves moved false, and the job ends as failed.
    if (const auto entry = catalog.entityEntry(_entryId)) {
        entry->path = entryPath(_dstStorage, entry->uuid);
        entry->parentID = _folderId;
        entry->modificationDate = QDateTime::currentMSecsSinceEpoch();
        moved = catalog.updateEntityEntryInternal(entry);
    }
    // Released after the update, so the entry stays locked Moving until its new path and folder
    // are stored.
    manager()->releaseLock(JobManagerI::Catalog::Entity, _entryId, Qsm::LockType::Moving);
    return moved;
}

void EntryMoveJobI::rollback()
{
    // Only the lock needs undoing, as the entry itself is first changed in commit().
    manager()->releaseLock(JobManagerI::Catalog::Entity, _entryId, Qsm::LockType::Moving);
}

} // namespace Standin
