// The small shared helpers: right trees and default rights, grid rounding, suffix tests,
// clone rules, resource rules, version record, logging categories, translation loading.

#include "common/helpers/cloneutils.h"
#include "common/helpers/logcategory.h"
#include "common/helpers/pathUtils.h"
#include "common/helpers/qsm.h"
#include "common/helpers/resourceutils.h"
#include "common/helpers/rightslist.h"
#include "common/helpers/version.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/resource.h"
#include "strovex/runtime/instance.h"
#include "strovex/slice/node.h"
#include "testsupport/casename.h"
#include "testsupport/messagecapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <climits>
#include <cmath>
#include <functional>

using Qsm::Rights::Right;

namespace {

// "path|name|label" of every node, depth first, paths like "2.4.1".
QStringList flatten(const QList<Right>& tree, const QString& parent = QString())
{
    QStringList rows;
    for (int i = 0; i < tree.size(); ++i) {
        const QString path = parent.isEmpty() ? QString::number(i + 1)
                                              : parent + QLatin1Char('.') + QString::number(i + 1);
        rows << path + QLatin1Char('|') + tree[i].name + QLatin1Char('|') + tree[i].label;
        rows << flatten(tree[i].subRights, path);
    }
    return rows;
}

bool anyToolTip(const QList<Right>& tree)
{
    for (const Right& r : tree) {
        if (!r.toolTip.isEmpty() || anyToolTip(r.subRights)) {
            return true;
        }
    }
    return false;
}

const QStringList entityRows = {
    "1|strovex.manageTarget|Manage entity rights",
    "2|quellin.entityentry|Entity control",
    "2.1|quellin.entityentry.read|Read",
    "2.2|quellin.entityentry.updateentry|Edit",
    "2.3|quellin.entityentry.delete|Delete",
    "2.4|quellin.entityentry.use|Use",
    "2.4.1|quellin.entityentry.use.clone|Clone",
    "2.4.2|quellin.entityentry.use.discardsavestate|Discard saved state",
    "2.5|quellin.entityentry.instantiate|Instantiate in a topology",
    "2.6|quellin.entityentry.movethroughcatalogs|Move through catalogs",
    "2.7|quellin.entityentry.moveincatalog|Move in catalog",
    "2.8|quellin.entityentry.entity|In a topology",
    "2.8.1|quellin.entityentry.entity.changestatus|Change status",
    "2.8.2|quellin.entityentry.entity.remotedisplay|Remote display",
    "2.8.3|quellin.entityentry.entity.readwrite|Take R/W access",
    "2.8.4|quellin.entityentry.entity.remove|Remove from topology",
};
const QStringList folderRows = {
    "1|strovex.manageTarget|Manage folder rights", "2|quellin.folder|Folder control",  "2.1|quellin.folder.read|View",
    "2.2|quellin.folder.updateentry|Edit",         "2.3|quellin.folder.delete|Delete",
};
const QStringList topologyRows = {
    "1|strovex.manageTarget|Manage topology rights",
    "2|quellin.topologyentry|Topology control",
    "2.1|quellin.topologyentry.read|Read",
    "2.2|quellin.topologyentry.updateentry|Edit",
    "2.3|quellin.topologyentry.delete|Delete",
    "2.4|quellin.topologyentry.unload|Unload",
    "2.5|quellin.topologyentry.use|Open",
};
const QStringList entityDefaults = {
    "quellin.entityentry.read",
    "quellin.entityentry.updateentry",
    "quellin.entityentry.use",
    "quellin.entityentry.instantiate",
    "quellin.entityentry.entity.changestatus",
    "quellin.entityentry.entity.remotedisplay",
    "quellin.entityentry.entity.readwrite",
    "quellin.entityentry.movethroughcatalogs",
    "quellin.entityentry.moveincatalog",
};
const QStringList folderDefaults = {"quellin.folder.read", "quellin.folder.updateentry", "quellin.folder.delete"};
const QStringList topologyDefaults = {"quellin.topologyentry.read", "quellin.topologyentry.updateentry",
                                      "quellin.topologyentry.use"};

struct ItemCase
{
    const char* name;
    std::function<std::shared_ptr<Qsm::CatalogItem>()> make;
    QStringList treeRows;
    QStringList defaults;
};

class RightsByItem : public ::testing::TestWithParam<ItemCase>
{};

TEST_P(RightsByItem, ItemKindPicksTreeAndDefaults)
{
    const auto item = GetParam().make();
    EXPECT_EQ(flatten(Qsm::Rights::getTreeForCatalogItem(item)), GetParam().treeRows);
    EXPECT_EQ(Qsm::Rights::getDefaultRightsForCatalogItem(item), GetParam().defaults);
}

INSTANTIATE_TEST_SUITE_P(
    Items, RightsByItem,
    ::testing::Values(
        ItemCase{"null", [] { return std::shared_ptr<Qsm::CatalogItem>(); }, {}, {}},
        ItemCase{"plainEntry", [] { return std::make_shared<Qsm::Entry>(); }, {}, {}},
        ItemCase{"folder", [] { return std::make_shared<Qsm::Folder>(); }, folderRows, folderDefaults},
        ItemCase{"entityEntry", [] { return std::make_shared<Qsm::EntityEntry>(); }, entityRows, entityDefaults},
        ItemCase{"domainEntry", [] { return std::make_shared<Qsm::DomainEntry>(); }, entityRows, entityDefaults},
        ItemCase{"wireEntry", [] { return std::make_shared<Qsm::WireEntry>(); }, entityRows, entityDefaults},
        ItemCase{"topologyGateEntry", [] { return std::make_shared<Qsm::TopologyGateEntry>(); }, entityRows,
                 entityDefaults},
        ItemCase{"topologyEntry", [] { return std::make_shared<Qsm::TopologyEntry>(); }, topologyRows,
                 topologyDefaults}),
    [](const ::testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

TEST(RightTrees, ShapeLabelsAndEmptyToolTips)
{
    const struct
    {
        const QList<Right>& tree;
        int nodes;
    } trees[] = {{Qsm::Rights::entityEntryTree, 16}, {Qsm::Rights::folderTree, 5}, {Qsm::Rights::topologyEntryTree, 7}};
    for (const auto& t : trees) {
        ASSERT_EQ(t.tree.size(), 2);
        EXPECT_EQ(t.tree[0].name, QStringLiteral("strovex.manageTarget"));
        EXPECT_TRUE(t.tree[0].subRights.isEmpty());
        EXPECT_EQ(flatten(t.tree).size(), t.nodes);
        EXPECT_FALSE(anyToolTip(t.tree));
    }
    EXPECT_EQ(flatten(Qsm::Rights::entityEntryTree), entityRows);
    EXPECT_EQ(flatten(Qsm::Rights::folderTree), folderRows);
    EXPECT_EQ(flatten(Qsm::Rights::topologyEntryTree), topologyRows);
}

TEST(RightTrees, ChangingAReturnedTreeLeavesTheSharedOneAlone)
{
    const auto folder = std::make_shared<Qsm::Folder>();
    auto tree = Qsm::Rights::getTreeForCatalogItem(folder);
    tree[1].subRights[0].name = QStringLiteral("changed");
    tree.removeFirst();
    EXPECT_EQ(flatten(Qsm::Rights::folderTree), folderRows);
    EXPECT_EQ(flatten(Qsm::Rights::getTreeForCatalogItem(folder)), folderRows);
}

TEST(RightNames, ComposeFromPrefixAndSuffix)
{
    EXPECT_EQ(ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ, QStringLiteral("quellin.entityentry.read"));
    EXPECT_TRUE(ENTRY_SUFFIX_USE_CLONE.startsWith(ENTRY_SUFFIX_USE + QLatin1Char('.')));
    EXPECT_TRUE(ENTRY_SUFFIX_CHANGESTATUS.startsWith(ENTRY_SUFFIX_ENTITY + QLatin1Char('.')));
    // Global rights carry no product prefix.
    EXPECT_EQ(RIGHT_ENTITY_CREATE, QStringLiteral("entryMaker.createEntry"));
    EXPECT_EQ(RIGHT_ENTITY_TRANSFER, QStringLiteral("catalogImporter.entities"));
}

// --- Rounding to a grid

struct RoundCase
{
    int value;
    int step;
    int expected;
};

class NearestMultiple : public ::testing::TestWithParam<RoundCase>
{};

TEST_P(NearestMultiple, Rounds)
{
    EXPECT_EQ(Qsm::getNearestMultipleOf(GetParam().value, GetParam().step), GetParam().expected)
        << GetParam().value << " step " << GetParam().step;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearestMultiple,
    ::testing::Values(RoundCase{10, 5, 10}, RoundCase{11, 5, 10}, RoundCase{12, 5, 15}, RoundCase{7, 5, 10},
                      RoundCase{6, 4, 8}, RoundCase{5, 4, 4}, RoundCase{130, 128, 128}, RoundCase{200, 128, 256},
                      RoundCase{192, 128, 256}, RoundCase{-7, 5, -5}, RoundCase{-3, 5, 0}, RoundCase{-8, 5, -5},
                      RoundCase{7, -4, 0}, RoundCase{123, 0, 0}, RoundCase{0, 0, 0}, RoundCase{INT_MIN, 0, 0},
                      RoundCase{37, -1, 37},
                      // Near the ends of the int range rounding away would overflow: the
                      // other multiple is the nearest representable one.
                      RoundCase{INT_MAX, 10, 2147483640}, RoundCase{INT_MAX, 4, 2147483644},
                      RoundCase{INT_MAX, INT_MAX, INT_MAX}, RoundCase{INT_MIN, -1, INT_MIN},
                      RoundCase{INT_MIN, 1, INT_MIN}, RoundCase{INT_MIN + 4, -10, INT_MIN + 8},
                      RoundCase{2147483000, 1000, 2147483000}, RoundCase{2147483600, 1000, 2147483000}),
    [](const auto& info) {
        const auto number = [](int n) { return (n < 0 ? "minus" : "") + std::to_string(n < 0 ? -(long long)n : n); };
        return CorvanelTest::caseName(info.index, number(info.param.value) + "_step_" + number(info.param.step));
    });

// --- File suffixes

struct SuffixCase
{
    const char* path;
    QStringList suffixes;
    bool expected;
};

class PathSuffixes : public ::testing::TestWithParam<SuffixCase>
{};

TEST_P(PathSuffixes, NeedsTheDotAndTheCase)
{
    EXPECT_EQ(pathEndsWithAnySuffixes(QString::fromUtf8(GetParam().path), GetParam().suffixes), GetParam().expected)
        << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Table, PathSuffixes,
                         ::testing::Values(SuffixCase{"/data/disk.qcow2", {"img", "qcow2"}, true},
                                           SuffixCase{"/DATA/DISK.QCOW2", {"qcow2"}, false},
                                           SuffixCase{"qcow2", {"qcow2"}, false},
                                           SuffixCase{"/data/disk.qcow2", {}, false},
                                           SuffixCase{"/data/disk.", {""}, true}, SuffixCase{"/data/disk", {""}, false},
                                           SuffixCase{"/data/disk.img.gz", {"img"}, false},
                                           SuffixCase{"/data/disk.img.gz", {"img.gz"}, true}),
                         [](const auto& info) { return CorvanelTest::caseName(info.index, info.param.path); });

// --- Clone rules

std::shared_ptr<Qsm::DomainEntry> domain(const char* type, bool withBase, bool model)
{
    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->type = QString::fromUtf8(type);
    if (withBase) {
        entry->baseUuid = QUuid::createUuid();
    }
    entry->model = model;
    return entry;
}

struct CloneCase
{
    const char* name;
    std::function<std::shared_ptr<Qsm::EntityEntry>()> make;
    bool linked;
    bool rebased;
};

class CloneRules : public ::testing::TestWithParam<CloneCase>
{};

TEST_P(CloneRules, DecideByKindModelTypeAndBase)
{
    EXPECT_EQ(Qsm::canHandleLinkedClone(GetParam().make()), GetParam().linked);
    EXPECT_EQ(Qsm::canHandleRebasedClone(GetParam().make()), GetParam().rebased);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloneRules,
    ::testing::Values(CloneCase{"qemuNoBase", [] { return domain("qemu", false, false); }, true, false},
                      CloneCase{"kvmNoBase", [] { return domain("kvm", false, false); }, true, false},
                      CloneCase{"kvmWithBase", [] { return domain("kvm", true, false); }, false, true},
                      CloneCase{"kvmModel", [] { return domain("kvm", false, true); }, false, false},
                      CloneCase{"kvmModelWithBase", [] { return domain("kvm", true, true); }, false, false},
                      CloneCase{"lxc", [] { return domain("lxc", false, false); }, false, false},
                      CloneCase{"capitalQemu", [] { return domain("Qemu", false, false); }, false, false},
                      CloneCase{"kvmWithBlank", [] { return domain("kvm ", false, false); }, false, false},
                      CloneCase{"wire", [] { return std::make_shared<Qsm::WireEntry>(); }, false, false},
                      CloneCase{"empty", [] { return std::shared_ptr<Qsm::EntityEntry>(); }, false, false}),
    [](const ::testing::TestParamInfo<CloneCase>& info) { return std::string(info.param.name); });

// --- Resource rules

struct ResourceCase
{
    const char* name;
    std::function<std::shared_ptr<Qsm::EntityEntry>()> make;
    long long cpu;
    long long memory;
};

std::shared_ptr<Qsm::EntityEntry> sizedDomain(int vCpu, int memory)
{
    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->vCpu = vCpu;
    entry->memory = memory;
    return entry;
}

class ResourceRules : public ::testing::TestWithParam<ResourceCase>
{};

TEST_P(ResourceRules, OnlyDomainsNeedResources)
{
    const Qsm::Resource r = Qsm::getResourceFromEntry(GetParam().make());
    EXPECT_EQ(r.cpu, GetParam().cpu);
    EXPECT_EQ(r.memory, GetParam().memory);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceRules,
    ::testing::Values(ResourceCase{"domain4GiB", [] { return sizedDomain(2, 4194304); }, 2, 4096},
                      ResourceCase{"domainNew", [] { return sizedDomain(1, 1048576); }, 1, 1024},
                      ResourceCase{"domainTruncated", [] { return sizedDomain(1, 1500); }, 1, 1},
                      ResourceCase{"domainBelowOneMiB", [] { return sizedDomain(1, 1000); }, 1, 0},
                      ResourceCase{"domainLargest", [] { return sizedDomain(INT_MAX, INT_MAX); }, INT_MAX, 2097151},
                      ResourceCase{"wire", [] { return std::make_shared<Qsm::WireEntry>(); }, 0, 0},
                      ResourceCase{"switch", [] { return std::make_shared<Qsm::SwitchEntry>(); }, 0, 0},
                      ResourceCase{"diode", [] { return std::make_shared<Qsm::DiodeEntry>(); }, 0, 0},
                      ResourceCase{"plainEntityEntry", [] { return std::make_shared<Qsm::EntityEntry>(); }, 0, 0},
                      ResourceCase{"empty", [] { return std::shared_ptr<Qsm::EntityEntry>(); }, 0, 0}),
    [](const ::testing::TestParamInfo<ResourceCase>& info) { return std::string(info.param.name); });

// --- Version and logging categories

TEST(VersionRecord, IsThePlatformsRelease)
{
    const Strovex::VersionInfo& info = Qsm::versionInfo();
    EXPECT_EQ(info.version, QStringLiteral("4.6.3"));
    EXPECT_TRUE(info.versionDescription.isEmpty());
    EXPECT_EQ(info.revision, QStringLiteral("39fb1352ba"));
    EXPECT_EQ(&info, &Qsm::versionInfo());
}

TEST(LogCategories, OneObjectPerFunctionUnderItsName)
{
    const struct
    {
        const QLoggingCategory& (*category)();
        const char* name;
    } table[] = {
        {Qsm::appLogCat, "quellin.app"},
        {Qsm::masterLogCat, "quellin.master"},
        {Qsm::catalogLogCat, "quellin.catalog"},
        {Qsm::clonesLogCat, "quellin.clones"},
        {Qsm::importLogCat, "quellin.import"},
        {Qsm::serializerLogCat, "quellin.serializer"},
        {Qsm::topologyLogCat, "quellin.topology"},
        {Qsm::jobLogCat, "quellin.job"},
        {Qsm::entityLogCat, "quellin.entity"},
        {Qsm::switchLogCat, "quellin.entity.switch"},
        {Qsm::ovsLogCat, "quellin.entity.switch.ovs"},
        {Qsm::wifiLogCat, "quellin.entity.wifiap"},
        {Qsm::topologyGateLogCat, "quellin.entity.topologygate"},
        {Qsm::machineLogCat, "quellin.entity.machine"},
        {Qsm::domainLogCat, "quellin.entity.domain"},
        {Qsm::qemuLogCat, "quellin.entity.domain.qemu"},
        {Qsm::lxcLogCat, "quellin.entity.domain.lxc"},
        {Qsm::hybridNetcardLogCat, "quellin.entity.hybridnetcard"},
        {Qsm::wireLogCat, "quellin.entity.wire"},
        {Qsm::diodeLogCat, "quellin.entity.diode"},
        {Qsm::usersLogCat, "quellin.sqluserstorage"},
        {Qsm::resourcesLogCat, "quellin.customrsrcmanager"},
        {Qsm::archiveLogCat, "quellin.archive"},
        {Qsm::captureLogCat, "quellin.capture"},
        {Qsm::netUtilsLogCat, "quellin.netutils"},
        {Qsm::coreLogCat, "quellin.core"},
        {Qsm::isoLogCat, "quellin.iso"},
        {Qsm::entryMakerLogCat, "quellin.entrymaker"},
        {Qsm::spiceProxyLogCat, "quellin.spiceProxy"},
        {Qsm::stateLinkLogCat, "quellin.feature.statelink"},
        {Qsm::displayRecordLogCat, "quellin.displayRecord"},
    };
    for (const auto& row : table) {
        const QLoggingCategory& category = row.category();
        EXPECT_STREQ(category.categoryName(), row.name);
        EXPECT_EQ(&category, &row.category());
        EXPECT_TRUE(category.isDebugEnabled()) << row.name;
    }
}

// --- Translations

TEST(Translations, ProgramDirectoryFirstThenTheSystemOne)
{
    // A non-English language makes the framework name the file it failed to load.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString configFile = config.filePath(QStringLiteral("app.conf"));
    {
        QFile file(configFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Strovex]\nLang=fr\n");
    }
    ASSERT_NE(Strovex::initialize({{QStringLiteral("appConfigFilename"), configFile}}), nullptr);

    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    ASSERT_FALSE(QFileInfo::exists(beside))
        << "a translations directory lies beside the test program, so the system's one is never looked up: "
        << beside.toStdString();
    const QString name = QStringLiteral("qsmcommon_test_") + QUuid::createUuid().toString(QUuid::Id128)
        + QLatin1Char('_');
    {
        MessageCapture capture;
        Qsm::loadTranslation(name);
        const QStringList criticals = capture.texts(QtCriticalMsg);
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_TRUE(criticals[0].contains(QStringLiteral("/usr/share/quellin/translations/") + name + "fr"))
            << criticals[0].toStdString();
    }
    // An empty directory beside the program still wins: only its existence is tested.
    ASSERT_TRUE(QDir().mkdir(beside));
    {
        MessageCapture capture;
        Qsm::loadTranslation(name);
        QDir().rmdir(beside);
        const QStringList criticals = capture.texts(QtCriticalMsg);
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_TRUE(criticals[0].contains(beside + QLatin1Char('/') + name + "fr")) << criticals[0].toStdString();
    }
}

} // namespace
