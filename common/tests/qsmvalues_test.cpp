// Wire form of the platform's catalog entries, entry properties, descriptors and
// monitoring data: golden bytes, defaults, class identity, shared instances and
// enumeration ranges.
#include "qsmwirebytes.h"

#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/entityentryproperties.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/importable.h"
#include "common/slice/entries/machineentryproperties.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/entries/wireentryproperties.h"
#include "common/slice/node/noderesourceinfo.h"
#include "common/slice/services/monitordata.h"
#include "common/slice/services/platforminfo.h"
#include "common/slice/services/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace qsmwire;

// --- Expected slices of the base classes, as default-constructed instances write them.

Wire aclTargetSlice() { return Wire().byte(LastSlice).i64(0).i64(-1).size(0); }
Wire catalogItemSlice() { return Wire().byte(0).size(0).size(0).size(0).i64(0).i64(0).size(0).i64(0); }
Wire entrySlice() { return Wire().byte(0).zeros(16).size(0); }
Wire entityEntrySlice() { return Wire().byte(0).zeros(4).size(0).i32(128).i32(128).byte(0); }
Wire machineEntrySlice() { return Wire().byte(0).size(0).i64(0); }

Wire entryChain() { return entrySlice().append(catalogItemSlice()).append(aclTargetSlice()); }
Wire entityEntryChain() { return entityEntrySlice().append(entryChain()); }
Wire machineEntryChain() { return machineEntrySlice().append(entityEntryChain()); }

Wire entryPropertiesChain() { return Wire().byte(LastSlice); }
Wire entityEntryPropertiesChain() { return Wire().byte(0).append(entryPropertiesChain()); }
Wire machineEntryPropertiesChain() { return Wire().byte(0).i32(0).size(0).append(entityEntryPropertiesChain()); }

Wire importableSlice() { return Wire().byte(LastSlice).size(0).i64(0).byte(1); }

// The own members of a default-constructed domain entry.
Wire domainEntryBody()
{
    Wire w;
    w.size(0);                         // type
    w.zeros(6);                        // operatingSystem: six empty texts
    w.i32(0).i32(0);                   // memory, vCpu
    w.bytes({0, 0, 0, 0, 0, 0, 1, 0}); // efi .. mimicCPU, allowSuspend, immutable
    w.size(0).size(0);                 // disks, cdroms
    w.byte(0);                         // sharedFolder
    w.byte(0).byte(0).i64(0);          // clock: CurrentTime, UTC, 0 s
    w.size(0);                         // graphics.keymap
    w.size(0);                         // inputs
    w.size(0);                         // video.modelType
    w.size(0).size(0).size(0).size(0); // snapshotList, currentSnapshotName, nodeKey, diffUuids
    w.i32(0);                          // usbRedirectionCount
    w.size(0);                         // usbControllerType
    w.byte(1);                         // serialAMEnabled
    w.i32(1);                          // consoleCount
    w.byte(0);                         // bootMenu
    w.size(0);                         // bootOrder
    w.bytes({1, 0, 0});                // spiceChannelEnabled, hyperV, displayRecordEnabled
    return w;
}

// An instance as one encapsulation: the inline-instance marker, then the first slice
// with its type id, then the base slices without type ids (compact format).
Bytes expectedInstance(const std::string& typeId, const Wire& own, const Wire& chain, int extraFlags = 0)
{
    const int last = chain.b.empty() ? LastSlice : 0;
    return Wire()
        .byte(1)
        .byte(TypeIdString | last | extraFlags)
        .iceString(typeId)
        .append(own)
        .append(chain)
        .encapsulated()
        .b;
}

struct InstanceCase
{
    const char* name;
    std::function<std::shared_ptr<Ice::Value>()> make; // what Ice's default factory makes
    std::string typeId;
    Wire own;
    Wire chain;
};

