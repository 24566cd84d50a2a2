// The import dialog against the live stand-in behind the real router: the lists it asks
// for (and not, without the right), the requests an import sends as decoded from the
// master's call log, what a second client then finds in the catalog, the per-copy rights
// dialog, and every way an import fails or the dialog goes while answers are on the way.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/importdialog/customrightdialog.h"
#include "gui/shared/widgets/importdialog/importdialog.h"

#include "common/slice/entries/entityentry.h"
#include "gui/shared/resources.h"
#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"

#include "testsupport/clientsuite.h"
#include "testsupport/modalbox.h"
#include "testsupport/waitfor.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/entries/importable.h"
#include "common/slice/services/types.h"
#include "rimefold/qticestreams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// The boxes of an import one of whose jobs failed: one, naming what was imported and why.
bool oneJobFailure(const QStringList& texts)
{
    // Anchored at both ends: a name in curly quotes, then a reason that starts with a visible
    // character. “The import of “web” failed: disk full” matches; an empty name or a text that
    // stops after the colon does not.
    static const QRegularExpression form(QStringLiteral("^The import of \u201c[^\u201d]+\u201d failed: \\S.*$"));
    // Exactly one box may have shown, so a success box after the failure fails this too. Without
    // its first letter the word is found as "Exception" and as "exception", which rejects a reason
    // that is a raw exception name.
    return texts.size() == 1 && form.match(texts.first()).hasMatch()
        && !texts.first().contains(QStringLiteral("xception"));
}

// The item of a right tree labelled `label`, depth first.
QModelIndex importRightIndex(const QAbstractItemModel* model, const QString& label, const QModelIndex& parent = {})
{
    // An item is compared before its children and a whole branch is searched before the next row,
    // so of several items with the same label the first from the top is returned. An invalid index
    // means that no item has it.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == label)
            return index;
        const QModelIndex below = importRightIndex(model, label, index);
        if (below.isValid())
            return below;
    }
    return {};
}

// What one createImportJob carried, as the master received it.
struct ImportRequestSent
{
    // The fields stand in the order in which createImportJob carries its parameters; sentImports()
    // reads them in that order.
    std::shared_ptr<Qsm::Importable> importable;
    QString entityStorage;
    QString topologyStorage;
    QList<Qsm::ImportOptions> options;

    // The names in the order of the options, one for each copy, so a comparison with a list checks
    // number and order as well.
    QStringList names() const
    {
        QStringList result;
        for (const auto& option : options)
            result << option.name;
        return result;
    }
    QList<int> flags() const
    {
        QList<int> result;
        for (const auto& option : options)
            result << option.flags;
        return result;
    }
};

// The dialog's widgets, by their form names.
struct ImportDialogFace
{
    // Keeps a plain pointer and owns nothing. A face is of no use once its dialog is deleted; a
    // test that opens another dialog has to take a new face.
    explicit ImportDialogFace(QWidget* dialog)
        : d(dialog)
    {}
    // Looks the widget up at each call. EXPECT, because ASSERT cannot be used in a function that
    // returns a value: a missing widget is reported by its name, the test goes on, and the caller
    // gets null.
    template<class T>
    T* at(const char* name) const
    {
        T* found = d->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QTabWidget* tabs() const { return at<QTabWidget>("tabWidget"); }
    QWidget* entityPage() const { return at<QWidget>("tabWidgetEntityPage"); }
    QWidget* topologyPage() const { return at<QWidget>("tabWidgetTopologyPage"); }
    QTreeView* tree() const { return at<QTreeView>("topologiesTreeView"); }
    QTableView* table() const { return at<QTableView>("entitiesTableView"); }
    QLineEdit* topologyName() const { return at<QLineEdit>("topologyNameLineEdit"); }
    QLineEdit* entityName() const { return at<QLineEdit>("entityNameLineEdit"); }
    QSpinBox* count() const { return at<QSpinBox>("importCountSpinBox"); }
    QPushButton* customRights() const { return at<QPushButton>("customRightsButton"); }
    QPushButton* importButton() const { return at<QPushButton>("importPushButton"); }
    QDialogButtonBox* buttonBox() const { return at<QDialogButtonBox>("buttonBox"); }
    QProgressBar* bar() const { return at<QProgressBar>("progressBar"); }

    // Top-level row of the archive named `name` (-1 when absent).
    int archiveRow(const QString& name) const
    {
        // Looks at top-level rows only, and the first match wins.
        QAbstractItemModel* model = tree()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == name)
                return row;
        return -1;
    }
    void selectArchive(const QString& name) const
    {
        // The tab comes first: a change of tab clears the selection of the other one, so the
        // archive has to be chosen when its page is already the current one.
        tabs()->setCurrentWidget(topologyPage());
        // An unknown name gives row -1, for which the model returns an invalid index, and that is
        // what the assertion catches. The assertion leaves this helper only; the calling test goes
        // on.
        const QModelIndex index = tree()->model()->index(archiveRow(name), 0);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        tree()->setCurrentIndex(index);
    }
    // Sets the copy count as a user does: typed over (Enter would press the dialog's
    // default button).
    void typeCount(int value) const
    {
        count()->setFocus();
        // The digits have to replace the old number. Typed beside a 1 that is still there, a 3
        // would make 13 or 31.
        count()->selectAll();
        QTest::keyClicks(count(), QString::number(value));
        EXPECT_EQ(count()->value(), value);
    }

    QWidget* d;
};

