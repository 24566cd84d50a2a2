// The topology area of the stand-in: topology manager and topology gates, and the
// content of the two seeded topologies.
#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/entityhost.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/topology/topogatemanageri.h"
#include "platform/standin/topology/topologymanageri.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include "strovex/runtime/instance.h"
#include "strovex/server/masteri.h"
#include "strovex/server/usermanageri.h"

#include <QPoint>
#include <QSettings>

namespace Standin {

namespace {

void initTopology(Services& s)
{
    s.topologyManager = std::make_shared<TopologyManagerI>();
    s.topologyManagerPrx = publish<Qsm::TopologyManagerPrx>(s.topologyManager, QStringLiteral("topologyManager"));
    // Whoever may read a loaded topology meets its users, whose names he is then told.
    if (const auto master = Strovex::MasterI::instance(); master && master->userManager()) {
        // The callback holds only a weak pointer, so the user manager does not keep the topology
        // manager alive. Once that is gone, lock() yields null and the caller meets nobody.
        const std::weak_ptr<TopologyManagerI> manager = s.topologyManager;
        master->userManager()->setMetUsers([manager](long long callerId) {
            const auto topologies = manager.lock();
            return topologies ? topologies->usersMetBy(callerId) : QSet<long long>();
        });
    }
    s.topoGates = std::make_shared<TopoGateManagerI>();
    s.topoGatesPrx = publish<Qsm::TopoGateManagerPrx>(s.topoGates, QStringLiteral("topoGateManager"));
}

// Builds the content of one seeded topology entry: entries in an entity catalog folder
// named after it, wires, links (by entry id and plug) and a drawing.
class SeedBuilder
{
public:
    // The catalog folder is made at construction, so it exists even if store() is never reached.
    // Every entry that add() makes goes into it.
    SeedBuilder(Services& s, const QString& folderName)
        : _s(s)
        , _folder(s.entityCatalog->addFolderInternal(folderName, 0))
    {}

