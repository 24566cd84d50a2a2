// Switch and wire entries: the VLAN rule table, port growth and shrink, switch kinds
// from properties replies, defaults, link-quality settings and duplicates.

#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/tests/catalogitemtest.h"

#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/entries/wireentryproperties.h"

#include <gtest/gtest.h>

using namespace QsmClient;
using Qsm::PortTag;

namespace {

using Ports = QMap<int, PortTag>;
using Vlans = QMap<int, Qsm::Vlan>;

// The name and description stay empty, so two VLANs built here with the same id and ports hold the
// same data. The id is passed apart from the map key, which lets a case store a VLAN under a key
// that differs from its id.
Qsm::Vlan vlan(int id, const Ports& ports)
{
    Qsm::Vlan v;
    v.id = id;
    v.ports = ports;
    return v;
}

// The range is half open: untagged(0, 16) gives ports 0 to 15 and untagged(2, 4) gives ports 2 and
// 3. Equal bounds give an empty map.
Ports untagged(int from, int to)
{
    Ports ports;
    for (int p = from; p < to; ++p)
        ports.insert(p, PortTag::Untagged);
    return ports;
}

// The map goes into the slice directly, with no rule applied, so a test can start from a switch
// that validateVlan would reject. An entry works on the slice it is given rather than on a copy,
// so a caller that keeps the pointer can still change the entry's data.
std::shared_ptr<Qsm::SwitchEntry> switchSlice(int ports, const Vlans& vlans = {})
{
    auto slice = std::make_shared<Qsm::SwitchEntry>();
    slice->ports = ports;
    slice->vlan = vlans;
    return slice;
}

// --- VLAN rules

struct VlanCase
{
    const char* name;
    int ports;
    // What the switch holds before the call; it may itself break the rules.
    Vlans stored;
    Vlans value;
    // Also decides which map must be in the entry afterwards: `value` for Changed, otherwise
    // `stored`.
    ValidationResult expected;
};

class VlanRuleTest : public ::testing::TestWithParam<VlanCase>
{};

TEST_P(VlanRuleTest, UntaggedOnceAndEveryPortCovered)
{
    const VlanCase& c = GetParam();
    SwitchEntry entry(switchSlice(c.ports, c.stored));
    EXPECT_EQ(entry.validateVlan(c.value), c.expected);
    // validateVlan stores as well as judges: an accepted map replaces the old one, while a
    // rejected one leaves it untouched.
    EXPECT_EQ(entry.getVlan(), c.expected == Changed ? c.value : c.stored);
}

Ports mixed()
{
    Ports p = untagged(0, 16);
    return p;
}

// Port 3 is untagged in VLAN 1 and tagged in VLANs 2 and 5, and port 7 is untagged in 1 and tagged
// in 5. Tagged memberships may repeat; only a second untagged one is refused.
const Vlans port3Shared = {{1, vlan(1, mixed())},
                           {2, vlan(2, {{3, PortTag::Tagged}})},
                           {5, vlan(5, {{3, PortTag::Tagged}, {7, PortTag::Tagged}})}};

// In UntaggedTwice, port 3 is untagged in VLANs 1 and 2, which is refused though all 16 ports are
// covered. PortBeyondCountDoesNotCover has 16 untagged memberships, but they are ports 0 to 14 and
// 40, so port 15 is still missing: counting memberships is not enough. With ports 0 and 1 both
// covered, the same extra port 40 does no harm. ZeroPortsEmptyMap has nothing to cover and is
// Changed because the stored map had a VLAN 0 without ports. InvalidEvenWhenStored shows that the
// rules win over equality with the stored map.
INSTANTIATE_TEST_SUITE_P(
    Rules, VlanRuleTest,
    ::testing::Values(
        VlanCase{"UntaggedTwice",
                 16,
                 {{0, vlan(0, untagged(0, 16))}},
                 {{1, vlan(1, untagged(0, 16))}, {2, vlan(2, {{3, PortTag::Untagged}})}},
                 Invalid},
        VlanCase{"TaggedElsewhere", 16, {{0, vlan(0, untagged(0, 16))}}, port3Shared, Changed},
        VlanCase{"TaggedElsewhereStored", 16, port3Shared, port3Shared, Unchanged},
        VlanCase{"FifteenOfSixteen", 16, {{0, vlan(0, untagged(0, 16))}}, {{0, vlan(0, untagged(0, 15))}}, Invalid},
        VlanCase{"PortBeyondCountDoesNotCover",
                 16,
                 {{0, vlan(0, untagged(0, 16))}},
                 {{0, vlan(0, untagged(0, 15))}, {9, vlan(9, {{40, PortTag::Untagged}})}},
                 Invalid},
        VlanCase{"PortBeyondCountAccepted",
                 2,
                 {{0, vlan(0, untagged(0, 2))}},
                 {{0, vlan(0, untagged(0, 2))}, {9, vlan(9, {{40, PortTag::Untagged}})}},
                 Changed},
        VlanCase{"ZeroPortsEmptyMap", 0, {{0, vlan(0, {})}}, {}, Changed},
        VlanCase{"KeyNeedNotMatchId", 2, {}, {{7, vlan(3, untagged(0, 2))}}, Changed},
        VlanCase{"StoredMap", 16, {{0, vlan(0, untagged(0, 16))}}, {{0, vlan(0, untagged(0, 16))}}, Unchanged},
        VlanCase{
            "InvalidEvenWhenStored", 16, {{0, vlan(0, untagged(0, 15))}}, {{0, vlan(0, untagged(0, 15))}}, Invalid}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Port count

TEST(SwitchEntryTest, DefaultsOfANewSwitch)
{
    SwitchEntry entry(std::make_shared<Qsm::SwitchEntry>());
    entry.initDefault();
    EXPECT_EQ(entry.getShortName(), QStringLiteral("Default switch"));
    EXPECT_EQ(entry.getType(), Qsm::SwitchType::OvsSwitch);
    EXPECT_EQ(entry.getPorts(), 16);
    EXPECT_FALSE(entry.getIsHub());
    EXPECT_FALSE(entry.getStpEnabled());
    EXPECT_EQ(entry.getPortMirroring(), -1);
    const Vlans vlans = entry.getVlan();
    // VLAN 0 must be the only one. The check stops the test on failure, because reading a missing
    // key from a QMap yields a default VLAN whose id is also 0.
    ASSERT_EQ(vlans.keys(), QList<int>{0});
    EXPECT_EQ(vlans[0].id, 0);
    EXPECT_EQ(vlans[0].ports, untagged(0, 16));
    EXPECT_EQ(entry.customGraphicHeight(), 128);
}

struct PortCase
{
    const char* name;
    int count;
    ValidationResult expected;
    // Ports of VLAN 0 after the call; for the refused count these are the ports it had before.
    Ports vlanZero;
};

class PortCountTest : public ::testing::TestWithParam<PortCase>
{};

// Each row starts from the default switch, 16 ports all untagged in VLAN 0. Growing to 20 adds
// ports 16 to 19 there, shrinking to 8 takes out ports 8 to 15, and -1 changes neither the count
// nor the VLANs.
TEST_P(PortCountTest, KeepsTheVlansConsistent)
{
    const PortCase& c = GetParam();
    SwitchEntry entry(std::make_shared<Qsm::SwitchEntry>());
    entry.initDefault();
    EXPECT_EQ(entry.validatePorts(c.count), c.expected);
    EXPECT_EQ(entry.getPorts(), c.expected == Invalid ? 16 : c.count);
    EXPECT_EQ(entry.getVlan()[0].ports, c.vlanZero);
}

INSTANTIATE_TEST_SUITE_P(Rules, PortCountTest,
                         ::testing::Values(PortCase{"Grow", 20, Changed, untagged(0, 20)},
                                           PortCase{"Shrink", 8, Changed, untagged(0, 8)},
                                           PortCase{"Same", 16, Unchanged, untagged(0, 16)},
                                           PortCase{"Zero", 0, Changed, {}},
                                           PortCase{"Negative", -1, Invalid, untagged(0, 16)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchEntryTest, GrowingCreatesVlanZeroWithTheNewPorts)
{
    // There is no VLAN 0 at the start. Growing from 2 to 4 has to create it for ports 2 and 3,
    // while ports 0 and 1 stay in VLAN 4.
    SwitchEntry entry(switchSlice(2, {{4, vlan(4, untagged(0, 2))}}));
    EXPECT_TRUE(entry.setPortCount(4));
    const Vlans vlans = entry.getVlan();
    ASSERT_TRUE(vlans.contains(0));
    EXPECT_EQ(vlans[0].id, 0);
    EXPECT_TRUE(vlans[0].name.isEmpty());
    EXPECT_TRUE(vlans[0].description.isEmpty());
    EXPECT_EQ(vlans[0].ports, untagged(2, 4));
    EXPECT_EQ(vlans[4].ports, untagged(0, 2));
    // Unchanged proves more than equality here: a map that breaks a rule is reported as Invalid
    // even when it is the stored one.
    EXPECT_EQ(entry.validateVlan(vlans), Unchanged) << "the grown switch keeps the VLAN rules";
}

TEST(SwitchEntryTest, GrowingMakesANewPortUntaggedInVlanZeroOnly)
{
    // Stale memberships of the new port number: tagged in VLAN 0, untagged in VLAN 3.
    SwitchEntry entry(switchSlice(2,
                                  {{0, vlan(0, {{0, PortTag::Untagged}, {2, PortTag::Tagged}})},
                                   {3, vlan(3, {{1, PortTag::Untagged}, {2, PortTag::Untagged}})}}));
    // Ports are numbered from 0, so growing from 2 to 3 adds port 2, the number both VLANs already
    // mention.
    EXPECT_EQ(entry.validatePorts(3), Changed);
    const Vlans vlans = entry.getVlan();
    EXPECT_EQ(vlans[0].ports.value(2), PortTag::Untagged);
    // Had it stayed here, port 2 would be untagged in both VLAN 0 and VLAN 3, which the VLAN rules
    // refuse.
    EXPECT_FALSE(vlans[3].ports.contains(2));
    EXPECT_EQ(entry.validateVlan(vlans), Unchanged);
}

TEST(SwitchEntryTest, ShrinkingEmptiesVlansAndClearsAMirrorBeyondTheLastPort)
{
    // VLAN 2 holds just ports 8 to 15, so shrinking to 8 removes all its members. The VLAN itself
    // must remain, empty.
    auto slice = switchSlice(16, {{0, vlan(0, untagged(0, 8))}, {2, vlan(2, untagged(8, 16))}});
    slice->portMirroring = 12;
    SwitchEntry entry(slice);
    EXPECT_EQ(entry.validatePorts(8), Changed);
    const Vlans vlans = entry.getVlan();
    ASSERT_TRUE(vlans.contains(2));
    EXPECT_TRUE(vlans[2].ports.isEmpty());
    EXPECT_EQ(entry.getPortMirroring(), -1) << "port 12 no longer exists";

    // Written through the shared slice, past the entry's setters. With 4 ports left the last one
    // is port 3, so this mirror sits on the boundary and is kept.
    slice->portMirroring = 3;
    EXPECT_EQ(entry.validatePorts(4), Changed);
    EXPECT_EQ(entry.getPortMirroring(), 3);
}

TEST(SwitchEntryTest, KindHubStpAndMirrorHaveNoRule)
{
    SwitchEntry entry(switchSlice(16));
    EXPECT_EQ(entry.validateType(Qsm::SwitchType::OvsSwitch), Unchanged);
    EXPECT_EQ(entry.validateType(Qsm::SwitchType::StandardSwitch), Changed);
    // The validate call above already stored this kind, so the setter finds no difference. Setters
    // return true only when the value changes.
    EXPECT_FALSE(entry.setSwitchType(Qsm::SwitchType::StandardSwitch));
    EXPECT_TRUE(entry.setIsHub(true));
    EXPECT_FALSE(entry.setIsHub(true));
    EXPECT_TRUE(entry.setStpEnabled(true));
    EXPECT_EQ(entry.validateStpEnabled(true), Unchanged);
    // Port 40 is accepted on a switch with 16 ports: the mirror is not checked against the port
    // count when it is set, only cleared when a shrink leaves it out of range.
    EXPECT_EQ(entry.validatePortMirroring(40), Changed);
    EXPECT_FALSE(entry.setPortMirroring(40));
}

TEST(SwitchEntryTest, KindMapMergesAcrossPropertiesReplies)
{
    SwitchEntry entry(switchSlice(16));
    EXPECT_TRUE(entry.supportedImplementation().isEmpty());
    auto first = std::make_shared<Qsm::SwitchEntryProperties>();
    first->supportedImplementation = {{Qsm::SwitchType::OvsSwitch, QStringLiteral("Open vSwitch")},
                                      {Qsm::SwitchType::StandardSwitch, QStringLiteral("Bridge")}};
    auto second = std::make_shared<Qsm::SwitchEntryProperties>();
    // This reply names one kind only. Its text replaces "Bridge", and the Open vSwitch entry from
    // the first reply survives.
    second->supportedImplementation = {{Qsm::SwitchType::StandardSwitch, QStringLiteral("Linux bridge")}};
    CatalogItemTest::getProperties(entry, first);
    CatalogItemTest::getProperties(entry, second);
    const auto kinds = entry.supportedImplementation();
    EXPECT_EQ(kinds.size(), 2);
    EXPECT_EQ(kinds.value(Qsm::SwitchType::OvsSwitch), QStringLiteral("Open vSwitch"));
    EXPECT_EQ(kinds.value(Qsm::SwitchType::StandardSwitch), QStringLiteral("Linux bridge"));
    // Unlike the map, the properties object is not merged: the entry holds the latest reply
    // itself.
    EXPECT_EQ(entry.switchEntryProperties(), second);

    // Properties of another class leave the map as it was.
    CatalogItemTest::getProperties(entry, std::make_shared<Qsm::WireEntryProperties>());
    EXPECT_EQ(entry.supportedImplementation(), kinds);
    // The typed getter gives null once the latest properties are of another class, so callers must
    // check it even after an earlier good reply.
    EXPECT_EQ(entry.switchEntryProperties(), nullptr);
}

TEST(SwitchEntryTest, DuplicateHasItsOwnVlans)
{
    SwitchEntry entry(std::make_shared<Qsm::SwitchEntry>());
    entry.initDefault();
    auto properties = std::make_shared<Qsm::SwitchEntryProperties>();
    properties->supportedImplementation = {{Qsm::SwitchType::OvsSwitch, QStringLiteral("Open vSwitch")}};
    CatalogItemTest::getProperties(entry, properties);
    std::unique_ptr<SwitchEntry> copy(qobject_cast<SwitchEntry*>(entry.duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->supportedImplementation(), entry.supportedImplementation());
    EXPECT_EQ(copy->getVlan(), entry.getVlan());
    // The duplicate has its own properties object, not a second pointer to the same one.
    EXPECT_NE(copy->switchEntryProperties(), properties);
    // Shrinking the copy to 4 ports would show up in the source if the two shared a slice.
    EXPECT_TRUE(copy->setPortCount(4));
    EXPECT_EQ(entry.getPorts(), 16);
    EXPECT_EQ(entry.getVlan()[0].ports, untagged(0, 16));
}

// --- Wire

struct WireSetting
{
    const char* name;
    int (WireEntry::*get)() const;
    ValidationResult (WireEntry::*validate)(int);
    bool (WireEntry::*set)(int);
    // Getter of the same setting in the other direction, which must stay at 0 while this one is
    // written.
    int (WireEntry::*opposite)() const;
};

class WireSettingTest : public ::testing::TestWithParam<WireSetting>
{};

TEST_P(WireSettingTest, StoresAnyValueAndReportsChangesOnly)
{
    const WireSetting& s = GetParam();
    WireEntry entry(std::make_shared<Qsm::WireEntry>());
    EXPECT_EQ((entry.*s.get)(), 0);
    EXPECT_EQ((entry.*s.validate)(0), Unchanged);
    EXPECT_FALSE((entry.*s.set)(0));
    // validate stores what it accepts, and negative numbers are accepted too: no range is
    // enforced.
    EXPECT_EQ((entry.*s.validate)(-1), Changed);
    EXPECT_EQ((entry.*s.get)(), -1);
    EXPECT_TRUE((entry.*s.set)(250));
    EXPECT_FALSE((entry.*s.set)(250));
    EXPECT_EQ((entry.*s.get)(), 250);
    EXPECT_EQ((entry.*s.opposite)(), 0) << "the directions are independent";
}

// One name yields the row's label and its three accessors: WIRE_ROW(LossLR, LossRL) gives
// "LossLR", getLossLR, validateLossLR, setLossLR and, as the opposite, getLossRL. A setting
// without one of these methods does not compile.
#define WIRE_ROW(Name, Opposite) \
    WireSetting \
    { \
#Name, &WireEntry::get##Name, &WireEntry::validate##Name, &WireEntry::set##Name, &WireEntry::get##Opposite \
    }

// Every setting appears once per direction, so a write that leaks into the other side is caught
// whichever way it goes.
INSTANTIATE_TEST_SUITE_P(Settings, WireSettingTest,
                         ::testing::Values(WIRE_ROW(LossLR, LossRL), WIRE_ROW(DelayLR, DelayRL), WIRE_ROW(DupLR, DupRL),
                                           WIRE_ROW(BandwidthLR, BandwidthRL), WIRE_ROW(MtuLR, MtuRL),
                                           WIRE_ROW(LossRL, LossLR), WIRE_ROW(DelayRL, DelayLR), WIRE_ROW(DupRL, DupLR),
                                           WIRE_ROW(BandwidthRL, BandwidthLR), WIRE_ROW(MtuRL, MtuLR)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireEntryTest, DuplicateKeepsEndTextsAndOwnsItsData)
{
    QObject owner;
    // Owned by `owner`, which deletes it at the end of the test.
    auto* entry = new WireEntry(std::make_shared<Qsm::WireEntry>(), &owner);
    EXPECT_TRUE(entry->getFromEntity().isEmpty());
    EXPECT_TRUE(entry->getToEntity().isEmpty());
    EXPECT_EQ(entry->wireEntryProperties(), nullptr);
    entry->setFromEntity(QStringLiteral("vm1:0"));
    entry->setToEntity(QStringLiteral("sw:3"));
    entry->setBandwidthLR(100);

    // With a null parent the duplicate takes the source's own parent, as the check below shows.
    std::unique_ptr<WireEntry> bare(qobject_cast<WireEntry*>(entry->duplicateCatalogItem(nullptr)));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->parent(), &owner);
    // Detached from `owner`, so that the unique_ptr is its sole owner.
    bare->setParent(nullptr);
    EXPECT_EQ(bare->entryProperties(), nullptr);
    EXPECT_EQ(bare->getFromEntity(), QStringLiteral("vm1:0"));
    EXPECT_EQ(bare->getToEntity(), QStringLiteral("sw:3"));
    EXPECT_TRUE(bare->setBandwidthLR(5));
    EXPECT_EQ(entry->getBandwidthLR(), 100);

    // The first duplicate was made before any properties came and has none. From here the source
    // has some, and the next duplicate must get an object of its own.
    CatalogItemTest::getProperties(*entry, std::make_shared<Qsm::WireEntryProperties>());
    std::unique_ptr<WireEntry> copy(qobject_cast<WireEntry*>(entry->duplicateCatalogItem(&owner)));
    copy->setParent(nullptr);
    ASSERT_NE(copy->wireEntryProperties(), nullptr);
    EXPECT_NE(copy->wireEntryProperties(), entry->wireEntryProperties());
}

} // namespace
