// Topologies of the stand-in through the real glacier2router: creating, loading the
// seeded ones, editing content with the pushes reaching another client, saving and
// loading again, rights, and the topology gates.
#include "platform/standin/core/standincontrol.h"
#include "testsupport/liveclient.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/wire.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "strovex/runtime/strovexconstants.h"

#include <QSet>

#include <gtest/gtest.h>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

// Links as their ends read: proxies compare by identity, not by object.
QStringList linkEnds(const Qsm::TopologyLinkList& links)
{
    // Builds one text per link, in list order, so two lists are equal only if their ends also come
    // in the same order. Wire identity "w", entity endpoint "12:1" and wire endpoint "31:0" give
    // "w|12:1|31:0". A null wire leaves the first field empty, and an unplugged end leaves the
    // middle one empty.
    QStringList ends;
    for (const auto& link : links)
        ends << QStringLiteral("%1|%2|%3")
                    .arg(link.wire ? QString::fromStdString(link.wire->ice_getIdentity().name) : QString(),
                         link.entityEndpoint, link.wireEndpoint);
    return ends;
}

// One logged-in user and the platform services it reaches, all with its session context.
struct User
{
    // Must exist before any of the accessors below is called, since ctx() asks it for the session
    // context. Declared ahead of `master`, it is destroyed after it.
    std::unique_ptr<Client> client;
    std::shared_ptr<Qsm::MasterPrx> master;

    template<class P>
    std::shared_ptr<P> ctx(const std::shared_ptr<P>& prx) const
    {
        // ice_context() returns a new proxy and leaves the argument as it was, so callers have to
        // use the result. A context set on one proxy does not pass to the proxies its calls
        // return, which is why the tests wrap nearly every proxy they receive. Null passes
        // through, so a test can assert on the wrapped result.
        return prx ? prx->ice_context(client->context()) : nullptr;
    }
    // This accessor and the three after it ask the master again on every call. A test that needs
    // the service more than once usually keeps the proxy in a local.
    std::shared_ptr<Qsm::TopologyManagerPrx> topologies() const { return ctx(master->getTopologyManager()); }
    std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalog() const { return ctx(master->getTopologyCatalog()); }
    std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalog() const { return ctx(master->getEntityCatalog()); }
    std::shared_ptr<Qsm::TopoGateManagerPrx> gates() const { return ctx(master->getTopoGateManager()); }
};

// An endpoint text of the form "id:port" as two numbers. The zeros double as the result for text
// that does not have this form.
struct EndText
{
    long long id = 0;
    long long port = 0;
};

// "12:3" becomes {12, 3}. An unplugged end is an empty text, which splits into a single part and
// gives {0, 0}. A part that is not a number becomes 0 through toLongLong(), with no error
// reported.
EndText parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return parts.size() == 2 ? EndText{parts[0].toLongLong(), parts[1].toLongLong()} : EndText{};
}

// Shares one server among all tests of the suite and gives every test a fresh administrator login.
// Accounts, catalog entries and rights made by one test therefore stay visible to the later ones,
// so tests use their own names and unload or delete the topologies they open.
class LiveTopologyTest : public ::testing::Test
{
protected:
    // Runs once, before the first test. A failure is stored in `started` and `startError` instead
    // of being asserted here, and SetUp() then reports it for every test.
    static void SetUpTestSuite()
    {
        server = new CorvanelTest::LiveServer();
        QString error;
        started = server->start(&error);
        // A server without the control channel counts as not started: watch() and subscribed()
        // learn through that channel when a subscription has arrived, and the push tests cannot
        // begin their edits before that.
        if (started && server->controlProxy().isEmpty()) {
            started = false;
            error = QStringLiteral("the master announced no control channel");
        }
        startError = error.toStdString();
        // Leaves `control` and `controlCommunicator` null; TearDownTestSuite() allows for that.
        if (!started)
            return;
        // The control channel has a communicator of its own, apart from the logged-in clients, so
        // it outlasts the logins of the single tests. uncheckedCast() makes no remote call, so an
        // unreachable channel would show at the first use of `control`.
        controlCommunicator = Ice::initialize();
        control = Ice::uncheckedCast<StandinControl::ControlPrx>(
            controlCommunicator->stringToProxy(server->controlProxy().toStdString()));
    }

    static void TearDownTestSuite()
    {
        // The order matters: first the proxy, then the communicator it belongs to, then the server
        // both talk to. An Ice communicator has to be destroyed explicitly before its last
        // reference goes. The check covers a suite whose start failed before the communicator was
        // made.
        control.reset();
        if (controlCommunicator)
            controlCommunicator->destroy();
        controlCommunicator.reset();
        // The suite owns the server through a raw pointer, so this delete is the counterpart of
        // the `new` in SetUpTestSuite(). Deleting null after a failed allocation or a skipped
        // start does nothing.
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body but still run TearDown(),
        // which then finds empty lists and a null `admin`.
        ASSERT_TRUE(started) << startError;
        admin = login(server->adminName(), server->adminPassword());
    }

    void TearDown() override
    {
        // Taken down from the dependent to what it depends on: the watchers use the adapters, and
        // the adapters come from the clients of `others` and `admin`. Ending a session first would
        // leave watchers and adapters working on a connection that is gone.
        watchers.clear();
        for (auto& adapter : adapters)
            adapter->destroy();
        adapters.clear();
        others.clear();
        admin.reset();
    }

    // Opens a new session on every call, even for a name that is already logged in. The push test
    // relies on this to have the same account act as two clients.
    std::unique_ptr<User> login(const QString& name, const QString& password)
    {
        auto user = std::make_unique<User>();
        user->client = std::make_unique<Client>(*server, name, password);
        user->master = Ice::uncheckedCast<Qsm::MasterPrx>(user->client->master());
        return user;
    }

    // A user with no right beyond its own account; `id` receives his user id.
    std::unique_ptr<User> plainUser(const QString& name, long long* id = nullptr)
    {
        // The account is created through `admin`, so this works only after SetUp(). It is not
        // removed afterwards and the server is shared by the suite, so every test has to pass a
        // name no other test uses.
        auto account = std::make_shared<Strovex::User>();
        account->name = name;
        account->isEnabled = true;
        const QString password = QStringLiteral("pw-%1-41d8").arg(name);
        const long long added = admin->client->userManager()->addUser(account, password);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. The id must be
        // real, since the tests build the access subject "u.<id>" from it.
        EXPECT_GT(added, 0);
        if (id)
            *id = added;
        return login(name, password);
    }

