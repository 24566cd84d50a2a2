#pragma once
// What the live topology tests share: a second login that acts on the master as another
// user's client would, and the two id ranges each of those tests runs over (the seed's,
// and ids above 2^32).

#include "testsupport/clientsuite.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include <Ice/Ice.h>

#include <QSharedPointer>
#include <QUuid>

#include <memory>

namespace TopologyTestSupport {

struct OtherClient
{
    bool start(CorvanelTest::ClientServer& live)
    {
        QString error;
        helper = live.login(&error);
        EXPECT_TRUE(helper) << error.toStdString();
        if (!helper)
            return false;
        master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
        manager = sync(master->getTopologyManagerAsync());
        catalog = sync(master->getTopologyCatalogAsync());
        return manager && catalog;
    }
    long long entryId(const QString& name) const
    {
        for (const long long id : sync(catalog->getEntriesAsync())) {
            if (sync(catalog->getTopologyEntryAsync(id))->shortName == name)
                return id;
        }
        return 0;
    }
    QUuid uuid(const QString& name) const
    {
        const long long id = entryId(name);
        return id ? sync(catalog->getTopologyEntryAsync(id))->uuid : QUuid();
    }
    // The master's proxy of an open topology.
    std::shared_ptr<Qsm::TopologyPrx> topology(long long id) const { return sync(manager->getTopologyByIdAsync(id)); }

    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyCatalogPrx> catalog;
};

struct SmallIds
{
    static constexpr long long idBase = 0;
};
struct HighIds
{
    static constexpr long long idBase = 5000000000LL;
};
using IdKinds = ::testing::Types<SmallIds, HighIds>;

// The live server of a suite over the ids of `Ids`.
template<class Ids>
CorvanelTest::LiveServerOptions serverOptions()
{
    auto options = CorvanelTest::ClientServer::defaultOptions();
    if (Ids::idBase)
        options.masterSettings.insert(QStringLiteral("Standin/idBase"), QString::number(Ids::idBase));
    return options;
}

} // namespace TopologyTestSupport
