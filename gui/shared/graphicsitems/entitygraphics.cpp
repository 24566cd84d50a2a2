/*
 * Shows an entity in the topology scene as one movable item made of a status icon, a picture, a
 * label block, a node name and optional satellites, and keeps its wires attached. create() picks
 * the concrete class, and initGraphics() then builds the picture and labels before the item enters
 * the scene and takes its stored position. Entity signals refresh the separate parts. Moves pass
 * through itemChange(), which snaps and clamps the position and then lays the wires out again. The
 * cached bounds and the last known layout are shared state: bounds follow the children, and a
 * layout is announced when it differs from the last one.
 */
#include "gui/shared/graphicsitems/entitygraphics.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/graphicsitems/entitygeometry.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregeometry.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/graphicsitems/wiresettings.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/entity.h"

#include "common/slice/entities/entity.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/topology/layout.h"
#include "common/slice/topology/topologylink.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QtMath>

#include <cmath>
#include <map>

namespace Qsv {

namespace {

QByteArray pngBase64(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

// Custom graphics drawn at the size the entry asks for. One renderer per key, size and
// content, made once and shared by every item that shows it; they live as long as the
// process, so items never hold a freed renderer.
constexpr int kMaxCustomSide = 1024;

// Gives the bytes of the cached graphic as an SVG document, or nothing when the key has no cached
// file or the file cannot be opened. _customRenderer() takes an empty result as "no custom
// graphic".
QByteArray customGraphicData(const QString& key)
{
    const QString path = QsmClient::ResourceManager::cachedFilePath(key);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QImage raster;
    // Data starting with "<" is taken as markup and not offered to QImage, which can read SVG
    // itself when the image plugin is present and would turn the vector graphic into pixels. Data
    // that is neither markup nor a readable picture is returned unchanged.
    if (!data.trimmed().startsWith("<") && raster.loadFromData(data)) {
        // Raster pictures are drawn through an SVG document that embeds them.
        return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%1\" height=\"%2\" "
                              "viewBox=\"0 0 %1 %2\"><image width=\"%1\" height=\"%2\" "
                              "xlink:href=\"data:image/png;base64,%3\"/></svg>")
            .arg(raster.width())
            .arg(raster.height())
            .arg(QString::fromLatin1(pngBase64(raster)))
            .toUtf8();
    }
    return data;
}

// Both sides must be positive for a new size to be written, and each is capped separately: 2000 by
// 500 becomes 1024 by 500. The result is also what _customRenderer() hashes, so two sizes of one
// SVG graphic get separate renderers.
QByteArray resizedSvg(const QByteArray& data, int width, int height)
{
    QDomDocument document;
    document.setContent(data);
    QDomElement svg = document.firstChildElement(QStringLiteral("svg"));
    // A size outside 1..1024 (or none) keeps the document's own size.
    if (!svg.isNull() && width > 0 && height > 0) {
        svg.setAttribute(QStringLiteral("width"), qMin(width, kMaxCustomSide));
        svg.setAttribute(QStringLiteral("height"), qMin(height, kMaxCustomSide));
    }
    return document.toByteArray(1);
}

// The map is built at first use and owns the renderers; nothing here removes an entry, which is
// what keeps the raw pointers handed to items valid.
std::map<QString, std::unique_ptr<LibrSvgRenderer>>& customRenderers()
{
    static std::map<QString, std::unique_ptr<LibrSvgRenderer>> renderers;
    return renderers;
}

} // namespace

EntityGraphics* EntityGraphics::create(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                                       QGraphicsItem* parent)
{
    if (!entity)
        return nullptr;
    const QMetaObject* meta = entityGraphicsClass(entity->iceId());
    if (!meta)
        return nullptr;
    // newInstance() finds the constructor by its signature, so a concrete class needs an invokable
    // constructor with these four parameters, and the type names in Q_ARG must match it. Without a
    // match it returns null, which ends in the branch below.
    QObject* object = meta->newInstance(Q_ARG(QsmClient::Entity*, entity), Q_ARG(Qsv::TopologyScene*, scene),
                                        Q_ARG(Qsv::TopologyViewArea*, area), Q_ARG(QGraphicsItem*, parent));
    auto* item = qobject_cast<EntityGraphics*>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // Done on the finished object rather than in the base constructor, where a call to a method
    // overridden in the concrete class would still reach the base version.
    item->initGraphics();
    return item;
}

EntityGraphics::EntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                               QGraphicsItem* parent)
    : GraphicsItem(nullptr)
    , QGraphicsRectItem(parent)
    , _entity(entity)
    , _scene(scene)
    , _viewArea(area)
{
    connect(_entity, &QObject::destroyed, this, &EntityGraphics::_entityDestroyedSlot);
    // setFlags() replaces the whole set of flags, so the containment flag is set after it.
    // ItemSendsGeometryChanges is what makes Qt report position changes to itemChange(); without
    // it there would be no snapping and no wires following the item.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    _updateChildContainment();
    setAcceptHoverEvents(true);
    // The first baseline for checkIsLayoutChanged(), taken while the item is still at its initial
    // position.
    _layout = layout();
    setToolTip(Resources::getToolTip(_entity));
    // The picture does not exist yet, so this creates the status icon alone;
    // _setCurrentSvgFileName() later places the picture relative to it.
    _setStatus(int(_entity->getStatus()));
    setAcceptDrops(true);
    connect(_entity, &QsmClient::GenericEntity::entryChanged, this, &EntityGraphics::_entryChangedSlot);
    connect(_entity, &QsmClient::GenericEntity::layoutChanged, this, &EntityGraphics::_layoutChangedSlot);
    connect(_entity, &QsmClient::GenericEntity::statusChanged, this, &EntityGraphics::_statusChangedSlot);
    connect(_entity, &QsmClient::GenericEntity::refreshed, this, &EntityGraphics::_refreshedSlot);
    connect(_entity, &QsmClient::GenericEntity::captureJobUseInterface, this, &EntityGraphics::_updateCaptureIcon);
    connect(_entity, &QsmClient::GenericEntity::captureJobReleasedInterface, this, &EntityGraphics::_updateCaptureIcon);
    connect(_entity, &QsmClient::GenericEntity::remoteDisplayTaken, this, &EntityGraphics::_updateRemoteDisplayIcon);
    connect(_entity, &QsmClient::GenericEntity::remoteDisplayReleased, this, &EntityGraphics::_updateRemoteDisplayIcon);
    connect(WireSettings::instance(), &WireSettings::wireOriginModeChanged, this, &EntityGraphics::updateWires);
}

