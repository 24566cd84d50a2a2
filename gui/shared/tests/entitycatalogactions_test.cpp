// The entity catalog panel's editing actions against the live stand-in behind the real
// router, the stand-in's call log (decoded) as the oracle: adding and editing folders and
// entries, deleting, taking entries out of their folder, saved states, rebase, export,
// cloning and moving through their dialogs, topology lists and rights; dialogs that
// lose their item or their session.

#include "gui/shared/tests/support/catalogpanel.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/entitycatalogwidget/entityclonedialog.h"
#include "gui/shared/widgets/entitycatalogwidget/entitymovedialog.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicmodel.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "testsupport/modalbox.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/topologyentry.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <Ice/Ice.h>

#include <algorithm>
#include <cstring>

namespace {

// Reads the parameters of a logged call: `read` takes them from its encapsulation.
void decodeCatalogCall(const StandinControl::Call& call, const std::function<void(Ice::InputStream&)>& read)
{
    // The communicator lives for this one call only, so `read` has to copy what it wants into
    // variables of its own. startEncapsulation consumes the size and encoding header, and `read`
    // must then take the parameters in their declared order and types. Ice checks at
    // endEncapsulation that the bytes have been used up, so a callback that stops early can make
    // it throw instead of yielding half-read values.
    auto communicator = Ice::initialize();
    Ice::InputStream in(communicator, call.params);
    in.startEncapsulation();
    read(in);
    in.endEncapsulation();
    communicator->destroy();
}

// The parameters of one cloneEntityEntry call, in the order in which clonesSent reads them. The
// fields must keep the types of the operation's parameters, because Ice decodes by type and
// carries no names that could reveal a mix-up.
struct SentClone
{
    long long source = 0;
    Qsm::EntryCloneType type = Qsm::EntryCloneType::FullClone;
    Qsm::EntityCloneJobFlags flags = Qsm::EntityCloneJobFlags::NoFlags;
    // The wanted copy with its name, folder and storage path. It is null when the request names no
    // target, as the rebase test expects, so check it before use.
    std::shared_ptr<Qsm::EntityEntry> entry;
};

// Rejects and counts every modal window that shows while it lives: for steps that must
// open none.
class CatalogNoModal
{
public:
    // A modal dialog run with exec() blocks the step under test but spins an event loop of its
    // own, and this timer fires inside that loop. A step that opens nothing and returns at once
    // gives the timer no chance, which is why such callers run processEvents before they read
    // `shown`.
    CatalogNoModal()
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // The cast lets message boxes through as well, since QMessageBox is a QDialog. Each
            // tick that finds a modal dialog counts, so a dialog that survives its reject is
            // counted again: `shown` is fit for a comparison with 0, not for the number of
            // distinct windows.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                modal->reject();
            }
        });
        _timer.start();
    }
    int shown = 0;

private:
    // The timeout lambda captures `this` with no context object. That holds because the timer is a
    // member: it dies with the object, and no tick can come later.
    QTimer _timer;
};

// Closes every message box titled `title` that shows while it lives, keeping its text:
// for boxes that come at times a test does not choose.
class CatalogBoxCloser
{
public:
    // The timer starts here, so the object must exist before the step that may raise the box. It
    // leaves boxes with other titles open, which lets a ModalAnswer handle a confirmation while
    // this one waits for a failure.
    explicit CatalogBoxCloser(QString title)
        : _title(std::move(title))
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->windowTitle() == _title) {
                // Everything is copied before accept(), because the code that opened the box may
                // destroy it as soon as its event loop ends.
                texts << box->text();
                details << box->detailedText();
                formats << box->textFormat();
                box->accept();
            }
        });
        _timer.start();
    }
    // The three lists grow together, one element per closed box, so the same position in `texts`,
    // `details` and `formats` describes the same box.
    QStringList texts;
    QStringList details;
    QList<Qt::TextFormat> formats;

private:
    QString _title;
    QTimer _timer;
};

// The tests share one pattern. They build their items through the administrator's connection,
// select them with choose(), take live->lastSeq(), run the action, and then look at the calls
// logged after that number. Taking the number after the preparation keeps the set-up's own calls
// out of the result. Ids that a test deletes itself are taken out of madeEntries or madeFolders,
// and ids the client created are put in.
class CatalogActionsTest : public CatalogPanelTest
{
protected:
    void TearDown() override
    {
        // QSettings outlives the test, and the clone test writes this key to have linked clones
        // preselected. Without the removal the choice would leak into whichever test opens the
        // clone dialog next. Removing a key that was not set does nothing.
        QSettings().remove(QStringLiteral("Entity/DefaultCloneType"));
        CatalogPanelTest::TearDown();
    }

    // The tree index of a catalog id (folders and entries have distinct ids here).
    QModelIndex viewOf(long long id, const QModelIndex& parent = QModelIndex()) const
    {
        // Depth-first search: a row is compared before its children, and the first match ends the
        // search. With no match the result is an invalid index, which the waits in this class use
        // as "not there yet" or "gone". The index is good only until the model changes, so callers
        // look it up again instead of keeping it.
        QAbstractItemModel* m = tree()->model();
        for (int row = 0; row < m->rowCount(parent); ++row) {
            const QModelIndex index = m->index(row, 0, parent);
            // Nodes whose kind is not above AccountFolderNode are not accepted as a match even if
            // their id is equal, but the search still goes down into their children.
            if (getItemKind(index) > AccountFolderNode && index.data(EntryItem::IdRole).toLongLong() == id)
                return index;
            const QModelIndex below = viewOf(id, index);
            if (below.isValid())
                return below;
        }
        return {};
    }
    int getItemKind(const QModelIndex& index) const { return widget->getItemInternalType(index); }
    // Runs an action's slot as its trigger does; the enabling and rights locks have their
    // own tests.
    void invoke(const char* slot) { QMetaObject::invokeMethod(widget.get(), slot, Qt::DirectConnection); }
    // Selects the rows in this order, the first one current.
    void choose(const QList<long long>& ids)
    {
        // The indexes are collected before the selection changes. An id without a row fails the
        // test here, by its number, rather than later as an action that did nothing.
        QModelIndexList rows;
        for (long long id : ids) {
            rows << viewOf(id);
            EXPECT_TRUE(rows.last().isValid()) << "no row for " << id;
        }
        // Selecting and making current are two steps: NoUpdate moves the current index without
        // touching the selection just made. Tests rely on the order of `ids`, for example {savedB,
        // savedA} to prove that requests follow the selection. An empty list leaves the current
        // index alone.
        select(rows);
        if (!rows.isEmpty())
            tree()->selectionModel()->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
        // The actions act on the new rows once the master has answered their rights.
        QsmClient::LockableObjectManager* manager = session->lockableObjectManager();
        // The rights are asked for asynchronously after a selection. An action run before the
        // answer would work on the rights of the earlier rows or find itself locked. A null
        // manager counts as nothing to wait for.
        EXPECT_TRUE(waitFor([&] { return !manager || !manager->isAsking(); }, 10000)) << "waiting for the rights";
    }
    // Adds the entry over the administrator's connection, so the client under test learns of it as
    // of another user's work. With no `entry` given, CatalogTest::addEntry decides what is made.
    // The wait ends when the row is in the tree, so the returned id can go straight to choose(). A
    // failed addition reports itself and returns 0.
    long long madeEntry(const QString& name, long long parent, std::shared_ptr<Qsm::EntityEntry> entry = nullptr)
    {
        const long long id = CatalogTest::addEntry(adminCatalog(), name, parent, entry);
        EXPECT_NE(id, 0) << name.toStdString();
        if (id)
            madeEntries << id;
        EXPECT_TRUE(waitFor([&] { return viewOf(id).isValid(); })) << "waiting for " << name.toStdString();
        return id;
    }
    long long madeFolder(const QString& name, long long parent)
    {
        const long long id = adminAddFolder(name, parent);
        EXPECT_TRUE(waitFor([&] { return viewOf(id).isValid(); })) << "waiting for folder " << name.toStdString();
        tree()->expandAll();
        return id;
    }
    // Filters the log by operation name and keeps its order. It does not wait: a call still on its
    // way is absent. Use it for "nothing was sent" or after a wait that proves the work has ended,
    // and awaitCalls where a call is expected.
    std::vector<StandinControl::Call> callsOf(const std::string& operation, long long after) const
    {
        std::vector<StandinControl::Call> found;
        for (const auto& call : live->calls(after))
            if (call.operation == operation)
                found.push_back(call);
        return found;
    }
    // The first parameter of a call, a 64-bit id after the encapsulation's 6-byte header.
    static long long firstLong(const StandinControl::Call& call)
    {
        // Fits only operations whose first parameter is a 64-bit integer. The header takes bytes 0
        // to 5 and the id bytes 6 to 13, hence the minimum of 14. The value is copied with memcpy
        // because offset 6 is not aligned for a long long. Ice writes integers in little-endian
        // order, so the plain copy assumes a little-endian host. Parameters that are too short
        // fail the check and give 0.
        long long id = 0;
        EXPECT_GE(call.params.size(), 14u);
        if (call.params.size() >= 14)
            std::memcpy(&id, call.params.data() + 6, sizeof id);
        return id;
    }
    // The calls of `operation` after `after` once there are `count` of them (bounded), in
    // the order this client sent them: the master's dispatch threads may log calls sent
    // together in any order, their request ids on the router's connection follow the
    // sending order.
    std::vector<StandinControl::Call> awaitCalls(const std::string& operation, long long after, size_t count) const
    {
        // `count` is a lower bound for the wait, not a limit on the result: more calls may come
        // back, and after a timeout fewer. Callers that index into the vector or need an exact
        // number therefore assert its size first.
        EXPECT_TRUE(waitFor([&] { return callsOf(operation, after).size() >= count; }))
            << "waiting for " << count << " " << operation;
        // The log is read again after the wait, so calls that arrived in between are included
        // before the sort. Calls with equal request ids keep their order in the log.
        auto calls = callsOf(operation, after);
        std::stable_sort(calls.begin(), calls.end(), [](const StandinControl::Call& a, const StandinControl::Call& b) {
            return a.requestId < b.requestId;
        });
        return calls;
    }
    std::vector<SentClone> clonesSent(long long after, size_t count) const
    {
        std::vector<SentClone> sent;
        // The calls come in sending order, so element 0 is the clone this client asked for first.
        // The clone test depends on that to see the last table row go out first.
        for (const auto& call : awaitCalls("cloneEntityEntry", after, count)) {
            SentClone clone;
            decodeCatalogCall(call, [&](Ice::InputStream& in) {
                in.readAll(clone.source, clone.type, clone.flags, clone.entry);
                // Class instances are not complete when readAll returns: depending on Ice's
                // encoding their data follows the parameters, and the pointer is filled in here.
                // It has to run inside the encapsulation, before `entry` is looked at.
                in.readPendingValues();
            });
            sent.push_back(clone);
        }
        return sent;
    }
    // Opens the properties dialog with `open`, lets `act` work on it once its page shows.
    void withProperties(const std::function<void()>& open, const std::function<void(EntryPropertiesDialog*)>& act)
    {
        // The answer is armed before `open`, since open() is expected to return only when the
        // dialog has closed. `act` therefore has to close the dialog itself, by Apply or Cancel,
        // or the test hangs in open().
        TestSupport::ModalAnswer answer(
            QString(),
            [](QWidget* w) {
                auto* dialog = qobject_cast<EntryPropertiesDialog*>(w);
                // The dialog can be up before its page is built. Until shortNameEdit() exists it
                // does not count as shown, so `act` may use the page's widgets without a check.
                return dialog && dialog->shortNameEdit();
            },
            [&](QWidget* w) { act(qobject_cast<EntryPropertiesDialog*>(w)); });
        open();
        EXPECT_TRUE(answer.answered()) << "the properties dialog never showed its page";
    }
};

