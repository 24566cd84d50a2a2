// The area's plugging: an entity released over loose wire ends or a loose end released
// over an entity asks which plugs to use and sends the plug requests; the master's plug
// and unplug events attach and detach wire ends on the items; this area's own completed
// requests move the stored end points; the wire's context menu unplugs an end.

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregeometry.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entityplugging/entitypluggingdialog.h"
#include "gui/shared/widgets/topologyviewarea/linktext.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"
#include "gui/shared/widgets/wireplugtoentity/wireplugtoentitydialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"

#include <QLineF>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace Qsv {

namespace {

// A copy of the wire item's layout, so that the item's own record is never changed in
// place; null when the item has none.
std::shared_ptr<Qsm::WireLayout> wiringLayoutCopy(const WireGraphics* wire)
{
    const std::shared_ptr<Qsm::WireLayout> current = wire->layout();
    return current ? std::static_pointer_cast<Qsm::WireLayout>(current->ice_clone()) : nullptr;
}

// True when a plug id fits the master's int; otherwise says so with a critical line.
bool wiringPlugFits(qint64 plug, qint64 entityId, qint64 wireId)
{
    if (plug >= std::numeric_limits<int>::min() && plug <= std::numeric_limits<int>::max())
        return true;
    qCritical().noquote() << TopologyViewArea::tr("Plug %1 of entity %2 is out of range; wire %3 is not plugged")
                                 .arg(plug)
                                 .arg(entityId)
                                 .arg(wireId);
    return false;
}

} // namespace

