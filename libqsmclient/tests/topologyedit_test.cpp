// Changing a live topology against the live stand-in behind the real router: entity and
// wire requests, entry updates, the background upload, the entity information the
// manager mirrors, queued screenshots and the deletion of a topology.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "strovex/client/credentialstore.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "testsupport/icewire.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>
#include <set>

using namespace TopologyTesting;

namespace QsmClient {

// The waited removal the manager uses before deleting a topology, as its friend.
class TopologySyncTest
{
public:
    static bool removeEntity(Topology& topology, qint64 entityId) { return topology._removeEntitySync(entityId); }
};

} // namespace QsmClient

namespace {

template<class Ids>
class TopologyEditTest : public TopologyFixture<Ids>
{
protected:
    int calls(const std::string& operation, long long since) const
    {
        int n = 0;
        for (const auto& call : this->live->calls(since))
            n += call.operation == operation;
        return n;
    }
    // Runs a deletion to its end: false when none started or it did not end in time.
    bool deleteToTheEnd(const QUuid& uuid, bool deleteEntries, QString* report = nullptr)
    {
        QPointer<QsmClient::TopologyDeletion> deletion = this->manager()->deleteTopologyByUUID(uuid, deleteEntries);
        if (!deletion)
            return false;
        bool ended = false;
        QObject::connect(deletion, &QsmClient::TopologyDeletion::finished, deletion, [&] {
            ended = true;
            if (report)
                *report = deletion->report();
        });
        return waitFor([&] { return ended; }, 60000);
    }
    // The operations the master logged after `since`, of the names given, in order.
    QStringList callOrder(long long since, const QStringList& names) const
    {
        QStringList order;
        for (const auto& call : this->live->calls(since)) {
            const QString operation = QString::fromStdString(call.operation);
            if (names.contains(operation))
                order << operation;
        }
        return order;
    }
    qint64 firstSwitch(Topology* topology) const
    {
        for (auto* e : topology->getEntities(false)) {
            if (qobject_cast<QsmClient::SwitchEntity*>(e))
                return e->getId();
        }
        return 0;
    }
};
TYPED_TEST_SUITE(TopologyEditTest, IdKinds);

// Creations and removals asked through the topology reach its mirror only with the
// master's pushes; each is announced once, with ids that keep their 64 bits.
TYPED_TEST(TopologyEditTest, RequestsChangeTheMirrorThroughThePushes)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const qint64 switchId = this->firstSwitch(topology);
    ASSERT_TRUE(switchId);
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    QSignalSpy created(topology, &Topology::entityCreated);
    QSignalSpy wireCreated(topology, &Topology::wireCreated);
    QSignalSpy removed(topology, &Topology::entityRemoved);
    QSignalSpy wireRemoved(topology, &Topology::wireRemoved);

    auto placement = std::make_shared<Qsm::EntityLayout>();
    placement->x = 11;
    placement->y = 12;
    topology->createEntity(apEntry, placement, {});
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; }));
    auto* ap = qvariant_cast<QsmClient::Entity*>(created.at(0).at(0));
    ASSERT_TRUE(ap);
    const qint64 apId = ap->getId();
    EXPECT_TRUE(qobject_cast<QsmClient::WifiAPEntity*>(ap));
    EXPECT_EQ(topology->getEntityById(apId), ap);
    EXPECT_EQ(ap->layout()->x, 11);
    if (TypeParam::idBase) {
        EXPECT_GT(apId, 1LL << 32);
    }

    auto wireLayout = std::make_shared<Qsm::WireLayout>();
    topology->addWire(wireLayout, QStringLiteral("%1:0").arg(apId), QStringLiteral("%1:6").arg(switchId));
    ASSERT_TRUE(waitFor([&] { return wireCreated.count() == 1; }));
    auto* wire = qvariant_cast<QsmClient::WireEntity*>(wireCreated.at(0).at(0));
    ASSERT_TRUE(wire);
    const qint64 wireId = wire->getId();
    EXPECT_EQ(wire->wireEntry()->getFromEntity(), QStringLiteral("%1:0").arg(ap->getShortName()));
    EXPECT_EQ(wire->wireEntry()->getToEntity(),
              QStringLiteral("%1:6").arg(topology->getEntityById(switchId)->getShortName()));
    EXPECT_EQ(wire->fromEndText(), QStringLiteral("%1:0").arg(ap->getShortName()));
    EXPECT_EQ(wire->toEndText(), QStringLiteral("%1:6").arg(topology->getEntityById(switchId)->getShortName()));

    topology->removeWire(wireId);
    ASSERT_TRUE(waitFor([&] { return wireRemoved.count() == 1; }));
    EXPECT_EQ(wireRemoved.at(0).at(0).toLongLong(), wireId);
    EXPECT_FALSE(topology->getWireById(wireId));
    EXPECT_TRUE(topology->getLinksByWireId(wireId).isEmpty());

    topology->removeEntity(apId);
    ASSERT_TRUE(waitFor([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.at(0).at(0).toLongLong(), apId);
    EXPECT_FALSE(topology->getEntityById(apId));

    // The waited removal answers what the master did; the push still does the rest.
    const qint64 other = topology->getEntities(false).cbegin().key();
    EXPECT_TRUE(QsmClient::TopologySyncTest::removeEntity(*topology, other));
    ASSERT_TRUE(waitFor([&] { return removed.count() == 2; }));
    EXPECT_EQ(removed.at(1).at(0).toLongLong(), other);
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(wireCreated.count(), 1);
}

// A refused or failed request leaves the mirror as it was, logs why, and a failed
// creation names the entry it was for.
TYPED_TEST(TopologyEditTest, RefusedRequestsAreLoggedAndChangeNothing)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    const std::string name = "topology-" + std::to_string(topology->topologyId());
    const qint64 entityId = this->firstSwitch(topology);
    QSignalSpy failed(topology, &Topology::entityCreationFailed);
    QSignalSpy removed(topology, &Topology::entityRemoved);

    struct Case
    {
        const char* operation;
        const char* exceptionId;
        bool create;
        const char* expected;
    };
    const Case cases[] = {
        {"createEntityFromEntryId", "::Qsm::RightError", true, "Entry instantiation failed with the following error: "},
        {"createEntityFromEntryId", "::Qsm::QsmError", true, "Entry instantiation failed with unknown error: "},
        {"removeEntity", "::Qsm::RightError", false, "Entity removal failed with the following error: "},
        {"removeEntity", "::Ice::UnknownException", false, "Entity removal failed with unknown error: "},
    };
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.exceptionId);
        MessageCapture capture;
        this->live->addFault(name, c.operation, FaultKind::Fail, 1, 0, c.exceptionId);
        if (c.create)
            topology->createEntity(apEntry, std::make_shared<Qsm::EntityLayout>(), {});
        else
            topology->removeEntity(entityId);
        ASSERT_TRUE(waitFor([&] {
            return !capture.texts(QtCriticalMsg).filter(QString::fromLatin1(c.expected)).isEmpty();
        })) << capture.texts(QtCriticalMsg).join('\n').toStdString();
        if (c.create) {
            ASSERT_EQ(failed.count(), ++failures);
            EXPECT_EQ(failed.last().at(0).toLongLong(), apEntry);
        }
        this->live->resetFaults();
    }
    // An answer with no entity: a warning, and the creation is over for whoever waits.
    {
        MessageCapture capture;
        StandinControl::Fault nothing;
        nothing.objectName = name;
        nothing.operation = "createEntityFromEntryId";
        nothing.kind = FaultKind::Reply;
        nothing.count = 1;
        nothing.result = CorvanelTest::encodeEncaps(this->live->control()->ice_getCommunicator(),
                                                    Qsm::EntityTopologyLinkStruct{});
        this->live->control()->addFault(nothing);
        topology->createEntity(apEntry, std::make_shared<Qsm::EntityLayout>(), {});
        ASSERT_TRUE(waitFor([&] { return failed.count() == failures + 1; })) << "wait: the empty answer's failure";
        EXPECT_EQ(failed.last().at(0).toLongLong(), apEntry);
        EXPECT_EQ(capture.texts(QtWarningMsg).filter(QStringLiteral("Failed to create entity")).size(), 1);
        this->live->resetFaults();
    }
    sync(this->remote(topology)->getIdAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(removed.count(), 0);
    EXPECT_TRUE(topology->getEntityById(entityId));
}