// ---- Add, properties, double-click ----

TEST_F(CatalogActionsTest, AddOpensANewFolderUnderTheChosenParentAndSendsItOnlyOnApply)
{
    // The first two cases choose nothing and the third this folder, so a new folder is expected at
    // the root (parent 0) and under this id. The entry serves the last part, where adding a folder
    // must not be offered.
    const long long parent = madeFolder(QStringLiteral("add-parent"), 0);
    const long long entry = madeEntry(QStringLiteral("add-entry"), parent);

    struct Case
    {
        const char* name;
        QList<long long> selected;
        bool apply;
        long long sentParent; // -1: nothing sent
    };
    const Case cases[] = {
        {"nothing selected, cancelled", {}, false, -1},
        {"nothing selected, applied", {}, true, 0},
        {"under a folder", {parent}, true, parent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty list choose() leaves the current index as it was, and Add looks at the
        // current item. The clear() that follows drops both selection and current index, so
        // "nothing selected" really means no parent.
        choose(c.selected);
        if (c.selected.isEmpty())
            tree()->selectionModel()->clear();
        const long long seq = live->lastSeq();
        QString shownName;
        withProperties([&] { invoke("on_action_Add_category_triggered"); },
                       [&](EntryPropertiesDialog* dialog) {
                           // The widgets are read inside the callback, while the dialog is alive.
                           // After withProperties returns, only the copied name may be used.
                           shownName = dialog->shortNameEdit()->text();
                           EXPECT_FALSE(dialog->isReadOnly());
                           if (c.apply)
                               dialog->applyButton()->click();
                           else
                               dialog->cancelButton()->click();
                       });
        EXPECT_EQ(shownName, QStringLiteral("New folder"));
        // The cancelled case has no event to wait for, so the log is read as it stands. The
        // applied cases wait for the one call they expect.
        const auto sent = c.sentParent < 0 ? callsOf("addFolder", seq) : awaitCalls("addFolder", seq, 1);
        if (c.sentParent < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        std::shared_ptr<Qsm::Folder> folder;
        decodeCatalogCall(sent.front(), [&](Ice::InputStream& in) {
            in.read(folder);
            in.readPendingValues();
        });
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->parentID, c.sentParent);
        EXPECT_EQ(folder->shortName, QStringLiteral("New folder"));
        // The master's new folder comes into view, selected.
        ASSERT_TRUE(waitFor([&] {
            // Both applied cases make a folder called "New folder", so the name alone could match
            // the one from the round before. The parent's id tells them apart: 0 in the second
            // case, the id of add-parent in the third.
            const QModelIndex current = widget->selectedItemIndex();
            return current.data(Qt::EditRole).toString() == QStringLiteral("New folder")
                && current.parent().data(EntryItem::IdRole).toLongLong() == c.sentParent;
        })) << "waiting for the new folder in view";
        // The client made this folder, not madeFolder(), so its id is known only from the selected
        // row and has to be recorded by hand.
        madeFolders << widget->selectedItemIndex().data(EntryItem::IdRole).toLongLong();
    }

    // An entry current: no dialog.
    choose({entry});
    // Both ways in are tried with an entry as the current item: the widget's addFolder with the
    // entry's index, and the action's slot. Neither may open a dialog or send addFolder.
    CatalogNoModal none;
    const long long seq = live->lastSeq();
    widget->addFolder(viewOf(entry));
    QMetaObject::invokeMethod(widget.get(), "on_action_Add_category_triggered", Qt::DirectConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(none.shown, 0);
    EXPECT_TRUE(callsOf("addFolder", seq).empty());
}

TEST_F(CatalogActionsTest, PropertiesOpenReadOnlyOnABaseNothingOnAFolderAndRefuseAnEntryThatBecameBusy)
{
    const long long folder = madeFolder(QStringLiteral("props-folder"), 0);
    auto base = std::make_shared<Qsm::DomainEntry>();
    base->type = QStringLiteral("kvm");
    // A difference uuid marks the entry as the base of a linked clone. That alone should make its
    // properties read-only, since nothing else about it differs from an ordinary entry.
    base->diffUuids = {QUuid::createUuid()};
    const long long baseId = madeEntry(QStringLiteral("props-base"), folder, base);
    auto plain = std::make_shared<Qsm::DomainEntry>();
    plain->type = QStringLiteral("kvm");
    // The saved state serves two ends: the dialog is expected to report it through isDefined(),
    // and it gives discardSaveState something to discard, which is what makes the entry busy.
    plain->saved = true;
    const long long plainId = madeEntry(QStringLiteral("props-plain"), folder, plain);

    // A base of linked clones: read-only.
    choose({baseId});
    bool readOnly = false;
    withProperties([&] { invoke("on_action_Properties_triggered"); },
                   [&](EntryPropertiesDialog* dialog) {
                       readOnly = dialog->isReadOnly();
                       dialog->cancelButton()->click();
                   });
    EXPECT_TRUE(readOnly);

    // A double-click on a folder opens nothing.
    {
        // The block matters: CatalogNoModal rejects any dialog that appears while it lives, so it
        // has to be gone before the next step opens the properties on purpose.
        CatalogNoModal none;
        choose({folder});
        Q_EMIT tree()->doubleClicked(viewOf(folder));
        QCoreApplication::processEvents();
        EXPECT_EQ(none.shown, 0);
    }

    // The entry starts syncing while its dialog is open (a slow discard): Apply sends nothing.
    live->addFault("entityCatalog", "discardSaveState", FaultKind::Delay, 1, 3000);
    // The delay was set up before the dialog opens. It keeps the discard unanswered, and the entry
    // syncing, for the time between the discard and the click on Apply.
    choose({plainId});
    MessageCapture capture;
    const long long seq = live->lastSeq();
    withProperties([&] { Q_EMIT tree()->doubleClicked(viewOf(plainId)); },
                   [&](EntryPropertiesDialog* dialog) {
                       EXPECT_FALSE(dialog->isReadOnly());
                       EXPECT_TRUE(dialog->isDefined()); // saved state
                       // The order inside the callback is the point of the test: the dialog opened
                       // on a free, editable entry, then the entry becomes busy, then a real
                       // change is applied. Without the new name an Apply that sends nothing would
                       // prove little.
                       catalog->discardSaveState(plainId);
                       dialog->shortNameEdit()->setText(QStringLiteral("props-renamed"));
                       dialog->applyButton()->click();
                   });
    // The refusal is told as a critical log message, with the entry's old name, since the new one
    // was not accepted. The two checks after it cover both things Apply could have sent, the entry
    // and its access lists.
    EXPECT_TRUE(capture.texts(QtCriticalMsg)
                    .contains(QStringLiteral("props-plain is currently used and can not be updated anymore.")))
        << capture.texts(QtCriticalMsg).join('\n').toStdString();
    EXPECT_TRUE(callsOf("updateEntry", seq).empty());
    EXPECT_TRUE(callsOf("setACLsForCatalogItem", seq).empty());

    // Another user locks the entry while its dialog is open: the same.
    auto toLock = std::make_shared<Qsm::DomainEntry>();
    toLock->type = QStringLiteral("kvm");
    const long long lockedId = madeEntry(QStringLiteral("props-locked"), folder, toLock);
    choose({lockedId});
    MessageCapture lockCapture;
    const long long lockSeq = live->lastSeq();
    withProperties([&] { invoke("on_action_Properties_triggered"); },
                   [&](EntryPropertiesDialog* dialog) {
                       // The signal is pushed from the master's side, as if another user had taken
                       // the lock. Apply must wait until the client's own entry shows the lock, or
                       // the click could overtake the signal and the update would be legitimate.
                       CatalogTest::pushSignal(*live, "entityCatalog", "entryLocked", qlonglong(lockedId),
                                               int(Qsm::LockType::Locked));
                       EXPECT_TRUE(waitFor([&] { return catalog->entityEntryById(lockedId)->isLocked(); }))
                           << "waiting for the lock";
                       dialog->shortNameEdit()->setText(QStringLiteral("props-locked-renamed"));
                       dialog->applyButton()->click();
                   });
    EXPECT_TRUE(lockCapture.texts(QtCriticalMsg)
                    .contains(QStringLiteral("props-locked is currently used and can not be updated anymore.")))
        << lockCapture.texts(QtCriticalMsg).join('\n').toStdString();
    EXPECT_TRUE(callsOf("updateEntry", lockSeq).empty());
    CatalogTest::pushSignal(*live, "entityCatalog", "entryLocked", qlonglong(lockedId), int(Qsm::LockType::NotLocked));
}

// ---- Delete ----

TEST_F(CatalogActionsTest, DeleteAsksWithItsWarningsAndRefusesEntriesThatTopologiesUse)
{
    // del-full counts as full through the subfolder put into it next. It is the one folder here
    // whose deletion has to warn about content.
    const long long full = madeFolder(QStringLiteral("del-full"), 0);
    madeFolder(QStringLiteral("del-sub"), full);
    const long long empty1 = madeFolder(QStringLiteral("del-empty1"), 0);
    const long long empty2 = madeFolder(QStringLiteral("del-empty2"), 0);
    const long long entry = madeEntry(QStringLiteral("del-entry"), 0);
    // Two independent warnings are put together: this one when the selection holds an entry, the
    // next when a selected folder has content. The folder del-empty1 alone gets neither, del-entry
    // gets the first, and del-full with del-entry gets both, in this order.
    const QString undone = QStringLiteral("\n\nWARNING: This operation can not be undone.\nAny resources on disk will "
                                          "be deleted permanently.");
    const QString content = QStringLiteral("\n\nWARNING: This operation will delete the content of selected folders.");
    const struct
    {
        const char* name;
        QList<long long> selected;
        QString text;
    } cases[] = {
        {"one entry", {entry}, QStringLiteral("Delete the entry 'del-entry'?") + undone},
        {"one empty folder", {empty1}, QStringLiteral("Delete the folder 'del-empty1'?")},
        {"two empty folders",
         {empty1, empty2},
         QStringLiteral("Delete the 2 catalog items 'del-empty1', 'del-empty2'?")},
        {"a full folder and an entry",
         {full, entry},
         QStringLiteral("Delete the 2 catalog items 'del-full', 'del-entry'?") + undone + content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.selected);
        const long long seq = live->lastSeq();
        // "No" in every case keeps the items alive, so the rounds can share them: del-empty1 is
        // used alone and then together with del-empty2, and del-entry is used again for the
        // topologies below.
        TestSupport::ModalAnswer answer(QStringLiteral("No"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); });
        // Delete stays off until the rights for the new selection have arrived. The wait is needed
        // because triggerAsUser goes through the action as a user would, unlike invoke(), which
        // calls the slot directly.
        ASSERT_TRUE(waitFor([&] { return widget->deleteAction()->isEnabled(); })) << "Delete on for the operator";
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->deleteAction()));
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(answer.title(), QStringLiteral("Confirmation required"));
        EXPECT_EQ(answer.text(), c.text);
        EXPECT_TRUE(callsOf("deleteEntry", seq).empty());
        EXPECT_TRUE(callsOf("deleteFolder", seq).empty());
    }
    // Yes: the named folder goes, on the master and in the tree.
    {
        choose({empty2});
        const long long seq = live->lastSeq();
        ASSERT_TRUE(waitFor([&] { return widget->deleteAction()->isEnabled(); })) << "Delete on for the operator";
        TestSupport::ModalAnswer answer(QStringLiteral("Yes"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->deleteAction()));
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(answer.text(), QStringLiteral("Delete the folder 'del-empty2'?"));
        EXPECT_TRUE(waitFor([&] { return callsOf("deleteFolder", seq).size() == 1; })) << "the folder's deletion sent";
        // The request and its effect are waited for separately: the log shows that the deletion
        // was sent, and the client's catalog drops the folder once the master has reported it.
        EXPECT_TRUE(waitFor([&] { return !catalog->folderById(empty2); })) << "the master deleted the folder";
        madeFolders.removeAll(empty2);
        EXPECT_TRUE(catalog->folderById(empty1)) << "only the named folder goes";
    }

    // Used by both seeded topologies, one of them named with markup.
    auto topologies = CatalogTest::adminMaster(*live, admin)->getTopologyCatalog();
    QsmClient::TopologyEntryCatalog* clientTopologies = session->topologyEntryCatalog();
    ASSERT_TRUE(clientTopologies);
    std::vector<std::shared_ptr<Qsm::TopologyEntry>> originals;
    // The slice object of the entry, put into each topology's entity map below. Its key there is
    // derived from the topology's own id, so the two topologies get different keys.
    const auto used = catalog->entityEntryById(entry)->entityEntry();
    for (QsmClient::TopologyEntry* topology : clientTopologies->getTopologyEntries()) {
        auto stored = topologies->getTopologyEntry(topology->getID());
        ASSERT_TRUE(stored);
        // The stored object is kept unchanged for the restore. The edit is made on an ice_clone,
        // whose entity map is a copy, so inserting into it does not reach the original.
        originals.push_back(stored);
        auto changed = std::dynamic_pointer_cast<Qsm::TopologyEntry>(stored->ice_clone());
        changed->entityEntries.insert(900000 + changed->id, used);
        if (changed->shortName == QStringLiteral("Small lab"))
            changed->shortName = QStringLiteral("Small <b>lab</b>");
        ASSERT_TRUE(topologies->updateEntry(changed));
    }
    ASSERT_EQ(originals.size(), 2u);
    // Puts both topologies back however the test ends, since a failing ASSERT returns from the
    // function early. It captures by reference, so `originals` and `topologies` have to be
    // declared before it.
    auto restore = qScopeGuard([&] {
        for (const auto& original : originals)
            topologies->updateEntry(original);
    });
    // The refusal is decided on what the client knows, so both changes must have reached the
    // client's catalog. The sum is 2 when each of the two topologies uses the entry.
    ASSERT_TRUE(waitFor([&] {
        int users = 0;
        for (QsmClient::TopologyEntry* topology : clientTopologies->getTopologyEntries())
            users += topology->usesEntityEntry(entry);
        return users == 2;
    })) << "waiting for both topologies to use the entry";
    // Built from the client's own list after the change, so that names and order are those the
    // widget sees. The escaping is repeated here because the message is rich text.
    QStringList expected;
    for (QsmClient::TopologyEntry* topology : clientTopologies->getTopologyEntries())
        expected << topology->getShortName().toHtmlEscaped();
    choose({entry});
    const long long seq = live->lastSeq();
    Qt::TextFormat format = Qt::PlainText;
    QString outcome;
    // The callback runs while the box is open and copies its format and informative text, which
    // ModalAnswer is not asked for otherwise. Cancel is the button the refusal is closed with.
    TestSupport::ModalAnswer refusal(QStringLiteral("Cancel"), {}, [&](QWidget* box) {
        format = static_cast<QMessageBox*>(box)->textFormat();
        outcome = static_cast<QMessageBox*>(box)->informativeText();
        Qsv::Test::saveScreenshot(box, QStringLiteral("entity_catalog_used_entities"));
    });
    invoke("onActionDeleteTriggered");
    ASSERT_TRUE(refusal.answered());
    EXPECT_EQ(refusal.title(), QStringLiteral("Cannot delete used entities"));
    EXPECT_EQ(refusal.text(),
              QStringLiteral("One or more selected items are used in the following topologies: "
                             "%1.<br />Cannot proceed while entities are being used.")
                  .arg(expected.join(QStringLiteral(", "))));
    // The renamed topology carries markup in its name. The text must hold it in escaped form:
    // since the box is rich text, an unescaped name would be rendered as bold type and could
    // change the message.
    EXPECT_TRUE(refusal.text().contains(QStringLiteral("Small &lt;b&gt;lab&lt;/b&gt;")));
    EXPECT_EQ(format, Qt::RichText);
    EXPECT_EQ(outcome, QStringLiteral("Nothing was deleted."));
    EXPECT_TRUE(callsOf("deleteEntry", seq).empty());
}

