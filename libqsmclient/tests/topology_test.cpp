// The live topology and the topology manager against the live stand-in behind the real
// router: the session's loading lines, opening, content, pushed changes from a second
// client, layout edits and the failure paths.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"

#include "libqsmclient/catalog/entityinfo.h"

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
#include "testsupport/icewire.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <set>

using namespace TopologyTesting;

namespace {

template<class Ids>
class TopologyTest : public TopologyFixture<Ids>
{};
TYPED_TEST_SUITE(TopologyTest, IdKinds);

// The session's loading builds the topologies open on the master, with the manager's
// and each topology's progress lines in order, and announces them before it ends.
TYPED_TEST(TopologyTest, SessionLoadingBuildsOpenTopologiesWithTheirProgressLines)
{
    const auto prx = sync(this->other.manager->loadTopologyAsync(this->other.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(prx);
    const long long topologyId = sync(prx->getIdAsync());
    ASSERT_TRUE(this->startLoaded());

    const QStringList lines = this->subLines();
    const QStringList expected{
        QStringLiteral("sub|3|[1/2] Loading 'Entity Infos List'"),
        QStringLiteral("sub|3|[2/2] Loading 'Topologies List'"),
        QStringLiteral("sub|4|Topologies:1"),
        QStringLiteral("sub|5|Remaining 1 Loading 'Topology' ID=%1").arg(topologyId),
        QStringLiteral("sub|6|[1/6] get ID"),
        QStringLiteral("sub|6|[2/6] get Topology connected users"),
        QStringLiteral("sub|6|[3/6] get Layout"),
        QStringLiteral("sub|6|[4/6] get Entry + Screenshot + Rights"),
        QStringLiteral("sub|6|[5/6] get Is modified flag"),
        QStringLiteral("sub|6|[6/6] get Balancing behaviour map"),
    };
    int at = -1;
    for (const QString& line : expected) {
        const int found = lines.indexOf(line, at + 1);
        EXPECT_GT(found, at) << line.toStdString() << "\n" << lines.join('\n').toStdString();
        at = qMax(at, found);
    }
    EXPECT_TRUE(lines.filter(QRegularExpression(QStringLiteral("^sub\\|4\\|Entities infos:\\d+$"))).size() == 1)
        << lines.join('\n').toStdString();

    Topology* topology = this->manager()->topologyById(topologyId);
    ASSERT_TRUE(topology);
    EXPECT_EQ(topology->getUuid(), this->other.uuid(QStringLiteral("Small lab")));
    EXPECT_EQ(topology->layout().options.width, 1000);
    EXPECT_EQ(topology->layout().options.height, 700);
    EXPECT_EQ(topology->topologyEntry()->getShortName(), QStringLiteral("Small lab"));
    EXPECT_FALSE(topology->isContentLoaded());
}

// The session's loading asks for the entity informations together and does not wait for
// them: while the master holds the first one's names, the session is loaded and the
// others are asked all the same; once it lets go, every one is in the table.
TYPED_TEST(TopologyTest, SessionLoadingAsksForTheEntityInformationsTogetherWithoutWaitingForThem)
{
    ASSERT_TRUE(sync(this->other.manager->loadTopologyAsync(this->other.entryId(QStringLiteral("Small lab")))));
    const Qsm::EntityInfoMap infos = sync(this->other.manager->getListEntityInfoAsync());
    ASSERT_GE(infos.size(), 3);
    this->live->addFault("entityinfo-" + std::to_string(infos.firstKey()), "infoData", FaultKind::Drop, 1);
    const long long seq = this->live->lastSeq();
    std::set<std::string> asked;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (const auto& call : this->live->calls(seq)) {
            if (call.operation == "infoData" && call.objectName.rfind("entityinfo-", 0) == 0)
                asked.insert(call.objectName);
        }
    });
    poll.start(5);
    // The held read is let go only once the session says it is loaded (or the bound passes).
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] { this->live->control()->releaseDropped(); });
    bound.start(15000);
    ASSERT_TRUE(this->startLoaded());
    QsmClient::EntityInfoHash* hash = this->manager()->entityInfoHash();
    ASSERT_TRUE(hash);
    EXPECT_FALSE(hash->hasEntityInfo(infos.firstKey())) << "the session waited for the held entity information";
    EXPECT_TRUE(waitFor([&] { return asked.size() == size_t(infos.size()); }))
        << "asked while the first was held: " << asked.size() << " of " << infos.size();
    QSignalSpy added(hash, &QsmClient::EntityInfoHash::entityInfoAdded);
    bound.stop();
    this->live->control()->releaseDropped();
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(infos.keyBegin(), infos.keyEnd(), [&](long long id) { return hash->hasEntityInfo(id); });
    }));
    EXPECT_TRUE(added.contains(QVariantList{qlonglong(infos.firstKey())}));
}

// Opening: one request and one topologyAdded for two calls; both callers get the same
// object; a held topology comes back at once; an unknown UUID gives null at once.
TYPED_TEST(TopologyTest, OpeningTwiceGivesOneTopologyToBothCallers)
{
    ASSERT_TRUE(this->startLoaded());
    QSignalSpy added(this->manager(), &TopologyManager::topologyAdded);
    const long long seq = this->live->lastSeq();
    const QUuid uuid = this->other.uuid(QStringLiteral("Small lab"));
    QList<Topology*> results;
    this->manager()->loadTopologyByUUID(uuid, [&](Topology* t) { results << t; });
    this->manager()->loadTopologyByUUID(uuid, [&](Topology* t) { results << t; });
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }, 30000));
    ASSERT_TRUE(results.at(0));
    EXPECT_EQ(results.at(0), results.at(1));
    EXPECT_EQ(added.count(), 1);
    int loads = 0;
    for (const auto& call : this->live->calls(seq))
        loads += call.operation == "loadTopology";
    EXPECT_EQ(loads, 1);

    Topology* again = nullptr;
    bool calledAtOnce = false;
    this->manager()->loadTopologyByUUID(uuid, [&](Topology* t) {
        calledAtOnce = true;
        again = t;
    });
    EXPECT_TRUE(calledAtOnce);
    EXPECT_EQ(again, results.at(0));

    bool nullAtOnce = false;
    this->manager()->loadTopologyByUUID(QUuid::createUuid(), [&](Topology* t) { nullAtOnce = !t; });
    EXPECT_TRUE(waitFor([&] { return nullAtOnce; }));
    EXPECT_EQ(added.count(), 1);
}

// Every failed or dropped request of the opening ends it: the callback gets null once,
// nothing is registered, and a later opening works.
TYPED_TEST(TopologyTest, AFailedOpeningEndsWithNull)
{
    ASSERT_TRUE(this->startLoaded());
    QSignalSpy added(this->manager(), &TopologyManager::topologyAdded);
    const QUuid uuid = this->other.uuid(QStringLiteral("Small lab"));
    struct Case
    {
        const char* object;
        const char* operation;
        FaultKind kind;
    };
    const Case cases[] = {
        {"topologyManager", "loadTopology", FaultKind::Fail},
        {"topologyManager", "loadTopology", FaultKind::Null},
        {"", "getLayout", FaultKind::Fail},
        {"", "getEntry", FaultKind::Fail},
        {"", "getBehaviorMap", FaultKind::Fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object) + "." + c.operation);
        this->live->addFault(c.object, c.operation, c.kind, 1, 0, "::Qsm::QsmError");
        int calls = 0;
        int addedByThen = -1;
        Topology* result = reinterpret_cast<Topology*>(1);
        this->manager()->loadTopologyByUUID(uuid, [&](Topology* t) {
            ++calls;
            result = t;
            addedByThen = added.count();
        });
        ASSERT_TRUE(waitFor([&] { return calls == 1; }, 30000));
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(addedByThen, 0);
        this->live->resetFaults();
        // The master may hold the topology after a failure past its own load, and its
        // push may then still build it here: each case starts with it unloaded.
        for (const long long id : sync(this->other.manager->getTopologiesAsync()))
            sync(this->other.manager->unloadTopologyAsync(id));
        ASSERT_TRUE(waitFor([&] { return !this->manager()->topologyByUUID(uuid); }));
        added.clear();
    }
    EXPECT_TRUE(this->open(QStringLiteral("Small lab")));
    EXPECT_EQ(added.count(), 1);
}

// The content of "Small lab": every entity of its kind, every wire once after its links
// with its end labels, layouts as stored.
TYPED_TEST(TopologyTest, SmallLabContentMirrorsTheMaster)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    QSignalSpy wiresCreated(topology, &Topology::wireCreated);
    QSignalSpy entitiesCreated(topology, &Topology::entityCreated);
    // One entity ends its loading late: the wires that end on it wait for it.
    this->live->addFault("", "isRemoteDisplayInUse", FaultKind::Delay, 1, 600);
    ASSERT_TRUE(this->loadContent(topology));
    EXPECT_TRUE(topology->isContentLoaded());
    // Loading announces nothing one by one.
    EXPECT_EQ(wiresCreated.count(), 0);
    EXPECT_EQ(entitiesCreated.count(), 0);

    const auto kinds = this->remoteEntities(topology);
    const auto prx = this->remote(topology);
    const auto links = sync(prx->getTopologyLinksAsync());
    // The master lists wires among its entities; the mirror keeps them apart.
    QMap<long long, QString> expectedEntities;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        if (!links.contains(it.key()))
            expectedEntities.insert(it.key(), it.value());
    }
    ASSERT_EQ(expectedEntities.size(), 5);
    const auto entities = topology->getEntities(false);
    EXPECT_EQ(entities.size(), expectedEntities.size());
    for (auto it = expectedEntities.cbegin(); it != expectedEntities.cend(); ++it) {
        auto* entity = qobject_cast<QsmClient::Entity*>(topology->getEntityById(it.key()));
        ASSERT_TRUE(entity) << it.key();
        // The second run's ids do not fit 32 bits.
        if (TypeParam::idBase) {
            EXPECT_GT(entity->getId(), 1LL << 32);
        }
        const char* expectedClass = it.value() == QString::fromStdString(Qsm::SwitchEntry::ice_staticId())
            ? "QsmClient::SwitchEntity"
            : "QsmClient::DomainEntity";
        EXPECT_STREQ(entity->metaObject()->className(), expectedClass);
        const auto stored = sync(prx->getEntityLayoutAsync(it.key()));
        ASSERT_TRUE(entity->layout());
        EXPECT_EQ(entity->layout()->x, stored->x);
        EXPECT_EQ(entity->layout()->y, stored->y);
    }

    EXPECT_EQ(topology->getWires().size(), links.size());
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QsmClient::WireEntity* wire = topology->getWireById(it.key());
        ASSERT_TRUE(wire) << it.key();
        EXPECT_EQ(topology->getLinksByWireId(it.key()).size(), 2);
        ASSERT_TRUE(wire->wireEntry());
        for (const Qsm::TopologyLink& link : it.value()) {
            const QStringList entitySide = link.entityEndpoint.split(':');
            const QString label = QStringLiteral("%1:%2").arg(
                topology->getEntityById(entitySide.first().toLongLong())->getShortName(), entitySide.last());
            // The entry's labels name the entities, as the ends show them.
            if (link.wireEndpoint.endsWith(QLatin1String(":0"))) {
                EXPECT_EQ(wire->wireEntry()->getFromEntity(), label);
                EXPECT_EQ(wire->fromEndText(), label);
            } else {
                EXPECT_EQ(wire->wireEntry()->getToEntity(), label);
                EXPECT_EQ(wire->toEndText(), label);
            }
        }
        ASSERT_TRUE(wire->layout());
        EXPECT_EQ(wire->layout()->fromX, sync(prx->getWireLayoutAsync(it.key()))->fromX);
        EXPECT_TRUE(wire->fromEntity() && wire->toEntity()) << it.key();
    }
    EXPECT_TRUE(topology->pendingWires().isEmpty());
    // Each item was made once.
    EXPECT_EQ(topology->findChildren<QsmClient::Entity*>(QString(), Qt::FindDirectChildrenOnly).size(), 5);
    EXPECT_EQ(topology->findChildren<QsmClient::WireEntity*>(QString(), Qt::FindDirectChildrenOnly).size(),
              links.size());
}

