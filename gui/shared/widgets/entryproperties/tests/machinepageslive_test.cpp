// The switch, VLAN and network pages in the properties dialog against the live stand-in
// behind the real router, on a real display: the test plays the opener (a dialog over a
// duplicate, the catalog's real updateEntry on entryValidated) and reads the call log.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "gui/shared/widgets/entryproperties/motherboardpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/newvlanform.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using TestSupport::waitFor;

// A typical test takes a duplicate with copyOf(), notes live->lastSeq(), connects entryValidated
// through saveOn(), shows the dialog, reaches a page with open() and then works the page's own
// widgets. After Apply it waits with calls() until the request is logged, and only then decodes it
// with lastUpdate(). The noted number must come before the action under test, or earlier requests
// would be counted with it.
class MachinePagesLive : public CorvanelTest::ClientSuite<MachinePagesLive>
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the admin login on the next line dereferences
        // `live`.
        ClientSuite::SetUp();
        session = RightsTest::loadAdmin(*live);
        // A failed ASSERT here leaves SetUp at once, so the null session is not dereferenced
        // below. gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(session);
        catalog = session->entityEntryCatalog();
        ASSERT_TRUE(catalog);
    }
    void TearDown() override
    {
        // A test that stops early can leave a fault armed. Clearing the faults first keeps them
        // away from the logout that follows.
        live->resetFaults();
        RightsTest::logout();
        ClientSuite::TearDown();
    }
    // Finds the entry by its short name, the first match winning, and returns a duplicate so that
    // edits do not touch the catalog's own object. An unknown name records a failure and gives
    // null; an entry whose duplicate is no EntityEntry gives null with no failure recorded.
    // ADD_FAILURE does not stop a test, so callers assert the result before they use it.
    QsmClient::EntityEntry* copyOf(const QString& name)
    {
        for (auto* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(&owner));
        ADD_FAILURE() << "no entry " << name.toStdString();
        return nullptr;
    }
    // Compares the operation name alone, not the object it was called on. Each comparison adds 0
    // or 1 to the count.
    int calls(long long since, const std::string& operation) const
    {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.operation == operation;
        return count;
    }
    // Returns what the newest logged updateEntry carried, read from its encoded parameters and not
    // from the client's objects, so it shows what really went out. It is null when no updateEntry
    // was logged or when the entry is of another kind.
    std::shared_ptr<Qsm::EntityEntry> lastUpdate(long long since)
    {
        std::shared_ptr<Qsm::EntityEntry> entry;
        // There is no break on a match: each later updateEntry overwrites the one before, so the
        // last one wins.
        for (const auto& call : live->calls(since)) {
            if (call.operation == "updateEntry") {
                // The parameter is decoded as the base Entry and cast down afterwards. The real
                // class survives this, which is why the tests can cast on to SwitchEntry,
                // WireEntry and others.
                entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(
                    CorvanelTest::decodeEncaps<std::shared_ptr<Qsm::Entry>>(live->control()->ice_getCommunicator(),
                                                                            call.params));
            }
        }
        return entry;
    }
    // Opens the page listed as `name` and waits until the page of `pageClass` shows.
    static bool open(Qsv::EntryPropertiesDialog& dialog, const QString& name, const char* pageClass)
    {
        // The dialog may have no page yet just after show(), so the list is not clicked until one
        // is there.
        if (!waitFor([&] { return dialog.currentPage() != nullptr; }))
            return false;
        // When no button carries `name` nothing is clicked, and the wait below fails unless a page
        // of the wanted class already shows.
        for (QToolButton* each : dialog.pageList()->buttons())
            if (each->text() == name)
                each->click();
        // The button text does not settle which page opens: "Network" leads to NetworkPage,
        // WifiAPPage, WirePage or SwitchPage, depending on the entry. The class name is compared
        // exactly and with its namespace, so a subclass would not match. The page is checked for
        // null again on each poll.
        return waitFor([&] {
            return dialog.currentPage() && QByteArray(dialog.currentPage()->metaObject()->className()) == pageClass;
        });
    }
    // Sends the edited duplicate to the master, as the openers do.
    void saveOn(Qsv::EntryPropertiesDialog& dialog, QsmClient::EntityEntry* entry, int* validated)
    {
        // With the dialog as context object, the connection ends when the dialog is destroyed.
        // `entry` and `validated` are kept as plain pointers and must stay valid for as long as
        // the dialog can emit the signal.
        QObject::connect(&dialog, &Qsv::EntryPropertiesDialog::entryValidated, &dialog, [this, entry, validated] {
            ++*validated;
            // The catalog gets a second duplicate made at this moment, so the object it is handed
            // is not the one the dialog edits.
            catalog->updateEntityEntry(qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(nullptr)), 0);
        });
    }
    // The dialog over `entry` on screen with the keyboard, every Apply sent as the openers
    // do (counted in `validated`); null when it never got the keyboard.
    std::unique_ptr<Qsv::EntryPropertiesDialog> shownWithKeyboard(QsmClient::EntityEntry* entry, int* validated)
    {
        auto dialog = std::make_unique<Qsv::EntryPropertiesDialog>(entry, nullptr, false, false);
        saveOn(*dialog, entry, validated);
        dialog->resize(640, 520);
        dialog->show();
        dialog->activateWindow();
        // setFocus() gives a field real focus only while its window is active, so the typing tests
        // need this wait. On a timeout the early return also destroys the dialog, and the caller
        // must check for null.
        if (!QTest::qWaitForWindowActive(dialog.get())) {
            ADD_FAILURE() << "the dialog never got the keyboard";
            return nullptr;
        }
        return dialog;
    }
    // Clicks the cell of the VLAN row `id` in `column` (2 edit, 3 delete).
    static void clickVlan(Qsv::VlanPage* page, int id, int column)
    {
        // The rows follow the order of getIDs(), not the numeric order. With the ids 0, 10, 20, 2
        // the VLAN 2 is in row 3. An unknown id gives -1.
        const int row = page->model()->getIDs().indexOf(id);
        // This ASSERT leaves only the helper and the calling test runs on, which then sees that
        // its pop-up was never answered.
        ASSERT_GE(row, 0) << "no VLAN " << id;
        QTableView* table = page->table();
        // visualRect() is in viewport coordinates, so the click has to go to the viewport and not
        // to the table itself.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(page->model()->index(row, column)).center());
    }
    // Sets the state combo box of `port` in an open pop-up.
    static void setPortState(QWidget* popup, int port, const QString& state)
    {
        // The rows of the port table are the port numbers counted from 0, so port 3 is row 3.
        // Column 1 holds a combo box set as an index widget, which is why it is fetched with
        // indexWidget() and not through the model's data.
        auto* table = popup->findChild<QTableView*>(QStringLiteral("tableViewPorts"));
        ASSERT_TRUE(table);
        auto* box = qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(port, 1)));
        ASSERT_TRUE(box) << "no combo box for port " << port;
        // On a combo box that is not editable this selects the item with that text, and changes
        // nothing when no item matches. The text must therefore be exactly as listed.
        box->setCurrentText(state);
    }

    QsmClient::Session* session = nullptr;
    QsmClient::EntityEntryCatalog* catalog = nullptr;
    // Handed to each duplicate that copyOf() makes. As a member of the fixture it outlives the
    // dialogs, which are local to the test bodies.
    QObject owner;
};