std::vector<InstanceCase> instanceCases()
{
    return {
        {"EntityEntry", [] { return std::make_shared<Qsm::EntityEntry>(); }, "::Qsm::EntityEntry",
         Wire().zeros(4).size(0).i32(128).i32(128).byte(0), entryChain()},
        {"MachineEntry", [] { return std::make_shared<Qsm::MachineEntry>(); }, "::Qsm::MachineEntry",
         Wire().size(0).i64(0), entityEntryChain()},
        {"DomainEntry", [] { return std::make_shared<Qsm::DomainEntry>(); }, "::Qsm::DomainEntry", domainEntryBody(),
         machineEntryChain()},
        {"Folder", [] { return std::make_shared<Qsm::Folder>(); }, "::Qsm::Folder", Wire(),
         catalogItemSlice().append(aclTargetSlice())},
        {"WireEntry", [] { return std::make_shared<Qsm::WireEntry>(); }, "::Qsm::WireEntry", Wire().zeros(40),
         entityEntryChain()},
        {"SwitchEntry", [] { return std::make_shared<Qsm::SwitchEntry>(); }, "::Qsm::SwitchEntry",
         Wire().byte(0).i32(0).byte(0).size(0).byte(0).i32(0), entityEntryChain()},
        {"HybridNetcardEntry", [] { return std::make_shared<Qsm::HybridNetcardEntry>(); }, "::Qsm::HybridNetcardEntry",
         Wire().size(0).size(0), entityEntryChain()},
        {"WifiAPEntry", [] { return std::make_shared<Qsm::WifiAPEntry>(); }, "::Qsm::WifiAPEntry", Wire().zeros(9),
         entityEntryChain()},
        {"TopologyGateEntry", [] { return std::make_shared<Qsm::TopologyGateEntry>(); }, "::Qsm::TopologyGateEntry",
         Wire().size(0), entityEntryChain()},
        {"DiodeEntry", [] { return std::make_shared<Qsm::DiodeEntry>(); }, "::Qsm::DiodeEntry", Wire(),
         entityEntryChain()},
        {"TopologyEntry", [] { return std::make_shared<Qsm::TopologyEntry>(); }, "::Qsm::TopologyEntry",
         Wire().zeros(5).size(0).byte(0).byte(0), entryChain()},
        {"EntryProperties", [] { return std::make_shared<Qsm::EntryProperties>(); }, "::Qsm::EntryProperties", Wire(),
         Wire()},
        {"EntityEntryProperties", [] { return std::make_shared<Qsm::EntityEntryProperties>(); },
         "::Qsm::EntityEntryProperties", Wire(), entryPropertiesChain()},
        {"MachineEntryProperties", [] { return std::make_shared<Qsm::MachineEntryProperties>(); },
         "::Qsm::MachineEntryProperties", Wire().i32(0).size(0), entityEntryPropertiesChain()},
        {"DomainEntryProperties", [] { return std::make_shared<Qsm::DomainEntryProperties>(); },
         "::Qsm::DomainEntryProperties",
         Wire()
             .i32(0)
             .i32(268435456)
             .size(0)
             .byte(0)
             .size(0)
             .byte(0)
             .size(0)
             .size(0)
             .size(0)
             .i32(0)
             .i32(0)
             .size(0)
             .size(0)
             .i32(0)
             .size(0)
             .size(0)
             .size(0),
         machineEntryPropertiesChain()},
        {"SwitchEntryProperties", [] { return std::make_shared<Qsm::SwitchEntryProperties>(); },
         "::Qsm::SwitchEntryProperties", Wire().size(0).zeros(3), entityEntryPropertiesChain()},
        {"WireEntryProperties", [] { return std::make_shared<Qsm::WireEntryProperties>(); },
         "::Qsm::WireEntryProperties", Wire(), entityEntryPropertiesChain()},
        // A default archive descriptor's body is 14 bytes: empty name, zero date, five counts.
        {"ArchiveDescriptor", [] { return std::make_shared<Qsm::ArchiveDescriptor>(); }, "::Qsm::ArchiveDescriptor",
         Wire().size(0).i64(0).zeros(5), Wire()},
        {"MonitoringData", [] { return std::make_shared<Qsm::MonitoringData>(); }, "::Qsm::MonitoringData", Wire(),
         Wire()},
        {"EntityMonitoringData", [] { return std::make_shared<Qsm::EntityMonitoringData>(); },
         "::Qsm::EntityMonitoringData", Wire().i64(0), Wire().byte(LastSlice)},
        {"DomainMonitoringData", [] { return std::make_shared<Qsm::DomainMonitoringData>(); },
         "::Qsm::DomainMonitoringData", Wire().f64(-1.0).f64(-1.0).i64(-1).i64(-1).i64(-1).size(0).size(0),
         Wire().byte(0).i64(0).byte(LastSlice)},
        // The importables need a valid fileType to be sent at all (see below).
        {"Importable",
         [] {
             auto v = std::make_shared<Qsm::Importable>();
             v->fileType = Qsm::FileType::FOLDER;
             return v;
         },
         "::Qsm::Importable", Wire().size(0).i64(0).byte(1), Wire()},
        {"ImportableArchive",
         [] {
             auto v = std::make_shared<Qsm::ImportableArchive>();
             v->fileType = Qsm::FileType::FOLDER;
             return v;
         },
         "::Qsm::ImportableArchive", Wire().size(0), importableSlice()},
        {"ImportableOvfEntry",
         [] {
             auto v = std::make_shared<Qsm::ImportableOvfEntry>();
             v->fileType = Qsm::FileType::FOLDER;
             return v;
         },
         "::Qsm::ImportableOvfEntry", Wire(), Wire().byte(0).size(0).append(importableSlice())},
    };
}

