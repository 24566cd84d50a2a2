// The generic tree model, its filter proxy and its completer, each under
// QAbstractItemModelTester through every kind of change.
#include "gui/shared/core/treemodel/treemodel.h"
#include "gui/shared/core/treemodel/treecompletermodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/tests/support/guitest.h"

#include <QFont>
#include <QSignalSpy>
#include <QtTest>

#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// A row with texts per column and a font, as the catalog items give.
class TextItem : public TreeModelItem
{
public:
    TextItem(QStringList texts, int columns = 5)
        : TreeModelItem(columns)
        , _texts(std::move(texts))
    {}
    QVariant data(int column, int role) const override
    {
        if (role == Qt::DisplayRole) {
            return column < _texts.size() ? _texts.at(column) : QString();
        }
        if (role == Qt::FontRole) {
            return QFont();
        }
        return TreeModelItem::data(column, role);
    }
    bool setData(int column, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || column >= _texts.size()) {
            return false;
        }
        _texts[column] = value.toString();
        return true;
    }
    void rename(const QString& text)
    {
        _texts[0] = text;
        Q_EMIT itemChanged(this, 0);
    }

private:
    QStringList _texts;
};

class Model : public TreeModel
{
public:
    explicit Model(int columns = 5) { _initRootItem(columns); }
    using TreeModel::rootItem;
    void reset(const std::function<void()>& fill)
    {
        beginResetModel();
        rootItem()->clear();
        if (fill) {
            fill();
        }
        endResetModel();
    }
    TextItem* add(TreeModelItem* parent, const QString& text, const QString& tags = QString())
    {
        auto* item = new TextItem({text, QString(), QString(), tags});
        addItem(parent ? parent : rootItem(), item);
        return item;
    }
};

// catalog / {servers / {web, db}, clients / {laptop}}
struct Tree
{
    Model model;
    TextItem* catalog;
    TextItem* servers;
    TextItem* web;
    TextItem* db;
    TextItem* clients;
    TextItem* laptop;
    Tree()
    {
        catalog = model.add(nullptr, QStringLiteral("catalog"));
        servers = model.add(catalog, QStringLiteral("Servers"), QStringLiteral("rack,prod"));
        web = model.add(servers, QStringLiteral("web"), QStringLiteral("prod"));
        db = model.add(servers, QStringLiteral("db"));
        clients = model.add(catalog, QStringLiteral("clients"));
        laptop = model.add(clients, QStringLiteral("laptop"));
    }
};

QStringList visibleTexts(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex())
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        texts << index.data().toString();
        texts << visibleTexts(model, index);
    }
    return texts;
}

} // namespace

TEST(TreeModelTest, TesterPassesThroughEveryChangeDirectlyAndThroughTheFilteringProxy)
{
    Tree tree;
    Model& model = tree.model;
    TreeSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterColumnsList({0});
    TreeCompleterModel completer(&model);
    Qsv::Test::attachModelTester(&model);
    Qsv::Test::attachModelTester(&proxy);
    Qsv::Test::attachModelTester(&completer);

    const QStringList filters = {QString(), QStringLiteral("w"), QStringLiteral("lap"), QStringLiteral("zzz"),
                                 QStringLiteral("SERV")};
    int step = 0;
    auto nextFilter = [&] { proxy.setFilterFixedString(filters.at(step++ % filters.size())); };

    nextFilter();
    auto* extra = model.add(tree.servers, QStringLiteral("wiki"));
    nextFilter();
    model.addItems(tree.clients, {new TextItem({QStringLiteral("phone")}), new TextItem({QStringLiteral("tablet")})});
    nextFilter();
    model.addItems(tree.clients, {}); // an empty batch changes nothing
    nextFilter();
    model.moveItem(tree.clients, tree.web);
    nextFilter();
    model.moveItem(tree.catalog, tree.servers);
    nextFilter();
    tree.laptop->rename(QStringLiteral("workstation"));
    nextFilter();
    model.removeItem(extra);
    delete extra;
    nextFilter();
    EXPECT_TRUE(model.setData(model.indexFromNode(tree.db, 0), QStringLiteral("database")));
    nextFilter();
    model.reset([&] { model.add(model.add(nullptr, QStringLiteral("other")), QStringLiteral("node")); });
    nextFilter();
    EXPECT_EQ(visibleTexts(model), (QStringList{QStringLiteral("other"), QStringLiteral("node")}));
    // The changes after the first in this pass of the event loop reach the words after it.
    EXPECT_TRUE(TestSupport::waitFor([&] { return completer.rowCount() == 2; }, 5000))
        << completer.rowCount(); // "node" and its empty tag text
}