// A catalog entry the entity catalog took anew reaches the live entities built from it,
// and only those.
TYPED_TEST(TopologyEditTest, EntityCatalogUpdatesReachTheEntitiesUsingTheEntry)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    auto* used = topology->getEntityById(this->firstSwitch(topology));
    ASSERT_TRUE(used && used->getEntry());
    const qlonglong usedEntry = used->getEntry()->getID();
    auto* entities = Session::instance()->entityEntryCatalog();
    ASSERT_TRUE(entities->entityEntryById(usedEntry));
    QList<qlonglong> changed;
    QObject watching; // the topology lives on into the tear-down, and so may pushes
    QObject::connect(topology, &Topology::entityEntryChanged, &watching,
                     [&](QsmClient::Entity* entity) { changed << entity->getId(); });

    // The master says the entry changed: the catalog reads it again and tells the topology.
    CatalogTest::pushSignal(*this->live, "entityCatalog", "entryChanged", usedEntry);
    ASSERT_TRUE(waitFor([&] { return !changed.isEmpty(); }));
    EXPECT_EQ(changed, QList<qlonglong>{used->getId()});

    // An entry no entity of the topology uses changes nothing here.
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    QSignalSpy updated(entities, &QsmClient::EntityEntryCatalog::entityUpdated);
    CatalogTest::pushSignal(*this->live, "entityCatalog", "entryChanged", qlonglong(apEntry));
    ASSERT_TRUE(waitFor([&] { return updated.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 1);
}

// Cluster changes reach the entities' node lists: a node that leaves goes from every
// entity, one that joins comes back on those the master says it can build; the master's
// class refresh re-reads the node lists of that class's entities only.
TYPED_TEST(TopologyEditTest, NodeChangesAndClassRefreshesReachTheEntities)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    QList<QsmClient::Entity*> entities;
    for (auto* generic : topology->getEntities(false))
        entities << qobject_cast<QsmClient::Entity*>(generic);
    ASSERT_FALSE(entities.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !entities.first()->getNodeList().isEmpty(); }));
    const QString node = entities.first()->getNodeList().first();
    auto everyEntityHas = [&](bool has) {
        for (auto* entity : entities) {
            if (entity->getNodeList().contains(node) != has)
                return false;
        }
        return true;
    };
    QsmClient::PlatformMonitor* monitor = Session::instance()->platformMonitor();
    ASSERT_TRUE(monitor);

    long long seq = this->live->lastSeq();
    Q_EMIT monitor->nodeRemoved(node);
    EXPECT_TRUE(everyEntityHas(false));
    EXPECT_EQ(this->calls("getBuildableEntriesForNode", seq), 0);
    Q_EMIT monitor->nodeAdded(node);
    EXPECT_TRUE(waitFor([&] { return everyEntityHas(true); }));
    EXPECT_EQ(this->calls("getBuildableEntriesForNode", seq), 1);

    // The master refreshes the switches: only they re-read their nodes.
    QMap<qlonglong, int> refreshed;
    QObject watching; // refreshes still on their way after a failed wait come in the tear-down
    QObject::connect(topology, &Topology::entityRefreshed, &watching,
                     [&](QsmClient::Entity* entity) { ++refreshed[entity->getId()]; });
    const QStringList classes{QString::fromStdString(Qsm::WireEntry::ice_staticId()),
                              QStringLiteral("::Qsm::NoSuchEntry"),
                              QString::fromStdString(Qsm::SwitchEntry::ice_staticId())};
    for (const QString& className : classes)
        CatalogTest::pushSignal(*this->live, "master", "refreshClassName", className);
    int switches = 0;
    for (auto* entity : entities)
        switches += qobject_cast<QsmClient::SwitchEntity*>(entity) != nullptr;
    ASSERT_GT(switches, 0);
    ASSERT_TRUE(waitFor([&] { return refreshed.size() == switches; }));
    sync(this->remote(topology)->getIdAsync());
    QCoreApplication::processEvents();
    for (auto* entity : entities) {
        EXPECT_EQ(refreshed.value(entity->getId()), qobject_cast<QsmClient::SwitchEntity*>(entity) ? 1 : 0)
            << entity->metaObject()->className();
    }
}

// An edited entry whose rights are unchanged sends only its data; changed rights go
// first and the data only once they are accepted; through the manager an entry whose
// topology is not held goes through the catalog.
TYPED_TEST(TopologyEditTest, EntryUpdatesSendRightsFirstOnlyWhenChanged)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const std::string name = "topology-" + std::to_string(topology->topologyId());

    QsmClient::TopologyEntry* copy = this->manager()->duplicateEntryByUUID(topology->getUuid(), topology);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->validateLongName(QStringLiteral("renamed through the topology")), QsmClient::Changed);
    long long seq = this->live->lastSeq();
    this->manager()->updateEntry(copy);
    ASSERT_TRUE(waitFor([&] { return this->calls("updateEntry", seq) == 1; }));
    EXPECT_EQ(this->callOrder(seq, {"setACLs", "updateEntry"}), QStringList{"updateEntry"});
    EXPECT_TRUE(waitFor([&] { return topology->topologyEntry()->getLongName() == copy->getLongName(); }));

    // Changed rights: refused first, then accepted.
    const auto original = copy->aclList();
    auto acls = original;
    // Others may read it too.
    acls.append(Session::instance()->aclManager()->buildACL(topology->topologyEntry()->topologyEntry(),
                                                            QStringLiteral("o"),
                                                            {QStringLiteral("quellin.topologyentry.read")}));
    ASSERT_EQ(copy->validateACLList(acls), QsmClient::Changed);
    this->live->addFault(name, "setACLs", FaultKind::Fail, 1, 0, "::Qsm::RightError");
    seq = this->live->lastSeq();
    topology->updateEntry(copy);
    ASSERT_TRUE(waitFor([&] { return this->calls("setACLs", seq) == 1; }));
    sync(this->remote(topology)->getIdAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(this->calls("updateEntry", seq), 0);
    this->live->resetFaults();
    seq = this->live->lastSeq();
    topology->updateEntry(copy);
    ASSERT_TRUE(waitFor([&] { return this->calls("updateEntry", seq) == 1; }));
    EXPECT_EQ(this->callOrder(seq, {"setACLs", "updateEntry"}), (QStringList{"setACLs", "updateEntry"}));
    ASSERT_TRUE(waitFor([&] { return topology->topologyEntry()->aclList() == acls; }));
    // The rights as they were, for the other tests.
    ASSERT_EQ(copy->validateACLList(original), QsmClient::Changed);
    seq = this->live->lastSeq();
    topology->updateEntry(copy);
    ASSERT_TRUE(waitFor([&] { return this->calls("updateEntry", seq) == 1; }));

    // Not held: the catalog sends it.
    MessageCapture capture;
    topology->updateEntry(nullptr);
    EXPECT_EQ(capture.texts(QtWarningMsg), QStringList{"Topology::updateEntry => p_entry is nullptr"});
    auto* catalog = Session::instance()->topologyEntryCatalog();
    QsmClient::TopologyEntry* campus = nullptr;
    for (auto* entry : catalog->getTopologyEntries()) {
        if (entry->getShortName() == QStringLiteral("Campus"))
            campus = entry;
    }
    ASSERT_TRUE(campus);
    std::unique_ptr<QsmClient::TopologyEntry> edited(
        qobject_cast<QsmClient::TopologyEntry*>(campus->duplicateCatalogItem(nullptr)));
    ASSERT_EQ(edited->validateLongName(QStringLiteral("renamed through the catalog")), QsmClient::Changed);
    seq = this->live->lastSeq();
    this->manager()->updateEntry(edited.get());
    ASSERT_TRUE(
        waitFor([&] { return CatalogTest::callCount(*this->live, "topologyCatalog", "updateEntry", seq) == 1; }));
    EXPECT_EQ(this->calls("setACLs", seq), 0);
}

