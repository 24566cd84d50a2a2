#pragma once
// What the client benchmarks over the seeded "Campus" topology start from: the live
// router + master with the stand-in, and a logged-in client session that has loaded.

#include "bench/wakingwait.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "testsupport/clientfixture.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include <Ice/Ice.h>

#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QUuid>

#include <cstdio>
#include <functional>

namespace CampusBench {

using BenchWait::runUntil;

// The session's topology manager's answer for the topology; null when none came within
// timeoutMs.
inline QPointer<QsmClient::Topology> openTopology(const QUuid& uuid, int timeoutMs = 60000)
{
    QPointer<QsmClient::Topology> topology;
    bool called = false;
    QsmClient::Session::instance()->topologyManager()->loadTopologyByUUID(uuid, [&](QsmClient::Topology* t) {
        called = true;
        topology = t;
    });
    runUntil([&] { return called; }, timeoutMs);
    return topology;
}

// Logs the client session in to `live` and loads it. False, with the reason printed, on
// any failure.
inline bool loginAndLoad(CorvanelTest::ClientServer& live)
{
    QString error;
    auto helper = live.login(&error);
    if (!helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return false;
    }
    QsmClient::Session::create(helper);
    if (!QsmClient::Session::load()) {
        std::fprintf(stderr, "session load failed\n");
        return false;
    }
    return true;
}

// Starts `live` as a deployed master is set, then logs the client session in and loads
// it. False, with the reason printed, on any failure.
inline bool startAndLoad(CorvanelTest::ClientServer& live)
{
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return false;
    }
    return loginAndLoad(live);
}

// Starts `live`, reads the UUID of "Campus" on a connection of its own, then logs the
// client session in and loads it. False, with the reason printed, on any failure.
inline bool startCampusClient(CorvanelTest::ClientServer& live, QUuid* campus)
{
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return false;
    }
    auto other = live.login(&error);
    if (!other) {
        std::fprintf(stderr, "second login: %s\n", qPrintable(error));
        return false;
    }
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(other->master());
    const auto catalog = sync(master->getTopologyCatalogAsync());
    for (const long long id : sync(catalog->getEntriesAsync())) {
        const auto entry = sync(catalog->getTopologyEntryAsync(id));
        if (entry && entry->shortName == QLatin1String("Campus"))
            *campus = entry->uuid;
    }
    if (campus->isNull()) {
        std::fprintf(stderr, "no seeded topology \"Campus\"\n");
        return false;
    }
    return loginAndLoad(live);
}

// The master's topology manager and catalog on a connection of the bench's own.
struct Remote
{
    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyCatalogPrx> catalog;

    QUuid uuid(const QString& name, long long* entryId = nullptr) const
    {
        for (const long long id : sync(catalog->getEntriesAsync())) {
            const auto entry = sync(catalog->getTopologyEntryAsync(id));
            if (entry->shortName == name) {
                if (entryId)
                    *entryId = id;
                return entry->uuid;
            }
        }
        return QUuid();
    }
};

// The entry of the topology's first domain (null when it has none); `have` gets its
// entities that are no wires, `taken` (when given) every card address they have.
inline std::shared_ptr<Qsm::DomainEntry> firstDomain(const std::shared_ptr<Qsm::TopologyPrx>& topology, int* have,
                                                     QSet<QString>* taken = nullptr)
{
    std::shared_ptr<Qsm::DomainEntry> domain;
    *have = 0;
    const auto entities = sync(topology->getEntitiesAsync());
    const auto links = sync(topology->getTopologyLinksAsync());
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        if (links.contains(it.key()))
            continue;
        ++*have;
        if (domain && !taken)
            continue;
        const auto entry = sync(it.value()->getEntryAsync());
        if (taken)
            Standin::addMacAddresses(entry, *taken);
        if (!domain)
            domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry);
    }
    return domain;
}

// A copy of `domain` named `name` whose cards have addresses `taken` does not hold, as
// the master gives a clone's: the master refuses an address another card of the
// topology has.
inline std::shared_ptr<Qsm::DomainEntry> freshCopy(const std::shared_ptr<Qsm::DomainEntry>& domain, const QString& name,
                                                   QSet<QString>& taken)
{
    auto copy = std::static_pointer_cast<Qsm::DomainEntry>(domain->ice_clone());
    copy->shortName = name;
    Standin::renewMacAddresses(copy, taken);
    return copy;
}

// Logs `remote` in to `live` on a connection of its own and reads the master's topology
// manager and catalog. False, with the reason printed, on failure.
inline bool connectRemote(CorvanelTest::ClientServer& live, Remote* remote)
{
    QString error;
    remote->helper = live.login(&error);
    if (!remote->helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return false;
    }
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(remote->helper->master());
    remote->manager = sync(master->getTopologyManagerAsync());
    remote->catalog = sync(master->getTopologyCatalogAsync());
    return true;
}

// Grows "Small lab" to `count` entities with copies of one of its domains, on a grid.
inline bool grow(const Remote& remote, int count)
{
    long long entryId = 0;
    if (remote.uuid(QStringLiteral("Small lab"), &entryId).isNull())
        return false;
    const auto topology = sync(remote.manager->loadTopologyAsync(entryId));
    if (!topology)
        return false;
    int have = 0;
    QSet<QString> taken;
    const std::shared_ptr<Qsm::DomainEntry> domain = firstDomain(topology, &have, &taken);
    if (!domain)
        return false;
    sync(topology->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{6000, 4200, QStringLiteral("#ffffff"), false}));
    for (int i = have; i < count; ++i) {
        const auto copy = freshCopy(domain, QStringLiteral("bench-%1").arg(i), taken);
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = 20 + (i % 40) * 145;
        layout->y = 20 + (i / 40) * 160;
        sync(topology->createEntityFromEntryAsync(copy, layout, {}));
    }
    return true;
}

} // namespace CampusBench