// The reseeded switch passes untouched; a new VLAN with port 3 moved into it reaches the
// master as the map the model built.
TEST_F(MachinePagesLive, VlanEditsReachTheMaster)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(copyOf(QStringLiteral("core-switch")));
    ASSERT_TRUE(sw);
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(sw, nullptr, false, false);
    int validated = 0;
    saveOn(dialog, sw, &validated);
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("VLAN"), "Qsv::VlanPage")) << "no VLAN page";
    // Untouched, the reseeded map passes: the dialog may leave the page.
    ASSERT_TRUE(open(dialog, QStringLiteral("Details"), "Qsv::DetailsPage")) << "the VLAN page was refused";
    // The page pointer is taken only after this second visit, so nothing below depends on the page
    // object surviving the trip to "Details".
    ASSERT_TRUE(open(dialog, QStringLiteral("VLAN"), "Qsv::VlanPage")) << "no VLAN page";
    // The cast cannot give null here, because open() has just matched the class name of the
    // current page.
    auto* page = qobject_cast<Qsv::VlanPage*>(dialog.currentPage());
    EXPECT_EQ(page->model()->getIDs(), QList<int>({0, 10, 20}));

    {
        // The answer has to exist before the click: the form is modal and click() does not return
        // until it is closed. The first callable picks out the window to answer, and the second
        // fills it in before OK is pressed.
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* window) { return qobject_cast<Qsv::NewVlanForm*>(window) != nullptr; },
            [](QWidget* window) {
                window->findChild<QSpinBox*>(QStringLiteral("sbID"))->setValue(2);
                EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("vlan-new-form")).isEmpty());
            });
        page->addButton()->click();
        EXPECT_TRUE(answer.answered());
    }
    // The page lists the new VLAN last, in the order of creation. The map sent to the master is
    // sorted by its keys instead, so the same four ids are expected below as 0, 2, 10, 20.
    EXPECT_EQ(page->model()->getIDs(), QList<int>({0, 10, 20, 2}));
    {
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* window) { return qobject_cast<Qsv::VlanPopup*>(window) != nullptr; },
            [](QWidget* window) {
                setPortState(window, 3, QStringLiteral("Untagged"));
                EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("vlan-popup")).isEmpty());
            });
        // VLAN 2 is in the fourth row by now, and column 2 opens its pop-up, where port 3 is made
        // untagged.
        clickVlan(page, 2, 2);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("vlan-page")).isEmpty());
    dialog.applyButton()->click();
    EXPECT_EQ(validated, 1);
    // The request is logged some time after Apply, so the test polls. Asking for exactly 1 means
    // that lastUpdate() below reads the only update there was.
    ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
    const auto sent = std::dynamic_pointer_cast<Qsm::SwitchEntry>(lastUpdate(since));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->vlan.keys(), QList<int>({0, 2, 10, 20}));
    // The new VLAN must hold port 3 and nothing else. The next check shows that VLAN 20 still has
    // port 2 untagged and port 22 tagged after the edit.
    EXPECT_EQ(sent->vlan.value(2).ports, (QMap<int, Qsm::PortTag>{{3, Qsm::PortTag::Untagged}}));
    EXPECT_EQ(sent->vlan.value(20).ports,
              (QMap<int, Qsm::PortTag>{{2, Qsm::PortTag::Untagged}, {22, Qsm::PortTag::Tagged}}));
    EXPECT_EQ(sent->vlan.value(0).ports.size(), 20);
    EXPECT_FALSE(sent->vlan.value(0).ports.contains(3));
}

