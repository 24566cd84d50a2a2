// The User Manager window and the account dialog inside the real main window, against the
// live stand-in behind the real router with TLS, logged in as the administrator: users
// made, edited and cloned through the editors reach the master's store with their own
// rights and passwords; groups, API keys (masked, shown once, copied on request) and the
// account's password change, checked by the master.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/core/common/utility.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/tableview.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"
#include "gui/shared/widgets/usermanager/accountdialog.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/apikeysmanagerwidget.h"
#include "gui/shared/widgets/usermanager/groupeditdialog.h"
#include "gui/shared/widgets/usermanager/groupsmanagerwidget.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "gui/shared/widgets/usermanager/usermanagertabs.h"
#include "gui/shared/widgets/usermanager/usersmanagerwidget.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/liveclient.h"
#include "testsupport/messagecapture.h"
#include "testsupport/seededstore.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/master.h"
#include "strovex/slice/usermanager.h"

#include "ui_accountdialog.h"
#include "ui_apikeyeditdialog.h"
#include "ui_groupeditdialog.h"
#include "ui_userclonedialog.h"
#include "ui_usereditdialog.h"
#include "ui_usermanagertabs.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBox>

#include <gtest/gtest.h>

#include <type_traits>

using namespace Qsv;
using namespace MainWindowTest;
using TestSupport::waitFor;

namespace {

// Returns the first visible top-level widget of type T, or null when there is none, so it works
// both as a polled condition and as a getter. A dialog that exists but is hidden or already closed
// doesn't count. The pointer is borrowed: the scripts below ask again in each step instead of
// keeping it, because a dialog may be gone by the next one.
template<class T>
T* umliveVisible()
{
    // Dialogs are windows of their own even when they have a parent, so the top-level list is
    // enough and the main window's children needn't be searched.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The proxy row of the page's table whose column shows `text`; -1 when none.
int umliveRow(ResourcesManagerWidget* page, int column, const QString& text)
{
    // The view's own model is asked, so the row number belongs to the table as it is filtered and
    // sorted now. A row hidden by the filter yields -1 although its record exists, and a number
    // found here doesn't fit the model beneath the proxies.
    QAbstractItemModel* model = page->tableView()->model();
    // The comparison takes the whole cell text and the first match wins. "ci runner" therefore
    // doesn't find "ci runner 2", and tests that look up rows by name need names that are unique
    // in the column.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, column).data().toString() == text)
            return row;
    }
    return -1;
}

// Replaces the page's selection with one whole row. Passing the -1 of a failed umliveRow makes an
// invalid index, so nothing ends up selected; the callers then notice it when the action they wait
// for doesn't become enabled.
void umliveSelect(ResourcesManagerWidget* page, int row)
{
    QAbstractItemModel* model = page->tableView()->model();
    // The Rows flag widens the single cell of column 0 to its full row, and ClearAndSelect drops
    // what was selected before, so the actions see exactly one item.
    page->tableView()->selectionModel()->select(model->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Reads a user's own list from the master: the rights granted to him on himself. For id 7 both the
// target and the subject are "u.7". Rights he holds on every target ("*") or through a group are
// stored under other pairs and don't appear here, which the inheritance test depends on.
QList<long long> umliveOwnRights(LiveTest::Client& admin, long long userId)
{
    const QString subject = QStringLiteral("u.%1").arg(userId);
    return admin.aclManager()->getACL(subject, subject).rights;
}

// Whether the account logs in, and why not.
::testing::AssertionResult umliveLogsIn(const CorvanelTest::LiveServer& server, const QString& user,
                                        const QString& password, bool apiKey = false)
{
    // Building the client is the login, and a refused one throws. The client is local, so it is
    // gone again when this returns and the probe keeps no connection of the account open. For an
    // API key, the key's text takes the place of the user name and the password is empty.
    try {
        LiveTest::Client client(server, user, password, apiKey);
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        // The exception's text travels in the result, so a failing EXPECT_TRUE prints the reason
        // for the refusal and not just "false".
        return ::testing::AssertionFailure() << user.toStdString() << " did not log in: " << e.what();
    }
}

// Whether a shown dialog is ready for the user: the user editor once the user's rights
// are read (its rights and OK usable), any other at once.
bool umliveIsReady(QDialog*) { return true; }
// Overload resolution picks this version from the static type of the pointer. umliveThroughDialog
// calls it with its Dialog type, so a user editor is waited for properly there; the same editor
// held as a plain QDialog pointer would count as ready at once.
bool umliveIsReady(UserEditDialog* editor)
{
    // Both parts are needed: the tool box holds the rights boxes and OK writes what they show, so
    // a step that began with either one disabled would click on nothing or read unset boxes.
    return editor->form()->toolBox->isEnabled() && editor->form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
}

// The user editor, shown and ready.
bool umliveEditorReady()
{
    // The null test comes first because this is polled from before the editor opens until its
    // rights have arrived.
    UserEditDialog* editor = umliveVisible<UserEditDialog>();
    return editor && umliveIsReady(editor);
}

// Enters text through key events, not setText, so the edit reports it as typed (textEdited fires)
// and validators see it. Selecting everything and pressing Backspace first means the new text
// replaces the old; with an empty text the field is just emptied, which the tables of invalid
// input rely on.
void umliveType(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// What a program prints, run beside this thread's events: the window's clipboard answers
// xclip from them. Empty, and a failure, when it fails or outlives its bound.
QString umliveOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Polling the state keeps this thread's event loop turning; a blocking waitForFinished would
    // leave xclip waiting for clipboard data that this very thread has to deliver.
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        ADD_FAILURE() << program.toStdString() << " still running";
        // A program past its bound is killed and then waited for, so the QProcess isn't destroyed
        // while its child still runs.
        process.kill();
        process.waitForFinished(5000);
        return QString();
    }
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One query on the master's store, read with sqlite3 as an operator would.
QString umliveStore(CorvanelTest::ClientServer& live, const QString& query)
{
    // The read-only switch keeps a query from altering the store under the running master. sqlite3
    // separates columns with a bar and ends the output with a newline; the newline is trimmed
    // here, so a row compares as "carol|Carol". A dot command such as .dump is accepted in place
    // of SQL.
    return umliveOutput(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), live.server().databasePath(), query})
        .trimmed();
}

// The operations the stand-in's user manager was asked for since `seq`, in order.
QStringList umliveCalls(CorvanelTest::ClientServer& live, long long seq)
{
    // Calls that read, and changes not named here, are dropped, so tests can compare the whole
    // list with what they expect. Adding a group or an API key is not in the set: an empty result
    // says nothing about those two.
    static const QSet<QString> watched{"addUser", "updateUser",  "deleteUser",  "disconnectUser",
                                       "setACL",  "deleteGroup", "deleteApiKey"};
    QStringList names;
    // Order and repetitions are kept. Two edits of which the second changes a right come out as
    // updateUser, updateUser, setACL.
    for (const auto& call : live.calls(seq)) {
        const QString name = QString::fromStdString(call.operation);
        if (watched.contains(name))
            names << name;
    }
    return names;
}

// A rank box's choices, by name: enabled or not, and the preselected one.
struct RankChoices
{
    // Kept by name, so comparing two sets of choices doesn't depend on the order in which the box
    // lists them.
    QMap<QString, bool> enabled;
    QString current;
};

// Reads a snapshot of the box while its dialog is open, so the expectations can be checked after
// the dialog has been closed and the script has ended.
RankChoices umliveRanks(QComboBox* box)
{
    RankChoices choices;
    // A combo box has no call that tells whether an entry is enabled; the flag sits on the item of
    // its standard model. With another kind of model the map stays empty and the comparison with
    // the expected ranks fails, so it isn't mistaken for a box without locked entries.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    for (int row = 0; model && row < box->count(); ++row)
        choices.enabled.insert(box->itemText(row), model->item(row)->isEnabled());
    choices.current = box->currentText();
    return choices;
}

// Tells whether a label carries the dialogs' mark for a refused field. The style sheet is compared
// as a whole string, so a change in its wording, even a space, would make a marked label read as
// unmarked.
bool umdialogsLiveRed(QLabel* label) { return label->styleSheet() == QStringLiteral("QLabel{color:red;}"); }

// Triggers `opener`, lets `act` work on the `Dialog` it shows, then waits for the dialog
// to close; false when a step did not come.
template<class Dialog>
bool umliveThroughDialog(const char* name, QAction* opener, const std::function<void(Dialog*)>& act)
{
    // Two steps: act on the dialog when it is visible and ready, then wait up to 20 seconds until
    // none of its type is visible. An act that leaves the dialog open makes the second step, and
    // so the whole call, fail. The lambdas refer to the parameters directly, which holds because
    // the script runs before this function returns.
    Script script;
    script.step(
        name,
        [] {
            Dialog* dialog = umliveVisible<Dialog>();
            return dialog && umliveIsReady(dialog);
        },
        [&] { act(umliveVisible<Dialog>()); });
    script.step(
        "the dialog closed", [] { return umliveVisible<Dialog>() == nullptr; }, [] {}, 20000);
    // Queued, not called: opening a modal dialog doesn't return until it closes, so a direct
    // trigger would block here before the script had started. The zero timer fires once the script
    // is serving events and its first step is already waiting.
    QTimer::singleShot(0, opener, &QAction::trigger);
    return script.run();
}

// A step that waits for a message box showing `text`, keeps what it says in `shown`,
// checks that it is plain text, and closes it.
void umliveBoxStep(Script& script, const char* name, const QString& text, QString& shown)
{
    // The step runs later, so the text to look for is copied into the lambdas, while the result is
    // written through a reference: the caller's string must outlive script.run(). The text is read
    // before accept(), after which the box may be gone. Requiring plain text means a name with
    // markup characters is shown as typed and not rendered.
    script.step(
        name, [text] { return visibleBox(text) != nullptr; },
        [text, &shown] {
            QMessageBox* box = visibleBox(text);
            shown = box->text();
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->accept();
        },
        20000);
}

// The suite's fixture: a seeded server that its tests share, the login as administrator, and
// lookups in the window's user model. Because the server outlives the single test, a test that
// changes the administrator's name or password must put it back, or the logins of later tests
// fail.
class UserManagerLive : public MainWindowSuite<UserManagerLive>
{
public:
    // Beside the master's default set (rank 0), sets no master operation adds: "Users"
    // and "Staff" less privileged, "Guests" least.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        // Starts from the suite's usual options and replaces only the store, which gets three more
        // sets. A smaller rank number means more privilege: the default set has 0, Users 5, Staff
        // 10 and Guests 20. Their ids, 1 for the default and 2 to 4 for these, are used as hsetid
        // in the test of the less privileged operator.
        auto options = CorvanelTest::ClientServer::defaultOptions();
        // Static so the directory lasts until the process ends. As a local it would be deleted on
        // return, before the master opened the database in it.
        static QTemporaryDir storeDir;
        const QString store = storeDir.filePath(QStringLiteral("strovex.db"));
        QString error;
        // A failed seeding is recorded with its reason, but the options are still returned: the
        // function has a value to give back, so a fatal ASSERT, which returns nothing, can't be
        // used here.
        if (!CorvanelTest::makeSeededStore(store,
                                           {QStringLiteral("INSERT INTO hsets (id, name, description, rank) VALUES "
                                                           "(2, 'Users', '', 5), (3, 'Staff', '', 10), "
                                                           "(4, 'Guests', '', 20)")},
                                           &error))
            ADD_FAILURE() << error.toStdString();
        // Points the master at the seeded file, which umliveStore later reads through the server's
        // databasePath().
        options.masterSettings.insert(QStringLiteral("Strovex/defaultDb"), store);
        return options;
    }

protected:
    // Through the login dialog, as the administrator; the window is then connected.
    void loginAsAdmin()
    {
        // The earlier test's session has let go of the user manager's signals.
        ASSERT_TRUE(waitFor([&] { return userManagerSubscriptions() == 0; }, 15000))
            << "wait: no subscription left from before; " << userManagerSubscriptions();
        // The script types into the login dialog as a person would. Its end means only that the
        // dialog was filled in and sent; the connection itself comes later and is waited for
        // separately with a much longer bound.
        Script script;
        typeAdminLogin(script);
        ASSERT_TRUE(script.run());
        ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as the administrator";
        // Subscribing is one-way: a change made before it reaches the master is never pushed.
        ASSERT_TRUE(waitFor([&] { return userManagerSubscriptions() >= userManagerSignals; }, 15000))
            << "wait: the session's user manager subscriptions; " << userManagerSubscriptions();
    }

    // The user manager signals a loaded session follows (users, groups and API keys
    // added, changed and removed).
    static constexpr int userManagerSignals = 9;
    // Asked from the server's side, so the count is what the master would really push to, not what
    // the client believes it has requested. It covers the subscriptions of whatever sessions are
    // still open, which is why loginAsAdmin first waits for zero and then for the full number.
    int userManagerSubscriptions() const { return live->control()->subscriptions("userManager"); }

    // Opens the User Manager through the main window's action and waits until it shows. Failures
    // are recorded without leaving the test, because the function must return something; the
    // result can be null, so callers assert it before use. The window remains owned by the main
    // window.
    UserManagerTabs* openWindow()
    {
        EXPECT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionUser_Manager")));
        auto* tabs = window->findChild<UserManagerTabs*>();
        EXPECT_TRUE(tabs && waitFor([&] { return tabs->isVisible(); }, 10000)) << "the User Manager window";
        return tabs;
    }

    // The main window's shared model, not a copy: it changes through the master's pushes, which is
    // what makes it the place to wait for them.
    UsersModel* users() const { return window->usersModel(); }

    // Looks a user up by login name in the shared model, beneath the proxies, so a text filter on
    // the page doesn't hide him. The -1 for an unknown name gives the tests two conditions to wait
    // for: above 0 once his row has been pushed, below 0 once it has been removed.
    long long userId(const QString& name) const
    {
        for (int row = 0; row < users()->rowCount(); ++row) {
            if (users()->index(row, UsersModel::NameColumn).data().toString() == name)
                return users()->userIdByIndex(row);
        }
        return -1;
    }
};

