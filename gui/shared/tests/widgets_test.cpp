// The common widgets: zoom control, status bar, line edits with a button, tool bars,
// table view column menu, dialog source watcher, action/button link, spoiler, button list.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/actionbuttonlinker.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/connectionstatuswidget.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/common/dialogbuttonlistwidget.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/roundedframe.h"
#include "gui/shared/widgets/common/spoilerwidget.h"
#include "gui/shared/widgets/common/tableview.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/common/zoomsliderwidget.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/entry/folder.h"

#include "common/slice/entries/folder.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Collects the entry texts in index order, so one comparison checks content, order and count
// together. The text being edited in the combo's line edit is not part of it.
QStringList comboTexts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

} // namespace

// Typed zoom values are tried on a fresh widget each, then values set from code on one shared
// widget. Typing may add an entry to the combo; zoomChanged() does not.
TEST(ZoomSliderWidgetTest, TypedValuesTable)
{
    struct Case
    {
        QString typed;
        int emitted;     // -1: nothing emitted
        QString current; // text of the current entry afterwards
        int entries;
    };
    // The list starts with 8 entries, so a result among them leaves 8 and a new value makes 9.
    // 1000 becomes 400, which is not in the list and is added. The eleven-digit text ends at 25,
    // the low end, and not at the high end as 1000 does.
    const QList<Case> cases = {
        {QStringLiteral("130"), 130, QStringLiteral("130 %"), 9},       // inserted between 125 and 150
        {QStringLiteral("150"), 150, QStringLiteral("150 %"), 8},       // an existing entry
        {QStringLiteral("10 %"), 25, QStringLiteral("25 %"), 8},        // raised to the lowest value
        {QStringLiteral("1000"), 400, QStringLiteral("400 %"), 9},      // lowered to the highest, added
        {QStringLiteral("99999999999"), 25, QStringLiteral("25 %"), 8}, // too large for an int
        {QStringLiteral("100"), -1, QStringLiteral("100 %"), 8},        // already current
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A new widget for each case: an entry inserted by one case, such as 130, would otherwise
        // raise the count that the next one expects.
        ZoomSliderWidget widget;
        auto* combo = widget.findChild<QComboBox*>(QStringLiteral("comboBox"));
        QSignalSpy spy(&widget, &ZoomSliderWidget::valueChanged);
        // setText() does not emit editingFinished, so the signal is emitted by hand in place of
        // Enter or a loss of focus.
        combo->lineEdit()->setText(c.typed);
        Q_EMIT combo->lineEdit()->editingFinished();
        if (c.emitted == -1) {
            EXPECT_EQ(spy.count(), 0);
        } else {
            // An assertion, because the next line reads the first emission and there must be one.
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.emitted);
        }
        EXPECT_EQ(combo->currentText(), c.current);
        EXPECT_EQ(combo->count(), c.entries);
    }
    ZoomSliderWidget widget;
    auto* combo = widget.findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* slider = widget.findChild<QSlider*>(QStringLiteral("horizontalSlider"));
    EXPECT_EQ(comboTexts(combo), (QStringList{"25 %", "50 %", "75 %", "100 %", "125 %", "150 %", "175 %", "200 %"}));
    QSignalSpy spy(&widget, &ZoomSliderWidget::valueChanged);
    // A value from code shows in the line edit without becoming an entry: the current index stays
    // 3, which is "100 %", while the text reads "130 %".
    widget.zoomChanged(130);
    EXPECT_EQ(slider->value(), 130);
    EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("130 %"));
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_TRUE(slider->isEnabled());
    // The slider ends at 200, below the 400 that typing can reach, so 300 leaves it at its end.
    widget.zoomChanged(300);
    EXPECT_EQ(slider->value(), 200);
    // -1 means there is no zoom to control: the slider goes back to 100 and both controls are
    // disabled.
    widget.zoomChanged(-1);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(combo->isEnabled());
    // One emission for each of the three zoomChanged() calls, the -1 included. Code that answers
    // valueChanged by calling zoomChanged() again must expect this.
    EXPECT_EQ(spy.count(), 3);
}