EntityGraphics::~EntityGraphics()
{
    // The children go after this part of the item: they must not reach it.
    _boundsListener.reset();
    clearSatellites();
    // The loop runs over a copy, so a wire that calls removeWire() while it is being unplugged
    // cannot disturb the iteration.
    const auto sides = _wires;
    for (const auto& list : sides)
        for (WireGraphics* wire : list)
            wire->unplugEntityGraphics(this);
}

// QObject::destroyed is emitted while the entity is already being torn down, so the pointer is
// cleared first: the destructor and whatever it calls then see no entity. Nothing may use the item
// after the delete.
void EntityGraphics::_entityDestroyedSlot()
{
    _entity = nullptr;
    delete this;
}

qint64 EntityGraphics::getEntityID() const { return _entity ? _entity->getId() : 0; }

bool EntityGraphics::hasAvailablePlug() const { return _entity && !_entity->getAvailablePlugs().isEmpty(); }

// The order matters. The graphic names must be known before _setCurrentSvg() creates the picture
// and the label block, and the colour and short name need that block. The stored position comes
// after addItem(), since clamping needs a scene. Expects a non-null entity, which create()
// ensures.
void EntityGraphics::initGraphics()
{
    _initSvgFileNames();
    _registerCustomGraphic();
    _setCurrentSvg();
    updateColorLabels();
    _updateShortname();
    if (_scene)
        _scene->addItem(this);
    // Passing false makes the restored position the new baseline, so loading an item does not
    // announce a layout change.
    if (const LayoutPtr stored = _entity->layout())
        _updateScenePosition(stored->x, stored->y, false);
}

// ---- layout exchange ----

EntityGraphics::LayoutPtr EntityGraphics::layout() const
{
    // Builds a fresh record on each call: label policy and colour come from the entity's stored
    // layout, the position from the item itself. Without a stored layout the record keeps its
    // default policy and colour.
    auto result = std::make_shared<Qsm::EntityLayout>();
    // The record's id is 32-bit on the wire; larger ids travel truncated.
    result->entityId = int(getEntityID());
    if (_entity) {
        if (const LayoutPtr stored = _entity->layout()) {
            result->labelPolicy = stored->labelPolicy;
            result->color = stored->color;
            result->applyCustomColor = stored->applyCustomColor;
        }
    }
    // Conversion to int cuts the fraction, so x 12.5 is reported as 12.
    result->x = int(pos().x());
    result->y = int(pos().y());
    return result;
}

// Compares field by field, because layout() returns a new object each time and the pointers would
// never be equal. A missing baseline counts as a change.
bool EntityGraphics::checkIsLayoutChanged()
{
    const LayoutPtr current = layout();
    if (_layout && current->entityId == _layout->entityId && current->labelPolicy == _layout->labelPolicy
        && current->color == _layout->color && current->x == _layout->x && current->y == _layout->y
        && current->applyCustomColor == _layout->applyCustomColor)
        return false;
    // The baseline is replaced before the signal goes out, so a receiver that ends up calling this
    // method again finds no difference and does not emit a second time.
    _layout = current;
    Q_EMIT layoutChanged(current);
    return true;
}

