/*
 * Holds the running content of one loaded topology: its entities and wires, what is plugged into
 * what, and the drawing. populate() builds it from a catalog entry and a saved drawing, client
 * operations then change it under stateMutex() and announce each change by a signal, and
 * snapshotEntry() with markSaved() turns it back into an entry to store. Items are keyed by entity
 * id in _items, by the drawing's int id in _byDrawingId, and the occupied wire ends are in _ends;
 * these three must agree, so additions go through addItem() and connections through plug() and
 * unplug(). _entry speaks in entry ids instead, and the two kinds of id must not be mixed.
 */
#include "platform/standin/topology/topologyi.h"

#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/entity/entityi.h"
#include "platform/standin/files/transfers.h"
#include "platform/standin/topology/catalogaccess.h"
#include "platform/standin/topology/topologymanageri.h"

#include "common/helpers/logcategory.h"
#include "common/helpers/netcards.h"
#include "common/helpers/rightslist.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/wire.h"
#include "common/slice/entries/machineentry.h"
#include "common/slice/entries/wireentry.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace Standin {

namespace {

using Lock = StateLock;

// The reverse of parseEnd(): (12, 3) becomes "12:3". _ends stores this form and unplugEntity()
// compares it as text, so both sides have to be built here.
QString endText(long long id, long long port) { return QStringLiteral("%1:%2").arg(id).arg(port); }

// "id:port" -> both numbers; false for anything else.
bool parseEnd(const QString& text, long long* id, long long* port)
{
    // Exactly one colon with something before it: "12:3" and "-1:0" pass, while "12", ":3" and
    // "1:2:3" fail. Empty text fails too, which is how callers skip a free wire end. The numbers
    // count only when the answer is true.
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || text.indexOf(QLatin1Char(':'), colon + 1) >= 0)
        return false;
    bool okId = false;
    bool okPort = false;
    *id = text.leftRef(colon).toLongLong(&okId);
    *port = text.midRef(colon + 1).toLongLong(&okPort);
    return okId && okPort;
}

bool isWireEntry(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    return std::dynamic_pointer_cast<Qsm::WireEntry>(entry) != nullptr;
}

template<class T>
std::shared_ptr<T> cloneOf(const std::shared_ptr<T>& value)
{
    // ice_clone() copies the object with its real derived type, so casting back to T is valid.
    // Null stays null.
    return value ? std::static_pointer_cast<T>(value->ice_clone()) : nullptr;
}

// Entities without a stored place go on a grid, so that a drawing never piles them up.
std::shared_ptr<Qsm::EntityLayout> defaultEntityLayout(int wireId, int index)
{
    // Ten places a row, 90 apart: index 0 lands at (60, 60) and index 23 at (330, 240).
    auto layout = std::make_shared<Qsm::EntityLayout>();
    layout->entityId = wireId;
    layout->labelPolicy = Qsm::LabelPolicy::Default;
    layout->x = 60 + (index % 10) * 90;
    layout->y = 60 + (index / 10) * 90;
    layout->applyCustomColor = false;
    return layout;
}

QString use() { return TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE; }
QString edit() { return TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY; }

} // namespace

// A null entry is replaced by an empty one, so the other methods use _entry without checking it.
TopologyI::TopologyI(long long id, const std::shared_ptr<Qsm::TopologyEntry>& entry, TopologyManagerI* manager)
    : _id(id)
    , _manager(manager)
    , _entry(entry ? entry : std::make_shared<Qsm::TopologyEntry>())
    , _target(std::make_shared<Qsm::TopologyEntry>())
{
    // _target carries only what right checks need. It is not changed after construction, so
    // requireUse() and entryId() read it without taking the lock.
    _target->id = _entry->id;
    _target->hsetid = _entry->hsetid;
}

TopologyI::~TopologyI() = default;

QString TopologyI::backgroundPath(long long topologyEntryId)
{
    return confinedPath(QStringLiteral("topology-backgrounds"), QStringLiteral("%1.data").arg(topologyEntryId));
}

QUuid TopologyI::uuid() const
{
    Lock lock(stateMutex());
    return _entry->uuid;
}

long long TopologyI::entryId() const { return _target->id; }

std::shared_ptr<Qsm::TopologyEntry> TopologyI::entryCopy() const
{
    Lock lock(stateMutex());
    // A copy, so the caller can read or send it after the lock is gone while _entry goes on
    // changing.
    return copyTopologyEntry(_entry);
}

bool TopologyI::isModifiedNow() const
{
    Lock lock(stateMutex());
    return _modified;
}

