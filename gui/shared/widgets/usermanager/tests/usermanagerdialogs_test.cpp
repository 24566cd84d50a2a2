// The user administration dialogs on their own, without a session: what OK accepts and
// refuses (red labels, nothing written), and that without a session nothing is written.
#include "gui/shared/core/common/utility.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/usermanager/accountdialog.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/groupeditdialog.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"

#include "strovex/slice/acltarget.h"

#include "ui_accountdialog.h"
#include "ui_apikeyeditdialog.h"
#include "ui_groupeditdialog.h"
#include "ui_userclonedialog.h"
#include "ui_usereditdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

const QString umdialogsRed = QStringLiteral("QLabel{color:red;}");

// Compares the whole style sheet, so a label with any other styling does not count as red.
bool umdialogsIsRed(QLabel* label) { return label->styleSheet() == umdialogsRed; }

// One row of input for the clone dialog and what pressing OK must leave behind.
struct CloneCase
{
    const char* name;
    QString password;
    QString confirmation;
    int count;
    bool accepted;
    // What the caller's password variable holds after OK; "untouched" is its starting value and
    // means the dialog did not write it.
    QString handedBack;
};

TEST(UserCloneDialogTest, OkAcceptsMatchingPasswordsOrGeneratesOnePerCopy)
{
    // The blanks rows show that trimming comes before the checks: three blanks count as no
    // password, while " alpha" and "alpha " both become "alpha" and match. With three copies an
    // empty password is accepted, and the caller gets an empty string back.
    const CloneCase cases[] = {
        {"both empty", "", "", 1, false, "untouched"},
        {"different", "alpha", "beta", 1, false, "untouched"},
        {"no confirmation", "alpha", "", 1, false, "untouched"},
        {"blanks only", "   ", "   ", 1, false, "untouched"},
        {"blanks at the ends", " alpha", "alpha ", 1, true, "alpha"},
        {"three copies: one password each, drawn later", "", "", 3, true, ""},
    };
    for (const CloneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog writes its answers into these three variables by reference, so each case
        // starts with fresh ones.
        int count = 0;
        QString password = QStringLiteral("untouched");
        bool inherit = false;
        // The user name holds markup on purpose: the title and the label must show the tags as
        // typed.
        UserCloneDialog dialog(QStringLiteral("<b>carol</b>"), count, password, inherit);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Clone <b>carol</b>"));
        EXPECT_EQ(dialog.form()->labelUsernameInfo->textFormat(), Qt::PlainText);
        Ui::UserCloneDialog* ui = dialog.form();
        ui->sbCloneCount->setValue(c.count);
        // One typed password can serve only a single copy, so a higher count switches the field
        // off.
        EXPECT_EQ(ui->lePassword->isEnabled(), c.count == 1);
        ui->lePassword->setText(c.password);
        ui->leConfirmPassword->setText(c.confirmation);
        ui->cbGroupInheritance->setChecked(true);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        // A dialog that never closed also has a result other than Accepted, so a refusal and a
        // dialog still open look alike here.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(umdialogsIsRed(ui->labelPassword), !c.accepted);
        EXPECT_EQ(umdialogsIsRed(ui->labelConfirmPassword), !c.accepted);
        EXPECT_EQ(password, c.handedBack);
        // Unlike the password, the count is handed back even when OK is refused: in the
        // "different" case count is 1 while password is still "untouched".
        EXPECT_EQ(count, c.count) << "written at every OK";
        EXPECT_TRUE(inherit);
    }
}

// The generate button fills both fields with the same text and shows it readable, so that it can
// be noted; the first key typed in either field must hide both again.
TEST(UserCloneDialogTest, GeneratedPasswordShowsUntilTyping)
{
    int count = 0;
    QString password;
    bool inherit = false;
    UserCloneDialog dialog(QStringLiteral("carol"), count, password, inherit);
    Ui::UserCloneDialog* ui = dialog.form();
    ui->toolButton->click();
    EXPECT_EQ(ui->lePassword->text().size(), Utility::PasswordLength);
    EXPECT_EQ(ui->lePassword->text(), ui->leConfirmPassword->text());
    EXPECT_EQ(ui->lePassword->echoMode(), QLineEdit::Normal);
    // A simulated key press counts as an edit by the user, which setText() does not. It goes to
    // the confirmation field, yet the password field must be hidden too.
    QTest::keyClick(ui->leConfirmPassword, Qt::Key_X);
    EXPECT_EQ(ui->lePassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui->leConfirmPassword->echoMode(), QLineEdit::Password);
}

