// The access-rights editor against the live stand-in behind the real router (TLS), on a
// real display: the right tree model's loading and toggles, the subject list, the widget
// and the dialog run by an opener as the catalogs run it, a second user's client seeing
// the new rights, a restricted operator, "Apply to all" between kinds, and faults.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/accessright/righttreemodel.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/catalogitem.h"
#include "common/slice/services/master.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"
#include "testsupport/clientsuite.h"
#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

using QsmClient::CatalogItem;
using Qsv::AccessRightDialog;
using Qsv::AccessRightWidget;
using Qsv::RightTreeModel;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

const QString carolName = QStringLiteral("carol");
const QString carolPassword = QStringLiteral("Carol-test-password-7");
// Compared word for word with the tool tips of the controls that a user without the manage right
// finds disabled.
const QString refusal = QStringLiteral("You are not allowed to modify access policies for this entry.");
// Names the group right at the top of an entry's tree and, with a suffix such as ".use.clone"
// added by entryRight, the rights below it.
const QString entryPrefix = QStringLiteral("quellin.entityentry");

QString entryRight(const QString& suffix) { return entryPrefix + suffix; }

// The decoded setACLsForCatalogItem calls of the log.
struct SentACLs
{
    long long itemId = 0;
    QList<Strovex::AccessControlList> acls;
};

// Reads the raw parameters of one logged call. Ice wraps them in an encapsulation, and the fields
// must be read in the order in which they were written: the item id, then the list.
SentACLs decodeSetACLs(const std::vector<Ice::Byte>& params)
{
    SentACLs sent;
    // The stream takes its encoding settings from a communicator, so one is made just for this
    // decoding. Ice requires it to be destroyed explicitly.
    auto communicator = Ice::initialize();
    Ice::InputStream in(communicator, params);
    in.startEncapsulation();
    in.read(sent.itemId);
    in.read(sent.acls);
    in.endEncapsulation();
    communicator->destroy();
    return sent;
}

// Runs the command-line tool and gives its trimmed output. A time-out or a non-zero exit code is
// recorded as a failure, but the test goes on with whatever was printed.
QString sqlite3(const QString& database, const QString& statement)
{
    QProcess process;
    // Read-only, waiting for the master's own writes to end.
    process.start(
        QStringLiteral("sqlite3"),
        {QStringLiteral("-readonly"), QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), database, statement});
    // The 30 s here are longer than the tool's own busy timeout of 10,000 ms. A database that
    // stays locked therefore shows up as the tool's error text and not as a bare time-out.
    EXPECT_TRUE(process.waitForFinished(30000)) << "sqlite3 did not end within 30 s";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Finds a descendant by object name and type, at any depth. A miss records a failure with the name
// and gives null.
template<class T>
T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// The model index of the item whose right is `name`, searched depth first.
QModelIndex indexOfRight(const QAbstractItemModel* model, const QString& label, const QModelIndex& parent = {})
{
    // Matches the display label, such as "Use". The first match wins, and an invalid index means
    // that no row has the label.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == label)
            return index;
        // The subtree of a row is searched before its next sibling, which gives the depth-first
        // order.
        const QModelIndex below = indexOfRight(model, label, index);
        if (below.isValid())
            return below;
    }
    return {};
}

// An unknown label is recorded as a failure. The value returned then is Unchecked, because the
// data of an invalid index converts to 0; the recorded failure tells that apart from a real
// Unchecked.
Qt::CheckState stateOf(const QAbstractItemModel* model, const QString& label)
{
    const QModelIndex index = indexOfRight(model, label);
    EXPECT_TRUE(index.isValid()) << label.toStdString();
    return Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
}

// The ASSERT leaves only this helper: the calling test goes on after a label that is not found,
// with the failure recorded.
void toggle(QAbstractItemModel* model, const QString& label)
{
    const QModelIndex index = indexOfRight(model, label);
    ASSERT_TRUE(index.isValid()) << label.toStdString();
    // The value is not read: a click toggles.
    EXPECT_TRUE(model->setData(index, QVariant(), Qt::CheckStateRole)) << label.toStdString();
}

// Lays out what changed since the last turn of the event loop, then saves the picture.
QString screenshot(QWidget* widget, const QString& name)
{
    // Delivers pending layout requests and nothing else. Timers, clicks and answers that are
    // queued stay queued, so taking a picture does not move the test forward.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString path = Qsv::Test::saveScreenshot(widget, name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    return path;
}

