// Every window within a 1,024 x 768 screen whatever its names, and every greyed control of
// it saying why: a table of the dialogs, wizard pages and message boxes, each opened as a
// user meets it in its main states, with 300-character names, on a real display of that
// size. For each: its frame is inside the screen, its buttons are on it and not scrolled
// away, its labels show the whole of their text, and every disabled control, action and
// menu entry has a tool tip that says why (a sentence, not its name). Tool tips wrap
// within the screen, and a greyed menu entry's reason is not left over the next entry.
#include "gui/shared/widgets/common/screenfit.h"

#include "gui/shared/tests/support/fitcheck.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/aboutdialog/aboutdialog.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/connectiondialog/infodialog.h"
#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"
#include "gui/shared/widgets/entryproperties/switchpage.h"
#include "gui/shared/widgets/importdialog/importdialog.h"
#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"
#include "gui/shared/widgets/topologydialog/topologiesmodel.h"
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"
#include "gui/shared/widgets/topologysavedialog/topologysavedialog.h"
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "gui/shared/widgets/usermanager/accountdialog.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/groupeditdialog.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "strovex/client/credentialstore.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/types.h"
#include "strovex/slice/acltarget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qsv;
using namespace Qsv::Test::Fit;
using TestSupport::waitFor;

namespace {

// Runs `open`, which opens a message box in a loop of its own; the box is checked as it
// shows and then answered with `answer`.
QStringList boxFaults(const std::function<void()>& open, const QString& row,
                      QMessageBox::StandardButton answer = QMessageBox::No, const QString& wholeText = QString())
{
    QStringList faults;
    Qsv::Test::ModalDriver<QMessageBox> driver;
    driver.arm([&](QMessageBox* box) {
        faults << settledFaults(box, row);
        if (!wholeText.isEmpty() && !ScreenFit::unbroken(box->text()).contains(wholeText))
            faults << row + QStringLiteral(": the box does not hold the whole name");
        QAbstractButton* button = box->button(answer);
        if (!button)
            button = box->buttons().value(0);
        if (button)
            button->click();
    });
    open();
    if (!driver.seen)
        faults << row + QStringLiteral(": no box was shown");
    return faults;
}

// A machine whose snapshots the test sets (its calls fail: there is no master).
class FitDomain : public QsmClient::DomainEntity
{
public:
    QList<Qsm::Snapshot> snapshotList() const override { return list; }
    QString currentSnapshotName() const override { return current; }
    QList<Qsm::Snapshot> list;
    QString current;
};

Qsm::Snapshot snapshot(const QString& name, const QString& parent = QString())
{
    Qsm::Snapshot s;
    s.name = name;
    s.parentName = parent;
    s.creationDate = QStringLiteral("1000000000");
    return s;
}

QsmClient::SwitchEntry* switchEntry(QObject* owner, Qsm::SwitchType type, bool hub)
{
    auto slice = std::make_shared<Qsm::SwitchEntry>();
    slice->shortName = longName("switch-");
    slice->type = type;
    slice->isHub = hub;
    slice->ports = 4;
    return new QsmClient::SwitchEntry(slice, owner);
}

Qsm::EntryPropertiesPtr switchDescriptor()
{
    auto descriptor = std::make_shared<Qsm::SwitchEntryProperties>();
    descriptor->supportedImplementation = {{Qsm::SwitchType::OvsSwitch, QStringLiteral("Open vSwitch")},
                                           {Qsm::SwitchType::StandardSwitch, QStringLiteral("Standard")}};
    return descriptor;
}

// A widget shown as a window of its own, as a dialog holds it.
std::unique_ptr<QDialog> holding(QWidget* content)
{
    auto dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog.get());
    content->setParent(dialog.get());
    layout->addWidget(content);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog.get());
    layout->addWidget(buttons);
    return dialog;
}

class ScreenFitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Qsv::Test::onRealDisplay())
            GTEST_SKIP() << "needs a real display";
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        ASSERT_LE(screen.width(), 1024) << "the suite runs on a 1,024 x 768 display";
    }
};

} // namespace