void EntityGraphics::_updateScenePosition(QPoint position, bool notify)
{
    const QPointF valid = _validatePosition(position);
    // setPos() goes through itemChange(), so the position is snapped as well: without the grid,
    // 103, 207 ends up at 100, 210. That is why the baseline below is read back from the item
    // instead of being taken from the argument.
    setPos(qRound(valid.x()), qRound(valid.y()));
    if (notify)
        checkIsLayoutChanged();
    else
        _layout = layout();
}

void EntityGraphics::updateLayout(LayoutPtr layout)
{
    // The id is narrowed to int on this side too, since the record holds it that way; comparing
    // with the full 64-bit id would reject layouts of entities with large ids.
    if (!layout || layout->entityId != int(getEntityID()))
        return;
    const QPointF p(layout->x, layout->y);
    if (p != pos()) {
        setPos(p);
        // A pushed position is the master's: it is not sent back.
        _layout = this->layout();
    }
    // Colour and label policy are applied even when the position is unchanged, since a pushed
    // layout may differ in those alone.
    updateColorLabels();
    applyLabelVisibility();
}

void EntityGraphics::_layoutChangedSlot()
{
    if (_entity)
        updateLayout(_entity->layout());
}

// Without a scene there are no edges to keep to and the position comes back unchanged.
// _drawSatellites() relies on that equality to test whether a place fits.
QPointF EntityGraphics::validateItemPosition(QPointF position, const QRectF& itemRect, QGraphicsScene* scene)
{
    return scene ? EntityGeometry::clampIntoScene(position, itemRect, scene->sceneRect()) : position;
}

QPointF EntityGraphics::_validatePosition(QPointF position) const
{
    return validateItemPosition(position, boundingRect(), scene());
}

QPointF EntityGraphics::snappedPosition(QPointF p) const
{
    const bool grid = _viewArea && _viewArea->gridModeEnabled();
    const double labelCentreY = _infos ? _infos->boundingRect().center().y() : 0;
    // Snapping comes first and clamping second, as rounding could otherwise push the item over the
    // edge. At the border the position may therefore be off the step: in a scene from 0 to 1000,
    // an item rect at x 0 and 64 wide dragged to 938 is snapped to 940 and then held at 936.
    return _validatePosition(EntityGeometry::snap(p, grid, boundingRect().center(), labelCentreY));
}

QVariant EntityGraphics::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Sent before the move; the value returned here replaces the proposed position, for drags and
    // for setPos() alike.
    if (change == ItemPositionChange) {
        const QPointF p = snappedPosition(value.toPointF());
        _drawSatellites();
        return p;
    }
    // Sent after the move, when pos() already holds the new position that the wires are sorted and
    // placed by.
    if (change == ItemPositionHasChanged) {
        updateWires();
        return QGraphicsRectItem::itemChange(change, value);
    }
    return QGraphicsRectItem::itemChange(change, value);
}

// ---- geometry and painting ----

QRectF EntityGraphics::boundingRect() const { return _bounds; }

// The rect is cached because Qt asks for boundingRect() often. prepareGeometryChange() has to run
// while the old rect is still in place, or the scene's index would keep stale bounds. Call this
// after a child is added, removed, moved or resized.
void EntityGraphics::_updateBounds()
{
    const QRectF bounds = _childrenBounds();
    if (bounds == _bounds)
        return;
    prepareGeometryChange();
    _bounds = bounds;
}

QRectF EntityGraphics::_childrenBounds() const
{
    // Starting from an empty rect at the origin keeps the item's own origin inside the result.
    // Each child counts with its size at its position: one of 40 by 30 at 0, 0 and one of 64 by 64
    // at 20, 15 give 84 by 79. Satellites are left out.
    QRectF r(0, 0, 0, 0);
    for (const QGraphicsItem* child :
         {static_cast<const QGraphicsItem*>(_statusItem), static_cast<const QGraphicsItem*>(_nodeNameItem),
          static_cast<const QGraphicsItem*>(_svgItem), static_cast<const QGraphicsItem*>(_infos)}) {
        if (!child)
            continue;
        const QRectF own = child->boundingRect();
        const QRectF placed(child->pos(), own.size());
        r.setLeft(qMin(r.left(), placed.left()));
        r.setTop(qMin(r.top(), placed.top()));
        r.setRight(qMax(r.right(), placed.right()));
        r.setBottom(qMax(r.bottom(), placed.bottom()));
    }
    return r;
}

