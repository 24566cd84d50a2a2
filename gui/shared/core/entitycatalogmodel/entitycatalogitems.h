#pragma once
// The nodes of the entity catalog tree: the account folder at the top, and the folder and
// entity entry nodes over the client catalog's items.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/entitycatalogmodel/entryitem.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include <QUuid>

#include <optional>

namespace QsmClient {
class CatalogItem;
class EntityEntry;
class FolderEntry;
} // namespace QsmClient

namespace Qsv {

// Node kinds (TreeModelItem::InternalTypeRole).
enum CatalogNodeType { RootNode = 0, AccountFolderNode = 1, FolderNode = 2, EntityNode = 3 };

// The single top node, standing for the whole catalog: a drop target only.
class CORVANELGUI_EXPORT VirtualFolderItem : public TreeModelItem
{
    Q_OBJECT
public:
    VirtualFolderItem(QString text, int columnCount, QObject* parent);

    int internalType() const override { return AccountFolderNode; }
    int columnCount() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(int column, int role) const override;

private:
    QString _text;
};

// A node over one catalog item; the item belongs to the catalog and must outlive the node.
// The entry answers are an embedded EntryItem's; this class adds the picture of column 0.
class CORVANELGUI_EXPORT TreeEntryItem : public TreeModelItem
{
    Q_OBJECT
public:
    TreeEntryItem(QsmClient::CatalogItem* item, QObject* parent);

    QsmClient::CatalogItem* catalogItem() const { return _entry.catalogItem(); }
    const EntryItem& entryItem() const { return _entry; }

    int columnCount() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(int column, int role) const override;
    // Changes the wrapped item only (the model uses it on a copy).
    bool setData(int column, const QVariant& value, int role) override;
    virtual QPixmap getPixmap() const;

private:
    EntryItem _entry;
};

class CORVANELGUI_EXPORT FolderItem : public TreeEntryItem
{
    Q_OBJECT
public:
    FolderItem(QsmClient::FolderEntry* folder, QObject* parent);

    int internalType() const override { return FolderNode; }
    QVariant internalSortValue() const override;
    QPixmap getPixmap() const override;
    qint64 getParentID() const;
};

class EntityItem : public TreeEntryItem
{
    Q_OBJECT
public:
    enum Role {
        EntryStatusRole = Qt::UserRole + 110,
        EntityStatusRole,
        SavedStateRole,
        UuidRole,
        BaseUuidRole,
    };

    EntityItem(QsmClient::EntityEntry* entity, QObject* parent);

    int internalType() const override { return EntityNode; }
    QVariant internalSortValue() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(int column, int role) const override;
    QPixmap getPixmap() const override;
    QUuid getUuid() const;
    // The base of a linked clone; empty for every other entry.
    std::optional<QUuid> getBaseUuid() const;

private:
    int _entryStatus() const;
    // The short name with the state of a running operation (cloning, creation, ...).
    QString _displayName() const;
};

} // namespace Qsv
