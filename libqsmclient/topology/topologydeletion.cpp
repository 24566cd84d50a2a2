#include "libqsmclient/topology/topologydeletion.h"
#include "libqsmclient/topology/topologymanager_p.h"

namespace QsmClient {

namespace {
// Puts back what `note` holds (TopologyRestore, below); `done` tells how it ended.
void restoreFrom(TopologyManager* manager, const CutDeletion& note, std::function<void(bool, QString)> done);
} // namespace

// ---- Deletion ----------------------------------------------------------------------------

TopologyDeletion* TopologyManager::deleteTopologyByUUID(const QUuid& uuid, bool deleteEntries)
{
    TopologyEntryCatalog* catalog = d->entryCatalog();
    if (!catalog || !catalog->topologyEntryByUUID(uuid) || d->topologyManagerPrx.isNull()) {
        qWarning().noquote() << tr("Topology is not in cache. Could not delete.");
        return nullptr;
    }
    return new TopologyDeletion(this, uuid, deleteEntries);
}

TopologyDeletion* TopologyManager::deletionOf(const QUuid& uuid) const
{
    for (TopologyDeletion* deletion : findChildren<TopologyDeletion*>(QString(), Qt::FindDirectChildrenOnly))
        if (deletion->_uuid == uuid && !deletion->_ended)
            return deletion;
    return nullptr;
}

QList<CutWork> TopologyManager::deletionsCutByLoss() const
{
    QList<CutWork> cut = d->deletionsLost;
    for (TopologyDeletion* deletion : findChildren<TopologyDeletion*>(QString(), Qt::FindDirectChildrenOnly))
        if (!deletion->_ended && !deletion->_name.isEmpty())
            cut << CutWork{deletion->cutSentence(), QString(), false, QUuid()};
    return cut;
}

QList<CutDeletion> TopologyManager::cutDeletions() const
{
    Session* session = Session::instance();
    if (!session)
        return {};
    QList<CutDeletion> cut;
    for (const CutDeletion& note : DeletionJournal::read(session->serverAddress(), session->userName()))
        if (!deletionOf(note.uuid))
            cut << note;
    return cut;
}

QString TopologyManager::cutDeletionState(const CutDeletion& cut) const
{
    const auto step = TopologyDeletion::Step(cut.step);
    QStringList lines;
    const QString when = QLocale().toString(cut.updated.toLocalTime(), QLocale::ShortFormat);
    if (!cut.refused.isEmpty())
        lines << tr("Deleting '%1' did not end: %2, and putting it back as it was saved did not end (%3).")
                     .arg(cut.name, cut.refused, when);
    else
        lines << tr("Deleting '%1' did not end: it was cut while %2 (%3).")
                     .arg(cut.name, TopologyDeletion::stepPhrase(step), when);
    TopologyEntryCatalog* catalog = d->entryCatalog();
    TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(cut.uuid) : nullptr;
    if (!entry) {
        lines << tr("The catalog no longer has it: it is deleted.");
        return lines.join(QLatin1Char('\n'));
    }
    std::shared_ptr<Qsm::TopologyEntry> before;
    const bool known = decoded(cut.stored, &before) && before;
    const auto now = entry->topologyEntry();
    const int entities = known ? int(before->entityEntries.size()) : -1;
    const int wires = known ? int(before->wireEntries.size()) : -1;
    if (!cut.unreadable.isEmpty())
        lines << cut.unreadable;
    else if (!known || !now)
        lines << tr(
            "What was stored before it cannot be read here: it cannot be restored, only its deletion finished.");
    else if (sameContent(*now, *before))
        lines << tr("It is stored as it was before, with its %1 entities and %2 wires.").arg(entities).arg(wires);
    else if (now->entityEntries.isEmpty() && now->wireEntries.isEmpty())
        lines << tr("It is stored without its entities and wires (it had %1 entities and %2 wires).")
                     .arg(entities)
                     .arg(wires);
    else
        lines << tr("It is stored with %1 of its %2 entities and %3 of its %4 wires.")
                     .arg(now->entityEntries.size())
                     .arg(entities)
                     .arg(now->wireEntries.size())
                     .arg(wires);
    if (Topology* held = topologyByUUID(cut.uuid); held && held->isModified())
        lines << tr("The master holds a copy of it loaded with changes not saved, some of its wires and entities "
                    "removed.");
    if (cut.deleteEntries && step >= TopologyDeletion::Step::DeletingEntries)
        lines << tr("Some of its entities' catalog entries may be deleted already.");
    return lines.join(QLatin1Char('\n'));
}

TopologyDeletion* TopologyManager::finishCutDeletion(const QUuid& uuid)
{
    Session* session = Session::instance();
    if (!session)
        return nullptr;
    const CutDeletion note = DeletionJournal::find(session->serverAddress(), session->userName(), uuid);
    TopologyDeletion* deletion = deleteTopologyByUUID(uuid, note.deleteEntries);
    if (!deletion) {
        forgetCutDeletion(uuid);
        return nullptr;
    }
    deletion->_resumed = !note.uuid.isNull();
    // The note it finishes is on this computer already, whatever its own writes do.
    deletion->_noteWritten = deletion->_resumed;
    deletion->_noted = note;
    std::shared_ptr<Qsm::TopologyEntry> before;
    if (note.deleteEntries && decoded(note.stored, &before) && before)
        deletion->_readEntries(before);
    return deletion;
}

void TopologyManager::forgetCutDeletion(const QUuid& uuid)
{
    if (Session* session = Session::instance())
        DeletionJournal::remove(session->serverAddress(), session->userName(), uuid);
}

TopologyDeletion::TopologyDeletion(TopologyManager* manager, const QUuid& uuid, bool deleteEntries)
    : QObject(manager)
    , _manager(manager)
    , _uuid(uuid)
    , _deleteEntries(deleteEntries)
    , _bound(new QTimer(this))
{
    _bound->setSingleShot(true);
    _bound->setInterval(deletionLoadWaitMs);
    // The caller connects first.
    QTimer::singleShot(0, this, &TopologyDeletion::_start);
}

// Ended (the mark is cleared then), or its manager goes: the manager is not touched.
TopologyDeletion::~TopologyDeletion() { delete _copy; }

bool TopologyDeletion::canCancel() const
{
    return !_ended && !_cancelled && !_saveSent && (_step == Step::Loading || _step == Step::Removing);
}

QString TopologyDeletion::cancelRefusal() const
{
    if (_ended || _cancelled || canCancel())
        return QString();
    if (_step == Step::DeletingEntries)
        return tr("The catalog entries of '%1' are being deleted: a deleted entry cannot be brought back, so the "
                  "deletion goes on to its end.")
            .arg(_name);
    if (_step == Step::DeletingTopology)
        return tr("The master is deleting '%1': the deletion goes on to its end.").arg(_name);
    return tr("'%1' has been sent to be saved without its entities: cancelling now would leave it empty, so the "
              "deletion goes on to its end.")
        .arg(_name);
}

void TopologyDeletion::cancel()
{
    if (!canCancel())
        return;
    _cancelled = true;
    _queue.clear();
    _tell(tr("cancelling, nothing is deleted"));
    // A loaded copy goes at once, unsaved: the removals still out need no answer, as
    // what they changed is let go with it. A copy still loading ends on its answer.
    if (_copyReady)
        _unload(false);
}

void TopologyDeletion::_tell(const QString& what)
{
    // Loading, the removals, save, unload, deletion.
    Q_EMIT progress(_wiresRemoved + int(_wiresKept.size()) + _removedCount + int(_kept.size()) + (_saved ? 1 : 0),
                    _wireCount + _entityCount + 3, tr("Deleting '%1': %2").arg(_name, what));
}

bool TopologyDeletion::_markUncertain(std::exception_ptr failure)
{
    // Only the master's own refusal says what it did: a lost connection or a failed call
    // leaves it unknown, and the note stays for the next login.
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::UserException&) {
        return false;
    } catch (const Ice::SocketException&) {
        _lost = true;
    } catch (const Ice::CommunicatorDestroyedException&) {
        _lost = true;
    } catch (const Ice::ConnectionManuallyClosedException&) {
        _lost = true;
    } catch (const Ice::CloseConnectionException&) {
        _lost = true;
    } catch (...) {
    }
    _uncertain = true;
    return _lost;
}

