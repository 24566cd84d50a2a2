#pragma once
// The live topology tests' fixture: a logged-in session over the live stand-in behind the
// real router, a second client acting on the master, and every test run twice, over the
// seed's ids and over ids above 2^32.

#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/messagecapture.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The master's side of the tests goes through Slice proxies; a test includes the Slice
// headers of the calls it makes itself.
namespace Qsm {
class MasterPrx;
class TopologyCatalogPrx;
class TopologyManagerPrx;
class TopologyPrx;
} // namespace Qsm

namespace TopologyTesting {

using namespace SessionTest;
using QsmClient::Session;
using QsmClient::Topology;
using QsmClient::TopologyManager;
using StandinControl::FaultKind;
using TestSupport::waitFor;

// A second login of its own, acting on the master as another client would.
// Each step of a topology's deletion: the request whose answer a cut there leaves
// unheard, and the phrase the loss box and the next login say it with.
struct DeletionStep
{
    const char* held;
    QsmClient::TopologyDeletion::Step step;
    const char* phrase;
};
inline constexpr DeletionStep deletionSteps[] = {
    {"loadTopology", QsmClient::TopologyDeletion::Step::Loading, "its content was loading"},
    {"removeEntity", QsmClient::TopologyDeletion::Step::Removing, "its wires and entities were being removed"},
    {"saveTopology", QsmClient::TopologyDeletion::Step::Saving, "it was being saved without its entities"},
    {"unloadTopology", QsmClient::TopologyDeletion::Step::Unloading,
     "it was being unloaded, saved without its entities"},
    {"deleteEntry", QsmClient::TopologyDeletion::Step::DeletingEntries,
     "the catalog entries of its entities were being deleted"},
    {"deleteTopology", QsmClient::TopologyDeletion::Step::DeletingTopology, "the master was deleting it"},
};

struct OtherClient
{
    // The administrator unless a user is named.
    bool start(CorvanelTest::ClientServer& live, const QString& user = QString(), const QString& password = QString());
    long long entryId(const QString& name) const;
    QUuid uuid(const QString& name) const;
    // The master's proxy of an open topology.
    std::shared_ptr<Qsm::TopologyPrx> topology(long long id) const;
    // The master's own view of an open topology: entity ids with their type ids.
    QMap<long long, QString> entityKinds(long long topologyId) const;
    // Unloads every open topology, so the next test starts from the seed.
    void unloadAll() const;
    // Stores a new topology `name`: two access points of entries of their own
    // ("<prefix>-0", "<prefix>-1") and a wire between them, saved and unloaded, so that
    // nobody holds it. The two entries' ids, empty on a failure.
    QList<long long> storeWiredPair(const QString& name, const QString& prefix) const;

    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyCatalogPrx> catalog;
};

// Holds the disposal's queue (all that is handed to it after this) until released, here
// at the latest: what an unloading let go of stays alive, silenced, meanwhile. Released
// before the session ends, which finishes the queue.
class DisposalHold
{
public:
    DisposalHold()
    {
        QsmClient::Disposal::queue([held = _held](const std::function<bool()>&) { return !*held; });
    }
    ~DisposalHold() { release(); }
    DisposalHold(const DisposalHold&) = delete;
    DisposalHold& operator=(const DisposalHold&) = delete;
    void release() { *_held = false; }

private:
    std::shared_ptr<bool> _held = std::make_shared<bool>(true);
};

// Live subscriptions of the master object `name` ("topology-<id>", "entity-<id>"); 0 once
// it is gone.
int subscriptions(const CorvanelTest::ClientServer& live, const std::string& name);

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
        this->other.unloadAll();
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
        // Shared with the callback: an answer after the wait gave up finds it, not a dead frame.
        const auto result = std::make_shared<std::optional<Topology*>>();
        this->manager()->loadTopologyByUUID(this->other.uuid(name), [result](Topology* t) { *result = t; });
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }, 30000)) << name.toStdString();
        return result->value_or(nullptr);
    }
    // Creates a topology of that name through the manager and waits for the callback.
    Topology* create(const QString& name)
    {
        const auto result = std::make_shared<std::optional<Topology*>>(); // as in open()
        this->manager()->createTopology(name, QString(), 800, 600, QStringLiteral("#ffffff"), false,
                                        [result](Topology* t) { *result = t; });
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }, 30000)) << name.toStdString();
        return result->value_or(nullptr);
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
        // The content's eight subscriptions are stored before the content is announced; the
        // five of the open topology leave one-way after its loading.
        if (!topology || !loadContent(topology) || !subscribed(topology, 13))
            return nullptr;
        return topology;
    }
    std::shared_ptr<Qsm::TopologyPrx> remote(const Topology* topology) const
    {
        return this->other.topology(topology->topologyId());
    }
    // The master's own view of an open topology: entity ids with their type ids.
    QMap<long long, QString> remoteEntities(const Topology* topology) const
    {
        return this->other.entityKinds(topology->topologyId());
    }
    // Live subscriptions of a master entity; 0 once it is gone with its topology.
    int entitySubscriptions(long long entityId) const
    {
        return subscriptions(*this->live, "entity-" + std::to_string(entityId));
    }
    bool subscribed(const Topology* topology, int count = 1) const
    {
        const std::string name = "topology-" + std::to_string(topology->topologyId());
        return waitFor([&] { return subscriptions(*this->live, name) >= count; });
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

long long entityEntryId(const OtherClient& client, const QString& name);

using IdKinds = ::testing::Types<SmallIds, HighIds>;

// The live server of a suite over the ids of `Ids`.
template<class Ids>
CorvanelTest::LiveServerOptions serverOptions()
{
    return TopologyFixture<Ids>::serverOptions();
}

} // namespace TopologyTesting

namespace TopologyTestSupport = TopologyTesting;