// Each test logs in, opens one dialog and reads from the master's log what was asked of it. The
// dialog is held by a QPointer, so a test may delete it early, or open several in turn, and
// TearDown() still deletes just what is left.
class ImportDialogLive : public CorvanelTest::ClientSuite<ImportDialogLive>
{
protected:
    void TearDown() override
    {
        // The dialog goes while its session is still there: it follows the session and closes
        // itself when that ends. If the test deleted it already, the pointer is null and the
        // delete does nothing.
        delete dialog.data();
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // A new dialog of the loaded session, shown; its models under the model tester.
    ImportDialogFace open()
    {
        // Without a parent the dialog belongs to the test, which deletes it itself or leaves that
        // to TearDown().
        dialog = new Qsv::ImportDialog(nullptr);
        dialog->show();
        ImportDialogFace face(dialog);
        Qsv::Test::attachModelTester(face.tree()->model());
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(face.table()->model());
        EXPECT_TRUE(proxy);
        // The failed expectation above does not stop the function, so the null case has to be kept
        // out here.
        if (proxy) {
            Qsv::Test::attachModelTester(proxy);
            Qsv::Test::attachModelTester(proxy->sourceModel());
        }
        return face;
    }
    // Both lists arrived (their views enabled).
    static bool listed(const ImportDialogFace& face)
    {
        // Only the archives must have rows. A table that is enabled but empty passes, so a test
        // that needs a certain number of entries waits for that number as well.
        return face.tree()->isEnabled() && face.table()->isEnabled() && face.tree()->model()->rowCount() > 0;
    }

    // `since` is a sequence number taken with lastSeq() before the action under test, which keeps
    // the requests of earlier steps out of the count.
    std::vector<StandinControl::Call> importerCalls(long long since, const std::string& operation) const
    {
        std::vector<StandinControl::Call> found;
        for (const auto& call : live->calls(since))
            if (call.objectName == "catalogImporter" && call.operation == operation)
                found.push_back(call);
        return found;
    }
    std::vector<ImportRequestSent> sentImports(long long since) const
    {
        std::vector<ImportRequestSent> sent;
        // The logged parameters are still encoded, and an Ice input stream needs a communicator to
        // decode them.
        const auto communicator = live->control()->ice_getCommunicator();
        for (const auto& call : importerCalls(since, "createImportJob")) {
            ImportRequestSent request;
            // The reads must follow the parameter order of the operation, inside the encapsulation
            // that wraps them. The stream knows no field names, so two reads swapped would give
            // wrong values or a decoding error.
            Ice::InputStream in(communicator, call.params);
            in.startEncapsulation();
            in.read(request.importable);
            in.read(request.entityStorage);
            in.read(request.topologyStorage);
            in.read(request.options);
            // importable is a class instance, and Ice fills such pointers only here, after the
            // plain data. Until then the stream keeps the address of the field, so the request may
            // be moved into the list only after this call, and importable is not to be read before
            // it.
            in.readPendingValues();
            in.endEncapsulation();
            sent.push_back(std::move(request));
        }
        return sent;
    }
    // The import went back to rest: Close usable, both lists back.
    static bool idle(const ImportDialogFace& face) { return face.buttonBox()->isEnabled() && listed(face); }

    // Two more entry files, of entities that have none yet, exported through the client;
    // the number of entry files then.
    static int exportTwoMoreEntries(QsmClient::Session* session)
    {
        // The files are listed first, to know which entities have one already. An entity exported
        // again might not add a file, and the returned number would then be wrong.
        bool listed = false;
        Qsm::ImportableEntryList files;
        session->catalogImporter()->proxy()->getEntryListAsync([&](Qsm::ImportableEntryList list) {
            files = list;
            listed = true;
        });
        EXPECT_TRUE(waitFor([&] { return listed; }, 15000)) << "wait: the entry files";
        QSet<QUuid> withFile;
        // A null file, or one without an entry, names no entity and is left out here, though it
        // still counts in files.size().
        for (const auto& file : files)
            if (file && file->entry)
                withFile.insert(file->entry->uuid);
        int exported = 0;
        int asked = 0;
        // Takes the first two entities that fit. Those without slice data, those with a model set
        // and those found among the files are passed over, and fewer than two left is reported
        // below.
        for (QsmClient::EntityEntry* entry : session->entityEntryCatalog()->getEntities()) {
            if (asked == 2)
                break;
            const auto slice = entry->entityEntry();
            if (!slice || slice->model || withFile.contains(slice->uuid))
                continue;
            ++asked;
            // A refused export adds nothing to the count, so the wait below runs out instead of
            // taking the refusal for an answer.
            session->catalogImporter()->exportEntityEntry(entry,
                                                          [&exported](bool ok, QString) { exported += ok ? 1 : 0; });
        }
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(waitFor([&] { return exported == asked; }, 15000)) << "wait: two entries exported";
        // Counts what was there and what succeeded: with one file at the start and two exports the
        // result is 3.
        return files.size() + exported;
    }

    QPointer<Qsv::ImportDialog> dialog;
};

// Walks through the dialog without importing: the state before the answers, the filled lists and
// combos, then what each kind of selection does to the fields and to Import.
TEST_F(ImportDialogLive, ListsTreeAndControlsFollowTheTabsAndTheSelection)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // Taken before the dialog opens, because the dialog asks for its lists at once; taken later,
    // the two requests might be missed.
    const long long since = live->lastSeq();
    ImportDialogFace face = open();
    // Before any answer: the entity tab, off until the master has answered its right.
    EXPECT_EQ(face.tabs()->currentWidget(), face.entityPage());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Import"));
    EXPECT_EQ(dialog->size(), QSize(591, 450));
    EXPECT_FALSE(face.table()->isEnabled());
    EXPECT_FALSE(face.importButton()->isEnabled());
    EXPECT_FALSE(face.at<QComboBox>("topologyPathComboBox")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return listed(face); }, 15000)) << "wait: both lists";
    // Exactly one request for each list: a second one, for instance from a change of tab, would
    // show here as 2.
    EXPECT_EQ(importerCalls(since, "getArchiveList").size(), 1u);
    EXPECT_EQ(importerCalls(since, "getEntryList").size(), 1u);

    // The entry file, by Name and Path.
    QAbstractItemModel* entries = face.table()->model();
    // Holds as long as nothing has been exported yet; exportTwoMoreEntries() raises the number, so
    // this test counts on the starting state of the catalog.
    ASSERT_EQ(entries->rowCount(), 1);
    EXPECT_EQ(entries->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(entries->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Path"));
    EXPECT_FALSE(entries->index(0, 0).data().toString().isEmpty());
    EXPECT_TRUE(entries->index(0, 1).data().toString().startsWith(QStringLiteral("entity-")))
        << entries->index(0, 1).data().toString().toStdString();

    // The storage combos: the two entity ones alike, item data the storage's key.
    auto* entityPath = face.at<QComboBox>("entityPathComboBox");
    auto* topologyEntitiesPath = face.at<QComboBox>("topologyEntitiesPathComboBox");
    auto* topologyPath = face.at<QComboBox>("topologyPathComboBox");
    const QMap<QString, QString> entityStorages = session->entityCatalogStorageMap();
    ASSERT_EQ(entityPath->count(), entityStorages.size());
    ASSERT_GT(entityPath->count(), 0);
    ASSERT_EQ(topologyEntitiesPath->count(), entityPath->count());
    for (int i = 0; i < entityPath->count(); ++i) {
        EXPECT_EQ(entityPath->itemText(i), topologyEntitiesPath->itemText(i));
        EXPECT_EQ(entityPath->itemData(i), topologyEntitiesPath->itemData(i));
        // The storage map goes from key to shown name, so looking up the item data must lead back
        // to the item text. This ties each line to its own key, whatever the order of the lines.
        EXPECT_EQ(entityStorages.value(entityPath->itemData(i).toString()), entityPath->itemText(i));
    }
    EXPECT_EQ(topologyPath->count(), session->topologyCatalogStorageMap().size());

    // Archives: the packed one with the tar icon, the other with the folder icon.
    QAbstractItemModel* tree = face.tree()->model();
    const int lab = face.archiveRow(QStringLiteral("Small lab archive"));
    const int starter = face.archiveRow(QStringLiteral("Starter entries"));
    ASSERT_GE(lab, 0);
    ASSERT_GE(starter, 0);
    // QIcon has no comparison. Copies of one icon share their cache key, so equal keys mean that
    // the tree hands out the very icon that Resources gives.
    const auto iconKey = [&](int row) { return tree->index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(); };
    EXPECT_EQ(iconKey(lab), Qsv::Resources::getIcon(Qsv::ICON_TAR).cacheKey());
    EXPECT_EQ(iconKey(starter), Qsv::Resources::getIcon(Qsv::ICON_FOLDER).cacheKey());

    // Opening an archive opens its grouping folders too.
    face.tabs()->setCurrentWidget(face.topologyPage());
    const QModelIndex labIndex = tree->index(lab, 0);
    // Checked before the loop below, which would pass without looking at anything if the archive
    // had no rows.
    ASSERT_EQ(tree->rowCount(labIndex), 2);
    face.tree()->expand(labIndex);
    QStringList groups;
    for (int row = 0; row < tree->rowCount(labIndex); ++row) {
        EXPECT_TRUE(face.tree()->isExpanded(tree->index(row, 0, labIndex))) << row;
        groups << tree->index(row, 0, labIndex).data().toString();
    }
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Entities"), QStringLiteral("Topologies")}));

    // A topology leaf stands for its archive: the archive's first topology name, count 1.
    const QModelIndex topologies = tree->index(1, 0, labIndex);
    // Row 1 is the "Topologies" group, as the order of the groups checked above shows. It needs a
    // leaf, or there would be nothing to select.
    ASSERT_GT(tree->rowCount(topologies), 0);
    face.tree()->setCurrentIndex(tree->index(0, 0, topologies));
    EXPECT_EQ(face.topologyName()->text(), QStringLiteral("Small lab"));
    EXPECT_TRUE(face.topologyName()->isEnabled());
    EXPECT_EQ(face.count()->value(), 1);
    EXPECT_TRUE(face.importButton()->isEnabled());
    EXPECT_TRUE(face.customRights()->isEnabled());
    // A copy count it cannot take is said, the count the field took kept; the line goes once
    // the count is mended, and Import is back where it was.
    {
        auto* said = dialog->findChild<QLabel*>(QStringLiteral("labelRefusal"));
        ASSERT_TRUE(said);
        // The place of the button before the refusal line shows, to compare with once the line has
        // gone.
        const QRect importAt = face.importButton()->geometry();
        face.count()->setFocus();
        face.count()->selectAll();
        // Typed key by key: 1 and 15 are in range and taken, and the 0 would make 150, above the
        // maximum of 99. The field refuses that key and stays at 15, while the message names the
        // 150 that was attempted.
        QTest::keyClicks(face.count(), QStringLiteral("150"));
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("150 was refused: the value must be between 1 and 99."));
        EXPECT_EQ(face.count()->value(), 15);
        face.count()->selectAll();
        QTest::keyClicks(face.count(), QStringLiteral("5"));
        EXPECT_EQ(face.count()->value(), 5);
        EXPECT_FALSE(said->isVisible()) << "a refusal stays after its cause went";
        // Qt lays a window out again through posted events, so the button is back in its place
        // only after they have been handled.
        QCoreApplication::processEvents();
        EXPECT_EQ(face.importButton()->geometry(), importAt);
    }
    // An archive without topologies: no name, no count.
    face.tree()->setCurrentIndex(tree->index(starter, 0));
    EXPECT_TRUE(face.topologyName()->text().isEmpty());
    EXPECT_FALSE(face.topologyName()->isEnabled());
    EXPECT_FALSE(face.count()->isEnabled());
    // Selects the archive again after the one without topologies, so that the picture shows filled
    // fields and the clearing below has a selection to clear.
    face.tree()->setCurrentIndex(labIndex);
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("import-dialog-topologies"));

    // Switching tabs clears the other tab's selection: nothing to import until chosen.
    face.tabs()->setCurrentWidget(face.entityPage());
    EXPECT_FALSE(face.tree()->selectionModel()->hasSelection());
    EXPECT_FALSE(face.importButton()->isEnabled());
    face.table()->selectRow(0);
    EXPECT_TRUE(face.importButton()->isEnabled());
    EXPECT_EQ(face.entityName()->text(), entries->index(0, 0).data().toString());
    EXPECT_TRUE(face.entityName()->isEnabled());
    face.tabs()->setCurrentWidget(face.topologyPage());
    EXPECT_FALSE(face.table()->selectionModel()->hasSelection());
    EXPECT_FALSE(face.importButton()->isEnabled());
}