// A map that breaks the rule (port 3 untagged nowhere) is refused and mended in the
// pop-up; a "No" to the delete question changes nothing.
TEST_F(MachinePagesLive, BrokenSwitchIsRefusedThenRepairedInThePopup)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(copyOf(QStringLiteral("hub")));
    ASSERT_TRUE(sw);
    Qsm::Vlan broken;
    broken.id = 10;
    broken.ports = {{0, Qsm::PortTag::Untagged}, {1, Qsm::PortTag::Untagged}, {2, Qsm::PortTag::Untagged}};
    // The map is put straight into the entry before the dialog is built, which goes round the
    // page's own checks. The key 10 and the id inside the Vlan have to agree.
    sw->switchEntry()->vlan = {{10, broken}};
    Qsv::EntryPropertiesDialog dialog(sw, nullptr, false, false);
    int validated = 0;
    // This test only counts validations and sends nothing, so the broken map stays in the
    // duplicate.
    QObject::connect(&dialog, &Qsv::EntryPropertiesDialog::entryValidated, &dialog, [&] { ++validated; });
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("VLAN"), "Qsv::VlanPage")) << "no VLAN page";
    auto* page = qobject_cast<Qsv::VlanPage*>(dialog.currentPage());
    // A successful Apply would emit entryValidated and close the dialog. A count of 0 and a dialog
    // still visible together show the refusal.
    dialog.applyButton()->click();
    EXPECT_EQ(validated, 0);
    EXPECT_TRUE(dialog.isVisible());

    {
        // The question's text is part of the match, so that some other message box does not get
        // the "No" in its place.
        TestSupport::ModalAnswer answer(QStringLiteral("No"), [](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            return box && box->text() == QStringLiteral("Are you sure you want to delete this VLAN ?");
        });
        clickVlan(page, 10, 3);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(page->model()->getIDs(), QList<int>{10});
    {
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* window) { return qobject_cast<Qsv::VlanPopup*>(window) != nullptr; },
            [](QWidget* window) { setPortState(window, 3, QStringLiteral("Untagged")); });
        clickVlan(page, 10, 2);
        EXPECT_TRUE(answer.answered());
    }
    // The same dialog is applied again. The count goes from 0 to 1, so the earlier refusal left
    // nothing behind that blocks a valid map.
    dialog.applyButton()->click();
    EXPECT_EQ(validated, 1);
    // The three ports set above plus port 3 make 4. They are read from the duplicate, which shows
    // that the page wrote its edits back into the entry.
    EXPECT_EQ(sw->getVlan().value(10).ports.size(), 4);
}

