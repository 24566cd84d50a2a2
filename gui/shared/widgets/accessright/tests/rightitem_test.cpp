// The checkable right tree's items over the entity-entry tree: compact form of the
// granted rights, and check states kept consistent up and down the tree.

#include "gui/shared/widgets/accessright/rightitem.h"

#include "common/helpers/rightslist.h"

#include <gtest/gtest.h>

#include <QMap>

#include <memory>

using Qsv::RightItem;

namespace {

// The entity-entry tree under a root, every item unchecked; items by right name.
struct Tree
{
    // The root carries an empty right and stands for no right of its own; the top-level rights
    // become its children and add() recurses into their subRights.
    Tree()
        : root(new RightItem(Qsm::Rights::Right(), Qt::Unchecked, nullptr))
    {
        for (const auto& right : Qsm::Rights::entityEntryTree) {
            add(right, root.get());
        }
    }
    // Each item is attached to its parent by the constructor and also entered in the map, which
    // holds plain pointers for lookup and deletes nothing.
    void add(const Qsm::Rights::Right& right, RightItem* parent)
    {
        auto* item = new RightItem(right, Qt::Unchecked, parent);
        items.insert(right.name, item);
        for (const auto& sub : right.subRights) {
            add(sub, item);
        }
    }
    // A name with a leading dot is completed with the prefix, so ".use" finds ENTITY_ENTRY_PREFIX
    // + ".use"; any other name, such as "strovex.manageTarget", is looked up as given. An unknown
    // name fails the expectation and returns null.
    RightItem* operator[](const QString& suffix) const
    {
        RightItem* item = items.value(suffix.startsWith(QLatin1Char('.')) ? ENTITY_ENTRY_PREFIX + suffix : suffix);
        EXPECT_TRUE(item) << suffix.toStdString();
        return item;
    }
    QStringList compact() const { return root->getRights(true); }

    std::unique_ptr<RightItem> root;
    QMap<QString, RightItem*> items;
};

const QString manage = QStringLiteral("strovex.manageTarget");
const QString control = ENTITY_ENTRY_PREFIX;

} // namespace