// A background upload stores the image on the master and then sets the image flag, so
// the client downloads it back into its private folder; a missing file fails at once, and
// an upload the master fails is told as an upload failure, not a download one.
TYPED_TEST(TopologyEditTest, BackgroundUploadSetsTheImageFlag)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->subscribed(topology));
    QSignalSpy uploadFailed(topology, &Topology::backgroundUploadFailed);
    QSignalSpy downloadFailed(topology, &Topology::backgroundDownloadFailed);
    topology->uploadBackground(QStringLiteral("/nonexistent/corvanel-background.png"));
    EXPECT_EQ(uploadFailed.count(), 1);

    const QString source = QsmClient::privateCacheFolder(QStringLiteral("upload-source")) + QStringLiteral("/bg.png");
    const QByteArray image = writeUploadSource(source, 300000);
    QSignalSpy options(topology, &Topology::topologyLayoutOptionsChanged);
    this->live->addFault("", "writeFile", FaultKind::Fail, -1);
    topology->uploadBackground(source);
    ASSERT_TRUE(waitFor([&] { return uploadFailed.count() == 2; }, 30000));
    EXPECT_FALSE(uploadFailed.last().first().toString().isEmpty());
    this->live->resetFaults();
    EXPECT_EQ(options.count(), 0);
    EXPECT_FALSE(topology->layout().options.hasBackgroundImage);

    topology->uploadBackground(source);
    ASSERT_TRUE(waitFor([&] { return options.count() == 1; }, 30000));
    EXPECT_TRUE(topology->layout().options.hasBackgroundImage);
    QFile copy(topology->getBackgroundTempPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), image);
    EXPECT_EQ(uploadFailed.count(), 2);
    EXPECT_EQ(downloadFailed.count(), 0);

    // A replacement, the flag being set already: the new picture comes back as well, and
    // the flag stays set on the master.
    const QByteArray replacement = writeUploadSource(source, 120000);
    topology->uploadBackground(source);
    ASSERT_TRUE(waitFor(
        [&] {
            QFile again(topology->getBackgroundTempPath());
            return again.open(QIODevice::ReadOnly) && again.readAll() == replacement;
        },
        30000))
        << "the replaced picture never came back";
    EXPECT_TRUE(sync(this->remote(topology)->getLayoutOptionsAsync()).hasBackgroundImage);
    EXPECT_EQ(uploadFailed.count(), 2);
    EXPECT_EQ(downloadFailed.count(), 0);
    topology->removeTempBackground();
}

// The manager mirrors the entity information of the cluster: started in ascending id at
// login, then followed through pushes; a repeated push is ignored, and a
// pushed text that is no entity information proxy is refused without harm.
TYPED_TEST(TopologyEditTest, EntityInformationLoadsInOrderAndFollowsPushes)
{
    const auto prx = sync(this->other.manager->loadTopologyAsync(this->other.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(prx);
    const auto infos = sync(this->other.manager->getListEntityInfoAsync());
    ASSERT_GE(infos.size(), 2);
    ASSERT_TRUE(this->startLoaded());

    QStringList itemLines;
    for (const QString& line : this->subLines()) {
        if (line.contains(QStringLiteral("'Entity Info'")))
            itemLines << line;
    }
    QStringList expected;
    int remaining = infos.size();
    for (auto it = infos.cbegin(); it != infos.cend(); ++it)
        expected << QStringLiteral("sub|5|Remaining %1 Loading 'Entity Info' ID=%2").arg(remaining--).arg(it.key());
    EXPECT_EQ(itemLines, expected);
    QsmClient::EntityInfoHash* hash = this->manager()->entityInfoHash();
    ASSERT_TRUE(hash);
    // They come after the session's load.
    for (auto it = infos.cbegin(); it != infos.cend(); ++it)
        EXPECT_TRUE(waitFor([&] { return hash->hasEntityInfo(it.key()); })) << it.key();

    // A new entity on the master: its information arrives by push.
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    const long long pushedSeq = this->live->lastSeq();
    const auto made = sync(prx->createEntityFromEntryIdAsync(apEntry, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(made.entity);
    const long long apId = sync(made.entity->getIdAsync());
    ASSERT_TRUE(waitFor([&] { return hash->hasEntityInfo(apId); }));
    // Its two reads and its subscription, no type check besides (a reopening pushes thousands).
    std::multiset<std::string> asked;
    for (const auto& call : this->live->calls(pushedSeq)) {
        if (call.objectName == "entityinfo-" + std::to_string(apId))
            asked.insert(call.operation);
    }
    EXPECT_EQ(asked, (std::multiset<std::string>{"connectSignals", "getStatus", "infoData"}));
    QsmClient::EntityInfo* info = hash->getEntityInfo(apId);

    MessageCapture capture;
    const QString goodText = QString::fromStdString(
        sync(this->other.manager->getListEntityInfoAsync()).value(apId)->ice_toString());
    const QString managerText = QString::fromStdString(this->other.manager->ice_toString());
    const long long strangerId = apId + 1000;
    CatalogTest::pushSignal(*this->live, "topologyManager", "addEntityInfo", qlonglong(apId), goodText);
    CatalogTest::pushSignal(*this->live, "topologyManager", "addEntityInfo", qlonglong(strangerId),
                            QStringLiteral("this is :: not a proxy"));
    CatalogTest::pushSignal(*this->live, "topologyManager", "addEntityInfo", qlonglong(strangerId), managerText);
    ASSERT_TRUE(waitFor([&] { return capture.texts(QtWarningMsg).filter(QStringLiteral("Refused")).size() == 2; }))
        << capture.texts(QtWarningMsg).join('\n').toStdString();
    EXPECT_EQ(hash->getEntityInfo(apId), info);
    EXPECT_FALSE(hash->hasEntityInfo(strangerId));

    QSignalSpy infoRemoved(hash, &QsmClient::EntityInfoHash::entityInfoRemoved);
    CatalogTest::pushSignal(*this->live, "topologyManager", "removeEntityInfo", qlonglong(apId));
    ASSERT_TRUE(waitFor([&] { return infoRemoved.count() == 1; }));
    EXPECT_FALSE(hash->hasEntityInfo(apId));
    sync(prx->removeEntityAsync(apId));
}

// Entity informations the master removes (an unload removes thousands, one push each) let
// their subscriptions go without a two-way call each: one-way requests, sent together.
TYPED_TEST(TopologyEditTest, RemovedEntityInformationsLetGoWithoutATwoWayCallEach)
{
    ASSERT_TRUE(sync(this->other.manager->loadTopologyAsync(this->other.entryId(QStringLiteral("Small lab")))));
    const auto infos = sync(this->other.manager->getListEntityInfoAsync());
    ASSERT_GE(infos.size(), 2);
    ASSERT_TRUE(this->startLoaded());
    QsmClient::EntityInfoHash* hash = this->manager()->entityInfoHash();
    ASSERT_TRUE(hash);
    auto subscriptions = [&](long long id) {
        return this->live->control()->subscriptions("entityinfo-" + std::to_string(id));
    };
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        ASSERT_TRUE(waitFor([&] { return hash->hasEntityInfo(it.key()); })) << it.key();
        ASSERT_TRUE(waitFor([&] { return subscriptions(it.key()) > 0; })) << it.key();
    }

    // Pushed as the master pushes them; the objects themselves stay, so that the requests
    // reach them and are logged.
    const long long seq = this->live->lastSeq();
    for (auto it = infos.cbegin(); it != infos.cend(); ++it)
        CatalogTest::pushSignal(*this->live, "topologyManager", "removeEntityInfo", qlonglong(it.key()));
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        EXPECT_TRUE(waitFor([&] { return !hash->hasEntityInfo(it.key()) && subscriptions(it.key()) == 0; }))
            << it.key() << ": " << subscriptions(it.key()) << " subscriptions left";
    }
    int oneWay = 0;
    for (const auto& call : this->live->calls(seq)) {
        if (call.objectName.rfind("entityinfo-", 0) != 0 || call.operation != "disconnect")
            continue;
        EXPECT_EQ(call.requestId, 0) << call.objectName << " was let go with a two-way call";
        oneWay += call.requestId == 0 ? 1 : 0;
    }
    EXPECT_EQ(oneWay, infos.size());
}

// A screenshot saved while the catalog does not know the entry yet waits, and goes to
// the master once the catalog announces the entry.
TYPED_TEST(TopologyEditTest, AScreenshotWaitsForItsEntry)
{
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();
    QObject::connect(catalog, &QsmClient::TopologyEntryCatalog::topologyAdded, this->manager(),
                     &TopologyManager::_topologyEntryAddedSlot);
    // The catalog learns of the new entry late.
    this->live->addFault("topologyCatalog", "getTopologyEntry", FaultKind::Delay, 1, 1500);
    Topology* topology = this->create(QStringLiteral("Shot"));
    ASSERT_TRUE(topology);
    const qlonglong entryId = topology->topologyEntry()->getID();
    ASSERT_FALSE(catalog->topologyEntryByID(entryId));

    const QByteArray png("late-shot");
    const long long seq = this->live->lastSeq();
    bool saved = false;
    this->manager()->saveTopology(
        topology, [&](QUuid, bool ok, QString) { saved = ok; }, png);
    ASSERT_TRUE(waitFor([&] { return saved; }));
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByID(entryId); }, 10000));
    ASSERT_TRUE(waitFor([&] { return sync(this->other.catalog->getScreenshotAsync(entryId)) == png; }));
    EXPECT_EQ(this->callOrder(seq, {"saveTopology", "setScreenshot"}), (QStringList{"saveTopology", "setScreenshot"}));
    EXPECT_TRUE(waitFor([&] { return catalog->topologyEntryByID(entryId)->getSyncStatus() == QsmClient::NotSyncing; }));
}