// A confirmed selection is deleted whole, one request after the other, also when the
// master refuses one of its items; nothing of it stays queued for a later Delete.
TEST_F(CatalogActionsTest, DeletingASelectionDeletesEveryConfirmedItemAndALaterDeleteOnlyItsOwn)
{
    // A failure box may appear close to the confirmation. Matching the title makes sure that "Yes"
    // goes to the question and leaves the other box to CatalogBoxCloser.
    const auto isConfirmation = [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->windowTitle() == QStringLiteral("Confirmation required");
    };
    // `exception` and `reason` matter when refuseFirst is set. A null `shown` skips the checks of
    // text, log and details, as in the second case; in the third, the placeholder in `shown` takes
    // the name of the entry that was refused.
    const struct
    {
        const char* name;
        bool refuseFirst;
        const char* exception = "::Qsm::EntityEntryUsedException";
        const char* reason = "";
        const char* shown = nullptr; // the box's text, when checked
    } cases[] = {{"every deletion accepted", false},
                 {"the first deletion refused", true},
                 // The master's failure in a sentence, without Ice's position or type.
                 {"the first deletion failed by the master", true, "::Ice::UnknownException", "disk full",
                  "Could not delete the entity \u201c%1\u201d: The master could not do it: disk full."}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets names of its own, such as multi-a-2, because an entry whose deletion was
        // refused stays in the catalog during the next rounds.
        const QString tag = QString::number(++round);
        const long long folder = madeFolder(QStringLiteral("multi-folder-") + tag, 0);
        const long long first = madeEntry(QStringLiteral("multi-a-") + tag, 0);
        const long long second = madeEntry(QStringLiteral("multi-b-") + tag, 0);
        const long long fourth = madeEntry(QStringLiteral("multi-d-") + tag, 0);
        choose({first, second, folder});
        ASSERT_TRUE(waitFor([&] { return widget->deleteAction()->isEnabled(); })) << "waiting for Delete to enable";
        if (c.refuseFirst)
            live->addFault("entityCatalog", "deleteEntry", FaultKind::Fail, 1, 0, c.exception, c.reason);
        // Created before the deletion starts, since the failure box comes whenever the master's
        // refusal arrives. If nothing closed it, it would stay modal and block the steps that
        // follow.
        CatalogBoxCloser failures(QStringLiteral("Entity deletion failed"));
        MessageCapture logs;
        const long long seq = live->lastSeq();
        {
            TestSupport::ModalAnswer yes(QStringLiteral("Yes"), isConfirmation);
            ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->deleteAction()));
            ASSERT_TRUE(yes.answered());
        }
        const auto entries = awaitCalls("deleteEntry", seq, 2);
        ASSERT_EQ(entries.size(), 2u);
        // The fault strikes the first deleteEntry, and awaitCalls returns the calls in sending
        // order, so the front one names the refused entry whichever of the two that was. 0 stands
        // for "none refused" and equals no id used here.
        const long long refused = c.refuseFirst ? firstLong(entries.front()) : 0;
        EXPECT_EQ(awaitCalls("deleteFolder", seq, 1).size(), 1u);
        for (const long long id : {first, second, folder}) {
            if (id == refused)
                continue;
            // Asks for the tree row, the entry and the folder alike, so one condition serves
            // entries and folders. The refused id was skipped above, because it would never go.
            EXPECT_TRUE(waitFor([&] {
                return !viewOf(id).isValid() && !catalog->entityEntryById(id) && !catalog->folderById(id);
            })) << "waiting for "
                << id << " to go";
            madeEntries.removeAll(id);
            madeFolders.removeAll(id);
        }
        if (c.refuseFirst) {
            EXPECT_TRUE(waitFor([&] { return failures.texts.size() == 1; })) << "waiting for the refusal's box";
            if (c.shown && !failures.texts.isEmpty()) {
                // The refused entity by its name.
                const QsmClient::EntityEntry* kept = catalog->entityEntryById(refused);
                ASSERT_TRUE(kept);
                EXPECT_EQ(failures.texts.first(), QString::fromUtf8(c.shown).arg(kept->getShortName()));
                // The box's sentence is its one Logs line.
                QStringList told;
                // Collects the lines above debug level that contain the master's reason. Comparing
                // with a list of exactly one proves that the failure was logged, logged once, and
                // in the same words as the box.
                for (const CapturedMessage& line : logs.messages())
                    if (line.type != QtDebugMsg && line.text.contains(QLatin1String(c.reason)))
                        told << line.text;
                EXPECT_EQ(told, QStringList{failures.texts.first()});
                // What Ice said, for whoever opens Details.
                EXPECT_TRUE(failures.details.first().contains(QLatin1String("UnknownException")))
                    << failures.details.first().toStdString();
            }
            // The refusal must leave its item where it was, although the items after it were
            // deleted.
            EXPECT_TRUE(viewOf(refused).isValid());
            // Clears the fault before the later Delete, which is expected to succeed.
            live->resetFaults();
        }

        // A later Delete sends its own item and nothing left over.
        choose({fourth});
        ASSERT_TRUE(waitFor([&] { return widget->deleteAction()->isEnabled(); })) << "waiting for Delete to enable";
        const long long later = live->lastSeq();
        {
            TestSupport::ModalAnswer yes(QStringLiteral("Yes"), isConfirmation);
            ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->deleteAction()));
            ASSERT_TRUE(yes.answered());
        }
        // The wait for the fourth entry's disappearance comes before the log is read. A leftover
        // from the first selection, still queued, would show up as a second deleteEntry or as a
        // deleteFolder.
        EXPECT_TRUE(waitFor([&] { return !catalog->entityEntryById(fourth); })) << "waiting for the fourth to go";
        madeEntries.removeAll(fourth);
        const auto sent = callsOf("deleteEntry", later);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(firstLong(sent.front()), fourth);
        EXPECT_TRUE(callsOf("deleteFolder", later).empty());
    }
}

