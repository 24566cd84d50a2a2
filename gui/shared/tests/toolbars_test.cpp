// The topology and entity tool bars over a real workspace: buttons that mirror and
// trigger the workspace's actions, the Define button adopted, stepping through the open
// topologies with wrap-around, the bars' heights and their buttons' state cues on a real
// display; the workspace's closing slots reached by name with their defaults.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

class ToolBars : public ::testing::Test
{
protected:
    void SetUp() override { workspace.init(nullptr); }

    TopologyWidget workspace;
};

TEST_F(ToolBars, EntityButtonsShowTheFormUntilBoundThenMirrorTheActions)
{
    EntityToolBar bar;
    const struct
    {
        const char* button;
        const char* formText;
    } rows[] = {{"undefineButton", "Undefine"},
                {"startButton", "Start"},
                {"shutdownButton", "Shutdown"},
                {"stopButton", "Stop"},
                {"immutabilityButton", "Toggle immutability"},
                {"commitImmutableButton", "commitImmutableButton"},
                {"propertiesButton", "Properties..."},
                {"snapManagerButton", "Snapshot manager..."},
                {"dumpButton", "Memory dump..."},
                {"usbButton", "USB Redirection..."},
                {"accessRightsButton", "Rights"}};
    for (const auto& row : rows) {
        QToolButton* button = bar.button(row.button);
        ASSERT_TRUE(button) << row.button;
        EXPECT_EQ(button->text(), QString::fromLatin1(row.formText)) << row.button;
        EXPECT_EQ(button->isEnabled(), qstrcmp(row.button, "stopButton") != 0) << row.button;
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
    }

    bar.bindTo(&workspace);
    const std::pair<const char*, QAction*> bound[] = {
        {"undefineButton", workspace.undefineAction()},
        {"startButton", workspace.startAction()},
        {"shutdownButton", workspace.shutdownAction()},
        {"stopButton", workspace.stopAction()},
        {"usbButton", workspace.usbRedirectionAction()},
        {"dumpButton", workspace.displayMemoryDumpAction()},
        {"snapManagerButton", workspace.snapshotManagerAction()},
        {"propertiesButton", workspace.entityPropertiesAction()},
        {"immutabilityButton", workspace.immutableAction()},
        {"commitImmutableButton", workspace.commitImmutableAction()},
        {"accessRightsButton", workspace.rightsAccessAction()},
    };
    for (const auto& row : bound) {
        QToolButton* button = bar.button(row.first);
        ASSERT_TRUE(row.second) << row.first;
        EXPECT_EQ(button->defaultAction(), row.second) << row.first;
        for (const bool enabled : {false, true, false}) {
            row.second->setEnabled(enabled);
            EXPECT_EQ(button->isEnabled(), enabled) << row.first;
        }
    }
    // The Define group: the workspace's button first, with its own menu and action.
    auto* defineRow = static_cast<QHBoxLayout*>(bar.defineGroup()->layout());
    ASSERT_EQ(defineRow->count(), 2);
    EXPECT_EQ(defineRow->itemAt(0)->widget(), workspace.defineButton());
    EXPECT_EQ(defineRow->itemAt(1)->widget(), bar.button("undefineButton"));

    QSignalSpy rights(workspace.rightsAccessAction(), &QAction::triggered);
    workspace.rightsAccessAction()->setEnabled(true);
    bar.button("accessRightsButton")->click();
    EXPECT_EQ(rights.count(), 1);
}

