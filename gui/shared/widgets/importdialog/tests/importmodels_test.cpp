// The archive tree, the archive table and the importable entry table, each under
// QAbstractItemModelTester: tree shapes from folder lists in awkward orders (child first,
// self-parents, duplicates, missing parents, cycles), markup in archive texts, and
// whole-content replacement.
#include "gui/shared/widgets/importdialog/importarchivemodel.h"
#include "gui/shared/widgets/importdialog/importentrymodel.h"

#include "common/slice/entries/importable.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"

#include <QFont>
#include <QIcon>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// A plain row for importArchive to turn into a FolderDescriptor. The ids are free: nothing here
// checks that they are unique, that a parent exists or that the links end, so a test can describe
// a broken tree as easily as a sound one.
struct ImportFolderSpec
{
    qint64 id;
    // Id of another folder in the same list. 0, an id that no test folder has, makes a top-level
    // folder, and so does the folder's own id.
    qint64 parentId;
    QString name;
};

struct ImportEntitySpec
{
    // An id that matches no folder, such as 0 or 42 in the tree cases, puts the entity directly
    // under Entities.
    qint64 folderId;
    QString name;
};

// Builds an archive in memory; the path is text made from the name and no file is touched.
// Folders, entities and topologies keep the order of their lists, which matters because the tree
// cases test how list order affects row order. The result is shared and mutable, so a test can
// still set a size, description or long name before handing it to a model.
std::shared_ptr<Qsm::ImportableArchive> importArchive(const QString& name, const QList<ImportFolderSpec>& folders,
                                                      const QList<ImportEntitySpec>& entities = {},
                                                      const QStringList& topologies = {},
                                                      Qsm::FileType type = Qsm::FileType::TAR)
{
    auto archive = std::make_shared<Qsm::ImportableArchive>();
    archive->path = QStringLiteral("/archives/%1.qsa").arg(name);
    archive->fileType = type;
    // The descriptor is created even when the three lists are empty. A test that needs an archive
    // without one has to build it by hand.
    archive->descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    archive->descriptor->name = name;
    for (const auto& spec : folders) {
        Qsm::FolderDescriptor folder{};
        folder.id = spec.id;
        folder.parentId = spec.parentId;
        folder.shortName = spec.name;
        archive->descriptor->folders << folder;
    }
    for (const auto& spec : entities) {
        Qsm::EntityDescriptor entity{};
        entity.typeId = QStringLiteral("::Qsm::DomainEntry");
        entity.shortName = spec.name;
        entity.parentId = spec.folderId;
        archive->descriptor->entities << entity;
    }
    for (const auto& name : topologies) {
        Qsm::TopologyDescriptor topology{};
        topology.shortName = name;
        archive->descriptor->topologies << topology;
    }
    return archive;
}

// "name[child,child[...]]" for every row under `parent`, in row order.
QString importTreeDump(const QAbstractItemModel& model, const QModelIndex& parent = {})
{
    // Walks column 0 depth first and calls itself once per level, so it suits small trees. A row
    // without text still adds an empty item: a null archive between two others shows up as two
    // commas in a row.
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        QString text = index.data().toString();
        if (model.rowCount(index) > 0) {
            text += QLatin1Char('[') + importTreeDump(model, index) + QLatin1Char(']');
        }
        rows << text;
    }
    return rows.join(QLatin1Char(','));
}

