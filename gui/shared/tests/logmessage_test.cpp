// The log panel's model and widget: rows, formats, drops, type filter and trace level.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"
#include "gui/shared/widgets/logmessage/logmessagewidget.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QKeyEvent>
#include <QListView>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

const QDateTime kTime(QDate(2026, 1, 2), QTime(14, 3, 21, 500));

struct TraceLevelGuard
{
    int saved = LogMessageModel::myTraceLevel;
    ~TraceLevelGuard() { LogMessageModel::myTraceLevel = saved; }
};

} // namespace

TEST(LogMessageModelTest, RowsAndRoles)
{
    LogMessageModel model;
    Qsv::Test::attachModelTester(&model);
    model.addMessage(LogMessageItem::Warning, QStringLiteral("disk full"), kTime);
    model.addMessage(LogMessageItem::Info, QStringLiteral("keeps %1 and %2"), kTime);
    model.addMessage(LogMessageItem::Critical, QStringLiteral("bad"), kTime);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("[14:03:21] Warning - disk full"));
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("[14:03:21]  - keeps %1 and %2"));
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("[14:03:21] Error - bad"));
    EXPECT_EQ(model.index(0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 211, 60));
    EXPECT_EQ(model.index(2).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 116, 119));
    EXPECT_EQ(model.index(1).data(Qt::ForegroundRole).value<QBrush>().style(), Qt::NoBrush);
    EXPECT_EQ(model.index(2).data(LogMessageModel::TypeRole).toInt(), 2);
    EXPECT_EQ(model.index(2).data(LogMessageModel::RowRole).toInt(), 2);
    EXPECT_EQ(model.index(0).data(LogMessageModel::DateRole).toDateTime(), kTime);
    EXPECT_FALSE(model.index(0).data(Qt::UserRole + 9).isValid());
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LogMessageModelTest, LibpngNoiseIsDropped)
{
    const QList<QPair<QString, bool>> cases = {
        {QStringLiteral("libpng warning: iCCP: known incorrect sRGB profile"), false},
        {QStringLiteral("iCCP: known incorrect sRGB profile then libpng warning: "), false},
        {QStringLiteral("libpng warning: bKGD: invalid"), false},
        {QStringLiteral("libpng warning: something else"), true},
        {QStringLiteral("iCCP: known incorrect sRGB profile"), true},
        {QStringLiteral("LIBPNG WARNING: bKGD: invalid"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        LogMessageModel model;
        model.addMessage(LogMessageItem::Warning, c.first, kTime);
        EXPECT_EQ(model.rowCount() == 1, c.second);
    }
}

TEST(LogMessageModelTest, OldestRowsGoPastTheLimit)
{
    LogMessageModel model;
    for (int i = 0; i < LogMessageModel::maxRows + 3; ++i) {
        model.addMessage(LogMessageItem::Debug, QString::number(i), kTime);
    }
    EXPECT_EQ(model.rowCount(), LogMessageModel::maxRows);
    EXPECT_TRUE(model.index(0).data().toString().endsWith(QLatin1String(" - 3")));
}

TEST(LogMessageWidgetTest, FilterPatternAndTraceLevelTable)
{
    TraceLevelGuard guard;
    struct Case
    {
        bool debug, warning, error;
        QString pattern;
        int level;
    };
    const QList<Case> cases = {
        {true, true, true, QString(), 0},
        {false, true, true, QStringLiteral("[^0]"), 2},
        {false, false, true, QStringLiteral("[^01]"), 3},
        {false, false, false, QStringLiteral("[^012]"), 4},
        {true, false, true, QStringLiteral("[^1]"), 0},
    };
    LogMessageModel model;
    for (int type = 0; type <= 4; ++type) {
        model.addMessage(LogMessageItem::MessageType(type), QStringLiteral("m"), kTime);
    }
    for (const Case& c : cases) {
        LogMessageModel::myTraceLevel = 0;
        LogMessageWidget widget(nullptr, &model);
        auto* debug = widget.findChild<QAction*>(QStringLiteral("action_Debug"));
        auto* warning = widget.findChild<QAction*>(QStringLiteral("action_Warning"));
        auto* error = widget.findChild<QAction*>(QStringLiteral("action_Error"));
        for (auto [action, wanted] : {std::pair{debug, c.debug}, {warning, c.warning}, {error, c.error}}) {
            if (action->isChecked() != wanted) {
                action->trigger();
            }
        }
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(widget.proxy()->filterRegExp().pattern(), c.pattern);
        EXPECT_EQ(LogMessageModel::myTraceLevel, c.level);
        EXPECT_EQ(widget.proxy()->rowCount(), 5 - int(!c.debug) - int(!c.warning) - int(!c.error));
    }
    // A new panel restores the toggles from the level: Debug and Warning off at level 3.
    LogMessageModel::myTraceLevel = 3;
    LogMessageWidget restored(nullptr, &model);
    EXPECT_FALSE(restored.findChild<QAction*>(QStringLiteral("action_Debug"))->isChecked());
    EXPECT_FALSE(restored.findChild<QAction*>(QStringLiteral("action_Warning"))->isChecked());
    EXPECT_TRUE(restored.findChild<QAction*>(QStringLiteral("action_Error"))->isChecked());
    EXPECT_EQ(restored.proxy()->filterRegExp().pattern(), QStringLiteral("[^01]"));
}

TEST(LogMessageWidgetTest, CopyPutsSelectedRowsOnTheClipboard)
{
    TraceLevelGuard guard;
    LogMessageModel::myTraceLevel = 0;
    LogMessageModel model;
    model.addMessage(LogMessageItem::Warning, QStringLiteral("one"), kTime);
    model.addMessage(LogMessageItem::Critical, QStringLiteral("two"), kTime);
    LogMessageWidget widget(nullptr, &model);
    auto* list = widget.findChild<QListView*>(QStringLiteral("messageListView"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &copy);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    list->selectAll();
    QApplication::sendEvent(&widget, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("[14:03:21] Warning - one\n[14:03:21] Error - two"));
}