// The full rect rather than the outline of the picture, so the gaps between picture and labels can
// be clicked too. Qt also holds children to this shape while ItemContainsChildrenInShape is set.
QPainterPath EntityGraphics::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void EntityGraphics::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // The option is const and belongs to the caller, so the state is cleared in a copy. This keeps
    // the base class from drawing its own selection frame; the dashed line around the picture
    // below takes its place.
    QStyleOptionGraphicsItem copy(*option);
    const bool selected = option->state & QStyle::State_Selected;
    if (selected)
        copy.state = QStyle::State_None;
    if (_highlighted != NoHighlight) {
        painter->fillPath(shape(), EntityGeometry::highlightFill(_highlighted));
        QPen pen(EntityGeometry::highlightOutline(_highlighted), 1, Qt::DashLine);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->strokePath(shape(), pen);
    }
    QGraphicsRectItem::paint(painter, &copy, widget);
    if (selected && _svgItem) {
        painter->save();
        // The picture's shape is in its own coordinates and has to be shifted into this item's.
        painter->translate(_svgItem->pos());
        painter->strokePath(_svgItem->shape(), QPen(Qt::lightGray, 1, Qt::DashLine));
        painter->restore();
    }
}

// ---- events ----

void EntityGraphics::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // The base handler is not called: by default QGraphicsItem treats a double click like an
    // ordinary press.
    event->accept();
    if (_viewArea && _entity)
        _viewArea->createRemoteAccess({_entity});
}

void EntityGraphics::displayProperties(QWidget* parent)
{
    // The callback notes the wire ids before updateEntry() is called, so they are already known
    // when the edit takes effect. An id is kept once, which lets a single handleTemporaryWires()
    // call use it up.
    _showEntryProperties(_entity, this, parent, true, [this](QsmClient::EntityEntry* edited) {
        // The wires the entity holds now: the view area asks about them when the master
        // unplugs some because of the edit.
        for (WireGraphics* wire : wires(NoDirection)) {
            if (!_temporaryWires.contains(wire->getEntityID()))
                _temporaryWires.append(wire->getEntityID());
        }
        if (_entity)
            _entity->updateEntry(edited);
    });
}

// True for a noted wire the first time it is asked about; the id is forgotten with that answer.
bool EntityGraphics::handleTemporaryWires(qint64 wireId) { return _temporaryWires.removeOne(wireId); }

// ---- wires by side ----

QList<WireGraphics*> EntityGraphics::wires(Direction direction)
{
    // NoDirection stands for all sides together. For a single side, operator[] below adds an empty
    // list when the side is not there yet, so this must not be called while iterating over _wires.
    if (direction == NoDirection) {
        QList<WireGraphics*> all;
        for (const auto& list : qAsConst(_wires))
            all += list;
        return all;
    }
    return _wires[direction];
}

void EntityGraphics::addWire(WireGraphics* wire, Direction direction)
{
    _wires[direction].append(wire);
    // The whole side is laid out again, since the place of each wire depends on how many share the
    // side.
    _setWiresOrigin(direction);
}

// Returns right after the first match. _setWiresOrigin() assigns to _wires, so the loop must not
// go on with its iterator afterwards.
void EntityGraphics::removeWire(WireGraphics* wire)
{
    for (auto it = _wires.begin(); it != _wires.end(); ++it) {
        if (it.value().removeOne(wire)) {
            // When the whole scene goes, the wires left on the side need no new places.
            const auto* owner = qobject_cast<const TopologyScene*>(scene());
            if (!owner || !owner->isDeletingAllItems())
                _setWiresOrigin(Direction(it.key()));
            return;
        }
    }
}

bool EntityGraphics::setWireDirection(WireGraphics* wire, Direction newDirection)
{
    // The keys are copied because _wires[newDirection] may add a side during the loop. True is
    // returned just when the wire really changed sides; a wire that stays put gets its side laid
    // out again, and an unknown wire is ignored.
    const QList<int> sides = _wires.keys();
    for (int side : sides) {
        if (!_wires[side].contains(wire))
            continue;
        if (side != newDirection) {
            _wires[newDirection].append(wire);
            _wires[side].removeAll(wire);
            _setWiresOrigin(Direction(side));
            _setWiresOrigin(newDirection);
            return true;
        }
        _setWiresOrigin(newDirection);
    }
    return false;
}

EntityGraphics::Direction EntityGraphics::getDirection(WireGraphics* wire) const
{
    for (auto it = _wires.cbegin(); it != _wires.cend(); ++it)
        if (it.value().contains(wire))
            return Direction(it.key());
    return NoDirection;
}

void EntityGraphics::redrawWires(Direction direction, WireGraphics* except)
{
    for (WireGraphics* wire : wires(direction))
        if (wire != except)
            wire->update();
}

void EntityGraphics::updateWires()
{
    const QList<int> sides = _wires.keys();
    for (int side : sides) {
        // Sides and wires are both walked as copies, since a wire that changes side during
        // updatePosition() would alter the lists. The origins are set after that pass, from the
        // lists as they then stand.
        const QList<WireGraphics*> snapshot = _wires.value(side);
        for (WireGraphics* wire : snapshot)
            wire->updatePosition();
        _setWiresOrigin(Direction(side));
        redrawWires(Direction(side), nullptr);
        _drawSatellites();
    }
}

