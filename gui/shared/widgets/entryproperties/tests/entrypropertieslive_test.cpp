// The properties dialog against the live stand-in behind the real router, on a real
// display: the test plays the opener (a dialog over a duplicate, the catalog's real
// updateEntry on entryValidated) and reads the master's call log.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entryproperties/detailspage.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/entityentry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using TestSupport::waitFor;

// Fixture for the dialog tests. SetUp logs an admin in and keeps the session and its entity
// catalog, the helpers find items, buttons and form rows by their visible text, and the call log
// is read relative to a sequence number a test takes beforehand.
class EntryPropertiesLive : public CorvanelTest::ClientSuite<EntryPropertiesLive>
{
protected:
    // A fatal assertion here makes gtest skip the test body but still run TearDown, so the bodies
    // may use session and catalog without checking them again.
    void SetUp() override
    {
        ClientSuite::SetUp();
        session = RightsTest::loadAdmin(*live);
        ASSERT_TRUE(session);
        catalog = session->entityEntryCatalog();
        ASSERT_TRUE(catalog);
    }
    void TearDown() override
    {
        // Faults go first, so one that a test left active, such as a Drop with count -1, cannot
        // hit the calls made while logging out.
        live->resetFaults();
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // Searches folders, then entities, then topology entries, and returns the first whose short
    // name matches exactly. A miss is a silent nullptr, which lets waitFor poll this for a name
    // that has yet to arrive.
    QsmClient::CatalogItem* lookup(const QString& name) const
    {
        for (auto* folder : catalog->getFolders())
            if (folder->getShortName() == name)
                return folder;
        for (auto* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return entry;
        for (auto* entry : session->topologyEntryCatalog()->getTopologyEntries())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    }
    // Like lookup, but a miss is recorded as a test failure. It is a non-fatal one, so nullptr
    // still comes back and the caller has to check it. Don't poll with this: each early miss would
    // fail the test.
    QsmClient::CatalogItem* cached(const QString& name) const
    {
        QsmClient::CatalogItem* item = lookup(name);
        if (!item)
            ADD_FAILURE() << "no catalog item " << name.toStdString();
        return item;
    }
    // A duplicate of the cached item, as the openers edit.
    QsmClient::CatalogItem* copyOf(const QString& name)
    {
        QsmClient::CatalogItem* item = cached(name);
        return item ? item->duplicateCatalogItem(&owner) : nullptr;
    }
    // Counts the logged calls after `since` whose operation name matches exactly; each comparison
    // adds 0 or 1. Take `since` from lastSeq() before the dialog is constructed, or its first
    // requests could be left out.
    int calls(long long since, const std::string& operation) const
    {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.operation == operation;
        return count;
    }
    // The last updateEntry's entry, as the master received it.
    std::shared_ptr<Qsm::EntityEntry> lastUpdate(long long since)
    {
        // Each later updateEntry overwrites the earlier one, so the last wins. The result is
        // nullptr if none was logged, or if the last one carried some other kind of entry, because
        // the dynamic cast then fails.
        std::shared_ptr<Qsm::EntityEntry> entry;
        for (const auto& call : live->calls(since)) {
            if (call.operation == "updateEntry") {
                entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(
                    CorvanelTest::decodeEncaps<std::shared_ptr<Qsm::Entry>>(live->control()->ice_getCommunicator(),
                                                                            call.params));
            }
        }
        return entry;
    }
    // Compares the runtime class name, namespace included, so "GeneralPage" without "Qsv::" would
    // not match. With no current page it is false, which makes it usable in waitFor while a
    // request is still out. QByteArray makes the comparison one of text, not of pointers.
    static bool shows(const Qsv::EntryPropertiesDialog& dialog, const char* pageClass)
    {
        return dialog.currentPage() && QByteArray(dialog.currentPage()->metaObject()->className()) == pageClass;
    }
    static QToolButton* button(const Qsv::EntryPropertiesDialog& dialog, const QString& text)
    {
        for (QToolButton* each : dialog.pageList()->buttons())
            if (each->text() == text)
                return each;
        ADD_FAILURE() << "no page button " << text.toStdString();
        return nullptr;
    }
    // The field of the shown page's row whose caption reads `caption`.
    template<class T>
    static T* field(const Qsv::EntryPropertiesDialog& dialog, const QString& caption)
    {
        // With no page, or a page laid out by something other than a form, `form` is null and the
        // loop never starts. The caption must match in full, with its colon and trailing space, as
        // in "Tags: ".
        auto* form = dialog.currentPage() ? qobject_cast<QFormLayout*>(dialog.currentPage()->layout()) : nullptr;
        for (int row = 0; form && row < form->rowCount(); ++row) {
            QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* value = form->itemAt(row, QFormLayout::FieldRole);
            auto* text = label ? qobject_cast<QLabel*>(label->widget()) : nullptr;
            // The first row with the caption decides. If its widget is not a T the cast gives
            // nullptr, the same answer as for a missing row, so a null result alone does not tell
            // the two apart.
            if (text && text->text() == caption && value)
                return qobject_cast<T*>(value->widget());
        }
        return nullptr;
    }
    // Looks through all labels below the page, not just the caption column, so a value label with
    // the same text matches too. It needs a current page: call it after shows() has been true.
    static QLabel* caption(const Qsv::EntryPropertiesDialog& dialog, const QString& text)
    {
        for (QLabel* label : dialog.currentPage()->findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        return nullptr;
    }
    // The Details rows: caption -> shown text.
    static QList<QPair<QString, QString>> rows(const Qsv::EntryPropertiesDialog& dialog)
    {
        // One pair is added per form row, even where a side is not a QLabel; that side becomes an
        // empty string. Indexes into the result therefore equal the form's row numbers. A current
        // page with a form layout is required.
        QList<QPair<QString, QString>> result;
        auto* form = qobject_cast<QFormLayout*>(dialog.currentPage()->layout());
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QLayoutItem* value = form->itemAt(row, QFormLayout::FieldRole);
            auto* text = value && value->widget() ? qobject_cast<QLabel*>(value->widget()) : nullptr;
            result << qMakePair(label ? label->text() : QString(), text ? text->text() : QString());
        }
        return result;
    }

    QsmClient::Session* session = nullptr;
    QsmClient::EntityEntryCatalog* catalog = nullptr;
    // Passed along when copyOf duplicates an item. As a fixture member it outlives the dialogs
    // that are local to a test body and work on those duplicates.
    QObject owner;
};

TEST_F(EntryPropertiesLive, FolderOpensItsGeneralPageWithoutAsking)
{
    QsmClient::CatalogItem* folder = copyOf(QStringLiteral("Servers"));
    ASSERT_TRUE(folder);
    // Taken before the constructor, so a request sent while the dialog is being built would be
    // counted as well.
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(folder, nullptr, false, false);
    dialog.show();
    // Checked without waitFor: a folder's page has to be there as soon as the dialog is, since no
    // answer from the master is needed to build it.
    ASSERT_TRUE(shows(dialog, "Qsv::GeneralPage"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: Servers > General"));
    EXPECT_EQ(dialog.pageList()->buttons().size(), 1);
    EXPECT_EQ(dialog.pageList()->findChildren<QLabel*>().size(), 1);
    EXPECT_TRUE(dialog.pageList()->buttons().first()->isChecked());
    EXPECT_EQ(dialog.shortNameEdit()->text(), QStringLiteral("Servers"));
    // Four rows: no storage for a folder.
    EXPECT_EQ(qobject_cast<QFormLayout*>(dialog.currentPage()->layout())->rowCount(), 4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("entryproperties-folder-general")).isEmpty());
    // Checked last on purpose. Waiting for the window to be exposed has run the event loop, so a
    // request sent a little late would also have had a chance to show up.
    EXPECT_EQ(calls(since, "getProperties"), 0);
}

// Two requests before the first page, one per change to another page class, none for
// the shown page's own button.
TEST_F(EntryPropertiesLive, DomainAsksForPropertiesPerPageClass)
{
    QsmClient::CatalogItem* domain = copyOf(QStringLiteral("debian-server"));
    ASSERT_TRUE(domain);
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(domain, nullptr, false, false);
    dialog.show();
    // Nothing has waited for the master yet, so the dialog is seen here in its state between
    // request and answer: a title, but no page.
    EXPECT_EQ(dialog.currentPage(), nullptr);
    // Named while the master answers, never a window titled by the program alone.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: debian-server"));
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); })) << "no general page";
    // The running total in this test starts at 2 for the opening. Details makes it 3, a second
    // click on Details leaves it at 3, and going back to General makes it 4.
    EXPECT_EQ(calls(since, "getProperties"), 2);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: debian-server > General"));

    // Row 5: the entry's storage, shown by name, kept by key, never editable here.
    auto* storage = field<QComboBox>(dialog, QStringLiteral("Destination Catalog: "));
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->currentData().toString(), QStringLiteral("local"));
    EXPECT_EQ(storage->currentText(), QStringLiteral("Local storage"));
    EXPECT_FALSE(storage->isEnabled());
    // An entity's page offers no folder choice under this caption; field() answers nullptr for a
    // row that is not there.
    EXPECT_EQ(field<QComboBox>(dialog, QStringLiteral("Destination Folder: ")), nullptr);

    QToolButton* details = button(dialog, QStringLiteral("Details"));
    ASSERT_TRUE(details);
    details->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); })) << "no details page";
    EXPECT_EQ(calls(since, "getProperties"), 3);
    EXPECT_TRUE(details->isChecked());
    EXPECT_FALSE(dialog.pageList()->buttons().first()->isChecked());
    // A QPointer turns null when its object is destroyed. It first shows that clicking the current
    // page's button keeps the same page, and later that moving to General really deleted the old
    // one.
    QPointer<Qsv::Page> shown = dialog.currentPage();
    details->click();
    EXPECT_EQ(dialog.currentPage(), shown.data()) << "the shown page was rebuilt";
    // A click can toggle a checkable button off, so the button of the page still on show is
    // checked again after the second click.
    EXPECT_TRUE(details->isChecked());
    dialog.pageList()->buttons().first()->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); })) << "no general page";
    EXPECT_TRUE(shown.isNull());
    EXPECT_EQ(calls(since, "getProperties"), 4) << "the shown page's button asked the master";

    details->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); })) << "no details page";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("entryproperties-domain-details")).isEmpty());
    const auto details_rows = rows(dialog);
    // Fatal, because the at(0) and at(1) below need those rows to exist.
    ASSERT_GE(details_rows.size(), 6);
    EXPECT_EQ(details_rows.at(0), qMakePair(QStringLiteral("Name"), QStringLiteral("debian-server")));
    EXPECT_EQ(details_rows.at(1).first, QStringLiteral("Type"));
    // The expected UUID and path are read from the duplicate that the dialog was given, so the
    // test does not depend on the seed's actual values.
    const auto* entry = qobject_cast<QsmClient::Entry*>(domain);
    EXPECT_TRUE(
        details_rows.contains(qMakePair(QStringLiteral("UUID"), entry->getUUID().toString(QUuid::WithoutBraces))));
    EXPECT_TRUE(details_rows.contains(qMakePair(QStringLiteral("Path"), entry->getPath())));
    EXPECT_TRUE(entry->getPath().startsWith(QStringLiteral("local:/"))) << entry->getPath().toStdString();
    // Not used by an entity: its template flag can be set.
    EXPECT_NE(caption(dialog, QStringLiteral("Template")), nullptr);
}

