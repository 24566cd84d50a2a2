// The creation wizard against the live stand-in behind the real router, on a real
// display: a switch made from its defaults, a domain with a disk image uploaded through
// the real file dialog, and the master's refusals and delays.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"
#include "gui/shared/widgets/entrymakerdialog/diskuploadprogresspage.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"
#include "gui/shared/widgets/entrymakerdialog/pageholder.h"
#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entrymaker_p.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using TestSupport::waitFor;

class EntryMakerLive : public CorvanelTest::ClientSuite<EntryMakerLive>
{
protected:
    void SetUp() override
    {
        // The base has to set up first, since loadAdmin() needs `live`. A failed assertion in
        // SetUp also keeps the test body from running, so tests use `session` and `catalog`
        // without checking them.
        ClientSuite::SetUp();
        session = RightsTest::loadAdmin(*live);
        ASSERT_TRUE(session);
        catalog = session->entityEntryCatalog();
        ASSERT_TRUE(catalog);
    }
    void TearDown() override
    {
        // Clears faults a test queued but did not use up before logging out, so the logout's own
        // calls can't run into them. The base is torn down last because both steps still work on
        // what it set up.
        live->resetFaults();
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // The wizard on screen, past the kind page with `kind` chosen.
    std::unique_ptr<Qsv::EntryMakerDialog> openWizard(const QString& kind)
    {
        auto dialog = std::make_unique<Qsv::EntryMakerDialog>(nullptr);
        dialog->show();
        // Kinds are found by the caption on their button. An unknown caption clicks nothing, and
        // the check below then reports that no page holder came.
        for (auto* button : dialog->findChildren<Qsv::AlignedToolButton*>())
            if (button->caption() == kind)
                button->click();
        dialog->nextButton()->click();
        // The failure is recorded and the dialog returned all the same, since ASSERT can't be used
        // in a function that returns a value. Callers have to check pageHolder() before they go
        // through it.
        if (!dialog->pageHolder())
            ADD_FAILURE() << "no page holder after choosing " << kind.toStdString();
        return dialog;
    }
    // Waits for the page of `pageClass` to show, nothing pending.
    static bool showsPage(Qsv::EntryMakerDialog& dialog, const char* pageClass, int timeoutMs = 15000)
    {
        // A page counts once the holder is there and no request runs. The busy test matters where
        // the awaited page is already up, as after a refused creation: the class name alone would
        // match before the reply is in. QByteArray makes == compare the text and not two pointers.
        return waitFor(
            [&] {
                Qsv::PageHolder* holder = dialog.pageHolder();
                return holder && !holder->isBusy() && holder->currentPage()
                    && QByteArray(holder->currentPage()->metaObject()->className()) == pageClass;
            },
            timeoutMs);
    }
    // `since` is a number from lastSeq(), taken before the step under test, so calls from earlier
    // steps and other tests don't count. Each match adds a bool, 1 or 0.
    int countCalls(const std::string& operation, long long since) const
    {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.operation == operation;
        return count;
    }
    // The entry of the last createEntry after `since`, as the master received it.
    std::shared_ptr<Qsm::Entry> lastCreated(long long since) const
    {
        // Later matches overwrite earlier ones, so the last creation stays, or null if there was
        // none. It is decoded from the recorded call, so a test compares what went over the wire
        // and not the client's own entry.
        std::shared_ptr<Qsm::Entry> entry;
        for (const auto& call : live->calls(since))
            if (call.operation == "createEntry")
                entry = CorvanelTest::decodeEncaps<std::shared_ptr<Qsm::Entry>>(live->control()->ice_getCommunicator(),
                                                                                call.params);
        return entry;
    }
    // A new domain's wizard on its disk step.
    std::unique_ptr<Qsv::EntryMakerDialog> domainOnDisks()
    {
        auto dialog = openWizard(QStringLiteral("Domain"));
        if (!dialog->pageHolder() || !showsPage(*dialog, "Qsv::GeneralPage"))
            return nullptr;
        // The order is the wizard's own. Each page has to be up before the next click, because
        // Next is disabled while a fetch runs and a click on it then does nothing.
        for (const char* page : {"Qsv::QuellinPage", "Qsv::MotherBoardPage", "Qsv::AddDiskPage"}) {
            dialog->nextButton()->click();
            if (!showsPage(*dialog, page)) {
                ADD_FAILURE() << "no " << page;
                return nullptr;
            }
        }
        return dialog;
    }
    // Sparse 1 MiB images base.qcow2 and extra.disk.raw in `folder`.
    static QStringList twoImages(const QTemporaryDir& folder)
    {
        QStringList images;
        // "extra.disk.raw" has two dots on purpose: the wizard is to name it "extra.disk", cutting
        // off the last extension alone.
        for (const char* name : {"base.qcow2", "extra.disk.raw"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            if (!file.open(QIODevice::WriteOnly) || !file.resize(1 << 20))
                ADD_FAILURE() << "no image " << name;
            images << file.fileName();
        }
        return images;
    }
    // A new domain's wizard on its last step, one upload disk per image.
    std::unique_ptr<Qsv::EntryMakerDialog> domainUploading(const QStringList& images)
    {
        auto dialog = domainOnDisks();
        if (!dialog)
            return nullptr;
        auto* disks = qobject_cast<Qsv::AddDiskPage*>(dialog->pageHolder()->currentPage());
        for (int i = 0; i < images.size(); ++i) {
            // A new domain already has one disk tab, so the first image uses that one and "+" is
            // clicked from the second image on. Two images make two tabs, not three.
            if (i > 0)
                disks->container()->addButton()->click();
            auto* disk = qobject_cast<Qsv::AddDiskSubPage*>(disks->container()->widget(i));
            if (!disk) {
                ADD_FAILURE() << "no disk tab " << i;
                return nullptr;
            }
            disk->uploadButton()->click();
            // Sets the image directly, past the file dialog. The disks keep their default names,
            // so a row captioned "base: " later on can't have its text from the disk's name.
            disk->chooseImage(images.at(i));
        }
        // The move has to be written out: a return moves a local by itself when it is named alone,
        // but not from inside a conditional expression, and a unique_ptr can't be copied.
        return domainToLastStep(*dialog) ? std::move(dialog) : nullptr;
    }
    // On the network step: the new card's address comes from the master, after the page shows.
    static bool cardAddressed(Qsv::EntryMakerDialog& dialog)
    {
        // Polls the line fields of the current page until one holds a valid MAC address. The page
        // is used without a null check, so call this after showsPage() has seen the network step.
        return waitFor([&] {
            for (auto* line : dialog.pageHolder()->currentPage()->findChildren<QLineEdit*>())
                if (Qsv::NetworkSubPage::isValidMacAddress(line->text()))
                    return true;
            return false;
        });
    }
    // From the disk step on to the last one, "Create" on Next.
    static bool domainToLastStep(Qsv::EntryMakerDialog& dialog)
    {
        dialog.nextButton()->click();
        if (!showsPage(dialog, "Qsv::NetworkPage"))
            return false;
        // Waits for the address before going on, so that Next does not validate the card while its
        // address is still blank.
        if (!cardAddressed(dialog)) {
            ADD_FAILURE() << "the new card got no address";
            return false;
        }
        // With the four steps up to the disks and the network step, these six make the domain's
        // eleven. The order must match the step list, since each name is awaited after a single
        // click.
        for (const char* page : {"Qsv::DomainIsoPage", "Qsv::BootPage", "Qsv::TimePage", "Qsv::UsbPage",
                                 "Qsv::VideoPage", "Qsv::InputPage"}) {
            dialog.nextButton()->click();
            if (!showsPage(dialog, page)) {
                ADD_FAILURE() << page << " after " << rejectedFields(dialog).toStdString();
                return false;
            }
        }
        // Being on the input step is not enough: the button has to say that the next click creates
        // the entry, which the callers go on to do.
        return dialog.nextButton()->text() == QStringLiteral("Create");
    }
    static bool boxShown()
    {
        // Looks at this moment and does not wait. A caller that expects a box held back in the
        // event loop has to process events first.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                return true;
        return false;
    }
    // The captions of the fields the shown page rejected.
    static QString rejectedFields(Qsv::EntryMakerDialog& dialog)
    {
        // The page's class comes first, then the visible labels that have a style sheet, which is
        // how a step marks a rejected field in red. Used in failure messages, it tells why a click
        // on Next did not leave the page. Without a page the text is empty.
        QStringList captions;
        if (Qsv::Page* page = dialog.pageHolder()->currentPage()) {
            captions << QString::fromLatin1(page->metaObject()->className());
            for (QLabel* label : page->findChildren<QLabel*>())
                if (!label->styleSheet().isEmpty() && label->isVisible())
                    captions << label->text();
        }
        return captions.join(QStringLiteral(", "));
    }
    bool catalogHas(const QString& name) const
    {
        // Reads the client's catalog, which learns of a new entity some time after the creation
        // ends, so callers poll this with waitFor().
        for (auto* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return true;
        return false;
    }

    // Both are borrowed: SetUp fetches them anew for each test and nothing here deletes them.
    QsmClient::Session* session = nullptr;
    QsmClient::EntityEntryCatalog* catalog = nullptr;
};

// The wizard's greyed buttons and fields whose tool tip does not say why (a sentence,
// not their name), as "name: tip" lines; a container greyed as a whole speaks for them.
QStringList silentGreyed(QWidget* dialog)
{
    QStringList silent;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        // A child of a disabled parent is passed over, as it is grey because of the parent and
        // would otherwise be listed once per widget. isVisibleTo() leaves out what is hidden
        // inside the dialog, whether or not the dialog itself is on screen.
        if (widget->isEnabled() || !widget->isVisibleTo(dialog)
            || (widget->parentWidget() && !widget->parentWidget()->isEnabled()))
            continue;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        auto* box = qobject_cast<QComboBox*>(widget);
        if (!button && !box)
            continue;
        const QString name = button ? button->text() : box->currentText();
        const QString tip = widget->toolTip().trimmed();
        // A tip passes if it is a sentence ending in a full stop and differs from the caption. A
        // greyed "Next" with the tip "Next" is listed as "Next: Next", and one without a tip as
        // "Next: ".
        if (tip.isEmpty() || tip == name || !tip.endsWith(QLatin1Char('.')))
            silent << QStringLiteral("%1: %2").arg(name, tip);
    }
    return silent;
}

// A box the wizard opens: its title and text as shown, and whether it shows plain text.
std::unique_ptr<TestSupport::ModalAnswer> answerBox(bool* plain)
{
    // Create it before the step that opens the box, since a modal box holds up the code that
    // opened it. The address of `plain` is kept for the later callback, so the bool has to outlive
    // the answer; it is written when the box is seen, not here.
    return std::make_unique<TestSupport::ModalAnswer>(
        QStringLiteral("OK"), [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; },
        [plain](QWidget* modal) { *plain = qobject_cast<QMessageBox*>(modal)->textFormat() == Qt::PlainText; });
}

TEST_F(EntryMakerLive, SwitchIsCreatedFromItsDefaults)
{
    // Taken before the wizard opens, because the first page's fetch starts inside openWizard() and
    // belongs to the three counted at the end.
    const long long since = live->lastSeq();
    auto dialog = openWizard(QStringLiteral("Switch"));
    ASSERT_TRUE(dialog->pageHolder());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create an entity: Switch"));
    EXPECT_EQ(dialog->minimumSize(), QSize(600, 400));
    EXPECT_EQ(dialog->maximumSize(), QSize(600, 400));
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));
    EXPECT_FALSE(dialog->previousButton()->isEnabled());
    EXPECT_EQ(dialog->previousButton()->toolTip(), QStringLiteral("This is the first step: there is none before it."));
    EXPECT_EQ(silentGreyed(dialog.get()), QStringList()) << "the first step";
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Next"));
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::SwitchPage"));
    EXPECT_TRUE(dialog->previousButton()->isEnabled());
    EXPECT_EQ(silentGreyed(dialog.get()), QStringList()) << "the switch's step";
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::VlanPage"));
    EXPECT_EQ(silentGreyed(dialog.get()), QStringList()) << "the VLAN step";
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
    // The spy has to exist before the click, or an acceptance that came quickly would be missed.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return accepted.count() == 1; })) << "the wizard never closed";
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // One fetch per page built, one creation, of the kind's defaults.
    EXPECT_EQ(countCalls("getProperties", since), 3);
    EXPECT_EQ(countCalls("createEntry", since), 1);
    const auto sent = std::dynamic_pointer_cast<Qsm::SwitchEntry>(lastCreated(since));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->shortName, QStringLiteral("Default switch"));
    // The wizard can close before the catalog has heard of the new switch, so this waits and does
    // not look just once.
    EXPECT_TRUE(waitFor([&] { return catalogHas(QStringLiteral("Default switch")); }))
        << "the catalog never showed the new switch";
}

