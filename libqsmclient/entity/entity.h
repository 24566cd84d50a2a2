#pragma once
// The live entities of a loaded topology: one client object per remote entity, of the
// class that stands for the kind of its catalog entry. The kinds have headers of their
// own (domain.h, switch.h, hybridcard.h, wifiap.h, diode.h, topologygate.h, wire.h);
// this one includes them all at its end.
//
// The Slice values named here are only declared: callers that read their members include
// the generated headers themselves (as for the catalog entries, entry/entryfwd.h).

#include "libqsmclient/entry/entryfwd.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Qsm {
class EntityPrx;
class ProxyEntity;
class EntityLayout;
struct Plug;
struct CaptureJobOptions;
struct RemoteDisplayInfo;
} // namespace Qsm

namespace QsmClient {

class Capture;
class Topology;
class GenericEntityPrivate;
class EntityPrivate;

using EntityHandle = BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx>;

// Capability bits of GenericEntity::getFlags(), as the master reports them.
enum EntityFlag : int {
    CaptureFlag = 0x01,
    RemoteDisplayFlag = 0x02, // consoles and USB redirection
    SnapshotFlag = 0x04,
    MemoryDumpFlag = 0x08,
    AcpiShutdownFlag = 0x10, // ACPI power-off
    DisplayRecordFlag = 0x20,
};

// What entities and wires share: identity, entry, run state, plugs, node placement,
// captures and the run-state operations. Created, owned and deleted by its topology;
// GUI thread only. Every reply and push reaching it after its deletion is dropped.
//
// Loading (_load) reads the entity's id and entry, then the rest of its state in calls
// sent together, and ends with loaded(), exactly once, also when a call failed
// (isLoaded() is then false and the topology drops the object). Its signals are
// subscribed, confirmed, before the first read; pushes that come while it loads are
// applied, in their order, right after loaded().
class QSMCLIENT_EXPORT GenericEntity : public QObject
{
    Q_OBJECT

public:
    ~GenericEntity() override;

    qint64 getId() const;
    // The client entry the entity was built from (owned by the entity); null until loaded.
    EntityEntry* getEntry() const;
    // The id of getEntry() (its catalog id); -1 without an entry.
    qint64 getEntryId() const;
    Qsm::Status getStatus() const;
    bool isDefined() const;
    bool isStarted() const;
    // The node the entity runs on; empty while undefined or not yet known.
    QString getNodeName() const;
    // EntityFlag bits; 0 until loading read them.
    int getFlags() const;
    bool isRemoteDisplayUsed() const;
    // Names of the current entry: the local edited copy while one exists.
    QString getShortName() const;
    QString getLongName() const;
    // The nodes that can host the entity, ascending.
    QStringList getNodeList() const;
    QList<int> getAvailableInterfacesForCapture() const;
    QList<Qsm::Status> getAllowedStatus() const;
    // Plugs by id (ids narrowed to 32 bits, as every client plug map).
    QMap<int, Qsm::Plug> getPlugs() const;
    // The plugs not in use, by their own id.
    QMap<int, Qsm::Plug> getAvailablePlugs() const;
    // Plug id to the text the GUI shows for each free plug.
    virtual QMap<int, QString> getAvailablePlugsDisplayName() const;
    // The Slice type id of the entry, e.g. "::Qsm::DomainEntry"; empty without one.
    QString iceId() const;
    Topology* topology() const;
    // True once loading completed with every answer; false before and after a failed one.
    bool isLoaded() const;

    // Captures: objects owned by the entity, by capture id.
    Capture* getCapture(int captureId) const;
    QHash<int, Capture*> getCapturesHash() const;
    bool hasAnyCaptureRunning() const;

    // Emits refreshed(this): the GUI redraws the entity.
    void refresh();

    // Entry edits go through a local copy, shown at once and sent to the master; the
    // master's next entry replaces the copy.
    void setShortName(const QString& shortName);
    void updateEntry(QsmClient::EntityEntry* entry);

    // Nodes (called by the topology on cluster changes).
    void refreshNodeList();
    void addNode(const QString& nodeName);
    void removeNode(const QString& nodeName);

