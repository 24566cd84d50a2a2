#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/graphicsitems/graphicsfactory.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/vanehub/entityconsole.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologyviewarea/linktext.h"
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/topology/topology.h"
#include "ui_topologyviewarea.h"

#include "common/slice/entities/entity.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"

#include <QBuffer>
#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace Qsv {

namespace {

// A load shorter than this shows no progress line; a longer one says so well within half a
// second.
constexpr int progressDelayMs = 250;
// One drawing pass's time: with the replies' pass and a repaint, a turn of the event loop
// stays within the GUI's 50 ms.
constexpr qint64 drawingPassMs = 20;
constexpr int drawingPassFloor = 32;

} // namespace

TopologyViewArea::TopologyViewArea(QsmClient::Topology* topology, QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_TopologyViewArea)
    , _topology(topology)
{
    const QString presetName = objectName();
    _ui->setupUi(this);
    if (!presetName.isEmpty())
        setObjectName(presetName);
    _contentModel = new TopologyContentModel(this, this);
    _updateLayout(topology->layout(), true);

    TopologyView* view = _ui->graphicsView;
    connect(topology, &QsmClient::Topology::contentLoaded, this, &TopologyViewArea::_contentLoadedSlot);
    connect(topology, &QsmClient::Topology::contentProgress, this, &TopologyViewArea::_contentProgressSlot);
    connect(topology, &QsmClient::Topology::topologyChanged, this, &TopologyViewArea::_topologyChangedSlot);
    connect(topology, &QsmClient::Topology::topologyLayoutChanged, this, &TopologyViewArea::_topologyLayoutChangedSlot);
    connect(topology, &QsmClient::Topology::topologyLayoutOptionsChanged, this,
            &TopologyViewArea::_topologyLayoutOptionsChangedSlot);
    connect(topology, &QsmClient::Topology::entityCreated, this, &TopologyViewArea::_entityCreatedSlot);
    connect(topology, &QsmClient::Topology::entityEntryChanged, this, &TopologyViewArea::_entityEntryChangedSlot);
    connect(topology, &QsmClient::Topology::entityStatusChanged, this, &TopologyViewArea::_entityStatusChangedSlot);
    connect(topology, &QsmClient::Topology::entityRefreshed, this, &TopologyViewArea::_entityRefreshedSlot);
    // The area forgets the item before anyone hears of the removal, and the view drops a
    // pending move of it last.
    connect(topology, &QsmClient::Topology::entityRemoved, this, &TopologyViewArea::_entityRemovedSlot,
            Qt::DirectConnection);
    connect(topology, &QsmClient::Topology::entityRemoved, this, &TopologyViewArea::entityRemoved, Qt::DirectConnection);
    connect(topology, &QsmClient::Topology::entityRemoved, view, &TopologyView::_checkDeleted, Qt::DirectConnection);
    connect(topology, &QsmClient::Topology::wireCreated, this, &TopologyViewArea::wireCreatedSlot);
    connect(topology, &QsmClient::Topology::wireRemoved, this, &TopologyViewArea::_wireRemovedSlot);
    connect(topology, &QsmClient::Topology::entityCreationFailed, this, &TopologyViewArea::_entityCreationFailedSlot);
    connect(topology, &QsmClient::Topology::entityPlugged, this, &TopologyViewArea::_entityPluggedSlot);
    connect(topology, &QsmClient::Topology::entityUnplugged, this, &TopologyViewArea::_entityUnpluggedSlot);

    _zoomPreview = new ZoomPreviewView(this);
    _zoomPreview->setLinkedView(view);

    connect(view, &ZoomingView::zoomValueChanged, this, &TopologyViewArea::zoomValueChanged);
    connect(view, &TopologyView::contextMenuRequested, this, &TopologyViewArea::contextMenuRequested);
    connect(view, &TopologyView::requestEntityCreation, this, &TopologyViewArea::_requestEntitySlot);
    connect(view, &TopologyView::requestWireEntityItem, this, &TopologyViewArea::_requestWireEntitySlot);
    connect(view, &TopologyView::wirePluggingRequested, this, &TopologyViewArea::_wirePluggingRequestedSlot);

    if (RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance())
        connect(consoles, &RemoteAccess::RemoteManager::usbDeviceReset, this, &TopologyViewArea::_usbDevicesResetSlot);

    view->setIsWriteable(true);
    _progressLabel = new QLabel(view);
    _progressLabel->setObjectName(QStringLiteral("drawingProgress"));
    _progressLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    _progressLabel->setAutoFillBackground(true);
    _progressLabel->setMargin(6);
    _progressLabel->move(8, 8);
    _progressLabel->hide();
    _sinceCreated.start();
    topology->loadContent();
    _endLoadingIfNoContentComes();
    // Said once the delay has passed, before the first item has ended.
    QTimer::singleShot(progressDelayMs, this, &TopologyViewArea::_sayLoadingSlot);
}

