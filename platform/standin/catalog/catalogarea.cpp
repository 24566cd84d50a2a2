// The catalog area of the stand-in: its servants, and the sample catalog (folders,
// entity entries of every kind, the two topology entries whose content the topology
// area fills).

#include "platform/standin/catalog/diskfiles.h"
#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/entrymakeri.h"
#include "platform/standin/catalog/entrypropertiesmanageri.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QSet>

namespace Standin {

namespace {

// Used twice: disk() states it as the size of what is not a cdrom, and domain() asks for image
// files of this many bytes by default, 65536.
constexpr long long seededDiskBytes = 64 * 1024;

// "debian-server"'s image: CORVANEL_STANDIN_SERVER_DISK_BYTES when set (a download
// benchmark's large file), else as small as the others.
long long serverDiskBytes()
{
    // toLongLong clears ok for an unset, empty or non-numeric variable, so these fall back to the
    // small size like zero and negative numbers do. "1048576" gives 1048576, while "1M" gives
    // 65536.
    bool ok = false;
    const long long bytes = qEnvironmentVariable("CORVANEL_STANDIN_SERVER_DISK_BYTES").toLongLong(&ok);
    return ok && bytes > 0 ? bytes : seededDiskBytes;
}

// Makes each servant, keeps it in the shared Services and publishes it under its name, storing the
// proxy beside it. seedCatalog dereferences s.entityCatalog and s.topologyCatalog without a check,
// so this has to run first on the same Services.
void initCatalog(Services& s)
{
    s.entityCatalog = std::make_shared<EntityCatalogI>();
    s.entityCatalogPrx = publish<Qsm::EntityCatalogPrx>(s.entityCatalog, QStringLiteral("entityCatalog"));
    s.topologyCatalog = std::make_shared<TopologyCatalogI>();
    s.topologyCatalogPrx = publish<Qsm::TopologyCatalogPrx>(s.topologyCatalog, QStringLiteral("topologyCatalog"));
    s.entryProperties = std::make_shared<EntryPropertiesManagerI>();
    s.entryPropertiesPrx = publish<Qsm::EntryPropertiesManagerPrx>(s.entryProperties, QStringLiteral("entryProperties"));
    s.entryMaker = std::make_shared<EntryMakerI>();
    s.entryMakerPrx = publish<Qsm::EntryMakerPrx>(s.entryMaker, QStringLiteral("entryMaker"));
    s.macAddresses = std::make_shared<MacAddressManagerI>();
    s.macAddressesPrx = publish<Qsm::MacAddressManagerPrx>(s.macAddresses, QStringLiteral("macAddresses"));
}

// Works for an entry type that has the three text fields. The short and long names start out
// equal; callers set the kind's own fields through the returned pointer before they hand the entry
// to a catalog.
template<class T>
std::shared_ptr<T> named(const QString& name, const QString& description = QString())
{
    auto entry = std::make_shared<T>();
    entry->shortName = name;
    entry->longName = name;
    entry->description = description;
    return entry;
}

// The index names the card (1 gives "eth1") and is also the key under which domain() stores it, so
// the cards of one domain need different indexes.
Qsm::Netcard card(long long index, const QString& mac, const QString& model = QStringLiteral("virtio"))
{
    Qsm::Netcard c;
    c.index = index;
    c.macAddress = mac;
    c.name = QStringLiteral("eth%1").arg(index);
    c.model = model;
    return c;
}

// Only the exact device text "cdrom" selects the sata bus, the raw format and sizes of -1; any
// other device is described as a virtio qcow2 disk. This fills in the description alone: the image
// file is asked for in domain().
Qsm::Disk disk(const QString& target, const QString& source, const QString& device = QStringLiteral("disk"))
{
    Qsm::Disk d;
    d.type = QStringLiteral("file");
    d.device = device;
    d.source = source;
    d.target = target;
    d.bus = device == QLatin1String("cdrom") ? QStringLiteral("sata") : QStringLiteral("virtio");
    d.driverName = QStringLiteral("qemu");
    d.format = device == QLatin1String("cdrom") ? QStringLiteral("raw") : QStringLiteral("qcow2");
    d.size = device == QLatin1String("cdrom") ? -1 : seededDiskBytes;
    // The LL suffix makes the whole product 64-bit: 8589934592 does not fit a 32-bit int.
    d.virtualSize = device == QLatin1String("cdrom") ? -1 : 8LL * 1024 * 1024 * 1024;
    return d;
}

// Builds a whole machine from a few choices. The type "lxc" gives a container, with an "exe"
// system, no machine name and no ACPI or APIC; any other type gets the "hvm" settings. An empty
// image leaves the domain without disk and boot order. Memory is in KiB, so 2097152 is 2 GiB.
std::shared_ptr<Qsm::DomainEntry> domain(const QString& name, const QString& type, int memoryKiB, int cpus,
                                         const QList<Qsm::Netcard>& cards, const QString& image,
                                         long long imageBytes = seededDiskBytes)
{
    auto d = named<Qsm::DomainEntry>(name);
    d->type = type;
    d->memory = memoryKiB;
    d->vCpu = cpus;
    d->operatingSystem.type = type == QLatin1String("lxc") ? QStringLiteral("exe") : QStringLiteral("hvm");
    d->operatingSystem.arch = QStringLiteral("x86_64");
    d->operatingSystem.machine = type == QLatin1String("lxc") ? QString() : QStringLiteral("pc");
    d->acpi = d->apic = type != QLatin1String("lxc");
    d->graphics.keymap = QStringLiteral("en-us");
    d->video.modelType = QStringLiteral("virtio");
    d->inputs = {Qsm::Input{QStringLiteral("tablet"), QStringLiteral("usb")}};
    d->usbControllerType = QStringLiteral("USB 2");
    for (const auto& c : cards)
        d->netcards.insert(c.index, c);
    if (!image.isEmpty()) {
        d->disks = {disk(QStringLiteral("vda"), image)};
        // disk() has already put in the seeded size. It is replaced before ensureDiskImage
        // receives the disk, so the size in the entry and the bytes asked for agree when
        // serverDiskBytes() returns a larger number.
        d->disks.first().size = imageBytes;
        d->bootOrder = {QStringLiteral("vda")};
        ensureDiskImage(d->disks.first(), imageBytes);
    }
    // False for alpine-container, the one domain seeded with an empty image name.
    d->hasResources = !image.isEmpty();
    return d;
}

// The id is held in the VLAN and again as its key in the switch's map; callers pass the same
// number to both.
Qsm::Vlan vlan(int id, const QString& name, const QMap<int, Qsm::PortTag>& ports)
{
    Qsm::Vlan v;
    v.id = id;
    v.name = name;
    v.ports = ports;
    return v;
}

// VLAN 0 as a new switch holds it: every port untagged in no other VLAN, untagged here.
void untagRestInVlanZero(Qsm::SwitchEntry& sw)
{
    // Tagged membership does not count here, so a port that is only tagged elsewhere still lands
    // in VLAN 0. With 8 ports and VLAN 1 holding 0 and 1 untagged, VLAN 0 gets 2 to 7. Call it
    // once the port count and the other VLANs are set: it adds ports to VLAN 0 and takes none out.
    QSet<int> untagged;
    for (const Qsm::Vlan& each : sw.vlan)
        for (auto port = each.ports.cbegin(); port != each.ports.cend(); ++port)
            if (port.value() == Qsm::PortTag::Untagged)
                untagged.insert(port.key());
    // The subscript creates VLAN 0 when the switch has none, which is why its id is set
    // afterwards. For the hub, which has no other VLAN, it becomes the only one and holds ports 0
    // to 3.
    Qsm::Vlan& zero = sw.vlan[0];
    zero.id = 0;
    for (int port = 0; port < sw.ports; ++port)
        if (!untagged.contains(port))
            zero.ports.insert(port, Qsm::PortTag::Untagged);
}

// Gives both directions the same values; a caller wanting them to differ overwrites one side
// afterwards. The five numbers are all plain ints, so swapping two of them still compiles.
std::shared_ptr<Qsm::WireEntry> wire(const QString& name, int loss, int delay, int dup, int bandwidth, int mtu)
{
    auto w = named<Qsm::WireEntry>(name);
    w->lossLR = w->lossRL = loss;
    w->delayLR = w->delayRL = delay;
    w->dupLR = w->dupRL = dup;
    w->bandwidthLR = w->bandwidthRL = bandwidth;
    w->mtuLR = w->mtuRL = mtu;
    return w;
}

// Folders come first because each add returns the id that subfolders and entries then name as
// their parent. Entries are completed before they are added.
void seedCatalog(Services& s)
{
    EntityCatalogI& catalog = *s.entityCatalog;
    const long long machines = catalog.addFolderInternal(QStringLiteral("Machines"), 0);
    const long long servers = catalog.addFolderInternal(QStringLiteral("Servers"), machines);
    const long long desktops = catalog.addFolderInternal(QStringLiteral("Desktops"), machines);
    const long long network = catalog.addFolderInternal(QStringLiteral("Network"), 0);
    const long long wires = catalog.addFolderInternal(QStringLiteral("Wires"), network);
    const long long gateways = catalog.addFolderInternal(QStringLiteral("Gateways"), 0);
    // The id is not kept, so this seed puts nothing into the folder.
    catalog.addFolderInternal(QStringLiteral("Archive"), 0);

    // Domains: virtual machines with disks and cards, a container, a template.
    catalog.addEntityEntry(domain(QStringLiteral("debian-server"), QStringLiteral("kvm"), 2097152, 2,
                                  {card(0, QStringLiteral("52:54:00:10:00:01"))}, QStringLiteral("debian-server.qcow2"),
                                  serverDiskBytes()),
                           servers);
    auto router = domain(QStringLiteral("router"), QStringLiteral("kvm"), 1048576, 1,
                         {card(0, QStringLiteral("52:54:00:10:00:11")), card(1, QStringLiteral("52:54:00:10:00:12")),
                          card(2, QStringLiteral("52:54:00:10:00:13"))},
                         QStringLiteral("router.qcow2"));
    router->description = QStringLiteral("Three-legged router");
    // Drawn with a seeded custom graphic (files area) instead of the domain's own.
    router->customGraphic = QStringLiteral("router.svg");
    catalog.addEntityEntry(router, servers);
    auto desktop = domain(QStringLiteral("windows-desktop"), QStringLiteral("kvm"), 4194304, 4,
                          {card(0, QStringLiteral("52:54:00:10:00:21"), QStringLiteral("e1000"))},
                          QStringLiteral("windows-desktop.qcow2"));
    desktop->efi = true;
    desktop->hyperVEnlightenments = true;
    // Kept apart from the disks, so the boot order stays at vda, and no image is requested here
    // for install.iso.
    desktop->cdroms = {disk(QStringLiteral("sda"), QStringLiteral("install.iso"), QStringLiteral("cdrom"))};
    catalog.addEntityEntry(desktop, desktops);
    catalog.addEntityEntry(domain(QStringLiteral("alpine-container"), QStringLiteral("lxc"), 262144, 1,
                                  {card(0, QStringLiteral("52:54:00:10:00:31"), QStringLiteral("veth"))}, QString()),
                           servers);
    auto templ = domain(QStringLiteral("debian-template"), QStringLiteral("qemu"), 1048576, 1,
                        {card(0, QStringLiteral("52:54:00:10:00:41"))}, QStringLiteral("debian-template.qcow2"));
    templ->isTemplate = true;
    catalog.addEntityEntry(templ, machines);

    // Switches: with VLANs and spanning tree, a plain one, a hub.
    auto core = named<Qsm::SwitchEntry>(QStringLiteral("core-switch"), QStringLiteral("Standard switch with VLANs"));
    core->type = Qsm::SwitchType::StandardSwitch;
    core->ports = 24;
    core->stpEnabled = true;
    // Ports count from 0, so 23 is the highest of the 24.
    core->portMirroring = 23;
    core->vlan.insert(10,
                      vlan(10, QStringLiteral("servers"),
                           {{0, Qsm::PortTag::Untagged}, {1, Qsm::PortTag::Untagged}, {22, Qsm::PortTag::Tagged}}));
    core->vlan.insert(20,
                      vlan(20, QStringLiteral("clients"),
                           {{2, Qsm::PortTag::Untagged}, {3, Qsm::PortTag::Untagged}, {22, Qsm::PortTag::Tagged}}));
    // Has to follow both inserts. Ports 0 to 3 are untagged in VLANs 10 and 20, so VLAN 0 gets 4
    // to 23, among them port 22, which the other two only tag.
    untagRestInVlanZero(*core);
    catalog.addEntityEntry(core, network);
    auto access = named<Qsm::SwitchEntry>(QStringLiteral("access-switch"));
    access->ports = 8;
    access->portMirroring = -1;
    access->vlan.insert(1,
                        vlan(1, QStringLiteral("default"), {{0, Qsm::PortTag::Untagged}, {1, Qsm::PortTag::Untagged}}));
    untagRestInVlanZero(*access);
    catalog.addEntityEntry(access, network);
    auto hub = named<Qsm::SwitchEntry>(QStringLiteral("hub"));
    hub->ports = 4;
    hub->isHub = true;
    hub->portMirroring = -1;
    untagRestInVlanZero(*hub);
    catalog.addEntityEntry(hub, network);

    // Wires: link quality from a clean LAN to a lossy WAN.
    catalog.addEntityEntry(wire(QStringLiteral("ethernet-1g"), 0, 0, 0, 125000, 1500), wires);
    catalog.addEntityEntry(wire(QStringLiteral("wan-link"), 2, 40, 0, 1250, 1400), wires);
    auto asymmetric = wire(QStringLiteral("adsl"), 0, 15, 0, 2500, 1492);
    // wire() set 2500 for both directions; now RL has 125, a twentieth of LR, and a loss of 1
    // against 0.
    asymmetric->bandwidthRL = 125;
    asymmetric->lossRL = 1;
    catalog.addEntityEntry(asymmetric, wires);

    // The other kinds.
    auto hybrid = named<Qsm::HybridNetcardEntry>(QStringLiteral("uplink-node1"));
    hybrid->nodeName = QStringLiteral("node1");
    hybrid->plugIndex = QStringLiteral("eth1");
    catalog.addEntityEntry(hybrid, network);
    auto ap = named<Qsm::WifiAPEntry>(QStringLiteral("office-ap"));
    ap->macAddress = QStringLiteral("52:54:00:20:00:01");
    ap->ssid = QStringLiteral("office");
    ap->authentificationType = Qsm::AuthTypeEnum::WPA2;
    ap->password = QStringLiteral("office-wifi-key");
    ap->channel = 6;
    ap->isHidden = false;
    catalog.addEntityEntry(ap, network);
    auto gate = named<Qsm::TopologyGateEntry>(QStringLiteral("lab-gate"));
    gate->networkName = QStringLiteral("lab-gate");
    catalog.addEntityEntry(gate, gateways);
    catalog.addEntityEntry(named<Qsm::DiodeEntry>(QStringLiteral("one-way-diode")), gateways);

    // The two topologies; their content comes from the topology area's seed.
    QList<long long> topologies;
    for (const QString& name : {QStringLiteral("Small lab"), QStringLiteral("Campus")}) {
        auto topology = named<Qsm::TopologyEntry>(name);
        topology->isPersistent = true;
        // Collects the ids in the order of the names, "Small lab" before "Campus", and the servant
        // is given the list only after both entries exist.
        topologies << s.topologyCatalog->addTopologyEntry(topology, 0);
    }
    s.topologyCatalog->_setSeededTopologyIds(topologies);
}

// Both functions are local to this file, so the pointers handed over here are how the rest of the
// program reaches them. Building this object at program start calls for no Services yet; the
// functions receive one when they are run.
const AreaRegistrar registrar{Area{"catalog", 10, &initCatalog, &seedCatalog}};

} // namespace

} // namespace Standin
