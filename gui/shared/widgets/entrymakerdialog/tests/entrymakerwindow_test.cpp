// The creation wizard opened from the main window's "Create a new entity", on a real
// display against the live stand-in: the kind page as it first shows, and the mouse's
// double clicks (sent through the X server) on its kinds.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"
#include "gui/shared/widgets/entrymakerdialog/diskuploadprogresspage.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"
#include "gui/shared/widgets/entrymakerdialog/pageholder.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "testsupport/requiredtool.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qsv;
using namespace MainWindowTest;
using TestSupport::waitFor;

namespace {

// Returns null while no wizard is visible, so the same call serves to wait for the wizard to open
// and for it to go. A dialog that still exists but is hidden does not count.
EntryMakerDialog* emwinDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<EntryMakerDialog*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// Searches the whole widget tree under the dialog and compares captions exactly. A caption that
// matches nothing gives null, and the callers use the result unchecked.
AlignedToolButton* emwinKind(EntryMakerDialog* dialog, const QString& caption)
{
    for (auto* button : dialog->findChildren<AlignedToolButton*>())
        if (button->caption() == caption)
            return button;
    return nullptr;
}

// Clicks `button` of the mouse `count` times over the middle of `widget`, through the X
// server as a user's mouse would.
bool emwinClick(QWidget* widget, int button, int count)
{
    // xdotool moves the pointer in screen coordinates, so the widget's centre is mapped to global
    // ones first.
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    // Blocks until xdotool exits, and a failed start or a crash also gives a nonzero result, hence
    // false. Qt handles the clicks only once control is back in the event loop, so their effect
    // has to be checked in a later step. For button 3 and count 2 the arguments are the position,
    // then "click --repeat 2 --delay 40 3": two right clicks 40 ms apart.
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                              QStringLiteral("--delay"), QStringLiteral("40"), QString::number(button)})
        == 0;
}

class EntryMakerWindow : public MainWindowSuite<EntryMakerWindow>
{
protected:
    // Returns void because the fatal ASSERT macros of GoogleTest need it.
    void loginAsAdmin()
    {
        Script script;
        typeAdminLogin(script);
        ASSERT_TRUE(script.run());
        // The end of the login script is not yet a connection, so this polls for up to a minute.
        ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as the administrator";
    }
};

TEST_F(EntryMakerWindow, KindPageOpensReadyAndALeftDoubleClickChooses)
{
    // The condition is true when the tool is missing. It stands before the login so that a missing
    // tool is noticed first.
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool is not installed");
    loginAsAdmin();
    ASSERT_TRUE(waitFor([&] { return window->createEntityAction()->isEnabled(); }, 15000))
        << "\"Create a new entity\" stayed disabled";
    // Filled in by the first step's condition and read by the later steps. The lambdas capture it
    // by reference and run inside script.run(), while it is still in scope.
    EntryMakerDialog* dialog = nullptr;
    Script script;
    script.step(
        "the wizard's kind page", [&] { return (dialog = emwinDialog()) != nullptr; },
        [&] {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create an entity"));
            EXPECT_EQ(dialog->parentWidget(), window);
            const auto buttons = dialog->findChildren<AlignedToolButton*>();
            EXPECT_EQ(buttons.size(), 6);
            // One width for all, every caption whole inside its button.
            for (AlignedToolButton* button : buttons) {
                EXPECT_EQ(button->width(), buttons.first()->width()) << button->caption().toStdString();
                // The 16 pixels are the least room required beyond the text: a caption 60 pixels
                // wide needs a button of at least 76.
                EXPECT_GE(button->width(), QApplication::fontMetrics().horizontalAdvance(button->caption()) + 16)
                    << button->caption().toStdString() << " is cut";
                // The caption is kept apart from the button's own text, which has to stay empty.
                EXPECT_TRUE(button->text().isEmpty()) << button->caption().toStdString();
            }
            EXPECT_TRUE(emwinKind(dialog, QStringLiteral("Switch"))->isChecked());
            EXPECT_TRUE(dialog->nextButton()->isEnabled());
            // QWidget::focusWidget() tells which child would take the focus, so this holds even if
            // the window manager has not activated the dialog.
            EXPECT_EQ(dialog->focusWidget(), dialog->nextButton());
            EXPECT_FALSE(dialog->previousButton()->isEnabled());
            EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("wizard-kind-page-window")).isEmpty());
            // Right, then a plain left click that comes after it through the same queue.
            EXPECT_TRUE(emwinClick(emwinKind(dialog, QStringLiteral("Diode")), 3, 2));
            EXPECT_TRUE(emwinClick(emwinKind(dialog, QStringLiteral("Diode")), 1, 1));
        },
        15000);
    // Switch is the kind checked at the start, so Diode being checked shows that the queued clicks
    // have arrived. Only then does the absence of a page holder say anything about the right
    // double click before them.
    script.step(
        "Diode checked by the left click", [&] { return emwinKind(dialog, QStringLiteral("Diode"))->isChecked(); },
        [&] {
            // The page holder is null as long as no kind has been chosen, which makes it the sign
            // of a choice in this step and the next.
            EXPECT_EQ(dialog->pageHolder(), nullptr) << "a right double click chose a kind";
            EXPECT_TRUE(emwinClick(emwinKind(dialog, QStringLiteral("Domain")), 1, 2));
        },
        15000);
    script.step(
        "Domain chosen by the left double click", [&] { return dialog->pageHolder() != nullptr; },
        [&] {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create an entity"));
            // A domain has eleven pages, the same eleven that the upload test below walks through
            // from GeneralPage to InputPage.
            EXPECT_EQ(dialog->pageHolder()->pageList()->buttons().size(), 11);
            dialog->reject();
        },
        15000);
    // The action's handler returns only when the wizard has closed. Queued with a zero timer, it
    // starts inside script.run(), whose steps then drive the wizard; a direct call would hold the
    // test before the script begins.
    QTimer::singleShot(0, window->createEntityAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    EXPECT_TRUE(waitFor([] { return emwinDialog() == nullptr; })) << "the wizard stayed after Cancel";
}