void TopologyViewArea::setLoadingSince(const QElapsedTimer& since)
{
    if (!since.isValid())
        return;
    _sinceCreated = since;
    if (_sinceCreated.elapsed() >= progressDelayMs)
        _sayLoadingSlot();
}

void TopologyViewArea::_sayLoadingSlot()
{
    if (_topology && !_topology->isContentLoaded() && _topology->_isLoaded() && !_topology->loadFailed()
        && !_progressLabel->isVisible())
        _showProgress(tr("Loading the topology..."));
}

void TopologyViewArea::_endLoadingIfNoContentComes()
{
    // loadContent() starts nothing for a topology that failed to load or already has its
    // content: no contentLoaded would come, and the workspace would wait for good.
    QString reason;
    if (_topology->loadFailed() || !_topology->_isLoaded())
        reason = tr("the topology itself did not load");
    else if (_topology->isContentLoaded())
        reason = tr("its content was loaded before");
    if (reason.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (!_topology)
                return;
            if (_topology->isContentLoaded()) {
                _contentLoadedSlot();
                return;
            }
            qWarning().noquote() << tr("No content to show for topology %1: %2").arg(_topology->topologyId()).arg(reason);
            Q_EMIT loadingEnded(_topology->topologyId());
        },
        Qt::QueuedConnection);
}

TopologyViewArea::~TopologyViewArea()
{
    delete _contentModel;
    _contentModel = nullptr;
    _requestedEntryIds.clear();
    _entityGraphics.clear();
    _wireGraphics.clear();
    delete _ui;
    delete _zoomPreview;
    _zoomPreview = nullptr;
}

void TopologyViewArea::destroyArea()
{
    const QObjectList kids = children();
    for (QObject* child : kids) {
        if (auto* dialog = qobject_cast<QDialog*>(child))
            dialog->reject();
    }
    // Forgotten first: the items go before the client objects that unloading lets go of,
    // and nothing more is heard from the topology (unloading may end a running load).
    QList<QGraphicsItem*> items;
    items.reserve(_entityGraphics.size() + _wireGraphics.size());
    // In the order they were drawn (ascending id, entities then wires): each then leaves
    // from the front of the scene's list.
    auto inDrawingOrder = [&items](const auto& table) {
        QList<qint64> ids = table.keys();
        std::sort(ids.begin(), ids.end());
        for (const qint64 id : qAsConst(ids))
            items.append(table.value(id));
    };
    // With the client topology gone its objects went, and their items with them: the
    // tables may then name items that are no more, and the scene alone knows what is left.
    if (_topology) {
        inDrawingOrder(_entityGraphics);
        inDrawingOrder(_wireGraphics);
    }
    _entityGraphics.clear();
    _wireGraphics.clear();
    _requestedEntryIds.clear();
    _entitiesToDraw.clear();
    _wiresToDraw.clear();
    // The view shows an empty scene at once; the old one, out of every view, lets its
    // items go over the next passes of the event loop: in one pass they held the window
    // for most of a second at 5,000 entities.
    TopologyView* view = _ui->graphicsView;
    if (TopologyScene* old = scene()) {
        const QRectF rect = old->sceneRect();
        old->dismantle(std::move(items));
        view->setScene(new TopologyScene(rect.x(), rect.y(), rect.width(), rect.height(), view));
        _zoomPreview->setLinkedView(nullptr);
        _zoomPreview->setLinkedView(view);
    }
    // The area itself goes once its old items have: their connections to it then leave
    // with them, a few at a time, and its content tree before the objects it names. Out
    // of its parent, which may go first (the workspace's page).
    setParent(nullptr);
    QsmClient::Disposal::queue([area = QPointer<TopologyViewArea>(this)](const std::function<bool()>&) {
        delete area.data();
        return true;
    });
    if (_topology) {
        disconnect(_topology, nullptr, this, nullptr);
        disconnect(_topology, nullptr, _ui->graphicsView, nullptr);
        _topology->unloadContent();
    }
}