// Builds everything from the stored entry: entities, then wires, then the links between them, and
// last the ends of wires without a drawing. Each step uses what the ones before it made. No
// signals about plugs are sent, as every plug() here has push set to false.
void TopologyI::populate(const SavedDrawing& drawing)
{
    Lock lock(stateMutex());
    _options = drawing.options;
    QMap<long long, long long> entityByEntry;
    QMap<long long, long long> wireByEntry;
    int index = 0;
    // Entities first, then wires, each by ascending entry id: the order clients load them.
    const auto entityEntries = _entry->entityEntries;
    // The loop walks a copy because its body removes from and assigns to _entry->entityEntries.
    for (auto it = entityEntries.cbegin(); it != entityEntries.cend(); ++it) {
        // The catalog's entry is the current one; the topology's copy stands in for an
        // entry that left the catalog.
        auto entry = Catalogs::entityEntry(it.key());
        // Remembered in the item: only an entity whose entry is in the catalog locks that entry
        // and is later offered by snapshotEntry() for writing back.
        const bool inCatalog = entry != nullptr;
        if (!entry)
            entry = cloneOf(it.value());
        if (!entry || isWireEntry(entry))
            continue;
        QString error;
        std::shared_ptr<Qsm::Layout> layout = cloneOf(drawing.entityLayouts.value(it.key()));
        if (!layout)
            layout = defaultEntityLayout(0, index);
        ++index;
        // The id the entity had when the drawing was saved is only a wish; addItem() takes a new
        // one if it is no longer free.
        const long long id = addItem(entry, layout, inCatalog, &error, drawing.entityIds.value(it.key()));
        if (!id) {
            qWarning().noquote() << "Topology" << _id << ": entry" << it.key() << "left out:" << error;
            // An entity that cannot be made also leaves _entry, so that entryCopy() does not list
            // something the topology does not run. The remaining entries still load.
            _entry->entityEntries.remove(it.key());
            continue;
        }
        _entry->entityEntries[it.key()] = entry;
        entityByEntry.insert(it.key(), id);
    }
    const auto wireEntries = _entry->wireEntries;
    for (auto it = wireEntries.cbegin(); it != wireEntries.cend(); ++it) {
        auto entry = cloneOf(it.value());
        if (!entry)
            continue;
        QString error;
        const long long id = addItem(entry, cloneOf(drawing.wireLayouts.value(it.key())), false, &error,
                                     drawing.entityIds.value(it.key()));
        if (!id) {
            qWarning().noquote() << "Topology" << _id << ": wire" << it.key() << "left out:" << error;
            _entry->wireEntries.remove(it.key());
            continue;
        }
        wireByEntry.insert(it.key(), id);
    }
    for (const auto& link : _entry->topologyLinks) {
        long long entityEntryId = 0;
        long long port = 0;
        long long wireEntryId = 0;
        long long end = 0;
        if (!parseEnd(link.entityEndpoint, &entityEntryId, &port) || !parseEnd(link.wireEndpoint, &wireEntryId, &end))
            continue;
        // An entry that was left out above has no id here and reads as 0, which addItem() never
        // gives to an item, so its links are dropped.
        const long long entityId = entityByEntry.value(entityEntryId);
        const long long wireId = wireByEntry.value(wireEntryId);
        if (!entityId || !wireId)
            continue;
        // A saved plug that the entity no longer has takes its first free one.
        const long long plugId = freePlug(entityId, port);
        // With no free plug at all freePlug() answers -1 and this wire end stays free.
        if (plugId >= 0)
            plug(entityId, plugId, wireId, static_cast<int>(end), false);
    }
    // A wire without a saved drawing runs between the entities it is plugged into, so
    // that clients can draw it.
    for (auto it = wireByEntry.cbegin(); it != wireByEntry.cend(); ++it) {
        if (drawing.wireLayouts.value(it.key()))
            continue;
        // The item is a copy but its layout is a shared pointer, so writing through it below
        // changes the stored layout.
        const auto layout = _items.value(it.value()).wireLayout;
        const auto ends = _ends.value(it.value());
        for (int end = 0; layout && end < 2; ++end) {
            long long entityId = 0;
            long long plugId = 0;
            // A free end has no text to parse and keeps the coordinates the layout came with.
            if (!parseEnd(ends.value(end), &entityId, &plugId))
                continue;
            const auto place = _items.value(entityId).entityLayout;
            if (!place)
                continue;
            (end == 0 ? layout->fromX : layout->toX) = place->x;
            (end == 0 ? layout->fromY : layout->toY) = place->y;
        }
    }
    // Loading is not an edit, so the topology starts out unmodified.
    _modified = false;
}

void TopologyI::release()
{
    {
        // Only the first call does the work. _released stays set, which makes a late create() or
        // entityEntryChanged() do nothing.
        Lock lock(stateMutex());
        if (_released)
            return;
        _released = true;
        // Takes back what addItem() did for each item: the information object's announcement, the
        // catalog lock and the entity itself. This has to come before the maps are cleared, since
        // the ids and entries are read from them.
        for (auto it = _items.begin(); it != _items.end(); ++it) {
            if (it->hasInfo)
                _manager->entityInfoRemoved(it.key());
            if (it->inCatalog)
                Catalogs::unlockEntityEntry(it->entry->id);
            it->handle->release();
        }
        _items.clear();
        _byDrawingId.clear();
        _ends.clear();
    }
}

QMap<long long, TopologyI::Item>::iterator TopologyI::drawingItem(int drawingId)
{
    // Answers _items.end() for an unknown drawing id, so callers compare with that before they use
    // the result.
    const auto found = _byDrawingId.constFind(drawingId);
    return found == _byDrawingId.cend() ? _items.end() : _items.find(found.value());
}

bool TopologyI::idFree(long long id) const
{
    // Looking only at _items is not enough: entities outside this topology are published by the
    // same naming scheme, and an id they use must not be given out twice.
    return !_items.contains(id) && !rimeObject(QStringLiteral("entity-%1").arg(id));
}

