#pragma once
// Per-copy options of an archive import: the copies' names on the left; for the current
// copy, "Generate new mac addresses" above its access-rights editor. Makes no remote call
// of its own (the editors ask the master what the user may change). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QList>

class QCheckBox;
class QModelIndex;
class QStringListModel;
class Ui_CustomRightDialog;

namespace Qsm {
struct ImportOptions;
}

namespace Qsv {

class AccessRightWidget;

class CORVANELGUI_EXPORT CustomRightDialog : public QDialog
{
    Q_OBJECT
public:
    CustomRightDialog(const QList<Qsm::ImportOptions>& options, QWidget* parent);
    ~CustomRightDialog() override;

    // One option per row, in row order: the row's name, its editor's rights, and flags 1
    // when its check box is ticked, else 0.
    QList<Qsm::ImportOptions> options() const;

public Q_SLOTS:
    void onTableViewClickedSlot(const QModelIndex& index);

private:
    friend class CustomRightDialogTest;

    Ui_CustomRightDialog* _ui;
    QHash<int, AccessRightWidget*> _accessRightWidgets;
    QHash<int, QCheckBox*> _checkBoxes;
    QStringListModel* _model;
};

} // namespace Qsv
