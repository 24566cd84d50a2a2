// What is saved in a topology stays saved: every kind of entity setting, changed through
// the client model or by a second client, comes back from the master after a save, an
// unload and a load, with the entities' and wires' ids; and an exported topology imports,
// as a cloned one is, as the same network. Against the live stand-in behind the real
// router.

#include "libqsmclient/tests/topologytestsupport.h"

#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "testsupport/icewire.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <QFile>

#include <functional>
#include <memory>

using namespace TopologyTesting;

namespace {

using Entry = Qsm::EntityEntry;

// One setting: what a user changes on one entity, and how it reads back. `round` makes
// each round's value differ from the last.
struct Setting
{
    // Doubles as the key of the test's map of wanted values. That map orders its keys by pointer,
    // so lookups work because both loops read the same static table and so see the same address
    // for a setting.
    const char* what;
    // Looked up in the test's map of entity ids and, for all but "wire", in its map of catalog
    // entry ids, so the spelling must match those keys.
    const char* entity; // "host", "switch", "ap", "gate" or "wire"
    // Edits the entry in place and touches just its own setting. Several settings share one
    // entity, and the later ones are applied on top of the earlier ones.
    std::function<void(Entry&, int round)> set;
    // Turns the setting into text, so that the mirror's entry, the master's entry and the
    // catalog's entry can all be compared with one expected string.
    std::function<QString(const Entry&)> read;
};

// The cast to a reference throws std::bad_cast when the entry is of another type, so a setter
// pointed at the wrong kind of entity stops with an error instead of editing nothing.
template<class T>
T& as(Entry& entry)
{
    return dynamic_cast<T&>(entry);
}
// Chosen for const entries, as in the readers. It gives null for another type, which vlanText and
// cardText turn into a readable message; the short readers in the table dereference it directly
// and rely on the row naming the right entity.
template<class T>
const T* as(const Entry& entry)
{
    return dynamic_cast<const T*>(&entry);
}

// Lists every VLAN of the switch and not just the one set last, so a VLAN that is lost or added by
// mistake changes the text too.
QString vlanText(const Entry& entry)
{
    const auto* sw = as<Qsm::SwitchEntry>(entry);
    if (!sw)
        return QStringLiteral("not a switch");
    QStringList parts;
    for (const Qsm::Vlan& vlan : sw->vlan) {
        QStringList ports;
        // A port becomes its number and a letter: the VLAN of round 1, with port 1 untagged and
        // port 2 tagged, reads as "31 kept-1 [1u 2t]".
        for (auto it = vlan.ports.cbegin(); it != vlan.ports.cend(); ++it)
            ports << QStringLiteral("%1%2").arg(it.key()).arg(it.value() == Qsm::PortTag::Tagged ? "t" : "u");
        parts << QStringLiteral("%1 %2 [%3]").arg(vlan.id).arg(vlan.name, ports.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral("; "));
}

QString cardText(const Entry& entry, long long index)
{
    const auto* domain = as<Qsm::DomainEntry>(entry);
    if (!domain)
        return QStringLiteral("not a domain");
    // Checked first because value() on a missing key returns a default card, which would read as
    // blanks and hide that the card is gone.
    if (!domain->netcards.contains(index))
        return QStringLiteral("no card %1").arg(index);
    const Qsm::Netcard card = domain->netcards.value(index);
    // For the second card in round 1 this gives "eth1 e1000 52:54:00:bb:00:01".
    return QStringLiteral("%1 %2 %3").arg(card.name, card.model, card.macAddress);
}

// The rows are applied in this order, one update each. To cover another setting, add a row whose
// setter gives different values for rounds 1 and 2; otherwise round 2 would pass on what round 1
// left behind.
const QList<Setting>& settings()
{
    // Static, so the setters and the name pointers live on between calls. Values follow from the
    // round: memory is 3072 and then 6144, vCPUs 3 and then 4, the channel 6 and then 11.
    static const QList<Setting> table{
        {"name", "host", [](Entry& e, int round) { e.shortName = QStringLiteral("kept-host-%1").arg(round); },
         [](const Entry& e) { return e.shortName; }},
        {"memory", "host", [](Entry& e, int round) { as<Qsm::DomainEntry>(e).memory = 3 * 1024 * round; },
         [](const Entry& e) { return QString::number(as<Qsm::DomainEntry>(e)->memory); }},
        {"vCPUs", "host", [](Entry& e, int round) { as<Qsm::DomainEntry>(e).vCpu = 2 + round; },
         [](const Entry& e) { return QString::number(as<Qsm::DomainEntry>(e)->vCpu); }},
        {"MAC address", "host",
         [](Entry& e, int round) {
             // The round is padded to two digits, so round 1 gives 52:54:00:aa:00:01. The card is
             // changed in place, and its other members stay as the seeded entry had them.
             as<Qsm::DomainEntry>(e).netcards[0].macAddress = QStringLiteral("52:54:00:aa:00:%1")
                                                                  .arg(round, 2, 10, QLatin1Char('0'));
         },
         [](const Entry& e) { return cardText(e, 0); }},
        {"second card", "host",
         [](Entry& e, int round) {
             Qsm::Netcard card;
             card.index = 1;
             card.name = QStringLiteral("eth1");
             // Round 1 adds card 1; round 2 inserts under the same key and so replaces it, with
             // another model and MAC address, instead of adding a third card.
             card.model = round == 1 ? QStringLiteral("e1000") : QStringLiteral("rtl8139");
             card.macAddress = QStringLiteral("52:54:00:bb:00:%1").arg(round, 2, 10, QLatin1Char('0'));
             as<Qsm::DomainEntry>(e).netcards.insert(1, card);
         },
         [](const Entry& e) { return cardText(e, 1); }},
        {"boot order", "host",
         [](Entry& e, int round) {
             // The list shrinks from two devices to one in round 2, so a save that merged the new
             // list into the old one would show.
             as<Qsm::DomainEntry>(e).bootOrder = round == 1
                 ? QStringList{QStringLiteral("cdrom"), QStringLiteral("vda")}
                 : QStringList{QStringLiteral("network")};
         },
         [](const Entry& e) { return as<Qsm::DomainEntry>(e)->bootOrder.join(QLatin1Char(',')); }},
        {"VLAN", "switch",
         [](Entry& e, int round) {
             Qsm::Vlan vlan;
             // The id is also the map key: round 1 adds VLAN 31 and round 2 adds VLAN 32 beside
             // it. The text expected in round 2 therefore holds both, and losing the first one
             // fails the test.
             vlan.id = 30 + round;
             vlan.name = QStringLiteral("kept-%1").arg(round);
             vlan.ports.insert(1, Qsm::PortTag::Untagged);
             vlan.ports.insert(2, Qsm::PortTag::Tagged);
             as<Qsm::SwitchEntry>(e).vlan.insert(vlan.id, vlan);
         },
         vlanText},
        {"wire delay", "wire",
         [](Entry& e, int round) {
             // The two directions get different values, 10/20 and then 20/40, so that swapping
             // them on the way would be noticed.
             as<Qsm::WireEntry>(e).delayLR = 10 * round;
             as<Qsm::WireEntry>(e).delayRL = 20 * round;
         },
         [](const Entry& e) {
             return QStringLiteral("%1/%2").arg(as<Qsm::WireEntry>(e)->delayLR).arg(as<Qsm::WireEntry>(e)->delayRL);
         }},
        {"wire loss", "wire", [](Entry& e, int round) { as<Qsm::WireEntry>(e).lossLR = 5 * round; },
         [](const Entry& e) { return QString::number(as<Qsm::WireEntry>(e)->lossLR); }},
        {"wire bandwidth", "wire", [](Entry& e, int round) { as<Qsm::WireEntry>(e).bandwidthRL = 1000 * round; },
         [](const Entry& e) { return QString::number(as<Qsm::WireEntry>(e)->bandwidthRL); }},
        {"SSID", "ap", [](Entry& e, int round) { as<Qsm::WifiAPEntry>(e).ssid = QStringLiteral("kept-%1").arg(round); },
         [](const Entry& e) { return as<Qsm::WifiAPEntry>(e)->ssid; }},
        {"channel", "ap", [](Entry& e, int round) { as<Qsm::WifiAPEntry>(e).channel = 1 + 5 * round; },
         [](const Entry& e) { return QString::number(as<Qsm::WifiAPEntry>(e)->channel); }},
        {"gate network", "gate",
         [](Entry& e, int round) {
             as<Qsm::TopologyGateEntry>(e).networkName = QStringLiteral("kept-net-%1").arg(round);
         },
         [](const Entry& e) { return as<Qsm::TopologyGateEntry>(e)->networkName; }},
    };
    // Returned by reference to the one table, so both loops of the test walk identical rows.
    return table;
}

// The value a setting reads after `round` was applied to `entry`.
QString expected(const Setting& setting, const std::shared_ptr<Entry>& entry, int round)
{
    // The setter works on a clone because the entry passed in belongs to the client's mirror.
    // Editing that one would make the later wait for the change succeed at once, with nothing
    // sent.
    auto copy = std::static_pointer_cast<Entry>(entry->ice_clone());
    setting.set(*copy, round);
    // Read back through the setting's own reader and not written out by hand, so whatever the
    // entry already held, such as an earlier VLAN, is part of the expected text.
    return setting.read(*copy);
}

// Helpers to place, change, save and reload entities. A Topology pointer is good until its unload,
// after which the mirror is deleted; ids and the uuid are what a test may carry across. Helpers
// that return a value report failure as 0, null or false, and the caller has to check it.
class SavedSettingsTest : public TopologyFixture<HighIds>
{
protected:
    std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalog() const
    {
        // Reached through the second client's session, so what is read here comes from the master
        // and not from the mirror under test.
        return sync(this->other.master->getEntityCatalogAsync());
    }
    // A catalog entry of its own, a copy of the seeded entry `seed`.
    long long copyOf(const QString& seed, const QString& name) const
    {
        // An unknown seed name gives 0, which is passed on as this helper's failure value.
        const long long seedId = entityEntryId(this->other, seed);
        if (!seedId)
            return 0;
        auto entry = sync(entityCatalog()->getEntityEntryAsync(seedId));
        entry->shortName = name;
        entry->longName = name;
        // Cleared so that the copy does not go to the catalog under the uuid of the entry it was
        // made from.
        entry->uuid = QUuid();
        return sync(entityCatalog()->addEntryAsync(entry));
    }
    // Places entry `entryId` on the topology through the client model.
    qint64 place(Topology* topology, long long entryId, int x)
    {
        // The spy has to exist before createEntity is called, or a signal sent early would be
        // missed and the wait would run out.
        QSignalSpy created(topology, &Topology::entityCreated);
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = x;
        layout->y = 100;
        topology->createEntity(entryId, layout, {});
        if (!waitFor([&] { return created.count() == 1; }))
            return 0;
        // The new entity arrives as the signal's first argument. Its id is returned rather than
        // the pointer, since the id is what the tests follow through a reload.
        const auto* entity = qvariant_cast<QsmClient::Entity*>(created.at(0).at(0));
        return entity ? entity->getId() : 0;
    }
    // An entity or a wire of the client's mirror.
    QsmClient::GenericEntity* entity(Topology* topology, qint64 id) const
    {
        // Entities are tried first and wires second, which lets the loops over the settings treat
        // a wire like any other entity. An id found in neither gives null.
        if (auto* entity = topology->getEntityById(id))
            return entity;
        return topology->getWireById(id);
    }
    // The entry the master's entity holds now.
    std::shared_ptr<Entry> masterEntry(long long topologyId, qint64 entityId) const
    {
        // The topology id must be that of the currently loaded topology. An entity the master does
        // not know comes back as a null proxy and is passed on as a null entry.
        const auto entity = sync(this->other.topology(topologyId)->getEntityAsync(entityId));
        return entity ? sync(entity->getEntryAsync()) : nullptr;
    }
    // Unloads through the client model and loads again with the content; the new mirror.
    Topology* unloadAndLoad(Topology* topology)
    {
        // Taken before the unload, because the topology object is deleted by it and cannot be
        // asked afterwards.
        const QUuid uuid = topology->getUuid();
        QPointer<Topology> gone(topology);
        this->manager()->unloadTopologyByUUID(uuid);
        // Both conditions are needed: the QPointer turns null when the old mirror is destroyed,
        // and the manager must have dropped the uuid, so that the load that follows yields a new
        // mirror and not the old one.
        if (!waitFor([&] { return gone.isNull() && !this->manager()->topologyByUUID(uuid); }, 30000)) {
            // ADD_FAILURE with a null result stands in for ASSERT here, as gtest's fatal
            // assertions work only in functions returning void.
            ADD_FAILURE() << "the unload did not end";
            return nullptr;
        }
        return reopen(uuid);
    }
    Topology* reopen(const QUuid& uuid)
    {
        // Kept apart from the pointer, since the callback may also deliver null; the wait ends on
        // the call itself and the pointer is judged afterwards.
        bool called = false;
        Topology* again = nullptr;
        this->manager()->loadTopologyByUUID(uuid, [&](Topology* t) {
            called = true;
            again = t;
        });
        // The order counts: the callback must have come and brought a topology before its content
        // can be loaded. Without the content there would be no entities or wires to compare.
        if (!waitFor([&] { return called; }, 30000) || !again || !this->loadContent(again)) {
            ADD_FAILURE() << "the topology did not load again";
            return nullptr;
        }
        return again;
    }
    bool save(Topology* topology)
    {
        bool done = false;
        bool ok = false;
        this->manager()->saveTopology(
            topology,
            [&](QUuid, bool result, QString) {
                done = true;
                ok = result;
            },
            QByteArray());
        // True needs both the callback and a good result in it; a save that never answers counts
        // as failed.
        return waitFor([&] { return done; }, 30000) && ok;
    }
};

// Each kind of setting, changed through the client model (as the properties dialog
// sends it), saved and then read back after an unload and a load: from the master's
// entities, from the entity catalog, and from the client's new mirror. A second round
// does the same with the changes, the save and the unload made by a second client.
TEST_F(SavedSettingsTest, EverySettingSurvivesSaveUnloadAndLoad)
{
    ASSERT_TRUE(this->startLoaded());
    // Each role gets a catalog entry of its own, so that the changes below land on these copies
    // and the seeded entries keep their values.
    QMap<QString, long long> entries{{QStringLiteral("host"), this->copyOf("debian-server", "kept-host")},
                                     {QStringLiteral("switch"), this->copyOf("core-switch", "kept-switch")},
                                     {QStringLiteral("ap"), this->copyOf("office-ap", "kept-ap")},
                                     {QStringLiteral("gate"), this->copyOf("lab-gate", "kept-gate")}};
    auto* catalog = Session::instance()->entityEntryCatalog();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        ASSERT_TRUE(it.value()) << it.key().toStdString();
        // The entries were added by the second client, so the client's own catalog learns of them
        // a little later. Placing one waits for that.
        ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(it.value()); })) << it.key().toStdString();
    }
    Topology* topology = this->create(QStringLiteral("Kept settings"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(this->loadContent(topology));
    const QUuid uuid = topology->getUuid();
    QMap<QString, qint64> ids; // entity ids by role
    int x = 100;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // The map is walked in key order, so ap, gate, host and switch land at x = 250, 400, 550
        // and 700.
        ids.insert(it.key(), this->place(topology, it.value(), x += 150));
        ASSERT_TRUE(ids.value(it.key())) << it.key().toStdString();
    }
    QSignalSpy wireCreated(topology, &Topology::wireCreated);
    auto wireLayout = std::make_shared<Qsm::WireLayout>();
    wireLayout->fromX = 250;
    wireLayout->toX = 400;
    wireLayout->fromY = wireLayout->toY = 100;
    // A wire end is given as entity id and plug, here plug 0 of the host and plug 1 of the switch.
    // Once made, the wire's entry names its ends by short name instead, as the checks after the
    // reload show.
    topology->addWire(wireLayout, QStringLiteral("%1:0").arg(ids.value("host")),
                      QStringLiteral("%1:1").arg(ids.value("switch")));
    ASSERT_TRUE(waitFor([&] { return wireCreated.count() == 1; }));
    ids.insert(QStringLiteral("wire"), qvariant_cast<QsmClient::WireEntity*>(wireCreated.at(0).at(0))->getId());
    // Noted before the first reload, to tell a wire that kept its catalog entry from one that was
    // given a new one.
    const long long wireEntryId = topology->getWireById(ids.value("wire"))->getEntry()->getID();

    // The rounds build on each other: round 2 starts from the topology that round 1 saved and
    // reloaded, with all its changes.
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round == 1 ? "through the client model" : "by a second client");
        const long long topologyId = topology->topologyId();
        QMap<const char*, QString> want;
        for (const Setting& setting : settings()) {
            SCOPED_TRACE(setting.what);
            QsmClient::GenericEntity* entity = this->entity(topology, ids.value(setting.entity));
            ASSERT_TRUE(entity);
            // Must come before the change is sent, because it is worked out from the entry as the
            // mirror holds it now.
            want.insert(setting.what, expected(setting, entity->getEntry()->entityEntry(), round));
            if (round == 1) {
                // A copy of the entity's entry, edited and sent as the properties dialog does.
                std::unique_ptr<QsmClient::CatalogItem> copy(entity->getEntry()->duplicateCatalogItem(nullptr));
                // The copy carries the whole entry, not just the edited member. Had an earlier
                // change to this entity not reached the mirror yet, sending the copy would put the
                // old value back; hence the wait at the end of each pass.
                auto* edited = qobject_cast<QsmClient::EntityEntry*>(copy.get());
                ASSERT_TRUE(edited);
                setting.set(*edited->entityEntry(), round);
                entity->updateEntry(edited);
            } else {
                // Here the entry is fetched from the master and sent back by the second client, so
                // the mirror can learn of the change only from the master.
                const auto remote = sync(this->other.topology(topologyId)->getEntityAsync(entity->getId()));
                auto entry = sync(remote->getEntryAsync());
                setting.set(*entry, round);
                ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
            }
            // Each change reaches the client's mirror before the next one is made.
            EXPECT_TRUE(waitFor([&] {
                // The entity is looked up again on each poll, so no pointer from before the update
                // is relied on.
                auto* now = this->entity(topology, ids.value(setting.entity));
                return now && setting.read(*now->getEntry()->entityEntry()) == want.value(setting.what);
            })) << "the change did not reach the mirror";
        }
        EXPECT_TRUE(waitFor([&] { return sync(this->remote(topology)->isModifiedAsync()); }))
            << "changed entries leave the topology modified";

        if (round == 1) {
            ASSERT_TRUE(this->save(topology));
            // The old pointer is replaced in the same statement, since the mirror it named no
            // longer exists.
            topology = this->unloadAndLoad(topology);
        } else {
            ASSERT_TRUE(sync(this->other.manager->saveTopologyAsync(topologyId)));
            // Set up before the unload is asked for, while the mirror surely still exists. This
            // client did not ask for the unload, so the mirror's deletion is the sign that the
            // master's notice arrived.
            QPointer<Topology> gone(topology);
            ASSERT_TRUE(sync(this->other.manager->unloadTopologyAsync(topologyId)));
            ASSERT_TRUE(waitFor([&] { return gone.isNull(); }, 30000)) << "the unload push did not arrive";
            topology = this->reopen(uuid);
        }
        ASSERT_TRUE(topology);

        // The same entities and wire, with the same ids, and the wire still plugged.
        EXPECT_EQ(topology->getEntities(false).size(), 4);
        ASSERT_EQ(topology->getWires().size(), 1);
        QsmClient::GenericEntity* wire = topology->getWireById(ids.value("wire"));
        ASSERT_TRUE(wire) << "the wire came back with another id";
        EXPECT_EQ(wire->getEntry()->getID(), wireEntryId);
        auto* plugged = qobject_cast<QsmClient::WireEntity*>(wire);
        ASSERT_TRUE(plugged);
        // The label has to follow the rename made by the "name" setting: after round 1 it is
        // "kept-host-1:0", while the switch, which is never renamed, still gives "kept-switch:1".
        EXPECT_EQ(plugged->wireEntry()->getFromEntity(),
                  QStringLiteral("%1:0").arg(topology->getEntityById(ids.value("host"))->getShortName()));
        EXPECT_EQ(plugged->wireEntry()->getToEntity(),
                  QStringLiteral("%1:1").arg(topology->getEntityById(ids.value("switch"))->getShortName()));

        // A second pass, after all changes and the reload, so that a setting overwritten by a
        // later one on the same entity is caught as well.
        for (const Setting& setting : settings()) {
            SCOPED_TRACE(setting.what);
            const qint64 id = ids.value(setting.entity);
            QsmClient::GenericEntity* entity = this->entity(topology, id);
            ASSERT_TRUE(entity) << setting.entity << " came back with another id";
            EXPECT_EQ(setting.read(*entity->getEntry()->entityEntry()), want.value(setting.what)) << "client mirror";
            // Asks with the id of the reloaded topology and not with the one noted at the start of
            // the round, which belonged to the mirror before the unload.
            const auto held = this->masterEntry(topology->topologyId(), id);
            ASSERT_TRUE(held);
            EXPECT_EQ(setting.read(*held), want.value(setting.what)) << "master's entity";
            // The wire was not made from an entry in the entries map, so there is no id to look up
            // for it. The wrapping in QLatin1String compares the text; two bare char pointers
            // would be compared by address.
            if (QLatin1String(setting.entity) != QLatin1String("wire")) {
                const auto stored = sync(this->entityCatalog()->getEntityEntryAsync(entries.value(setting.entity)));
                ASSERT_TRUE(stored);
                EXPECT_EQ(setting.read(*stored), want.value(setting.what)) << "entity catalog";
            }
        }
        // The counterpart of the check before the save: loading saved content must not itself
        // count as a change.
        EXPECT_FALSE(sync(this->remote(topology)->isModifiedAsync()));
    }
}

