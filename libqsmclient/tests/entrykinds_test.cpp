// Wi-Fi access point, hybrid card, topology gate and diode entries, topology entries and
// the entry factory's choice of class.

#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/tests/catalogitemtest.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentryproperties.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QImage>
#include <QPixmap>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace QsmClient;

namespace {

// A minimal slice for the tests below: no authentication, an empty passphrase and channel 6, which
// lies within the accepted 1 to 11. The validators compare against these stored values, so they
// decide between Unchanged and Changed.
std::shared_ptr<Qsm::WifiAPEntry> apSlice(Qsm::AuthTypeEnum auth = Qsm::AuthTypeEnum::NONE)
{
    auto slice = std::make_shared<Qsm::WifiAPEntry>();
    slice->authentificationType = auth;
    slice->channel = 6;
    return slice;
}

// --- SSID and MAC

struct TextRule
{
    const char* name;
    QString value;
    ValidationResult expected;
};

class SsidTest : public ::testing::TestWithParam<TextRule>
{};

TEST_P(SsidTest, Rules)
{
    WifiAPEntry entry(apSlice());
    // Written straight into the slice, so the starting value passes no check and Same has
    // something to equal.
    entry.wifiApEntry()->ssid = QStringLiteral("lab");
    EXPECT_EQ(entry.validateSsid(GetParam().value), GetParam().expected);
    // A refused or equal value must leave the stored SSID as it was; Changed is left out because
    // the new value has then replaced it.
    if (GetParam().expected != Changed) {
        EXPECT_EQ(entry.getSsid(), QStringLiteral("lab"));
    }
}

// The marks !, # and ; are refused at the start alone, so a!#; passes, while slash, closing
// bracket, plus, quote and tab are refused where they stand inside. The length limit is 32: 32
// characters pass and 33 do not. An empty SSID is accepted.
INSTANTIATE_TEST_SUITE_P(Rules, SsidTest,
                         ::testing::Values(TextRule{"LeadingBang", "!lab", Invalid},
                                           TextRule{"LeadingHash", "#lab", Invalid},
                                           TextRule{"LeadingSemicolon", ";lab", Invalid},
                                           TextRule{"InnerBangHashSemicolon", "a!#;", Changed},
                                           TextRule{"Slash", "a/b", Invalid}, TextRule{"Bracket", "a]b", Invalid},
                                           TextRule{"Plus", "a+b", Invalid}, TextRule{"Quote", "a\"b", Invalid},
                                           TextRule{"Tab", "a\tb", Invalid},
                                           TextRule{"ThirtyTwo", QString(32, 'x'), Changed},
                                           TextRule{"ThirtyThree", QString(33, 'x'), Invalid},
                                           TextRule{"Empty", "", Changed}, TextRule{"Same", "lab", Unchanged}),
                         [](const auto& info) { return std::string(info.param.name); });

class MacTest : public ::testing::TestWithParam<TextRule>
{};

TEST_P(MacTest, Rules)
{
    WifiAPEntry entry(apSlice());
    entry.wifiApEntry()->macAddress = QStringLiteral("00:11:22:33:44:55");
    EXPECT_EQ(entry.validateMacAddress(GetParam().value), GetParam().expected);
}

// Six colon-separated pairs of hex digits in either case are accepted, with nothing before or
// after. Dashes, five or seven pairs and one trailing space each fail on their own, which shows
// that the whole text is matched and not just a part of it.
INSTANTIATE_TEST_SUITE_P(Rules, MacTest,
                         ::testing::Values(TextRule{"Dashes", "00-11-22-33-44-66", Invalid},
                                           TextRule{"FivePairs", "00:11:22:33:44", Invalid},
                                           TextRule{"SevenPairs", "00:11:22:33:44:55:66", Invalid},
                                           TextRule{"TrailingSpace", "00:11:22:33:44:66 ", Invalid},
                                           TextRule{"UpperCase", "AA:BB:CC:DD:EE:FF", Changed},
                                           TextRule{"LowerCase", "aa:bb:cc:dd:ee:0f", Changed},
                                           TextRule{"NotHex", "gg:11:22:33:44:55", Invalid},
                                           TextRule{"Same", "00:11:22:33:44:55", Unchanged}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WifiAPEntryTest, ChannelComparesFirst)
{
    WifiAPEntry entry(apSlice());
    // Out-of-range numbers are tried while 6 is stored, so 0 and 12 are refused and the ends of
    // the range, 1 and 11, are accepted.
    EXPECT_EQ(entry.validateChannel(0), Invalid);
    EXPECT_EQ(entry.validateChannel(12), Invalid);
    EXPECT_EQ(entry.validateChannel(1), Changed);
    EXPECT_EQ(entry.validateChannel(11), Changed);
    EXPECT_EQ(entry.validateChannel(11), Unchanged);
    // Set past the validator, as a stored entry could hold it. Comparing before the range check
    // gives Unchanged; the other order would give Invalid.
    entry.wifiApEntry()->channel = 14;
    EXPECT_EQ(entry.validateChannel(14), Unchanged) << "a stored channel out of range is reported unchanged";
    EXPECT_EQ(entry.validateIsHidden(false), Unchanged);
    EXPECT_EQ(entry.validateIsHidden(true), Changed);
}

// --- Passphrases

struct PassCase
{
    const char* name;
    Qsm::AuthTypeEnum auth;
    QString passphrase;
    // Says that the passphrase is to be read as hex digits, which changes the accepted lengths.
    bool hexa;
    ValidationResult expected;
};

class PassphraseTest : public ::testing::TestWithParam<PassCase>
{};

TEST_P(PassphraseTest, RuleOfTheStoredType)
{
    const PassCase& c = GetParam();
    WifiAPEntry entry(apSlice(c.auth));
    EXPECT_EQ(entry.validatePassword(c.passphrase, c.hexa), c.expected);
    // The stored passphrase starts empty, so the getter shows both sides: accepted text is stored
    // as given, and anything else leaves it empty, for the refused cases as for NoneEmpty.
    EXPECT_EQ(entry.getPassword(), c.expected == Changed ? c.passphrase : QString());
}

using A = Qsm::AuthTypeEnum;
// Sixteen, six and four digits make 26, with lower and upper case letters so that both are tried.
const QString hex26 = QStringLiteral("0123456789abcdefABCDEF0123");
const QString hex64 = QString(QStringLiteral("0123456789abcdef")).repeated(4);

// With WEP, text of 5, 13 or 16 characters passes and so do 10 or 26 hex digits. With the WPA
// types, text needs 8 to 63 characters, and 64 passes just as flagged hex digits. Wep13CharsAsHex
// and Wpa2EightAsHex use the letter a, a valid hex digit, so they fail by length; the z rows have
// a good length and fail by digit. NONE takes whatever is given.
INSTANTIATE_TEST_SUITE_P(Rules, PassphraseTest,
                         ::testing::Values(PassCase{"Wep13Chars", A::WEP, QString(13, 'k'), false, Changed},
                                           PassCase{"Wep13CharsAsHex", A::WEP, QString(13, 'a'), true, Invalid},
                                           PassCase{"Wep5Chars", A::WEP, QString(5, 'k'), false, Changed},
                                           PassCase{"Wep16Chars", A::WEP, QString(16, 'k'), false, Changed},
                                           PassCase{"Wep6Chars", A::WEP, QString(6, 'k'), false, Invalid},
                                           PassCase{"Wep26Hex", A::WEP, hex26, true, Changed},
                                           PassCase{"Wep26NotHex", A::WEP, QString(26, 'z'), true, Invalid},
                                           PassCase{"Wep10Hex", A::WEP, QStringLiteral("0123456789"), true, Changed},
                                           PassCase{"Wpa2Seven", A::WPA2, QString(7, 'k'), false, Invalid},
                                           PassCase{"Wpa2Eight", A::WPA2, QString(8, 'k'), false, Changed},
                                           PassCase{"Wpa2EightAsHex", A::WPA2, QString(8, 'a'), true, Invalid},
                                           PassCase{"Wpa2SixtyThree", A::WPA2, QString(63, 'k'), false, Changed},
                                           PassCase{"Wpa2SixtyFourHex", A::WPA2, hex64, true, Changed},
                                           PassCase{"Wpa2SixtyFourHexNotFlagged", A::WPA2, hex64, false, Invalid},
                                           PassCase{"Wpa2SixtyFourNotHex", A::WPA2, QString(64, 'z'), true, Invalid},
                                           PassCase{"Wpa2SixtyFive", A::WPA2, QString(65, 'a'), true, Invalid},
                                           PassCase{"Wpa1Eight", A::WPA1, QString(8, 'k'), false, Changed},
                                           PassCase{"Wpa12Seven", A::WPA12, QString(7, 'k'), false, Invalid},
                                           PassCase{"NoneAnything", A::NONE, QStringLiteral("x"), true, Changed},
                                           PassCase{"NoneEmpty", A::NONE, QString(), false, Unchanged}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WifiAPEntryTest, AuthenticationTypesByName)
{
    WifiAPEntry entry(apSlice(A::WEP));
    entry.wifiApEntry()->password = QStringLiteral("12345");
    EXPECT_EQ(entry.getAuthentificationType(), QStringLiteral("WEP"));
    // Names are matched with their case, so wpa2 is no known type and is refused while WEP is
    // stored.
    EXPECT_EQ(entry.validateAuthentificationType(QStringLiteral("wpa2")), Invalid);
    // The five characters fit WEP but are under the eight that WPA2 asks for; changing the type
    // does not check them again.
    EXPECT_EQ(entry.validateAuthentificationType(QStringLiteral("WPA2")), Changed);
    EXPECT_EQ(entry.getPassword(), QStringLiteral("12345")) << "kept even when it does not fit WPA2";
    EXPECT_EQ(entry.validateAuthentificationType(QStringLiteral("WPA2")), Unchanged);
    // Going to NONE clears the passphrase, unlike the change between two types that use one.
    EXPECT_EQ(entry.validateAuthentificationType(QStringLiteral("NONE")), Changed);
    EXPECT_TRUE(entry.getPassword().isEmpty());
    // The same kind of unknown name got Invalid above; here it is Unchanged, so the answer also
    // depends on the stored type.
    EXPECT_EQ(entry.validateAuthentificationType(QStringLiteral("none")), Unchanged) << "unknown name while NONE";
    entry.wifiApEntry()->authentificationType = static_cast<Qsm::AuthTypeEnum>(9);
    EXPECT_TRUE(entry.getAuthentificationType().isEmpty());
}

TEST(WifiAPEntryTest, DefaultsAndDuplicate)
{
    QObject owner;
    auto* entry = new WifiAPEntry(apSlice(), &owner);
    // Values that differ from the defaults, so the checks after initDefault show what it resets:
    // name, type, channel and hidden flag. The SSID lab survives it.
    entry->wifiApEntry()->channel = 3;
    entry->wifiApEntry()->isHidden = true;
    entry->wifiApEntry()->ssid = QStringLiteral("lab");
    entry->initDefault();
    EXPECT_EQ(entry->getShortName(), QStringLiteral("Default Wi-Fi AP"));
    EXPECT_EQ(entry->getAuthentificationType(), QStringLiteral("WPA2"));
    EXPECT_EQ(entry->getChannel(), 6);
    EXPECT_FALSE(entry->getIsHidden());
    EXPECT_EQ(entry->getSsid(), QStringLiteral("lab"));

    std::unique_ptr<WifiAPEntry> copy(qobject_cast<WifiAPEntry*>(entry->duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    // A null parent means that the copy takes the parent of its original. It is then detached, so
    // that the unique_ptr is its one owner.
    EXPECT_EQ(copy->parent(), &owner);
    copy->setParent(nullptr);
    EXPECT_EQ(copy->validateSsid(QStringLiteral("other")), Changed);
    EXPECT_EQ(entry->getSsid(), QStringLiteral("lab"));
}

// --- Hybrid card, gate, diode

TEST(SmallEntriesTest, HybridCardSettingsAndDefaults)
{
    QObject owner;
    auto* entry = new HybridNetcardEntry(std::make_shared<Qsm::HybridNetcardEntry>(), &owner);
    EXPECT_EQ(entry->validateNodeName(QString()), Unchanged);
    EXPECT_EQ(entry->validatePlugIndex(QString()), Unchanged);
    EXPECT_EQ(entry->validateNodeName(QStringLiteral("node1")), Changed);
    EXPECT_EQ(entry->validatePlugIndex(QStringLiteral("2")), Changed);
    // Clearing a set name is allowed here, unlike the network name of a topology gate.
    EXPECT_EQ(entry->validateNodeName(QString()), Changed);
    entry->validateNodeName(QStringLiteral("node1"));
    // The defaults give the short name and leave node and plug alone; node1 was put back just
    // before so that this shows.
    entry->initDefault();
    EXPECT_EQ(entry->getShortName(), QStringLiteral("Default hybrid card"));
    EXPECT_EQ(entry->getNodeName(), QStringLiteral("node1"));
    EXPECT_EQ(entry->getPlugIndex(), QStringLiteral("2"));

    QObject dialog;
    auto* copy = qobject_cast<HybridNetcardEntry*>(entry->duplicateCatalogItem(&dialog));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), &dialog);
    EXPECT_EQ(copy->entryProperties(), nullptr);
    copy->validateNodeName(QStringLiteral("node2"));
    EXPECT_EQ(entry->getNodeName(), QStringLiteral("node1"));
}

TEST(SmallEntriesTest, TopologyGateNeedsANetworkNameAndIsATemplate)
{
    TopologyGateEntry entry(std::make_shared<Qsm::TopologyGateEntry>());
    // Nothing is stored yet, so a comparison made first would say Unchanged. Invalid shows that
    // the empty name is refused before comparing.
    EXPECT_EQ(entry.validateNetworkName(QString()), Invalid);
    EXPECT_EQ(entry.validateNetworkName(QStringLiteral("net")), Changed);
    EXPECT_EQ(entry.validateNetworkName(QString()), Invalid);
    EXPECT_EQ(entry.getNetworkName(), QStringLiteral("net"));
    EXPECT_EQ(entry.validateNetworkName(QStringLiteral("net")), Unchanged);
    entry.initDefault();
    EXPECT_TRUE(entry.getTemplate());
    EXPECT_EQ(entry.getShortName(), QStringLiteral("Default topology gate"));
    EXPECT_EQ(entry.getNetworkName(), QStringLiteral("net"));
    // Hands the entry its properties without a server, since without them the copy would have none
    // to duplicate.
    CatalogItemTest::getProperties(entry, std::make_shared<Qsm::EntityEntryProperties>());
    std::unique_ptr<TopologyGateEntry> copy(qobject_cast<TopologyGateEntry*>(entry.duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->entryProperties(), nullptr);
    // Equal pointers would let an edit of the copy reach the original.
    EXPECT_NE(copy->entryProperties(), entry.entryProperties());
}

TEST(SmallEntriesTest, DiodeDefaults)
{
    DiodeEntry entry(std::make_shared<Qsm::DiodeEntry>());
    entry.initDefault();
    EXPECT_EQ(entry.getShortName(), QStringLiteral("Default diode"));
    EXPECT_EQ(entry.customGraphicWidth(), 128);
    std::unique_ptr<DiodeEntry> copy(qobject_cast<DiodeEntry*>(entry.duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->diodeEntry(), entry.diodeEntry());
}

// --- Topology entries

std::shared_ptr<Qsm::DomainEntry> domainSlice(long long id, bool linkedClones, QList<bool> immutableCards)
{
    // Cards are keyed from 0 in list order, so {true, true} gives eth0 under 0 and eth1 under 1,
    // both immutable; an empty list gives a domain without cards.
    auto d = std::make_shared<Qsm::DomainEntry>();
    d->id = id;
    // One entry in diffUuids is enough to make the domain count as a parent of linked clones; its
    // value does not matter, so a random one does.
    if (linkedClones)
        d->diffUuids = {QUuid::createUuid()};
    long long key = 0;
    for (bool immutable : immutableCards) {
        Qsm::Netcard card{};
        card.name = QStringLiteral("eth%1").arg(key);
        card.immutable = immutable;
        d->netcards.insert(key++, card);
    }
    return d;
}

TEST(TopologyEntryTest, ScansOfAnEmptyTopology)
{
    TopologyEntry entry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), nullptr);
    EXPECT_FALSE(entry.usesEntityEntry(1));
    EXPECT_FALSE(entry.containsLinkedCloneParent());
    EXPECT_FALSE(entry.hasMutableNetcard());
    EXPECT_TRUE(entry.isValid());
    EXPECT_FALSE(entry.isModel());
    // An update whose id is not in the topology must be ignored, not added: the map stays empty.
    EntityEntry other(domainSlice(1, false, {}));
    entry.updateEntityEntry(&other);
    EXPECT_TRUE(entry.topologyEntry()->entityEntries.isEmpty());
}

TEST(TopologyEntryTest, ScansFollowTheEntityEntries)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    auto sw = std::make_shared<Qsm::SwitchEntry>();
    sw->id = 10;
    auto wire = std::make_shared<Qsm::WireEntry>();
    wire->id = 11;
    // The numbers 1 and 2 are map keys, not ids. The lookups below go by the ids 10 and 11.
    slice->entityEntries = {{1, sw}, {2, wire}};
    TopologyEntry entry(slice, QPixmap(), nullptr);
    EXPECT_TRUE(entry.usesEntityEntry(11));
    EXPECT_FALSE(entry.usesEntityEntry(12));
    EXPECT_FALSE(entry.containsLinkedCloneParent());
    EXPECT_FALSE(entry.hasMutableNetcard());

    auto domain = domainSlice((1LL << 40) + 1, false, {true, true});
    slice->entityEntries.insert(3, domain);
    EXPECT_TRUE(entry.usesEntityEntry((1LL << 40) + 1));
    // Here 1 is both a key of the map and what the domain's id, 1099511627777, would become in 32
    // bits. Neither may count as a match.
    EXPECT_FALSE(entry.usesEntityEntry(1));
    EXPECT_FALSE(entry.hasMutableNetcard());
    // One mutable card among two is enough for the scan to answer true.
    domain->netcards[1].immutable = false;
    EXPECT_TRUE(entry.hasMutableNetcard());
    EXPECT_FALSE(entry.containsLinkedCloneParent());
    domain->diffUuids = {QUuid::createUuid()};
    EXPECT_TRUE(entry.containsLinkedCloneParent());
}

TEST(TopologyEntryTest, UpdateReplacesTheFirstMatchOnly)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    auto a = domainSlice(7, false, {});
    auto b = domainSlice(7, false, {});
    // Two instances with the same id 7 under keys 4 and 9. The one under 4 is replaced, and the
    // one under 9 stays.
    slice->entityEntries = {{4, a}, {9, b}};
    TopologyEntry entry(slice, QPixmap(), nullptr);
    auto newer = domainSlice(7, true, {});
    DomainEntry client(newer);
    entry.updateEntityEntry(&client);
    EXPECT_EQ(slice->entityEntries.value(4), newer);
    EXPECT_EQ(slice->entityEntries.value(9), b);
    // The topology holds the client's own slice and not a copy, so an edit made through the client
    // afterwards shows in the map.
    client.validateMemory(4096);
    EXPECT_EQ(std::dynamic_pointer_cast<Qsm::DomainEntry>(slice->entityEntries.value(4))->memory, 4096);
}

TEST(TopologyEntryTest, PersistenceAndScreenshot)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    slice->isPersistent = true;
    slice->status = Qsm::TopologyEntryStatus::Cloning;
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    TopologyEntry entry(slice, QPixmap::fromImage(image), nullptr);
    EXPECT_EQ(entry.getStatus(), Qsm::TopologyEntryStatus::Cloning);
    EXPECT_EQ(entry.validateIsPersistent(true), Unchanged);
    EXPECT_EQ(entry.validateIsPersistent(false), Changed);
    EXPECT_FALSE(entry.getIsPersistent());
    EXPECT_EQ(entry.getScreenshot().size(), QSize(4, 4));
    entry.setScreenshot(QPixmap());
    EXPECT_TRUE(entry.getScreenshot().isNull());
}

