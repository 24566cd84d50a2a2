// The disk, CD-ROM and small pages in the properties dialog against the live stand-in
// behind the real router, on a real display: the test plays the opener (a dialog over a
// duplicate, the catalog's real updateEntry on entryValidated) and reads the master's
// call log.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entryproperties/diskpage.h"
#include "gui/shared/widgets/entryproperties/domainisopage.h"
#include "gui/shared/widgets/entryproperties/inputpage.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wireentry.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using TestSupport::waitFor;

class DevicePagesLive : public CorvanelTest::ClientSuite<DevicePagesLive>
{
protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        session = RightsTest::loadAdmin(*live);
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use
        // session and catalog without checking them.
        ASSERT_TRUE(session);
        catalog = session->entityEntryCatalog();
        ASSERT_TRUE(catalog);
    }
    void TearDown() override
    {
        // The edge entries go, so the seed stays as the other tests know it.
        for (qlonglong id : added) {
            // An entry that has already left the cache is skipped.
            if (QsmClient::EntityEntry* entry = catalog->entityEntryById(id))
                catalog->deleteEntity(id, entry->getParentID(), true);
        }
        live->control()->releaseDropped();
        // A fault that a failed test never reached must not hit a call of the next test.
        live->resetFaults();
        // The reverse of SetUp(): the session ends while the base fixture is still up.
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // find() plus a recorded failure. ADD_FAILURE() does not stop the test, so callers still have
    // to check for null.
    QsmClient::EntityEntry* cached(const QString& name) const
    {
        QsmClient::EntityEntry* entry = find(name);
        if (!entry)
            ADD_FAILURE() << "no catalog entry " << name.toStdString();
        return entry;
    }
    // Opens the dialog over a duplicate, as the openers do, on the page of `pageClass`
    // behind the page button `button` (the first page without one); every Apply sends the
    // duplicate through the real updateEntry.
    std::unique_ptr<Qsv::EntryPropertiesDialog> open(const QString& name, const QString& button, const char* pageClass)
    {
        QsmClient::EntityEntry* entry = cached(name);
        if (!entry)
            return nullptr;
        // The copy gets a member of the fixture as its owner, so it outlives the dialog, which
        // does not own its item.
        auto* copy = entry->duplicateCatalogItem(&owner);
        // Neither read-only nor defined, so no row is locked for one of these two reasons.
        auto dialog = std::make_unique<Qsv::EntryPropertiesDialog>(copy, nullptr, false, false);
        QObject::connect(dialog.get(), &Qsv::EntryPropertiesDialog::entryValidated, dialog.get(), [this, copy] {
            // A further duplicate goes to the catalog, which leaves the item the dialog works on
            // untouched.
            catalog->updateEntityEntry(qobject_cast<QsmClient::EntityEntry*>(copy->duplicateCatalogItem(nullptr)), 0);
        });
        // show() instead of exec() keeps control in the test. The page is created only after the
        // master has answered, hence the wait.
        dialog->show();
        if (!waitFor([&] { return dialog->currentPage() != nullptr; })) {
            ADD_FAILURE() << "no first page for " << name.toStdString();
            return nullptr;
        }
        // Without a button the first page will do; pageClass is not looked at then and may be
        // null.
        if (button.isEmpty())
            return dialog;
        for (QToolButton* each : dialog->pageList()->buttons()) {
            if (each->text() == button)
                each->click();
        }
        if (!waitFor([&] { return shows(*dialog, pageClass); })) {
            ADD_FAILURE() << "no page " << pageClass << " behind \"" << button.toStdString() << "\"";
            return nullptr;
        }
        return dialog;
    }
    // Compares the exact class name, namespace included, so a page of a derived class does not
    // match. While the dialog waits for the master there is no current page, which counts as not
    // shown.
    static bool shows(const Qsv::EntryPropertiesDialog& dialog, const char* pageClass)
    {
        return dialog.currentPage() && QByteArray(dialog.currentPage()->metaObject()->className()) == pageClass;
    }
    // Finds a row's editor through its label, whose buddy is the widget it belongs to. The caption
    // has to match to the character, as in "Source: " with its trailing blank. The first label
    // that fits decides; the result is null when none fits or when that label has no buddy.
    static QWidget* field(QWidget* page, const QString& caption)
    {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == caption)
                return label->buddy();
        return nullptr;
    }
    // Compares whole texts of labels only, and a label counts even if it is not visible at the
    // moment.
    static bool hasText(QWidget* page, const QString& text)
    {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    }
    // The entry of the last updateEntry after `since`, as the master received it.
    std::shared_ptr<Qsm::EntityEntry> lastUpdate(long long since)
    {
        // Each further updateEntry overwrites the result, so the last one stands. It ends as null
        // when there was no such call or when the last one carried something other than an
        // EntityEntry.
        std::shared_ptr<Qsm::EntityEntry> entry;
        for (const auto& call : live->calls(since)) {
            if (call.operation == "updateEntry") {
                // Decoding the logged parameters gives an object of its own, so the tests judge
                // what went over the wire and not the client's cached entry.
                entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(
                    CorvanelTest::decodeEncaps<std::shared_ptr<Qsm::Entry>>(live->control()->ice_getCommunicator(),
                                                                            call.params));
            }
        }
        return entry;
    }
    std::shared_ptr<Qsm::EntityEntry> applyAndRead(Qsv::EntryPropertiesDialog& dialog)
    {
        // Taken before the click, so that no call made by Apply is missed and no earlier update is
        // mistaken for it.
        const long long since = live->lastSeq();
        dialog.applyButton()->click();
        // A page that refuses its values keeps the dialog from sending anything; the wait then
        // runs out and the result is null.
        if (!waitFor([&] { return lastUpdate(since) != nullptr; })) {
            ADD_FAILURE() << "no updateEntry after Apply";
            return nullptr;
        }
        return lastUpdate(since);
    }
    // The stand-in's image of a disk, by file name under its storage.
    // The cached entry named `name`, or null.
    QsmClient::EntityEntry* find(const QString& name) const
    {
        // The comparison is exact, and with two entries of one name the first in the catalog's
        // order is returned.
        for (auto* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    }
    // A copy of the seeded `model` named `name`, edited by `edit` and added through the
    // catalog's real addEntry in the model's folder; the cached entry once announced.
    template<class Slice>
    QsmClient::EntityEntry* addEdge(const QString& model, const QString& name, const std::function<void(Slice&)>& edit)
    {
        QsmClient::EntityEntry* seed = cached(model);
        if (!seed)
            return nullptr;
        auto* copy = qobject_cast<QsmClient::EntityEntry*>(seed->duplicateCatalogItem(nullptr));
        // The shared pointer keeps the slice alive beyond the copy, which is deleted on both ways
        // out below.
        auto slice = std::dynamic_pointer_cast<Slice>(copy->entityEntry());
        // Null when the model is of another kind than the template argument, for example a switch
        // edited as a DomainEntry.
        if (!slice) {
            ADD_FAILURE() << model.toStdString() << " is not of the edited kind";
            delete copy;
            return nullptr;
        }
        // Drops the seed's identity, so the new entry is not taken for the one it was copied from.
        slice->id = 0;
        slice->uuid = QUuid();
        slice->shortName = slice->longName = name;
        // Runs after the identity and the names are reset, so the edit has the last word on every
        // field.
        edit(*slice);
        catalog->addEntry(slice);
        delete copy;
        // addEntry() does not give the entry back; it appears in the cache once the master has
        // announced it.
        if (!waitFor([&] { return find(name) != nullptr; })) {
            ADD_FAILURE() << "the master never announced " << name.toStdString();
            return nullptr;
        }
        // Recorded here because the id is known only now; TearDown() deletes by it.
        added.append(find(name)->getID());
        return find(name);
    }
    // Every page of the dialog shown in turn: none refuses to be left untouched.
    static bool visitEveryPage(Qsv::EntryPropertiesDialog& dialog, QStringList* shown)
    {
        for (QToolButton* each : dialog.pageList()->buttons()) {
            // Clicking the next button also validates the page being left, and that pass is where
            // a stored value could change. The page shown last gets its pass from Apply.
            each->click();
            if (!waitFor([&] { return dialog.currentPage() && dialog.currentPage()->isVisible(); })) {
                ADD_FAILURE() << "no page behind \"" << each->text().toStdString() << "\"";
                return false;
            }
            *shown << QString::fromLatin1(dialog.currentPage()->metaObject()->className());
        }
        return true;
    }
    // Turns an entry into its wire bytes so that two entries can be compared whole: a field that
    // no test names still shows up as a difference.
    CorvanelTest::Bytes encoded(const std::shared_ptr<Qsm::Entry>& entry) const
    {
        return CorvanelTest::encodeEncaps(live->control()->ice_getCommunicator(), entry);
    }
    QByteArray standinImage(const QString& fileName) const
    {
        QDirIterator it(live->server().directory(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName() == fileName && path.contains(QStringLiteral("/disks/"))) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    return file.readAll();
            }
        }
        return QByteArray();
    }

    QsmClient::Session* session = nullptr;
    QsmClient::EntityEntryCatalog* catalog = nullptr;
    // Owner of the copies that open() makes; it lives as long as the fixture.
    QObject owner;
    QList<qlonglong> added;
};