// "Campus" loads completely.
TYPED_TEST(TopologyTest, CampusLoadsCompletely)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Campus"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->loadContent(topology));
    EXPECT_EQ(topology->getEntities(false).size(), 200);
    EXPECT_EQ(topology->getWires().size(), 300);
    EXPECT_EQ(topology->getLinks().size(), 600);
    QMap<QString, int> classes;
    for (auto* entity : topology->getEntities(false))
        ++classes[QString::fromLatin1(entity->metaObject()->className())];
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::DomainEntity")), 176);
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::SwitchEntity")), 20);
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::HybridNetcardEntity")), 1);
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::WifiAPEntity")), 1);
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::TopologyGateEntity")), 1);
    EXPECT_EQ(classes.value(QStringLiteral("QsmClient::DiodeEntity")), 1);
    // Entities were made in ascending id, and every item once.
    QList<qint64> made;
    for (auto* entity : topology->findChildren<QsmClient::Entity*>(QString(), Qt::FindDirectChildrenOnly))
        made << entity->getId();
    EXPECT_EQ(made.size(), 200);
    EXPECT_TRUE(std::is_sorted(made.cbegin(), made.cend()));
    if (TypeParam::idBase) {
        EXPECT_GT(made.first(), 1LL << 32);
    }
    EXPECT_EQ(topology->findChildren<QsmClient::WireEntity*>(QString(), Qt::FindDirectChildrenOnly).size(), 300);
}

// "Campus" opened, unloaded and opened again, round after round, the new opening asked at
// once (before the master has answered the unload) or just after its answer (its push still
// to come): each opening gets a topology of its own with its whole content, and every
// subscription is stored. CORVANEL_REOPEN_ROUNDS sets the rounds (the check under load
// runs 50).
TYPED_TEST(TopologyTest, CampusOpenedAgainAfterItsUnloadLoadsCompletely)
{
    ASSERT_TRUE(this->startLoaded());
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    const QUuid uuid = this->other.uuid(QStringLiteral("Campus"));
    const int rounds = qEnvironmentVariableIsSet("CORVANEL_REOPEN_ROUNDS")
        ? qEnvironmentVariableIntValue("CORVANEL_REOPEN_ROUNDS")
        : 6;
    Topology* topology = this->open(QStringLiteral("Campus"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->loadContent(topology));
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        MessageCapture messages;
        QPointer<Topology> old(topology);
        QPointer<QsmClient::TopologyEntry> entry = topology->topologyEntry();
        ASSERT_TRUE(entry);
        const qint64 oldId = topology->topologyId();
        this->manager()->unloadTopologyByUUID(uuid);
        if (round % 2 == 1) {
            ASSERT_TRUE(waitFor([&] { return !entry || entry->getSyncStatus() == QsmClient::NotSyncing; }))
                << "the unload answered";
        }
        const auto result = std::make_shared<std::optional<Topology*>>();
        this->manager()->loadTopologyByUUID(uuid, [result](Topology* t) { *result = t; });
        ASSERT_TRUE(waitFor([&] { return result->has_value(); }, 30000)) << "the new opening answered";
        topology = result->value_or(nullptr);
        ASSERT_TRUE(topology) << "opened again";
        ASSERT_NE(topology->topologyId(), oldId) << "a new load of it, not the one unloaded";
        ASSERT_TRUE(waitFor([&] { return old.isNull(); })) << "the unloaded one goes";
        EXPECT_EQ(this->manager()->topologyByUUID(uuid), topology);
        ASSERT_TRUE(this->loadContent(topology));
        EXPECT_EQ(topology->getEntities(false).size(), 200);
        EXPECT_EQ(topology->getWires().size(), 300);
        EXPECT_TRUE(messages.texts(QtWarningMsg).filter(QStringLiteral("subscribed")).isEmpty())
            << messages.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    }
}

// A failed request inside the content load still ends it with contentLoaded once; what
// it concerned stays out, and a drawing that could not be read is made up by each item
// asking for its own layout.
TYPED_TEST(TopologyTest, AFailedContentRequestStillEndsTheLoad)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    struct Case
    {
        const char* operation;
        int entities;
        int wires;
    };
    // "Small lab": 5 entities, 4 wires. The first entry read fails: that entity stays out,
    // and the wires that end on it wait for it.
    for (const Case& c :
         {Case{"getLayout", 5, 4}, Case{"getEntry", 4, 4}, Case{"getTopologyLinks", 5, 0}, Case{"getEntities", 0, 4}}) {
        SCOPED_TRACE(c.operation);
        this->live->resetFaults();
        this->live->addFault("", c.operation, FaultKind::Fail, 1, 0, "::Qsm::QsmError");
        ASSERT_TRUE(this->loadContent(topology));
        EXPECT_EQ(topology->getEntities(false).size(), c.entities);
        EXPECT_EQ(topology->getWires().size() + topology->pendingWires().size(), c.wires);
        for (QsmClient::GenericEntity* wire : topology->getWires()) {
            auto* w = qobject_cast<QsmClient::WireEntity*>(wire);
            EXPECT_TRUE(w->fromEntity() && w->toEntity()) << wire->getId();
        }
        for (QsmClient::GenericEntity* entity : topology->getEntities(false))
            EXPECT_TRUE(qobject_cast<QsmClient::Entity*>(entity)->layout()) << entity->getId();
        for (QsmClient::GenericEntity* wire : topology->getWires())
            EXPECT_TRUE(qobject_cast<QsmClient::WireEntity*>(wire)->layout()) << wire->getId();
        topology->unloadContent();
    }
    this->live->resetFaults();
}

// Unloading during a load cuts it short at once, without running events meanwhile (it
// runs from pushes and clicks), and empties everything; the load's late answers change
// nothing, a new load reads the whole content, and pushes no longer reach the topology.
TYPED_TEST(TopologyTest, UnloadingDuringALoadCutsItShortAtOnceThenEmptiesEverything)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    QSignalSpy loaded(topology, &Topology::contentLoaded);
    const long long seq = this->live->lastSeq();
    // The master holds the entity list: the load cannot end.
    this->live->addFault("", "getEntities", FaultKind::Delay, 1, -1);
    topology->loadContent();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq))
            if (call.operation == "getEntities")
                return true;
        return false;
    })) << "wait: the held entity list";
    QObject context;
    bool ranInside = false;
    QTimer::singleShot(0, &context, [&] { ranInside = true; });
    topology->unloadContent();
    EXPECT_FALSE(ranInside) << "unloading ran the event loop";
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_FALSE(topology->isContentLoaded());
    EXPECT_TRUE(topology->getEntities(true).isEmpty());
    EXPECT_TRUE(topology->getLinks().isEmpty());
    EXPECT_TRUE(topology->findChildren<QsmClient::GenericEntity*>().isEmpty());

    // The held answer goes; a new load reads "Small lab" once: 5 entities, 4 wires.
    this->live->resetFaults();
    ASSERT_TRUE(this->loadContent(topology));
    EXPECT_EQ(topology->getEntities(false).size(), 5);
    EXPECT_EQ(topology->getWires().size(), 4);
    topology->unloadContent();
    EXPECT_TRUE(topology->findChildren<QsmClient::GenericEntity*>().isEmpty());

    QSignalSpy removed(topology, &Topology::entityRemoved);
    const auto prx = this->remote(topology);
    const long long anyEntity = sync(prx->getEntitiesAsync()).firstKey();
    sync(prx->removeEntityAsync(anyEntity));
    // The layout push comes after the removal push: once it is in, the removal was too.
    QSignalSpy layout(topology, &Topology::topologyLayoutChanged);
    sync(prx->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1234, 700, QStringLiteral("#ffffff"), false}));
    EXPECT_TRUE(waitFor([&] { return topology->layout().options.width == 1234; }));
    EXPECT_EQ(removed.count(), 0);
}

QList<QPointer<QsmClient::GenericEntity>> tracked(const Topology* topology)
{
    QList<QPointer<QsmClient::GenericEntity>> objects;
    for (QsmClient::GenericEntity* entity : topology->getEntities(true))
        objects << entity;
    return objects;
}

bool allGone(const QList<QPointer<QsmClient::GenericEntity>>& objects)
{
    return std::all_of(objects.cbegin(), objects.cend(), [](const auto& object) { return object.isNull(); });
}

// An unloading lets go of its objects at once, without deleting them there: they leave
// the topology, and a load started right away, while none of them is deleted yet, gives
// only the new content. Once deleted later, they take none of it with them, and the
// master's entities lose their subscriptions.
TYPED_TEST(TopologyTest, AContentLoadedAgainWhileTheOldOneIsStillBeingDeletedHoldsOnlyTheNewOne)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const auto old = tracked(topology);
    ASSERT_EQ(old.size(), 9);
    const long long anyEntity = topology->getEntities(false).begin().key();
    const int subscribed = this->entitySubscriptions(anyEntity);
    ASSERT_GE(subscribed, 1);
    DisposalHold hold;
    topology->unloadContent();
    EXPECT_TRUE(topology->findChildren<QsmClient::GenericEntity*>().isEmpty());
    EXPECT_TRUE(std::none_of(old.cbegin(), old.cend(), [](const auto& o) { return o.isNull(); }))
        << "deleted in the unloading itself";

    ASSERT_TRUE(this->loadContent(topology));
    EXPECT_EQ(topology->getEntities(false).size(), 5);
    EXPECT_EQ(topology->getWires().size(), 4);
    const auto renewed = tracked(topology);
    for (const auto& object : old) {
        ASSERT_FALSE(object.isNull()) << "the hold let go";
        EXPECT_FALSE(renewed.contains(object)) << object->getId();
        EXPECT_EQ(object->parent(), nullptr);
    }
    EXPECT_EQ(topology->findChildren<QsmClient::GenericEntity*>(QString(), Qt::FindDirectChildrenOnly).size(), 9);
    // Both still subscribed: the old objects unsubscribe as they are deleted.
    EXPECT_TRUE(waitFor([&] { return this->entitySubscriptions(anyEntity) == 2 * subscribed; }))
        << this->entitySubscriptions(anyEntity);

    hold.release();
    ASSERT_TRUE(waitFor([&] { return allGone(old); })) << "the old objects are deleted later";
    EXPECT_TRUE(QsmClient::Disposal::isIdle());
    EXPECT_EQ(tracked(topology).size(), 9);
    EXPECT_TRUE(std::none_of(renewed.cbegin(), renewed.cend(), [](const auto& o) { return o.isNull(); }));
    EXPECT_TRUE(waitFor([&] { return this->entitySubscriptions(anyEntity) == subscribed; }))
        << this->entitySubscriptions(anyEntity);
}