    // Gives user `userId` the global right `name`, as an administrator would.
    void grantGlobal(long long userId, const QString& name)
    {
        // Access lists take the ids of rights, not their names, so the name is looked up among the
        // registered rights first.
        QList<long long> ids;
        for (const auto& right : admin->client->aclManager()->getRegisteredRights()) {
            if (right->name == name)
                ids << right->id;
        }
        // Catches both an unknown name (0 matches) and an ambiguous one (2 or more). ASSERT leaves
        // just this helper: the calling test records the failure but runs on.
        ASSERT_EQ(ids.size(), 1) << name.toStdString();
        // The subject is the user id behind "u.", so user 12 becomes "u.12". Strovex::anyTarget is
        // what makes the right global instead of tying it to one object.
        ASSERT_TRUE(admin->client->aclManager()->setACL(Strovex::anyTarget, QStringLiteral("u.%1").arg(userId), ids, 1));
    }

    // Waits until the published object `name` of the master holds `count` more
    // subscriptions than `before`: subscribing is one-way.
    bool subscribed(const std::string& name, int before, int count)
    {
        // `before` has to be read before the subscribing starts. With 9 subscriptions held before
        // and 9 more expected, this waits for 18 or more. A `before` read too late would already
        // include some of the new ones, and the wait would run out.
        return waitFor([&] { return control->subscriptions(name) >= before + count; });
    }

    // Returns the id of the first entry with this short name, or 0 if there is none; callers check
    // for 0 before they load. The catalog is read entry by entry, and an id whose entry comes back
    // null is passed over.
    long long seededEntry(const QString& name) const
    {
        const auto catalog = admin->topologyCatalog();
        for (const long long id : catalog->getEntries()) {
            const auto entry = catalog->getEntry(id);
            if (entry && entry->shortName == name)
                return id;
        }
        return 0;
    }

    // A fresh domain entry of the entity catalog with `cards` network cards.
    long long newDomainEntry(const QString& name, int cards)
    {
        // Returns the id of the new catalog entry. The entry belongs to the administrator who adds
        // it, which the creator test uses to have an entry that is not the creator's own.
        auto entry = std::make_shared<Qsm::DomainEntry>();
        entry->shortName = name;
        entry->type = QStringLiteral("kvm");
        // Each card its own address: two machines of a topology may not share one.
        static int made = 0;
        for (int i = 0; i < cards; ++i) {
            Qsm::Netcard card;
            card.index = i;
            card.name = QStringLiteral("eth%1").arg(i);
            // Counts over all calls in the suite and is raised before use, so the first card ends
            // in 00:01. Card 300 ends in 01:2c, as 300 / 256 is 1 and 300 % 256 is 44, written in
            // hexadecimal.
            ++made;
            card.macAddress = QStringLiteral("52:54:00:aa:%1:%2")
                                  .arg(made / 256, 2, 16, QLatin1Char('0'))
                                  .arg(made % 256, 2, 16, QLatin1Char('0'));
            // The map key equals the card's own index, counted from 0. A one-card host made here
            // is later plugged at port 0 by the save test.
            entry->netcards.insert(i, card);
        }
        return admin->entityCatalog()->addEntry(entry);
    }