void TopologyViewArea::_wirePluggingRequestedSlot(qlonglong entityId)
{
    EntityGraphics* item = _entityGraphics.value(entityId);
    QsmClient::Entity* entity = item ? item->entity() : nullptr;
    if (!entity || !_topology)
        return;
    const QRectF box(item->scenePos(), item->boundingRect().size());

    // The wires with a loose end on the entity, and which end: 0 from, 1 to.
    QMap<qint64, int> endOnEntity;
    QMap<qint64, QString> originalColors;
    for (auto it = _wireGraphics.cbegin(); it != _wireGraphics.cend(); ++it) {
        WireGraphics* wire = it.value();
        QString fromEntitySide;
        QString toEntitySide;
        for (const Qsm::TopologyLink& link : _topology->getLinksByWireId(it.key())) {
            const int port = parseLinkText(link.wireEndpoint).port;
            if (port == 0)
                fromEntitySide = link.entityEndpoint;
            else if (port == 1)
                toEntitySide = link.entityEndpoint;
        }
        int end = -1;
        if (box.contains(wire->toPoint())) {
            // A wire already plugged into this entity by its other end is left alone.
            if (!wire->to() && parseLinkText(fromEntitySide).id != entityId)
                end = 1;
        } else if (box.contains(wire->fromPoint()) && !wire->from()) {
            if (parseLinkText(toEntitySide).id != entityId)
                end = 0;
        }
        if (end < 0)
            continue;
        endOnEntity.insert(it.key(), end);
        const auto layout = wire->layout();
        originalColors.insert(it.key(), layout ? layout->color : wire->color());
    }
    if (endOnEntity.isEmpty())
        return;

    // Each wire in a hue of its own, stepped from the background's, so that the rows of
    // the dialog can be told apart in the picture. Never stored in the layouts.
    const int hueStep = 360 / endOnEntity.size() + 1;
    QColor color;
    color.setHsv(QColor(_topology->layout().options.backgroundColor).hue(), 100, 50, 255);
    int hue = color.hue();
    QMap<qint64, QString> temporaryColors;
    for (auto it = endOnEntity.cbegin(); it != endOnEntity.cend(); ++it) {
        hue = (hue + hueStep) % 360;
        color.setHsv(hue, 100, 100, 255);
        temporaryColors.insert(it.key(), color.name());
        _wireGraphics.value(it.key())->setColor(color.name());
    }

    const int x = static_cast<int>(item->scenePos().x() - 100.0);
    const int y = static_cast<int>(item->scenePos().y() - 100.0);
    const QPixmap picture = _generatingSnapshot(200, 200, scene(), QRect(x, y, 300, 300), {}, true, false);

    // On the heap: the area (its parent) may go while the dialog runs; the entity going
    // closes it with a warning.
    const QPointer<TopologyViewArea> self(this);
    QPointer<EntityPluggingDialog> dialog = new EntityPluggingDialog(entity, temporaryColors, picture, this);
    auto* handler = new QsvDialogHandler(entity, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entity->getShortName()));
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    QMap<qint64, Qsm::Plug> plugMap;
    bool trulyRejected = false;
    if (dialog) {
        if (answer == QDialog::Accepted)
            plugMap = dialog->plugMap();
        trulyRejected = dialog->isTrulyRejected();
        delete dialog.data();
    }
    if (!self)
        return;

    // Whatever the answer: the wires that are still there get their own colours back.
    for (auto it = originalColors.cbegin(); it != originalColors.cend(); ++it) {
        if (WireGraphics* wire = _wireGraphics.value(it.key()))
            wire->setColor(it.value());
    }
    if (!_topology)
        return;
    // Everything again by id: the dialog's loop may have removed any of it.
    QsmClient::Entity* stillThere = qobject_cast<QsmClient::Entity*>(_topology->getEntityById(entityId));
    item = _entityGraphics.value(entityId);
    if (!stillThere || !item) {
        if (answer == QDialog::Accepted && !plugMap.isEmpty())
            qWarning().noquote() << tr("Entity %1 was deleted meanwhile; no wire is plugged").arg(entityId);
        return;
    }

    if (answer == QDialog::Accepted) {
        const QMap<int, Qsm::Plug> plugs = stillThere->getPlugs();
        for (auto it = plugMap.cbegin(); it != plugMap.cend(); ++it) {
            if (!wiringPlugFits(it.value().id, entityId, it.key()))
                continue;
            const int plug = static_cast<int>(it.value().id);
            if (!plugs.contains(plug) || !_topology->getWireById(it.key())) {
                qWarning().noquote() << tr("Wire %1 or plug %2 of entity %3 went meanwhile; that wire is not plugged")
                                            .arg(it.key())
                                            .arg(plug)
                                            .arg(entityId);
                continue;
            }
            _topology->plugEntity(
                entityId, plug, it.key(), endOnEntity.value(it.key(), 0),
                QsmClient::guarded(this, [this](const Qsm::TopologyLink& done) { _entityPluggingCallback(done); }),
                QsmClient::guarded(this, [](const QString&) {})); // the topology has logged it
        }
        return;
    }
    if (!trulyRejected)
        return;

    // Cancelled: every loose end goes 10 units beyond the entity's box on its side, kept
    // inside the topology.
    // Where the entity is now: the dialog's loop may have moved it.
    const QRectF boxNow(item->scenePos(), item->boundingRect().size());
    const QSize topology = _getRectTopology().size();
    for (auto it = originalColors.cbegin(); it != originalColors.cend(); ++it) {
        if (plugMap.contains(it.key()))
            continue;
        WireGraphics* wire = _wireGraphics.value(it.key());
        const std::shared_ptr<Qsm::WireLayout> moved = wire ? wiringLayoutCopy(wire) : nullptr;
        if (!moved)
            continue; // gone meanwhile: the others still move
        const int end = endOnEntity.value(it.key(), 0);
        const QPointF point = end == 0 ? wire->fromPoint() : wire->toPoint();
        const QPoint out = WireGeometry::cancelledPlugEnd(boxNow, point, topology);
        if (end == 0) {
            moved->fromX = out.x();
            moved->fromY = out.y();
        } else {
            moved->toX = out.x();
            moved->toY = out.y();
        }
        wire->updateLayout(moved);
    }
}