// The user administration's dialogs, with a 300-character user and group.
TEST_F(ScreenFitTest, UserDialogsFitWithLongNames)
{
    QStringList faults;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing user" : "new user");
        auto user = std::make_shared<Strovex::User>();
        user->name = existing ? longName("walker-") : QString();
        user->firstname = longName("first-");
        user->lastname = longName("last-");
        user->createdOn = existing ? 1000 : 0;
        QString password;
        UserEditDialog dialog(user, password, {{1, longName("group-")}});
        if (!existing)
            dialog.findChild<QLineEdit*>(QStringLiteral("leUsername"))->setText(longName("walker-"));
        dialog.show();
        faults << settledFaults(&dialog, existing ? QStringLiteral("user_properties") : QStringLiteral("new_user"));
    }
    int count = 1;
    QString password;
    bool inherit = false;
    UserCloneDialog clone(longName("walker-"), count, password, inherit);
    clone.show();
    faults << settledFaults(&clone, QStringLiteral("user_clone"));
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The snapshot manager over 300-character snapshots: opened, its restore question (the
// whole name), its failure, and its line grown with a long name once shown.
TEST_F(ScreenFitTest, SnapshotManagerFitsWithLongNames)
{
    QStringList faults;
    FitDomain machine;
    const QString first = longName("first-");
    const QString second = longName("second-");
    machine.list = {snapshot(first), snapshot(second, first)};
    machine.current = second;
    SnapshotManager manager(&machine);
    manager.show();
    faults << settledFaults(&manager, QStringLiteral("snapshots"));
    auto* tree = manager.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(tree);
    tree->setCurrentIndex(tree->model()->index(0, 0));
    auto* revert = manager.findChild<QAction*>(QStringLiteral("actionRevert_to_snapshot"));
    ASSERT_TRUE(revert && revert->isEnabled());
    // Yes: the restore goes to a master there is not, and its failure is told.
    Qsv::Test::ModalDriver<QMessageBox> question;
    Qsv::Test::ModalDriver<QMessageBox> failure;
    question.arm([&](QMessageBox* box) {
        faults << settledFaults(box, QStringLiteral("snapshot_restore_question"));
        if (!ScreenFit::unbroken(box->text()).contains(first))
            faults << QStringLiteral("snapshot_restore_question: the box does not hold the whole name");
        failure.arm([&](QMessageBox* told) {
            faults << settledFaults(told, QStringLiteral("snapshot_not_restored"));
            told->button(QMessageBox::Ok)->click();
        });
        box->button(QMessageBox::Yes)->click();
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(revert));
    EXPECT_TRUE(waitFor([&] { return failure.seen; })) << "wait: the restore's failure box";
    faults << settledFaults(&manager, QStringLiteral("snapshots_after_restore"));
    // The manager's own line (the restore's outcome) with a long name in it, as the
    // master's answer writes it.
    auto* line = manager.findChild<QLabel*>(QStringLiteral("warningLabel"));
    ASSERT_TRUE(line);
    line->setText(QStringLiteral("%1 is back at the snapshot '%2'.").arg(machine.getShortName(), first));
    line->show();
    faults << settledFaults(&manager, QStringLiteral("snapshots_restored_line"));

    SnapshotCreationDialog creation(&machine);
    creation.show();
    if (auto* name = creation.findChild<QLineEdit*>(QStringLiteral("saveLineEdit")))
        name->setText(longName("third-"));
    faults << settledFaults(&creation, QStringLiteral("snapshot_creation"));
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// A failure box and a question naming a 300-character object wrap the name whole.
TEST_F(ScreenFitTest, MessageBoxesWrapLongNamesWhole)
{
    const QString name = longName("lab-");
    QStringList faults;
    faults << boxFaults(
        [&] {
            execFailureBox(QMessageBox::Critical, QStringLiteral("Topology not deleted"),
                           QStringLiteral("Unable to delete the topology %1: the master refused it.").arg(name),
                           nullptr);
        },
        QStringLiteral("failure_box"), QMessageBox::Ok, name);
    faults << boxFaults(
        [&] {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Delete topology"),
                            QStringLiteral("Delete the topology %1?").arg(name), QMessageBox::Yes | QMessageBox::No);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        },
        QStringLiteral("question_box"), QMessageBox::No, name);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

namespace {

// A path as long as users' paths get, with no blank and one long folder name.
QString longPath()
{
    const QString head = QStringLiteral("/home/lab-user/captures/");
    return head + QString(300 - head.size() - 5, QLatin1Char('c')) + QStringLiteral(".pcap");
}

// What `label` gives back selected with the mouse from its first character to past its
// last, through the X11 selection, and then with Ctrl+A and Ctrl+C through the clipboard.
QStringList copiedFrom(QLabel* label)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Selection);
    clipboard->clear();
    const QRect text = label->contentsRect();
    Qsv::Test::dragWithMouse(label, text.topLeft() + QPoint(1, 1), text.bottomRight() - QPoint(1, 1), 8);
    QStringList copied;
    copied << (clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString());
    label->setFocus();
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    copied << clipboard->text();
    return copied;
}

} // namespace

// A box and a dialog's label showing a 300-character path fit the screen and hold, select
// and copy that path as it was given: the breaks of its wrapping are only drawn.
TEST_F(ScreenFitTest, ALongPathIsHeldSelectedAndCopiedWhole)
{
    const QString path = longPath();
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection()) << "the X11 selection is what a user selects into";
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Capture downloaded"), path, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box)) << "wait: the box shown";
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_TRUE(label);
        const QStringList faults = settledFaults(&box, QStringLiteral("path_box"));
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "the path is not wrapped";
        EXPECT_EQ(box.text(), path);
        EXPECT_EQ(label->text(), path);
        EXPECT_EQ(copiedFrom(label), QStringList({path, path}));
    }
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* label = new QLabel(QStringLiteral("Saved to ") + path, &dialog);
        label->setObjectName(QStringLiteral("pathLabel"));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Close, &dialog));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << "wait: the dialog shown";
        const QStringList faults = settledFaults(&dialog, QStringLiteral("path_label"));
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "the path is not wrapped";
        EXPECT_EQ(label->text(), QStringLiteral("Saved to ") + path);
        EXPECT_EQ(copiedFrom(label),
                  QStringList({QStringLiteral("Saved to ") + path, QStringLiteral("Saved to ") + path}));
    }
}

