#pragma once
// Creates or edits one user: names, password, enabled state, rank, groups and the user's
// own rights. Works on the caller's record and password in place; the rights chosen come
// back as ids to grant and to withdraw. Nothing is sent from here.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>
#include <utility>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace QsmClient {
class ACLManager;
} // namespace QsmClient

namespace Strovex {
class AccessRightsHelper;
class User;
} // namespace Strovex

namespace Ui {
class UserEditDialog;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT UserEditDialog : public QDialog
{
    Q_OBJECT
public:
    UserEditDialog(std::shared_ptr<Strovex::User>& user, QString& password, QHash<qlonglong, QString> groups,
                   QWidget* parent = nullptr);
    ~UserEditDialog() override;

    // (ids to grant, ids to withdraw); both empty unless accepted.
    std::pair<QSet<qlonglong>, QSet<qlonglong>> getUserRights() const;
    Ui::UserEditDialog* form() const { return _ui; }

private Q_SLOTS:
    void on_buttonBox_accepted();
    void on_action_Generate_password_triggered();
    void on_password_visible_button_clicked();
    void on_lePassword_textEdited(const QString& text);
    void on_leConfirmPassword_textEdited(const QString& text);
    void on_leUsername_textEdited(const QString& text);
    void on_addSelected_clicked();
    void on_allAll_clicked();
    void on_removeSelected_clicked();
    void on_removeAll_clicked();
    void on_listAvailableGroups_doubleClicked(const QModelIndex& index);
    void on_listGroups_doubleClicked(const QModelIndex& index);
    void on_toolBox_currentChanged(int index);

private:
    struct RightBinding
    {
        QAbstractButton* button;
        QString right;
    };
    void _initWidgets();
    void _showRefusal(const QString& text);
    // Where a right comes from, and the rights it gives.
    struct Source
    {
        QString name;
        QList<qlonglong> rights;
    };
    // The rights and OK on or off while the master's answers are out.
    void _setRightsKnown(bool known);
    static QString _unknownRight(const Strovex::AccessRightsHelper* helper);
    void _markInheritedRights(const QList<bool>& held);
    void _showInherited(const QList<int>& inherited, const QVector<Source>& sources);
    QVector<RightBinding> _bindings() const;

    Ui::UserEditDialog* _ui;
    // Why OK was refused, above the buttons.
    QLabel* _refusal = nullptr;
    std::shared_ptr<Strovex::User>& _user;
    QString& _password;
    QHash<qlonglong, QString> _groups;
    QString _initialUserName;
    QSet<qlonglong> _rightsToGrant;
    QSet<qlonglong> _rightsToRevoke;
    int _previousPageIndex = 0;
};

} // namespace Qsv