TEST(QsmInstances, DefaultsGoldenBytesAndClassIdentity)
{
    for (const InstanceCase& c : instanceCases()) {
        SCOPED_TRACE(c.name);
        const auto value = c.make();
        EXPECT_EQ(value->ice_id(), c.typeId);
        const Bytes bytes = encodeEncaps(value);
        EXPECT_EQ(hex(bytes), hex(expectedInstance(c.typeId, c.own, c.chain)));

        const auto back = decodeEncaps<std::shared_ptr<Ice::Value>>(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ice_id(), c.typeId); // arrives as its own class, not a base
        EXPECT_EQ(hex(encodeEncaps(back)), hex(bytes));
    }
}

TEST(QsmInstances, DefaultEntryGoldenBytes)
{
    // Entry slice: null UUID, empty path; CatalogItem slice: three empty texts, two zero
    // dates, no tags, parent 0; ACLTarget slice: id 0, -1, no fields.
    const Bytes expected = Wire()
                               .byte(1)
                               .byte(TypeIdString)
                               .iceString("::Qsm::Entry")
                               .zeros(16)
                               .byte(0)
                               .byte(0)
                               .bytes({0, 0, 0})
                               .zeros(16)
                               .byte(0)
                               .zeros(8)
                               .byte(LastSlice)
                               .zeros(8)
                               .bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})
                               .byte(0)
                               .encapsulated()
                               .b;
    const auto entry = std::make_shared<Qsm::Entry>();
    EXPECT_EQ(hex(encodeEncaps(entry)), hex(expected));
    const auto back = std::dynamic_pointer_cast<Qsm::Entry>(decodeEncaps<std::shared_ptr<Ice::Value>>(expected));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ice_tuple(), entry->ice_tuple());
    EXPECT_EQ(back->id, 0);
    EXPECT_EQ(back->hsetid, -1);
}

TEST(QsmInstances, EntryMembersTravelInSliceOrder)
{
    auto e = std::make_shared<Qsm::MachineEntry>();
    e->uuid = QUuid("{00112233-4455-6677-8899-aabbccddeeff}");
    e->path = "p";
    e->shortName = "s";
    e->tagList = {"a", "b"};
    e->parentID = 7;
    e->id = 42;
    e->customGraphic = QString::fromUcs4(U"\U0001F600");
    e->status = Qsm::EntityEntryStatus::EntryStatusUnavailable;
    e->netcards.insert(2, Qsm::Netcard{2, "", "eth2", "", "", "", true});
    e->netcards.insert(0, Qsm::Netcard{0, "", "eth0", "", "", "", false});
    e->auxValue = std::numeric_limits<long long>::min();

    const Bytes expected = Wire()
                               .byte(1)
                               .byte(TypeIdString)
                               .iceString("::Qsm::MachineEntry")
                               // netcards in ascending key order, then auxValue
                               .size(2)
                               .i64(0)
                               .i64(0)
                               .size(0)
                               .text("eth0")
                               .size(0)
                               .size(0)
                               .size(0)
                               .byte(0)
                               .i64(2)
                               .i64(2)
                               .size(0)
                               .text("eth2")
                               .size(0)
                               .size(0)
                               .size(0)
                               .byte(1)
                               .i64(std::numeric_limits<long long>::min())
                               .byte(0)
                               .zeros(4)
                               .text(e->customGraphic)
                               .i32(128)
                               .i32(128)
                               .byte(3)
                               .byte(0)
                               .bytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66})
                               .bytes({0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff})
                               .text("p")
                               .byte(0)
                               .text("s")
                               .size(0)
                               .size(0)
                               .i64(0)
                               .i64(0)
                               .size(2)
                               .text("a")
                               .text("b")
                               .i64(7)
                               .byte(LastSlice)
                               .i64(42)
                               .i64(-1)
                               .size(0)
                               .encapsulated()
                               .b;
    EXPECT_EQ(hex(encodeEncaps(e)), hex(expected));

    const auto back = std::dynamic_pointer_cast<Qsm::MachineEntry>(decodeEncaps<std::shared_ptr<Ice::Value>>(expected));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ice_tuple(), e->ice_tuple());
    EXPECT_EQ(back->netcards, e->netcards);
    EXPECT_EQ(back->uuid, e->uuid);
    EXPECT_EQ(back->tagList, e->tagList);
    EXPECT_EQ(back->id, 42);
}

