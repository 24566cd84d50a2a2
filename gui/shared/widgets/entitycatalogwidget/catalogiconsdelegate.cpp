/*
 * Draws the state pictures of a catalog row inward from the right edge of column 0 and leaves the
 * rest of the cell to the standard delegate. Painting is a chain: each picture takes a strip off
 * the option's rectangle and returns a narrower option for the next. extraIconsCount() gates that
 * chain and widens the size hint. The busy picture takes its frame number from _frames, which
 * transactionStarted() fills and timerEvent() advances, asking for a repaint through
 * requestUpdate() until the item stops synchronising.
 */
#include "gui/shared/widgets/entitycatalogwidget/catalogiconsdelegate.h"

#include "gui/shared/core/entitycatalogmodel/entitycatalogitems.h"
#include "gui/shared/resources.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace Qsv {

namespace {

bool roleTrue(const QModelIndex& index, int role)
{
    const QVariant value = index.data(role);
    return value.isValid() && value.toBool();
}

} // namespace

CatalogIconsDelegate::CatalogIconsDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    _lock = getCachedPixmap(ICON_LOCKED);
    _busyStrip = getCachedPixmap(ANIMATION_BUSY);
    _saved = getCachedPixmap(GRAPHIC_SUSPENDED_UNDEFINED);
    _fallback = getCachedPixmap(ICON_UNKNOWN_CATALOGITEM);
    _linkParent = getCachedPixmap(ICON_LINKED_PARENT);
    _linkChild = getCachedPixmap(ICON_LINKED_CHILD);
    _statusPixmaps = {
        {1, getCachedPixmap(ICON_UNDEFINED)},    {2, getCachedPixmap(ICON_DEFINED)}, {3, getCachedPixmap(ICON_STARTED)},
        {4, getCachedPixmap(GRAPHIC_BUSY)},      {5, getCachedPixmap(ICON_PAUSED)},  {6, getCachedPixmap(ICON_SAVED)},
        {7, getCachedPixmap(ICON_PM_SUSPENDED)},
    };
}

CatalogIconsDelegate::~CatalogIconsDelegate() = default;

// Lock and saved state exclude each other, as in paint(). A locked item with a valid run state
// that is also synchronising gives 2 + 1 = 3; a saved, unlocked linked clone gives 1 + 1 = 2.
int CatalogIconsDelegate::extraIconsCount(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() != 0) {
        return 0;
    }
    int count = 0;
    if (roleTrue(index, EntryItem::LockedRole)) {
        count = 1 + (index.data(EntityItem::EntityStatusRole).isValid() ? 1 : 0);
    } else if (roleTrue(index, EntityItem::SavedStateRole)) {
        count = 1;
    }
    if (roleTrue(index, EntryItem::SyncingRole)) {
        ++count;
    }
    if (index.data(EntryItem::HasLinkedClonesRole).toInt() != 0) {
        ++count;
    }
    if (roleTrue(index, EntryItem::LinkedCloneRole)) {
        ++count;
    }
    if (index.data(EntityItem::EntryStatusRole).toInt() != 0) {
        ++count;
    }
    return count;
}

// The strip stacks its frames downwards: frame 3 at size 32 starts at y = 96, and the last of the
// 15 frames covers y 448 to 479.
QPixmap CatalogIconsDelegate::extractFrameFromPixmap(QPixmap strip, int frame, int frameSize) const
{
    return strip.copy(0, frame * frameSize, frameSize, frameSize);
}