// A switch made from its defaults through the window's action shows in the catalog dock.
TEST_F(EntryMakerWindow, ACreatedSwitchShowsInTheCatalogDock)
{
    loginAsAdmin();
    ASSERT_TRUE(waitFor([&] { return window->createEntityAction()->isEnabled(); }, 15000))
        << "\"Create a new entity\" stayed disabled";
    auto* panel = window->findChild<EntityCatalogWidget*>();
    ASSERT_TRUE(panel);
    auto* tree = panel->findChild<QTreeView*>();
    ASSERT_TRUE(tree);
    // Counts all the items with this name at any depth, since -1 sets no limit on the hits. The
    // model is asked for anew on each call.
    const auto shown = [tree] {
        return tree->model()
            ->match(tree->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Default switch"), -1,
                    Qt::MatchExactly | Qt::MatchRecursive)
            .size();
    };
    // Taken before the wizard opens, because the catalog may already hold switches of that name:
    // with 2 before, the test waits for 3.
    const int before = shown();

    EntryMakerDialog* dialog = nullptr;
    // True once the wizard has settled on the page of exactly this class, namespace included. A
    // missing dialog, holder or page and a busy holder all give false, so it can be polled at any
    // time. The QByteArray makes the comparison one of contents, not of pointers.
    const auto shows = [&dialog](const char* pageClass) {
        PageHolder* holder = dialog ? dialog->pageHolder() : nullptr;
        return holder && !holder->isBusy() && holder->currentPage()
            && QByteArray(holder->currentPage()->metaObject()->className()) == pageClass;
    };
    bool accepted = false;
    Script script;
    script.step(
        "the wizard", [&] { return (dialog = emwinDialog()) != nullptr; },
        [&] {
            // The flag lets the last step see the acceptance without touching the dialog, which
            // may be gone by then. The dialog as context ends the connection along with it.
            QObject::connect(dialog, &QDialog::accepted, dialog, [&accepted] { accepted = true; });
            // click() acts on the button directly, without the X server, so this test does not
            // need xdotool.
            emwinKind(dialog, QStringLiteral("Switch"))->click();
            dialog->nextButton()->click();
        },
        15000);
    // The steps run after the loop has ended, so each condition keeps its own copy of the page
    // name. Next is pressed on every page with its defaults untouched, and on the last one it
    // starts the creation.
    for (const char* page : {"Qsv::GeneralPage", "Qsv::SwitchPage", "Qsv::VlanPage"})
        script.step(
            page, [&shows, page] { return shows(page); }, [&] { dialog->nextButton()->click(); }, 15000);
    // Until then the scenario is not over: an over scenario closes the open windows.
    script.step(
        "the wizard accepted", [&] { return accepted; }, [] {}, 30000);
    QTimer::singleShot(0, window->createEntityAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    // The dock may catch up after the wizard has been accepted, so the count is polled. Exactly
    // one more is wanted: a switch listed twice would fail.
    EXPECT_TRUE(waitFor([&] { return shown() == before + 1; }, 30000)) << "the dock never showed the new switch";
}

// Closing the wizard while an image goes up: nothing is said while it goes, then one
// notice on the main window, which waits for no answer, names the stopped upload.
TEST_F(EntryMakerWindow, UploadStoppedByClosingIsNamedOnTheMainWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The base name matters: the notice checked at the end names the disk "stopped".
    QFile image(folder.filePath(QStringLiteral("stopped.raw")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    // Gives the file a size of 1,048,576 bytes without writing any content.
    ASSERT_TRUE(image.resize(1 << 20));
    image.close();
    loginAsAdmin();
    ASSERT_TRUE(waitFor([&] { return window->createEntityAction()->isEnabled(); }, 15000))
        << "\"Create a new entity\" stayed disabled";

    EntryMakerDialog* dialog = nullptr;
    const auto shows = [&dialog](const char* pageClass) {
        PageHolder* holder = dialog ? dialog->pageHolder() : nullptr;
        return holder && !holder->isBusy() && holder->currentPage()
            && QByteArray(holder->currentPage()->metaObject()->className()) == pageClass;
    };
    Script script;
    script.step(
        "the wizard", [&] { return (dialog = emwinDialog()) != nullptr; },
        [&] {
            emwinKind(dialog, QStringLiteral("Domain"))->click();
            dialog->nextButton()->click();
        },
        15000);
    for (const char* page : {"Qsv::GeneralPage", "Qsv::QuellinPage", "Qsv::MotherBoardPage"})
        script.step(
            page, [&shows, page] { return shows(page); }, [&] { dialog->nextButton()->click(); }, 15000);
    script.step(
        "the disk step", [&] { return shows("Qsv::AddDiskPage"); },
        [&] {
            auto* disks = qobject_cast<AddDiskPage*>(dialog->pageHolder()->currentPage());
            // The disk step is expected to hold a first disk already, at index 0, and that one
            // receives the image.
            auto* disk = qobject_cast<AddDiskSubPage*>(disks->container()->widget(0));
            disk->uploadButton()->click();
            disk->chooseImage(image.fileName());
            dialog->nextButton()->click();
        },
        15000);
    // The page being shown is not enough here: Next is pressed only once some line edit on it
    // holds a valid MAC address.
    script.step(
        "the network step with its card's address",
        [&] {
            // Has to come first, as it proves that the holder and the current page used below
            // exist.
            if (!shows("Qsv::NetworkPage"))
                return false;
            for (auto* line : dialog->pageHolder()->currentPage()->findChildren<QLineEdit*>())
                if (NetworkSubPage::isValidMacAddress(line->text()))
                    return true;
            return false;
        },
        [&] { dialog->nextButton()->click(); }, 15000);
    for (const char* page : {"Qsv::DomainIsoPage", "Qsv::BootPage", "Qsv::TimePage", "Qsv::UsbPage", "Qsv::VideoPage"})
        script.step(
            page, [&shows, page] { return shows(page); }, [&] { dialog->nextButton()->click(); }, 15000);
    // Set in the last step and read by the condition of the one after it, so it lives outside
    // both.
    long long since = 0;
    script.step(
        "the last step", [&] { return shows("Qsv::InputPage"); },
        [&] {
            // The delay must be in place before Next starts the work, so that the upload is still
            // running when the following step closes the wizard.
            live->addFault(std::string(), "writeFile", StandinControl::FaultKind::Delay, 1, 3000);
            // Read before Next is pressed, so that the calls looked through later are those made
            // from here on.
            since = live->lastSeq();
            dialog->nextButton()->click();
        },
        15000);
    // Declared out here because it is created in the middle of the script but read after it. If
    // the script fails, the assertion on run() ends the test before the pointer is used.
    std::unique_ptr<BoxCounter> boxes;
    script.step(
        "the upload under way",
        [&] {
            for (const auto& call : live->calls(since))
                if (call.operation == "writeFile")
                    return dialog->pageHolder()->uploadPage() != nullptr;
            return false;
        },
        [&] {
            // Starts counting just before the close, so that a question asked on closing would be
            // counted too.
            boxes = std::make_unique<BoxCounter>();
            dialog->reject();
        },
        30000);
    QTimer::singleShot(0, window->createEntityAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    // The action's handler has returned: the wizard is gone.
    EXPECT_EQ(emwinDialog(), nullptr);
    // The notice may appear some time after the wizard has gone, so it is waited for and then
    // fetched again.
    ASSERT_TRUE(waitFor([] { return visibleBox(QStringLiteral("Operation canceled")) != nullptr; }))
        << "no notice of the stopped upload";
    QMessageBox* notice = visibleBox(QStringLiteral("Operation canceled"));
    EXPECT_EQ(notice->text(), QStringLiteral("Operation canceled: stopped"));
    EXPECT_EQ(notice->informativeText(),
              QStringLiteral("The wizard was closed before these disks were uploaded: they are not stored."));
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Error while uploading disk"));
    EXPECT_EQ(notice->parentWidget(), window);
    EXPECT_FALSE(notice->isModal());
    // Comparing the whole list rules out both a second box and one with another text.
    EXPECT_EQ(boxes->texts, QStringList{notice->text()}) << "one box, the notice";
    // The notice is not modal and waits for nobody, so the test closes it itself.
    notice->close();
}

} // namespace