    // Answers the new catalog entry's id, or 0 if the catalog refused it. The cards are numbered
    // from 0, and wire() takes these numbers as the domain's plugs.
    long long domain(const QString& name, int netcards, QPoint at)
    {
        auto entry = std::make_shared<Qsm::DomainEntry>();
        entry->type = QStringLiteral("kvm");
        entry->memory = 512 * 1024; // KiB
        entry->vCpu = 1;
        entry->acpi = true;             // an ACPI power-off reaches it
        entry->usbRedirectionCount = 2; // its console offers two USB channels
        entry->operatingSystem.type = QStringLiteral("hvm");
        entry->operatingSystem.arch = QStringLiteral("x86_64");
        for (int i = 0; i < netcards; ++i) {
            Qsm::Netcard card;
            card.index = i;
            card.name = QStringLiteral("eth%1").arg(i);
            card.model = QStringLiteral("virtio");
            // The low 24 bits of _macs fill the last three bytes, two hex digits each: 0x100 gives
            // 52:54:00:00:01:00 and the next card 52:54:00:00:01:01.
            card.macAddress = QStringLiteral("52:54:00:%1:%2:%3")
                                  .arg((_macs >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg((_macs >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg(_macs & 0xff, 2, 16, QLatin1Char('0'));
            ++_macs;
            entry->netcards.insert(i, card);
        }
        return add(entry, name, at);
    }

    long long switchEntry(const QString& name, int ports, QPoint at)
    {
        auto entry = std::make_shared<Qsm::SwitchEntry>();
        entry->ports = ports;
        Qsm::Vlan vlan;
        vlan.id = 10;
        vlan.name = QStringLiteral("users");
        // In VLAN 10 port 0 is tagged and the rest untagged: with 8 ports, ports 1 to 7 are plain
        // user ports.
        for (int port = 0; port < ports; ++port)
            vlan.ports.insert(port, port == 0 ? Qsm::PortTag::Tagged : Qsm::PortTag::Untagged);
        entry->vlan.insert(vlan.id, vlan);
        // Port 0, the trunk, is untagged in VLAN 0: every port is untagged in exactly one VLAN.
        Qsm::Vlan native;
        native.id = 0;
        native.ports.insert(0, Qsm::PortTag::Untagged);
        entry->vlan.insert(native.id, native);
        return add(entry, name, at);
    }

    long long other(const std::shared_ptr<Qsm::EntityEntry>& entry, const QString& name, QPoint at)
    {
        return add(entry, name, at);
    }

    // A wire from (entity, plug) to (entity, plug), with a little link quality.
    void wire(long long from, long long fromPlug, long long to, long long toPlug)
    {
        // Unlike entities, wires never enter the entity catalog: they take an id from nextId() and
        // wait in _wires until store() puts them into the topology entry.
        auto entry = std::make_shared<Qsm::WireEntry>();
        entry->id = nextId();
        entry->uuid = QUuid::createUuid();
        entry->shortName = QStringLiteral("wire%1").arg(_wires.size() + 1);
        entry->longName = entry->shortName;
        // The count is read before the insert, so the first wire is "wire1" with delay 0, the
        // fifth has delay 4 and the sixth starts at 0 again.
        entry->delayLR = entry->delayRL = static_cast<int>(_wires.size() % 5);
        entry->bandwidthLR = entry->bandwidthRL = 12500;
        entry->mtuLR = entry->mtuRL = 1500;
        _wires.insert(entry->id, entry);
        // End 0 of the wire is the "from" side and end 1 the "to" side. With wire entry 50,
        // wire(7, 0, 3, 2) gives "7:0" to "50:0" and "3:2" to "50:1". The wire proxy is null
        // because these links name catalog entries, not running entities; TopologyI::populate()
        // translates them at load.
        _links.append(Qsm::TopologyLink{nullptr, QStringLiteral("%1:%2").arg(from).arg(fromPlug),
                                        QStringLiteral("%1:0").arg(entry->id)});
        _links.append(Qsm::TopologyLink{nullptr, QStringLiteral("%1:%2").arg(to).arg(toPlug),
                                        QStringLiteral("%1:1").arg(entry->id)});
        auto layout = std::make_shared<Qsm::WireLayout>();
        // Places are known only for entities that add() accepted, so the entities must be made
        // before their wires. An unknown id yields the point (0, 0).
        const QPoint a = _places.value(from);
        const QPoint b = _places.value(to);
        layout->fromX = a.x();
        layout->fromY = a.y();
        layout->toX = b.x();
        layout->toY = b.y();
        layout->angleCount = 0;
        _drawing.wireLayouts.insert(entry->id, layout);
    }

    // Has to be the last call on a builder: until then the topology entry holds nothing of the
    // wires, links and drawing collected here. Without a topology entry it writes none of them,
    // though the entities already added stay in the catalog.
    void store(long long topologyEntryId, int width, int height, const QString& color)
    {
        auto entry = _s.topologyCatalog->topologyEntry(topologyEntryId);
        if (!entry)
            return;
        // The entries are read back from the catalog instead of being kept from add(), so that a
        // change made in between, such as the one by recordDisplay(), reaches the topology's copy
        // too.
        for (long long id : qAsConst(_entities)) {
            if (const auto stored = _s.entityCatalog->entityEntry(id))
                entry->entityEntries.insert(id, stored);
        }
        for (auto it = _wires.cbegin(); it != _wires.cend(); ++it)
            entry->wireEntries.insert(it.key(), it.value());
        entry->topologyLinks = _links;
        entry->isPersistent = true;
        _s.topologyCatalog->updateTopologyEntryInternal(entry);
        _drawing.options.width = width;
        _drawing.options.height = height;
        _drawing.options.backgroundColor = color;
        _drawing.options.hasBackgroundImage = false;
        _s.topologyManager->setSavedDrawing(topologyEntryId, _drawing);
    }

private:
    // Sets the entry's names and description, stores it and records its place under the id the
    // catalog gave. A refused entry leaves no trace in the builder, and its 0 is passed on to the
    // caller.
    long long add(const std::shared_ptr<Qsm::EntityEntry>& entry, const QString& name, QPoint at)
    {
        entry->shortName = name;
        entry->longName = name;
        entry->description = QStringLiteral("Seeded");
        const long long id = _s.entityCatalog->addEntityEntry(entry, _folder);
        if (!id)
            return 0;
        _entities.append(id);
        _places.insert(id, at);
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = at.x();
        layout->y = at.y();
        _drawing.entityLayouts.insert(id, layout);
        return id;
    }

    Services& _s;
    long long _folder;
    QList<long long> _entities;
    QMap<long long, QPoint> _places;
    QMap<long long, std::shared_ptr<Qsm::WireEntry>> _wires;
    QList<Qsm::TopologyLink> _links;
    SavedDrawing _drawing;
    // Shared by all builders, so the campus goes on counting where the small lab stopped and no
    // two seeded cards get the same address.
    static int _macs;
};

int SeedBuilder::_macs = 0x100;

// lab-pc2 records its display: two recordings of yesterday, and one more each run.
void recordDisplay(Services& s, long long entryId)
{
    // An id that is unknown or names something other than a domain gives null here, and nothing is
    // recorded.
    auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(s.entityCatalog->entityEntry(entryId));
    if (!entry)
        return;
    entry->displayRecordEnabled = true;
    s.entityCatalog->updateEntityEntryInternal(entry);
    const qint64 hour = 3600 * 1000;
    // The first recording starts 24 hours ago and lasts hour / 6, ten minutes. The second starts
    // an hour after it and lasts a quarter of an hour. If the first cannot be written, the second
    // is not tried.
    const qint64 yesterday = nowMs() - 24 * hour;
    if (!writeDisplayRecord(entryId, 1, yesterday, yesterday + hour / 6)
        || !writeDisplayRecord(entryId, 2, yesterday + hour, yesterday + hour + hour / 4))
        qWarning() << "The sample's display recordings could not be written";
}

// One switch with four PCs, each wired by its only card. PC number i + 1 takes switch port i + 1,
// so ports 1 to 4 are used and the trunk, port 0, stays free.
void seedSmallLab(Services& s, long long topologyEntryId)
{
    SeedBuilder lab(s, QStringLiteral("Small lab"));
    const long long sw = lab.switchEntry(QStringLiteral("lab-switch"), 8, {400, 150});
    for (int i = 0; i < 4; ++i) {
        const long long pc = lab.domain(QStringLiteral("lab-pc%1").arg(i + 1), 1, {100 + i * 200, 450});
        lab.wire(pc, 0, sw, i + 1);
        if (i == 1)
            recordDisplay(s, pc);
    }
    // Demo only (scripts/run's CORVANEL_DEMO_LAB_ENTITIES): grown to that many entities
    // and a fifth as many wires, for trying a large topology as a user.
    const int wanted = qEnvironmentVariableIntValue("CORVANEL_DEMO_LAB_ENTITIES");
    const int side = 80;
    int width = 1000;
    int height = 700;
    // The lab already has five entities, the switch and four PCs, so only a larger number adds
    // any. An unset or non-numeric variable reads as 0 and leaves the lab small.
    if (wanted > 5) {
        QList<long long> added;
        for (int i = 5; i < wanted; ++i)
            added << lab.domain(QStringLiteral("bulk-%1").arg(i), 1, {20 + (i % side) * 145, 800 + (i / side) * 160});
        // Counting starts at the four wires already there, and each new wire joins two neighbours
        // that have not been used yet. For 100 wanted entities, 95 are added and 16 more wires
        // bring the total to 20. The test on i + 1 keeps the last pair inside the list.
        for (int i = 0, wires = 4; wires < wanted / 5 && i + 1 < added.size(); i += 2, ++wires)
            lab.wire(added.at(i), 0, added.at(i + 1), 0);
        // The drawing grows with the grid of 80 columns: 100 entities give a width of 11640 and a
        // height of 960 + 2 * 160 = 1280.
        width = 40 + side * 145;
        height = 960 + (wanted / side + 1) * 160;
    }
    lab.store(topologyEntryId, width, height, QStringLiteral("#ffffff"));
}

// 20 switches of 16 ports, 176 domains with two cards, one of each other kind: 200
// entities, 300 wires.
void seedCampus(Services& s, long long topologyEntryId)
{
    SeedBuilder campus(s, QStringLiteral("Campus"));
    const int switchCount = 20;
    const int ports = 16;
    QList<long long> switches;
    for (int i = 0; i < switchCount; ++i)
        switches << campus.switchEntry(QStringLiteral("campus-sw%1").arg(i + 1, 2, 10, QLatin1Char('0')), ports,
                                       {150 + i * 140, 120});
    int nextPort = 0;
    // Hands out each switch port once, going round the switches before moving to the next port
    // number: call 0 gives switch 0 port 0, call 25 gives switch 5 port 1. The 300 wires end at
    // switch 19 port 14, inside the 16 ports; more than 320 calls would run past them.
    const auto port = [&]() {
        const int n = nextPort++;
        return qMakePair(switches.at(n % switchCount), static_cast<long long>(n / switchCount));
    };
    QList<long long> domains;
    for (int i = 0; i < 176; ++i)
        domains << campus.domain(QStringLiteral("campus-host%1").arg(i + 1, 3, 10, QLatin1Char('0')), 2,
                                 {100 + (i % 22) * 130, 400 + (i / 22) * 180});
    for (long long d : qAsConst(domains)) {
        const auto p = port();
        campus.wire(d, 0, p.first, p.second);
    }
    // Only the first 120 hosts get a wire on their second card; the other 56 keep card 1 free.
    for (int i = 0; i < 120; ++i) {
        const auto p = port();
        campus.wire(domains.at(i), 1, p.first, p.second);
    }
    auto hybrid = std::make_shared<Qsm::HybridNetcardEntry>();
    hybrid->nodeName = QStringLiteral("node1");
    hybrid->plugIndex = QStringLiteral("0");
    auto wifi = std::make_shared<Qsm::WifiAPEntry>();
    wifi->ssid = QStringLiteral("campus");
    wifi->channel = 6;
    auto gate = std::make_shared<Qsm::TopologyGateEntry>();
    gate->networkName = QStringLiteral("campus-uplink");
    auto diode = std::make_shared<Qsm::DiodeEntry>();
    const QList<std::pair<std::shared_ptr<Qsm::EntityEntry>, QString>> others{
        {hybrid, QStringLiteral("campus-uplink-card")},
        {wifi, QStringLiteral("campus-wifi")},
        {gate, QStringLiteral("campus-gate")},
        {diode, QStringLiteral("campus-diode")}};
    int column = 0;
    // Each of the four stands 600 further right, from x = 300 to 2100, below the rows of hosts,
    // and is wired by its plug 0.
    for (const auto& other : others) {
        const long long id = campus.other(other.first, other.second, {300 + column++ * 600, 2000});
        const auto p = port();
        campus.wire(id, 0, p.first, p.second);
    }
    campus.store(topologyEntryId, 3200, 2200, QStringLiteral("#f4f4f4"));
}

// "Standin/topologyStatus/<short name>" = 1, 2 or 3 gives a seeded topology an entity UUID
// conflict, a UUID conflict or a loading error, as the platform reports them (tests).
void applySeededStatuses(Services& s, const QList<long long>& seeded)
{
    const auto framework = Strovex::instance();
    if (!framework)
        return;
    QSettings settings(framework->configFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Standin/topologyStatus"));
    for (const long long id : seeded) {
        const auto entry = s.topologyCatalog->topologyEntry(id);
        // A missing topology, a missing key or a value that is no number all give 0, which lies
        // below the accepted range, so the status is left alone. The range test also keeps the
        // cast to the enum valid.
        const int status = entry ? settings.value(entry->shortName).toInt() : 0;
        if (status >= int(Qsm::TopologyEntryStatus::EntityUuidConflict)
            && status <= int(Qsm::TopologyEntryStatus::LoadingError))
            s.topologyCatalog->setTopologyStatus(id, Qsm::TopologyEntryStatus(status));
    }
}

void seedTopology(Services& s)
{
    // The same text is the networkName of the gate entry that seedCampus() makes. Both gates are
    // added even when there are no catalogs to seed.
    s.topoGates->addGate(QStringLiteral("campus-uplink"), true, {});
    s.topoGates->addGate(QStringLiteral("lab-link"), false, {});
    if (!s.topologyCatalog || !s.entityCatalog)
        return;
    const QList<long long> seeded = s.topologyCatalog->seededTopologyIds();
    // The position in the list decides the content: the first seeded topology becomes the small
    // lab, the second the campus. Further ones get no content here.
    if (seeded.size() > 0)
        seedSmallLab(s, seeded.at(0));
    if (seeded.size() > 1)
        seedCampus(s, seeded.at(1));
    applySeededStatuses(s, seeded);
}

// An object at namespace scope: its constructor runs during static initialisation and hands over
// the two functions, which nothing here calls directly.
AreaRegistrar registrar{Area{"topology", 20, &initTopology, &seedTopology}};

} // namespace

} // namespace Standin