TEST_F(ToolBars, TopologyButtonsMirrorEnabledAndCheckedStates)
{
    TopologyToolBarContent content(&workspace, nullptr);
    for (TopologyToolBarButton* button : content.buttons()) {
        EXPECT_EQ(button->text(), QStringLiteral("...")) << button->objectName().toStdString();
        EXPECT_FALSE(button->defaultAction());
    }
    content.init();
    for (TopologyToolBarButton* button : content.buttons()) {
        QAction* action = button->defaultAction();
        ASSERT_TRUE(action) << button->objectName().toStdString();
        EXPECT_EQ(button->size(), QSize(28, 27));
        for (const bool enabled : {false, true}) {
            action->setEnabled(enabled);
            EXPECT_EQ(button->isEnabled(), enabled) << button->objectName().toStdString();
        }
        if (action->isCheckable()) {
            action->setChecked(!action->isChecked());
            EXPECT_EQ(button->isChecked(), action->isChecked()) << button->objectName().toStdString();
        }
    }
    // The modes are one exclusive group: one checked button at a time.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace.drawWire2AnglesAction()));
    int checked = 0;
    for (QAction* mode : {workspace.selectAndMoveAction(), workspace.drawWireAction(), workspace.drawWire1AngleAction(),
                          workspace.drawWire2AnglesAction()})
        checked += mode->isChecked();
    EXPECT_EQ(checked, 1);
    // The right-hand captions share the longest one's size.
    const auto labels = content.findChildren<QLabel*>();
    QSize longest;
    for (QLabel* label : labels) {
        if (label->text() == QStringLiteral("Show statuses"))
            longest = label->sizeHint();
    }
    for (QLabel* label : labels) {
        if (label->text() == QStringLiteral("Grid mode") || label->text() == QStringLiteral("Show labels")) {
            EXPECT_EQ(label->minimumSize(), longest) << label->text().toStdString();
        }
    }
}

// The side bars and the main window reach the closing slots by name with the defaults
// (a null id: the current topology, or none kept; no forced close) and the parameter
// names of the meta-object, read the signals in their order and the pages of the stack
// the workspace is; with no topology open the slots close nothing and say so.
TEST_F(ToolBars, TheWorkspacesClosingSlotsTakeTheirDefaults)
{
    const QMetaObject* meta = workspace.metaObject();
    const struct
    {
        const char* signature;
        QList<QByteArray> names;
    } rows[] = {{"closeTopologySlot(QUuid,bool)", {"topologyUUID", "forceClose"}},
                {"closeTopologySlot(QUuid)", {"topologyUUID"}},
                {"closeTopologySlot()", {}},
                {"closeAllTopologiesSlot(QUuid)", {"excludedTopologyUUID"}},
                {"closeAllTopologiesSlot()", {}}};
    for (const auto& row : rows) {
        const int index = meta->indexOfSlot(row.signature);
        ASSERT_GE(index, 0) << row.signature;
        EXPECT_EQ(meta->method(index).parameterNames(), row.names) << row.signature;
        EXPECT_EQ(meta->method(index).returnType(), QMetaType::Bool) << row.signature;
    }

    // The signals, in the order of the meta-object that peers read.
    const QList<QByteArray> signalOrder{"zoomValueChanged(int)",
                                        "selectionChanged(QList<QsmClient::GenericEntity*>)",
                                        "topologyOpened(QsmClient::Topology*)",
                                        "topologyChanged(QsmClient::Topology*)",
                                        "topologyActivated(QVariant)",
                                        "topologyClosed(QUuid)",
                                        "topologySaveFailed()",
                                        "remoteDisplayOpened(qint64)"};
    int previous = -1;
    for (const QByteArray& signature : signalOrder) {
        const int index = meta->indexOfSignal(signature.constData());
        ASSERT_GE(index, 0) << signature.constData();
        EXPECT_GT(index, previous) << signature.constData() << " is out of order";
        previous = index;
    }
    EXPECT_EQ(meta->method(meta->indexOfSignal("topologyClosed(QUuid)")).parameterNames(),
              QList<QByteArray>{"topologyUUID"});

    // A peer's argument-less signal connected by name reaches them.
    QAction closeOne;
    QAction closeAll;
    EXPECT_TRUE(QObject::connect(&closeOne, SIGNAL(triggered()), &workspace, SLOT(closeTopologySlot())));
    EXPECT_TRUE(QObject::connect(&closeAll, SIGNAL(triggered()), &workspace, SLOT(closeAllTopologiesSlot())));
    QSignalSpy closed(&workspace, &TopologyWidget::topologyClosed);
    closeOne.trigger();
    closeAll.trigger();
    EXPECT_EQ(closed.count(), 0);
    bool result = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(&workspace, "closeTopologySlot", Q_RETURN_ARG(bool, result)));
    EXPECT_TRUE(result) << "nothing open: nothing stays open";
    result = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(&workspace, "closeAllTopologiesSlot", Q_RETURN_ARG(bool, result)));
    EXPECT_TRUE(result);

    // The workspace is the stack of pages itself: the start page first, shown.
    QStackedWidget* pages = &workspace;
    EXPECT_EQ(pages->indexOf(workspace.startWidget()), 0);
    EXPECT_EQ(pages->currentWidget(), workspace.startWidget());
    EXPECT_EQ(pages->count(), 1);

    // By id, with no current view: nothing happens.
    workspace.centerOnEntity(1);
    workspace.deleteItemsByIDs({1, 2});
    EXPECT_FALSE(workspace.getCurrentViewArea());
}