void EntityGraphics::_sortWiresInDirection(Direction direction)
{
    const QList<WireGraphics*> snapshot = _wires.value(direction);
    const QPointF p = pos();
    const QSizeF sceneSize = scene() ? scene()->sceneRect().size() : QSizeF();
    // The nested maps order the wires by the first key and then by the second: (1, 5), (1, 2), (0,
    // 9) becomes (0, 9), (1, 2), (1, 5). Wires with equal keys share a list and keep their
    // previous order, so they do not swap places on repeated sorting.
    QMap<double, QMap<double, QList<WireGraphics*>>> sorted;
    for (WireGraphics* wire : snapshot) {
        const auto keys = WireGeometry::sortKeys(direction, p, wire->getOtherEndPoint(this), sceneSize);
        sorted[keys.first][keys.second].append(wire);
    }
    QList<WireGraphics*> ordered;
    for (const auto& inner : qAsConst(sorted))
        for (const auto& list : inner)
            ordered += list;
    _wires[direction] = ordered;
}

void EntityGraphics::_setWiresOrigin(Direction direction)
{
    const int mode = WireSettings::instance()->wireOriginMode();
    // Sorting must come before the list is read below, because wire i receives the i-th computed
    // place.
    _sortWiresInDirection(direction);
    // The picture's centre is preferred, as the centre of the bounds shifts when the labels change
    // size.
    QPointF c = boundingRect().center();
    if (_svgItem)
        c = _svgItem->pos() + _svgItem->boundingRect().center();
    const QList<WireGraphics*> list = _wires.value(direction);
    // On the top and bottom sides the wires are spread along x and keep the centre's y; on other
    // sides it is the reverse.
    const bool alongX = direction == Top || direction == Bottom;
    const QRectF bounds = boundingRect();
    const QList<double> along = WireGeometry::origins(mode, list.size(), alongX ? c.x() : c.y(),
                                                      alongX ? bounds.width() : bounds.height());
    for (int i = 0; i < list.size(); ++i) {
        QPointF origin = c;
        if (alongX)
            origin.setX(along.at(i));
        else
            origin.setY(along.at(i));
        list.at(i)->setOrigin(this, mapToScene(origin));
    }
}

// ---- free wire ends near a dragged item ----

void EntityGraphics::handleNearWire(bool mouseReleased)
{
    if (!_viewArea)
        return;
    const QRectF rect(pos(), boundingRect().size());
    const qint64 own = getEntityID();
    // The id, the plug state and the topology are looked up once, as they are the same for all
    // wires in the loop.
    const bool plugs = hasAvailablePlug();
    QsmClient::Topology* topology = _entity ? _entity->topology() : nullptr;
    const auto wires = _viewArea->wireGraphics();
    for (WireGraphics* wire : wires) {
        if (!wire)
            continue;
        // Only a free end inside the rect can be marked: the others need no look at the
        // wire's links, which every wire of the topology was asked for at each step.
        if (!(!wire->to() && rect.contains(wire->toPoint())) && !(!wire->from() && rect.contains(wire->fromPoint()))) {
            // Clears marks left from an earlier step, when the end was still under the item.
            wire->setNearToEntity(false);
            wire->setNearFromEntity(false);
            continue;
        }
        EntityGeometry::WireEnds ends;
        ends.from = wire->fromPoint();
        ends.to = wire->toPoint();
        ends.fromPlugged = wire->from();
        ends.toPlugged = wire->to();
        if (topology)
            for (const auto& link : topology->getLinksByWireId(wire->getEntityID()))
                ends.links.append({link.entityEndpoint, link.wireEndpoint});
        // After a release both marks come back false, so the same call also removes the highlight
        // at the end of a drag.
        const auto marks = EntityGeometry::nearMarks(rect, own, plugs, mouseReleased, ends);
        wire->setNearToEntity(marks.to);
        wire->setNearFromEntity(marks.from);
    }
}

// ---- pictures and labels ----

void EntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_UNKNOWN); }

void EntityGraphics::_setSvgFileNames(const QString& name)
{
    _svgFileName = name;
    // Registered along with being stored, because Resources::getRenderer() is later asked for this
    // name, also as the fallback for a custom graphic.
    Resources::registerSvgRenderer(_svgFileName);
}

void EntityGraphics::_setCurrentSvg()
{
    _setCurrentSvgFileName(_customSvgFileName.isEmpty() ? _svgFileName : _customSvgFileName);
}

