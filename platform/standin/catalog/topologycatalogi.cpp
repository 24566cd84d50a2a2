#include "platform/standin/catalog/topologycatalogi.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/services/jobmanageri.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/domainentry.h"

namespace Standin {

std::shared_ptr<Qsm::TopologyEntry> copyTopologyEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry)
{
    if (!entry)
        return nullptr;
    auto copy = std::static_pointer_cast<Qsm::TopologyEntry>(entry->ice_clone());
    QHash<const Qsm::EntityEntry*, std::shared_ptr<Qsm::EntityEntry>> copies;
    auto copyOf = [&copies](const std::shared_ptr<Qsm::EntityEntry>& e) -> std::shared_ptr<Qsm::EntityEntry> {
        if (!e)
            return nullptr;
        auto& made = copies[e.get()];
        if (!made)
            made = e->ice_clone();
        return made;
    };
    for (auto it = copy->entityEntries.begin(); it != copy->entityEntries.end(); ++it)
        it.value() = copyOf(it.value());
    for (auto it = copy->wireEntries.begin(); it != copy->wireEntries.end(); ++it)
        it.value() = std::static_pointer_cast<Qsm::WireEntry>(copyOf(it.value()));
    return copy;
}

TopologyCatalogI::TopologyCatalogI() = default;
TopologyCatalogI::~TopologyCatalogI() = default;

QString TopologyCatalogI::rightPrefix() const { return TOPOLOGY_ENTRY_PREFIX; }

std::shared_ptr<Qsm::TopologyEntry> TopologyCatalogI::cloneEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry) const
{
    return copyTopologyEntry(entry);
}

long long TopologyCatalogI::entrySize(const std::shared_ptr<Qsm::TopologyEntry>& entry) const
{
    long long size = 4096;
    for (const auto& entity : entry->entityEntries) {
        size += 4096;
        if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entity)) {
            for (const auto& disk : domain->disks)
                size += std::max(0LL, disk.size);
        }
    }
    return size;
}

std::shared_ptr<Qsm::TopologyEntry> TopologyCatalogI::getTopologyEntry(long long entryId, const Ice::Current& current)
{
    return std::static_pointer_cast<Qsm::TopologyEntry>(getEntry(entryId, current));
}

Qsm::ScreenshotData TopologyCatalogI::getScreenshot(long long entryId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    return canRead(current, _entries.value(entryId)) ? _screenshots.value(entryId) : QByteArray();
}

bool TopologyCatalogI::setScreenshot(long long entryId, Qsm::ScreenshotData data, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto entry = _entries.value(entryId);
    if (!entry || !allowed(current, entry, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
        return false;
    return setScreenshotInternal(entryId, data);
}

bool TopologyCatalogI::setScreenshotInternal(long long id, const QByteArray& png)
{
    StateLock lock(stateMutex());
    if (!_entries.contains(id))
        return false;
    _screenshots.insert(id, png);
    Q_EMIT screenshotUpdated(id);
    return true;
}

void TopologyCatalogI::setTopologyStatus(long long id, Qsm::TopologyEntryStatus status)
{
    const auto entry = topologyEntry(id);
    if (!entry || entry->status == status)
        return;
    entry->status = status;
    updateTopologyEntryInternal(entry);
}

bool TopologyCatalogI::fixTopologyEntry(std::shared_ptr<Qsm::TopologyEntry> e, const Ice::Current& current)
{
    if (!e)
        return false;
    StateLock lock(stateMutex());
    const auto stored = _entries.value(e->id);
    if (!stored || !allowed(current, stored, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
        return false;
    if (stored->status == Qsm::TopologyEntryStatus::Exporting || stored->status == Qsm::TopologyEntryStatus::Cloning)
        return false;
    // Entities whose entry is not sound leave the topology, with their wires.
    auto fixed = copyTopologyEntry(stored);
    for (auto it = fixed->entityEntries.begin(); it != fixed->entityEntries.end();) {
        if (!it.value() || it.value()->status != Qsm::EntityEntryStatus::EntryStatusOk)
            it = fixed->entityEntries.erase(it);
        else
            ++it;
    }
    for (auto it = fixed->wireEntries.begin(); it != fixed->wireEntries.end();) {
        if (!it.value() || it.value()->status != Qsm::EntityEntryStatus::EntryStatusOk)
            it = fixed->wireEntries.erase(it);
        else
            ++it;
    }
    fixed->status = Qsm::TopologyEntryStatus::Normal;
    return updateEntryInternal(fixed);
}

int TopologyCatalogI::cloneTopology(long long topologyId, Qsm::EntryCloneType, Qsm::EntityCloneJobFlags,
                                    Qsm::TopologyNameList newNames, bool, std::shared_ptr<Strovex::Group>,
                                    const Ice::Current& current)
{
    QList<std::shared_ptr<Qsm::TopologyEntry>> copies;
    {
        StateLock lock(stateMutex());
        const auto source = _entries.value(topologyId);
        if (!source || !canRead(current, source))
            throw Qsm::QsmError(QStringLiteral("No topology entry %1").arg(topologyId));
        requireRight(current, source, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE);
        requireGlobalRight(current, RIGHT_TOPOLOGY_CREATE);
        if (source->status != Qsm::TopologyEntryStatus::Normal
            || _locks.value(topologyId, Qsm::LockType::NotLocked) != Qsm::LockType::NotLocked)
            throw Qsm::QsmError(QStringLiteral("The topology '%1' is busy").arg(source->shortName));
        for (const QString& name : newNames) {
            auto copy = copyTopologyEntry(source);
            copy->shortName = name.trimmed().isEmpty() ? source->shortName + QStringLiteral(" (copy)") : name;
            copy->longName = copy->shortName;
            copy->uuid = QUuid();
            copy->path.clear();
            for (auto& entity : copy->entityEntries)
                entity->uuid = QUuid::createUuid();
            for (auto& wire : copy->wireEntries)
                wire->uuid = QUuid::createUuid();
            copies << copy;
        }
    }
    if (copies.isEmpty())
        return 0;
    // The copies are made by a job of the job manager, which announces it
    // (cloneJobStarted) and adds them when it ends.
    const auto jobs = services().jobManager;
    if (!jobs)
        return 0;
    const auto user = caller(current);
    return jobs->startTopologyClone(topologyId, copies,
                                    [this, user](long long newId) { grantUser(user, topologyEntry(newId)); });
}

Qsm::LongIntMap TopologyCatalogI::getCloneJobs(const Ice::Current& current)
{
    const auto jobs = services().jobManager;
    if (!jobs)
        return {};
    return readableJobs(current, jobs->topologyCloneJobs());
}

QList<long long> TopologyCatalogI::seededTopologyIds() const
{
    StateLock lock(stateMutex());
    return _seeded;
}

void TopologyCatalogI::_setSeededTopologyIds(const QList<long long>& ids)
{
    StateLock lock(stateMutex());
    _seeded = ids;
}

} // namespace Standin
