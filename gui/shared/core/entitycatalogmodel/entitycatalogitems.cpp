/*
 * Answers what a tree view asks about the nodes of the entity catalog: text, picture, flags and
 * sort value. VirtualFolderItem holds its own text, while the entry nodes wrap a catalog item in
 * an EntryItem and ask it first, with TreeModelItem answering what it leaves open. FolderItem and
 * EntityItem refine that chain by overriding virtual methods, so the shared data() picks up their
 * pictures. The state of an entry, such as cloning or a lock, is read on request and not stored in
 * the node.
 */
#include "gui/shared/core/entitycatalogmodel/entitycatalogitems.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSize>

namespace Qsv {

namespace {

// Lock types of the master (catalog lock enumeration) that show a state text.
constexpr int LockExporting = 3;
constexpr int LockCreating = 5;
constexpr int LockMoving = 6;

} // namespace

// ---- VirtualFolderItem ----

VirtualFolderItem::VirtualFolderItem(QString text, int columnCount, QObject* parent)
    : TreeModelItem(columnCount, parent)
    , _text(std::move(text))
{}

// Once attached, the node follows its parent's column count; until then the base class answers.
int VirtualFolderItem::columnCount() const
{
    return parentItem() ? parentItem()->columnCount() : TreeModelItem::columnCount();
}

Qt::ItemFlags VirtualFolderItem::flags(const QModelIndex&) const
{
    // Neither draggable nor editable, so the account folder cannot be moved or renamed. It still
    // accepts drops, which is how an item gets back to the top level.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
}

QVariant VirtualFolderItem::data(int column, int role) const
{
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        return _text;
    }
    if (role == Qt::SizeHintRole) {
        return QSize(20, 20);
    }
    return TreeModelItem::data(column, role);
}

// ---- TreeEntryItem ----

TreeEntryItem::TreeEntryItem(QsmClient::CatalogItem* item, QObject* parent)
    : TreeModelItem(EntryItem::ColumnCount, parent)
    , _entry(item, nullptr)
{}

int TreeEntryItem::columnCount() const { return _entry.columnCount(); }

Qt::ItemFlags TreeEntryItem::flags(const QModelIndex& index) const { return _entry.flags(index); }

QVariant TreeEntryItem::data(int column, int role) const
{
    // getPixmap() is virtual, so folders and entities supply their own picture here. The other
    // columns get an empty value at once, without asking the entry.
    if (role == Qt::DecorationRole) {
        return column == 0 ? QVariant(QIcon(getPixmap())) : QVariant();
    }
    const QVariant answer = _entry.data(column, role);
    // An invalid answer means that the entry does not know the role; the tree node then gets its
    // turn.
    return answer.isValid() ? answer : TreeModelItem::data(column, role);
}

bool TreeEntryItem::setData(int column, const QVariant& value, int role) { return _entry.setData(column, value, role); }

QPixmap TreeEntryItem::getPixmap() const { return _entry.getPixmap(); }

// ---- FolderItem ----

FolderItem::FolderItem(QsmClient::FolderEntry* folder, QObject* parent)
    : TreeEntryItem(folder, parent)
{}

// The leading digits group the nodes when compared as text: "100Zeta" comes before EntityItem's
// "200Alpha", so folders precede entities in ascending order.
QVariant FolderItem::internalSortValue() const { return QStringLiteral("100") + data(0, Qt::DisplayRole).toString(); }

QPixmap FolderItem::getPixmap() const { return getCachedPixmap(ICON_FOLDER); }

qint64 FolderItem::getParentID() const
{
    auto* folder = qobject_cast<QsmClient::FolderEntry*>(catalogItem());
    // 0 is also the parent ID of a top-level folder, so this result alone does not reveal a
    // missing entry.
    return folder ? folder->getParentID() : 0;
}

// ---- EntityItem ----

EntityItem::EntityItem(QsmClient::EntityEntry* entity, QObject* parent)
    : TreeEntryItem(entity, parent)
{}