// The one way into _items. It makes the entity, connects its callbacks, picks a layout of the
// right kind and locks the catalog entry. On failure it answers 0 with the reason in error, which
// must not be null, and has changed neither the maps nor any lock. Callers hold the lock.
long long TopologyI::addItem(const std::shared_ptr<Qsm::EntityEntry>& entry, const std::shared_ptr<Qsm::Layout>& layout,
                             bool inCatalog, QString* error, long long wantedId)
{
    const long long id = wantedId > 0 && idFree(wantedId) ? wantedId : nextId();
    int wireId = 0;
    // Layouts carry an int while entity ids are long long, so the id must convert and the result
    // must be unused in this topology. Otherwise an update of one layout could not be told from
    // that of another.
    if (!toWireEntityId(id, &wireId) || drawingItem(wireId) != _items.end()) {
        *error = QStringLiteral("Entity id %1 does not fit a drawing's entity id").arg(id);
        return 0;
    }
    EntityContext context;
    context.entityId = id;
    context.topologyId = _id;
    context.entry = entry;
    const auto handle = createEntity(context);
    if (!handle) {
        *error = QStringLiteral("No entity can be made from '%1' (%2)")
                     .arg(entry->shortName, QString::fromStdString(entry->ice_id()));
        return 0;
    }
    TopologyManagerI* const manager = _manager;
    const long long topologyId = _id;
    // The callbacks capture the manager and two ids rather than this object, and look the topology
    // up each time. If it has been closed by then, the change is ignored.
    handle->onEntryChanged([manager, topologyId, id] {
        if (const auto topology = manager->topology(topologyId))
            topology->entityEntryChanged(id);
    });
    // The entity's own addresses are left out of the comparison, or it would be refused for
    // keeping its own cards. An empty answer means no objection.
    handle->onEntryCheck([manager, topologyId, id](const std::shared_ptr<Qsm::EntityEntry>& changed) {
        const auto topology = manager->topology(topologyId);
        return topology ? refusedNetcards(changed, "updateEntry", topology->cardAddressesBut(id)) : QString();
    });
    Item item;
    item.handle = handle;
    item.proxy = handle->proxy();
    item.entry = entry;
    item.inCatalog = inCatalog;
    item.wire = isWireEntry(entry);
    if (item.wire) {
        // No remote check is needed, as the entry's type already says that this is a wire.
        item.wirePrx = Ice::uncheckedCast<Qsm::WirePrx>(item.proxy);
        // A missing layout, or one of the other kind, is replaced by a new one. Either way its
        // entityId is set to this item's drawing id, whatever the layout held before.
        auto wireLayout = std::dynamic_pointer_cast<Qsm::WireLayout>(layout);
        item.wireLayout = wireLayout ? wireLayout : std::make_shared<Qsm::WireLayout>();
        item.wireLayout->entityId = wireId;
    } else {
        auto entityLayout = std::dynamic_pointer_cast<Qsm::EntityLayout>(layout);
        item.entityLayout = entityLayout ? entityLayout : defaultEntityLayout(wireId, static_cast<int>(_items.size()));
        item.entityLayout->entityId = wireId;
        // The entity area publishes each entity's information object beside it.
        const auto info = entityInfoProxy(id);
        // Kept so that release() and removeEntity() report a removal only for an entity that had
        // an information object.
        item.hasInfo = info != nullptr;
        _manager->entityInfoAdded(id, info);
        // Keeps createEntityFromEntryId() from placing the same entry a second time, here or in
        // another topology. release() and removeEntity() give the lock back.
        if (inCatalog)
            Catalogs::lockEntityEntry(entry->id, Qsm::LockType::InUse);
    }
    _items.insert(id, item);
    _byDrawingId.insert(wireId, id);
    return id;
}

// Answers the wanted plug if the entity has it and it is free, otherwise the first free one in the
// map's order, or -1 if the entity is unknown or full. Wanting 5 on an entity with plugs 0 (used)
// and 1 (free) gives 1.
int TopologyI::freePlug(long long entityId, long long wanted) const
{
    const auto it = _items.constFind(entityId);
    if (it == _items.cend())
        return -1;
    const Qsm::PlugMap plugs = it->handle->plugs();
    const auto found = plugs.constFind(wanted);
    if (found != plugs.cend() && !found->used)
        return static_cast<int>(wanted);
    for (auto p = plugs.cbegin(); p != plugs.cend(); ++p) {
        if (!p->used)
            return static_cast<int>(p.key());
    }
    return -1;
}

// Joins a plug and a wire end, keeping the used marks on both handles and _ends in step. Every
// refusal comes before the first change, so false means that nothing was altered. With push set it
// also signals the connection and marks the topology modified. Callers hold the lock.
bool TopologyI::plug(long long entityId, long long plugId, long long wireId, int end, bool push)
{
    const auto entity = _items.constFind(entityId);
    const auto wire = _items.constFind(wireId);
    if (entity == _items.cend() || wire == _items.cend() || entity->wire || !wire->wire)
        return false;
    // A wire has just ends 0 and 1, and each holds one connection at most. value() is used for the
    // lookup because operator[] would add an empty record for the wire.
    if ((end != 0 && end != 1) || _ends.value(wireId).contains(end))
        return false;
    const Qsm::PlugMap plugs = entity->handle->plugs();
    const auto found = plugs.constFind(plugId);
    if (found == plugs.cend() || found->used)
        return false;
    // The entity may still refuse, so it is asked before the wire is touched.
    if (!entity->handle->setPlugUsed(plugId, true))
        return false;
    wire->handle->setPlugUsed(end, true);
    const QString entitySide = endText(entityId, plugId);
    _ends[wireId][end] = entitySide;
    if (push) {
        Q_EMIT entityPlugged(endText(wireId, end), entitySide);
        setModified();
    }
    return true;
}