void TopologyDeletion::_note()
{
    if (_noted.server.isEmpty() || _uuid.isNull())
        return;
    _noted.step = int(_step);
    _noted.updated = QDateTime::currentDateTimeUtc();
    QString why;
    if (DeletionJournal::write(_noted, &why))
        _noteWritten = true;
    else
        qWarning().noquote() << tr("Deleting '%1': %2 If it is cut short, the next login cannot tell what it left.")
                                    .arg(_name, why);
}

QString TopologyDeletion::stepPhrase(Step step)
{
    switch (step) {
    case Step::Loading:
        return tr("its content was loading");
    case Step::Removing:
        return tr("its wires and entities were being removed");
    case Step::Saving:
        return tr("it was being saved without its entities");
    case Step::Unloading:
        return tr("it was being unloaded, saved without its entities");
    case Step::DeletingEntries:
        return tr("the catalog entries of its entities were being deleted");
    case Step::DeletingTopology:
        return tr("the master was deleting it");
    }
    return QString();
}

QString TopologyDeletion::cutSentence() const
{
    if (!_noteWritten)
        return tr("Deleting '%1' was cut while %2, and this computer could not keep a note of it: the next login "
                  "cannot tell what it left.")
            .arg(_name.isEmpty() ? _uuid.toString() : _name,
                 _refused ? tr("what it emptied was being put back") : stepPhrase(_step));
    if (_refused)
        return tr("Deleting '%1': %2, and putting it back as it was saved was cut: at the next login you are told "
                  "what it left, and may restore the topology.")
            .arg(_name.isEmpty() ? _uuid.toString() : _name, _failure);
    return tr("Deleting '%1' was cut while %2: at the next login you are told what it left, and may finish the "
              "deletion or restore the topology.")
        .arg(_name.isEmpty() ? _uuid.toString() : _name, stepPhrase(_step));
}

void TopologyDeletion::_setLoadingMark(bool on, bool ending)
{
    TopologyManagerPrivate* const d = _manager->d;
    // Kept to the end: a pushed load of the copy that comes late builds nothing either.
    if (on)
        d->syncLoading.insert(_uuid);
    else if (ending)
        d->syncLoading.remove(_uuid);
    if (TopologyEntryCatalog* catalog = TopologyManagerPrivate::entryCatalog())
        catalog->_setTopologySyncing(_entryId, on ? Syncing : NotSyncing);
}

void TopologyDeletion::_letGo(const QList<qint64>& ids)
{
    TopologyManagerPrivate* const d = _manager->d;
    for (const qint64 id : ids)
        d->removeEntityInfo(id);
}

void TopologyDeletion::_readEntries(const std::shared_ptr<Qsm::TopologyEntry>& used)
{
    if (!used)
        return;
    _entries.clear();
    for (auto it = used->entityEntries.cbegin(); it != used->entityEntries.cend(); ++it)
        if (it.value())
            _entries << UsedEntry{it.value()->id, it.value()->parentID, it.value()->shortName};
}

void TopologyDeletion::_start()
{
    TopologyEntryCatalog* catalog = TopologyManagerPrivate::entryCatalog();
    TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(_uuid) : nullptr;
    if (!entry) {
        _stop(tr("it is no longer in the catalog"));
        return;
    }
    // Values only: the catalog may drop the entry meanwhile.
    _entryId = entry->getID();
    _name = entry->getShortName();
    if (_cancelled) {
        _finish();
        return;
    }
    if (!_resumed || _entries.isEmpty())
        _readEntries(entry->topologyEntry());
    if (Session* session = Session::instance()) {
        _noted.server = session->serverAddress();
        _noted.user = session->userName();
    }
    _noted.uuid = _uuid;
    _noted.entryId = _entryId;
    _noted.name = _name;
    _noted.deleteEntries = _deleteEntries;
    // What a restore writes back: kept from the first, uncut deletion when finishing one.
    if (!_resumed || _noted.stored.isEmpty())
        _noted.stored = encoded(entry->topologyEntry());
    _note();
    _tell(tr("loading its content"));
    // A held topology is unloaded first: the deletion empties a copy of its own.
    Topology* held = _manager->topologyByUUID(_uuid);
    if (!held) {
        _load();
        return;
    }
    // Goes on once the master's push of the unload is through, so that whoever shows the
    // topology hears it while this deletion runs and leaves the telling to its report.
    _heldWatch = connect(_manager, &TopologyManager::topologyUnloaded, this, [this](const QUuid& uuid, bool) {
        if (uuid == _uuid)
            _heldUnloaded();
    });
    _bound->disconnect();
    connect(_bound, &QTimer::timeout, this, &TopologyDeletion::_heldUnloaded);
    _bound->start();
    // What its unload stops and undefines, for the report, then the unload.
    QPointer<TopologyDeletion> self(this);
    held->readDefinedEntities([self, held](const QStringList& names, const QString&) {
        if (self && !self->_heldGone)
            self->_unloadHeld(held, names);
    });
}

