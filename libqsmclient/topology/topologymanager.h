#pragma once
// The client's manager of topologies: the topologies this client holds open, by UUID,
// and the master's topology operations and events.

#include "libqsmclient/session/cutwork.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <functional>

class QTimer;

namespace Qsm {
class TopologyEntry;
}
#include <memory>

namespace QsmClient {

class EntityInfoHash;
class Topology;
class TopologyDeletion;
class TopologyEntry;
class TopologyManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// entity information list and builds every topology open on the master; `loaded()` comes
// once, also on failure or abort.
class QSMCLIENT_EXPORT TopologyManager : public QObject
{
    Q_OBJECT

public:
    using TopologyCallback = std::function<void(QsmClient::Topology*)>;

    explicit TopologyManager(QObject* parent);
    ~TopologyManager() override;

    Topology* topologyByUUID(const QUuid& uuid) const;
    Topology* topologyById(qlonglong topologyId) const;
    Topology* topologyByEntryId(qlonglong entryId) const;
    QList<Topology*> topologies() const;

    // Opens the topology whose catalog entry has `uuid`; `callback` gets the registered
    // topology (at once when held), or null when it cannot be opened.
    void loadTopologyByUUID(const QUuid& uuid, TopologyCallback callback);
    // Creates a topology on the master; `callback` gets it once loaded, or null.
    void createTopology(const QString& name, const QString& catalogName, int width, int height, const QString& color,
                        bool flag, TopologyCallback callback);

    // Saves the topology on the master; after a successful save the screenshot goes to
    // the topology's entry. `callback` gets the UUID, the outcome and, on failure, why.
    void saveTopology(Topology* topology, std::function<void(QUuid, bool, QString)> callback,
                      const QByteArray& screenshot);
    // Asks the master to unload the topology; it stays held until the master's push.
    void unloadTopologyByUUID(const QUuid& uuid);
    // Tells the master this client closed its view; the answer is not read.
    void closeTopologyByUUID(const QUuid& uuid);
    // A detached copy of the held topology's entry, owned by `parent`; null when not held.
    TopologyEntry* duplicateEntryByUUID(const QUuid& uuid, QObject* parent) const;

    // Empties the topology on the master (its wires, then its entities, a few at a time,
    // then saved and unloaded), deletes its entity entries when asked, then deletes it,
    // without waiting: the deletion starts at the next turn of the event loop and tells
    // its end. Each step is noted on this computer (DeletionJournal) until the end is
    // known. Null when the catalog does not know the topology.
    TopologyDeletion* deleteTopologyByUUID(const QUuid& uuid, bool deleteEntries);
    // The deletion of the topology `uuid` that this session runs, or null.
    TopologyDeletion* deletionOf(const QUuid& uuid) const;
    // The deletions in flight, as the box that tells a lost connection names them.
    QList<CutWork> deletionsCutByLoss() const;

    // Deletions of this user on this server that did not end (the connection lost, the
    // client closed, the master restarted), as this computer noted them; those that the
    // session runs now are left out.
    QList<CutDeletion> cutDeletions() const;
    // Sentences saying which topology the cut deletion left, at which step and in what
    // state it is stored now, from what this session holds.
    QString cutDeletionState(const CutDeletion& cut) const;
    // Finishes it: a deletion as deleteTopologyByUUID's that deletes the entries the
    // topology used before it was emptied, and keeps the note of what was stored before
    // until it ends. Null when the catalog no longer has the topology (the note goes).
    TopologyDeletion* finishCutDeletion(const QUuid& uuid);
    // Writes back what was stored before the cut deletion: a copy it left loaded goes
    // unsaved; a topology stored emptied gets its entities, wires, links and drawing back.
    // `done` gets whether it is stored as before, and a report ("Restoring '<name>': ...").
    void restoreCutDeletion(const QUuid& uuid, std::function<void(bool restored, QString report)> done);
    // Drops the note: the user keeps the topology as it is.
    void forgetCutDeletion(const QUuid& uuid);
    // Sends an edited entry through its held topology (a refusal's sentence to `failed`),
    // else through the catalog (a refusal told by its topologyUpdateFailed).
    void updateEntry(TopologyEntry* entry, std::function<void(QString sentence)> failed = {});
    // The entity information of the cluster; null before loading.
    EntityInfoHash* entityInfoHash() const;

public Q_SLOTS:
    // Sends a screenshot held back until the catalog knew its entry. Public: the main
    // window is the one to connect the topology-entry catalog's topologyAdded to it.
    void _topologyEntryAddedSlot(QsmClient::TopologyEntry* entry);

Q_SIGNALS:
    void loaded();
    void topologyAdded(QsmClient::Topology* topology);
    void topologyUnloaded(QUuid topologyUUID, bool isDeleted);
    void topologyModified(QUuid topologyUUID, bool isModified);
    void topologyLoaded(QUuid topologyUUID);
    void topologyRemoved(qlonglong topologyId);

private:
    friend class TopologyManagerPrivate;
    friend class TopologyDeletion;
    friend class TopologyRestore;
    friend class Session;
    // A loading topology reads the manager's handles.
    friend class TopologyPrivate;

    void _load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog);
    TopologyManagerHandle _handle() const;
    TopologyCatalogHandle _topologyCatalog() const;

    TopologyManagerPrivate* d;
};

