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
// access policies (asked of the master once, at construction, without a wait) can look
// at every grantee but change nothing; until the master answers, nothing can be changed
// and a line says the rights are being read (modifyRightKnown() comes with the answer;
// a failure leaves the editor locked and says why). A new grantee's own rights and
// whether a user grantee may open the item's folders are asked the same way. The item
// must outlive the widget. GUI thread only.
class CORVANELGUI_EXPORT AccessRightWidget : public QWidget
{
    Q_OBJECT

public:
    AccessRightWidget(QsmClient::CatalogItem* item, QWidget* parent);
    ~AccessRightWidget() override;

    QList<Strovex::AccessControlList> aclList() const;
    QsmClient::CatalogItem* catalogItem() const;
    // Whether the user may change the item's access policies: false until the master says so.
    bool mayModify() const;
    // True once the master answered whether the user may (or the question failed).
    bool isModifyRightKnown() const;
    // Shows and edits `list` in place of everything before.
    void resetACLs(const QList<Strovex::AccessControlList>& list);

Q_SIGNALS:
    // The master answered whether the user may change the item's access policies.
    void modifyRightKnown();

private:
    friend class AccessRightWidgetTest;

    void _select(QListWidgetItem* current);
    void _share();
    void _remove();
    void _refreshStates();
    // Says when the selected grantee, a user, may not open a folder above the item.
    void _showFolderVisibility(const QString& subject);
    // The line that says what is being read, or why the editor stays locked.
    void _showStatus();
    // A name shortened for a line of words, elided in its middle.
    QString _shortName(const QString& name) const;

    Ui_AccessRightWidget* _ui;
    QsmClient::CatalogItem* _item;
    bool _mayModify = false;
    bool _modifyKnown = false;
    // Why the manage right is not known, when the question failed.
    QString _modifyFailure;
    // Counts the folder questions: answers for an earlier grantee are dropped.
    quint64 _folderQuestion = 0;
    // The user grantee whose sight of the folders is being asked, while it is.
    QString _folderAsking;
    RightTreeModel* _rightModel;
    AccessRightSubjectModel* _subjectModel;
    QLabel* _folderVisibilityL = nullptr;
    QLabel* _statusL = nullptr;
};

} // namespace Qsv