// An entry with what only its catalog gives it (identity, place, dates) cleared.
std::shared_ptr<Entry> withoutIdentity(const std::shared_ptr<Entry>& entry)
{
    // Cloned because the entry belongs to a loaded mirror, which must not lose its ids. All
    // members not cleared below stay and so take part in the comparison.
    auto copy = std::static_pointer_cast<Entry>(entry->ice_clone());
    copy->id = 0;
    copy->hsetid = 0;
    copy->uuid = QUuid();
    copy->path.clear();
    copy->parentID = 0;
    copy->creationDate = copy->modificationDate = 0;
    return copy;
}

// For an entity in an odd column, such as the first one at x = 290, the text starts with "290,380"
// and ends with "#aa2200 custom 1". A missing layout reads as "none", so it differs from a default
// one.
QString layoutText(const std::shared_ptr<Qsm::EntityLayout>& l)
{
    return l ? QStringLiteral("%1,%2 label %3 %4 custom %5")
                   .arg(l->x)
                   .arg(l->y)
                   .arg(int(l->labelPolicy))
                   .arg(l->color)
                   .arg(l->applyCustomColor)
             : QStringLiteral("none");
}

QString wireLayoutText(const std::shared_ptr<Qsm::WireLayout>& l)
{
    // The first wire of buildNetwork starts as "101,200-300,201 angles 1" and ends with its
    // colour, "#0010ff".
    return l ? QStringLiteral("%1,%2-%3,%4 angles %5 label %6 %7")
                   .arg(l->fromX)
                   .arg(l->fromY)
                   .arg(l->toX)
                   .arg(l->toY)
                   .arg(l->angleCount)
                   .arg(int(l->labelPolicy))
                   .arg(l->color)
             : QStringLiteral("none");
}