void TopologyDeletion::_unloadHeld(Topology* held, const QStringList& defined)
{
    TopologyManagerPrivate* const d = _manager->d;
    if (d->topologyManagerPrx.isNull())
        return _stop(tr("the session ended"));
    held->_setLeaving();
    d->topologyManagerPrx->unloadTopologyAsync(held->topologyId(),
                                               guarded(this,
                                                       [this, defined](bool unloaded) {
                                                           if (unloaded)
                                                               _unloadedFirst = defined;
                                                           // Refused, or its push came first: nothing more to wait for.
                                                           if (!unloaded || !_manager->topologyByUUID(_uuid))
                                                               _heldUnloaded();
                                                       }),
                                               guarded(this, [this](std::exception_ptr failure) {
                                                   _markUncertain(failure);
                                                   _heldUnloaded();
                                               }));
}

void TopologyDeletion::_heldUnloaded()
{
    if (_heldGone || _ended)
        return;
    _heldGone = true;
    _bound->stop();
    disconnect(_heldWatch);
    // After every receiver of the push.
    QTimer::singleShot(0, this, &TopologyDeletion::_load);
}

void TopologyDeletion::_load()
{
    TopologyManagerPrivate* const d = _manager->d;
    if (d->topologyManagerPrx.isNull()) {
        _stop(tr("the session ended"));
        return;
    }
    if (_cancelled) {
        _finish();
        return;
    }
    _setLoadingMark(true);
    _bound->disconnect();
    connect(_bound, &QTimer::timeout, this, [this] { _stop(tr("it did not load in time")); });
    _bound->start();
    d->topologyManagerPrx->loadTopologyAsync(
        _entryId, guarded(this, [this](std::shared_ptr<Qsm::TopologyPrx> prx) { _build(prx); }),
        guarded(this, [this](std::exception_ptr failure) {
            _markUncertain(failure);
            _stop(tr("the master could not load it (%1)").arg(Rimefold::failureClause(failure)));
        }));
}

void TopologyDeletion::_build(const std::shared_ptr<Qsm::TopologyPrx>& prx)
{
    if (!prx) {
        _stop(tr("the master gave no topology for it"));
        return;
    }
    detail::whenConnected(
        this, prx,
        [this, prx] {
            Session* session = Session::instance();
            if (!session || _ended)
                return _stop(tr("the session ended"));
            TopologyManagerPrivate* const d = _manager->d;
            TopologyHandle handle;
            try {
                handle = TopologyHandle(prx, session->adapter());
            } catch (const std::exception& e) {
                return _stop(tr("it could not be reached (%1)").arg(Rimefold::failureClause(e)));
            }
            _copy = new Topology(_manager);
            // Made only to be emptied and deleted.
            _copy->_setLeaving();
            connect(_copy, &Topology::loaded, this, &TopologyDeletion::_copyLoaded);
            // The load is most of a deletion's time over a slow link: its count is shown.
            connect(_copy, &Topology::contentProgress, this, [this](int done, int total) {
                if (!_ended && !_cancelled)
                    _tell(tr("loading its content (%1 of %2 items)").arg(done).arg(total));
            });
            _copy->_load(handle, d->topologyManagerPrx, d->topologyCatalog);
        },
        [this](std::exception_ptr failure) {
            _markUncertain(failure);
            _stop(tr("it could not be reached (%1)").arg(Rimefold::failureClause(failure)));
        });
}

void TopologyDeletion::_copyLoaded()
{
    _setLoadingMark(false);
    if (!_copy)
        return _stop(tr("it did not load"));
    if (_copy->loadFailed())
        return _copyLoadFailed();
    _copyReady = true;
    if (_cancelled)
        return _unload(false);
    if (_copy->isContentLoaded())
        return _contentLoaded();
    _bound->disconnect();
    connect(_bound, &QTimer::timeout, this, [this] { _stop(tr("its content did not load in time")); });
    connect(_copy, &Topology::contentLoaded, this, &TopologyDeletion::_contentLoaded, Qt::UniqueConnection);
    _bound->start();
    _copy->loadContent();
}

void TopologyDeletion::_contentLoaded()
{
    if (_ended || !_copy || _contentRead || _unloading)
        return;
    _contentRead = true;
    _bound->stop();
    if (_cancelled)
        return _unload(false);
    // What the master holds now wins over the catalog's copy; a finished cut deletion
    // keeps the entries the topology used before it was emptied.
    if (_copy->topologyEntry() && _copy->topologyEntry()->topologyEntry() && !(_resumed && !_entries.isEmpty()))
        _readEntries(_copy->topologyEntry()->topologyEntry());
    if (!_resumed || _noted.drawing.isEmpty())
        _noted.drawing = encoded(drawingOf(_copy));
    const QHash<qint64, GenericEntity*> entities = _copy->getEntities(false);
    const QHash<qint64, GenericEntity*> all = _copy->getEntities(true);
    _wireQueue.clear();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!entities.contains(it.key()))
            _wireQueue << it.key();
    std::sort(_wireQueue.begin(), _wireQueue.end());
    _wireCount = int(_wireQueue.size());
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        _entityNames.insert(it.key(), it.value() ? it.value()->getShortName() : QString());
        if (it.value())
            _entityEntryIds.insert(it.key(), it.value()->getEntryId());
    }
    _queue = entities.keys();
    std::sort(_queue.begin(), _queue.end());
    _entityCount = int(_queue.size());
    _step = Step::Removing;
    _note();
    if (_queue.isEmpty() && _wireQueue.isEmpty())
        return _save();
    _sendRemovals();
}