// Entities still loading when their content is unloaded send nothing more while they wait
// to be deleted: their subscriptions answered after the unloading start none of the reads
// that would have followed.
TYPED_TEST(TopologyTest, EntitiesStillLoadingWhenTheirContentIsUnloadedSendNoMoreReads)
{
    ASSERT_TRUE(this->startLoaded());
    QPointer<Topology> topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const auto entityIds = sync(this->remote(topology)->getEntitiesAsync()).keys();
    ASSERT_FALSE(entityIds.isEmpty());
    const long long seq = this->live->lastSeq();
    for (const long long id : entityIds)
        this->live->addFault("entity-" + std::to_string(id), "connectSignals", FaultKind::Drop, 1);
    topology->loadContent();
    const auto held = [&] {
        std::set<std::string> objects;
        for (const auto& call : this->live->calls(seq))
            if (call.operation == "connectSignals" && call.objectName.rfind("entity-", 0) == 0)
                objects.insert(call.objectName);
        return objects.size();
    };
    ASSERT_TRUE(waitFor([&] { return held() == size_t(entityIds.size()); }))
        << "wait: every entity's subscription held, " << held() << " of " << entityIds.size();

    DisposalHold hold;
    topology->unloadContent();
    const long long unloaded = this->live->lastSeq();
    this->live->control()->releaseDropped();
    // Served after the released answers, on the same connection.
    sync(Ice::uncheckedCast<Qsm::MasterPrx>(this->helper->master())->getTopologyManagerAsync());
    QCoreApplication::processEvents();
    QStringList sent;
    for (const auto& call : this->live->calls(unloaded))
        if (call.objectName.rfind("entity-", 0) == 0)
            sent << QString::fromStdString(call.objectName + " " + call.operation);
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QStringLiteral(", ")).toStdString();
    this->live->resetFaults();
}

// Pushes that come for an unloaded content while its objects wait to be deleted change
// nothing and reach nobody: the objects are deaf and mute, the topology follows no more.
TYPED_TEST(TopologyTest, PushesForAContentBeingDeletedReachNobody)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    auto* entity = topology->getEntities(false).begin().value();
    const QPointer<QsmClient::GenericEntity> old(entity);
    const long long id = entity->getId();
    const Qsm::Status before = entity->getStatus();
    DisposalHold hold;
    topology->unloadContent();
    QSignalSpy entityChanged(entity, &QsmClient::GenericEntity::statusChanged);
    QSignalSpy removed(topology, &Topology::entityRemoved);
    QSignalSpy statusRelayed(topology, &Topology::entityStatusChanged);

    // The entity's own push, then the topology's, from the master; the layout options'
    // push comes after them, and the topology still follows its own.
    CatalogTest::pushSignal(*this->live, "entity-" + std::to_string(id), "statusChanged", int(Qsm::Status::Started),
                            qlonglong(1) << 40);
    sync(this->remote(topology)->removeEntityAsync(id));
    sync(this->remote(topology)->setLayoutOptionsAsync(
        Qsm::TopologyLayoutOptions{1234, 700, QStringLiteral("#ffffff"), false}));
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == 1234; }));
    ASSERT_FALSE(old.isNull()) << "the hold let go";
    EXPECT_EQ(entity->getStatus(), before);
    EXPECT_EQ(entityChanged.count(), 0);
    EXPECT_EQ(statusRelayed.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(entity->topology(), nullptr);
    hold.release();
    EXPECT_TRUE(waitFor([&] { return old.isNull(); }));
}

// A session that ends while an unloaded content still waits to be deleted deletes it
// then, through the adapter its objects' handles let go by.
TYPED_TEST(TopologyTest, ASessionEndingWhileAnUnloadedContentWaitsDeletesItAll)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const auto old = tracked(topology);
    {
        DisposalHold hold;
        topology->unloadContent();
        ASSERT_FALSE(QsmClient::Disposal::isIdle());
        // Released and ended in one go: no pass of the event loop comes in between.
        hold.release();
        QsmClient::Session::instance()->disconnectSession();
    }
    ASSERT_TRUE(waitFor([] { return QsmClient::Session::instance() == nullptr; }, 10000));
    EXPECT_TRUE(allGone(old));
    EXPECT_TRUE(QsmClient::Disposal::isIdle());
}

// After contentLoaded, every change made by another client reaches the signals once and
// in order: creation, move, plug, unplug, removal of a wire and of an entity.
TYPED_TEST(TopologyTest, ChangesByAnotherClientReachTheSignalsOnceInOrder)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);

    QStringList events;
    // Pushes still on their way when a wait below fails arrive after this frame.
    QObject watching;
    QObject::connect(topology, &Topology::entityCreated, &watching,
                     [&](QsmClient::Entity* e) { events << QStringLiteral("created %1").arg(e->getId()); });
    QObject::connect(topology, &Topology::entityRemoved, &watching,
                     [&](qlonglong id) { events << QStringLiteral("removed %1").arg(id); });
    QObject::connect(topology, &Topology::entityPlugged, &watching,
                     [&](qlonglong e, qlonglong w) { events << QStringLiteral("plugged %1 %2").arg(e).arg(w); });
    QObject::connect(topology, &Topology::entityUnplugged, &watching, [&](qlonglong e, qlonglong w, int end) {
        events << QStringLiteral("unplugged %1 %2 %3").arg(e).arg(w).arg(end);
    });
    QObject::connect(topology, &Topology::wireRemoved, &watching,
                     [&](qlonglong id) { events << QStringLiteral("wire removed %1").arg(id); });

    const auto prx = this->remote(topology);
    // A new access point from an entry of the catalog that no topology uses.
    const auto entityCatalog = sync(this->other.master->getEntityCatalogAsync());
    long long apEntryId = 0;
    for (const long long id : sync(entityCatalog->getEntriesAsync())) {
        if (sync(entityCatalog->getEntityEntryAsync(id))->shortName == QStringLiteral("office-ap"))
            apEntryId = id;
    }
    ASSERT_TRUE(apEntryId);
    auto placement = std::make_shared<Qsm::EntityLayout>();
    placement->x = 42;
    placement->y = 24;
    const auto made = sync(prx->createEntityFromEntryIdAsync(apEntryId, placement, {}));
    ASSERT_TRUE(made.entity);
    const long long newId = sync(made.entity->getIdAsync());
    ASSERT_TRUE(waitFor([&] { return topology->getEntityById(newId); }));
    auto* created = qobject_cast<QsmClient::WifiAPEntity*>(topology->getEntityById(newId));
    ASSERT_TRUE(created);

    // A move of the new entity.
    QSignalSpy moved(created, &QsmClient::GenericEntity::layoutChanged);
    auto move = std::make_shared<Qsm::EntityLayout>();
    move->entityId = static_cast<int>(newId);
    move->x = 300;
    move->y = 320;
    sync(prx->updateEntityLayoutAsync(move));
    ASSERT_TRUE(waitFor([&] { return moved.count() == 1; }));
    EXPECT_EQ(created->layout()->x, 300);

    // Unplug one end of a wire, plug the new entity there.
    const auto wires = topology->getWires();
    const long long wireId = wires.cbegin().key();
    Qsm::TopologyLink end0;
    for (const auto& link : topology->getLinksByWireId(wireId)) {
        if (link.wireEndpoint.endsWith(QLatin1String(":0")))
            end0 = link;
    }
    const QStringList entitySide = end0.entityEndpoint.split(':');
    ASSERT_TRUE(sync(prx->unplugEntityAsync(entitySide.first().toLongLong(), entitySide.last().toInt(), wireId, 0)));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(), QString());
    EXPECT_EQ(topology->getWireById(wireId)->fromEndText(), QString());
    ASSERT_TRUE(sync(prx->plugEntityAsync(newId, 0, wireId, 0)));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(),
              QStringLiteral("%1:0").arg(created->getShortName()));
    EXPECT_EQ(topology->getWireById(wireId)->fromEndText(), QStringLiteral("%1:0").arg(created->getShortName()));
    // A rename shows at the wire's end at once, in its entry too.
    QSignalSpy renamed(topology, &Topology::entityEntryChanged);
    const auto renamedEntry = sync(made.entity->getEntryAsync());
    ASSERT_TRUE(renamedEntry);
    renamedEntry->shortName = QStringLiteral("renamed-ap");
    ASSERT_TRUE(sync(made.entity->updateEntryAsync(renamedEntry)));
    ASSERT_TRUE(waitFor([&] { return renamed.count() == 1; }));
    EXPECT_EQ(topology->getWireById(wireId)->fromEndText(), QStringLiteral("renamed-ap:0"));
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(), QStringLiteral("renamed-ap:0"));

    // Removals: the wire (the master unplugs both its ends first), then the new entity.
    const QString end1Entity = [&] {
        for (const auto& link : topology->getLinksByWireId(wireId)) {
            if (link.wireEndpoint.endsWith(QLatin1String(":1")))
                return link.entityEndpoint.split(':').first();
        }
        return QString();
    }();
    sync(prx->removeEntityAsync(wireId));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 6; }));
    sync(prx->removeEntityAsync(newId));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 7; }));
    // Nothing more comes after a full round trip.
    sync(prx->getIdAsync());
    QCoreApplication::processEvents();

    const QStringList expected{
        QStringLiteral("created %1").arg(newId),
        QStringLiteral("unplugged %1 %2 0").arg(entitySide.first()).arg(wireId),
        QStringLiteral("plugged %1 %2").arg(newId).arg(wireId),
        QStringLiteral("unplugged %1 %2 0").arg(newId).arg(wireId),
        QStringLiteral("unplugged %1 %2 1").arg(end1Entity).arg(wireId),
        QStringLiteral("wire removed %1").arg(wireId),
        QStringLiteral("removed %1").arg(newId),
    };
    EXPECT_EQ(events.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
    EXPECT_FALSE(topology->getEntityById(newId));
    EXPECT_FALSE(topology->getWireById(wireId));
    EXPECT_TRUE(topology->getLinksByWireId(wireId).isEmpty());
}