// Types the destination into the real file dialog and accepts it.
TestSupport::ModalAnswer* typeDestination(const QString& path, std::unique_ptr<TestSupport::ModalAnswer>& holder)
{
    // Has to be armed before the click that opens the file dialog: the dialog runs its own event
    // loop inside that click, and this answer is what closes it. `holder` owns the answer, the
    // returned pointer only refers to it, and a second call replaces the first answer.
    holder = std::make_unique<TestSupport::ModalAnswer>(
        QString(), [](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
        [path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select destination file"));
            // Typed keys go through the completion, which selects the folders it walks
            // through: the path goes in as the dialog's own selection instead.
            dialog->selectFile(path);
            // Shows that the path was taken over whole before the dialog is accepted.
            EXPECT_EQ(dialog->selectedFiles(), QStringList{path});
            // The Save button follows the file system model, which loads later: accept
            // as the button does.
            static_cast<QDialog*>(dialog)->accept();
            // accept() is protected in QFileDialog, hence the cast to the base class above. The
            // call is virtual and still runs the file dialog's own checks, which can leave it
            // open.
            EXPECT_FALSE(dialog->isVisible()) << "the file dialog stayed open";
        });
    return holder.get();
}

// Runs one download to its end and then one that the master refuses, both from the same tab. The
// first is judged by the saved file, the second by the error text, the missing file and the button
// that can be used again.
TEST_F(DevicePagesLive, DiskPageDownloadsTheImageAndReportsARefusal)
{
    auto dialog = open(QStringLiteral("debian-server"), QStringLiteral("Disks"), "Qsv::DiskPage");
    ASSERT_TRUE(dialog);
    auto* page = qobject_cast<Qsv::DiskPage*>(dialog->currentPage());
    ASSERT_EQ(page->container()->tabText(0), QStringLiteral("Disk 0"));
    auto* tab = qobject_cast<Qsv::DiskSubPage*>(page->container()->widget(0));
    ASSERT_TRUE(tab);
    EXPECT_TRUE(hasText(tab, QStringLiteral("64.00 KiB / 8.00 GiB")));
    ASSERT_TRUE(tab->downloadButton()->isVisible());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The name contains blanks, so a path cut at one of them would show.
    const QString destination = folder.filePath(QStringLiteral("copy of debian-server.qcow2"));
    // The first chunk read waits a while, so the busy bar can be seen.
    live->addFault(std::string(), "readChunk", StandinControl::FaultKind::Delay, 1, 2000);
    std::unique_ptr<TestSupport::ModalAnswer> typing;
    typeDestination(destination, typing);
    // Armed before the click, because the end box can come up during any of the waits below.
    TestSupport::ModalAnswer success(QStringLiteral("OK"),
                                     [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; });
    tab->downloadButton()->click();
    // The file dialog has come and gone inside click(), so no wait is needed here.
    EXPECT_TRUE(typing->answered());
    ASSERT_TRUE(waitFor([&] { return tab->progressBar()->isVisible(); })) << "no busy bar";
    // While the transfer runs, the button cannot start a second one from this tab.
    EXPECT_FALSE(tab->downloadButton()->isEnabled());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("entryproperties-disk-download")).isEmpty());
    // The longer limit covers the delayed chunk as well as the rest of the transfer.
    ASSERT_TRUE(waitFor([&] { return success.answered(); }, 30000)) << "no end box";
    EXPECT_EQ(success.title(), QStringLiteral("Success"));
    EXPECT_EQ(success.text(), QStringLiteral("File %1 successfully downloaded").arg(destination));
    EXPECT_TRUE(waitFor([&] { return tab->downloadButton()->isEnabled(); }));
    EXPECT_FALSE(tab->progressBar()->isVisible());
    QFile copy(destination);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray image = standinImage(QStringLiteral("debian-server.qcow2"));
    // Ruled out first, since an empty copy would otherwise match an empty image.
    ASSERT_FALSE(image.isEmpty()) << "no stand-in image";
    // Comparing hashes keeps a failure message to two short hex strings instead of two whole
    // images.
    EXPECT_EQ(QCryptographicHash::hash(copy.readAll(), QCryptographicHash::Sha256).toHex(),
              QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

    // A refused request: said, and the button comes back.
    live->addFault("entityCatalog", "downloadDisk", StandinControl::FaultKind::Fail, 1, 0, "::Qsm::QsmError",
                   "no transfer");
    const QString second = folder.filePath(QStringLiteral("second.qcow2"));
    typeDestination(second, typing);
    TestSupport::ModalAnswer error(QStringLiteral("OK"),
                                   [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; });
    tab->downloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return error.answered(); }, 30000)) << "no error box";
    EXPECT_EQ(error.title(), QStringLiteral("Error"));
    EXPECT_EQ(error.text(), QStringLiteral("Download of debian-server.qcow2 to %1 failed").arg(second));
    EXPECT_TRUE(tab->downloadButton()->isEnabled());
    // The refusal must not leave an empty or partial file at the chosen place.
    EXPECT_FALSE(QFile::exists(second));
}