// The storage row reads the path's storage in both of its forms.
TEST_F(EntryPropertiesLive, StorageRowFindsTheEntrysStorage)
{
    // The first three paths must all select the key "shared": with a colon, without one, and by
    // the storage's display name. The last names a storage that is not on offer, so the expected
    // key is empty.
    for (const QString& path : {QStringLiteral("shared:/x"), QStringLiteral("shared/x"),
                                QStringLiteral("Shared storage"), QStringLiteral("elsewhere:/x")}) {
        // Adds the path to any failure message in this pass, since all four passes fail on the
        // same lines.
        SCOPED_TRACE(path.toStdString());
        auto* entry = qobject_cast<QsmClient::Entry*>(copyOf(QStringLiteral("debian-server")));
        ASSERT_TRUE(entry);
        // Changes only the local duplicate. Nothing is sent to the master, so each pass starts
        // again from an unchanged cached entry.
        entry->validatePath(path);
        Qsv::EntryPropertiesDialog dialog(entry, nullptr, false, false);
        ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
        auto* storage = field<QComboBox>(dialog, QStringLiteral("Destination Catalog: "));
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->currentData().toString(),
                  path.startsWith(QLatin1String("elsewhere")) ? QString() : QStringLiteral("shared"));
        EXPECT_FALSE(storage->isEnabled());
    }
}

