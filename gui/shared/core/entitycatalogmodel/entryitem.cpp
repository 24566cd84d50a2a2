/*
 * Turns a view's request for a column and role into a getter call on the catalog item, and a cell
 * edit into a call to one of that item's validators. The getters answer a null item with an empty,
 * zero or false value, so data, flags and the tooltip need no null checks of their own. Facts that
 * only some item types have are reached through a cast, whose failure gives the same kind of
 * default. The sync status governs both the cell flags and the look of the text.
 */
#include "gui/shared/core/entitycatalogmodel/entryitem.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entry.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>

namespace Qsv {

namespace {

// The cast gives null both for a null item and for one that is not an entity entry, so callers
// need a single test to cover both.
QsmClient::EntityEntry* entityEntry(QsmClient::CatalogItem* item)
{
    return qobject_cast<QsmClient::EntityEntry*>(item);
}

} // namespace

EntryItem::EntryItem(QsmClient::CatalogItem* item, QObject* parent)
    : QObject(parent)
    , _catalogItem(item)
{}

EntryItem::~EntryItem() = default;

qint64 EntryItem::getID() const { return _catalogItem ? _catalogItem->getID() : 0; }

QString EntryItem::getShortName() const { return _catalogItem ? _catalogItem->getShortName() : QString(); }

QString EntryItem::getLongName() const { return _catalogItem ? _catalogItem->getLongName() : QString(); }

QString EntryItem::getDescription() const { return _catalogItem ? _catalogItem->getDescription() : QString(); }

QString EntryItem::getTagList() const { return _catalogItem ? _catalogItem->getTagList() : QString(); }

QUuid EntryItem::getUUID() const
{
    // Casts to Entry rather than EntityEntry, so the UUID does not depend on the item being an
    // entity entry.
    auto* entry = qobject_cast<QsmClient::Entry*>(_catalogItem);
    return entry ? entry->getUUID() : QUuid();
}

bool EntryItem::isLocked() const { return _catalogItem && _catalogItem->isLocked(); }

bool EntryItem::isValid() const { return _catalogItem && _catalogItem->isValid(); }

bool EntryItem::isModel() const { return _catalogItem && _catalogItem->isModel(); }

bool EntryItem::isSaved() const
{
    auto* entry = entityEntry(_catalogItem);
    return entry && entry->isSaved();
}

bool EntryItem::hasLinkedClones() const
{
    auto* entry = entityEntry(_catalogItem);
    return entry && entry->hasLinkedClones();
}

bool EntryItem::isLinkedClone() const
{
    auto* entry = entityEntry(_catalogItem);
    return entry && entry->isLinkedClone();
}

int EntryItem::getSyncStatus() const { return _catalogItem ? int(_catalogItem->getSyncStatus()) : 0; }

bool EntryItem::isSyncing() const { return _catalogItem && _catalogItem->isSyncing(); }

// The short name stands in when the long name is empty; empty description and tags leave out their
// line. Each part gets its value before it is appended, so a "%1" typed in a name is not taken as
// a placeholder by a later arg call.
QString EntryItem::getToolTip() const
{
    const QString longName = getLongName();
    const QString name = longName.isEmpty() ? getShortName() : longName;
    QString text = QCoreApplication::translate("QObject", "<b>Name:&nbsp;</b><i>%1</i>").arg(name.toHtmlEscaped());
    const QString description = getDescription();
    if (!description.isEmpty()) {
        text += QCoreApplication::translate("QObject", "<br/><b>Description:&nbsp;</b><i>%1</i>")
                    .arg(description.toHtmlEscaped());
    }
    const QString tags = getTagList();
    if (!tags.isEmpty()) {
        text += QCoreApplication::translate("QObject", "<br/><b>Tags:&nbsp;</b><i>%1</i>").arg(tags.toHtmlEscaped());
    }
    return text;
}

int EntryItem::columnCount() const { return ColumnCount; }

Qt::ItemFlags EntryItem::flags(QModelIndex index) const
{
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Returning here, before the drag, drop and edit flags are added, leaves a syncing item
    // selectable but nothing more.
    if (getSyncStatus() == QsmClient::Syncing) {
        return result;
    }
    if (index.column() == 0) {
        result |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    }
    // A lock withholds editing only: a locked item keeps drag and drop on column 0.
    if (!isLocked()) {
        result |= Qt::ItemIsEditable;
    }
    return result;
}

QVariant EntryItem::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case 0:
            return getShortName();
        case 1:
            return getLongName();
        case 2:
            return getDescription();
        case 3:
            return getTagList();
        case 4:
            // The UUID is display text only; an editor asking for column 4 gets an empty value.
            return role == Qt::DisplayRole ? QVariant(getUUID().toString(QUuid::WithoutBraces)) : QVariant();
        default:
            return {};
        }
    case Qt::DecorationRole:
        // getPixmap is virtual, so a subclass changes the icon by overriding it, without touching
        // data.
        return column == 0 ? QVariant(QIcon(getPixmap())) : QVariant();
    case Qt::ToolTipRole:
        return getToolTip();
    case Qt::FontRole: {
        QFont font;
        // Any status other than NotSyncing gives italics, and light gray text below; this test is
        // wider than the one in flags, which looks for Syncing alone.
        font.setItalic(getSyncStatus() != QsmClient::NotSyncing);
        return font;
    }
    case Qt::ForegroundRole:
        return getSyncStatus() != QsmClient::NotSyncing ? QVariant(QBrush(Qt::lightGray)) : QVariant();
    case IdRole:
        return getID();
    case LockedRole:
        return isLocked();
    case SavedRole:
        return isSaved();
    case ValidRole:
        return isValid();
    case SyncStatusRole:
        return getSyncStatus();
    case SyncingRole:
        return isSyncing();
    case ModelRole:
        return isModel();
    case HasLinkedClonesRole:
        return hasLinkedClones();
    case LinkedCloneRole:
        return isLinkedClone();
    default:
        return {};
    }
}

bool EntryItem::setData(int column, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !_catalogItem) {
        return false;
    }
    const QString text = value.toString();
    // The validators both check and store the text. Only Changed counts as success: for column 1,
    // any other result of validateLongName makes this return false, while column 4 returns false
    // without reaching a validator.
    QsmClient::ValidationResult result = QsmClient::Invalid;
    switch (column) {
    case 0:
        result = _catalogItem->validateShortName(text);
        break;
    case 1:
        result = _catalogItem->validateLongName(text);
        break;
    case 2:
        result = _catalogItem->validateDescription(text);
        break;
    case 3:
        result = _catalogItem->validateTagList(text);
        break;
    default:
        return false;
    }
    return result == QsmClient::Changed;
}

QPixmap EntryItem::getPixmap() const { return {}; }

} // namespace Qsv