// A user's click on the check box of the row `label`.
void clickCheckBox(QTreeView* tree, const QString& label)
{
    const QModelIndex index = indexOfRight(tree->model(), label);
    ASSERT_TRUE(index.isValid()) << label.toStdString();
    // A row scrolled out of view has its rectangle outside the viewport, and a click there would
    // hit nothing.
    tree->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualRect(index);
    // The style works out a place for the check box only when the option says that the item has
    // one.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    // visualRect and the rectangle derived from it are in viewport coordinates, so the click goes
    // to the viewport and not to the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

// Waits until the model has the shown subject's own rights from the master.
void waitUntilRead(RightTreeModel& model)
{
    // subjectChanged sets the loading flag before it returns, so a call right after it cannot miss
    // the load. A subject that needed no read passes at once.
    EXPECT_TRUE(waitFor([&] { return !model.isLoading(); }, 15000)) << "wait: the subject's own rights";
}

// Waits until the editor has what it asks the master: whether the user may change the
// rights, the shown grantee's own rights and whether a user grantee may open the folders.
void waitUntilRead(AccessRightWidget* widget)
{
    ASSERT_TRUE(widget);
    auto* model = qobject_cast<RightTreeModel*>(widget->findChild<QTreeView*>(QStringLiteral("treeView"))->model());
    auto* status = widget->findChild<QLabel*>(QStringLiteral("rightsStatusL"));
    ASSERT_TRUE(model && status);
    EXPECT_TRUE(waitFor(
        [&] {
            // Three separate answers are awaited. The first two have a flag of their own; for the
            // rest the status line is read, where "..." marks a question still open.
            return widget->isModifyRightKnown() && !model->isLoading()
                && !status->text().contains(QLatin1String("..."));
        },
        15000))
        << "wait: the editor's answers from the master; it shows " << status->text().toStdString();
}

// Gives the first ACL of the subject, or a default one. Callers tell "not found" by the empty
// subject of the result.
Strovex::AccessControlList aclOf(const QList<Strovex::AccessControlList>& acls, const QString& subject)
{
    for (const auto& acl : acls)
        if (acl.subject == subject)
            return acl;
    return {};
}

// The model writes the ids of an edited ACL in ascending order, so expected lists are sorted the
// same way before they are compared.
QList<long long> sorted(QList<long long> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Two ways to the master run side by side. `admin` is a client of its own that prepares data and
// reads it back, while loadAdmin and loadOperator load the session that the editor under test
// works with. The accounts and the ACLs that a test stores are kept by the server, so a test must
// not count on an untouched list of grantees.
class AccessRightLive : public CorvanelTest::ClientSuite<AccessRightLive>
{
protected:
    // The base class comes first, because `live` is used to make the admin client, and the
    // accounts are then made through that client.
    void SetUp() override
    {
        ClientSuite::SetUp();
        admin = RightsTest::adminClient(*live);
        ensureAccounts();
    }
    // Goes back in the opposite order: `admin` was made from `live` and is released before the
    // base class tears down.
    void TearDown() override
    {
        for (CatalogItem* copy : qAsConst(copies))
            delete copy;
        copies.clear();
        RightsTest::logout();
        admin.reset();
        ClientSuite::TearDown();
    }

    // Made once per server, before any session loads its user cache: carol (no catalog
    // right), bob, the groups ops and Admins, and a group whose name is markup.
    void ensureAccounts()
    {
        // The id doubles as the mark that the accounts exist. It is static, because gtest makes a
        // new fixture object for each test and a plain member would be 0 again.
        if (carolId)
            return;
        auto users = admin->userManager();
        carolId = users->addUser(RightsTest::newUser(carolName), carolPassword);
        ASSERT_GT(carolId, 0);
        bobId = users->addUser(RightsTest::newUser(QStringLiteral("bob")), QStringLiteral("Bob-test-password-3"));
        ASSERT_GT(bobId, 0);
        // "ops" and "Admins" give the sorting test two groups to put in order. The third name
        // would turn bold in a label that took it for rich text.
        for (const QString& name : {QStringLiteral("ops"), QStringLiteral("Admins"), QStringLiteral("<b>x</b>")}) {
            auto group = std::make_shared<Strovex::Group>();
            group->name = name;
            group->hsetid = 1;
            ASSERT_GT(users->addGroup(group), 0) << name.toStdString();
        }
    }

    QsmClient::Session* loadAdmin() { return RightsTest::loadAdmin(*live); }
    QsmClient::Session* loadOperator() { return RightsTest::loadOperator(*live); }

    // Asks through the admin client and not through the session, so it also works before a session
    // is loaded.
    long long right(const QString& name) { return RightsTest::rightId(*admin, name); }

    // Looks in the loaded session's catalog by short name, so a session must exist. A miss records
    // a failure and gives null, which the callers assert on.
    static CatalogItem* entry(const QString& name)
    {
        for (auto* item : QsmClient::Session::instance()->entityEntryCatalog()->getEntities())
            if (item->getShortName() == name)
                return item;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return nullptr;
    }
    // Works as entry() does, but over the folders, which the entity catalog lists apart from its
    // entries.
    static CatalogItem* folder(const QString& name)
    {
        for (auto* item : QsmClient::Session::instance()->entityEntryCatalog()->getFolders())
            if (item->getShortName() == name)
                return item;
        ADD_FAILURE() << "no folder " << name.toStdString();
        return nullptr;
    }
    static CatalogItem* topology(const QString& name)
    {
        for (auto* item : QsmClient::Session::instance()->topologyEntryCatalog()->getTopologyEntries())
            if (item->getShortName() == name)
                return item;
        ADD_FAILURE() << "no topology entry " << name.toStdString();
        return nullptr;
    }
    // A copy the test owns (as the openers edit copies).
    CatalogItem* copyOf(CatalogItem* item)
    {
        // Null goes in and comes out, so a failed lookup can be passed straight on and asserted
        // once by the caller.
        CatalogItem* copy = item ? item->duplicateCatalogItem(nullptr) : nullptr;
        if (copy) {
            // Without a parent the copy has one owner, the list that TearDown empties. A parent
            // would delete it as well.
            copy->setParent(nullptr);
            copies << copy;
        }
        return copy;
    }
    // Gives the target string under which the item's ACLs are kept. It comes from the session's
    // helper, so a session must be loaded.
    QString targetOf(CatalogItem* item) const
    {
        return QsmClient::Session::instance()->aclManager()->helper()->targetFromObject(item->catalogItem());
    }
    // Subject keys are a kind and an id: user 12 is "u.12" and group 12 is "g.12". The key "o" has
    // no id and is listed as "Everyone".
    static QString userSubject(long long id) { return QStringLiteral("u.%1").arg(id); }

    std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalog(const LiveTest::Client& client) const
    {
        // The unchecked cast makes no remote call to test the type. The catalog proxy returned
        // below sends the client's context with its calls.
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(client.master());
        return master->getEntityCatalog()->ice_context(client.context());
    }
    std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalog(const LiveTest::Client& client) const
    {
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(client.master());
        return master->getTopologyCatalog()->ice_context(client.context());
    }

    // What the three real openers do: copies of the items, the dialog run modally, then
    // each copy's list sent on Accepted. `script` runs once the dialog is up and should
    // close it; the dialog is rejected after it when still open.
    int runOpener(const QVector<CatalogItem*>& items, const std::function<void(AccessRightDialog&)>& script)
    {
        // The dialog works on duplicates, so closing it without OK leaves the session's items as
        // they were.
        QVector<CatalogItem*> edited;
        for (CatalogItem* item : items)
            edited << item->duplicateCatalogItem(nullptr);
        int result = QDialog::Rejected;
        {
            // The block ends the dialog before the copies are deleted or sent: its tabs work on
            // these copies.
            AccessRightDialog dialog(edited, nullptr);
            // The timer fires once exec() has started its event loop. With the dialog as context
            // it cannot fire after the dialog is gone.
            QTimer::singleShot(0, &dialog, [&] {
                // A failed ASSERT inside the script returns from the script only. The reject that
                // follows closes the dialog, so exec() returns and the test does not hang.
                script(dialog);
                if (dialog.isVisible())
                    dialog.reject();
            });
            result = dialog.exec();
        }
        auto* session = QsmClient::Session::instance();
        for (CatalogItem* copy : qAsConst(edited)) {
            // The dialog also gives Rejected when OK is clicked without an edit, so this branch
            // covers both "cancelled" and "nothing to send".
            if (result != QDialog::Accepted) {
                delete copy;
            } else if (qobject_cast<QsmClient::TopologyEntry*>(copy)) {
                session->topologyEntryCatalog()->setACLsForCatalogItem(copy);
            } else {
                // Folders and entity entries share this catalog; only topology entries take the
                // branch above.
                session->entityEntryCatalog()->setACLsForCatalogItem(copy);
            }
        }
        return result;
    }

    // `sinceSeq` is a lastSeq() taken before the step under test, so that calls made during set-up
    // are not counted. The result keeps the order of the log, and an empty one means that nothing
    // was sent.
    std::vector<SentACLs> sentACLs(long long sinceSeq) const
    {
        std::vector<SentACLs> sent;
        for (const auto& call : live->calls(sinceSeq)) {
            if (call.operation == "setACLsForCatalogItem" || call.operation == "setACLs")
                sent.push_back(decodeSetACLs(call.params));
        }
        return sent;
    }
    // A dump of the whole table as text: two equal dumps show that no row changed, including the
    // rows of other targets and the order of the rights within a row.
    QString aclTable() const { return sqlite3(live->server().databasePath(), QStringLiteral(".dump acls")); }
    // Gives an empty string when the store has no such row. Otherwise the rights come as stored,
    // by name and with a space between them.
    QString storedRights(const QString& target, const QString& subject) const
    {
        return sqlite3(
            live->server().databasePath(),
            QStringLiteral("SELECT rights FROM acls WHERE target = '%1' AND subject = '%2'").arg(target, subject));
    }

    inline static long long carolId = 0;
    inline static long long bobId = 0;
    // Reset in TearDown, so that no client outlives its test.
    std::unique_ptr<LiveTest::Client> admin;
    // Filled by copyOf and deleted in TearDown, also after a failed ASSERT has ended the test body
    // early.
    QList<CatalogItem*> copies;
};

// ---- The right tree model over an entity entry.

struct LoadCase
{
    // Used in the failure messages. `granted` holds right names and `states` the expected state by
    // display label; a label left out of `states` is not verified.
    const char* what;
    QStringList granted;
    QMap<QString, Qt::CheckState> states;
};

// Puts each set of rights on the item, shows it and expects the list back exactly as it was, with
// its order and any right that the tree has no row for.
TEST_F(AccessRightLive, ShowingASubjectShowsItsRightsAndChangesNothing)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    // A folder right: the tree of an entry has no row for it, which makes it the hidden right of
    // the last case.
    const QString foreign = QStringLiteral("quellin.folder.read");
    // A granted group checks what lies below it: ".use" alone checks "Clone" and "Discard saved
    // state". "Entity control" is only partly checked in the first case, because "Manage entity
    // rights" below it stays unchecked, while the group right of the second case checks everything
    // under it.
    const QList<LoadCase> cases = {
        {"read and use",
         {entryRight(".read"), entryRight(".use")},
         {{"Read", Qt::Checked},
          {"Use", Qt::Checked},
          {"Clone", Qt::Checked},
          {"Discard saved state", Qt::Checked},
          {"Entity control", Qt::PartiallyChecked},
          {"Manage entity rights", Qt::Unchecked}}},
        {"the group right",
         {entryPrefix},
         {{"Entity control", Qt::Checked}, {"Remote display", Qt::Checked}, {"Clone", Qt::Checked}}},
        {"use and its clone",
         {entryRight(".use"), entryRight(".use.clone")},
         {{"Use", Qt::Checked}, {"Discard saved state", Qt::Checked}, {"Read", Qt::Unchecked}}},
        {"a right the tree does not show",
         {entryRight(".read"), foreign},
         {{"Read", Qt::Checked}, {"Edit", Qt::Unchecked}}},
    };
    for (const auto& c : cases) {
        const auto* helper = QsmClient::Session::instance()->aclManager()->helper();
        Strovex::AccessControlList acl{targetOf(item), QStringLiteral("o"), {}, 1};
        for (const QString& name : c.granted)
            acl.rights << helper->rightFromName(name);
        // Id 0 stands for a name that the helper does not know. With a 0 in the list the case
        // would test fewer rights than it names.
        ASSERT_FALSE(acl.rights.contains(0)) << c.what;
        const QList<Strovex::AccessControlList> list{acl};
        ASSERT_EQ(item->validateACLList(list), QsmClient::Changed) << c.what;

        // Built after the item has taken the list, because the constructor copies the item's list
        // and does not follow later changes.
        RightTreeModel model(item, nullptr);
        Qsv::Test::attachModelTester(&model);
        // There is no tree before the first subjectChanged. Afterwards an entry has two top-level
        // rights.
        EXPECT_EQ(model.rowCount(), 0) << c.what;
        EXPECT_EQ(model.columnCount(), 1);
        EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
        // The subject already has an ACL, so the tree is complete when the call returns: no read
        // is started and no wait is needed.
        model.subjectChanged(QStringLiteral("o"));
        EXPECT_EQ(model.rowCount(), 2) << c.what;
        for (auto it = c.states.cbegin(); it != c.states.cend(); ++it)
            EXPECT_EQ(stateOf(&model, it.key()), it.value()) << c.what << ": " << it.key().toStdString();
        EXPECT_EQ(model.aclList(), list) << c.what << ": showing is not editing";
        // Neither a failed read nor a running one holds the tree, so its check boxes can be
        // toggled.
        EXPECT_FALSE(model.isReadOnly());
    }
}

// Follows one ACL through a run of toggles. After each one the list must hold the shortest set of
// rights for what is checked, plus the folder right that the tree has no row for.
TEST_F(AccessRightLive, TogglesRewriteTheCompactFormAndKeepHiddenRights)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    const auto* helper = QsmClient::Session::instance()->aclManager()->helper();
    const long long foreign = helper->rightFromName(QStringLiteral("quellin.folder.read"));
    const long long clone = helper->rightFromName(entryRight(".use.clone"));
    const long long use = helper->rightFromName(entryRight(".use"));
    const long long read = helper->rightFromName(entryRight(".read"));
    // A bystander: it must be the same after the other subject has been edited.
    const Strovex::AccessControlList other{targetOf(item), QStringLiteral("o"), {read}, 1};
    ASSERT_EQ(item->validateACLList({other, {targetOf(item), userSubject(bobId), {foreign, clone}, 1}}),
              QsmClient::Changed);

    RightTreeModel model(item, nullptr);
    Qsv::Test::attachModelTester(&model);
    model.subjectChanged(userSubject(bobId));
    // Only "Clone" is granted below "Use", and "Discard saved state" is not, so the group is
    // partly checked.
    EXPECT_EQ(stateOf(&model, QStringLiteral("Use")), Qt::PartiallyChecked);

    // The last unchecked child of "Use": the group's right replaces the children's.
    toggle(&model, QStringLiteral("Discard saved state"));
    EXPECT_EQ(stateOf(&model, QStringLiteral("Use")), Qt::Checked);
    // The list went in as {foreign, clone}. The tree knows `clone` and now reports the full group
    // as `use`, so `clone` is dropped, `use` is added and `foreign` is carried over.
    EXPECT_EQ(aclOf(model.aclList(), userSubject(bobId)).rights, sorted({foreign, use}));
    EXPECT_EQ(aclOf(model.aclList(), QStringLiteral("o")), other) << "another subject's ACL stays";

    // A partly checked group unchecks its subtree, then checks it whole.
    ASSERT_EQ(stateOf(&model, QStringLiteral("Entity control")), Qt::PartiallyChecked);
    toggle(&model, QStringLiteral("Entity control"));
    EXPECT_EQ(stateOf(&model, QStringLiteral("Use")), Qt::Unchecked);
    EXPECT_EQ(stateOf(&model, QStringLiteral("Clone")), Qt::Unchecked);
    // With nothing checked the tree contributes no ids. The ACL stays in the list with the hidden
    // right alone.
    EXPECT_EQ(aclOf(model.aclList(), userSubject(bobId)).rights, QList<long long>{foreign});
    toggle(&model, QStringLiteral("Entity control"));
    EXPECT_EQ(stateOf(&model, QStringLiteral("Remove from topology")), Qt::Checked);
    // A fully checked tree part collapses to the one right of its group, not to the rights of its
    // rows.
    EXPECT_EQ(aclOf(model.aclList(), userSubject(bobId)).rights, sorted({foreign, helper->rightFromName(entryPrefix)}));

    // Other roles change nothing.
    const auto before = model.aclList();
    // The role decides, not the value: anything but the check state role is refused before the
    // tree is touched.
    EXPECT_FALSE(model.setData(indexOfRight(&model, QStringLiteral("Read")), Qt::Unchecked, Qt::DisplayRole));
    EXPECT_EQ(model.aclList(), before);
    EXPECT_TRUE(model.flags(indexOfRight(&model, QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

    // resetACLs keeps the list as given; subjectRemoved drops every ACL of the subject.
    const QList<Strovex::AccessControlList> twice{other, other, {targetOf(item), userSubject(bobId), {read}, 1}};
    // The list holds one subject twice. The model neither merges nor sorts what it is given here.
    model.resetACLs(twice);
    EXPECT_EQ(model.aclList(), twice);
    model.subjectRemoved(QStringLiteral("o"));
    // Both ACLs of "o" are gone after one call, and the other subject's ACL is left.
    EXPECT_EQ(model.aclList(), (QList<Strovex::AccessControlList>{twice.last()}));
}

// Covers the three ways in which a subject without ACL can start: from the defaults, from its own
// rights, and without any subject at all.
TEST_F(AccessRightLive, ANewSubjectStartsFromItsOwnRightsOrTheDefaults)
{
    RightsTest::LogoutAtEnd logout;
    // bob's own ACL names an entry right; carol's names none.
    ASSERT_TRUE(admin->aclManager()->setACL(userSubject(bobId), userSubject(bobId), {right(entryRight(".read"))}, 1));
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    const auto* helper = QsmClient::Session::instance()->aclManager()->helper();
    // Counted and not assumed to be 0, because tests that ran earlier may have left grantees on
    // the entry.
    const int before = item->aclList().size();

    RightTreeModel model(item, nullptr);
    Qsv::Test::attachModelTester(&model);
    model.subjectChanged(userSubject(carolId));
    waitUntilRead(model);
    // These are the kind's defaults. "Entity control" is partly checked because "Remove from
    // topology", which lies below it, is not among them.
    const QMap<QString, Qt::CheckState> defaults = {
        {"Read", Qt::Checked},
        {"Edit", Qt::Checked},
        {"Use", Qt::Checked},
        {"Clone", Qt::Checked},
        {"Instantiate in a topology", Qt::Checked},
        {"Move through catalogs", Qt::Checked},
        {"Move in catalog", Qt::Checked},
        {"Change status", Qt::Checked},
        {"Remote display", Qt::Checked},
        {"Take R/W access", Qt::Checked},
        {"Delete", Qt::Unchecked},
        {"Remove from topology", Qt::Unchecked},
        {"Manage entity rights", Qt::Unchecked},
        {"In a topology", Qt::PartiallyChecked},
        {"Entity control", Qt::PartiallyChecked},
    };
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        EXPECT_EQ(stateOf(&model, it.key()), it.value()) << it.key().toStdString();
    ASSERT_EQ(model.aclList().size(), before + 1);
    // A new ACL is appended, so the last one is the one just made. It was built from the defaults
    // shown and stays, since the subject's own rights name none of them.
    const auto added = model.aclList().last();
    EXPECT_EQ(added.subject, userSubject(carolId));
    EXPECT_EQ(added.target, targetOf(item));
    EXPECT_FALSE(added.rights.isEmpty());

    model.subjectChanged(userSubject(bobId));
    waitUntilRead(model);
    // The subject's own ACL names ".read", which is a default, so the own rights replace the
    // defaults: "Edit" was checked while the read ran and is unchecked after it.
    EXPECT_EQ(stateOf(&model, QStringLiteral("Read")), Qt::Checked);
    EXPECT_EQ(stateOf(&model, QStringLiteral("Edit")), Qt::Unchecked);
    // The list was rewritten together with the tree. The defaults recorded first are rights of
    // this tree, so they are dropped and ".read" alone is left.
    EXPECT_EQ(aclOf(model.aclList(), userSubject(bobId)).rights,
              QList<long long>{helper->rightFromName(entryRight(".read"))});
    // Showing a second new subject keeps the first one's ACL: one more for each of the two.
    EXPECT_EQ(model.aclList().size(), before + 2);

    // No subject: the defaults, and toggles change no list.
    const auto list = model.aclList();
    // An empty subject starts no read, so the tree can be toggled right after the call.
    model.subjectChanged(QString());
    EXPECT_EQ(stateOf(&model, QStringLiteral("Edit")), Qt::Checked);
    toggle(&model, QStringLiteral("Edit"));
    EXPECT_EQ(stateOf(&model, QStringLiteral("Edit")), Qt::Unchecked);
    // The toggle changed the check box, but there is no subject whose ACL could take the change.
    EXPECT_EQ(model.aclList(), list);
}

// Follows a failed read to its end: the provisional ACL must leave the list, the defaults must
// stay visible but locked, and showing the subject again must start afresh.
TEST_F(AccessRightLive, AFailedReadShowsTheDefaultsReadOnlyWithAPlainError)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    RightTreeModel model(item, nullptr);
    Qsv::Test::attachModelTester(&model);
    // Both spies are attached before the subject is shown, so that they count from the first
    // signal on.
    QSignalSpy failed(&model, &RightTreeModel::loadFailed);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Fails one read only: the second subjectChanged in this test gets its answer. The reason is
    // written as markup.
    live->addFault("ACLManager", "getACL", FaultKind::Fail, 1, 0, "::Ice::UnknownException", "<i>down</i>");
    model.subjectChanged(userSubject(carolId));
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }, 15000)) << "wait: the failed read";
    waitUntilRead(model);
    // The tree was built once, for the defaults. A failure announces changed check boxes but does
    // not reset the model, so a view keeps its expanded rows.
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(model.isReadOnly());
    EXPECT_EQ(stateOf(&model, QStringLiteral("Read")), Qt::Checked);
    EXPECT_FALSE(model.flags(indexOfRight(&model, QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));
    // The flag alone only guides views. setData refuses on its own as well, so a direct call
    // cannot change the defaults either.
    EXPECT_FALSE(model.setData(indexOfRight(&model, QStringLiteral("Read")), QVariant(), Qt::CheckStateRole));
    // The ACL that joined the list when the subject was shown has left it again, so OK would now
    // send nothing for this subject.
    EXPECT_EQ(model.aclList(), item->aclList());

    // The next subject loads normally.
    model.subjectChanged(userSubject(carolId));
    waitUntilRead(model);
    // Showing any subject clears the read-only state of the one before, even when it is the same
    // subject.
    EXPECT_FALSE(model.isReadOnly());
    EXPECT_EQ(aclOf(model.aclList(), userSubject(carolId)).subject, userSubject(carolId));
}