// A new gate and a new domain store nothing in their lists' fields: each box shows a value
// of its list, and that value is what the master gets.
TEST_F(EntryMakerLive, AGateAndADomainAreCreatedWithTheValuesTheirBoxesShow)
{
    // Finds a box by the label it is the buddy of, on the current page alone. The caption has to
    // match to the letter, down to the blank at the end of "Architecture: ". Null means no such
    // label, or one that belongs to another kind of field.
    const auto boxOf = [](Qsv::EntryMakerDialog& dialog, const QString& caption) -> QComboBox* {
        for (QLabel* label : dialog.pageHolder()->currentPage()->findChildren<QLabel*>())
            if (label->text() == caption)
                return qobject_cast<QComboBox*>(label->buddy());
        return nullptr;
    };
    // The value `box` paints, checked against its current text.
    const auto shownBy = [](QComboBox* box) {
        // A null box is reported as a failed check and gives an empty text, so a missing field
        // does not crash the test. The painting is checked apart from currentText(), since a box
        // may hold a text it does not draw.
        const QString text = box ? box->currentText() : QString();
        EXPECT_FALSE(text.isEmpty()) << "a blank box";
        EXPECT_TRUE(box && Qsv::Test::paintsText(box, text)) << "the box does not show " << text.toStdString();
        return text;
    };

    long long since = live->lastSeq();
    auto gate = openWizard(QStringLiteral("Topology Gate"));
    ASSERT_TRUE(gate->pageHolder());
    ASSERT_TRUE(showsPage(*gate, "Qsv::GeneralPage"));
    gate->nextButton()->click();
    ASSERT_TRUE(showsPage(*gate, "Qsv::TopologyGatePage"));
    // Read before the creation and compared with the sent entry afterwards: a box that shows its
    // first value while the entry still holds nothing would fail there.
    const QString network = shownBy(boxOf(*gate, QStringLiteral("Network")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(gate.get(), QStringLiteral("wizard-gate-network")).isEmpty());
    ASSERT_EQ(gate->nextButton()->text(), QStringLiteral("Create"));
    QSignalSpy gateDone(gate.get(), &QDialog::accepted);
    gate->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return gateDone.count() == 1; }))
        << "the gate was not created: " << rejectedFields(*gate).toStdString();
    const auto sentGate = std::dynamic_pointer_cast<Qsm::TopologyGateEntry>(lastCreated(since));
    ASSERT_TRUE(sentGate);
    EXPECT_EQ(sentGate->networkName, network);

    // Moved past the gate's creation, so that lastCreated() below finds the domain's.
    since = live->lastSeq();
    auto domain = domainOnDisks();
    ASSERT_TRUE(domain);
    // domainOnDisks() has already gone through the motherboard step, so one step back is needed to
    // read its box, and one forward to go on.
    domain->previousButton()->click();
    ASSERT_TRUE(showsPage(*domain, "Qsv::MotherBoardPage"));
    const QString arch = shownBy(boxOf(*domain, QStringLiteral("Architecture: ")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(domain.get(), QStringLiteral("wizard-domain-architecture")).isEmpty());
    domain->nextButton()->click();
    ASSERT_TRUE(showsPage(*domain, "Qsv::AddDiskPage"));
    QString usb;
    QString video;
    domain->nextButton()->click();
    ASSERT_TRUE(showsPage(*domain, "Qsv::NetworkPage"));
    ASSERT_TRUE(cardAddressed(*domain)) << "the new card got no address";
    for (const char* page :
         {"Qsv::DomainIsoPage", "Qsv::BootPage", "Qsv::TimePage", "Qsv::UsbPage", "Qsv::VideoPage", "Qsv::InputPage"}) {
        domain->nextButton()->click();
        ASSERT_TRUE(showsPage(*domain, page)) << page << " after " << rejectedFields(*domain).toStdString();
        // The boxes are looked up on the current page, so each value has to be read while its step
        // shows; after the loop these pages are no longer there to ask.
        if (QByteArray(page) == "Qsv::UsbPage")
            usb = shownBy(boxOf(*domain, QStringLiteral("USB controller version")));
        if (QByteArray(page) == "Qsv::VideoPage")
            video = shownBy(boxOf(*domain, QStringLiteral("Video card")));
    }
    ASSERT_EQ(domain->nextButton()->text(), QStringLiteral("Create"));
    QSignalSpy domainDone(domain.get(), &QDialog::accepted);
    domain->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return domainDone.count() == 1; }))
        << "the domain was not created: " << rejectedFields(*domain).toStdString();
    const auto sentDomain = std::dynamic_pointer_cast<Qsm::DomainEntry>(lastCreated(since));
    ASSERT_TRUE(sentDomain);
    EXPECT_EQ(sentDomain->operatingSystem.arch, arch);
    EXPECT_EQ(sentDomain->usbControllerType, usb);
    EXPECT_EQ(sentDomain->video.modelType, video);
}

