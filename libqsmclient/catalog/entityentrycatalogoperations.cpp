/*
 * Sends changes of folders, entity entries and clone jobs to the master and brings the display
 * state of the cached items in line with the answers. A request typically marks the item Syncing,
 * calls the catalog proxy asynchronously, and leaves the final state, the log and the signals to a
 * result callback and a failure callback. Between request and answer, the private class remembers
 * what is pending: old parents of moved folders, folders to focus, the two deletion queues, and
 * the jobs with the entry that each one copies. Deletions queued through deleteItemList go out one
 * at a time, while the plain list methods send theirs together.
 */
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entityentrycatalog_p.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/types.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/sync.h"
#include "strovex/slice/filetransfer.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace QsmClient {

// ---- Folder operations ----

void EntityEntryCatalog::addFolder(FolderEntry* folder)
{
    // Ownership is taken before the checks, so the object is deleted on the early return too. It
    // is gone by the time an answer comes, which is why the callbacks capture the name and not the
    // folder.
    std::unique_ptr<FolderEntry> owned(folder);
    EntityEntryCatalogPrivate* const p = this->p();
    if (!folder || !p->catalog())
        return;
    const QString name = folder->getShortName();
    p->catalog()->addFolderAsync(folder->folderEntry(),
                                 guarded(this,
                                         [p, name](long long folderId) {
                                             // The master answers 0 when it added nothing.
                                             // Otherwise the folder may or may not be in the cache
                                             // already: if the answer is 7 and folder 7 is cached,
                                             // it gets the focus now; if it is not, 7 is noted in
                                             // waitedFolders.
                                             if (folderId == 0) {
                                                 qCritical() << tr("Could not add new folder with name %1").arg(name);
                                             } else if (p->folders.contains(folderId)) {
                                                 Q_EMIT p->q->focusOnFolder(folderId);
                                             } else {
                                                 p->waitedFolders.append(folderId);
                                             }
                                         }),
                                 guarded(this, [name](std::exception_ptr failure) {
                                     detail::logEntityCatalogFailure(failure, tr("Adding the folder \"%1\"").arg(name));
                                     qCritical() << tr("Could not add new folder with name %1").arg(name);
                                 }));
}

// Sends an edited folder in up to two steps, the access rights first and then the data. The object
// passed must be a separate copy with the id of a cached folder, as moveFolder does with its
// duplicate.
void EntityEntryCatalog::updateFolder(FolderEntry* folder)
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!folder)
        return;
    const qlonglong id = folder->getID();
    if (!p->folders.contains(id) || !p->catalog()) {
        qWarning() << tr("Folder not in cache. Could not request update.");
        return;
    }
    // From here on the object is deleted when the method returns. Passing the cached folder itself
    // would leave a dangling pointer in folders.
    std::unique_ptr<FolderEntry> owned(folder);
    p->setFolderSyncing(id, Syncing);
    // The shared value outlives the wrapper deleted on return; the callbacks hold it until the
    // last answer, and it must be used there instead of folder.
    std::shared_ptr<Qsm::Folder> value = folder->folderEntry();
    // Only a list the user edited is sent: an unchanged copy may be older than the
    // master's and would undo rights changed meanwhile.
    if (!folder->aclListEdited()) {
        p->sendFolderData(value);
        return;
    }
    // The data goes out only after the rights were accepted, so a refused list leaves the folder
    // unsent as a whole. The two requests must not be sent side by side.
    p->catalog()->setACLsForCatalogItemAsync(
        id, folder->aclList(),
        guarded(this,
                [p, value](bool result) {
                    if (result) {
                        p->sendFolderData(value);
                        return;
                    }
                    // Does nothing for a folder without a recorded move, so it is right after a
                    // failed rename as well as after a failed move.
                    p->restoreMovedFolder(value->id);
                    p->setFolderSyncing(value->id, SyncFailed);
                    qCritical() << tr("Folder '%1' update failed").arg(value->id);
                }),
        guarded(this, [p, value](std::exception_ptr failure) { p->updateACLMethodFailed(failure, value); }));
}