bool TopologyI::unplug(long long wireId, int end, bool push)
{
    auto ends = _ends.find(wireId);
    if (ends == _ends.end() || !ends->contains(end))
        return false;
    // take() removes the record first and hands back its text, so the end counts as free from here
    // on. The text then tells which plug has to be released.
    const QString entitySide = ends->take(end);
    long long entityId = 0;
    long long plugId = 0;
    if (parseEnd(entitySide, &entityId, &plugId)) {
        const auto entity = _items.constFind(entityId);
        if (entity != _items.cend())
            entity->handle->setPlugUsed(plugId, false);
    }
    // Both sides are looked up separately, so that one of them is freed even if the other item is
    // gone.
    const auto wire = _items.constFind(wireId);
    if (wire != _items.cend())
        wire->handle->setPlugUsed(end, false);
    if (push) {
        Q_EMIT entityUnplugged(endText(wireId, end), entitySide);
        setModified();
    }
    return true;
}

QList<Qsm::TopologyLink> TopologyI::linksOf(long long wireId) const
{
    QList<Qsm::TopologyLink> links;
    const auto wire = _items.constFind(wireId);
    if (wire == _items.cend() || !wire->wire)
        return links;
    // Both ends, always: a free end has an empty entity side, so that a wire keeps its
    // links (and its place in clients) while it is unplugged.
    const auto ends = _ends.value(wireId);
    // If wire 9 is plugged only at end 0, into plug 2 of entity 4, the list is "4:2" with "9:0"
    // and an empty text with "9:1".
    for (int end = 0; end < 2; ++end)
        links.append(Qsm::TopologyLink{wire->wirePrx, ends.value(end), endText(wireId, end)});
    return links;
}

void TopologyI::setModified()
{
    // Signals only the change from unmodified to modified, so a run of edits announces itself once
    // until markSaved() resets the flag. Callers hold the lock.
    if (_modified)
        return;
    _modified = true;
    Q_EMIT modified(_entry->uuid, true);
    _manager->topologyModifiedChanged(_entry->uuid, true);
}

void TopologyI::entityEntryChanged(long long entityId)
{
    // Reached through the callback set in addItem(), possibly after the entity was removed or the
    // topology released, hence both tests.
    Lock lock(stateMutex());
    const auto item = _items.find(entityId);
    if (_released || item == _items.end())
        return;
    // Marks this entry for the list of changed entries that snapshotEntry() fills.
    item->entryChanged = true;
    setModified();
}

void TopologyI::markSaved(const std::shared_ptr<Qsm::TopologyEntry>& saved)
{
    Lock lock(stateMutex());
    // Only the content and the save's own fields are taken over. Names, description, tags and
    // additional fields are left out, as updateEntry() has already put them into _entry and may
    // have changed them since the snapshot.
    _entry->isPersistent = saved->isPersistent;
    _entry->modificationDate = saved->modificationDate;
    _entry->entityEntries = saved->entityEntries;
    _entry->wireEntries = saved->wireEntries;
    _entry->topologyLinks = saved->topologyLinks;
    for (auto& item : _items)
        item.entryChanged = false;
    if (_modified) {
        _modified = false;
        Q_EMIT modified(_entry->uuid, false);
        _manager->topologyModifiedChanged(_entry->uuid, false);
    }
    // Sent after every save, even if nothing was modified, because the modification date may be
    // new.
    Q_EMIT entryModified(_entry->uuid);
}

std::shared_ptr<Qsm::TopologyEntry> TopologyI::snapshotEntry(SavedDrawing* drawing,
                                                             QList<std::shared_ptr<Qsm::EntityEntry>>* changed) const
{
    Lock lock(stateMutex());
    // Starts from a copy for the descriptive fields, then rebuilds the lists from the running
    // items, keyed by entry id. drawing must be given; changed may be null if the caller does not
    // need the altered entries.
    auto entry = copyTopologyEntry(_entry);
    entry->entityEntries.clear();
    entry->wireEntries.clear();
    entry->topologyLinks.clear();
    drawing->options = _options;
    drawing->entityLayouts.clear();
    drawing->wireLayouts.clear();
    drawing->entityIds.clear();
    QMap<long long, long long> entryOf; // entity id -> entry id
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        const long long entryId = it->entry->id;
        entryOf.insert(it.key(), entryId);
        drawing->entityIds.insert(entryId, it.key());
        // What the entity holds now: clients change entries through the entities.
        std::shared_ptr<Qsm::EntityEntry> current = it->handle->entry();
        // The entity's own entry is used only if it still has the type it was loaded with, which
        // the static cast to WireEntry below depends on. Otherwise the entry known to the topology
        // is copied.
        if (!current || current->ice_id() != it->entry->ice_id())
            current = cloneOf(it->entry);
        if (it->wire) {
            entry->wireEntries.insert(entryId, std::static_pointer_cast<Qsm::WireEntry>(current));
            drawing->wireLayouts.insert(entryId, cloneOf(it->wireLayout));
        } else {
            entry->entityEntries.insert(entryId, current);
            drawing->entityLayouts.insert(entryId, cloneOf(it->entityLayout));
            // Entries that live only in this topology are saved with it; just those of the catalog
            // that were altered through their entity have to be written back there.
            if (changed && it->inCatalog && it->entryChanged)
                changed->append(cloneOf(current));
        }
    }
    // Saved links name entries, not entities: entity ids change at every load.
    for (auto wire = _ends.cbegin(); wire != _ends.cend(); ++wire) {
        // If entity 120 came from entry 7 and wire 130 from entry 50, the plugged end "120:0" to
        // "130:0" is saved as "7:0" to "50:0". Free ends are not in _ends and give no saved link.
        for (auto end = wire->cbegin(); end != wire->cend(); ++end) {
            long long entityId = 0;
            long long plugId = 0;
            if (!parseEnd(end.value(), &entityId, &plugId))
                continue;
            entry->topologyLinks.append(Qsm::TopologyLink{nullptr, endText(entryOf.value(entityId), plugId),
                                                          endText(entryOf.value(wire.key()), end.key())});
        }
    }
    entry->isPersistent = true;
    return entry;
}