// The network page over "router": a tab per card; "+" asks the master for an address,
// and a failed request leaves the field empty and the page refused.
TEST_F(MachinePagesLive, NetworkCardsAskTheMasterForAddresses)
{
    auto* router = copyOf(QStringLiteral("router"));
    ASSERT_TRUE(router);
    Qsv::EntryPropertiesDialog dialog(router, nullptr, false, false);
    int validated = 0;
    QObject::connect(&dialog, &Qsv::EntryPropertiesDialog::entryValidated, &dialog, [&] { ++validated; });
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("Network"), "Qsv::NetworkPage")) << "no network page";
    auto* page = qobject_cast<Qsv::NetworkPage*>(dialog.currentPage());
    Qsv::SubPageContainer* tabs = page->container();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(QStringList({tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)}),
              QStringList({"eth0", "eth1", "eth2"}));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("network-three-cards")).isEmpty());

    long long since = live->lastSeq();
    tabs->addButton()->click();
    // Tabs count from 0, so with three cards the new one is at index 3. The next card added below
    // is at index 4.
    auto* fourth = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(3));
    ASSERT_TRUE(fourth);
    // The tab exists at once, but its address is filled in only when the reply arrives.
    ASSERT_TRUE(waitFor([&] { return !fourth->macAddressWidget()->macAddress().isEmpty(); }))
        << "no random address arrived";
    EXPECT_EQ(calls(since, "generateRandomAddress"), 1);
    EXPECT_TRUE(Qsv::NetworkSubPage::isValidMacAddress(fourth->macAddressWidget()->macAddress()));

    // The fault is armed after the fourth card has its address, so it hits the request of the
    // fifth card and not the earlier one.
    live->addFault("macAddresses", "generateRandomAddress", StandinControl::FaultKind::Fail, 1, 0,
                   "::Ice::UnknownException");
    // A new mark is needed here: with the old one the fourth card's request would already satisfy
    // the wait for one call.
    since = live->lastSeq();
    tabs->addButton()->click();
    auto* fifth = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(4));
    ASSERT_TRUE(fifth);
    // No address will come this time, so the test waits for the request in the log instead of for
    // text in the field.
    ASSERT_TRUE(waitFor([&] { return calls(since, "generateRandomAddress") == 1; })) << "no request";
    EXPECT_EQ(fifth->macAddressWidget()->macAddress(), QString());
    // Going back to the first tab makes the last check meaningful: index 4 can then only come from
    // the refused Apply bringing the faulty card forward.
    tabs->setCurrentIndex(0);
    dialog.applyButton()->click();
    EXPECT_EQ(validated, 0);
    EXPECT_EQ(tabs->currentIndex(), 4);
}

// "office-ap": channel 6 is the sixth item; "NONE" hides the passphrase, and a passphrase
// typed before never reaches the master.
TEST_F(MachinePagesLive, WifiNoneStoresNoPassphrase)
{
    auto* ap = copyOf(QStringLiteral("office-ap"));
    ASSERT_TRUE(ap);
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(ap, nullptr, false, false);
    int validated = 0;
    saveOn(dialog, ap, &validated);
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("Network"), "Qsv::WifiAPPage")) << "no Wi-Fi page";
    QWidget* page = dialog.currentPage();
    // The two combo boxes are found through the labels they are buddies of, and the passphrase by
    // its echo mode. Any of them not found stays null and is caught by the ASSERT before use.
    QComboBox* channel = nullptr;
    QComboBox* type = nullptr;
    QLineEdit* passphrase = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Channel"))
            channel = qobject_cast<QComboBox*>(label->buddy());
        if (label->text() == QStringLiteral("Authentication type"))
            type = qobject_cast<QComboBox*>(label->buddy());
    }
    for (QLineEdit* edit : page->findChildren<QLineEdit*>())
        if (edit->echoMode() == QLineEdit::Password)
            passphrase = edit;
    ASSERT_TRUE(channel && type && passphrase);
    // The items start at channel 1, so the index is the channel less one: channel 6 is index 5.
    // Its centre frequency is 2.407 + 6 × 0.005 = 2.437 GHz.
    EXPECT_EQ(channel->currentIndex(), 5);
    EXPECT_EQ(channel->currentText(), QStringLiteral("6 : 2.437 GHz"));
    // The text is set while the entry still has its old authentication type. Only in this order
    // does the test show that text left in the hidden field is dropped when the entry is sent.
    passphrase->setText(QStringLiteral("a secret typed first"));
    type->setCurrentText(QStringLiteral("NONE"));
    EXPECT_FALSE(passphrase->isVisible());
    dialog.applyButton()->click();
    EXPECT_EQ(validated, 1);
    ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
    const auto sent = std::dynamic_pointer_cast<Qsm::WifiAPEntry>(lastUpdate(since));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->authentificationType, Qsm::AuthTypeEnum::NONE);
    EXPECT_EQ(sent->password, QString());
    EXPECT_EQ(sent->channel, 6);
}

// "windows-desktop": its disk, its CD-ROM with the image, its card, in that order.
TEST_F(MachinePagesLive, BootPageListsTheSeededDevices)
{
    auto* desktop = copyOf(QStringLiteral("windows-desktop"));
    ASSERT_TRUE(desktop);
    Qsv::EntryPropertiesDialog dialog(desktop, nullptr, false, false);
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("Boot"), "Qsv::BootPage")) << "no boot page";
    auto* page = qobject_cast<Qsv::BootPage*>(dialog.currentPage());
    // The captions are gathered first so that a failed check can print the whole list.
    QStringList captions;
    for (int row = 0; row < page->bootOrderList()->count(); ++row)
        captions << page->bootOrderList()->item(row)->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("Disk 0"))) << captions.join(", ").toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("CD-ROM 0 (install.iso)"))) << captions.join(", ").toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Netcard 0"))) << captions.join(", ").toStdString();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("machine-boot-windows-desktop")).isEmpty());
}

