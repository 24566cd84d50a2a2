#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/session/session.h"

#include <QFontMetrics>
#include <QGraphicsBlurEffect>
#include <QGraphicsLineItem>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QLineF>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSettings>
#include <QToolTip>
#include <QtDebug>

#include <cmath>
#include <memory>

namespace Qsv {

TopologyScene::TopologyScene(qreal x, qreal y, qreal width, qreal height, TopologyView* view)
    : QGraphicsScene(x, y, width, height, view)
    , _view(view)
{
    // The index makes paints and hit tests cost what they touch, not the scene's size. Its
    // depth is fixed from the scene rect: left to Qt, it is chosen once from the item count
    // at the first query and never again, and its leaves are far smaller than an entity.
    setBspTreeDepth(indexDepthFor(sceneRect()));
    connect(this, &QGraphicsScene::sceneRectChanged, this, &TopologyScene::_sceneRectChangedSlot);
}

int TopologyScene::indexDepthFor(const QRectF& rect)
{
    constexpr qreal leafArea = 256.0 * 256.0;
    const qreal area = qMax<qreal>(rect.width(), 1) * qMax<qreal>(rect.height(), 1);
    return qBound(4, int(std::ceil(std::log2(qMax<qreal>(area / leafArea, 1)))), 16);
}

void TopologyScene::_sceneRectChangedSlot(const QRectF& rect)
{
    if (itemIndexMethod() == BspTreeIndex)
        setBspTreeDepth(indexDepthFor(rect));
}

void TopologyScene::beginFilling()
{
    // Each item added, plugged or moved while the index waits to take it in searched the
    // list of such items: filling a topology grew with the square of its items.
    if (_filling++ == 0)
        setItemIndexMethod(NoIndex);
}

void TopologyScene::endFilling()
{
    if (_filling <= 0 || --_filling > 0)
        return;
    _indexItems();
}

void TopologyScene::_indexItems()
{
    setItemIndexMethod(BspTreeIndex);
    setBspTreeDepth(indexDepthFor(sceneRect()));
    // A new index learns the scene rect only from this signal: without it every item
    // would sit in one leaf.
    Q_EMIT sceneRectChanged(sceneRect());
}

TopologyScene::~TopologyScene()
{
    // The followed jobs are children of the job manager: they go with their overlays.
    for (const QPointer<QsmClient::Job>& job : qAsConst(_cloneJobs))
        delete job.data();
    _cloneJobs.clear();
    // While this scene is still whole: the items' destructors ask it. The view may be
    // gone already (it owns the scene).
    _view = nullptr;
    deleteAllItems();
}

void TopologyScene::displayCloneGraphic(qint64 entryId, int jobId, QPoint position)
{
    if (jobId == 0) {
        qCritical().noquote() << tr("Could not load clone job with ID '%1', for entity '%2'").arg(jobId).arg(entryId);
        return;
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::JobManager* jobs = session ? session->jobManager() : nullptr;
    if (!jobs) {
        qCritical().noquote() << tr("Could not load clone job with ID '%1', for entity '%2'").arg(jobId).arg(entryId);
        return;
    }
    _pendingClones.insert(jobId, qMakePair(position, entryId));
    // The scene may be gone (its topology closed) when the job loads: the job is then
    // freed here, as it is when the request failed.
    jobs->getJob(jobId, [scene = QPointer<TopologyScene>(this), jobId](QsmClient::Job* job) {
        if (!scene) {
            if (job)
                job->deleteLater();
            return;
        }
        if (!job) {
            scene->_pendingClones.remove(jobId);
            return;
        }
        scene->_getJobCb(job);
    });
}

void TopologyScene::_getJobCb(QsmClient::Job* job)
{
    const int jobId = job->getId();
    // Not awaited any more: the scene's items were all deleted meanwhile.
    if (!_pendingClones.contains(jobId)) {
        job->deleteLater();
        return;
    }
    const QPair<QPoint, qint64> request = _pendingClones.take(jobId);
    if (job->getProgress() == 1.0 || !job->isRunning() || _cloneBusyItems.contains(jobId)) {
        job->deleteLater();
        return;
    }
    QSettings settings;
    settings.setIniCodec("UTF-8");
    const int mode = settings.value(QStringLiteral("Topology/ElideMode"), 0).toInt();
    Qt::TextElideMode elide = Qt::ElideLeft;
    if (mode == Qt::ElideRight || mode == Qt::ElideMiddle || mode == Qt::ElideNone)
        elide = static_cast<Qt::TextElideMode>(mode);

    auto* busy = new LibrSvgItem(GRAPHIC_BUSY);
    _cloneBusyItems.insert(jobId, busy);
    _cloneJobs.insert(jobId, job);
    addItem(busy);
    busy->setPos(request.first);
    const QRectF busyRect = busy->boundingRect();
    const int limit = static_cast<int>(3 * busyRect.width());

    // The entry may have left the catalog meanwhile: the overlay then shows no name.
    QString name;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    if (QsmClient::EntityEntry* entry = catalog ? catalog->entityEntryById(request.second) : nullptr)
        name = entry->getShortName();
    // Plain text: the name is the user's, never markup.
    auto* text = new QGraphicsTextItem();
    const QString shown = QFontMetrics(font()).elidedText(name, elide, limit);
    text->setPlainText(shown);
    if (shown != name)
        text->setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>").arg(name.toHtmlEscaped()));
    _cloneNameItems.insert(jobId, text);
    addItem(text);
    text->setPos(static_cast<int>(request.first.x() - 0.5 * busyRect.width()),
                 static_cast<int>(request.first.y() + busyRect.height() + 5));

    connect(job, &QsmClient::Job::progressUpdated, this, &TopologyScene::_cloneJobProgressChangedSlot);
    connect(job, &QsmClient::Job::finished, this, &TopologyScene::_cloneJobCancelledSlot);
}

void TopologyScene::_cloneJobProgressChangedSlot(int jobId, double progress)
{
    if (progress == 1.0)
        _cloneJobCancelledSlot(jobId);
}

void TopologyScene::_cloneJobCancelledSlot(int jobId)
{
    // Deleted later: the job may be emitting the signal that brought us here.
    if (QsmClient::Job* job = _cloneJobs.take(jobId).data()) {
        job->disconnect(this);
        job->deleteLater();
    }
    delete _cloneBusyItems.take(jobId);
    delete _cloneNameItems.take(jobId);
}

EntityGraphics* TopologyScene::entityAt(QGraphicsItem* item)
{
    if (!item)
        return nullptr;
    // One level only: a child of an entity item stands for it, a grandchild does not.
    return dynamic_cast<EntityGraphics*>(item->parentItem() ? item->parentItem() : item);
}

void TopologyScene::paintItems(QPainter* painter, QVector<QGraphicsItem*>& items, QWidget* viewport)
{
    if (!items.isEmpty())
        drawItems(painter, items.size(), items.data(), nullptr, viewport);
}

void TopologyScene::selectAllItems()
{
    // By bounding rects: every item lies in the scene rect, and testing each one's shape
    // against it (a wire's is a stroked path) made select-all grow faster than the
    // topology.
    QPainterPath path;
    path.addRect(sceneRect());
    setSelectionArea(path, Qt::IntersectsItemBoundingRect, QTransform());
}

void TopologyScene::_forgetItems()
{
    if (_wireLine) {
        _wireLine = nullptr;
        removeEventFilter(this);
    }
    for (const QPointer<QsmClient::Job>& job : qAsConst(_cloneJobs)) {
        if (job) {
            job->disconnect(this);
            job->deleteLater();
        }
    }
    _cloneJobs.clear();
    _cloneBusyItems.clear();
    _cloneNameItems.clear();
    _pendingClones.clear();
    if (_view)
        _view->forgetItems();
}

void TopologyScene::deleteAllItems()
{
    _forgetItems();
    const QScopedValueRollback<bool> deleting(_deletingAll, true);
    // clear() empties the index first and deletes from the front of the top-level list,
    // so no item's removal searches for it.
    clear();
}

void TopologyScene::dismantle(QList<QGraphicsItem*> items)
{
    _forgetItems();
    _view = nullptr;
    _deletingAll = true;
    _dismantled = true;
    // Nobody hears of the items leaving: the area and the view that listened are going.
    disconnect();
    blockSignals(true);
    setParent(nullptr);
    auto left = std::make_shared<QList<QGraphicsItem*>>(std::move(items));
    QsmClient::Disposal::queue([scene = this, left, next = 0](const std::function<bool()>& spent) mutable {
        // A scene that no view shows updates no index and paints nothing while its items go;
        // in the order they were added, each leaves from the front of the scene's list.
        while (next < left->size()) {
            delete left->at(next++);
            if (spent())
                return false;
        }
        // What is left (items made meanwhile, markers) goes with the scene.
        delete scene;
        return true;
    });
}

void TopologyScene::startWireLine(QPointF scenePos)
{
    if (_wireLine) {
        removeItem(_wireLine);
        delete _wireLine;
        _wireLine = nullptr;
    }
    _wireLine = new QGraphicsLineItem(QLineF(scenePos, scenePos));
    const QColor color = _view ? _view->getWireColor() : QColor(Qt::black);
    _wireLine->setPen(QPen(QBrush(color), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    _wireLine->setZValue(1000);
    addItem(_wireLine);
    installEventFilter(this);
}

void TopologyScene::extendWireLineTo(QPointF scenePos)
{
    if (!_wireLine)
        return;
    QLineF line = _wireLine->line();
    line.setP2(scenePos);
    _wireLine->setLine(line);
    if (line.length() < MinimumWireLength) {
        if (!_wireLine->graphicsEffect())
            _wireLine->setGraphicsEffect(new QGraphicsBlurEffect);
    } else if (_wireLine->graphicsEffect()) {
        _wireLine->setGraphicsEffect(nullptr);
    }
}

EntityGraphics* TopologyScene::_entityUnder(const QPointF& point) const
{
    QList<QGraphicsItem*> under = items(point);
    if (!under.isEmpty() && under.first() == _wireLine)
        under.removeFirst();
    return under.isEmpty() ? nullptr : entityAt(under.first());
}

void TopologyScene::endWireLine()
{
    if (!_wireLine)
        return;
    const QLineF line = _wireLine->line();
    EntityGraphics* start = _entityUnder(line.p1());
    EntityGraphics* end = _entityUnder(line.p2());
    if (start && end) {
        if (start == end)
            _tellAtEnd(line.p2(), tr("A wire cannot join an entity to itself: end it on another entity."));
        else
            WireGraphics::tryToConnect(line.p1(), line.p2(), _view);
    } else if (line.length() >= MinimumWireLength && sceneRect().contains(line.p2())) {
        WireGraphics::tryToConnect(line.p1(), line.p2(), _view);
    }
    _finalizeDrawLine();
}

void TopologyScene::_tellAtEnd(const QPointF& point, const QString& text)
{
    // The user's own gesture refused: said once, where the pointer is, not as an error line.
    if (!_view)
        return;
    const QPoint at = _view->viewport()->mapToGlobal(_view->mapFromScene(point));
    QToolTip::showText(at, text, _view->viewport());
}

void TopologyScene::_finalizeDrawLine()
{
    removeItem(_wireLine);
    delete _wireLine;
    _wireLine = nullptr;
    removeEventFilter(this);
}

bool TopologyScene::event(QEvent* event)
{
    // A view leaving a scene in an active window deactivates it, which walks every item
    // in stacking order (a sort of the whole scene): a dismantled scene has nobody to tell.
    if (_dismantled && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        return true;
    return QGraphicsScene::event(event);
}

bool TopologyScene::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyRelease && _wireLine
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        _finalizeDrawLine();
        event->accept();
        return true;
    }
    return QGraphicsScene::eventFilter(watched, event);
}

} // namespace Qsv