void TopologyViewArea::_wirePlugToEntityRequestedSlot(qlonglong wireId, int wirePort, qlonglong entityId)
{
    if (!_topology)
        return;
    QsmClient::GenericEntity* entity = _topology->getEntityById(entityId);
    QsmClient::GenericEntity* wireEntity = _topology->getWires().value(wireId);
    if (!entity || !wireEntity)
        return;
    // On the heap: the area (its parent) may go while the dialog runs; the wire or the
    // entity going closes it with a warning.
    const QPointer<TopologyViewArea> self(this);
    QPointer<WirePlugToEntityDialog> dialog = new WirePlugToEntityDialog(entity, this);
    for (QsmClient::GenericEntity* watched : {wireEntity, entity}) {
        auto* handler = new QsvDialogHandler(watched, dialog, this);
        handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(watched->getShortName()));
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    int plug = 0;
    bool trulyRejected = false;
    if (dialog) {
        plug = dialog->entityPort();
        trulyRejected = dialog->isTrulyRejected();
        delete dialog.data();
    }
    if (!self || !_topology)
        return;
    // Both again by id: the dialog's loop may have removed either.
    if (!_topology->getEntityById(entityId) || !_topology->getWires().contains(wireId)) {
        if (answer == QDialog::Accepted)
            qWarning().noquote() << tr("Wire %1 or entity %2 was deleted meanwhile; nothing is plugged")
                                        .arg(wireId)
                                        .arg(entityId);
        return;
    }
    if (answer == QDialog::Accepted) {
        _topology->plugEntity(
            entityId, plug, wireId, wirePort,
            QsmClient::guarded(this, [this](const Qsm::TopologyLink& done) { _entityPluggingCallback(done); }),
            QsmClient::guarded(this, [](const QString&) {})); // the topology has logged it
        return;
    }
    WireGraphics* wire = _wireGraphics.value(wireId);
    EntityGraphics* item = _entityGraphics.value(entityId);
    if (!trulyRejected || !wire || !item)
        return;
    // Cancelled: the end goes back out of the entity along the wire, just beyond its box.
    const std::shared_ptr<Qsm::WireLayout> moved = wiringLayoutCopy(wire);
    if (!moved)
        return;
    const QLineF line(moved->fromX, moved->fromY, moved->toX, moved->toY);
    const QRectF bounds = item->boundingRect();
    const QPoint out = WireGeometry::cancelledWirePlugEnd(line, wirePort, item->scenePos() + bounds.center(),
                                                          bounds.size());
    if (wirePort == 0) {
        moved->fromX = out.x();
        moved->fromY = out.y();
    } else {
        moved->toX = out.x();
        moved->toY = out.y();
    }
    wire->updateLayout(moved);
}

void TopologyViewArea::_entityPluggedSlot(qlonglong entityId, qlonglong wireId)
{
    WireGraphics* wire = _wireGraphics.value(wireId);
    EntityGraphics* entity = _entityGraphics.value(entityId);
    if (!wire || !entity || !_topology)
        return;
    // Every link of this entity: a wire with both ends on it gets both attached.
    const QList<Qsm::TopologyLink> links = _topology->getLinksByWireId(wireId);
    for (const Qsm::TopologyLink& link : links) {
        const LinkEnd entityEnd = parseLinkText(link.entityEndpoint);
        if (entityEnd.id != entityId)
            continue;
        const int wirePort = parseLinkText(link.wireEndpoint).port;
        if (wirePort == 0)
            wire->setFromEntityGraphics(entity, entityEnd.port);
        else if (wirePort == 1)
            wire->setToEntityGraphics(entity, entityEnd.port);
    }
}

void TopologyViewArea::_entityUnpluggedSlot(qlonglong entityId, qlonglong wireId, int wirePort)
{
    EntityGraphics* entity = _entityGraphics.value(entityId);
    WireGraphics* wire = _wireGraphics.value(wireId);
    if (!entity || !wire)
        return;
    wire->unplugEntityGraphics(entity);
    // A wire that lost its plug through an edit of the entity's entry: its end is moved off.
    if (entity->handleTemporaryWires(wireId))
        _wireUnpluggingCallback(
            Qsm::TopologyLink{nullptr, QStringLiteral("%1:-1").arg(entityId), linkText(wireId, wirePort)});
}

void TopologyViewArea::_entityPluggingCallback(const Qsm::TopologyLink& link)
{
    const qint64 entityId = parseLinkText(link.entityEndpoint).id;
    const LinkEnd wireEnd = parseLinkText(link.wireEndpoint);
    EntityGraphics* entity = _entityGraphics.value(entityId);
    WireGraphics* wire = _wireGraphics.value(wireEnd.id);
    if (!entity || !wire)
        return;
    const std::shared_ptr<Qsm::WireLayout> moved = wiringLayoutCopy(wire);
    const std::shared_ptr<Qsm::EntityLayout> place = entity->layout();
    if (!moved || !place)
        return;
    if (wireEnd.port == 0) {
        moved->fromX = place->x;
        moved->fromY = place->y;
    } else {
        moved->toX = place->x;
        moved->toY = place->y;
    }
    wire->updateLayout(moved);
}