// Returns a renderer owned by the shared map, which callers must not delete, or null when there is
// no data. The file is read and hashed on each call; what the cache saves is creating the
// renderer.
LibrSvgRenderer* EntityGraphics::_customRenderer() const
{
    const QByteArray data = customGraphicData(_customSvgFileName);
    if (data.isEmpty())
        return nullptr;
    const QByteArray svg = resizedSvg(data, _customGraphicWidth, _customGraphicHeight);
    // The hash covers the resized document, so a file whose content changed under the same name,
    // or one asked for at another size, gets a new renderer instead of the old picture. Items with
    // equal name and content share one.
    const QString cacheKey = _customSvgFileName + QLatin1Char('\n')
        + QString::fromLatin1(QCryptographicHash::hash(svg, QCryptographicHash::Sha1).toHex());
    auto& renderers = customRenderers();
    auto it = renderers.find(cacheKey);
    if (it == renderers.end())
        // Drawn off the GUI thread: a graphic from another user may take seconds to draw.
        it = renderers.emplace(cacheKey,
                               std::make_unique<LibrSvgRenderer>(svg, LibrSvgRenderer::Rasterising::InBackground))
                 .first;
    return it->second.get();
}

// Shows the custom graphic when `name` is the custom one and a renderer can be had, otherwise the
// type's own. The first call creates the picture and the label block; later calls just exchange
// the renderer, so connections and satellites stay.
void EntityGraphics::_setCurrentSvgFileName(const QString& name)
{
    LibrSvgRenderer* renderer = nullptr;
    QString shown = name;
    if (!name.isEmpty() && name == _customSvgFileName) {
        try {
            renderer = _customRenderer();
        } catch (const std::exception&) {
            renderer = nullptr;
        }
        if (!renderer)
            shown = _svgFileName;
    }
    if (!renderer)
        renderer = Resources::getRenderer(shown);
    _currentSvgFileName = shown;
    if (!_svgItem) {
        _svgItem = new LibrSvgItem(this);
        _infos = new EntityInfosGraphics(_svgItem, this);
        connect(_infos, &EntityInfosGraphics::shortNameChanged, this, [this](const QString& newName) {
            if (_entity)
                _entity->setShortName(newName);
        });
        _infos->setZValue(_svgItem->zValue() + 2.0);
        // The block lays itself out again as its name is edited.
        _boundsListener = std::make_unique<QObject>();
        // The listener, not the item, is the context of this connection. Destroying it at the
        // start of the destructor cuts the connection before the label block is deleted.
        connect(_infos, &EntityInfosGraphics::laidOut, _boundsListener.get(), [this] { _updateBounds(); });
    }
    // The type's own graphic shows until a custom one is drawn.
    _svgItem->setSharedRenderer(renderer, Resources::getRenderer(_svgFileName));
    // The picture's origin goes to the middle of the status icon, leaving part of the icon visible
    // beside it: an icon of 20 by 20 puts the picture at 10, 10.
    if (_statusItem)
        _svgItem->setPos(_statusItem->boundingRect().center());
    // The bounds are renewed first because clamping uses them. A larger picture can reach over the
    // scene's edge, and the position is then corrected and announced.
    _updateBounds();
    _updateScenePosition(pos().toPoint(), true);
    _updateNodeName();
    _updateCaptureIcon();
    _updateImmutableIcon();
    _updateRecordingIcon();
    _updateRemoteDisplayIcon();
}

// Tries the custom graphic once in advance and clears its name on failure, which makes
// _setCurrentSvg() choose the type's own. The cleared name then differs from the entry's, so
// _entryChangedSlot() tries again at the next entry change, by which time the file may have
// arrived.
void EntityGraphics::_registerCustomGraphic()
{
    const QsmClient::EntityEntry* entry = _entity ? _entity->getEntry() : nullptr;
    _customSvgFileName = entry ? entry->customGraphic() : QString();
    _customGraphicWidth = entry ? entry->customGraphicWidth() : 0;
    _customGraphicHeight = entry ? entry->customGraphicHeight() : 0;
    if (_customSvgFileName.isEmpty())
        return;
    try {
        if (!_customRenderer())
            _customSvgFileName.clear(); // not downloaded yet: the base graphic shows
    } catch (const std::exception&) {
        qWarning().noquote() << tr("Cannot render custom icon for %1").arg(entry->getShortName());
        _customSvgFileName.clear();
    }
}

void EntityGraphics::_setStatus(int status)
{
    // The old icon is deleted once its replacement exists; when no item is returned for a status,
    // the previous icon stays.
    if (QGraphicsItem* item = Resources::getStatusSVGItem(Qsm::Status(status), this)) {
        if (_svgItem)
            item->setZValue(_svgItem->zValue() - 1.0);
        delete _statusItem;
        _statusItem = item;
        // A new item starts visible, so the remembered setting has to be applied again.
        _statusItem->setVisible(_statusIconVisible);
        if (_nodeNameItem)
            _nodeNameItem->setVisible(_statusIconVisible);
        _updateBounds();
    }
    _updateNodeName();
    // The recording icon depends on the status as well as on the entry, so it is worked out again
    // here. Before the picture exists there is no status bar to update.
    if (_svgItem)
        _updateRecordingIcon();
}