// A rejected short name keeps the page (and the dialog) open; corrected, the values go
// to the item on a page change and to the master on Apply, exactly as typed.
TEST_F(EntryPropertiesLive, GeneralPageRefusesThenApplies)
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(copyOf(QStringLiteral("access-switch")));
    ASSERT_TRUE(entry);
    const long long since = live->lastSeq();
    Qsv::EntryPropertiesDialog dialog(entry, nullptr, false, false);
    int validated = 0;
    // The dialog itself only emits the signal; sending the update is the opener's part, played
    // here. The catalog gets a fresh duplicate, so the item the dialog is working on is not handed
    // over. The counter shows how often Apply got through.
    QObject::connect(&dialog, &Qsv::EntryPropertiesDialog::entryValidated, [&] {
        ++validated;
        catalog->updateEntityEntry(qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(nullptr)), 0);
    });
    // Holds both a tag and an entity, so any trip through HTML would change it: the tag would
    // vanish or "&lt;" would become "<".
    const QString description = QStringLiteral("<b>bold</b> a &lt; b");
    // The "%2" catches a title built with chained arg() calls. "Properties: %1 > %2" filled with
    // this name first would then hold "%2" twice, and the page name would replace both: "renamed
    // Details switch > Details".
    const QString name = QStringLiteral("renamed %2 switch");
    bool ran = false;
    // Must exist before exec(), which blocks until the dialog closes. The steps in the second
    // lambda run inside that call once the General page is up, and then Apply is pressed for real.
    TestSupport::ModalAnswer answer(
        QStringLiteral("Apply"), [&](QWidget* modal) { return modal == &dialog && shows(dialog, "Qsv::GeneralPage"); },
        [&](QWidget*) {
            // Set first, because an ASSERT inside the lambda leaves only the lambda. The check
            // after exec() can then tell whether the steps were started at all.
            ran = true;
            QLineEdit* shortName = dialog.shortNameEdit();
            ASSERT_TRUE(shortName);
            shortName->setText(QString());
            // First attempt, with an empty name. The dialog must stay visible and entryValidated
            // must not fire, so `validated` is still 0 below.
            dialog.applyButton()->click();
            QLabel* shortCaption = caption(dialog, QStringLiteral("Short name: "));
            ASSERT_TRUE(shortCaption);
            EXPECT_EQ(shortCaption->styleSheet(), QStringLiteral("color: darkred;"));
            // Not the colour alone: the page says what is wrong and what to do.
            auto* said = dialog.currentPage()->findChild<QLabel*>(QStringLiteral("refusedLabel"));
            ASSERT_TRUE(said) << "nothing says why";
            EXPECT_TRUE(said->isVisible());
            EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("Short name cannot be empty: fill it in."));
            Qsv::Test::saveScreenshot(&dialog, QStringLiteral("properties-empty-short-name"));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(validated, 0);
            // A page change is refused too: the asked-for button unchecks.
            QToolButton* details = button(dialog, QStringLiteral("Details"));
            details->click();
            // The page class alone would not tell a refusal from a request that is still waiting
            // for its answer, so the button states are checked with it.
            EXPECT_TRUE(shows(dialog, "Qsv::GeneralPage"));
            EXPECT_FALSE(details->isChecked());
            EXPECT_TRUE(dialog.pageList()->buttons().first()->isChecked());

            shortName->setText(name);
            // The input is split at commas, each piece is trimmed, blank pieces are dropped and
            // repeats are kept: "a, ,b,a" gives a, b, a. The rebuilt page shows this as "a, b, a",
            // and the master receives the same three tags.
            field<QLineEdit>(dialog, QStringLiteral("Tags: "))->setText(QStringLiteral("a, ,b,a"));
            field<QTextEdit>(dialog, QStringLiteral("Description: "))->setPlainText(description);
            details->click();
            EXPECT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); }));
            // The new name in the title shows that leaving the page wrote the fields to the item,
            // although nothing has been applied yet.
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: renamed %2 switch > Details"));
            // Going back builds a new General page, so the texts checked next come from the item
            // and not from the widgets typed into.
            dialog.pageList()->buttons().first()->click();
            EXPECT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
            EXPECT_EQ(field<QLineEdit>(dialog, QStringLiteral("Tags: "))->text(), QStringLiteral("a, b, a"));
            EXPECT_EQ(field<QTextEdit>(dialog, QStringLiteral("Description: "))->toPlainText(), description);
            // Still red on a later page? A new page starts unmarked.
            EXPECT_TRUE(caption(dialog, QStringLiteral("Short name: "))->styleSheet().isEmpty());
        });
    dialog.setWindowModality(Qt::ApplicationModal);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(validated, 1);
    // The update reaches the log some time after exec() returns, hence the wait. Only Apply may
    // send one: the page changes before it stored values in the item alone.
    ASSERT_TRUE(waitFor([&] { return calls(since, "updateEntry") == 1; })) << "no updateEntry";
    const auto sent = lastUpdate(since);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->shortName, name);
    EXPECT_EQ(sent->description, description);
    EXPECT_EQ(QStringList(sent->tagList.begin(), sent->tagList.end()),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
    // Uses lookup, not cached, because the name is expected to be missing for the first few polls.
    ASSERT_TRUE(waitFor([&] { return lookup(name) != nullptr; })) << "the catalog never showed the new name";
    // Put the seed back for the other tests.
    auto* back = qobject_cast<QsmClient::EntityEntry*>(cached(name)->duplicateCatalogItem(nullptr));
    back->validateShortName(QStringLiteral("access-switch"));
    catalog->updateEntityEntry(back, 0);
    // Waiting for the old name matters as much as sending it: a following test that looks up
    // "access-switch" would otherwise depend on timing.
    ASSERT_TRUE(waitFor([&] { return lookup(QStringLiteral("access-switch")) != nullptr; }));
}