// Deleting a topology empties it on the master first, in the order the master needs:
// load, the entities one by one, save, unload, the entity entries when asked, delete.
TYPED_TEST(TopologyEditTest, DeletionEmptiesTheTopologyInOrder)
{
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();

    for (const bool deleteEntries : {false, true}) {
        SCOPED_TRACE(deleteEntries ? "with entries" : "topology only");
        // A topology of its own, with two entities from fresh entries, held by this client.
        Topology* topology = this->create(deleteEntries ? QStringLiteral("Doomed2") : QStringLiteral("Doomed1"));
        ASSERT_TRUE(topology);
        const QUuid uuid = topology->getUuid();
        const auto remote = this->remote(topology);
        // Two access points from entries of their own.
        const auto entityCatalog = sync(this->other.master->getEntityCatalogAsync());
        auto* entities = Session::instance()->entityEntryCatalog();
        for (int i = 0; i < 2; ++i) {
            auto made = std::make_shared<Qsm::WifiAPEntry>();
            made->shortName = QStringLiteral("doomed-ap-%1-%2").arg(deleteEntries).arg(i);
            const long long entryId = sync(entityCatalog->addEntryAsync(made));
            ASSERT_TRUE(entryId);
            ASSERT_TRUE(waitFor([&] { return entities->entityEntryById(entryId); }));
            ASSERT_TRUE(
                sync(remote->createEntityFromEntryIdAsync(entryId, std::make_shared<Qsm::EntityLayout>(), {})).entity);
        }
        sync(this->other.manager->saveTopologyAsync(topology->topologyId()));
        ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));
        const auto entityEntries = sync(this->other.catalog->getTopologyEntryAsync(
                                            catalog->topologyEntryByUUID(uuid)->getID()))
                                       ->entityEntries;
        QSignalSpy unloaded(this->manager(), &TopologyManager::topologyUnloaded);

        const long long seq = this->live->lastSeq();
        ASSERT_TRUE(this->deleteToTheEnd(uuid, deleteEntries)) << "wait: the deletion's end";

        QStringList expected{"loadTopology", "removeEntity", "removeEntity", "saveTopology", "unloadTopology"};
        for (int i = 0; deleteEntries && i < entityEntries.size(); ++i)
            expected << "deleteEntry";
        expected << "deleteTopology";
        // The held copy was unloaded first.
        QStringList order = this->callOrder(
            seq, {"loadTopology", "removeEntity", "saveTopology", "unloadTopology", "deleteEntry", "deleteTopology"});
        ASSERT_FALSE(order.isEmpty());
        EXPECT_EQ(order.takeFirst(), QStringLiteral("unloadTopology"));
        EXPECT_EQ(order, expected);
        EXPECT_TRUE(waitFor([&] { return unloaded.count() >= 1 && !this->manager()->topologyByUUID(uuid); }));
        EXPECT_TRUE(waitFor([&] { return !catalog->topologyEntryByUUID(uuid); }));
        ASSERT_EQ(entityEntries.size(), 2);
        {
            EXPECT_TRUE(
                waitFor([&] { return bool(entities->entityEntryById(entityEntries.firstKey())) != deleteEntries; }));
        }
    }

    // An unknown UUID: a warning and none of the deletion's requests (the deleted
    // topologies' own objects may still be letting their subscriptions go meanwhile).
    MessageCapture capture;
    const long long seq = this->live->lastSeq();
    EXPECT_FALSE(this->manager()->deleteTopologyByUUID(QUuid::createUuid(), true));
    EXPECT_EQ(capture.texts(QtWarningMsg), QStringList{"Topology is not in cache. Could not delete."});
    EXPECT_EQ(
        this->callOrder(
            seq, {"loadTopology", "removeEntity", "saveTopology", "unloadTopology", "deleteEntry", "deleteTopology"}),
        QStringList());
}

// A deletion of many entries names the first ten and counts the rest: its report stays a
// few lines however large the topology.
TYPED_TEST(TopologyEditTest, AReportOfManyEntriesNamesTheFirstTenAndCountsTheRest)
{
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();
    Topology* topology = this->create(QStringLiteral("Crowded"));
    ASSERT_TRUE(topology);
    const QUuid uuid = topology->getUuid();
    const auto remote = this->remote(topology);
    const auto entityCatalog = sync(this->other.master->getEntityCatalogAsync());
    auto* entities = Session::instance()->entityEntryCatalog();
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        auto made = std::make_shared<Qsm::WifiAPEntry>();
        made->shortName = QStringLiteral("crowd-%1").arg(i, 2, 10, QLatin1Char('0'));
        const long long entryId = sync(entityCatalog->addEntryAsync(made));
        ASSERT_TRUE(entryId);
        ASSERT_TRUE(waitFor([&] { return entities->entityEntryById(entryId); })) << "wait: entry " << i;
        ASSERT_TRUE(
            sync(remote->createEntityFromEntryIdAsync(entryId, std::make_shared<Qsm::EntityLayout>(), {})).entity);
        names << made->shortName;
    }
    sync(this->other.manager->saveTopologyAsync(topology->topologyId()));
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));
    QString report;
    ASSERT_TRUE(this->deleteToTheEnd(uuid, true, &report)) << "wait: the deletion's end";
    EXPECT_EQ(report,
              QStringLiteral("Deleting 'Crowded': done. The topology was deleted.\nCatalog entries deleted: "
                             "%1 and 2 more.")
                  .arg(names.mid(0, 10).join(QStringLiteral(", "))));
}