// New topology, the creation wizard and the switch's page: what is greyed says why, in
// the states that grey it.
TEST_F(ScreenFitTest, CreationDialogsSayWhyTheirControlsAreOff)
{
    QStringList faults;
    TopologySizeDialog topology(true, nullptr);
    topology.show();
    faults << settledFaults(&topology, QStringLiteral("new_topology_empty_name"));
    if (auto* name = topology.findChild<QLineEdit*>(QStringLiteral("leName")))
        name->setText(longName("lab-"));
    faults << settledFaults(&topology, QStringLiteral("new_topology_long_name"));

    EntryMakerDialog wizard(nullptr);
    wizard.show();
    faults << settledFaults(&wizard, QStringLiteral("wizard_first_page"));

    // The steps' list on the first of three steps: the later ones are reached in order.
    EntryMakerPageList steps(
        {{QStringLiteral("General"), QIcon()}, {QStringLiteral("Network"), QIcon()}, {QStringLiteral("Disks"), QIcon()}},
        nullptr);
    steps.changeCurrent(0);
    auto stepsWindow = holding(&steps);
    stepsWindow->show();
    faults << settledFaults(stepsWindow.get(), QStringLiteral("wizard_steps"));
    steps.setParent(nullptr);

    // A switch page: basic switch, hub, defined.
    const struct
    {
        const char* row;
        Qsm::SwitchType type;
        bool hub;
        bool defined;
    } switches[] = {
        {"switch_basic", Qsm::SwitchType::OvsSwitch, false, false},
        {"switch_hub", Qsm::SwitchType::StandardSwitch, true, false},
        {"switch_defined", Qsm::SwitchType::StandardSwitch, false, true},
    };
    for (const auto& c : switches) {
        QObject owner;
        auto* page = new SwitchPage(switchEntry(&owner, c.type, c.hub), switchDescriptor(), {}, c.defined, false,
                                    nullptr);
        auto window = holding(page);
        window->show();
        const QStringList seen = settledFaults(window.get(), QString::fromLatin1(c.row));
        faults << seen;
        bool greyed = false;
        for (QCheckBox* box : page->findChildren<QCheckBox*>())
            greyed = greyed || (box->text().isEmpty() && !box->isEnabled());
        for (QComboBox* box : page->findChildren<QComboBox*>())
            greyed = greyed || !box->isEnabled();
        EXPECT_TRUE(greyed) << c.row << ": nothing greyed";
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The rights editor of a 300-character entry alone, the import dialog before the master
// answered, the gate dialogs with nothing selected: each greyed control says why.
TEST_F(ScreenFitTest, ManagerDialogsSayWhyTheirControlsAreOff)
{
    QStringList faults;
    QObject owner;
    QsmClient::SwitchEntry* entry = switchEntry(&owner, Qsm::SwitchType::StandardSwitch, false);
    {
        AccessRightDialog rights({entry}, nullptr);
        rights.show();
        faults << settledFaults(&rights, QStringLiteral("access_rights_one_entry"));
        QPushButton* all = rights.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::RestoreDefaults);
        ASSERT_TRUE(all);
        EXPECT_FALSE(all->isEnabled());
        EXPECT_TRUE(saysWhy(all->toolTip(), all->text())) << all->toolTip().toStdString();
    }
    {
        ImportDialog import(nullptr);
        import.show();
        faults << settledFaults(&import, QStringLiteral("import_entities"));
        auto* tabs = import.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_TRUE(tabs);
        tabs->setCurrentIndex(1);
        faults << settledFaults(&import, QStringLiteral("import_topologies"));
    }
    {
        TopoGateManagerDialog gates(nullptr);
        gates.show();
        faults << settledFaults(&gates, QStringLiteral("topology_gates"));
        TopoGateCreateDialog gate(nullptr);
        gate.show();
        faults << settledFaults(&gate, QStringLiteral("topology_gate_new"));
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The export panel's Compress is off for a topology not archived, and says why.
TEST_F(ScreenFitTest, ExportCompressSaysWhyItIsOff)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    slice->shortName = longName("lab-");
    QsmClient::TopologyEntry entry(slice, QPixmap(), nullptr);
    TopologiesModel model(nullptr);
    model.setTopologyList({&entry});
    ASSERT_GE(model.rowCount(), 1);
    model.setData(model.index(0, 2), Qt::Unchecked, Qt::CheckStateRole);
    const QModelIndex compress = model.index(0, 3);
    ASSERT_FALSE(model.flags(compress) & Qt::ItemIsEnabled) << "Compress stays on without an archive";
    const QString tip = compress.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(saysWhy(tip, QStringLiteral("Compress"))) << tip.toStdString();
    model.setData(model.index(0, 2), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(model.flags(compress) & Qt::ItemIsEnabled);
}

// The other dialogs, each as it opens with 300-character names where it shows one.
TEST_F(ScreenFitTest, TheOtherDialogsFitAndSayWhy)
{
    struct Row
    {
        const char* row;
        std::function<QDialog*(QObject* owner, FitDomain* machine)> make;
    };
    const Row rows[] = {
        {"group_properties",
         [](QObject*, FitDomain*) -> QDialog* {
             auto group = std::make_shared<Strovex::Group>();
             group->name = longName("group-");
             static std::shared_ptr<Strovex::Group> kept;
             kept = group;
             return new GroupEditDialog(kept, {{1, longName("parent-")}}, {{2, longName("walker-")}});
         }},
        {"account", [](QObject*, FitDomain*) -> QDialog* { return new AccountDialog; }},
        {"api_key", [](QObject*, FitDomain*) -> QDialog* { return new ApiKeyEditDialog(1, ApiKeyEditDialog::Add); }},
        {"about", [](QObject*, FitDomain*) -> QDialog* { return new AboutDialog(nullptr); }},
        {"login",
         [](QObject*, FitDomain*) -> QDialog* {
             auto* dialog = new ConnectionDialog(nullptr, std::make_shared<Strovex::MemoryCredentialStore>());
             for (QLineEdit* line : dialog->findChildren<QLineEdit*>())
                 line->setText(longName("walker-"));
             return dialog;
         }},
        {"login_progress", [](QObject*, FitDomain*) -> QDialog* { return new InfoDialog(nullptr); }},
        {"topology_clone",
         [](QObject* owner, FitDomain*) -> QDialog* {
             auto slice = std::make_shared<Qsm::TopologyEntry>();
             slice->shortName = longName("lab-");
             return new TopologyCloneDialog(new QsmClient::TopologyEntry(slice, QPixmap(), owner), nullptr);
         }},
        {"topology_save",
         [](QObject* owner, FitDomain*) -> QDialog* {
             auto slice = std::make_shared<Qsm::TopologyEntry>();
             slice->shortName = longName("lab-");
             return new TopologySaveDialog(new QsmClient::TopologyEntry(slice, QPixmap(), owner), nullptr);
         }},
        {"wire_to_catalog",
         [](QObject* owner, FitDomain*) -> QDialog* {
             auto slice = std::make_shared<Qsm::WireEntry>();
             slice->shortName = longName("wire-");
             return new WireAddToCatalogDialog(new QsmClient::WireEntry(slice, owner), nullptr);
         }},
        {"capture_jobs", [](QObject*, FitDomain* machine) -> QDialog* { return new CaptureJobDialog(machine); }},
        {"memory_dumps", [](QObject*, FitDomain* machine) -> QDialog* { return new MemoryDumpDialog(machine); }},
        {"display_records", [](QObject*, FitDomain* machine) -> QDialog* { return new DisplayRecordsDialog(machine); }},
        {"usb_devices", [](QObject*, FitDomain* machine) -> QDialog* { return new UsbManagerDialog(machine); }},
    };
    QStringList faults;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        QObject owner;
        FitDomain machine;
        std::unique_ptr<QDialog> dialog(row.make(&owner, &machine));
        ASSERT_TRUE(dialog);
        dialog->show();
        faults << settledFaults(dialog.get(), QString::fromLatin1(row.row));
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// A tool tip naming a 300-character user wraps within the screen and holds the name.
TEST_F(ScreenFitTest, ToolTipsWrapWithinTheScreen)
{
    const QString name = longName("walker-");
    QWidget window;
    window.resize(300, 200);
    auto* label = new QLabel(QStringLiteral("user"), &window);
    label->setToolTip(QStringLiteral("User %1, in 3 groups").arg(name));
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label, &help);
    QWidget* tip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = top;
        return tip != nullptr;
    })) << "wait: the tool tip";
    QTest::qWait(50);
    const QRect area = tip->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(tip->frameGeometry()))
        << "the tip is " << tip->width() << " wide on a " << area.width() << " screen";
    EXPECT_LE(tip->minimumSizeHint().width(), tip->width()) << "the tip cuts its text";
    EXPECT_TRUE(QToolTip::text().remove(QLatin1Char('\n')).contains(name)) << "the name is not whole";
    Qsv::Test::saveScreenshot(tip, QStringLiteral("fit_tooltip"));
    QToolTip::hideText();
}

// A greyed menu entry says why while the pointer is on it, and no more once it is on the
// next, enabled entry.
TEST_F(ScreenFitTest, AGreyedMenuEntrysReasonGoesWithThePointer)
{
    QMenu menu;
    QAction* off = menu.addAction(QStringLiteral("Restore"));
    GreyedTip::setEnabled(off, false, QStringLiteral("Select a snapshot first."));
    QAction* on = menu.addAction(QStringLiteral("Create"));
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); })) << "wait: the menu";
    const auto hover = [&](QAction* action) {
        const QPoint at = menu.actionGeometry(action).center();
        QTest::mouseMove(&menu, at);
        QHelpEvent help(QEvent::ToolTip, at, menu.mapToGlobal(at));
        QApplication::sendEvent(&menu, &help);
    };
    hover(off);
    EXPECT_TRUE(waitFor(
        [] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Select a snapshot first."); }, 3000))
        << "wait: the reason shown over Restore; it says \"" << QToolTip::text().toStdString() << "\"";
    hover(on);
    EXPECT_TRUE(waitFor([] { return !QToolTip::isVisible(); }, 3000))
        << "wait: the reason gone over Create; it says \"" << QToolTip::text().toStdString() << "\"";
    menu.close();
    QToolTip::hideText();
}