// A machine made with only its new disk boots from that disk: the Boot step shows the disk
// ticked, the master stores the disk under the name the boot order gives, and the stored
// machine's Boot page shows it ticked again.
TEST_F(EntryMakerLive, ANewMachinesNewDiskIsTickedToBootAndStaysSo)
{
    // The rows of `list` whose tick is painted: each row's picture against its picture with
    // the tick taken away.
    const auto shownTicked = [](QListWidget* list) {
        // A ticked row is grabbed as shown, again with the tick taken away, and once more with it
        // back. The first two differing proves the tick is really drawn; the third matching the
        // first proves that it was the tick that made the difference, and that the row is as it
        // was. Rows that are not ticked are left alone.
        QStringList ticked;
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            if (item->checkState() != Qt::Checked)
                continue;
            const QRect rect = list->visualItemRect(item);
            const QImage shown = list->viewport()->grab(rect).toImage();
            item->setCheckState(Qt::Unchecked);
            const QImage without = list->viewport()->grab(rect).toImage();
            item->setCheckState(Qt::Checked);
            if (shown != without && list->viewport()->grab(rect).toImage() == shown)
                ticked << item->text();
        }
        return ticked;
    };
    const long long since = live->lastSeq();
    auto dialog = domainOnDisks();
    ASSERT_TRUE(dialog);
    auto* disks = qobject_cast<Qsv::AddDiskPage*>(dialog->pageHolder()->currentPage());
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->container()->subPageCount(), 1);
    auto* disk = qobject_cast<Qsv::AddDiskSubPage*>(disks->container()->widget(0));
    ASSERT_TRUE(disk);
    ASSERT_TRUE(disk->createButton()->isChecked()) << "the wizard's one disk is a new one";
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::NetworkPage"));
    ASSERT_TRUE(cardAddressed(*dialog)) << "the new card got no address";
    for (const char* page : {"Qsv::DomainIsoPage", "Qsv::BootPage"}) {
        dialog->nextButton()->click();
        ASSERT_TRUE(showsPage(*dialog, page)) << page << " after " << rejectedFields(*dialog).toStdString();
    }
    auto* boot = qobject_cast<Qsv::BootPage*>(dialog->pageHolder()->currentPage());
    ASSERT_TRUE(boot);
    // The list shows the disk by its tab title, "Disk 0", while the entry stores the device name
    // "sda", checked further down.
    EXPECT_EQ(shownTicked(boot->bootOrderList()), QStringList({"Disk 0"}));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("wizard-boot-new-disk")).isEmpty());
    for (const char* page : {"Qsv::TimePage", "Qsv::UsbPage", "Qsv::VideoPage", "Qsv::InputPage"}) {
        dialog->nextButton()->click();
        ASSERT_TRUE(showsPage(*dialog, page)) << page << " after " << rejectedFields(*dialog).toStdString();
    }
    ASSERT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
    // The ids known before the creation let the new domain be told apart by id. Its default name
    // would not do, as domains from other tests can have the same one.
    const QList<qlonglong> known = catalog->getEntities().keys();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return accepted.count() == 1; }))
        << "the domain was not created: " << rejectedFields(*dialog).toStdString();

    const auto sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(lastCreated(since));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->disks.size(), 1);
    EXPECT_EQ(sent->disks.front().type, QStringLiteral("file"));
    // First place on sata gives "sda". The boot order must hold the same name, or the machine
    // would have a boot entry that points to no disk.
    EXPECT_EQ(sent->disks.front().target, QStringLiteral("sda"));
    EXPECT_EQ(QStringList(sent->bootOrder), QStringList({"sda"}));

    // What the master stores, as the machine's properties show it.
    QsmClient::DomainEntry* made = nullptr;
    // Polls until an id that was not known before turns up, and goes by iterator because both the
    // key and the entry are needed.
    ASSERT_TRUE(waitFor([&] {
        const auto entries = catalog->getEntities();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!known.contains(it.key()))
                made = qobject_cast<QsmClient::DomainEntry*>(it.value());
        return made != nullptr;
    })) << "the catalog never showed the new domain";
    EXPECT_EQ(made->getBootOrder(), QStringList({"sda"}));
    // A Boot page built directly on the catalog's entry, outside the wizard, so its ticks come
    // from what was stored and not from anything the wizard still holds.
    Qsv::BootPage stored(made, nullptr, {}, false, false, nullptr);
    stored.show();
    EXPECT_EQ(shownTicked(stored.bootOrderList()), QStringList({"Disk 0"}));
}