// One topology's deletion, every call answered asynchronously: this client's own copy
// is loaded, emptied (no entity goes before every wire has gone, and a wire the master
// keeps stops it, nothing deleted), saved and unloaded, then the entity entries (when
// asked) and the topology are deleted. A lost connection ends it without a later step
// begun, its note kept for the next login. It deletes itself after finished(). GUI
// thread only.
class QSMCLIENT_EXPORT TopologyDeletion : public QObject
{
    Q_OBJECT

public:
    enum class Step {
        Loading,
        Removing,
        Saving,
        Unloading,
        DeletingEntries,
        DeletingTopology,
    };

    ~TopologyDeletion() override;

    QString name() const { return _name; }
    Step step() const { return _step; }
    // What the step does, as a sentence goes on after "while": "its entities were being removed".
    static QString stepPhrase(Step step);
    // "Deleting 'Small lab' was cut while ...": the line of a deletion cut in flight.
    QString cutSentence() const;
    // Read in finished(): the topology is gone, the user stopped it, or why it stopped (a sentence).
    bool deleted() const { return _deleted; }
    bool cancelled() const { return _cancelled; }
    QString failure() const { return _failure; }
    // Deleted with every entity removed and every entry asked for deleted.
    bool complete() const { return _deleted && _kept.isEmpty() && _entriesKept.isEmpty(); }
    // Nothing stored was changed: cancelled, stopped before the emptied copy was sent to be
    // saved, or its save refused.
    bool untouched() const;
    // Sentences naming what was deleted and what was not, the first "Deleting '<name>': ...".
    QString report() const;
    // True while cancelling keeps the topology as it was stored: until its emptied copy
    // is sent to be saved.
    bool canCancel() const;
    // Why Cancel is not offered now (a sentence), or empty while it is.
    QString cancelRefusal() const;
    // No further removal is sent; the copy is unloaded unsaved at once, so the topology
    // stays as it was last saved. Ignored once canCancel() is false.
    void cancel();
    // Told by the window that showed the topology: its view was closed for the deletion,
    // which the report then says.
    void noteViewClosed() { _viewClosed = true; }

Q_SIGNALS:
    // `done` of `total` steps, with a line saying what runs.
    void progress(int done, int total, QString line);
    void finished();

private:
    friend class TopologyManager;
    TopologyDeletion(TopologyManager* manager, const QUuid& uuid, bool deleteEntries);

    void _start();
    // Notes the step reached in this computer's journal of deletions in flight.
    void _note();
    // True when the failure is the connection's: a later step is not begun on it.
    bool _markUncertain(std::exception_ptr failure);
    void _readEntries(const std::shared_ptr<Qsm::TopologyEntry>& used);
    void _unloadHeld(Topology* held, const QStringList& defined);
    void _heldUnloaded();
    void _load();
    void _build(const std::shared_ptr<Qsm::TopologyPrx>& prx);
    void _copyLoaded();
    void _contentLoaded();
    void _sendRemovals();
    void _removed(qint64 id, bool removed, bool wire);
    void _save();
    void _unload(bool thenDelete);
    void _deleteAll();
    void _settled();
    void _stop(const QString& why);
    // The master refused the deletion itself: what it emptied goes back from its note.
    void _putBack();
    void _copyLoadFailed();
    static QString lostConnection();
    void _finish();
    void _tell(const QString& what);
    // The entry's syncing mark, and (on, or off at the end) the UUID's pushed-load guard.
    void _setLoadingMark(bool on, bool ending = false);
    // The master lets these entities go: their states are not read any more.
    void _letGo(const QList<qint64>& ids);

    TopologyManager* _manager;
    QUuid _uuid;
    bool _deleteEntries;
    qlonglong _entryId = 0;
    QString _name;
    QPointer<Topology> _copy;
    // The entity entries the topology uses: id, parent folder, name.
    struct UsedEntry
    {
        qlonglong id;
        qlonglong parentId;
        QString name;
    };
    QList<UsedEntry> _entries;
    QList<qint64> _queue;
    // Wires go first: no stored or loaded copy holds a wire whose entities are gone.
    QList<qint64> _wireQueue;
    int _wireCount = 0;
    int _wiresRemoved = 0;
    int _wiresInFlight = 0;
    QList<qint64> _wiresKept;
    bool _removalsSent = false;
    bool _copyUnloaded = false;
    // A failure said nothing of what the master did (the connection lost, a call failed).
    bool _uncertain = false;
    bool _lost = false;
    bool _pinged = false;
    // The note of this deletion: seeded from an earlier cut one when finishing it.
    CutDeletion _noted;
    bool _resumed = false;
    QHash<qint64, QString> _entityNames;
    QHash<qint64, qint64> _entityEntryIds;
    QList<qint64> _kept;
    Step _step = Step::Loading;
    int _entityCount = 0;
    int _removedCount = 0;
    int _inFlight = 0;
    bool _viewClosed = false;
    // Defined entities of the topology held here, which its unload before the copy's
    // load stopped and undefined.
    QStringList _unloadedFirst;
    bool _heldGone = false;
    QMetaObject::Connection _heldWatch;
    bool _copyReady = false;
    bool _contentRead = false;
    bool _saveSent = false;
    bool _saved = false;
    // The save failed without the master saying it refused: what it stored is unknown.
    bool _saveUnknown = false;
    bool _unloading = false;
    bool _deleteSent = false;
    int _unansweredDeletes = 0;
    QStringList _entriesDeleted;
    QStringList _entriesKept;
    bool _deleted = false;
    bool _cancelled = false;
    bool _ended = false;
    bool _refused = false;
    bool _putBackDone = false;
    QString _putBackReport;
    QString _failure;
    QTimer* _bound = nullptr;
};

} // namespace QsmClient