// The reseeded "core-switch" untouched: each VLAN's whole port list shows in its row, and
// Apply sends the switch back as the master stored it.
TEST_F(MachinePagesLive, CoreSwitchShowsWholePortListsAndAppliesUntouched)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(copyOf(QStringLiteral("core-switch")));
    ASSERT_TRUE(sw);
    const auto communicator = live->control()->ice_getCommunicator();
    // The reference bytes are taken before the dialog is built over the same duplicate, so a
    // change made merely by opening the dialog would show up in the comparison at the end.
    const auto stored = CorvanelTest::encodeEncaps(communicator, std::shared_ptr<Qsm::Entry>(sw->switchEntry()));
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(sw, nullptr, false, false);
    int validated = 0;
    saveOn(dialog, sw, &validated);
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("VLAN"), "Qsv::VlanPage")) << "no VLAN page";
    auto* page = qobject_cast<Qsv::VlanPage*>(dialog.currentPage());
    QTableView* table = page->table();
    // Column widths and row heights are measured below, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (int row = 0; row < page->model()->rowCount(); ++row) {
        // The needed height is worked out apart from the view: the cell's HTML is laid out in a
        // document as wide as the column, and the row must be at least that high.
        QTextDocument document;
        document.setHtml(page->model()->index(row, 1).data().toString());
        document.setTextWidth(table->columnWidth(1));
        EXPECT_GE(table->rowHeight(row), document.size().height())
            << "VLAN " << page->model()->getIDs().at(row) << "'s list is cut";
    }
    // VLAN 0 holds 20 of the 24 ports: more than one line at this width.
    EXPECT_GT(table->rowHeight(0), 2 * table->fontMetrics().height());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("vlan-page-core-switch")).isEmpty());

    dialog.applyButton()->click();
    EXPECT_EQ(validated, 1);
    ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
    const auto sent = lastUpdate(since);
    ASSERT_TRUE(sent);
    // The received entry is encoded again through the same base pointer type as the reference.
    // Comparing the bytes covers each encoded field, so no field has to be named here.
    EXPECT_EQ(CorvanelTest::encodeEncaps(communicator, std::shared_ptr<Qsm::Entry>(sent)), stored);
}

// "router" in the dialog: "+" makes cards up to the master's limit of 8, each with an
// address from the master; a refused address (short of pairs or digits) keeps the dialog
// open on that card's tab with its caption red.
TEST_F(MachinePagesLive, NetworkCardsStopAtTheLimitAndABadAddressIsRefused)
{
    auto* router = copyOf(QStringLiteral("router"));
    ASSERT_TRUE(router);
    Qsv::EntryPropertiesDialog dialog(router, nullptr, false, false);
    int validated = 0;
    QObject::connect(&dialog, &Qsv::EntryPropertiesDialog::entryValidated, &dialog, [&] { ++validated; });
    dialog.resize(640, 520);
    dialog.show();
    ASSERT_TRUE(open(dialog, QStringLiteral("Network"), "Qsv::NetworkPage")) << "no network page";
    Qsv::SubPageContainer* tabs = qobject_cast<Qsv::NetworkPage*>(dialog.currentPage())->container();
    ASSERT_EQ(tabs->subPageCount(), 3);
    const long long since = live->lastSeq();
    // The page hides "+" at the limit, and that ends the loop. The bound of 9 stops it if the
    // button never hides, and the count check below then fails. isVisibleTo() asks about the
    // button relative to its container, whether or not that is on screen.
    while (tabs->addButton()->isVisibleTo(tabs) && tabs->subPageCount() < 9) {
        // The count before the click is also the index of the tab about to be added.
        const int before = tabs->subPageCount();
        tabs->addButton()->click();
        auto* added = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(before));
        ASSERT_TRUE(added);
        ASSERT_TRUE(waitFor([&] { return !added->macAddressWidget()->macAddress().isEmpty(); }))
            << "no address for card " << before;
    }
    EXPECT_EQ(tabs->subPageCount(), 8);
    // Going from 3 cards to 8 takes 5 additions with one request each. The three cards already in
    // the entry ask for nothing.
    EXPECT_EQ(calls(since, "generateRandomAddress"), 5);

    auto* second = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(1));
    ASSERT_TRUE(second);
    // Kept so that the same dialog can be made valid again after the refused addresses.
    const QString good = second->macAddressWidget()->macAddress();
    QLabel* caption = std::get<0>(second->macAddressWidget()->getAddressLine());
    // The field's mask turns dashes and missing separators into colons; what it lets
    // through short is refused.
    for (const char* bad : {"00:1a:2B:3c:4D", "00:1a:2B:3c:4D:5", "00:1a:2B"}) {
        // An address needs six pairs. The three tried here have five pairs, five and a half, and
        // three.
        SCOPED_TRACE(bad);
        second->macAddressWidget()->setMacAddress(QString::fromLatin1(bad));
        // Each round starts from the first tab, so ending on index 1 proves that the refusal
        // itself moved to the second card.
        tabs->setCurrentIndex(0);
        dialog.applyButton()->click();
        EXPECT_EQ(validated, 0);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(caption->styleSheet(), QStringLiteral("color: red;"));
    }
    second->macAddressWidget()->setMacAddress(good);
    dialog.applyButton()->click();
    // Exactly one validation in the whole test: the three refused attempts added none.
    EXPECT_EQ(validated, 1);
}