QsmClient::Topology* TopologyViewArea::topology() const { return _topology; }

QsmClient::TopologyEntry* TopologyViewArea::topologyEntry() const
{
    return _topology ? _topology->topologyEntry() : nullptr;
}

TopologyView* TopologyViewArea::topologyView() const { return _ui->graphicsView; }

TopologyScene* TopologyViewArea::scene() const { return _ui->graphicsView->topologyScene(); }

QHash<qint64, QsmClient::GenericEntity*> TopologyViewArea::getEntities(bool withWires) const
{
    return _topology ? _topology->getEntities(withWires) : QHash<qint64, QsmClient::GenericEntity*>();
}

void TopologyViewArea::setZoomValue(int value) { _ui->graphicsView->setZoomValue(value); }

void TopologyViewArea::setInsertMode(TopologyView::InsertMode mode) { _ui->graphicsView->setInsertMode(mode); }

TopologyView::InsertMode TopologyViewArea::insertMode() const { return _ui->graphicsView->insertMode(); }

void TopologyViewArea::setWireColor(QColor color) { _ui->graphicsView->setWireColor(color); }

void TopologyViewArea::toggleGridMode(bool enabled)
{
    _gridModeEnabled = enabled;
    _ui->graphicsView->toggleGrid(enabled);
}

void TopologyViewArea::toggleEntityLabel(bool displayed)
{
    _labelsDisplayed = displayed;
    Q_EMIT labelsDisplayedChanged(displayed);
}

void TopologyViewArea::setLabelsDisplayed(bool displayed) { _labelsDisplayed = displayed; }

void TopologyViewArea::setStatusIconVisibility(bool visible)
{
    if (visible == _statusIconVisible)
        return;
    _statusIconVisible = visible;
    Q_EMIT statusIconVisibilityChanged(visible);
}

void TopologyViewArea::centerOnEntity(EntityGraphics* item)
{
    if (item)
        _ui->graphicsView->centerOn(item);
}

void TopologyViewArea::centerOnEntity(qint64 entityId)
{
    if (EntityGraphics* item = _entityGraphics.value(entityId))
        centerOnEntity(item);
}

QList<EntityGraphics*> TopologyViewArea::getEntitiesGraphicsByPosition(QPointF position) const
{
    QList<EntityGraphics*> found;
    const QList<QGraphicsItem*> under = scene()->items(position);
    for (QGraphicsItem* item : under) {
        EntityGraphics* entity = TopologyScene::entityAt(item);
        if (entity && !found.contains(entity))
            found.append(entity);
    }
    return found;
}

void TopologyViewArea::createRemoteAccess(const QList<QsmClient::GenericEntity*>& entities)
{
    if (!_topology)
        return;
    const QsmClient::TopologyEntry* entry = _topology->topologyEntry();
    RemoteAccess::createRemoteAccess<QsmClient::GenericEntity>(
        this, entities, {_topology->topologyId(), entry ? entry->getShortName() : QString()});
}

void TopologyViewArea::remoteDisplaySelected() { createRemoteAccess(getSelectedEntities(false)); }

QRect TopologyViewArea::_getRectView() const
{
    const TopologyView* view = _ui->graphicsView;
    const QRect viewport(0, 0, view->viewport()->width(), view->viewport()->height());
    return view->mapToScene(viewport).boundingRect().toRect();
}

QRect TopologyViewArea::_getRectTopology() const { return scene()->sceneRect().toRect(); }

void TopologyViewArea::_updateLayout(const Qsm::TopologyLayout& layout, bool centerView)
{
    TopologyView* view = _ui->graphicsView;
    view->setSceneRect(0, 0, layout.options.width, layout.options.height, centerView);
    if (QColor::isValidColor(layout.options.backgroundColor)) {
        QBrush brush = view->backgroundBrush();
        brush.setStyle(Qt::SolidPattern);
        QColor color;
        color.setNamedColor(layout.options.backgroundColor);
        brush.setColor(color);
        view->setBackgroundBrush(brush);
    }
    if (layout.options.hasBackgroundImage && _topology)
        view->setBackgroundImage(_topology->getBackgroundTempPath());
    else
        view->setBackgroundImage(QString());
}

void TopologyViewArea::_topologyChangedSlot()
{
    if (!_topology)
        return;
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance()) {
        const QsmClient::TopologyEntry* entry = _topology->topologyEntry();
        manager->updateTopologyName(_topology->topologyId(), entry ? entry->getShortName() : QString());
    }
    Q_EMIT topologyChanged(_topology);
}

