#pragma once
// The stand-in's topology catalog (servant of Qsm::TopologyCatalog, published as
// "topologyCatalog"): saved topology entries and their screenshots.

#include "platform/standin/catalog/catalogbase.h"

#include "common/slice/catalogs/topologycatalogServants.h"

#include <QByteArray>

namespace Standin {

extern template class CatalogServant<_Qsm_TopologyCatalog, Qsm::TopologyEntry>;

class TopologyCatalogI : public CatalogServant<_Qsm_TopologyCatalog, Qsm::TopologyEntry>
{
public:
    TopologyCatalogI();
    ~TopologyCatalogI() override;

    // Qsm::TopologyCatalog
    std::shared_ptr<Qsm::TopologyEntry> getTopologyEntry(long long entryId, const Ice::Current& current) override;
    Qsm::ScreenshotData getScreenshot(long long entryId, const Ice::Current& current) override;
    bool setScreenshot(long long entryId, Qsm::ScreenshotData data, const Ice::Current& current) override;
    bool fixTopologyEntry(std::shared_ptr<Qsm::TopologyEntry> e, const Ice::Current& current) override;
    int cloneTopology(long long topologyId, Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                      Qsm::TopologyNameList newNames, bool flagGroupClone, std::shared_ptr<Strovex::Group> groupClone,
                      const Ice::Current& current) override;
    Qsm::LongIntMap getCloneJobs(const Ice::Current& current) override;

    // In-process use (the topology area, the seed): no right checks; pushes as for
    // clients. A deep copy of the entry (its entity and wire entries copied too), null
    // when there is none.
    std::shared_ptr<Qsm::TopologyEntry> topologyEntry(long long id) const { return entryCopy(id); }
    // See CatalogServant::addEntryInternal (topology entries sit at the top: folderId 0).
    long long addTopologyEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry, long long folderId = 0)
    {
        return addEntryInternal(entry, folderId);
    }
    // Stores `status` on the entry and pushes the change; nothing for a gone entry. Clients
    // read busy and broken topologies from it.
    void setTopologyStatus(long long id, Qsm::TopologyEntryStatus status);
    bool updateTopologyEntryInternal(const std::shared_ptr<Qsm::TopologyEntry>& entry)
    {
        return updateEntryInternal(entry);
    }
    bool removeTopologyEntry(long long id) { return removeEntryInternal(id); }
    QList<long long> topologyEntryIds() const { return entryIds(); }
    // Stores PNG bytes as the entry's screenshot and pushes screenshotUpdated.
    bool setScreenshotInternal(long long id, const QByteArray& png);
    QByteArray screenshotInternal(long long id) const;

    // The seeded topology entries, "Small lab" then "Campus" (empty before the seed).
    QList<long long> seededTopologyIds() const;
    void _setSeededTopologyIds(const QList<long long>& ids);

protected:
    QString rightPrefix() const override;
    long long entrySize(const std::shared_ptr<Qsm::TopologyEntry>& entry) const override;
    std::shared_ptr<Qsm::TopologyEntry> cloneEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry) const override;

private:
    QHash<long long, QByteArray> _screenshots;
    QList<long long> _seeded;
};

// A deep copy of a topology entry: every entity and wire entry copied, an instance held
// under two keys still shared by both in the copy.
std::shared_ptr<Qsm::TopologyEntry> copyTopologyEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry);

} // namespace Standin