// Creating and opening send their request, then the topology's six loading steps one
// after the other (the users asked for with the id just read); the topology is added
// before the caller's callback runs.
TYPED_TEST(TopologyEditTest, CreatingAndOpeningSendTheirCallsInOrder)
{
    ASSERT_TRUE(this->startLoaded());
    const QStringList loading{"topology.getId",      "topologyManager.getTopologyUsers", "topology.getLayout",
                              "topology.getEntry",   "topologyCatalog.getScreenshot",    "topology.getACLs",
                              "topology.isModified", "topology.getBehaviorMap"};
    const auto communicator = this->other.master->ice_getCommunicator();
    struct Case
    {
        const char* name;
        bool create;
    };
    for (const Case& c : {Case{"Small lab", false}, Case{"Drawn anew", true}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        QStringList events;
        // A load that outlasts a failed wait ends after this case's locals.
        QObject watching;
        const auto connection = QObject::connect(this->manager(), &TopologyManager::topologyAdded, &watching,
                                                 [&](Topology*) { events << QStringLiteral("added"); });
        Topology* topology = nullptr;
        // The manager keeps the callback: one that answers after the case finds it gone.
        auto callback = [&, alive = QPointer<QObject>(&watching)](Topology* t) {
            if (!alive)
                return;
            events << QStringLiteral("callback");
            topology = t;
        };
        const long long seq = this->live->lastSeq();
        if (c.create)
            this->manager()->createTopology(name, QString(), 800, 600, QStringLiteral("#ffffff"), false, callback);
        else
            this->manager()->loadTopologyByUUID(this->other.uuid(name), callback);
        ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("callback")); }, 30000));
        QObject::disconnect(connection);
        ASSERT_TRUE(topology);
        EXPECT_EQ(events, (QStringList{"added", "callback"}));
        if (c.create) {
            EXPECT_EQ(topology->topologyEntry()->getShortName(), name);
            EXPECT_EQ(topology->layout().options.width, 800);
        }

        const QString request = c.create ? QStringLiteral("topologyManager.createTopology")
                                         : QStringLiteral("topologyManager.loadTopology");
        const std::string own = "topology-" + std::to_string(topology->topologyId());
        const qlonglong entryId = topology->topologyEntry()->getID();
        QStringList order;
        long long usersOf = -1;
        for (const auto& call : this->live->calls(seq)) {
            const QString object = call.objectName == own ? QStringLiteral("topology")
                                                          : QString::fromStdString(call.objectName);
            const QString step = object + QLatin1Char('.') + QString::fromStdString(call.operation);
            if (step == QLatin1String("topologyCatalog.getScreenshot")
                && CorvanelTest::decodeEncaps<long long>(communicator, call.params) != entryId)
                continue;
            // A new entry's screenshot is also read by the catalog for itself.
            if (c.create && step == QLatin1String("topologyCatalog.getScreenshot"))
                continue;
            if (step == request || loading.contains(step))
                order << step;
            if (call.operation == "getTopologyUsers")
                usersOf = CorvanelTest::decodeEncaps<long long>(communicator, call.params);
        }
        QStringList chain = loading;
        if (c.create)
            chain.removeAll(QStringLiteral("topologyCatalog.getScreenshot"));
        ASSERT_FALSE(order.isEmpty());
        EXPECT_EQ(order.takeFirst(), request);
        // The master's push of a new topology may build a second copy before the first
        // is registered (the later one is dropped): each copy loads in order.
        const int copies = order.count(QStringLiteral("topology.getId"));
        EXPECT_EQ(copies, c.create ? qBound(1, copies, 2) : 1) << order.join(' ').toStdString();
        QVector<int> at(copies, 0);
        for (const QString& step : order) {
            int copy = 0;
            while (copy < copies && (at[copy] >= chain.size() || chain.at(at[copy]) != step))
                ++copy;
            ASSERT_LT(copy, copies) << step.toStdString() << " out of order in " << order.join(' ').toStdString();
            ++at[copy];
        }
        // The copy handed back has loaded fully; a dropped copy may still be on its way.
        EXPECT_GE(std::count(at.begin(), at.end(), chain.size()), 1) << order.join(' ').toStdString();
        EXPECT_EQ(usersOf, topology->topologyId());
    }
}

// A deletion the master refuses is logged in its report's words, by the topology's name,
// the entry's mark is cleared, and what it emptied is put back: no note is left.
TYPED_TEST(TopologyEditTest, ARefusedDeletionIsLoggedAndClearsTheMark)
{
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();
    Topology* topology = this->create(QStringLiteral("Kept"));
    ASSERT_TRUE(topology);
    const QUuid uuid = topology->getUuid();
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));
    QsmClient::TopologyEntry* entry = catalog->topologyEntryByUUID(uuid);
    const qlonglong entryId = entry->getID();

    this->live->addFault("topologyManager", "deleteTopology", FaultKind::False);
    MessageCapture messages;
    const long long seq = this->live->lastSeq();
    QString report;
    ASSERT_TRUE(this->deleteToTheEnd(uuid, false, &report)) << "wait: the deletion's end";
    const QString told = QStringLiteral("Deleting 'Kept': failed, the master refused its deletion. The topology was "
                                        "put back as it was saved.");
    EXPECT_EQ(report, told);
    // Its Logs line is the report, once.
    EXPECT_EQ(messages.texts(QtCriticalMsg).filter(QStringLiteral("Deleting 'Kept'")), QStringList{told});
    EXPECT_EQ(this->callOrder(seq, {"loadTopology", "removeEntity", "saveTopology", "unloadTopology", "deleteTopology"}),
              (QStringList{"unloadTopology", "loadTopology", "saveTopology", "unloadTopology", "deleteTopology"}));
    ASSERT_TRUE(catalog->topologyEntryByID(entryId));
    EXPECT_EQ(catalog->topologyEntryByID(entryId)->getSyncStatus(), QsmClient::NotSyncing);
    EXPECT_TRUE(sync(this->other.catalog->getTopologyEntryAsync(entryId)));
    EXPECT_EQ(this->manager()->cutDeletions().size(), 0);
}

// Where this computer cannot keep the deletion's note (its folder cannot be made), a
// deletion the master refuses is still put back, from what the deletion holds: the wired
// pair it emptied is stored again, and nothing promises a later login what it cannot do.
TYPED_TEST(TopologyEditTest, ARefusedDeletionIsPutBackWhenItsNoteCannotBeKept)
{
    const QString name = QStringLiteral("Unnoted");
    const QList<long long> entryIds = this->other.storeWiredPair(name, QStringLiteral("unnoted-ap"));
    ASSERT_EQ(entryIds.size(), 2);
    const long long entryId = this->other.entryId(name);
    const auto before = sync(this->other.catalog->getTopologyEntryAsync(entryId));
    ASSERT_EQ(before->entityEntries.size(), 2);
    ASSERT_EQ(before->wireEntries.size(), 1);
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();
    const QUuid uuid = before->uuid;
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));

    // A file where the notes' folder goes: no note can be written.
    const QString folder = QsmClient::DeletionJournal::folder();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    auto unblock = qScopeGuard([folder] { QFile::remove(folder); });
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QsmClient::DeletionJournal::folder().isEmpty());

    this->live->addFault("topologyManager", "deleteTopology", FaultKind::False);
    MessageCapture messages;
    QString report;
    ASSERT_TRUE(this->deleteToTheEnd(uuid, false, &report)) << "wait: the deletion's end";
    const QString told = QStringLiteral("Deleting 'Unnoted': failed, the master refused its deletion. The topology "
                                        "was put back as it was saved.");
    EXPECT_EQ(report, told);
    EXPECT_FALSE(report.contains(QStringLiteral("next login")));
    // Each step said it could not be noted.
    const QStringList warned = messages.texts(QtWarningMsg);
    EXPECT_FALSE(warned.filter(QStringLiteral("the next login cannot tell what it left")).isEmpty());
    // The master holds the pair and its wire again.
    const auto after = sync(this->other.catalog->getTopologyEntryAsync(entryId));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->entityEntries.size(), 2);
    EXPECT_EQ(after->wireEntries.size(), 1);
    EXPECT_EQ(this->manager()->cutDeletions().size(), 0);
}

