#pragma once
// A topology's deletion in flight (TopologyManager::deleteTopologyByUUID), and what it
// says of itself.

#include "libqsmclient/session/qsmclientfwd.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <memory>

class QTimer;

namespace Qsm {
class TopologyEntry;
}

namespace QsmClient {

class Topology;
class TopologyManager;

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
    // Whether this computer holds a note of it: a later login can tell what it left.
    bool _noteWritten = false;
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