// A wire end's label "entity name:plug", "free" for a free end.
QString namedEnd(const QString& end) { return end.isEmpty() ? QStringLiteral("free") : end; }

// Filled by buildNetwork and handed to expectSameNetwork, which takes from it what cannot be read
// from the copy alone.
struct Network
{
    QUuid uuid;
    QByteArray image; // its background
    int entities = 0;
};

// A test first calls buildNetwork, which leaves the topology saved and unloaded, then has a copy
// made, and last calls expectSameNetwork. Both helpers return void so that they can use ASSERT;
// such a failure leaves just the helper, so the tests wrap the calls in ASSERT_NO_FATAL_FAILURE to
// stop as well.
class SameNetworkTest : public SavedSettingsTest
{
protected:
    // Saves and unloads topology `name`, made with an entity of every kind, wires plugged
    // between them, labels and colours, a size, a background colour and image.
    void buildNetwork(const QString& name, Network* made)
    {
        // Seeded entry and the name for its copy. The names must differ from each other, since
        // entities and wires are matched by name later on.
        const QList<QPair<QString, QString>> kinds{{"debian-server", "exp-host"},  {"core-switch", "exp-switch"},
                                                   {"office-ap", "exp-ap"},        {"lab-gate", "exp-gate"},
                                                   {"one-way-diode", "exp-diode"}, {"uplink-node1", "exp-card"}};
        auto* catalog = Session::instance()->entityEntryCatalog();
        Topology* topology = this->create(name);
        ASSERT_TRUE(topology);
        ASSERT_TRUE(this->loadContent(topology));
        made->uuid = topology->getUuid();
        QMap<QString, qint64> ids;
        int column = 0;
        for (const auto& kind : kinds) {
            const long long entryId = this->copyOf(kind.first, kind.second);
            ASSERT_TRUE(entryId) << kind.first.toStdString();
            ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(entryId); }));
            QSignalSpy created(topology, &Topology::entityCreated);
            auto layout = std::make_shared<Qsm::EntityLayout>();
            // Columns run from x = 120 to 970. Even and odd ones differ in height, label policy,
            // colour and the custom colour flag, so a layout given to the wrong entity or reset to
            // defaults shows.
            layout->x = 120 + 170 * column;
            layout->y = column % 2 ? 380 : 160;
            layout->labelPolicy = column % 2 ? Qsm::LabelPolicy::ForceShow : Qsm::LabelPolicy::ForceHide;
            layout->color = column % 2 ? QStringLiteral("#aa2200") : QStringLiteral("#0022aa");
            layout->applyCustomColor = column % 2;
            ++column;
            topology->createEntity(entryId, layout, {});
            ASSERT_TRUE(waitFor([&] { return created.count() == 1; }));
            ids.insert(kind.second, qvariant_cast<QsmClient::Entity*>(created.at(0).at(0))->getId());
        }
        QSignalSpy wireCreated(topology, &Topology::wireCreated);
        int port = 1;
        // Each of the other five entities is joined by its plug 0 to a switch plug of its own, 1
        // to 5.
        for (const char* end : {"exp-host", "exp-ap", "exp-gate", "exp-diode", "exp-card"}) {
            auto layout = std::make_shared<Qsm::WireLayout>();
            // Position, angle count and colour follow the port, so the wires can be told apart:
            // port 3 runs from 103,200 to 300,203 with 0 angles and colour "#0030ff".
            layout->fromX = 100 + port;
            layout->fromY = 200;
            layout->toX = 300;
            layout->toY = 200 + port;
            layout->angleCount = port % 3;
            layout->color = QStringLiteral("#00%1ff").arg(port * 10);
            topology->addWire(layout, QStringLiteral("%1:0").arg(ids.value(end)),
                              QStringLiteral("%1:%2").arg(ids.value("exp-switch")).arg(port));
            ++port;
        }
        // The five requests are sent without waiting in between, and the one spy counts them all.
        ASSERT_TRUE(waitFor([&] { return wireCreated.count() == 5; }));

        const QString source = QsmClient::privateCacheFolder(QStringLiteral("upload-source"))
            + QStringLiteral("/bg.png");
        // The returned bytes are kept as the reference that the copy's downloaded background is
        // compared with.
        made->image = writeUploadSource(source, 40000);
        QSignalSpy options(topology, &Topology::topologyLayoutOptionsChanged);
        topology->uploadBackground(source);
        ASSERT_TRUE(waitFor([&] { return options.count() == 1; }, 30000)) << "the background was not taken";
        // Copied after the upload has been taken, so that sending the whole structure back keeps
        // what the upload changed in it, such as the mark that there is a background.
        Qsm::TopologyLayoutOptions size = topology->layout().options;
        size.width = 1300;
        size.height = 900;
        size.backgroundColor = QStringLiteral("#ddeeff");
        sync(this->remote(topology)->setLayoutOptionsAsync(size));
        // Waits until the new size is back in the mirror, so the save comes after the options have
        // taken effect.
        ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == 1300; }));
        topology->removeTempBackground();
        ASSERT_TRUE(this->save(topology));
        QPointer<Topology> closing(topology);
        this->manager()->unloadTopologyByUUID(made->uuid);
        // The copy is then made from the saved state, with no loaded topology behind it.
        ASSERT_TRUE(waitFor([&] { return closing.isNull(); }, 30000));
        made->entities = int(kinds.size());
    }

    // Topology `copyUuid` is the network `made`, member by member with ids aside, and
    // loading it logs neither a warning nor an error.
    void expectSameNetwork(const Network& made, const QUuid& copyUuid)
    {
        // Opened before the message capture starts, so that messages from loading the original are
        // not held against the copy.
        Topology* original = this->reopen(made.uuid);
        ASSERT_TRUE(original);
        Topology* copied = nullptr;
        {
            MessageCapture capture;
            copied = this->reopen(copyUuid);
            ASSERT_TRUE(copied);
            // As the editor does once the options say the topology has a background.
            ASSERT_TRUE(copied->layout().options.hasBackgroundImage);
            copied->downloadBackground();
            ASSERT_TRUE(waitFor(
                [&] {
                    // Read anew on each poll. A file that is missing or half written does not
                    // match and is simply tried again until the bytes are equal or the time runs
                    // out.
                    QFile file(copied->getBackgroundTempPath());
                    return file.open(QIODevice::ReadOnly) && file.readAll() == made.image;
                },
                30000))
                << "the copy's background differs";
            // Checked while the capture is still in scope; it covers the copy's load and its
            // background download.
            EXPECT_EQ(capture.texts(QtWarningMsg), QStringList());
            EXPECT_EQ(capture.texts(QtCriticalMsg), QStringList());
        }
        EXPECT_NE(copied->getUuid(), made.uuid);

        const Qsm::TopologyLayoutOptions a = original->layout().options;
        const Qsm::TopologyLayoutOptions b = copied->layout().options;
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.backgroundColor, a.backgroundColor);
        EXPECT_TRUE(b.hasBackgroundImage);

        Ice::CommunicatorHolder ice(Ice::initialize());
        // Comparing the encoded form covers all members of the entry, including those not named in
        // this test, and needs no change when an entry type gains one. Identity is cleared first,
        // since it has to differ.
        const auto bytes = [&](const std::shared_ptr<Entry>& entry) {
            return CorvanelTest::encodeEncaps(ice.communicator(), withoutIdentity(entry));
        };
        QMap<QString, QsmClient::GenericEntity*> copies;
        for (auto* entity : copied->getEntities(false))
            copies.insert(entity->getShortName(), entity);
        // Entities sharing a name would collapse into one map key, so this count catches
        // duplicates as well as missing entities.
        ASSERT_EQ(copies.size(), made.entities);
        for (auto* entity : original->getEntities(false)) {
            SCOPED_TRACE(entity->getShortName().toStdString());
            auto* copy = copies.value(entity->getShortName());
            ASSERT_TRUE(copy);
            EXPECT_NE(copy->getEntry()->getID(), entity->getEntry()->getID()) << "the copy shares the original's entry";
            EXPECT_EQ(bytes(copy->getEntry()->entityEntry()), bytes(entity->getEntry()->entityEntry()));
            EXPECT_EQ(layoutText(qobject_cast<QsmClient::Entity*>(copy)->layout()),
                      layoutText(qobject_cast<QsmClient::Entity*>(entity)->layout()));
        }
        // Wires by the names of what they join.
        const auto wiresOf = [&](Topology* t) {
            // A key looks like "exp-host:0 - exp-switch:1". It is built from names and plugs,
            // which a copy keeps, and not from ids, which it does not.
            QMap<QString, QsmClient::WireEntity*> wires;
            for (auto* generic : t->getWires()) {
                auto* wire = qobject_cast<QsmClient::WireEntity*>(generic);
                if (wire)
                    wires.insert(namedEnd(wire->wireEntry()->getFromEntity()) + QStringLiteral(" - ")
                                     + namedEnd(wire->wireEntry()->getToEntity()),
                                 wire);
            }
            return wires;
        };
        const auto originalWires = wiresOf(original);
        const auto copyWires = wiresOf(copied);
        // Also makes sure that the loop below has something to compare; two empty maps would
        // otherwise agree.
        ASSERT_EQ(originalWires.size(), 5);
        EXPECT_EQ(copyWires.keys(), originalWires.keys());
        for (auto it = originalWires.cbegin(); it != originalWires.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            auto* copy = copyWires.value(it.key());
            ASSERT_TRUE(copy);
            EXPECT_EQ(bytes(copy->getEntry()->entityEntry()), bytes(it.value()->getEntry()->entityEntry()));
            EXPECT_EQ(wireLayoutText(copy->layout()), wireLayoutText(it.value()->layout()));
        }
        original->removeTempBackground();
        copied->removeTempBackground();
    }
};