void TopologyDeletion::_sendRemovals()
{
    if (!_copy || _copy->d->topologyProxy.isNull())
        return _stop(tr("it is no longer open"));
    const auto prx = Ice::uncheckedCast<Qsm::TopologyPrx>(_copy->d->topologyProxy->emitterProxy());
    auto send = [this, &prx](qint64 id, bool wire) {
        ++_inFlight;
        _removalsSent = true;
        if (wire)
            ++_wiresInFlight;
        else
            _letGo({id}); // its state is not read again: the master lets it go
        prx->removeEntityAsync(id, guarded(this, [this, id, wire](bool removed) { _removed(id, removed, wire); }),
                               guarded(this, [this, id, wire](std::exception_ptr failure) {
                                   // Let go with the copy, or the connection's: the end line tells it.
                                   if (!_markUncertain(failure) && !_unloading)
                                       detail::logFailure(failure,
                                                          tr("Removing the entity %1 from '%2'").arg(id).arg(_name));
                                   _removed(id, false, wire);
                               }));
    };
    while (!_wireQueue.isEmpty() && _inFlight < removalWindow)
        send(_wireQueue.takeFirst(), true);
    if (!_wireQueue.isEmpty() || _wiresInFlight > 0) {
        _tell(tr("removing its wires (%1 of %2)").arg(_wiresRemoved).arg(_wireCount));
        return;
    }
    if (_lost)
        return _stop(lostConnection());
    // An entity goes only once no wire may be left without it.
    if (!_wiresKept.isEmpty()) {
        _failure = tr("the master did not remove the wire %1").arg(_wiresKept.first());
        return _unload(false);
    }
    _tell(tr("removing its entities (%1 of %2)").arg(_removedCount).arg(_entityCount));
    while (!_queue.isEmpty() && _inFlight < removalWindow)
        send(_queue.takeFirst(), false);
}

void TopologyDeletion::_removed(qint64 id, bool removed, bool wire)
{
    --_inFlight;
    if (wire)
        --_wiresInFlight;
    // Cancelled: the copy is already going, unsaved.
    if (_unloading || _ended)
        return;
    if (wire && removed)
        ++_wiresRemoved;
    else if (wire)
        _wiresKept << id;
    else if (removed)
        ++_removedCount;
    else
        _kept << id;
    if (_cancelled) {
        if (_inFlight == 0)
            _unload(false);
        return;
    }
    if (!_wireQueue.isEmpty() || (_wiresInFlight == 0 && (!_queue.isEmpty() || !_wiresKept.isEmpty())))
        return _sendRemovals();
    if (_inFlight > 0) {
        if (_wiresInFlight > 0)
            _tell(tr("removing its wires (%1 of %2)").arg(_wiresRemoved).arg(_wireCount));
        else
            _tell(tr("removing its entities (%1 of %2)").arg(_removedCount).arg(_entityCount));
        return;
    }
    _save();
}

void TopologyDeletion::_save()
{
    TopologyManagerPrivate* const d = _manager->d;
    if (!_copy || d->topologyManagerPrx.isNull())
        return _stop(tr("the session ended"));
    // Removals that failed with the connection: nothing is saved over a session gone.
    if (_lost)
        return _stop(lostConnection());
    // From here a cancel would leave the topology empty.
    _saveSent = true;
    _step = Step::Saving;
    // Noted before it is sent: a save cut on its way may have been made.
    _note();
    _tell(tr("saving it without its entities"));
    d->topologyManagerPrx->saveTopologyAsync(
        _copy->topologyId(),
        guarded(this,
                [this](bool ok) {
                    if (!ok) {
                        _failure = tr("the master did not save it");
                        return _unload(false);
                    }
                    _saved = true;
                    _unload(true);
                }),
        guarded(this, [this](std::exception_ptr failure) {
            _markUncertain(failure);
            const std::optional<QString> refused = detail::refusalReason<Qsm::SaveError>(failure);
            // Only a refusal says that nothing was stored.
            _saveUnknown = !refused;
            _failure = tr("it could not be saved (%1)").arg(refused.value_or(Rimefold::failureClause(failure)));
            _unload(false);
        }));
}

void TopologyDeletion::_unload(bool thenDelete)
{
    TopologyManagerPrivate* const d = _manager->d;
    _bound->stop();
    if (_unloading)
        return;
    _unloading = true;
    // Taken now: what the copy still loads or hears is dropped with it.
    Topology* copy = _copy;
    _copy = nullptr;
    if (!copy || d->topologyManagerPrx.isNull()) {
        if (copy)
            copy->deleteLater();
        if (_failure.isEmpty() && !_cancelled)
            _failure = tr("the session ended");
        _uncertain = true;
        return _finish();
    }
    // The master lets every entity of the copy go with it.
    QList<qint64> ids = copy->getEntities(false).keys();
    ids << _queue;
    _letGo(ids);
    _queue.clear();
    copy->disconnect(this);
    if (thenDelete) {
        _step = Step::Unloading;
        _note();
        _tell(tr("unloading it"));
    }
    const qint64 topologyId = copy->topologyId();
    copy->deleteLater();
    auto next = [this, thenDelete](bool ok) {
        _copyUnloaded = ok;
        if (!thenDelete)
            return _finish();
        // Saved empty already: the deletion goes on, and the master's deletion unloads
        // what is still loaded.
        if (!ok)
            qWarning().noquote() << tr("Deleting '%1': the master did not unload it; it is deleted all the same")
                                        .arg(_name);
        _deleteAll();
    };
    d->topologyManagerPrx->unloadTopologyAsync(topologyId, guarded(this, next),
                                               guarded(this, [this, next, thenDelete](std::exception_ptr failure) {
                                                   // Not gone on with over a lost connection, which the end
                                                   // line tells.
                                                   if (_markUncertain(failure)) {
                                                       if (!thenDelete)
                                                           return _finish();
                                                       _failure = lostConnection();
                                                       return _finish();
                                                   }
                                                   detail::logFailure(failure, tr("Unloading '%1'").arg(_name));
                                                   next(false);
                                               }));
}