// Changes made by another client while the content loads, after its drawing and entity
// list were read (the links request is held meanwhile), show once it has loaded: a move of
// an entity and of a wire, a removal, an addition. The content's pushes are stored on the
// master before anything is read.
TYPED_TEST(TopologyTest, ChangesDuringTheContentLoadShowOnceItHasLoaded)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const auto prx = this->remote(topology);
    const QMap<long long, QString> kinds = this->remoteEntities(topology);
    QList<long long> entityIds;
    long long wireId = 0;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        if (it.value() == QString::fromStdString(Qsm::WireEntry::ice_staticId()))
            wireId = it.key();
        else
            entityIds << it.key();
    }
    ASSERT_GE(entityIds.size(), 2);
    ASSERT_TRUE(wireId);
    const long long movedId = entityIds.first();
    const long long removedId = entityIds.last();
    const long long apEntryId = entityEntryId(this->other, QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntryId);

    QSignalSpy loaded(topology, &Topology::contentLoaded);
    QSignalSpy created(topology, &Topology::entityCreated);
    const long long seq = this->live->lastSeq();
    this->live->addFault("", "getTopologyLinks", FaultKind::Delay, 1, -1);
    topology->loadContent();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq))
            if (call.operation == "getTopologyLinks")
                return true;
        return false;
    })) << "waiting for the held links request";

    auto move = std::static_pointer_cast<Qsm::EntityLayout>(sync(prx->getEntityLayoutAsync(movedId))->ice_clone());
    move->x = 321;
    move->y = 123;
    sync(prx->updateEntityLayoutAsync(move));
    auto wireMove = std::static_pointer_cast<Qsm::WireLayout>(sync(prx->getWireLayoutAsync(wireId))->ice_clone());
    wireMove->fromX = 17;
    wireMove->fromY = 71;
    sync(prx->updateWireLayoutAsync(wireMove));
    ASSERT_TRUE(sync(prx->removeEntityAsync(removedId)));
    auto placement = std::make_shared<Qsm::EntityLayout>();
    placement->x = 42;
    placement->y = 24;
    const auto made = sync(prx->createEntityFromEntryIdAsync(apEntryId, placement, {}));
    ASSERT_TRUE(made.entity);
    const long long addedId = sync(made.entity->getIdAsync());
    this->live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }, 60000)) << "waiting for contentLoaded";

    EXPECT_TRUE(waitFor([&] {
        auto* entity = qobject_cast<QsmClient::Entity*>(topology->getEntityById(movedId));
        return entity && entity->layout() && entity->layout()->x == 321 && entity->layout()->y == 123;
    })) << "waiting for the entity moved during the load";
    EXPECT_TRUE(waitFor([&] {
        QsmClient::WireEntity* wire = topology->getWireById(wireId);
        return wire && wire->layout() && wire->layout()->fromX == 17 && wire->layout()->fromY == 71;
    })) << "waiting for the wire moved during the load";
    EXPECT_TRUE(waitFor([&] { return !topology->getEntityById(removedId); }))
        << "waiting for the entity removed during the load";
    EXPECT_TRUE(waitFor([&] { return created.count() == 1 && topology->getEntityById(addedId); }))
        << "waiting for the entity added during the load";
    auto* added = qobject_cast<QsmClient::Entity*>(topology->getEntityById(addedId));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->layout()->x, 42);
    // Nothing is announced twice after a full round trip.
    sync(prx->getIdAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(topology->getEntities(false).size(), entityIds.size());
}

// Changes another client makes to the topology while it loads, after its layout, entry
// and modified flag were read (its last read is held meanwhile), show once it has loaded:
// new layout options, the flag they set, a new description. Its own signals are stored on
// the master before anything is read.
TYPED_TEST(TopologyTest, DescriptionChangesDuringTheLoadShowOnceItHasLoaded)
{
    ASSERT_TRUE(this->startLoaded());
    const long long seq = this->live->lastSeq();
    this->live->addFault("", "getBehaviorMap", FaultKind::Delay, 1, -1);
    bool called = false;
    Topology* topology = nullptr;
    this->manager()->loadTopologyByUUID(this->other.uuid(QStringLiteral("Small lab")), [&](Topology* t) {
        called = true;
        topology = t;
    });
    std::string held;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq)) {
            if (call.operation == "getBehaviorMap")
                held = call.objectName;
        }
        return !held.empty();
    })) << "waiting for the held behaviour map request";
    const auto prx = this->other.topology(std::stoll(held.substr(held.find('-') + 1)));
    auto options = sync(prx->getLayoutOptionsAsync());
    options.width += 40;
    sync(prx->setLayoutOptionsAsync(options));
    auto entry = std::static_pointer_cast<Qsm::TopologyEntry>(sync(prx->getEntryAsync())->ice_clone());
    const QString seeded = entry->description;
    entry->description = QStringLiteral("Changed while the topology loaded");
    ASSERT_TRUE(sync(prx->updateEntryAsync(entry)));
    this->live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return called; }, 30000)) << "waiting for the topology";
    ASSERT_TRUE(topology);

    EXPECT_TRUE(waitFor([&] { return topology->layout().options.width == options.width; }))
        << "waiting for the options changed during the load";
    EXPECT_TRUE(waitFor([&] { return topology->isModified(); })) << "waiting for the modified flag set during the load";
    EXPECT_TRUE(waitFor([&] { return topology->topologyEntry()->getDescription() == entry->description; }))
        << "waiting for the description changed during the load";
    entry->description = seeded;
    EXPECT_TRUE(sync(prx->updateEntryAsync(entry)));
}

// Another client opens a topology and lets it go again; the copy built here from the
// master's push ends without a critical or a warning, on either race with the unload push:
// a read of a pushed change reaching the master after the unload (told in words as an
// information line), or the unload push coming while the copy still loads (the copy is then
// never handed out).
TYPED_TEST(TopologyTest, ACopyOfATopologyTheMasterLetGoEndsQuietly)
{
    ASSERT_TRUE(this->startLoaded());
    const QString name = QStringLiteral("Small lab");
    const QUuid uuid = this->other.uuid(name);
    const auto loadedCopies = [this] {
        return this->manager()->template findChildren<Topology*>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    MessageCapture messages;

    // The read of a pushed change finds the topology gone before its unload push is here.
    const auto prx = sync(this->other.manager->loadTopologyAsync(this->other.entryId(name)));
    ASSERT_TRUE(prx);
    ASSERT_TRUE(waitFor([&] { return this->manager()->topologyByUUID(uuid) != nullptr; }, 30000))
        << "wait: the copy built from the push";
    auto entry = std::static_pointer_cast<Qsm::TopologyEntry>(sync(prx->getEntryAsync())->ice_clone());
    this->live->addFault("", "getEntry", FaultKind::Fail, 1, 0, "::Ice::ObjectNotExistException");
    ASSERT_TRUE(sync(prx->updateEntryAsync(entry)));
    EXPECT_TRUE(waitFor(
        [&] {
            return !messages.texts(QtInfoMsg).filter(QStringLiteral("was closed on the master meanwhile")).isEmpty();
        },
        30000))
        << "wait: the failed read of the pushed entry";
    this->live->resetFaults();
    sync(this->other.manager->unloadTopologyAsync(sync(prx->getIdAsync())));
    EXPECT_TRUE(waitFor([&] { return !this->manager()->topologyByUUID(uuid) && loadedCopies() == 0; }, 30000))
        << "wait: the copy gone with the unload";

    // The unload push comes while the copy waits for its last answer.
    const long long seq = this->live->lastSeq();
    this->live->addFault("", "getBehaviorMap", FaultKind::Hold, 1);
    QSignalSpy unloaded(this->manager(), &TopologyManager::topologyUnloaded);
    const auto again = sync(this->other.manager->loadTopologyAsync(this->other.entryId(name)));
    ASSERT_TRUE(again);
    const auto behaviourReads = [&] {
        int n = 0;
        for (const auto& call : this->live->calls(seq))
            n += call.operation == "getBehaviorMap";
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return behaviourReads() == 1; }, 30000)) << "wait: the copy's last load step held";
    sync(this->other.manager->unloadTopologyAsync(sync(again->getIdAsync())));
    EXPECT_TRUE(waitFor([&] { return unloaded.count() == 1; }, 30000)) << "wait: the unload push";
    this->live->resetFaults();
    EXPECT_TRUE(waitFor([&] { return loadedCopies() == 0; }, 30000)) << "wait: the copy let go";
    EXPECT_FALSE(this->manager()->topologyByUUID(uuid));

    EXPECT_EQ(messages.texts(QtCriticalMsg), QStringList());
    EXPECT_EQ(messages.texts(QtWarningMsg), QStringList());
}

// A change another client makes to an entity while the entity loads, after its status was
// read (its plugs request is held meanwhile), shows once the content has loaded: the domain
// placed on a node. The entity's signals are stored on the master before it reads.
TYPED_TEST(TopologyTest, AnEntitysChangeDuringItsLoadShowsOnceItHasLoaded)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    long long domainId = 0;
    const QMap<long long, QString> kinds = this->remoteEntities(topology);
    for (auto it = kinds.cbegin(); it != kinds.cend() && !domainId; ++it) {
        if (it.value() == QString::fromStdString(Qsm::DomainEntry::ice_staticId()))
            domainId = it.key();
    }
    ASSERT_TRUE(domainId);
    const auto domain = sync(this->remote(topology)->getEntitiesAsync()).value(domainId);
    ASSERT_TRUE(domain);
    ASSERT_EQ(sync(domain->getStatusAsync()), Qsm::Status::Undefined);
    const QStringList nodes = sync(this->other.master->getEntryNodeInfoMapAsync(sync(domain->getEntryAsync()))).keys();
    ASSERT_FALSE(nodes.isEmpty());

    const std::string name = "entity-" + std::to_string(domainId);
    const long long seq = this->live->lastSeq();
    this->live->addFault(name, "getPlugs", FaultKind::Delay, 1, -1);
    QSignalSpy loaded(topology, &Topology::contentLoaded);
    topology->loadContent();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq)) {
            if (call.objectName == name && call.operation == "getPlugs")
                return true;
        }
        return false;
    })) << "waiting for the domain's held plugs request";
    ASSERT_TRUE(sync(domain->defineAsync(nodes.first())));
    ASSERT_TRUE(waitFor([&] { return sync(domain->getStatusAsync()) == Qsm::Status::Stopped; }, 20000))
        << "waiting for the master to place the domain";
    this->live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }, 60000)) << "waiting for contentLoaded";

    EXPECT_TRUE(waitFor([&] {
        const QsmClient::GenericEntity* entity = topology->getEntityById(domainId);
        return entity && entity->getStatus() == Qsm::Status::Stopped && entity->getNodeName() == nodes.first();
    })) << "waiting for the domain placed during its load";
}

// setSize is floored at the minimal size and sent; the cached layout changes only with
// the master's push; a push equal to the cache announces nothing.
TYPED_TEST(TopologyTest, SetSizeIsFlooredAndShowsOnlyAfterThePush)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->subscribed(topology));
    QSignalSpy options(topology, &Topology::topologyLayoutOptionsChanged);
    topology->setMinimalSize(1200, 300);
    topology->setSize(500, 400);
    EXPECT_EQ(topology->layout().options.width, 1000);
    ASSERT_TRUE(waitFor([&] { return options.count() == 1; }));
    EXPECT_EQ(topology->layout().options.width, 1200);
    EXPECT_EQ(topology->layout().options.height, 400);

    // Same values again: nothing is sent.
    const long long seq = this->live->lastSeq();
    topology->setSize(1200, 400);
    topology->setBackgroundColor(topology->layout().options.backgroundColor);
    sync(this->remote(topology)->getIdAsync());
    for (const auto& call : this->live->calls(seq))
        EXPECT_NE(call.operation, "setLayoutOptions");
}

} // namespace