// Pushes the lock as a signal from the master's side, so no real export has to run, and checks a
// dialog that is opened while the lock holds.
TEST_F(DevicePagesLive, LockedEntryOffersNoDownload)
{
    QsmClient::EntityEntry* entry = cached(QStringLiteral("debian-server"));
    ASSERT_TRUE(entry);
    CatalogTest::pushSignal(*live, "entityCatalog", "entryLocked", qlonglong(entry->getID()),
                            int(Qsm::LockType::Exporting));
    // The signal arrives asynchronously. open() works on a copy of the cached entry, so the lock
    // has to be there before the copy is made.
    ASSERT_TRUE(waitFor([&] { return entry->isLocked(); })) << "the lock never came";
    {
        // The enclosing block closes the dialog before the unlock is pushed, so the page sees the
        // locked state only.
        auto dialog = open(QStringLiteral("debian-server"), QStringLiteral("Disks"), "Qsv::DiskPage");
        ASSERT_TRUE(dialog);
        auto* tab = qobject_cast<Qsv::DiskSubPage*>(
            qobject_cast<Qsv::DiskPage*>(dialog->currentPage())->container()->widget(0));
        ASSERT_TRUE(tab);
        EXPECT_FALSE(tab->downloadButton()->isVisible());
    }
    // The entry belongs to the seed and is opened by other tests too, so the lock must not stay.
    CatalogTest::pushSignal(*live, "entityCatalog", "entryUnlocked", qlonglong(entry->getID()));
    EXPECT_TRUE(waitFor([&] { return !entry->isLocked(); })) << "the unlock never came";
}