// Runs the same steps for two users with one import right each. The dialog must hold the other tab
// back, and the master must refuse on its own when it is asked past the dialog.
TEST_F(ImportDialogLive, ATabWithoutItsRightStaysLockedItsListUnaskedAndTheMasterRefusesTheImport)
{
    auto admin = RightsTest::adminClient(*live);
    // `granted` is the one right the user has; lockedPage, unasked and archive all describe the
    // other kind. With archive true the entity table is therefore the list that arrives, and an
    // archive is what the master has to refuse.
    struct Case
    {
        const char* user;
        QString granted;
        const char* lockedPage;
        const char* unasked;
        bool archive;
    };
    const Case cases[] = {
        {"import-entities-only", RIGHT_ENTITY_TRANSFER, "tabWidgetTopologyPage", "getArchiveList", true},
        {"import-topologies-only", RIGHT_TOPOLOGY_TRANSFER, "tabWidgetEntityPage", "getEntryList", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const QString name = QString::fromLatin1(c.user);
        ASSERT_GT(RightsTest::addUser(*admin, name, RightsTest::limitedPassword, {c.granted}), 0);
        QsmClient::Session* session = RightsTest::loadSession(*live, name, RightsTest::limitedPassword);
        ASSERT_TRUE(session);
        const long long since = live->lastSeq();
        ImportDialogFace face = open();
        auto* locked = face.at<QWidget>(c.lockedPage);
        // The page that is not locked; its answer and its list are waited for below.
        QWidget* usable = locked == face.entityPage() ? face.topologyPage() : face.entityPage();
        // Looked at straight after opening and without a wait: the page must be locked from the
        // start, not only after an answer.
        EXPECT_FALSE(locked->isEnabled());
        EXPECT_TRUE(waitFor([&] { return usable->isEnabled(); }, 15000)) << "wait: the allowed tab's answer";
        // Just one of the two pointers is set, and the wait below picks the view by it.
        QTreeView* usableView = c.archive ? nullptr : face.tree();
        QTableView* usableTable = c.archive ? face.table() : nullptr;
        ASSERT_TRUE(waitFor([&] { return usableView ? usableView->isEnabled() : usableTable->isEnabled(); }, 15000))
            << "wait: the allowed list";
        // Checked only after the allowed list has come back, which gives a wrongly sent request
        // for the other list time to reach the log.
        EXPECT_TRUE(importerCalls(since, c.unasked).empty());

        // Past the lock: the master refuses an import of the other kind.
        std::shared_ptr<Qsm::Importable> importable;
        if (c.archive)
            importable = std::make_shared<Qsm::ImportableArchive>();
        else
            importable = std::make_shared<Qsm::ImportableEntry>();
        // The path and the storages are made up. The right has to be checked before them, since a
        // complaint about the path would give another text than the one expected.
        importable->path = QStringLiteral("anything");
        importable->fileType = Qsm::FileType::FOLDER;
        std::string refusal;
        bool answered = false;
        session->catalogImporter()->proxy()->createImportJobAsync(
            importable, QStringLiteral("x"), QStringLiteral("y"), {Qsm::ImportOptions{}}, [&](int) { answered = true; },
            [&](std::exception_ptr failure) {
                answered = true;
                // An exception_ptr tells its type only when it is thrown again. RightError is
                // caught ahead of the general case; for another failure its own text is kept, so
                // that the comparison below shows what came instead.
                try {
                    std::rethrow_exception(failure);
                } catch (const Qsm::RightError&) {
                    refusal = "RightError";
                } catch (const std::exception& e) {
                    refusal = e.what();
                }
            });
        ASSERT_TRUE(waitFor([&] { return answered; }, 15000)) << "wait: the direct createImportJob";
        EXPECT_EQ(refusal, "RightError");
        // Both are needed within the loop: the next case logs in as another user and opens its own
        // dialog. TearDown() then finds the dialog pointer null.
        delete dialog.data();
        RightsTest::logout();
    }
}

// Imports three copies twice, first with the plain count and then with options set for each copy.
// Both times it compares the request that was sent with what a second client finds.
TEST_F(ImportDialogLive, ArchiveCopiesTravelWithTheirNamesRightsAndFlags)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // A client of its own, so a name found there must have gone through the master and cannot come
    // from the state of the importing client.
    TopologyTesting::OtherClient watcher;
    ASSERT_TRUE(watcher.start(*live));
    ImportDialogFace face = open();
    ASSERT_TRUE(waitFor([&] { return listed(face); }, 15000)) << "wait: both lists";

    // Three copies named web; selecting an entity row meanwhile keeps them.
    face.selectArchive(QStringLiteral("Small lab archive"));
    face.topologyName()->setText(QStringLiteral("web"));
    face.typeCount(3);
    // With more than one copy the names are derived from the text, so the field is closed to
    // further typing.
    EXPECT_FALSE(face.topologyName()->isEnabled());
    face.tabs()->setCurrentWidget(face.entityPage());
    face.table()->selectRow(0);
    // An entity is imported once, so the count shows 1 while its row is selected. The 3 belongs to
    // the archive and comes back with it.
    EXPECT_EQ(face.count()->value(), 1);
    face.selectArchive(QStringLiteral("Small lab archive"));
    EXPECT_EQ(face.count()->value(), 3);

    long long since = live->lastSeq();
    int barAtEnd = -1;
    int barMaximum = -1;
    {
        // Set up before the click, so that it is ready when the success box comes.
        TestSupport::ModalAnswer finished(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Success"); },
            [&](QWidget* box) {
                // Read while the box is still open, so the values are those a user sees behind
                // "Import finished".
                barAtEnd = face.bar()->value();
                barMaximum = face.bar()->maximum();
                Qsv::Test::saveScreenshot(box->parentWidget(), QStringLiteral("import-dialog-finished"));
                Qsv::Test::saveScreenshot(box, QStringLiteral("import-finished-box"));
            },
            30000);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        // Checked right after the click, before any wait: from the first request on, Close must be
        // off.
        EXPECT_FALSE(face.buttonBox()->isEnabled());
        ASSERT_TRUE(waitFor([&] { return finished.answered(); }, 30000)) << "wait: Import finished";
        EXPECT_EQ(finished.text(), QStringLiteral("Import finished"));
    }
    auto sent = sentImports(since);
    ASSERT_EQ(sent.size(), 1u);
    // Without options of its own the first copy keeps the bare name and the suffixes start with
    // the second: web, web_1, web_2.
    EXPECT_EQ(sent[0].names(), (QStringList{"web", "web_1", "web_2"}));
    EXPECT_EQ(sent[0].flags(), (QList<int>{0, 0, 0}));
    EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::ImportableArchive>(sent[0].importable));
    EXPECT_EQ(sent[0].topologyStorage, face.at<QComboBox>("topologyPathComboBox")->currentData().toString());
    // One job counts as 100, whatever the number of copies in it; three jobs give 300 in the
    // entity test.
    EXPECT_EQ(barMaximum, 100);
    EXPECT_EQ(barAtEnd, barMaximum);
    for (const QString& name : {QStringLiteral("web"), QStringLiteral("web_1"), QStringLiteral("web_2")})
        EXPECT_GT(watcher.entryId(name), 0) << name.toStdString() << " in the second client's catalog";
    // Each copy has its catalog picture: the drawing of "Small lab", its entities as boxes.
    for (const QString& name : {QStringLiteral("web"), QStringLiteral("web_1"), QStringLiteral("web_2")}) {
        SCOPED_TRACE(name.toStdString());
        const QUuid uuid = watcher.uuid(name);
        QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog();
        // The picture may come later than the entry, so the wait asks for both. The entry is
        // looked up afresh each time, as it may not be there at first.
        ASSERT_TRUE(waitFor([&] {
            QsmClient::TopologyEntry* entry = catalog->topologyEntryByUUID(uuid);
            return entry && !entry->getScreenshot().isNull();
        })) << "the catalog shows a picture";
        const QImage picture = catalog->topologyEntryByUUID(uuid)->getScreenshot().toImage();
        int boxes = 0;
        for (int y = 0; y < picture.height(); ++y) {
            // Counts pixels, not boxes, and only fully opaque ones of exactly this colour. One is
            // enough to tell a drawing with entities from an empty one.
            for (int x = 0; x < picture.width(); ++x)
                boxes += picture.pixel(x, y) == qRgb(0x15, 0x65, 0xC0);
        }
        EXPECT_GT(boxes, 0) << "its entities are drawn";
    }
    // Both lists are loaded again after an import. The archive is selected only once they are
    // back, since a reload could take the selection away.
    ASSERT_TRUE(waitFor([&] { return idle(face); }, 15000)) << "wait: the lists again";

    // Per-copy options: renamed web_0.., copy 2 without new MAC addresses, copy 1 shared
    // with the operator; Down moves the page with the row.
    face.selectArchive(QStringLiteral("Small lab archive"));
    face.topologyName()->setText(QStringLiteral("web"));
    face.typeCount(3);
    auto admin = RightsTest::adminClient(*live);
    // The rights in an acl are numbers, so the id of the read right is fetched here to look for it
    // in the request below.
    const long long read = RightsTest::rightId(*admin, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_READ);
    // Filled while the rights dialog is open and compared after it has closed.
    QStringList namesShown;
    QString operatorSubject;
    int pageAfterDown = -1;
    {
        // The lambda works on the open rights dialog before OK is pressed. An ASSERT inside it
        // leaves the lambda alone, not the test, so the checks after the dialog must hold by
        // themselves.
        TestSupport::ModalAnswer edit(
            QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::CustomRightDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* names = w->findChild<QTableView*>(QStringLiteral("tableView"));
                auto* pages = w->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
                for (int row = 0; row < names->model()->rowCount(); ++row)
                    namesShown << names->model()->index(row, 0).data().toString();
                EXPECT_EQ(pages->currentIndex(), 0);
                // Copy 1: share with the operator, Read ticked.
                QWidget* first = pages->widget(0);
                auto* subjects = first->findChild<QComboBox*>(QStringLiteral("subjectCB"));
                // findText() gives -1 when the master does not offer this subject, and setting
                // that index would select nothing.
                const int operatorRow = subjects->findText(QStringLiteral("User/operator"));
                ASSERT_GE(operatorRow, 0);
                subjects->setCurrentIndex(operatorRow);
                QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("sharePB")), Qt::LeftButton);
                auto* grantees = first->findChild<QListWidget*>(QStringLiteral("granteesL"));
                ASSERT_TRUE(grantees->currentItem());
                // The new grantee becomes the current item. Its user data is the subject as the
                // request will carry it, which the shown text need not be.
                operatorSubject = grantees->currentItem()->data(Qt::UserRole).toString();
                QAbstractItemModel* rights = first->findChild<QTreeView*>(QStringLiteral("treeView"))->model();
                const QModelIndex readRight = importRightIndex(rights, QStringLiteral("Read"));
                ASSERT_TRUE(readRight.isValid());
                // The value passed is empty, so the tick is changed by the call itself. It is made
                // only when Read is not ticked yet, and the state is checked afterwards.
                if (readRight.data(Qt::CheckStateRole).toInt() != Qt::Checked)
                    rights->setData(readRight, QVariant(), Qt::CheckStateRole);
                EXPECT_EQ(readRight.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
                // Down: the second copy's page.
                names->setFocus();
                QTest::keyClick(names, Qt::Key_Down);
                pageAfterDown = pages->currentIndex();
                auto* box = pages->currentWidget()->findChild<QCheckBox*>();
                ASSERT_TRUE(box);
                EXPECT_FALSE(box->isChecked()) << "copies start from their flags (0)";
                box->setChecked(false);
                // Ticks the first and the third copy and leaves the second alone, which becomes
                // the flags 1, 0, 1 in the request.
                for (int page = 0; page < pages->count(); ++page)
                    if (page != 1)
                        pages->widget(page)->findChild<QCheckBox*>()->setChecked(true);
                Qsv::Test::saveScreenshot(w, QStringLiteral("import-custom-rights"));
            });
        QTest::mouseClick(face.customRights(), Qt::LeftButton);
        EXPECT_TRUE(edit.answered());
    }
    // Once options are set for each copy the numbering starts at 0 for the first one too, unlike
    // the web, web_1, web_2 of the import before.
    EXPECT_EQ(namesShown, (QStringList{"web_0", "web_1", "web_2"}));
    EXPECT_EQ(pageAfterDown, 1);
    // Opened again: the boxes as left; Cancel keeps the options.
    QList<bool> ticked;
    {
        // Cancel must leave the options of the first round as they were; the request checked below
        // would show a change.
        TestSupport::ModalAnswer again(
            QStringLiteral("Cancel"), [](QWidget* w) { return qobject_cast<Qsv::CustomRightDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* pages = w->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
                for (int page = 0; page < pages->count(); ++page)
                    ticked << pages->widget(page)->findChild<QCheckBox*>()->isChecked();
            });
        QTest::mouseClick(face.customRights(), Qt::LeftButton);
        EXPECT_TRUE(again.answered());
    }
    EXPECT_EQ(ticked, (QList<bool>{true, false, true}));

    since = live->lastSeq();
    {
        TestSupport::ModalAnswer finished(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Success"); }, {}, 30000);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return finished.answered(); }, 30000)) << "wait: Import finished";
    }
    sent = sentImports(since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].names(), (QStringList{"web_0", "web_1", "web_2"}));
    EXPECT_EQ(sent[0].flags(), (QList<int>{1, 0, 1}));
    ASSERT_FALSE(operatorSubject.isEmpty());
    // Looks for one acl that has both the subject and the right. Read given to somebody else, or
    // another right given to the operator, does not count. value(0) gives an empty option instead
    // of failing when the list is empty.
    bool operatorReads = false;
    for (const auto& acl : sent[0].options.value(0).acls)
        if (acl.subject == operatorSubject && acl.rights.contains(read))
            operatorReads = true;
    EXPECT_TRUE(operatorReads) << "copy 1 shares Read with the operator";
    // The sharing was set on the page of the first copy and must not spread to the other two.
    for (int copy : {1, 2})
        EXPECT_TRUE(sent[0].options.value(copy).acls.isEmpty()) << copy;
    for (const QString& name : {QStringLiteral("web_0"), QStringLiteral("web_1"), QStringLiteral("web_2")})
        EXPECT_GT(watcher.entryId(name), 0) << name.toStdString() << " in the second client's catalog";
}

