// The subject list's own rules without a session: rows as added, removal bounds, and a
// sort that keeps persistent indexes (a combo box's current row) on their subjects.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"

#include <QComboBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Qsv::AccessRightSubjectModel;

namespace {

// Reads the display text through the model's indexes from the top row down, so the result has the
// order a view would show.
QStringList texts(const AccessRightSubjectModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result << model.index(row).data().toString();
    }
    return result;
}

} // namespace

TEST(SubjectModelTest, RowsCarryTextAndSubject)
{
    AccessRightSubjectModel model(nullptr);
    // Attached while the model is still empty, so that it is in place for each insertion below.
    Qsv::Test::attachModelTester(&model);
    model.addSubject(QStringLiteral("User/bob"), QStringLiteral("u.3"));
    model.addSubject(QStringLiteral("Everyone"), QStringLiteral("o"));
    model.addSubject(QStringLiteral("User/bob"), QStringLiteral("u.3"));
    ASSERT_EQ(model.rowCount(), 3) << "duplicates are appended";
    const QModelIndex first = model.index(0);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QStringLiteral("User/bob"));
    EXPECT_EQ(first.data(Qt::EditRole).toString(), QStringLiteral("User/bob"));
    EXPECT_EQ(first.data(Qt::UserRole).toString(), QStringLiteral("u.3"));
    // The whole name as its tip: the chooser elides a long one.
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), QStringLiteral("User/bob"));
    // The list is flat: a row has no rows under it, although rowCount() can be asked about one.
    EXPECT_EQ(model.rowCount(first), 0);
    // Row 5 of a list of three gives an invalid index, for which data() must answer with an
    // invalid value.
    EXPECT_FALSE(model.data(model.index(0).sibling(5, 0)).isValid());
}

TEST(SubjectModelTest, RemovalOutsideTheRowsIsRefused)
{
    AccessRightSubjectModel model(nullptr);
    Qsv::Test::attachModelTester(&model);
    for (const char* name : {"a", "b", "c"}) {
        model.addSubject(QString::fromLatin1(name), QString::fromLatin1(name));
    }
    // Created after the three insertions and kept through all cases; in the end it has to have
    // counted the single real removal.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    struct Case
    {
        int row;
        int count;
        bool result;
        int left;
    };
    // The cases share one model, so the rows left carry over. Row 2 with count 2 reaches past the
    // end and is refused whole, not cut to one row; -2 with count 3 would reach row 0 and is
    // refused too. A count of 0 succeeds without a signal, and only the last case removes a row,
    // "a".
    const QList<Case> cases = {
        {model.rowCount() - 1, 2, false, 3}, {-1, 1, false, 3}, {-2, 3, false, 3}, {1, 0, true, 3}, {0, 1, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.removeRows(c.row, c.count), c.result) << c.row << "," << c.count;
        EXPECT_EQ(model.rowCount(), c.left) << c.row << "," << c.count;
    }
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(texts(model), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(SubjectModelTest, SortingKeepsTheComboBoxOnItsSubject)
{
    AccessRightSubjectModel model(nullptr);
    Qsv::Test::attachModelTester(&model);
    model.addSubject(QStringLiteral("User/bob"), QStringLiteral("u.3"));
    model.addSubject(QStringLiteral("Group/ops"), QStringLiteral("g.2"));
    model.addSubject(QStringLiteral("Everyone"), QStringLiteral("o"));
    model.addSubject(QStringLiteral("Group/Admins"), QStringLiteral("g.1"));
    QComboBox box;
    box.setModel(&model);
    // "Group/ops" is in row 1 now and in row 2 once sorted. The box follows it only if the model
    // moves its persistent indexes along with the rows.
    box.setCurrentIndex(1);
    ASSERT_EQ(box.currentText(), QStringLiteral("Group/ops"));

    // A QSignalSpy can record a signal's arguments only if their types are known to the meta-type
    // system.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    model.sortBySubject();
    EXPECT_EQ(texts(model),
              (QStringList{QStringLiteral("Everyone"), QStringLiteral("Group/Admins"), QStringLiteral("Group/ops"),
                           QStringLiteral("User/bob")}));
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(box.currentText(), QStringLiteral("Group/ops"));
    EXPECT_EQ(box.currentData().toString(), QStringLiteral("g.2"));
    // A second sort finds the order already right and has to stay silent, so the count is still 1.
    model.sortBySubject();
    EXPECT_EQ(layout.count(), 1) << "an ordered list does not change its layout";
}