// Covers a stored image that the iso manager does not offer, and an image that comes and goes
// while the page is open. The first dialog is applied untouched; a second one follows the added
// image through its selection and removal.
TEST_F(DevicePagesLive, CdromPageFollowsTheIsoManagerAndKeepsAnUnlistedImage)
{
    auto dialog = open(QStringLiteral("windows-desktop"), QStringLiteral("CD ROMs"), "Qsv::DomainIsoPage");
    ASSERT_TRUE(dialog);
    auto* page = qobject_cast<Qsv::DomainIsoPage*>(dialog->currentPage());
    auto* tab = qobject_cast<Qsv::DomainIsoSubPage*>(page->container()->widget(0));
    ASSERT_TRUE(tab);
    auto* source = qobject_cast<QComboBox*>(field(tab, QStringLiteral("Source: ")));
    auto* connected = qobject_cast<QCheckBox*>(field(tab, QStringLiteral("Connected: ")));
    // The casts give null for a missing row as well as for an editor of another kind.
    ASSERT_TRUE(source && connected);
    QStringList items;
    for (int i = 0; i < source->count(); ++i)
        items << source->itemText(i);
    // "install.iso" is no offered image: it is kept, after the offered ones, and shown.
    EXPECT_EQ(items, (QStringList{"", "local:/alpine-virt-3.19.iso", "local:/debian-12-netinst.iso",
                                  "local:/tools.iso", "install.iso"}));
    // Row 4 is the fifth one, after the empty row and three offered images.
    EXPECT_EQ(source->currentIndex(), 4);
    // The index alone does not tell what the user sees, so the painted text is checked as well.
    EXPECT_TRUE(Qsv::Test::paintsText(source, QStringLiteral("install.iso")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("entryproperties-cdrom")).isEmpty());

    // Untouched, the unlisted image goes back as it was.
    const auto kept = std::dynamic_pointer_cast<Qsm::DomainEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->cdroms.size(), 1);
    EXPECT_EQ(kept->cdroms.front().source, QStringLiteral("install.iso"));
    EXPECT_EQ(kept->cdroms.front().target, QStringLiteral("xvda"));

    // The Apply closed the first dialog, so a new one is needed. The assignment destroys the old
    // dialog together with its widgets, which is why the tab and both editors are fetched again.
    dialog = open(QStringLiteral("windows-desktop"), QStringLiteral("CD ROMs"), "Qsv::DomainIsoPage");
    ASSERT_TRUE(dialog);
    tab = qobject_cast<Qsv::DomainIsoSubPage*>(
        qobject_cast<Qsv::DomainIsoPage*>(dialog->currentPage())->container()->widget(0));
    source = qobject_cast<QComboBox*>(field(tab, QStringLiteral("Source: ")));
    connected = qobject_cast<QCheckBox*>(field(tab, QStringLiteral("Connected: ")));
    CatalogTest::pushSignal(*live, "isoManager", "isoAdded", QStringLiteral("local:/Added.iso"));
    ASSERT_TRUE(waitFor([&] { return source->count() == 6; })) << "the added image never came";
    // With five rows before, the new image lands at index 5, behind the kept "install.iso": an
    // open page appends what arrives and does not sort it in.
    EXPECT_EQ(source->itemText(5), QStringLiteral("local:/Added.iso"));
    source->setCurrentIndex(source->findText(QStringLiteral("local:/debian-12-netinst.iso")));
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // test emits it itself.
    Q_EMIT source->activated(source->currentIndex());
    // Unchecked between the two choices, so the check below can pass only if choosing an image
    // sets it again.
    connected->setChecked(false);
    source->setCurrentIndex(source->findText(QStringLiteral("local:/Added.iso")));
    Q_EMIT source->activated(source->currentIndex());
    EXPECT_TRUE(connected->isChecked()) << "choosing an image connects it";
    CatalogTest::pushSignal(*live, "isoManager", "isoRemoved", QStringLiteral("local:/Added.iso"));
    ASSERT_TRUE(waitFor([&] { return source->count() == 5; })) << "the removal never came";
    // The removed image was the selected one: the box falls back to the empty row and the drive
    // counts as disconnected.
    EXPECT_EQ(source->currentIndex(), 0);
    EXPECT_FALSE(connected->isChecked());
}