TEST(TopologyEntryTest, DuplicateSharesNoEntityEntries)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    auto domain = domainSlice(7, false, {false});
    auto wire = std::make_shared<Qsm::WireEntry>();
    // One domain under two keys: the copy must repeat this sharing with a single new domain, not
    // make two.
    slice->entityEntries = {{1, domain}, {2, domain}};
    slice->wireEntries = {{5, wire}};
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QObject owner;
    TopologyEntry entry(slice, QPixmap::fromImage(image), &owner);
    entry.setLocked(true);

    std::unique_ptr<TopologyEntry> copy(qobject_cast<TopologyEntry*>(entry.duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), &owner);
    copy->setParent(nullptr);
    EXPECT_TRUE(copy->isLocked());
    EXPECT_EQ(copy->getScreenshot().size(), QSize(2, 2));
    const auto copied = copy->topologyEntry();
    ASSERT_NE(copied, slice);
    EXPECT_NE(copied->entityEntries.value(1), domain);
    EXPECT_EQ(copied->entityEntries.value(1), copied->entityEntries.value(2))
        << "one instance under two keys stays one";
    EXPECT_NE(copied->wireEntries.value(5), wire);
    // Makes the copy's one card immutable. The original still has its mutable card, so the two
    // scans now disagree.
    std::dynamic_pointer_cast<Qsm::DomainEntry>(copied->entityEntries.value(1))->netcards[0].immutable = true;
    EXPECT_TRUE(entry.hasMutableNetcard()) << "editing the copy leaves the cached topology's entries alone";
    EXPECT_FALSE(copy->hasMutableNetcard());
}