// ---- Remove from category, discard, rebase, export ----

TEST_F(CatalogActionsTest, RemoveDiscardRebaseAndExportSendWhatTheUserConfirmed)
{
    // One entry inside a folder and one at the root are enough for the removal: both are selected,
    // but only the first can move, and the question speaks of a single item.
    const long long folder = madeFolder(QStringLiteral("misc-folder"), 0);
    const long long inFolder = madeEntry(QStringLiteral("misc-in-folder"), folder);
    const long long atRoot = madeEntry(QStringLiteral("misc-at-root"), 0);

    // Remove from category: the root entry does not count.
    choose({inFolder, atRoot});
    long long seq = live->lastSeq();
    {
        TestSupport::ModalAnswer answer(QStringLiteral("Yes"));
        invoke("onActionRemoveFromCategoryTriggered");
        EXPECT_EQ(answer.text(),
                  QStringLiteral("Do you really want to place the selected item into the root category ?"));
    }
    auto updates = awaitCalls("updateEntry", seq, 1);
    ASSERT_EQ(updates.size(), 1u);
    std::shared_ptr<Qsm::Entry> moved;
    // The parameter is declared as the base type Qsm::Entry, while Ice creates the object it finds
    // on the wire. The id and the parent are all that is needed here, so no cast follows.
    decodeCatalogCall(updates.front(), [&](Ice::InputStream& in) {
        in.read(moved);
        in.readPendingValues();
    });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, inFolder);
    EXPECT_EQ(moved->parentID, 0);
    // The first top-level row stands for the root category. The entry must hang directly below it,
    // not merely have left its folder.
    ASSERT_TRUE(waitFor([&] { return viewOf(inFolder).parent() == tree()->model()->index(0, 0); }))
        << "waiting for the entry at the root";

    // Discard over two saved entries, in selection order.
    auto saved = [] {
        auto entry = std::make_shared<Qsm::DomainEntry>();
        entry->type = QStringLiteral("kvm");
        entry->saved = true;
        return entry;
    };
    const long long savedA = madeEntry(QStringLiteral("misc-saved-a"), folder, saved());
    const long long savedB = madeEntry(QStringLiteral("misc-saved-b"), folder, saved());
    // The selection is the reverse of the order of creation. Requests sorted by id or by tree
    // position would come out as a, b, so the expected b, a proves that the selection's order was
    // kept.
    choose({savedB, savedA});
    seq = live->lastSeq();
    {
        TestSupport::ModalAnswer answer(QStringLiteral("Yes"));
        invoke("onActionDiscardSaveStateTriggered");
        EXPECT_EQ(answer.text(),
                  QStringLiteral("Do you really want to discard the save state from the selected entities ?"));
    }
    std::vector<long long> discarded;
    for (const auto& call : awaitCalls("discardSaveState", seq, 2))
        discarded.push_back(firstLong(call));
    EXPECT_EQ(discarded, (std::vector<long long>{savedB, savedA}));

    // Rebase of a linked clone: one request, no question, and a new clone of the same base
    // that carries the clone's own settings.
    auto base = std::make_shared<Qsm::DomainEntry>();
    base->type = QStringLiteral("kvm");
    const long long baseId = madeEntry(QStringLiteral("misc-base"), folder, base);
    // The base was sent without a uuid set here, so the one it goes by is read back from the
    // client's catalog. It has to be non-null, since the clone is tied to its base by this value
    // alone.
    const QUuid baseUuid = catalog->entityEntryById(baseId)->getUUID();
    ASSERT_FALSE(baseUuid.isNull());
    auto clone = std::make_shared<Qsm::DomainEntry>();
    clone->type = QStringLiteral("kvm");
    // A setting the base does not get, 640 * 1024 = 655360. Finding it in the rebased copy shows
    // that the copy was made from the clone's settings and not from the base's.
    clone->memory = 640 * 1024;
    clone->baseUuid = baseUuid;
    const long long cloneId = madeEntry(QStringLiteral("misc-clone"), folder, clone);
    choose({cloneId});
    ASSERT_TRUE(waitFor([&] { return widget->rebaseAction()->isEnabled(); })) << "waiting for Rebase to enable";
    seq = live->lastSeq();
    {
        // Covers the whole rebase, from the click to the arrival of the copy, because a question
        // would come at once but a refusal later. It is checked at the end of the block.
        CatalogNoModal none;
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->rebaseAction()));
        const auto rebased = clonesSent(seq, 1);
        ASSERT_EQ(rebased.size(), 1u);
        EXPECT_EQ(rebased.front().source, cloneId);
        EXPECT_EQ(rebased.front().type, Qsm::EntryCloneType::RebasedClone);
        EXPECT_EQ(rebased.front().flags, Qsm::EntityCloneJobFlags::NoFlags);
        // No target entry is sent, so the name "misc-clone (rebased)" and the folder are not
        // chosen by this request. The test learns of the copy by looking for that name.
        EXPECT_FALSE(rebased.front().entry);
        EntityEntry* made = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                // Three things have to come together: the copy is in the catalog, its row is in
                // the tree, and the source has stopped syncing. The later steps read the copy's
                // index and must not meet a busy source.
                made = entryNamed(QStringLiteral("misc-clone (rebased)"));
                return made && viewOf(made->getID()).isValid() && !catalog->entityEntryById(cloneId)->isSyncing();
            },
            20000))
            << "waiting for the rebased clone";
        // The copy goes to the front of the list, ahead of its base and the clone it came from.
        madeEntries.prepend(made->getID());
        const auto rebasedDomain = std::dynamic_pointer_cast<Qsm::DomainEntry>(made->entityEntry());
        ASSERT_TRUE(rebasedDomain);
        ASSERT_TRUE(rebasedDomain->baseUuid);
        EXPECT_EQ(*rebasedDomain->baseUuid, baseUuid);
        EXPECT_EQ(rebasedDomain->memory, 640 * 1024);
        EXPECT_EQ(viewOf(made->getID()).parent(), viewOf(folder));
        EXPECT_EQ(none.shown, 0) << "no question, no refusal";
    }

    // Export: the outcome is told when the master answers.
    struct Case
    {
        const char* name;
        bool fail;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"answered", false, QStringLiteral("Success"), QStringLiteral("Export has succeeded.")},
        // The entity by name, with the master's reason.
        {"failed", true, QStringLiteral("Export failed"),
         QStringLiteral("The export of \u201cmisc-at-root\u201d failed: The master could not do it: no room.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail)
            live->addFault("catalogImporter", "exportEntityEntry", FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                           "no room");
        choose({atRoot});
        seq = live->lastSeq();
        // Armed before the question, because the outcome can arrive as soon as "Yes" is given. The
        // predicate passes over the confirmation, which would otherwise match as a message box and
        // be answered with the wrong button.
        auto outcome = std::make_unique<TestSupport::ModalAnswer>(QStringLiteral("OK"), [](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            return box && box->windowTitle() != QStringLiteral("Confirmation required");
        });
        {
            TestSupport::ModalAnswer question(QStringLiteral("Yes"));
            invoke("onActionExportTriggered");
            EXPECT_EQ(question.text(),
                      QStringLiteral("Are you sure you want to export this entity ?\nMake sure that "
                                     "you have enough free disk space available."));
        }
        // The export runs on after the slot has returned, so the outcome's box comes while this
        // wait processes events, not inside the invoke() above.
        ASSERT_TRUE(waitFor([&] { return outcome->answered(); }, 20000)) << "waiting for the export's outcome";
        EXPECT_EQ(outcome->title(), c.title);
        EXPECT_EQ(outcome->text(), c.text);
        EXPECT_EQ(awaitCalls("exportEntityEntry", seq, 1).size(), 1u);
    }
}

// ---- Clone ----

