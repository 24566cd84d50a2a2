#pragma once
// The editor of one catalog item's access-control lists: grantees with Share and
// Remove on the left, the selected grantee's right tree on the right.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListWidgetItem;
class Ui_AccessRightWidget;

namespace Strovex {
struct AccessControlList;
}

namespace QsmClient {
class CatalogItem;
}

namespace Qsv {

class AccessRightSubjectModel;
class RightTreeModel;

// Edits a copy of the item's list, read once at construction; never writes into the item
// nor sends anything: the owner reads aclList(). A user who may not manage the item's
// access policies (asked of the master once, at construction) can look at every
// grantee but change nothing. The item must outlive the widget. GUI thread only;
// building the widget and showing a new grantee wait for the master while other events
// run.
class CORVANELGUI_EXPORT AccessRightWidget : public QWidget
{
    Q_OBJECT

public:
    AccessRightWidget(QsmClient::CatalogItem* item, QWidget* parent);
    ~AccessRightWidget() override;

    QList<Strovex::AccessControlList> aclList() const;
    QsmClient::CatalogItem* catalogItem() const;
    // Whether the user may change the item's access policies.
    bool mayModify() const;
    // Shows and edits `list` in place of everything before.
    void resetACLs(const QList<Strovex::AccessControlList>& list);

private:
    friend class AccessRightWidgetTest;

    void _select(QListWidgetItem* current);
    void _share();
    void _remove();
    void _refreshStates();
    // Says when the selected grantee, a user, may not open a folder above the item.
    void _showFolderVisibility(const QString& subject);

    Ui_AccessRightWidget* _ui;
    QsmClient::CatalogItem* _item;
    bool _mayModify = false;
    RightTreeModel* _rightModel;
    AccessRightSubjectModel* _subjectModel;
    QLabel* _folderVisibilityL = nullptr;
};

} // namespace Qsv