// The window, then a user made with a right, edited without it, and cloned three times:
// the master's store holds what the editors chose, each copy has its own password.
TEST_F(UserManagerLive, UsersAreMadeEditedAndClonedWithTheirOwnRightsAndPasswords)
{
    // The calls sent to the master are counted from sequence numbers taken below, not from here,
    // so what the login and the opening of the window cause doesn't disturb the comparisons.
    loginAsAdmin();
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->windowTitle(), QStringLiteral("User Manager"));
    EXPECT_EQ(tabs->size(), QSize(600, 450));
    EXPECT_EQ(tabs->minimumSize(), QSize(450, 300));
    Ui::UserManagerTabs* form = tabs->form();
    QStringList buttons;
    // Actions without a text, such as separators, are left out of the comparison; the rest must
    // match in number and order, so an additional button fails the check.
    for (QAction* action : form->toolBar->actions()) {
        if (!action->text().isEmpty())
            buttons << action->text();
    }
    EXPECT_EQ(buttons, (QStringList{"Users", "Groups", "API keys"})) << "no Close";
    // Built from its parent alone, the window shows the main window's shared models.
    static_assert(std::is_constructible_v<UserManagerTabs, QWidget*>);
    EXPECT_EQ(tabs->parentWidget(), window);
    auto* usersView = form->usersPage->findChild<QAbstractItemView*>();
    ASSERT_TRUE(usersView && usersView->model());
    QAbstractItemModel* source = usersView->model();
    // Peels off the proxies one after another until a model that isn't a proxy is left. Filtering
    // and sorting layers may be added or removed without touching this check; what counts is that
    // the bottom is the main window's own model.
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(source))
        source = proxy->sourceModel();
    EXPECT_EQ(source, users());
    // The tool bar buttons work as one exclusive group: going to Groups and back must move the
    // page and the check mark together, so both are looked at in both directions.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(form->action_Groups));
    EXPECT_EQ(form->stackedWidget->currentWidget(), tabs->groupsPage());
    EXPECT_FALSE(form->action_Users->isChecked());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(form->action_Users));
    EXPECT_TRUE(form->action_Users->isChecked());
    EXPECT_FALSE(form->action_Groups->isChecked());

    UsersManagerWidget* page = tabs->usersPage();
    TableView* table = page->tableView();
    QStringList shown;
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        // Hidden columns still exist in the model and would appear in a plain header listing, so
        // the view is asked about each one. What remains is what a person sees, in model order.
        if (!table->isColumnHidden(column))
            shown << table->model()->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(shown, (QStringList{"Username", "First name", "Last name", "State", "Login status"}));
    EXPECT_EQ(page->filterLineEdit()->placeholderText(), QStringLiteral("Filter these resources..."));
    Qsv::Test::saveScreenshot(tabs, QStringLiteral("usermanager-users"));
    // An enabled account says so in words, as a disabled one does.
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QModelIndex state = table->model()->index(row, UsersModel::StateColumn);
        EXPECT_EQ(state.data().toString(),
                  state.data(UsersModel::EnabledRole).toBool() ? QStringLiteral("Enabled") : QStringLiteral("Disabled"))
            << table->model()->index(row, UsersModel::NameColumn).data().toString().toStdString();
    }

    // A second connection, independent of the window. What the window did is checked by asking the
    // master through it, so a change that was only shown and never stored can't pass.
    auto admin = RightsTest::adminClient(*live);
    const long long isoRight = RightsTest::rightId(*admin, QStringLiteral("isomanager.manageIso"));
    // Without this, an unknown right would leave an id that no list contains, and the later check
    // that carol has lost the right would pass for the wrong reason.
    ASSERT_GT(isoRight, 0);

    // New user carol with "Manage ISO files". The master holds the new user until the
    // row has been looked for: a row shown before it would not be the master's.
    QString password;
    // Set just before OK is clicked. The -1 stays if the step doesn't get that far, and no row
    // count equals it.
    int rowsAtOk = -1;
    const long long beforeAdd = live->lastSeq();
    live->addFault("userManager", "addUser", StandinControl::FaultKind::Delay, 1, -1);
    {
        Script script;
        script.step(
            "user editor", [] { return umliveEditorReady(); },
            [&] {
                // From here the steps follow a person's order: user name, names, password, right,
                // OK. The last name is chosen for its angle brackets and ampersand, which the tool
                // tip check and the filter check further down both use.
                UserEditDialog* editor = umliveVisible<UserEditDialog>();
                Ui::UserEditDialog* ui = editor->form();
                EXPECT_TRUE(ui->lePassword->text().isEmpty()) << "no stored default password";
                auto* ranks = qobject_cast<QStandardItemModel*>(ui->rankCb->model());
                EXPECT_TRUE(ranks && ui->rankCb->currentIndex() >= 0
                            && ranks->item(ui->rankCb->currentIndex())->isEnabled())
                    << "the preselected rank may be given";
                umliveType(ui->leUsername, QStringLiteral("carol"));
                umliveType(ui->leFirstName, QStringLiteral("Carol"));
                umliveType(ui->leLastName, QStringLiteral("<b>x</b>&"));
                ASSERT_TRUE(Qsv::Test::triggerAsUser(ui->action_Generate_password));
                // The generated password is read from the field while the editor is open. It is
                // the one chance to learn it: afterwards the tests find just a digest in the
                // store.
                password = ui->lePassword->text();
                ui->cbIsosManage->setChecked(true);
                Qsv::Test::saveScreenshot(editor, QStringLiteral("usermanager-user-editor"));
                rowsAtOk = users()->rowCount();
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        // The action is triggered from the event loop, since the editor it opens keeps its call
        // busy until the dialog closes and the script must be running by then.
        QTimer::singleShot(0, page->newAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    ASSERT_EQ(password.size(), Utility::PasswordLength);
    // Waits until the server has recorded the held call. Comparing row counts before that would
    // prove nothing, as the request might not even have left the client.
    const bool held = waitFor(
        [&] {
            for (const auto& call : live->calls(beforeAdd)) {
                if (call.operation == "addUser")
                    return true;
            }
            return false;
        },
        15000);
    EXPECT_TRUE(held) << "wait: carol's addUser reaching the master";
    EXPECT_EQ(users()->rowCount(), rowsAtOk) << "the row comes with the master's push, not before";
    // Releasing the delay lets the master store carol and push her row. It has to come after the
    // comparison above, otherwise the row could arrive rightfully between the two.
    live->resetFaults();
    ASSERT_TRUE(waitFor([&] { return userId(QStringLiteral("carol")) > 0; }, 15000)) << "carol's pushed row";
    const long long carol = userId(QStringLiteral("carol"));
    // The rights may reach the master later than the row reaches the window, so they are waited
    // for and not read once.
    ASSERT_TRUE(waitFor([&] { return umliveOwnRights(*admin, carol).contains(isoRight); }, 15000))
        << "carol's own rights hold the ISO right";
    EXPECT_TRUE(umliveLogsIn(live->server(), QStringLiteral("carol"), password));
    // The store, read directly: carol's row, her own grant, her password as a digest only.
    EXPECT_EQ(umliveStore(*live, QStringLiteral("SELECT name, firstname FROM users WHERE name = 'carol'")),
              QStringLiteral("carol|Carol"));
    // The store keeps rights by name.
    const QString granted = umliveStore(
        *live, QStringLiteral("SELECT rights FROM acls WHERE target = 'u.%1' AND subject = 'u.%1'").arg(carol));
    // Both places in the query take the same id, so for id 12 it asks for target u.12 and subject
    // u.12: the grant carol holds on herself. The text check then looks for the right's name in
    // the stored list.
    EXPECT_TRUE(granted.contains(QLatin1String("isomanager.manageIso"))) << granted.toStdString();
    EXPECT_TRUE(umliveStore(*live, QStringLiteral("SELECT password FROM auth WHERE userName = 'carol'"))
                    .startsWith(QLatin1String("$argon2id$")));
    // The dump prints the whole database as SQL, so a password written to some other table or
    // column would be found as well.
    EXPECT_FALSE(umliveStore(*live, QStringLiteral(".dump")).contains(password)) << "no password in clear";
    const int carolRow = umliveRow(page, UsersModel::NameColumn, QStringLiteral("carol"));
    ASSERT_GE(carolRow, 0);
    const QString tip = table->model()->index(carolRow, UsersModel::NameColumn).data(Qt::ToolTipRole).toString();
    // Qt renders a tool tip that looks like rich text, so brackets and ampersands from a user's
    // name must come out as entities; unescaped, the last name would turn part of the tip bold and
    // lose its tags.
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;"))) << tip.toStdString();

    // The text filter matches names only.
    page->filterLineEdit()->setText(QStringLiteral("<b>x</b>"));
    // One row is left, carol's, matched through her last name.
    EXPECT_EQ(table->model()->rowCount(), 1);
    page->filterLineEdit()->setText(QStringLiteral("Online"));
    EXPECT_EQ(table->model()->rowCount(), 0) << "the login status is not searched";
    // umliveRow searches the filtered table, so a filter left in place would make the following
    // lookups of carol return -1.
    page->filterLineEdit()->clear();

    // An edit that changes no right writes no rights.
    const long long beforeEdits = live->lastSeq();
    umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QStringLiteral("carol")));
    ASSERT_TRUE(waitFor([&] { return page->editAction()->isEnabled(); }, 10000)) << "Edit for one selected row";
    {
        Script script;
        // OK on an untouched editor. It must still wait for the editor to be ready: before the
        // rights are read, OK is disabled and the click would do nothing.
        script.step(
            "unchanged editor for carol", [] { return umliveEditorReady(); },
            [&] { umliveVisible<UserEditDialog>()->form()->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        QTimer::singleShot(0, page->editAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    // Its answer comes long before the next edit's rights are read back below.
    ASSERT_TRUE(waitFor([&] { return umliveCalls(*live, beforeEdits).contains(QStringLiteral("updateUser")); }, 15000))
        << "wait: the unchanged edit's update; calls: " << umliveCalls(*live, beforeEdits).join(',').toStdString();

    // Edit carol without the right: one update, then her own rights lose it.
    umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QStringLiteral("carol")));
    ASSERT_TRUE(waitFor([&] { return page->editAction()->isEnabled(); }, 10000)) << "Edit for one selected row";
    {
        Script script;
        // The right is first seen ticked, then taken away. Without the first check, an editor that
        // failed to load the held right would look the same as one that removed it.
        script.step(
            "user editor for carol", [] { return umliveEditorReady(); },
            [&] {
                Ui::UserEditDialog* ui = umliveVisible<UserEditDialog>()->form();
                EXPECT_EQ(ui->leUsername->text(), QStringLiteral("carol"));
                EXPECT_TRUE(ui->cbIsosManage->isChecked()) << "the held right shows checked";
                ui->cbIsosManage->setChecked(false);
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        QTimer::singleShot(0, page->editAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    // Absence is waited for through the second connection, because the editor closes before the
    // master is known to have answered.
    EXPECT_TRUE(waitFor([&] { return !umliveOwnRights(*admin, carol).contains(isoRight); }, 15000))
        << "the withdrawn right left carol's own rights";
    // The sequence number was taken before both edits, so this list covers them together: one
    // update from the untouched edit, then the update and the rights of the real one. A rights
    // write from the first edit would show up as a second setACL.
    EXPECT_EQ(umliveCalls(*live, beforeEdits),
              (QStringList{QStringLiteral("updateUser"), QStringLiteral("updateUser"), QStringLiteral("setACL")}))
        << "one setACL, for the edit that changed a right";

    // Three copies with the source's groups: each has its own password.
    umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QStringLiteral("carol")));
    ASSERT_TRUE(waitFor([&] { return page->cloneAction()->isEnabled(); }, 10000));
    // Filled inside the script and parsed after it, since the dialog that shows the passwords
    // closes in the same step.
    QString listed;
    {
        Script script;
        script.step(
            "clone dialog", [] { return umliveVisible<UserCloneDialog>() != nullptr; },
            [&] {
                UserCloneDialog* dialog = umliveVisible<UserCloneDialog>();
                dialog->form()->sbCloneCount->setValue(3);
                dialog->form()->cbGroupInheritance->setChecked(true);
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("usermanager-clone"));
                dialog->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        // The list can appear only after the copies have been made, hence the longer bound of 30
        // seconds. Accepting it ends the clone action.
        script.step(
            "password list", [] { return umliveVisible<NewPasswordsDialog>() != nullptr; },
            [&] {
                NewPasswordsDialog* list = umliveVisible<NewPasswordsDialog>();
                listed = list->text();
                Qsv::Test::saveScreenshot(list, QStringLiteral("usermanager-clone-passwords"));
                list->accept();
            },
            30000);
        QTimer::singleShot(0, page->cloneAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    QHash<QString, QString> copies;
    // A line holds the name, a tab and the password. The password is taken from the first tab to
    // the end of the line, so a tab inside it would not cut it short. A repeated name would
    // overwrite its earlier entry, and the count of 3 below would then fail.
    for (const QString& line : listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        copies.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1));
    EXPECT_EQ(copies.keys().size(), 3) << listed.toStdString();
    for (const QString& name : {QStringLiteral("carol_1"), QStringLiteral("carol_2"), QStringLiteral("carol_3")}) {
        ASSERT_TRUE(copies.contains(name)) << name.toStdString() << " in " << listed.toStdString();
        // Logging in with the listed password shows that it belongs to the account named on the
        // same line, which comparing the texts alone could not.
        EXPECT_TRUE(umliveLogsIn(live->server(), name, copies.value(name))) << name.toStdString();
    }
    EXPECT_NE(copies.value("carol_1"), copies.value("carol_2"));
    EXPECT_FALSE(umliveLogsIn(live->server(), QStringLiteral("carol_1"), copies.value("carol_2")))
        << "a copy does not take another copy's password";
}

// Groups (a member, a refused rename, a parent set and cleared), then an API key: shown
// once in full, masked everywhere after, copied on request, logging in through the router.
TEST_F(UserManagerLive, GroupsAndApiKeys)
{
    loginAsAdmin();
    // This test prepares its user and its first group through the master and not through the
    // window, so the page has to learn of them by itself.
    auto admin = RightsTest::adminClient(*live);
    const long long dave = RightsTest::addUser(*admin, QStringLiteral("dave"), RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(dave, 0);
    // The group is built as a bare record with just a name: no members and no parent. That lets
    // the later checks see the parent being set and cleared from a known start.
    auto other = std::make_shared<Strovex::Group>();
    other->name = QStringLiteral("other-team");
    const long long otherId = admin->userManager()->addGroup(other);
    ASSERT_GT(otherId, 0);
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_Groups));
    GroupsManagerWidget* groups = tabs->groupsPage();
    // Both pushes must have arrived before the group editor opens: it offers the users the window
    // knows at that time, and dave has to be among them.
    ASSERT_TRUE(waitFor([&] { return umliveRow(groups, 0, QStringLiteral("other-team")) >= 0; }, 15000));
    ASSERT_TRUE(waitFor([&] { return userId(QStringLiteral("dave")) > 0; }, 15000));

    {
        Script script;
        script.step(
            "group editor", [] { return umliveVisible<GroupEditDialog>() != nullptr; },
            [&] {
                GroupEditDialog* editor = umliveVisible<GroupEditDialog>();
                Ui::GroupEditDialog* ui = editor->form();
                umliveType(ui->groupNameLineEdit, QStringLiteral("lab-team"));
                // An exact match with exactly one hit is demanded because the item is then
                // selected and moved; with a partial match another user could be added to the
                // group unnoticed.
                const QList<QListWidgetItem*> hits = ui->listAvailableUsers->findItems("dave", Qt::MatchExactly);
                ASSERT_EQ(hits.size(), 1);
                hits.first()->setSelected(true);
                ui->addSelected->click();
                Qsv::Test::saveScreenshot(editor, QStringLiteral("usermanager-group-editor"));
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        QTimer::singleShot(0, groups->addGroupAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return umliveRow(groups, 0, QStringLiteral("lab-team")) >= 0; }, 15000));
    Qsv::Test::saveScreenshot(tabs, QStringLiteral("usermanager-groups"));
    QsmClient::UserManager* manager = window->session()->userManager();
    // The editor doesn't hand out the new group's id, so it is looked up by name among the groups
    // of the window's session. It stays -1 if the group isn't there, which the next assertion
    // catches.
    long long labId = -1;
    for (const auto& group : manager->getGroups()) {
        if (group->name == QStringLiteral("lab-team"))
            labId = group->id;
    }
    ASSERT_GT(labId, 0);
    // Read through the other connection, so it is the master's record that lists dave as a member,
    // not the window's copy.
    EXPECT_TRUE(admin->userManager()->getGroup(labId)->users.contains(dave));

    // Renaming other-team to lab-team is refused in the dialog; then other-team gets and
    // loses lab-team as its parent, and is never its own parent choice.
    auto editOther = [&](const char* name, std::function<void(GroupEditDialog*)> act) {
        // The row is looked up and selected anew for each edit, because a saved change can move
        // rows or drop the selection. An assertion that fails in this lambda leaves only the
        // lambda; the test itself goes on and fails at its next check.
        umliveSelect(groups, umliveRow(groups, 0, QStringLiteral("other-team")));
        ASSERT_TRUE(waitFor([&] { return groups->editAction()->isEnabled(); }, 10000));
        Script script;
        script.step(
            name, [] { return umliveVisible<GroupEditDialog>() != nullptr; },
            [&] { act(umliveVisible<GroupEditDialog>()); });
        QTimer::singleShot(0, groups->editAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    };
    // Collects the refusal box's title, text and further text in one string, joined with bars, so
    // a single comparison after the script covers all three.
    QString warning;
    {
        umliveSelect(groups, umliveRow(groups, 0, QStringLiteral("other-team")));
        ASSERT_TRUE(waitFor([&] { return groups->editAction()->isEnabled(); }, 10000));
        Script script;
        script.step(
            "rename editor", [] { return umliveVisible<GroupEditDialog>() != nullptr; },
            [&] {
                Ui::GroupEditDialog* ui = umliveVisible<GroupEditDialog>()->form();
                EXPECT_LT(ui->comboBox_parentGroupName->findText(QStringLiteral("other-team")), 0)
                    << "the group is not its own parent choice";
                umliveType(ui->groupNameLineEdit, QStringLiteral("lab-team"));
                // OK is clicked from the event loop. The refused name opens a modal box, and
                // clicking directly would keep this step from ending until that box is closed,
                // while closing it is the work of the next step.
                QTimer::singleShot(0, ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::click);
            });
        script.step(
            "name taken", [] { return visibleBox(QStringLiteral("already exists")) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(QStringLiteral("already exists"));
                warning = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|')
                    + box->informativeText();
                box->accept();
            });
        // A refused name must leave the editor open for another try. It is rejected here because
        // nothing else would close it and the triggered action would not come to an end.
        script.step(
            "editor still open", [] { return umliveVisible<GroupEditDialog>() != nullptr; },
            [] { umliveVisible<GroupEditDialog>()->reject(); });
        QTimer::singleShot(0, groups->editAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(warning,
              QStringLiteral("Operation failed|Group 'lab-team' already exists.|The group was not saved: give "
                             "it another name."));
    // The parent is chosen by its name in the list; the two checks after it look first at the
    // master's record and then at the window's copy, which are updated at different times.
    editOther("parent editor", [&](GroupEditDialog* editor) {
        Ui::GroupEditDialog* ui = editor->form();
        ui->comboBox_parentGroupName->setCurrentIndex(ui->comboBox_parentGroupName->findText("lab-team"));
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(waitFor(
        [&] {
            auto stored = admin->userManager()->getGroup(otherId);
            return stored->parentGroup && *stored->parentGroup == labId;
        },
        15000))
        << "lab-team is other-team's parent";
    // The next editor is filled from the window's copy of the group. Waiting for that copy, and
    // not only for the master, makes sure it opens with lab-team already shown as the parent.
    ASSERT_TRUE(waitFor(
        [&] {
            auto cached = manager->getGroupById(otherId);
            return cached && cached->parentGroup && *cached->parentGroup == labId;
        },
        15000));
    editOther("parent cleared", [&](GroupEditDialog* editor) {
        Ui::GroupEditDialog* ui = editor->form();
        EXPECT_EQ(ui->comboBox_parentGroupName->currentText(), QStringLiteral("lab-team"));
        // The first entry is the empty choice. Saving it has to remove the stored parent, not
        // leave the old one in place.
        ui->comboBox_parentGroupName->setCurrentIndex(0);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(waitFor([&] { return !admin->userManager()->getGroup(otherId)->parentGroup; }, 15000))
        << "the empty parent stores no parent";

    // An API key for dave.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    // The tester checks the model's signals and indexes during the changes below, so a key added
    // or edited with a wrong row range fails the test even when the table looks right.
    Qsv::Test::attachModelTester(keys->model());
    QString fullKey;
    {
        Script script;
        script.step(
            "key editor with its owners",
            [] {
                ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
                // The dialog is visible before its owner list is filled, so a non-empty list is
                // part of the condition; choosing dave earlier would find no entry.
                return editor && editor->form()->userComboBox->count() > 0;
            },
            [&] {
                ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
                Ui::ApiKeyEditDialog* ui = editor->form();
                const int owner = ui->userComboBox->findText(QStringLiteral("dave"));
                ASSERT_GE(owner, 0);
                ui->userComboBox->setCurrentIndex(owner);
                umliveType(ui->apiKeyDescriptionLineEdit, QStringLiteral("ci runner"));
                Qsv::Test::saveScreenshot(editor, QStringLiteral("usermanager-apikey-editor"));
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        script.step(
            "the new key, once", [] { return umliveVisible<NewPasswordsDialog>() != nullptr; },
            [&] {
                NewPasswordsDialog* shown = umliveVisible<NewPasswordsDialog>();
                // The list shows one line with a label, a tab and the key, so the part after the
                // tab is the key. The trim removes the line end that would otherwise break the
                // comparisons and the login.
                fullKey = shown->text().section(QLatin1Char('\t'), 1).trimmed();
                shown->accept();
            },
            30000);
        QTimer::singleShot(0, keys->addKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    ASSERT_EQ(fullKey.size(), 36) << fullKey.toStdString();
    QAbstractItemModel* keyTable = keys->tableView()->model();
    const int keyRow = umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("ci runner"));
    ASSERT_GE(keyRow, 0);
    EXPECT_EQ(keyTable->index(keyRow, ApiKeysModel::KeyColumn).data().toString(), Strovex::maskedApiKey(fullKey));
    for (int column = 0; column < keyTable->columnCount(); ++column) {
        // The mask has to hold for what a cell displays, what it offers for editing and what its
        // tip says. The part searched for starts at the ninth character of the 36, so the
        // beginning of the key may be visible but the remaining 28 characters in a row may not.
        for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole)}) {
            EXPECT_FALSE(keyTable->index(keyRow, column).data(role).toString().contains(fullKey.mid(8)))
                << "column " << column << " role " << role;
        }
    }
    // Filtering by the last 12 characters would list the row if the filter compared against the
    // full text, and so confirm a guess about the hidden part.
    keys->filterLineEdit()->setText(fullKey.right(12));
    EXPECT_EQ(keyTable->rowCount(), 0) << "the filter never sees the hidden part";
    // Cleared before the next lookup, which reads the filtered table and would get -1 for the
    // key's row.
    keys->filterLineEdit()->clear();
    umliveSelect(keys, umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("ci runner")));
    // The copy action follows the selection with some delay, so it is waited for before it is
    // triggered.
    ASSERT_TRUE(waitFor([&] { return keys->copyKeyAction()->isEnabled(); }, 10000));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(keys->copyKeyAction()));
    EXPECT_EQ(QApplication::clipboard()->text(), fullKey);
    // The check above reads the clipboard within this process. A separate program proves that the
    // window serves the text to others too; that takes this thread's events, which umliveOutput
    // keeps going.
    EXPECT_EQ(umliveOutput(QStringLiteral("xclip"),
                           {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}),
              fullKey)
        << "another X client reads the copied key";
    EXPECT_TRUE(umliveLogsIn(live->server(), fullKey, QString(), true)) << "the key logs in as an API key";
    Qsv::Test::saveScreenshot(tabs, QStringLiteral("usermanager-apikeys"));

    // Editing the description keeps the owner.
    {
        Script script;
        script.step(
            "key editor in edit mode", [] { return umliveVisible<ApiKeyEditDialog>() != nullptr; },
            [&] {
                Ui::ApiKeyEditDialog* ui = umliveVisible<ApiKeyEditDialog>()->form();
                EXPECT_EQ(ui->keyLineEdit->text(), Strovex::maskedApiKey(fullKey));
                EXPECT_EQ(ui->userComboBox->currentText(), QStringLiteral("dave"));
                EXPECT_FALSE(ui->userComboBox->isEnabled());
                umliveType(ui->apiKeyDescriptionLineEdit, QStringLiteral("ci runner 2"));
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        QTimer::singleShot(0, keys->editKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_TRUE(waitFor(
        [&] { return umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("ci runner 2")) >= 0; }, 15000));
    const int edited = umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("ci runner 2"));
    ASSERT_GE(edited, 0);
    EXPECT_EQ(keyTable->index(edited, ApiKeysModel::UserColumn).data().toString(), QStringLiteral("dave"));
}

// The key editor opens while its owner tests are out and takes input meanwhile, OK off
// until the answer; a user removed while they wait is left off the owner list, the
// others are listed.
TEST_F(UserManagerLive, TheOwnerListSkipsAUserRemovedWhileItsTestsWait)
{
    // The two users are made before the login, so they belong to what the session loads first and
    // no push has to be awaited for them beyond the check of the row.
    auto admin = RightsTest::adminClient(*live);
    const long long gone = RightsTest::addUser(*admin, QStringLiteral("owner-gone"), RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(RightsTest::addUser(*admin, QStringLiteral("owner-stays"), RightsTest::limitedPassword,
                                  {QStringLiteral("quellin.entityentry.read")}),
              0);
    ASSERT_GT(gone, 0);
    loginAsAdmin();
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(waitFor([&] { return userId(QStringLiteral("owner-gone")) == gone; }, 15000)) << "owner-gone listed";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    ASSERT_TRUE(waitFor([&] { return keys->addKeyAction()->isEnabled(); }, 10000)) << "the administrator may add keys";
    // Taken together with the delay before the editor opens: earlier owner tests don't count as
    // held, and the editor's own request can't slip through ahead of the delay.
    const long long seq = live->lastSeq();
    live->addFault("ACLManager", "testRightForObjects", StandinControl::FaultKind::Delay, 1, -1);
    // True once the server has recorded the request. Since the delay is in force, that means the
    // question is at the master and its answer is not yet back.
    auto held = [&] {
        for (const auto& call : live->calls(seq)) {
            if (call.operation == "testRightForObjects")
                return true;
        }
        return false;
    };
    // Three steps in a strict order: delete the user while the answer is held, wait until the
    // window has learned of it, then release the answer. Releasing earlier would let the list be
    // built while the deleted user was still known, and the case in question would not occur.
    Script script;
    script.step(
        "the editor open while the owner tests are held",
        [&] { return held() && umliveVisible<ApiKeyEditDialog>() != nullptr; },
        [&] {
            Ui::ApiKeyEditDialog* ui = umliveVisible<ApiKeyEditDialog>()->form();
            // Nothing is offered yet, and OK says in its tip what it is waiting for; the
            // description field on the other hand must already accept typing.
            EXPECT_EQ(ui->userComboBox->count(), 0);
            QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
            EXPECT_FALSE(ok->isEnabled());
            EXPECT_EQ(ok->toolTip(), QStringLiteral("Asking the master for whom you may add keys"));
            umliveType(ui->apiKeyDescriptionLineEdit, QStringLiteral("typed meanwhile"));
            EXPECT_EQ(ui->apiKeyDescriptionLineEdit->text(), QStringLiteral("typed meanwhile"));
            // Deleted through the second connection, as another administrator would do it while
            // this editor is open.
            EXPECT_TRUE(admin->userManager()->deleteUser(gone));
        });
    script.step(
        "the removal pushed", [&] { return userId(QStringLiteral("owner-gone")) < 0; }, [&] { live->resetFaults(); },
        15000);
    script.step(
        "key editor with its owners",
        [] {
            ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
            return editor && editor->form()->userComboBox->count() > 0;
        },
        [&] {
            ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
            QComboBox* owners = editor->form()->userComboBox;
            // One deleted owner must not spoil the rest of the answer: OK comes back on, and both
            // the other user and the administrator himself are offered.
            EXPECT_TRUE(editor->form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
            EXPECT_LT(owners->findText(QStringLiteral("owner-gone")), 0);
            EXPECT_GE(owners->findText(QStringLiteral("owner-stays")), 0);
            EXPECT_GE(owners->findText(live->server().adminName()), 0);
            editor->reject();
        });
    QTimer::singleShot(0, keys->addKeyAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    live->resetFaults();
}

// The account dialog: a new last name reaches the users table; a password change needs
// the current password, which the master checks before anything is sent.
TEST_F(UserManagerLive, AccountChangesNeedTheCurrentPassword)
{
    loginAsAdmin();
    const QString adminName = live->server().adminName();
    const QString oldPassword = live->server().adminPassword();
    // Opens the account dialog, runs the given work in it and waits for it to close, up to 20
    // seconds. Every use therefore has to end the dialog itself, by a change that is accepted or
    // by rejecting it.
    auto openAccount = [&](const char* name, std::function<void(AccountDialog*)> act) {
        Script script;
        script.step(
            name, [] { return umliveVisible<AccountDialog>() != nullptr; },
            [&] { act(umliveVisible<AccountDialog>()); });
        script.step(
            "account dialog closed", [] { return umliveVisible<AccountDialog>() == nullptr; }, [] {}, 20000);
        // The same action serves each of the three rounds, so every round starts with a freshly
        // opened dialog.
        QTimer::singleShot(0, windowAction(window, "actionSettings"), &QAction::trigger);
        EXPECT_TRUE(script.run());
    };
    openAccount("account: last name", [&](AccountDialog* dialog) {
        Qsv::Test::saveScreenshot(dialog, QStringLiteral("usermanager-account"));
        umliveType(dialog->form()->leFirstName, QStringLiteral("Ada"));
        umliveType(dialog->form()->leLastName, QStringLiteral("Renamed"));
        dialog->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    // The change goes to the master and comes back as a push, so the users table is polled. The
    // administrator's row is found by his login name, which this edit leaves alone.
    EXPECT_TRUE(waitFor(
        [&] {
            for (int row = 0; row < users()->rowCount(); ++row) {
                if (users()->index(row, UsersModel::NameColumn).data().toString() == adminName)
                    return users()->index(row, UsersModel::LastNameColumn).data().toString() == "Renamed";
            }
            return false;
        },
        15000))
        << "the new last name in the users table";

    const QString newPassword = QStringLiteral("New-admin-password-7");
    // Counting starts after the rename above, whose own update would otherwise be taken for one of
    // the refused attempt.
    long long seq = live->lastSeq();
    openAccount("account: wrong current password", [&](AccountDialog* dialog) {
        Ui::AccountDialog* ui = dialog->form();
        umliveType(ui->leCurrentPassword, QStringLiteral("not-the-password"));
        // The new password and its confirmation agree, so the wrong current password is the one
        // thing left to refuse, and just the master can tell that it is wrong.
        umliveType(ui->lePassword, newPassword);
        umliveType(ui->leConfirmPassword, newPassword);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        // Busy until the master answers; the window goes on serving events meanwhile.
        EXPECT_TRUE(dialog->isWaiting());
        EXPECT_EQ(dialog->cursor().shape(), Qt::BusyCursor);
        EXPECT_FALSE(ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        // This wait runs inside the script's step and keeps serving events, through which the
        // master's answer reaches the dialog. The checks after it look at the state once that
        // answer has been handled.
        EXPECT_TRUE(waitFor([&] { return !dialog->isWaiting(); }, 15000)) << "the master's check";
        EXPECT_EQ(ui->labelCurrentPassword->styleSheet(), QStringLiteral("QLabel{color:red;}"));
        EXPECT_EQ(dialog->focusWidget(), ui->leCurrentPassword) << "the wrong password, to be typed again";
        // The wrong text is selected as a whole, so typing again replaces it without deleting
        // first.
        EXPECT_EQ(ui->leCurrentPassword->selectedText(), QStringLiteral("not-the-password"));
        EXPECT_NE(dialog->cursor().shape(), Qt::BusyCursor);
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    // The check of the password is not among the watched operations, so an empty list means that
    // no account change left the dialog.
    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << umliveCalls(*live, seq).join(',').toStdString();
    EXPECT_TRUE(umliveLogsIn(live->server(), adminName, oldPassword)) << "nothing was sent";

    seq = live->lastSeq();
    openAccount("account: right current password", [&](AccountDialog* dialog) {
        Ui::AccountDialog* ui = dialog->form();
        umliveType(ui->leCurrentPassword, oldPassword);
        umliveType(ui->lePassword, newPassword);
        umliveType(ui->leConfirmPassword, newPassword);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    // The helper returned after the dialog had closed, so the list is complete. One update carries
    // the new password; no second call may follow it.
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("updateUser")});
    EXPECT_TRUE(umliveLogsIn(live->server(), adminName, newPassword));
    EXPECT_FALSE(umliveLogsIn(live->server(), adminName, oldPassword)) << "the old password is refused";
    // The suite's server keeps its administrator's password for the tests after this one.
    LiveTest::Client restorer(live->server(), adminName, newPassword);
    // The record to restore is fetched by walking the user ids and comparing names. An id whose
    // user can't be read is skipped, and a missing administrator stops the test at the assertion.
    std::shared_ptr<Strovex::User> self;
    for (long long id : restorer.userManager()->getUsers()) {
        auto user = restorer.userManager()->getUser(id);
        if (user && user->name == adminName)
            self = user;
    }
    ASSERT_TRUE(self);
    // One's own password changes once the master checked the current one.
    std::string reason;
    // Asked on the restorer's own connection and before the update, because the permission to
    // change one's own password comes from this check. The second argument of updateUser below is
    // the password to set, here the one the suite started with.
    ASSERT_TRUE(restorer.master()->getAuthManager()->checkPermissions(adminName.toStdString(),
                                                                      newPassword.toStdString(), reason));
    EXPECT_TRUE(restorer.userManager()->updateUser(self, oldPassword));
}

// The master refuses the check when the name the dialog opened with is no longer the
// session's own (renamed meanwhile elsewhere): the dialog shows the refusal itself, stays
// open and sends nothing.
TEST_F(UserManagerLive, ARefusedPasswordCheckIsShownAndSendsNothing)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    const QString adminName = live->server().adminName();
    const QString elsewhere = QStringLiteral("admin-renamed-elsewhere");
    // Renames an account through the second connection: finds it by its present name, alters the
    // record and writes it back. False means that no account has that name or that the master
    // refused, and the caller asserts on it.
    const auto rename = [&](const QString& from, const QString& to) {
        for (long long id : admin->userManager()->getUsers()) {
            auto user = admin->userManager()->getUser(id);
            if (user && user->name == from) {
                user->name = to;
                return admin->userManager()->updateUser(user, QString());
            }
        }
        return false;
    };
    // The last account holding every right keeps his name: a second one lets him be renamed.
    const long long spare = RightsTest::addUser(*admin, QStringLiteral("spare-admin"), RightsTest::limitedPassword,
                                                {QStringLiteral("*")});
    ASSERT_GT(spare, 0);
    // The suite's later tests log in by the name.
    struct RenameBack
    {
        // The clean-up runs from a destructor, so a failed assertion that leaves the test early
        // still restores the name. It is declared after the connection, the rename helper and the
        // spare account's id, and is therefore destroyed before them, while it can still use them.
        std::function<void()> back;
        ~RenameBack() { back(); }
    } renameBack{[&] {
        // The name goes back first, the spare account after it. In the other order the
        // administrator would again be the last account holding every right, and such an account
        // keeps its name.
        rename(elsewhere, adminName);
        admin->userManager()->deleteUser(spare);
    }};

    long long seq = 0;
    QString refusal;
    Script script;
    script.step(
        "account dialog", [] { return umliveVisible<AccountDialog>() != nullptr; },
        [&] {
            // The dialog is already open with the old name when the account is renamed under it,
            // which produces the mismatch the master refuses.
            ASSERT_TRUE(rename(adminName, elsewhere));
            // Counted from after the rename, since the rename is itself an updateUser on the same
            // server.
            seq = live->lastSeq();
            Ui::AccountDialog* ui = umliveVisible<AccountDialog>()->form();
            umliveType(ui->leCurrentPassword, live->server().adminPassword());
            umliveType(ui->lePassword, QStringLiteral("Never-sent-password-4"));
            umliveType(ui->leConfirmPassword, QStringLiteral("Never-sent-password-4"));
            ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
    umliveBoxStep(script, "the refusal", QStringLiteral("could not be checked"), refusal);
    script.step(
        "the dialog still open", [] { return umliveVisible<AccountDialog>() != nullptr; },
        [&] {
            AccountDialog* dialog = umliveVisible<AccountDialog>();
            // After the refusal the dialog is usable again and the current password isn't marked:
            // the master has not called it wrong, it has declined to judge it.
            EXPECT_FALSE(dialog->isWaiting());
            EXPECT_TRUE(dialog->form()->labelCurrentPassword->styleSheet().isEmpty()) << "not a wrong password";
            dialog->reject();
        });
    script.step(
        "account dialog closed", [] { return umliveVisible<AccountDialog>() == nullptr; }, [] {}, 20000);
    QTimer::singleShot(0, windowAction(window, "actionSettings"), &QAction::trigger);
    EXPECT_TRUE(script.run());
    // The master's own reason follows the dialog's words in the same sentence, so a person sees
    // why the check was not made.
    EXPECT_EQ(refusal,
              QStringLiteral("The current password could not be checked: Only the logged-in user's own "
                             "password can be checked"));
    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << umliveCalls(*live, seq).join(',').toStdString();
}

// A connected user: Disconnect asks, then the login status goes; Delete over the user
// connected again warns and names them, then deletes.
TEST_F(UserManagerLive, ConnectedUsersAreDisconnectedAndDeletedAfterTheirWarnings)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("erin");
    ASSERT_GT(
        RightsTest::addUser(*admin, name, RightsTest::limitedPassword, {QStringLiteral("quellin.entityentry.read")}), 0);
    // Held by pointer so that this session can be dropped and a new one started halfway through
    // the test; as long as it lives, erin counts as connected.
    auto erin = std::make_unique<LiveTest::Client>(live->server(), name, RightsTest::limitedPassword);
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    UsersManagerWidget* page = tabs->usersPage();
    QAbstractItemModel* table = page->tableView()->model();
    // Looks the row up again on each call, since pushes may move it. Without a row the value is
    // empty and reads as false or as an empty text, so the polling conditions simply go on
    // waiting.
    auto cell = [&](int column, int role = Qt::DisplayRole) {
        const int row = umliveRow(page, UsersModel::NameColumn, name);
        return row < 0 ? QVariant() : table->index(row, column).data(role);
    };
    ASSERT_TRUE(waitFor([&] { return cell(UsersModel::NameColumn, UsersModel::ConnectedRole).toBool(); }, 15000))
        << "wait: erin listed as connected";
    EXPECT_EQ(cell(UsersModel::LoginStatusColumn).toString(), QStringLiteral("Online"));

    long long seq = live->lastSeq();
    QString informative;
    {
        umliveSelect(page, umliveRow(page, UsersModel::NameColumn, name));
        ASSERT_TRUE(waitFor([&] { return page->disconnectAction()->isEnabled(); }, 10000));
        Script script;
        // The box is found by part of its text; the full wording is kept and compared after the
        // script, where a mismatch shows both sentences.
        script.step(
            "disconnect question", [] { return visibleBox(QStringLiteral("Disconnect the user")) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(QStringLiteral("Disconnect the user"));
                informative = box->text();
                // No is the default, so pressing Enter without reading doesn't cut off a working
                // user.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                box->button(QMessageBox::Yes)->click();
            });
        QTimer::singleShot(0, page->disconnectAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(informative, QStringLiteral("Disconnect the user 'erin'?"));
    // The status goes from "Online" to "-" through a push, after the master has ended the session.
    EXPECT_TRUE(waitFor([&] { return cell(UsersModel::LoginStatusColumn).toString() == QStringLiteral("-"); }, 15000))
        << "wait: erin's login status gone";
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("disconnectUser")});

    // Connected again, then deleted: the box says who is connected.
    erin.reset();
    // The earlier client, whose session the master has already ended, is discarded before a new
    // one logs in, so there is one client for erin at a time.
    erin = std::make_unique<LiveTest::Client>(live->server(), name, RightsTest::limitedPassword);
    ASSERT_TRUE(waitFor([&] { return cell(UsersModel::NameColumn, UsersModel::ConnectedRole).toBool(); }, 15000))
        << "wait: erin connected again";
    seq = live->lastSeq();
    QString detailed;
    {
        umliveSelect(page, umliveRow(page, UsersModel::NameColumn, name));
        ASSERT_TRUE(waitFor([&] { return page->deleteAction()->isEnabled(); }, 10000));
        Script script;
        script.step(
            "delete question", [] { return visibleBox(QStringLiteral("Delete the user")) != nullptr; },
            [&] {
                // The warning is spread over three texts: the question names the account, the
                // further text warns of the forced disconnection and the details list who is
                // connected. They are copied before the click, after which the box may be gone.
                QMessageBox* box = visibleBox(QStringLiteral("Delete the user"));
                EXPECT_EQ(box->text(), QStringLiteral("Delete the user 'erin'?"));
                informative = box->informativeText();
                detailed = box->detailedText();
                box->button(QMessageBox::Yes)->click();
            });
        QTimer::singleShot(0, page->deleteAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(informative,
              QStringLiteral("WARNING: Some users are currently connected and will be forcefully disconnected"));
    EXPECT_EQ(detailed, QStringLiteral("Connected users: ") + name);
    EXPECT_TRUE(waitFor([&] { return umliveRow(page, UsersModel::NameColumn, name) < 0; }, 15000))
        << "wait: erin's row gone";
    // Deleting is one request even for a connected user; the window sends no disconnectUser ahead
    // of it.
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("deleteUser")});
}

// Rights a user holds from a group or from every target show ticked, not editable, with
// where they come from; the editor writes only changes of his own list, and an edit that
// changes nothing there writes no list.
TEST_F(UserManagerLive, InheritedRightsShowAsInheritedAndOnlyOwnChangesAreWritten)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    // Three different rights, one for each way to hold one: the ISO right through the group, the
    // entity right on every target, and the gates right in hank's own list. Each id is asserted,
    // as a missing one would make the later "not contained" checks meaningless.
    const long long isoRight = RightsTest::rightId(*admin, QStringLiteral("isomanager.manageIso"));
    const long long gatesRight = RightsTest::rightId(*admin, QStringLiteral("topologygates.manage"));
    const long long entityRight = RightsTest::rightId(*admin, QStringLiteral("entryMaker.createEntry"));
    ASSERT_GT(isoRight, 0);
    ASSERT_GT(gatesRight, 0);
    ASSERT_GT(entityRight, 0);
    const long long hank = RightsTest::addUser(*admin, QStringLiteral("hank"), RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(hank, 0);
    auto team = std::make_shared<Strovex::Group>();
    team->name = QStringLiteral("iso-team");
    // Membership is what hands the group's rights to hank; the group's own list is written just
    // below, under the subject built from its id, such as "g.5".
    team->users = {hank};
    const long long teamId = admin->userManager()->addGroup(team);
    ASSERT_GT(teamId, 0);
    const QString own = QStringLiteral("u.%1").arg(hank);
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("g.%1").arg(teamId), {isoRight}, 1));
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), own, {entityRight}, 1));
    // setACL replaces the whole list for its pair of target and subject. The present own list is
    // therefore read first and the gates right added to it, so that nothing hank already has is
    // lost.
    QList<long long> ownRights = umliveOwnRights(*admin, hank);
    ownRights << gatesRight;
    ASSERT_TRUE(admin->aclManager()->setACL(own, own, ownRights, 1));
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    UsersManagerWidget* page = tabs->usersPage();
    ASSERT_TRUE(waitFor([&] { return umliveRow(page, UsersModel::NameColumn, QStringLiteral("hank")) >= 0; }, 15000))
        << "wait: hank's row";

    // Opens hank's editor, lets the given work look at it or change it, then saves. The save
    // belongs to the helper, so both uses end in OK and what the master is sent can be compared
    // between them.
    const auto edit = [&](const char* name, std::function<void(Ui::UserEditDialog*, UserEditDialog*)> act) {
        umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QStringLiteral("hank")));
        EXPECT_TRUE(waitFor([&] { return page->editAction()->isEnabled(); }, 10000)) << name;
        Script script;
        script.step(
            name, [] { return umliveEditorReady(); },
            [&] {
                UserEditDialog* editor = umliveVisible<UserEditDialog>();
                act(editor->form(), editor);
                // The editor refuses empty first and last names, so they are typed on both rounds.
                // That makes the first round a real change of the account which still touches no
                // right.
                umliveType(editor->form()->leFirstName, QStringLiteral("Hank"));
                umliveType(editor->form()->leLastName, QStringLiteral("Inherits"));
                editor->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
                EXPECT_FALSE(editor->isVisible()) << "accepted";
            });
        QTimer::singleShot(0, page->editAction(), &QAction::trigger);
        EXPECT_TRUE(script.run());
    };

    // Nothing changed: no list is written.
    long long seq = live->lastSeq();
    edit("editor, inherited rights shown", [&](Ui::UserEditDialog* ui, UserEditDialog* editor) {
        // Three boxes, three origins. The group's right and the right on every target are ticked
        // but locked, each tip naming its source; the one from his own list can be unticked and
        // has no tip, because unticking it here really takes it away.
        EXPECT_TRUE(ui->cbIsosManage->isChecked());
        EXPECT_FALSE(ui->cbIsosManage->isEnabled()) << "from his group";
        EXPECT_EQ(ui->cbIsosManage->toolTip(), QStringLiteral("Inherited from group iso-team on every target"));
        EXPECT_TRUE(ui->cbEntityCreate->isChecked());
        EXPECT_FALSE(ui->cbEntityCreate->isEnabled()) << "from his rights on every target";
        EXPECT_EQ(ui->cbEntityCreate->toolTip(), QStringLiteral("Inherited from his own rights on every target"));
        EXPECT_TRUE(ui->cbTopoGates->isChecked());
        EXPECT_TRUE(ui->cbTopoGates->isEnabled()) << "his own";
        EXPECT_TRUE(ui->cbTopoGates->toolTip().isEmpty());
        ui->toolBox->setCurrentIndex(0);
        Qsv::Test::saveScreenshot(editor, QStringLiteral("usermanager-inherited-rights"));
    });
    ASSERT_TRUE(waitFor([&] { return umliveCalls(*live, seq).contains(QStringLiteral("updateUser")); }, 15000))
        << "wait: the update sent";

    // His own right unticked: his own list loses it, and gains nothing of the inherited ones.
    edit("editor, own right unticked",
         [&](Ui::UserEditDialog* ui, UserEditDialog*) { ui->cbTopoGates->setChecked(false); });
    // The wait is for the effect at the master, not for the editor's closing, because the rights
    // are a request of their own.
    ASSERT_TRUE(waitFor([&] { return !umliveOwnRights(*admin, hank).contains(gatesRight); }, 15000))
        << "wait: the own right withdrawn";
    const QList<long long> after = umliveOwnRights(*admin, hank);
    // A list made from all ticked boxes would contain the inherited rights too, and hank would
    // then keep them after leaving the group. These two checks hold the editor to his own list.
    EXPECT_FALSE(after.contains(isoRight)) << "the group's right is not copied";
    EXPECT_FALSE(after.contains(entityRight)) << "the right on every target is not copied";
    // One list written since the first edit, the second's: any of the first would have come before.
    EXPECT_EQ(umliveCalls(*live, seq).count(QStringLiteral("setACL")), 1)
        << umliveCalls(*live, seq).join(',').toStdString();

    // The editor opens while the master holds its rights tests: it takes input meanwhile,
    // its rights and OK stay off (OK would write what the boxes show), then the answer
    // shows the rights.
    umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QStringLiteral("hank")));
    ASSERT_TRUE(waitFor([&] { return page->editAction()->isEnabled(); }, 10000)) << "wait: Edit for hank";
    seq = live->lastSeq();
    // One target, many rights: single tests, the first of them held.
    live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Delay, 1, -1);
    // Looks for the first recorded rights test after the sequence number above. It shows that the
    // editor's question has reached the master, whose answer the delay is holding back.
    const auto held = [&] {
        for (const auto& call : live->calls(seq))
            if (call.operation == "testRightForObject")
                return true;
        return false;
    };
    Script script;
    // Both conditions are needed: the editor might open before the question is sent, or the
    // question be sent before the editor is visible.
    script.step(
        "the editor open while its rights tests are held",
        [&] { return held() && umliveVisible<UserEditDialog>() != nullptr; },
        [&] {
            Ui::UserEditDialog* ui = umliveVisible<UserEditDialog>()->form();
            EXPECT_FALSE(ui->toolBox->isEnabled());
            QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
            EXPECT_FALSE(ok->isEnabled());
            EXPECT_EQ(ok->toolTip(), QStringLiteral("Reading the user's rights from the master"));
            // The name fields have nothing to do with the awaited rights, so they must take typing
            // while the rights and OK are off.
            umliveType(ui->leLastName, QStringLiteral("Typed meanwhile"));
            EXPECT_EQ(ui->leLastName->text(), QStringLiteral("Typed meanwhile"));
            live->resetFaults();
        });
    script.step(
        "the rights shown on the answer", [] { return umliveEditorReady(); },
        [&] {
            // The same ticks and tips as in the first round have to appear although the boxes were
            // filled late. The editor is then rejected, so this last round changes nothing.
            UserEditDialog* editor = umliveVisible<UserEditDialog>();
            EXPECT_TRUE(editor->form()->cbIsosManage->isChecked());
            EXPECT_EQ(editor->form()->cbIsosManage->toolTip(),
                      QStringLiteral("Inherited from group iso-team on every target"));
            editor->reject();
        });
    QTimer::singleShot(0, page->editAction(), &QAction::trigger);
    EXPECT_TRUE(script.run());
    live->resetFaults();
}

// A call that fails on its way (no answer from the master) is told once, in a plain
// sentence, as a refusal is.
TEST_F(UserManagerLive, FailedAdministrationCallsAreToldOnce)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    const long long gwen = RightsTest::addUser(*admin, QStringLiteral("gwen"), RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(gwen, 0);
    auto quiet = std::make_shared<Strovex::Group>();
    quiet->name = QStringLiteral("quiet-team");
    const long long quietId = admin->userManager()->addGroup(quiet);
    ASSERT_GT(quietId, 0);
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    UsersManagerWidget* usersPage = tabs->usersPage();
    GroupsManagerWidget* groupsPage = tabs->groupsPage();
    ASSERT_TRUE(waitFor([&] { return umliveRow(usersPage, UsersModel::NameColumn, QStringLiteral("gwen")) >= 0; }, 15000))
        << "wait: gwen's row";

    // One row for each kind of call. The expected texts hold ids that exist only once the user and
    // the group have been made, so the table is built after them.
    const struct
    {
        const char* what;
        const char* operation;
        // Chooses the page, and with it the tool bar button, the name column and the delete
        // action.
        bool groups;
        const char* row; // selected first, when the action works on a selection
        // Null when the action opens an editor instead of asking; the loop then fills in that
        // editor.
        const char* question;
        // The complete sentence expected in the box. It is compared both with the box that is
        // closed and with the record of boxes shown.
        QString told;
    } cases[] = {
        {"deleting a user", "deleteUser", false, "gwen", "Delete the user 'gwen'?",
         QStringLiteral("Could not delete user gwen (ID:%1): The master could not do it.\nThe account was not deleted.")
             .arg(gwen)},
        {"deleting a group", "deleteGroup", true, "quiet-team", "Delete the group 'quiet-team'?",
         QStringLiteral("Could not delete group quiet-team (ID:%1): The master could not do it.").arg(quietId)},
        {"adding a group", "addGroup", true, nullptr, nullptr,
         QStringLiteral("Could not add group new-team: The master could not do it.\nThe group was not made.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(c.groups ? tabs->form()->action_Groups : tabs->form()->action_Users));
        // The cast gives both branches a common type: the two page classes are unrelated pointers
        // to the conditional operator unless one is turned into the base class first.
        ResourcesManagerWidget* page = c.groups ? static_cast<ResourcesManagerWidget*>(groupsPage) : usersPage;
        // A row without a selection means the add action; otherwise the page decides which delete
        // action is taken.
        QAction* action = !c.row ? groupsPage->addGroupAction()
            : c.groups           ? groupsPage->deleteAction()
                                 : usersPage->deleteAction();
        if (c.row) {
            umliveSelect(page, umliveRow(page, c.groups ? 0 : int(UsersModel::NameColumn), QString::fromLatin1(c.row)));
            ASSERT_TRUE(waitFor([&] { return action->isEnabled(); }, 10000));
        }
        // Set once the action is enabled and right before it is triggered, so the failure meets
        // the call under test. The reset at the end of the round keeps it away from the next one.
        live->addFault("userManager", c.operation, StandinControl::FaultKind::Fail);
        // Records the boxes shown while it exists. It is created before the action starts and anew
        // for each round, so a second box with the same sentence is noticed and earlier rounds
        // aren't counted.
        BoxCounter boxes;
        QString told;
        Script script;
        if (c.question) {
            // Turned into a string once and copied into both lambdas, which run after this block
            // has been left.
            const QString question = QString::fromLatin1(c.question);
            script.step(
                "the question", [question] { return visibleBox(question) != nullptr; },
                [question] { visibleBox(question)->button(QMessageBox::Yes)->click(); });
        } else {
            script.step(
                "group editor", [] { return umliveVisible<GroupEditDialog>() != nullptr; },
                [&] {
                    Ui::GroupEditDialog* ui = umliveVisible<GroupEditDialog>()->form();
                    umliveType(ui->groupNameLineEdit, QStringLiteral("new-team"));
                    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                });
        }
        umliveBoxStep(script, "the failure told", QStringLiteral("The master could not do it."), told);
        QTimer::singleShot(0, action, &QAction::trigger);
        ASSERT_TRUE(script.run());
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(boxes.texts.count(c.told), 1) << boxes.texts.join('|').toStdString();
        live->resetFaults();
    }
    // After a failed deletion the row must still be there: the table follows the master, not the
    // attempt.
    EXPECT_GE(umliveRow(usersPage, UsersModel::NameColumn, QStringLiteral("gwen")), 0) << "gwen stays";
}

// The user editor never closes without a word: with no rank it may give, OK tells why and
// the editor stays open with what was typed.
TEST_F(UserManagerLive, TheUserEditorSaysWhyItCannotSave)
{
    loginAsAdmin();
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    // Taken before the editor opens, so the empty list at the end covers the whole attempt.
    long long seq = live->lastSeq();
    QString told;
    Script script;
    script.step(
        "user editor", [] { return umliveEditorReady(); },
        [&] {
            Ui::UserEditDialog* ui = umliveVisible<UserEditDialog>()->form();
            umliveType(ui->leUsername, QStringLiteral("ivan"));
            // The names are only hinted in a new user's editor: typed, as they are required.
            umliveType(ui->leFirstName, QStringLiteral("Ivan"));
            umliveType(ui->leLastName, QStringLiteral("Petrov"));
            ASSERT_TRUE(Qsv::Test::triggerAsUser(ui->action_Generate_password));
            // No rank can be current: the box the master's sets would fill stays empty.
            ui->rankCb->clear();
            // The box it shows is modal: clicked from the event loop, not from this step.
            QTimer::singleShot(0, ui->buttonBox->button(QDialogButtonBox::Ok), &QAbstractButton::click);
        });
    // The box is recognised by a fragment, and its full sentence is compared after the script. It
    // has to be closed here before the next step can see that the editor is still there.
    umliveBoxStep(script, "the reason told", QStringLiteral("was not saved"), told);
    script.step(
        "the editor still open", [] { return umliveVisible<UserEditDialog>() != nullptr; },
        [&] {
            UserEditDialog* editor = umliveVisible<UserEditDialog>();
            // What was typed survives the refusal, so the person doesn't have to start over. The
            // editor is rejected afterwards, since nothing was saved that would close it.
            EXPECT_EQ(editor->form()->leUsername->text(), QStringLiteral("ivan"));
            editor->reject();
        });
    QTimer::singleShot(0, tabs->usersPage()->newAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    EXPECT_EQ(told,
              QStringLiteral("User ivan was not saved: no rank can be given to him. None of the master's ranks "
                             "is at or below your own rank."));
    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << "nothing sent";
}

// With a session, whose master ranks may be given, the user editor refuses only what is
// invalid: each refused case marks its fields, keeps the editor open and sends nothing;
// the valid one closes it and the user reaches the master. An existing user's editor
// refuses a confirmation without a password and saves once it is cleared.
TEST_F(UserManagerLive, TheUserEditorRefusesOnlyWhatIsInvalid)
{
    loginAsAdmin();
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    // One attempt to save: the five fields as they are typed and the labels that have to turn red
    // for them.
    struct Case
    {
        const char* name;
        QString userName, firstName, lastName, password, confirmation;
        const char* red; // u(ser name), f(irst), l(ast), p(assword), c(onfirmation); "" accepted
    };
    // The values differ from a valid entry in one respect each. A user name of three blanks marks
    // just "u"; two different passwords mark both "p" and "c", as it can't be told which one is
    // mistaken. The valid row must stay last, because it closes the one editor all rows share.
    const Case cases[] = {
        {"no password", "erin", "E", "L", "", "", "pc"},
        {"blank user name", "   ", "E", "L", "pw", "pw", "u"},
        {"inner blank", "er in", "E", "L", "pw", "pw", "u"},
        {"empty first name", "erin", " ", "L", "pw", "pw", "f"},
        {"empty last name", "erin", "E", "", "pw", "pw", "l"},
        {"mismatch", "erin", "E", "L", "pw1", "pw2", "pc"},
        {"blank-only password", "erin", "E", "L", "   ", "   ", "pc"},
        {"valid", "erin", "E", "L", "Erin-pw-1", "Erin-pw-1", ""},
    };
    // Writes all five fields for each case, empty ones included, so nothing typed for the case
    // before remains.
    const auto fill = [](Ui::UserEditDialog* ui, const Case& c) {
        umliveType(ui->leUsername, c.userName);
        umliveType(ui->leFirstName, c.firstName);
        umliveType(ui->leLastName, c.lastName);
        umliveType(ui->lePassword, c.password);
        umliveType(ui->leConfirmPassword, c.confirmation);
    };
    // Collects the letters of the marked labels in the fixed order u, f, l, p, c. The expected
    // strings in the table have to follow that order: "pc" matches, "cp" would not.
    const auto marks = [](Ui::UserEditDialog* ui) {
        QString red;
        // The first element spells out its pair type, and from it the compiler deduces the type of
        // the whole list, so the others can be written with bare braces.
        for (const auto& [letter, label] : {std::pair<char, QLabel*>{'u', ui->labelUsername},
                                            {'f', ui->labelFirstName},
                                            {'l', ui->labelLastName},
                                            {'p', ui->labelPassword},
                                            {'c', ui->labelConfirmPassword}})
            if (umdialogsLiveRed(label))
                red += QLatin1Char(letter);
        return red;
    };
    const long long seq = live->lastSeq();
    BoxCounter boxes;
    ASSERT_TRUE(
        umliveThroughDialog<UserEditDialog>("user editor", tabs->usersPage()->newAction(), [&](UserEditDialog* editor) {
            Ui::UserEditDialog* ui = editor->form();
            // All cases go through the same open editor. This also shows that marks of an earlier
            // case are removed: after "no password" has marked p and c, the blank user name must
            // leave u alone marked.
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                fill(ui, c);
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                EXPECT_EQ(marks(ui), QString::fromLatin1(c.red));
                // The first character tells whether the case is refused; an empty string means it
                // is accepted, and then neither the visibility nor the empty call list is
                // demanded.
                if (*c.red) {
                    EXPECT_TRUE(editor->isVisible()) << "a refused case keeps the editor open";
                    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << "a refused case sends nothing";
                }
            }
        }));
    // Refusals are shown by the red labels alone, without a message box.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    ASSERT_TRUE(waitFor([&] { return userId(QStringLiteral("erin")) > 0; }, 15000)) << "erin's pushed row";
    // The row is pushed as the user is stored, before the master has hashed the password.
    ::testing::AssertionResult erinIn = ::testing::AssertionFailure();
    // Each poll stores its result, so if the time runs out the message gives the reason of the
    // last failed login. The conversion to bool is what waitFor tests.
    EXPECT_TRUE(waitFor(
        [&] { return bool(erinIn = umliveLogsIn(live->server(), QStringLiteral("erin"), QStringLiteral("Erin-pw-1"))); },
        20000))
        << "wait: erin logs in; last: " << erinIn.message();

    // Erin's own editor: a confirmation without a password is refused, cleared it saves.
    const int row = umliveRow(tabs->usersPage(), UsersModel::NameColumn, QStringLiteral("erin"));
    ASSERT_GE(row, 0);
    umliveSelect(tabs->usersPage(), row);
    ASSERT_TRUE(waitFor([&] { return tabs->usersPage()->editAction()->isEnabled(); }, 10000))
        << "Edit for one selected row";
    // A sequence number of its own: erin's creation lies after the earlier one and would show up
    // as a call.
    const long long editSeq = live->lastSeq();
    ASSERT_TRUE(umliveThroughDialog<UserEditDialog>("erin's editor", tabs->usersPage()->editAction(),
                                                    [&](UserEditDialog* editor) {
                                                        Ui::UserEditDialog* ui = editor->form();
                                                        EXPECT_EQ(ui->leUsername->text(), QStringLiteral("erin"));
                                                        umliveType(ui->leLastName, QStringLiteral("Edited"));
                                                        // A confirmation alone suggests a password that was
                                                        // meant to be changed, so saving is refused and both
                                                        // labels are marked. The valid new last name must
                                                        // not be sent on its own in that state.
                                                        umliveType(ui->leConfirmPassword, QStringLiteral("x"));
                                                        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                                                        EXPECT_EQ(marks(ui), QStringLiteral("pc"));
                                                        EXPECT_TRUE(editor->isVisible());
                                                        EXPECT_TRUE(umliveCalls(*live, editSeq).isEmpty());
                                                        // Clearing the confirmation leaves both password
                                                        // fields empty, which for an existing user means
                                                        // that the password stays; the next OK is accepted.
                                                        ui->leConfirmPassword->clear();
                                                        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                                                    }));
    EXPECT_TRUE(waitFor(
        [&] {
            const int shown = umliveRow(tabs->usersPage(), UsersModel::NameColumn, QStringLiteral("erin"));
            return shown >= 0
                && tabs->usersPage()->tableView()->model()->index(shown, UsersModel::LastNameColumn).data()
                == QStringLiteral("Edited");
        },
        15000))
        << "erin's new last name in the table";
    // The old password still working shows that the empty field wasn't stored as a new, empty
    // password.
    EXPECT_TRUE(umliveLogsIn(live->server(), QStringLiteral("erin"), QStringLiteral("Erin-pw-1")))
        << "no password given, none changed";
}

// With a session the account dialog refuses only what is invalid, sending nothing for
// it, and sends the valid change.
TEST_F(UserManagerLive, TheAccountDialogRefusesOnlyWhatIsInvalid)
{
    loginAsAdmin();
    // One attempt to save one's own account, with the current password as an additional field.
    struct Case
    {
        const char* name;
        QString first, last, current, password, confirmation;
        const char* red; // f, l, o(ld password), p(assword), c(onfirmation); "" sent
    };
    // The current password is asked for only when a new one is given: without it "pw" twice marks
    // "o", while the row that changes just the names leaves all three password fields empty and is
    // sent. As in the user editor, the accepted row comes last because it closes the dialog.
    const Case cases[] = {
        {"blank first name", "  ", "L", "", "", "", "f"},
        {"blank last name", "F", " ", "", "", "", "l"},
        {"mismatch", "F", "L", "old", "pw1", "pw2", "pc"},
        {"new password without the current one", "F", "L", "", "pw", "pw", "o"},
        {"names only", "Ada", "Checked", "", "", "", ""},
    };
    const long long seq = live->lastSeq();
    ASSERT_TRUE(umliveThroughDialog<AccountDialog>(
        "account dialog", windowAction(window, "actionSettings"), [&](AccountDialog* dialog) {
            Ui::AccountDialog* ui = dialog->form();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // Types every field of the case in turn, so the text of the previous case is
                // replaced even where the new one is empty.
                for (const auto& [edit, text] : {std::pair<QLineEdit*, QString>{ui->leFirstName, c.first},
                                                 {ui->leLastName, c.last},
                                                 {ui->leCurrentPassword, c.current},
                                                 {ui->lePassword, c.password},
                                                 {ui->leConfirmPassword, c.confirmation}})
                    umliveType(edit, text);
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                QString marked;
                for (const auto& [letter, label] : {std::pair<char, QLabel*>{'f', ui->labelFirstName},
                                                    {'l', ui->labelLastName},
                                                    {'o', ui->labelCurrentPassword},
                                                    {'p', ui->labelPassword},
                                                    {'c', ui->labelConfirmPassword}})
                    if (umdialogsLiveRed(label))
                        marked += QLatin1Char(letter);
                EXPECT_EQ(marked, QString::fromLatin1(c.red));
                if (*c.red) {
                    // A refusal found in the dialog itself must not start the master's password
                    // check, so the dialog isn't waiting after it.
                    EXPECT_FALSE(dialog->isWaiting());
                    EXPECT_TRUE(dialog->isVisible());
                    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << "a refused case sends nothing";
                }
            }
        }));
    // Covers all five cases together: one update, from the last of them.
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("updateUser")});
    const QString adminName = live->server().adminName();
    // The pushed row is polled by login name; the name "Checked" occurs in the accepted case
    // alone, so an earlier change can't satisfy this.
    EXPECT_TRUE(waitFor(
        [&] {
            for (int row = 0; row < users()->rowCount(); ++row)
                if (users()->index(row, UsersModel::NameColumn).data().toString() == adminName)
                    return users()->index(row, UsersModel::LastNameColumn).data().toString() == "Checked";
            return false;
        },
        15000))
        << "the new last name in the users table";
}

// A refused change of the own account is told once, by the account dialog, also while the
// User Manager window (which tells the refusals of its own editors) is open.
TEST_F(UserManagerLive, ARefusedAccountChangeIsToldOnce)
{
    loginAsAdmin();
    // The window is opened but not used: its being there is the condition of the test, since it
    // listens for refusals as well and could tell this one a second time.
    ASSERT_TRUE(openWindow());
    // The call is answered with false, which is a refusal by the master, unlike a call that fails
    // on its way. The two have different sentences.
    live->addFault("userManager", "updateUser", StandinControl::FaultKind::False);
    BoxCounter boxes;
    QString told;
    Script script;
    script.step(
        "account dialog", [] { return umliveVisible<AccountDialog>() != nullptr; },
        [&] {
            Ui::AccountDialog* ui = umliveVisible<AccountDialog>()->form();
            umliveType(ui->leFirstName, QStringLiteral("Ada"));
            umliveType(ui->leLastName, QStringLiteral("Refused"));
            ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
    umliveBoxStep(script, "the refusal told", QStringLiteral("Your account was not changed"), told);
    // The refused dialog stays open with its input, so it has to be rejected here for the settings
    // action to come to an end.
    script.step(
        "the dialog still open", [] { return umliveVisible<AccountDialog>() != nullptr; },
        [&] { umliveVisible<AccountDialog>()->reject(); });
    QTimer::singleShot(0, windowAction(window, "actionSettings"), &QAction::trigger);
    ASSERT_TRUE(script.run());
    live->resetFaults();
    EXPECT_EQ(told,
              QStringLiteral("Your account was not changed: the master refused the change. Check the current "
                             "password, or ask an administrator for the right to change your account."));
    // The full list of boxes is compared, not a count of one sentence, so a second box with other
    // words fails as well.
    EXPECT_EQ(boxes.texts, QStringList{told}) << "one box, the dialog's";
}

// Refusals from the master reach the user with its own words: a non-empty group, an API
// key the master would not delete. The groups model stays sound throughout.
TEST_F(UserManagerLive, RefusedGroupAndKeyDeletionsAreReported)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    const long long frank = RightsTest::addUser(*admin, QStringLiteral("frank"), RightsTest::limitedPassword,
                                                {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(frank, 0);
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_Groups));
    GroupsManagerWidget* groups = tabs->groupsPage();
    // Attached to the main window's shared groups model before the group is added, so the
    // insertion, the refused deletion and their signals are all checked.
    Qsv::Test::attachModelTester(window->groupsModel());
    auto busy = std::make_shared<Strovex::Group>();
    busy->name = QStringLiteral("busy-team");
    // One member is enough to make the group undeletable, which is the refusal this test needs; it
    // comes from the master's own rule and no fault is set for it.
    busy->users = {frank};
    const long long busyId = admin->userManager()->addGroup(busy);
    ASSERT_GT(busyId, 0);
    ASSERT_TRUE(waitFor([&] { return umliveRow(groups, 0, QStringLiteral("busy-team")) >= 0; }, 15000))
        << "wait: the pushed group";

    long long seq = live->lastSeq();
    QString refusal;
    {
        umliveSelect(groups, umliveRow(groups, 0, QStringLiteral("busy-team")));
        ASSERT_TRUE(waitFor([&] { return groups->deleteAction()->isEnabled(); }, 10000));
        Script script;
        // The question is matched in full, with the group's name, so Yes isn't clicked on a box
        // about something else.
        script.step(
            "delete group question",
            [] { return visibleBox(QStringLiteral("Delete the group 'busy-team'?")) != nullptr; },
            [&] { visibleBox(QStringLiteral("Delete the group 'busy-team'?"))->button(QMessageBox::Yes)->click(); });
        umliveBoxStep(script, "the master's refusal", QStringLiteral("Could not delete group"), refusal);
        QTimer::singleShot(0, groups->deleteAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(refusal,
              QStringLiteral("Could not delete group busy-team (ID:%1): the master refused it. A group is deleted only "
                             "when it is empty, by a user with the right to delete groups on it.")
                  .arg(busyId));
    // The request did go out: the refusal is the master's answer and not a check made in the
    // window.
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("deleteGroup")});
    EXPECT_GE(umliveRow(groups, 0, QStringLiteral("busy-team")), 0) << "the group stays";

    // A key whose deletion the master answers false.
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = frank;
    key->description = QStringLiteral("kept key");
    ASSERT_GT(admin->userManager()->addApiKey(key), 0);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    ASSERT_TRUE(waitFor(
        [&] { return umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("kept key")) >= 0; }, 15000))
        << "wait: the pushed key";
    // Read from the table before the deletion is tried, because the question and the failure
    // message must both use the same mask.
    const QString masked = keys->tableView()
                               ->model()
                               ->index(umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("kept key")),
                                       ApiKeysModel::KeyColumn)
                               .data()
                               .toString();
    live->addFault("", "deleteApiKey", StandinControl::FaultKind::False, 1);
    seq = live->lastSeq();
    QString error;
    {
        umliveSelect(keys, umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("kept key")));
        ASSERT_TRUE(waitFor([&] { return keys->deleteKeyAction()->isEnabled(); }, 10000));
        Script script;
        script.step(
            "delete key question",
            [&] { return visibleBox(QStringLiteral("Delete the API key '%1 of frank'?").arg(masked)) != nullptr; },
            [&] { visibleBox(QStringLiteral("Delete the API key"))->button(QMessageBox::Yes)->click(); });
        umliveBoxStep(script, "key deletion refused", QStringLiteral("Unable to delete the API Key"), error);
        QTimer::singleShot(0, keys->deleteKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(error, QStringLiteral("Unable to delete the API Key ") + masked);
    // The message would match the table even if the table showed the full text, so the mask's
    // ending is checked separately.
    EXPECT_TRUE(masked.endsWith(QStringLiteral("****"))) << masked.toStdString();
    EXPECT_EQ(umliveCalls(*live, seq), QStringList{QStringLiteral("deleteApiKey")});
}

// A reader of every key who does not hold all the administrator holds: the master sends
// the administrator's key without its text, and the page and the editor say so in words,
// Copy off; his own key shows masked and copies in full.
TEST_F(UserManagerLive, AKeyWhoseTextIsWithheldSaysSoAndDoesNotCopy)
{
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("kim");
    const long long kim = RightsTest::addUser(*admin, name, RightsTest::limitedPassword,
                                              {QStringLiteral("quellin.entityentry.read"), Strovex::rightApiKeyRead,
                                               Strovex::rightApiKeyEdit, Strovex::rightApiKeyDelete});
    ASSERT_GT(kim, 0);
    // The administrator's id comes from the second connection's session, as the first key has to
    // belong to him and not to a user made here.
    const long long adminId = admin->session()->getInfo().userId;
    QString kimsText;
    // Both keys are added by the administrator, one for himself and one for kim. Only the text of
    // kim's key is kept, as the test later compares the copied text with it.
    for (const auto& [owner, description] :
         {std::pair<long long, QString>{adminId, QStringLiteral("admin robot")}, {kim, QStringLiteral("kim robot")}}) {
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = owner;
        key->description = description;
        const long long id = admin->userManager()->addApiKey(key);
        ASSERT_GT(id, 0);
        if (owner == kim)
            kimsText = admin->userManager()->getApiKey(id)->key;
    }
    ASSERT_EQ(kimsText.size(), 36);
    {
        // Logs in as kim through the dialog; loginAsAdmin can't be used here because it types the
        // administrator's name. The fixture's window is otherwise the same.
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), name, RightsTest::limitedPassword); });
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as kim";
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    // Finds a key by its description, the one column that tells the two apart in a readable way.
    // It is called afresh each time, since rows may move.
    const auto rowOf = [&](const char* description) {
        return umliveRow(keys, ApiKeysModel::DescriptionColumn, QString::fromLatin1(description));
    };
    ASSERT_TRUE(waitFor([&] { return rowOf("admin robot") >= 0 && rowOf("kim robot") >= 0; }, 15000))
        << "wait: both keys listed";
    QAbstractItemModel* table = keys->tableView()->model();
    // The same sentence stands in the table cell, in the tips of both copy controls and in the
    // editor's key field, so it is written once and compared everywhere.
    const QString withheld = QStringLiteral("Only the key's owner can see its text.");
    EXPECT_EQ(table->index(rowOf("admin robot"), ApiKeysModel::KeyColumn).data().toString(), withheld);
    EXPECT_EQ(table->index(rowOf("kim robot"), ApiKeysModel::KeyColumn).data().toString(),
              Strovex::maskedApiKey(kimsText));

    umliveSelect(keys, rowOf("admin robot"));
    // Edit is enabled for the administrator's key while Copy is not: a withheld text doesn't stop
    // kim from opening the key. Waiting for Edit also makes sure that the selection has been
    // handled before Copy is looked at.
    ASSERT_TRUE(waitFor([&] { return keys->editKeyAction()->isEnabled(); }, 10000)) << "wait: Edit for his key";
    EXPECT_FALSE(keys->copyKeyAction()->isEnabled());
    EXPECT_EQ(keys->copyKeyAction()->toolTip(), withheld);
    {
        Script script;
        script.step(
            "key editor of the administrator's key", [] { return umliveVisible<ApiKeyEditDialog>() != nullptr; },
            [&] {
                ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
                Ui::ApiKeyEditDialog* ui = editor->form();
                EXPECT_EQ(ui->keyLineEdit->text(), withheld);
                // The width of the sentence in the field's font is compared with the room inside
                // the field; a longer sentence would be cut off and leave the reason unreadable.
                EXPECT_LT(ui->keyLineEdit->fontMetrics().horizontalAdvance(withheld),
                          ui->keyLineEdit->contentsRect().width())
                    << "the sentence is shown whole";
                EXPECT_FALSE(ui->keyCopyPushButton->isEnabled());
                EXPECT_EQ(ui->keyCopyPushButton->toolTip(), withheld);
                Qsv::Test::saveScreenshot(editor, QStringLiteral("usermanager-apikey-withheld"));
                ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
            });
        script.step(
            "the editor closed", [] { return umliveVisible<ApiKeyEditDialog>() == nullptr; }, [] {}, 20000);
        QTimer::singleShot(0, keys->editKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }

    // Its delete question names it by its mask; No sends nothing, and Yes is refused by the
    // master: the administrator holds more than kim.
    const QString question = QStringLiteral("Delete the API key '%1 of %2'?")
                                 .arg(Strovex::maskedApiKey(QString()), live->server().adminName());
    // No comes first, while the key is untouched, then Yes. The key outlives both rounds, so the
    // selection made earlier serves them both.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        const long long seq = live->lastSeq();
        QString error;
        Script script;
        script.step(
            "delete key question", [&] { return visibleBox(question) != nullptr; },
            [&] { visibleBox(question)->button(yes ? QMessageBox::Yes : QMessageBox::No)->click(); });
        // The second step exists for Yes alone. After No no box follows, and waiting for one would
        // let the script run out of time.
        if (yes)
            umliveBoxStep(script, "key deletion refused", QStringLiteral("Unable to delete the API Key"), error);
        ASSERT_TRUE(waitFor([&] { return keys->deleteKeyAction()->isEnabled(); }, 10000)) << "wait: Delete on";
        QTimer::singleShot(0, keys->deleteKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
        // Together the rounds show that the question decides whether anything is sent, and that
        // the refusal of Yes is the master's.
        EXPECT_EQ(umliveCalls(*live, seq), yes ? QStringList{QStringLiteral("deleteApiKey")} : QStringList());
        if (yes) {
            EXPECT_EQ(error, QStringLiteral("Unable to delete the API Key ****"));
        }
        EXPECT_GE(rowOf("admin robot"), 0) << "the key stays";
    }

    // His own key copies in full, and the editor's Copy is on.
    umliveSelect(keys, rowOf("kim robot"));
    ASSERT_TRUE(waitFor([&] { return keys->copyKeyAction()->isEnabled(); }, 10000)) << "wait: Copy for his own key";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(keys->copyKeyAction()));
    // The clipboard gets the full text although the table shows a mask, so the copy takes the key
    // itself and not the cell's content.
    EXPECT_EQ(QApplication::clipboard()->text(), kimsText);
    {
        Script script;
        script.step(
            "key editor of his own key", [] { return umliveVisible<ApiKeyEditDialog>() != nullptr; },
            [&] {
                // The editor also shows the mask for his own key; what differs from the
                // administrator's key is that its copy button works.
                Ui::ApiKeyEditDialog* ui = umliveVisible<ApiKeyEditDialog>()->form();
                EXPECT_EQ(ui->keyLineEdit->text(), Strovex::maskedApiKey(kimsText));
                EXPECT_TRUE(ui->keyCopyPushButton->isEnabled());
                ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
            });
        script.step(
            "the editor closed", [] { return umliveVisible<ApiKeyEditDialog>() == nullptr; }, [] {}, 20000);
        QTimer::singleShot(0, keys->editKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
}

// A key whose text another account was given, while he held every right, gets a new text
// once he holds less (here: disabled): the owner's open page shows the new text's mask on
// the key's row with the date, and its tip says why; the old text logs in no more.
TEST_F(UserManagerLive, AKeyWhoseTextTheMasterReplacedSaysWhenOnItsRow)
{
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("rena");
    const long long rena = RightsTest::addUser(*admin, name, RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read"), Strovex::rightApiKeyRead,
                                                Strovex::rightApiKeyEdit, Strovex::rightApiKeyDelete});
    ASSERT_GT(rena, 0);
    const QString deputyName = QStringLiteral("rena-deputy");
    // The deputy holds every right, which is why the master gives him the text of a key that isn't
    // his.
    const long long deputy = RightsTest::addUser(*admin, deputyName, RightsTest::limitedPassword, {Strovex::rootRight});
    ASSERT_GT(deputy, 0);
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = rena;
    key->description = QStringLiteral("rena robot");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    QString oldText;
    {
        // The reader lives in this block only. Reading the key is what makes the master count the
        // deputy among those who were given the text; he needn't stay connected for it.
        LiveTest::Client reader(live->server(), deputyName, RightsTest::limitedPassword);
        oldText = reader.userManager()->getApiKey(keyId)->key;
    }
    ASSERT_EQ(oldText.size(), 36) << "the deputy holds every right: he reads her key's text";
    {
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), name, RightsTest::limitedPassword); });
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as rena";
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    QAbstractItemModel* table = keys->tableView()->model();
    // An unlisted key gives an invalid index, whose data is empty. The polls below can therefore
    // call this before the row has arrived.
    const auto keyCell = [&] {
        const int row = umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("rena robot"));
        return row < 0 ? QModelIndex() : table->index(row, ApiKeysModel::KeyColumn);
    };
    ASSERT_TRUE(waitFor([&] { return keyCell().data().toString() == Strovex::maskedApiKey(oldText); }, 15000))
        << "wait: her key listed with its text's mask";
    // Without a replacement there is no tip; this is the state the later tip is compared against.
    EXPECT_TRUE(keyCell().data(Qt::ToolTipRole).toString().isEmpty());

    auto stored = admin->userManager()->getUser(deputy);
    ASSERT_TRUE(stored);
    // Disabling takes his rights away at one stroke. The record is fetched, changed and written
    // back whole, so the deputy's other fields stay as they were.
    stored->isEnabled = false;
    ASSERT_TRUE(admin->userManager()->updateUser(stored, QString()));
    const auto record = admin->userManager()->getApiKey(keyId);
    ASSERT_TRUE(record);
    // The new text is there as soon as the update has returned, so the record is read once and not
    // polled; the window, which hears of it by push, is waited for below.
    ASSERT_NE(record->key, oldText);
    EXPECT_EQ(record->description, QStringLiteral("rena robot"));
    // The time is kept among the key's additional fields as seconds since the epoch. A missing or
    // unreadable entry converts to 0, which the next assertion rejects.
    const qint64 replacedOn = record->additionalFields.value(Strovex::apiKeyReplacedOnField).toLongLong();
    ASSERT_GT(replacedOn, 0);
    // The expected text uses the default locale's short format, as the page does, so the
    // comparison doesn't depend on the machine's language settings.
    const QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(replacedOn), QLocale::ShortFormat);
    const QString shown = QStringLiteral("%1 (new text since %2)").arg(Strovex::maskedApiKey(record->key), when);
    EXPECT_TRUE(waitFor([&] { return keyCell().data().toString() == shown; }, 15000))
        << "wait: the row shows the new text and when; it shows " << keyCell().data().toString().toStdString();
    EXPECT_EQ(keyCell().data(Qt::ToolTipRole).toString(),
              QStringLiteral("The master gave this key a new text on %1, because an account that had been given the "
                             "old one lost a right its owner holds. The old text no longer logs in.")
                  .arg(when));
    // The type of the exception matters: it is the refusal of the login, where a lost connection
    // or another failure would throw something else and fail the check.
    EXPECT_THROW(LiveTest::Client(live->server(), oldText, QString(), true), Glacier2::PermissionDeniedException);
}

// A user manager adds keys for an account weaker than he: past the account's bound the
// master's sentence is told once in the failure box; once a key is deleted the next one is
// added, and since only its owner sees its text the page says so instead of showing it.
TEST_F(UserManagerLive, AKeyPastItsOwnersBoundIsToldInTheMastersWordsAndAnothersKeyIsNotShown)
{
    auto admin = RightsTest::adminClient(*live);
    const long long ring = RightsTest::addUser(*admin, QStringLiteral("ring-owner"), RightsTest::limitedPassword,
                                               {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(ring, 0);
    QList<long long> ringKeys;
    // Exactly as many keys as one account may have. The hundredth still goes through, so the next
    // one, added in the window, is the first to be refused.
    for (int i = 0; i < 100; ++i) {
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = ring;
        key->description = QStringLiteral("ring %1").arg(i);
        ringKeys << admin->userManager()->addApiKey(key);
        ASSERT_GT(ringKeys.last(), 0);
    }
    const QString name = QStringLiteral("keymaster");
    // The key master may manage users but holds fewer rights than the administrator. He may add
    // keys for ring-owner, and the text of such a key is withheld from him too.
    ASSERT_GT(RightsTest::addUser(*admin, name, RightsTest::limitedPassword,
                                  {QStringLiteral("quellin.entityentry.read"), QStringLiteral("strovex.usermanager")}),
              0);
    {
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), name, RightsTest::limitedPassword); });
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as the key master";
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
    ApiKeysManagerWidget* keys = tabs->apiKeysPage();
    ASSERT_TRUE(waitFor([&] { return keys->addKeyAction()->isEnabled(); }, 15000)) << "wait: Add key on";
    // Adds the step that fills in and sends the key editor. The description is copied into the
    // lambda because the step runs after this helper has returned. OK is part of the condition,
    // since it is off until the master has said for whom keys may be added.
    const auto addFor = [&](Script& script, const QString& description) {
        script.step(
            "key editor with its owners",
            [] {
                ApiKeyEditDialog* editor = umliveVisible<ApiKeyEditDialog>();
                return editor && editor->form()->userComboBox->count() > 0
                    && editor->form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
            },
            [description] {
                Ui::ApiKeyEditDialog* ui = umliveVisible<ApiKeyEditDialog>()->form();
                const int owner = ui->userComboBox->findText(QStringLiteral("ring-owner"));
                ASSERT_GE(owner, 0);
                ui->userComboBox->setCurrentIndex(owner);
                umliveType(ui->apiKeyDescriptionLineEdit, description);
                ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            },
            30000);
    };
    const QString sentence = QStringLiteral("Unable to add the API Key: ring-owner already has 100 API keys, the most "
                                            "one account may have; delete one before adding another.");
    {
        // The counter lives in this block, so the box about the successful key further down isn't
        // in its list.
        BoxCounter boxes;
        QString told;
        Script script;
        addFor(script, QStringLiteral("one too many"));
        umliveBoxStep(script, "the bound told", QStringLiteral("Unable to add the API Key"), told);
        QTimer::singleShot(0, keys->addKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
        EXPECT_EQ(told, sentence);
        EXPECT_EQ(boxes.texts.count(sentence), 1) << boxes.texts.join('|').toStdString();
    }
    // Leaves 99 keys, so one more fits again. It is done through the administrator's connection,
    // while the page under test stays as it is.
    ASSERT_TRUE(admin->userManager()->deleteApiKey(ringKeys.first()));
    {
        QString told;
        Script script;
        addFor(script, QStringLiteral("in its place"));
        umliveBoxStep(script, "the key added, its text not shown", QStringLiteral("The API key was added"), told);
        QTimer::singleShot(0, keys->addKeyAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
        EXPECT_EQ(told, QStringLiteral("The API key was added for ring-owner. Only the key's owner can see its text."));
    }
    // Looked up without waiting: by the time the box says that the key was added, its row has to
    // be in the table.
    const int row = umliveRow(keys, ApiKeysModel::DescriptionColumn, QStringLiteral("in its place"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(keys->tableView()->model()->index(row, ApiKeysModel::KeyColumn).data().toString(),
              QStringLiteral("Only the key's owner can see its text."));
}

// Each delete question names what it deletes, one item or several: No sends nothing and
// keeps the rows; Yes deletes exactly the named ones, as the master's pushes then show.
TEST_F(UserManagerLive, DeleteQuestionsNameWhatTheyDelete)
{
    loginAsAdmin();
    auto admin = RightsTest::adminClient(*live);
    // The ids are kept in the order of the names, because the keys made below need the second user
    // as their owner.
    QList<long long> made;
    for (const char* name : {"walker", "walker2"})
        made << RightsTest::addUser(*admin, QString::fromLatin1(name), RightsTest::limitedPassword,
                                    {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(made.at(0), 0);
    ASSERT_GT(made.at(1), 0);
    // Both groups are made empty, as the master refuses to delete a group that has members.
    for (const char* name : {"campus-team", "lab-team"}) {
        auto group = std::make_shared<Strovex::Group>();
        group->name = QString::fromLatin1(name);
        ASSERT_GT(admin->userManager()->addGroup(group), 0);
    }
    for (const char* description : {"first key", "second key"}) {
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = made.at(1); // kept: the users' case deletes walker
        key->description = QString::fromLatin1(description);
        ASSERT_GT(admin->userManager()->addApiKey(key), 0);
    }
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);

    // What one round needs to know about its page, so that users, groups and keys go through the
    // same steps.
    struct Kind
    {
        const char* name;
        // Page and action are functions, not pointers: calling page() also switches the window to
        // that tab, which has to happen when its round begins and not while the table is being
        // built.
        std::function<ResourcesManagerWidget*()> page;
        std::function<QAction*()> action;
        int column;
        QStringList rows; // the selected rows, by the column's text; the first one is deleted
        QString several;  // the question for all the rows
        QString one;      // the question for the first row alone
        QString operation;
    };
    // Builds the name under which a question lists a key: its mask from the table followed by its
    // owner. Both keys belong to walker2, hence the fixed ending.
    const auto keyText = [&](const QString& description) {
        ApiKeysManagerWidget* keys = tabs->apiKeysPage();
        const int row = umliveRow(keys, ApiKeysModel::DescriptionColumn, description);
        return keys->tableView()->model()->index(row, ApiKeysModel::KeyColumn).data().toString()
            + QStringLiteral(" of walker2");
    };
    const QList<Kind> kinds{
        {"users",
         [&] { return tabs->usersPage(); },
         [&] { return tabs->usersPage()->deleteAction(); },
         UsersModel::NameColumn,
         {QStringLiteral("walker"), QStringLiteral("walker2")},
         QStringLiteral("Delete the 2 users 'walker', 'walker2'?"),
         QStringLiteral("Delete the user 'walker'?"),
         QStringLiteral("deleteUser")},
        {"groups",
         [&] {
             EXPECT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_Groups));
             return tabs->groupsPage();
         },
         [&] { return tabs->groupsPage()->deleteAction(); },
         0,
         {QStringLiteral("campus-team"), QStringLiteral("lab-team")},
         QStringLiteral("Delete the 2 groups 'campus-team', 'lab-team'?"),
         QStringLiteral("Delete the group 'campus-team'?"),
         QStringLiteral("deleteGroup")},
        {"API keys",
         [&] {
             EXPECT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_ApiKeys));
             return tabs->apiKeysPage();
         },
         [&] { return tabs->apiKeysPage()->deleteKeyAction(); },
         ApiKeysModel::DescriptionColumn,
         {QStringLiteral("first key"), QStringLiteral("second key")},
         QString(),
         QString(),
         QStringLiteral("deleteApiKey")},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ResourcesManagerWidget* page = kind.page();
        ASSERT_TRUE(waitFor([&] { return umliveRow(page, kind.column, kind.rows.last()) >= 0; }, 15000))
            << "wait: the pushed rows";
        const bool keys = kind.operation == QStringLiteral("deleteApiKey");
        // The questions about keys contain masks, which are known only once the rows are listed.
        // They are built here, after the wait, and the table leaves those two texts empty.
        const QString several = keys
            ? QStringLiteral("Delete the 2 API keys '%1', '%2'?").arg(keyText(kind.rows.at(0)), keyText(kind.rows.at(1)))
            : kind.several;
        const QString one = keys ? QStringLiteral("Delete the API key '%1'?").arg(keyText(kind.rows.at(0))) : kind.one;
        // Selects the given rows, triggers the delete action and answers the question that must
        // appear. A question with another wording isn't found, and the script fails.
        const auto ask = [&](const QStringList& rows, const QString& question, QMessageBox::StandardButton answer) {
            // All rows are gathered into one selection and set at once. Calling umliveSelect for
            // each would clear the one before and leave only the last selected.
            QItemSelection selection;
            for (const QString& text : rows) {
                const QModelIndex index = page->tableView()->model()->index(umliveRow(page, kind.column, text), 0);
                selection.select(index, index);
            }
            page->tableView()->selectionModel()->select(
                selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            ASSERT_TRUE(waitFor([&] { return kind.action()->isEnabled(); }, 10000)) << "Delete on";
            Script script;
            script.step(
                "the question", [&] { return visibleBox(question) != nullptr; },
                [&] {
                    QMessageBox* box = visibleBox(question);
                    EXPECT_EQ(box->text(), question);
                    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                    box->button(answer)->click();
                });
            QTimer::singleShot(0, kind.action(), &QAction::trigger);
            ASSERT_TRUE(script.run());
        };
        long long seq = live->lastSeq();
        ask(kind.rows, several, QMessageBox::No);
        // Gives calls that were queued during the answer a chance to go out before the list is
        // taken, so a late request after No isn't missed.
        QCoreApplication::processEvents();
        EXPECT_EQ(umliveCalls(*live, seq), QStringList()) << "No sends nothing";
        for (const QString& row : kind.rows)
            EXPECT_GE(umliveRow(page, kind.column, row), 0) << "No keeps " << row.toStdString();

        seq = live->lastSeq();
        // Both rows were selected a moment ago; now the first alone is. The second must survive,
        // which shows that the deletion follows the present selection and the question about it.
        ask({kind.rows.first()}, one, QMessageBox::Yes);
        EXPECT_TRUE(waitFor([&] { return umliveRow(page, kind.column, kind.rows.first()) < 0; }, 15000))
            << "wait: the master deleted " << kind.rows.first().toStdString();
        // One name, one call: nothing is sent for the row that wasn't named.
        EXPECT_EQ(umliveCalls(*live, seq), QStringList{kind.operation});
        EXPECT_GE(umliveRow(page, kind.column, kind.rows.last()), 0) << "only the named one goes";
    }
}

// The session lost under an open user editor closes it with nothing sent; the operator
// logging in next finds the user actions locked by their own rights.
TEST_F(UserManagerLive, ALostSessionClosesTheEditorAndTheNextLoginLocksByRights)
{
    loginAsAdmin();
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    UsersManagerWidget* page = tabs->usersPage();
    // Establishes that New is enabled for the administrator, so that finding it disabled later is
    // a change brought by the operator's login and not its state from the start.
    ASSERT_TRUE(waitFor([&] { return page->newAction()->isEnabled(); }, 10000)) << "the administrator may add users";
    // The number spans both sessions, so a save sent while the first one was closing would be
    // found even after the second login.
    const long long seq = live->lastSeq();
    {
        Script script;
        script.step(
            "user editor", [] { return umliveEditorReady(); },
            [&] {
                Ui::UserEditDialog* ui = umliveVisible<UserEditDialog>()->form();
                umliveType(ui->leUsername, QStringLiteral("never-sent"));
                ASSERT_TRUE(Qsv::Test::triggerAsUser(ui->action_Generate_password));
                // The disconnect is queued so that this step ends first; the editor it was called
                // from is closed as a result.
                QTimer::singleShot(0, windowAction(window, "actionDisconnect"), &QAction::trigger);
            });
        script.step(
            "editor gone with the session", [] { return umliveVisible<UserEditDialog>() == nullptr; }, [] {}, 20000);
        // The login dialog comes back by itself after the session is lost, and the same script
        // goes on to log the operator in while the first action is still being wound up.
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), live->server().operatorName(), live->server().operatorPassword()); });
        QTimer::singleShot(0, page->newAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as the operator";
    EXPECT_TRUE(umliveCalls(*live, seq).isEmpty()) << umliveCalls(*live, seq).join(',').toStdString();
    // The buttons follow the answer to the operator's rights, which arrives after the connection,
    // hence the wait. The page pointer is still good: the User Manager belongs to the main window
    // and not to the session.
    EXPECT_TRUE(waitFor([&] { return !page->newAction()->isEnabled() && !page->deleteAction()->isEnabled(); }, 15000))
        << "wait: New and Delete locked for the operator";
    EXPECT_FALSE(page->newAction()->isEnabled());
}

// A user's open session follows its rights: the ISO manager's Add, enabled by the grant,
// locks once the grant is withdrawn.
TEST_F(UserManagerLive, AnOpenSessionsIsoAddFollowsItsUsersGrant)
{
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("gina");
    const long long gina = RightsTest::addUser(
        *admin, name, RightsTest::limitedPassword,
        {QStringLiteral("quellin.entityentry.read"), QStringLiteral("isomanager.manageIso")});
    ASSERT_GT(gina, 0);
    {
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), name, RightsTest::limitedPassword); });
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as gina";
    // Looks for the dialog and its button anew on each call and gives null while there is no
    // visible dialog, so it can be polled before the dialog opens.
    const auto addButton = [] {
        IsoManagerDialog* dialog = umliveVisible<IsoManagerDialog>();
        return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("addButton")) : nullptr;
    };
    // Add is off until the master answers the dialog's rights, then the grant enables it.
    bool enabledAtOpen = false;
    Script script;
    script.step(
        "ISO manager", [&] { return addButton() != nullptr && addButton()->isEnabled(); },
        [&] {
            enabledAtOpen = addButton()->isEnabled();
            // setACL replaces the list on "*", so writing the reading right alone withdraws the
            // ISO right. The reading right stays, as the session is meant to go on.
            const QList<long long> readOnly{RightsTest::rightId(*admin, QStringLiteral("quellin.entityentry.read"))};
            EXPECT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(gina), readOnly, 1));
        });
    // The dialog isn't reopened in between: the button has to lock in the one that was open when
    // the grant was withdrawn. Rejecting it ends the action that opened it.
    script.step(
        "Add locked by the withdrawal", [&] { return addButton() && !addButton()->isEnabled(); },
        [] { umliveVisible<IsoManagerDialog>()->reject(); }, 15000);
    QTimer::singleShot(0, windowAction(window, "action_Iso_Manager"), &QAction::trigger);
    ASSERT_TRUE(script.run());
    EXPECT_TRUE(enabledAtOpen) << "the grant enables Add";
}