TEST_F(EntryMakerLive, RefusalsAreShownAndOneCreateSendsOneCreation)
{
    // The first fetch fails: said, and Next asks again.
    live->addFault(std::string(), "getProperties", StandinControl::FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                   "no values");
    bool plain = false;
    // Has to be in place before openWizard(), whose click on Next starts the fetch that fails.
    auto fetchBox = answerBox(&plain);
    auto dialog = openWizard(QStringLiteral("Diode"));
    ASSERT_TRUE(dialog->pageHolder());
    ASSERT_TRUE(waitFor([&] { return fetchBox->answered(); })) << "no box for the failed fetch";
    EXPECT_EQ(fetchBox->text(),
              QStringLiteral("Unable to get the entity properties: The master could not do it: no values."));
    EXPECT_TRUE(plain);
    // The box being answered does not mean the code behind it has finished, so the button is
    // waited for. No page was built yet; this click repeats the first fetch.
    ASSERT_TRUE(waitFor([&] { return dialog->nextButton()->isEnabled(); })) << "Next stayed disabled";
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));
    // A diode has a single step, so its first page is also its last: Next already reads "Create"
    // and there is nothing to go back to.
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
    EXPECT_FALSE(dialog->previousButton()->isEnabled());

    // A refused creation: the master's reason as written, and the last page back.
    live->addFault(std::string(), "createEntry", StandinControl::FaultKind::Fail, 1, 0, "::Qsm::QsmError", "x<b>y</b>");
    auto createBox = answerBox(&plain);
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return createBox->answered(); })) << "no box for the refused creation";
    EXPECT_EQ(createBox->title(), QStringLiteral("Error"));
    // A QsmError's reason is shown as it came, without the "The master could not do it" sentence
    // of the failed fetch. The tags must appear as typed, which needs the plain text format
    // checked next.
    EXPECT_EQ(createBox->text(), QStringLiteral("Unable to create the entity: x<b>y</b>"));
    EXPECT_TRUE(plain);
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
    // 0 is QDialog::Rejected and also the value before the dialog ends: the refusal did not accept
    // the wizard.
    EXPECT_EQ(dialog->result(), 0);

    // Two quick clicks while the creation waits: one creation.
    live->addFault(std::string(), "createEntry", StandinControl::FaultKind::Delay, 1, 1000);
    // Taken after the refused creation, so that one does not count among the calls checked at the
    // end.
    const long long since = live->lastSeq();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->nextButton()->click();
    // The button is disabled within the click itself, before any reply. click() on a disabled
    // button does nothing, which is what keeps the second one from sending another creation.
    EXPECT_FALSE(dialog->nextButton()->isEnabled());
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return accepted.count() == 1; })) << "the delayed creation never ended the wizard";
    EXPECT_EQ(countCalls("createEntry", since), 1);
}