// Moving an item under itself or one of its descendants would make the tree a cycle.
TEST(TreeModelTest, MoveUnderOwnDescendantChangesNothing)
{
    Tree tree;
    Qsv::Test::attachModelTester(&tree.model);
    const QStringList before = visibleTexts(tree.model);
    QSignalSpy moves(&tree.model, &QAbstractItemModel::rowsMoved);
    MessageCapture capture;
    tree.model.moveItem(tree.web, tree.servers);
    tree.model.moveItem(tree.servers, tree.servers);
    EXPECT_EQ(visibleTexts(tree.model), before);
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(capture.texts(QtWarningMsg).size(), 2);
    // Already last under the same parent: nothing to move either.
    tree.model.moveItem(tree.servers, tree.db);
    EXPECT_EQ(moves.count(), 0);
    tree.model.moveItem(tree.servers, tree.web);
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(tree.web->row(), 1);
}

TEST(TreeModelTest, EdgeCases)
{
    Model model(5);
    Qsv::Test::attachModelTester(&model);
    auto* narrow = new TreeModelItem(1);
    model.addItem(model.rootItem(), narrow);
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 1); // the item's own count decides its rows
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);    // only column 0 has children
    EXPECT_FALSE(model.indexFromNode(narrow, 1).isValid());
    EXPECT_FALSE(model.indexFromNode(model.rootItem(), 0).isValid());
    EXPECT_EQ(model.data(model.index(0, 0), TreeModelItem::InternalIdRole).toInt(), narrow->internalID());
    EXPECT_EQ(model.data(model.index(0, 0), TreeModelItem::InternalTypeRole).toInt(), 0);
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    auto* next = new TreeModelItem(1);
    EXPECT_EQ(next->internalID(), narrow->internalID() + 1);
    delete next;

    // A deep item's change is one dataChanged for its own cell.
    auto* deep = new TextItem({QStringLiteral("deep")});
    auto* middle = new TextItem({QStringLiteral("middle")});
    model.addItem(narrow, middle);
    model.addItem(middle, deep);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    deep->rename(QStringLiteral("deeper"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model.indexFromNode(deep, 0));
    // Detached, it no longer reaches the model.
    model.removeItem(deep);
    deep->rename(QStringLiteral("gone"));
    EXPECT_EQ(changed.count(), 1);
    delete deep;

    MessageCapture capture;
    model.moveItem(nullptr, nullptr);
    EXPECT_EQ(capture.texts(QtWarningMsg),
              (QStringList{"TreeModel::moveItem => p_parentItem must not be nullptr !",
                           "TreeModel::moveItem => p_item must not be nullptr !"}));
}

