// The groups filter: which rows of a groups table pass for a list of accepted group ids.
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

using Qsv::GroupsProxyModel;

namespace {

// A groups table as the groups model shows it: the id under Qt::UserRole of column 0.
void addGroup(QStandardItemModel& model, qint64 id, const QString& name)
{
    auto* item = new QStandardItem(name);
    item->setData(qlonglong(id), Qt::UserRole);
    model.appendRow({item, new QStandardItem(), new QStandardItem(), new QStandardItem()});
}

QStringList shownNames(const GroupsProxyModel& proxy)
{
    QStringList names;
    for (int row = 0; row < proxy.rowCount(); ++row)
        names << proxy.index(row, 0).data().toString();
    return names;
}

} // namespace

TEST(GroupsProxyModel, ShowsExactlyTheGroupsOfItsList)
{
    const qint64 big = (qint64(1) << 40) + 5; // the same low 32 bits as 5
    const struct
    {
        const char* name;
        QList<qint64> accepted;
        QStringList shown;
    } cases[] = {
        {"as constructed", {}, {}},
        {"5 and 7", {5, 7}, {"five", "seven"}},
        {"7 and 5", {7, 5}, {"five", "seven"}},
        {"an id no row has", {42}, {}},
        {"a 64-bit id", {big}, {"big"}},
        {"5 is not the 64-bit id", {5}, {"five"}},
        {"negative", {-3}, {"minus three"}},
    };
    QStandardItemModel groups;
    addGroup(groups, 1, QStringLiteral("one"));
    addGroup(groups, 5, QStringLiteral("five"));
    addGroup(groups, 6, QStringLiteral("six"));
    addGroup(groups, 7, QStringLiteral("seven"));
    addGroup(groups, big, QStringLiteral("big"));
    addGroup(groups, -3, QStringLiteral("minus three"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroupsProxyModel proxy;
        proxy.setSourceModel(&groups);
        if (!c.accepted.isEmpty())
            proxy.setAcceptedGroups(c.accepted);
        EXPECT_EQ(shownNames(proxy), c.shown);
        EXPECT_EQ(proxy.columnCount(), 4);
    }
}

TEST(GroupsProxyModel, FollowsItsListAndTheSourceRows)
{
    QStandardItemModel groups;
    addGroup(groups, 5, QStringLiteral("five"));
    addGroup(groups, 6, QStringLiteral("six"));
    GroupsProxyModel proxy;
    proxy.setSourceModel(&groups);
    EXPECT_TRUE(proxy.acceptedGroups().isEmpty());
    proxy.setAcceptedGroups({5, 7});
    EXPECT_EQ(shownNames(proxy), QStringList{"five"});
    addGroup(groups, 7, QStringLiteral("seven"));
    EXPECT_EQ(shownNames(proxy), (QStringList{"five", "seven"})) << "a group added later passes";
    proxy.setAcceptedGroups({6});
    EXPECT_EQ(shownNames(proxy), QStringList{"six"});
    proxy.setAcceptedGroups({});
    EXPECT_EQ(proxy.rowCount(), 0) << "an empty list lets nothing through";
    // A row without an id is no group.
    groups.appendRow(new QStandardItem(QStringLiteral("no id")));
    proxy.setAcceptedGroups({0});
    EXPECT_EQ(proxy.rowCount(), 0);
}
