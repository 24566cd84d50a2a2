// The log panel's model, filter and widget: rows, formats, drops, type filter and trace
// level.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"
#include "gui/shared/widgets/logmessage/logmessagewidget.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QKeyEvent>
#include <QListView>
#include <QSignalSpy>
#include <QtTest>

#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// A fixed time makes the "[14:03:21]" prefix predictable. The 500 ms are left out of the row's
// text without rounding up, while DateRole gives back the full value.
const QDateTime kTime(QDate(2026, 1, 2), QTime(14, 3, 21, 500));

// The trace level is a static that a new panel reads and its toggles write, so a change would
// carry over into later tests. The guard must be made before the level is set; its destructor then
// restores the old value, also when an ASSERT returns early.
struct TraceLevelGuard
{
    int saved = LogMessageModel::myTraceLevel;
    ~TraceLevelGuard() { LogMessageModel::myTraceLevel = saved; }
};

} // namespace

TEST(LogMessageModelTest, RowsAndRoles)
{
    LogMessageModel model;
    // The model tester checks the model's signals and indexes as it changes, so it is attached
    // before the first row goes in.
    Qsv::Test::attachModelTester(&model);
    model.addMessage(LogMessageItem::Warning, QStringLiteral("disk full"), kTime);
    // Place markers inside a message must come through as they are. Building the row with chained
    // arg() calls could fill them in with other parts of the line.
    model.addMessage(LogMessageItem::Info, QStringLiteral("keeps %1 and %2"), kTime);
    model.addMessage(LogMessageItem::Critical, QStringLiteral("bad"), kTime);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("[14:03:21] Warning - disk full"));
    // An information message has no type word, which leaves two spaces before the dash.
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("[14:03:21]  - keeps %1 and %2"));
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("[14:03:21] Error - bad"));
    EXPECT_EQ(model.index(0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 211, 60));
    EXPECT_EQ(model.index(2).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 116, 119));
    EXPECT_FALSE(model.index(1).data(Qt::ForegroundRole).isValid()) << "the view's own text colour";
    // Critical has the value 2 and also stands in row 2, so this check and the next expect the
    // same number for different reasons.
    EXPECT_EQ(model.index(2).data(LogMessageModel::TypeRole).toInt(), 2);
    EXPECT_EQ(model.index(2).data(LogMessageModel::RowRole).toInt(), 2);
    EXPECT_EQ(model.index(0).data(LogMessageModel::DateRole).toDateTime(), kTime);
    EXPECT_FALSE(model.index(0).data(Qt::UserRole + 9).isValid());
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// A message is dropped when it holds "libpng warning: " together with one of the two known
// complaints, in either order and with case counting. Either half alone is kept, as the last three
// rows show.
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
    // Three messages too many push out 0, 1 and 2, so the first row left is "3". The check
    // includes the " - " before it, so that a number such as 13 would not pass.
    for (int i = 0; i < LogMessageModel::maxRows + 3; ++i) {
        model.addMessage(LogMessageItem::Debug, QString::number(i), kTime);
    }
    EXPECT_EQ(model.rowCount(), LogMessageModel::maxRows);
    EXPECT_TRUE(model.index(0).data().toString().endsWith(QLatin1String(" - 3")));
}