TEST(QsmInstances, FactoryMadeValuesStartFromTheirDefaults)
{
    const auto wifi = std::make_shared<Qsm::WifiAPEntry>();
    EXPECT_EQ(wifi->authentificationType, Qsm::AuthTypeEnum::NONE);
    EXPECT_EQ(wifi->channel, 0);
    EXPECT_FALSE(wifi->isHidden);
    const auto sw = std::make_shared<Qsm::SwitchEntry>();
    EXPECT_EQ(sw->portMirroring, 0);
    const auto domain = std::make_shared<Qsm::DomainEntry>();
    EXPECT_EQ(domain->consoleCount, 1);
    EXPECT_EQ(domain->clock.type, Qsm::ClockType::CurrentTime);
    EXPECT_FALSE(domain->baseUuid);
    const auto monitoring = std::make_shared<Qsm::DomainMonitoringData>();
    EXPECT_EQ(monitoring->hostCpuUsage, -1.0);
    EXPECT_EQ(monitoring->value, 0);
    EXPECT_EQ(std::make_shared<Qsm::DomainEntryProperties>()->memoryMax, 268435456);
}

TEST(QsmInstances, CloneCopiesValuesAndSharesReferencedInstances)
{
    auto machine = std::make_shared<Qsm::MachineEntry>();
    machine->shortName = "m";
    machine->tagList = {"t"};
    auto clone = std::dynamic_pointer_cast<Qsm::MachineEntry>(machine->ice_clone());
    ASSERT_TRUE(clone);
    clone->shortName = "changed";
    clone->tagList.append("u");
    EXPECT_EQ(machine->shortName, "m");
    EXPECT_EQ(machine->tagList, QList<QString>{"t"});

    auto topology = std::make_shared<Qsm::TopologyEntry>();
    topology->entityEntries.insert(1, machine);
    auto topologyClone = std::dynamic_pointer_cast<Qsm::TopologyEntry>(topology->ice_clone());
    ASSERT_TRUE(topologyClone);
    EXPECT_EQ(topologyClone->entityEntries.value(1), machine); // same instance
    topologyClone->entityEntries.insert(1, std::make_shared<Qsm::DiodeEntry>());
    EXPECT_EQ(topology->entityEntries.value(1), machine);
}

// --- Structures.