// The last step of a folder update. An exception is logged with its cause and then handled as the
// answer false, so that putting back a move and setting SyncFailed happen in updateFolderCb for
// both kinds of failure.
void EntityEntryCatalogPrivate::sendFolderData(const std::shared_ptr<Qsm::Folder>& folder)
{
    catalog()->updateFolderAsync(folder, guarded(q, [this, folder](bool result) { updateFolderCb(result, folder); }),
                                 guarded(q, [this, folder](std::exception_ptr failure) {
                                     detail::logEntityCatalogFailure(
                                         failure,
                                         EntityEntryCatalog::tr("Saving the folder \"%1\"").arg(folder->shortName));
                                     updateFolderCb(false, folder);
                                 }));
}

void EntityEntryCatalogPrivate::updateFolderCb(bool result, const std::shared_ptr<Qsm::Folder>& folder)
{
    // Acceptance changes only the state shown; the data of the cached folder is not written here.
    if (result) {
        setFolderSyncing(folder->id, NotSyncing);
        return;
    }
    restoreMovedFolder(folder->id);
    setFolderSyncing(folder->id, SyncFailed);
    qCritical() << EntityEntryCatalog::tr("Folder '%1' update failed.").arg(folder->shortName);
}

// A refused move leaves the cached folder where the master still has it.
void EntityEntryCatalogPrivate::restoreMovedFolder(qlonglong folderId)
{
    auto it = movedFolders.find(folderId);
    if (it == movedFolders.end())
        return;
    const long long oldParent = it.value();
    // The record is erased as it is used, so a second failure of the same folder finds nothing and
    // cannot move it again. If the folder has left the cache meanwhile, only the record goes.
    movedFolders.erase(it);
    if (FolderEntry* folder = folders.value(folderId)) {
        folder->folderEntry()->parentID = oldParent;
        Q_EMIT q->folderUpdated(folder);
    }
}

// Ends an update whose rights step threw. A plain refusal leaves the item at SyncFailed; here it
// returns to NotSyncing and the user is told through _aclFailed instead. The dynamic type of the
// item decides whether the entity or the folder state is reset. A null item matches neither cast
// and ends without a signal.
void EntityEntryCatalogPrivate::updateACLMethodFailed(const std::exception_ptr& error,
                                                      const std::shared_ptr<Qsm::CatalogItem>& item)
{
    // By the name the catalog shows: the one sent was not saved either.
    QString name = item ? item->shortName : QString();
    if (auto entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(item)) {
        if (EntityEntry* cached = entityEntries.value(entry->id))
            name = cached->getShortName();
        setEntitySyncing(entry->id, NotSyncing);
    } else if (auto folder = std::dynamic_pointer_cast<Qsm::Folder>(item)) {
        // A move travels with the rights step when the list was edited, so its new parent has to
        // be undone here too.
        restoreMovedFolder(folder->id);
        setFolderSyncing(folder->id, NotSyncing);
    } else {
        return;
    }
    q->_aclFailed(EntityEntryCatalog::_aclFailureText(error, name));
}

// Moves the folder in the cache first and asks the master afterwards. True means that the move was
// handed to updateFolder, not that the master accepted it; a refusal arrives later and is undone
// by restoreMovedFolder. A newParentId of 0 is accepted without a lookup in folders, since 0 ends
// the chain of parents.
bool EntityEntryCatalog::moveFolder(qlonglong folderId, qlonglong newParentId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    FolderEntry* folder = p->folders.value(folderId);
    if (!folder) {
        qWarning() << tr("Folder not in cache. Could not move.");
        return false;
    }
    if (newParentId != 0 && !p->folders.contains(newParentId)) {
        qWarning() << tr("Destination folder not in cache. Could not move");
        return false;
    }
    if (folder->getParentID() == newParentId) {
        qWarning() << tr("Operation forbidden: Can not move category in its own parent category.");
        return false;
    }
    // Under itself or one of its own sub-folders the tree would loop.
    QSet<qlonglong> seen;
    // Walks up from the destination to the top. With 9 under 5 and 5 under 3, moving 3 to 9 visits
    // 9, 5 and 3 and is refused; moving 3 to 3 is refused at the first step. The set seen stops
    // the walk if the cached parents already form a loop, and a parent missing from the cache ends
    // it with the move allowed.
    for (qlonglong at = newParentId; at != 0 && !seen.contains(at);) {
        if (at == folderId) {
            qWarning() << tr("Operation forbidden: Can not move category in its own sub-category.");
            return false;
        }
        seen.insert(at);
        FolderEntry* above = p->folders.value(at);
        if (!above)
            break;
        at = above->getParentID();
    }
    // Only the first parent is kept while a move is pending. If folder 7 goes from 1 to 2 and then
    // to 3 before an answer, the record stays at 1, and a refusal puts 7 back under 1 and not
    // under 2, which was never confirmed.
    if (!p->movedFolders.contains(folderId))
        p->movedFolders.insert(folderId, folder->getParentID());
    // The parent is changed before the duplicate is made, so that the copy to be sent is taken
    // from the folder in its new place.
    folder->folderEntry()->parentID = newParentId;
    auto* copy = static_cast<FolderEntry*>(folder->duplicateCatalogItem(this));
    p->waitedFolders.append(folderId);
    updateFolder(copy);
    return true;
}