// Each toggle table row: the types the filter shows, the rows it keeps and the level the
// standard-error handler gets.
TEST(LogMessageWidgetTest, FilterTogglesAndTraceLevelTable)
{
    TraceLevelGuard guard;
    struct Case
    {
        bool debug, warning, error;
        int shown;
        int level;
    };
    using F = LogFilterModel;
    // The level follows the lowest type still switched on: 0 with Debug, 2 from Warning, 3 from
    // Error and 4 with none. The last row has a gap that one level cannot express: Warning is off
    // in the panel, yet the level stays 0 because Debug is on.
    const QList<Case> cases = {
        {true, true, true, F::ShowAll, 0},
        {false, true, true, F::ShowWarning | F::ShowError, 2},
        {false, false, true, F::ShowError, 3},
        {false, false, false, 0, 4},
        {true, false, true, F::ShowDebug | F::ShowError, 0},
    };
    LogMessageModel model;
    for (int type = 0; type <= 4; ++type) {
        model.addMessage(LogMessageItem::MessageType(type), QStringLiteral("m%1").arg(type), kTime);
    }
    for (const Case& c : cases) {
        // A new panel takes its toggles from the level, so without this each case would start from
        // what the case before it left.
        LogMessageModel::myTraceLevel = 0;
        LogMessageWidget widget(nullptr, &model);
        auto* debug = widget.findChild<QAction*>(QStringLiteral("action_Debug"));
        auto* warning = widget.findChild<QAction*>(QStringLiteral("action_Warning"));
        auto* error = widget.findChild<QAction*>(QStringLiteral("action_Error"));
        for (auto [action, wanted] : {std::pair{debug, c.debug}, {warning, c.warning}, {error, c.error}}) {
            // Triggering a checkable action flips it, so only those that differ from the wanted
            // state are triggered.
            if (action->isChecked() != wanted) {
                ASSERT_TRUE(Qsv::Test::triggerAsUser(action));
            }
        }
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(widget.proxy()->shownTypes(), c.shown);
        EXPECT_EQ(LogMessageModel::myTraceLevel, c.level);
        QStringList rows;
        for (int row = 0; row < widget.proxy()->rowCount(); ++row) {
            rows << widget.proxy()->index(row, 0).data().toString().section(QLatin1Char(' '), -1);
        }
        QStringList wanted;
        for (int type = 0; type <= 4; ++type) {
            // Types 3 and 4 have no toggle and are expected in every case; with all three toggles
            // off, "m3" and "m4" are still listed.
            if ((type != 0 || c.debug) && (type != 1 || c.warning) && (type != 2 || c.error))
                wanted << QStringLiteral("m%1").arg(type);
        }
        EXPECT_EQ(rows, wanted);
    }
    // A new panel restores the toggles from the level: Debug and Warning off at level 3.
    LogMessageModel::myTraceLevel = 3;
    LogMessageWidget restored(nullptr, &model);
    EXPECT_FALSE(restored.findChild<QAction*>(QStringLiteral("action_Debug"))->isChecked());
    EXPECT_FALSE(restored.findChild<QAction*>(QStringLiteral("action_Warning"))->isChecked());
    EXPECT_TRUE(restored.findChild<QAction*>(QStringLiteral("action_Error"))->isChecked());
    EXPECT_EQ(restored.proxy()->shownTypes(), int(LogFilterModel::ShowError));
}

