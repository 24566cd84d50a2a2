#pragma once
// The private side of Topology, shared by its three files: topology.cpp (identity,
// loading, layout, entry, cluster changes), topologycontent.cpp (entities, wires, links,
// their pushes and requests) and topologybackground.cpp (the background image).

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "strovex/transfer/filetransferclient.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMultiHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace QsmClient {

class EntityEntry;
class WireEntity;

class TopologyPrivate
{
public:
    explicit TopologyPrivate(Topology* q)
        : q(q)
    {}
    // Deletes the content and the entry.
    virtual ~TopologyPrivate();

    Topology* q;
    TopologyHandle topologyProxy;
    // The manager's handles, for the connected users and the entry's screenshot; held
    // while loading only.
    TopologyManagerHandle topologyManager;
    TopologyCatalogHandle topologyCatalog;
    qint64 topologyId = 0;
    TopologyEntry* entry = nullptr;
    bool isModified = false;
    Qsm::TopologyLayout layout{};
    QList<qint64> connectedUsers;
    bool isContentLoaded = false;
    QHash<qint64, GenericEntity*> entities;
    QHash<qint64, GenericEntity*> wires;
    QHash<qint64, GenericEntity*> entitiesByEntryId;
    QList<qint64> pendingWires;
    QMultiHash<qint64, Qsm::TopologyLink> links;
    QMap<int, Qsm::BalancingBehaviorInfo> behaviorMap;
    int remainingCalls = 0;
    // Content items started and not yet ended, at most contentWindow.
    int itemsInFlight = 0;
    // Content items ended, and all those known so far.
    int itemsDone = 0;
    int itemsKnown = 0;
    // Content items still to start, ascending id: entities, then wires.
    Qsm::LongEntityMap entitiesToLoad;
    QList<qint64> wiresToLoad;
    // The drawing read when the content load started: the items' layouts, and which of
    // the master's entities are wires. Without it each item asks for its own layout.
    std::optional<Qsm::TopologyLayout> contentLayout;
    // The links read when the content load started (empty when that read failed).
    Qsm::LongLinkListMap contentLinks;
    // Answers of the first three content requests still awaited.
    int contentStartCalls = 0;
    // Bumped by each unloading: answers of an earlier content load change nothing.
    int contentRun = 0;
    bool fillingWindow = false;
    bool isLoaded = false;
    bool loadFailed = false;
    bool linksRequested = false;
    bool contentLoading = false;
    int minimalWidth = 0;
    int minimalHeight = 0;
    detail::LoadOnce loading;
    // The content's push connections, cut on unloading (other objects' stay).
    QList<QMetaObject::Connection> contentConnections;
    // Content pushes that came during the load, applied once it has ended.
    detail::HeldPushes heldPushes;
    // The topology's own pushes (modified, entry, layout, options, rights), subscribed before
    // its first read and held until it has loaded.
    detail::HeldPushes descriptionPushes;
    // Pushed additions under way; a removal pushed meanwhile takes the id out.
    QSet<qint64> expectedEntities;
    QSet<qint64> expectedWires;
    // While loading, entities are made in ascending id: the kinds wait here for lower ids.
    struct Creation
    {
        bool settled = false;
        std::function<void()> create; // empty: skipped
    };
    QMap<qint64, Creation> creationQueue;
    // The running background transfers, one each way.
    QPointer<Strovex::FileTransferClient> backgroundDownloadClient;
    QPointer<Strovex::FileTransferClient> backgroundUploadClient;

    // From the Slice type id of an entity's entry to the client class that stands for it.
    static const QHash<QString, const QMetaObject*>& entityClasses();

    // Loading sequence.
    void checkLoading();
    void callEnded();
    void loadFailedAt(const QString& step, std::exception_ptr failure);
    void init();
    // Notes the topology's own signals in descriptionPushes.
    void followDescription();
    // "the topology "<name>"" for the log lines ("the topology" while its entry is unknown).
    QString named() const;
    // Set once this session unloads or deletes the topology, or the master says it has
    // unloaded it: the master then no longer knowing it is the expected end of its reads.
    bool leaving = false;
    // Loaded because the master said another client opened it, not for a request here
    // (or a second copy of one, dropped once loaded).
    bool unasked = false;
    // The failure callback of a call whose failure changes nothing: logged, `what` saying
    // what failed in the user's words.
    auto logged(const QString& what)
    {
        return guarded(q, [this, what](std::exception_ptr failure) { loggedFailure(failure, what); });
    }
    void loggedFailure(const std::exception_ptr& failure, const QString& what) const;
    // An edit sent to the master: counted until the master takes it; one whose
    // connection went on the way stays counted as not known to have arrived.
    template<class Send>
    void sendEdit(const QString& what, Send send)
    {
        ++editsInFlight;
        send(guarded(q, [this] { --editsInFlight; }), guarded(q, [this, what](std::exception_ptr failure) {
                 --editsInFlight;
                 if (connectionFailure(failure))
                     ++editsCut;
                 loggedFailure(failure, what);
             }));
    }
    static bool connectionFailure(const std::exception_ptr& failure);
    int editsInFlight = 0;
    int editsCut = 0;
    auto loadFailure(const QString& step)
    {
        return guarded(q, [this, step](std::exception_ptr failure) { loadFailedAt(step, failure); });
    }
    // One loading step: its progress line, one request (`call` gets the answer and failure
    // callbacks), the answer stored, then the next step; a failure ends the loading.
    template<class Call, class Store>
    void loadStep(const QString& step, Call call, Store store)
    {
        q->_sendInfoUI(step);
        call(guarded(q,
                     [this, store](auto&& answer) mutable {
                         store(std::forward<decltype(answer)>(answer));
                         callEnded();
                     }),
             loadFailure(step));
    }