// Requests the deletion and leaves the folder in the cache, marked Syncing. Nothing in this method
// takes it out of folders, not even after a positive answer.
void EntityEntryCatalog::deleteFolder(qlonglong folderId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    FolderEntry* folder = p->folders.value(folderId);
    if (!folder || !p->catalog()) {
        qWarning() << tr("Folder not in cache. Could not request delete.");
        return;
    }
    p->setFolderSyncing(folderId, Syncing);
    // The parent is noted now because the folder may no longer be in the cache when the answer
    // comes. The same map also serves entity deletions, keyed by the id of the item.
    p->focusAfterOperation.insert(folderId, folder->getParentID());
    const QString name = folder->getShortName();
    // Shared by the answer and the failure callback. The focus record is taken out as it is used,
    // so the focus moves at most once per deletion, and not at all if the record has gone before
    // the answer.
    auto ended = [p, folderId, name](bool result) {
        if (result) {
            auto it = p->focusAfterOperation.find(folderId);
            if (it != p->focusAfterOperation.end()) {
                const long long parent = it.value();
                p->focusAfterOperation.erase(it);
                Q_EMIT p->q->focusOnFolder(parent);
            }
            return;
        }
        qCritical() << tr("Could not delete folder '%1'").arg(name);
        p->setFolderSyncing(folderId, SyncFailed);
        // After a refusal the focus returns to the folder itself, as it still exists.
        if (p->focusAfterOperation.remove(folderId) > 0)
            Q_EMIT p->q->focusOnFolder(folderId);
        // A refused folder must not hold up the rest: if it was the queued one, the next item is
        // sent from here.
        if (p->takeQueuedFolder(folderId))
            p->q->deleteItems();
    };
    p->catalog()->deleteFolderAsync(
        folderId, guarded(this, ended), guarded(this, [ended, name](std::exception_ptr failure) {
            detail::logEntityCatalogFailure(failure, tr("Deleting the folder \"%1\"").arg(name));
            ended(false);
        }));
}

// Sends the requests one after the other without waiting for answers, unlike deleteItems. A folder
// that cannot be deleted does not keep the others from being requested.
void EntityEntryCatalog::deleteFolderList(const QList<qlonglong>& folderIds)
{
    for (const qlonglong id : folderIds)
        deleteFolder(id);
}

// ---- Entry operations ----

void EntityEntryCatalog::addEntry(std::shared_ptr<Qsm::Entry> entry)
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!entry || !p->catalog())
        return;
    const QString name = entry->shortName;
    // The new entry is not put into the cache here, so an id other than 0 needs no handling. An id
    // of 0 means that the master refused.
    p->catalog()->addEntryAsync(entry,
                                guarded(this,
                                        [](long long id) {
                                            if (id == 0)
                                                qWarning() << tr("Unable to add entry %1").arg(id);
                                        }),
                                guarded(this, [name](std::exception_ptr failure) {
                                    detail::logEntityCatalogFailure(failure,
                                                                    tr("Adding the entity entry \"%1\"").arg(name));
                                    qWarning() << tr("Unable to add entry %1").arg(0);
                                }));
}