// --- Factory (no session: entries come out unlocked)

struct KindRow
{
    const char* name;
    // A function and not a ready slice, so each test edits an object of its own.
    std::function<std::shared_ptr<Qsm::EntityEntry>()> make;
    const char* className;
};

class FactoryKindTest : public ::testing::TestWithParam<KindRow>
{};

TEST_P(FactoryKindTest, PicksTheClassOfTheKind)
{
    const KindRow& row = GetParam();
    auto slice = row.make();
    // That is 2199023255555, past 32 bits, so a shortened id would come out as 3.
    slice->id = (1LL << 41) + 3;
    QObject owner;
    EntityEntry* entry = EntryFactory::createEntityEntry(slice, &owner);
    ASSERT_NE(entry, nullptr);
    // The meta-object gives the full name with its namespace, and the exact class: a derived class
    // would not pass for its base.
    EXPECT_EQ(std::string(entry->metaObject()->className()), row.className);
    EXPECT_EQ(entry->parent(), &owner);
    EXPECT_EQ(entry->entityEntry(), slice) << "the Slice entry is shared, not copied";
    EXPECT_EQ(entry->getID(), (1LL << 41) + 3);
    EXPECT_FALSE(entry->isLocked());
    entry->validateShortName(QStringLiteral("seen by the caller"));
    EXPECT_EQ(slice->shortName, QStringLiteral("seen by the caller"));
}

