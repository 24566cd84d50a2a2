// Catalog entries dropped on the view: which drags it accepts, and where each dropped
// entry is asked for (the first at the drop point, the others on rings around it).

#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>

#include <cmath>

namespace Qsv {

namespace {

// Entity entries are records of this item type; folders have another.
constexpr qint32 DropEntityEntryType = 3;
// The box that every entry but the first keeps inside the scene.
constexpr int DropBoxSize = 256;

// Only drags of this process are taken: the flags in a payload are the catalog's hints,
// and another X11 client could write any.
bool dropFromThisProcess(const QDropEvent* event) { return event->source() != nullptr; }

// The override cursor for the time of one drop handling, on every way out.
struct DropCursor
{
    DropCursor() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~DropCursor() { QApplication::restoreOverrideCursor(); }
    DropCursor(const DropCursor&) = delete;
    DropCursor& operator=(const DropCursor&) = delete;
};

} // namespace

QStringList TopologyView::supportedMimeTypes()
{
    return {EntityCatalogModel::MimeEntry, EntityCatalogModel::MimeEntrySelection,
            EntityCatalogModel::MimeMixedSelection};
}

bool TopologyView::canHandleMimeData(const QMimeData* data, QString& type)
{
    if (!data)
        return false;
    for (const QString& candidate : supportedMimeTypes()) {
        if (data->hasFormat(candidate)) {
            type = candidate;
            return true;
        }
    }
    return false;
}

bool TopologyView::canHandleMimeData(const QMimeData* data)
{
    QString type;
    return canHandleMimeData(data, type);
}

bool TopologyView::canDragItem(const QMimeData* data, const QString& type) const
{
    QList<CatalogDragRecord> records;
    // A payload that does not read as records is refused.
    if (!data || !EntityCatalogModel::decodeRecords(data->data(type), &records))
        return false;
    for (const CatalogDragRecord& record : records) {
        if (!record.canDragToTopology)
            return false;
    }
    return true;
}

void TopologyView::dragEnterEvent(QDragEnterEvent* event)
{
    ZoomingView::dragEnterEvent(event);
    if (!event->isAccepted() && !items(roundedPos(event->posF())).isEmpty())
        return;
    if (dropFromThisProcess(event) && canHandleMimeData(event->mimeData()) && _isWriteable)
        event->accept();
}

void TopologyView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint pos = roundedPos(event->posF());
    if (!event->isAccepted() && !items(pos).isEmpty())
        return;
    QString type;
    const bool accepted = dropFromThisProcess(event) && canHandleMimeData(event->mimeData(), type) && scene()
        && sceneRect().contains(mapToScene(pos)) && _isWriteable && canDragItem(event->mimeData(), type);
    if (accepted)
        event->accept();
    else
        event->ignore();
}

void TopologyView::dropEvent(QDropEvent* event)
{
    const DropCursor cursor;
    ZoomingView::dropEvent(event);
    const QPoint pos = roundedPos(event->posF());
    if (!event->isAccepted() && !items(pos).isEmpty())
        return;
    QString type;
    if (dropFromThisProcess(event) && canHandleMimeData(event->mimeData(), type) && _isWriteable) {
        event->acceptProposedAction();
        setFocus(Qt::OtherFocusReason);
        QList<CatalogDragRecord> records;
        QList<qint64> identifiers;
        if (EntityCatalogModel::decodeRecords(event->mimeData()->data(type), &records)) {
            for (const CatalogDragRecord& record : records) {
                if (record.itemType == DropEntityEntryType)
                    identifiers << record.sourceID;
            }
        }
        _requestDroppedEntries(identifiers, mapToScene(pos).toPoint());
    }
    if (scene())
        scene()->clearSelection();
}

void TopologyView::_requestDroppedEntries(const QList<qint64>& identifiers, QPoint dropPoint)
{
    // An id listed twice is asked for once: the positions are keyed by id.
    QList<qint64> unique;
    for (qint64 id : identifiers) {
        if (!unique.contains(id))
            unique << id;
    }
    const QHash<qint64, QPoint> positions = _calculatePosition(unique, dropPoint);
    for (qint64 id : unique)
        Q_EMIT requestEntityCreation(id, positions.value(id));
}

QHash<qint64, QPoint> TopologyView::_calculatePosition(QList<qint64> identifiers, QPoint position) const
{
    QSettings settings;
    settings.setIniCodec("UTF-8");
    bool ok = false;
    double angle = settings.value(QStringLiteral("Topology/AngleForDroppingEntities"), DefaultDropAngle).toDouble(&ok);
    // 0 (which the settings page offers) would divide by zero, and a step outside one
    // turn means nothing.
    if (!ok || !(angle >= 1.0 && angle <= 360.0))
        angle = DefaultDropAngle;
    int radius = settings.value(QStringLiteral("Topology/RadiusForDroppingEntities"), DefaultDropRadius).toInt(&ok);
    // The settings page's range: 0 would stack the entries, a negative radius mirror them.
    if (!ok || radius < MinDropRadius || radius > MaxDropRadius)
        radius = DefaultDropRadius;
    double step = angle * M_PI / 180.0;
    int perRing = static_cast<int>(360.0 / angle);

    QHash<qint64, QPoint> positions;
    if (identifiers.isEmpty())
        return positions;
    positions.insert(identifiers.takeFirst(), position);
    const QRect box(0, 0, DropBoxSize, DropBoxSize);
    int ringRadius = radius;
    int j = 0;
    for (int i = 0; i < identifiers.size(); ++i, ++j) {
        if (j != 0 && j % perRing == 0) {
            step /= 2;
            perRing *= 2;
            j = 0;
            ringRadius += radius;
        }
        const double at = i * step;
        const QPoint point(static_cast<int>(position.x() + std::cos(at) * ringRadius),
                           static_cast<int>(position.y() + std::sin(at) * ringRadius));
        positions.insert(identifiers.at(i), _validateItemPosition(point, box));
    }
    return positions;
}

QPoint TopologyView::_validateItemPosition(QPoint position, const QRect& rect) const
{
    if (!scene())
        return position;
    const QRectF s = sceneRect();
    int x = position.x();
    int y = position.y();
    if (x > s.x() + s.width() - rect.width())
        x = static_cast<int>(s.x() + s.width() - rect.width());
    if (y > s.y() + s.height() - rect.height())
        y = static_cast<int>(s.y() + s.height() - rect.height());
    if (s.x() > x)
        x = static_cast<int>(s.x());
    if (s.y() > y)
        y = static_cast<int>(s.y());
    return QPoint(x, y);
}

} // namespace Qsv