TEST_F(CatalogActionsTest, CloneSendsEveryRowLastFirstAndEveryCopyIsMadeInTheChosenFolder)
{
    // Two folders with the same name: choosing by text would find the first. The dialog therefore
    // has to be driven, and the result checked, by folder id.
    const long long twinA = madeFolder(QStringLiteral("clone-twin"), 0);
    const long long twinB = madeFolder(QStringLiteral("clone-twin"), 0);
    auto web = std::make_shared<Qsm::DomainEntry>();
    web->type = QStringLiteral("kvm");
    Qsm::Netcard card;
    card.index = 0;
    card.name = QStringLiteral("eth0");
    card.macAddress = QStringLiteral("52:54:00:aa:00:01");
    // The only card's address is immutable, so there is no choice left about keeping it. That is
    // why the dialog is expected to show its box checked but disabled, with the explaining label
    // visible.
    card.immutable = true;
    web->netcards.insert(0, card);
    const long long webId = madeEntry(QStringLiteral("web"), twinA, web);
    // Read by the clone dialog when it opens; here it makes the linked clone preselected. The test
    // then picks the full clone by hand, so the sent type proves that the user's choice wins over
    // the setting.
    QSettings().setValue(QStringLiteral("Entity/DefaultCloneType"), 1);

    // Lives through both halves of the test. It must stay empty while the three copies are made,
    // and it catches the refusal in the second half.
    CatalogBoxCloser refusals(QStringLiteral("Entity cloning failed"));
    // The second of the two folders named alike, the shared storage, three copies.
    choose({webId});
    long long seq = live->lastSeq();
    bool linkedPreselected = false;
    // In order: box checked, box enabled, label visible. They are copied here because the dialog
    // is gone when they are checked.
    bool macBoxState[3] = {};
    {
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<EntityCloneDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* dialog = static_cast<EntityCloneDialog*>(w);
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Clone entities"));
                linkedPreselected = dialog->linkedCloneButton()->isChecked();
                macBoxState[0] = dialog->keepMacAddressesCheckBox()->isChecked();
                macBoxState[1] = dialog->keepMacAddressesCheckBox()->isEnabled();
                macBoxState[2] = dialog->keepMacAddressesLabel()->isVisible();
                // The name offered for a single copy. Raising the count to 3 in the next line
                // turns it into a numbered series, seen in the requests as web_clone_0 to
                // web_clone_2.
                EXPECT_EQ(dialog->cloneTable()->item(0, 1)->text(), QStringLiteral("web cloned"));
                dialog->cloneTable()->countSpinBox()->setValue(3);
                // The combo box holds folder ids as its data. The id is wrapped as qlonglong so
                // that it compares equal to the stored variant; -1 from findData would leave the
                // box without a choice.
                dialog->folderComboBox()->setCurrentIndex(
                    dialog->folderComboBox()->findData(QVariant::fromValue<qlonglong>(twinB)));
                dialog->storageComboBox()->setCurrentIndex(
                    dialog->storageComboBox()->findText(QStringLiteral("Shared storage")));
                dialog->findChild<QRadioButton*>(QStringLiteral("fullCloneRadioButton"))->setChecked(true);
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("entity_clone_dialog"));
            });
        ASSERT_TRUE(waitFor([&] { return widget->cloneAction()->isEnabled(); })) << "waiting for Clone to enable";
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->cloneAction()));
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_TRUE(linkedPreselected);
    EXPECT_TRUE(macBoxState[0]);  // checked: every MAC address is immutable
    EXPECT_FALSE(macBoxState[1]); // and greyed out
    EXPECT_TRUE(macBoxState[2]);
    // One click on OK makes one request per table row. The order in this vector is the sending
    // order, which the comparison of names below depends on.
    const auto sent = clonesSent(seq, 3);
    ASSERT_EQ(sent.size(), 3u);
    QStringList names;
    for (const SentClone& clone : sent) {
        EXPECT_EQ(clone.source, webId);
        EXPECT_EQ(clone.type, Qsm::EntryCloneType::FullClone);
        EXPECT_EQ(clone.flags, Qsm::EntityCloneJobFlags::KeepMacAddresses);
        ASSERT_TRUE(clone.entry);
        EXPECT_EQ(clone.entry->parentID, twinB);
        // The path sent is the storage's shown name as picked in the combo box.
        EXPECT_EQ(clone.entry->path, QStringLiteral("Shared storage"));
        names << clone.entry->shortName;
    }
    // The last row first.
    EXPECT_EQ(
        names,
        (QStringList{QStringLiteral("web_clone_2"), QStringLiteral("web_clone_1"), QStringLiteral("web_clone_0")}));

    // The three copies are made together, each in the chosen folder.
    ASSERT_TRUE(waitFor(
        [&] {
            // Each entry adds 1 only if its name has the series' prefix and its row lies under the
            // second twin folder. The source "web" does not have the prefix. A copy that landed in
            // the other twin would keep the count below 3 and let the wait run out.
            int made = 0;
            for (EntityEntry* entry : catalog->getEntities())
                made += entry->getShortName().startsWith(QStringLiteral("web_clone_"))
                    && viewOf(entry->getID()).parent() == viewOf(twinB);
            // The source is also awaited, because Clone is used on it again below and a syncing
            // entry is busy.
            return made == 3 && !catalog->entityEntryById(webId)->isSyncing();
        },
        60000))
        << "waiting for the three copies";
    for (EntityEntry* entry : catalog->getEntities())
        if (entry->getShortName().startsWith(QStringLiteral("web_clone_")))
            madeEntries.prepend(entry->getID());
    EXPECT_TRUE(refusals.texts.isEmpty()) << refusals.texts.join(QLatin1Char('\n')).toStdString();

    // A refusal for want of a right, its reason kept as written.
    live->addFault("entityCatalog", "cloneEntityEntry", FaultKind::Fail, 1, 0, "::Qsm::RightError",
                   "<b>no clone right</b>");
    // The closer still holds whatever came before, so the new refusal is recognised by the list
    // growing, not by its being non-empty.
    const int before = refusals.texts.size();
    {
        TestSupport::ModalAnswer answer(QStringLiteral("OK"),
                                        [](QWidget* w) { return qobject_cast<EntityCloneDialog*>(w) != nullptr; });
        choose({webId});
        ASSERT_TRUE(waitFor([&] { return widget->cloneAction()->isEnabled(); })) << "waiting for Clone to enable";
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->cloneAction()));
    }
    ASSERT_TRUE(waitFor([&] { return refusals.texts.size() > before; }, 20000)) << "waiting for the cloning failure";
    EXPECT_TRUE(refusals.texts.last().contains(QStringLiteral("<b>no clone right</b>")))
        << refusals.texts.last().toStdString();
    // The reason contains markup. Plain text format makes the box show it literally, as the master
    // wrote it, instead of rendering it.
    EXPECT_EQ(refusals.formats.last(), Qt::PlainText);
}

// ---- Move ----

TEST_F(CatalogActionsTest, MoveSendsOnlyTheValidEntriesLowestFirstAndTheTreeFollows)
{
    const long long from = madeFolder(QStringLiteral("move-from"), 0);
    const long long to = madeFolder(QStringLiteral("move-to"), 0);
    // Makes a fresh plain domain for each call. All entries have to be distinct objects, and one
    // of them gets a storage path before it is sent.
    auto domain = [] {
        auto entry = std::make_shared<Qsm::DomainEntry>();
        entry->type = QStringLiteral("kvm");
        return entry;
    };
    // The lowest id sits in the second storage: its storage, not the first, is preselected.
    auto shared = domain();
    // The entry stores the storage by this path, whereas the dialog and the move request use its
    // shown name, "Shared storage". The checks below cover that translation.
    shared->path = QStringLiteral("shared");
    const long long first = madeEntry(QStringLiteral("move-a"), from, shared);
    const long long second = madeEntry(QStringLiteral("move-b"), from, domain());
    const long long locked = madeEntry(QStringLiteral("move-locked"), from, domain());
    const long long syncing = madeEntry(QStringLiteral("move-syncing"), from, domain());
    // Locked from the master's side, as by another user. The wait is needed because the move
    // dialog leaves out locked entries according to the client's own state.
    CatalogTest::pushSignal(*live, "entityCatalog", "entryLocked", qlonglong(locked), int(Qsm::LockType::Locked));
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(locked)->isLocked(); })) << "waiting for the lock";
    live->addFault("entityCatalog", "updateEntry", FaultKind::Delay, 1, 4000);
    // A rename in the tree sends updateEntry, which the fault above holds back. The entry
    // therefore stays syncing while the move dialog is opened, and the check right after makes
    // sure of it.
    ASSERT_TRUE(model->setData(find(QStringLiteral("move-syncing")), QStringLiteral("move-syncing2"), Qt::EditRole));
    ASSERT_TRUE(catalog->entityEntryById(syncing)->isSyncing());

    // Everything that has to be sorted out is in here: the folder itself, a locked and a syncing
    // entry, and the two valid ones with the higher id ahead of the lower. Expected in the dialog
    // are move-a and then move-b.
    choose({second, from, locked, syncing, first});
    const long long seq = live->lastSeq();
    QStringList listed;
    QString preselected;
    {
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<EntityMoveDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* dialog = static_cast<EntityMoveDialog*>(w);
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Move entities"));
                for (int row = 0; row < dialog->entitiesTable()->rowCount(); ++row)
                    listed << dialog->entitiesTable()->item(row, 0)->text();
                preselected = dialog->storageComboBox()->currentText();
                // The dialog starts from the folder the entries are in. The storage is left as
                // preselected and only the folder is changed, so the request shows both an
                // untouched and an altered choice.
                EXPECT_EQ(dialog->folderId(), from);
                dialog->folderComboBox()->setCurrentIndex(
                    dialog->folderComboBox()->findData(QVariant::fromValue<qlonglong>(to)));
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("entity_move_dialog"));
            });
        invoke("onActionMoveTriggered");
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_EQ(listed, (QStringList{QStringLiteral("move-a"), QStringLiteral("move-b")}));
    EXPECT_EQ(preselected, QStringLiteral("Shared storage")); // the first entry's, by its shown name
    std::vector<std::pair<long long, QString>> moves;
    // In sending order, which must be ascending by id: move-a was created first and goes first
    // although it was selected last.
    for (const auto& call : awaitCalls("moveEntityEntry", seq, 2)) {
        long long id = 0;
        QString target;
        long long folder = 0;
        decodeCatalogCall(call, [&](Ice::InputStream& in) { in.readAll(id, target, folder); });
        EXPECT_EQ(folder, to);
        moves.emplace_back(id, target);
    }
    // Both moves name the same storage, although only the first entry was created in it: the
    // dialog's target holds for every entry moved.
    EXPECT_EQ(moves,
              (std::vector<std::pair<long long, QString>>{{first, QStringLiteral("Shared storage")},
                                                          {second, QStringLiteral("Shared storage")}}));
    // The request alone does not move a row. The tree follows once the master has carried out both
    // moves, hence the long limit.
    ASSERT_TRUE(
        waitFor([&] { return viewOf(first).parent() == viewOf(to) && viewOf(second).parent() == viewOf(to); }, 30000))
        << "waiting for both entries under move-to";
    EXPECT_EQ(viewOf(locked).parent(), viewOf(from));
}

// ---- Topologies and rights ----