    // Subscribes `user` to the topology's pushes and waits until the master holds every
    // subscription; each push is recorded as one text.
    Qsm::ProxyTopology* watch(User& user, const std::shared_ptr<Qsm::TopologyPrx>& topology, QStringList* seen)
    {
        // The name under which the control channel counts this topology's subscriptions; topology
        // 5 is "topology-5".
        const std::string published = "topology-" + std::to_string(topology->getId());
        // Read before the watching proxy is made, so that none of the new subscriptions is already
        // in the number.
        const int before = control->subscriptions(published);
        auto adapter = user.client->routedAdapter();
        // An Ice adapter dispatches no incoming call until it is activated, so this comes before
        // anything subscribes through it. The adapter belongs to `user`, so the pushes travel over
        // that user's session and not over the editing one.
        adapter->activate();
        adapters.push_back(adapter);
        // `topology` may carry another user's context; user.ctx() makes a copy with this user's,
        // so the subscriptions run under his session.
        auto handle = std::make_shared<BaseQPrx<Qsm::ProxyTopology, Qsm::TopologyPrx>>(user.ctx(topology), adapter);
        auto* proxy = handle->get();
        // The handle owns `proxy`. Keeping it here makes the returned pointer valid until
        // TearDown() clears the list.
        watchers.push_back(handle);
        // The lambda keeps the caller's pointer, not a copy of the list, so `seen` has to exist
        // for as long as pushes can be delivered.
        const auto record = [seen](const QString& text) { seen->append(text); };
        // `receiver` lives in the test's thread. Qt queues a signal emitted in another thread to
        // the receiver's, so the list is written and read in one thread. The bool goes through
        // arg() as a number, giving "modified 1" or "modified 0".
        QObject::connect(proxy, &Qsm::ProxyTopology::modified, &receiver,
                         [record](QUuid, bool m) { record(QStringLiteral("modified %1").arg(m)); });
        // The first number of the signal is dropped; the second is the one the tests compare with
        // the new entity's id.
        QObject::connect(proxy, &Qsm::ProxyTopology::entityAdded, &receiver,
                         [record](Ice::Long, Ice::Long id) { record(QStringLiteral("entityAdded %1").arg(id)); });
        QObject::connect(proxy, &Qsm::ProxyTopology::wireAdded, &receiver,
                         [record](Ice::Long, Ice::Long id) { record(QStringLiteral("wireAdded %1").arg(id)); });
        QObject::connect(proxy, &Qsm::ProxyTopology::entityRemoved, &receiver,
                         [record](Ice::Long id) { record(QStringLiteral("entityRemoved %1").arg(id)); });
        QObject::connect(proxy, &Qsm::ProxyTopology::wireRemoved, &receiver,
                         [record](Ice::Long id) { record(QStringLiteral("wireRemoved %1").arg(id)); });
        // The wire end comes first, then the entity end, as in "plugged 31:0 12:1". The expected
        // texts in the tests follow this order.
        QObject::connect(proxy, &Qsm::ProxyTopology::entityPlugged, &receiver, [record](QString wire, QString entity) {
            record(QStringLiteral("plugged %1 %2").arg(wire, entity));
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::entityUnplugged, &receiver, [record](QString wire, QString entity) {
            record(QStringLiteral("unplugged %1 %2").arg(wire, entity));
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::layoutOptionsChanged, &receiver,
                         [record]() { record(QStringLiteral("layoutOptionsChanged")); });
        QObject::connect(proxy, &Qsm::ProxyTopology::entityLayoutChanged, &receiver,
                         [record](std::shared_ptr<Qsm::EntityLayout> layout) {
                             // A null layout is recorded as "entityLayout -1 -1,-1", so it shows
                             // up as a wrong text in the comparison instead of ending the run.
                             record(QStringLiteral("entityLayout %1 %2,%3")
                                        .arg(layout ? layout->entityId : -1)
                                        .arg(layout ? layout->x : -1)
                                        .arg(layout ? layout->y : -1));
                         });
        // The 9 is the number of signals connected above, and has to change along with them.
        // Without this wait an edit made right after watch() could come before its subscription,
        // and its push would not reach `seen`.
        EXPECT_TRUE(subscribed(published, before, 9));
        return proxy;
    }

    // GoogleTest makes a new fixture object for every test, so what the suite shares has to be
    // static.
    static CorvanelTest::LiveServer* server;
    static bool started;
    static std::string startError;
    static std::shared_ptr<Ice::Communicator> controlCommunicator;
    static std::shared_ptr<StandinControl::ControlPrx> control;

    std::unique_ptr<User> admin;
    // Further sessions that must last until TearDown(), because an adapter or a watcher still
    // hangs on them.
    std::vector<std::unique_ptr<User>> others;
    std::vector<std::shared_ptr<Ice::ObjectAdapter>> adapters;
    std::vector<std::shared_ptr<BaseQPrx<Qsm::ProxyTopology, Qsm::TopologyPrx>>> watchers;
    QObject receiver;
};

CorvanelTest::LiveServer* LiveTopologyTest::server = nullptr;
bool LiveTopologyTest::started = false;
std::string LiveTopologyTest::startError;
std::shared_ptr<Ice::Communicator> LiveTopologyTest::controlCommunicator;
std::shared_ptr<StandinControl::ControlPrx> LiveTopologyTest::control;

TEST_F(LiveTopologyTest, CreatedTopologyIsLoadedOpenedByItsCreatorAndInTheCatalog)
{
    const auto manager = admin->topologies();
    Qsm::TopologyLayoutOptions options{1200, 800, QStringLiteral("#102030"), false};
    const auto topology = admin->ctx(manager->createTopology(QStringLiteral("created"), QString(), options));
    ASSERT_TRUE(topology);

    // The same topology is looked up by its id, its uuid and its entry id in turn. The results are
    // compared by Ice identity, since separately fetched proxies may differ in their other
    // settings.
    const long long id = topology->getId();
    EXPECT_TRUE(manager->getTopologies().contains(id));
    EXPECT_EQ(admin->ctx(manager->getTopologyById(id))->ice_getIdentity(), topology->ice_getIdentity());
    EXPECT_EQ(topology->getLayoutOptions(), options);
    EXPECT_TRUE(topology->getEntities().isEmpty());
    EXPECT_TRUE(topology->getTopologyLinks().isEmpty());
    // Creating already puts an entry into the catalog, as read back below, so a new topology
    // counts as saved.
    EXPECT_FALSE(topology->isModified());
    EXPECT_EQ(topology->getBehaviorMap().size(), 3);

    const auto entry = topology->getEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->shortName, QStringLiteral("created"));
    EXPECT_FALSE(entry->uuid.isNull());
    EXPECT_EQ(admin->ctx(manager->getTopologyByUuid(entry->uuid))->ice_getIdentity(), topology->ice_getIdentity());
    EXPECT_EQ(admin->topologyCatalog()->getEntry(entry->id)->shortName, QStringLiteral("created"));
    // createTopology() also opens the topology for its caller: one user is listed although the
    // test made no separate call to open it.
    EXPECT_EQ(manager->getTopologyUsers(id).size(), 1);

    // Loading it again by its entry gives the same topology.
    EXPECT_EQ(admin->ctx(manager->loadTopology(entry->id))->ice_getIdentity(), topology->ice_getIdentity());
    EXPECT_TRUE(manager->unloadTopology(id));
    EXPECT_FALSE(manager->getTopologies().contains(id));
    // A lookup by an id that is no longer loaded answers null and does not throw. Calling the
    // unloaded object itself is different, as the end of the save test shows.
    EXPECT_FALSE(manager->getTopologyById(id));
}

TEST_F(LiveTopologyTest, SmallLabContentAgreesAcrossEntitiesLinksLayoutAndPlugs)
{
    const long long entryId = seededEntry(QStringLiteral("Small lab"));
    ASSERT_NE(entryId, 0);
    const auto manager = admin->topologies();
    const auto topology = admin->ctx(manager->loadTopology(entryId));
    ASSERT_TRUE(topology);

    const Qsm::LongEntityMap entities = topology->getEntities();
    const Qsm::LongLinkListMap links = topology->getTopologyLinks();
    const Qsm::TopologyLayout layout = topology->getLayout();
    // The views have to add up: 5 entity layouts and 4 wire layouts make the 9 entities, and links
    // are keyed by wire, hence 4.
    EXPECT_EQ(entities.size(), 9); // four hosts, a switch, four wires
    EXPECT_EQ(links.size(), 4);
    EXPECT_EQ(layout.entityLayouts.size(), 5);
    EXPECT_EQ(layout.wireLayouts.size(), 4);
    EXPECT_EQ(layout.options, topology->getLayoutOptions());

    // Collects hosts and the switch but no wires, as wires have their layouts in a separate map. A
    // link end that named a wire would therefore fail the check below.
    QSet<long long> entityIds;
    for (auto it = layout.entityLayouts.cbegin(); it != layout.entityLayouts.cend(); ++it) {
        entityIds.insert(it.key());
        ASSERT_TRUE(entities.contains(it.key()));
        EXPECT_EQ(it.value()->entityId, it.key());
        EXPECT_EQ(topology->getEntityLayout(it.key())->x, it.value()->x);
    }
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        ASSERT_TRUE(layout.wireLayouts.contains(it.key()));
        EXPECT_EQ(topology->getWireLayout(it.key())->entityId, it.key());
        // An ASSERT, because the loop below reads positions 0 and 1.
        ASSERT_EQ(it->size(), 2);
        EXPECT_EQ(linkEnds(topology->getTopologyLink(it.key())), linkEnds(it.value()));
        for (int end = 0; end < 2; ++end) {
            const Qsm::TopologyLink& link = it->at(end);
            // The position in the list is also the number of the wire's end: wire 31 has "31:0" at
            // 0 and "31:1" at 1.
            EXPECT_EQ(link.wireEndpoint, QStringLiteral("%1:%2").arg(it.key()).arg(end));
            EXPECT_EQ(link.wire->ice_getIdentity(), entities.value(it.key())->ice_getIdentity());
            // Every end names an entity of the topology on a plug that it reports used.
            const EndText side = parse(link.entityEndpoint);
            // An unplugged end parses to id 0, which is not in the set, so it fails here before
            // the plugs are asked for.
            ASSERT_TRUE(entityIds.contains(side.id)) << link.entityEndpoint.toStdString();
            const Qsm::PlugMap plugs = admin->ctx(topology->getEntity(side.id))->getPlugs();
            ASSERT_TRUE(plugs.contains(side.port));
            EXPECT_TRUE(plugs.value(side.port).used);
        }
    }