// An exported topology imported under another name is the same network.
TEST_F(SameNetworkTest, AnExportedTopologyImportsAsTheSameNetwork)
{
    ASSERT_TRUE(this->startLoaded());
    Network made;
    ASSERT_NO_FATAL_FAILURE(this->buildNetwork(QStringLiteral("Exported lab"), &made));

    // Exported as the topology catalog's export panel asks for it: the topology and the
    // entries of its entities.
    const long long entryId = this->other.entryId(QStringLiteral("Exported lab"));
    // The saved catalog entry lists the entries of the topology's entities, from which the
    // descriptor is filled.
    const auto saved = sync(this->other.catalog->getTopologyEntryAsync(entryId));
    auto descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    descriptor->name = QStringLiteral("Exported lab archive");
    Qsm::TopologyDescriptor described{};
    described.shortName = saved->shortName;
    described.uuid = saved->uuid;
    // Every entry goes in twice: as a descriptor of its own in the archive, and by uuid in the
    // topology's description, which ties the two together.
    for (const auto& entry : saved->entityEntries) {
        Qsm::EntityDescriptor entity{};
        entity.uuid = entry->uuid;
        entity.shortName = entry->shortName;
        // ice_id is virtual, so this names the entry's actual type, for example that of a switch,
        // and not the base type of the list.
        entity.typeId = QString::fromStdString(entry->ice_id());
        entity.fileType = Qsm::FileType::FOLDER;
        descriptor->entities.append(entity);
        described.entityUuids.append(entry->uuid.toString(QUuid::WithoutBraces));
    }
    // Appended after the loop because append stores a copy; uuids added to the local structure
    // later would not be in the archive's descriptor.
    descriptor->topologies.append(described);
    bool exported = false;
    bool exportDone = false;
    // The export goes through the client's importer, while the import below is asked for by the
    // second client.
    Session::instance()->catalogImporter()->exportTopology(descriptor, false, [&](bool ok, QString) {
        exportDone = true;
        exported = ok;
    });
    ASSERT_TRUE(waitFor([&] { return exportDone; }, 30000));
    ASSERT_TRUE(exported);

    const auto importer = sync(this->other.master->getCatalogImporterAsync());
    std::shared_ptr<Qsm::ImportableArchive> archive;
    // The archive is found by the name given to the descriptor above; entries without a descriptor
    // are passed over.
    for (const auto& offered : sync(importer->getArchiveListAsync())) {
        if (offered->descriptor && offered->descriptor->name == descriptor->name)
            archive = offered;
    }
    ASSERT_TRUE(archive);
    // A positive result means that the job was created, not that it is finished, so the new
    // topology's name is then awaited in the catalog.
    ASSERT_GT(sync(importer->createImportJobAsync(archive, QStringLiteral("local"), QStringLiteral("local"),
                                                  {Qsm::ImportOptions{QStringLiteral("Exported lab imported"), {}, 0}})),
              0);
    ASSERT_TRUE(waitFor([&] { return this->other.entryId(QStringLiteral("Exported lab imported")) != 0; }, 30000))
        << "the import made no topology";

    ASSERT_NO_FATAL_FAILURE(this->expectSameNetwork(made, this->other.uuid(QStringLiteral("Exported lab imported"))));
}