void TopologyViewArea::_topologyLayoutChangedSlot()
{
    if (_topology)
        _updateLayout(_topology->layout(), false);
}

void TopologyViewArea::_topologyLayoutOptionsChangedSlot()
{
    if (!_topology)
        return;
    _updateLayout(_topology->layout(), false);
    const auto entities = _topology->getEntities(false);
    const QList<QGraphicsItem*> items = scene()->items(Qt::DescendingOrder);
    for (QGraphicsItem* item : items) {
        auto* entity = dynamic_cast<EntityGraphics*>(item);
        if (entity && entities.contains(entity->getEntityID()))
            entity->updateColorLabels();
    }
}

void TopologyViewArea::_commandFailedSlot(const QString& message)
{
    // The sentence names the machine and the master's reason; the box opens without a
    // loop of its own, so the push or reply that brought it returns at once.
    openPlainBox(QMessageBox::Warning, tr("Command failed"), message, this);
    Q_EMIT commandFailed(message);
}

EntityGraphics* TopologyViewArea::_createEntityGraphics(QsmClient::Entity* entity)
{
    EntityGraphics* item = createEntityGraphics(entity, scene(), this);
    if (!item)
        return nullptr;
    item->setLabelsDisplayedByDefault(_labelsDisplayed);
    _entityGraphics.insert(entity->getId(), item);
    connect(entity, &QsmClient::GenericEntity::commandFailed, this, &TopologyViewArea::_commandFailedSlot,
            Qt::UniqueConnection);
    connect(item, &EntityGraphics::layoutChanged, this, &TopologyViewArea::_entityGraphicLayoutChangedSlot);
    connect(this, &TopologyViewArea::labelsDisplayedChanged, item, &EntityGraphics::setLabelsDisplayedByDefault);
    connect(this, &TopologyViewArea::statusIconVisibilityChanged, item, &EntityGraphics::setStatusIconVisibility);
    item->setStatusIconVisibility(_statusIconVisible);
    item->applyLabelVisibility();
    item->updateColorLabels();
    return item;
}

WireGraphics* TopologyViewArea::_createWireGraphics(QsmClient::WireEntity* wire)
{
    const std::shared_ptr<Qsm::WireLayout> layout = wire->layout();
    const QPointF from = layout ? QPointF(layout->fromX, layout->fromY) : QPointF();
    const QPointF to = layout ? QPointF(layout->toX, layout->toY) : QPointF();
    WireGraphics* item = createWireGraphics(wire, from, to, scene(), this);
    if (!item)
        return nullptr;
    connect(item, &WireGraphics::layoutChanged, this, &TopologyViewArea::_wireGraphicLayoutChangedSlot);
    connect(item, &WireGraphics::plugWireToEntityRequested, this, &TopologyViewArea::_wirePlugToEntityRequestedSlot);
    connect(item, &WireGraphics::unplugWireRequested, this, &TopologyViewArea::_wireUnplugRequestedSlot);
    connect(item, &WireGraphics::addToCatalogRequested, this, &TopologyViewArea::_addWireToCatalogRequestedSlot);
    _wireGraphics.insert(wire->getId(), item);
    _attachWireEnds(item, wire->getId());
    return item;
}

void TopologyViewArea::_attachWireEnds(WireGraphics* item, qint64 wireId)
{
    const QList<Qsm::TopologyLink> links = _topology ? _topology->getLinksByWireId(wireId) : QList<Qsm::TopologyLink>();
    for (const Qsm::TopologyLink& link : links) {
        if (link.entityEndpoint.isEmpty())
            continue;
        const LinkEnd entityEnd = parseLinkText(link.entityEndpoint);
        const int wirePort = parseLinkText(link.wireEndpoint).port;
        EntityGraphics* entity = _entityGraphics.value(entityEnd.id);
        if (!entity)
            continue;
        if (wirePort == 0)
            item->setFromEntityGraphics(entity, entityEnd.port);
        else if (wirePort == 1)
            item->setToEntityGraphics(entity, entityEnd.port);
    }
}