// As a user of "Staff", more privileged sets are disabled and never preselected, in the
// user and the group editors alike, and the master refuses them to him.
TEST_F(UserManagerLive, ALessPrivilegedOperatorGivesOnlyTheSetsOfHisRankOrBelow)
{
    auto admin = RightsTest::adminClient(*live);
    // Makes a user in a given set through the administrator and grants the named rights on every
    // target. With an empty list no rights call is made at all. It returns the new id, so each use
    // can assert on it.
    const auto addIn = [&](const QString& name, long long set, const QStringList& rights) {
        auto user = RightsTest::newUser(name);
        user->hsetid = set;
        const long long id = admin->userManager()->addUser(user, RightsTest::limitedPassword);
        EXPECT_GT(id, 0) << name.toStdString();
        QList<long long> ids;
        for (const QString& right : rights)
            ids << RightsTest::rightId(*admin, right);
        if (!ids.isEmpty()) {
            EXPECT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(id), ids, 1));
        }
        return id;
    };
    const QString name = QStringLiteral("rita");
    // Set 3 is Staff, rank 10. The rights let rita list, add and edit users, add groups and set
    // passwords, so that whatever is locked for her below is locked by rank and not by a missing
    // right.
    ASSERT_GT(addIn(name, 3,
                    {QStringLiteral("quellin.entityentry.read"), QStringLiteral("strovex.usermanager.user.enumerateAll"),
                     QStringLiteral("strovex.usermanager.user.add"), QStringLiteral("strovex.usermanager.user.edit"),
                     QStringLiteral("strovex.usermanager.group.add"), QStringLiteral("strovex.user.password")}),
              0);
    // dora is in set 1, the default set and more privileged than rita's; gus is in set 4, Guests,
    // below it. They give the editor one user of each kind.
    ASSERT_GT(addIn(QStringLiteral("dora"), 1, {}), 0);
    ASSERT_GT(addIn(QStringLiteral("gus"), 4, {}), 0);
    {
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] { typeLogin(server(), name, RightsTest::limitedPassword); });
        ASSERT_TRUE(script.run());
    }
    ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000)) << "connected as rita";
    UserManagerTabs* tabs = openWindow();
    ASSERT_TRUE(tabs);
    UsersManagerWidget* page = tabs->usersPage();
    ASSERT_TRUE(waitFor([&] { return page->newAction()->isEnabled(); }, 15000)) << "wait: rita may add users";
    ASSERT_TRUE(waitFor([&] { return userId(QStringLiteral("dora")) > 0 && userId(QStringLiteral("gus")) > 0; }, 15000))
        << "wait: dora's and gus's rows";

    // Staff has rank 10. The default set (0) and Users (5) have smaller numbers and are more
    // privileged, so they are locked; Staff (10) and Guests (20) may be given.
    const QMap<QString, bool> allowed{{"default", false}, {"Users", false}, {"Staff", true}, {"Guests", true}};
    // New, editing a user of a more privileged set, editing one of an allowed set.
    const struct
    {
        const char* edited; // nullptr: a new user
        // An editor starts on the user's own set when rita may give it, as with gus. For dora,
        // whose set is locked for her, and for a new user it starts on Staff, rita's own.
        const char* preselected;
    } rows[] = {{nullptr, "Staff"}, {"dora", "Staff"}, {"gus", "Guests"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edited ? row.edited : "new user");
        QAction* action = page->newAction();
        if (row.edited) {
            umliveSelect(page, umliveRow(page, UsersModel::NameColumn, QString::fromLatin1(row.edited)));
            ASSERT_TRUE(waitFor([&] { return page->editAction()->isEnabled(); }, 10000)) << "Edit for one row";
            action = page->editAction();
        }
        // Filled while the editor is open and compared after it is rejected, so a failed
        // comparison doesn't leave the dialog standing.
        RankChoices seen;
        Script script;
        script.step(
            "user editor", [] { return umliveEditorReady(); },
            [&] {
                UserEditDialog* editor = umliveVisible<UserEditDialog>();
                seen = umliveRanks(editor->form()->rankCb);
                editor->reject();
            });
        QTimer::singleShot(0, action, &QAction::trigger);
        ASSERT_TRUE(script.run());
        EXPECT_EQ(seen.enabled, allowed);
        EXPECT_EQ(seen.current, QString::fromLatin1(row.preselected));
    }

    ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->form()->action_Groups));
    GroupsManagerWidget* groups = tabs->groupsPage();
    ASSERT_TRUE(waitFor([&] { return groups->addGroupAction()->isEnabled(); }, 15000)) << "wait: rita may add groups";
    // The group editor has a rank box of its own, so the same expectations are checked there a
    // second time.
    RankChoices seen;
    {
        Script script;
        script.step(
            "group editor", [] { return umliveVisible<GroupEditDialog>() != nullptr; },
            [&] {
                GroupEditDialog* editor = umliveVisible<GroupEditDialog>();
                seen = umliveRanks(editor->form()->rankCb);
                editor->reject();
            });
        QTimer::singleShot(0, groups->addGroupAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    EXPECT_EQ(seen.enabled, allowed);
    EXPECT_EQ(seen.current, QStringLiteral("Staff"));

    // What the boxes withhold, the master refuses.
    LiveTest::Client rita(live->server(), name, RightsTest::limitedPassword);
    // The same four sets by id, sent straight to the master without an editor. The expected
    // answers mirror the enabled choices: 1 and 2 refused, 3 and 4 accepted.
    for (const auto& [set, given] : {std::pair<long long, bool>{1, false}, {2, false}, {3, true}, {4, true}}) {
        SCOPED_TRACE(set);
        auto user = RightsTest::newUser(QStringLiteral("by-rita-%1").arg(set));
        user->hsetid = set;
        // A positive id means that the user was made; what comes back for a refusal just has to be
        // not positive.
        EXPECT_EQ(rita.userManager()->addUser(user, RightsTest::limitedPassword) > 0, given);
    }
}

// The main window closed and destroyed with the User Manager window open on a loaded
// page: the window, its tables and their column menus go without a stale child.
TEST_F(UserManagerLive, TheMainWindowGoesWithTheUserManagerOpenOnEachPage)
{
    // A row on every page; the administrator's own connection goes before the logins.
    {
        auto admin = RightsTest::adminClient(*live);
        auto group = std::make_shared<Strovex::Group>();
        group->name = QStringLiteral("going-team");
        ASSERT_GT(admin->userManager()->addGroup(group), 0);
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = RightsTest::addUser(*admin, QStringLiteral("going-user"), RightsTest::limitedPassword,
                                          {QStringLiteral("quellin.entityentry.read")});
        key->description = QStringLiteral("going key");
        ASSERT_GT(admin->userManager()->addApiKey(key), 0);
    }
    for (const char* page : {"action_Users", "action_Groups", "action_ApiKeys"}) {
        SCOPED_TRACE(page);
        // The first round uses the window the fixture made. Later rounds find it deleted and
        // create and initialise one of their own.
        if (!window) {
            window = QsvMainWindow::create(nullptr);
            window->init();
        }
        loginAsAdmin();
        UserManagerTabs* tabs = openWindow();
        ASSERT_TRUE(tabs);
        // The action is looked up by its object name, so the three pages can be given as plain
        // names in the loop above.
        ASSERT_TRUE(Qsv::Test::triggerAsUser(tabs->findChild<QAction*>(QString::fromLatin1(page))));
        auto* shown = qobject_cast<ResourcesManagerWidget*>(tabs->form()->stackedWidget->currentWidget());
        ASSERT_TRUE(shown);
        // The window has to go while the page is filled: an empty table would leave out the rows
        // and the menus whose destruction this test is about.
        ASSERT_TRUE(waitFor([&] { return shown->tableView()->model()->rowCount() > 0; }, 15000))
            << "wait: the page's rows";
        // A guarded pointer turns null when its object is destroyed, so it can be asked afterwards
        // whether the User Manager went with its parent.
        QPointer<UserManagerTabs> gone(tabs);
        window->close();
        delete window;
        // The member is shared with the fixture and with the next round, both of which would
        // otherwise reach for a deleted window.
        window = nullptr;
        EXPECT_TRUE(gone.isNull());
        // The session is a single instance for the process and ends after the window does. Logging
        // in again earlier could meet the old one.
        ASSERT_TRUE(waitFor([] { return QsmClient::Session::instance() == nullptr; }, 10000))
            << "wait: the session ended with its window";
    }
}

// The shared row bookkeeping: an add of a listed id is a change, an add whose record is
// gone is left out, and after a removal every later row is still found by its id.
TEST_F(UserManagerLive, ModelRowsFollowTheirIdsThroughAdditionsAndRemovals)
{
    loginAsAdmin();
    QsmClient::UserManager* manager = window->session()->userManager();
    // A model of its own beside the window's, bound to the same manager. Its signals can be
    // counted here without the window's views having a part in it.
    UsersModel model;
    Qsv::Test::attachModelTester(&model);
    model.initModel(manager);
    ASSERT_EQ(model.rowCount(), manager->getUsers().size());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const long long first = model.userIdByIndex(0);
    // The signal is sent by hand for a user who is already listed, as can happen when a push
    // overlaps with the first load. It must refresh his row and not list him twice.
    Q_EMIT manager->userAdded(first);
    EXPECT_EQ(inserted.count(), 0) << "a listed id is a change";
    EXPECT_EQ(changed.count(), 1);
    // No record stands behind this id, so the model has nothing to show for it and must not insert
    // an empty row.
    Q_EMIT manager->userAdded(987654321);
    EXPECT_EQ(inserted.count(), 0) << "a record the manager does not hold is left out";

    auto admin = RightsTest::adminClient(*live);
    QList<long long> ids;
    for (const char* name : {"row-a", "row-b", "row-c"})
        ids << RightsTest::addUser(*admin, QString::fromLatin1(name), RightsTest::limitedPassword,
                                   {QStringLiteral("quellin.entityentry.read")});
    // Three pushes, three insertions. Counting the spy's signals also shows that each user was
    // added on his own.
    ASSERT_TRUE(waitFor([&] { return inserted.count() == 3; }, 15000)) << "three pushed users";
    // Removing the first of the three shifts the others up by one. If they stood in rows 4, 5 and
    // 6, row-c is now in row 5, and a model that kept the old number for it would announce the
    // change on the wrong row.
    ASSERT_TRUE(admin->userManager()->deleteUser(ids.at(0)));
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == manager->getUsers().size(); }, 15000)) << "the pushed removal";
    auto c = admin->userManager()->getUser(ids.at(2));
    c->firstname = QStringLiteral("Moved");
    // Emptied before the update, so changes seen earlier aren't taken for this one.
    changed.clear();
    ASSERT_TRUE(admin->userManager()->updateUser(c, QString()));
    // Other records' pushes (the administrator's own) may come meanwhile: the change of c.
    int row = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            // The first argument of dataChanged is the top left index. Its row is translated back
            // to a user id through the model, so the check uses the same bookkeeping that the
            // removal has just altered.
            for (const auto& signal : changed) {
                const int at = signal.at(0).value<QModelIndex>().row();
                if (model.userIdByIndex(at) == ids.at(2))
                    row = at;
            }
            return row >= 0;
        },
        15000))
        << "the pushed change, on the row found by its id after the removal";
    // The row that was announced must also hold the new value, not just the right id.
    EXPECT_EQ(model.index(row, UsersModel::FirstNameColumn).data().toString(), QStringLiteral("Moved"));

    // Bound again, the earlier binding's connections are gone: one signal, one change.
    model.initModel(manager);
    changed.clear();
    Q_EMIT manager->userChanged(ids.at(2));
    EXPECT_EQ(changed.count(), 1);
    // A manager without a session holds no users, so binding to it must empty the model.
    QsmClient::UserManager other(nullptr);
    model.initModel(&other);
    EXPECT_EQ(model.rowCount(), 0);
    // The old manager still exists and can still send signals. If its connection had been left in
    // place, this one would add a row to a model that now belongs to another.
    Q_EMIT manager->userAdded(ids.at(2));
    EXPECT_EQ(model.rowCount(), 0) << "the earlier manager no longer reaches the model";
}

