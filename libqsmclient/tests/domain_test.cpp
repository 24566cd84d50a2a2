// Machine and domain entries: every validation rule, the TPM text, CD-ROM targets,
// network cards, defaults and duplicates.

#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/tests/catalogitemtest.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

#include <QVector>

#include <gtest/gtest.h>

#include <functional>

using namespace QsmClient;

namespace {

// Exercises the validating setters and readers of domain and machine entries on records held in
// memory, with no session or master. Each test fills a plain slice record, wraps it in an entry
// object, calls setters and then looks at both the returned result and the stored data. Wrapper
// and record share the same object, so a test can prepare or inspect the record directly and
// bypass the setters' rules. Most rules run as rows of one parameterized table; text parsing,
// defaults, card names and duplication have tests of their own because they need several steps.
Qsm::Disk disk(const QString& source, const QString& target = QString())
{
    Qsm::Disk d;
    d.source = source;
    d.target = target;
    return d;
}

// The bus is the same for every input made here, so two of them differ only in type: mouse against
// mouse compares equal, mouse against tablet does not.
Qsm::Input input(const QString& type)
{
    Qsm::Input i;
    i.type = type;
    i.bus = QStringLiteral("usb");
    return i;
}

// One rule case: a domain prepared by `setUp`, one setter call, its result and a check
// of what is stored afterwards.
struct RuleCase
{
    // Becomes the last part of the generated test name, so it has to be unique within the table
    // and consist of characters googletest accepts there, which excludes spaces and dashes.
    const char* name;
    // Writes to the raw record, past the setters, and can therefore build states a setter would
    // refuse, such as VT on without mimic CPU. Null leaves the record as constructed.
    std::function<void(Qsm::DomainEntry&)> setUp;
    // Makes the call under test and hands back its result unchanged, so that the test body can
    // compare it.
    std::function<ValidationResult(DomainEntry&)> call;
    ValidationResult expected;
    // Tells whether the entry holds the right data after the call. Null skips this check, and the
    // row then proves the result only.
    std::function<bool(const DomainEntry&)> stored;
};

// Needs no state of its own; it exists to give the parameterized test its row type.
class DomainRuleTest : public ::testing::TestWithParam<RuleCase>
{};

// Runs once per row. The order matters: the record is prepared first, then wrapped, then changed
// by exactly one setter call, so the result can only come from that call.
TEST_P(DomainRuleTest, AppliesTheRuleBeforeComparing)
{
    const RuleCase& c = GetParam();
    auto slice = std::make_shared<Qsm::DomainEntry>();
    // An empty std::function throws when it is called, hence the test for null here and again for
    // the stored check.
    if (c.setUp)
        c.setUp(*slice);
    DomainEntry entry(slice);
    EXPECT_EQ(c.call(entry), c.expected);
    if (c.stored) {
        EXPECT_TRUE(c.stored(entry));
    }
}

// A known starting name lets the rows tell a refused change, which must leave "vmlinuz" in place,
// from a cleared one, which must leave nothing.
const auto withKernel = [](Qsm::DomainEntry& d) { d.operatingSystem.kernel = QStringLiteral("vmlinuz"); };
// Lower case matters: the row with "LXC" gets Unchanged for the same call that a container would
// act on. Starting at 1 makes a request for 1 the equal case and a request for 2 the changed one.
const auto lxc = [](Qsm::DomainEntry& d) {
    d.type = QStringLiteral("lxc");
    d.consoleCount = 1;
};

// Rows come in contrasting groups: Invalid must leave the stored value alone, Unchanged means the
// accepted value is already there, Changed means it was stored. A console count on a domain that
// is no container is ignored with Unchanged rather than refused. An empty list is judged per
// field: it clears disks but is Invalid for inputs, even when the stored inputs are empty too, so
// that rule runs before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Rules, DomainRuleTest,
    ::testing::Values(
        // Kernel and initrd: plain file names.
        RuleCase{"KernelBareName", nullptr, [](DomainEntry& e) { return e.validateOsKernel("vmlinuz-6.1"); }, Changed,
                 [](const DomainEntry& e) { return e.getOsKernel() == "vmlinuz-6.1"; }},
        RuleCase{"KernelSameName", withKernel, [](DomainEntry& e) { return e.validateOsKernel("vmlinuz"); }, Unchanged,
                 nullptr},
        RuleCase{"KernelLeadingSlash", withKernel, [](DomainEntry& e) { return e.validateOsKernel("/boot/vmlinuz"); },
                 Invalid, [](const DomainEntry& e) { return e.getOsKernel() == "vmlinuz"; }},
        RuleCase{"KernelInnerSlash", nullptr, [](DomainEntry& e) { return e.validateOsKernel("boot/vmlinuz"); },
                 Invalid, nullptr},
        RuleCase{"KernelDotDot", nullptr, [](DomainEntry& e) { return e.validateOsKernel(".."); }, Invalid, nullptr},
        RuleCase{"KernelDot", nullptr, [](DomainEntry& e) { return e.validateOsKernel("."); }, Invalid, nullptr},
        RuleCase{"KernelEmptyClears", withKernel, [](DomainEntry& e) { return e.validateOsKernel(""); }, Changed,
                 [](const DomainEntry& e) { return e.getOsKernel().isEmpty(); }},
        RuleCase{"InitrdSlash", nullptr, [](DomainEntry& e) { return e.validateOsInitrd("/initrd.img"); }, Invalid,
                 nullptr},
        RuleCase{"InitrdInnerSlash", nullptr, [](DomainEntry& e) { return e.validateOsInitrd("a/initrd.img"); },
                 Invalid, nullptr},
        RuleCase{"InitrdDotDot", nullptr, [](DomainEntry& e) { return e.validateOsInitrd(".."); }, Invalid, nullptr},
        RuleCase{"InitrdBareName", nullptr, [](DomainEntry& e) { return e.validateOsInitrd("initrd.img"); }, Changed,
                 nullptr},
        // VT needs mimic CPU.
        RuleCase{"VtWithoutMimic", nullptr, [](DomainEntry& e) { return e.validateVt(true); }, Invalid,
                 [](const DomainEntry& e) { return !e.getVt(); }},
        RuleCase{"VtOffWithoutMimic", [](Qsm::DomainEntry& d) { d.vt = true; },
                 [](DomainEntry& e) { return e.validateVt(false); }, Changed, nullptr},
        RuleCase{"VtOffAlreadyOff", nullptr, [](DomainEntry& e) { return e.validateVt(false); }, Unchanged, nullptr},
        RuleCase{"VtWithMimic", [](Qsm::DomainEntry& d) { d.mimicCPU = true; },
                 [](DomainEntry& e) { return e.validateVt(true); }, Changed, nullptr},
        RuleCase{"MimicOffKeepsVt",
                 [](Qsm::DomainEntry& d) {
                     // Both flags start on. Switching mimic CPU off must succeed and leave VT on:
                     // the dependency is checked only when VT itself is being switched on, not
                     // when its condition goes away.
                     d.mimicCPU = true;
                     d.vt = true;
                 },
                 [](DomainEntry& e) { return e.validateMimicCPU(false); }, Changed,
                 [](const DomainEntry& e) { return e.getVt(); }},
        // Console count: containers only, at least 1.
        RuleCase{"ConsolesOnKvm", [](Qsm::DomainEntry& d) { d.type = QStringLiteral("kvm"); },
                 [](DomainEntry& e) { return e.validateConsoleCount(4); }, Unchanged,
                 [](const DomainEntry& e) { return e.getConsoleCount() == 1; }},
        RuleCase{"ConsolesUpperCaseLxc", [](Qsm::DomainEntry& d) { d.type = QStringLiteral("LXC"); },
                 [](DomainEntry& e) { return e.validateConsoleCount(4); }, Unchanged, nullptr},
        RuleCase{"ConsolesZero", lxc, [](DomainEntry& e) { return e.validateConsoleCount(0); }, Invalid, nullptr},
        RuleCase{"ConsolesNegative", lxc, [](DomainEntry& e) { return e.validateConsoleCount(-3); }, Invalid, nullptr},
        RuleCase{"ConsolesSame", lxc, [](DomainEntry& e) { return e.validateConsoleCount(1); }, Unchanged, nullptr},
        RuleCase{"ConsolesTwo", lxc, [](DomainEntry& e) { return e.validateConsoleCount(2); }, Changed,
                 [](const DomainEntry& e) { return e.getConsoleCount() == 2; }},
        // Inputs: at least one.
        RuleCase{"InputsEmptyOverEmpty", nullptr, [](DomainEntry& e) { return e.validateInputs({}); }, Invalid, nullptr},
        RuleCase{"InputsEmpty", [](Qsm::DomainEntry& d) { d.inputs = {input("mouse")}; },
                 [](DomainEntry& e) { return e.validateInputs({}); }, Invalid,
                 [](const DomainEntry& e) { return e.getInputs().size() == 1; }},
        RuleCase{"InputsSame", [](Qsm::DomainEntry& d) { d.inputs = {input("mouse")}; },
                 [](DomainEntry& e) { return e.validateInputs({input("mouse")}); }, Unchanged, nullptr},
        RuleCase{"InputsOther", [](Qsm::DomainEntry& d) { d.inputs = {input("mouse")}; },
                 [](DomainEntry& e) { return e.validateInputs({input("tablet")}); }, Changed, nullptr},
        // Disks: every disk has a plain source name.
        RuleCase{"DisksSecondWithoutSource", nullptr,
                 [](DomainEntry& e) {
                     // The first disk is valid on purpose. One bad disk refuses the whole list,
                     // and the empty list afterwards shows that the good one was not stored alone.
                     return e.validateDisks({disk("a.qcow2"), disk("")});
                 },
                 Invalid, [](const DomainEntry& e) { return e.getDisks().isEmpty(); }},
        RuleCase{"DisksPathSource", nullptr, [](DomainEntry& e) { return e.validateDisks({disk("../../etc/shadow")}); },
                 Invalid, nullptr},
        RuleCase{"DisksDotDotSource", nullptr, [](DomainEntry& e) { return e.validateDisks({disk("..")}); }, Invalid,
                 nullptr},
        RuleCase{"DisksEmptyListClears", [](Qsm::DomainEntry& d) { d.disks = {disk("a.qcow2")}; },
                 [](DomainEntry& e) { return e.validateDisks({}); }, Changed,
                 [](const DomainEntry& e) { return e.getDisks().isEmpty(); }},
        RuleCase{"DisksSame", [](Qsm::DomainEntry& d) { d.disks = {disk("a.qcow2")}; },
                 [](DomainEntry& e) { return e.validateDisks({disk("a.qcow2")}); }, Unchanged, nullptr},
        // CD-ROMs: targets set in list order; sources plain names or empty (no medium).
        RuleCase{"CdromsTargets", nullptr,
                 [](DomainEntry& e) {
                     // The targets passed in are wrong or empty so that the numbering shows:
                     // positions 0, 1 and 2 become xvda, xvdb and xvdc. The middle drive has no
                     // source and still takes up a letter.
                     return e.validateCdroms({disk("a.iso", "hdz"), disk("", ""), disk("c.iso", "xvda")});
                 },
                 Changed,
                 [](const DomainEntry& e) {
                     const auto c = e.getCdroms();
                     return c.size() == 3 && c[0].target == "xvda" && c[1].target == "xvdb" && c[2].target == "xvdc";
                 }},
        RuleCase{"CdromsSameWhateverTargets",
                 [](Qsm::DomainEntry& d) {
                     // These are the targets that positions 0 and 1 receive anyway, so the record
                     // looks like one already stored through the setter.
                     d.cdroms = {disk("a.iso", "xvda"), disk("b.iso", "xvdb")};
                 },
                 [](DomainEntry& e) {
                     // Same sources in the same order, different targets. The caller's targets
                     // must not count in the comparison, or resending a list would be reported as
                     // a change.
                     return e.validateCdroms({disk("a.iso", "zz"), disk("b.iso", "")});
                 },
                 Unchanged, nullptr},
        RuleCase{"CdromsPathSource", nullptr, [](DomainEntry& e) { return e.validateCdroms({disk("/srv/x.iso")}); },
                 Invalid, [](const DomainEntry& e) { return e.getCdroms().isEmpty(); }},
        RuleCase{"CdromsIsoOfAStorage", nullptr,
                 [](DomainEntry& e) { return e.validateCdroms({disk("local:/debian-12-netinst.iso")}); }, Changed,
                 [](const DomainEntry& e) { return e.getCdroms().size() == 1; }},
        RuleCase{"CdromsStoragePathEscapes", nullptr,
                 [](DomainEntry& e) { return e.validateCdroms({disk("local:/../x.iso")}); }, Invalid, nullptr},
        RuleCase{"CdromsStorageWithoutFile", nullptr,
                 [](DomainEntry& e) { return e.validateCdroms({disk("local:/")}); }, Invalid, nullptr},
        RuleCase{"CdromsAfterTheTwentySixth", nullptr,
                 [](DomainEntry& e) { return e.validateCdroms(QVector<Qsm::Disk>(28, disk("x.iso")).toList()); },
                 Changed,
                 [](const DomainEntry& e) {
                     // Checks the step from one letter to two: index 25 is the last single letter,
                     // z, then 26 gives aa and 27 gives ab. All 28 disks are identical, so a
                     // repeated source is accepted as well.
                     const auto c = e.getCdroms();
                     return c[25].target == "xvdz" && c[26].target == "xvdaa" && c[27].target == "xvdab";
                 }},
        // TPM: the text under "tpm".
        RuleCase{"TpmOffWithoutKey", nullptr, [](DomainEntry& e) { return e.validateTpm(false); }, Unchanged,
                 [](const DomainEntry& e) { return !e.domainEntry()->additionalFields.contains("tpm"); }},
        RuleCase{"TpmOn", nullptr, [](DomainEntry& e) { return e.validateTpm(true); }, Changed,
                 [](const DomainEntry& e) { return e.domainEntry()->additionalFields.value("tpm") == "true"; }},
        RuleCase{"TpmOffFromYes", [](Qsm::DomainEntry& d) { d.additionalFields.insert("tpm", "yes"); },
                 [](DomainEntry& e) { return e.validateTpm(false); }, Changed,
                 [](const DomainEntry& e) { return e.domainEntry()->additionalFields.value("tpm") == "false"; }},
        // Plain settings: no bounds, exact comparison.
        RuleCase{"MemoryZero", nullptr, [](DomainEntry& e) { return e.validateMemory(0); }, Unchanged, nullptr},
        RuleCase{"MemoryAnyValue", nullptr, [](DomainEntry& e) { return e.validateMemory(-5); }, Changed, nullptr},
        RuleCase{"VCpuNegative", nullptr, [](DomainEntry& e) { return e.validateVCpu(-1); }, Changed, nullptr},
        RuleCase{"TypeOtherCase", [](Qsm::DomainEntry& d) { d.type = QStringLiteral("kvm"); },
                 [](DomainEntry& e) { return e.validateType("KVM"); }, Changed, nullptr},
        RuleCase{"OsRecordCmdLine", [](Qsm::DomainEntry& d) { d.operatingSystem.arch = QStringLiteral("x86_64"); },
                 [](DomainEntry& e) {
                     // Works on a copy of the whole record, changes one field and puts the record
                     // back. The architecture set beforehand must survive, which shows that the
                     // other fields travel along.
                     Qsm::OperatingSystem os = e.getOperatingSystem();
                     os.cmdLine = QStringLiteral("quiet");
                     return e.validateOperatingSystem(os);
                 },
                 Changed, [](const DomainEntry& e) { return e.getOsCmdLine() == "quiet" && e.getArch() == "x86_64"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// One stored text and the boolean it must be read as.
struct TpmText
{
    const char* text;
    bool on;
};

// An empty text, "0" and "false" in any letter case read as off; any other text reads as on. That
// is why "yes" counts as true although the setter writes "true".
TEST(DomainEntryTest, TpmTextReadsAsQtReadsBooleans)
{
    for (const TpmText& c : {TpmText{"true", true}, TpmText{"yes", true}, TpmText{"False", false}, TpmText{"0", false},
                             TpmText{"", false}}) {
        auto slice = std::make_shared<Qsm::DomainEntry>();
        slice->additionalFields.insert(QStringLiteral("tpm"), QString::fromLatin1(c.text));
        // The text is added to the failure message because all rows share this one line.
        EXPECT_EQ(DomainEntry(slice).getTpm(), c.on) << c.text;
    }
    // Without the key the answer is off, and reading must not create the key, as a lookup with a
    // non-const operator[] would. The pointer is kept outside the entry so the record can be
    // inspected after the read.
    auto bare = std::make_shared<Qsm::DomainEntry>();
    DomainEntry entry(bare);
    EXPECT_FALSE(entry.getTpm());
    EXPECT_FALSE(bare->additionalFields.contains(QStringLiteral("tpm")));
}

// Pins the values a new domain starts with; changing a default in initDefault() means changing it
// here too.
TEST(DomainEntryTest, DefaultsOfANewDomain)
{
    DomainEntry entry(std::make_shared<Qsm::DomainEntry>());
    entry.initDefault();
    EXPECT_EQ(entry.getShortName(), QStringLiteral("Default domain"));
    EXPECT_EQ(entry.getType(), QStringLiteral("kvm"));
    EXPECT_EQ(entry.getOperatingSystem().type, QStringLiteral("hvm"));
    EXPECT_TRUE(entry.getMachine().isEmpty());
    EXPECT_TRUE(entry.getAcpi());
    EXPECT_TRUE(entry.getApic());
    EXPECT_TRUE(entry.getPae());
    EXPECT_EQ(entry.getVideoModelType(), QStringLiteral("virtio"));
    EXPECT_EQ(entry.getUsbControllerType(), QStringLiteral("USB 2"));
    EXPECT_EQ(entry.getUsbRedirectionCount(), 2);
    EXPECT_EQ(entry.getVCpu(), 1);
    EXPECT_EQ(entry.getMemory(), 1048576);
    EXPECT_TRUE(entry.gethyperVEnlightenments());
    EXPECT_FALSE(entry.getTpm());
    EXPECT_EQ(entry.getConsoleCount(), 1);
    EXPECT_TRUE(entry.getAllowSuspend());
    EXPECT_FALSE(entry.getBaseUuid().has_value());
    EXPECT_EQ(entry.customGraphicWidth(), 128);

    // The size is asserted first because firstKey() and first() must not be called on an empty
    // map.
    const auto cards = entry.getNetcardMap();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.firstKey(), 0);
    EXPECT_TRUE(cards.first().name.isEmpty());
    EXPECT_FALSE(cards.first().immutable);

    ASSERT_EQ(entry.getDisks().size(), 1);
    const Qsm::Disk d = entry.getDisks().first();
    EXPECT_EQ(d.type, QStringLiteral("file"));
    EXPECT_EQ(d.device, QStringLiteral("disk"));
    EXPECT_EQ(d.source, QStringLiteral("default_disk"));
    EXPECT_TRUE(d.target.isEmpty());
    EXPECT_EQ(d.bus, QStringLiteral("sata"));
    EXPECT_EQ(d.driverName, QStringLiteral("qemu"));
    EXPECT_EQ(d.format, QStringLiteral("qcow2"));
    EXPECT_TRUE(d.connected);
    EXPECT_EQ(d.size, 10);
    EXPECT_EQ(d.virtualSize, -1);

    // A second call is not neutral: the disk is appended again, giving two, while the card map
    // still has one entry. Callers should therefore run initDefault() once per entry.
    entry.initDefault();
    EXPECT_EQ(entry.getDisks().size(), 2);
    EXPECT_EQ(entry.getNetcardMap().size(), 1);
}

// The empty braces value-initialize the card, so the fields not set below start out the same in
// each card and only the name and flag can differ.
Qsm::Netcard card(const QString& name, bool immutable = false)
{
    Qsm::Netcard c{};
    c.name = name;
    c.immutable = immutable;
    return c;
}

TEST(MachineEntryTest, NetworkCardNamesAreUnique)
{
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->netcards = {{0, card("eth0")}, {1, card("eth1")}};
    DomainEntry entry(slice);
    // The entry hands out the very record it was given; the direct write to the slice further down
    // relies on this.
    EXPECT_EQ(entry.machineEntry(), slice);
    // The same name under keys 0 and 5: distinct keys do not excuse a repeated name.
    const QMap<qlonglong, Qsm::Netcard> twice = {{0, card("eth0")}, {5, card("eth0")}};
    EXPECT_EQ(entry.validateNetcardMap(twice), Invalid);
    // Stores the forbidden map past the setter, so that the argument now equals what is held. If
    // the comparison came first, the next call would answer Unchanged.
    slice->netcards = twice;
    EXPECT_EQ(entry.validateNetcardMap(twice), Invalid) << "the name test comes before the comparison";
    // Empty names count as names, so two unnamed cards clash, although a single one is what a new
    // domain gets. The next call shows that letter case makes names distinct.
    EXPECT_EQ(entry.validateNetcardMap({{0, card("")}, {1, card("")}}), Invalid);
    EXPECT_EQ(entry.validateNetcardMap({{0, card("eth0")}, {1, card("ETH0")}}), Changed);
    // Having no cards at all is allowed. The first empty map clears the stored cards, and
    // repeating it finds nothing to change.
    EXPECT_EQ(entry.validateNetcardMap({}), Changed);
    EXPECT_TRUE(entry.getNetcardMap().isEmpty());
    EXPECT_EQ(entry.validateNetcardMap({}), Unchanged);
}

TEST(DomainEntryTest, DuplicateOwnsItsSliceData)
{
    // Declared first and so destroyed last. It deletes the original entry, which is its child and
    // is never deleted by hand.
    QObject owner;
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->shortName = QStringLiteral("vm");
    slice->memory = 512;
    auto* entry = new DomainEntry(slice, &owner);
    EXPECT_EQ(entry->domainEntry(), slice);

    // Passing a null parent makes the copy take the original's parent, as checked below. The cast
    // gives null if the duplicate is not a domain entry, which the assertion catches.
    std::unique_ptr<DomainEntry> copy(qobject_cast<DomainEntry*>(entry->duplicateCatalogItem(nullptr)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), &owner);
    // Leaves the unique_ptr as the only owner; otherwise the parent would also claim the copy.
    copy->setParent(nullptr);
    EXPECT_EQ(copy->entryProperties(), nullptr);
    // A text, a number and a list are changed in the copy, then the original record is checked for
    // each. A duplicate sharing the record would show the new values there.
    copy->validateShortName(QStringLiteral("other"));
    copy->validateMemory(2048);
    copy->validateDisks({disk("b.qcow2")});
    EXPECT_EQ(slice->shortName, QStringLiteral("vm"));
    EXPECT_EQ(slice->memory, 512);
    EXPECT_TRUE(slice->disks.isEmpty());

    // Delivers properties the way a reply would, through the friend class, since the slot is not
    // public. Before this the original had none, and neither did its first copy.
    CatalogItemTest::getProperties(*entry, std::make_shared<Qsm::DomainEntryProperties>());
    std::unique_ptr<DomainEntry> withProperties(qobject_cast<DomainEntry*>(entry->duplicateCatalogItem(&owner)));
    ASSERT_NE(withProperties->entryProperties(), nullptr);
    // The second copy must have properties, but in an object of its own rather than a pointer to
    // the original's.
    EXPECT_NE(withProperties->entryProperties(), entry->entryProperties());
    withProperties->setParent(nullptr);
}

} // namespace
