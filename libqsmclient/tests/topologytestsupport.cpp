// The live topology fixture's calls on the master, compiled once rather than in every
// test unit that includes the fixture.
#include "libqsmclient/tests/topologytestsupport.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

namespace TopologyTesting {

// A failed login is reported with the master's reason and ends the start before anything is
// fetched. Success needs both the manager and the catalog, since the other methods call through
// them without a check.
bool OtherClient::start(CorvanelTest::ClientServer& live, const QString& user, const QString& password)
{
    QString error;
    helper = live.login(&error, user, password);
    EXPECT_TRUE(helper) << error.toStdString();
    if (!helper)
        return false;
    // An unchecked cast asks the master nothing, so a proxy of the wrong type would show up only
    // at the calls that follow.
    master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
    manager = sync(master->getTopologyManagerAsync());
    catalog = sync(master->getTopologyCatalogAsync());
    return manager && catalog;
}

// Scans the catalog, fetching entries one at a time until a short name matches. With duplicate
// names the first id in the catalog's order wins; 0 means no match.
long long OtherClient::entryId(const QString& name) const
{
    for (const long long id : sync(catalog->getEntriesAsync())) {
        if (sync(catalog->getTopologyEntryAsync(id))->shortName == name)
            return id;
    }
    return 0;
}

QUuid OtherClient::uuid(const QString& name) const
{
    const long long id = entryId(name);
    // An unknown name gives a null uuid without asking the catalog for id 0.
    return id ? sync(catalog->getTopologyEntryAsync(id))->uuid : QUuid();
}

std::shared_ptr<Qsm::TopologyPrx> OtherClient::topology(long long id) const
{
    return sync(manager->getTopologyByIdAsync(id));
}

QList<long long> OtherClient::storeWiredPair(const QString& name, const QString& prefix) const
{
    const auto created = sync(manager->createTopologyAsync(name, QString(), {}));
    if (!created)
        return {};
    const long long topologyId = sync(created->getIdAsync());
    const auto prx = topology(topologyId);
    const auto entityCatalog = sync(master->getEntityCatalogAsync());
    QList<long long> entryIds;
    QList<long long> ids;
    for (int i = 0; i < 2; ++i) {
        auto entry = std::make_shared<Qsm::WifiAPEntry>();
        // The prefix "ap" gives the entries "ap-0" and "ap-1", placed at x 100 and x 300 on the
        // same height.
        entry->shortName = QStringLiteral("%1-%2").arg(prefix).arg(i);
        entryIds << sync(entityCatalog->addEntryAsync(entry));
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = 100 + 200 * i;
        layout->y = 150;
        // An entry id of 0 counts as a refusal and takes the same exit as an entity that was not
        // created.
        const auto entity = entryIds.last()
            ? sync(prx->createEntityFromEntryIdAsync(entryIds.last(), layout, {})).entity
            : nullptr;
        if (!entity)
            return {};
        ids << sync(entity->getIdAsync());
    }
    auto wire = std::make_shared<Qsm::WireEntry>();
    wire->shortName = prefix + QStringLiteral("-wire");
    // The wire is created together with its two links, so both entity ids must be known by now.
    // Ids 7 and 8 give the ends "7:0" and "8:0", paired with "-1:0" and "-1:1".
    const bool wired = bool(
        sync(prx->createEntityFromEntryAsync(
                 wire, std::make_shared<Qsm::WireLayout>(),
                 {Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(ids[0]), QStringLiteral("-1:0")},
                  Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(ids[1]), QStringLiteral("-1:1")}}))
            .entity);
    // The operands run left to right: nothing is saved without the wire, and the unload is asked
    // for only once the save has succeeded.
    if (!wired || !sync(manager->saveTopologyAsync(topologyId)) || !sync(manager->unloadTopologyAsync(topologyId)))
        return {};
    return entryIds;
}

QMap<long long, QString> OtherClient::entityKinds(long long topologyId) const
{
    QMap<long long, QString> kinds;
    const auto entities = sync(topology(topologyId)->getEntitiesAsync());
    // The kind is the Slice type id of the entity's entry, not of the entity proxy. It costs one
    // call per entity.
    for (auto it = entities.cbegin(); it != entities.cend(); ++it)
        kinds.insert(it.key(), QString::fromStdString(sync(it.value()->getEntryAsync())->ice_id()));
    return kinds;
}

void OtherClient::unloadAll() const
{
    // The ids are fetched once, before the first unload, so the loop does not walk a list that its
    // own calls shorten.
    for (const long long id : sync(manager->getTopologiesAsync()))
        sync(manager->unloadTopologyAsync(id));
}

int subscriptions(const CorvanelTest::ClientServer& live, const std::string& name)
{
    // A control error reads as 0 instead of leaving as an exception, so callers can poll this
    // inside a wait.
    try {
        return live.control()->subscriptions(name);
    } catch (const StandinControl::ControlError&) {
        return 0;
    }
}

// Works like OtherClient::entryId(), but over the entity catalog, which it fetches through the
// client's master. The client must have been started; 0 means that no entry has the name.
long long entityEntryId(const OtherClient& client, const QString& name)
{
    const auto entityCatalog = sync(client.master->getEntityCatalogAsync());
    for (const long long id : sync(entityCatalog->getEntriesAsync())) {
        if (sync(entityCatalog->getEntityEntryAsync(id))->shortName == name)
            return id;
    }
    return 0;
}

} // namespace TopologyTesting