// The text is one line per entry, name and secret separated by a tab, each line ended by a
// newline. The copy button takes this whole list for several entries, but only the secret for a
// single one.
TEST(NewPasswordsDialogTest, ListsOnceAndCopiesThePlainListOrTheOneSecret)
{
    NewPasswordsDialog dialog(
        QStringLiteral("t"), QStringLiteral("<i>intro</i>"),
        {{QStringLiteral("carol_1"), QStringLiteral("pw1")}, {QStringLiteral("carol_2"), QStringLiteral("pw2")}});
    EXPECT_EQ(dialog.text(), QStringLiteral("carol_1\tpw1\ncarol_2\tpw2\n"));
    dialog.findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), dialog.text());
    // The intro holds markup, which must appear as typed.
    EXPECT_EQ(dialog.findChild<QLabel*>()->textFormat(), Qt::PlainText);

    // A single new key or password is copied alone, so that it pastes as it is.
    NewPasswordsDialog one(QStringLiteral("t"), QStringLiteral("intro"),
                           {{QStringLiteral("carol"), QStringLiteral("68d9079c-ce62-4d8f-a8fa-43fcad46a872")}});
    // The text still has the name and the tab; only the clipboard differs.
    EXPECT_EQ(one.text(), QStringLiteral("carol\t68d9079c-ce62-4d8f-a8fa-43fcad46a872\n"));
    one.findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("68d9079c-ce62-4d8f-a8fa-43fcad46a872"));
}

// One row of input for the user editor, with the labels and sentences expected after OK.
struct EditCase
{
    const char* name;
    // Becomes the creation time: 1000 for an existing user, 0 for a new one. The dialog demands a
    // password only for the new one.
    bool existing;
    // The name stored before the dialog opens; a stored name with a space may stay as long as it
    // is not changed.
    QString initialName;
    QString userName;
    QString firstName;
    QString lastName;
    QString password;
    QString confirmation;
    // Labels expected red: u(ser name), f(irst), l(ast), p(assword), c(onfirmation).
    const char* red;
    // What the dialog says under its form, one sentence a line; empty: nothing.
    const char* said = "";
};