TEST_F(ImportDialogLive, EntityRowsImportOneByOneAndADoubleClickImportsItsRowNamed)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // Exactly 3, so just one entry file may exist before: 1 + 2 exported. The row numbers used
    // below depend on it.
    ASSERT_EQ(exportTwoMoreEntries(session), 3);
    ImportDialogFace face = open();
    ASSERT_TRUE(waitFor([&] { return listed(face) && face.table()->model()->rowCount() == 3; }, 15000))
        << "wait: three entries";

    face.table()->selectAll();
    // One name cannot serve three rows, so the field is off while several are selected.
    EXPECT_FALSE(face.entityName()->isEnabled());
    long long since = live->lastSeq();
    {
        TestSupport::ModalAnswer finished(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Success"); }, {}, 30000);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return finished.answered(); }, 30000)) << "wait: Import finished";
    }
    auto sent = sentImports(since);
    // Unlike the copies of an archive, which share one request, entity rows are sent one request
    // each.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& request : sent) {
        // One option with an empty name: nothing was typed, and the topology storage stays empty
        // because an entry brings no topology.
        EXPECT_EQ(request.names(), QStringList{QString()});
        EXPECT_TRUE(request.topologyStorage.isEmpty());
        EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::ImportableEntry>(request.importable));
    }
    // Three jobs of 100 each, all at their end.
    EXPECT_EQ(face.bar()->maximum(), 300);
    EXPECT_EQ(face.bar()->value(), 300);
    ASSERT_TRUE(waitFor([&] { return idle(face); }, 15000)) << "wait: the lists again";

    // A double-click: that row only, named from the field.
    face.table()->selectRow(1);
    // Set after the row is selected, since selecting a row writes its own name into the field. The
    // clicks below land on that same row, so the selection does not change and the typed name
    // stays.
    face.entityName()->setText(QStringLiteral("copied-entry"));
    since = live->lastSeq();
    {
        TestSupport::ModalAnswer finished(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Success"); }, {}, 30000);
        const QModelIndex row = face.table()->model()->index(1, 0);
        // A view takes a double click only on the row the press before it hit.
        QTest::mouseClick(face.table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          face.table()->visualRect(row).center());
        QTest::mouseDClick(face.table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                           face.table()->visualRect(row).center());
        ASSERT_TRUE(waitFor([&] { return finished.answered(); }, 30000)) << "wait: Import finished";
    }
    sent = sentImports(since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].names(), QStringList{QStringLiteral("copied-entry")});
    // The catalog learns of the new entry separately from the end of the job, so its arrival is
    // waited for and not taken as given when the box shows.
    EXPECT_TRUE(waitFor(
        [&] {
            for (QsmClient::EntityEntry* entry : session->entityEntryCatalog()->getEntities())
                if (entry->getShortName() == QStringLiteral("copied-entry"))
                    return true;
            return false;
        },
        15000))
        << "wait: copied-entry in the catalog";
}

