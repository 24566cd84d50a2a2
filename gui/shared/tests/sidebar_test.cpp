// Side-bar panel bases: navigation keys, activation, context menus and the close column.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QHeaderView>
#include <QListView>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Records which model indexes reach the click and context menu hooks of the two side-bar base
// classes. Tree and List override those hooks to append to a Calls member, and their
// using-declarations open base members to the tests. A test sets a model, sends a key, calls a
// slot or emits a view signal, and then reads the lists; the close column test reads the header
// instead.
struct Calls
{
    QList<QModelIndex> clicked;
    QList<QModelIndex> menus;
};

class Tree : public SideBarTreeWidget
{
public:
    Calls calls;
    using SideBarTreeWidget::_initCloseDelegate;
    using SideBarTreeWidget::_view;

protected:
    void _indexClicked(const QModelIndex& index) override { calls.clicked << index; }
    // Double clicks are left out of the record, so they cannot blur the counts.
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex& index, const QPoint&) override { calls.menus << index; }
};

class List : public SideBarListWidget
{
public:
    Calls calls;
    using SideBarListWidget::_activateViewIndexSlot;
    using SideBarListWidget::_view;

protected:
    void _indexClicked(const QModelIndex& index) override { calls.clicked << index; }
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex& index, const QPoint&) override { calls.menus << index; }
};

// The caller owns the returned model, and the model owns its items. Only column 0 gets items;
// further columns still have valid indexes.
QStandardItemModel* rows(int count, int columns = 1)
{
    auto* model = new QStandardItemModel(count, columns);
    for (int row = 0; row < count; ++row) {
        model->setItem(row, 0, new QStandardItem(QStringLiteral("row %1").arg(row)));
    }
    return model;
}

} // namespace

TEST(SideBarTest, NavigationKeysReachTheClickHook)
{
    // Declared before the widgets, so it is destroyed after them and no view outlives its model.
    std::unique_ptr<QStandardItemModel> model(rows(3));
    Tree tree;
    tree.setViewModel(model.get());
    tree.show();
    // Setting the current row from code must not count as a click: the list holds exactly one
    // entry after Down, the move from row 0 to row 1.
    tree._view()->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(tree._view(), Qt::Key_Down);
    ASSERT_EQ(tree.calls.clicked.size(), 1);
    EXPECT_EQ(tree.calls.clicked.at(0), model->index(1, 0));
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Tab, Qt::Key_Delete, Qt::Key_Return}) {
        QTest::keyClick(tree._view(), key);
    }
    EXPECT_EQ(tree.calls.clicked.size(), 1); // nor Enter in a tree

    List list;
    list.setViewModel(model.get());
    list.show();
    list._view()->setCurrentIndex(model->index(2, 0));
    QTest::keyClick(list._view(), Qt::Key_Up);
    ASSERT_EQ(list.calls.clicked.size(), 1);
    EXPECT_EQ(list.calls.clicked.at(0), model->index(1, 0));
}

TEST(SideBarTest, ActivatingFromCodeChecksTheModel)
{
    std::unique_ptr<QStandardItemModel> model(rows(3));
    std::unique_ptr<QStandardItemModel> other(rows(3));
    List list;
    list.setViewModel(model.get());
    // Same row and column as a valid index but from another model, so checking the position alone
    // would let it through.
    list._activateViewIndexSlot(other->index(1, 0));
    list._activateViewIndexSlot(QModelIndex());
    EXPECT_TRUE(list.calls.clicked.isEmpty());
    list._activateViewIndexSlot(model->index(2, 0));
    ASSERT_EQ(list.calls.clicked.size(), 1);
    // Activation also moves the view's current row, besides calling the hook.
    EXPECT_EQ(list._view()->currentIndex(), model->index(2, 0));
    list.clearModel();
    EXPECT_EQ(list._view()->model(), nullptr);
}

TEST(SideBarTest, ContextMenuOverEmptySpaceGivesAnInvalidIndex)
{
    std::unique_ptr<QStandardItemModel> model(rows(1));
    Tree tree;
    tree.setViewModel(model.get());
    tree.resize(200, 300);
    tree.show();
    // One row in a view 300 pixels high leaves y = 280 below it. The signal is emitted directly,
    // so no mouse event is needed, and the hook must still be called.
    Q_EMIT tree._view()->customContextMenuRequested(QPoint(5, 280));
    ASSERT_EQ(tree.calls.menus.size(), 1);
    EXPECT_FALSE(tree.calls.menus.at(0).isValid());
}

TEST(SideBarTest, CloseColumnStaysSixteenPixelsWide)
{
    std::unique_ptr<QStandardItemModel> model(rows(2, 2));
    Tree tree;
    tree.setViewModel(model.get());
    // Comes after the model is set, because a header has no sections to configure without one.
    tree._initCloseDelegate(1);
    tree.resize(300, 200);
    tree.show();
    QHeaderView* header = tree._view()->header();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Fixed);
    // Holds although the tree is 300 pixels wide: column 0 stretches and takes up the rest.
    EXPECT_EQ(header->sectionSize(1), 16);
    // With this attribute Qt repaints the viewport when the mouse enters or leaves it.
    EXPECT_TRUE(tree._view()->viewport()->testAttribute(Qt::WA_Hover));
}
