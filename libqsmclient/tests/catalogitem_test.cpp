// The catalog item base, entries, folders and the entity entry: setter rules, access
// lists, lock state, client-side status and duplicates.

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/tests/catalogitemtest.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentryproperties.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "rimefold/baseqprx.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace QsmClient;

namespace {

std::shared_ptr<Qsm::EntityEntry> sliceEntry(const QString& shortName = QStringLiteral("stored"))
{
    auto entry = std::make_shared<Qsm::WireEntry>();
    entry->id = (1LL << 40) + 7;
    entry->shortName = shortName;
    return entry;
}

Strovex::AccessControlList acl(const QString& subject, long long right)
{
    Strovex::AccessControlList a;
    a.target = QStringLiteral("entry");
    a.subject = subject;
    a.rights = {right};
    a.hsetid = -1;
    return a;
}

// --- Text setters

struct TextCase
{
    const char* name;
    const char* field; // "short", "long", "description"
    QString stored;
    QString value;
    ValidationResult expected;
    QString after;
};

class TextSetterTest : public ::testing::TestWithParam<TextCase>
{};

TEST_P(TextSetterTest, StoresOnlyValidAndDifferentValues)
{
    const TextCase& c = GetParam();
    EntityEntry entry(sliceEntry());
    auto slice = entry.entityEntry();
    slice->shortName = c.stored;
    slice->longName = c.stored;
    slice->description = c.stored;
    const QString field = QString::fromLatin1(c.field);
    ValidationResult result;
    QString now;
    if (field == QLatin1String("short")) {
        result = entry.validateShortName(c.value);
        now = entry.getShortName();
    } else if (field == QLatin1String("long")) {
        result = entry.validateLongName(c.value);
        now = entry.getLongName();
    } else {
        result = entry.validateDescription(c.value);
        now = entry.getDescription();
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(now, c.after);
}

INSTANTIATE_TEST_SUITE_P(Rules, TextSetterTest,
                         ::testing::Values(TextCase{"ShortEmptyRejected", "short", "a", "", Invalid, "a"},
                                           TextCase{"ShortEmptyRejectedOverEmpty", "short", "", "", Invalid, ""},
                                           TextCase{"ShortSpaceAccepted", "short", "a", " ", Changed, " "},
                                           TextCase{"ShortSame", "short", "a", "a", Unchanged, "a"},
                                           TextCase{"ShortCaseDiffers", "short", "a", "A", Changed, "A"},
                                           TextCase{"LongEmptyOverText", "long", "a", "", Changed, ""},
                                           TextCase{"LongEmptyOverEmpty", "long", "", "", Unchanged, ""},
                                           TextCase{"DescriptionEmptyOverText", "description", "a", "", Changed, ""},
                                           TextCase{"DescriptionSame", "description", "x y", "x y", Unchanged, "x y"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Tags

struct TagCase
{
    const char* name;
    QList<QString> stored;
    QString text;
    ValidationResult expected;
    QList<QString> after;
};

class TagListTest : public ::testing::TestWithParam<TagCase>
{};

TEST_P(TagListTest, ParsesCommaSeparatedTags)
{
    const TagCase& c = GetParam();
    EntityEntry entry(sliceEntry());
    entry.entityEntry()->tagList = c.stored;
    EXPECT_EQ(entry.validateTagList(c.text), c.expected);
    EXPECT_EQ(entry.entityEntry()->tagList, c.after);
}

const QList<QString> ab = {QStringLiteral("a"), QStringLiteral("b")};

INSTANTIATE_TEST_SUITE_P(
    Rules, TagListTest,
    ::testing::Values(
        TagCase{"EmptyWithoutTags", {}, "", Unchanged, {}}, TagCase{"EmptyClearsTags", ab, "", Changed, {}},
        TagCase{"SameOrder", ab, "a,b", Unchanged, ab}, TagCase{"SpacesAroundCommas", ab, "  a ,   b ", Unchanged, ab},
        TagCase{"TrailingComma", ab, "a, b,", Unchanged, ab},
        TagCase{"AdjacentCommasGiveNoTag", ab, "a,,b", Unchanged, ab},
        TagCase{"OtherOrder", ab, "b, a", Changed, {QStringLiteral("b"), QStringLiteral("a")}},
        TagCase{"BlankPartIsEmptyTag", ab, "a, ,b", Changed, {QStringLiteral("a"), QString(), QStringLiteral("b")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogItemTest, TagListRoundTripsAndDatesFormat)
{
    EntityEntry entry(sliceEntry());
    EXPECT_EQ(entry.getTagList(), QString());
    entry.entityEntry()->tagList = ab;
    EXPECT_EQ(entry.getTagList(), QStringLiteral("a, b"));
    EXPECT_EQ(entry.validateTagList(entry.getTagList()), Unchanged);
    entry.entityEntry()->creationDate = 0;
    EXPECT_EQ(entry.getCreationDate(),
              QDateTime::fromMSecsSinceEpoch(0).toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat)));
}

TEST(CatalogItemTest, ParentIdIsStoredUncheckedAndStays64Bit)
{
    EntityEntry entry(sliceEntry());
    entry.entityEntry()->parentID = 3;
    EXPECT_EQ(entry.validateParentID(3), Unchanged);
    EXPECT_EQ(entry.validateParentID((1LL << 42) + 1), Changed);
    EXPECT_EQ(entry.getParentID(), (1LL << 42) + 1);
    EXPECT_EQ(entry.getID(), (1LL << 40) + 7);
}

// --- Access lists

TEST(CatalogItemTest, AclListComparesAsAMultiset)
{
    EntityEntry entry(sliceEntry());
    const auto a = acl(QStringLiteral("alice"), 1);
    const auto b = acl(QStringLiteral("bob"), 2);
    CatalogItemTest::updateACLList(entry, {a, a, b});
    EXPECT_FALSE(entry.aclListEdited());
    EXPECT_EQ(entry.validateACLList({b, a, a}), Unchanged);
    EXPECT_FALSE(entry.aclListEdited());
    // The same size and every stored entry present once is not enough: a, b, b differs.
    EXPECT_EQ(entry.validateACLList({a, b, b}), Changed);
    EXPECT_EQ(entry.aclList(), (QList<Strovex::AccessControlList>{a, b, b}));
    EXPECT_EQ(entry.validateACLList({a, b}), Changed);
    EXPECT_EQ(entry.validateACLList({a, b, b}), Changed);
}

// A subject's rights are a set: the same rights in another order store nothing, while
// another set, target, subject or hierarchical set is a change.
TEST(CatalogItemTest, AclRightsCompareAsASet)
{
    EntityEntry entry(sliceEntry());
    auto stored = acl(QStringLiteral("alice"), 3);
    stored.rights = {3, 9, 5};
    CatalogItemTest::updateACLList(entry, {stored, acl(QStringLiteral("bob"), 2)});

    auto reordered = stored;
    reordered.rights = {9, 5, 3};
    EXPECT_EQ(entry.validateACLList({acl(QStringLiteral("bob"), 2), reordered}), Unchanged);
    EXPECT_FALSE(entry.aclListEdited());
    EXPECT_EQ(entry.aclList().first().rights, (QList<long long>{3, 9, 5})) << "an unchanged list is not rewritten";

    struct Case
    {
        const char* what;
        std::function<void(Strovex::AccessControlList&)> change;
    };
    const std::vector<Case> cases = {
        {"one right fewer",
         [](Strovex::AccessControlList& a) {
             a.rights = {9, 3};
         }},
        {"one right more",
         [](Strovex::AccessControlList& a) {
             a.rights = {9, 5, 3, 4};
         }},
        {"another target", [](Strovex::AccessControlList& a) { a.target = QStringLiteral("folder"); }},
        {"another subject", [](Strovex::AccessControlList& a) { a.subject = QStringLiteral("carol"); }},
        {"another set", [](Strovex::AccessControlList& a) { a.hsetid = 4; }},
    };
    for (const auto& c : cases) {
        EntityEntry fresh(sliceEntry());
        CatalogItemTest::updateACLList(fresh, {stored});
        auto changed = reordered;
        c.change(changed);
        EXPECT_EQ(fresh.validateACLList({changed}), Changed) << c.what;
        EXPECT_EQ(fresh.aclList(), (QList<Strovex::AccessControlList>{changed})) << c.what;
    }
}

TEST(CatalogItemTest, OnlyAnEditedAclListCountsAsEdited)
{
    EntityEntry entry(sliceEntry());
    const auto a = acl(QStringLiteral("alice"), 1);
    CatalogItemTest::updateACLList(entry, {a});
    std::unique_ptr<CatalogItem> copy(entry.duplicateCatalogItem(nullptr));
    EXPECT_FALSE(copy->aclListEdited()) << "a rename must not resend the rights it started from";
    EXPECT_EQ(copy->validateACLList({a, acl(QStringLiteral("bob"), 2)}), Changed);
    EXPECT_TRUE(copy->aclListEdited());
    std::unique_ptr<CatalogItem> second(copy->duplicateCatalogItem(nullptr));
    EXPECT_TRUE(second->aclListEdited());
    CatalogItemTest::updateACLList(*copy, {a});
    EXPECT_FALSE(copy->aclListEdited());
}

TEST(CatalogItemTest, SyncStatusIsSyncingOnlyWhileARequestIsOut)
{
    EntityEntry entry(sliceEntry());
    EXPECT_EQ(entry.getSyncStatus(), NotSyncing);
    EXPECT_FALSE(entry.isSyncing());
    entry.setSyncStatus(Syncing);
    EXPECT_TRUE(entry.isSyncing());
    entry.setSyncStatus(SyncFailed);
    EXPECT_FALSE(entry.isSyncing());
}

TEST(CatalogItemTest, NewerSourceObjectReplacesTheWrappedOne)
{
    EntityEntry entry(sliceEntry(QStringLiteral("old")));
    auto newer = sliceEntry(QStringLiteral("new"));
    entry.setSourceCatalogItem(newer);
    EXPECT_EQ(entry.getShortName(), QStringLiteral("new"));
    EXPECT_EQ(entry.catalogItem(), newer);
    entry.setSourceCatalogItem(nullptr);
    EXPECT_EQ(entry.catalogItem(), newer) << "a null item would leave every getter dangling";
}

// --- Entries and folders

TEST(EntryTest, ValidityFollowsTheSliceKind)
{
    EntityEntry plain(std::make_shared<Qsm::EntityEntry>());
    EXPECT_FALSE(plain.isValid());
    EntityEntry domain(std::make_shared<Qsm::DomainEntry>());
    EXPECT_TRUE(domain.isValid());
    EntityEntry sw(std::make_shared<Qsm::SwitchEntry>());
    EXPECT_TRUE(sw.isValid());
    EXPECT_FALSE(plain.isModel());
    EXPECT_EQ(plain.entryProperties(), nullptr);
    EXPECT_EQ(plain.entityEntryProperties(), nullptr);
    // Without a session (after a teardown) there is nobody to ask: nothing happens.
    plain.refreshProperties();
    EXPECT_EQ(plain.entryProperties(), nullptr);
}

TEST(EntryTest, PathAndLockState)
{
    EntityEntry entry(sliceEntry());
    entry.entityEntry()->path = QStringLiteral("/a");
    EXPECT_EQ(entry.validatePath(QStringLiteral("/a")), Unchanged);
    EXPECT_EQ(entry.validatePath(QString()), Changed);
    EXPECT_EQ(entry.getPath(), QString());
    EXPECT_FALSE(entry.isLocked());
    entry.setLocked(true);
    entry.setLockType(Qsm::LockType::Exporting);
    std::unique_ptr<EntityEntry> copy(static_cast<EntityEntry*>(entry.duplicateCatalogItem(nullptr)));
    EXPECT_TRUE(copy->isLocked());
    EXPECT_EQ(copy->lockType(), Qsm::LockType::Exporting);
}

TEST(FolderEntryTest, DuplicateIsIndependentAndKeepsClientState)
{
    auto slice = std::make_shared<Qsm::Folder>();
    slice->shortName = QStringLiteral("Lab");
    QObject owner;
    FolderEntry folder(slice, &owner);
    EXPECT_FALSE(folder.isLocked());
    EXPECT_TRUE(folder.isValid());
    EXPECT_EQ(folder.folderEntry(), slice);
    folder.setSyncStatus(SyncFailed);
    CatalogItemTest::updateACLList(folder, {acl(QStringLiteral("alice"), 1)});
    QObject dialog;
    auto* copy = qobject_cast<FolderEntry*>(folder.duplicateCatalogItem(&dialog));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), &dialog);
    EXPECT_EQ(copy->getSyncStatus(), SyncFailed);
    EXPECT_EQ(copy->aclList(), folder.aclList());
    EXPECT_EQ(copy->validateShortName(QStringLiteral("Renamed")), Changed);
    EXPECT_EQ(folder.getShortName(), QStringLiteral("Lab"));
}

// --- Entity entry

TEST(EntityEntryTest, ClientStateStartsEmptyAndResetsWithTheUpdater)
{
    EntityEntry entry(sliceEntry());
    EXPECT_FALSE(entry.isUsedAsEntity());
    EXPECT_FALSE(entry.isCloning());
    EXPECT_EQ(entry.getCloneProgress(), 0);
    entry.setEntityStatus(Qsm::Status::Unknown);
    EXPECT_TRUE(entry.isUsedAsEntity());
    entry.setInfoUpdater(nullptr);
    EXPECT_FALSE(entry.isUsedAsEntity());
}

TEST(EntityEntryTest, ASecondUpdaterIsNotKeptAlive)
{
    EntityEntry entry(sliceEntry());
    // Without a topology manager an updater asks nothing.
    auto* first = new EntityEntryInfoUpdater(&entry, TopologyManagerHandle(), &entry);
    auto* second = new EntityEntryInfoUpdater(&entry, TopologyManagerHandle(), &entry);
    QPointer<EntityEntryInfoUpdater> firstAlive(first), secondAlive(second);
    entry.setInfoUpdater(first);
    entry.setInfoUpdater(second);
    EXPECT_TRUE(firstAlive);
    EXPECT_FALSE(secondAlive) << "it would report every status once more";
    entry.setInfoUpdater(first);
    EXPECT_TRUE(firstAlive);
    entry.setEntityStatus(Qsm::Status::Started);
    entry.setInfoUpdater(nullptr);
    EXPECT_FALSE(firstAlive);
    EXPECT_FALSE(entry.isUsedAsEntity());
}

TEST(EntityEntryTest, TemplateGraphicAndDefaults)
{
    EntityEntry entry(sliceEntry());
    EXPECT_EQ(entry.validateTemplate(false), Unchanged);
    EXPECT_EQ(entry.validateTemplate(true), Changed);
    EXPECT_TRUE(entry.getTemplate());
    entry.setCustomGraphicWidth(64);
    entry.setCustomGraphicHeight(48);
    entry.initDefault();
    EXPECT_EQ(entry.customGraphicWidth(), 128);
    EXPECT_EQ(entry.customGraphicHeight(), 128);
}

TEST(EntityEntryTest, LinkedClonesOnlyForDomains)
{
    EntityEntry wire(sliceEntry());
    EXPECT_FALSE(wire.hasLinkedClones());
    EXPECT_FALSE(wire.isLinkedClone());
    auto slice = std::make_shared<Qsm::DomainEntry>();
    EntityEntry domain(slice);
    EXPECT_FALSE(domain.hasLinkedClones());
    EXPECT_FALSE(domain.isLinkedClone());
    slice->baseUuid = QUuid::createUuid();
    EXPECT_TRUE(domain.isLinkedClone());
    EXPECT_FALSE(domain.hasLinkedClones());
    slice->diffUuids = {QUuid::createUuid()};
    EXPECT_TRUE(domain.hasLinkedClones());
}

TEST(EntityEntryTest, DuplicateSharesNoSliceDataAndKeepsClientState)
{
    QObject owner;
    auto* entry = new EntityEntry(sliceEntry(), &owner);
    CatalogItemTest::getProperties(*entry, std::make_shared<Qsm::EntityEntryProperties>());
    entry->setEntityStatus(Qsm::Status::Started);
    entry->setIsCloning(true);
    entry->setCloneProgress(0.5);
    std::unique_ptr<EntityEntry> copy(static_cast<EntityEntry*>(entry->duplicateCatalogItem(nullptr)));
    copy->setParent(nullptr);
    EXPECT_EQ(std::string(copy->metaObject()->className()), "QsmClient::EntityEntry");
    EXPECT_TRUE(copy->isUsedAsEntity());
    EXPECT_EQ(copy->getEntityStatus(), Qsm::Status::Started);
    EXPECT_TRUE(copy->isCloning());
    EXPECT_EQ(copy->getCloneProgress(), 0.5);
    ASSERT_NE(copy->entryProperties(), nullptr);
    EXPECT_NE(copy->entryProperties(), entry->entryProperties());
    EXPECT_NE(copy->entityEntry(), entry->entityEntry());
    copy->validateTemplate(true);
    copy->setCustomGraphic(QStringLiteral("x.svg"));
    EXPECT_FALSE(entry->getTemplate());
    EXPECT_TRUE(entry->customGraphic().isEmpty());

    std::unique_ptr<EntityEntry> sameParent(static_cast<EntityEntry*>(entry->duplicateCatalogItem(nullptr)));
    EXPECT_EQ(sameParent->parent(), &owner);
    sameParent->setParent(nullptr);
}

} // namespace