// A machine that is not a domain has no client class of its own and falls back to EntityEntry,
// like a plain entity.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FactoryKindTest,
    ::testing::Values(KindRow{"Domain", [] { return std::make_shared<Qsm::DomainEntry>(); }, "QsmClient::DomainEntry"},
                      KindRow{"Switch", [] { return std::make_shared<Qsm::SwitchEntry>(); }, "QsmClient::SwitchEntry"},
                      KindRow{"HybridNetcard", [] { return std::make_shared<Qsm::HybridNetcardEntry>(); },
                              "QsmClient::HybridNetcardEntry"},
                      KindRow{"WifiAP", [] { return std::make_shared<Qsm::WifiAPEntry>(); }, "QsmClient::WifiAPEntry"},
                      KindRow{"Wire", [] { return std::make_shared<Qsm::WireEntry>(); }, "QsmClient::WireEntry"},
                      KindRow{"TopologyGate", [] { return std::make_shared<Qsm::TopologyGateEntry>(); },
                              "QsmClient::TopologyGateEntry"},
                      KindRow{"Diode", [] { return std::make_shared<Qsm::DiodeEntry>(); }, "QsmClient::DiodeEntry"},
                      KindRow{"Machine", [] { return std::make_shared<Qsm::MachineEntry>(); }, "QsmClient::EntityEntry"},
                      KindRow{"PlainEntity", [] { return std::make_shared<Qsm::EntityEntry>(); },
                              "QsmClient::EntityEntry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FactoryTest, PlainEntityEntryIsInvalidAndNullGivesNothing)
{
    std::unique_ptr<EntityEntry> plain(EntryFactory::createEntityEntry(std::make_shared<Qsm::EntityEntry>(), nullptr));
    // A bare entity entry still gets an object, but one that reports itself invalid; just a null
    // slice yields null.
    EXPECT_FALSE(plain->isValid());
    EXPECT_EQ(plain->parent(), nullptr);
    EXPECT_EQ(EntryFactory::createEntityEntry(nullptr, nullptr), nullptr);
}

} // namespace