    // Content.
    // An object let go by the unloading: deaf and mute until it is deleted.
    static void silence(GenericEntity* entity);
    void contentStarted(int run);
    void contentCallEnded();
    // A content item of load `run` has ended, loaded or not.
    void itemEnded(int run);
    void fillWindow();
    void takeLinks();
    void readContent();
    void finishContent();
    // Subscribes the content's signals for load `run`, then reads the content.
    void connectContent(int run);
    // A content push: applied now, or held until the running load ends.
    void followPush(std::function<void()> apply);
    void handleEntityProxy(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading);
    // Its connection known: the handle, then its entry for the kind.
    template<class Skip>
    void entityConnected(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading, int run, Skip skip);
    void createEntity(qint64 id, const QMetaObject* meta, const EntityHandle& handle,
                      const std::shared_ptr<Qsm::EntityEntry>& entry, bool loading);
    void flushCreationQueue();
    // An entity or wire has loaded: its layout (from the drawing, or asked for), then
    // `place` enters it; during the content load that ends its task, afterwards
    // `announce` tells it. A failed load or a dropped layout request drops the object.
    template<class Item, class Layout, class Request, class Place, class Announce>
    void itemLoaded(Item* item, bool loading, QSet<qint64>& expected, const std::shared_ptr<Layout>& known,
                    Request request, Place place, Announce announce);
    void entityLoaded(Entity* entity, bool loading);
    void handleEntityData(Entity* entity, const std::shared_ptr<Qsm::EntityLayout>& layout);
    void recordLinks(qint64 wireId, const QList<Qsm::TopologyLink>& list, bool warn);
    bool endsPresent(qint64 wireId, bool warn) const;
    void handleTopologyLink(const Qsm::TopologyLink& link, bool loading);
    void handlePendingWire(qint64 wireId);
    void wireLoaded(WireEntity* wire, bool loading);
    // The label of one end of the wire's entry: "shortName:plug", empty for a free end.
    void setWireEnd(GenericEntity* wire, int wireEnd, const QString& label);
    static QString endLabel(const GenericEntity* entity, int plug);
    void setWireEnds(WireEntity* wire);
    // An entity's entry changed (a rename): the labels of the wire ends plugged into it.
    void entityEntryChanged(GenericEntity* entity);

    // Pushes.
    void entityAdded(qint64 entityId);
    void entityRemoved(qint64 entityId);
    void wireAdded(qint64 wireId);
    void wireRemoved(qint64 wireId);
    void plugged(const QString& wireSide, const QString& entitySide);
    void unplugged(const QString& wireSide, const QString& entitySide);
    void entityLayoutChanged(const std::shared_ptr<Qsm::EntityLayout>& layout);
    void wireLayoutChanged(const std::shared_ptr<Qsm::WireLayout>& layout);
    void layoutPushed(const Qsm::TopologyLayout& layout);
    void layoutOptionsPushed(const Qsm::TopologyLayoutOptions& options);
    void sendLayoutOptions(const Qsm::TopologyLayoutOptions& options);
    void backgroundUploadStored();
    void sendRemoval(qint64 id, const char* refusedText);
    void sendPlugging(bool plug, qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                      std::function<void(Qsm::TopologyLink)> done, std::function<void(QString)> failed);
    // Cluster changes: node joins and leaves, and the master's class refresh.
    void connectMonitor();
    void nodeAdded(const QString& nodeName);
    void nodeRemoved(const QString& nodeName);
    void refreshClassName(const QString& className);
    bool monitorConnected = false;
    void entityEntryUpdated(EntityEntry* entry);

    // Background image.
    enum class BackgroundTransfer { Download, Upload };
    void transferBackground(BackgroundTransfer way, const QString& localFile);
    void startBackgroundTransfer(BackgroundTransfer way, const QString& localFile,
                                 const std::shared_ptr<Strovex::FileTransferPrx>& prx);
    void backgroundTransferFailed(BackgroundTransfer way, const QString& reason);
};

} // namespace QsmClient