TEST(CorvanelStatusBarTest, ZoomAndConnectionState)
{
    CorvanelStatusBar bar;
    EXPECT_EQ(bar.height(), 32);
    auto* slider = bar.findChild<QSlider*>(QStringLiteral("horizontalSlider"));
    // Before a zoom value arrives the slider is in the same state that zoomChanged(-1) gives:
    // disabled, at 100.
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 100);
    QSignalSpy zoom(&bar, &CorvanelStatusBar::zoomValueChanged);
    // Setting the value from code is reported by the bar too, not just a change made by the user.
    bar.setZoomValue(150);
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.at(0).at(0).toInt(), 150);

    ConnectionStatusWidget* status = bar.connectionStatusWidget();
    EXPECT_EQ(status->text(), QStringLiteral("Disconnected"));
    bar.setNetworkStatus(ConnectionStatusWidget::Error, QStringLiteral("Connection lost"));
    EXPECT_EQ(status->text(), QStringLiteral("Connection lost"));
    // Without a text of its own the state falls back to its default text; the "Connection lost" of
    // the previous call is not kept.
    bar.setNetworkStatus(ConnectionStatusWidget::Error);
    EXPECT_EQ(status->text(), QStringLiteral("An error occurred"));
    // The identity is static, shared by all status widgets of the process. It is set before the
    // Connected state, whose text is built from it, and emptied again below so that later tests do
    // not inherit it.
    ConnectionStatusWidget::setSessionIdentity(QStringLiteral("<b>operator</b>"), QStringLiteral("192.0.2.10"));
    bar.setNetworkStatus(ConnectionStatusWidget::Connected);
    EXPECT_EQ(status->text(), QStringLiteral("Connected (<b>operator</b>@192.0.2.10)"));
    ConnectionStatusWidget::setSessionIdentity(QString(), QString());
    bar.setNetworkStatus(ConnectionStatusWidget::Loading);
    EXPECT_EQ(status->text(), QStringLiteral("Loading ..."));
    // The label keeps the width of the longest expected text.
    auto* label = status->findChild<StatusBarLabel*>();
    // Measured with the label's own font metrics, so the check holds whatever font the platform
    // gives.
    EXPECT_GE(
        label->minimumWidth(),
        label->fontMetrics().horizontalAdvance(QStringLiteral("Connected (azertyuiopqsdfghjklm@255.255.255.255)")));
}

// Checks the button's position against a formula of widget size, frame width and button hint. With
// a frame of 2 and a hint of 20 x 16, a 200 x 24 edit puts it at x = 200 - 1 - 2 - 20 - 1 = 176
// and y = (24 - 2 - 16) / 2 = 3.
TEST(ButtonLineEditTest, ButtonPlacementTable)
{
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::red);
    ButtonLineEdit edit(pixmap, 14);
    const QSize hint = edit.button()->sizeHint();
    const int fw = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    for (const QSize size : {QSize(200, 24), QSize(120, 40), QSize(300, 16)}) {
        SCOPED_TRACE(size.width());
        // resize() is bounded by the minimum size, so a minimum set by the widget would keep the
        // small sizes from being reached.
        edit.setMinimumSize(0, 0);
        edit.resize(size);
        // The edit is never shown, and Qt holds back the resize event of a hidden widget until it
        // is. Sending one directly runs the placement at once, before the position is read.
        QResizeEvent event(size, QSize());
        QApplication::sendEvent(&edit, &event);
        EXPECT_EQ(edit.button()->pos(),
                  QPoint(size.width() - 1 - fw - hint.width() - 1, (size.height() - 1 - 1 - hint.height()) / 2));
    }
    // isVisibleTo() ignores that the edit itself is not shown; isVisible() would be false here in
    // any case and prove nothing.
    EXPECT_FALSE(edit.button()->isVisibleTo(&edit));
    // The right margin keeps the text from running under the button, so it has to grow with the
    // button's width.
    EXPECT_EQ(edit.textMargins().right(), hint.width() + fw + 1);
    QSignalSpy clicked(&edit, &ButtonLineEdit::buttonClicked);
    edit.setText(QStringLiteral("kept"));
    // click() works on a hidden button as well. This class only reports the click and keeps the
    // text, unlike FilterLineEdit, whose button empties it.
    edit.button()->click();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(edit.text(), QStringLiteral("kept"));
}