    // Run-state operations: checked against the cached state, then sent without waiting;
    // a refusal, a false answer or a failure is logged only. The new state arrives with
    // the master's status push (statusChanged).
    virtual void define(const QString& nodeName);
    virtual void start();
    virtual void shutdown();
    virtual void stop();
    virtual void undefine();
    // Asks the topology to remove the entity; the object goes with the master's push.
    virtual void destroy();
    // Fetches the display record of the entity's console. A SPICE display's host is the
    // master's address as this client reaches it (the master's own view of its host may
    // not be reachable from here). Replies after the entity is gone are dropped.
    void getRemoteDisplayInfo(std::function<void(const Qsm::RemoteDisplayInfo&)> success,
                              std::function<void(std::exception_ptr)> failure);
    // Makes the consoles already open on the machine read-only, so that this user's
    // console can take the keyboard and mouse; the answer's value says nothing more.
    void setAllDisplaysAsRO(std::function<void(bool)> success, std::function<void(std::exception_ptr)> failure);
    // Asks the master to start a capture; a failure comes as createCaptureJobFailed.
    // A wire cannot capture: it only warns.
    virtual void createCaptureJob(const Qsm::CaptureJobOptions& options);

public Q_SLOTS:
    // Applies the master's new version of the entry (drops any local edit).
    void entryUpdatedSlot(std::shared_ptr<Qsm::EntityEntry> entry);

Q_SIGNALS:
    void loaded();
    void refreshed(QsmClient::GenericEntity* entity);
    void entryChanged(QsmClient::GenericEntity* entity);
    // After every accepted status change, also when the status stayed the same.
    void statusChanged(QsmClient::GenericEntity* entity);
    void captureJobUseInterface(int captureId);
    void captureJobReleasedInterface(int captureId);
    void createCaptureJobFailed(QString message);
    // A run-state command the master refused or failed, in a sentence for the user that
    // names the entity and why (plain text).
    void commandFailed(QString message);
    void availableInterfacesForCaptureChanged(QList<int> interfaces);
    void removeCaptureFiles(int captureId);
    void currentSnapshotChanged(Qsm::Snapshot snapshot);
    void snapshotDeleted(QString snapshotName);
    void remoteDisplayTaken();
    void remoteDisplayReleased();
    // A new layout was stored (entities and wires).
    void layoutChanged();

protected:
    GenericEntity(GenericEntityPrivate* d, QObject* parent);

    // Starts loading over `prx`; called once by the topology right after construction.
    virtual void _load(QsmClient::EntityHandle prx, QsmClient::Topology* topology);

    // The loading steps the kinds extend: _followPushes notes the signals followed (through
    // d->pushes); once they are stored, _startReading goes on with the reads of the
    // entity's state; _init emits loaded();
    // _loadEntryData makes the entry object; _handleStatusData applies a status
    // (true: done; false: a node-name request is out and `nodeNameCallback` follows).
    virtual void _followPushes();
    virtual void _startReading();
    virtual void _init();
    virtual void _loadEntryData(std::shared_ptr<Qsm::EntityEntry> entry);
    virtual bool _handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback);

    // An extra loading call of a kind: counted before it is sent, ended by _callEnded().
    void _addLoadingCall();
    void _callEnded();
    // Ends loading as failed (logged once): loaded() follows with isLoaded() false.
    void _loadingFailed(const QString& step, std::exception_ptr failure);

    EntityEntry* _currentEntry() const;
    EntityEntry* _localEntry();
    void _resetLocalEntry();

    GenericEntityPrivate* d;

private:
    friend class GenericEntityPrivate;
    // The topology makes and loads its entities (the tests make some without one).
    friend class TopologyPrivate;
    friend class GenericEntityTest;

    // What the topology has already read of the entity (its id; its entry, or null):
    // loading uses it instead of asking again. Only before _load.
    void _preload(qint64 id, std::shared_ptr<Qsm::EntityEntry> entry);
};

// An entity placed in the drawing (every kind but the wire).
class QSMCLIENT_EXPORT Entity : public GenericEntity
{
    Q_OBJECT

public:
    ~Entity() override;

    std::shared_ptr<Qsm::EntityLayout> getLayout() const;
    std::shared_ptr<Qsm::EntityLayout> layout() const { return getLayout(); }

protected:
    Entity(EntityPrivate* d, QObject* parent);
    // What every typed entity's capture does: startCapture on the generic interface.
    void _startCapture(const Qsm::CaptureJobOptions& options);

private:
    friend class TopologyPrivate;
    friend class GenericEntityTest;

    // Ignores the very same layout and one for another entity (the layout's 32-bit id is
    // matched by the same truncation); otherwise stores it and emits layoutChanged().
    void _setLayout(const std::shared_ptr<Qsm::EntityLayout>& layout);
};

} // namespace QsmClient

#include "libqsmclient/entity/diode.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/hybridcard.h"
#include "libqsmclient/entity/switch.h"
#include "libqsmclient/entity/topologygate.h"
#include "libqsmclient/entity/wifiap.h"
#include "libqsmclient/entity/wire.h"