// ---- The subject list.

TEST_F(AccessRightLive, SubjectsComeSortedAndLeaveOutTheGrantees)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    auto* users = QsmClient::Session::instance()->userManager();
    const auto* helper = QsmClient::Session::instance()->aclManager()->helper();
    // These three should stay on offer. All other accounts are collected into `others` and passed
    // as if they were grantees, so the expected rows do not depend on who else exists on the
    // server.
    const QStringList kept = {QStringLiteral("ops"), QStringLiteral("Admins"), QStringLiteral("bob")};
    QStringList others;
    for (const auto& user : users->getUsers())
        if (!kept.contains(user->name))
            others << helper->targetFromObject(user);
    for (const auto& group : users->getGroups())
        if (!kept.contains(group->name))
            others << helper->targetFromObject(group);

    Qsv::AccessRightSubjectModel model(nullptr);
    Qsv::Test::attachModelTester(&model);
    model.resetSubjects(others);
    model.sortBySubject();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row).data().toString();
    // "Everyone" comes first, then the groups, then the users, each kind in order of its names.
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("Everyone"), QStringLiteral("Group/Admins"), QStringLiteral("Group/ops"),
                           QStringLiteral("User/bob")}));
    // The display text is for the reader; the user role carries the subject key that an ACL needs.
    EXPECT_EQ(model.index(3).data(Qt::UserRole).toString(), userSubject(bobId));
    // Two rows from row 3 on would run past the last of the 4 rows. The call is refused as a whole
    // and removes nothing.
    EXPECT_FALSE(model.removeRows(model.rowCount() - 1, 2));
    EXPECT_EQ(model.rowCount(), 4);

    model.resetSubjects(others + QStringList{QStringLiteral("o"), userSubject(bobId)});
    // "o" is the key of "Everyone". With it and one user taken out of the 4 rows, the two groups
    // are left.
    EXPECT_EQ(model.rowCount(), 2);
}