TEST(UserEditDialogTest, OkRefusesWhatIsInvalidAndWritesNothingWithoutASession)
{
    // Two rows are easy to misread. "mismatch" expects red labels but no sentence, because that
    // message has a label of its own, tested further down. "inner blank kept from opening" passes
    // although "car ol" is refused, since "old name" was already stored.
    const EditCase cases[] = {
        {"new user without a password", false, "", "carol", "C", "L", "", "", "pc",
         "Password cannot be empty: fill it in.\nPassword confirmation cannot be empty: fill it in."},
        {"blank user name", false, "", "   ", "C", "L", "pw", "pw", "u", "User name cannot be empty: fill it in."},
        {"inner blank", false, "", "car ol", "C", "L", "pw", "pw", "u", "User name cannot hold a space: remove it."},
        {"inner blank kept from opening", true, "old name", "old name", "C", "L", "", "", ""},
        {"empty first name", false, "", "carol", " ", "L", "pw", "pw", "f", "First name cannot be empty: fill it in."},
        {"empty last name", false, "", "carol", "C", "", "pw", "pw", "l", "Last name cannot be empty: fill it in."},
        {"mismatch", false, "", "carol", "C", "L", "pw1", "pw2", "pc"},
        {"blank-only password", false, "", "carol", "C", "L", "   ", "   ", "pc",
         "Password cannot be empty: fill it in.\nPassword confirmation cannot be empty: fill it in."},
        {"existing user, confirmation without password", true, "dave", "dave", "C", "L", "", "x", "pc"},
        {"valid new user, no session", false, "", "carol", "C", "L", "pw", "pw", ""},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = std::make_shared<Strovex::User>();
        user->name = c.initialName;
        user->createdOn = c.existing ? 1000 : 0;
        user->groups = {77};
        // A copy taken before the dialog exists, so that a change made through the shared pointer
        // shows up in the comparison below.
        auto before = std::static_pointer_cast<Strovex::User>(user->ice_clone());
        QString password = QStringLiteral("untouched");
        UserEditDialog dialog(user, password, {});
        Ui::UserEditDialog* ui = dialog.form();
        // Defaults apply to a new user only: the read right is ticked and the one checked on
        // cbIsosManage is not.
        if (!c.existing) {
            EXPECT_TRUE(ui->lePassword->text().isEmpty()) << "no stored default password";
            EXPECT_TRUE(ui->ReadEntity->isChecked());
            EXPECT_FALSE(ui->cbIsosManage->isChecked());
        }
        ui->leUsername->setText(c.userName);
        ui->leFirstName->setText(c.firstName);
        ui->leLastName->setText(c.lastName);
        ui->lePassword->setText(c.password);
        ui->leConfirmPassword->setText(c.confirmation);
        // A valid edit without a session says so in a box, which this answers and keeps.
        QStringList told;
        // The box runs its own event loop inside click(), so the test cannot go on until something
        // closes it. The timer fires within that loop, notes the text and accepts the box.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&told] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                // The list of top-level widgets includes hidden ones, so only a visible box is
                // answered.
                if (box && box->isVisible()) {
                    told << box->text();
                    box->accept();
                }
            }
        });
        closer.start(10);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        closer.stop();
        const QString red = QString::fromLatin1(c.red);
        // Exactly one box is expected when nothing is red, and none otherwise. The name in it is
        // trimmed; a refused input must be told in the form alone.
        EXPECT_EQ(told,
                  red.isEmpty() ? QStringList{QStringLiteral("User %1 was not saved: the session has ended. Log "
                                                             "in again and repeat the change.")
                                                  .arg(c.userName.trimmed())}
                                : QStringList());
        EXPECT_EQ(umdialogsIsRed(ui->labelUsername), red.contains('u'));
        EXPECT_EQ(umdialogsIsRed(ui->labelFirstName), red.contains('f'));
        EXPECT_EQ(umdialogsIsRed(ui->labelLastName), red.contains('l'));
        EXPECT_EQ(umdialogsIsRed(ui->labelPassword), red.contains('p'));
        EXPECT_EQ(umdialogsIsRed(ui->labelConfirmPassword), red.contains('c'));
        // The refusal in words, not only in colour.
        auto* said = dialog.findChild<QLabel*>(QStringLiteral("labelRefusal"));
        ASSERT_TRUE(said);
        // The dialog is never shown here, so isVisible() would be false throughout; isVisibleTo()
        // asks whether the label would show along with the dialog.
        EXPECT_EQ(said->isVisibleTo(&dialog), *c.said != '\0');
        EXPECT_EQ(Qsv::Test::shownText(said).toStdString(), c.said);
        // Holds for the valid rows as well: without a session they pass the checks but the dialog
        // does not accept.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(user->name, before->name) << "nothing written";
        EXPECT_EQ(user->groups, before->groups);
        // The password variable keeps its starting value even for "valid new user, no session",
        // where "pw" was typed twice correctly.
        EXPECT_EQ(password, QStringLiteral("untouched"));
        EXPECT_TRUE(dialog.getUserRights().first.isEmpty());
        EXPECT_TRUE(dialog.getUserRights().second.isEmpty());
    }
}