    // Every entity has live information that names its entry.
    const Qsm::EntityInfoMap infos = manager->getListEntityInfo();
    // Mind the two kinds of id: the list of infos is keyed by entity id, while getEntityInfo()
    // below takes the id of the catalog entry. Both ways have to lead to the same object.
    for (const long long id : entityIds) {
        ASSERT_TRUE(infos.contains(id));
        const auto entry = admin->ctx(entities.value(id))->getEntry();
        EXPECT_EQ(admin->ctx(infos.value(id))->entryId(), entry->id);
        EXPECT_EQ(admin->ctx(infos.value(id))->infoData().shortName, entry->shortName);
        EXPECT_EQ(admin->ctx(manager->getEntityInfo(entry->id))->ice_getIdentity(), infos.value(id)->ice_getIdentity());
    }
    EXPECT_TRUE(manager->unloadTopology(topology->getId()));
    // One of the ids serves as a sample that the live information goes away with the topology.
    EXPECT_FALSE(manager->getListEntityInfo().contains(*entityIds.begin()));
}

// The sample's switches keep the rule the VLAN page holds a user's edit to: every port
// untagged in exactly one VLAN, so that a first edit is not refused over a port never touched.
TEST_F(LiveTopologyTest, EverySeededSwitchHasEachPortUntaggedInExactlyOneVlan)
{
    const auto manager = admin->topologies();
    for (const QString& name : {QStringLiteral("Small lab"), QStringLiteral("Campus")}) {
        const long long entryId = seededEntry(name);
        ASSERT_NE(entryId, 0) << name.toStdString();
        const auto topology = admin->ctx(manager->loadTopology(entryId));
        ASSERT_TRUE(topology) << name.toStdString();
        // Counted so that the test cannot pass on a topology in which no switch was found and
        // nothing was compared.
        int switches = 0;
        for (const auto& entity : topology->getEntities()) {
            // Hosts and wires give null here and are skipped.
            const auto sw = std::dynamic_pointer_cast<Qsm::SwitchEntry>(admin->ctx(entity)->getEntry());
            if (!sw)
                continue;
            ++switches;
            // For each port, the number of VLANs that hold it untagged. Untagged in one VLAN and
            // tagged in another adds 1 + 0 and passes. Untagged in two gives 2, and a port in no
            // VLAN reads as 0 through value(); both fail.
            QMap<int, int> untagged;
            for (const Qsm::Vlan& vlan : sw->vlan)
                for (auto port = vlan.ports.cbegin(); port != vlan.ports.cend(); ++port)
                    untagged[port.key()] += port.value() == Qsm::PortTag::Untagged;
            for (int port = 0; port < sw->ports; ++port)
                EXPECT_EQ(untagged.value(port), 1) << sw->shortName.toStdString() << " port " << port;
        }
        EXPECT_GT(switches, 0) << name.toStdString();
        EXPECT_TRUE(manager->unloadTopology(topology->getId()));
    }
}