// The gate is applied twice, first untouched with a stored network that no gate offers, then with
// another network chosen, and is put back afterwards. The wire is only looked at, so it needs no
// restoring.
TEST_F(DevicePagesLive, GateAndWirePagesOverTheSeed)
{
    auto dialog = open(QStringLiteral("lab-gate"), QStringLiteral("Network"), "Qsv::TopologyGatePage");
    ASSERT_TRUE(dialog);
    auto* network = qobject_cast<QComboBox*>(field(dialog->currentPage(), QStringLiteral("Network")));
    ASSERT_TRUE(network);
    QStringList gates;
    for (int i = 0; i < network->count(); ++i)
        gates << network->itemText(i);
    // The stored network is no gate's: kept, after the offered ones, and shown.
    EXPECT_EQ(gates, (QStringList{"campus-uplink", "lab-link", "lab-gate"}));
    EXPECT_EQ(network->currentIndex(), 2);
    EXPECT_TRUE(Qsv::Test::paintsText(network, QStringLiteral("lab-gate")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("entryproperties-gate")).isEmpty());
    auto sent = std::dynamic_pointer_cast<Qsm::TopologyGateEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(sent) << "an unknown network can be applied";
    EXPECT_EQ(sent->networkName, QStringLiteral("lab-gate"));

    dialog = open(QStringLiteral("lab-gate"), QStringLiteral("Network"), "Qsv::TopologyGatePage");
    ASSERT_TRUE(dialog);
    network = qobject_cast<QComboBox*>(field(dialog->currentPage(), QStringLiteral("Network")));
    network->setCurrentIndex(network->findText(QStringLiteral("campus-uplink")));
    Q_EMIT network->activated(network->currentIndex());
    sent = std::dynamic_pointer_cast<Qsm::TopologyGateEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->networkName, QStringLiteral("campus-uplink"));
    // The seed back for the other tests.
    ASSERT_TRUE(waitFor([&] {
        // Looked up afresh on each poll, so no pointer to a cached entry is held while the update
        // comes in.
        auto* gate = qobject_cast<QsmClient::TopologyGateEntry*>(cached(QStringLiteral("lab-gate")));
        return gate && gate->getNetworkName() == QStringLiteral("campus-uplink");
    })) << "the catalog never took the new network";
    auto* back = qobject_cast<QsmClient::TopologyGateEntry*>(
        cached(QStringLiteral("lab-gate"))->duplicateCatalogItem(nullptr));
    back->validateNetworkName(QStringLiteral("lab-gate"));
    catalog->updateEntityEntry(back, 0);

    auto wire = open(QStringLiteral("adsl"), QStringLiteral("Network"), "Qsv::WirePage");
    ASSERT_TRUE(wire);
    const QList<QSpinBox*> spins = wire->currentPage()->findChildren<QSpinBox*>();
    // The boxes are addressed by their position among the page's children, so the count is
    // asserted before the indexes 6 and 7 are used. A row added to the page shifts them.
    ASSERT_EQ(spins.size(), 10);
    EXPECT_EQ(spins.at(6)->value(), 2500);
    EXPECT_EQ(spins.at(7)->value(), 125);
    EXPECT_TRUE(hasText(wire->currentPage(), QStringLiteral("L→R")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(wire.get(), QStringLiteral("entryproperties-wire")).isEmpty());
}