void TopologyDeletion::_deleteAll()
{
    TopologyManagerPrivate* const d = _manager->d;
    if (d->topologyManagerPrx.isNull() || _lost) {
        _failure = lostConnection();
        _uncertain = true;
        return _finish();
    }
    // The topology no longer uses its entries: they go together, then the topology.
    Session* session = Session::instance();
    EntityEntryCatalog* entities = session ? session->entityEntryCatalog() : nullptr;
    // Counted as one until all are sent: an entry may be answered at once.
    _unansweredDeletes = 1;
    if (_deleteEntries && !_entries.isEmpty()) {
        _step = Step::DeletingEntries;
        _note();
        _tell(tr("deleting its catalog entries"));
        // An entity left in the topology still uses its entry.
        QSet<qint64> stillUsed;
        for (const qint64 id : qAsConst(_kept))
            stillUsed.insert(_entityEntryIds.value(id));
        for (const UsedEntry& used : qAsConst(_entries)) {
            const QString name = used.name.isEmpty() ? QString::number(used.id) : used.name;
            if (!entities || stillUsed.contains(used.id)) {
                _entriesKept << name;
                continue;
            }
            // Deleted already by the deletion this one finishes.
            if (_resumed && !entities->entityEntryById(used.id)) {
                _entriesDeleted << name;
                continue;
            }
            ++_unansweredDeletes;
            entities->deleteEntity(used.id, used.parentId, false, guarded(this, [this, name](bool deleted) {
                                       (deleted ? _entriesDeleted : _entriesKept) << name;
                                       _settled();
                                   }));
        }
    }
    _settled();
}

void TopologyDeletion::_settled()
{
    if (--_unansweredDeletes > 0)
        return;
    TopologyManagerPrivate* const d = _manager->d;
    if (d->topologyManagerPrx.isNull()) {
        _failure = tr("the session ended");
        _uncertain = true;
        return _finish();
    }
    // Entries not deleted may say the connection went: the master is asked first, so that a
    // deletion cut there is not told as cut at the topology's own.
    if (!_entriesKept.isEmpty() && !_pinged) {
        _pinged = true;
        ++_unansweredDeletes;
        d->topologyManagerPrx->emitterProxy()->ice_pingAsync(
            guarded(this, [this] { _settled(); }), guarded(this, [this](std::exception_ptr failure) {
                if (_markUncertain(failure)) {
                    _failure = lostConnection();
                    return _finish();
                }
                _settled();
            }));
        return;
    }
    _deleteSent = true;
    _step = Step::DeletingTopology;
    _note();
    _tell(tr("deleting the topology"));
    if (TopologyEntryCatalog* catalog = TopologyManagerPrivate::entryCatalog())
        catalog->_setTopologySyncing(_entryId, Syncing);
    auto answered = [this](bool ok) {
        if (TopologyEntryCatalog* catalog = TopologyManagerPrivate::entryCatalog())
            catalog->_setTopologySyncing(_entryId, NotSyncing);
        _deleted = ok;
        if (ok)
            return _finish();
        if (_failure.isEmpty())
            _failure = tr("the master refused its deletion");
        _refused = true;
        // Refused: what the deletion emptied is put back as it was stored.
        _putBack();
    };
    d->topologyManagerPrx->deleteTopologyAsync(
        _entryId, guarded(this, answered), guarded(this, [this](std::exception_ptr failure) {
            if (TopologyEntryCatalog* catalog = TopologyManagerPrivate::entryCatalog())
                catalog->_setTopologySyncing(_entryId, NotSyncing);
            if (_markUncertain(failure)) {
                _failure = lostConnection();
                return _finish();
            }
            _failure = tr("the master did not delete it (%1)").arg(Rimefold::failureClause(failure));
            _finish();
        }));
}

void TopologyDeletion::_stop(const QString& why)
{
    if (_ended)
        return;
    // The session going is a cut, not an end.
    if (!Session::instance() || _manager->d->topologyManagerPrx.isNull())
        _uncertain = true;
    if (_failure.isEmpty())
        _failure = why;
    // The copy, when the master holds one, is let go unsaved.
    if (_copy && !_saved && !_unloading) {
        _unloading = true;
        Topology* copy = _copy;
        _copy = nullptr;
        QList<qint64> ids = copy->getEntities(false).keys();
        ids << _queue;
        _letGo(ids);
        copy->disconnect(this);
        TopologyManagerPrivate* const d = _manager->d;
        if (!d->topologyManagerPrx.isNull())
            d->topologyManagerPrx->unloadTopologyAsync(
                copy->topologyId(), [](bool) {}, [](std::exception_ptr) {});
        copy->deleteLater();
    }
    _finish();
}

void TopologyDeletion::_putBack()
{
    if (untouched() || _uuid.isNull())
        return _finish();
    _tell(tr("putting it back as it was saved"));
    // The refusal is noted first: should the restore be cut too, the next login says why
    // the deletion did not end.
    _noted.refused = _failure;
    _note();
    QPointer<TopologyDeletion> self(this);
    // From what this deletion holds, not from its note: that may not have been written.
    restoreFrom(_manager, _noted, [self](bool restored, const QString& report) {
        if (!self)
            return;
        self->_putBackDone = restored;
        self->_putBackReport = report;
        self->_finish();
    });
}

QString TopologyDeletion::lostConnection() { return tr("the connection to the master was lost"); }

void TopologyDeletion::_copyLoadFailed()
{
    TopologyManagerPrivate* const d = _manager->d;
    if (d->topologyManagerPrx.isNull())
        return _stop(tr("the session ended"));
    // The copy's own load says only that it failed: the master is asked, so that a
    // connection lost meanwhile is told as that.
    d->topologyManagerPrx->emitterProxy()->ice_pingAsync(
        guarded(this, [this] { _stop(tr("it did not load")); }), guarded(this, [this](std::exception_ptr failure) {
            _stop(_markUncertain(failure) ? lostConnection() : tr("it did not load"));
        }));
}

