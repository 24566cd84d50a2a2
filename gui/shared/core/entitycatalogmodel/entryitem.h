#pragma once
// The view-side face of one client catalog item (folder or entry): what a view shows of
// it per column and role, its cell flags, and validated edits of its four text columns.

#include "corvanelgui/corvanelgui_export.h"

#include <QModelIndex>
#include <QObject>
#include <QPixmap>
#include <QUuid>
#include <QVariant>

namespace QsmClient {
class CatalogItem;
}

namespace Qsv {

// Holds only the pointer: every answer is read from the catalog item at the call. The
// catalog item is not owned and must outlive this object. GUI thread only.
class CORVANELGUI_EXPORT EntryItem : public QObject
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 10,
        LockedRole,
        SavedRole,
        ValidRole,
        SyncStatusRole,
        SyncingRole,
        ModelRole,
        HasLinkedClonesRole,
        LinkedCloneRole,
    };
    static constexpr int ColumnCount = 5;

    EntryItem(QsmClient::CatalogItem* item, QObject* parent);
    ~EntryItem() override;

    QsmClient::CatalogItem* catalogItem() const { return _catalogItem; }

    qint64 getID() const;
    QString getShortName() const;
    QString getLongName() const;
    QString getDescription() const;
    QString getTagList() const;
    // Null for folders.
    QUuid getUUID() const;
    bool isLocked() const;
    bool isValid() const;
    bool isModel() const;
    bool isSaved() const;
    bool hasLinkedClones() const;
    bool isLinkedClone() const;
    int getSyncStatus() const;
    bool isSyncing() const;
    // Rich text; every value is escaped.
    QString getToolTip() const;

    virtual int columnCount() const;
    virtual Qt::ItemFlags flags(QModelIndex index) const;
    virtual QVariant data(int column, int role) const;
    // Only Qt::EditRole on columns 0 to 3; true when the validator stored a new value.
    // Changes the client-side item only.
    virtual bool setData(int column, const QVariant& value, int role);
    // The picture of column 0; none here.
    virtual QPixmap getPixmap() const;

private:
    QsmClient::CatalogItem* const _catalogItem;
};

} // namespace Qsv