TEST_F(CatalogActionsTest, RightsEditOneTabPerItemAndSendOnlyOnOk)
{
    // An "&" in a name is shown on its tab, not taken as a mnemonic.
    const long long folder = madeFolder(QStringLiteral("rights R&D"), 0);
    const long long entry = madeEntry(QStringLiteral("rights-entry"), folder);
    struct Case
    {
        const char* name;
        QString button;
        size_t sent;
    };
    // OK after one change to the folder's lists is expected to send 2 calls, one for each tab, the
    // unchanged entry included. Cancel sends 0.
    const Case cases[] = {{"cancelled", QStringLiteral("Cancel"), 0}, {"one change", QStringLiteral("OK"), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose({folder, entry});
        const long long seq = live->lastSeq();
        int tabs = 0;
        QStringList shownTabs;
        TestSupport::ModalAnswer answer(
            c.button, [](QWidget* w) { return qobject_cast<AccessRightDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                // Counted inside the callback, as the tab widget belongs to the dialog. With no
                // tab widget the count is 0 and the check for two tabs fails cleanly.
                tabs = w->findChild<QTabWidget*>() ? w->findChild<QTabWidget*>()->count() : 0;
                // The tab texts as the tab bar shows them (mnemonic marks taken out).
                if (QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(w->findChild<QTabBar*>())) {
                    // The accessible names are read because tabText() would return the text with
                    // its mnemonic marks. Children of other kinds, such as scroll buttons, are
                    // passed over by their role.
                    for (int i = 0; i < bar->childCount(); ++i)
                        if (bar->child(i)->role() == QAccessible::PageTab)
                            shownTabs << bar->child(i)->text(QAccessible::Name);
                }
                if (c.sent) {
                    // One change of the folder's lists: a subject shared.
                    Qsv::Test::shareWithFirstSubject(static_cast<AccessRightDialog*>(w)->tab(0));
                }
            });
        QAction* rightsAction = formAction("action_Rights");
        ASSERT_TRUE(rightsAction);
        // Rights is enabled after the master has answered for the selected rows, so a click
        // without this wait could be ignored.
        ASSERT_TRUE(waitFor([&] { return rightsAction->isEnabled(); })) << "waiting for Rights to enable";
        ASSERT_TRUE(Qsv::Test::triggerAsUser(rightsAction));
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(tabs, 2);
        EXPECT_EQ(shownTabs, (QStringList{QStringLiteral("rights R&D"), QStringLiteral("rights-entry")}));
        std::vector<long long> ids;
        for (const auto& call :
             c.sent ? awaitCalls("setACLsForCatalogItem", seq, c.sent) : callsOf("setACLsForCatalogItem", seq))
            ids.push_back(firstLong(call));
        if (c.sent)
            EXPECT_EQ(ids, (std::vector<long long>{folder, entry})); // in selection order
        else
            EXPECT_TRUE(ids.empty());
    }
}

// ---- Dialogs that lose their item or their session ----

TEST_F(CatalogActionsTest, ADialogWhoseItemGoesClosesWithItsMessageAndADisconnectClosesEveryOne)
{
    const long long folder = madeFolder(QStringLiteral("gone-folder"), 0);
    // Names the dialog a case opens, so that one table can run all four through the same two
    // loops.
    enum Opener { Properties, Clone, Move, Rights };
    const struct
    {
        const char* name;
        Opener opener;
        QString message;
    } cases[] = {
        {"properties", Properties, QStringLiteral("\"gone-entry\" was deleted. Operation aborted.")},
        {"clone", Clone, QStringLiteral("One of the selected entities was deleted. Operation aborted.")},
        {"move", Move, QStringLiteral("One of the selected entities was deleted. Operation aborted.")},
        {"rights", Rights, QStringLiteral("One of the selected entities was deleted. Operation aborted.")},
    };
    // Opens the dialog of a case and returns when it has closed. It is called a second time in
    // each disconnect round, with no catalog behind the widget.
    auto trigger = [&](Opener opener) {
        switch (opener) {
        case Properties:
            invoke("on_action_Properties_triggered");
            break;
        case Clone:
            invoke("onActionCloneTriggered");
            break;
        case Move:
            invoke("onActionMoveTriggered");
            break;
        case Rights:
            invoke("on_action_Rights_triggered");
            break;
        }
    };
    // Recognises any of the four dialogs. The properties dialog counts only once its page is
    // there; acting earlier would test a dialog that is still loading.
    auto isDialog = [](QWidget* w) {
        if (auto* properties = qobject_cast<EntryPropertiesDialog*>(w))
            return properties->shortNameEdit() != nullptr;
        return qobject_cast<EntityCloneDialog*>(w) || qobject_cast<EntityMoveDialog*>(w)
            || qobject_cast<AccessRightDialog*>(w);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto domain = std::make_shared<Qsm::DomainEntry>();
        domain->type = QStringLiteral("kvm");
        const long long id = madeEntry(QStringLiteral("gone-entry"), folder, domain);
        choose({id});
        const long long seq = live->lastSeq();
        // Two answers are alive at once: the removal, which acts inside the open dialog, and this
        // one for the warning that follows from it. Both have to be armed before trigger(),
        // because both windows come and go within that call.
        TestSupport::ModalAnswer warning(QStringLiteral("OK"), [](QWidget* w) {
            return qobject_cast<QMessageBox*>(w) && w->windowTitle() == QStringLiteral("Warning");
        });
        // A second client removes the entry while the dialog is open.
        TestSupport::ModalAnswer removal(QString(), isDialog, [&](QWidget*) { adminCatalog()->deleteEntry(id); });
        trigger(c.opener);
        // Already deleted through the administrator's catalog, so the id leaves the list.
        madeEntries.removeAll(id);
        EXPECT_TRUE(removal.answered());
        ASSERT_TRUE(warning.answered());
        EXPECT_EQ(warning.text(), c.message);
        // Covers what the four dialogs could send on acceptance. A dialog that closed as accepted
        // rather than rejected would show up here.
        for (const char* operation : {"updateEntry", "cloneEntityEntry", "moveEntityEntry", "setACLsForCatalogItem"})
            EXPECT_TRUE(callsOf(operation, seq).empty()) << operation;
    }

    // The session goes while each dialog is open: closed, nothing sent, nothing used after.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("disconnect with ") + c.name);
        auto domain = std::make_shared<Qsm::DomainEntry>();
        domain->type = QStringLiteral("kvm");
        const long long id = madeEntry(QStringLiteral("kept-entry"), folder, domain);
        choose({id});
        const long long seq = live->lastSeq();
        // The disconnect begins inside the dialog's own event loop. trigger() has to unwind from
        // it without using the catalog or the entry again.
        TestSupport::ModalAnswer disconnect(QString(), isDialog, [&](QWidget*) { widget->beginDisconnect(); });
        trigger(c.opener);
        EXPECT_TRUE(disconnect.answered());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        {
            // Without a catalog the action stays silent, Rights included (enabled then).
            CatalogNoModal none;
            // The same action once more, now without a session. It must return without opening a
            // window, which CatalogNoModal counts.
            trigger(c.opener);
            EXPECT_EQ(none.shown, 0);
        }
        for (const char* operation : {"updateEntry", "cloneEntityEntry", "moveEntityEntry", "setACLsForCatalogItem"})
            EXPECT_TRUE(callsOf(operation, seq).empty()) << operation;
        // Reconnects the widget so that the next round has a catalog again, and opens the rebuilt
        // tree.
        widget->connected();
        tree()->expandAll();
    }
}

// ---- Custom graphics ----