TEST_F(ToolBars, SteppingWrapsThroughTheOpenTopologies)
{
    TopologyToolBarContent content(&workspace, nullptr);
    content.init();
    QComboBox* combo = content.topologyComboBox();
    QStandardItemModel topologies;
    combo->setModel(&topologies);
    QAction* previous = workspace.selectPreviousTopologyAction();
    QAction* next = workspace.selectNextTopologyAction();

    // No entry: nothing moves.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(previous));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(next));
    EXPECT_EQ(combo->currentIndex(), -1);

    const auto fill = [&](int count) {
        topologies.clear();
        for (int i = 0; i < count; ++i) {
            auto* item = new QStandardItem(QStringLiteral("topology %1").arg(i));
            item->setData(QUuid::createUuid().toString(), Qt::UserRole);
            topologies.appendRow(item);
        }
    };
    const struct
    {
        int count;
        int from;
        int afterPrevious;
        int afterNext;
    } rows[] = {{3, 0, 2, 1}, {3, 2, 1, 0}, {3, -1, 1, 0}, {1, 0, 0, 0}, {1, -1, 0, 0}};
    for (const auto& row : rows) {
        fill(row.count);
        combo->setCurrentIndex(row.from);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(previous));
        EXPECT_EQ(combo->currentIndex(), row.afterPrevious) << row.count << " from " << row.from;
        combo->setCurrentIndex(row.from);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(next));
        EXPECT_EQ(combo->currentIndex(), row.afterNext) << row.count << " from " << row.from;
    }

    // Following the workspace: an unknown or empty value shows no entry.
    fill(3);
    combo->setCurrentIndex(1);
    Q_EMIT workspace.topologyActivated(QVariant(QString()));
    EXPECT_EQ(combo->currentIndex(), -1);
    Q_EMIT workspace.topologyActivated(topologies.item(2)->data(Qt::UserRole));
    EXPECT_EQ(combo->currentIndex(), 2);
}

// A long topology name shows elided with an ellipsis in the chooser, whole in its tip.
TEST_F(ToolBars, TheTopologyChooserElidesALongName)
{
    TopologyToolBarContent content(&workspace, nullptr);
    content.init();
    auto* combo = qobject_cast<ElidingComboBox*>(content.topologyComboBox());
    ASSERT_TRUE(combo) << "the chooser does not elide";
    QStandardItemModel topologies;
    const QString name = QStringLiteral("lab-") + QString(296, QLatin1Char('n'));
    auto* item = new QStandardItem(name);
    item->setData(QUuid::createUuid().toString(), Qt::UserRole);
    item->setData(name, Qt::ToolTipRole);
    topologies.appendRow(item);
    combo->setModel(&topologies);
    combo->setCurrentIndex(0);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    const QString shown = combo->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(combo->fontMetrics().horizontalAdvance(shown), combo->width());
    EXPECT_EQ(combo->toolTip(), name);
}