// Entries with values the pages cannot offer, made through the real addEntry: visiting
// every page and applying untouched sends each back as the master stored it. Two values
// are the pages' own on purpose: a domain without inputs gets its default input on the
// first pass, and a vmware domain copied from a kvm one loses HyperV.
TEST_F(DevicePagesLive, UntouchedApplySendsEdgeEntriesBackUnchanged)
{
    using Domain = Qsm::DomainEntry;
    // One edge entry: how to add it and what should come back. `expected` does nothing by default,
    // for entries that return unchanged; a case with a deliberate difference applies it to the
    // expected entry.
    struct Case
    {
        QString name;
        std::function<QsmClient::EntityEntry*()> add;
        std::function<void(Qsm::EntityEntry&)> expected = [](Qsm::EntityEntry&) {};
    };
    // Returns a function and adds nothing yet, so each entry is made only when its case is
    // reached. The name and the edit are captured by value, because the function runs after this
    // call has ended.
    const auto domain = [this](const QString& name, std::function<void(Domain&)> edit) {
        return [this, name, edit] { return addEdge<Domain>(QStringLiteral("windows-desktop"), name, edit); };
    };
    const std::vector<Case> cases{
        {QStringLiteral("edge-vmware"),
         domain(QStringLiteral("edge-vmware"),
                [](Domain& d) {
                    d.type = QStringLiteral("vmware");
                    d.cdroms.clear();
                }),
         // HyperV is for kvm alone: the motherboard page writes it off on any other type.
         [](Qsm::EntityEntry& e) { dynamic_cast<Domain&>(e).hyperVEnlightenments = false; }},
        {QStringLiteral("edge-two-cdroms"),
         domain(QStringLiteral("edge-two-cdroms"),
                [](Domain& d) {
                    // Both copies are taken from the old list before the new one replaces it. They
                    // start out equal and are told apart by the lines below.
                    d.cdroms = {d.cdroms.value(0), d.cdroms.value(0)};
                    d.cdroms[0].target = QStringLiteral("xvda");
                    d.cdroms[1].target = QStringLiteral("xvdb");
                    d.cdroms[1].source = QStringLiteral("local:/debian-12-netinst.iso");
                })},
        {QStringLiteral("edge-unoffered"),
         domain(QStringLiteral("edge-unoffered"),
                [](Domain& d) {
                    d.cdroms.clear();
                    // None of these four values is one the pages offer, so each row has to keep
                    // the stored value and hand it back.
                    d.graphics.keymap = QStringLiteral("tlh");
                    d.video.modelType = QStringLiteral("bochs");
                    d.usbControllerType = QStringLiteral("USB 9");
                    d.usbRedirectionCount = 150;
                })},
        {QStringLiteral("edge-no-inputs"),
         domain(QStringLiteral("edge-no-inputs"),
                [](Domain& d) {
                    d.cdroms.clear();
                    d.inputs.clear();
                }),
         [](Qsm::EntityEntry& e) {
             dynamic_cast<Domain&>(e).inputs = {Qsm::Input{QStringLiteral("tablet"), QStringLiteral("usb")}};
         }},
        {QStringLiteral("edge-machine-rows"),
         domain(QStringLiteral("edge-machine-rows"),
                [](Domain& d) {
                    d.cdroms.clear();
                    d.vCpu = 64;
                    d.memory = 1000000;
                    d.clock.type = Qsm::ClockType::Offset;
                    // 150 days of 86400 seconds plus 5 make 12960005 seconds. A page that rounded
                    // to whole minutes or days would lose the odd 5.
                    d.clock.seconds = 150LL * 86400 + 5;
                })},
        // Cards keyed 3, 7 and 9 come back keyed by their tab, named after it, and the
        // boot order follows the names.
        {QStringLiteral("edge-cards"),
         domain(QStringLiteral("edge-cards"),
                [](Domain& d) {
                    d.cdroms.clear();
                    // Serves as the template for all three cards, so whatever the loop does not
                    // set stays as in the seed's first card. The model therefore needs at least
                    // one card.
                    Qsm::Netcard card = d.netcards.first();
                    d.netcards.clear();
                    const QStringList names{"eth3", "eth1", "lan"};
                    const QList<qlonglong> keys{3, 7, 9};
                    for (int i = 0; i < 3; ++i) {
                        card.index = keys.at(i);
                        card.name = names.at(i);
                        card.macAddress = QStringLiteral("52:54:00:20:00:0%1").arg(i);
                        card.text = QStringLiteral("card %1").arg(i);
                        d.netcards.insert(keys.at(i), card);
                    }
                    d.bootOrder = {QStringLiteral("lan"), QStringLiteral("vda")};
                }),
         [](Qsm::EntityEntry& e) {
             auto& d = dynamic_cast<Domain&>(e);
             // The map lists its cards by ascending key, so the keys 3, 7 and 9 become 0, 1 and 2,
             // and the names eth3, eth1 and lan become eth0, eth1 and eth2.
             const QList<Qsm::Netcard> cards = d.netcards.values();
             d.netcards.clear();
             for (int i = 0; i < cards.size(); ++i) {
                 Qsm::Netcard card = cards.at(i);
                 card.index = i;
                 card.name = QStringLiteral("eth%1").arg(i);
                 d.netcards.insert(i, card);
             }
             // "lan" was the card with key 9 and is now the third, eth2; "vda" names no card and
             // stays.
             d.bootOrder = {QStringLiteral("eth2"), QStringLiteral("vda")};
         }},
        {QStringLiteral("edge-120-ports"),
         [this] {
             return addEdge<Qsm::SwitchEntry>(QStringLiteral("hub"), QStringLiteral("edge-120-ports"),
                                              [](Qsm::SwitchEntry& sw) {
                                                  sw.isHub = false;
                                                  sw.ports = 120;
                                                  Qsm::Vlan zero;
                                                  zero.id = 0;
                                                  // Puts the ports 0 to 119 into the VLAN, so its port
                                                  // list agrees with the port count set above.
                                                  for (int port = 0; port < 120; ++port)
                                                      zero.ports.insert(port, Qsm::PortTag::Untagged);
                                                  sw.vlan = {{0, zero}};
                                              });
         }},
        {QStringLiteral("edge-wire"),
         [this] {
             return addEdge<Qsm::WireEntry>(QStringLiteral("adsl"), QStringLiteral("edge-wire"), [](Qsm::WireEntry& w) {
                 w.mtuLR = w.mtuRL = 9000;
                 w.delayLR = w.delayRL = 1500;
             });
         }},
    };
    for (const Case& each : cases) {
        // Adds the case's name to each failure of this round, including those recorded inside the
        // helpers.
        SCOPED_TRACE(each.name.toStdString());
        QsmClient::EntityEntry* entry = each.add();
        ASSERT_TRUE(entry);
        // Cloned before the dialog opens, so nothing done there can change the expectation. The
        // baseline is the entry as the catalog holds it after the announcement, with its new id,
        // and not as the edit wrote it.
        auto expected = std::dynamic_pointer_cast<Qsm::EntityEntry>(entry->entityEntry()->ice_clone());
        each.expected(*expected);
        // The first page is enough, since the pages are all visited next.
        auto dialog = open(each.name, QString(), nullptr);
        ASSERT_TRUE(dialog);
        QStringList shown;
        ASSERT_TRUE(visitEveryPage(*dialog, &shown));
        const auto sent = applyAndRead(*dialog);
        ASSERT_TRUE(sent);
        // A difference in bytes does not tell which page caused it, so the message lists the pages
        // that were shown.
        EXPECT_EQ(encoded(sent), encoded(expected)) << "pages: " << shown.join(", ").toStdString();
    }
}