void TopologyDeletion::_finish()
{
    if (_ended)
        return;
    _ended = true;
    _bound->stop();
    _setLoadingMark(false, true);
    // Cut by the connection: the box that tells the loss names it with its step, a line
    // the Logs have once; the note stays for the next login.
    if (_lost && !_deleted && !_cancelled) {
        const QString cut = cutSentence();
        qCritical().noquote() << cut;
        _manager->d->deletionsLost << CutWork{cut, QString(), true, QUuid()};
        Q_EMIT finished();
        deleteLater();
        return;
    }
    // Its end is told now: the note goes unless what is stored or loaded is left half-made
    // (emptied and not deleted, or a copy with removals that may still be loaded).
    if (_deleted || (untouched() && !_uncertain && (!_removalsSent || _copyUnloaded)))
        DeletionJournal::remove(_noted.server, _noted.user, _uuid);
    // The one failure form: the Logs line is the report a window's box shows. A deletion
    // that failed is an error; one done or cancelled short of what was asked, a warning.
    if (!_deleted && !_cancelled)
        qCritical().noquote() << report();
    else if (!complete() && !(_cancelled && untouched()))
        qWarning().noquote() << report();
    Q_EMIT finished();
    deleteLater();
}

namespace {

// Names in a sentence: the first few, then how many more, so that thousands still fit a line.
QString someNames(const QStringList& names)
{
    constexpr int shown = 10;
    if (names.size() <= shown)
        return names.join(QStringLiteral(", "));
    return TopologyDeletion::tr("%1 and %n more", nullptr, int(names.size()) - shown)
        .arg(names.mid(0, shown).join(QStringLiteral(", ")));
}

} // namespace

bool TopologyDeletion::untouched() const { return !_deleted && (!_saveSent || (!_saved && !_saveUnknown)); }

