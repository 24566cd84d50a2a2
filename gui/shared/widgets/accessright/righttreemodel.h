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
// A subject without ACL is shown at once with the kind's default rights, read-only, and
// joins the list with them while its own rights are read from the master (getACL,
// without a wait): loadEnded() comes with the answer, which may reseed the tree and the
// new ACL. When the read fails the new ACL leaves the list again, the defaults stay
// read-only and loadFailed() tells why. Showing another subject, removing this one or a
// reset drops an answer still to come. The catalog item must outlive the model. GUI
// thread only.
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
    // True while the shown rights could not be read, or are being read (nothing can be
    // toggled).
    bool isReadOnly() const;
    // True while the shown subject's own rights are being read.
    bool isLoading() const;

public Q_SLOTS:
    void subjectChanged(const QString& curSubject);
    // Drops every ACL of `subject` from the working list.
    void subjectRemoved(const QString& subject);

Q_SIGNALS:
    // Loading a subject failed; `message` is plain text.
    void loadFailed(QString message);
    // The shown subject's own rights came, or failed (after loadFailed).
    void loadEnded();

private:
    RightItem* _itemOf(const QModelIndex& index) const;
    void _addRight(const Qsm::Rights::Right& right, RightItem* parentItem, const QList<long long>& granted,
                   QList<RightItem*>* leaves);
    // Announces a change of every check box: one range per level of the tree.
    void _announceChecks(const QModelIndex& parent);
    // Writes the tree into the shown subject's ACL, keeping the rights the tree hides.
    void _updateACL();
    QList<long long> _treeRightIds() const;
    // Shows `granted` for the current subject in a new tree.
    void _showTree(const QList<long long>& granted);
    // The answer of the read of `subject`'s own rights: `reseed` (when not empty) replaces the
    // defaults shown.
    void _ownRightsRead(const QString& subject, const QList<long long>& reseed, const QString& failure);

    RightItem* _root;
    QPointer<QsmClient::ACLManager> _aclManager;
    QsmClient::CatalogItem* _item;
    RightTreeModelData* _data;
    QString _subject;
    bool _readOnly = false;
    bool _loading = false;
    // Counts the subjects shown: an answer for an earlier one is dropped.
    quint64 _shown = 0;
};

} // namespace Qsv
