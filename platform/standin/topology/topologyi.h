#pragma once
// One loaded topology of the stand-in: its entities and wires (made by the entity area),
// the wire ends plugged into entity plugs, the layouts and the modified flag.

#include "common/slice/topology/topologyServants.h"
#include "platform/standin/core/entityhost.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QUuid>

#include <memory>

namespace Standin {

class TopologyManagerI;

// What a saved topology keeps besides its catalog entry: its drawing. Entities and wires
// are named by their entry ids.
struct SavedDrawing
{
    Qsm::TopologyLayoutOptions options{};
    QMap<long long, std::shared_ptr<Qsm::EntityLayout>> entityLayouts; // by entity entry id
    QMap<long long, std::shared_ptr<Qsm::WireLayout>> wireLayouts;     // by wire entry id
    // The entity id each entry had when saved (wires too): a topology's entities keep
    // their ids from one load to the next.
    QMap<long long, long long> entityIds;
};

class TopologyI : public _Qsm_Topology
{
    Q_OBJECT

public:
    // State is read and written under Standin::stateMutex().
    TopologyI(long long id, const std::shared_ptr<Qsm::TopologyEntry>& entry, TopologyManagerI* manager);
    ~TopologyI() override;

    // Builds the entities, wires and links of the saved entry with its drawing. Entities
    // whose kind the entity area refuses are left out (and logged). Returns the entity
    // entry ids that this topology now uses.
    void populate(const SavedDrawing& drawing);
    // Releases every entity; the object serves nothing afterwards.
    void release();

    long long id() const { return _id; }
    QUuid uuid() const;
    long long entryId() const;
    // The entry as rights are checked on it: its id and its hierarchical set.
    std::shared_ptr<Qsm::TopologyEntry> aclTarget() const { return _target; }
    std::shared_ptr<Qsm::TopologyEntry> entryCopy() const;
    // The entry as it would be saved now, and the drawing that goes with it. `changed`
    // gets the current entries of the catalog's entities whose entry a client replaced
    // since the load or the last save.
    std::shared_ptr<Qsm::TopologyEntry> snapshotEntry(SavedDrawing* drawing,
                                                      QList<std::shared_ptr<Qsm::EntityEntry>>* changed) const;
    void markSaved(const std::shared_ptr<Qsm::TopologyEntry>& saved);
    QSet<long long> usedEntityEntryIds() const;
    bool isModifiedNow() const;
    // A client replaced the entry of entity `entityId`: the topology has changes to save.
    void entityEntryChanged(long long entityId);
    // Entity id of the entity made from that entity entry, 0 when none.
    long long entityForEntry(long long entryId) const;
    // The card addresses of the topology's machines other than entity `entityId`, each
    // with its owner ("lab-pc2's eth0").
    QHash<QString, QString> cardAddressesBut(long long entityId) const;
    void setProxy(const std::shared_ptr<Qsm::TopologyPrx>& prx) { _prx = prx; }
    std::shared_ptr<Qsm::TopologyPrx> proxy() const { return _prx; }