// Read-only: Apply is disabled with its reason, every field refuses input, and pages can
// still be changed, also over a value the item's own checks refuse.
TEST_F(EntryPropertiesLive, ReadOnlyDialogShowsEverythingAndAppliesNothing)
{
    QsmClient::CatalogItem* domain = copyOf(QStringLiteral("debian-server"));
    ASSERT_TRUE(domain);
    // The third argument is the read-only flag; the other tests pass false.
    Qsv::EntryPropertiesDialog dialog(domain, nullptr, true, false);
    dialog.show();
    // Checked before any page has arrived: Apply has to be disabled from the start, not once the
    // first answer comes in.
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    EXPECT_EQ(dialog.applyButton()->toolTip(),
              QStringLiteral("You may not edit this entry: its properties are shown read-only."));
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
    for (QLineEdit* line : dialog.currentPage()->findChildren<QLineEdit*>())
        EXPECT_TRUE(line->isReadOnly() || !line->isEnabled());
    for (QTextEdit* text : dialog.currentPage()->findChildren<QTextEdit*>())
        EXPECT_TRUE(text->isReadOnly());
    for (QComboBox* box : dialog.currentPage()->findChildren<QComboBox*>())
        EXPECT_FALSE(box->isEnabled());
    // Being read-only stops the user but not setText, so this can plant an empty name. In an
    // editable dialog that value would block the page change; here the change must go through, and
    // the item must keep its name.
    dialog.shortNameEdit()->setText(QString());
    button(dialog, QStringLiteral("Details"))->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); }));
    for (QCheckBox* box : dialog.currentPage()->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(qobject_cast<QsmClient::CatalogItem*>(domain)->getShortName(), QStringLiteral("debian-server"));
}