TEST_F(EntryMakerLive, AFailedStepKeepsItsPlaceAndPreviousSendsNothing)
{
    auto dialog = openWizard(QStringLiteral("Switch"));
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));

    // The fetch for the second step fails: the first step back, and Next goes on once
    // the master answers again.
    live->addFault(std::string(), "getProperties", StandinControl::FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                   "no values");
    bool plain = false;
    auto fetchBox = answerBox(&plain);
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return fetchBox->answered(); })) << "no box for the failed fetch";
    EXPECT_EQ(fetchBox->text(),
              QStringLiteral("Unable to get the entity properties: The master could not do it: no values."));
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));
    // The step changes after its fetch succeeds, not when Next is clicked, so a failure leaves
    // both the page and the index at the first step.
    EXPECT_EQ(dialog->pageHolder()->currentIndex(), 0);
    EXPECT_TRUE(dialog->nextButton()->isEnabled());
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::SwitchPage"));
    dialog->nextButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::VlanPage"));

    // Refused creations, whatever the master raised: its reason, the last step again.
    const struct
    {
        const char* exception;
        const char* reason;
        QString shown;
    } refusals[] = {
        {"::Qsm::QsmError", "x<b>y</b>", QStringLiteral("x<b>y</b>")},
        {"::Ice::UnknownException", "master busy", QStringLiteral("The master could not do it: master busy.")},
        {"::Ice::ObjectNotExistException", "",
         QStringLiteral("The master no longer knows this object: it may have been deleted meanwhile.")},
    };
    const long long since = live->lastSeq();
    // Each round queues one fault and one answer before its single click, so a leftover of one
    // round can't serve the next. Three rounds make the three creations counted below.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.exception);
        live->addFault(std::string(), "createEntry", StandinControl::FaultKind::Fail, 1, 0, refusal.exception,
                       refusal.reason);
        auto createBox = answerBox(&plain);
        dialog->nextButton()->click();
        ASSERT_TRUE(waitFor([&] { return createBox->answered(); })) << "no box for the refused creation";
        EXPECT_EQ(createBox->text(), QStringLiteral("Unable to create the entity: ") + refusal.shown);
        EXPECT_TRUE(plain);
        // The last step has to be usable again after each refusal, since the next round clicks
        // "Create" on the same page.
        ASSERT_TRUE(showsPage(*dialog, "Qsv::VlanPage"));
        EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
        EXPECT_TRUE(dialog->previousButton()->isEnabled());
    }
    const int created = countCalls("createEntry", since);
    EXPECT_EQ(created, 3);

    // Previous after a refusal goes back a step and sends no creation.
    const long long back = live->lastSeq();
    dialog->previousButton()->click();
    ASSERT_TRUE(showsPage(*dialog, "Qsv::SwitchPage"));
    // The button's text goes back from "Create" to "Next" with the step, so another click here
    // would move on and not create.
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Next"));
    EXPECT_EQ(countCalls("createEntry", back), 0);
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(EntryMakerLive, ImagesTheMasterGaveNoTransferForAreNamedAndThePairedOnesUpload)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList images = twoImages(folder);
    // A real transfer of the stand-in, for one image: made by a creation of our own.
    auto maker = Ice::uncheckedCast<Qsm::EntryMakerPrx>(session->entryMaker()->d->proxy->emitterProxy())
                     ->ice_invocationTimeout(20000);
    // A domain with one upload disk, created directly and not through the wizard, so that the
    // reply holds one transfer that really takes data.
    auto own = std::make_shared<Qsm::DomainEntry>();
    own->shortName = QStringLiteral("transfer-holder");
    own->type = QStringLiteral("kvm");
    Qsm::Disk upload;
    upload.target = QStringLiteral("holder.raw");
    upload.type = QStringLiteral("upload");
    upload.format = QStringLiteral("raw");
    own->disks = {upload};
    const Qsm::FileTransferList oneTransfer = maker->createEntry(own);
    ASSERT_EQ(oneTransfer.size(), 1);

    // Transfers pair with images by order. With one transfer for two images, "base" uploads and
    // "extra.disk" is named in the notice; with none, both are named and no row appears.
    const struct
    {
        const char* name;
        Qsm::FileTransferList transfers;
        QStringList rows;
        QString notice;
    } cases[] = {
        {"none", {}, {}, QStringLiteral("The master gave no transfer for these disks: base, extra.disk")},
        {"one of two",
         oneTransfer,
         {"base: "},
         QStringLiteral("The master gave no transfer for these disks: extra.disk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = domainUploading(images);
        ASSERT_TRUE(dialog);

        StandinControl::Fault reply;
        reply.operation = "createEntry";
        reply.kind = StandinControl::FaultKind::Reply;
        reply.result = CorvanelTest::encodeEncaps(live->control()->ice_getCommunicator(), c.transfers);
        live->control()->addFault(reply);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        // -1 stands for a callback that did not get as far as reading the count, so the check for
        // 0 below can't pass by accident.
        int acceptedBeforeNotice = -1;
        QStringList rows;
        TestSupport::ModalAnswer notice(
            QStringLiteral("OK"),
            [](QWidget* modal) { return modal->windowTitle() == QStringLiteral("Error while uploading disk"); },
            [&](QWidget*) {
                Qsv::DiskUploadProgressPage* uploads = dialog->pageHolder()->uploadPage();
                // In a lambda, ASSERT leaves just the lambda. The test then goes on with
                // `acceptedBeforeNotice` still at -1 and fails at that check too.
                ASSERT_TRUE(uploads);
                for (QLabel* label : uploads->findChildren<QLabel*>())
                    if (label->text().endsWith(QStringLiteral(": ")))
                        rows << label->text();
                // The paired upload ends while the notice is up: the wizard waits for it.
                EXPECT_TRUE(waitFor([&] { return uploads->unfinishedUploads().isEmpty(); }, 30000))
                    << "the paired upload never ended";
                for (QProgressBar* bar : uploads->bars())
                    EXPECT_EQ(bar->value(), 100);
                // Read with the notice still open and the paired upload done: 0 here shows that
                // the wizard waits for the user as well as for the uploads.
                acceptedBeforeNotice = accepted.count();
            },
            30000);
        dialog->nextButton()->click();
        ASSERT_TRUE(waitFor([&] { return notice.answered(); }, 30000)) << "no notice of the images left out";
        EXPECT_EQ(notice.text(), c.notice);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(acceptedBeforeNotice, 0);
        // The acceptance comes after the notice is closed, so it is waited for and not read at
        // once.
        EXPECT_TRUE(waitFor([&] { return accepted.count() == 1; })) << "the wizard never ended after the notice";
    }
}

TEST_F(EntryMakerLive, DomainUploadsItsImageThroughTheFileDialog)
{
    const QString qemuImg = QStandardPaths::findExecutable(QStringLiteral("qemu-img"));
    CORVANEL_REQUIRE_TOOL(qemuImg.isEmpty(), "qemu-img (qemu-utils) is not installed");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath(QStringLiteral("base.qcow2"));
    // Full preallocation writes out all 3 MiB of data with the qcow2 tables on top, so the file is
    // longer than the disk it holds. The size check near the end can thus tell the virtual size
    // from the byte count.
    ASSERT_EQ(QProcess::execute(qemuImg, {"create", "-q", "-f", "qcow2", "-o", "preallocation=full", image, "3M"}), 0);
    QFile imageFile(image);
    ASSERT_TRUE(imageFile.open(QIODevice::ReadOnly));
    // Taken before the upload, to recognise the image on the other side by content, whatever name
    // it is stored under.
    const QByteArray imageHash = QCryptographicHash::hash(imageFile.readAll(), QCryptographicHash::Sha256);

    const long long since = live->lastSeq();
    auto dialog = domainOnDisks();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create an entity"));
    // Eleven steps: four up to the disks, the network, and the six that domainToLastStep() goes
    // through after it.
    EXPECT_EQ(dialog->pageHolder()->pageList()->buttons().size(), 11);
    auto* disks = qobject_cast<Qsv::AddDiskPage*>(dialog->pageHolder()->currentPage());
    auto* disk = qobject_cast<Qsv::AddDiskSubPage*>(disks->container()->widget(0));
    ASSERT_TRUE(disk);
    disk->uploadButton()->click();
    // Set up before the click, because the chooser is modal: click() returns once the dialog has
    // closed, which is why answered() can be checked right after it without waiting.
    TestSupport::ModalAnswer choose(
        QString(), [](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
        [image](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Choose disk to upload"));
            files->selectFile(image);
            // QFileDialog makes accept() protected, while QDialog has it public. The call through
            // the base still reaches the file dialog's own version, as the method is virtual.
            static_cast<QDialog*>(files)->accept();
        });
    disk->browseButton()->click();
    ASSERT_TRUE(choose.answered());
    EXPECT_EQ(disk->pathEdit()->text(), image);
    // The chooser cancelled later keeps the image chosen.
    {
        TestSupport::ModalAnswer cancel(
            QString(), [](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
            [](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        disk->browseButton()->click();
        ASSERT_TRUE(cancel.answered());
    }
    EXPECT_EQ(disk->pathEdit()->text(), image);
    // The page keeps the full local path, which the upload needs; the sent entry, checked below,
    // holds just "base.qcow2".
    EXPECT_EQ(disk->value().target, image);
    EXPECT_EQ(disk->value().format, QStringLiteral("qcow2"));
    disk->sourceEdit()->setText(QStringLiteral("base"));
    ASSERT_TRUE(domainToLastStep(*dialog));
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Create"));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("wizard-domain-steps")).isEmpty());

    // Two quick clicks while the creation waits: one creation, one upload.
    live->addFault(std::string(), "createEntry", StandinControl::FaultKind::Delay, 1, 1000);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->nextButton()->click();
    dialog->nextButton()->click();
    // The upload page is made once the delayed creation has replied, so the pointer is null right
    // after the clicks.
    ASSERT_TRUE(waitFor([&] { return dialog->pageHolder()->uploadPage() != nullptr; })) << "no upload page";
    Qsv::DiskUploadProgressPage* uploads = dialog->pageHolder()->uploadPage();
    EXPECT_TRUE(uploads->findChildren<QLabel*>().size() >= 2);
    bool captioned = false;
    for (QLabel* label : uploads->findChildren<QLabel*>())
        captioned = captioned || label->text() == QStringLiteral("base: ");
    EXPECT_TRUE(captioned) << "no row \"base: \"";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("wizard-upload-progress")).isEmpty());
    ASSERT_TRUE(waitFor([&] { return accepted.count() == 1; }, 60000)) << "the upload never ended the wizard";
    ASSERT_EQ(uploads->bars().size(), 1);
    EXPECT_EQ(uploads->bars().first()->value(), 100);

    EXPECT_EQ(countCalls("createEntry", since), 1);
    // Counts transfers as well as creations: a second click that got through would show in either
    // number.
    EXPECT_EQ(countCalls("startTransfer", since), 1);

    // Only the image's plain name went to the master.
    const auto sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(lastCreated(since));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->disks.size(), 1);
    EXPECT_EQ(sent->disks.front().type, QStringLiteral("upload"));
    EXPECT_EQ(sent->disks.front().target, QStringLiteral("base.qcow2"));
    EXPECT_EQ(sent->disks.front().format, QStringLiteral("qcow2"));

    // The image landed whole under the stand-in's disks, a qcow2 image still.
    QString landed;
    // The stored name is not known, so every file under the server's directory may be looked at.
    // The path and length are compared first, so that just files of the right size are opened and
    // hashed, and the search ends at the first match.
    QDirIterator it(live->server().directory(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext() && landed.isEmpty()) {
        const QString path = it.next();
        QFile file(path);
        if (path.contains(QStringLiteral("/disks/")) && file.size() == imageFile.size()
            && file.open(QIODevice::ReadOnly)
            && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) == imageHash)
            landed = path;
    }
    ASSERT_FALSE(landed.isEmpty()) << "no image with the same SHA-256 under the stand-in's disks";
    // Once in, the disk's size is the image's virtual size, not its byte count.
    EXPECT_TRUE(waitFor([&] {
        // The expected size is in bytes, 3 * 1024 * 1024 = 3145728, unlike the whole GiB the
        // wizard works with. Size and disk count are part of the test because the default name
        // alone may fit a domain that another test made.
        for (auto* entry : catalog->getEntities()) {
            auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
            if (domain && domain->getShortName() == QStringLiteral("Default domain") && domain->getDisks().size() == 1
                && domain->getDisks().front().size == 3 * 1024 * 1024)
                return true;
        }
        return false;
    })) << "the new domain's disk never took the image's 3 MiB";
    QProcess info;
    info.start(qemuImg, {"info", "--output=json", landed});
    // qemu-img runs as a process of its own; its output is read after it has ended, so that the
    // JSON is complete.
    ASSERT_TRUE(info.waitForFinished(30000)) << "qemu-img info did not end within 30 s";
    EXPECT_TRUE(info.readAllStandardOutput().contains("\"format\": \"qcow2\""));
}

TEST_F(EntryMakerLive, FailedUploadIsSaidOnceAndClosingRaisesNoBox)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList images = twoImages(folder);
    auto dialog = domainUploading(images);
    ASSERT_TRUE(dialog);

    // One of the two uploads is refused when it starts.
    live->addFault(std::string(), "startTransfer", StandinControl::FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                   "disk full");
    bool plain = false;
    auto failure = answerBox(&plain);
    dialog->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return dialog->pageHolder()->uploadPage() != nullptr; })) << "no upload page";
    Qsv::DiskUploadProgressPage* uploads = dialog->pageHolder()->uploadPage();
    QStringList rows;
    for (QLabel* label : uploads->findChildren<QLabel*>())
        if (label->text().endsWith(QStringLiteral(": ")))
            rows << label->text();
    // One row per upload, in disk order, named after the image file without its last extension:
    // "extra.disk.raw" gives "extra.disk: ". Which of the two gets the refusal is left open.
    EXPECT_EQ(rows, (QStringList{"base: ", "extra.disk: "}));
    ASSERT_TRUE(waitFor([&] { return failure->answered(); }, 30000)) << "no box for the failed upload";
    EXPECT_EQ(failure->title(), QStringLiteral("Error while uploading disk"));
    EXPECT_TRUE(failure->text().contains(QStringLiteral("disk full"))) << failure->text().toStdString();
    EXPECT_TRUE(plain);
    // The refusal of one upload must not stop the other, so the list of unfinished ones has to run
    // empty: the failed one counts as finished too.
    ASSERT_TRUE(waitFor([&] { return uploads->unfinishedUploads().isEmpty(); }, 30000)) << "the other upload hung";
    int full = 0;
    for (QProgressBar* bar : uploads->bars())
        full += bar->value() == 100;
    // Adds a bool per bar: the upload that went through stands at 100 and the refused one does
    // not, so the sum is 1.
    EXPECT_EQ(full, 1);
    EXPECT_TRUE(dialog->isVisible()) << "the wizard closed over a failed upload";
    EXPECT_EQ(dialog->result(), 0);

    // Closed now: nothing was left running, so nothing more is said.
    dialog.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(boxShown());
}