TEST(FilterLineEditTest, ClearButtonFollowsTheText)
{
    FilterLineEdit edit;
    QWidget* button = edit.button();
    const int fw = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    EXPECT_EQ(edit.textMargins().left(), fw + 20);
    EXPECT_FALSE(button->isVisibleTo(&edit));
    // Two spaces count as text: the button follows whether the text is empty, without trimming it.
    edit.setText(QStringLiteral("  "));
    EXPECT_TRUE(button->isVisibleTo(&edit));
    // Created after the text was set, so the one emission counted below is the clearing alone.
    QSignalSpy text(&edit, &QLineEdit::textChanged);
    edit.button()->click();
    EXPECT_TRUE(edit.text().isEmpty());
    ASSERT_EQ(text.count(), 1);
    EXPECT_FALSE(button->isVisibleTo(&edit));
    // grab() runs the paint code without a window on screen; the check is only that an image comes
    // out.
    edit.resize(200, 26);
    EXPECT_FALSE(edit.grab().isNull());
}

TEST(ToolBarTest, ItemOrder)
{
    ToolBar bar;
    EXPECT_EQ(bar.height(), 34);
    bar.setCloseable(true);
    ASSERT_NE(bar.closeAction(), nullptr);
    EXPECT_EQ(bar.actions().count(bar.closeAction()), 1);
    EXPECT_EQ(bar.actions().size(), 2); // leading gap, Close
    bar.setCloseable(false);
    EXPECT_EQ(bar.closeAction(), nullptr);
    // A second call with no close action left must be harmless.
    bar.setCloseable(false);

    TitleToolBar title(nullptr, true);
    // Parentless actions on the stack, declared after the tool bar: they are destroyed first, and
    // a QAction takes itself out of its widgets as it goes.
    QAction a(QStringLiteral("a"), nullptr), b(QStringLiteral("b"), nullptr), c(QStringLiteral("c"), nullptr);
    // The flag chooses the side of the title: true puts an action behind it, false before it. So
    // c, added last, still comes ahead of a and b, and those two keep the order in which they were
    // added.
    title.addToolBarAction(&a, true);
    title.addToolBarAction(&b, true);
    title.addToolBarAction(&c, false);
    const QList<QAction*> actions = title.actions();
    // gap, c, title, a, b, expanding gap, Close
    ASSERT_EQ(actions.size(), 7);
    EXPECT_EQ(actions.at(1), &c);
    EXPECT_EQ(actions.at(3), &a);
    EXPECT_EQ(actions.at(4), &b);
    EXPECT_EQ(actions.at(6), title.closeAction());
    QSignalSpy closed(&title, &ToolBar::closeTriggered);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(title.closeAction()));
    EXPECT_EQ(closed.count(), 1);
}

TEST(TableViewTest, ColumnMenuKeepsTheLastVisibleColumn)
{
    QStandardItemModel model(2, 3);
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QString(), QStringLiteral("Size")});
    TableView view;
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    ASSERT_EQ(view.columnActions().size(), 3);
    EXPECT_EQ(view.columnActions().at(1), nullptr); // untitled column: no entry
    QAction* name = view.columnActions().at(0);
    QAction* size = view.columnActions().at(2);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(name));
    EXPECT_TRUE(view.isColumnHidden(0));
    // The untitled column has no menu entry, so it can be hidden only from code. With column 0
    // hidden already, Size is the last one left.
    view.hideColumn(1);
    EXPECT_TRUE(view.isColumnHidden(1));
    EXPECT_EQ(view.visibleCount(), 1);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(size)); // the last visible column: refused, entry checked again
    EXPECT_FALSE(view.isColumnHidden(2));
    EXPECT_TRUE(size->isChecked());
    // The refusal holds for a direct call too, not just for the menu, so the table cannot end up
    // without a column.
    view.hideColumn(2);
    EXPECT_FALSE(view.isColumnHidden(2));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(name));
    EXPECT_FALSE(view.isColumnHidden(0));
    EXPECT_TRUE(name->isChecked());
    // Name and Size; the untitled column stays hidden.
    EXPECT_EQ(view.visibleCount(), 2);
}

// The header lays its sections out late: its count can change while its window hides
// (here the source model reset, then gone, before the dialog, which hides as it goes). The
// column entries are the header's children and must outlive the hide that walks them.
TEST(TableViewTest, ColumnMenuSurvivesItsHeaderRecountedWhileHiding)
{
    // beginResetModel() and endResetModel() are protected, so a subclass is needed to reset from
    // the test. Labels and columns stay as they are; the reset alone makes the header count its
    // sections again.
    struct Resettable : QStandardItemModel
    {
        using QStandardItemModel::QStandardItemModel;
        void reset()
        {
            beginResetModel();
            endResetModel();
        }
    };
    // On the heap because the order of destruction is what is tested. The view and the proxy
    // belong to the window, while the model has no parent and can go before it.
    auto* window = new QDialog;
    auto* view = new TableView(window);
    auto* proxy = new QSortFilterProxyModel(window);
    auto* model = new Resettable(0, 4);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    proxy->setSourceModel(model);
    view->setModel(proxy);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // As in the user administration pages: the column header is the first to hide.
    view->verticalHeader()->hide();
    window->resize(400, 200);
    window->show();
    // The window must really be on screen and its events handled, or the header would have no
    // finished layout to lose in the steps below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    ASSERT_EQ(view->columnActions().size(), 4);
    // No expectation follows: the test passes when the reset and both deletions run through
    // without a crash.
    model->reset();
    delete model;
    delete window;
}