QSet<long long> TopologyI::usedEntityEntryIds() const
{
    Lock lock(stateMutex());
    QSet<long long> ids;
    for (const auto& item : _items) {
        if (!item.wire)
            ids.insert(item.entry->id);
    }
    return ids;
}

QHash<QString, QString> TopologyI::cardAddressesBut(long long entityId) const
{
    Lock lock(stateMutex());
    // Passing 0 leaves no entity out, since no item has that id; the create operations do so for
    // an entity that does not exist yet.
    QHash<QString, QString> addresses;
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (it.key() == entityId || it->wire)
            continue;
        // The entity's own entry: a client may have replaced it since the load.
        if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(it->handle->entry()))
            addresses.insert(Qsm::netcardAddresses(machine->shortName, machine->netcards.values()));
    }
    return addresses;
}

long long TopologyI::entityForEntry(long long entryId) const
{
    Lock lock(stateMutex());
    // Answers 0 when no entity here was made from this entry. Wires are passed over.
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (!it->wire && it->entry->id == entryId)
            return it.key();
    }
    return 0;
}

void TopologyI::requireUse(const Ice::Current& current) const { requireRight(current, _target, use()); }

Qsm::EntityTopologyLinkStruct TopologyI::create(const std::shared_ptr<Qsm::EntityEntry>& entry,
                                                const std::shared_ptr<Qsm::Layout>& layout,
                                                const QList<Qsm::TopologyLink>& links, bool inCatalog,
                                                long long* madeId)
{
    // Shared by the create operations and the end of a clone job. An empty struct means that the
    // topology was released or the item could not be made; right checks are the caller's task.
    Lock lock(stateMutex());
    if (_released)
        return {};
    QString error;
    // The layout is copied, so the stored one is not the caller's object.
    const long long id = addItem(entry, cloneOf(layout), inCatalog, &error);
    if (!id) {
        qWarning().noquote() << "Topology" << _id << ":" << error;
        return {};
    }
    if (madeId)
        *madeId = id;
    const Item item = _items.value(id);
    // Links name the new item by -1 (wire side "-1:end" for a new wire, entity side
    // "-1:plug" for a new entity).
    QList<Qsm::TopologyLink> made;
    for (const auto& link : links) {
        long long entityId = 0;
        long long plugId = 0;
        long long wireId = 0;
        long long end = 0;
        if (!parseEnd(link.entityEndpoint, &entityId, &plugId) || !parseEnd(link.wireEndpoint, &wireId, &end))
            continue;
        // If the new wire got id 40, a link from "12:0" to "-1:0" plugs end 0 of wire 40 into plug
        // 0 of entity 12.
        if (entityId == -1)
            entityId = id;
        if (wireId == -1)
            wireId = id;
        // A link that plug() refuses is left out of the answer while the item itself stays. push
        // is false because these connections are announced below, after the item they belong to.
        if (plug(entityId, plugId, wireId, static_cast<int>(end), false))
            made.append(
                Qsm::TopologyLink{_items.value(wireId).wirePrx, endText(entityId, plugId), endText(wireId, end)});
    }
    if (item.wire) {
        _entry->wireEntries.insert(entry->id, std::static_pointer_cast<Qsm::WireEntry>(entry));
        // Replaces the collected links by both ends of the wire, including those still free.
        made = linksOf(id);
    } else {
        _entry->entityEntries.insert(entry->id, entry);
    }
    setModified();
    // The first long names the new item; clients read the second, which carries it too.
    if (item.wire) {
        Q_EMIT wireAdded(id, id);
    } else {
        // The new entity is announced before its connections, so a client knows it when
        // entityPlugged arrives.
        Q_EMIT entityAdded(id, id);
        // Wires already in the topology that the new entity was plugged into.
        for (const auto& link : made)
            Q_EMIT entityPlugged(link.wireEndpoint, link.entityEndpoint);
    }
    return Qsm::EntityTopologyLinkStruct{item.proxy, made};
}

Qsm::EntityTopologyLinkStruct TopologyI::createEntityFromEntry(std::shared_ptr<Qsm::EntityEntry> entry,
                                                               std::shared_ptr<Qsm::Layout> l,
                                                               QList<Qsm::TopologyLink> links,
                                                               const Ice::Current& current)
{
    requireUse(current);
    if (!entry)
        throw Qsm::QsmError(QStringLiteral("No entry given"));
    // Checked against every entity of the topology, as a new one has no addresses of its own to
    // leave out.
    const QString cards = refusedNetcards(entry, "createEntityFromEntry", cardAddressesBut(0));
    if (!cards.isEmpty())
        throw Qsm::QsmError(cards);
    // An entry sent whole is the topology's own (a wire, typically): it gets an identity
    // of its own and stays out of the entity catalog.
    entry->id = nextId();
    entry->uuid = QUuid::createUuid();
    entry->parentID = 0;
    return create(entry, l, links, false);
}