// Goes through the stages of an import in order: the lists, the creation of the job, its commit,
// fetching it, and a job that is over before it can be followed. After each failed import the
// dialog must be at rest again, ready for the next one.
TEST_F(ImportDialogLive, EveryFailureEndsTheImportAndNothingFailedIsCalledFinished)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // A failed list: the reason (a failure of the master in a sentence, what Ice said under
    // Details), and its tab stays shut.
    struct ListCase
    {
        const char* operation;
        const char* text;
        bool archives;
        const char* exception = "::Qsm::RightError";
        const char* reason = "no <b>list</b>";
        const char* details = nullptr;
    };
    // The tags in the reason must come out as written, in the same text that is compared below.
    // The third case replaces the exception by an unknown one, whose text is put into a sentence.
    for (const ListCase& c :
         {ListCase{"getArchiveList", "Unable to get the importable archives: no <b>list</b>", true},
          ListCase{"getEntryList", "Unable to get the importable entries: no <b>list</b>", false},
          ListCase{"getEntryList", "Unable to get the importable entries: The master could not do it: disk full.",
                   false, "::Ice::UnknownException", "disk full", "UnknownException"}}) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.exception);
        // Set before open(), because the dialog asks for its lists as it opens. With a count of 1
        // only the first such request fails, and the next dialog gets its list.
        live->addFault("catalogImporter", c.operation, FaultKind::Fail, 1, 0, c.exception, c.reason);
        TestSupport::ModalAnswer error(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Error"); },
            [&](QWidget* w) {
                if (c.details)
                    Qsv::Test::expectFailureBox(w, QString::fromLatin1(c.text), QString::fromLatin1(c.details));
            });
        ImportDialogFace face = open();
        ASSERT_TRUE(waitFor([&] { return error.answered(); }, 15000)) << "wait: the list error";
        EXPECT_EQ(error.text().toStdString(), c.text);
        if (c.archives) {
            EXPECT_FALSE(face.tree()->isEnabled());
            EXPECT_FALSE(face.topologyName()->isEnabled());
        } else {
            EXPECT_FALSE(face.table()->isEnabled());
            // A failure of one list must not hold back the other.
            EXPECT_TRUE(waitFor([&] { return face.tree()->isEnabled(); }, 15000)) << "wait: the other list";
        }
        delete dialog.data();
    }

    ImportDialogFace face = open();
    ASSERT_TRUE(waitFor([&] { return listed(face); }, 15000)) << "wait: both lists";

    // A refused creation: the reason literally, then back at rest.
    live->addFault("catalogImporter", "createImportJob", FaultKind::Fail, 1, 0, "::Qsm::QsmError", "<i>no</i>");
    face.selectArchive(QStringLiteral("Small lab archive"));
    {
        // Starts as a value that the check below does not accept, so a callback that never ran
        // cannot pass for plain text.
        Qt::TextFormat format = Qt::AutoText;
        TestSupport::ModalAnswer refused(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Import failed"); },
            [&](QWidget* w) { format = static_cast<QMessageBox*>(w)->textFormat(); });
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return refused.answered(); }, 15000)) << "wait: the refusal";
        EXPECT_EQ(refused.text().toStdString(),
                  "Could not import \u201cSmall lab archive\u201d: <i>no</i>\nNothing of it was imported.");
        EXPECT_EQ(format, Qt::PlainText);
    }
    EXPECT_TRUE(face.buttonBox()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return idle(face); }, 15000)) << "wait: back at rest after the refusal";

    // One job of two fails when it commits: its warning, no success, rest after the other.
    const int files = exportTwoMoreEntries(session);
    ASSERT_GE(files, 3);
    delete dialog.data();
    face = open();
    ASSERT_TRUE(waitFor([&] { return listed(face) && face.table()->model()->rowCount() == files; }, 15000))
        << "wait: the entry files";
    // Spent by one commit: of the two jobs started below one fails and the other goes through.
    live->addFault("catalogImporter", "importJobCommit", FaultKind::Fail, 1);
    face.table()->selectRow(0);
    // Adds row 1 to the selection, where a second selectRow() would replace row 0. The Rows flag
    // extends the single index over both columns.
    face.table()->selectionModel()->select(face.table()->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QStringList titles;
    QStringList texts;
    // Every box that shows, answered as it comes.
    const auto collect = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        box->button(QMessageBox::Ok)->click();
    };
    {
        // A modal box runs its own event loop, in which this timer still fires, so boxes are
        // answered while the test itself is waiting. The timer ends with the block, and a later
        // step starts its own.
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, collect);
        boxes.start(10);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        // A text alone is not enough: the other job may still be running when the warning comes,
        // so the wait also asks for the dialog to be at rest.
        ASSERT_TRUE(waitFor([&] { return !texts.isEmpty() && idle(face); }, 30000))
            << "wait: the failed job's warning and the rest";
        // Anything else would have shown by the time both lists came back.
        EXPECT_TRUE(oneJobFailure(texts)) << texts.join('|').toStdString();
        EXPECT_EQ(titles.join('|').toStdString(), "Import failed");
    }

    // The job manager fails to give the job: the import still ends, as a failure.
    // getJob is idempotent: client and router may each retry it.
    live->addFault("jobManager", "getJob", FaultKind::Fail, -1);
    // Without this the text of the step before would meet the first half of the wait at once and
    // be counted as a second box.
    texts.clear();
    titles.clear();
    face.table()->selectRow(2);
    {
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, collect);
        boxes.start(10);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !texts.isEmpty() && idle(face); }, 30000))
            << "wait: the unreachable job's warning and the rest";
        EXPECT_TRUE(oneJobFailure(texts)) << texts.join('|').toStdString();
    }
    // The getJob fault has no limit and would fail the cases below as well.
    live->resetFaults();

    // The job is over before the client gets it to follow: its end still counts, a
    // success as a success and a failed commit as a failure. The delayed getJob outlasts
    // the whole job, which the entry's arrival in the catalog shows.
    struct OverCase
    {
        bool commitFails;
        const char* titles;
        const char* texts;
    };
    for (const OverCase& c : {OverCase{false, "Success", "Import finished"}, OverCase{true, "Import failed", nullptr}}) {
        SCOPED_TRACE(c.texts ? c.texts : "a failed commit");
        live->resetFaults();
        // Holds the answer back for 8 seconds, long enough for a small import to finish before the
        // dialog gets its job.
        live->addFault("jobManager", "getJob", FaultKind::Delay, 1, 8000);
        if (c.commitFails)
            live->addFault("catalogImporter", "importJobCommit", FaultKind::Fail, 1);
        const long long since = live->lastSeq();
        // Counted before the click. The import adds an entry, so a larger number means that the
        // job has done its work.
        const int entities = session->entityEntryCatalog()->getEntities().size();
        texts.clear();
        titles.clear();
        face.table()->selectRow(0);
        // Made anew in each turn, after the lists are cleared, and gone at the end of it.
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, collect);
        boxes.start(10);
        QTest::mouseClick(face.importButton(), Qt::LeftButton);
        // A failed commit brings no new entry, so only the successful case can be watched this
        // way. If the dialog is not at rest while the entry is already there, it is still waiting
        // for the answer to getJob.
        if (!c.commitFails) {
            ASSERT_TRUE(waitFor([&] { return session->entityEntryCatalog()->getEntities().size() > entities; }, 15000))
                << "wait: the imported entry";
            EXPECT_FALSE(idle(face)) << "the job was followed before it ended";
        }
        ASSERT_TRUE(waitFor([&] { return !texts.isEmpty() && idle(face); }, 30000)) << "wait: the end of the import";
        if (c.texts)
            EXPECT_EQ(texts.join('|').toStdString(), c.texts);
        else
            EXPECT_TRUE(oneJobFailure(texts)) << texts.join('|').toStdString();
        EXPECT_EQ(titles.join('|').toStdString(), c.titles);
        // Makes sure that getJob was asked for at all. Otherwise the delay would never have
        // applied, and the checks above would say nothing about a late job.
        bool delayed = false;
        for (const auto& call : live->calls(since))
            delayed = delayed || (call.objectName == "jobManager" && call.operation == "getJob");
        EXPECT_TRUE(delayed);
    }
    live->resetFaults();
}