// Another user's upload reaches every client's graphic chooser: an SVG document is drawn by
// the bounded renderer off the GUI thread (the generic picture until then), and one the
// renderer refuses stays the generic picture, its reason logged, while the GUI goes on.
TEST_F(CatalogActionsTest, TheGraphicChooserDrawsSvgOffTheGuiThreadAndShowsARefusedOneAsTheGenericPicture)
{
    QsmClient::ResourceManager* resources = session->resourceManager();
    ASSERT_TRUE(resources);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Ten <use> of the group below, `levels` deep: 10^levels squares to draw.
    auto nestedUses = [](int levels) {
        // Level 0 is a single square; each further level is a group of ten references to the one
        // below. The text grows by ten short elements per level while the drawing grows tenfold: 6
        // levels are 60 references but 10^6 = 1000000 squares, above the limit of 100000 named in
        // the expected reason.
        QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                         R"(width="64" height="64"><defs><rect id="l0" width="1" height="1" fill="red"/>)";
        for (int level = 1; level <= levels; ++level) {
            svg += "<g id=\"l" + QByteArray::number(level) + "\">";
            for (int i = 0; i < 10; ++i)
                svg += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\" x=\"" + QByteArray::number(i)
                    + "\"/>";
            svg += "</g>";
        }
        // The groups stand in defs and draw nothing by themselves. This last reference to the top
        // level is what sets off the whole expansion.
        return svg + "</defs><use xlink:href=\"#l" + QByteArray::number(levels) + "\"/></svg>";
    };
    // Each reason occurs in one case only, so it can be counted in the log later. The empty one
    // marks the graphic that has to be drawn, and its row is the signal the test waits for.
    const struct
    {
        const char* key;
        QByteArray svg;
        const char* reason; // empty: drawn
    } cases[] = {
        {"bomb-uses.svg", nestedUses(6), "more than 100000 elements to draw"},
        {"bomb-cycle.svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">)"
         R"(<g id="a"><rect width="9" height="9" fill="red"/><use xlink:href="#b"/></g><g id="b"><use href="#a"/></g></svg>)",
         "a reference cycle"},
        {"wide-red.svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#ff0000"/></svg>)",
         ""},
    };
    // Uploaded straight through the resource manager, as a client without the chooser's
    // own checks would.
    for (const auto& c : cases) {
        QFile file(dir.filePath(QLatin1String(c.key)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.svg);
        file.close();
        // The key under which a graphic is stored is its file name, and the later look-ups in the
        // model rely on that.
        EXPECT_EQ(resources->uploadResource(file.fileName(), {}), QLatin1String(c.key));
    }
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& c : cases)
                if (!resources->getResourceKeys().contains(QLatin1String(c.key)))
                    return false;
            return true;
        },
        30000))
        << "waiting for the three uploads to be listed";

    MessageCapture capture; // the list view asks for its rows' pictures as it shows
    // Built after the uploads are listed, so the three keys are among its first rows. The tester
    // checks the model's signals and indexes for consistency and reports through warnings instead
    // of aborting.
    GraphicModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(128, 128));
    view.setGridSize(QSize(170, 170));
    view.resize(900, 300);
    view.setModel(&model);
    view.show();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A timer with interval 0 fires each time the event loop comes round. The ticks therefore
    // measure whether the GUI thread keeps running while the graphics are drawn.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    // The generic picture at the size the chooser uses. Comparing images pixel by pixel tells
    // "still generic" from "drawn" without any extra state in the model.
    const QImage generic = Resources::genericGraphicPixmap(Resources::choicePixmapSide).toImage();
    const QModelIndex wide = model.indexFromKey(QStringLiteral("wide-red.svg"));
    ASSERT_TRUE(wide.isValid());
    // Masks out the alpha byte and counts pure red. Red is the fill of the squares in all three
    // graphics, so a refused one that was drawn after all would be noticed too.
    auto redPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xffffff) == 0xff0000;
        return count;
    };

    // Asking for the decoration is what requests the drawing. The answer has to come at once and
    // be the generic picture, for the harmless graphic as well as for the refused ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QModelIndex index = model.indexFromKey(QLatin1String(c.key));
        ASSERT_TRUE(index.isValid());
        // Nothing is drawn on the GUI thread: the generic picture comes first for every one.
        EXPECT_EQ(index.data(Qt::DecorationRole).value<QPixmap>().toImage(), generic);
    }
    // The tick count before the event loop is given back; the check after the wait compares
    // against it.
    const int asked = ticks;
    EXPECT_EQ(redPixels(view.grab().toImage()), 0) << "a graphic was drawn before its background drawing ended";
    ASSERT_TRUE(waitFor(
        [&] {
            // Other rows may announce changes too, so the spy's list is searched for the wide
            // graphic's own index.
            for (const QList<QVariant>& change : qAsConst(changed))
                if (change.at(0).toModelIndex() == wide)
                    return true;
            return false;
        },
        60000))
        << "the wide graphic's row never changed its picture";
    EXPECT_GT(ticks, asked) << "the GUI thread stood still while the graphic was drawn";
    const QPixmap drawn = wide.data(Qt::DecorationRole).value<QPixmap>();
    // The graphic is 40 by 20. Fitted into 128 by 128 the width decides: 128 / 40 = 3.2, and 20 *
    // 3.2 = 64. The pixel at (64, 32) is its centre.
    EXPECT_EQ(drawn.size(), QSize(128, 64)) << "fitted into 128 by 128, aspect kept";
    EXPECT_EQ(drawn.toImage().pixel(64, 32) & 0xffffff, 0xff0000u);
    // Fully shown, the picture covers 128 * 64 = 8192 pixels. The threshold of 5000 leaves room
    // for highlighting or scaling by the style, but not for the generic picture.
    EXPECT_GT(redPixels(view.grab().toImage()), 100 * 50) << "the list does not show the drawn graphic";
    Qsv::Test::saveScreenshot(&view, QStringLiteral("graphic_chooser_refused_and_drawn"));

    // The refused ones stay the generic picture, their reasons in the log, asked once.
    const QStringList critical = capture.texts(QtCriticalMsg);
    const QStringList warnings = capture.texts(QtWarningMsg);
    for (const auto& c : cases) {
        if (!*c.reason)
            continue;
        SCOPED_TRACE(c.key);
        EXPECT_EQ(model.indexFromKey(QLatin1String(c.key)).data(Qt::DecorationRole).value<QPixmap>().toImage(), generic);
        // Exactly one line per reason: the view, the loop above and this loop all asked for the
        // picture, yet the renderer must have been asked once and its refusal remembered.
        EXPECT_EQ(critical.count(
                      QStringLiteral("SVG graphic refused as too complex to draw: %1").arg(QLatin1String(c.reason))),
                  1)
            << critical.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            warnings.contains(QStringLiteral("The custom graphic %1 cannot be shown; the generic picture stands in")
                                  .arg(QLatin1String(c.key))))
            << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(CatalogActionsTest, TheGraphicSelectorListsUploadsKeepsRatiosAndSendsEachChangeOnce)
{
    QsmClient::ResourceManager* resources = session->resourceManager();
    ASSERT_TRUE(resources);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Saves a plain image of the given size and returns its path. The format is chosen by the
    // file's extension, so content and name agree, unlike the text file further down.
    auto picture = [&](const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, name.endsWith(QLatin1String(".jpg")) ? "JPG" : "PNG"));
        return path;
    };
    const QString svgPath = dir.filePath(QStringLiteral("A-graphic.svg"));
    {
        QFile svg(svgPath);
        ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
        svg.write(
            "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10'/></svg>");
    }
    const QString textPath = dir.filePath(QStringLiteral("bad-graphic.png"));
    {
        QFile text(textPath);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        // A picture by its name but not by its content, so the refusal has to come from reading
        // the file.
        text.write("no picture here\n");
    }
    // The bad file stands in the middle on purpose: the upload has to go on to the third file
    // after warning about the second. The SVG is last, which is why it is expected to be current
    // afterwards.
    const QStringList files{picture(QStringLiteral("b-graphic.png"), 400, 300), textPath, svgPath};
    const QString third = picture(QStringLiteral("c-graphic.jpg"), 30, 30);

    const long long entryId = madeEntry(QStringLiteral("graphic-entry"), 0);
    choose({entryId});
    const long long seq = live->lastSeq();
    QStringList warnings;
    // Owns the answers to warnings. Each must stay alive until its box has come, which may be
    // after the function that armed it has returned.
    std::vector<std::unique_ptr<TestSupport::ModalAnswer>> warningAnswers;
    auto answerWarning = [&] {
        warningAnswers.push_back(std::make_unique<TestSupport::ModalAnswer>(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Invalid Image File"); },
            [&](QWidget* w) { warnings << static_cast<QMessageBox*>(w)->text(); }));
    };
    QList<long long> updateCounts;
    QString ratioTexts;
    bool restored = false;
    {
        TestSupport::ModalAnswer answer(
            QString(), [](QWidget* w) { return qobject_cast<GraphicSelectorDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* dialog = static_cast<GraphicSelectorDialog*>(w);
                auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
                GraphicModel* model = dialog->graphicModel();
                // Three files, the second bad, chosen in the file chooser: two uploads, one
                // warning.
                answerWarning();
                {
                    TestSupport::ModalAnswer chooser(
                        QString(), [](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
                        [&](QWidget* modal) {
                            auto* chosen = static_cast<QFileDialog*>(modal);
                            EXPECT_EQ(chosen->fileMode(), QFileDialog::ExistingFiles);
                            // Several files are entered as the chooser's name field takes them:
                            // bare names in quotes, separated by spaces, relative to the directory
                            // set just before.
                            chosen->setDirectory(dir.path());
                            QStringList quoted;
                            for (const QString& file : files)
                                quoted << QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"');
                            chosen->selectFile(quoted.join(QLatin1Char(' ')));
                            // QFileDialog declares accept() protected, while QDialog has it
                            // public, so the call goes through the base class. As the function is
                            // virtual, the file dialog's own version runs.
                            static_cast<QDialog*>(chosen)->accept();
                        });
                    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("browsePushButton"));
                    // Off until the master has answered its right.
                    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }, 15000)) << "wait: Browse usable";
                    button->click();
                    ASSERT_TRUE(chooser.answered());
                }
                ASSERT_TRUE(waitFor(
                    [&] {
                        // The uploads end in their own time, so both keys are awaited. After that
                        // the warning count is final: one, for the bad file.
                        return model->indexFromKey(QStringLiteral("b-graphic.png")).isValid()
                            && model->indexFromKey(QStringLiteral("A-graphic.svg")).isValid();
                    },
                    30000))
                    << "waiting for the two uploaded graphics";
                EXPECT_EQ(warnings.size(), 1);
                EXPECT_TRUE(warnings.value(0).contains(QStringLiteral("bad-graphic.png")));
                EXPECT_FALSE(model->indexFromKey(QStringLiteral("bad-graphic.png")).isValid());
                // The upload just made is current once listed.
                EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("A-graphic.svg"));
                // A key uploaded again is refused before anything is sent.
                const long long before = live->lastSeq();
                // A separate answer, because this warning's text is compared directly instead of
                // being collected in `warnings`. The signal is handled synchronously, so the text
                // is there when the emit returns.
                auto again = std::make_unique<TestSupport::ModalAnswer>(QStringLiteral("OK"), [](QWidget* w) {
                    return w->windowTitle() == QStringLiteral("Invalid Image File");
                });
                Q_EMIT dialog->uploadImageFiles({files.first()});
                EXPECT_EQ(again->text(), QStringLiteral("A graphic named b-graphic.png already exists."));
                // An upload begins by asking the master for a resource proxy. No such call means
                // that the duplicate was found on the client's side.
                EXPECT_TRUE(callsOf("getResourceProxy", before).empty());
                // Appended after the others, not sorted in.
                Q_EMIT dialog->uploadImageFiles({third});
                ASSERT_TRUE(waitFor([&] { return model->indexFromKey(QStringLiteral("c-graphic.jpg")).isValid(); }, 30000))
                    << "waiting for c-graphic.jpg";
                EXPECT_EQ(model->indexFromKey(QStringLiteral("c-graphic.jpg")).row(), model->rowCount() - 1);
                const int rows = model->rowCount();
                // Calls the slot again with a key that is already listed, as a repeated notice
                // from the master would. The row count must not change, or the graphic would
                // appear twice.
                QMetaObject::invokeMethod(model, "_resourceAddedSlot", Q_ARG(QString, QStringLiteral("c-graphic.jpg")));
                EXPECT_EQ(model->rowCount(), rows);
                // A model built now lists every key without regard to case; a new one comes last.
                GraphicModel fresh;
                QStringList keys;
                for (int row = 0; row < fresh.rowCount(); ++row)
                    keys << fresh.index(row).data().toString();
                QStringList sorted = keys;
                std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
                    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
                });
                EXPECT_EQ(keys, sorted);
                const QStringList ours{QStringLiteral("A-graphic.svg"), QStringLiteral("b-graphic.png"),
                                       QStringLiteral("c-graphic.jpg")};
                // The catalog has other graphics besides these three, which may lie in between.
                // Only the relative order of the test's own keys is compared: A, b, c.
                QStringList ordered;
                for (const QString& key : qAsConst(keys))
                    if (ours.contains(key))
                        ordered << key;
                EXPECT_EQ(ordered, ours);
                // Nothing is uploaded under this name; the model is just told of it. Sorted in, it
                // would stand between A-graphic and b-graphic. Appended, its row equals the
                // earlier number of keys.
                QMetaObject::invokeMethod(&fresh, "_resourceAddedSlot",
                                          Q_ARG(QString, QStringLiteral("a2-graphic.png")));
                EXPECT_EQ(fresh.indexFromKey(QStringLiteral("a2-graphic.png")).row(), keys.size());

                // Keep ratio over the 400 by 300 graphic.
                list->setCurrentIndex(static_cast<QSortFilterProxyModel*>(list->model())
                                          ->mapFromSource(model->indexFromKey(QStringLiteral("b-graphic.png"))));
                // The custom size is switched on first and the ratio lock second; with both on,
                // changing one spin box sets the other.
                dialog->findChild<QCheckBox*>(QStringLiteral("checkBox"))->setChecked(true);
                dialog->findChild<QCheckBox*>(QStringLiteral("keepRatioCheckBox"))->setChecked(true);
                auto* width = dialog->findChild<QSpinBox*>(QStringLiteral("widthSpinBox"));
                auto* height = dialog->findChild<QSpinBox*>(QStringLiteral("heightSpinBox"));
                // The graphic is 400 by 300. Width 100 gives height 100 * 300 / 400 = 75. Height
                // 100 then gives width 100 * 400 / 300 = 133.3, shown as 133, so the size that is
                // applied is 133 by 100.
                width->setValue(100);
                ratioTexts += QString::number(height->value());
                height->setValue(100);
                ratioTexts += QLatin1Char(',') + QString::number(width->value());
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("graphic_selector_dialog"));
                // Apply twice: one change.
                auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                const long long applied = live->lastSeq();
                // The second click finds nothing changed since the first, so it must not send
                // another updateEntry.
                box->button(QDialogButtonBox::Apply)->click();
                box->button(QDialogButtonBox::Apply)->click();
                ASSERT_TRUE(waitFor([&] { return !callsOf("updateEntry", applied).empty(); })) << "the update";
                updateCounts << qlonglong(callsOf("updateEntry", applied).size());
                // Restoring the defaults sends an update of its own and closes the dialog, which
                // ends the modal step. That makes two updates for the whole test, one of them
                // counted above.
                box->button(QDialogButtonBox::RestoreDefaults)->click();
                restored = !dialog->isVisible();
            });
        invoke("onActionSetCustomGraphicTriggered");
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_EQ(ratioTexts, QStringLiteral("75,133"));
    EXPECT_EQ(updateCounts, QList<long long>{1});
    EXPECT_TRUE(restored);
    std::vector<std::shared_ptr<Qsm::Entry>> sent;
    ASSERT_TRUE(waitFor([&] { return callsOf("updateEntry", seq).size() == 2; })) << "both updates";
    // Sent one after the other with a wait between them, so the log's order is the sending order:
    // element 0 is Apply, element 1 the restore.
    for (const auto& call : callsOf("updateEntry", seq)) {
        std::shared_ptr<Qsm::Entry> entry;
        decodeCatalogCall(call, [&](Ice::InputStream& in) {
            in.read(entry);
            in.readPendingValues();
        });
        sent.push_back(entry);
    }
    auto applied = std::dynamic_pointer_cast<Qsm::EntityEntry>(sent.at(0));
    auto defaults = std::dynamic_pointer_cast<Qsm::EntityEntry>(sent.at(1));
    ASSERT_TRUE(applied && defaults);
    EXPECT_EQ(applied->customGraphic, QStringLiteral("b-graphic.png"));
    // Confirms that the size on the wire is the last one entered, not the 100 by 75 in between.
    // The restore has to reset the size to 128 by 128 as well as the name.
    EXPECT_EQ(QSize(applied->customGraphicWidth, applied->customGraphicHeight), QSize(133, 100));
    EXPECT_EQ(defaults->customGraphic, QString());
    EXPECT_EQ(QSize(defaults->customGraphicWidth, defaults->customGraphicHeight), QSize(128, 128));
}