// A failed request shows the master's reason in place of the page; a page button asks
// again.
TEST_F(EntryPropertiesLive, FailedRequestShowsItsReasonAndAButtonRetries)
{
    QsmClient::CatalogItem* domain = copyOf(QStringLiteral("debian-server"));
    ASSERT_TRUE(domain);
    // The fault covers a single call, so the opening request fails and the retry further down gets
    // a normal answer. The markup in the reason is there to show whether the label takes it
    // literally.
    live->addFault("entryProperties", "getProperties", StandinControl::FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                   "<b>properties</b> unavailable");
    // Has to be in place before the dialog is constructed, so that the warning about the failed
    // request is captured.
    MessageCapture capture;
    Qsv::EntryPropertiesDialog dialog(domain, nullptr, false, false);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return dialog.errorLabel()->isVisible(); })) << "no error shown";
    // Exactly one warning: none would hide the failure from the log, and two would mean it was
    // reported twice.
    EXPECT_EQ(capture.texts(QtWarningMsg).filter(QStringLiteral("could not be read")).size(), 1)
        << capture.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(dialog.currentPage(), nullptr);
    EXPECT_EQ(dialog.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.errorLabel()->text().contains(QStringLiteral("<b>properties</b> unavailable")))
        << dialog.errorLabel()->text().toStdString();
    button(dialog, QStringLiteral("Details"))->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); })) << "the retry showed no page";
    EXPECT_FALSE(dialog.errorLabel()->isVisible());
}