TEST_F(ToolBars, TheBarsHaveTheirHeightsOnScreen)
{
    QMainWindow window;
    auto* topologyBar = new QToolBar(&window);
    auto* content = new TopologyToolBarContent(&workspace, topologyBar);
    topologyBar->addWidget(content);
    auto* entityBar = new EntityToolBar(&window);
    window.addToolBar(Qt::TopToolBarArea, topologyBar);
    window.addToolBarBreak(Qt::TopToolBarArea);
    window.addToolBar(Qt::TopToolBarArea, entityBar);
    content->init();
    entityBar->bindTo(&workspace);
    window.setCentralWidget(new QWidget(&window));
    window.resize(1500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(content->grab().height(), 66);
    EXPECT_EQ(entityBar->grab().height(), 34);
    // The bar's row of buttons (the tool bar's own extension button is not part of it).
    for (QToolButton* button : entityBar->findChildren<QToolButton*>()) {
        if (button != workspace.defineButton() && button->objectName() != QLatin1String("qt_toolbar_ext_button")) {
            EXPECT_EQ(button->height(), 24) << button->objectName().toStdString();
        }
    }
    Qsv::Test::saveScreenshot(&window, QStringLiteral("toolbars"));
}

// Under the application's style sheet, an enabled button stands out from its bar, a
// disabled one looks different from an enabled one, and a checked one from both.
TEST_F(ToolBars, ButtonsShowTheirStateUnderTheStyleSheet)
{
    QFile sheet(QStringLiteral(":/styles/style.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    {
        QMainWindow window;
        auto* entityBar = new EntityToolBar(&window);
        window.addToolBar(Qt::TopToolBarArea, entityBar);
        entityBar->bindTo(&workspace);
        window.setCentralWidget(new QWidget(&window));
        window.resize(1500, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QToolButton* on = entityBar->button("propertiesButton");
        QToolButton* off = entityBar->button("snapManagerButton");
        on->defaultAction()->setEnabled(true);
        off->defaultAction()->setEnabled(false);
        QToolButton* checked = entityBar->button("immutabilityButton");
        checked->defaultAction()->setEnabled(true);
        checked->defaultAction()->setCheckable(true);
        checked->defaultAction()->setChecked(true);
        // The colour just inside the left edge, on the button's middle row.
        const auto fill = [](QToolButton* b) { return b->grab().toImage().pixelColor(3, b->height() / 2); };
        const QColor bar = entityBar->grab().toImage().pixelColor(2, entityBar->height() - 2);
        EXPECT_NE(fill(on), bar) << "an enabled button is not a label";
        EXPECT_NE(fill(on), fill(off)) << "enabled and disabled differ";
        EXPECT_NE(fill(checked), fill(on)) << "checked and enabled differ";
        EXPECT_NE(fill(checked), fill(off));
        // The Define button's menu part is drawn as the button is, enabled or not: the
        // fill just inside its right edge is the button's, not a black box.
        QToolButton* define = workspace.defineButton();
        ASSERT_TRUE(define);
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(enabled ? "enabled" : "disabled");
            define->defaultAction()->setEnabled(enabled);
            // As the window shows it: a disabled button's own grab is transparent.
            const QImage image = window.grab(QRect(define->mapTo(&window, QPoint()), define->size())).toImage();
            const QColor menuPart = image.pixelColor(image.width() - 3, image.height() / 2);
            EXPECT_GT(qGray(menuPart.rgb()), 40) << menuPart.name().toStdString();
            EXPECT_EQ(menuPart, image.pixelColor(3, image.height() / 2))
                << menuPart.name().toStdString() << " beside "
                << image.pixelColor(3, image.height() / 2).name().toStdString();
        }
        Qsv::Test::saveScreenshot(&window, QStringLiteral("toolbar-states"));
    }
    qApp->setStyleSheet(before);
}

} // namespace