namespace {

// A wire whose end entity is still loading waits for it, then is built once and
// announced after the entity.
TYPED_TEST(TopologyTest, AWireWaitsForItsLateEndEntityAndIsBuiltOnce)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    QStringList events;
    QObject watching; // a late entity or wire after a failed wait comes after this frame
    QObject::connect(topology, &Topology::entityCreated, &watching,
                     [&](QsmClient::Entity* e) { events << QStringLiteral("entity %1").arg(e->getId()); });
    QObject::connect(topology, &Topology::wireCreated, &watching,
                     [&](QsmClient::WireEntity* w) { events << QStringLiteral("wire %1").arg(w->getId()); });

    long long switchId = 0;
    for (auto* e : topology->getEntities(false)) {
        if (qobject_cast<QsmClient::SwitchEntity*>(e))
            switchId = e->getId();
    }
    ASSERT_TRUE(switchId);
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    // The new entity's registration is held back while its wire arrives.
    this->live->addFault("", "getEntityLayout", FaultKind::Delay, 1, 800);
    const auto prx = this->remote(topology);
    const auto made = sync(prx->createEntityFromEntryIdAsync(apEntry, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(made.entity);
    const long long apId = sync(made.entity->getIdAsync());
    auto wireEntry = std::make_shared<Qsm::WireEntry>();
    wireEntry->shortName = QStringLiteral("late-wire");
    const QList<Qsm::TopologyLink> links{
        Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(apId), QStringLiteral("-1:0")},
        Qsm::TopologyLink{nullptr, QStringLiteral("%1:7").arg(switchId), QStringLiteral("-1:1")}};
    const auto wire = sync(prx->createEntityFromEntryAsync(wireEntry, std::make_shared<Qsm::WireLayout>(), links));
    ASSERT_TRUE(wire.entity);
    const long long wireId = sync(wire.entity->getIdAsync());
    ASSERT_TRUE(waitFor([&] { return topology->getWireById(wireId); }));
    sync(prx->getIdAsync());
    QCoreApplication::processEvents();

    EXPECT_EQ(events.join(QStringLiteral(" | ")).toStdString(),
              QStringLiteral("entity %1 | wire %2").arg(apId).arg(wireId).toStdString());
    EXPECT_TRUE(topology->pendingWires().isEmpty());
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(),
              QStringLiteral("%1:0").arg(topology->getEntityById(apId)->getShortName()));
    EXPECT_EQ(topology->getWireById(wireId)->fromEndText(),
              QStringLiteral("%1:0").arg(topology->getEntityById(apId)->getShortName()));
}

// Saving calls back with the UUID and its outcome: success stores the screenshot after
// the save; a refusal, a save error (with its reason) and any other failure store none.
// The entry is not left marked either way.
TYPED_TEST(TopologyTest, SaveReportsItsOutcomeAndStoresTheScreenshot)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const long long entryId = topology->topologyEntry()->getID();
    auto operations = [&](long long since) {
        QStringList order;
        for (const auto& call : this->live->calls(since)) {
            if (call.operation == "saveTopology" || call.operation == "setScreenshot")
                order << QString::fromStdString(call.operation);
        }
        return order;
    };
    struct Case
    {
        const char* name;
        FaultKind kind;
        const char* exception; // null: no fault
        bool ok;
        QString why; // "*": the failure in a sentence
    };
    const Case cases[] = {
        {"saved", FaultKind::Fail, nullptr, true, QString()},
        {"refused", FaultKind::False, "", false, QString()},
        {"save error", FaultKind::Fail, "::Qsm::SaveError", false, QStringLiteral("<b>disk</b> full")},
        {"other failure", FaultKind::Fail, "::Ice::UnknownException", false, QStringLiteral("*")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = sync(this->other.catalog->getScreenshotAsync(entryId));
        if (c.exception)
            this->live->addFault("topologyManager", "saveTopology", c.kind, 1, 0, c.exception, "<b>disk</b> full");
        const QByteArray png = QByteArray("\x89PNG-not-really ") + c.name;
        int calls = 0;
        QUuid uuid;
        bool ok = !c.ok;
        QString why = QStringLiteral("unset");
        const long long seq = this->live->lastSeq();
        this->manager()->saveTopology(
            topology,
            [&](QUuid u, bool result, QString text) {
                ++calls;
                uuid = u;
                ok = result;
                why = text;
            },
            png);
        ASSERT_TRUE(waitFor([&] { return calls == 1; }));
        EXPECT_EQ(uuid, topology->getUuid());
        EXPECT_EQ(ok, c.ok);
        if (c.why == QLatin1String("*")) {
            EXPECT_EQ(why.toStdString(), "The master could not do it: <b>disk</b> full.");
        } else {
            EXPECT_EQ(why, c.why);
        }
        if (c.ok) {
            EXPECT_TRUE(waitFor([&] { return sync(this->other.catalog->getScreenshotAsync(entryId)) == png; }));
            EXPECT_EQ(operations(seq), (QStringList{"saveTopology", "setScreenshot"}));
        } else {
            sync(this->remote(topology)->getIdAsync());
            QCoreApplication::processEvents();
            EXPECT_EQ(operations(seq), QStringList{"saveTopology"});
            EXPECT_EQ(sync(this->other.catalog->getScreenshotAsync(entryId)), before);
        }
        EXPECT_TRUE(waitFor([&] { return topology->topologyEntry()->getSyncStatus() == QsmClient::NotSyncing; }));
        this->live->resetFaults();
    }
}

// A topology unloaded on the master while its content is loading goes with the push; the
// answers still out reach nothing, and its entities leave no subscription behind.
TYPED_TEST(TopologyTest, UnloadedWhileItsContentLoadsTheRepliesStillOutReachNothing)
{
    ASSERT_TRUE(this->startLoaded());
    QPointer<Topology> topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const auto entityIds = sync(this->remote(topology)->getEntitiesAsync()).keys();
    const long long seq = this->live->lastSeq();
    // Two entities hold in the middle of their loading; the others load and subscribe.
    this->live->addFault("", "getPlugs", FaultKind::Drop, 2);
    topology->loadContent();
    ASSERT_TRUE(waitFor([&] {
        int held = 0;
        for (const auto& call : this->live->calls(seq))
            held += call.operation == "getPlugs";
        return held >= 2;
    }));
    sync(this->other.manager->unloadTopologyAsync(topology->topologyId()));
    ASSERT_TRUE(waitFor([&] { return topology.isNull(); }));
    this->live->resetFaults();
    // Served after the released answers, on the same connection.
    sync(Ice::uncheckedCast<Qsm::MasterPrx>(this->helper->master())->getTopologyManagerAsync());
    QCoreApplication::processEvents();
    for (const long long id : entityIds)
        EXPECT_TRUE(waitFor([&] { return this->entitySubscriptions(id) == 0; })) << id;
}

// Closing in the client (content unloaded, closeTopology sent) while the master keeps the
// topology loaded: every entity and wire object goes, and so does each of its subscriptions.
TYPED_TEST(TopologyTest, ClosingALoadedTopologyLeavesNoEntitySubscription)
{
    QPointer<Topology> topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const auto entityIds = sync(this->remote(topology)->getEntitiesAsync()).keys();
    ASSERT_FALSE(entityIds.isEmpty());
    for (const long long id : entityIds)
        ASSERT_TRUE(waitFor([&] { return this->entitySubscriptions(id) > 0; })) << id;
    QList<QPointer<QsmClient::GenericEntity>> objects;
    for (QsmClient::GenericEntity* object : topology->getEntities(true))
        objects << object;
    ASSERT_GT(objects.size(), entityIds.size() / 2);

    const long long seq = this->live->lastSeq();
    topology->unloadContent();
    this->manager()->closeTopologyByUUID(topology->getUuid());
    EXPECT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq)) {
            if (call.operation == "closeTopology")
                return true;
        }
        return false;
    }));
    // The unloaded objects are freed over passes of the event loop.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(objects.cbegin(), objects.cend(), [](const auto& object) { return object.isNull(); });
    })) << "the unloaded entity objects to be deleted";
    EXPECT_TRUE(topology->getEntities(true).isEmpty());
    for (const long long id : entityIds)
        EXPECT_TRUE(waitFor([&] { return this->entitySubscriptions(id) == 0; })) << id;
    // Still loaded on the master: the subscriptions were released, not dropped with it.
    EXPECT_TRUE(this->remote(topology));
    EXPECT_NO_THROW(this->live->control()->subscriptions("entity-" + std::to_string(entityIds.first())));
    // Released together, one-way: no object waited for an answer of its own.
    int releases = 0;
    for (const auto& call : this->live->calls(seq)) {
        if (call.operation == "disconnect") {
            ++releases;
            EXPECT_EQ(call.requestId, 0) << call.objectName << " released with a two-way call";
        }
    }
    EXPECT_GE(releases, entityIds.size());
}