// Closes the dialog between a request and its reply, and then lets the reply come. What must not
// happen is looked for twice: as a box on the screen and as a request in the log.
TEST_F(ImportDialogLive, ALateReplyAfterCloseDoesNothing)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    ImportDialogFace face = open();
    ASSERT_TRUE(waitFor([&] { return listed(face); }, 15000)) << "wait: both lists";
    face.selectArchive(QStringLiteral("Starter entries"));
    const long long since = live->lastSeq();
    live->addFault("catalogImporter", "createImportJob", FaultKind::Delay, 1, 2000);
    QTest::mouseClick(face.importButton(), Qt::LeftButton);
    // The request must have reached the master before the dialog closes, or there might be no
    // reply to come late. The delay of 2 seconds leaves the time to close it.
    ASSERT_TRUE(waitFor([&] { return !importerCalls(since, "createImportJob").empty(); }, 15000))
        << "wait: createImportJob at the master";
    // Connected before reject(), as the signal is sent during that call.
    QSignalSpy closed(dialog.data(), &QDialog::rejected);
    dialog->reject();
    EXPECT_EQ(closed.count(), 1);
    delete dialog.data();
    // The reply (a job id) comes after the dialog is gone: no job is asked for, no box.
    EXPECT_FALSE(waitFor([] { return QApplication::activeModalWidget() != nullptr; }, 4000))
        << "wait: a box after Close (none expected)";
    // The next step of an import that goes on would be to fetch the job by its id, so a getJob in
    // the log would betray that the reply was still acted upon.
    bool askedForJob = false;
    for (const auto& call : live->calls(since))
        askedForJob = askedForJob || (call.objectName == "jobManager" && call.operation == "getJob");
    EXPECT_FALSE(askedForJob);
}