Qsm::EntityTopologyLinkStruct TopologyI::createEntityFromEntryId(long long entryId, std::shared_ptr<Qsm::Layout> l,
                                                                 QList<Qsm::TopologyLink> links,
                                                                 const Ice::Current& current)
{
    requireUse(current);
    const auto entry = Catalogs::entityEntry(entryId);
    if (!entry)
        throw Qsm::QsmError(QStringLiteral("Entity entry %1 does not exist").arg(entryId));
    // Two rights are needed: to use the topology, checked above, and to instantiate this
    // particular entry.
    requireRight(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_INSTANTIATE);
    {
        // Held from the first check to the end of create(), so that two callers cannot both find
        // the entry free and place it twice. The methods called inside take the same lock again,
        // which therefore has to allow that for one thread.
        Lock lock(stateMutex());
        // Comes before the lock test because an entry already placed here is locked too, and would
        // otherwise be reported only as being in use.
        if (entityForEntry(entryId))
            throw Qsm::QsmError(QStringLiteral("'%1' is already in this topology").arg(entry->shortName));
        if (Catalogs::entityEntryLock(entryId) != Qsm::LockType::NotLocked)
            throw Qsm::QsmError(QStringLiteral("'%1' is in use").arg(entry->shortName));
        const QString cards = refusedNetcards(entry, "createEntityFromEntryId", cardAddressesBut(0));
        if (!cards.isEmpty())
            throw Qsm::QsmError(cards);
        return create(entry, l, links, true);
    }
}

int TopologyI::createEntityFromClonedEntryId(long long entryId, std::shared_ptr<Qsm::EntityLayout> layout,
                                             long long entryModelId, const Ice::Current& current)
{
    requireUse(current);
    const auto source = Catalogs::entityEntry(entryId);
    if (!source || !allowed(current, source, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_CLONE))
        return 0;
    // The clone is a new catalog entry beside its template, copied by a clone job whose
    // id is the answer (0: refused); the entity comes when the job ends (entityAdded).
    auto clone = std::static_pointer_cast<Qsm::EntityEntry>(source->ice_clone());
    // The copy must not carry its source's id and UUID, and it is an ordinary entry even when the
    // source is a template.
    clone->id = 0;
    clone->uuid = QUuid();
    clone->isTemplate = false;
    clone->model = false;
    clone->shortName = QStringLiteral("%1 (copy)").arg(source->shortName);
    // A copy's cards get addresses of their own: beside its source in a topology, one
    // address on two cards would be refused.
    QSet<QString> taken = takenMacAddresses();
    renewMacAddresses(clone, taken);
    (void)entryModelId;
    // The topology may be closed before the job ends: it is looked up again then.
    TopologyManagerI* const manager = _manager;
    const long long topologyId = _id;
    // Copied now because the job's end may come long after this call has returned.
    const auto placed = std::static_pointer_cast<Qsm::Layout>(cloneOf(layout));
    return Catalogs::startEntityClone(entryId, clone, source->parentID, current,
                                      [manager, topologyId, placed](long long newId) {
                                          // Topology and entry are both looked up when the job
                                          // ends. If the topology has been closed meanwhile, the
                                          // entity is not placed. The last argument marks the
                                          // entry as one of the catalog, so it gets locked.
                                          const auto topology = manager->topology(topologyId);
                                          const auto stored = Catalogs::entityEntry(newId);
                                          if (topology && stored)
                                              topology->create(stored, placed, {}, true);
                                      });
}

bool TopologyI::removeEntity(long long entityId, const Ice::Current& current)
{
    requireUse(current);
    Lock lock(stateMutex());
    const auto found = _items.constFind(entityId);
    if (found == _items.cend())
        return false;
    // A copy, since the handle and entry are still needed after the item has left _items.
    const Item item = *found;
    // An entry that belongs to the topology alone needs no right beyond using the topology.
    if (!item.wire && item.inCatalog)
        requireRight(current, item.entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOVE);
    if (item.wire) {
        // Frees the plugs at both ends while the wire is still known; for an end that is already
        // free, unplug() just answers false.
        unplug(entityId, 0, true);
        unplug(entityId, 1, true);
        _ends.remove(entityId);
        _entry->wireEntries.remove(item.entry->id);
    } else {
        // Free the wire ends that held the entity first; the wires stay.
        QList<QPair<long long, int>> held;
        // The colon belongs to the prefix: without it, entity 12 would also match an end plugged
        // into "123:0".
        const QString prefix = QStringLiteral("%1:").arg(entityId);
        for (auto wire = _ends.cbegin(); wire != _ends.cend(); ++wire) {
            for (auto end = wire->cbegin(); end != wire->cend(); ++end) {
                if (end.value().startsWith(prefix))
                    held.append({wire.key(), end.key()});
            }
        }
        // The ends are collected first because unplug() changes the map that the search above
        // walks.
        for (const auto& end : held)
            unplug(end.first, end.second, true);
        _entry->entityEntries.remove(item.entry->id);
        if (item.hasInfo)
            _manager->entityInfoRemoved(entityId);
        if (item.inCatalog)
            Catalogs::unlockEntityEntry(item.entry->id);
    }
    _items.remove(entityId);
    int drawingId = 0;
    // The drawing id is derived from the entity id in the same way as in addItem(), so this
    // removes the matching record.
    if (toWireEntityId(entityId, &drawingId))
        _byDrawingId.remove(drawingId);
    item.handle->release();
    if (item.wire)
        Q_EMIT wireRemoved(entityId);
    else
        Q_EMIT entityRemoved(entityId);
    setModified();
    return true;
}

bool TopologyI::plugEntity(long long entityId, int entityPortId, long long wireId, int wirePortId,
                           const Ice::Current& current)
{
    if (!allowed(current, _target, use()))
        return false;
    Lock lock(stateMutex());
    return plug(entityId, entityPortId, wireId, wirePortId, true);
}