// A topology another client opens is loaded here from the master's push, with nobody
// waiting for it; closed again before that load ends, it leaves quietly: nothing held,
// nothing said above debug level.
TYPED_TEST(TopologyEditTest, APushedTopologyClosedWhileItLoadsLeavesQuietly)
{
    ASSERT_TRUE(this->startLoaded());
    const long long entryId = this->other.entryId(QStringLiteral("Small lab"));
    const QUuid uuid = this->other.uuid(QStringLiteral("Small lab"));
    ASSERT_GT(entryId, 0);
    // The layout's answer comes late: the next read finds the topology gone.
    this->live->addFault("", "getLayout", FaultKind::Delay, 1, 1500);
    MessageCapture messages;
    const long long seq = this->live->lastSeq();
    const auto remote = sync(this->other.manager->loadTopologyAsync(entryId));
    ASSERT_TRUE(remote);
    const long long id = sync(remote->getIdAsync());
    ASSERT_TRUE(waitFor([&] { return this->calls("getLayout", seq) == 1; }, 30000)) << "wait: this client's read";
    ASSERT_TRUE(sync(this->other.manager->unloadTopologyAsync(id)));
    // Its end, said at some level.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& message : messages.messages())
                if (message.text.startsWith(QStringLiteral("Opening the topology")))
                    return true;
            return false;
        },
        30000))
        << "wait: the copy's load to end";
    EXPECT_EQ(messages.texts(QtWarningMsg), QStringList());
    EXPECT_EQ(messages.texts(QtCriticalMsg), QStringList());
    EXPECT_EQ(messages.texts(QtDebugMsg).filter(QStringLiteral("the topology is already gone")).size(), 1);
    EXPECT_FALSE(this->manager()->topologyByUUID(uuid));
}

// The master pushes the saved entry while the deletion empties the topology. The copy is
// let go once its save is answered: a read of the pushed entry is then not sent, or its
// answer (the topology gone, or any failure) dropped, and nothing is said of it.
TYPED_TEST(TopologyEditTest, AReadRacingTheDeletionEndsQuietly)
{
    ASSERT_TRUE(this->startLoaded());
    auto* catalog = Session::instance()->topologyEntryCatalog();
    struct Case
    {
        const char* name;
        const char* exception;
        const char* reason;
    };
    const QList<Case> cases{
        {"Tiny", "::Ice::ObjectNotExistException", ""},
        {"Busy", "::Qsm::QsmError", "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        Topology* topology = this->create(name);
        ASSERT_TRUE(topology);
        const QUuid uuid = topology->getUuid();
        ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));

        QPointer<QsmClient::TopologyDeletion> deletion = this->manager()->deleteTopologyByUUID(uuid, false);
        ASSERT_TRUE(deletion);
        MessageCapture messages;
        long long savedAt = -1;
        bool ended = false;
        QObject::connect(deletion, &QsmClient::TopologyDeletion::progress, deletion, [&](int, int, QString) {
            if (savedAt >= 0 || deletion->step() != QsmClient::TopologyDeletion::Step::Saving)
                return;
            // The read of the pushed entry fails; the unload waits until released.
            savedAt = this->live->lastSeq();
            this->live->addFault("", "getEntry", FaultKind::Fail, 1, 0, c.exception, c.reason);
            this->live->addFault("topologyManager", "unloadTopology", FaultKind::Delay, 1, -1);
        });
        QObject::connect(deletion, &QsmClient::TopologyDeletion::finished, deletion, [&] { ended = true; });
        ASSERT_TRUE(waitFor(
            [&] { return deletion && deletion->step() == QsmClient::TopologyDeletion::Step::Unloading; }, 30000))
            << "wait: the copy's unload";
        ASSERT_GE(savedAt, 0);
        // The copy is gone here before the master has unloaded it.
        EXPECT_TRUE(waitFor([&] { return this->calls("unloadTopology", savedAt) == 1; }, 30000))
            << "wait: the unload sent";
        this->live->resetFaults();
        ASSERT_TRUE(waitFor([&] { return ended; }, 60000)) << "wait: the deletion's end";
        EXPECT_TRUE(waitFor([&] { return !catalog->topologyEntryByUUID(uuid); })) << "wait: the entry's removal";
        EXPECT_LE(this->calls("getEntry", savedAt), 1);
        EXPECT_EQ(messages.texts(QtCriticalMsg), QStringList());
        EXPECT_EQ(messages.texts(QtWarningMsg), QStringList());
        EXPECT_EQ(messages.texts(QtDebugMsg).filter(QStringLiteral("Reading the changes of the topology")),
                  QStringList());
    }
}

} // namespace

namespace {

// Wires whose two ends are not both plugged into entities of the same stored topology,
// over every topology of the catalog: "<topology>: wire <entry id>".
QStringList wiresWithoutTheirEnds(const TopologyTesting::OtherClient& other)
{
    QStringList broken;
    for (const long long id : sync(other.catalog->getEntriesAsync())) {
        const auto entry = sync(other.catalog->getTopologyEntryAsync(id));
        if (!entry)
            continue;
        for (auto wire = entry->wireEntries.cbegin(); wire != entry->wireEntries.cend(); ++wire) {
            int ends = 0;
            for (const Qsm::TopologyLink& link : entry->topologyLinks) {
                if (!link.wireEndpoint.startsWith(QStringLiteral("%1:").arg(wire.key())))
                    continue;
                const long long entity = link.entityEndpoint.section(QLatin1Char(':'), 0, 0).toLongLong();
                ends += entry->entityEntries.contains(entity);
            }
            if (ends != 2)
                broken << QStringLiteral("%1: wire %2").arg(entry->shortName).arg(wire.key());
        }
    }
    return broken;
}

// Removes every deletion note an earlier test left (each with its key), so that a test
// that counts the notes of its server and user counts its own only.
void removeDeletionNotes()
{
    const QString dir = QsmClient::DeletionJournal::folder();
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject note = QJsonDocument::fromJson(file.readAll()).object();
        QsmClient::DeletionJournal::remove(note.value(QStringLiteral("server")).toString(),
                                           note.value(QStringLiteral("user")).toString(),
                                           QUuid(note.value(QStringLiteral("uuid")).toString()));
        // A note whose clear part was changed is not under the name it gives.
        QFile::remove(file.fileName());
    }
}

} // namespace