TEST(QsmStructs, GoldenBytes)
{
    struct Case
    {
        const char* name;
        Bytes encoded;
        Wire expected;
    };
    const Wire minusOne = Wire().i64(-1);
    const Case cases[] = {
        // Seven empty texts, connected, size and virtual size -1.
        {"Disk", encodeRaw(Qsm::Disk()), Wire().zeros(7).byte(1).append(minusOne).append(minusOne)},
        // 1 + 4 x 4 + 3 x 8 + 1 = 42 bytes.
        {"PcapInfo", encodeRaw(Qsm::PcapInfo{}), Wire().zeros(42)},
        // 19 bytes: two empty texts, date 0, size -1, not finished.
        {"MemoryDumpInfo", encodeRaw(Qsm::MemoryDumpInfo{}), Wire().zeros(2).i64(0).i64(-1).byte(0)},
        // 26 bytes: empty name, two zero dates, size -1, flag false.
        {"DisplayRecordInfo", encodeRaw(Qsm::DisplayRecordInfo{}), Wire().zeros(1).i64(0).i64(0).i64(-1).byte(0)},
        {"Snapshot", encodeRaw(Qsm::Snapshot()), Wire().zeros(6)},
        {"Resource", encodeRaw(Qsm::Resource{2, 16384}), Wire().i64(2).i64(16384)},
        {"ResourceInfo", encodeRaw(QsmNode::ResourceInfo()), Wire().zeros(32).size(0).i32(0)},
        {"PlatformInfo", encodeRaw(Qsm::PlatformInfo{"WifiAP", false, ""}), Wire().text("WifiAP").byte(0).size(0)},
        {"Netcard", encodeRaw(Qsm::Netcard{}), Wire().zeros(8).zeros(5).byte(0)},
        {"Vlan", encodeRaw(Qsm::Vlan{3, {{1, Qsm::PortTag::Tagged}, {0, Qsm::PortTag::Untagged}}, "", ""}),
         Wire().i32(3).size(2).i32(0).byte(0).i32(1).byte(1).size(0).size(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.encoded), hex(c.expected.b));
    }
    EXPECT_EQ(encodeRaw(Qsm::PcapInfo{}).size(), 42u);
    EXPECT_EQ(encodeRaw(Qsm::MemoryDumpInfo{}).size(), 19u);
    EXPECT_EQ(encodeRaw(Qsm::DisplayRecordInfo{}).size(), 26u);
}

TEST(QsmStructs, ValuesSurviveARoundTrip)
{
    Qsm::PcapInfo pcap{"/cap/a.pcap", -1, 10, 0, 5, 1234, 1700000000000LL, -1, "tcp port 80"};
    EXPECT_EQ(decodeRaw<Qsm::PcapInfo>(encodeRaw(pcap)), pcap);

    const Qsm::Disk disk{"file", "cdrom", "img.iso", "xvda", "ide", "qemu", "raw", false, 10, 20};
    EXPECT_EQ(decodeRaw<Qsm::Disk>(encodeRaw(disk)), disk);

    Qsm::Snapshot snap{"s1", "1700000000", "d", "", {{"b", "2"}, {"a", "1"}}, {}};
    EXPECT_EQ(decodeRaw<Qsm::Snapshot>(encodeRaw(snap)), snap);

    QList<Qsm::Disk> many;
    for (int k = 0; k < 300; ++k)
        many.append(disk);
    const Bytes manyBytes = encodeRaw(many);
    EXPECT_EQ(Bytes(manyBytes.begin(), manyBytes.begin() + 5), Wire().byte(255).i32(300).b);
    EXPECT_EQ(decodeRaw<QList<Qsm::Disk>>(manyBytes), many);

    QsmNode::ResourceInfo info{{4, 16384}, {1, 2048}, {{"eth1", "enp3s0"}}, 3};
    EXPECT_EQ(decodeRaw<QsmNode::ResourceInfo>(encodeRaw(info)), info);

    // A flag byte other than 0 reads as true.
    Bytes card = encodeRaw(Qsm::Netcard{});
    card.back() = 2;
    EXPECT_TRUE(decodeRaw<Qsm::Netcard>(card).immutable);
}

TEST(QsmStructs, ShortStreamsFailWithoutPartialValues)
{
    Bytes info = encodeRaw(Qsm::PlatformInfo{"n", true, "r"});
    info.resize(info.size() - 3); // cut inside the available byte's neighbour
    EXPECT_THROW(decodeRaw<Qsm::PlatformInfo>(info), Ice::UnmarshalOutOfBoundsException);
    // A count of 2^31-1 disks with a few bytes behind it.
    const Bytes hostile = Wire().byte(255).i32(0x7fffffff).zeros(4).b;
    EXPECT_THROW(decodeRaw<QList<Qsm::Disk>>(hostile), Ice::UnmarshalOutOfBoundsException);
}

// --- The domain entry's optional base UUID.