// The filter follows appends, drops past the limit and clears row for row, in the order
// of the log; a switch of the shown types is one reset, and a switch to the same types
// none.
TEST(LogFilterModelTest, FollowsTheLogAndSwitchesInOneReset)
{
    // The messages end in their own number, so the last word of a row's text tells which message
    // it is.
    const auto last = [](const QModelIndex& index) { return index.data().toString().section(QLatin1Char(' '), -1); };
    {
        // Under the model tester: appends, a switch, a clear.
        LogMessageModel model;
        LogFilterModel filter;
        filter.setSourceModel(&model);
        Qsv::Test::attachModelTester(&filter);
        // Set before any message arrives, so that the filter has to sort out each append. Of 0 to
        // 29, the errors are 2, 5 and so on to 29, ten in all.
        filter.setShownTypes(LogFilterModel::ShowError);
        for (int i = 0; i < 30; ++i)
            model.addMessage(LogMessageItem::MessageType(i % 3), QString::number(i), kTime);
        ASSERT_EQ(filter.rowCount(), 10);
        EXPECT_EQ(last(filter.index(9, 0)), QStringLiteral("29"));
        filter.setShownTypes(LogFilterModel::ShowDebug);
        ASSERT_EQ(filter.rowCount(), 10);
        EXPECT_EQ(last(filter.index(0, 0)), QStringLiteral("0"));
        model.clear();
        EXPECT_EQ(filter.rowCount(), 0);
    }
    // At the limit (the tester would check each of 100,000 rows at every change).
    LogMessageModel model;
    LogFilterModel filter;
    filter.setSourceModel(&model);
    filter.setShownTypes(LogFilterModel::ShowWarning | LogFilterModel::ShowError);
    // The spies start after the first switch, so the reset it makes is not counted.
    QSignalSpy resets(&filter, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&filter, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&filter, &QAbstractItemModel::rowsRemoved);
    // Every third message a warning: rows 0, 3, 6... of the log show.
    for (int i = 0; i < LogMessageModel::maxRows + 10; ++i) {
        model.addMessage(i % 3 == 0 ? LogMessageItem::Warning : LogMessageItem::Debug, QString::number(i), kTime);
    }
    // 10 rows went; of them 0, 3, 6 and 9 were shown.
    EXPECT_EQ(removed.count(), 4);
    // Adding 2 before the division rounds up, since message 0 counts too. With a limit of 100,000
    // there are 100,010 messages and 33,337 warnings; less the 4 dropped, 33,333 are left.
    EXPECT_EQ(inserted.count(), (LogMessageModel::maxRows + 10 + 2) / 3);
    ASSERT_EQ(filter.rowCount(), (LogMessageModel::maxRows + 10 + 2) / 3 - 4);
    EXPECT_EQ(last(filter.index(0, 0)), QStringLiteral("12"));
    // The last message is number 100,009, a debug one, so the newest warning is 100,008. This
    // relies on maxRows leaving a remainder of 1 when divided by 3; another limit needs another
    // offset here.
    EXPECT_EQ(last(filter.index(filter.rowCount() - 1, 0)), QString::number(LogMessageModel::maxRows + 8));
    // With ten messages gone, message 15 stands in row 5 of the log, so the mapping has to allow
    // for the dropped rows. The row after it is message 16, which is hidden and so has no index in
    // the filter.
    const QModelIndex source = filter.mapToSource(filter.index(1, 0));
    EXPECT_EQ(last(source), QStringLiteral("15"));
    EXPECT_EQ(filter.mapFromSource(source), filter.index(1, 0));
    EXPECT_FALSE(filter.mapFromSource(model.index(source.row() + 1, 0)).isValid()); // a debug row
    // Thousands of appends and drops were passed on as row changes. A reset would make an attached
    // view lose its selection and current row.
    EXPECT_EQ(resets.count(), 0);

    filter.setShownTypes(LogFilterModel::ShowAll);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(filter.rowCount(), LogMessageModel::maxRows);
    EXPECT_EQ(last(filter.index(0, 0)), QStringLiteral("10"));
    filter.setShownTypes(LogFilterModel::ShowAll);
    EXPECT_EQ(resets.count(), 1);

    // After a clear the filter must count rows from the start again; a leftover from the earlier
    // drops would misplace the next message.
    model.clear();
    EXPECT_EQ(filter.rowCount(), 0);
    model.addMessage(LogMessageItem::Critical, QStringLiteral("after"), kTime);
    ASSERT_EQ(filter.rowCount(), 1);
    EXPECT_EQ(last(filter.index(0, 0)), QStringLiteral("after"));
}

// Switching a filter on (Debug) rebuilds the list; it still shows the newest line, and
// goes on following the lines that come after.
TEST(LogMessageWidgetTest, FollowsNewLinesAfterTheFilterChanges)
{
    TraceLevelGuard guard;
    LogMessageModel::myTraceLevel = 2;
    LogMessageModel model;
    for (int i = 0; i < 300; ++i)
        model.addMessage(i % 2 ? LogMessageItem::Debug : LogMessageItem::Warning, QStringLiteral("line %1").arg(i),
                         kTime);
    LogMessageWidget widget(nullptr, &model);
    widget.resize(420, 220);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget)) << "the log panel was not shown";
    auto* list = widget.findChild<QListView*>(QStringLiteral("messageListView"));
    // The row drawn at the bottom of the list.
    const auto bottomRow = [list] {
        // A point 3 pixels above the lower edge. If no row lies there the index is invalid and the
        // text empty, so the waits below go on instead of matching by mistake.
        return list->indexAt(QPoint(4, list->viewport()->height() - 3)).data().toString();
    };
    QAction* debug = widget.findChild<QAction*>(QStringLiteral("action_Debug"));
    ASSERT_FALSE(debug->isChecked());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(debug));
    ASSERT_TRUE(debug->isChecked());
    // The view may lay out and scroll only once events are handled, so the bottom row is polled
    // and not read at once.
    EXPECT_TRUE(TestSupport::waitFor([&] { return bottomRow().endsWith(QStringLiteral("line 299")); }, 10000))
        << "after the switch the list shows " << bottomRow().toStdString();
    model.addMessage(LogMessageItem::Debug, QStringLiteral("newest"), kTime);
    EXPECT_TRUE(TestSupport::waitFor([&] { return bottomRow().endsWith(QStringLiteral("newest")); }, 10000))
        << "the list stopped following: it shows " << bottomRow().toStdString();
    Qsv::Test::saveScreenshot(&widget, QStringLiteral("log-follows-after-debug-filter"));
}

