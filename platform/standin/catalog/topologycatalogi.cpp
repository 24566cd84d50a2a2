#include "platform/standin/catalog/topologycatalogi.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/catalogimporteri.h"
#include "platform/standin/services/jobmanageri.h"

#include "common/helpers/cloneutils.h"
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

QByteArray TopologyCatalogI::screenshotInternal(long long id) const
{
    StateLock lock(stateMutex());
    return _screenshots.value(id);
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

int TopologyCatalogI::cloneTopology(long long topologyId, Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                                    Qsm::TopologyNameList newNames, bool, std::shared_ptr<Strovex::Group>,
                                    const Ice::Current& current)
{
    // A clone is the same network as its source: its entities are its own copies of the
    // source's (their catalog entries as they stand), its wires join them by the same
    // plugs, and it gets the source's drawing and background.
    auto renamed = std::make_shared<QHash<QUuid, QHash<long long, long long>>>(); // by copy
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
        const auto entities = services().entityCatalog;
        // New MAC addresses are unique among every machine the master knows of.
        QSet<QString> macs;
        QSet<QUuid> catalogUuids;
        for (const long long id : entities ? entities->entityEntryIds() : QList<long long>()) {
            if (const auto entry = entities->entityEntry(id)) {
                catalogUuids.insert(entry->uuid);
                addMacAddresses(entry, macs);
            }
        }
        for (const auto& topology : _entries) {
            for (const auto& entry : topology->entityEntries)
                addMacAddresses(entry, macs);
        }
        const bool keepMacs = flags == Qsm::EntityCloneJobFlags::KeepMacAddresses;
        for (const QString& name : newNames) {
            auto copy = copyTopologyEntry(source);
            copy->shortName = name.trimmed().isEmpty() ? source->shortName + QStringLiteral(" (copy)") : name;
            copy->longName = copy->shortName;
            copy->uuid = QUuid::createUuid();
            copy->path.clear();
            // The catalog's entry is the entity's current configuration, as a load reads it.
            for (auto it = copy->entityEntries.begin(); it != copy->entityEntries.end(); ++it) {
                if (const auto entry = entities ? entities->entityEntry(it.key()) : nullptr)
                    it.value() = entry;
            }
            const auto originals = copy->entityEntries;
            QHash<QUuid, long long> originalIds;
            for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
                if (it.value())
                    originalIds.insert(it.value()->uuid, it.key());
            }
            const auto ids = renameTopologyEntries(*copy, {});
            for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
                const auto made = it.value() ? copy->entityEntries.value(ids.value(it.key())) : nullptr;
                if (!made)
                    continue;
                if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(made)) {
                    domain->diffUuids.clear();
                    const bool linkedHere = cloneType == Qsm::EntryCloneType::LinkedClone
                        && Qsm::canHandleLinkedClone(it.value());
                    if (linkedHere) {
                        domain->baseUuid = it.value()->uuid;
                    } else if (cloneType != Qsm::EntryCloneType::FullClone && Qsm::canHandleRebasedClone(it.value())) {
                        // A linked clone is rebased onto its base: in a rebased clone, the
                        // copy's own when the base is in the topology too (a linked copy of
                        // the base could not be one), else the source's.
                        const QUuid base = *domain->baseUuid;
                        if (cloneType == Qsm::EntryCloneType::RebasedClone && originalIds.contains(base)) {
                            domain->baseUuid = copy->entityEntries.value(ids.value(originalIds.value(base)))->uuid;
                        } else if (!catalogUuids.contains(base) && !originalIds.contains(base)) {
                            throw Qsm::QsmError(QStringLiteral("The base domain of '%1' in the topology '%2' is no "
                                                               "longer in the catalog, so it cannot be rebased")
                                                    .arg(it.value()->shortName, source->shortName));
                        }
                    } else {
                        domain->baseUuid = Ice::nullopt;
                    }
                }
                // A card whose address is immutable keeps it in every clone.
                if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(made); machine && !keepMacs) {
                    for (auto& card : machine->netcards) {
                        if (!card.immutable)
                            card.macAddress = unusedMacAddress(macs);
                    }
                }
            }
            renamed->insert(copy->uuid, ids);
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
    const Archives::Drawing drawing = drawingOf(topologyId);
    return jobs->startTopologyClone(topologyId, copies, [this, user, renamed, drawing](long long newId) {
        const auto made = topologyEntry(newId);
        grantUser(user, made);
        if (made && renamed->contains(made->uuid))
            adoptDrawing(newId, drawing, renamed->value(made->uuid));
    });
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