// A reply that comes after the dialog is gone reaches nothing.
TEST_F(EntryPropertiesLive, ReplyAfterCancelIsDropped)
{
    QsmClient::CatalogItem* domain = copyOf(QStringLiteral("debian-server"));
    ASSERT_TRUE(domain);
    // The count of -1 keeps the fault active until resetFaults, so no getProperties call can be
    // answered while the dialog is being closed.
    live->addFault("entryProperties", "getProperties", StandinControl::FaultKind::Drop, -1);
    const long long since = live->lastSeq();
    // Held by a unique_ptr so that the dialog can be destroyed in the middle of the test, while
    // its request is still open.
    auto dialog = std::make_unique<Qsv::EntryPropertiesDialog>(domain, nullptr, false, false);
    dialog->show();
    // Wait until the master has logged the request. Cancelling earlier could end the dialog before
    // there was a reply to drop.
    ASSERT_TRUE(waitFor([&] { return calls(since, "getProperties") == 1; }));
    dialog->cancelButton()->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog.reset();
    live->resetFaults(); // lets the dropped call answer
    // A later request's round trip: the dropped reply came before it.
    Qsv::EntryPropertiesDialog next(copyOf(QStringLiteral("debian-server")), nullptr, false, false);
    ASSERT_TRUE(waitFor([&] { return shows(next, "Qsv::GeneralPage"); }));
}

// With slow answers, two quick clicks show only the page asked for last.
TEST_F(EntryPropertiesLive, LatestRequestWins)
{
    QsmClient::CatalogItem* domain = copyOf(QStringLiteral("debian-server"));
    ASSERT_TRUE(domain);
    Qsv::EntryPropertiesDialog dialog(domain, nullptr, false, false);
    dialog.show();
    // The opening requests must be finished first, so that the faults, the call count and the
    // watch below see only what the two clicks cause.
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
    // Every widget the dialog gains from here on (a page is one as it is constructed).
    QList<QPointer<QObject>> made;
    // Event filter that records the widgets added to the dialog. When ChildAdded arrives the child
    // may be only partly constructed, so nothing but its being a widget is asked; comparing it
    // with the current page is left until later.
    struct Watch : QObject
    {
        QList<QPointer<QObject>>* made;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::ChildAdded) {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType())
                    *made << child;
            }
            // False passes the event on, so the dialog still handles its children as usual.
            return false;
        }
    } watch;
    watch.made = &made;
    // The watch is declared after the dialog and `made`, so it is destroyed before both. Qt drops
    // a destroyed filter, and the dialog's own teardown cannot reach the list through it.
    dialog.installEventFilter(&watch);
    // Covers two calls, one for each click below, so the second click comes while the first answer
    // is still on its way.
    live->addFault("entryProperties", "getProperties", StandinControl::FaultKind::Delay, 2, 2000);
    const long long since = live->lastSeq();
    button(dialog, QStringLiteral("Details"))->click();
    dialog.pageList()->buttons().first()->click();
    // The longer timeout leaves room for both slowed answers.
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }, 20000));
    EXPECT_EQ(calls(since, "getProperties"), 2);
    // One new widget for two requests means the overtaken Details answer built no page, not even
    // one that was removed again. It also rules out that the wait was met by the old General page,
    // which would leave the list empty.
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().data(), dialog.currentPage());
    EXPECT_EQ(dialog.findChildren<Qsv::Page*>().size(), 1);
    EXPECT_TRUE(dialog.pageList()->buttons().first()->isChecked());
    EXPECT_FALSE(button(dialog, QStringLiteral("Details"))->isChecked());
}