// Works like updateFolder, with the same two steps and the same rule on ownership: the entity must
// be a copy, not the cached entry. A parentId other than 0 is noted in waitedEntities under the
// entry's id; with 0 an earlier note stays as it is.
void EntityEntryCatalog::updateEntityEntry(EntityEntry* entity, qlonglong parentId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!entity)
        return;
    const qlonglong id = entity->getID();
    if (!p->entityEntries.contains(id) || !p->catalog()) {
        qWarning() << tr("Entity not in cache. Could not request update");
        return;
    }
    // The copy is deleted on return, while value keeps its data alive for the callbacks.
    std::unique_ptr<EntityEntry> owned(entity);
    if (parentId != 0)
        p->waitedEntities.insert(id, parentId);
    p->setEntitySyncing(id, Syncing);
    std::shared_ptr<Qsm::EntityEntry> value = entity->entityEntry();
    if (!entity->aclListEdited()) {
        p->sendEntryData(value);
        return;
    }
    // As for folders, edited rights go first and the data follows only when they are accepted. A
    // refusal sets SyncFailed here, an exception goes to updateACLMethodFailed.
    p->catalog()->setACLsForCatalogItemAsync(
        id, entity->aclList(),
        guarded(this,
                [p, value](bool result) {
                    if (result) {
                        p->sendEntryData(value);
                        return;
                    }
                    p->setEntitySyncing(value->id, SyncFailed);
                    qCritical() << tr("Entity '%1' update failed.").arg(value->shortName);
                }),
        guarded(this, [p, value](std::exception_ptr failure) { p->updateACLMethodFailed(failure, value); }));
}

void EntityEntryCatalogPrivate::sendEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    catalog()->updateEntryAsync(
        entry, guarded(q, [this, entry](bool result) { updateEntityCb(result, entry); }),
        guarded(q, [this, entry](std::exception_ptr failure) {
            // A failed write is a failed update, whatever the cause.
            setEntitySyncing(entry->id, SyncFailed);
            // The exception is thrown again only to sort it by type: a missing right gets its own
            // message with the master's reason, anything else goes to the general log.
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::RightError& e) {
                qCritical() << EntityEntryCatalog::tr("Unable to move entity in catalog: '%1'").arg(e.reason);
            } catch (...) {
                detail::logEntityCatalogFailure(
                    failure, EntityEntryCatalog::tr("Saving the entity entry \"%1\"").arg(entry->shortName));
            }
        }));
}

void EntityEntryCatalogPrivate::updateEntityCb(bool result, const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    if (!result) {
        setEntitySyncing(entry->id, SyncFailed);
        qCritical() << EntityEntryCatalog::tr("Entity '%1' update failed.").arg(entry->shortName);
        return;
    }
    setEntitySyncing(entry->id, NotSyncing);
    auto it = focusAfterOperation.find(entry->id);
    // A folder noted for this entry gets the focus once, and only after a successful update; a
    // refused one returns above and leaves the note in place.
    if (it != focusAfterOperation.end()) {
        const long long folder = it.value();
        focusAfterOperation.erase(it);
        Q_EMIT q->focusOnFolder(folder);
    }
}