void EntityGraphics::_statusChangedSlot(QsmClient::GenericEntity* entity)
{
    if (entity)
        _setStatus(int(entity->getStatus()));
}

void EntityGraphics::_updateShortname()
{
    if (!_entity || !_infos)
        return;
    const QString name = _entity->getShortName();
    if (auto* consoles = RemoteAccess::RemoteManager::instance())
        consoles->updateShortname(getEntityID(), name);
    // The name may be one and a half times as wide as the picture: 96 for a picture 64 wide.
    const int maxWidth = int(1.5 * (_svgItem ? _svgItem->boundingRect().width() : 0));
    const QFont font = _scene ? _scene->font() : QFont();
    _infos->updateShortname(name, QFontMetrics(font), _labelColor, maxWidth);
}

void EntityGraphics::startEditShortname()
{
    if (_infos)
        _infos->startEditShortname();
}

void EntityGraphics::_updateNodeName()
{
    QPointF textPos = pos();
    const QString node = _entity ? _entity->getNodeName() : QString();
    if (node.isEmpty()) {
        if (_nodeNameItem) {
            // The pointer is cleared before the bounds are renewed, so the label waiting for its
            // deletion no longer counts in them.
            _nodeNameItem->deleteLater();
            _nodeNameItem = nullptr;
            _updateBounds();
        }
        return;
    }
    if (!_nodeNameItem)
        _nodeNameItem = new QGraphicsTextItem(this);
    _nodeNameItem->setDefaultTextColor(_labelColor);
    QFont font = _nodeNameItem->font();
    font.setItalic(true);
    font.setPixelSize(10);
    _nodeNameItem->setFont(font);
    // By the platform monitor's short name; names come from the master: plain text.
    _nodeNameItem->setPlainText(Resources::nodeDisplayName(node));
    if (_statusItem && _svgItem) {
        _nodeNameItem->setZValue(_svgItem->zValue() + 1);
        const QRectF r = _statusItem->boundingRect();
        // Just right of the status icon, a quarter of the way from its top to its centre: an icon
        // of 20 by 20 at 0, 0 gives 21, 2.5.
        textPos = QPointF(r.x() + r.width() + 1, (3 * r.y() + r.center().y()) / 4);
    }
    _nodeNameItem->setPos(textPos);
    _nodeNameItem->setVisible(_statusIconVisible);
    _updateBounds();
}

// White is used unless the layout both asks for a custom colour and holds a valid one. The result
// is kept in _labelColor, so a node name label created later gets the same colour.
void EntityGraphics::updateColorLabels()
{
    const LayoutPtr l = layout();
    QColor color(l->color);
    _labelColor = (l->applyCustomColor && color.isValid()) ? color : QColor(Qt::white);
    if (_infos)
        _infos->setDefaultTextColor(_labelColor);
    if (_nodeNameItem)
        _nodeNameItem->setDefaultTextColor(_labelColor);
}

void EntityGraphics::_showLabels(bool show)
{
    if (_infos)
        _infos->setVisible(show);
}

// Without a stored layout the labels stay as they are. The two forced policies override the view's
// default.
void EntityGraphics::applyLabelVisibility()
{
    const LayoutPtr stored = _entity ? _entity->layout() : nullptr;
    if (!stored)
        return;
    switch (stored->labelPolicy) {
    case Qsm::LabelPolicy::ForceShow:
        _showLabels(true);
        break;
    case Qsm::LabelPolicy::ForceHide:
        _showLabels(false);
        break;
    case Qsm::LabelPolicy::Default:
        _showLabels(_labelsDisplayedByDefault);
        break;
    }
}

void EntityGraphics::setLabelsDisplayedByDefault(bool labelsDisplayedByDefault)
{
    // Remembered even when a forced policy applies now, so that applyLabelVisibility() finds the
    // current default once the policy returns to Default.
    _labelsDisplayedByDefault = labelsDisplayedByDefault;
    const LayoutPtr stored = _entity ? _entity->layout() : nullptr;
    if (stored && stored->labelPolicy == Qsm::LabelPolicy::Default)
        _showLabels(labelsDisplayedByDefault);
}

void EntityGraphics::setStatusIconVisibility(bool visible)
{
    if (visible == _statusIconVisible)
        return;
    // The setting outlives the icon: _setStatus() and _updateNodeName() apply it to items they
    // create later.
    _statusIconVisible = visible;
    if (_statusItem)
        _statusItem->setVisible(visible);
    if (_nodeNameItem)
        _nodeNameItem->setVisible(visible);
}

void EntityGraphics::_updateCaptureIcon()
{
    if (!_infos || !_entity)
        return;
    _infos->statusBar()->setIsCapturing(_entity->hasAnyCaptureRunning());
    // The status bar's content changes the space it needs, so the block is laid out again, which
    // may in turn renew this item's bounds through laidOut.
    _infos->relayout();
}