TEST(QsvDialogHandlerTest, SourceDestroyedRejectsTheDialogOnce)
{
    QWidget parent;
    // Message off: a silent rejection, once, whatever the number of sources.
    {
        QDialog dialog(&parent);
        dialog.show();
        auto* first = new QObject;
        auto* second = new QObject;
        // The QPointer shows when the handler is gone: it disappears by itself although the dialog
        // and the parent given to it are both still alive.
        QPointer<QsvDialogHandler> handler = new QsvDialogHandler(QVector<QObject*>{first, second}, &dialog, &parent);
        handler->displayMessageOnDestroy(false);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        delete first;
        EXPECT_EQ(rejected.count(), 0); // queued: after the destruction completed
        // Both sources are gone before the event loop runs again, so two destructions are waiting
        // when it does; they must still end in a single rejection.
        delete second;
        QTRY_COMPARE(rejected.count(), 1);
        QTRY_VERIFY(handler.isNull());
    }
    // With the message: a warning box over the dialog, then the rejection.
    {
        QDialog dialog(&parent);
        dialog.show();
        QObject source;
        auto* direct = new QObject;
        QPointer<QsvDialogHandler> handler = new QsvDialogHandler(&source, &dialog, &parent);
        handler->addSourceObject(direct);
        handler->setSourceDestroyedMessage(QStringLiteral("<b>gone</b>"));
        QString shown;
        // The box blocks inside the delete below, so the timer must be armed before it. It fires
        // in the box's own event loop, notes the text and closes the box; without it the test
        // would hang there.
        QTimer::singleShot(0, [&shown] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    shown = box->text();
                    box->accept();
                }
            }
        });
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        delete direct; // direct: the box runs inside the destruction
        EXPECT_EQ(shown, QStringLiteral("<b>gone</b>"));
        EXPECT_EQ(rejected.count(), 1);
    }
    // The dialog closed first: nothing happens when a source goes later.
    {
        QDialog dialog(&parent);
        auto* source = new QObject;
        QPointer<QsvDialogHandler> handler = new QsvDialogHandler(source, &dialog, &parent);
        // Accepting the dialog ends the watch, so the later loss of the source must not turn the
        // result into a rejection.
        dialog.accept();
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        delete source;
        // Waits for the handler to go before counting, so that nothing is left that could still
        // reject the dialog.
        QTRY_VERIFY(handler.isNull());
        EXPECT_EQ(rejected.count(), 0);
    }
}