// Unloading marks the entry while the request is out and clears the mark on every
// outcome; the topology leaves the manager only with the master's push. Closing sends
// closeTopology and changes nothing.
TYPED_TEST(TopologyTest, UnloadClearsItsMarkOnEveryOutcomeAndCloseOnlySends)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    const QUuid uuid = topology->getUuid();

    long long seq = this->live->lastSeq();
    this->manager()->closeTopologyByUUID(uuid);
    EXPECT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq)) {
            if (call.operation == "closeTopology")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(this->manager()->topologyByUUID(uuid), topology);

    // Refused or failed: the mark is cleared, the reason logged, the topology still held.
    QPointer<QsmClient::TopologyEntry> entry = topology->topologyEntry();
    struct Failure
    {
        const char* name;
        FaultKind kind;
        const char* exception;
        QStringList critical;
    };
    const Failure failures[] = {
        {"refused", FaultKind::False, "", {QStringLiteral("Could not unload topology 'Small lab'")}},
        {"no right", FaultKind::Fail, "::Qsm::RightError", {QStringLiteral("Unable to unload topology: 'not yours'")}},
        {"gone", FaultKind::Fail, "::Ice::ObjectNotExistException", {}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        this->live->addFault("topologyManager", "unloadTopology", f.kind, 1, 0, f.exception, "not yours");
        MessageCapture messages;
        this->manager()->unloadTopologyByUUID(uuid);
        EXPECT_EQ(entry->getSyncStatus(), QsmClient::Syncing);
        ASSERT_TRUE(waitFor([&] { return entry->getSyncStatus() == QsmClient::NotSyncing; }));
        EXPECT_EQ(messages.texts(QtCriticalMsg).filter(QStringLiteral("unload")), f.critical);
        EXPECT_EQ(this->manager()->topologyByUUID(uuid), topology);
        this->live->resetFaults();
    }

    QSignalSpy unloaded(this->manager(), &TopologyManager::topologyUnloaded);
    QPointer<Topology> gone(topology);
    this->manager()->unloadTopologyByUUID(uuid);
    ASSERT_TRUE(waitFor([&] { return unloaded.count() == 1 && gone.isNull(); }));
    EXPECT_EQ(unloaded.at(0).at(0).toUuid(), uuid);
    EXPECT_EQ(this->manager()->topologyByUUID(uuid), nullptr);

    // Not held: nothing is sent.
    seq = this->live->lastSeq();
    this->manager()->unloadTopologyByUUID(uuid);
    this->manager()->closeTopologyByUUID(uuid);
    sync(this->other.manager->getTopologiesAsync());
    for (const auto& call : this->live->calls(seq))
        EXPECT_TRUE(call.operation != "unloadTopology" && call.operation != "closeTopology") << call.operation;
}

// The content signals of a topology, one line per signal, in the order they came, for
// as long as this object lives.
struct ContentEvents
{
    explicit ContentEvents(Topology* topology)
    {
        QObject::connect(topology, &Topology::entityCreated, &watching,
                         [this](QsmClient::Entity* e) { lines << QStringLiteral("created %1").arg(e->getId()); });
        QObject::connect(topology, &Topology::entityRemoved, &watching,
                         [this](qlonglong id) { lines << QStringLiteral("removed %1").arg(id); });
        QObject::connect(topology, &Topology::entityEntryChanged, &watching,
                         [this](QsmClient::Entity* e) { lines << QStringLiteral("entry %1").arg(e->getId()); });
        QObject::connect(topology, &Topology::entityPlugged, &watching,
                         [this](qlonglong e, qlonglong w) { lines << QStringLiteral("plugged %1 %2").arg(e).arg(w); });
        QObject::connect(topology, &Topology::entityUnplugged, &watching, [this](qlonglong e, qlonglong w, int end) {
            lines << QStringLiteral("unplugged %1 %2 %3").arg(e).arg(w).arg(end);
        });
        QObject::connect(topology, &Topology::wireCreated, &watching, [this](QsmClient::WireEntity* w) {
            lines << QStringLiteral("wire created %1").arg(w->getId());
        });
        QObject::connect(topology, &Topology::wireRemoved, &watching,
                         [this](qlonglong id) { lines << QStringLiteral("wire removed %1").arg(id); });
    }
    std::string text() const { return lines.join(QStringLiteral(" | ")).toStdString(); }

    QStringList lines;
    // The topology outlives the test's frame; the lines end with this object.
    QObject watching;
};

// Content changes pushed before the content is loaded reach no signal and no mirror; the
// load then reads the master's content as it has become, and later pushes are seen.
TYPED_TEST(TopologyTest, ContentPushesBeforeTheContentIsLoadedAreNotSeen)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->subscribed(topology));
    ContentEvents events(topology);

    const auto prx = this->remote(topology);
    const long long apEntry = entityEntryId(this->other, QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    const auto made = sync(prx->createEntityFromEntryIdAsync(apEntry, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(made.entity);
    const long long apId = sync(made.entity->getIdAsync());
    auto move = std::make_shared<Qsm::EntityLayout>();
    move->entityId = static_cast<int>(apId);
    move->x = 300;
    move->y = 320;
    sync(prx->updateEntityLayoutAsync(move));
    const auto links = sync(prx->getTopologyLinksAsync());
    ASSERT_FALSE(links.isEmpty());
    const long long wireId = links.firstKey();
    for (const Qsm::TopologyLink& link : links.first()) {
        const QStringList side = link.entityEndpoint.split(':');
        if (link.wireEndpoint.endsWith(QLatin1String(":0"))) {
            ASSERT_TRUE(sync(prx->unplugEntityAsync(side.first().toLongLong(), side.last().toInt(), wireId, 0)));
        }
    }
    ASSERT_TRUE(sync(prx->plugEntityAsync(apId, 0, wireId, 0)));
    const long long goneWire = links.lastKey();
    sync(prx->removeEntityAsync(goneWire));
    // The topology's own pushes still arrive; the content ones sent before them did too.
    sync(prx->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1111, 700, QStringLiteral("#ffffff"), false}));
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == 1111; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events.text(), "");
    EXPECT_TRUE(topology->getEntities(true).isEmpty());
    EXPECT_TRUE(topology->getLinks().isEmpty());

    ASSERT_TRUE(this->loadContent(topology));
    EXPECT_EQ(events.text(), "");
    auto* ap = qobject_cast<QsmClient::Entity*>(topology->getEntityById(apId));
    ASSERT_TRUE(ap);
    ASSERT_TRUE(ap->layout());
    EXPECT_EQ(ap->layout()->x, 300);
    EXPECT_FALSE(topology->getWireById(goneWire));
    ASSERT_TRUE(topology->getWireById(wireId));
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(),
              QStringLiteral("%1:0").arg(ap->getShortName()));
    EXPECT_EQ(topology->getWires().size(), links.size() - 1);

    sync(prx->removeEntityAsync(wireId));
    sync(prx->removeEntityAsync(apId));
    ASSERT_TRUE(waitFor([&] { return events.lines.contains(QStringLiteral("removed %1").arg(apId)); }))
        << events.text();
    sync(prx->getIdAsync());
    QCoreApplication::processEvents();
    // The master first gives the entry of a removed entity back to its catalog; that
    // update may reach the entity before it goes.
    events.lines = events.lines.filter(QRegularExpression(QStringLiteral("^(?!entry )")));
    const QString end1 = [&] {
        for (const Qsm::TopologyLink& link : links.first()) {
            if (link.wireEndpoint.endsWith(QLatin1String(":1")))
                return link.entityEndpoint.split(':').first();
        }
        return QString();
    }();
    EXPECT_EQ(events.text(),
              QStringLiteral("unplugged %1 %2 0 | unplugged %3 %2 1 | wire removed %2 | removed %1")
                  .arg(apId)
                  .arg(wireId)
                  .arg(end1)
                  .toStdString());
}

// The master's content signals alone, with nothing changed behind them (as a master
// replaying them would send): each reaches the signals once and in order, and a repeat of
// a creation or removal already applied changes nothing.
TYPED_TEST(TopologyTest, PushedContentSignalsReachTheSignalsOnceInOrder)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const std::string name = "topology-" + std::to_string(topology->topologyId());
    const long long wireId = topology->getWires().cbegin().key();
    Qsm::TopologyLink end0;
    for (const auto& link : topology->getLinksByWireId(wireId)) {
        if (link.wireEndpoint.endsWith(QLatin1String(":0")))
            end0 = link;
    }
    const long long endId = end0.entityEndpoint.split(':').first().toLongLong();
    ASSERT_TRUE(topology->getEntityById(endId));
    // An entity at no end of that wire.
    long long otherId = 0;
    for (auto* e : topology->getEntities(false)) {
        bool onWire = false;
        for (const auto& link : topology->getLinksByWireId(wireId))
            onWire = onWire || link.entityEndpoint.startsWith(QStringLiteral("%1:").arg(e->getId()));
        if (!onWire)
            otherId = e->getId();
    }
    ASSERT_TRUE(otherId);
    const std::string endEntity = "entity-" + std::to_string(endId);
    // Its entry-change subscription is among the first fourteen.
    ASSERT_TRUE(waitFor([&] { return this->live->control()->subscriptions(endEntity) >= 14; }));
    ContentEvents events(topology);
    // A move is told by the entity itself.
    auto* moving = qobject_cast<QsmClient::Entity*>(topology->getEntityById(endId));
    ASSERT_TRUE(moving && moving->layout());
    QObject::connect(moving, &QsmClient::GenericEntity::layoutChanged, &events.watching,
                     [&] { events.lines << QStringLiteral("moved %1 to %2").arg(endId).arg(moving->layout()->x); });
    auto move = std::make_shared<Qsm::EntityLayout>(*moving->layout());
    // The layout carries the id in 32 bits.
    move->entityId = static_cast<int>(endId);
    move->x = 777;
    const QByteArray moveBytes = CorvanelTest::toQByteArray(
        CorvanelTest::encodeEncaps(this->other.master->ice_getCommunicator(), move));

    using CatalogTest::pushSignal;
    pushSignal(*this->live, name, "entityUnplugged", end0.wireEndpoint, end0.entityEndpoint);
    pushSignal(*this->live, name, "entityPlugged", end0.wireEndpoint, end0.entityEndpoint);
    pushSignal(*this->live, name, "entityLayoutChanged", moveBytes);
    pushSignal(*this->live, endEntity, "entryChanged");
    // A creation reads the item from the master first: the next group waits for it.
    ASSERT_TRUE(waitFor([&] { return events.lines.size() >= 4; })) << events.text();
    pushSignal(*this->live, name, "entityRemoved", qlonglong(otherId));
    pushSignal(*this->live, name, "entityRemoved", qlonglong(otherId));
    pushSignal(*this->live, name, "entityAdded", qlonglong(otherId), qlonglong(otherId));
    pushSignal(*this->live, name, "entityAdded", qlonglong(otherId), qlonglong(otherId));
    ASSERT_TRUE(waitFor([&] { return events.lines.size() >= 6; })) << events.text();
    pushSignal(*this->live, name, "wireRemoved", qlonglong(wireId));
    pushSignal(*this->live, name, "wireRemoved", qlonglong(wireId));
    pushSignal(*this->live, name, "wireAdded", qlonglong(wireId), qlonglong(wireId));
    pushSignal(*this->live, name, "wireAdded", qlonglong(wireId), qlonglong(wireId));
    const QStringList expected{
        QStringLiteral("unplugged %1 %2 0").arg(endId).arg(wireId),
        QStringLiteral("plugged %1 %2").arg(endId).arg(wireId),
        QStringLiteral("moved %1 to 777").arg(endId),
        QStringLiteral("entry %1").arg(endId),
        QStringLiteral("removed %1").arg(otherId),
        QStringLiteral("created %1").arg(otherId),
        QStringLiteral("wire removed %1").arg(wireId),
        QStringLiteral("wire created %1").arg(wireId),
    };
    ASSERT_TRUE(waitFor([&] { return events.lines.size() >= expected.size(); })) << events.text();
    // Nothing more after a full round trip.
    sync(this->remote(topology)->getIdAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(events.text(), expected.join(QStringLiteral(" | ")).toStdString());
    ASSERT_TRUE(topology->getWireById(wireId));
    EXPECT_EQ(topology->getWireById(wireId)->wireEntry()->getFromEntity(),
              QStringLiteral("%1:%2").arg(topology->getEntityById(endId)->getShortName(),
                                          end0.entityEndpoint.section(QLatin1Char(':'), -1)));
    EXPECT_EQ(topology->getLinksByWireId(wireId).size(), 2);
    auto* back = qobject_cast<QsmClient::Entity*>(topology->getEntityById(otherId));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->layout());
    EXPECT_EQ(topology->getEntities(false).size(), 5);
    EXPECT_TRUE(topology->pendingWires().isEmpty());
}