// Deletes one entry, either in the background or, with wait set, blocking until the master has
// answered. In the background the return value is false even though the request was sent, so such
// callers must rely on done for the outcome. With wait set, the master's answer is returned and a
// failure is thrown on to the caller. When nothing can be sent, done gets false before the method
// returns.
bool EntityEntryCatalog::deleteEntity(qlonglong entityId, qlonglong parentId, bool wait, std::function<void(bool)> done)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* entry = p->entityEntries.value(entityId);
    if (!entry || !p->catalog()) {
        qWarning() << tr("Entity not in cache. Could not request delete.");
        if (done)
            done(false);
        return false;
    }
    p->setEntitySyncing(entityId, Syncing);
    // Locks the entry for the time of the request; both failure paths release it through unlock.
    entry->setLocked(true);
    p->focusAfterOperation.insert(entityId, parentId);
    const QString name = entry->getShortName();
    // The flag the master reports wins over this request's own.
    auto unlock = [p, entityId] {
        if (EntityEntry* cached = p->entityEntries.value(entityId))
            cached->setLocked(p->q->isEntryLocked(entityId));
    };
    // Handles an answer, as opposed to an exception. On success the entry stays Syncing and locked
    // here and the focus note is dropped without moving the focus.
    auto answered = [p, entityId, name, unlock, done](bool result) {
        if (done)
            done(result);
        if (result) {
            p->focusAfterOperation.remove(entityId);
            return;
        }
        // Refused: the entry is as it was, and the user is told in the one failure form.
        p->setEntitySyncing(entityId, SyncFailed);
        const QString reason = tr("Could not delete the entity \u201c%1\u201d: the master refused it. Deleting it "
                                  "takes the right to delete it, and no topology or clone may use it.")
                                   .arg(name);
        qCritical().noquote() << reason;
        unlock();
        if (p->takeQueuedEntity(entityId))
            p->q->deleteItems();
        Q_EMIT p->q->entityDeletionFailed(reason);
    };
    // Handles an exception, both from the asynchronous call and from the waiting one. An entry in
    // use is explained by the master's own reason, or by a general phrase when that reason is
    // blank.
    auto failed = [p, entityId, name, unlock, done](std::exception_ptr failure) {
        if (done)
            done(false);
        QString why;
        try {
            std::rethrow_exception(failure);
        } catch (const Qsm::EntityEntryUsedException& e) {
            Rimefold::failureText(failure);
            why = e.reason.trimmed().isEmpty() ? tr("it is in use.") : e.reason;
        } catch (...) {
            why = Rimefold::failureText(std::current_exception());
        }
        const QString reason = tr("Could not delete the entity \u201c%1\u201d: %2")
                                   .arg(name, Rimefold::endedSentence(why));
        qCritical().noquote() << reason;
        // The rest of the queue goes on before the box that may show for this one.
        if (p->takeQueuedEntity(entityId))
            p->q->deleteItems();
        Q_EMIT p->q->entityDeletionFailed(reason);
        // Entry state and lock come after the signal, whose slots may run for a while. Both go by
        // the id, so they stay valid if the entry leaves the cache in between.
        p->setEntitySyncing(entityId, SyncFailed);
        unlock();
    };
    if (wait) {
        // The waiting call goes through the plain proxy, since the catalog's own method reports
        // through callbacks. The cast is unchecked and so costs no extra round trip.
        const auto prx = Ice::uncheckedCast<Qsm::CatalogPrx>(p->catalog()->emitterProxy());
        bool result = false;
        try {
            result = sync(prx->deleteEntryAsync(entityId));
        } catch (...) {
            // The caller sees the failure; the entry does not stay marked as busy.
            failed(std::current_exception());
            throw;
        }
        // Stands outside the try block, so that an exception raised while handling the answer is
        // not reported as a failed deletion.
        answered(result);
        return result;
    }
    p->catalog()->deleteEntryAsync(entityId, guarded(this, answered), guarded(this, failed));
    return false;
}

// The value of each pair lists folder ids, of which only the first is used: an entry 12 with the
// folders 4 and 9 is deleted with parent 4, one with an empty list with parent 0. The requests are
// not queued.
void EntityEntryCatalog::deleteEntityList(const QHash<qlonglong, QList<qlonglong>>& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        deleteEntity(it.key(), it.value().value(0), false);
}

void EntityEntryCatalog::deleteItemList(const QList<qlonglong>& folderIds,
                                        const QHash<qlonglong, QList<qlonglong>>& entries)
{
    EntityEntryCatalogPrivate* const p = this->p();
    // Folders are appended in the order given. Entries are keyed by id, so one queued twice is
    // held once, with the later list of folders.
    p->foldersToDelete.append(folderIds);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        p->entitiesToDelete.insert(it.key(), it.value());
    deleteItems();
}