// Return in a number field just after a typed key was refused shows the refusal and
// keeps the dialog open; the next Return, or Apply, sends what the field then holds.
TEST_F(MachinePagesLive, ReturnOverARefusedNumberKeepsTheDialogOpen)
{
    // One round of the test. `said` is checked only when `refused` is not empty, and `sent` is the
    // vCPU count expected in the logged entry.
    struct Case
    {
        const char* what;
        QString refused; // typed then Return; empty: none
        QString said;
        QString typed; // typed next, then Return or Apply
        bool viaApply;
        int sent;
    };
    // In the first case "1" and "15" fit the range 1 to 32 and the third digit makes 150, which
    // does not. The rounds run in this order against the same entry, storing 4, then 6, then 2.
    const Case cases[] = {
        {"a third digit, then Return", "150", "150 was refused: the value must be between 1 and 32.", "4", false, 4},
        {"a sign, then Apply", "-", "A negative value was refused: the value must be between 1 and 32.", "6", true, 6},
        {"no refusal: Return applies at once", QString(), QString(), "2", false, 2}, // the seed's count back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* domain = copyOf(QStringLiteral("debian-server"));
        ASSERT_TRUE(domain);
        const long long since = live->lastSeq();
        int validated = 0;
        // `validated` is declared before the dialog, so it is destroyed after it and the pointer
        // held by the connection stays good.
        const auto shown = shownWithKeyboard(domain, &validated);
        ASSERT_TRUE(shown);
        Qsv::EntryPropertiesDialog& dialog = *shown;
        ASSERT_TRUE(open(dialog, QStringLiteral("Motherboard"), "Qsv::MotherBoardPage")) << "no motherboard page";
        // The last QSpinBox on the page wins. QDoubleSpinBox is not derived from QSpinBox, so the
        // memory field cannot be picked by mistake.
        QSpinBox* cpus = nullptr;
        for (QSpinBox* spin : dialog.currentPage()->findChildren<QSpinBox*>())
            cpus = spin;
        ASSERT_TRUE(cpus) << "no vCPU field";
        cpus->setFocus();
        if (!c.refused.isEmpty()) {
            cpus->selectAll();
            QTest::keyClicks(cpus, c.refused);
            QTest::keyClick(cpus, Qt::Key_Return);
            // Lets queued events run before the checks, so that a close which was only posted
            // would be noticed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialog.isVisible()) << "Return closed the dialog over the refusal";
            EXPECT_EQ(validated, 0);
            auto* said = dialog.currentPage()->findChild<QLabel*>(QStringLiteral("refusedLabel"));
            ASSERT_TRUE(said) << "nothing says why";
            EXPECT_TRUE(said->isVisible());
            EXPECT_EQ(Qsv::Test::shownText(said), c.said);
            Qsv::Test::saveScreenshot(&dialog, QStringLiteral("properties-refused-vcpu-after-return"));
        }
        // Selecting everything makes the new digits replace what the refused entry left behind.
        // Otherwise a "4" would be added to that text.
        cpus->selectAll();
        QTest::keyClicks(cpus, c.typed);
        if (c.viaApply)
            QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        else
            QTest::keyClick(cpus, Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return !dialog.isVisible(); })) << "the dialog stayed open over valid values";
        // A hidden dialog could also have been cancelled; the result tells the two apart.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(validated, 1);
        ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
        const auto sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(lastUpdate(since));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->vCpu, c.sent);
    }
}

} // namespace