void TopologyViewArea::_contentLoadedSlot()
{
    if (!_topology)
        return;
    Q_EMIT loadingEnded(_topology->topologyId());
    if (!_topology)
        return;
    _entitiesToDraw = _topology->getEntities(false).keys();
    _wiresToDraw = _topology->getWires().keys();
    std::sort(_entitiesToDraw.begin(), _entitiesToDraw.end());
    std::sort(_wiresToDraw.begin(), _wiresToDraw.end());
    _drawTotal = _entitiesToDraw.size() + _wiresToDraw.size();
    _drawn = 0;
    // Indexed once, when the last slice is in.
    if (!_fillingScene) {
        _fillingScene = true;
        scene()->beginFilling();
        // Each pass's items would repaint every item both views show, though most land
        // outside them: meanwhile only what the new items cover is painted.
        _ui->graphicsView->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
        // The preview shows the whole scene, so every pass repainted all of it: it
        // waits for the last item, and for the main view's paint of it.
        _zoomPreview->viewport()->setUpdatesEnabled(false);
        _previewHeld = true;
        // So does the main view while the drawing is short: each of its paints between
        // passes drew again what the next pass's paint draws, and a topology of a few
        // hundred items came whole a paint or two later. A longer drawing shows as it
        // goes once the progress line's delay has passed.
        _ui->graphicsView->viewport()->setUpdatesEnabled(false);
        _viewHeld = true;
        _drawingSince.start();
    }
    _drawNextSlice();
}

void TopologyViewArea::setDrawingSlice(int items) { _drawingSlice = std::max(1, items); }

// Thousands of items made in one go held the window for seconds: a slice per pass, as
// many as its time allows, and pushes, input and repaints in between. Wires come after
// every entity, whose items they attach to.
void TopologyViewArea::_drawNextSlice()
{
    if (!_topology) {
        _entitiesToDraw.clear();
        _wiresToDraw.clear();
    }
    const ElideModeReadOnce elideMode;
    QElapsedTimer pass;
    pass.start();
    int left = _drawingSlice;
    // A small content still comes whole in one pass, however slow its first items are
    // (the pictures read on first use).
    const int atLeast = _drawingSlice - std::min(_drawingSlice, drawingPassFloor);
    const auto more = [&] { return left > 0 && (left > atLeast || pass.elapsed() < drawingPassMs); };
    while (more() && !_entitiesToDraw.isEmpty()) {
        const qint64 id = _entitiesToDraw.takeFirst();
        ++_drawn;
        auto* entity = qobject_cast<QsmClient::Entity*>(_topology->getEntityById(id));
        // Made meanwhile from a push, or removed: nothing to do.
        if (!entity || _entityGraphics.contains(id))
            continue;
        _createEntityGraphics(entity);
        --left;
    }
    while (more() && _entitiesToDraw.isEmpty() && !_wiresToDraw.isEmpty()) {
        const qint64 id = _wiresToDraw.takeFirst();
        ++_drawn;
        auto* wire = qobject_cast<QsmClient::WireEntity*>(_topology->getWires().value(id));
        if (!wire || _wireGraphics.contains(id))
            continue;
        _createWireGraphics(wire);
        --left;
    }
    if (isDrawing()) {
        if (_viewHeld && _drawingSince.elapsed() >= progressDelayMs)
            _releaseView();
        _showProgress(tr("Drawing the topology: %1 of %2 items").arg(_drawn).arg(_drawTotal));
        QTimer::singleShot(0, this, &TopologyViewArea::_drawNextSlice);
        return;
    }
    if (_fillingScene) {
        _fillingScene = false;
        scene()->endFilling();
        _ui->graphicsView->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
        // Once the scene has told its views of the last items (a queued call of its own,
        // posted as they were added): released before it, both views painted every item,
        // then all of them again for that news. The preview, which draws every item
        // small, follows the main view's paint.
        QMetaObject::invokeMethod(
            this,
            [this] {
                _releaseView();
                _releasePreviewAfterViewPaint();
            },
            Qt::QueuedConnection);
    }
    _showProgress(QString());
    Q_EMIT drawn();
}

void TopologyViewArea::_releaseView()
{
    if (!_viewHeld)
        return;
    _viewHeld = false;
    // Repaints the whole viewport: what was drawn while it was held.
    _ui->graphicsView->viewport()->setUpdatesEnabled(true);
}

