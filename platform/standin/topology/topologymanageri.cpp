#include "platform/standin/topology/topologymanageri.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/topology/catalogaccess.h"

#include "common/helpers/rightslist.h"

#include "strovex/runtime/loggedtext.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/usermanageri.h"
#include "strovex/slice/acltarget.h"

#include <QDateTime>
#include <QFile>

namespace Standin {

namespace {

using Lock = StateLock;

} // namespace

// ---------------------------------------------------------------------------------------

TopologyManagerI::TopologyManagerI() = default;

TopologyManagerI::~TopologyManagerI() = default;

void TopologyManagerI::setSavedDrawing(long long topologyEntryId, const SavedDrawing& drawing)
{
    Lock lock(stateMutex());
    _drawings.insert(topologyEntryId, drawing);
}

SavedDrawing TopologyManagerI::savedDrawing(long long topologyEntryId) const
{
    Lock lock(stateMutex());
    return _drawings.value(topologyEntryId);
}

QList<long long> TopologyManagerI::savedDrawingIds() const
{
    Lock lock(stateMutex());
    return _drawings.keys();
}

std::shared_ptr<TopologyI> TopologyManagerI::topology(long long topologyId) const
{
    Lock lock(stateMutex());
    return _loaded.value(topologyId).topology;
}

void TopologyManagerI::topologyModifiedChanged(const QUuid& uuid, bool modified)
{
    Q_EMIT topologyModified(uuid, modified);
}

void TopologyManagerI::entityInfoAdded(long long entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& info)
{
    if (!info)
        return;
    Lock lock(stateMutex());
    _infos.insert(entityId, info);
    Q_EMIT addEntityInfo(entityId, QString::fromStdString(info->ice_toString()));
}

void TopologyManagerI::entityInfoRemoved(long long entityId)
{
    Lock lock(stateMutex());
    if (_infos.remove(entityId))
        Q_EMIT removeEntityInfo(entityId);
}

std::shared_ptr<Qsm::TopologyPrx> TopologyManagerI::open(const std::shared_ptr<Qsm::TopologyEntry>& entry,
                                                         const Ice::Current& current)
{
    Lock lock(stateMutex());
    const long long id = nextId();
    auto topology = std::make_shared<TopologyI>(id, entry, this);
    SavedDrawing drawing{};
    const auto saved = _drawings.constFind(entry->id);
    if (saved != _drawings.cend())
        drawing = *saved;
    topology->populate(drawing);
    const auto prx = publish<Qsm::TopologyPrx>(topology, QStringLiteral("topology-%1").arg(id));
    topology->setProxy(prx);
    Catalogs::lockTopologyEntry(entry->id, Qsm::LockType::InUse);
    Loaded& loaded = _loaded[id];
    loaded.topology = topology;
    Q_EMIT topologyLoaded(entry->uuid, id);
    addUser(id, current);
    return prx;
}

void TopologyManagerI::addUser(long long topologyId, const Ice::Current& current)
{
    const auto user = caller(current);
    auto loaded = _loaded.find(topologyId);
    if (!user || loaded == _loaded.end() || loaded->users.contains(user->id))
        return;
    loaded->users.append(user->id);
    Q_EMIT userOpenedTopology(user->id, topologyId);
}

void TopologyManagerI::unload(long long topologyId, bool deleted)
{
    const Loaded loaded = _loaded.take(topologyId);
    if (!loaded.topology)
        return;
    const QUuid uuid = loaded.topology->uuid();
    loaded.topology->release();
    unpublish(QStringLiteral("topology-%1").arg(topologyId));
    Catalogs::unlockTopologyEntry(loaded.topology->entryId());
    Q_EMIT topologyUnloaded(uuid, topologyId, deleted);
}

std::shared_ptr<Qsm::TopologyPrx> TopologyManagerI::createTopology(QString name, QString catalogName,
                                                                   Qsm::TopologyLayoutOptions layoutOptions,
                                                                   const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPOLOGY_CREATE);
    if (name.trimmed().isEmpty())
        return nullptr;
    QString error;
    const long long entryId = Catalogs::addTopologyEntry(name.trimmed(), catalogName, current, &error);
    const auto entry = entryId ? Catalogs::topologyEntry(entryId) : nullptr;
    if (!entry) {
        qWarning().noquote() << "createTopology:" << Strovex::loggedText(error, 400);
        return nullptr;
    }
    Lock lock(stateMutex());
    SavedDrawing drawing;
    drawing.options = layoutOptions;
    _drawings.insert(entryId, drawing);
    return open(entry, current);
}

QList<long long> TopologyManagerI::getTopologies(const Ice::Current&)
{
    Lock lock(stateMutex());
    return _loaded.keys();
}

std::shared_ptr<Qsm::TopologyPrx> TopologyManagerI::getTopologyById(long long id, const Ice::Current&)
{
    Lock lock(stateMutex());
    const auto topology = _loaded.value(id).topology;
    return topology ? topology->proxy() : nullptr;
}

std::shared_ptr<Qsm::TopologyPrx> TopologyManagerI::getTopologyByUuid(QUuid uuid, const Ice::Current&)
{
    Lock lock(stateMutex());
    for (const auto& loaded : _loaded) {
        if (loaded.topology->uuid() == uuid)
            return loaded.topology->proxy();
    }
    return nullptr;
}