// ---- The dialog, run as the openers run it.

TEST_F(AccessRightLive, ThreeItemsGiveThreeTabsAndOneItemChangesNothingWithoutAnEdit)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    // One item of each kind; the order here is the order of the tabs checked below.
    const QVector<CatalogItem*> items = {topology(QStringLiteral("Small lab")), folder(QStringLiteral("Machines")),
                                         entry(QStringLiteral("debian-server"))};
    ASSERT_FALSE(items.contains(nullptr));
    const int result = runOpener(items, [&](AccessRightDialog& dialog) {
        EXPECT_TRUE(waitFor([&] { return dialog.isVisible(); }, 10000)) << "the dialog did not show within 10 s";
        // Each tab asks the master for itself, so one tab being ready says nothing about the
        // others.
        for (int i = 0; i < 3; ++i)
            waitUntilRead(dialog.tab(i));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Access Rights"));
        EXPECT_EQ(dialog.size(), QSize(748, 501));
        auto* tabs = child<QTabWidget>(&dialog, "tabWidget");
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("Small lab"));
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("Machines"));
        EXPECT_EQ(tabs->tabText(2), QStringLiteral("debian-server"));
        // "Apply to all" is the button box's RestoreDefaults button under another text, which is
        // why it is looked up by that role.
        auto* apply = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults);
        EXPECT_EQ(apply->text(), QStringLiteral("Apply to all"));
        EXPECT_TRUE(apply->isEnabled());
        // The folder has no grantee: Remove says so, not that the last one keeps the rights.
        auto* folderGrantees = child<QListWidget>(dialog.tab(1), "granteesL");
        // The tool tip checked next holds only for an empty list, so the test stops here if the
        // folder has a grantee.
        ASSERT_EQ(folderGrantees->count(), 0) << "the seeded folder has no grantee";
        auto* remove = child<QPushButton>(dialog.tab(1), "removePB");
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_EQ(remove->toolTip(), QStringLiteral("No user or group is in the list: there is no one to remove."));
        tabs->setCurrentIndex(2);
        auto* widget = dialog.tab(2);
        EXPECT_EQ(child<QLabel>(widget, "label")->text(), QStringLiteral("Groups and usernames"));
        auto* grantees = child<QListWidget>(widget, "granteesL");
        // The title follows the first grantee if there is one. Both forms are accepted, because
        // the entry's grantees depend on what earlier tests stored.
        EXPECT_EQ(child<QLabel>(widget, "permTitle")->text(),
                  grantees->count() ? QStringLiteral("Permissions for %1").arg(grantees->item(0)->text())
                                    : QStringLiteral("Permissions"));
        screenshot(&dialog, QStringLiteral("accessright-three-items"));
        dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);

    // Taken after the first dialog, so that only calls of the second one can count.
    const long long seq = live->lastSeq();
    const int single = runOpener({items.last()}, [&](AccessRightDialog& dialog) {
        auto* apply = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults);
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_EQ(apply->toolTip(),
                  QStringLiteral("Only one entry is open here: Apply to all copies its rights to the "
                                 "other entries opened with it."));
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // OK without an edit ends as Rejected, so the opener takes the same path as for Cancel and
    // sends nothing.
    EXPECT_EQ(single, QDialog::Rejected);
    EXPECT_TRUE(sentACLs(seq).empty());
}

// Follows one share from the click to the far end: the call to the master, the row in the store,
// and a second user's running client that notices the new rights.
TEST_F(AccessRightLive, SharingWithCarolReachesTheStoreAndHerClient)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    const QString target = targetOf(item);
    const long long itemId = item->getID();

    // Carol's own client, logged in before the change.
    QProcess peer;
    // The second user gets a process of its own, because this one's Session::instance() is the
    // administrator's. Its error output goes to the test's own, which leaves standard output for
    // the two lines read below.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString ca = QDir(live->server().directory()).filePath(QStringLiteral("ca.pem"));
    const QString endpoints = live->server().routerClientEndpoints();
    // Takes the port out of the endpoint text: from "ssl -p 4064 -t 10" it skips the three
    // characters of "-p " and keeps the text up to the next space, "4064".
    const QString port = endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0);
    peer.start(QStringLiteral(ACCESS_RIGHT_PEER),
               {port, ca, carolName, QString::number(itemId), QString::number(item->catalogItem()->hsetid)});
    ASSERT_TRUE(peer.waitForStarted(10000)) << "carol's client did not start within 10 s";
    // The password goes through standard input, not as an argument, where a process list would
    // show it.
    peer.write((carolPassword + QLatin1Char('\n')).toUtf8());
    // The first line must be in before the rights change. Otherwise the peer might log in after
    // the change, and the test would not show that a running client is told of it.
    ASSERT_TRUE(waitFor([&] { return peer.canReadLine(); }, 60000)) << "carol's client said nothing within 60 s";
    EXPECT_EQ(QString::fromUtf8(peer.readLine()).trimmed(), QStringLiteral("before use=0 locked=1"));

    const long long seq = live->lastSeq();
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        AccessRightWidget* widget = dialog.tab(0);
        waitUntilRead(widget);
        auto* subjects = child<QComboBox>(widget, "subjectCB");
        auto* grantees = child<QListWidget>(widget, "granteesL");
        auto* tree = child<QTreeView>(widget, "treeView");
        const int carolRow = subjects->findText(QStringLiteral("User/carol"));
        ASSERT_GE(carolRow, 0);
        subjects->setCurrentIndex(carolRow);
        QTest::mouseClick(child<QPushButton>(widget, "sharePB"), Qt::LeftButton);
        waitUntilRead(widget);
        // A subject that has been shared with is no longer on offer, so it cannot be added twice.
        EXPECT_EQ(subjects->findText(QStringLiteral("User/carol")), -1);
        // The new grantee is appended and selected, so the tree below shows its rights.
        ASSERT_EQ(grantees->currentRow(), grantees->count() - 1);
        EXPECT_EQ(grantees->currentItem()->text(), QStringLiteral("User/carol"));
        EXPECT_EQ(child<QLabel>(widget, "permTitle")->text(), QStringLiteral("Permissions for User/carol"));
        EXPECT_TRUE(tree->isEnabled());

        QAbstractItemModel* model = tree->model();
        // Carol starts from the defaults: clear them, then tick Read and Use.
        ASSERT_EQ(stateOf(model, QStringLiteral("Entity control")), Qt::PartiallyChecked);
        // Toggling a partly checked group clears everything below it, so the two clicks that
        // follow start from an empty tree.
        toggle(model, QStringLiteral("Entity control"));
        ASSERT_EQ(stateOf(model, QStringLiteral("Entity control")), Qt::Unchecked);
        // These go through the view's check boxes, as a user's clicks do; toggle() would call the
        // model directly.
        clickCheckBox(tree, QStringLiteral("Read"));
        clickCheckBox(tree, QStringLiteral("Use"));
        EXPECT_EQ(stateOf(model, QStringLiteral("Read")), Qt::Checked);
        EXPECT_EQ(stateOf(model, QStringLiteral("Use")), Qt::Checked);
        // "Clone" and "Discard saved state" were not clicked: checking "Use" goes down to its
        // children.
        EXPECT_EQ(stateOf(model, QStringLiteral("Clone")), Qt::Checked);
        EXPECT_EQ(stateOf(model, QStringLiteral("Discard saved state")), Qt::Checked);
        EXPECT_EQ(stateOf(model, QStringLiteral("Entity control")), Qt::PartiallyChecked);
        screenshot(&dialog, QStringLiteral("accessright-carol-shared"));
        QTest::mouseClick(child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ASSERT_EQ(result, QDialog::Accepted);

    // Two ids, although more rows are checked: ".use" stands for the children below it.
    const QList<long long> expected = sorted({right(entryRight(".read")), right(entryRight(".use"))});
    // The call may reach the log only after runOpener has returned, so the log is polled.
    ASSERT_TRUE(waitFor([&] { return !sentACLs(seq).empty(); }, 15000)) << "no setACLs within 15 s";
    const auto sent = sentACLs(seq);
    // One OK with one edited item gives one call that carries the whole list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().itemId, itemId);
    EXPECT_EQ(aclOf(sent.front().acls, userSubject(carolId)).rights, expected);
    EXPECT_TRUE(waitFor([&] { return !storedRights(target, userSubject(carolId)).isEmpty(); }, 15000))
        << "the store holds no ACL for carol after 15 s";
    // The store keeps the names of the rights, separated by a space, while the call carried ids.
    EXPECT_EQ(storedRights(target, userSubject(carolId)),
              QStringLiteral("%1 %2").arg(entryRight(".read"), entryRight(".use")));

    ASSERT_TRUE(waitFor([&] { return peer.canReadLine(); }, 40000)) << "carol's client said nothing within 40 s";
    // The same process printed the "before" line: its session picked up the new rights without a
    // new login.
    EXPECT_EQ(QString::fromUtf8(peer.readLine()).trimmed(), QStringLiteral("after use=1 locked=0"));
    // The state is tested first, because waitForFinished returns false for a process that has
    // already ended, and that would be taken for a time-out.
    if (peer.state() != QProcess::NotRunning && !peer.waitForFinished(20000)) {
        ADD_FAILURE() << "carol's client did not end within 20 s";
        peer.kill();
        peer.waitForFinished(5000);
    }
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 0);
}