TEST(QsmDomainEntry, BaseUuidIsOptionalTagZeroOfSixteenBytes)
{
    const QUuid base("{01020304-0506-0708-090a-0b0c0d0e0f10}");
    auto clone = std::make_shared<Qsm::DomainEntry>();
    clone->baseUuid = base;

    // After displayRecordEnabled: tag 0 in the VSize format (0x05), the size 16, the
    // UUID with its first three groups little-endian, then the end of the optionals.
    const Wire optional
        = Wire().bytes({0x05, 16}).bytes({4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}).byte(0xff);
    const Bytes expected = expectedInstance("::Qsm::DomainEntry", domainEntryBody().append(optional),
                                            machineEntryChain(), OptionalMembers);
    EXPECT_EQ(hex(encodeEncaps(clone)), hex(expected));

    const auto back = std::dynamic_pointer_cast<Qsm::DomainEntry>(decodeEncaps<std::shared_ptr<Ice::Value>>(expected));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->baseUuid);
    EXPECT_EQ(*back->baseUuid, base);
    EXPECT_EQ(back->consoleCount, 1);

    // Data without the member leaves it absent.
    const auto plain = std::dynamic_pointer_cast<Qsm::DomainEntry>(decodeEncaps<std::shared_ptr<Ice::Value>>(
        expectedInstance("::Qsm::DomainEntry", domainEntryBody(), machineEntryChain())));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->baseUuid);

    auto copy = std::dynamic_pointer_cast<Qsm::DomainEntry>(clone->ice_clone());
    ASSERT_TRUE(copy && copy->baseUuid);
    EXPECT_EQ(*copy->baseUuid, base);
}

// --- Topology entries: instances shared between keys, derived classes, links.

TEST(QsmTopologyEntry, SharedInstanceTravelsOnceAndKeepsItsClass)
{
    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->shortName = "vm";
    domain->id = 9;
    auto wire = std::make_shared<Qsm::WireEntry>();
    wire->delayRL = 5;

    auto topology = std::make_shared<Qsm::TopologyEntry>();
    topology->entityEntries.insert(20, domain);
    topology->entityEntries.insert(-3, domain);
    topology->entityEntries.insert(7, nullptr);
    topology->wireEntries.insert(1, wire);
    topology->pcapInfos.insert(4, {});
    topology->memoryDumpInfos.insert(1, {Qsm::MemoryDumpInfo{"dump.core", "n", 1, 2, true}});
    topology->topologyLinks.append(Qsm::TopologyLink{nullptr, "9:0", "1:0"});
    topology->isPersistent = true;
    topology->status = Qsm::TopologyEntryStatus::Cloning;

    const Bytes bytes = encodeEncaps(topology);
    const std::string raw(bytes.begin(), bytes.end());
    const std::string domainId = "::Qsm::DomainEntry";
    const auto first = raw.find(domainId);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(raw.find(domainId, first + 1), std::string::npos) << "the shared instance travelled twice";

    const auto back = std::dynamic_pointer_cast<Qsm::TopologyEntry>(decodeEncaps<std::shared_ptr<Ice::Value>>(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entityEntries.keys(), (QList<long long>{-3, 7, 20}));
    const auto a = back->entityEntries.value(-3);
    const auto b = back->entityEntries.value(20);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b); // one instance under both keys
    const auto domainBack = std::dynamic_pointer_cast<Qsm::DomainEntry>(a);
    ASSERT_TRUE(domainBack);
    EXPECT_EQ(domainBack->shortName, "vm");
    EXPECT_EQ(domainBack->id, 9);
    EXPECT_TRUE(back->entityEntries.contains(7));
    EXPECT_EQ(back->entityEntries.value(7), nullptr);
    ASSERT_TRUE(back->wireEntries.value(1));
    EXPECT_EQ(back->wireEntries.value(1)->delayRL, 5);
    EXPECT_TRUE(back->pcapInfos.contains(4));
    EXPECT_EQ(back->memoryDumpInfos, topology->memoryDumpInfos);
    ASSERT_EQ(back->topologyLinks.size(), 1);
    EXPECT_EQ(back->topologyLinks[0].wire, nullptr);
    EXPECT_EQ(back->topologyLinks[0].wireEndpoint, "1:0");
    EXPECT_TRUE(back->isPersistent);
    EXPECT_EQ(back->status, Qsm::TopologyEntryStatus::Cloning);

    // Written back unchanged, the entry gives the same bytes.
    EXPECT_EQ(hex(encodeEncaps(back)), hex(bytes));
}