// Sends the next queued deletion and returns; the refusal and failure handlers call it again when
// the item was the queued one. Entries go before folders. With the entries 12 and 13 and the
// folder 4 queued, one call sends 12 only, and 4 has its turn when no entry is left.
void EntityEntryCatalog::deleteItems()
{
    EntityEntryCatalogPrivate* const p = this->p();
    // An item already gone (removed meanwhile) is passed over with its warning: the queue
    // never stops short of the items still to delete.
    while (!p->entitiesToDelete.isEmpty() || !p->foldersToDelete.isEmpty()) {
        if (!p->entitiesToDelete.isEmpty()) {
            const auto first = p->entitiesToDelete.begin();
            // Key and parent are copied out first, as erase invalidates the iterator. The item
            // leaves the queue before the request, so a later call cannot pick it again.
            const qlonglong entityId = first.key();
            const qlonglong parentId = first.value().value(0);
            p->entitiesToDelete.erase(first);
            // Must match the condition under which deleteEntity sends. If it were true without a
            // request, the loop would return and wait for an answer that never comes; if it were
            // false with one, two deletions would run at once.
            const bool sent = p->catalog() && p->entityEntries.contains(entityId);
            if (sent)
                p->queuedEntity = entityId;
            deleteEntity(entityId, parentId, false);
            if (sent)
                return;
        } else {
            const qlonglong folderId = p->foldersToDelete.takeFirst();
            const bool sent = p->catalog() && p->folders.contains(folderId);
            // Set before the request, so that the id is in place when the answer is handled.
            if (sent)
                p->queuedFolder = folderId;
            deleteFolder(folderId);
            if (sent)
                return;
        }
    }
}

// Asks the master to drop the saved state of an entry. The result and the failure share one
// ending, so an exception also leaves the entry at SyncFailed, after its cause was logged.
void EntityEntryCatalog::discardSaveState(qlonglong entityEntryId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* entry = p->entityEntries.value(entityEntryId);
    if (!entry || !p->catalog()) {
        qCritical() << tr("Entity %1 could not be found in cache. The save state was not discarded.").arg(entityEntryId);
        return;
    }
    p->setEntitySyncing(entityEntryId, Syncing);
    const QString name = entry->getShortName();
    auto ended = [p, entityEntryId, name](bool result) {
        if (result) {
            p->setEntitySyncing(entityEntryId, NotSyncing);
            return;
        }
        p->setEntitySyncing(entityEntryId, SyncFailed);
        qCritical() << tr("Could not discard the save state from entity '%1'").arg(name);
    };
    p->catalog()->discardSaveStateAsync(
        entityEntryId, guarded(this, ended), guarded(this, [ended, name](std::exception_ptr failure) {
            detail::logEntityCatalogFailure(failure, tr("Discarding the saved state of \"%1\"").arg(name));
            ended(false);
        }));
}

// Unlike an update, this neither looks the entry up in the cache nor marks it Syncing, so a
// failure has no state to reset and is only logged.
void EntityEntryCatalog::moveEntityEntry(qlonglong entryId, const QString& destinationStorage, qlonglong folderId)
{
    auto failed = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Qsm::QsmError& e) {
            qCritical() << tr("Entity moving failed with qsm error %1.").arg(e.reason);
        } catch (...) {
            qCritical() << Rimefold::withFailure(tr("Entity moving failed with unknown error %1."),
                                                 Rimefold::failureText(std::current_exception()));
        }
    };
    Qsm::ProxyEntityCatalog* catalog = p()->catalog();
    if (!catalog) {
        qCritical() << Rimefold::withFailure(tr("Entity moving failed with unknown error %1."),
                                             tr("The client is not connected to the master."));
        return;
    }
    // The outcome reaches the cache as the master's pushed changes.
    catalog->moveEntityEntryAsync(entryId, destinationStorage, folderId, guarded(this, [] {}), guarded(this, failed));
}

// One independent request per entry: a failed move does not stop the others, and there is no
// common result.
void EntityEntryCatalog::moveEntityEntries(const QList<qlonglong>& entryIds, const QString& destinationStorage,
                                           qlonglong folderId)
{
    for (const qlonglong id : entryIds)
        moveEntityEntry(id, destinationStorage, folderId);
}

// ---- Clone jobs ----