QString TopologyDeletion::report() const
{
    QStringList lines;
    const QString name = _name.isEmpty() ? _uuid.toString() : _name;
    const bool asStored = untouched();
    // What the deletion's own unload did, on the end line: a cancel does not undo it.
    QString unloaded;
    if (!_deleted && !_unloadedFirst.isEmpty()) {
        unloaded = QLatin1Char(' ')
            + (_unloadedFirst.size() == 1
                   ? tr("'%1' was unloaded first: before it, %2 was defined; now it is stopped and undefined.")
                   : tr("'%1' was unloaded first: before it, %2 were defined; now they are stopped and undefined."))
                  .arg(name, someNames(_unloadedFirst));
    }
    if (_deleted) {
        lines << tr("Deleting '%1': done. The topology was deleted.").arg(name);
    } else if (_cancelled) {
        lines << tr("Deleting '%1': cancelled. Nothing was deleted: the topology is as it was last saved.").arg(name);
    } else if (_putBackDone) {
        lines << tr("Deleting '%1': failed, %2. The topology was put back as it was saved.").arg(name, _failure);
    } else if (asStored) {
        lines << tr("Deleting '%1': stopped, %2. Nothing was deleted: the topology is as it was last saved.")
                     .arg(name, _failure);
    } else if (_saveUnknown) {
        lines << tr("Deleting '%1': failed, %2. The topology was not deleted; it may have been saved without its "
                    "entities.")
                     .arg(name, _failure);
    } else if (_removedCount < _entityCount) {
        lines << tr("Deleting '%1': failed, %2. The topology was not deleted: it was saved without %3 of its %4 "
                    "entities.")
                     .arg(name, _failure, QString::number(_removedCount), QString::number(_entityCount));
    } else {
        lines << tr("Deleting '%1': failed, %2. The topology was not deleted: it was saved without its entities.")
                     .arg(name, _failure);
    }
    lines.first() += unloaded;
    if (_viewClosed)
        lines << tr("It was open here: its view was closed for the deletion.");
    if (_refused && !_putBackDone && !_putBackReport.isEmpty())
        lines << (_noteWritten ? tr("%1 The next login offers to restore it again.")
                               : tr("%1 This computer could not keep a note of it: no later login can restore it."))
                     .arg(_putBackReport);
    if (!_kept.isEmpty() && !asStored && !_putBackDone) {
        QStringList kept;
        for (const qint64 id : _kept) {
            const QString entity = _entityNames.value(id);
            kept << (entity.isEmpty() ? QString::number(id) : QStringLiteral("%1 (%2)").arg(entity).arg(id));
        }
        lines << (_deleted ? tr("Entities the master did not remove, deleted with the topology: %1.")
                           : tr("Entities not removed: %1."))
                     .arg(someNames(kept));
    }
    if (_deleteEntries && !_entries.isEmpty()) {
        // In the topology's order, whatever order the answers came in.
        QStringList deleted;
        QStringList kept;
        for (const UsedEntry& used : _entries) {
            const QString entry = used.name.isEmpty() ? QString::number(used.id) : used.name;
            if (_entriesDeleted.contains(entry))
                deleted << entry;
            else if (_entriesKept.contains(entry))
                kept << entry;
        }
        if (!deleted.isEmpty())
            lines << tr("Catalog entries deleted: %1.").arg(someNames(deleted));
        if (!kept.isEmpty())
            lines << tr("Catalog entries not deleted: %1.").arg(someNames(kept));
        if (deleted.isEmpty() && kept.isEmpty())
            lines << tr("None of its catalog entries was deleted.");
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Restoring what a cut deletion emptied ---------------------------------------------

// Puts back what was stored before a cut deletion, one answer after another: the copy the
// deletion left loaded goes unsaved; when the stored topology differs, it is loaded and
// what it lacks is made again, entity by entity where each was drawn, then wire by wire
// plugged as before (a whole entry would outgrow what a client may store at once); then
// it is saved and unloaded. Deletes itself once `done` ran. GUI thread only.
class TopologyRestore : public QObject
{
public:
    TopologyRestore(TopologyManager* manager, const CutDeletion& note, std::function<void(bool, QString)> done)
        : QObject(manager)
        , _manager(manager)
        , _note(note)
        , _done(std::move(done))
        , _bound(new QTimer(this))
    {
        _bound->setSingleShot(true);
        _bound->setInterval(deletionLoadWaitMs);
        QTimer::singleShot(0, this, &TopologyRestore::start);
    }

private:
    TopologyManagerPrivate* d() const { return _manager->d; }

    void end(bool restored, const QString& what)
    {
        if (_ended)
            return;
        _ended = true;
        _bound->stop();
        const QString report = restored ? tr("Restoring '%1': done. %2").arg(_note.name, what)
                                        : tr("Restoring '%1': stopped, %2").arg(_note.name, what);
        if (restored)
            _manager->forgetCutDeletion(_note.uuid);
        else
            qWarning().noquote() << report;
        if (_done)
            _done(restored, report);
        deleteLater();
    }
    // The failure of a step, as the report's clause.
    auto failedTo(const QString& what)
    {
        return guarded(this, [this, what](std::exception_ptr failure) {
            end(false, tr("%1 (%2).").arg(what, Rimefold::failureClause(failure)));
        });
    }
    bool connected()
    {
        if (!d()->topologyManagerPrx.isNull() && !d()->topologyCatalog.isNull())
            return true;
        end(false, tr("the session ended."));
        return false;
    }
    static QString tr(const char* text) { return TopologyManager::tr(text); }

    void start()
    {
        if (!decoded(_note.stored, &_before) || !_before)
            return end(false, tr("what was stored before the deletion cannot be read on this computer."));
        decoded(_note.drawing, &_drawing);
        if (!connected())
            return;
        d()->topologyCatalog->getTopologyEntryAsync(
            _note.entryId, guarded(this, [this](std::shared_ptr<Qsm::TopologyEntry> now) { read(now); }),
            failedTo(tr("the master did not give the topology as it is stored")));
    }

    void read(const std::shared_ptr<Qsm::TopologyEntry>& now)
    {
        if (!now || now->uuid != _note.uuid) {
            _manager->forgetCutDeletion(_note.uuid);
            return end(false, tr("the catalog no longer has it: it was deleted."));
        }
        _now = now;
        _differs = !sameContent(*now, *_before);
        Topology* held = _manager->topologyByUUID(_note.uuid);
        // A copy left loaded would be saved over what goes back, or holds removals.
        if (held && (_differs || held->isModified()))
            return unloadThen([this] { writeBack(); });
        writeBack();
    }

    // Unloads the loaded copy unsaved and goes on once the master's push is through.
    void unloadThen(std::function<void()> next)
    {
        _next = std::move(next);
        disconnect(_watch);
        _watch = connect(_manager, &TopologyManager::topologyUnloaded, this, [this](const QUuid& uuid, bool) {
            if (uuid == _note.uuid)
                unloaded();
        });
        _bound->disconnect();
        connect(_bound, &QTimer::timeout, this, [this] { end(false, tr("the master did not unload it in time.")); });
        _bound->start();
        _manager->unloadTopologyByUUID(_note.uuid);
    }
    void unloaded()
    {
        _bound->stop();
        disconnect(_watch);
        if (_next)
            QTimer::singleShot(0, this, [next = std::move(_next)] { next(); });
    }

    void writeBack()
    {
        if (!_differs) {
            return end(true, tr("It is stored as it was before the deletion, with its %1 entities and %2 wires.")
                                 .arg(_before->entityEntries.size())
                                 .arg(_before->wireEntries.size()));
        }
        reload();
    }

    // What goes back is made again in the loaded topology, one small request an item, as
    // an editing client does: its entities where they were drawn, then its wires plugged
    // as they were; then it is saved and unloaded.
    void reload()
    {
        _bound->disconnect();
        connect(_bound, &QTimer::timeout, this, [this] { end(false, tr("it did not load in time.")); });
        _bound->start();
        QPointer<TopologyRestore> self(this);
        _manager->loadTopologyByUUID(_note.uuid, [self](Topology* topology) {
            if (self)
                self->loaded(topology);
        });
    }
    void loaded(Topology* topology)
    {
        if (_ended)
            return;
        _bound->stop();
        if (!topology || topology->d->topologyProxy.isNull())
            return end(false, tr("it could not be loaded to take its entities and wires back."));
        _topology = topology;
        _prx = Ice::uncheckedCast<Qsm::TopologyPrx>(topology->d->topologyProxy->emitterProxy());
        // What it still holds (entities the master kept) is kept, by entry.
        _prx->getEntitiesAsync(
            guarded(this,
                    [this](Qsm::LongEntityMap held) {
                        _awaited = int(held.size());
                        if (_awaited == 0)
                            return makeEntities();
                        for (auto it = held.cbegin(); it != held.cend(); ++it) {
                            const long long id = it.key();
                            it.value()->getEntryAsync(
                                guarded(this,
                                        [this, id](std::shared_ptr<Qsm::EntityEntry> entry) {
                                            if (entry)
                                                _entityOf.insert(entry->id, id);
                                            if (--_awaited == 0)
                                                makeEntities();
                                        }),
                                failedTo(tr("the master did not say what it still holds")));
                        }
                    }),
            failedTo(tr("the master did not say what it still holds")));
    }
    void makeEntities()
    {
        Session* session = Session::instance();
        EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
        for (auto it = _before->entityEntries.cbegin(); it != _before->entityEntries.cend(); ++it)
            if (it.value() && !_entityOf.contains(it.key()))
                _toMake << it.key();
        for (const long long entryId : qAsConst(_toMake))
            if (!catalog || !catalog->entityEntryById(entryId))
                _own << _before->entityEntries.value(entryId)->shortName;
        _made = 0;
        sendEntities();
    }
    void sendEntities()
    {
        if (_ended)
            return;
        Session* session = Session::instance();
        EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
        while (!_toMake.isEmpty() && _inFlight < removalWindow) {
            const long long entryId = _toMake.takeFirst();
            ++_inFlight;
            std::shared_ptr<Qsm::EntityLayout> layout = _drawing.entityLayouts.value(entryId);
            layout = layout ? std::static_pointer_cast<Qsm::EntityLayout>(layout->ice_clone())
                            : std::make_shared<Qsm::EntityLayout>();
            auto made = guarded(this, [this, entryId](Qsm::EntityTopologyLinkStruct result) {
                if (!result.entity)
                    return end(false, tr("the master did not take %1 back.")
                                          .arg(_before->entityEntries.value(entryId)->shortName));
                result.entity->getIdAsync(guarded(this,
                                                  [this, entryId](long long id) {
                                                      _entityOf.insert(entryId, id);
                                                      entityMade();
                                                  }),
                                          failedTo(tr("the master did not name an entity it took back")));
            });
            const auto failed = failedTo(
                tr("the master did not take %1 back").arg(_before->entityEntries.value(entryId)->shortName));
            // An entry the catalog lost goes back whole, as the topology's own.
            if (catalog && catalog->entityEntryById(entryId))
                _prx->createEntityFromEntryIdAsync(entryId, layout, {}, made, failed);
            else
                _prx->createEntityFromEntryAsync(
                    std::static_pointer_cast<Qsm::EntityEntry>(_before->entityEntries.value(entryId)->ice_clone()),
                    layout, {}, made, failed);
        }
    }
    void entityMade()
    {
        --_inFlight;
        ++_made;
        if (!_toMake.isEmpty())
            return sendEntities();
        if (_inFlight > 0)
            return;
        makeWires();
    }
    void makeWires()
    {
        // The saved links name entries: "entityEntryId:plug" and "wireEntryId:end".
        QHash<long long, QList<Qsm::TopologyLink>> linksOf;
        for (const Qsm::TopologyLink& link : _before->topologyLinks) {
            const long long wire = link.wireEndpoint.section(QLatin1Char(':'), 0, 0).toLongLong();
            const long long entity = link.entityEndpoint.section(QLatin1Char(':'), 0, 0).toLongLong();
            if (!_entityOf.contains(entity))
                continue;
            linksOf[wire] << Qsm::TopologyLink{
                nullptr,
                QStringLiteral("%1:%2").arg(_entityOf.value(entity)).arg(link.entityEndpoint.section(QLatin1Char(':'), 1)),
                QStringLiteral("-1:%1").arg(link.wireEndpoint.section(QLatin1Char(':'), 1))};
        }
        for (auto it = _before->wireEntries.cbegin(); it != _before->wireEntries.cend(); ++it)
            if (it.value() && linksOf.value(it.key()).size() == 2)
                _wiresToMake << qMakePair(it.key(), linksOf.value(it.key()));
        _wiresMade = 0;
        sendWires();
    }
    void sendWires()
    {
        if (_ended)
            return;
        if (_wiresToMake.isEmpty() && _inFlight == 0)
            return save();
        while (!_wiresToMake.isEmpty() && _inFlight < removalWindow) {
            const auto wire = _wiresToMake.takeFirst();
            ++_inFlight;
            std::shared_ptr<Qsm::WireLayout> layout = _drawing.wireLayouts.value(wire.first);
            layout = layout ? std::static_pointer_cast<Qsm::WireLayout>(layout->ice_clone())
                            : std::make_shared<Qsm::WireLayout>();
            _prx->createEntityFromEntryAsync(
                std::static_pointer_cast<Qsm::EntityEntry>(_before->wireEntries.value(wire.first)->ice_clone()), layout,
                wire.second, guarded(this, [this](Qsm::EntityTopologyLinkStruct result) {
                    if (!result.entity)
                        return end(false, tr("the master did not take a wire back."));
                    --_inFlight;
                    ++_wiresMade;
                    sendWires();
                }),
                failedTo(tr("the master did not take a wire back")));
        }
    }
    void save()
    {
        if (_ended || !_topology)
            return;
        QPointer<TopologyRestore> self(this);
        _manager->saveTopology(
            _topology,
            [self](QUuid, bool ok, QString why) {
                if (!self)
                    return;
                if (!ok)
                    return self->end(false, tr("it could not be saved (%1).").arg(why.isEmpty() ? tr("refused") : why));
                self->unloadThen([self] {
                    if (self)
                        self->verify();
                });
            },
            QByteArray());
    }
    void verify()
    {
        if (!connected())
            return;
        d()->topologyCatalog->getTopologyEntryAsync(
            _note.entryId,
            guarded(this,
                    [this](std::shared_ptr<Qsm::TopologyEntry> now) {
                        // Entries that went back whole have ids of their own: they are counted.
                        if (!now || now->entityEntries.size() != _before->entityEntries.size()
                            || now->wireEntries.size() != _before->wireEntries.size())
                            return end(false, tr("the master stored it without all of its entities and wires."));
                        const QStringList own = _own;
                        QString what = tr("It is stored as it was before the deletion, with its %1 entities and %2 "
                                          "wires.")
                                           .arg(_before->entityEntries.size())
                                           .arg(_before->wireEntries.size());
                        // Entities made of entries the catalog lacks: a clone's own entities never
                        // had any; only a deletion that got to deleting its entries may have.
                        const bool deletedSome = _note.deleteEntries
                            && _note.step >= int(TopologyDeletion::Step::DeletingEntries);
                        if (!own.isEmpty())
                            what += QLatin1Char(' ')
                                + (deletedSome ? tr("%1 are not in the catalog (the deletion deleted their entries, or "
                                                    "they never were): they are the topology's own now.")
                                               : tr("%1 are not in the catalog: they are the topology's own."))
                                      .arg(someNames(own));
                        end(true, what);
                    }),
            failedTo(tr("the master did not give the topology as it is stored")));
    }

    TopologyManager* const _manager;
    const CutDeletion _note;
    std::function<void(bool, QString)> _done;
    QTimer* _bound;
    std::shared_ptr<Qsm::TopologyEntry> _before;
    std::shared_ptr<Qsm::TopologyEntry> _now;
    Qsm::TopologyLayout _drawing;
    bool _differs = false;
    bool _ended = false;
    QPointer<Topology> _topology;
    std::shared_ptr<Qsm::TopologyPrx> _prx;
    // Entity entry id -> the entity made of it in the loaded topology.
    QHash<long long, long long> _entityOf;
    QList<long long> _toMake;
    QList<QPair<long long, QList<Qsm::TopologyLink>>> _wiresToMake;
    QStringList _own;
    int _awaited = 0;
    int _inFlight = 0;
    int _made = 0;
    int _wiresMade = 0;
    QMetaObject::Connection _watch;
    std::function<void()> _next;
};

namespace {

void restoreFrom(TopologyManager* manager, const CutDeletion& note, std::function<void(bool, QString)> done)
{
    new TopologyRestore(manager, note, std::move(done));
}

} // namespace

void TopologyManager::restoreCutDeletion(const QUuid& uuid, std::function<void(bool, QString)> done)
{
    Session* session = Session::instance();
    const CutDeletion note = session ? DeletionJournal::find(session->serverAddress(), session->userName(), uuid)
                                     : CutDeletion();
    if (note.uuid.isNull()) {
        if (done)
            done(false, tr("Restoring: this computer has no note of a deletion of that topology."));
        return;
    }
    if (!note.unreadable.isEmpty()) {
        if (done)
            done(false, tr("Restoring '%1': not possible. %2").arg(note.name, note.unreadable));
        return;
    }
    restoreFrom(this, note, std::move(done));
}

} // namespace QsmClient
