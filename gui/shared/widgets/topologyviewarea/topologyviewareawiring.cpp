// The area's plugging: the master's plug and unplug events attach and detach wire ends on
// the items; this area's own completed requests move the stored end points; the wire's
// context menu unplugs an end.

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/topologyviewarea/linktext.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entries/entityentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topologylink.h"

#include <QPointer>
#include <QUuid>
#include <QtDebug>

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

} // namespace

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
    const QRectF bounds = entity->boundingRect();
    int dx = 0;
    int dy = 0;
    // The freed end lands 10 units beyond the side that held it.
    switch (entity->getDirection(wire)) {
    case GraphicsItem::Top:
        dy = static_cast<int>(-(bounds.height() / 2) - 10);
        break;
    case GraphicsItem::Bottom:
        dy = static_cast<int>(bounds.height() / 2 + 10);
        break;
    case GraphicsItem::Left:
        dx = static_cast<int>(-(bounds.width() / 2) - 10);
        break;
    case GraphicsItem::Right:
        dx = static_cast<int>(bounds.width() / 2 + 10);
        break;
    default:
        return; // the item no longer holds the wire
    }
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
    copy->entityEntry()->uuid = QUuid::createUuid();
    copy->entityEntry()->isTemplate = true;

    // On the heap: the area (its parent) may go while the dialog runs.
    const QPointer<TopologyViewArea> self(this);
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
        return;
    }
    // The catalog takes the copy over.
    catalog->addEntry(copy.release());
}

} // namespace Qsv
