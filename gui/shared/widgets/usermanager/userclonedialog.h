#pragma once
// Asks how many copies of a user to make, their password (typed twice or generated; with
// more than one copy each copy gets its own generated password instead) and whether they
// join the source's groups. Writes the caller's variables when accepted; sends nothing.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QString>

class QLabel;

namespace Ui {
class UserCloneDialog;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT UserCloneDialog : public QDialog
{
    Q_OBJECT
public:
    UserCloneDialog(const QString& sourceName, int& count, QString& password, bool& inheritGroups,
                    QWidget* parent = nullptr);
    ~UserCloneDialog() override;

    Ui::UserCloneDialog* form() const { return _ui; }

private Q_SLOTS:
    void on_buttonBox_accepted();
    void on_toolButton_clicked();
    void on_lePassword_textEdited(const QString& text);
    void on_leConfirmPassword_textEdited(const QString& text);
    void on_sbCloneCount_valueChanged(int count);

private:
    Ui::UserCloneDialog* _ui;
    int& _count;
    QString& _password;
    bool& _inheritGroups;
};

// Lists new accounts with their passwords once, as plain text, with a Copy button (the
// list, or the one secret alone); the passwords are kept nowhere else.
class CORVANELGUI_EXPORT NewPasswordsDialog : public QDialog
{
    Q_OBJECT
public:
    // `rows`: (name, secret) pairs.
    NewPasswordsDialog(const QString& title, const QString& intro, const QList<QPair<QString, QString>>& rows,
                       QWidget* parent = nullptr);
    QString text() const { return _text; }

private:
    QString _text;
};

// Red label when invalid, plain otherwise.
CORVANELGUI_EXPORT void setLabelValidationStyle(QLabel* label, bool valid);

} // namespace Qsv