std::shared_ptr<Qsm::TopologyPrx> TopologyManagerI::loadTopology(long long topologyEntryId, const Ice::Current& current)
{
    const auto entry = Catalogs::topologyEntry(topologyEntryId);
    if (!entry)
        throw Qsm::QsmError(QStringLiteral("Topology entry %1 does not exist").arg(topologyEntryId));
    requireRight(current, entry, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE);
    if (entry->status != Qsm::TopologyEntryStatus::Normal)
        throw Qsm::QsmError(QStringLiteral("Topology '%1' cannot be loaded now").arg(entry->shortName));
    Lock lock(stateMutex());
    for (auto it = _loaded.cbegin(); it != _loaded.cend(); ++it) {
        if (it->topology->entryId() == topologyEntryId) {
            addUser(it.key(), current);
            return it->topology->proxy();
        }
    }
    return open(entry, current);
}

bool TopologyManagerI::saveTopology(long long topologyId, const Ice::Current& current)
{
    Lock lock(stateMutex());
    const auto topology = _loaded.value(topologyId).topology;
    if (!topology)
        throw Qsm::SaveError(QStringLiteral("Topology %1 is not loaded").arg(topologyId));
    const QString right = TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE;
    if (!allowed(current, topology->aclTarget(), right))
        throw Qsm::SaveError(QStringLiteral("Permission denied: %1").arg(right));
    SavedDrawing drawing;
    QList<std::shared_ptr<Qsm::EntityEntry>> changed;
    const auto entry = topology->snapshotEntry(&drawing, &changed);
    entry->modificationDate = QDateTime::currentMSecsSinceEpoch();
    if (!Catalogs::storeTopologyEntry(entry))
        throw Qsm::SaveError(QStringLiteral("The topology catalog no longer holds '%1'").arg(entry->shortName));
    // The catalog's entries are the entities' configurations: the next load, an export
    // and a clone read them there.
    for (const auto& changedEntry : changed) {
        if (!Catalogs::storeEntityEntry(changedEntry))
            qWarning().noquote() << "saveTopology: the entity catalog no longer holds" << changedEntry->id;
    }
    _drawings.insert(entry->id, drawing);
    topology->markSaved(entry);
    return true;
}

bool TopologyManagerI::closeTopology(long long topologyId, const Ice::Current& current)
{
    const auto user = caller(current);
    Lock lock(stateMutex());
    auto loaded = _loaded.find(topologyId);
    if (loaded == _loaded.end())
        return false;
    if (!user)
        return true;
    if (!loaded->users.removeOne(user->id))
        return false;
    Q_EMIT userClosedTopology(user->id, topologyId);
    return true;
}

bool TopologyManagerI::unloadTopology(long long topologyId, const Ice::Current& current)
{
    std::shared_ptr<Qsm::TopologyEntry> target;
    {
        Lock lock(stateMutex());
        const auto topology = _loaded.value(topologyId).topology;
        if (!topology)
            return false;
        target = topology->aclTarget();
    }
    requireRight(current, target, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UNLOAD);
    Lock lock(stateMutex());
    if (!_loaded.contains(topologyId))
        return false;
    unload(topologyId, false);
    return true;
}

bool TopologyManagerI::deleteTopology(long long entryId, const Ice::Current& current)
{
    const auto entry = Catalogs::topologyEntry(entryId);
    if (!entry || !allowed(current, entry, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE))
        return false;
    Lock lock(stateMutex());
    for (const long long id : _loaded.keys()) {
        if (_loaded.value(id).topology->entryId() == entryId)
            unload(id, true);
    }
    if (!Catalogs::deleteTopologyEntry(entryId, current))
        return false;
    _drawings.remove(entryId);
    QFile::remove(TopologyI::backgroundPath(entryId));
    return true;
}

QSet<long long> TopologyManagerI::usersMetBy(long long userId) const
{
    QSet<long long> met;
    const auto master = Strovex::MasterI::instance();
    const auto users = master ? master->userManager() : nullptr;
    const auto acl = master ? master->aclManager() : nullptr;
    const auto user = users ? users->getUser(userId, Ice::Current()) : nullptr;
    if (!user || !acl)
        return met;
    Lock lock(stateMutex());
    for (const Loaded& loaded : _loaded) {
        const auto entry = loaded.topology ? Catalogs::topologyEntry(loaded.topology->entryId()) : nullptr;
        if (entry && acl->testRightForObject(entry, user, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_READ)) {
            for (long long id : loaded.users)
                met.insert(id);
        }
    }
    return met;
}

QList<long long> TopologyManagerI::getTopologyUsers(long long topologyId, const Ice::Current&)
{
    Lock lock(stateMutex());
    return _loaded.value(topologyId).users;
}

std::shared_ptr<Qsm::EntityInfoPrx> TopologyManagerI::getEntityInfo(long long entryId, const Ice::Current&)
{
    Lock lock(stateMutex());
    for (const auto& loaded : _loaded) {
        const long long entityId = loaded.topology->entityForEntry(entryId);
        if (!entityId)
            continue;
        return _infos.value(entityId);
    }
    return nullptr;
}

void TopologyManagerI::requestGetEntityInfo(long long entryId, const Ice::Current& current)
{
    // Answered by a push once the information exists: here at once when an entity of a
    // loaded topology is made from the entry.
    if (getEntityInfo(entryId, current))
        Q_EMIT requestEntityInfo(entryId);
}

Qsm::EntityInfoMap TopologyManagerI::getListEntityInfo(const Ice::Current&)
{
    Lock lock(stateMutex());
    Qsm::EntityInfoMap map;
    for (auto it = _infos.cbegin(); it != _infos.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

} // namespace Standin

#include "moc_topologymanageri.cpp"
