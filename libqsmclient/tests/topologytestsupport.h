#pragma once
// The live topology tests' fixture: a logged-in session over the live stand-in behind the
// real router, a second client acting on the master, and every test run twice, over the
// seed's ids and over ids above 2^32.

#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entity.h"
#include "libqsmclient/entry/topology.h"
#include "libqsmclient/entry/wire.h"
#include "libqsmclient/privatefolder.h"
#include "libqsmclient/topology.h"
#include "libqsmclient/topologymanager.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace TopologyTesting {

using namespace SessionTest;
using QsmClient::Session;
using QsmClient::Topology;
using QsmClient::TopologyManager;
using StandinControl::FaultKind;
using TestSupport::waitFor;

// A second login of its own, acting on the master as another client would.
struct OtherClient
{
    // The administrator unless a user is named.
    bool start(CorvanelTest::ClientServer& live, const QString& user = QString(), const QString& password = QString())
    {
        QString error;
        helper = live.login(&error, user, password);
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

// Every test runs twice: over the seed's ids, and over ids above 2^32.
struct SmallIds
{
    static constexpr long long idBase = 0;
};
struct HighIds
{
    static constexpr long long idBase = 5000000000LL;
};

template<class Ids>
class TopologyFixture : public CorvanelTest::ClientSuite<TopologyFixture<Ids>>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        if (Ids::idBase)
            options.masterSettings.insert(QStringLiteral("Standin/idBase"), QString::number(Ids::idBase));
        return options;
    }

protected:
    using Suite = CorvanelTest::ClientSuite<TopologyFixture<Ids>>;

    void SetUp() override
    {
        Suite::SetUp();
        ASSERT_TRUE(this->other.start(*this->live));
    }
    void TearDown() override
    {
        this->live->resetFaults();
        endSession(recorder);
        // Every topology left open goes, so the next test starts from the seed.
        for (const long long id : sync(this->other.manager->getTopologiesAsync()))
            sync(this->other.manager->unloadTopologyAsync(id));
        Suite::TearDown();
    }

    bool startLoaded()
    {
        if (!startSession(*this->live, recorder, &helper))
            return false;
        return Session::load();
    }
    TopologyManager* manager() const { return Session::instance()->topologyManager(); }

    // Opens the topology through the manager and waits for the callback.
    Topology* open(const QString& name)
    {
        bool called = false;
        Topology* result = nullptr;
        this->manager()->loadTopologyByUUID(this->other.uuid(name), [&](Topology* t) {
            called = true;
            result = t;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 30000)) << name.toStdString();
        return result;
    }
    // Creates a topology of that name through the manager and waits for the callback.
    Topology* create(const QString& name)
    {
        bool called = false;
        Topology* result = nullptr;
        this->manager()->createTopology(name, QString(), 800, 600, QStringLiteral("#ffffff"), false, [&](Topology* t) {
            called = true;
            result = t;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 30000)) << name.toStdString();
        return result;
    }
    bool loadContent(Topology* topology)
    {
        QSignalSpy loaded(topology, &Topology::contentLoaded);
        topology->loadContent();
        return waitFor([&] { return loaded.count() == 1; }, 60000);
    }
    // A session, "Small lab" open with its content, and its pushes subscribed.
    Topology* openSmallLabContent()
    {
        if (!startLoaded())
            return nullptr;
        Topology* topology = open(QStringLiteral("Small lab"));
        if (!topology || !loadContent(topology) || !subscribed(topology))
            return nullptr;
        return topology;
    }
    std::shared_ptr<Qsm::TopologyPrx> remote(const Topology* topology) const
    {
        return sync(this->other.manager->getTopologyByIdAsync(topology->topologyId()));
    }
    // The master's own view of an open topology: entity ids with their type ids.
    QMap<long long, QString> remoteEntities(const Topology* topology) const
    {
        QMap<long long, QString> kinds;
        const auto prx = this->remote(topology);
        const auto entities = sync(prx->getEntitiesAsync());
        for (auto it = entities.cbegin(); it != entities.cend(); ++it)
            kinds.insert(it.key(), QString::fromStdString(sync(it.value()->getEntryAsync())->ice_id()));
        return kinds;
    }
    // Live subscriptions of a master entity; 0 once it is gone with its topology.
    int entitySubscriptions(long long entityId) const
    {
        try {
            return this->live->control()->subscriptions("entity-" + std::to_string(entityId));
        } catch (const StandinControl::ControlError&) {
            return 0;
        }
    }
    bool subscribed(const Topology* topology, int count = 1) const
    {
        const std::string name = "topology-" + std::to_string(topology->topologyId());
        return waitFor([&] { return this->live->control()->subscriptions(name) >= count; });
    }
    QStringList subLines() const
    {
        QStringList lines;
        for (const QString& event : this->recorder.events) {
            if (event.startsWith(QStringLiteral("sub|")))
                lines << event;
        }
        return lines;
    }

    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    OtherClient other;
};


// A file of `size` bytes of a pattern in a private folder of the cache, for uploads; its
// bytes.
inline QByteArray writeUploadSource(const QString& path, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    QFile file(path);
    const bool written = QsmClient::makePrivateFolder(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
    EXPECT_TRUE(written) << path.toStdString();
    return bytes;
}

inline long long entityEntryId(const OtherClient& client, const QString& name)
{
    const auto entityCatalog = sync(client.master->getEntityCatalogAsync());
    for (const long long id : sync(entityCatalog->getEntriesAsync())) {
        if (sync(entityCatalog->getEntityEntryAsync(id))->shortName == name)
            return id;
    }
    return 0;
}

using IdKinds = ::testing::Types<SmallIds, HighIds>;

// The live server of a suite over the ids of `Ids`.
template<class Ids>
CorvanelTest::LiveServerOptions serverOptions()
{
    return TopologyFixture<Ids>::serverOptions();
}

} // namespace TopologyTesting

namespace TopologyTestSupport = TopologyTesting;