QStyleOptionViewItem CatalogIconsDelegate::paintExtraPixmap(QPixmap pixmap, QPainter* painter,
                                                            const QStyleOptionViewItem& option,
                                                            const QModelIndex& index) const
{
    const QPixmap scaled = pixmap.isNull() ? pixmap : pixmap.scaledToHeight(PictureHeight, Qt::SmoothTransformation);
    const int w = scaled.width();
    // QRect::right() is left + width - 1, hence the + 1. In a cell at x 0, 200 wide, a 14 pixel
    // picture starts at 186; the later adjust makes the filled strip 16 wide, so the next picture
    // works in a width of 184.
    QRect cell(option.rect.right() + 1 - w, option.rect.top(), w, option.rect.height());
    const QPoint origin = QStyle::alignedRect(option.direction, option.decorationAlignment, scaled.size(), cell)
                              .topLeft();
    cell.adjust(-1, 0, 1, 0);
    if (option.showDecorationSelected && (option.state & QStyle::State_Selected)) {
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : !(option.state & QStyle::State_Active)                               ? QPalette::Inactive
                                                                                   : QPalette::Active;
        painter->fillRect(cell, option.palette.brush(group, QPalette::Highlight));
    } else {
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QBrush>()) {
            painter->fillRect(cell, qvariant_cast<QBrush>(background));
        }
    }
    if (!scaled.isNull()) {
        painter->drawPixmap(origin, scaled);
    }
    QStyleOptionViewItem rest(option);
    rest.rect.setWidth(option.rect.width() - cell.width());
    return rest;
}

void CatalogIconsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem working(option);
    if (extraIconsCount(index) > 0) {
        const bool locked = roleTrue(index, EntryItem::LockedRole);
        if (locked) {
            working = paintExtraPixmap(_lock, painter, working, index);
            const QVariant status = index.data(EntityItem::EntityStatusRole);
            if (status.isValid()) {
                // Only the low byte chooses the picture: 259 & 0xFF is 3 and gives ICON_STARTED. A
                // value without an entry in the table, such as 0, gets the fallback.
                working = paintExtraPixmap(_statusPixmaps.value(status.toInt() & 0xFF, _fallback), painter, working,
                                           index);
            }
        } else if (roleTrue(index, EntityItem::SavedStateRole)) {
            working = paintExtraPixmap(_saved, painter, working, index);
        }
        const QVariant entryStatus = index.data(EntityItem::EntryStatusRole);
        if (entryStatus.isValid() && (entryStatus.toInt() & 0xFF) == 1) {
            working = paintExtraPixmap(QPixmap(ICON_ENTITY_UUID_CONFLICT), painter, working, index);
        }
        if (roleTrue(index, EntryItem::SyncingRole)) {
            const int frame = _frames.value(QPersistentModelIndex(index), 0);
            working = paintExtraPixmap(extractFrameFromPixmap(_busyStrip, frame, FrameSize), painter, working, index);
        }
        if (roleTrue(index, EntryItem::HasLinkedClonesRole)) {
            working = paintExtraPixmap(_linkParent, painter, working, index);
        }
        if (roleTrue(index, EntryItem::LinkedCloneRole)) {
            working = paintExtraPixmap(_linkChild, painter, working, index);
        }
    }
    QStyledItemDelegate::paint(painter, working, index);
}

QSize CatalogIconsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    const int count = extraIconsCount(index);
    if (count > 0) {
        hint.rwidth() += count * option.decorationSize.width();
    }
    return hint;
}

void CatalogIconsDelegate::transactionStarted(QPersistentModelIndex index)
{
    // A second transaction on the same item replaces its entry and restarts the animation at frame
    // 0. One timer serves all items, so it is started only if none runs.
    _frames.insert(index, 0);
    if (_timerId == -1) {
        _timerId = startTimer(TickMs, Qt::CoarseTimer);
    }
}

void CatalogIconsDelegate::stopTimer()
{
    // The entries in _frames stay. The next transactionStarted() restarts the timer, and its first
    // tick drops those that no longer synchronise.
    if (_timerId != -1) {
        killTimer(_timerId);
        _timerId = -1;
    }
}

void CatalogIconsDelegate::timerEvent(QTimerEvent*)
{
    for (auto it = _frames.begin(); it != _frames.end();) {
        it.value() = it.value() == FrameCount - 1 ? 0 : it.value() + 1;
        const QPersistentModelIndex index = it.key();
        // The repaint is requested before the entry may be erased, so the cell is drawn once more
        // after synchronising ends and loses its busy picture. Slots connected here must not
        // change _frames, because the loop still holds an iterator into it.
        Q_EMIT requestUpdate(index);
        const QVariant syncing = index.data(EntryItem::SyncingRole);
        if (!syncing.isValid() || !syncing.toBool()) {
            it = _frames.erase(it);
        } else {
            ++it;
        }
    }
    if (_frames.isEmpty()) {
        stopTimer();
    }
}

} // namespace Qsv