// A new user's names are hints, not values: OK without typing them marks both fields
// and stores nothing; typed names are what is kept.
TEST(UserEditDialogTest, NewUserNamesAreHintsThatAreNeverStored)
{
    // A default-constructed user counts as new.
    auto user = std::make_shared<Strovex::User>();
    QString password;
    UserEditDialog dialog(user, password, {});
    Ui::UserEditDialog* ui = dialog.form();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << "the user editor was not shown";
    for (QLineEdit* edit : {ui->leFirstName, ui->leLastName}) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
        // The hint is a placeholder, so text() stays empty and the empty-name check still applies.
        EXPECT_EQ(edit->placeholderText(), QStringLiteral("User"));
    }
    // User name and passwords are filled in correctly, so the two empty names are the only reason
    // left for a refusal.
    ui->leUsername->setText(QStringLiteral("carol"));
    QTest::keyClicks(ui->lePassword, QStringLiteral("pw"));
    QTest::keyClicks(ui->leConfirmPassword, QStringLiteral("pw"));
    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(umdialogsIsRed(ui->labelFirstName));
    EXPECT_TRUE(umdialogsIsRed(ui->labelLastName));
    EXPECT_FALSE(umdialogsIsRed(ui->labelUsername));
    EXPECT_TRUE(user->firstname.isEmpty());
    EXPECT_TRUE(user->lastname.isEmpty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// The check runs while typing, without OK: a blank at the end turns the field itself red and sets
// a tool tip, and removing the blank clears the style again.
TEST(UserEditDialogTest, BlankInTypedNameMarksTheField)
{
    auto user = std::make_shared<Strovex::User>();
    QString password;
    UserEditDialog dialog(user, password, {});
    Ui::UserEditDialog* ui = dialog.form();
    ui->leUsername->clear();
    // Typed key by key, since the mark reacts to the user's edits. The last key is the blank, so a
    // single Backspace corrects the name.
    QTest::keyClicks(ui->leUsername, QStringLiteral("carol "));
    EXPECT_EQ(ui->leUsername->styleSheet(), QStringLiteral("QLineEdit{color:red;}"));
    EXPECT_EQ(ui->leUsername->toolTip(), QStringLiteral("Whitespace present into user name !"));
    QTest::keyClick(ui->leUsername, Qt::Key_Backspace);
    EXPECT_TRUE(ui->leUsername->styleSheet().isEmpty());
    EXPECT_EQ(ui->toolBox->itemText(3), QStringLiteral("Folder Right"));
}

// Passwords that differ: OK says so in words under the fields, and the words go once
// the two are typed alike; passwords alike never show them.
TEST(UserEditDialogTest, DifferingPasswordsAreSaidInWords)
{
    auto user = std::make_shared<Strovex::User>();
    QString password = QStringLiteral("untouched");
    UserEditDialog dialog(user, password, {});
    Ui::UserEditDialog* ui = dialog.form();
    // Shown for real, so the isVisible() checks below tell whether the words are on screen.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << "the user editor was not shown";
    auto* differ = dialog.findChild<QLabel*>(QStringLiteral("labelPasswordsDiffer"));
    ASSERT_TRUE(differ);
    ui->leFirstName->clear(); // refused for another reason: no word about passwords
    QTest::keyClicks(ui->lePassword, QStringLiteral("alpha"));
    QTest::keyClicks(ui->leConfirmPassword, QStringLiteral("alpha"));
    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(differ->isVisible());
    // Leaves "alpha" against "alph". The first name is still empty, so this OK is refused for both
    // reasons and the words about the passwords must appear all the same.
    QTest::keyClick(ui->leConfirmPassword, Qt::Key_Backspace);
    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(differ->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(differ), QStringLiteral("The passwords differ."));
    EXPECT_TRUE(umdialogsIsRed(ui->labelConfirmPassword));
    Qsv::Test::saveScreenshot(&dialog, QStringLiteral("user-editor-passwords-differ"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(password, QStringLiteral("untouched"));
    // Types the missing "a", which makes both "alpha" again; the words must go on that key press,
    // without another OK.
    QTest::keyClick(ui->leConfirmPassword, Qt::Key_A);
    EXPECT_FALSE(differ->isVisible()) << "the words stay once the passwords are alike";
}

// One row of input for the account dialog and the labels expected red after OK.
struct AccountCase
{
    const char* name;
    QString first;
    QString last;
    QString current;
    QString password;
    QString confirmation;
    // One letter p stands for two labels, which are always marked together in these cases.
    const char* red; // f, l, o(ld password), p(assword and confirmation)
};

TEST(AccountDialogTest, OkRefusesWhatIsInvalidAndTheMarksClearOnceCorrected)
{
    // The current password is demanded only when a new one is typed. In the last row the new
    // password is empty, so the confirmation "anything" is ignored and nothing turns red, while
    // the user editor above refuses the same input for an existing user.
    const AccountCase cases[] = {
        {"blank first name", "  ", "L", "", "", "", "f"},
        {"mismatch", "F", "L", "old", "pw1", "pw2", "p"},
        {"new password without the current one", "F", "L", "", "pw", "pw", "o"},
        {"names only, no session", "F", "L", "", "", "anything", ""},
    };
    // One dialog serves all rows, so the order matters: "mismatch" follows "blank first name" and
    // expects that label to be no longer red, which proves that marks are cleared.
    AccountDialog dialog;
    Ui::AccountDialog* ui = dialog.form();
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui->leFirstName->setText(c.first);
        ui->leLastName->setText(c.last);
        ui->leCurrentPassword->setText(c.current);
        ui->lePassword->setText(c.password);
        ui->leConfirmPassword->setText(c.confirmation);
        ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        const QString red = QString::fromLatin1(c.red);
        EXPECT_EQ(umdialogsIsRed(ui->labelFirstName), red.contains('f'));
        EXPECT_EQ(umdialogsIsRed(ui->labelLastName), red.contains('l'));
        EXPECT_EQ(umdialogsIsRed(ui->labelCurrentPassword), red.contains('o'));
        EXPECT_EQ(umdialogsIsRed(ui->labelPassword), red.contains('p'));
        EXPECT_EQ(umdialogsIsRed(ui->labelConfirmPassword), red.contains('p'));
        EXPECT_NE(dialog.result(), QDialog::Accepted) << "without a session nothing is sent";
        // Input that passes the checks must not leave the dialog waiting for an answer either, as
        // nothing was sent.
        EXPECT_FALSE(dialog.isWaiting());
    }
}

TEST(GroupEditDialogTest, WithoutASessionNothingIsWritten)
{
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("old");
    group->createdOn = 5;
    group->hsetid = 3;
    // User 9 is missing from the names given to the dialog, so the list shows one entry instead of
    // two; the id must still be in the group afterwards.
    group->users = {1, 9};
    GroupEditDialog dialog(group, {{2, QStringLiteral("taken")}}, {{1, QStringLiteral("ann")}});
    Ui::GroupEditDialog* ui = dialog.form();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("old properties"));
    EXPECT_EQ(ui->listUsers->count(), 1);
    // A valid new name once trimmed, so only the missing session keeps it from being stored.
    ui->groupNameLineEdit->setText(QStringLiteral("  new  "));
    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(group->name, QStringLiteral("old"));
    // The set and the parent must keep their old values, not be replaced by a 0 from a form that
    // has nothing to offer.
    EXPECT_EQ(group->hsetid, 3) << "no set 0";
    EXPECT_FALSE(group->parentGroup) << "no parent 0";
    EXPECT_EQ(group->users, (QList<long long>{1, 9}));
}

// Covers moving users between the two lists, then the refusal of a name made of blanks.
TEST(GroupEditDialogTest, MovesKeepOrderAndAnEmptyNameIsRefused)
{
    auto group = std::make_shared<Strovex::Group>();
    GroupEditDialog dialog(group, {}, {{1, "a"}, {2, "b"}, {3, "c"}});
    Ui::GroupEditDialog* ui = dialog.form();
    // A group without a creation time gets the title for a new one, while the test above, with
    // createdOn 5, gets the group's name.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New group properties"));
    ui->allAll->click();
    ASSERT_EQ(ui->listUsers->count(), 3);
    EXPECT_EQ(ui->listUsers->item(0)->text(), QStringLiteral("a"));
    EXPECT_EQ(ui->listUsers->item(2)->text(), QStringLiteral("c"));
    // Takes the middle entry "b" back, which leaves "a" and "c" in the group and one user
    // available.
    ui->listUsers->item(1)->setSelected(true);
    ui->removeSelected->click();
    EXPECT_EQ(ui->listAvailableUsers->count(), 1);
    auto* said = dialog.findChild<QLabel*>(QStringLiteral("labelRefusal"));
    ASSERT_TRUE(said);
    // Nothing is said before the first OK.
    EXPECT_FALSE(said->isVisibleTo(&dialog));
    ui->groupNameLineEdit->setText(QStringLiteral("   "));
    ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(umdialogsIsRed(ui->groupNameLabel));
    // Said in words under the form, not only in colour.
    EXPECT_TRUE(said->isVisibleTo(&dialog));
    EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("Group name cannot be empty: fill it in."));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

} // namespace

TEST(ApiKeyEditDialogTest, WithoutAnOwnerToChooseOkStaysOff)
{
    // No session: no user the operator may add keys for.
    ApiKeyEditDialog dialog(0, ApiKeyEditDialog::Add);
    Ui::ApiKeyEditDialog* ui = dialog.form();
    // Stops the test if the box has entries, since the checks below rest on there being no owner.
    ASSERT_EQ(ui->userComboBox->count(), 0);
    QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->toolTip(), QStringLiteral("No user you may add keys for."));
    // A click on a disabled button does nothing, so the signal is sent by hand to show that the
    // accepting code refuses on its own too.
    Q_EMIT ui->buttonBox->accepted();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << "no key for user 0";
}