TEST(QsmTopologyEntry, WrongClassUnderAWireKeyIsRefused)
{
    // A diode entry where a wire entry is declared: same layout up to the type id.
    auto topology = std::make_shared<Qsm::TopologyEntry>();
    topology->wireEntries.insert(1, std::make_shared<Qsm::WireEntry>());
    Bytes bytes = encodeEncaps(topology);
    std::string raw(bytes.begin(), bytes.end());
    const auto at = raw.find("::Qsm::WireEntry");
    ASSERT_NE(at, std::string::npos);
    // Replace the wire slice (type id and 40 bytes of members) by a diode's empty slice.
    Wire diode;
    diode.iceString("::Qsm::DiodeEntry");
    Bytes patched(bytes.begin(), bytes.begin() + static_cast<long>(at) - 1);
    patched.insert(patched.end(), diode.b.begin(), diode.b.end());
    patched.insert(patched.end(), bytes.begin() + static_cast<long>(at) + 16 + 40, bytes.end());
    const std::int32_t size = static_cast<std::int32_t>(patched.size());
    std::memcpy(patched.data(), &size, 4);
    EXPECT_THROW(decodeEncaps<std::shared_ptr<Ice::Value>>(patched), Ice::UnexpectedObjectException);
}

// --- Class instances in dictionaries and members.

TEST(QsmMonitoring, MapKeepsEachSampleClass)
{
    auto domain = std::make_shared<Qsm::DomainMonitoringData>();
    domain->cpuUsage = 12.5;
    domain->networkDataMap.insert("eth1", Qsm::NetworkMonitoringData{1, 2, 3, 4});
    domain->networkDataMap.insert("eth0", Qsm::NetworkMonitoringData{5, 6, 7, 8});
    auto entity = std::make_shared<Qsm::EntityMonitoringData>();
    entity->value = -9;
    Qsm::EntityMonitorDataMap map{{2, entity}, {1, domain}};

    const auto back = decodeEncaps<Qsm::EntityMonitorDataMap>(encodeEncaps(map));
    ASSERT_EQ(back.keys(), (QList<long long>{1, 2}));
    const auto domainBack = std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(back.value(1));
    ASSERT_TRUE(domainBack);
    EXPECT_EQ(domainBack->cpuUsage, 12.5);
    EXPECT_EQ(domainBack->networkDataMap.keys(), (QList<QString>{"eth0", "eth1"}));
    EXPECT_EQ(domainBack->networkDataMap.value("eth1"), (Qsm::NetworkMonitoringData{1, 2, 3, 4}));
    EXPECT_FALSE(std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(back.value(2)));
    EXPECT_EQ(back.value(2)->value, -9);
}

TEST(QsmImportables, EntryKeepsItsClassAndFileTypeMustBeSet)
{
    auto ovf = std::make_shared<Qsm::ImportableOvfEntry>();
    ovf->path = "/imports/vm.ova";
    ovf->size = 1 << 20;
    ovf->entry = std::make_shared<Qsm::DomainEntry>();
    EXPECT_THROW(encodeEncaps(ovf), Ice::MarshalException); // fileType 0 is no enumerator
    ovf->fileType = Qsm::FileType::TAR;

    const auto back = std::dynamic_pointer_cast<Qsm::ImportableOvfEntry>(
        decodeEncaps<std::shared_ptr<Ice::Value>>(encodeEncaps(ovf)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, ovf->path);
    EXPECT_EQ(back->fileType, Qsm::FileType::TAR);
    EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::DomainEntry>(back->entry));

    auto descriptor = std::make_shared<Qsm::EntityEntryDescriptor>();
    EXPECT_THROW(encodeEncaps(descriptor), Ice::MarshalException);
    descriptor->descriptor.fileType = Qsm::FileType::FOLDER;
    EXPECT_NO_THROW(encodeEncaps(descriptor));
}