// A deletion cut at each of its steps (the session ends while that step's request is
// out, the master having done it) is found at the next login with its topology and step;
// finishing it deletes the topology and the entries it used, restoring it stores it as
// it was, its drawing too. No stored topology ever holds a wire without both its ends.
TYPED_TEST(TopologyEditTest, ADeletionCutAtEachStepIsToldAtTheNextLoginThenFinishedOrRestored)
{
    using Step = QsmClient::TopologyDeletion::Step;
    const auto& steps = TopologyTesting::deletionSteps;
    removeDeletionNotes();
    int made = 0;
    for (const auto& s : steps) {
        for (const bool finish : {true, false}) {
            const QString name = QStringLiteral("Cut %1 %2").arg(++made).arg(finish ? "finished" : "restored");
            SCOPED_TRACE(name.toStdString() + " at " + s.held);
            // Two access points from entries of their own and a wire between them, saved,
            // then unloaded: nobody holds it.
            const QList<long long> entryIds
                = this->other.storeWiredPair(name, QStringLiteral("cut-ap-%1").arg(made));
            ASSERT_EQ(entryIds.size(), 2);
            const long long entryId = this->other.entryId(name);
            const auto before = sync(this->other.catalog->getTopologyEntryAsync(entryId));
            ASSERT_EQ(before->entityEntries.size(), 2);
            ASSERT_EQ(before->wireEntries.size(), 1);

            if (Session::instance()) {
                endSession(this->recorder);
                this->recorder.events.clear();
            }
            ASSERT_TRUE(this->startLoaded());
            auto* catalog = Session::instance()->topologyEntryCatalog();
            const QUuid uuid = before->uuid;
            ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));
            // The step's request runs at once; its answer would come long after the cut.
            this->live->addFault("", s.held, FaultKind::Delay, 1, 30000);
            const long long seq = this->live->lastSeq();
            QPointer<QsmClient::TopologyDeletion> deletion = this->manager()->deleteTopologyByUUID(uuid, true);
            ASSERT_TRUE(deletion);
            ASSERT_TRUE(
                waitFor([&] { return this->calls(s.held, seq) > 0 && deletion && deletion->step() == s.step; }, 30000))
                << "wait: the deletion at its step";
            // The box that tells the loss names the deletion and its step.
            const QList<QsmClient::CutWork> said = this->manager()->deletionsCutByLoss();
            ASSERT_EQ(said.size(), 1);
            EXPECT_TRUE(said.first().sentence.startsWith(
                QStringLiteral("Deleting '%1' was cut while %2:").arg(name, QLatin1String(s.phrase))))
                << said.first().sentence.toStdString();
            endSession(this->recorder);
            this->recorder.events.clear();
            this->live->resetFaults();
            EXPECT_EQ(wiresWithoutTheirEnds(this->other), QStringList());

            // The next login.
            ASSERT_TRUE(this->startLoaded());
            catalog = Session::instance()->topologyEntryCatalog();
            const QList<QsmClient::CutDeletion> cut = this->manager()->cutDeletions();
            ASSERT_EQ(cut.size(), 1);
            EXPECT_EQ(cut.first().uuid, uuid);
            EXPECT_EQ(cut.first().step, int(s.step));
            const QString state = this->manager()->cutDeletionState(cut.first());
            EXPECT_TRUE(state.startsWith(
                QStringLiteral("Deleting '%1' did not end: it was cut while %2 (").arg(name, QLatin1String(s.phrase))))
                << state.toStdString();
            const bool gone = s.step == Step::DeletingTopology;
            if (gone)
                EXPECT_TRUE(state.endsWith(QStringLiteral("The catalog no longer has it: it is deleted.")))
                    << state.toStdString();
            else
                EXPECT_TRUE(state.contains(QStringLiteral("It is stored"))) << state.toStdString();

            if (finish) {
                QPointer<QsmClient::TopologyDeletion> again = this->manager()->finishCutDeletion(uuid);
                EXPECT_EQ(bool(again), !gone);
                if (again) {
                    QString report;
                    bool ended = false;
                    QObject::connect(again, &QsmClient::TopologyDeletion::finished, again, [&] {
                        ended = true;
                        report = again->report();
                    });
                    ASSERT_TRUE(waitFor([&] { return ended; }, 60000)) << "wait: the finished deletion";
                    EXPECT_TRUE(report.startsWith(QStringLiteral("Deleting '%1': done.").arg(name)))
                        << report.toStdString();
                }
                EXPECT_TRUE(waitFor([&] { return !catalog->topologyEntryByUUID(uuid); }));
                // The entries it used went with it, also once it had been emptied.
                auto* entities = Session::instance()->entityEntryCatalog();
                for (const long long id : entryIds)
                    EXPECT_TRUE(waitFor([&] { return !entities->entityEntryById(id); })) << "entry " << id;
            } else {
                bool ended = false;
                bool restored = false;
                QString report;
                this->manager()->restoreCutDeletion(uuid, [&](bool ok, QString what) {
                    ended = true;
                    restored = ok;
                    report = what;
                });
                ASSERT_TRUE(waitFor([&] { return ended; }, 60000)) << "wait: the restore";
                EXPECT_EQ(restored, !gone) << report.toStdString();
                if (!gone) {
                    EXPECT_TRUE(report.startsWith(QStringLiteral("Restoring '%1': done. It is stored as it was before "
                                                                 "the deletion, with its 2 entities and 1 wires.")
                                                      .arg(name)))
                        << report.toStdString();
                    const auto after = sync(this->other.catalog->getTopologyEntryAsync(entryId));
                    ASSERT_TRUE(after);
                    // An entry the catalog lost came back whole, under an id of its own.
                    QStringList names;
                    for (const auto& entry : after->entityEntries)
                        names << entry->shortName;
                    names.sort();
                    QStringList expected;
                    for (const auto& entry : before->entityEntries)
                        expected << entry->shortName;
                    expected.sort();
                    EXPECT_EQ(names, expected);
                    EXPECT_EQ(after->wireEntries.size(), 1);
                    EXPECT_EQ(after->topologyLinks.size(), 2);
                    // Its drawing came back with it.
                    const auto reloaded = sync(this->other.manager->loadTopologyAsync(entryId));
                    ASSERT_TRUE(reloaded);
                    QList<int> xs;
                    for (const auto& layout : sync(reloaded->getLayoutAsync()).entityLayouts)
                        xs << layout->x;
                    std::sort(xs.begin(), xs.end());
                    EXPECT_EQ(xs, (QList<int>{100, 300}));
                    sync(this->other.manager->unloadTopologyAsync(sync(reloaded->getIdAsync())));
                }
            }
            EXPECT_TRUE(this->manager()->cutDeletions().isEmpty()) << "the note stays";
            EXPECT_EQ(wiresWithoutTheirEnds(this->other), QStringList());
        }
    }
}

namespace {

// The note file of a deletion, by the uuid it names.
QString noteFileOf(const QUuid& uuid)
{
    const QString dir = QsmClient::DeletionJournal::folder();
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly)
            && QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("uuid")).toString()
                == uuid.toString())
            return file.fileName();
    }
    return QString();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// A note keeps a deleted topology's secrets out of the clear: its file holds no form of