// The entities of an open content by short name, and the wire that starts at each.
struct LabItems
{
    explicit LabItems(Topology* topology)
    {
        for (auto* e : topology->getEntities(false))
            ids.insert(e->getShortName(), e->getId());
        for (auto* generic : topology->getWires()) {
            auto* wire = qobject_cast<QsmClient::WireEntity*>(generic);
            if (wire && wire->fromEntity())
                wireFrom.insert(wire->fromEntity()->getShortName(), wire);
        }
    }
    QMap<QString, long long> ids;
    QMap<QString, QsmClient::WireEntity*> wireFrom;
};

// The warnings of the topology's link handling, in the order written.
QStringList linkWarnings(const MessageCapture& capture)
{
    return capture.texts(QtWarningMsg, QStringLiteral("default"))
        .filter(QRegularExpression(QStringLiteral("^Topology::")));
}

// Pushed plug events label the wire's end in its entry by the entity's short name and
// plug; an unplug empties the label. A plug event for a wire the topology does not hold
// labels nothing and is still told.
TYPED_TEST(TopologyTest, PlugEventsLabelTheWireEndsByName)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const LabItems lab(topology);
    QsmClient::WireEntity* wire = lab.wireFrom.value(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(wire && wire->wireEntry());
    const long long pc1 = lab.ids.value(QStringLiteral("lab-pc1"));
    const long long sw = lab.ids.value(QStringLiteral("lab-switch"));
    ASSERT_TRUE(pc1 && sw);
    const qint64 wireId = wire->getId();
    const qint64 elsewhere = 900000001LL + TypeParam::idBase;
    const std::string name = "topology-" + std::to_string(topology->topologyId());
    ContentEvents events(topology);
    const auto side = [](qint64 id, int port) { return QStringLiteral("%1:%2").arg(id).arg(port); };

    struct Row
    {
        const char* what;
        const char* signal;
        QString wireSide;
        QString entitySide;
        QString told;
        QString from;
        QString to;
    };
    const QList<Row> rows{
        {"plug 3 of lab-pc1 into end 1", "entityPlugged", side(wireId, 1), side(pc1, 3),
         QStringLiteral("plugged %1 %2").arg(pc1).arg(wireId), "lab-pc1:0", "lab-pc1:3"},
        {"unplug end 1", "entityUnplugged", side(wireId, 1), side(pc1, 3),
         QStringLiteral("unplugged %1 %2 1").arg(pc1).arg(wireId), "lab-pc1:0", ""},
        {"unplug end 0", "entityUnplugged", side(wireId, 0), side(pc1, 0),
         QStringLiteral("unplugged %1 %2 0").arg(pc1).arg(wireId), "", ""},
        {"plug 5 of the switch into end 0", "entityPlugged", side(wireId, 0), side(sw, 5),
         QStringLiteral("plugged %1 %2").arg(sw).arg(wireId), "lab-switch:5", ""},
        {"plug into a wire the topology does not hold", "entityPlugged", side(elsewhere, 1), side(pc1, 2),
         QStringLiteral("plugged %1 %2").arg(pc1).arg(elsewhere), "lab-switch:5", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        events.lines.clear();
        CatalogTest::pushSignal(*this->live, name, row.signal, row.wireSide, row.entitySide);
        ASSERT_TRUE(waitFor([&] { return !events.lines.isEmpty(); })) << "no signal for " << row.what;
        EXPECT_EQ(events.text(), row.told.toStdString());
        EXPECT_EQ(wire->wireEntry()->getFromEntity(), row.from);
        EXPECT_EQ(wire->wireEntry()->getToEntity(), row.to);
        EXPECT_EQ(wire->fromEndText(), row.from);
        EXPECT_EQ(wire->toEndText(), row.to);
    }
    EXPECT_TRUE(topology->getLinksByWireId(elsewhere).isEmpty());
}

// Renaming an entity on the master relabels every wire end plugged into it and tells the
// change once; ends on other entities keep their labels, and nothing is warned.
TYPED_TEST(TopologyTest, ARenameRelabelsEveryWireEndPluggedIntoTheEntity)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const LabItems lab(topology);
    const long long sw = lab.ids.value(QStringLiteral("lab-switch"));
    ASSERT_TRUE(sw);
    ASSERT_EQ(lab.wireFrom.size(), 4);
    const std::string switchName = "entity-" + std::to_string(sw);
    ASSERT_TRUE(waitFor([&] { return this->live->control()->subscriptions(switchName) >= 14; }));
    MessageCapture capture;
    QSignalSpy changed(topology, &Topology::entityEntryChanged);

    const auto prx = sync(this->remote(topology)->getEntityAsync(sw));
    ASSERT_TRUE(prx);
    const auto entry = sync(prx->getEntryAsync());
    ASSERT_TRUE(entry);
    entry->shortName = QStringLiteral("core-switch");
    ASSERT_TRUE(sync(prx->updateEntryAsync(entry)));
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; })) << "the rename was not told";
    sync(prx->getIdAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(qvariant_cast<QsmClient::Entity*>(changed.at(0).at(0)), topology->getEntityById(sw));
    for (auto it = lab.wireFrom.cbegin(); it != lab.wireFrom.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QsmClient::WireEntity* wire = it.value();
        EXPECT_EQ(wire->wireEntry()->getFromEntity(), it.key() + QStringLiteral(":0"));
        EXPECT_EQ(wire->wireEntry()->getToEntity(), QStringLiteral("core-switch:%1").arg(wire->toEntityPlugId()));
        EXPECT_EQ(wire->toEndText(), wire->wireEntry()->getToEntity());
    }
    EXPECT_EQ(linkWarnings(capture), QStringList());
}

// The warnings of the link handling, each in its case: a newly added wire whose end
// entity is missing (the wire waits), and, when an entity's entry changes, a link of it
// whose wire side has no colon, a link of it naming a wire the topology does not hold, and
// a free end anywhere (its empty entity side); a link that names no wire object makes none,
// at debug level.
TYPED_TEST(TopologyTest, LinkWarningsNameWhatIsMissing)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const LabItems lab(topology);
    const long long pc1 = lab.ids.value(QStringLiteral("lab-pc1"));
    const long long pc2 = lab.ids.value(QStringLiteral("lab-pc2"));
    const long long pc3 = lab.ids.value(QStringLiteral("lab-pc3"));
    ASSERT_TRUE(pc1 && pc2 && pc3);
    QsmClient::WireEntity* pc3Wire = lab.wireFrom.value(QStringLiteral("lab-pc3"));
    ASSERT_TRUE(pc3Wire);
    for (const long long id : {pc1, pc2}) {
        const std::string entity = "entity-" + std::to_string(id);
        ASSERT_TRUE(waitFor([&] { return this->live->control()->subscriptions(entity) >= 14; }));
    }
    const std::string name = "topology-" + std::to_string(topology->topologyId());
    const qint64 missing = 900000007LL + TypeParam::idBase;
    const qint64 waiting = 900000011LL + TypeParam::idBase;
    const qint64 colonless = 900000013LL + TypeParam::idBase;
    QSignalSpy changed(topology, &Topology::entityEntryChanged);
    // The master's answer to the next request for a wire's links.
    const auto answerLinks = [&](const QList<Qsm::TopologyLink>& links) {
        StandinControl::Fault fault;
        fault.objectName = name;
        fault.operation = "getTopologyLink";
        fault.kind = FaultKind::Reply;
        fault.result = CorvanelTest::encapsulate(this->live->control()->ice_getCommunicator(),
                                                 [&](Ice::OutputStream& out) { out.write(links); });
        this->live->control()->addFault(fault);
    };
    const auto link = [](const QString& entitySide, const QString& wireSide) {
        return Qsm::TopologyLink{nullptr, entitySide, wireSide};
    };
    const auto entryChanged = [&](long long id) {
        const int before = changed.count();
        CatalogTest::pushSignal(*this->live, "entity-" + std::to_string(id), "entryChanged");
        return waitFor([&] { return changed.count() > before; });
    };

    struct Row
    {
        const char* what;
        std::function<bool()> act;
        QStringList warnings;
        // A link that names no wire object: no wire is made from it, which is told at
        // debug level.
        bool linkWithoutWire = false;
    };
    const QList<Row> rows{
        {"a new wire's end entity is missing",
         [&] {
             answerLinks({link(QStringLiteral("%1:2").arg(missing), QStringLiteral("%1:0").arg(waiting)),
                          link(QStringLiteral("%1:4").arg(pc1), QStringLiteral("%1:1").arg(waiting))});
             CatalogTest::pushSignal(*this->live, name, "wireAdded", qlonglong(waiting), qlonglong(waiting));
             return waitFor([&] { return topology->pendingWires().contains(waiting); });
         },
         {QStringLiteral("Topology::_getTopologyLinks => %1 is not present into entityHash map").arg(missing)}},
        {"a link of the changed entity has a wire side without a colon",
         [&] {
             answerLinks({link(QStringLiteral("%1:5").arg(pc2), QString::number(colonless))});
             CatalogTest::pushSignal(*this->live, name, "wireAdded", qlonglong(colonless), qlonglong(colonless));
             return waitFor([&] { return !topology->getLinksByWireId(colonless).isEmpty(); }) && entryChanged(pc2);
         },
         {QStringLiteral("Topology::_entityEntryChangedSlot => l_wireSide = %1 no ':' separator").arg(colonless)},
         true},
        {"a link of the changed entity names a wire the topology does not hold",
         [&] { return entryChanged(pc1); },
         {QStringLiteral("Topology::_entityEntryChangedSlot => %1 is not present into wireHash map").arg(waiting)}},
        {"a free end is recorded",
         [&] {
             const int before = topology->getLinksByWireId(pc3Wire->getId()).size();
             CatalogTest::pushSignal(*this->live, name, "entityUnplugged", QStringLiteral("%1:0").arg(pc3Wire->getId()),
                                     QStringLiteral("%1:0").arg(pc3));
             return before == 2 && waitFor([&] { return pc3Wire->fromEndText().isEmpty(); }) && entryChanged(pc2);
         },
         {QStringLiteral("Topology::_entityEntryChangedSlot => l_entitySide =  no ':' separator"),
          QStringLiteral("Topology::_entityEntryChangedSlot => l_wireSide = %1 no ':' separator").arg(colonless)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MessageCapture capture;
        ASSERT_TRUE(row.act()) << row.what << " did not happen";
        QStringList warned = linkWarnings(capture);
        warned.sort();
        QStringList expected = row.warnings;
        expected.sort();
        EXPECT_EQ(warned.join('\n').toStdString(), expected.join('\n').toStdString());
        EXPECT_EQ(
            capture.texts(QtDebugMsg, QStringLiteral("default"))
                .contains(QStringLiteral(" Topology::_handleTopologyLink : parameter Qsm::TopologyLink link is null")),
            row.linkWithoutWire);
    }
    // The rename of lab-pc1 relabelled its own wire all the same.
    EXPECT_EQ(lab.wireFrom.value(QStringLiteral("lab-pc1"))->wireEntry()->getFromEntity(), QStringLiteral("lab-pc1:0"));
}

// A pushed image flag downloads the image through the file transfer before the options
// are announced; a download that fails is told with its reason and leaves no copy.
TYPED_TEST(TopologyTest, TheBackgroundImageArrivesBeforeItIsAnnounced)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->subscribed(topology));
    // An image on the master, uploaded through the client.
    const QString source = QsmClient::privateCacheFolder(QStringLiteral("upload-source")) + QStringLiteral("/bg.png");
    const QByteArray image = writeUploadSource(source, 200000);
    {
        QSignalSpy uploaded(topology, &Topology::topologyLayoutOptionsChanged);
        topology->uploadBackground(source);
        ASSERT_TRUE(waitFor([&] { return uploaded.count() == 1; }, 30000));
    }
    const QString copy = topology->getBackgroundTempPath();
    const auto prx = this->remote(topology);
    Qsm::TopologyLayoutOptions options = topology->layout().options;
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "working");
        // Flag off first, so the next push carries it anew.
        options.hasBackgroundImage = false;
        sync(prx->setLayoutOptionsAsync(options));
        ASSERT_TRUE(waitFor([&] { return !topology->layout().options.hasBackgroundImage; }));
        topology->removeTempBackground();
        if (fail)
            this->live->addFault("", "readChunk", FaultKind::Fail, -1);
        QList<QByteArray> atAnnounce;
        QStringList failures;
        QObject context;
        QObject::connect(topology, &Topology::topologyLayoutOptionsChanged, &context, [&] {
            QFile file(copy);
            atAnnounce << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent"));
        });
        QObject::connect(topology, &Topology::backgroundDownloadFailed, &context,
                         [&](const QString& reason) { failures << reason; });
        options.hasBackgroundImage = true;
        sync(prx->setLayoutOptionsAsync(options));
        ASSERT_TRUE(waitFor([&] { return atAnnounce.size() + failures.size() >= 1; }, 30000));
        sync(prx->getIdAsync());
        QCoreApplication::processEvents();
        if (fail) {
            EXPECT_TRUE(atAnnounce.isEmpty());
            ASSERT_EQ(failures.size(), 1);
            EXPECT_FALSE(failures.first().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(copy));
        } else {
            EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
            ASSERT_EQ(atAnnounce.size(), 1);
            EXPECT_TRUE(atAnnounce.first() == image);
        }
        EXPECT_TRUE(topology->layout().options.hasBackgroundImage);
        this->live->resetFaults();
    }
    topology->removeTempBackground();
}