void EntityEntryCatalog::cloneEntityEntry(qlonglong entityEntryId, Qsm::EntryCloneType cloneType,
                                          Qsm::EntityCloneJobFlags flags,
                                          const std::shared_ptr<Qsm::EntityEntry>& entityEntry)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* source = p->entityEntries.value(entityEntryId);
    if (!source || !p->catalog()) {
        qCritical() << tr("Entity %1 could not be found in cache. Clone operation aborted.").arg(entityEntryId);
        return;
    }
    // Marked before the call. After a job id other than 0 the entry stays Syncing, and showCloning
    // takes the state over once the job is loaded.
    p->setEntitySyncing(entityEntryId, Syncing);
    const QString name = source->getShortName();
    p->catalog()->cloneEntityEntryAsync(
        entityEntryId, cloneType, flags, entityEntry,
        guarded(this,
                [this, p, entityEntryId, name](int jobId) {
                    if (jobId != 0)
                        return;
                    p->setEntitySyncing(entityEntryId, SyncFailed);
                    const QString sentence = tr("Could not clone \u201c%1\u201d: the master did not start the copy.")
                                                 .arg(name);
                    qCritical().noquote() << sentence;
                    Q_EMIT entityCloningFailed(sentence);
                }),
        guarded(this, [this, p, entityEntryId, name](std::exception_ptr failure) {
            // An exception returns the entry to NotSyncing, whereas the answer 0 above leaves
            // SyncFailed. Both tell the user through entityCloningFailed.
            p->setEntitySyncing(entityEntryId, NotSyncing);
            Q_EMIT entityCloningFailed(cloneFailureText(failure, name));
        }));
}

// Notes which entry a clone job works on and starts to follow the job. The arguments fill the
// lowest place marker left, not the first in the text: job 5, entry 12 and 2 remaining give
// "Remaining 2: Job-5- for entry-12-".
void EntityEntryCatalogPrivate::parseCloneJobData(qlonglong entryId, qlonglong jobId, int remaining)
{
    detail::sendSubInfo(
        EntityEntryCatalog::tr("Remaining %3: Job-%1- for entry-%2-").arg(jobId).arg(entryId).arg(remaining), 4);
    const int id = static_cast<int>(jobId);
    // Noted even if the entry is not cached yet, though the job is fetched only for a cached one.
    // The note must precede the fetch, because jobLoaded finds the entry through it.
    jobEntries.insert(id, entryId);
    if (entityEntries.contains(entryId))
        fetchJob(id);
}

void EntityEntryCatalogPrivate::fetchJob(int jobId)
{
    Session* session = Session::instance();
    JobManager* manager = session ? session->jobManager() : nullptr;
    if (!manager) {
        // Without a job manager the job counts as one that cannot be given, so the note just made
        // is cleared again.
        jobLoaded(jobId, nullptr);
        return;
    }
    manager->getJob(jobId, guarded(q, [this, jobId](Job* job) { jobLoaded(jobId, job); }));
}

// Keeps progress, cloning flag and sync state in step; changing one of them alone would show a
// contradictory entry. It emits nothing, so callers send entityUpdated themselves where it is
// needed.
void EntityEntryCatalogPrivate::showCloning(EntityEntry* entry, bool cloning, double progress)
{
    entry->setCloneProgress(progress);
    entry->setIsCloning(cloning);
    setEntitySyncing(entry->getID(), cloning ? Syncing : NotSyncing);
}

// A job the master cannot give (null) ends like a finished one: the entry never stays
// marked as cloning.
void EntityEntryCatalogPrivate::jobLoaded(int jobId, Job* job)
{
    EntityEntry* entry = entityEntries.value(jobEntries.value(jobId, 0));
    // A job is followed only while it runs, its progress is below the end value 1.0 and the
    // session goes on. The method owns the job: it is either kept in jobs or deleted at the end.
    if (job && !detail::sessionAborted() && job->isRunning() && job->getProgress() != 1.0) {
        if (entry) {
            showCloning(entry, true, job->getProgress());
            Q_EMIT q->entityUpdated(entry);
        }
        // The same job may be fetched twice. The earlier object is disconnected at once, so that
        // it cannot report alongside the new one before its delayed deletion.
        if (Job* earlier = jobs.value(jobId); earlier && earlier != job) {
            earlier->disconnect(q);
            earlier->deleteLater();
        }
        jobs.insert(jobId, job);
        QObject::connect(job, &Job::progressUpdated, q,
                         [this](int id, double progress) { jobProgressChanged(id, progress); });
        QObject::connect(job, &Job::finished, q, [this](int id) { jobFinished(id); });
        QObject::connect(job, &Job::cancelled, q, [this](int id) { jobCancelled(id); });
        return;
    }
    endCloning(jobId);
    delete job;
}