// The offered images sort ignoring case: "Zeta" after "tools", "alpha2" before "alpine".
TEST_F(DevicePagesLive, CdromImagesSortIgnoringCase)
{
    QsmClient::IsoManager* isos = session->isoManager();
    ASSERT_TRUE(isos);
    // In a plain comparison a capital Z sorts before every small letter, so "Zeta" in last place
    // among the offered images shows that case is ignored.
    CatalogTest::pushSignal(*live, "isoManager", "isoAdded", QStringLiteral("local:/Zeta.iso"));
    CatalogTest::pushSignal(*live, "isoManager", "isoAdded", QStringLiteral("local:/alpha2.iso"));
    // The manager has to know both images before the dialog opens, because only a newly built list
    // is sorted; images that reach an open page are appended.
    ASSERT_TRUE(waitFor([&] {
        return isos->getIsos().contains(QStringLiteral("local:/Zeta.iso"))
            && isos->getIsos().contains(QStringLiteral("local:/alpha2.iso"));
    })) << "the added images never came";
    auto dialog = open(QStringLiteral("windows-desktop"), QStringLiteral("CD ROMs"), "Qsv::DomainIsoPage");
    ASSERT_TRUE(dialog);
    auto* tab = qobject_cast<Qsv::DomainIsoSubPage*>(
        qobject_cast<Qsv::DomainIsoPage*>(dialog->currentPage())->container()->widget(0));
    ASSERT_TRUE(tab);
    auto* source = qobject_cast<QComboBox*>(field(tab, QStringLiteral("Source: ")));
    ASSERT_TRUE(source);
    QStringList items;
    for (int i = 0; i < source->count(); ++i)
        items << source->itemText(i);
    // The kept, unoffered "install.iso" after them.
    EXPECT_EQ(items,
              (QStringList{"", "local:/alpha2.iso", "local:/alpine-virt-3.19.iso", "local:/debian-12-netinst.iso",
                           "local:/tools.iso", "local:/Zeta.iso", "install.iso"}));
    // Closed first, so the removals do not run through an open page.
    dialog.reset();
    CatalogTest::pushSignal(*live, "isoManager", "isoRemoved", QStringLiteral("local:/Zeta.iso"));
    CatalogTest::pushSignal(*live, "isoManager", "isoRemoved", QStringLiteral("local:/alpha2.iso"));
    EXPECT_TRUE(waitFor([&] { return isos->getIsos().size() == 3; })) << "the added images stayed";
}