// Unloading the content takes back every subscription its entities, its wires and its
// content pushes made on the master (they count against the session's cap); loading it
// again makes each once more, not twice.
TYPED_TEST(TopologyTest, UnloadingTheContentLeavesNoSubscriptionBehind)
{
    ASSERT_TRUE(this->startLoaded());
    Topology* topology = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->subscribed(topology));
    // A call on the session's connection is served after the one-way subscriptions.
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(this->helper->master());
    const std::string own = "topology-" + std::to_string(topology->topologyId());
    auto subscriptions = [&](const std::string& name) { return this->live->control()->subscriptions(name); };
    sync(master->getTopologyManagerAsync());
    const int withoutContent = subscriptions(own);

    ASSERT_TRUE(this->loadContent(topology));
    sync(master->getTopologyManagerAsync());
    QMap<std::string, int> first;
    for (const qint64 id : topology->getEntities(true).keys())
        first.insert("entity-" + std::to_string(id), 0);
    ASSERT_EQ(first.size(), 9);
    first.insert(own, 0);
    // One-way subscriptions still travelling through the router: read the counts once they
    // hold still over a few reads.
    auto readAll = [&] {
        QMap<std::string, int> counts;
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            counts.insert(it.key(), subscriptions(it.key()));
        return counts;
    };
    int still = 0;
    QMap<std::string, int> previous;
    ASSERT_TRUE(waitFor([&] {
        const QMap<std::string, int> now = readAll();
        still = now == previous ? still + 1 : 0;
        previous = now;
        return still >= 3;
    })) << "the subscription counts after the first load did not settle";
    first = previous;
    for (auto it = first.begin(); it != first.end(); ++it)
        EXPECT_GT(it.value(), it.key() == own ? withoutContent : 0) << it.key();

    topology->unloadContent();
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        const int left = it.key() == own ? withoutContent : 0;
        EXPECT_TRUE(waitFor([&] { return subscriptions(it.key()) == left; })) << it.key();
    }

    ASSERT_TRUE(this->loadContent(topology));
    sync(master->getTopologyManagerAsync());
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        EXPECT_TRUE(waitFor([&] { return subscriptions(it.key()) == it.value(); }))
            << it.key() << ": " << subscriptions(it.key()) << " subscriptions after the reload, " << it.value()
            << " after the first load";
}

} // namespace

namespace {

long long entityEntryNamed(const OtherClient& other, const QString& name)
{
    const auto entityCatalog = sync(other.master->getEntityCatalogAsync());
    for (const long long id : sync(entityCatalog->getEntriesAsync())) {
        if (sync(entityCatalog->getEntityEntryAsync(id))->shortName == name)
            return id;
    }
    return 0;
}

// A clone request answers the master's job id with the entry and the asked point, and the
// entity comes when the job ends; a refused or failed one gives entityCreationFailed and
// the reason, never the job callback.
TYPED_TEST(TopologyTest, CloningIntoTheTopologyGoesThroughAJob)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const long long templateId = entityEntryNamed(this->other, QStringLiteral("debian-template"));
    ASSERT_TRUE(templateId);
    QSignalSpy created(topology, &Topology::entityCreated);
    QSignalSpy creationFailed(topology, &Topology::entityCreationFailed);

    auto placement = std::make_shared<Qsm::EntityLayout>();
    placement->x = 70;
    placement->y = 80;
    const long long seq = this->live->lastSeq();
    QList<QList<qlonglong>> started;
    QStringList failures;
    topology->cloneEntity(
        templateId, placement, 0,
        [&](int job, qint64 entry, int x, int y) {
            started << QList<qlonglong>{job, entry, x, y};
        },
        [&](const QString& reason) { failures << reason; });
    ASSERT_TRUE(waitFor([&] { return !started.isEmpty(); })) << "no clone job answered";
    EXPECT_GT(started.first().at(0), 0);
    EXPECT_EQ(started.first().mid(1), (QList<qlonglong>{templateId, 70, 80}));
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; }, 30000)) << "the cloned entity never came";
    auto* clone = created.first().first().value<QsmClient::Entity*>();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->layout()->x, 70);
    EXPECT_EQ(clone->layout()->y, 80);
    EXPECT_EQ(clone->getShortName(), QStringLiteral("debian-template (copy)"));
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(creationFailed.count(), 0);
    int requests = 0;
    for (const auto& call : this->live->calls(seq))
        requests += call.operation == "createEntityFromClonedEntryId";
    EXPECT_EQ(requests, 1);

    struct Case
    {
        const char* name;
        qint64 entryId;
        const char* exception; // null: no fault
    };
    const Case cases[] = {
        {"an unknown entry is refused with job 0", 987654321, nullptr},
        {"a rights error", templateId, "::Qsm::RightError"},
        {"a lost request", templateId, "::Ice::UnknownException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exception)
            this->live->addFault("", "createEntityFromClonedEntryId", FaultKind::Fail, 1, 0, c.exception, "not yours");
        started.clear();
        failures.clear();
        creationFailed.clear();
        MessageCapture messages;
        topology->cloneEntity(
            c.entryId, placement, 0,
            [&](int job, qint64 entry, int x, int y) {
                started << QList<qlonglong>{job, entry, x, y};
            },
            [&](const QString& reason) { failures << reason; });
        ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); })) << "the failure never reached the caller";
        EXPECT_TRUE(started.isEmpty());
        ASSERT_EQ(creationFailed.count(), 1);
        EXPECT_EQ(creationFailed.first().first().toLongLong(), c.entryId);
        EXPECT_EQ(messages.texts(QtCriticalMsg).size(), 1) << messages.texts(QtCriticalMsg).join('\n').toStdString();
        this->live->resetFaults();
    }
}

// Plug and unplug requests: an agreed one gives the link it sent and the mirror follows
// the push; a refusal (false) or a failed request is a warning and reaches `failed`,
// never `done`.
TYPED_TEST(TopologyTest, PlugAndUnplugRequestsReportTheirOutcome)
{
    Topology* topology = this->openSmallLabContent();
    ASSERT_TRUE(topology);
    const long long wireId = topology->getWires().cbegin().key();
    QString entitySide;
    for (const auto& link : topology->getLinksByWireId(wireId)) {
        if (link.wireEndpoint.endsWith(QLatin1String(":1")))
            entitySide = link.entityEndpoint;
    }
    ASSERT_FALSE(entitySide.isEmpty());
    const qint64 entityId = entitySide.section(':', 0, 0).toLongLong();
    const int plug = entitySide.section(':', 1, 1).toInt();
    const QString wireSide = QStringLiteral("%1:1").arg(wireId);

    QStringList done;
    QStringList failed;
    auto onDone = [&](const Qsm::TopologyLink& link) { done << link.entityEndpoint + '|' + link.wireEndpoint; };
    auto onFailed = [&](const QString& reason) { failed << reason; };
    QSignalSpy unplugged(topology, &Topology::entityUnplugged);
    QSignalSpy plugged(topology, &Topology::entityPlugged);

    topology->unplugEntity(entityId, plug, wireId, 1, onDone, onFailed);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty() && unplugged.count() == 1; })) << "unplug never completed";
    EXPECT_EQ(done, QStringList{entitySide + '|' + wireSide});
    EXPECT_EQ(unplugged.first().at(2).toInt(), 1);
    EXPECT_TRUE(failed.isEmpty());

    struct Case
    {
        const char* name;
        bool plug;
        FaultKind fault;
        bool faulted;
    };
    // Unplugging a free end: the master answers false. A plug refused by a fault, then
    // one whose answer is false.
    const Case cases[] = {
        {"unplugging a free end", false, FaultKind::Fail, false},
        {"a failed plug", true, FaultKind::Fail, true},
        {"a plug answered false", true, FaultKind::False, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faulted)
            this->live->addFault("", "plugEntity", c.fault, 1, 0, "::Qsm::QsmError", "busy");
        done.clear();
        failed.clear();
        MessageCapture messages;
        if (c.plug)
            topology->plugEntity(entityId, plug, wireId, 1, onDone, onFailed);
        else
            topology->unplugEntity(entityId, plug, wireId, 1, onDone, onFailed);
        ASSERT_TRUE(waitFor([&] { return !failed.isEmpty(); })) << "the refusal never reached the caller";
        EXPECT_TRUE(done.isEmpty());
        EXPECT_EQ(messages.texts(QtWarningMsg).filter(wireSide).size(), 1)
            << messages.texts(QtWarningMsg).join('\n').toStdString();
        this->live->resetFaults();
    }
    EXPECT_EQ(plugged.count(), 0);

    topology->plugEntity(entityId, plug, wireId, 1, onDone, onFailed);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty() && plugged.count() == 1; })) << "plug never completed";
    EXPECT_EQ(done, QStringList{entitySide + '|' + wireSide});
    bool back = false;
    for (const auto& link : topology->getLinksByWireId(wireId))
        back = back || (link.wireEndpoint == wireSide && link.entityEndpoint == entitySide);
    EXPECT_TRUE(back);
}

} // namespace