TEST(QsmArchiveDescriptor, UuidsAndOrder)
{
    auto archive = std::make_shared<Qsm::ArchiveDescriptor>();
    const QUuid a("{a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6}");
    const QUuid b("{01b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6}");
    archive->baseUuids.insert(a, b);
    archive->baseUuids.insert(b, QUuid());
    const Bytes bytes = encodeEncaps(archive);
    const Bytes expected = Wire()
                               .byte(1)
                               .byte(TypeIdString | LastSlice)
                               .iceString("::Qsm::ArchiveDescriptor")
                               .size(0)
                               .i64(0)
                               .size(0)
                               .size(0)
                               .size(2)
                               .uuid(b)
                               .zeros(16)
                               .bytes({0xd4, 0xc3, 0xb2, 0xa1, 0xf6, 0xe5, 0xb8, 0xa7, 0xc9, 0xd0, 0xe1, 0xf2, 0xa3,
                                       0xb4, 0xc5, 0xd6})
                               .uuid(b)
                               .size(0)
                               .size(0)
                               .encapsulated()
                               .b;
    EXPECT_EQ(hex(bytes), hex(expected));
    const auto back = std::dynamic_pointer_cast<Qsm::ArchiveDescriptor>(
        decodeEncaps<std::shared_ptr<Ice::Value>>(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baseUuids, archive->baseUuids);
}

// --- Enumerations: a value above the highest enumerator (or below the lowest) is
// refused on writing and on reading with "enumerator out of range".

template<class E>
void expectRange(int lowest, int highest)
{
    SCOPED_TRACE(typeid(E).name());
    for (int v = lowest; v <= highest; ++v) {
        EXPECT_EQ(static_cast<int>(decodeRaw<E>(encodeRaw(static_cast<E>(v)))), v);
    }
    for (int bad : {lowest - 1, highest + 1}) {
        if (bad < 0)
            continue;
        try {
            encodeRaw(static_cast<E>(bad));
            ADD_FAILURE() << "wrote " << bad;
        } catch (const Ice::MarshalException& e) {
            EXPECT_EQ(e.reason, "enumerator out of range");
        }
        try {
            decodeRaw<E>(Wire().byte(bad).b);
            ADD_FAILURE() << "read " << bad;
        } catch (const Ice::MarshalException& e) {
            EXPECT_EQ(e.reason, "enumerator out of range");
        }
    }
}

TEST(QsmEnumerations, OutOfRangeRefusedBothWays)
{
    expectRange<Qsm::EntityEntryStatus>(0, 3);
    expectRange<Qsm::TopologyEntryStatus>(0, 5);
    expectRange<Qsm::ClockType>(0, 2);
    expectRange<Qsm::ClockBasis>(0, 1);
    expectRange<Qsm::SwitchType>(0, 1);
    expectRange<Qsm::PortTag>(0, 1);
    expectRange<Qsm::AuthTypeEnum>(0, 4);
    expectRange<Qsm::FileType>(1, 2);
    static_assert(sizeof(Qsm::EntityEntryStatus) == 1 && std::is_unsigned_v<std::underlying_type_t<Qsm::FileType>>);
}

TEST(QsmEnumerations, InsideValuesTheWholeValueFails)
{
    auto entry = std::make_shared<Qsm::EntityEntry>();
    entry->status = static_cast<Qsm::EntityEntryStatus>(4);
    EXPECT_THROW(encodeEncaps(entry), Ice::MarshalException);

    entry->status = Qsm::EntityEntryStatus::EntryStatusUnavailable;
    Bytes bytes = encodeEncaps(entry);
    // The status is the last byte of the entity-entry slice, just before the entry slice.
    const auto statusAt = 6 + 1 + 1 + 1 + std::string("::Qsm::EntityEntry").size() + 4 + 1 + 8;
    ASSERT_EQ(bytes[statusAt], 3);
    bytes[statusAt] = 4;
    try {
        decodeEncaps<std::shared_ptr<Ice::Value>>(bytes);
        FAIL() << "read status 4";
    } catch (const Ice::MarshalException& e) {
        EXPECT_EQ(e.reason, "enumerator out of range");
    }

    Qsm::SwitchTypeNameMap names{{Qsm::SwitchType::StandardSwitch, "std"}, {Qsm::SwitchType::OvsSwitch, "ovs"}};
    EXPECT_EQ(hex(encodeRaw(names)), hex(Wire().size(2).byte(0).text("ovs").byte(1).text("std").b));
    names.insert(static_cast<Qsm::SwitchType>(2), "x");
    EXPECT_THROW(encodeRaw(names), Ice::MarshalException);
}

} // namespace