// In the dialog: moving the last of three drives first renames every target and the boot
// order in the sent entry; a bus change answered No asks once and sends the old bus; an
// input page emptied of its inputs refuses the Apply.
TEST_F(DevicePagesLive, DialogRenamesDrivesAsksForTheBusAndRefusesNoInput)
{
    ASSERT_TRUE(addEdge<Qsm::DomainEntry>(
        QStringLiteral("windows-desktop"), QStringLiteral("edge-three-cdroms"), [](Qsm::DomainEntry& d) {
            // Taken before the list is cleared. The three drives differ only in source and target:
            // a.iso on xvda, b.iso on xvdb and c.iso on xvdc.
            Qsm::Disk drive = d.cdroms.value(0);
            d.cdroms.clear();
            for (const char* each : {"a", "b", "c"}) {
                drive.source = QString::fromLatin1(each) + ".iso";
                drive.target = QStringLiteral("xvd") + QString::fromLatin1(each);
                d.cdroms.append(drive);
            }
            d.bootOrder = {QStringLiteral("vda"), QStringLiteral("xvdc"), QStringLiteral("xvdb")};
        }));
    auto dialog = open(QStringLiteral("edge-three-cdroms"), QStringLiteral("CD ROMs"), "Qsv::DomainIsoPage");
    ASSERT_TRUE(dialog);
    Qsv::SubPageContainer* drives = qobject_cast<Qsv::DomainIsoPage*>(dialog->currentPage())->container();
    ASSERT_EQ(drives->count(), 3);
    // The tabs a, b, c become c, a, b, and the targets are then given out by tab position.
    drives->tabBar()->moveTab(2, 0);
    auto sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(sent);
    QStringList targets;
    for (const Qsm::Disk& drive : sent->cdroms)
        targets << drive.source + "=" + drive.target;
    EXPECT_EQ(targets, (QStringList{"c.iso=xvda", "a.iso=xvdb", "b.iso=xvdc"}));
    // c.iso moved from xvdc to xvda and b.iso from xvdb to xvdc, so the boot order still names the
    // same drives in the same sequence, under their new targets.
    EXPECT_EQ(sent->bootOrder, (QStringList{"vda", "xvda", "xvdc"}));

    dialog = open(QStringLiteral("debian-server"), QStringLiteral("Disks"), "Qsv::DiskPage");
    ASSERT_TRUE(dialog);
    auto* tab = qobject_cast<Qsv::DiskSubPage*>(
        qobject_cast<Qsv::DiskPage*>(dialog->currentPage())->container()->widget(0));
    ASSERT_TRUE(tab);
    auto* bus = qobject_cast<QComboBox*>(field(tab, QStringLiteral("Bus")));
    ASSERT_TRUE(bus);
    // The change below needs a second bus to go to.
    ASSERT_GT(bus->count(), 1) << "the master offers one bus";
    const QString stored = bus->currentText();
    {
        TestSupport::ModalAnswer no(QStringLiteral("No"));
        // Accepts a box only after the first answer was given, so it catches a second question,
        // such as one raised by setting the box back to the old bus.
        TestSupport::ModalAnswer again(QStringLiteral("No"), [&no](QWidget*) { return no.answered(); });
        // Picks a bus other than the current one, whichever that is. The question is asked inside
        // this call, so both answers have to be armed before it.
        bus->setCurrentIndex(bus->currentIndex() == 0 ? 1 : 0);
        EXPECT_TRUE(no.answered());
        EXPECT_EQ(no.title(), QStringLiteral("Confirmation required"));
        EXPECT_FALSE(again.answered()) << "asked twice";
    }
    // Answering No has to restore the box itself, not only the value that is sent.
    EXPECT_EQ(bus->currentText(), stored);
    sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(sent);
    ASSERT_FALSE(sent->disks.isEmpty());
    EXPECT_EQ(sent->disks.front().bus, stored);

    dialog = open(QStringLiteral("debian-server"), QStringLiteral("Input"), "Qsv::InputPage");
    ASSERT_TRUE(dialog);
    Qsv::SubPageContainer* inputs = qobject_cast<Qsv::InputPage*>(dialog->currentPage())->container();
    // Closes tab 0 until none is left; the last close brings up the placeholder, which ends the
    // loop.
    while (!inputs->isEmptyTabShown()) {
        auto* close = qobject_cast<QAbstractButton*>(inputs->tabBar()->tabButton(0, QTabBar::RightSide));
        // A style may put the close buttons on the other side; the assert then ends a loop that
        // could make no progress.
        ASSERT_TRUE(close) << "no close button on the first input";
        QTest::mouseClick(close, Qt::LeftButton);
    }
    EXPECT_TRUE(hasText(inputs, Qsv::InputSubPage::emptyMessage()));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("entryproperties-input-refused")).isEmpty());
    // Taken before the refused Apply, so the count at the end covers both clicks.
    const long long since = live->lastSeq();
    dialog->applyButton()->click();
    // The same dialog and its page are used again below, so the refusal must leave them in place.
    EXPECT_TRUE(dialog->isVisible()) << "the dialog closed over an empty input list";
    // Nothing reaches the master: the next Apply's update is the first one after the refusal.
    QTest::mouseClick(inputs->addButton(), Qt::LeftButton);
    sent = std::dynamic_pointer_cast<Qsm::DomainEntry>(applyAndRead(*dialog));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->inputs.size(), 1);
    int updates = 0;
    // The comparison adds 1 for each updateEntry and 0 for other calls.
    for (const auto& call : live->calls(since))
        updates += call.operation == "updateEntry";
    EXPECT_EQ(updates, 1) << "the refused Apply sent the entry";
}

// The dialog closed while its download runs: the transfer still ends in the file, and
// nothing of the gone page shows a box or breaks.
TEST_F(DevicePagesLive, DownloadOutlivesTheClosedDialog)
{
    auto dialog = open(QStringLiteral("debian-server"), QStringLiteral("Disks"), "Qsv::DiskPage");
    ASSERT_TRUE(dialog);
    auto* tab = qobject_cast<Qsv::DiskSubPage*>(
        qobject_cast<Qsv::DiskPage*>(dialog->currentPage())->container()->widget(0));
    ASSERT_TRUE(tab);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath(QStringLiteral("closed.qcow2"));
    // Holds the transfer up long enough for the dialog to be destroyed while it is still running.
    live->addFault(std::string(), "readChunk", StandinControl::FaultKind::Delay, 1, 1500);
    std::unique_ptr<TestSupport::ModalAnswer> typing;
    typeDestination(destination, typing);
    tab->downloadButton()->click();
    EXPECT_TRUE(typing->answered());
    // Without this proof that the transfer has begun, the test might close the dialog before there
    // is anything to outlive it.
    ASSERT_TRUE(waitFor([&] { return tab->progressBar()->isVisible(); })) << "the download never began";
    // Destroys the page as well, so `tab` must not be used from here on.
    dialog.reset();

    // Here an answer would be the failure: this one only waits for a box that should not come, and
    // would close it rather than let it block the test.
    TestSupport::ModalAnswer box(QStringLiteral("OK"),
                                 [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; });
    const QByteArray image = standinImage(QStringLiteral("debian-server.qcow2"));
    ASSERT_FALSE(image.isEmpty()) << "no stand-in image";
    // With the dialog gone no widget can report the end, so the size of the file is watched
    // instead. Size alone says nothing about the content, which is compared at the end.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(destination).size() == image.size(); }, 30000))
        << "the download stopped with its dialog";
    // The file can be complete before the end of the transfer is reported; these passes give a
    // late box the chance to show.
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    EXPECT_FALSE(box.answered()) << "a box of the closed page showed: " << box.text().toStdString();
    QFile copy(destination);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), image);
}

} // namespace