void TopologyViewArea::_releasePreviewAfterViewPaint()
{
    const auto release = [this] {
        if (!_previewHeld)
            return;
        _previewHeld = false;
        _zoomPreview->viewport()->setUpdatesEnabled(true);
    };
    TopologyView* view = _ui->graphicsView;
    if (!view->isVisible()) {
        release();
        return;
    }
    auto painted = std::make_shared<QMetaObject::Connection>();
    *painted = connect(view, &ZoomingView::viewPainted, this, [this, painted, release] {
        disconnect(*painted);
        // In a pass of its own, after this paint.
        QTimer::singleShot(0, this, release);
    });
    // Should that paint not come, the preview waits no longer than a progress line would.
    QTimer::singleShot(progressDelayMs, this, [painted, release] {
        disconnect(*painted);
        release();
    });
}

void TopologyViewArea::_contentProgressSlot(int done, int total)
{
    if (total <= 0 || _sinceCreated.elapsed() < progressDelayMs)
        return;
    // A line per percent, not per item.
    const int percent = int(qint64(done) * 100 / total);
    if (percent == _progressPercent && _progressLabel->isVisible())
        return;
    _progressPercent = percent;
    _showProgress(tr("Loading the topology: %1 of %2 items").arg(done).arg(total));
}

void TopologyViewArea::_showProgress(const QString& text)
{
    if (text.isEmpty()) {
        _progressLabel->hide();
        return;
    }
    _progressLabel->setText(text);
    _progressLabel->adjustSize();
    _progressLabel->show();
    _progressLabel->raise();
    // Painted now: a queued repaint comes after every reply already queued, thousands of
    // them while a large content loads.
    _progressLabel->repaint();
}

void TopologyViewArea::_entityCreatedSlot(QsmClient::Entity* entity)
{
    if (!entity)
        return;
    const qint64 entryId = entity->getEntryId();
    const qint64 id = entity->getId();
    if (_entityGraphics.value(id))
        return;
    EntityGraphics* item = _createEntityGraphics(entity);
    // Only what this area asked for joins the selection: another user's new entity must
    // never ride along into a Delete.
    const bool requested = _requestedEntryIds.contains(entryId);
    if (item && requested)
        _select(item);
    _requestedEntryIds.removeAll(entryId);
    Q_EMIT entityCreated(entity);
}

void TopologyViewArea::_select(EntityGraphics* item) { item->setSelected(true); }

void TopologyViewArea::_entityCreationFailedSlot(qlonglong entryID)
{
    qCritical().noquote() << tr("Failed to create entity using entry with ID %1").arg(entryID);
    _requestedEntryIds.removeAll(entryID);
}

void TopologyViewArea::_entityEntryChangedSlot(QsmClient::Entity* entity) { Q_EMIT entityChanged(entity); }

void TopologyViewArea::_entityRefreshedSlot(QsmClient::Entity* entity) { Q_EMIT entityChanged(entity); }

void TopologyViewArea::_entityStatusChangedSlot(QsmClient::Entity* entity)
{
    Q_EMIT entityChanged(entity);
    if (!entity)
        return;
    const Qsm::Status status = entity->getStatus();
    if (status == Qsm::Status::Undefined)
        Q_EMIT entityStatusUndefined(entity->getId());
    else if (status == Qsm::Status::Stopped)
        Q_EMIT entityStatusStopped(entity->getId());
}

void TopologyViewArea::_entityRemovedSlot(qlonglong entityId)
{
    // The item deletes itself with its client entity, right after this report.
    if (EntityGraphics* item = _entityGraphics.take(entityId))
        item->setSelected(false);
}

void TopologyViewArea::wireCreatedSlot(QsmClient::WireEntity* wire)
{
    if (!wire || _wireGraphics.value(wire->getId()))
        return;
    // Its ends may be entities still to draw: it joins the wires drawn after them.
    if (!_entitiesToDraw.isEmpty()) {
        _wiresToDraw.append(wire->getId());
        ++_drawTotal;
        return;
    }
    _createWireGraphics(wire);
}

void TopologyViewArea::_wireRemovedSlot(qlonglong wireId)
{
    WireGraphics* item = _wireGraphics.take(wireId);
    if (item && item->scene() == scene())
        scene()->removeItem(item);
}

void TopologyViewArea::_entityGraphicLayoutChangedSlot(std::shared_ptr<Qsm::EntityLayout> layout)
{
    if (_topology)
        _topology->updateEntityLayout(layout);
}

void TopologyViewArea::_wireGraphicLayoutChangedSlot(std::shared_ptr<Qsm::WireLayout> layout)
{
    if (_topology)
        _topology->updateWireLayout(layout);
}

} // namespace Qsv