// Emptied by resetModel, the API keys model stays with its session: the next key shows.
TEST_F(UserManagerLive, TheApiKeysModelEmptiedByResetStaysBound)
{
    loginAsAdmin();
    QsmClient::UserManager* manager = window->session()->userManager();
    auto admin = RightsTest::adminClient(*live);
    auto key = std::make_shared<Strovex::ApiKey>();
    // The key belongs to the logged-in user himself, so the session is certain to be told of it
    // and to see it.
    key->userId = window->session()->user()->id;
    key->description = QStringLiteral("reset probe");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    // The model below is filled from what the session holds at that time, so the key has to have
    // arrived before the model is bound.
    ASSERT_TRUE(waitFor([&] { return manager->apiKeyExists(keyId); }, 15000)) << "the pushed key";

    ApiKeysModel model;
    Qsv::Test::attachModelTester(&model);
    model.followSession();
    ASSERT_GT(model.rowCount(), 0);
    // Installed before the reset, as the lines it collects are written during that call.
    MessageCapture capture;
    model.resetModel();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.userManager(), manager);
    // The two debug lines frame the reset. A missing start line gives -1 and fails the first
    // check; a missing end line gives -1 as well, which can't be greater than the start.
    const QStringList lines = capture.texts(QtDebugMsg);
    const int start = lines.indexOf(QStringLiteral("ApiKeysModel::resetModel()"));
    EXPECT_GE(start, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(lines.indexOf(QStringLiteral("ApiKeysModel::resetModel() end")), start);
    // Sent by hand for a key the manager already holds. The reset has emptied the model, so this
    // one announcement makes exactly one row, however many keys the session knows.
    Q_EMIT manager->apiKeyAdded(keyId);
    ASSERT_EQ(model.rowCount(), 1) << "still bound: the next key is listed";
    EXPECT_EQ(model.index(0, ApiKeysModel::DescriptionColumn).data().toString(), QStringLiteral("reset probe"));
}

} // namespace