// the passphrase of the access point it had, and a restore still brings it back. A note
// whose key is gone, or whose file was changed, is told in words with its topology and
// step; it cannot be restored, it can be finished. The note goes with its key.
TYPED_TEST(TopologyEditTest, ADeletionNoteKeepsItsSecretsSealedAndTellsWhenItCannotBeUnsealed)
{
    using Step = QsmClient::TopologyDeletion::Step;
    const QString passphrase = QStringLiteral("Sealed-Phrase-4711-quellin");
    enum class Harm { None, KeyGone, SealChanged, HeaderChanged };
    const struct
    {
        const char* what;
        Harm harm;
        const char* told; // what the state says of the note's content, when harmed
    } cases[] = {
        {"kept", Harm::None, nullptr},
        {"key gone", Harm::KeyGone,
         "Its key is not in this desktop's credential store: what was stored before it "
         "cannot be read here, so it cannot be restored, only its deletion finished."},
        {"sealed bytes changed", Harm::SealChanged,
         "Its note on this computer was changed since it was written: what was stored before it cannot be trusted, "
         "so it cannot be restored, only its deletion finished."},
        {"clear part changed", Harm::HeaderChanged,
         "Its note on this computer was changed since it was written: what was stored before it cannot be trusted, "
         "so it cannot be restored, only its deletion finished."},
    };
    removeDeletionNotes();
    const auto entityCatalog = sync(this->other.master->getEntityCatalogAsync());
    int made = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("Sealed %1").arg(++made);
        SCOPED_TRACE(c.what);
        // One access point with a passphrase, saved and unloaded.
        const auto created = sync(this->other.manager->createTopologyAsync(name, QString(), {}));
        ASSERT_TRUE(created);
        const long long topologyId = sync(created->getIdAsync());
        const auto prx = this->other.topology(topologyId);
        auto ap = std::make_shared<Qsm::WifiAPEntry>();
        ap->shortName = QStringLiteral("sealed-ap-%1").arg(made);
        ap->ssid = QStringLiteral("lab");
        ap->authentificationType = Qsm::AuthTypeEnum::WPA2;
        ap->password = passphrase;
        ap->channel = 6;
        const long long apId = sync(entityCatalog->addEntryAsync(ap));
        ASSERT_TRUE(apId);
        ASSERT_TRUE(sync(prx->createEntityFromEntryIdAsync(apId, std::make_shared<Qsm::EntityLayout>(), {})).entity);
        ASSERT_TRUE(sync(this->other.manager->saveTopologyAsync(topologyId)));
        ASSERT_TRUE(sync(this->other.manager->unloadTopologyAsync(topologyId)));
        const long long entryId = this->other.entryId(name);
        const auto before = sync(this->other.catalog->getTopologyEntryAsync(entryId));
        ASSERT_EQ(before->entityEntries.size(), 1);
        const QUuid uuid = before->uuid;

        // Cut while the entries were being deleted: the access point's entry is gone, only
        // the note has it.
        if (Session::instance()) {
            endSession(this->recorder);
            this->recorder.events.clear();
        }
        ASSERT_TRUE(this->startLoaded());
        const QString server = Session::instance()->serverAddress();
        const QString user = Session::instance()->userName();
        auto* catalog = Session::instance()->topologyEntryCatalog();
        ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid); }));
        this->live->addFault("", "deleteEntry", FaultKind::Delay, 1, 30000);
        const long long seq = this->live->lastSeq();
        QPointer<QsmClient::TopologyDeletion> deletion = this->manager()->deleteTopologyByUUID(uuid, true);
        ASSERT_TRUE(deletion);
        ASSERT_TRUE(waitFor(
            [&] { return this->calls("deleteEntry", seq) > 0 && deletion && deletion->step() == Step::DeletingEntries; },
            30000))
            << "wait: the deletion at its step";
        endSession(this->recorder);
        this->recorder.events.clear();
        this->live->resetFaults();

        // No form of the passphrase on disk; the topology's name is there for the next login.
        const QString path = noteFileOf(uuid);
        ASSERT_FALSE(path.isEmpty()) << "the note";
        const QByteArray bytes = fileBytes(path);
        EXPECT_TRUE(bytes.contains(name.toUtf8()));
        const QByteArray secret = passphrase.toUtf8();
        EXPECT_FALSE(bytes.contains(secret));
        EXPECT_FALSE(
            bytes.contains(QByteArray(reinterpret_cast<const char*>(passphrase.utf16()), passphrase.size() * 2)));
        QJsonObject note = QJsonDocument::fromJson(bytes).object();
        for (auto it = note.constBegin(); it != note.constEnd(); ++it)
            EXPECT_FALSE(QByteArray::fromBase64(it.value().toString().toLatin1()).contains(secret))
                << it.key().toStdString();
        auto store = Strovex::defaultCredentialStore();
        const QString keyServer = QsmClient::DeletionJournal::keyServer(server);
        const QString keyUser = QsmClient::DeletionJournal::keyUser(user, uuid);
        EXPECT_FALSE(store->read(keyServer, keyUser).isEmpty()) << "its key in the store";

        // What another run meets: the keys it holds in memory are gone with it.
        QsmClient::DeletionJournal::forgetKeys();
        switch (c.harm) {
        case Harm::None:
            break;
        case Harm::KeyGone:
            store->remove(keyServer, keyUser);
            break;
        case Harm::SealChanged: {
            QByteArray sealed = QByteArray::fromBase64(note.value(QStringLiteral("sealed")).toString().toLatin1());
            ASSERT_GT(sealed.size(), 40);
            sealed[20] = char(sealed[20] ^ 0x01);
            note.insert(QStringLiteral("sealed"), QString::fromLatin1(sealed.toBase64()));
            ASSERT_TRUE(writeBytes(path, QJsonDocument(note).toJson(QJsonDocument::Compact)));
            break;
        }
        case Harm::HeaderChanged:
            note.insert(QStringLiteral("deleteEntries"), false);
            ASSERT_TRUE(writeBytes(path, QJsonDocument(note).toJson(QJsonDocument::Compact)));
            break;
        }

        // The next login.
        ASSERT_TRUE(this->startLoaded());
        catalog = Session::instance()->topologyEntryCatalog();
        const QList<QsmClient::CutDeletion> cut = this->manager()->cutDeletions();
        ASSERT_EQ(cut.size(), 1);
        EXPECT_EQ(cut.first().uuid, uuid);
        EXPECT_EQ(cut.first().step, int(Step::DeletingEntries));
        const QString state = this->manager()->cutDeletionState(cut.first());
        EXPECT_TRUE(state.startsWith(QStringLiteral("Deleting '%1' did not end: it was cut while the catalog entries "
                                                    "of its entities were being deleted (")
                                         .arg(name)))
            << state.toStdString();
        bool ended = false;
        bool restored = false;
        QString report;
        if (c.harm == Harm::None) {
            EXPECT_TRUE(cut.first().unreadable.isEmpty()) << cut.first().unreadable.toStdString();
            this->manager()->restoreCutDeletion(uuid, [&](bool ok, QString what) {
                ended = true;
                restored = ok;
                report = what;
            });
            ASSERT_TRUE(waitFor([&] { return ended; }, 60000)) << "wait: the restore";
            EXPECT_TRUE(restored) << report.toStdString();
            // The entry the catalog lost came back with its passphrase.
            const auto after = sync(this->other.catalog->getTopologyEntryAsync(entryId));
            ASSERT_TRUE(after);
            ASSERT_EQ(after->entityEntries.size(), 1);
            const auto back = std::dynamic_pointer_cast<Qsm::WifiAPEntry>(*after->entityEntries.cbegin());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->password, passphrase);
        } else {
            EXPECT_EQ(cut.first().unreadable, QLatin1String(c.told));
            EXPECT_TRUE(state.contains(QLatin1String(c.told))) << state.toStdString();
            this->manager()->restoreCutDeletion(uuid, [&](bool ok, QString what) {
                ended = true;
                restored = ok;
                report = what;
            });
            ASSERT_TRUE(waitFor([&] { return ended; }, 5000)) << "wait: the restore refused";
            EXPECT_FALSE(restored);
            EXPECT_EQ(report, QStringLiteral("Restoring '%1': not possible. %2").arg(name, QLatin1String(c.told)));
            // Finishing it still deletes the topology.
            QPointer<QsmClient::TopologyDeletion> again = this->manager()->finishCutDeletion(uuid);
            ASSERT_TRUE(again);
            bool finished = false;
            QObject::connect(again, &QsmClient::TopologyDeletion::finished, again, [&] { finished = true; });
            ASSERT_TRUE(waitFor([&] { return finished; }, 60000)) << "wait: the finished deletion";
            EXPECT_TRUE(waitFor([&] { return !catalog->topologyEntryByUUID(uuid); }));
        }
        EXPECT_TRUE(this->manager()->cutDeletions().isEmpty()) << "the note stays";
        EXPECT_TRUE(noteFileOf(uuid).isEmpty()) << "the note's file stays";
        EXPECT_TRUE(store->read(keyServer, keyUser).isEmpty()) << "the note's key stays";
    }
}