TEST_F(EntryPropertiesLive, DetailsOfATopologyAndOfAHub)
{
    {
        // value(0) gives nullptr for an empty list, so a missing seed is reported by the assertion
        // instead of crashing the test.
        QsmClient::CatalogItem* topology = session->topologyEntryCatalog()->getTopologyEntries().value(0);
        ASSERT_TRUE(topology);
        auto* copy = topology->duplicateCatalogItem(&owner);
        Qsv::EntryPropertiesDialog dialog(copy, nullptr, false, false);
        ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
        button(dialog, QStringLiteral("Details"))->click();
        ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); }));
        QStringList captions;
        for (const auto& row : rows(dialog))
            captions << row.first;
        // The exact list, in order: unlike the entity above, a topology has no "Type" row, which
        // puts the UUID at index 1.
        EXPECT_EQ(captions, QStringList({"Name", "UUID", "Path", "Created", "Last modified"}));
        const QString uuid = rows(dialog).at(1).second;
        EXPECT_EQ(uuid, uuid.toLower());
        EXPECT_FALSE(uuid.contains(QLatin1Char('{')));
        // Compared with the duplicate's own UUID as well, since lower case and missing braces
        // would also hold for a wrong one.
        EXPECT_EQ(uuid, qobject_cast<QsmClient::Entry*>(copy)->getUUID().toString(QUuid::WithoutBraces));
    }
    QsmClient::CatalogItem* hub = copyOf(QStringLiteral("hub"));
    ASSERT_TRUE(hub);
    Qsv::EntryPropertiesDialog dialog(hub, nullptr, false, false);
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
    button(dialog, QStringLiteral("Details"))->click();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); }));
    const auto shown = rows(dialog);
    EXPECT_TRUE(shown.contains(qMakePair(QStringLiteral("Use as hub"), QStringLiteral("Yes"))));
    EXPECT_TRUE(shown.contains(qMakePair(QStringLiteral("Spanning Tree Protocol"), QStringLiteral("Disabled"))));
}

// A short name that another user set to markup shows as typed, and the page opens at
// once (a label reading it as rich text would load the named file).
TEST_F(EntryPropertiesLive, MarkupFromAnotherUserShowsLiterally)
{
    const QString image = QStringLiteral("<img src=\"/dev/zero\">");
    // The cached item itself, not a duplicate, because the master's push updates the cache and the
    // waits below watch for that.
    auto* source = qobject_cast<QsmClient::EntityEntry*>(cached(QStringLiteral("hub")));
    ASSERT_TRUE(source);
    const long long id = source->getID();
    // Declared ahead of the catalog proxy obtained through it, so the second client lives until
    // the name has been restored.
    std::unique_ptr<LiveTest::Client> admin;
    const auto entities = CatalogTest::adminMaster(*live, admin)->getEntityCatalog();
    auto stored = entities->getEntityEntry(id);
    ASSERT_TRUE(stored);
    const QString before = stored->shortName;
    stored->shortName = image;
    ASSERT_TRUE(entities->updateEntry(stored));
    // The duplicate is made only after the push has arrived; made earlier, it would still carry
    // the old name and the test would prove nothing.
    ASSERT_TRUE(waitFor([&] { return source->getShortName() == image; })) << "the push never came";

    Qsv::EntryPropertiesDialog dialog(source->duplicateCatalogItem(&owner), nullptr, false, false);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::GeneralPage"); }));
    button(dialog, QStringLiteral("Details"))->click();
    // The timeout is part of the test: /dev/zero never ends, so a label that tried to load it as
    // an image would hold the page up well beyond this limit.
    ASSERT_TRUE(waitFor([&] { return shows(dialog, "Qsv::DetailsPage"); }, 5000)) << "the page did not open at once";
    EXPECT_EQ(rows(dialog).at(0), qMakePair(QStringLiteral("Name"), image));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties: %1 > Details").arg(image));

    // Non-fatal checks from here on, and the wait makes sure the cache has the old name again
    // before another test looks for "hub".
    stored->shortName = before;
    EXPECT_TRUE(entities->updateEntry(stored));
    EXPECT_TRUE(waitFor([&] { return source->getShortName() == before; }));
}

} // namespace
