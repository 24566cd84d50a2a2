// The editor area's selection: queries, the selection status the workspace gates its
// entity actions with, and selecting from code.
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"

#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/graphicsitem.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entities/entity.h"

#include <QGraphicsItem>
#include <QMessageBox>
#include <QPainterPath>
#include <QPointer>
#include <QTransform>
#include <QtDebug>

namespace Qsv {

namespace {

// Translates between the scene's selected graphics items and the topology's entities, and works
// out which actions the selection allows. The scene holds the selection; the queries read it
// afresh, take the id of each graphics item and look it up in the topology's tables, so an item
// without a matching entity or wire drops out. getSelectionStatus combines these queries into one
// set of permissions. Selecting by id goes the other way, through _entityGraphics to the items,
// and then moves the view to them.
GraphicsItem* graphicsItemOf(QGraphicsItem* item) { return dynamic_cast<GraphicsItem*>(item); }

// Without a remote manager the answer is false.
bool usbRedirectable(qint64 entityId)
{
    const RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    return manager && manager->canRedirectUsb(entityId);
}

} // namespace

// Appends to both lists and never clears them, so callers pass empty ones. With withWires a wire
// lands in both lists: one entity and one wire selected give entities of size 2 and wires of size
// 1. Without a topology the lists stay as they were.
void TopologyViewArea::getSelectedEntities(QList<QsmClient::GenericEntity*>& entities,
                                           QList<QsmClient::WireEntity*>& wires, bool withWires) const
{
    if (!_topology)
        return;
    const auto entityTable = _topology->getEntities(false);
    const auto wireTable = _topology->getWires();
    const QList<QGraphicsItem*> selected = scene()->selectedItems();
    for (QGraphicsItem* item : selected) {
        const GraphicsItem* graphics = graphicsItemOf(item);
        if (!graphics)
            continue;
        const qint64 id = graphics->getEntityID();
        // An id found among the entities is settled here; the wire table is consulted only for the
        // others.
        if (QsmClient::GenericEntity* entity = entityTable.value(id)) {
            entities.append(entity);
            continue;
        }
        QsmClient::GenericEntity* wire = wireTable.value(id);
        if (!wire)
            continue;
        if (withWires)
            entities.append(wire);
        if (auto* typed = qobject_cast<QsmClient::WireEntity*>(wire))
            wires.append(typed);
    }
}

// Shorthand for callers that need one list; the separate wire list is dropped, so with false the
// selected wires are not reported at all.
QList<QsmClient::GenericEntity*> TopologyViewArea::getSelectedEntities(bool withWires) const
{
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    getSelectedEntities(entities, wires, withWires);
    return entities;
}

bool TopologyViewArea::isEntitySelected(qint64 entityID) const
{
    const QList<QGraphicsItem*> selected = scene()->selectedItems();
    for (QGraphicsItem* item : selected) {
        const GraphicsItem* graphics = graphicsItemOf(item);
        if (graphics && graphics->getEntityID() == entityID)
            return true;
    }
    return false;
}

// The union of the flags: values 1 and 4 give 5. A set bit means that at least one selected entity
// has the capability, not that all do. Nothing selected gives 0.
int TopologyViewArea::getCapabilitiesFlags() const
{
    int flags = 0;
    for (const QsmClient::GenericEntity* entity : getSelectedEntities(false))
        flags |= entity->getFlags();
    return flags;
}

// The loop only ever grants permissions, so one entity in a suitable state is enough to offer an
// action for a mixed selection. What must hold for the whole selection is applied after the loop,
// by taking permissions back.
SelectionStatus TopologyViewArea::getSelectionStatus() const
{
    using S = Qsm::Status;
    SelectionStatus status;
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    getSelectedEntities(entities, wires, false);
    if (!wires.isEmpty())
        status.canDelete = true;

    bool linkedClones = false;
    bool startedImmutableDomain = false;
    if (!entities.isEmpty()) {
        // Gathered once for the whole selection, so the flag tests in the loop ask about the
        // selection and not about the entity at hand.
        const int flags = getCapabilitiesFlags();
        const bool remoteDisplay = flags & QsmClient::RemoteDisplayFlag;
        const bool capture = flags & QsmClient::CaptureFlag;
        for (QsmClient::GenericEntity* entity : qAsConst(entities)) {
            // An entity without its entry counts as having no linked clones.
            if (const QsmClient::EntityEntry* entry = entity->getEntry())
                linkedClones = linkedClones || entry->hasLinkedClones();
            if (flags & QsmClient::MemoryDumpFlag)
                status.canDisplayMemoryDumps = true;
            if (flags & QsmClient::DisplayRecordFlag)
                status.canDisplayRecords = true;
            const QList<S> allowed = entity->getAllowedStatus();
            auto* domain = qobject_cast<QsmClient::DomainEntity*>(entity);
            switch (entity->getStatus()) {
            case S::Undefined:
                // Defining takes an entity from Undefined to Stopped, so the permission hangs on
                // Stopped being an allowed next status. The other cases test the status their
                // action leads to in the same way.
                if (allowed.contains(S::Stopped))
                    status.canDefine = true;
                if (domain)
                    status.canToggleImmutability = true;
                status.canDelete = true;
                break;
            case S::Stopped:
                if (allowed.contains(S::Started))
                    status.canStart = true;
                // Granted to a stopped entity without the capture flag that the other cases ask
                // for; it is withdrawn below unless a single item is selected.
                status.canDisplayCaptureJob = true;
                status.canUndefine = true;
                if (flags & QsmClient::SnapshotFlag)
                    status.canCreateSnapshot = true;
                status.canDelete = true;
                break;
            case S::Started:
                if (allowed.contains(S::Stopped))
                    status.canStop = true;
                if (allowed.contains(S::Paused))
                    status.canPause = true;
                if (allowed.contains(S::Suspended))
                    status.canSave = true;
                if (remoteDisplay) {
                    status.canRemoteDisplay = true;
                    status.canRedirectUsb = usbRedirectable(entity->getId());
                }
                if (capture)
                    status.canDisplayCaptureJob = true;
                if (flags & QsmClient::AcpiShutdownFlag)
                    status.canShutdown = true;
                // Any started immutable domain can be committed, whatever the order of
                // the selection: the command commits every one of them.
                if (domain && domain->isImmutable())
                    startedImmutableDomain = true;
                status.canDelete = true;
                break;
            // A busy entity grants nothing but blocks nothing either: selected together with a
            // stopped one, it leaves canDelete true through the other.
            case S::Busy:
                break;
            case S::Paused:
                if (allowed.contains(S::Started))
                    status.canStart = true;
                if (remoteDisplay) {
                    status.canRemoteDisplay = true;
                    status.canRedirectUsb = usbRedirectable(entity->getId());
                }
                if (capture)
                    status.canDisplayCaptureJob = true;
                status.canDelete = true;
                break;
            case S::Suspended:
                if (allowed.contains(S::Started))
                    status.canStart = true;
                if (capture)
                    status.canDisplayCaptureJob = true;
                status.canUndefine = true;
                status.canDelete = true;
                break;
            case S::PmSuspended:
                if (allowed.contains(S::Started))
                    status.canStart = true;
                if (allowed.contains(S::Stopped))
                    status.canStop = true;
                if (remoteDisplay)
                    status.canRemoteDisplay = true;
                if (capture)
                    status.canDisplayCaptureJob = true;
                status.canDelete = true;
                break;
            // A status without a case of its own allows deletion and nothing more.
            default:
                status.canDelete = true;
                break;
            }
        }
    }
    status.canCommitImmutableChanges = startedImmutableDomain;
    // One entity with linked clones bars defining and starting for the whole selection. This has
    // to follow the loop, where a later entity could grant them again.
    if (linkedClones) {
        status.canDefine = false;
        status.canStart = false;
    }
    // Wires count here, so an entity and a wire make two items. The else branch also covers an
    // empty selection.
    if (entities.size() + wires.size() == 1)
        status.singleItem = true;
    else
        status.canDisplayCaptureJob = false;
    // One entity with a catalog entry is enough to offer the rights; the search ends there.
    for (const QsmClient::GenericEntity* entity : qAsConst(entities)) {
        // -1 (no entry object) counts as no entry, like 0.
        if (entity->getEntryId() > 0) {
            status.canEditRights = true;
            break;
        }
    }
    // Built after the linked clone check, so that a selection that cannot be defined gets no node
    // map.
    if (status.canDefine)
        status.nodeMap = getSelectionNodeMap(entities);
    return status;
}

// For each node, first says whether at least one undefined entity can go there and second whether
// all of them can. If A lists n1 and n2 and B lists n1 only, n1 gives (true, true), n2 (true,
// false) and an unrelated n3 (false, false).
QMap<QString, QPair<bool, bool>> TopologyViewArea::getSelectionNodeMap(
    const QList<QsmClient::GenericEntity*>& entities) const
{
    QMap<QString, QPair<bool, bool>> map;
    // The workspace still asks while a logout takes the session and its monitor away.
    const QsmClient::Session* session = QsmClient::Session::instance();
    const QsmClient::PlatformMonitor* monitor = session ? session->platformMonitor() : nullptr;
    if (!monitor)
        return map;
    const QStringList names = monitor->getNodeNames();
    for (const QString& name : names) {
        bool some = false;
        bool every = true;
        for (const QsmClient::GenericEntity* entity : entities) {
            // Entities already defined have their node and must not narrow the choice for the
            // others.
            if (entity->isDefined())
                continue;
            if (entity->getNodeList().contains(name))
                some = true;
            else
                every = false;
            // With some true and every false, no further entity can change either value.
            if (some && !every)
                break;
        }
        map.insert(name, qMakePair(some, every));
    }
    return map;
}

// Collects one handler list per selected graphics item and leaves combining them to
// parseHandlerList. The topology is not consulted, so items of wires take part like those of
// entities.
QList<EntityActionDispatcher*> TopologyViewArea::getSelectionCustomActions(bool flag) const
{
    QList<QList<EntityActionHandler*>> lists;
    const QList<QGraphicsItem*> selected = scene()->selectedItems();
    for (QGraphicsItem* item : selected) {
        if (GraphicsItem* graphics = graphicsItemOf(item))
            lists.append(graphics->customActions(flag));
    }
    return EntityActionDispatcher::parseHandlerList(lists);
}

// An empty list clears the selection, but a list in which no id is known leaves it as it is. That
// is why the ids are checked before anything is cleared: with 5 known and 9 unknown, {5, 9}
// selects 5 and {9} changes nothing.
void TopologyViewArea::setSelectedEntities(const QList<qint64>& ids)
{
    if (ids.isEmpty()) {
        scene()->clearSelection();
        return;
    }
    const auto entities = getEntities(false);
    QList<qint64> validIds;
    for (const qint64 id : ids) {
        if (entities.contains(id))
            validIds.append(id);
    }
    if (validIds.isEmpty())
        return;
    scene()->clearSelection();
    QRectF graphicsRect;
    bool first = true;
    for (const qint64 id : qAsConst(validIds)) {
        // An entity can be in the topology without a graphics item here; it is then left
        // unselected.
        EntityGraphics* item = _entityGraphics.value(id);
        if (!item)
            continue;
        item->setSelected(true);
        // Bounding rectangles are in each item's own coordinates, so they are mapped to the scene
        // before being joined. Two 10 by 10 rectangles at x 0 and x 20 on the same line give one
        // 30 wide and 10 high.
        const QRectF itemRect = item->mapRectToScene(item->boundingRect());
        graphicsRect = first ? itemRect : graphicsRect.united(itemRect);
        first = false;
    }
    topologyView()->matchZoomToRect(graphicsRect);
}

// Two values are not looked up: -1 leaves the selection alone and 0 clears it.
void TopologyViewArea::setSelectedEntity(qint64 entityID)
{
    if (entityID == -1)
        return;
    if (entityID == 0) {
        scene()->clearSelection();
        return;
    }
    // Wires are included so that an entity selected together with a wire counts as two and is
    // reduced to one below. If the entity is already the sole selection, the view is not centred
    // again.
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    if (selected.size() == 1 && selected.first()->getId() == entityID)
        return;
    // The item is found before the selection is cleared, so an unknown id costs the user nothing
    // but the error line.
    if (EntityGraphics* item = _entityGraphics.value(entityID)) {
        scene()->clearSelection();
        item->setSelected(true);
        centerOnEntity(item);
        return;
    }
    qCritical().noquote() << tr("Entity %1 was not found. Unable to select it.").arg(entityID);
}

void TopologyViewArea::selectAll() { scene()->selectAllItems(); }

// Gives the first of the items found at the point, or null where there is none;
// _requestWireEntitySlot takes null as a free wire end.
QsmClient::Entity* TopologyViewArea::getEntityByPosition(QPointF position) const
{
    const QList<EntityGraphics*> items = getEntitiesGraphicsByPosition(position);
    return items.isEmpty() ? nullptr : items.first()->entity();
}

} // namespace Qsv
