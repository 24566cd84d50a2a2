#pragma once
// Edits the access-control lists of one or several catalog items, one tab each.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QVector>

class Ui_AccessRightDialog;

namespace QsmClient {
class CatalogItem;
}

namespace Qsv {

class AccessRightWidget;

// One access-right widget per item, in the vector's order, labelled with the item's short
// name. "Apply to all" copies the current tab's lists to every other tab the user may
// change (translated between folders and entries); tabs the user may not change keep
// theirs, and the button is disabled when no other tab would take the copy (as long as
// the master has not said, a tab takes none). OK stores each changed list into its item
// (validateACLList) and is Accepted only when some list changed and none was refused; it
// sends nothing: the opener sends the items' lists. The items are not owned and must outlive the dialog. GUI thread only.
class CORVANELGUI_EXPORT AccessRightDialog : public QDialog
{
    Q_OBJECT

public:
    AccessRightDialog(QVector<QsmClient::CatalogItem*> items, QWidget* parent);
    ~AccessRightDialog() override;

    AccessRightWidget* tab(int index) const;

public Q_SLOTS:
    void accept() override;

private:
    void _applyToAll();
    // Enabled while another tab takes the copy.
    void _refreshApplyToAll();

    Ui_AccessRightDialog* _ui;
    QVector<QsmClient::CatalogItem*> _items;
};

} // namespace Qsv