// 0 means nothing special and is also the answer without an entity entry. With any other value
// flags() withdraws editing and dragging, and getPixmap() shows the unknown-item picture.
int EntityItem::_entryStatus() const
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(catalogItem());
    return entry ? static_cast<int>(entry->getStatus()) : 0;
}

QVariant EntityItem::internalSortValue() const { return QStringLiteral("200") + data(0, Qt::DisplayRole).toString(); }

Qt::ItemFlags EntityItem::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = TreeEntryItem::flags(index);
    if (index.column() == 0 && _entryStatus() != 0) {
        result &= ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    }
    return result;
}

QString EntityItem::_displayName() const
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(catalogItem());
    // Asks the base class on purpose: this class's data() calls _displayName() for column 0, so
    // asking it here would recurse without end.
    const QString name = TreeEntryItem::data(0, Qt::DisplayRole).toString();
    // data() has checked the entry before it calls this method, so the pointer is not tested
    // again. Cloning goes before a lock, and the percentage is cut, not rounded: a progress of
    // 0.426 appends "(42 %)".
    if (entry->isCloning()) {
        return QStringLiteral("%1 (%2 %)").arg(name).arg(int(entry->getCloneProgress() * 100.0));
    }
    if (entry->isLocked()) {
        switch (static_cast<int>(entry->lockType())) {
        case LockCreating:
            return QCoreApplication::translate("QObject", "%1 (Creating ...)").arg(name);
        case LockMoving:
            return QCoreApplication::translate("QObject", "%1 (Moving ...)").arg(name);
        case LockExporting:
            return QCoreApplication::translate("QObject", "%1 (Exporting ...)").arg(name);
        // Other lock types leave the name without a suffix.
        default:
            break;
        }
    }
    return name;
}

QVariant EntityItem::data(int column, int role) const
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(catalogItem());
    // BaseUuidRole is the last of this class's roles (Qt::UserRole + 114). A new role with a
    // higher value would be sent to the base class here and never reach the switch, unless this
    // bound moves too.
    if (!entry || role > BaseUuidRole) {
        return TreeEntryItem::data(column, role);
    }
    switch (role) {
    case EntryStatusRole:
        return _entryStatus();
    case EntityStatusRole:
        return entry->isUsedAsEntity() ? QVariant(static_cast<int>(entry->getEntityStatus())) : QVariant();
    case SavedStateRole:
        return entry->isSaved();
    case UuidRole:
        return entry->getUUID();
    case BaseUuidRole:
        // A caller asking by role gets a null QUuid where getBaseUuid() has no value.
        return getBaseUuid().value_or(QUuid());
    case EntryItem::HasLinkedClonesRole:
        return entry->hasLinkedClones();
    case EntryItem::LinkedCloneRole:
        return entry->isLinkedClone();
    case Qt::ToolTipRole: {
        QString text = TreeEntryItem::data(column, role).toString();
        if (_entryStatus() == 1) {
            text += QCoreApplication::translate("QObject",
                                                "\n<br/><b>Problem:&nbsp;</b><i>There is an UUID conflict</i>");
        }
        return text;
    }
    case Qt::DisplayRole:
        return column == 0 ? QVariant(_displayName()) : TreeEntryItem::data(column, role);
    default:
        return TreeEntryItem::data(column, role);
    }
}

QPixmap EntityItem::getPixmap() const
{
    if (_entryStatus() != 0) {
        return getCachedPixmap(ICON_UNKNOWN_CATALOGITEM);
    }
    return Resources::getEntryPixmap(catalogItem());
}

QUuid EntityItem::getUuid() const
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(catalogItem());
    return entry ? entry->getUUID() : QUuid();
}

std::optional<QUuid> EntityItem::getBaseUuid() const
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(catalogItem());
    // The cast fails for entries that are not domains, so these take the same way out as domains
    // that are no linked clone.
    if (!domain || !domain->isLinkedClone()) {
        return std::nullopt;
    }
    return domain->getBaseUuid();
}

} // namespace Qsv
