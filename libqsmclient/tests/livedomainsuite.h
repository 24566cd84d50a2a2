#pragma once
// The live entity tests' fixture: a loaded session over the live stand-in behind the
// real router, the master's topology manager, and "Small lab" loaded with its first
// domain on demand; pushes of that domain's entity information are scripted.

#include "libqsmclient/tests/sessiontestsupport.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <QByteArray>
#include <QDataStream>
#include <QVariant>

#include <memory>
#include <string>

namespace SessionTest {

template<class Derived>
class LiveDomainSuite : public CorvanelTest::ClientSuite<Derived>
{
protected:
    using Suite = CorvanelTest::ClientSuite<Derived>;

    void SetUp() override
    {
        Suite::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(startSession(*Suite::live, recorder, &helper));
        ASSERT_TRUE(QsmClient::Session::load());
        master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
        topologyManager = sync(master->getTopologyManagerAsync());
        ASSERT_TRUE(topologyManager);
    }
    void TearDown() override
    {
        Suite::live->resetFaults();
        if (topology)
            sync(topologyManager->unloadTopologyAsync(sync(topology->getIdAsync())));
        endSession(recorder);
        Suite::TearDown();
    }

    long long topologyEntryId(const QString& name) const
    {
        const auto catalog = sync(master->getTopologyCatalogAsync());
        for (const long long id : sync(catalog->getEntriesAsync())) {
            if (sync(catalog->getTopologyEntryAsync(id))->shortName == name)
                return id;
        }
        return 0;
    }

    // Loads "Small lab" and finds its first domain; false when there is none.
    bool loadDomain()
    {
        const long long entryId = topologyEntryId(QStringLiteral("Small lab"));
        if (!entryId)
            return false;
        topology = sync(topologyManager->loadTopologyAsync(entryId));
        for (const auto& entity : sync(topology->getEntitiesAsync())) {
            auto entry = sync(entity->getEntryAsync());
            if (entry->ice_id() == Qsm::DomainEntry::ice_staticId()) {
                domainEntity = entity;
                domainEntry = entry;
                entityId = sync(entity->getIdAsync());
                infoName = "entityinfo-" + std::to_string(entityId);
                return true;
            }
        }
        return false;
    }

    // The session's topology manager follows the domain's information too, with two
    // signals stored together: once it does, subscription counts taken later stay exact.
    bool followedBySession() const
    {
        return TestSupport::waitFor([&] { return Suite::live->control()->subscriptions(infoName) >= 2; });
    }

    // The domain's entity information pushes `status` with its `index`.
    void pushStatus(Qsm::Status status, long long index) const
    {
        QByteArray args;
        QDataStream out(&args, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint32(2) << QVariant(int(status)) << QVariant(qlonglong(index));
        Suite::live->control()->pushSignal(infoName, "statusChanged", Ice::ByteSeq(args.begin(), args.end()));
    }

    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Qsm::TopologyManagerPrx> topologyManager;
    std::shared_ptr<Qsm::TopologyPrx> topology;
    std::shared_ptr<Qsm::EntityPrx> domainEntity;
    std::shared_ptr<Qsm::EntityEntry> domainEntry;
    long long entityId = 0;
    std::string infoName;
};

} // namespace SessionTest
