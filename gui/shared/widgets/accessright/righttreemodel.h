#pragma once
// The right tree of one subject on one catalog item, over a working copy of the item's
// access-control lists.

#include "common/helpers/rightslist.h"
#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QString>

namespace Strovex {
struct AccessControlList;
}

namespace QsmClient {
class ACLManager;
class CatalogItem;
} // namespace QsmClient

namespace Qsv {

class RightItem;
class RightTreeModelData;

// Shows the rights of one subject (subjectChanged) as check boxes and edits a copy of
// the item's list; it never writes into the item nor sends anything. Showing a subject
// changes nothing: only a toggle (setData) rewrites that subject's ACL, and then keeps
// every right of it that the tree does not show. A subject without ACL in the list gets
// one appended, seeded from its own rights or from the kind's default rights.
//
// Loading a subject without ACL waits for the master (getACL) while other events run;
// when that fails the kind's default rights are shown read-only and loadFailed() tells
// why. The catalog item must outlive the model. GUI thread only.
class CORVANELGUI_EXPORT RightTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    RightTreeModel(QsmClient::CatalogItem* item, QObject* parent);
    ~RightTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Toggles the check state for Qt::CheckStateRole (the value is not read).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QList<Strovex::AccessControlList> aclList() const;
    // Replaces the working list; the tree keeps showing what it showed.
    void resetACLs(const QList<Strovex::AccessControlList>& acls);
    QString subject() const;
    // True while the shown rights could not be read (nothing can be toggled).
    bool isReadOnly() const;

public Q_SLOTS:
    void subjectChanged(const QString& curSubject);
    // Drops every ACL of `subject` from the working list.
    void subjectRemoved(const QString& subject);

Q_SIGNALS:
    // Loading a subject failed; `message` is plain text.
    void loadFailed(QString message);

private:
    RightItem* _itemOf(const QModelIndex& index) const;
    void _addRight(const Qsm::Rights::Right& right, RightItem* parentItem, const QList<long long>& granted,
                   QList<RightItem*>* leaves);
    // Announces a change of every check box: one range per level of the tree.
    void _announceChecks(const QModelIndex& parent);
    // Writes the tree into the shown subject's ACL, keeping the rights the tree hides.
    void _updateACL();
    QList<long long> _treeRightIds() const;

    RightItem* _root;
    QPointer<QsmClient::ACLManager> _aclManager;
    QsmClient::CatalogItem* _item;
    RightTreeModelData* _data;
    QString _subject;
    bool _readOnly = false;
};

} // namespace Qsv