    // Qsm::Topology
    Qsm::EntityTopologyLinkStruct createEntityFromEntry(std::shared_ptr<Qsm::EntityEntry> entry,
                                                        std::shared_ptr<Qsm::Layout> l, QList<Qsm::TopologyLink> links,
                                                        const Ice::Current& current) override;
    Qsm::EntityTopologyLinkStruct createEntityFromEntryId(long long entryId, std::shared_ptr<Qsm::Layout> l,
                                                          QList<Qsm::TopologyLink> links,
                                                          const Ice::Current& current) override;
    int createEntityFromClonedEntryId(long long entryId, std::shared_ptr<Qsm::EntityLayout> layout,
                                      long long entryModelId, const Ice::Current& current) override;
    bool removeEntity(long long entityId, const Ice::Current& current) override;
    bool plugEntity(long long entityId, int entityPortId, long long wireId, int wirePortId,
                    const Ice::Current& current) override;
    bool unplugEntity(long long entityId, int entityPortId, long long wireId, int wirePortId,
                      const Ice::Current& current) override;
    Qsm::LongEntityMap getEntities(const Ice::Current& current) const override;
    std::shared_ptr<Qsm::EntityPrx> getEntity(long long id, const Ice::Current& current) const override;
    Qsm::LongLinkListMap getTopologyLinks(const Ice::Current& current) const override;
    QList<Qsm::TopologyLink> getTopologyLink(long long wireId, const Ice::Current& current) const override;
    long long getId(const Ice::Current& current) const override;
    std::shared_ptr<Qsm::TopologyEntry> getEntry(const Ice::Current& current) override;
    bool updateEntry(std::shared_ptr<Qsm::TopologyEntry> entry, const Ice::Current& current) override;
    bool isModified(const Ice::Current& current) const override;
    Qsm::TopologyLayout getLayout(const Ice::Current& current) const override;
    Qsm::TopologyLayoutOptions getLayoutOptions(const Ice::Current& current) const override;
    void setLayoutOptions(Qsm::TopologyLayoutOptions options, const Ice::Current& current) override;
    std::shared_ptr<Strovex::FileTransferPrx> getBackgroundImageProxy(const Ice::Current& current) override;
    std::shared_ptr<Qsm::EntityLayout> getEntityLayout(long long entityId, const Ice::Current& current) const override;
    std::shared_ptr<Qsm::WireLayout> getWireLayout(long long wireId, const Ice::Current& current) const override;
    void updateEntityLayout(std::shared_ptr<Qsm::EntityLayout> layout, const Ice::Current& current) override;
    void updateWireLayout(std::shared_ptr<Qsm::WireLayout> layout, const Ice::Current& current) override;
    QList<long long> getBuildableEntriesForNode(QString nodeName, const Ice::Current& current) override;
    Qsm::LongDefineInfoMap computeDefineInfos(Qsm::LongDefineInfoMap defineInfoMap, Qsm::BalancingBehavior behavior,
                                              const Ice::Current& current) override;
    Qsm::BalancingBehaviorMap getBehaviorMap(const Ice::Current& current) const override;
    Strovex::ACLList getACLs(const Ice::Current& current) const override;
    bool setACLs(Strovex::ACLList aclList, const Ice::Current& current) override;

    // The path of a topology entry's background image (under the stand-in's storage).
    static QString backgroundPath(long long topologyEntryId);

private:
    struct Item
    {
        std::shared_ptr<EntityHandle> handle;
        std::shared_ptr<Qsm::EntityPrx> proxy;
        std::shared_ptr<Qsm::WirePrx> wirePrx;   // wires only
        std::shared_ptr<Qsm::EntityEntry> entry; // as used by this topology
        bool wire = false;
        bool inCatalog = false; // an entity entry of the entity catalog (locked while used)
        std::shared_ptr<Qsm::EntityLayout> entityLayout;
        std::shared_ptr<Qsm::WireLayout> wireLayout;
        bool hasInfo = false;      // its information object is listed by the manager
        bool entryChanged = false; // by a client, since the load or the last save
    };

    // Every helper below runs under stateMutex().
    // The item a drawing's 32-bit entity id names (the same truncation as toWireEntityId).
    QMap<long long, Item>::iterator drawingItem(int drawingId);
    // `wantedId`: the id the entity had when saved, taken again when nothing uses it.
    long long addItem(const std::shared_ptr<Qsm::EntityEntry>& entry, const std::shared_ptr<Qsm::Layout>& layout,
                      bool inCatalog, QString* error, long long wantedId = 0);
    bool idFree(long long id) const;
    bool plug(long long entityId, long long plugId, long long wireId, int end, bool push);
    bool unplug(long long wireId, int end, bool push);
    QList<Qsm::TopologyLink> linksOf(long long wireId) const;
    int freePlug(long long entityId, long long wanted) const;
    void setModified();
    void requireUse(const Ice::Current& current) const;
    Qsm::EntityTopologyLinkStruct create(const std::shared_ptr<Qsm::EntityEntry>& entry,
                                         const std::shared_ptr<Qsm::Layout>& layout,
                                         const QList<Qsm::TopologyLink>& links, bool inCatalog,
                                         long long* madeId = nullptr);

    const long long _id;
    TopologyManagerI* const _manager;
    std::shared_ptr<Qsm::TopologyPrx> _prx;
    std::shared_ptr<Qsm::TopologyEntry> _entry;
    // The entry's identity alone, for right checks without the lock.
    std::shared_ptr<Qsm::TopologyEntry> _target;
    Qsm::TopologyLayoutOptions _options;
    QMap<long long, Item> _items;
    // The 32-bit drawing id of each item -> its id: a load of thousands of entities looks
    // each one up, which a walk over _items made quadratic.
    QHash<int, long long> _byDrawingId;
    // Wire id -> end (0, 1) -> entity side "entityId:plugId"; an absent end is free.
    QMap<long long, QMap<int, QString>> _ends;
    bool _modified = false;
    bool _released = false;
};

} // namespace Standin