bool TopologyI::unplugEntity(long long entityId, int entityPortId, long long wireId, int wirePortId,
                             const Ice::Current& current)
{
    if (!allowed(current, _target, use()))
        return false;
    Lock lock(stateMutex());
    // The request must name the connection that exists now. If the end has been plugged elsewhere
    // since, or is free, nothing is undone.
    if (_ends.value(wireId).value(wirePortId) != endText(entityId, entityPortId))
        return false;
    return unplug(wireId, wirePortId, true);
}

// The content's lists grow with the topology: one too large to send fails its caller
// alone, never the router's connection to the master.
Qsm::LongEntityMap TopologyI::getEntities(const Ice::Current& current) const
{
    Lock lock(stateMutex());
    Qsm::LongEntityMap map;
    for (auto it = _items.cbegin(); it != _items.cend(); ++it)
        map.insert(it.key(), it->proxy);
    requireReplyFits(current, map);
    return map;
}

std::shared_ptr<Qsm::EntityPrx> TopologyI::getEntity(long long id, const Ice::Current&) const
{
    Lock lock(stateMutex());
    // An unknown id gives a default item and so a null proxy, not an error.
    return _items.value(id).proxy;
}

Qsm::LongLinkListMap TopologyI::getTopologyLinks(const Ice::Current& current) const
{
    Lock lock(stateMutex());
    Qsm::LongLinkListMap map;
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (it->wire)
            map.insert(it.key(), linksOf(it.key()));
    }
    requireReplyFits(current, map);
    return map;
}

QList<Qsm::TopologyLink> TopologyI::getTopologyLink(long long wireId, const Ice::Current&) const
{
    Lock lock(stateMutex());
    return linksOf(wireId);
}

long long TopologyI::getId(const Ice::Current&) const { return _id; }

std::shared_ptr<Qsm::TopologyEntry> TopologyI::getEntry(const Ice::Current&) { return entryCopy(); }

bool TopologyI::updateEntry(std::shared_ptr<Qsm::TopologyEntry> entry, const Ice::Current& current)
{
    if (!entry || !allowed(current, _target, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
        return false;
    Lock lock(stateMutex());
    // An entry with another id is refused, since its names would land on the wrong topology.
    if (entry->id != _entry->id)
        return false;
    // The descriptive fields are the client's; the content stays the topology's until
    // it is saved. They go to the catalog at once.
    _entry->shortName = entry->shortName;
    _entry->longName = entry->longName;
    _entry->description = entry->description;
    _entry->tagList = entry->tagList;
    _entry->additionalFields = entry->additionalFields;
    // If the entry has left the catalog, only the running topology is updated. These fields are
    // stored at once, so the topology is not marked as modified.
    auto stored = Catalogs::topologyEntry(_entry->id);
    if (stored) {
        stored->shortName = entry->shortName;
        stored->longName = entry->longName;
        stored->description = entry->description;
        stored->tagList = entry->tagList;
        stored->additionalFields = entry->additionalFields;
        Catalogs::storeTopologyEntry(stored);
    }
    Q_EMIT entryModified(_entry->uuid);
    return true;
}

bool TopologyI::isModified(const Ice::Current&) const { return isModifiedNow(); }

Qsm::TopologyLayout TopologyI::getLayout(const Ice::Current& current) const
{
    Lock lock(stateMutex());
    Qsm::TopologyLayout layout;
    layout.options = _options;
    // The layouts are shared with the answer, not copied. This works only because the update
    // methods put a new object in place of the old one.
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (it->wire)
            layout.wireLayouts.insert(it.key(), it->wireLayout);
        else
            layout.entityLayouts.insert(it.key(), it->entityLayout);
    }
    requireReplyFits(current, layout);
    return layout;
}

Qsm::TopologyLayoutOptions TopologyI::getLayoutOptions(const Ice::Current&) const
{
    Lock lock(stateMutex());
    return _options;
}

void TopologyI::setLayoutOptions(Qsm::TopologyLayoutOptions options, const Ice::Current& current)
{
    requireUse(current);
    Lock lock(stateMutex());
    // Sending the same options again causes neither a signal nor a modified mark.
    if (options == _options)
        return;
    _options = options;
    Q_EMIT layoutOptionsChanged();
    setModified();
}

std::shared_ptr<Strovex::FileTransferPrx> TopologyI::getBackgroundImageProxy(const Ice::Current& current)
{
    requireUse(current);
    const QString path = backgroundPath(entryId());
    if (path.isEmpty())
        return nullptr;
    // Download when the image exists, upload otherwise (the client then sets the
    // background flag of the layout options itself). Replacing or removing the image is
    // an edit of the topology: without its edit right, download only.
    const auto capabilities = allowed(current, _target, edit()) ? Strovex::FileTransferI::CanUpload
                                                                : Strovex::FileTransferI::Capabilities();
    try {
        return handOutTransfer(current, path, capabilities, {}, services().maxBackgroundBytes);
    } catch (const Strovex::TransferRefused& refused) {
        // The operation declares no error: no transfer, and the master's log says why.
        qCWarning(Qsm::masterLogCat).noquote() << "No background transfer:" << refused.reason();
        return nullptr;
    }
}

std::shared_ptr<Qsm::EntityLayout> TopologyI::getEntityLayout(long long entityId, const Ice::Current&) const
{
    Lock lock(stateMutex());
    // Null for an unknown id and also for a wire, whose item has no entity layout.
    return _items.value(entityId).entityLayout;
}

std::shared_ptr<Qsm::WireLayout> TopologyI::getWireLayout(long long wireId, const Ice::Current&) const
{
    Lock lock(stateMutex());
    return _items.value(wireId).wireLayout;
}

void TopologyI::updateEntityLayout(std::shared_ptr<Qsm::EntityLayout> layout, const Ice::Current& current)
{
    requireUse(current);
    if (!layout)
        return;
    Lock lock(stateMutex());
    // Layouts name their item by the drawing's int id, so it is looked up through _byDrawingId.
    // The id of a wire is ignored here, as that of an entity is in updateWireLayout().
    auto item = drawingItem(layout->entityId);
    if (item == _items.end() || item->wire)
        return;
    // Stored layouts are replaced, never changed in place: answers being written share them.
    item->entityLayout = cloneOf(layout);
    // The signal gets a copy of its own, so a receiver that alters it does not touch the stored
    // layout.
    Q_EMIT entityLayoutChanged(cloneOf(layout));
    setModified();
}

void TopologyI::updateWireLayout(std::shared_ptr<Qsm::WireLayout> layout, const Ice::Current& current)
{
    requireUse(current);
    if (!layout)
        return;
    Lock lock(stateMutex());
    auto item = drawingItem(layout->entityId);
    if (item == _items.end() || !item->wire)
        return;
    item->wireLayout = cloneOf(layout);
    Q_EMIT wireLayoutChanged(cloneOf(layout));
    setModified();
}

QList<long long> TopologyI::getBuildableEntriesForNode(QString nodeName, const Ice::Current&)
{
    Lock lock(stateMutex());
    QList<long long> ids;
    // A node that is not known can build nothing, so the list stays empty.
    if (!services().nodeInfos.contains(nodeName))
        return ids;
    // Every node of the stand-in can build every kind.
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (!it->wire)
            ids.append(it.key());
    }
    return ids;
}