void EntityEntryCatalogPrivate::endCloning(int jobId)
{
    // The job's note is taken out before the search below, which would otherwise find the job
    // itself and never end the cloning. With jobs 5 and 6 both copying entry 12, the end of 5
    // still finds 6 and changes nothing; the end of 6 finds none and resets the entry.
    const long long entryId = jobEntries.take(jobId);
    EntityEntry* entry = entityEntries.value(entryId);
    // Copies of one entry are made by jobs that run together: it shows cloning until the
    // last of them ends.
    if (!entry || std::find(jobEntries.cbegin(), jobEntries.cend(), entryId) != jobEntries.cend())
        return;
    showCloning(entry, false, 0.0);
}

void EntityEntryCatalogPrivate::jobProgressChanged(int jobId, double progress)
{
    // Progress of a job that is not, or no longer, in jobs is ignored.
    if (!jobs.value(jobId))
        return;
    // Looked up before endCloning, which removes the note that leads from job to entry.
    EntityEntry* entry = entityEntries.value(jobEntries.value(jobId, 0));
    if (progress != 1.0) {
        if (entry)
            entry->setCloneProgress(progress);
    } else {
        // A progress of 1.0 ends the job without waiting for finished. The object is released with
        // deleteLater because this runs inside one of its own signals.
        endCloning(jobId);
        if (Job* job = jobs.take(jobId))
            job->deleteLater();
    }
    if (entry)
        Q_EMIT q->entityUpdated(entry);
}

void EntityEntryCatalogPrivate::jobFinished(int jobId)
{
    // If a progress of 1.0 has already ended the job, its note and its object are gone and a
    // finished signal that follows does nothing.
    if (jobEntries.contains(jobId)) {
        EntityEntry* entry = entityEntries.value(jobEntries.value(jobId));
        endCloning(jobId);
        if (entry)
            Q_EMIT q->entityUpdated(entry);
    }
    if (Job* job = jobs.take(jobId))
        job->deleteLater();
}

void EntityEntryCatalogPrivate::jobCancelled(int jobId)
{
    // Only reports, and only for an entry still in the cache; the notes in jobEntries and jobs are
    // left as they are.
    const qlonglong entryId = jobEntries.value(jobId, 0);
    if (EntityEntry* entry = entityEntries.value(entryId))
        qCritical() << EntityEntryCatalog::tr("Clone job %1 for entity entry %2 (%3) was cancelled")
                           .arg(jobId)
                           .arg(entry->getShortName())
                           .arg(entryId);
}

// ---- Disk download ----

void EntityEntryCatalog::downloadDisk(qlonglong entryId, const Qsm::Disk& disk, const QString& localPath,
                                      QObject* receiver, const char* slot)
{
    EntityEntryCatalogPrivate* const p = this->p();
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    // Just the last part of the source path is used, for example disk0.img from
    // /store/a/disk0.img.
    request.fileName = QFileInfo(disk.source).fileName();
    request.localPath = localPath;
    request.who = tr("Downloading the disk \"%1\"").arg(request.fileName);
    if (!p->catalog()) {
        // Without a catalog the failure takes the same route to the receiver as one from the
        // master, so the receiver needs no second way of learning about it.
        detail::transferFailure(request)(std::make_exception_ptr(std::runtime_error("no entity catalog")));
        return;
    }
    auto handOver = detail::transferFailure(request);
    p->catalog()->downloadDiskAsync(
        entryId, disk, detail::transferReply(request), guarded(this, [handOver](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::QsmError& e) {
                qCritical() << tr("Disk download failed with qsm error %1.").arg(e.reason);
            } catch (const std::exception& e) {
                qCritical() << Rimefold::withFailure(tr("Disk download failed with unknown error %1."),
                                                     Rimefold::failureText(e));
            } catch (...) {
            }
            // The receiver waits for an answer: it gets none.
            handOver(failure);
        }));
}

} // namespace QsmClient
