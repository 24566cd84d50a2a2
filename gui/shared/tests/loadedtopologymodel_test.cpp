// The workspace's list of open topologies when a topology goes before the workspace closes
// it: deleted by another user, its object goes and its row with it.
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "libqsmclient/topology/topology.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <memory>

TEST(LoadedTopologyModel, ATopologyDeletedFirstTakesItsRowAndNothingReadsIt)
{
    Qsv::LoadedTopologyModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto first = std::make_unique<QsmClient::Topology>();
    auto second = std::make_unique<QsmClient::Topology>();
    auto third = std::make_unique<QsmClient::Topology>();
    model.topologyOpenedSlot(first.get());
    model.topologyOpenedSlot(second.get());
    model.topologyOpenedSlot(third.get());
    model.topologyOpenedSlot(second.get()); // opened once only
    ASSERT_EQ(model.rowCount(), 3);

    second.reset();
    ASSERT_EQ(model.rowCount(), 2);
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_FALSE(model.data(model.index(row, 0), Qt::UserRole).isValid()) << "a topology without an entry";
    }
    // A change of a remaining one still reaches its own row.
    int changedRow = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [&](const QModelIndex& topLeft) { changedRow = topLeft.row(); });
    model.topologyChangedSlot(third.get());
    EXPECT_EQ(changedRow, 1);

    first.reset();
    EXPECT_EQ(model.rowCount(), 1);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    third.reset();
    EXPECT_EQ(model.rowCount(), 0);
}