// Last: the router dies, so the suite's server is of no further use.
TEST_F(ImportDialogLive, TheRouterKilledWhileOpenRejectsTheDialog)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // Not shown through open(), because exec() below shows the dialog itself and returns its
    // result. Until then the test is blocked, so the kill and the time limit both come from
    // timers.
    dialog = new Qsv::ImportDialog(nullptr);
    ImportDialogFace face(dialog);
    const qint64 router = live->server().routerProcessId();
    // kill() with 0 or a negative number signals whole process groups, the one of the test among
    // them, so a missing id must stop here.
    ASSERT_GT(router, 0);
    bool killed = false;
    QTimer kill;
    QObject::connect(&kill, &QTimer::timeout, [&] {
        // Waits for both lists, so that the connection breaks under a dialog at rest. The flag
        // keeps later ticks from sending the signal again to an id that may belong to another
        // process by then.
        if (!killed && listed(face)) {
            killed = true;
            ::kill(pid_t(router), SIGKILL);
        }
    });
    kill.start(10);
    // Bound: a dialog still open after 30 s is closed as accepted, which fails below.
    QTimer bound;
    bound.setSingleShot(true);
    // Ends with accept() and not with reject(), so that running out of time cannot look like the
    // result the test expects.
    QObject::connect(&bound, &QTimer::timeout, dialog.data(), &QDialog::accept);
    bound.start(30000);
    const int result = dialog->exec();
    // Tells two failures apart: lists that never came, so that nothing was killed, and a dialog
    // that stayed open after the kill.
    EXPECT_TRUE(killed) << "wait: the lists before the kill";
    EXPECT_EQ(result, QDialog::Rejected) << "wait: the session loss within 30 s";
    // The dialog may close before the session object is gone, so its end gets a wait of its own.
    EXPECT_TRUE(waitFor([] { return QsmClient::Session::instance() == nullptr; }, 15000)) << "wait: the session gone";
}

} // namespace
