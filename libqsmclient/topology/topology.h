#pragma once
// The client's live mirror of one topology open on the master: identity, entry, layout,
// connected users and rights once loaded; entities, wires and links once its content is
// loaded. Created, loaded and owned by the topology manager; GUI thread only.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

namespace Qsm {
class Layout;
class EntityLayout;
class WireLayout;
struct TopologyLayout;
struct TopologyLink;
struct BalancingBehaviorInfo;
} // namespace Qsm

namespace QsmClient {

class Entity;
class GenericEntity;
class TopologyEntry;
class TopologyPrivate;
class WireEntity;

class QSMCLIENT_EXPORT Topology : public QObject
{
    Q_OBJECT

public:
    explicit Topology(QObject* parent = nullptr);
    ~Topology() override;

    qint64 topologyId() const;
    TopologyEntry* topologyEntry() const;
    bool isModified() const;
    // Moves sent to the master that it has not taken yet, with those whose connection
    // went on the way.
    int unconfirmedEdits() const;
    bool isContentLoaded() const;
    // Valid once the loading has read the entry.
    QUuid getUuid() const;
    const QMap<int, Qsm::BalancingBehaviorInfo>& getMapBehavior() const;
    QList<qint64> connectedUsers() const;
    // The loading has ended (completed or failed).
    bool _isLoaded() const;
    // The loading ended without one of its answers; the topology is not usable.
    bool loadFailed() const;

    void setMinimalSize(int width, int height);
    void setConnectedUsers(const QList<qint64>& users);
    void addConnectedUser(qint64 userId);
    void removeConnectedUser(qint64 userId);

    // Layout. The local changes are sent to the master; the cached layout changes only
    // with the master's push.
    Qsm::TopologyLayout layout() const;
    void setLayoutInformation(int width, int height, const QString& color, bool hasBackgroundImage);
    void setSize(int width, int height);
    void setBackgroundColor(const QString& color);
    void updateEntityLayout(const std::shared_ptr<Qsm::EntityLayout>& layout);
    void updateWireLayout(const std::shared_ptr<Qsm::WireLayout>& layout);

    // Content. loadContent() returns at once; contentLoaded() comes once per load, also when a request
    // failed; pushes that came during the load are applied right after it. unloadContent() returns
    // at once too: it deletes the content and stops following its pushes; a load still running is
    // cut short (its late answers change nothing, and no contentLoaded comes for it).
    void loadContent();
    void unloadContent();
    GenericEntity* getEntityById(qint64 entityId) const;
    QHash<qint64, GenericEntity*> getEntities(bool withWires) const;
    QHash<qint64, GenericEntity*> getWires() const;
    WireEntity* getWireById(qint64 wireId) const;
    QMultiHash<qint64, Qsm::TopologyLink> getLinks() const;
    QList<Qsm::TopologyLink> getLinksByWireId(qlonglong wireId) const;
    QList<qint64> pendingWires() const;
    // Entity and wire requests. None changes the mirror: the master's pushes do, and a
    // failure is logged (a failed creation, or one the master answers with no entity,
    // also gives entityCreationFailed).
    void createEntity(qint64 entryId, const std::shared_ptr<Qsm::Layout>& layout,
                      const QList<Qsm::TopologyLink>& linkList);
    void removeEntity(qint64 entityId);
    // Asks the master to clone entry `entryId` into this topology at `layout`: a clone job
    // copies the entry, and the entity comes with entityCreated when the job ends.
    // `started` gets the job's id, the entry id and the layout's point. A refused (job 0)
    // or failed request is logged and gives entityCreationFailed(entryId), then `failed`
    // with the reason.
    void cloneEntity(qint64 entryId, const std::shared_ptr<Qsm::EntityLayout>& layout, qint64 entryModelId,
                     std::function<void(int jobId, qint64 entryId, int x, int y)> started,
                     std::function<void(QString reason)> failed);
    // Plugs end `wirePortId` (0: from, 1: to) of a wire into plug `entityPortId` of an
    // entity. `done` gets the link ("entityId:port", "wireId:end") when the master agrees;
    // a refusal (false) or a failed request is logged as a warning and `failed` gets the
    // reason. The mirror changes with the master's push. No callback runs once this
    // topology is gone.
    void plugEntity(qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                    std::function<void(Qsm::TopologyLink link)> done, std::function<void(QString reason)> failed);
    // The same for unplugging that end from that plug.
    void unplugEntity(qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                      std::function<void(Qsm::TopologyLink link)> done, std::function<void(QString reason)> failed);
    // `from` and `to` are entity sides, "entityId:port".
    void addWire(const std::shared_ptr<Qsm::WireLayout>& layout, const QString& from, const QString& to);
    void removeWire(qint64 wireId);
    // Asks the master to choose a node for each entity with a balancing behaviour (a
    // Qsm::BalancingBehavior value); `placed` gets the chosen node by entity id. A failure
    // is one Logs line, which names the entities and keeps the master's reason; `failed`
    // (when given) gets that sentence for its box.
    void computeDefineInfos(const QList<qint64>& entityIds, int behavior,
                            std::function<void(QMap<qint64, QString>)> placed,
                            std::function<void(QString sentence)> failed = {});
    // The same with a chosen node per entity (empty: the master chooses); the callbacks
    // never run once this topology is gone.
    void computeDefineInfos(const QMap<qint64, QString>& chosenNodes, int behavior,
                            std::function<void(QMap<qint64, QString>)> placed, std::function<void(QString)> failed);