TEST_F(LiveTopologyTest, EditsArePushedToAnotherClientAndAnswersAgreeWithThePushes)
{
    const auto manager = admin->topologies();
    const auto topology = admin->ctx(manager->createTopology(QStringLiteral("edited"), QString(), {}));
    ASSERT_TRUE(topology);
    // The same account in a second session: what is tested is that pushes reach another client,
    // not what another user may see.
    others.push_back(login(server->adminName(), server->adminPassword()));
    User& second = *others.back();
    QStringList seen;
    // Has to come before the first edit, since the expected list begins with the push of that
    // edit.
    watch(second, topology, &seen);
    ASSERT_FALSE(topology->isModified());

    // Two hosts from catalog entries.
    const long long entryA = newDomainEntry(QStringLiteral("edit-a"), 2);
    const long long entryB = newDomainEntry(QStringLiteral("edit-b"), 1);
    // Just the place is filled in. The master has to set the entity id itself, which is checked
    // below through the layout it returns.
    auto placeA = std::make_shared<Qsm::EntityLayout>();
    placeA->x = 100;
    placeA->y = 200;
    const auto a = topology->createEntityFromEntryId(entryA, placeA, {});
    const auto b = topology->createEntityFromEntryId(entryB, std::make_shared<Qsm::EntityLayout>(), {});
    ASSERT_TRUE(a.entity && b.entity);
    const long long idA = admin->ctx(a.entity)->getId();
    const long long idB = admin->ctx(b.entity)->getId();
    EXPECT_EQ(topology->getEntityLayout(idA)->x, 100);
    EXPECT_EQ(topology->getEntityLayout(idA)->entityId, idA);
    // The map is sorted, so this is the lowest port. Host A has two cards, so lastKey() later
    // gives a second plug that is still free.
    const long long plugA = admin->ctx(a.entity)->getPlugs().firstKey();
    const long long plugB = admin->ctx(b.entity)->getPlugs().firstKey();

    // The same entry twice is refused.
    EXPECT_THROW(topology->createEntityFromEntryId(entryA, nullptr, {}), Qsm::QsmError);

    // A wire made whole by the client, plugged at both ends by its links.
    auto wireEntry = std::make_shared<Qsm::WireEntry>();
    wireEntry->shortName = QStringLiteral("a-b");
    wireEntry->delayLR = 7;
    // The wire has no id yet, so its ends are written with -1 in the id's place, and the proxy is
    // null. If the new wire gets id 31, "-1:0" comes back as "31:0". The number after the colon
    // already chooses the end: A goes to end 0, B to end 1.
    const QList<Qsm::TopologyLink> asked{
        Qsm::TopologyLink{nullptr, QStringLiteral("%1:%2").arg(idA).arg(plugA), QStringLiteral("-1:0")},
        Qsm::TopologyLink{nullptr, QStringLiteral("%1:%2").arg(idB).arg(plugB), QStringLiteral("-1:1")}};
    const auto made = topology->createEntityFromEntry(wireEntry, std::make_shared<Qsm::WireLayout>(), asked);
    ASSERT_TRUE(made.entity);
    const long long wireId = admin->ctx(made.entity)->getId();
    ASSERT_EQ(made.links.size(), 2);
    // The links in the answer and those asked for afterwards have to be the same, so a client may
    // use the answer without asking again.
    EXPECT_EQ(linkEnds(made.links), linkEnds(topology->getTopologyLink(wireId)));
    const QString endA = QStringLiteral("%1:%2").arg(idA).arg(plugA);
    const QString wireEnd0 = QStringLiteral("%1:0").arg(wireId);
    EXPECT_EQ(made.links.at(0).entityEndpoint, endA);
    EXPECT_EQ(made.links.at(0).wireEndpoint, wireEnd0);
    // The plugs are fetched anew, because a map read earlier is a copy and would not show the
    // change.
    EXPECT_TRUE(admin->ctx(a.entity)->getPlugs().value(plugA).used);
    EXPECT_EQ(std::dynamic_pointer_cast<Qsm::WireEntry>(admin->ctx(made.entity)->getEntry())->delayLR, 7);

    // Pushes arrive apart from the answers, so the list may still be short when the calls have
    // returned. "wireAdded" is the last of the four compared below, so waiting for it covers the
    // earlier ones.
    ASSERT_TRUE(waitFor([&] { return seen.contains(QStringLiteral("wireAdded %1").arg(wireId)); }));
    // "modified 1" comes once, ahead of the first addition. The later edits find the topology
    // already modified and add no second one in between.
    EXPECT_EQ(seen.mid(0, 4),
              (QStringList{QStringLiteral("modified 1"), QStringLiteral("entityAdded %1").arg(idA),
                           QStringLiteral("entityAdded %1").arg(idB), QStringLiteral("wireAdded %1").arg(wireId)}));
    EXPECT_TRUE(topology->isModified());
    // The list starts empty before the two refused calls below. They have to push nothing, because
    // the next comparison takes the whole list. The first of them names host B at end 0, while B
    // is plugged at end 1.
    seen.clear();

    // A port pair that is not plugged cannot be unplugged; a used plug cannot be plugged.
    EXPECT_FALSE(topology->unplugEntity(idB, static_cast<int>(plugB), wireId, 0));
    // Refused with false, not with an exception: plug and wire end already hold each other.
    EXPECT_FALSE(topology->plugEntity(idA, static_cast<int>(plugA), wireId, 0));

    ASSERT_TRUE(topology->unplugEntity(idA, static_cast<int>(plugA), wireId, 0));
    EXPECT_FALSE(admin->ctx(a.entity)->getPlugs().value(plugA).used);
    // A freed end stays in the list with an empty entity endpoint, so position 0 can still be
    // read.
    EXPECT_EQ(topology->getTopologyLink(wireId).at(0).entityEndpoint, QString());
    const long long otherPlugA = admin->ctx(a.entity)->getPlugs().lastKey();
    ASSERT_NE(otherPlugA, plugA);
    ASSERT_TRUE(topology->plugEntity(idA, static_cast<int>(otherPlugA), wireId, 0));
    const QString newEndA = QStringLiteral("%1:%2").arg(idA).arg(otherPlugA);
    // Checked through the map of all links this time, so that both ways of reading agree after the
    // change.
    EXPECT_EQ(topology->getTopologyLinks().value(wireId).at(0).entityEndpoint, newEndA);
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }));
    // Compares everything received: re-plugging gives one "unplugged" with the old port and one
    // "plugged" with the new, in this order.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("unplugged %1 %2").arg(wireEnd0, endA),
                           QStringLiteral("plugged %1 %2").arg(wireEnd0, newEndA)}));
    seen.clear();

    // A moved entity is pushed with its new place.
    auto moved = std::static_pointer_cast<Qsm::EntityLayout>(topology->getEntityLayout(idB)->ice_clone());
    // Edits a clone of the layout that was read. It keeps the entity id, and that is how
    // updateEntityLayout(), which gets nothing but the layout, finds its target.
    moved->x = 333;
    moved->y = 444;
    topology->updateEntityLayout(moved);
    EXPECT_EQ(topology->getLayout().entityLayouts.value(idB)->x, 333);
    ASSERT_TRUE(waitFor([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen.first(), QStringLiteral("entityLayout %1 333,444").arg(idB));
    seen.clear();

    // Removing an entity frees the wire end that held it, then removes it.
    ASSERT_TRUE(topology->removeEntity(idB));
    EXPECT_FALSE(topology->getEntities().contains(idB));
    // The wire itself stays. B was plugged at end 1, so that is the end that has to be empty now.
    EXPECT_EQ(topology->getTopologyLink(wireId).at(1).entityEndpoint, QString());
    ASSERT_TRUE(waitFor([&] { return seen.contains(QStringLiteral("entityRemoved %1").arg(idB)); }));
    // The wire end is pushed as freed ahead of the removal, so a watching client can detach the
    // wire while it still knows the entity.
    EXPECT_EQ(seen.first(), QStringLiteral("unplugged %1:1 %2:%3").arg(wireId).arg(idB).arg(plugB));
    // Removing an id that is already gone answers false and does not throw.
    EXPECT_FALSE(topology->removeEntity(idB));
    // Its drawing id names nothing once it is gone.
    topology->updateEntityLayout(moved);
    // `moved` still carries the id of the removed host. Such an update is passed over without an
    // exception, and it must not bring the layout back.
    EXPECT_FALSE(topology->getLayout().entityLayouts.contains(idB));

    // Saving makes it clean again, and says so.
    seen.clear();
    ASSERT_TRUE(manager->saveTopology(topology->getId()));
    EXPECT_FALSE(topology->isModified());
    // The flag is read from the answer at once, while the push has to be waited for. contains() is
    // used because a late push of an earlier edit may come before it.
    EXPECT_TRUE(waitFor([&] { return seen.contains(QStringLiteral("modified 0")); }));
    EXPECT_TRUE(manager->unloadTopology(topology->getId()));
}

TEST_F(LiveTopologyTest, SavedContentComesBackOnTheNextLoadAndUnsavedEditsDoNot)
{
    const auto manager = admin->topologies();
    const auto topology = admin->ctx(manager->createTopology(QStringLiteral("saved"), QString(), {}));
    ASSERT_TRUE(topology);
    // Kept now, because the entry id is what remains to load the topology by once it is unloaded.
    const long long entryId = topology->getEntry()->id;
    const long long hostEntry = newDomainEntry(QStringLiteral("saved-host"), 1);
    const long long peerEntry = newDomainEntry(QStringLiteral("saved-peer"), 1);
    auto place = std::make_shared<Qsm::EntityLayout>();
    place->x = 77;
    place->y = 88;
    const auto host = topology->createEntityFromEntryId(hostEntry, place, {});
    // No layout is given for this host. It still gets one, as two entity layouts are expected
    // after the reload.
    const auto peer = topology->createEntityFromEntryId(peerEntry, nullptr, {});
    ASSERT_TRUE(host.entity && peer.entity);
    const long long hostId = admin->ctx(host.entity)->getId();
    const long long peerId = admin->ctx(peer.entity)->getId();
    // Both hosts have a single card with index 0, hence port 0 at either end. As before, -1 stands
    // where the id of the new wire will go.
    const auto wire = topology->createEntityFromEntry(
        std::make_shared<Qsm::WireEntry>(), std::make_shared<Qsm::WireLayout>(),
        {Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(hostId), QStringLiteral("-1:0")},
         Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(peerId), QStringLiteral("-1:1")}});
    ASSERT_TRUE(wire.entity);
    // The entries are in use while the topology holds them.
    EXPECT_EQ(admin->entityCatalog()->getLockedEntries().value(hostEntry), Qsm::LockType::InUse);
    ASSERT_TRUE(manager->saveTopology(topology->getId()));
    EXPECT_FALSE(topology->isModified());

    // An edit after the save is lost with the unload.
    ASSERT_TRUE(topology->removeEntity(peerId));
    // Unloading writes nothing back. The removal made after the save has to be undone by the next
    // load, or the counts below would be one short.
    ASSERT_TRUE(manager->unloadTopology(topology->getId()));
    // The lock lasts as long as the topology that uses the entry is loaded.
    EXPECT_FALSE(admin->entityCatalog()->getLockedEntries().contains(hostEntry));

    const auto saved = admin->topologyCatalog()->getTopologyEntry(entryId);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isPersistent);
    // The saved entry is keyed by catalog entry ids, not by the ids of loaded entities. The peer
    // is still in it although it was removed after the save. The host comes first, as its entry
    // was added first.
    EXPECT_EQ(saved->entityEntries.keys(), (QList<long long>{hostEntry, peerEntry}));
    EXPECT_EQ(saved->wireEntries.size(), 1);

    const auto again = admin->ctx(manager->loadTopology(entryId));
    ASSERT_TRUE(again);
    const Qsm::TopologyLayout layout = again->getLayout();
    ASSERT_EQ(layout.entityLayouts.size(), 2);
    ASSERT_EQ(layout.wireLayouts.size(), 1);
    // The test does not assume that an entity keeps its id over a reload, so it finds the host
    // again by its catalog entry. 0 means that it was not found.
    long long newHost = 0;
    for (auto it = layout.entityLayouts.cbegin(); it != layout.entityLayouts.cend(); ++it) {
        if (admin->ctx(again->getEntity(it.key()))->getEntry()->id == hostEntry)
            newHost = it.key();
    }
    ASSERT_NE(newHost, 0);
    EXPECT_EQ(layout.entityLayouts.value(newHost)->x, 77);
    EXPECT_EQ(layout.entityLayouts.value(newHost)->y, 88);
    const auto links = again->getTopologyLinks();
    ASSERT_EQ(links.size(), 1);
    // Gathers the entity ids at both ends; a wire with both ends on one host would leave just one
    // id in the set.
    QSet<long long> plugged;
    for (const auto& link : links.first())
        plugged.insert(parse(link.entityEndpoint).id);
    EXPECT_TRUE(plugged.contains(newHost));
    EXPECT_EQ(plugged.size(), 2);
    EXPECT_FALSE(again->isModified());
    // Deleting unloads it: its id is asked before, since its object goes with it.
    const long long againId = again->getId();
    // Takes the id of the catalog entry, while unloadTopology() takes that of the loaded topology.
    EXPECT_TRUE(manager->deleteTopology(entryId));
    EXPECT_FALSE(manager->getTopologyById(againId));
    // A proxy does not know that its object is gone; the call goes out and the server answers that
    // there is no such object.
    EXPECT_THROW(again->getId(), Ice::ObjectNotExistException);
    EXPECT_FALSE(admin->topologyCatalog()->getEntry(entryId));
}