// What a tool tip shows: Qt renders it as rich text when it looks like markup.
QString importShownTooltip(const QModelIndex& index)
{
    // Text that Qt would not take for markup comes back unchanged. Markup goes through a document
    // first, so an unescaped "<b>x</b>" would come back as "x", while an escaped one comes back as
    // "<b>x</b>". That difference is what the tooltip test relies on.
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// One input for importArchive together with the importTreeDump text it must lead to.
struct TreeCase
{
    const char* name;
    QList<ImportFolderSpec> folders;
    QList<ImportEntitySpec> entities;
    QStringList topologies;
    QString expected;
};

// By its name: the test names then stay the same from one build to the next.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class ArchiveTreeShapes : public ::testing::TestWithParam<TreeCase>
{};

TEST_P(ArchiveTreeShapes, BuildsTheExpectedTree)
{
    const TreeCase& c = GetParam();
    ArchiveTreeModel model;
    // Attached while the model is still empty, so that the tester also follows the change made by
    // setArchiveData.
    Qsv::Test::attachModelTester(&model);
    model.setArchiveData({importArchive(QStringLiteral("lab"), c.folders, c.entities, c.topologies)});
    EXPECT_EQ(importTreeDump(model), c.expected) << c.name;
}

// In the placement order case, b, deep and c come before their parents and have to wait, while A
// and d can be placed at once. The second pass then adds b, deep and c, and the entity comes last,
// giving A[d[deep],b,c,e]. An entity's fate depends on its folder: if the folder is listed but cut
// off by a cycle or a missing parent, the entity disappears with it; if the id is not listed at
// all, it goes under Entities. Entities itself stays even when every folder is left out.
const TreeCase importTreeCases[] = {
    {"parent before child", {{1, 0, "A"}, {2, 1, "B"}, {3, 2, "C"}}, {{3, "e"}}, {}, "lab[Entities[A[B[C[e]]]]]"},
    {"child before parent gives the same tree",
     {{3, 2, "C"}, {2, 1, "B"}, {1, 0, "A"}},
     {{3, "e"}},
     {},
     "lab[Entities[A[B[C[e]]]]]"},
    // Children: first-pass placements, then second-pass ones in list order, then entities.
    {"placement order within a folder",
     {{2, 1, "b"}, {5, 4, "deep"}, {3, 1, "c"}, {1, 0, "A"}, {4, 1, "d"}},
     {{1, "e"}},
     {},
     "lab[Entities[A[d[deep],b,c,e]]]"},
    {"a self-parent is a top-level folder", {{7, 7, "S"}, {8, 7, "T"}}, {}, {}, "lab[Entities[S[T]]]"},
    {"a duplicate id keeps the first", {{1, 0, "first"}, {1, 0, "second"}}, {{1, "e"}}, {}, "lab[Entities[first[e]]]"},
    {"a missing parent leaves its subtree out",
     {{1, 0, "A"}, {2, 99, "lost"}, {3, 2, "under lost"}},
     {{3, "hidden"}, {1, "shown"}},
     {},
     "lab[Entities[A[shown]]]"},
    {"a two-folder cycle leaves both out",
     {{1, 2, "A"}, {2, 1, "B"}, {3, 1, "C"}, {4, 0, "D"}},
     {{2, "e"}},
     {},
     "lab[Entities[D]]"},
    {"a three-folder cycle leaves all out",
     {{1, 3, "A"}, {2, 1, "B"}, {3, 2, "C"}},
     {},
     {"t"},
     "lab[Entities,Topologies[t]]"},
    {"an entity in an unknown folder sits under Entities",
     {{1, 0, "A"}},
     {{42, "x"}, {0, "y"}},
     {},
     "lab[Entities[A,x,y]]"},
    {"folders without entities still get Entities", {{1, 0, "A"}}, {}, {}, "lab[Entities[A]]"},
    {"topologies only", {}, {}, {"web", "db"}, "lab[Topologies[web,db]]"},
    {"entities before topologies", {}, {{0, "e"}}, {"web"}, "lab[Entities[e],Topologies[web]]"},
    {"an empty descriptor is a lone node", {}, {}, {}, "lab"},
};

// No name generator is passed, so the cases are numbered by position, and a case inserted in the
// middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveTreeShapes, ::testing::ValuesIn(importTreeCases));

// Both archives use folder id 1. A lookup shared between them would put e2 under A or lose folder
// B as a duplicate.
TEST(ArchiveTreeModelTest, FolderIdsBelongToTheirArchive)
{
    ArchiveTreeModel model;
    Qsv::Test::attachModelTester(&model);
    model.setArchiveData({importArchive("one", {{1, 0, "A"}}, {{1, "e1"}}),
                          importArchive("two", {{1, 0, "B"}}, {{1, "e2"}}, {}, Qsm::FileType::FOLDER)});
    EXPECT_EQ(importTreeDump(model), "one[Entities[A[e1]]],two[Entities[B[e2]]]");
    EXPECT_EQ(model.at(1)->descriptor->name, "two");
}

TEST(ArchiveTreeModelTest, ArchivesWithoutDescriptorShowTheirPath)
{
    auto bare = std::make_shared<Qsm::ImportableArchive>();
    bare->path = QStringLiteral("/archives/broken.qsa");
    bare->fileType = Qsm::FileType::TAR;
    ArchiveTreeModel model;
    Qsv::Test::attachModelTester(&model);
    // The null archive keeps its own row with empty text, so row numbers and at() still follow the
    // list that was passed in.
    model.setArchiveData({bare, nullptr, importArchive("ok", {}, {}, {"t"})});
    EXPECT_EQ(importTreeDump(model), "/archives/broken.qsa,,ok[Topologies[t]]");
    EXPECT_EQ(model.at(1), nullptr);
}

TEST(ArchiveTreeModelTest, IconsFontsAndBackgrounds)
{
    ArchiveTreeModel model;
    Qsv::Test::attachModelTester(&model);
    model.setArchiveData({importArchive("tar", {{1, 0, "A"}}, {{1, "e"}}, {"t"}, Qsm::FileType::TAR),
                          importArchive("dir", {}, {}, {"t"}, Qsm::FileType::FOLDER)});
    // QIcon has no equality operator, so icons are compared by cache key. Equal keys mean that the
    // model hands out the same icon as Resources, not merely one that looks alike.
    const auto iconKey = [](const QModelIndex& index) {
        return index.data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    const QModelIndex tar = model.index(0, 0);
    const QModelIndex dir = model.index(1, 0);
    const QModelIndex entities = model.index(0, 0, tar);
    const QModelIndex folder = model.index(0, 0, entities);
    EXPECT_EQ(iconKey(tar), Resources::getIcon(ICON_TAR).cacheKey());
    EXPECT_EQ(iconKey(dir), Resources::getIcon(ICON_FOLDER).cacheKey());
    EXPECT_EQ(iconKey(entities), Resources::getIcon(ICON_FOLDER).cacheKey());
    EXPECT_EQ(iconKey(model.index(1, 0, tar)), Resources::getIcon(ICON_FOLDER).cacheKey());
    EXPECT_EQ(iconKey(folder), Resources::getIcon(ICON_FOLDER).cacheKey());
    EXPECT_FALSE(model.index(0, 0, folder).data(Qt::DecorationRole).value<QIcon>().isNull());
    // Archive rows and the Entities row carry their own font and background. A folder returns
    // invalid values for both, which leaves its look to the view.
    for (const QModelIndex& grouping : {tar, dir, entities}) {
        EXPECT_EQ(grouping.data(Qt::FontRole).value<QFont>().weight(), 75);
        EXPECT_TRUE(grouping.data(Qt::BackgroundRole).isValid());
    }
    EXPECT_FALSE(folder.data(Qt::FontRole).isValid());
    EXPECT_FALSE(folder.data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(folder.data(Qt::EditRole).isValid());
    // Compared as a whole, so any extra flag, such as editable or drag enabled, fails the test.
    EXPECT_EQ(model.flags(folder), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TEST(ArchiveTreeModelTest, TooltipsShowArchiveTextLiterally)
{
    auto archive = importArchive("<b>x</b>", {{1, 0, "<b>x</b>"}, {2, 0, "short"}}, {}, {"plain"});
    archive->descriptor->folders[0].description = QStringLiteral("<i>d</i> & more");
    archive->descriptor->folders[1].longName = QStringLiteral("Long name");
    ArchiveTreeModel model;
    Qsv::Test::attachModelTester(&model);
    model.setArchiveData({archive});
    const QModelIndex root = model.index(0, 0);
    const QModelIndex entities = model.index(0, 0, root);
    EXPECT_EQ(importShownTooltip(root), "<b>x</b>");
    // toPlainText turns the non-breaking space after "Name:" into an ordinary one, hence the plain
    // space expected here. The description follows after an empty line, with its own tags and
    // ampersand intact.
    EXPECT_EQ(importShownTooltip(model.index(0, 0, entities)), QString("Name: <b>x</b>\n\n<i>d</i> & more"));
    // The long name wins; no description, no break.
    const QString longNamed = model.index(1, 0, entities).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(longNamed, "<b>Name:&nbsp;</b><i>Long name</i>");
    EXPECT_EQ(model.index(0, 0, model.index(1, 0, root)).data(Qt::ToolTipRole).toString(),
              "<b>Name:&nbsp;</b><i>plain</i>");
    EXPECT_EQ(importShownTooltip(entities), "Entities");
}

TEST(ArchiveTreeModelTest, NewDataReplacesEverythingInOneReset)
{
    ArchiveTreeModel model;
    Qsv::Test::attachModelTester(&model);
    model.setArchiveData({importArchive("old1", {{1, 0, "A"}, {2, 9, "stray"}}), importArchive("old2", {})});
    // The spies start after the first load, so they count the signals of the replacement alone.
    // The old data includes a folder whose parent 9 does not exist, so content that never reached
    // the tree is replaced as well.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setArchiveData({importArchive("new", {}, {}, {"t"})});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(importTreeDump(model), "new[Topologies[t]]");
    model.setArchiveData({});
    EXPECT_EQ(model.rowCount(), 0);
}

// A chain listed child first, deeper than a recursive rebuild or teardown could take.
TEST(ArchiveTreeModelTest, DeepChainsBuildAndGo)
{
    const int depth = 20000;
    QList<ImportFolderSpec> chain;
    for (int i = 1; i <= depth; ++i) {
        // Each folder's parent is the next one in the list, and the last is top level. With a
        // depth of 3 this gives 3[2[1]], so folder 1, which holds the entity, is the deepest.
        chain.append({i, i == depth ? 0 : i + 1, QString::number(i)});
    }
    ArchiveTreeModel model;
    model.setArchiveData({importArchive("deep", chain, {{1, "bottom"}})});
    // Starts at the Entities row and goes down in a loop, since importTreeDump would recurse once
    // per level. A depth of 3 would count three folders and the entity, so 4 levels.
    QModelIndex index = model.index(0, 0, model.index(0, 0));
    int levels = 0;
    while (model.rowCount(index) > 0) {
        index = model.index(0, 0, index);
        ++levels;
    }
    EXPECT_EQ(levels, depth + 1) << "every folder, then the entity";
    EXPECT_EQ(index.data().toString(), "bottom");
    // Tears the whole chain down while the model is still alive, so the replacement path is tested
    // as well as the destructor.
    model.setArchiveData({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ImportableTableModelTest, OneRowPerArchive)
{
    auto archive = importArchive("lab", {{1, 0, "A"}}, {{1, "e"}, {0, "f"}}, {"t"});
    // 1536 bytes are 1.5 times 1024, shown as "1.50 KiB".
    archive->size = 1536;
    ImportableTableModel model({archive, nullptr});
    Qsv::Test::attachModelTester(&model);
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 5);
    QStringList headers, cells;
    for (int column = 0; column < 5; ++column) {
        headers << model.headerData(column, Qt::Horizontal).toString();
        cells << model.index(0, column).data().toString();
    }
    EXPECT_EQ(headers, QStringList({"Name", "Path", "Entities", "Topologies", "Size"}));
    // The entity count covers both e, inside folder A, and f, outside any folder; the folder
    // itself is not counted. The path is shown in full here, unlike in the entry table.
    EXPECT_EQ(cells, QStringList({"lab", "/archives/lab.qsa", "2", "1", "1.50 KiB"}));
    // A null archive still takes up a row, but its cell has no data.
    EXPECT_FALSE(model.index(1, 0).data().isValid());
    EXPECT_FALSE(model.index(0, 0).data(Qt::ToolTipRole).isValid());
}

// The outer object holds the path and file type, the inner one the name, so a test can drop the
// inner object and keep the path.
std::shared_ptr<Qsm::ImportableEntry> importEntry(const QString& name, const QString& path)
{
    auto entry = std::make_shared<Qsm::ImportableEntry>();
    entry->path = path;
    entry->fileType = Qsm::FileType::TAR;
    entry->entry = std::make_shared<Qsm::EntityEntry>();
    entry->entry->shortName = name;
    return entry;
}

TEST(ImportEntryModelTest, NamesAndFileNames)
{
    ImportEntryModel model;
    Qsv::Test::attachModelTester(&model);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Path");
    auto noEntity = importEntry("", "/x/y.tar");
    noEntity->entry = nullptr;
    model.setEntryList({importEntry("router", "/entries/lab/router.tar.gz"), importEntry("bare", "bare.tar"),
                        importEntry("dir", "/entries/dir/"), nullptr, noEntity});
    // An empty pair of braces is an invalid QVariant, whereas "" is a real but empty string. A
    // path ending in a slash has an empty file name, a null entry has neither value, and an entry
    // without its inner object still shows its file name.
    const QList<QPair<QVariant, QVariant>> expected = {
        {"router", "router.tar.gz"}, {"bare", "bare.tar"}, {"dir", ""}, {{}, {}}, {{}, "y.tar"}};
    ASSERT_EQ(model.rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(model.index(row, 0).data(), expected[row].first) << row;
        EXPECT_EQ(model.index(row, 1).data(), expected[row].second) << row;
    }
    for (int role : {int(Qt::DecorationRole), int(Qt::ToolTipRole), int(Qt::EditRole)}) {
        EXPECT_FALSE(model.index(0, 0).data(role).isValid()) << role;
    }
    EXPECT_EQ(model.at(2)->entry->shortName, "dir");
    // Created after the first list was set, so the single reset counted belongs to the
    // replacement. Row 0 must then answer from the new entry.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setEntryList({importEntry("only", "/e/only.tar")});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 1).data(), "only.tar");
}

} // namespace