// An upload or a removal that fails says so with its cause: refused before its transfer,
// or failing in it.
TEST_F(CatalogActionsTest, AGraphicUploadOrRemovalThatFailsSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int made = 0;
    // Numbers its files, so each upload has a key of its own. A repeated name would be turned away
    // as existing before the failure under test could happen.
    const auto picture = [&] {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("failing-%1.png").arg(++made));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    const long long entryId = madeEntry(QStringLiteral("failing-graphic-entry"), 0);
    choose({entryId});
    ASSERT_TRUE(waitFor([&] { return widget->setCustomGraphicAction()->isEnabled(); })) << "waiting for the action";
    // Each case makes one operation fail at a different stage: before the transfer, while writing,
    // and while removing. `details` is off for the removal, whose cause is worded by the transfer
    // itself.
    const struct
    {
        const char* name;
        const char* operation;
        bool remove;
        QString title;
        QString cause;
        bool details = false; // what Ice said under Details
    } cases[] = {
        {"upload refused", "getResourceProxy", false, QStringLiteral("Upload failed"), QStringLiteral("storage full"),
         true},
        {"upload failing in its transfer", "writeFile", false, QStringLiteral("Upload failed"),
         QStringLiteral("disk broke"), true},
        // The transfer names its own cause.
        {"removal failing in its transfer", "removeFile", true, QStringLiteral("Removal failed"),
         QStringLiteral("cannot be removed")},
    };
    QStringList shown;
    {
        TestSupport::ModalAnswer answer(
            QString(), [](QWidget* w) { return qobject_cast<GraphicSelectorDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* dialog = static_cast<GraphicSelectorDialog*>(w);
                for (const auto& c : cases) {
                    SCOPED_TRACE(c.name);
                    const QString path = picture();
                    const QString key = QFileInfo(path).fileName();
                    if (c.remove) {
                        // A graphic of its own, then selected and removed.
                        Q_EMIT dialog->uploadImageFiles({path});
                        ASSERT_TRUE(waitFor([&] { return dialog->graphicModel()->indexFromKey(key).isValid(); }, 30000))
                            << "waiting for " << key.toStdString();
                        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
                        list->setCurrentIndex(static_cast<QSortFilterProxyModel*>(list->model())
                                                  ->mapFromSource(dialog->graphicModel()->indexFromKey(key)));
                    }
                    live->addFault("", c.operation, FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                                   c.cause.toStdString());
                    // The fault is set after the preparing upload has been listed. Set earlier, it
                    // could strike that upload instead of the step under test.
                    if (c.remove) {
                        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("deletePushButton"));
                        // Off until the master has answered its right.
                        ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }, 15000)) << "wait: Delete usable";
                        button->click();
                    } else {
                        Q_EMIT dialog->uploadImageFiles({path});
                    }
                    // The box is looked for among the dialog's children by title and visibility,
                    // not as the active modal window. waitFor keeps the events running, so the box
                    // can come whenever the failure arrives.
                    QMessageBox* box = nullptr;
                    EXPECT_TRUE(waitFor(
                        [&] {
                            for (QMessageBox* each : dialog->findChildren<QMessageBox*>())
                                if (each->isVisible() && each->windowTitle() == c.title)
                                    box = each;
                            return box != nullptr;
                        },
                        30000))
                        << "waiting for \"" << c.title.toStdString() << '"';
                    if (box) {
                        shown << box->text();
                        EXPECT_EQ(box->textFormat(), Qt::PlainText);
                        // The text has to name both the graphic and the cause, and be plain text,
                        // so that neither a file name nor a cause is taken for markup.
                        EXPECT_TRUE(box->text().contains(key)) << box->text().toStdString();
                        EXPECT_TRUE(box->text().contains(c.cause)) << box->text().toStdString();
                        if (c.details)
                            Qsv::Test::expectFailureBox(box,
                                                        QStringLiteral("The graphic %1 was not uploaded.").arg(key),
                                                        QStringLiteral("UnknownException"));
                        // Closed before the next case starts. Two cases share the title "Upload
                        // failed", so a box left open would be taken for the next one's.
                        box->accept();
                    }
                    live->resetFaults();
                }
                dialog->reject();
            });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(widget->setCustomGraphicAction()));
        ASSERT_TRUE(answer.answered());
    }
    // One box per case. An ASSERT inside the callback leaves only the callback, so this count also
    // shows whether all three cases got to their end.
    EXPECT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
}

TEST_F(CatalogActionsTest, WithoutTheGraphicsRightTheSelectorLocksUploadAndDeletion)
{
    // Signs in again as a user who may look but holds no right to change graphics. The tree is
    // rebuilt by this, so the row is looked up afterwards and not carried over.
    ASSERT_TRUE(reconnectAsReader(QStringLiteral("graphic-viewer"), QStringLiteral("Graphic-viewer-password-1")));
    ASSERT_TRUE(view(QStringLiteral("hub")).isValid());
    select({view(QStringLiteral("hub"))});
    tree()->selectionModel()->setCurrentIndex(view(QStringLiteral("hub")), QItemSelectionModel::NoUpdate);

    const long long seq = live->lastSeq();
    bool locked[2] = {};
    bool deleteEnabled = true;
    {
        TestSupport::ModalAnswer answer(
            QString(), [](QWidget* w) { return qobject_cast<GraphicSelectorDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* dialog = static_cast<GraphicSelectorDialog*>(w);
                // The cast is not checked at run time. It depends on both buttons being
                // LockableQPushButton in the dialog's form; a plain QPushButton there would make
                // isLocked() undefined behaviour.
                auto* browse = static_cast<LockableQPushButton*>(
                    dialog->findChild<QPushButton*>(QStringLiteral("browsePushButton")));
                auto* remove = static_cast<LockableQPushButton*>(
                    dialog->findChild<QPushButton*>(QStringLiteral("deletePushButton")));
                // The locks are set when the master has answered the rights question, which can be
                // after the dialog shows.
                EXPECT_TRUE(waitFor([&] { return browse->isLocked() && remove->isLocked(); }))
                    << "waiting for the two locks";
                locked[0] = browse->isLocked() && !browse->isEnabled();
                // A selected graphic asks for Delete; the lock keeps it off, and so the key.
                auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
                const QModelIndex router = dialog->graphicModel()->indexFromKey(QStringLiteral("router.svg"));
                EXPECT_TRUE(router.isValid());
                list->setCurrentIndex(static_cast<QSortFilterProxyModel*>(list->model())->mapFromSource(router));
                // enabledToRestore() tells what the button would be without its lock. True
                // together with isLocked() proves that the selection did ask for Delete and that
                // the lock alone keeps it off.
                locked[1] = remove->isLocked() && remove->enabledToRestore();
                deleteEnabled = remove->isEnabled();
                list->setFocus();
                // The key is a second way to the deletion, past the button. With the list focused
                // and a graphic selected it must be stopped by the same lock, so no message or
                // request may follow.
                QTest::keyClick(list, Qt::Key_Delete);
                QCoreApplication::processEvents();
                dialog->reject();
            });
        invoke("onActionSetCustomGraphicTriggered");
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_TRUE(locked[0]);
    EXPECT_TRUE(locked[1]);
    EXPECT_FALSE(deleteEnabled);
    EXPECT_TRUE(callsOf("getResourceProxy", seq).empty());
}

} // namespace