TEST(ActionButtonLinkerTest, ButtonMirrorsTheAction)
{
    // Without a parent and on the heap, so that the action can be deleted while the button and the
    // linker still live.
    auto* action = new QAction(QStringLiteral("Start"), nullptr);
    action->setToolTip(QStringLiteral("tip"));
    QPushButton button;
    ActionButtonLinker linker(action, &button, nullptr);
    EXPECT_EQ(button.text(), QStringLiteral("Start"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("tip"));
    action->setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    action->setEnabled(true);
    action->setText(QStringLiteral("Go"));
    EXPECT_EQ(button.text(), QStringLiteral("Go"));
    QSignalSpy triggered(action, &QAction::triggered);
    // The link works in both directions: the action's text, tool tip and enabled state go to the
    // button, and a click on the button triggers the action once.
    button.click();
    EXPECT_EQ(triggered.count(), 1);
    // The button outlives its action and must not keep a dead command on offer, so it loses its
    // text and is disabled.
    delete action;
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(button.isVisibleTo(nullptr) && button.isVisible());

    // The button goes first: later changes of the action do nothing.
    auto* other = new QAction(QStringLiteral("x"), nullptr);
    auto* gone = new QPushButton;
    ActionButtonLinker second(other, gone, nullptr);
    // The linker is still alive here and has to let go of the button; otherwise the setText()
    // below would write to a deleted widget. Running through is the whole check.
    delete gone;
    other->setText(QStringLiteral("y"));
    delete other;
}

TEST(SpoilerWidgetTest, CollapsedUntilClickedAndLabelsAligned)
{
    SpoilerWidget spoiler;
    spoiler.resize(400, 300);
    // Two rows with a label and a field, and one with a label alone. Only labels that share a row
    // with a field take part in the alignment.
    auto* shortRow = new QHBoxLayout;
    auto* shortLabel = new QLabel(QStringLiteral("Id"));
    shortRow->addWidget(shortLabel);
    shortRow->addWidget(new QLineEdit);
    auto* longRow = new QHBoxLayout;
    auto* longLabel = new QLabel(QStringLiteral("A much longer label"));
    longRow->addWidget(longLabel);
    longRow->addWidget(new QSpinBox);
    auto* lonely = new QHBoxLayout;
    auto* lonelyLabel = new QLabel(QStringLiteral("Alone and very very much longer than the others"));
    lonely->addWidget(lonelyLabel);
    spoiler.scrollAreaLayout()->addLayout(shortRow);
    spoiler.scrollAreaLayout()->addLayout(longRow);
    spoiler.scrollAreaLayout()->addLayout(lonely);
    // Shown first, because isVisible() is false for any child of a hidden widget and would not
    // prove the collapsed state.
    spoiler.show();
    EXPECT_FALSE(spoiler.scrollArea()->isVisible());
    spoiler.toggleButton()->click();
    EXPECT_TRUE(spoiler.scrollArea()->isVisible());
    EXPECT_EQ(spoiler.toggleButton()->arrowType(), Qt::DownArrow);
    // A layout normally does its work when a later event arrives; activate() does it now, so the
    // widths read next are the final ones.
    spoiler.scrollAreaLayout()->activate();
    // Both labels take the width that the longer of the two asks for. The lone label is wider
    // still; had it been counted, both would have grown to its width.
    EXPECT_EQ(shortLabel->width(), longLabel->sizeHint().width());
    EXPECT_EQ(longLabel->width(), longLabel->sizeHint().width());
    EXPECT_NE(lonelyLabel->maximumWidth(), longLabel->sizeHint().width());
    EXPECT_LE(spoiler.scrollArea()->maximumHeight(), 250);
    spoiler.toggleButton()->click();
    EXPECT_FALSE(spoiler.scrollArea()->isVisible());
    EXPECT_EQ(spoiler.toggleButton()->arrowType(), Qt::RightArrow);
}

TEST(DialogButtonListWidgetTest, OneCurrentButton)
{
    DialogButtonListWidget list;
    QSignalSpy changed(&list, &DialogButtonListWidget::currentButtonChanged);
    QList<QToolButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton;
        button->setCheckable(true);
        list.addButton(button);
        buttons << button;
    }
    // The first button added becomes current and checked without a signal, so a listener has to
    // read the starting state itself.
    EXPECT_EQ(list.currentButton(), buttons.at(0));
    EXPECT_TRUE(buttons.at(0)->isChecked());
    EXPECT_EQ(changed.count(), 0);
    buttons.at(2)->click();
    EXPECT_FALSE(buttons.at(0)->isChecked());
    EXPECT_TRUE(buttons.at(2)->isChecked());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    buttons.at(2)->click(); // clicking the current one keeps it checked and reports again
    EXPECT_TRUE(buttons.at(2)->isChecked());
    EXPECT_EQ(changed.count(), 2);
    // Valid positions here are 0 to 2. An index outside them is ignored, with no signal.
    list.setCurrentButton(-1);
    list.setCurrentButton(7);
    EXPECT_EQ(changed.count(), 2);
    list.clear();
    EXPECT_EQ(list.currentButton(), nullptr);
    EXPECT_EQ(list.layout()->count(), 1); // the spacer
    auto* again = new QToolButton;
    // After clear() the list behaves like a new one: the next button added is current again.
    list.addButton(again);
    EXPECT_EQ(list.currentButton(), again);
}

TEST(RoundedFrameTest, NamesThePairAndOwnsBoth)
{
    QPointer<QWidget> title = new QLabel(QStringLiteral("t"));
    QPointer<QWidget> content = new QWidget;
    {
        // The frame lives in its own block, so its destructor has run before the pointers are
        // checked.
        RoundedFrame frame(title, content);
        EXPECT_EQ(title->objectName(), QStringLiteral("titleWidget"));
        EXPECT_EQ(content->parentWidget(), &frame);
    }
    EXPECT_TRUE(title.isNull());
    EXPECT_TRUE(content.isNull());
    QPointer<QWidget> alone = new QWidget;
    {
        // Without a content widget the title gets no name, but the frame still owns and deletes
        // it.
        RoundedFrame frame(alone, nullptr);
        EXPECT_TRUE(alone->objectName().isEmpty());
    }
    EXPECT_TRUE(alone.isNull());
}