TEST_F(LiveTopologyTest, UserWithoutTheRightsIsRefused)
{
    auto plain = plainUser(QStringLiteral("no-topology-rights"));
    // A plain EXPECT_THROW would check the type alone. The text matters too, since it names the
    // right that the user lacks. FAIL() leaves the test by returning, so the handler does not
    // catch it.
    try {
        plain->topologies()->createTopology(QStringLiteral("refused"), QString(), {});
        FAIL() << "createTopology was not refused";
    } catch (const Qsm::RightError& error) {
        EXPECT_EQ(error.reason, QStringLiteral("Permission denied: ") + RIGHT_TOPOLOGY_CREATE);
    }
    EXPECT_THROW(plain->gates()->addTopoGate(QStringLiteral("refused-gate"), false, {}), Qsm::RightError);

    // A topology loaded by the administrator: the plain user may neither open nor unload it.
    const long long entryId = seededEntry(QStringLiteral("Small lab"));
    // Loaded first, so that the refusals below come from the rights and not from a topology that
    // is not there.
    const auto topology = admin->ctx(admin->topologies()->loadTopology(entryId));
    EXPECT_THROW(plain->topologies()->loadTopology(entryId), Qsm::RightError);
    EXPECT_THROW(plain->topologies()->unloadTopology(topology->getId()), Qsm::RightError);
    // Through his own connection: a request travelling over the administrator's is his.
    const auto seenByPlain = Ice::uncheckedCast<Qsm::TopologyPrx>(plain->client->routed(topology->ice_toString()));
    // The id is one that exists, read with the administrator's rights, so an unknown entity cannot
    // be the cause of the refusal.
    EXPECT_THROW(plain->ctx(seenByPlain)->removeEntity(topology->getEntities().firstKey()), Qsm::RightError);
    // Deleting without the right answers false, unlike loading and unloading, which throw. The
    // check after it shows that the topology is still loaded.
    EXPECT_FALSE(plain->topologies()->deleteTopology(entryId));
    EXPECT_TRUE(admin->topologies()->getTopologies().contains(topology->getId()));
    EXPECT_TRUE(admin->topologies()->unloadTopology(topology->getId()));
}