void TopologyViewArea::_wireUnpluggingCallback(const Qsm::TopologyLink& link)
{
    const LinkEnd wireEnd = parseLinkText(link.wireEndpoint);
    const qint64 entityId = parseLinkText(link.entityEndpoint).id;
    WireGraphics* wire = _wireGraphics.value(wireEnd.id);
    EntityGraphics* entity = _entityGraphics.value(entityId);
    if (!wire || !entity)
        return;
    // The freed end lands 10 units beyond the side that held it.
    const GraphicsItem::Direction side = entity->getDirection(wire);
    if (side == GraphicsItem::NoDirection)
        return; // the item no longer holds the wire
    const QPoint offset = WireGeometry::unpluggedEndOffset(side, entity->boundingRect().size());
    const int dx = offset.x();
    const int dy = offset.y();
    const std::shared_ptr<Qsm::WireLayout> moved = wiringLayoutCopy(wire);
    if (!moved)
        return;
    if (wireEnd.port == 0) {
        moved->fromX += dx;
        moved->fromY += dy;
    } else if (wireEnd.port == 1) {
        moved->toX += dx;
        moved->toY += dy;
    }
    wire->updateLayout(moved);
}

void TopologyViewArea::_wireUnplugRequestedSlot(qlonglong wireId, int wirePort)
{
    if (!_topology)
        return;
    const QString key = linkText(wireId, wirePort);
    const QList<Qsm::TopologyLink> links = _topology->getLinksByWireId(wireId);
    for (const Qsm::TopologyLink& link : links) {
        // A free end keeps its link with an empty entity side: nothing to unplug.
        if (link.wireEndpoint != key || link.entityEndpoint.isEmpty())
            continue;
        const QStringList entitySide = link.entityEndpoint.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        const qint64 entityId = parseLinkText(link.entityEndpoint).id;
        bool isNumber = false;
        const qlonglong plug = entitySide.last().toLongLong(&isNumber);
        // The master numbers plugs with an int: a larger one names no plug of it.
        if (isNumber && (plug < std::numeric_limits<int>::min() || plug > std::numeric_limits<int>::max())) {
            qCritical().noquote() << tr("Plug %1 of entity %2 is out of range; wire %3 is not unplugged")
                                         .arg(plug)
                                         .arg(entityId)
                                         .arg(wireId);
            continue;
        }
        _topology->unplugEntity(
            entityId, isNumber ? static_cast<int>(plug) : 0, wireId, wirePort,
            QsmClient::guarded(this, [this](const Qsm::TopologyLink& done) { _wireUnpluggingCallback(done); }),
            QsmClient::guarded(this, [](const QString&) {})); // the topology has logged it
    }
}

void TopologyViewArea::_addWireToCatalogRequestedSlot(qlonglong wireId)
{
    if (!_topology)
        return;
    QsmClient::GenericEntity* wire = _topology->getWires().value(wireId);
    auto* wireEntry = wire ? qobject_cast<QsmClient::WireEntry*>(wire->getEntry()) : nullptr;
    if (!wireEntry)
        return;
    // A template copy under a UUID of its own; the wire's entry stays as it is.
    std::unique_ptr<QsmClient::WireEntry> copy(
        qobject_cast<QsmClient::WireEntry*>(wireEntry->duplicateCatalogItem(nullptr)));
    if (!copy)
        return;
    // The copy is born a child of the wire's own parent: held apart, it outlives the wire.
    copy->setParent(nullptr);
    copy->entityEntry()->uuid = QUuid::createUuid();
    copy->entityEntry()->isTemplate = true;

    // On the heap: the area (its parent) may go while the dialog runs.
    const QPointer<TopologyViewArea> self(this);
    const QPointer<QsmClient::GenericEntity> watched(wire);
    QPointer<WireAddToCatalogDialog> dialog = new WireAddToCatalogDialog(copy.get(), this);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    delete dialog.data();
    if (!self || answer != QDialog::Accepted)
        return;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    if (!catalog) {
        qWarning().noquote() << tr("The wire cannot be added to the catalog: the session is closed");
        execFailureBox(QMessageBox::Warning, tr("Add wire to catalog"),
                       tr("The wire was not added to the catalog: the session is closed."), this);
        return;
    }
    if (!watched || !_topology || _topology->getWires().value(wireId) != watched.data()) {
        execFailureBox(QMessageBox::Warning, tr("Add wire to catalog"),
                       tr("The wire was not added to the catalog: it was removed from the topology "
                          "while its dialog was open."),
                       this);
        return;
    }
    // The copy's Slice value goes as it is; the copy itself ends here.
    catalog->addEntry(copy->entityEntry());
}

} // namespace Qsv