// Sharing an entry with a user who may not open a folder above it says so, by the master's
// answer, naming the folder; once the folders are shared with him too, the line goes.
TEST_F(AccessRightLive, SharingWithAUserWhoCannotOpenTheEntrysFolderSaysSo)
{
    RightsTest::LogoutAtEnd logout;
    // A user of this test's own, so that no other test has shared the folders with him.
    const long long walker = admin->userManager()->addUser(RightsTest::newUser(QStringLiteral("walker")),
                                                           QStringLiteral("Walker-test-password-2"));
    ASSERT_GT(walker, 0);
    ASSERT_TRUE(loadAdmin());
    // The user was made just before the session loaded. The editor offers users from the session's
    // cache, so the test waits until the new one is in it.
    ASSERT_TRUE(waitFor([&] { return QsmClient::Session::instance()->userManager()->getUserById(walker) != nullptr; }))
        << "wait: walker in the user cache";
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    QList<QsmClient::FolderEntry*> above; // innermost first
    // Climbs from the entry by parent id until 0, which is the top of the catalog. The list ends
    // with the outermost folder.
    for (qlonglong id = item->getParentID(); id != 0;) {
        QsmClient::FolderEntry* folder = QsmClient::Session::instance()->entityEntryCatalog()->folderById(id);
        ASSERT_TRUE(folder);
        above << folder;
        id = folder->getParentID();
    }
    ASSERT_FALSE(above.isEmpty()) << "the seeded entry sits in a folder";

    // Shares, notes what the line says and leaves the dialog open, so runOpener rejects it and
    // nothing is stored. That is why the same share can be made a second time. The text is copied
    // out, because the label is gone once runOpener returns.
    const auto shareWithWalker = [&](const char* shot) {
        QString shown;
        bool visible = false;
        runOpener({item}, [&](AccessRightDialog& dialog) {
            AccessRightWidget* widget = dialog.tab(0);
            waitUntilRead(widget);
            auto* subjects = child<QComboBox>(widget, "subjectCB");
            const int row = subjects->findText(QStringLiteral("User/walker"));
            ASSERT_GE(row, 0);
            subjects->setCurrentIndex(row);
            QTest::mouseClick(child<QPushButton>(widget, "sharePB"), Qt::LeftButton);
            // This also covers the question about the folders, because the status line shows "..."
            // until it is answered.
            waitUntilRead(widget);
            EXPECT_EQ(child<QLabel>(widget, "permTitle")->text(), QStringLiteral("Permissions for User/walker"));
            auto* line = child<QLabel>(widget, "folderVisibilityL");
            visible = line->isVisible();
            shown = Qsv::Test::shownText(line);
            screenshot(&dialog, QString::fromLatin1(shot));
        });
        return std::make_pair(visible, shown);
    };

    // At this point none of the folders has been shared with the user.
    const auto before = shareWithWalker("accessright-folder-hidden");
    EXPECT_TRUE(before.first);
    // With several closed folders the line names the outermost one: for folders {inner, outer} in
    // `above` it is `outer`.
    EXPECT_EQ(before.second,
              QStringLiteral("walker cannot see this entry until its folder '%1' is shared too.")
                  .arg(above.last()->getShortName()));

    // The administrator shares every folder above with walker: the master now answers yes.
    for (QsmClient::FolderEntry* folder : qAsConst(above))
        ASSERT_TRUE(admin->aclManager()->setACL(targetOf(folder), userSubject(walker),
                                                {right(QStringLiteral("quellin.folder.read"))}, 1));
    const auto after = shareWithWalker("accessright-folder-shared");
    // Only the visibility is compared; the text of a hidden line does not matter.
    EXPECT_FALSE(after.first);
}

// Opening the dialog, selecting each grantee in turn and clicking OK must leave the store as it
// was, even for a list that the editor would have written differently.
TEST_F(AccessRightLive, LookingAtEveryGranteeOfAnUnknownRightStoresNothing)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    const QString target = targetOf(item);
    // Two grantees, one of them with a right the entry tree does not show, and rights out
    // of order.
    auto catalog = entityCatalog(*admin);
    // Starts from the stored list and adds to it, because the call below replaces the whole list.
    auto acls = catalog->getACLsForCatalogItem(item->getID());
    // Written in a form that an edit would change: ".use" already covers ".use.clone", the ids
    // need not be in ascending order, and the folder right has no row in the tree. A rewrite would
    // therefore show in the dump.
    acls.append(
        {target,
         userSubject(bobId),
         {right(entryRight(".use.clone")), right(QStringLiteral("quellin.folder.read")), right(entryRight(".use"))},
         1});
    acls.append({target, QStringLiteral("o"), {right(entryRight(".read"))}, 1});
    ASSERT_TRUE(catalog->setACLsForCatalogItem(item->getID(), acls));
    // The list was changed past the session, which hears of it later. The opener copies the
    // session's item, so it must have arrived before the dialog opens.
    ASSERT_TRUE(waitFor([&] { return !aclOf(item->aclList(), QStringLiteral("o")).subject.isEmpty(); }, 15000))
        << "the session did not get the new list within 15 s";
    // Taken after the new list is stored and before the dialog, so any difference later comes from
    // the dialog.
    const QString before = aclTable();

    const long long seq = live->lastSeq();
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        auto* grantees = child<QListWidget>(dialog.tab(0), "granteesL");
        EXPECT_GE(grantees->count(), 2);
        for (int row = grantees->count() - 1; row >= 0; --row)
            grantees->setCurrentRow(row);
        // OK and not Cancel: the dialog itself has to find that nothing was edited.
        QTest::mouseClick(child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(sentACLs(seq).empty());
    // No call was sent, and the table as text is the same, so neither the order nor the hidden
    // right was touched.
    EXPECT_EQ(aclTable(), before);
}