// The cross is drawn only in the delegate's column, while hovered and editable.
TEST(CloseButtonDelegateTest, CrossOnlyOnHoverInItsColumn)
{
    QStandardItemModel model(1, 2);
    CloseButtonDelegate delegate(1);
    // Paints one cell into a transparent image of its own, so two states can be compared pixel by
    // pixel and any difference comes from the delegate.
    auto paint = [&](int column, bool hover) {
        QImage image(40, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 16);
        option.state = QStyle::State_Enabled | (hover ? QStyle::State_MouseOver : QStyle::State_None);
        delegate.paint(&painter, option, model.index(0, column));
        return image;
    };
    const QImage plain = paint(1, false);
    const QImage hovered = paint(1, true);
    EXPECT_NE(plain, hovered);
    // Left of the h x h square at the right end nothing changes.
    EXPECT_EQ(plain.copy(0, 0, 23, 16), hovered.copy(0, 0, 23, 16));
    EXPECT_EQ(paint(0, true), paint(0, false));
    delegate.setEditable(false);
    EXPECT_EQ(paint(1, true), plain);
}

// The properties dialog writes the fields into the item only on Apply, and closes only
// when no setter rejects its value; read-only, nothing can be applied.
TEST(EntryPropertiesDialogTest, ApplyWritesValidFieldsAndCancelWritesNothing)
{
    struct Case
    {
        const char* typed;
        bool apply;
        bool readOnly;
        const char* stored; // the item's short name afterwards
        int validated;
        bool open; // still open afterwards
    };
    // In turn: a valid name is stored character for character, markup included; an empty one is
    // rejected and the dialog stays open; a cancelled one is dropped; and in read-only mode the
    // disabled Apply button ignores click(), so the dialog stays open too.
    for (const Case& c :
         {Case{"R&D <b>lab</b>", true, false, "R&D <b>lab</b>", 1, false}, Case{"", true, false, "before", 0, true},
          Case{"other", false, false, "before", 0, false}, Case{"other", true, true, "before", 0, true}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.apply ? " applied" : " cancelled") + (c.readOnly ? " read-only" : ""));
        auto folder = std::make_shared<Qsm::Folder>();
        // The name must be set before the dialog is built, since the window title is checked for
        // it.
        folder->shortName = QStringLiteral("before");
        // Declared before the dialog, which is given a pointer to it, so the item is destroyed
        // after the dialog.
        QsmClient::FolderEntry item(folder, nullptr);
        Qsv::EntryPropertiesDialog dialog(&item, nullptr, c.readOnly, false);
        QSignalSpy validated(&dialog, &Qsv::EntryPropertiesDialog::entryValidated);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: before > General"));
        EXPECT_EQ(dialog.shortNameEdit()->isReadOnly(), c.readOnly);
        EXPECT_EQ(dialog.applyButton()->isEnabled(), !c.readOnly);
        EXPECT_EQ(dialog.applyButton()->toolTip(),
                  c.readOnly ? QStringLiteral("You may not edit this entry: its properties are shown read-only.")
                             : QString());
        // setText() changes even a read-only line edit. The read-only case therefore has a changed
        // field, and it is the disabled button that keeps it from the item.
        dialog.shortNameEdit()->setText(QString::fromUtf8(c.typed));
        if (c.apply)
            dialog.applyButton()->click();
        else
            dialog.reject();
        EXPECT_EQ(item.getShortName(), QString::fromUtf8(c.stored));
        EXPECT_EQ(validated.count(), c.validated);
        EXPECT_EQ(dialog.isVisible(), c.open);
        if (c.validated) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        // A rejected field is shown by its label turning dark red. Of the four cases only the
        // empty name with Apply, not read-only, may mark it.
        bool marked = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            marked = marked
                || (label->text() == QStringLiteral("Short name: ")
                    && label->styleSheet().contains(QStringLiteral("darkred")));
        EXPECT_EQ(marked, QString::fromUtf8(c.typed).isEmpty() && c.apply && !c.readOnly);
    }
}