TEST_F(LiveTopologyTest, CreatorWithoutOtherRightsUsesReloadsAndReadsHisNewTopology)
{
    long long creatorId = 0;
    auto creator = plainUser(QStringLiteral("topology-creator"), &creatorId);
    // The one right he is given. What he may do with the topology below comes from his having
    // created it.
    grantGlobal(creatorId, RIGHT_TOPOLOGY_CREATE);
    const auto manager = creator->topologies();
    const auto topology = creator->ctx(manager->createTopology(QStringLiteral("his own"), QString(), {}));
    ASSERT_TRUE(topology);
    const long long id = topology->getId();
    const long long entryId = topology->getEntry()->id;
    EXPECT_EQ(manager->getTopologyUsers(id), QList<long long>{creatorId});

    // He may change and save it, and read it in the catalog with his own access list.
    Qsm::TopologyLayoutOptions options = topology->getLayoutOptions();
    // One field of a copy is changed and the rest is sent back as read. The 640 is looked for
    // again after the reload.
    options.width = 640;
    topology->setLayoutOptions(options);
    EXPECT_TRUE(manager->saveTopology(id));
    EXPECT_TRUE(creator->topologyCatalog()->getEntries().contains(entryId));
    ASSERT_TRUE(creator->topologyCatalog()->getEntry(entryId));
    QStringList subjects;
    for (const auto& acl : topology->getACLs())
        subjects << acl.subject;
    EXPECT_TRUE(subjects.contains(QStringLiteral("u.%1").arg(creatorId)))
        << subjects.join(QLatin1Char(',')).toStdString();

    // Closed by him and unloaded by the administrator, it loads again from the catalog for him.
    EXPECT_TRUE(manager->closeTopology(id));
    // Needed for a true reload: as long as the topology is loaded, loadTopology() returns the
    // object already there and would read nothing from the catalog.
    EXPECT_TRUE(admin->topologies()->unloadTopology(id));
    const auto again = creator->ctx(manager->loadTopology(entryId));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getLayoutOptions().width, 640);
    // Loading opened it for him again, and the administrator, who unloaded it, is not listed.
    EXPECT_EQ(manager->getTopologyUsers(again->getId()), QList<long long>{creatorId});
    const long long hostEntry = newDomainEntry(QStringLiteral("creator-host"), 1);
    EXPECT_THROW(again->createEntityFromEntryId(hostEntry, nullptr, {}), Qsm::RightError); // not his entry
    // An entry he supplies whole is accepted, and so is a wire without a layout.
    EXPECT_TRUE(again->createEntityFromEntry(std::make_shared<Qsm::WireEntry>(), nullptr, {}).entity);

    // Allowed to clone the administrator's entry, he owns the clone that he puts in.
    EXPECT_EQ(again->createEntityFromClonedEntryId(hostEntry, nullptr, 0), 0);
    // Without the right, cloning answered 0 and did not throw. The present access list is read,
    // extended and written back whole, so the entries already in it are kept.
    auto acls = admin->entityCatalog()->getACLsForCatalogItem(hostEntry);
    // Collects the id of the right to use a clone. It does not include reading the original, as
    // the last check on `hostEntry` shows.
    QList<long long> clone;
    for (const auto& right : admin->client->aclManager()->getRegisteredRights()) {
        if (right->name == ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_CLONE)
            clone << right->id;
    }
    acls.append(Strovex::AccessControlList{QString(), QStringLiteral("u.%1").arg(creatorId), clone, 1});
    ASSERT_TRUE(admin->entityCatalog()->setACLsForCatalogItem(hostEntry, acls));
    // The answer is the clone job's id; the entity comes when the job ends.
    const auto before = again->getEntities();
    // The entities were noted before this call. Noted afterwards, they might already include the
    // clone of a quick job, and the wait below would find nothing new.
    const int cloneJob = again->createEntityFromClonedEntryId(hostEntry, nullptr, 0);
    ASSERT_GT(cloneJob, 0);
    long long cloned = 0;
    // The job id says nothing about the entity, so the new one is found as the key that was not
    // there before. The wire put in earlier is already in `before` and is not mistaken for it.
    ASSERT_TRUE(waitFor([&] {
        const auto now = again->getEntities();
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (!before.contains(it.key()))
                cloned = it.key();
        }
        return cloned != 0;
    })) << "the cloned entity never entered the topology";
    // The clone has a catalog entry of its own, and that one he can read. The original stays
    // hidden from him: getEntry() gives null for it.
    const long long cloneEntry = creator->ctx(again->getEntity(cloned))->getEntry()->id;
    EXPECT_NE(cloneEntry, hostEntry);
    EXPECT_TRUE(creator->entityCatalog()->getEntry(cloneEntry));
    EXPECT_FALSE(creator->entityCatalog()->getEntry(hostEntry));

    // Nobody else gains anything by it.
    auto stranger = plainUser(QStringLiteral("topology-stranger"));
    // Loading is refused with an exception, while reading the catalog entry answers null.
    EXPECT_THROW(stranger->topologies()->loadTopology(entryId), Qsm::RightError);
    EXPECT_FALSE(stranger->topologyCatalog()->getEntry(entryId));
    EXPECT_TRUE(admin->topologies()->deleteTopology(entryId));
}