// The four examples of the compact form: a fully checked item stands for its subtree, a
// partly checked group gives its checked descendants.
TEST(RightItemTest, CheckedItemsGiveTheCompactForm)
{
    struct Case
    {
        const char* what;
        QStringList checked;
        QStringList expected;
    };
    // In "Read and Use" the control item has other children that stay unchecked, so it is only
    // partly checked and the two groups are named in its place.
    const QList<Case> cases = {
        {"Entity control", {control}, {control}},
        {"Read and Use", {".read", ".use"}, {control + ".read", control + ".use"}},
        {"Clone only", {".use.clone"}, {control + ".use.clone"}},
        {"Manage rights and Read", {manage, ".read"}, {manage, control + ".read"}},
    };
    for (const auto& c : cases) {
        // A new tree for each case, as check marks left from the one before would change the list.
        Tree tree;
        for (const QString& name : c.checked) {
            tree[name]->setCheckState(Qt::Checked);
        }
        EXPECT_EQ(tree.compact(), c.expected) << c.what;
    }
    Tree clone;
    clone[".use.clone"]->setCheckState(Qt::Checked);
    // The other child of ".use", ".use.discardsavestate", is still unchecked, so the group is
    // partly checked, and control above it as well.
    EXPECT_EQ(clone[".use"]->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(clone[control]->checkState(), Qt::PartiallyChecked);
}

TEST(RightItemTest, AStateGoesDownTheSubtreeAndUpTheAncestors)
{
    Tree tree;
    RightItem* inTopology = tree[".entity"];
    // Asserted rather than expected: with no children the loops below would pass without checking
    // anything.
    ASSERT_EQ(inTopology->subRightCount(), 4);
    inTopology->setCheckState(Qt::Checked);
    for (int i = 0; i < inTopology->subRightCount(); ++i) {
        EXPECT_EQ(inTopology->subRight(i)->checkState(), Qt::Checked) << i;
    }
    EXPECT_EQ(inTopology->checkState(), Qt::Checked);
    EXPECT_EQ(tree[control]->checkState(), Qt::PartiallyChecked);
    // A partly checked child is enough to make its parent partly checked, here from control up to
    // the root.
    EXPECT_EQ(tree.root->checkState(), Qt::PartiallyChecked);

    // The way back: the children are cleared with the group, and as nothing else in the tree is
    // checked the ancestors go from partly checked to unchecked.
    inTopology->setCheckState(Qt::Unchecked);
    for (int i = 0; i < inTopology->subRightCount(); ++i) {
        EXPECT_EQ(inTopology->subRight(i)->checkState(), Qt::Unchecked) << i;
    }
    EXPECT_EQ(tree[control]->checkState(), Qt::Unchecked);
    EXPECT_EQ(tree.root->checkState(), Qt::Unchecked);
}

TEST(RightItemTest, TheLastChildDecidesTheGroupAllTheWayUp)
{
    Tree tree;
    // ".use" has two children. The first one checked gives a partly checked group, the second
    // completes it, and the compact list shrinks from a child's name to the group's.
    tree[".use.clone"]->setCheckState(Qt::Checked);
    EXPECT_EQ(tree[".use"]->checkState(), Qt::PartiallyChecked);
    tree[".use.discardsavestate"]->setCheckState(Qt::Checked);
    EXPECT_EQ(tree[".use"]->checkState(), Qt::Checked);
    EXPECT_EQ(tree.compact(), QStringList{control + ".use"}) << "the group's right replaces its children's";
    EXPECT_EQ(tree[control]->checkState(), Qt::PartiallyChecked);

    // Unchecking one child of a full group takes only that child away; the other keeps its mark
    // until it is unchecked too.
    tree[".use.clone"]->setCheckState(Qt::Unchecked);
    EXPECT_EQ(tree[".use"]->checkState(), Qt::PartiallyChecked);
    tree[".use.discardsavestate"]->setCheckState(Qt::Unchecked);
    EXPECT_EQ(tree[".use"]->checkState(), Qt::Unchecked);
    EXPECT_EQ(tree[control]->checkState(), Qt::Unchecked);
    EXPECT_EQ(tree.root->checkState(), Qt::Unchecked);

    // Every leaf checked one by one ends with the top-level names alone.
    for (RightItem* item : tree.items) {
        // Only leaves are set, in the order of the map's names; each group has to reach its state
        // through the recomputation that starts at its children.
        if (item->subRightCount() == 0) {
            item->setCheckState(Qt::Checked);
        }
    }
    EXPECT_EQ(tree.root->checkState(), Qt::Checked);
    EXPECT_EQ(tree.compact(), (QStringList{manage, control}));
}

TEST(RightItemTest, PartlyCheckedLeavesTheChildrenAndRecomputesTheAncestors)
{
    Tree tree;
    tree[".use.clone"]->setCheckState(Qt::Checked);
    // Unlike the other two states this one is not handed down: pushed to the children it would
    // wipe the difference between the checked clone and its unchecked sibling.
    tree[".use"]->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(tree[".use.clone"]->checkState(), Qt::Checked);
    EXPECT_EQ(tree[".use.discardsavestate"]->checkState(), Qt::Unchecked);
    EXPECT_EQ(tree[control]->checkState(), Qt::PartiallyChecked);
}

TEST(RightItemTest, TheConstructorRecomputesNothing)
{
    RightItem root(Qsm::Rights::Right(), Qt::Unchecked, nullptr);
    // A group unchecked over a checked child is a combination setCheckState would not leave
    // behind; it shows that constructing a child does not touch its parent.
    auto* group = new RightItem(Qsm::Rights::Right{QStringLiteral("g"), {}, {}, {}}, Qt::Unchecked, &root);
    auto* child = new RightItem(Qsm::Rights::Right{QStringLiteral("g.c"), {}, {}, {}}, Qt::Checked, group);
    EXPECT_EQ(group->checkState(), Qt::Unchecked);
    // One call on the child climbs the whole way: the group's only child is checked, so the group
    // becomes checked, and then the root for the same reason.
    child->updateParentCheckState();
    EXPECT_EQ(group->checkState(), Qt::Checked);
    EXPECT_EQ(root.checkState(), Qt::Checked);
}

TEST(RightItemTest, NavigationBoundsAndClear)
{
    Tree tree;
    RightItem* use = tree[".use"];
    // Rows run from 0 to subRightCount() - 1; one below and one above give null.
    EXPECT_EQ(use->subRight(-1), nullptr);
    EXPECT_EQ(use->subRight(use->subRightCount()), nullptr);
    EXPECT_EQ(use->subRight(1), tree[".use.discardsavestate"]);
    EXPECT_EQ(tree[".use.discardsavestate"]->row(), 1);
    EXPECT_EQ(use->parentRight(), tree[control]);
    // Without a parent there is no position to report, and the row is 0.
    EXPECT_EQ(tree.root->row(), 0);
    EXPECT_EQ(tree.root->parentRight(), nullptr);
    EXPECT_EQ(tree[".use.clone"]->getRights(false), QStringList());
    EXPECT_EQ(tree[".use.clone"]->rightElement().label, QStringLiteral("Clone"));

    tree.root->setCheckState(Qt::Checked);
    EXPECT_EQ(tree.compact(), (QStringList{manage, control}));
    // clear() drops the children but leaves the item's own state. The root stays checked and still
    // gives no rights, since its own right is empty.
    tree.root->clear();
    // The map's pointers refer to items the root has just dropped, so they go as well.
    tree.items.clear();
    EXPECT_EQ(tree.root->subRightCount(), 0);
    EXPECT_EQ(tree.root->checkState(), Qt::Checked);
    EXPECT_EQ(tree.compact(), QStringList());
}