TEST(TreeSortFilterProxyModelTest, FilterTable)
{
    Tree tree;
    TreeSortFilterProxyModel proxy;
    proxy.setSourceModel(&tree.model);
    Qsv::Test::attachModelTester(&proxy);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.addFilterColumn(0, TreeSortFilterProxyModel::Contains);
    proxy.addFilterColumn(3, TreeSortFilterProxyModel::StartsWith);

    struct Case
    {
        QString filter;
        QStringList visible;
    };
    const QList<Case> cases = {
        {QString(), {"catalog", "Servers", "web", "db", "clients", "laptop"}},
        // Contains is case-insensitive: the folder shows with its whole content.
        {"servers", {"catalog", "Servers", "web", "db"}},
        // A leaf under non-matching folders: its ancestors show, its siblings do not.
        {"LAP", {"catalog", "clients", "laptop"}},
        // StartsWith on column 3 stays case-sensitive.
        {"rack", {"catalog", "Servers", "web", "db"}},
        {"RACK", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        proxy.setFilterFixedString(c.filter);
        EXPECT_EQ(visibleTexts(proxy), c.visible);
    }
    // Emphasis: the matching leaf is bold, its ancestors keep the source's font.
    proxy.setFilterFixedString(QStringLiteral("lap"));
    const QModelIndex catalog = proxy.index(0, 0);
    const QModelIndex clients = proxy.index(0, 0, catalog);
    const QModelIndex laptop = proxy.index(0, 0, clients);
    EXPECT_EQ(proxy.data(laptop, Qt::FontRole).value<QFont>().weight(), 75);
    EXPECT_NE(proxy.data(clients, Qt::FontRole).value<QFont>().weight(), 75);

    proxy.addSelectableColumn(0);
    EXPECT_TRUE(proxy.flags(proxy.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_FALSE(proxy.flags(proxy.index(0, 2)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(proxy.flags(proxy.index(0, 2)) & Qt::ItemIsEnabled);

    QSignalSpy focus(&proxy, &TreeSortFilterProxyModel::focusOnItem);
    proxy.focusOnItemSlot(tree.model.indexFromNode(tree.laptop, 0), true);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.at(0).at(0).value<QModelIndex>(), laptop);
    proxy.focusOnItemSlot(tree.model.indexFromNode(tree.db, 0), true); // filtered out
    EXPECT_FALSE(focus.at(1).at(0).value<QModelIndex>().isValid());
}

TEST(TreeCompleterModelTest, WordsAndStaleness)
{
    Tree tree;
    TreeCompleterModel completer(&tree.model);
    Qsv::Test::attachModelTester(&completer);
    // Depth first below the first top-level row, tags split at ",", duplicates removed
    // (the empty tag of rows without tags is kept once).
    const QStringList expected = {"Servers", "rack", "prod", "web", "db", "", "clients", "laptop"};
    ASSERT_EQ(completer.rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(completer.data(completer.index(row), Qt::DisplayRole).toString(), expected.at(row));
    }
    EXPECT_FALSE(completer.data(completer.index(0), Qt::EditRole).isValid());
    EXPECT_EQ(completer.columnCount(), 1);

    QSignalSpy reset(&completer, &QAbstractItemModel::modelReset);
    tree.laptop->rename(QStringLiteral("notebook"));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(completer.match(completer.index(0), Qt::DisplayRole, QStringLiteral("notebook")).size() == 1);
    tree.model.moveItem(tree.catalog, tree.web); // a move alone leaves the words
    EXPECT_EQ(reset.count(), 1);

    // Many changes in one pass of the event loop (an opening locks thousands of entries):
    // one reset at the first, one more after the pass, with the last words; not one
    // rebuild of every word per change.
    Tree busy;
    TreeCompleterModel busyCompleter(&busy.model);
    Qsv::Test::attachModelTester(&busyCompleter);
    QSignalSpy busyReset(&busyCompleter, &QAbstractItemModel::modelReset);
    for (int i = 0; i < 200; ++i)
        busy.laptop->rename(QStringLiteral("pc%1").arg(i));
    EXPECT_EQ(busyReset.count(), 1);
    EXPECT_TRUE(TestSupport::waitFor([&] { return busyReset.count() == 2; }, 5000)) << busyReset.count();
    const auto words = [&](const char* word) {
        return busyCompleter.match(busyCompleter.index(0), Qt::DisplayRole, QString::fromLatin1(word), -1,
                                   Qt::MatchExactly);
    };
    EXPECT_EQ(words("pc199").size(), 1);
    EXPECT_TRUE(words("pc198").isEmpty());
    EXPECT_TRUE(words("laptop").isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(busyReset.count(), 2);

    // A flat source gives its top-level rows.
    Model flat;
    flat.add(nullptr, QStringLiteral("alpha"), QStringLiteral("x,y"));
    flat.add(nullptr, QStringLiteral("beta"));
    TreeCompleterModel flatCompleter(&flat);
    EXPECT_EQ(flatCompleter.rowCount(), 5); // alpha, x, y, beta, ""
}