TEST_F(EntryMakerLive, ClosingWhileTheMasterWorksDropsTheReplies)
{
    // While the creation runs.
    live->addFault(std::string(), "createEntry", StandinControl::FaultKind::Delay, 1, 1000);
    auto dialog = openWizard(QStringLiteral("Diode"));
    ASSERT_TRUE(showsPage(*dialog, "Qsv::GeneralPage"));
    dialog->nextButton()->click();
    // True straight after the click, so the dialog is destroyed below while its creation is still
    // under way.
    ASSERT_TRUE(dialog->pageHolder()->isBusy());
    dialog.reset();
    // Closing the wizard does not undo the request: the master still makes the diode. Waiting for
    // it also makes sure the creation is over before the look for a box.
    EXPECT_TRUE(waitFor([&] { return catalogHas(QStringLiteral("Default diode")); }))
        << "the master never made the diode";
    QCoreApplication::processEvents();
    EXPECT_FALSE(boxShown());

    // While an upload runs: no box while the wizard goes.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile image(folder.filePath(QStringLiteral("slow.raw")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.resize(1 << 20));
    image.close();
    dialog = domainUploading({image.fileName()});
    ASSERT_TRUE(dialog);
    // Queued once the wizard stands on its last step, so the delay meets the write of this upload.
    live->addFault(std::string(), "writeFile", StandinControl::FaultKind::Delay, 1, 1500);
    const long long since = live->lastSeq();
    dialog->nextButton()->click();
    // An upload page alone would not prove that data is on its way. A recorded writeFile does, and
    // its delay keeps the upload unfinished for the lines that follow.
    ASSERT_TRUE(waitFor([&] { return countCalls("writeFile", since) > 0; })) << "the upload never began";
    ASSERT_EQ(dialog->pageHolder()->uploadPage()->unfinishedUploads(), QStringList{"slow"});
    dialog.reset();
    // Looks right after the dialog is gone, without turning the event loop: a box raised while the
    // wizard was being destroyed would be caught here.
    EXPECT_FALSE(boxShown());
}

} // namespace