    // The entities an unload would stop and undefine: those defined on a node, by name,
    // "(running)" after those that run, sorted. Read from the master (through the
    // cluster's entity information) when the content is not held here; `failure` says why
    // that read failed, and then the list is empty. No callback once this topology is gone.
    void readDefinedEntities(std::function<void(QStringList names, QString failure)> answered);

    // Sends an edited copy of the entry: its rights first when they changed, then its data.
    // A refusal or failure is one Logs line, the sentence `failed` gets (while this
    // topology lives) for its box.
    void updateEntry(TopologyEntry* entry, std::function<void(QString sentence)> failed = {});

    // The local copy of the background image: in the user's private cache folder.
    QString getBackgroundTempPath() const;
    void downloadBackground();
    void removeTempBackground();
    // Uploads `localFile` as the background image, then sets the image flag.
    void uploadBackground(const QString& localFile);

Q_SIGNALS:
    void loaded();
    void contentLoaded();
    // While the content loads: items (entities, then wires) ended and known so far.
    void contentProgress(int done, int total);
    void topologyChanged();
    void topologyLayoutChanged();
    void topologyLayoutOptionsChanged();
    void connectedUserAdded(qlonglong userId);
    void connectedUserRemoved(qlonglong userId);
    void backgroundDownloadFailed(QString reason);
    void backgroundUploadFailed(QString reason);
    void backgroundRemoveFailed(QString reason);
    void entityCreated(QsmClient::Entity* entity);
    void entityCreationFailed(qlonglong entryId);
    void entityEntryChanged(QsmClient::Entity* entity);
    void entityStatusChanged(QsmClient::Entity* entity);
    void entityRefreshed(QsmClient::Entity* entity);
    void entityLayoutChanged(QsmClient::Entity* entity);
    void entityRemoved(qlonglong entityID);
    void entityPlugged(qlonglong entityId, qlonglong wireId);
    void entityUnplugged(qlonglong entityId, qlonglong wireId, int wirePort);
    void wireCreated(QsmClient::WireEntity* wire);
    void wireRemoved(qlonglong wireId);

private:
    friend class TopologyPrivate;
    // The manager loads its topologies and empties them before their deletion.
    friend class TopologyManager;
    friend class TopologyManagerPrivate;
    friend class TopologyDeletion;
    friend class TopologyRestore;
    friend class TopologySyncTest;

    // Starts the loading over `prx` (once; later calls are ignored), with the manager's
    // handles for the connected users and the entry's screenshot (either may be empty).
    void _load(TopologyHandle prx, TopologyManagerHandle manager, TopologyCatalogHandle catalog);
    void _sendInfoUI(const QString& step);
    // Waits (bounded) for the master's answer; failures reach the caller.
    bool _removeEntitySync(qint64 entityId);
    // This session unloads or deletes it, or the master has unloaded it.
    void _setLeaving();

    TopologyPrivate* d;
};

} // namespace QsmClient