// An information line is drawn in the panel's text colour, light on its dark background,
// not in black: the brightest pixels of its row are the text's.
TEST(LogMessageWidgetTest, InformationLinesAreReadableOnTheDarkPanel)
{
    TraceLevelGuard guard;
    LogMessageModel::myTraceLevel = 0;
    LogMessageModel model;
    // The wide letters give strokes thick enough to reach the full text colour, where thin ones
    // might show only blended edge pixels.
    model.addMessage(LogMessageItem::Info, QStringLiteral("WWWWWWWWWWWWWWWW information"), kTime);
    model.addMessage(LogMessageItem::Warning, QStringLiteral("WWWWWWWWWWWWWWWW warning"), kTime);
    LogMessageWidget widget(nullptr, &model);
    auto* list = widget.findChild<QListView*>(QStringLiteral("messageListView"));
    ASSERT_TRUE(list);
    // The panel as the program shows it: the dark palette's text on the style's background.
    QPalette palette = list->palette();
    // The information row has no colour of its own and falls back to this one, with a grey value
    // of 192. The background is 38, so black text would leave the brightest pixel near 38, far
    // below the 150 asked for; the warning's own colour comes to about 202.
    palette.setColor(QPalette::Text, QColor(192, 192, 192));
    palette.setColor(QPalette::Base, QColor(38, 38, 38));
    list->setPalette(palette);
    list->setStyleSheet(QStringLiteral("QListView { background: #262626; }"));
    widget.resize(420, 160);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget)) << "the log panel was not shown";
    const auto brightest = [&](int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const QImage image = list->viewport()->grab(rect).toImage();
        int best = 0;
        // The bounds are the image's own, since on a scaled display it has more pixels than the
        // row's rectangle.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = qMax(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_GE(brightest(0), 150) << "the information line's text is light";
    EXPECT_GE(brightest(1), 150) << "as the warning's is";
    Qsv::Test::saveScreenshot(&widget, QStringLiteral("log-information-readable"));
}

// A message of several lines shows on one line; its tool tip and a copy keep the breaks.
TEST(LogMessageWidgetTest, MultiLineMessagesShowOnOneLine)
{
    TraceLevelGuard guard;
    LogMessageModel::myTraceLevel = 0;
    LogMessageModel model;
    model.addMessage(LogMessageItem::Critical, QStringLiteral("failed:\nat line 3"), kTime);
    // A break inside the message becomes a return sign with a space on each side, while one at the
    // very end, as in the next message, is dropped without a sign.
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("[14:03:21] Error - failed: \u23ce at line 3"));
    model.addMessage(LogMessageItem::Critical, QStringLiteral("ends with a break\n"), kTime);
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("[14:03:21] Error - ends with a break"));
    EXPECT_EQ(model.index(0).data(Qt::ToolTipRole).toString(), QStringLiteral("[14:03:21] Error - failed:\nat line 3"));
    LogMessageWidget widget(nullptr, &model);
    auto* list = widget.findChild<QListView*>(QStringLiteral("messageListView"));
    // With uniform sizes the view measures one row and uses that height for all, which works only
    // because every row is kept to one line.
    EXPECT_TRUE(list->uniformItemSizes());
    list->selectAll();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // The key goes to the panel itself, not to the list, and sendEvent() handles it before it
    // returns, so the clipboard can be read straight away. It does not take ownership, so an event
    // on the stack will do.
    QApplication::sendEvent(&widget, &copy);
    // Rows are joined by one line break. The one at the very end belongs to the second message,
    // which keeps its own here though its row does not show it.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("[14:03:21] Error - failed:\nat line 3\n[14:03:21] Error - ends with a break\n"));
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
    // With no row selected, the key press is expected to leave no text on the clipboard.
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    list->selectAll();
    QApplication::sendEvent(&widget, &copy);
    // The rows come in the order of the log, with a break between them and none after the last.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("[14:03:21] Warning - one\n[14:03:21] Error - two"));
}