namespace {

// How a user types into a number field: all at once, or a key at a time with the event
// loop turned between keys (the field's own slots and timers run).
enum class Pace { AtOnce, KeyByKey };

// Selects the old text first, so the keys replace it instead of adding to it. Keys go through
// toLatin1() at the slower pace, so only Latin-1 characters can be typed that way.
void typeInto(QAbstractSpinBox* field, const QString& keys, Pace pace)
{
    field->setFocus();
    field->selectAll();
    if (pace == Pace::AtOnce) {
        QTest::keyClicks(field, keys);
        return;
    }
    for (const QChar key : keys) {
        QTest::keyClick(field, key.toLatin1());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Too large a number typed key by key, at either pace, into the fields of the property
// pages: each keeps the last text it could take (not selected, so the next key does not
// replace it), says the whole of what was typed was refused, and Apply sends the master
// only what the field shows.
TEST_F(MachinePagesLive, ANumberFieldKeepsWhatItTookAndApplySendsOnlyThat)
{
    using Slice = std::shared_ptr<Qsm::EntityEntry>;
    // `field` finds the spin box on the open page, and `sent` reads the matching value from the
    // logged entry. `sent` widens to long long so that one table can hold fields of different
    // types. `kept` is the text expected in the field after all of `typed` went in.
    struct Case
    {
        const char* what;
        QString entry;
        QString pageButton;
        const char* pageClass;
        // The field on the shown page.
        std::function<QAbstractSpinBox*(QWidget*)> field;
        QString typed;
        QString kept;
        QString said;
        std::function<long long(const Slice&)> sent;
        long long expected;
    };
    // Picks a spin box by its place among the page's children, so a new QSpinBox ahead of it
    // shifts the index. value() gives null past the end, which the ASSERT on the field catches.
    const auto spin = [](int index) {
        return [index](QWidget* page) -> QAbstractSpinBox* { return page->findChildren<QSpinBox*>().value(index); };
    };
    const auto wire = [](const Slice& s) { return std::dynamic_pointer_cast<Qsm::WireEntry>(s); };
    // A key is refused as soon as the number would leave the range. For the MTU, 9, 99 and 999 fit
    // below 1500 but 9999 does not, so "999" stays. Six nines fit below 1000000 and a seventh does
    // not. Yet the message quotes all that was typed. Each reader returns -1 for an entry of the
    // wrong kind, which no expected value equals.
    const Case cases[] = {
        {"an MTU of 99999", QStringLiteral("adsl"), QStringLiteral("Network"), "Qsv::WirePage", spin(8),
         QStringLiteral("99999"), QStringLiteral("999"),
         QStringLiteral("99999 was refused: the value must be between 0 and 1500."),
         [wire](const Slice& s) { return wire(s) ? wire(s)->mtuLR : -1; }, 999},
        {"a bandwidth of 99999999999", QStringLiteral("adsl"), QStringLiteral("Network"), "Qsv::WirePage", spin(6),
         QStringLiteral("99999999999"), QStringLiteral("999999"),
         QStringLiteral("99999999999 was refused: the value must be between 0 and 1000000."),
         [wire](const Slice& s) { return wire(s) ? wire(s)->bandwidthLR : -1; }, 999999},
        {"letters in a bandwidth", QStringLiteral("adsl"), QStringLiteral("Network"), "Qsv::WirePage", spin(7),
         QStringLiteral("12abc"), QStringLiteral("12"),
         QStringLiteral("12abc was refused: the value must be between 0 and 1000000."),
         [wire](const Slice& s) { return wire(s) ? wire(s)->bandwidthRL : -1; }, 12},
        {"a memory of 99999999999", QStringLiteral("debian-server"), QStringLiteral("Motherboard"),
         "Qsv::MotherBoardPage", [](QWidget* page) -> QAbstractSpinBox* { return page->findChild<QDoubleSpinBox*>(); },
         QStringLiteral("99999999999"), QStringLiteral("99"),
         QStringLiteral("99999999999 was refused: the value must be between 0 and 256 GiB."),
         [](const Slice& s) {
             // The field shows GiB while the entry counts KiB, so 99 in the field is expected as
             // 99 × 1024 × 1024 = 103809024.
             const auto d = std::dynamic_pointer_cast<Qsm::DomainEntry>(s);
             return d ? d->memory : -1;
         },
         99LL * 1024 * 1024},
        {"99999 switch ports", QStringLiteral("hub"), QStringLiteral("Network"), "Qsv::SwitchPage", spin(0),
         QStringLiteral("99999"), QStringLiteral("99"),
         QStringLiteral("99999 was refused: the value must be between 0 and 99."),
         [](const Slice& s) {
             const auto sw = std::dynamic_pointer_cast<Qsm::SwitchEntry>(s);
             return sw ? sw->ports : -1;
         },
         99},
    };
    for (const Case& c : cases) {
        for (const Pace pace : {Pace::AtOnce, Pace::KeyByKey}) {
            SCOPED_TRACE(std::string(c.what) + (pace == Pace::AtOnce ? ", typed at once" : ", a key at a time"));
            // Each pass works on a fresh duplicate and in a new dialog, with its own mark in the
            // log, so text or a refusal left from the last pass cannot help this one.
            auto* entry = copyOf(c.entry);
            ASSERT_TRUE(entry);
            const long long since = live->lastSeq();
            int validated = 0;
            const auto shown = shownWithKeyboard(entry, &validated);
            ASSERT_TRUE(shown);
            Qsv::EntryPropertiesDialog& dialog = *shown;
            ASSERT_TRUE(open(dialog, c.pageButton, c.pageClass)) << "no page " << c.pageClass;
            QAbstractSpinBox* field = c.field(dialog.currentPage());
            ASSERT_TRUE(field) << "no field";
            typeInto(field, c.typed, pace);
            // QAbstractSpinBox::lineEdit() is protected, so the editor is reached as a child
            // widget. Text and selection are read from it because value() alone would not show
            // them.
            auto* edit = field->findChild<QLineEdit*>();
            ASSERT_TRUE(edit);
            EXPECT_EQ(edit->text(), c.kept);
            EXPECT_FALSE(edit->hasSelectedText()) << "the kept text is selected for the next key to replace";
            auto* said = dialog.currentPage()->findChild<QLabel*>(QStringLiteral("refusedLabel"));
            ASSERT_TRUE(said) << "nothing says why";
            EXPECT_TRUE(said->isVisible()) << "the refusal is not shown";
            EXPECT_EQ(Qsv::Test::shownText(said), c.said);
            // Both paces would write to the same screenshot name, so only one of them saves it.
            if (pace == Pace::KeyByKey)
                Qsv::Test::saveScreenshot(&dialog, QStringLiteral("properties-refused-number"));
            QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
            EXPECT_TRUE(waitFor([&] { return !dialog.isVisible(); })) << "Apply left the dialog open";
            ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
            // Checked on the logged entry and not on the field, so a value changed between the
            // field and the request would be found.
            EXPECT_EQ(c.sent(lastUpdate(since)), c.expected);
        }
    }
}

// The new VLAN form's id, typed too large key by key: the form keeps what it took, says
// why, and its OK and the dialog's Apply send that id alone.
TEST_F(MachinePagesLive, ANewVlanIdKeepsWhatItTookAndApplySendsOnlyThat)
{
    for (const Pace pace : {Pace::AtOnce, Pace::KeyByKey}) {
        SCOPED_TRACE(pace == Pace::AtOnce ? "typed at once" : "a key at a time");
        // A new id each time: the first one is in the master's switch after its Apply.
        const QString typed = pace == Pace::AtOnce ? QStringLiteral("99999") : QStringLiteral("88888");
        // The id may go up to 4093. Three digits fit, 999 or 888, while a fourth makes 9999 or
        // 8888, so the first three are what the form keeps.
        const int kept = typed.leftRef(3).toInt();
        auto* sw = qobject_cast<QsmClient::SwitchEntry*>(copyOf(QStringLiteral("core-switch")));
        ASSERT_TRUE(sw);
        const long long since = live->lastSeq();
        int validated = 0;
        const auto shown = shownWithKeyboard(sw, &validated);
        ASSERT_TRUE(shown);
        Qsv::EntryPropertiesDialog& dialog = *shown;
        ASSERT_TRUE(open(dialog, QStringLiteral("VLAN"), "Qsv::VlanPage")) << "no VLAN page";
        auto* page = qobject_cast<Qsv::VlanPage*>(dialog.currentPage());
        QList<int> ids = page->model()->getIDs();
        // The id must be new to this switch, or the list expected after OK would be wrong.
        ASSERT_FALSE(ids.contains(kept));
        {
            TestSupport::ModalAnswer answer(
                QStringLiteral("OK"),
                [](QWidget* window) { return qobject_cast<Qsv::NewVlanForm*>(window) != nullptr; },
                [pace, typed, kept](QWidget* window) {
                    // An ASSERT in this lambda leaves only the lambda. The form is modal and still
                    // needs its answer, and the test body goes on afterwards.
                    auto* id = window->findChild<QSpinBox*>(QStringLiteral("sbID"));
                    ASSERT_TRUE(id);
                    typeInto(id, typed, pace);
                    EXPECT_EQ(id->text(), QString::number(kept));
                    EXPECT_FALSE(id->findChild<QLineEdit*>()->hasSelectedText());
                    // The form has its own label for refusals, with another object name than the
                    // "refusedLabel" on the property pages.
                    auto* said = window->findChild<QLabel*>(QStringLiteral("labelRefusal"));
                    ASSERT_TRUE(said);
                    EXPECT_TRUE(said->isVisible());
                    EXPECT_EQ(Qsv::Test::shownText(said),
                              typed + QStringLiteral(" was refused: the value must be between 1 and 4093."));
                });
            page->addButton()->click();
            EXPECT_TRUE(answer.answered());
        }
        // The new id goes at the end of the expected list, as the page appends it.
        ids << kept;
        EXPECT_EQ(page->model()->getIDs(), ids);
        QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
        const auto sent = std::dynamic_pointer_cast<Qsm::SwitchEntry>(lastUpdate(since));
        ASSERT_TRUE(sent);
        // The map's keys come out in ascending order, the page's list does not. If 999 is already
        // in the switch and 888 is added, the page shows 0, 10, 20, 999, 888 and the master gets
        // 0, 10, 20, 888, 999.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(sent->vlan.keys(), ids);
    }
}