void EntityGraphics::_updateRemoteDisplayIcon()
{
    if (!_infos || !_entity)
        return;
    _infos->statusBar()->setIsRemoteDisplayInUse(_entity->isRemoteDisplayUsed());
    _infos->relayout();
}

void EntityGraphics::_updateImmutableIcon()
{
    // qobject_cast gives null for a missing entry and for entries of other kinds, so entities that
    // are not domains skip this.
    const auto* domain = _entity ? qobject_cast<QsmClient::DomainEntry*>(_entity->getEntry()) : nullptr;
    if (!_infos || !domain)
        return;
    _infos->statusBar()->setIsImmutable(domain->getImmutable());
    _infos->relayout();
}

void EntityGraphics::_updateRecordingIcon()
{
    const auto* domain = _entity ? qobject_cast<QsmClient::DomainEntry*>(_entity->getEntry()) : nullptr;
    if (!_infos || !domain)
        return;
    // Recording enabled in the entry is not enough: a domain that is not started shows no icon.
    _infos->statusBar()->setIsRecording(_entity->getStatus() == Qsm::Status::Started
                                        && domain->getDisplayRecordEnabled());
    _infos->relayout();
}

void EntityGraphics::showUsbIcon(bool show)
{
    if (!_infos)
        return;
    _infos->statusBar()->setIsUsbRedirecting(show);
    _infos->relayout();
}

void EntityGraphics::_entryChangedSlot()
{
    const QsmClient::EntityEntry* entry = _entity ? _entity->getEntry() : nullptr;
    const QString custom = entry ? entry->customGraphic() : QString();
    const int width = entry ? entry->customGraphicWidth() : 0;
    const int height = entry ? entry->customGraphicHeight() : 0;
    // The picture is rebuilt just for a changed name or size, as that reads and renders a file;
    // the icons and wires below are refreshed on every entry change.
    if (custom != _customSvgFileName || width != _customGraphicWidth || height != _customGraphicHeight) {
        _registerCustomGraphic();
        _setCurrentSvg();
    }
    _updateImmutableIcon();
    _updateRecordingIcon();
    updateWires();
}

void EntityGraphics::refresh()
{
    if (_entity)
        setToolTip(Resources::getToolTip(_entity));
    _updateShortname();
    _updateNodeName();
}

// ---- satellites ----

qint64 EntityGraphics::addSatellite(LibrSvgItem* item)
{
    // Takes over the satellite: it is deleted by removeSatellite() or clearSatellites(). The id
    // returned is the handle for removing it, and since ids rise, key order is also the order of
    // adding.
    const qint64 id = _satelliteCounter++;
    item->setZValue(100);
    _satellites.insert(id, item);
    _updateChildContainment();
    _drawSatellites();
    return id;
}

// Has to run after each change to _satellites, as the flag depends on whether the map is empty.
void EntityGraphics::_updateChildContainment()
{
    // Without satellites every child lies in the bounding rect: the view then skips the
    // children of the many entities outside what it repaints. Satellites ring the picture
    // outside it and must stay drawn and hit-testable.
    setFlag(ItemContainsChildrenInShape, _satellites.isEmpty());
}

void EntityGraphics::removeSatellite(qint64 id)
{
    // An unknown id yields null, and deleting null does nothing. The remaining satellites keep
    // their places until the next _drawSatellites().
    delete _satellites.take(id);
    _updateChildContainment();
}

void EntityGraphics::clearSatellites()
{
    qDeleteAll(_satellites);
    _satellites.clear();
    _updateChildContainment();
}

void EntityGraphics::_drawSatellites()
{
    if (!_svgItem || _satellites.isEmpty())
        return;
    // The first satellite's rect stands for all of them, so they are expected to be the same size.
    const QRectF S = _satellites.first()->boundingRect();
    const auto placement = EntityGeometry::placeSatellites(
        _svgItem->boundingRect(), _svgItem->pos(), S, _satellites.size(), [this, &S](const QPointF& p) {
            const QPointF inScene = mapToScene(p);
            // A place fits when clamping leaves it unchanged. With a scene ending at 1000 and
            // satellites 16 wide, x 990 would be moved to 984, so that place is refused. Places
            // are in this item's coordinates, hence the mapping, and satellites must be its
            // children.
            return validateItemPosition(inScene, S, scene()) == inScene;
        });
    // Values come in key order, oldest first, matching the indexes of the placement. A satellite
    // that got no place stays where it was.
    const QList<LibrSvgItem*> items = _satellites.values();
    for (int i = 0; i < items.size(); ++i)
        if (placement.placed.at(i))
            items.at(i)->setPos(placement.positions.at(i));
}

} // namespace Qsv