// Checks the refusal twice: at the master, by direct calls, and in the editor, which must lock its
// controls and still let the user look.
TEST_F(AccessRightLive, TheOperatorMayLookButNotChange)
{
    RightsTest::LogoutAtEnd logout;
    // The master refuses the operator's own direct calls on each kind of item.
    {
        // A client of its own for the direct calls, which lasts for this block. No session is
        // loaded yet, so the items are looked up by name through the catalog proxies.
        LiveTest::Client op(live->server(), live->server().operatorName(), live->server().operatorPassword());
        auto entities = entityCatalog(op);
        auto topologies = topologyCatalog(op);
        long long entryId = 0, folderId = 0, topologyId = 0;
        for (long long id : entities->getEntries())
            if (entities->getEntityEntry(id)->shortName == QStringLiteral("debian-server"))
                entryId = id;
        for (long long id : entities->getFolders(0))
            if (entities->getFolder(id)->shortName == QStringLiteral("Machines"))
                folderId = id;
        for (long long id : topologies->getEntries())
            if (topologies->getTopologyEntry(id)->shortName == QStringLiteral("Small lab"))
                topologyId = id;
        // An id of 0 means that the name was not found, and the refusals below would then be about
        // no real item.
        ASSERT_TRUE(entryId && folderId && topologyId);
        // An empty list would remove every grantee, so a call that went through would also spoil
        // the tests that follow.
        EXPECT_THROW(entities->setACLsForCatalogItem(entryId, {}), Qsm::RightError);
        EXPECT_THROW(entities->setACLsForCatalogItem(folderId, {}), Qsm::RightError);
        EXPECT_THROW(topologies->setACLsForCatalogItem(topologyId, {}), Qsm::RightError);

        // The entry has a grantee to copy.
        auto catalog = entityCatalog(*admin);
        auto acls = catalog->getACLsForCatalogItem(entryId);
        // The tab of the entry needs at least one ACL for the copy tried below. It is stored
        // through the admin client, because the operator's own call has just been refused.
        if (acls.isEmpty()) {
            acls.append({QString(), QStringLiteral("o"), {right(entryRight(".read"))}, 1});
            ASSERT_TRUE(catalog->setACLsForCatalogItem(entryId, acls));
        }
    }

    ASSERT_TRUE(loadOperator());
    const QVector<CatalogItem*> items = {folder(QStringLiteral("Machines")), entry(QStringLiteral("debian-server"))};
    ASSERT_FALSE(items.contains(nullptr));
    const long long seq = live->lastSeq();
    const int result = runOpener(items, [&](AccessRightDialog& dialog) {
        for (int i = 0; i < 2; ++i) {
            AccessRightWidget* widget = dialog.tab(i);
            waitUntilRead(widget);
            // The answer is known by now and it is no, which differs from an answer still awaited.
            EXPECT_FALSE(widget->mayModify()) << i;
            // The casts give the initializer list one common element type; without them the types
            // of its elements would differ.
            for (QWidget* control : {static_cast<QWidget*>(child<QPushButton>(widget, "removePB")),
                                     static_cast<QWidget*>(child<QPushButton>(widget, "sharePB")),
                                     static_cast<QWidget*>(child<QTreeView>(widget, "treeView"))}) {
                EXPECT_FALSE(control->isEnabled()) << i << " " << control->objectName().toStdString();
                EXPECT_EQ(control->toolTip(), refusal) << i << " " << control->objectName().toStdString();
            }
            // The list of grantees stays usable, since looking at another grantee changes nothing.
            EXPECT_TRUE(child<QListWidget>(widget, "granteesL")->isEnabled());
        }
        // From the entry, which has grantees, to the folder, which has none.
        const auto folderList = dialog.tab(0)->aclList();
        ASSERT_FALSE(dialog.tab(1)->aclList().isEmpty());
        // The current tab is the source of the copy. Tab 1 is the entry, so tab 0, the folder,
        // would be the one to take it.
        child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
        auto* apply = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults);
        EXPECT_FALSE(apply->isEnabled()) << "no tab would take the copy";
        EXPECT_EQ(apply->toolTip(), QStringLiteral("You may not change the rights of any other entry opened here."));
        // The button is disabled, so the click must have no effect; the folder's list is compared
        // to prove it.
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(dialog.tab(0)->aclList(), folderList) << "a tab the user may not change keeps its list";
        screenshot(&dialog, QStringLiteral("accessright-operator"));
        // The dialog is closed with OK, and still nothing may be sent.
        QTest::mouseClick(child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(sentACLs(seq).empty());
}

// Copies a folder's grantees to an entry and back. Rights with a namesake in the other kind are
// translated, a right common to both is kept, and the others are left out with a warning.
TEST_F(AccessRightLive, ApplyToAllTranslatesFolderRightsForAnEntry)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* folderCopy = copyOf(folder(QStringLiteral("Machines")));
    CatalogItem* entryCopy = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(folderCopy && entryCopy);
    // This right is not tied to one kind of item, so it is expected unchanged on both sides.
    // `foreign` belongs to neither kind.
    const QString manage = QStringLiteral("strovex.manageTarget");
    const QString foreign = QStringLiteral("topologymanager.createTopology");
    ASSERT_EQ(
        folderCopy->validateACLList(
            {{targetOf(folderCopy), QStringLiteral("o"),
              sorted({right(QStringLiteral("quellin.folder.read")), right(QStringLiteral("quellin.folder.updateentry")),
                      right(QStringLiteral("quellin.folder.delete")), right(manage), right(foreign)}),
              1}}),
        QsmClient::Changed);

    AccessRightDialog dialog({folderCopy, entryCopy}, nullptr);
    dialog.show();
    waitUntilRead(dialog.tab(0));
    waitUntilRead(dialog.tab(1));
    // Started after the tabs have read what they need, just before the copy, so that it holds the
    // copy's warnings.
    MessageCapture capture;
    // Selects the source: the copy goes from the current tab to the other one.
    child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(0);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults)->click();
    const auto copied = dialog.tab(1)->aclList();
    // The folder has one ACL and so has the entry afterwards: the copy replaces the list and does
    // not add to it.
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.first().target, targetOf(entryCopy));
    // Five rights went in and four arrive: read, updateentry and delete under their entry names,
    // `manage` as it is, and `foreign` not at all.
    EXPECT_EQ(copied.first().rights,
              sorted({right(entryRight(".read")), right(entryRight(".updateentry")), right(entryRight(".delete")),
                      right(manage)}));
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("Right %1 unknown, it will not be copied").arg(foreign)))
        << capture.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(child<QListWidget>(dialog.tab(1), "granteesL")->item(0)->text(), QStringLiteral("Everyone"));

    // The other way: an entry's use has no folder counterpart.
    MessageCapture back;
    auto* tree = child<QTreeView>(dialog.tab(1), "treeView");
    // Adds ".use" to the entry's copied rights, so that there is something to lose on the way
    // back.
    toggle(tree->model(), QStringLiteral("Use"));
    // Now the entry is the source and the folder takes the copy.
    child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults)->click();
    // Four rights come back. ".use" was left out, and `foreign` is gone from the folder as well,
    // because its list was replaced by one that no longer had it.
    EXPECT_EQ(dialog.tab(0)->aclList().first().rights,
              sorted({right(QStringLiteral("quellin.folder.read")), right(QStringLiteral("quellin.folder.updateentry")),
                      right(QStringLiteral("quellin.folder.delete")), right(manage)}));
    EXPECT_TRUE(back.texts(QtWarningMsg)
                    .contains(QStringLiteral("Right %1 unknown, it will not be copied").arg(entryRight(".use"))));
}

// ---- Faults and names.

TEST_F(AccessRightLive, AFailedReadWhileSharingLeavesTheDialogUsable)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    // Grantees already in the list are shown without this read, so the fault waits for the share
    // further down.
    live->addFault("ACLManager", "getACL", FaultKind::Fail, 1, 0, "::Ice::UnknownException", "<b>lost</b>");
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        AccessRightWidget* widget = dialog.tab(0);
        waitUntilRead(widget);
        auto* subjects = child<QComboBox>(widget, "subjectCB");
        subjects->setCurrentIndex(subjects->findText(QStringLiteral("Group/ops")));
        QTest::mouseClick(child<QPushButton>(widget, "sharePB"), Qt::LeftButton);
        auto* error = child<QLabel>(widget, "loadErrorL");
        // Waits for the message itself, since that is what the user sees when the read has failed.
        EXPECT_TRUE(waitFor([&] { return error->isVisible(); }, 15000)) << "wait: the failure of the read";
        EXPECT_TRUE(error->isVisible());
        // The failure text contains markup. As plain text it is shown letter by letter and cannot
        // change the look of the label.
        EXPECT_EQ(error->textFormat(), Qt::PlainText);
        // The master's failure in a sentence, joined to the editor's own.
        EXPECT_EQ(Qsv::Test::shownText(error).toStdString(),
                  "The rights of this subject could not be read: The master could not do it: <b>lost</b>. The default "
                  "rights are shown and cannot be changed.");
        auto* tree = child<QTreeView>(widget, "treeView");
        // A reset that had begun without ending would leave the view without usable rows.
        EXPECT_GT(tree->model()->rowCount(), 0) << "the reset ended";
        EXPECT_FALSE(
            tree->model()->flags(indexOfRight(tree->model(), QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));
        screenshot(&dialog, QStringLiteral("accessright-read-failed"));
        // Still usable: another grantee shows, and the dialog closes.
        auto* grantees = child<QListWidget>(widget, "granteesL");
        // Row 0 must be another grantee than the one whose read failed, which takes at least two.
        ASSERT_GE(grantees->count(), 2);
        grantees->setCurrentRow(0);
        // The message belongs to the failed subject and goes when another one is shown.
        EXPECT_FALSE(error->isVisible()) << grantees->currentItem()->text().toStdString() << " of "
                                         << grantees->count();
        EXPECT_TRUE(
            tree->model()->flags(indexOfRight(tree->model(), QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));
        dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

// Closes the dialog while the model waits for an answer. The result and the log show that nothing
// was sent; beyond that, the point is that the test gets through the dialog's destruction at all.
TEST_F(AccessRightLive, ClosingTheDialogDuringASlowReadIsSafe)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    // Holds one answer for 2,000 ms, which leaves time to close the dialog before it arrives.
    live->addFault("ACLManager", "getACL", FaultKind::Delay, 1, 2000);
    // Taken before the share, so that the search below finds only this share's read.
    const long long seq = live->lastSeq();
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        AccessRightWidget* widget = dialog.tab(0);
        waitUntilRead(widget);
        auto* subjects = child<QComboBox>(widget, "subjectCB");
        subjects->setCurrentIndex(subjects->findText(QStringLiteral("Group/Admins")));
        QTest::mouseClick(child<QPushButton>(widget, "sharePB"), Qt::LeftButton);
        // Closed while the share's read waits for the master (held 2 s there).
        const bool asked = waitFor(
            [&] {
                // The log shows the call once the master has it. Closing earlier could end the
                // dialog before the question was sent.
                for (const auto& call : live->calls(seq))
                    if (call.operation == "getACL")
                        return true;
                return false;
            },
            15000);
        EXPECT_TRUE(asked) << "wait: the new grantee's rights asked of the master";
        // runOpener destroys the dialog right after this, together with the model that asked.
        dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(sentACLs(seq).empty());
}

// An editor who manages an entry but may read neither carol nor the group ops sees them
// among its grantees as a user and a group he cannot see, never as an error.
TEST_F(AccessRightLive, GranteesTheUserCannotSeeAreNamedSo)
{
    RightsTest::LogoutAtEnd logout;
    const QString name = QStringLiteral("unseeing");
    const QString password = QStringLiteral("Unseeing-test-password-4");
    const long long editor = RightsTest::addUser(*admin, name, password, {entryRight(".read")});
    ASSERT_GT(editor, 0);
    long long ops = 0;
    // Group ids are not kept by the fixture, so the group is looked up by its name.
    for (long long id : admin->userManager()->getGroups())
        if (admin->userManager()->getGroup(id)->name == QLatin1String("ops"))
            ops = id;
    ASSERT_GT(ops, 0);
    auto catalog = entityCatalog(*admin);
    long long entryId = 0;
    for (long long id : catalog->getEntries())
        if (catalog->getEntityEntry(id)->shortName == QStringLiteral("debian-server"))
            entryId = id;
    ASSERT_GT(entryId, 0);
    auto acls = catalog->getACLsForCatalogItem(entryId);
    const long long read = right(entryRight(".read"));
    // Two grantees that this editor has no right to read, one user and one group; the key of the
    // third ACL is the editor's own.
    acls.append({QString(), userSubject(carolId), {read}, 1});
    acls.append({QString(), QStringLiteral("g.%1").arg(ops), {read}, 1});
    // Lets the editor manage this entry without giving any right over the other accounts.
    acls.append({QString(), userSubject(editor), {right(QStringLiteral("strovex.manageTarget"))}, 1});
    ASSERT_TRUE(catalog->setACLsForCatalogItem(entryId, acls));

    // Loaded only now, so the session starts with the new list and with what this user may see.
    ASSERT_TRUE(RightsTest::loadSession(*live, name, password));
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    AccessRightWidget widget(item, nullptr);
    widget.show();
    auto* grantees = child<QListWidget>(&widget, "granteesL");
    auto* title = child<QLabel>(&widget, "permTitle");
    QStringList shown, titles;
    for (int row = 0; row < grantees->count(); ++row) {
        QListWidgetItem* grantee = grantees->item(row);
        // Selects each row by a click and notes the text in the list and the title above the tree,
        // since both must name the grantee in the same way.
        QTest::mouseClick(grantees->viewport(), Qt::LeftButton, {}, grantees->visualItemRect(grantee).center());
        shown << grantee->text();
        titles << Qsv::Test::shownText(title);
    }
    screenshot(&widget, QStringLiteral("accessright-unseen-grantees"));
    // The texts are searched for and not compared row by row, because other grantees may be in the
    // list.
    EXPECT_TRUE(shown.contains(QStringLiteral("A user you cannot see"))) << shown.join(", ").toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("A group you cannot see"))) << shown.join(", ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Permissions for A user you cannot see")))
        << titles.join(", ").toStdString();
    // Checked over both collections, so that no unresolved name slips through in either place.
    for (const QString& text : shown + titles)
        EXPECT_FALSE(text.contains(QLatin1String("ERROR"))) << text.toStdString();
}