TEST_F(LiveTopologyTest, LoadBalancingPlacesEveryEntityByBehaviour)
{
    const long long entryId = seededEntry(QStringLiteral("Small lab"));
    const auto topology = admin->ctx(admin->topologies()->loadTopology(entryId));
    ASSERT_TRUE(topology);
    // Counts whatever has an entity layout, so the switch of the small lab is included and the
    // wires are not: 5.
    const int hosts = topology->getLayout().entityLayouts.size();
    const long long pinned = topology->getLayout().entityLayouts.firstKey();
    Qsm::LongDefineInfoMap asked;
    // A request for one entity alone. The answer still has to cover all of them and keep this one
    // on the node asked for.
    asked.insert(pinned, Qsm::DefineInfo{pinned, true, QStringLiteral("node2"), QString()});

    // Packed puts everything not pinned on one node: 4 on node1, with the pinned one on node2.
    const auto packed = topology->computeDefineInfos(asked, Qsm::BalancingBehavior::Packed);
    ASSERT_EQ(packed.size(), hosts);
    EXPECT_EQ(packed.value(pinned).nodeName, QStringLiteral("node2"));
    for (auto it = packed.cbegin(); it != packed.cend(); ++it) {
        EXPECT_EQ(it->entityId, it.key());
        if (it.key() != pinned) {
            EXPECT_EQ(it->nodeName, QStringLiteral("node1"));
        }
    }
    // Balanced: the nodes end up at most one entity apart.
    QMap<QString, int> count;
    // The pinned entity counts as well. Of 5 entities, 3 and 2 pass, while 4 and 1 differ by 3 and
    // fail.
    for (const auto& info : topology->computeDefineInfos(asked, Qsm::BalancingBehavior::Balanced))
        ++count[info.nodeName];
    // With exactly two keys, first() and last() below are the two nodes. With one key they would
    // be the same count, and the difference would be 0 whatever the placing.
    ASSERT_EQ(count.size(), 2);
    EXPECT_LE(std::abs(count.first() - count.last()), 1);
    EXPECT_EQ(topology->getBuildableEntriesForNode(QStringLiteral("node1")).size(), hosts);
    // An unknown node gives an empty answer and no exception.
    EXPECT_TRUE(topology->getBuildableEntriesForNode(QStringLiteral("nowhere")).isEmpty());
    EXPECT_TRUE(admin->topologies()->unloadTopology(topology->getId()));
}

TEST_F(LiveTopologyTest, TopologyGatesAreAddedEditedAndRemovedWithTheirPushes)
{
    const auto gates = admin->gates();
    auto adapter = admin->client->routedAdapter();
    adapter->activate();
    adapters.push_back(adapter);
    // Read before the watcher is made, as in watch(). The name is that of the one gate manager, so
    // it has no id in it.
    const int before = control->subscriptions("topoGateManager");
    // A local, so it is gone when the test body ends, before TearDown() destroys the adapter it
    // uses. Here the editing client receives its own pushes.
    BaseQPrx<Qsm::ProxyTopoGateManager, Qsm::TopoGateManagerPrx> watcher(gates, adapter);
    QStringList seen;
    QObject::connect(watcher.get(), &Qsm::ProxyTopoGateManager::gateAdded, &receiver,
                     [&](Qsm::TopoGateDescriptionPtr gate) { seen << QStringLiteral("added ") + gate->key; });
    QObject::connect(watcher.get(), &Qsm::ProxyTopoGateManager::gateChanged, &receiver,
                     [&](Qsm::TopoGateDescriptionPtr gate) {
                         seen << QStringLiteral("changed %1 %2").arg(gate->key).arg(gate->isHub);
                     });
    QObject::connect(watcher.get(), &Qsm::ProxyTopoGateManager::gateRemoved, &receiver,
                     [&](QString key) { seen << QStringLiteral("removed ") + key; });
    // Three signals are connected, so three subscriptions have to arrive before the first gate is
    // added.
    ASSERT_TRUE(subscribed("topoGateManager", before, 3));

    EXPECT_TRUE(gates->getTopoGates().contains(QStringLiteral("campus-uplink")));
    // The key identifies a gate: adding it again is refused even with other settings, and the gate
    // made first stays.
    gates->addTopoGate(QStringLiteral("gate-x"), false, {QStringLiteral("u.1")});
    EXPECT_THROW(gates->addTopoGate(QStringLiteral("gate-x"), true, {}), Qsm::QsmError);
    // Sets the hub flag and the whole list of subjects anew; the list is read back below in the
    // order given here.
    gates->editTopoGate(QStringLiteral("gate-x"), true, {QStringLiteral("u.1"), QStringLiteral("g.2")});
    const auto gate = gates->getTopoGates().value(QStringLiteral("gate-x"));
    // value() gives null for a key that is not there, so this has to hold before the fields are
    // read.
    ASSERT_TRUE(gate);
    EXPECT_TRUE(gate->isHub);
    EXPECT_FALSE(gate->isUsed);
    QStringList subjects;
    for (const auto& acl : gates->getACLsForKey(QStringLiteral("gate-x")))
        subjects << acl.subject;
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("u.1"), QStringLiteral("g.2")}));
    gates->removeTopoGate(QStringLiteral("gate-x"));
    // Once the gate is gone, removing it and asking for its access list both throw, unlike
    // removeEntity(), which answers false.
    EXPECT_THROW(gates->removeTopoGate(QStringLiteral("gate-x")), Qsm::QsmError);
    EXPECT_THROW(gates->getACLsForKey(QStringLiteral("gate-x")), Qsm::QsmError);
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 3; }));
    // One push for each of the three accepted changes, in their order. The refused second add must
    // not show between them.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("added gate-x"), QStringLiteral("changed gate-x 1"),
                           QStringLiteral("removed gate-x")}));
}

} // namespace