// A clone of a saved topology, as the topology catalog's Clone asks for it, is the same
// network with entries of its own.
TEST_F(SameNetworkTest, AClonedTopologyIsTheSameNetwork)
{
    ASSERT_TRUE(this->startLoaded());
    Network made;
    ASSERT_NO_FATAL_FAILURE(this->buildNetwork(QStringLiteral("Cloned lab"), &made));
    const long long entryId = this->other.entryId(QStringLiteral("Cloned lab"));
    ASSERT_TRUE(entryId);
    // The MAC addresses must be kept, since the network cards are part of the bytes compared
    // later. The full clone is what gives the copy catalog entries of its own, which
    // expectSameNetwork checks by their ids.
    ASSERT_GT(sync(this->other.catalog->cloneTopologyAsync(entryId, Qsm::EntryCloneType::FullClone,
                                                           Qsm::EntityCloneJobFlags::KeepMacAddresses,
                                                           {QStringLiteral("Cloned lab copy")}, false, nullptr)),
              0);
    // As with the import, the call returns before the work is done; the entry appearing under the
    // new name is the sign to go on.
    ASSERT_TRUE(waitFor([&] { return this->other.entryId(QStringLiteral("Cloned lab copy")) != 0; }, 30000))
        << "the clone made no topology";
    ASSERT_NO_FATAL_FAILURE(this->expectSameNetwork(made, this->other.uuid(QStringLiteral("Cloned lab copy"))));
}

} // namespace