// Shares with the group whose name is written as markup, expects the name letter by letter, then
// takes the share back.
TEST_F(AccessRightLive, AGranteeNamedInMarkupReadsLiterally)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    AccessRightWidget widget(item, nullptr);
    widget.show();
    waitUntilRead(&widget);
    auto* subjects = child<QComboBox>(&widget, "subjectCB");
    const int row = subjects->findText(QStringLiteral("Group/<b>x</b>"));
    ASSERT_GE(row, 0);
    // Read before the share: afterwards the row is no longer in the box and its data could not be
    // asked for.
    const QString key = subjects->itemData(row, Qt::UserRole).toString();
    subjects->setCurrentIndex(row);
    QTest::mouseClick(child<QPushButton>(&widget, "sharePB"), Qt::LeftButton);
    auto* title = child<QLabel>(&widget, "permTitle");
    EXPECT_EQ(title->text(), QStringLiteral("Permissions for Group/<b>x</b>"));
    // With automatic detection Qt would render the tags; only plain text shows them as typed.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    screenshot(&widget, QStringLiteral("accessright-markup-name"));

    // Removing gives the subject back to the list and shows the neighbour.
    auto* grantees = child<QListWidget>(&widget, "granteesL");
    const int count = grantees->count();
    // The share has selected the new grantee, so this removes it. Its read may still be running,
    // and subjectRemoved then makes the model drop the answer.
    QTest::mouseClick(child<QPushButton>(&widget, "removePB"), Qt::LeftButton);
    EXPECT_EQ(grantees->count(), count - 1);
    // The subject is on offer again and could be shared with once more.
    EXPECT_GE(subjects->findText(QStringLiteral("Group/<b>x</b>")), 0);
    // Any ACL left with this key would be sent on OK, although the list of grantees no longer
    // shows the subject.
    for (const auto& acl : widget.aclList())
        EXPECT_NE(acl.subject, key);
}

// ---- Names of any length fit.

// A 300-character user name (the master takes and stores it) offered, shared and shown:
// the dialog stays within a 1,024 x 768 screen with OK on it, the name elided where it
// is shown and whole in the tool tips.
TEST_F(AccessRightLive, AThreeHundredCharacterNameKeepsTheDialogWithinASmallScreen)
{
    // "walker-" has 7 characters, and with 293 more that makes 300. The static name and id keep
    // the account to one, even when the test is repeated in the same process.
    static const QString longName = QStringLiteral("walker-") + QString(293, QLatin1Char('n'));
    static long long longId = 0;
    if (!longId) {
        longId = admin->userManager()->addUser(RightsTest::newUser(longName), QStringLiteral("Walker-test-password-5"));
        ASSERT_GT(longId, 0);
    }
    // Guards the sum above: with a shorter name the limits below would prove less.
    ASSERT_EQ(longName.size(), 300);
    const QString subject = QStringLiteral("User/%1").arg(longName);
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        EXPECT_TRUE(waitFor([&] { return dialog.isVisible(); }, 10000)) << "the dialog did not show within 10 s";
        AccessRightWidget* widget = dialog.tab(0);
        waitUntilRead(widget);
        auto* subjects = child<QComboBox>(widget, "subjectCB");
        const int row = subjects->findText(subject);
        ASSERT_GE(row, 0) << "the long name is not offered";
        subjects->setCurrentIndex(row);
        // The box may cut the name, so the whole of it has to be in the tool tip.
        EXPECT_EQ(subjects->toolTip(), subject);
        QTest::mouseClick(child<QPushButton>(widget, "sharePB"), Qt::LeftButton);
        auto* grantees = child<QListWidget>(widget, "granteesL");
        ASSERT_TRUE(grantees->currentItem());
        EXPECT_EQ(grantees->currentItem()->toolTip(), subject);
        auto* title = child<QLabel>(widget, "permTitle");
        EXPECT_EQ(title->toolTip(), QStringLiteral("Permissions for %1").arg(subject));
        const QString shown = Qsv::Test::shownText(title);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Permissions for User/walker-"))) << shown.toStdString();
        // In full the title would have 321 characters: 21 for "Permissions for User/" and 300 for
        // the name. Fewer than 120 shown means that it was cut.
        EXPECT_LT(shown.size(), 120) << "the title is not elided";

        // What the dialog asks for, and what it takes once laid out again.
        dialog.adjustSize();
        QCoreApplication::processEvents();
        EXPECT_LE(dialog.minimumSizeHint().width(), 1024);
        EXPECT_LE(dialog.sizeHint().width(), 1024);
        // The frame includes the window's border and title bar, which have to fit on the screen
        // too.
        EXPECT_LE(dialog.frameGeometry().width(), 1024);
        EXPECT_LE(dialog.frameGeometry().height(), 768);
        dialog.resize(1000, 700);
        QCoreApplication::processEvents();
        // Qt does not shrink a window below its minimum size, so a minimum above 1,000 would leave
        // the width larger than asked for.
        EXPECT_EQ(dialog.width(), 1000) << "the dialog cannot be made as narrow as the screen";
        QPushButton* ok = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        // The button's place is translated into the dialog's coordinates, because its own position
        // is relative to the button box.
        const QRect okRect(ok->mapTo(&dialog, QPoint(0, 0)), ok->size());
        EXPECT_TRUE(dialog.rect().contains(okRect)) << "OK at " << okRect.x() << "," << okRect.y();
        screenshot(&dialog, QStringLiteral("accessright-long-name"));
        dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

// ---- The master's answers come later: the editor opens at once and takes input meanwhile.

TEST_F(AccessRightLive, TheDialogOpensAtOnceWhileTheMasterHoldsTheRightAndCancelCloses)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = entry(QStringLiteral("debian-server"));
    ASSERT_TRUE(item);
    const long long seq = live->lastSeq();
    // Counts how often the question has reached the master; each match adds 1.
    const auto asked = [&] {
        int count = 0;
        for (const auto& call : live->calls(seq))
            count += call.operation == "testRightForObject";
        return count;
    };
    // The manage right is asked and never answered while the dialog is open.
    live->addFault("ACLManager", "testRightForObject", FaultKind::Delay, -1, -1);
    // Both flags are set inside the script and checked outside. A failed ASSERT ends only the
    // script, and a script that did not run would otherwise pass unnoticed.
    bool scripted = false;
    bool closedAtOnce = false;
    const int result = runOpener({item}, [&](AccessRightDialog& dialog) {
        scripted = true;
        AccessRightWidget* widget = dialog.tab(0);
        // From here on the question is at the master and held there, so what follows is the
        // waiting state and not the moment before it.
        ASSERT_TRUE(waitFor([&] { return asked() >= 1; }, 15000)) << "wait: the question at the master";
        EXPECT_TRUE(dialog.isVisible());
        // "Not known yet" is a state of its own; it must not be taken for a refusal.
        EXPECT_FALSE(widget->isModifyRightKnown());
        auto* status = child<QLabel>(widget, "rightsStatusL");
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->textFormat(), Qt::PlainText);
        // First line; a user grantee's folders may be asked too.
        EXPECT_EQ(Qsv::Test::shownText(status).section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral("Reading your rights on this entry..."));
        // Nothing can be changed yet, and nothing says it is refused: the greyed buttons
        // say that the master is asked.
        for (const char* name : {"sharePB", "removePB"}) {
            // Both buttons are disabled as for a user without the right, so the tool tip has to
            // make the difference.
            auto* button = child<QPushButton>(widget, name);
            EXPECT_FALSE(button->isEnabled()) << name;
            EXPECT_EQ(button->toolTip(), QStringLiteral("Asking the master whether you may change these rights."))
                << name;
        }
        auto* apply = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::RestoreDefaults);
        EXPECT_FALSE(apply->isEnabled());
        screenshot(&dialog, QStringLiteral("accessright-reading"));
        // A click on Cancel is handled at once, the answer still held.
        QTest::mouseClick(child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        // Read directly after the click, without another turn of the event loop: the dialog must
        // be closed by the click itself and not by a later answer.
        closedAtOnce = !dialog.isVisible() && asked() >= 1;
    });
    EXPECT_TRUE(scripted);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(closedAtOnce) << "Cancel did not close the dialog while the master held the answer";
    EXPECT_TRUE(sentACLs(seq).empty());
    // The late answer finds no editor.
    live->resetFaults();
}

