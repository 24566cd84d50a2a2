#pragma once
// Edits one group record (name, parent, hierarchical rank, members) in place; the caller
// sends it once accepted. Nothing is written without a session.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QString>

#include <memory>

class QComboBox;
class QLabel;
class QListWidget;

namespace Strovex {
class Group;
} // namespace Strovex

namespace Ui {
class GroupEditDialog;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT GroupEditDialog : public QDialog
{
    Q_OBJECT
public:
    GroupEditDialog(std::shared_ptr<Strovex::Group>& group, QHash<qlonglong, QString> groupNames,
                    QHash<qlonglong, QString> userNames, QWidget* parent = nullptr);
    ~GroupEditDialog() override;

    Ui::GroupEditDialog* form() const { return _ui; }

private Q_SLOTS:
    void on_addSelected_clicked();
    void on_allAll_clicked();
    void on_removeSelected_clicked();
    void on_removeAll_clicked();
    void on_listAvailableUsers_doubleClicked(const QModelIndex& index);
    void on_listUsers_doubleClicked(const QModelIndex& index);
    void on_buttonBox_accepted();

private:
    void _fillParents();
    void _fillUsers();

    Ui::GroupEditDialog* _ui;
    // Why OK was refused, above the buttons.
    QLabel* _refusal = nullptr;
    std::shared_ptr<Strovex::Group>& _group;
    QString _initialName;
    QHash<qlonglong, QString> _groupNames;
    QHash<qlonglong, QString> _userNames;
};

// Fills a rank box with the hierarchical sets by rank, most privileged first; sets more
// privileged than the operator's own are listed disabled and never made current. The
// current entry is `hsetId` when it may be given, else the enabled set named `preferred`,
// else the first enabled one. False without a session or sets.
CORVANELGUI_EXPORT bool fillRankBox(QComboBox* box, qlonglong hsetId, const QString& preferred = QString());
// Moves the selected items (or all) of one list, in selection order, to the end of the
// other.
CORVANELGUI_EXPORT void moveListItems(QListWidget* from, QListWidget* to, bool selectedOnly);

} // namespace Qsv
