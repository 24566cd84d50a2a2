/*
 * Collects the number, password and group choice for copies of a user, and lists the passwords of
 * new accounts. The clone dialog holds references to the caller's variables, so these must outlive
 * it. setupUi connects its slots by name, and OK closes the dialog only when the input passes. The
 * copy count steers the rest: up to one copy takes the typed password, more than one hands back an
 * empty one.
 */
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "gui/shared/widgets/common/spinrefusals.h"

#include "ui_userclonedialog.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qsv {

void setLabelValidationStyle(QLabel* label, bool valid)
{
    label->setStyleSheet(valid ? QString() : QStringLiteral("QLabel{color:red;}"));
}

UserCloneDialog::UserCloneDialog(const QString& sourceName, int& count, QString& password, bool& inheritGroups,
                                 QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::UserCloneDialog)
    , _count(count)
    , _password(password)
    , _inheritGroups(inheritGroups)
{
    _ui->setupUi(this);
    watchSpinRefusals(this, {_ui->sbCloneCount});
    // A name that holds markup characters is shown as written, not rendered.
    _ui->labelUsernameInfo->setTextFormat(Qt::PlainText);
    _ui->labelUsernameInfo->setText(sourceName);
    _ui->toolButton->setIcon(Resources::getIcon(ICON_GENERATE));
    setWindowTitle(tr("Clone %1").arg(sourceName));
}

UserCloneDialog::~UserCloneDialog() { delete _ui; }

void UserCloneDialog::on_buttonBox_accepted()
{
    _count = _ui->sbCloneCount->value();
    _inheritGroups = _ui->cbGroupInheritance->isChecked();
    // With 3 copies the password fields are ignored even if they hold text, and red labels left by
    // an earlier refused OK are reset.
    if (_count > 1) {
        // Each copy gets a password of its own, drawn when it is made.
        setLabelValidationStyle(_ui->labelPassword, true);
        setLabelValidationStyle(_ui->labelConfirmPassword, true);
        _password.clear();
        QDialog::accept();
        return;
    }
    // Trimming comes before the tests, so spaces alone count as empty and spaces at the ends make
    // no difference between the two entries.
    const QString password = _ui->lePassword->text().trimmed();
    const QString confirmation = _ui->leConfirmPassword->text().trimmed();
    setLabelValidationStyle(_ui->labelPassword, !password.isEmpty());
    setLabelValidationStyle(_ui->labelConfirmPassword, !confirmation.isEmpty());
    if (password != confirmation) {
        setLabelValidationStyle(_ui->labelPassword, false);
        setLabelValidationStyle(_ui->labelConfirmPassword, false);
        return;
    }
    // Reached only with equal texts, so both are empty here and both labels are already red.
    if (password.isEmpty()) {
        return;
    }
    _password = password;
    QDialog::accept();
}

void UserCloneDialog::on_toolButton_clicked()
{
    const QString password = Utility::generatePassword();
    // setText does not emit textEdited, so the slots that mask the fields do not run and the
    // generated password stays readable until someone types.
    _ui->lePassword->setText(password);
    _ui->leConfirmPassword->setText(password);
    _ui->lePassword->setEchoMode(QLineEdit::Normal);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Normal);
}

void UserCloneDialog::on_lePassword_textEdited(const QString&)
{
    _ui->lePassword->setEchoMode(QLineEdit::Password);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Password);
}

void UserCloneDialog::on_leConfirmPassword_textEdited(const QString& text) { on_lePassword_textEdited(text); }

void UserCloneDialog::on_sbCloneCount_valueChanged(int count)
{
    const bool typed = count <= 1;
    for (QWidget* widget : {static_cast<QWidget*>(_ui->lePassword), static_cast<QWidget*>(_ui->leConfirmPassword),
                            static_cast<QWidget*>(_ui->toolButton)}) {
        // Only the enabled state changes: text already typed is still there when the count goes
        // back to 1.
        widget->setEnabled(typed);
    }
    const QString note = typed ? QString() : tr("Each copy gets its own generated password, listed once made.");
    _ui->lePassword->setToolTip(note);
    _ui->leConfirmPassword->setToolTip(note);
}

NewPasswordsDialog::NewPasswordsDialog(const QString& title, const QString& intro,
                                       const QList<QPair<QString, QString>>& rows, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(intro, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    for (const auto& row : rows) {
        // One line for each account: the pair (ann, x1) becomes ann, a tab, x1 and a line end.
        _text += row.first + QLatin1Char('\t') + row.second + QLatin1Char('\n');
    }
    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("secretList"));
    list->setReadOnly(true);
    list->setPlainText(_text);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A button with ActionRole does not close the dialog, so the list can be copied more than
    // once.
    QPushButton* copy = buttons->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyButton"));
    // One account: its secret alone, ready to paste; several: the whole list.
    const QString copied = rows.size() == 1 ? rows.front().second : _text;
    // The text is captured by value because the click comes after the constructor has returned.
    connect(copy, &QPushButton::clicked, this, [copied] { QApplication::clipboard()->setText(copied); });
    // The Close button reports through rejected; tied to accept, it ends the dialog as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 220);
}

} // namespace Qsv