// A new grantee shows at once with the defaults, read-only, and is in the list as shown;
// a click on another grantee meanwhile is handled at once, and the late answer then
// changes neither the tree nor the list.
TEST_F(AccessRightLive, AClickWhileANewGranteesRightsAreReadIsHandledAtOnce)
{
    RightsTest::LogoutAtEnd logout;
    // Two groups of this test's own, made before the session reads its user cache: no
    // grantees yet (and no folder question, as for a user).
    for (const QString& name : {QStringLiteral("held-readers"), QStringLiteral("next-readers")}) {
        // Made through the admin client; the session loaded afterwards offers both groups.
        auto group = std::make_shared<Strovex::Group>();
        group->name = name;
        group->hsetid = 1;
        ASSERT_GT(admin->userManager()->addGroup(group), 0) << name.toStdString();
    }
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    // One grantee at least, whatever ran before.
    ASSERT_NE(item->validateACLList({{targetOf(item), QStringLiteral("o"), {right(entryRight(".read"))}, 1}}),
              QsmClient::Invalid);
    AccessRightWidget widget(item, nullptr);
    widget.show();
    // The editor's own questions are answered first, so the fault set later catches the new
    // grantee's read and nothing else.
    waitUntilRead(&widget);
    ASSERT_TRUE(widget.mayModify());
    auto* subjects = child<QComboBox>(&widget, "subjectCB");
    auto* grantees = child<QListWidget>(&widget, "granteesL");
    auto* tree = child<QTreeView>(&widget, "treeView");
    auto* title = child<QLabel>(&widget, "permTitle");
    auto* status = child<QLabel>(&widget, "rightsStatusL");
    auto* model = qobject_cast<RightTreeModel*>(tree->model());
    ASSERT_TRUE(model);
    ASSERT_GE(grantees->count(), 1);
    const QString first = grantees->item(0)->text();
    // Counts only from here, so each loadEnded can be matched to one of the two shares below.
    QSignalSpy ended(model, &RightTreeModel::loadEnded);

    const QString held = QStringLiteral("Group/held-readers");
    const QString next = QStringLiteral("Group/next-readers");
    ASSERT_GE(subjects->findText(held), 0);
    ASSERT_GE(subjects->findText(next), 0);
    // Taken while the group is still on offer, because sharing removes its row from the box.
    const QString heldKey = subjects->itemData(subjects->findText(held), Qt::UserRole).toString();

    const long long seq = live->lastSeq();
    // Holds one read without a time limit; it goes only when the faults are reset.
    live->addFault("ACLManager", "getACL", FaultKind::Delay, 1, -1);
    subjects->setCurrentIndex(subjects->findText(held));
    QTest::mouseClick(child<QPushButton>(&widget, "sharePB"), Qt::LeftButton);
    // No wait comes before these checks: the title, the status line and the defaults must be there
    // when the click returns.
    EXPECT_EQ(Qsv::Test::shownText(title), QStringLiteral("Permissions for %1").arg(held));
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(status), QStringLiteral("Reading the rights of %1...").arg(held));
    EXPECT_EQ(stateOf(model, QStringLiteral("Read")), Qt::Checked) << "the defaults are shown";
    // The defaults are only a guess until the answer comes, so they cannot be edited yet.
    EXPECT_FALSE(model->flags(indexOfRight(model, QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));
    // Kept for the last check of the test: the late answer must leave this ACL exactly as it is
    // now.
    const Strovex::AccessControlList shared = aclOf(widget.aclList(), heldKey);
    EXPECT_EQ(shared.subject, heldKey) << "OK now would keep the share";
    EXPECT_FALSE(shared.rights.isEmpty());
    screenshot(&widget, QStringLiteral("accessright-reading-grantee"));

    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& call : live->calls(seq))
                if (call.operation == "getACL")
                    return true;
            return false;
        },
        15000))
        << "wait: the held read at the master";
    // Shows a grantee that has its ACL in the list, so nothing has to be read and the tree can be
    // edited at once.
    QTest::mouseClick(grantees->viewport(), Qt::LeftButton, {}, grantees->visualItemRect(grantees->item(0)).center());
    EXPECT_EQ(Qsv::Test::shownText(title), QStringLiteral("Permissions for %1").arg(first));
    EXPECT_FALSE(status->text().contains(QStringLiteral("Reading the rights"))) << status->text().toStdString();
    EXPECT_TRUE(model->flags(indexOfRight(model, QStringLiteral("Read"))).testFlag(Qt::ItemIsUserCheckable));

    // The held answer goes; another share's answer comes after it.
    live->resetFaults();
    // Starts a second load, whose end marks the point at which the signals are counted.
    subjects->setCurrentIndex(subjects->findText(next));
    QTest::mouseClick(child<QPushButton>(&widget, "sharePB"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() >= 1; }, 15000)) << "wait: the rights of " << next.toStdString();
    // One signal for two shares: the first read was outdated by the click on another grantee, so
    // its answer ends without loadEnded.
    EXPECT_EQ(ended.count(), 1) << "the late answer was not dropped";
    EXPECT_EQ(Qsv::Test::shownText(title), QStringLiteral("Permissions for %1").arg(next));
    // The first group keeps the share with the defaults it was shown with, although its own rights
    // were never taken in.
    EXPECT_EQ(aclOf(widget.aclList(), heldKey), shared);
}

// A master that takes the question and never answers: after the calls' bound the editor
// says so in a sentence and stays locked; the rest of it still takes input.
TEST_F(AccessRightLive, AMasterThatNeverAnswersLocksTheEditorWithASentence)
{
    RightsTest::LogoutAtEnd logout;
    ASSERT_TRUE(loadAdmin());
    CatalogItem* item = copyOf(entry(QStringLiteral("debian-server")));
    ASSERT_TRUE(item);
    ASSERT_NE(item->validateACLList({{targetOf(item), QStringLiteral("o"), {right(entryRight(".read"))}, 1}}),
              QsmClient::Invalid);

    // Started before the editor exists, so the warning it writes when the wait ends is caught.
    MessageCapture capture;
    live->addFault("ACLManager", "testRightForObject", FaultKind::Delay, -1, -1);
    AccessRightWidget widget(item, nullptr);
    widget.show();
    auto* status = child<QLabel>(&widget, "rightsStatusL");
    EXPECT_EQ(Qsv::Test::shownText(status).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Reading your rights on this entry..."));
    // The bound is the session's: every call of the client ends within 30 s.
    const QString sentence = QStringLiteral("Your rights on this entry could not be read: The master did not answer "
                                            "within 30 s. Nothing can be changed here.");
    // Waits up to 60 s for a bound of 30 s, so a slow machine does not fail the test.
    EXPECT_TRUE(waitFor([&] { return widget.isModifyRightKnown(); }, 60000)) << "wait: the bound of the question";
    live->resetFaults();
    EXPECT_EQ(Qsv::Test::shownText(status).section(QLatin1Char('\n'), 0, 0), sentence);
    // The answer counts as known from now on, but as a no: without an answer the editor stays
    // locked.
    EXPECT_FALSE(widget.mayModify());
    for (const char* name : {"sharePB", "removePB"}) {
        auto* button = child<QPushButton>(&widget, name);
        EXPECT_FALSE(button->isEnabled()) << name;
        // The reason is also in the tool tips, so a user who points at a greyed button learns why.
        EXPECT_EQ(button->toolTip(), sentence) << name;
    }
    EXPECT_FALSE(child<QTreeView>(&widget, "treeView")->isEnabled());
    EXPECT_TRUE(capture.texts(QtWarningMsg)
                    .contains(QStringLiteral("Access rights of 'debian-server' cannot be changed here: The master did "
                                             "not answer within 30 s.")))
        << capture.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    screenshot(&widget, QStringLiteral("accessright-no-answer"));
    // The grantees still show.
    auto* grantees = child<QListWidget>(&widget, "granteesL");
    // The item was given an ACL before the faults began, so there is a grantee to select.
    ASSERT_GE(grantees->count(), 1);
    const int last = grantees->count() - 1;
    // Clicks the last grantee and expects the title to follow: looking around needs none of the
    // answers that failed to come.
    QTest::mouseClick(grantees->viewport(), Qt::LeftButton, {}, grantees->visualItemRect(grantees->item(last)).center());
    EXPECT_EQ(Qsv::Test::shownText(child<QLabel>(&widget, "permTitle")),
              QStringLiteral("Permissions for %1").arg(grantees->item(last)->text()));
}