Qsm::LongDefineInfoMap TopologyI::computeDefineInfos(Qsm::LongDefineInfoMap defineInfoMap,
                                                     Qsm::BalancingBehavior behavior, const Ice::Current&)
{
    // Works in two passes: requested placements are counted first, so that the balanced choice for
    // the remaining entities takes them into account. It only computes an answer and changes
    // nothing in the topology.
    Lock lock(stateMutex());
    const QStringList nodes = services().nodeInfos.keys();
    QMap<QString, int> load;
    for (const auto& node : nodes)
        load.insert(node, 0);
    Qsm::LongDefineInfoMap result;
    // Placements the caller asked for stand; the others are chosen.
    QList<long long> open;
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        if (it->wire)
            continue;
        // The loop follows the topology's entities, not the caller's map: an entity missing there
        // gets default values, and ids unknown here are dropped. The entityId is always set from
        // the key.
        Qsm::DefineInfo info = defineInfoMap.value(it.key());
        info.entityId = it.key();
        if (info.requested && !info.nodeName.isEmpty()) {
            // A requested node that does not exist is kept in the answer but not counted, so the
            // load map holds known nodes only.
            if (load.contains(info.nodeName))
                ++load[info.nodeName];
            result.insert(it.key(), info);
        } else {
            result.insert(it.key(), info);
            open.append(it.key());
        }
    }
    int turn = 0;
    for (const long long id : open) {
        QString node;
        if (!nodes.isEmpty()) {
            switch (behavior) {
            case Qsm::BalancingBehavior::Packed:
                node = nodes.first();
                break;
            case Qsm::BalancingBehavior::Spread:
                // With nodes a, b and c, four open entities go to a, b, c and a. Requested
                // placements do not move the turn.
                node = nodes.at(turn++ % nodes.size());
                break;
            case Qsm::BalancingBehavior::Balanced:
                // Takes the first of the least loaded nodes. If a already has two entities and b
                // none, the next three go to b, b and, at the tie, a.
                node = *std::min_element(nodes.cbegin(), nodes.cend(), [&load](const QString& a, const QString& b) {
                    return load.value(a) < load.value(b);
                });
                break;
            }
            ++load[node];
        }
        // Without any nodes the name stays empty, which leaves the entity unplaced.
        result[id].nodeName = node;
    }
    return result;
}

Qsm::BalancingBehaviorMap TopologyI::getBehaviorMap(const Ice::Current&) const
{
    Qsm::BalancingBehaviorMap map;
    map.insert(0, Qsm::BalancingBehaviorInfo{QStringLiteral("Balanced"), Qsm::BalancingBehavior::Balanced});
    map.insert(1, Qsm::BalancingBehaviorInfo{QStringLiteral("Packed"), Qsm::BalancingBehavior::Packed});
    map.insert(2, Qsm::BalancingBehaviorInfo{QStringLiteral("Spread"), Qsm::BalancingBehavior::Spread});
    return map;
}

Strovex::ACLList TopologyI::getACLs(const Ice::Current& current) const { return Catalogs::acls(entryId(), current); }

bool TopologyI::setACLs(Strovex::ACLList aclList, const Ice::Current& current)
{
    // The catalog decides whether this caller may set the list; if it refuses, nobody is notified.
    if (!Catalogs::setAcls(entryId(), aclList, current))
        return false;
    // The list is read back after storing, so the signal carries what the catalog holds rather
    // than what was sent. A default Current is used, so the read is not made in the caller's name.
    Q_EMIT aclsChanged(Catalogs::acls(entryId(), Ice::Current()));
    return true;
}

} // namespace Standin

#include "moc_topologyi.cpp"
