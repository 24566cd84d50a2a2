/*
 * Invents the monitoring figures of a node's entities and reports the node's own data and resource
 * totals. defineEntity() and undefineEntity() maintain the map of entities, from which totals and
 * ids are computed on request; definedEntities() gives the id-to-memory map in the form that
 * NodeMonitorI::sample() takes. Both classes follow one pattern: change the state under
 * stateMutex(), take what is to be announced, release the lock, then emit. Name, limits and start
 * time are const and are read without the lock.
 */
#include "platform/standin/files/nodeinfoi.h"

#include "platform/standin/core/standin.h"

#include "common/helpers/version.h"
#include "strovex/runtime/utils.h"

#include <QDateTime>

#include <cmath>

namespace Standin {

// --- NodeMonitorI

Qsm::EntityMonitorDataMap NodeMonitorI::getEntityMonitorDataMap(const Ice::Current&)
{
    StateLock lock(stateMutex());
    return _data;
}

// The figures depend only on id, memory and round, so a run can be repeated exactly. For id 20 in
// round 4 the phase is (4 + 3) / 7.0 = 1.0, which gives a CPU figure of 50 + 40 * sin(1), about
// 83.7. CPU stays within 10 to 90, and used memory within 25 to 65 percent of the allocated
// amount.
void NodeMonitorI::sample(const QMap<long long, long long>& entities, long long round)
{
    Qsm::EntityMonitorDataMap data;
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        const long long id = it.key();
        // Smooth, different per entity, and always within range.
        const double phase = (round + id % 17) / 7.0;
        const double cpu = 50.0 + 40.0 * std::sin(phase);
        // The map holds MiB and the samples KiB: 512 becomes 524288.
        const long long allocatedKiB = it.value() * 1024;
        const long long usedKiB = static_cast<long long>(allocatedKiB * (0.45 + 0.2 * std::sin(phase / 3)));
        // Each round makes new sample objects instead of changing the old ones, which a map handed
        // out earlier may still refer to.
        auto sample = std::make_shared<Qsm::DomainMonitoringData>();
        sample->value = round;
        sample->cpuUsage = cpu;
        sample->hostCpuUsage = cpu / 8;
        sample->allocatedMemory = allocatedKiB;
        sample->usedMemory = usedKiB;
        sample->availableMemory = allocatedKiB - usedKiB;
        // With id and round not negative this lies between 1000 and 50999; id 20 in round 4 gives
        // 1000 + 740 + 844 = 2584.
        const long long rate = 1000 + (id * 37 + round * 211) % 50000;
        // The last two figures are the current rates times the round, not a sum kept over the
        // rounds: a rate of 2584 in round 4 gives 10336 and 5168.
        sample->networkDataMap.insert(QStringLiteral("eth0"),
                                      Qsm::NetworkMonitoringData{rate, rate / 2, rate * round, rate / 2 * round});
        sample->diskDataMap.insert(QStringLiteral("vda"),
                                   Qsm::IOMonitoringData{rate * 4, rate, rate * 4 * round, rate * round});
        data.insert(id, sample);
    }
    {
        StateLock lock(stateMutex());
        _data = data;
    }
    // Emitted from the local map after the lock is released, so a directly connected slot doesn't
    // run under it and already finds the new set in _data.
    Q_EMIT entityDataChanged(data);
}

// --- NodeInfoI

NodeInfoI::NodeInfoI(const QString& name, const Qsm::Resource& maxResources)
    : _name(name)
    , _shortName(name)
    , _max(maxResources)
    , _startedMs(QDateTime::currentMSecsSinceEpoch())
{}

void NodeInfoI::describe(const QString& shortName, const QString& description, const QString& host)
{
    if (!shortName.isEmpty())
        _shortName = shortName;
    if (!description.isEmpty())
        _description = description;
    if (!host.isEmpty())
        _host = host;
}

// Takes no lock, and getNodeMonitor() reads the proxy without one, so this belongs to the setup
// before calls arrive.
void NodeInfoI::setMonitor(const std::shared_ptr<NodeMonitorI>& monitor, const std::shared_ptr<Qsm::NodeMonitorPrx>& prx)
{
    _monitor = monitor;
    _monitorPrx = prx;
}

void NodeInfoI::defineEntity(long long id, const Qsm::Resource& need)
{
    QsmNode::ResourceInfo info;
    {
        StateLock lock(stateMutex());
        // An id that is already defined keeps its first need, even if the new one differs, and
        // nothing is pushed.
        if (_entities.contains(id)) {
            return;
        }
        _entities.insert(id, need);
        // Taken under the same lock as the insert, so the pushed totals include this entity and
        // match one state of the map.
        info = _resourceInfo();
    }
    Q_EMIT addEntity(id);
    Q_EMIT resourcesChanged(info);
}

void NodeInfoI::undefineEntity(long long id)
{
    QsmNode::ResourceInfo info;
    {
        StateLock lock(stateMutex());
        if (!_entities.remove(id)) {
            return;
        }
        info = _resourceInfo();
    }
    Q_EMIT removeEntity(id);
    Q_EMIT resourcesChanged(info);
}

QMap<long long, long long> NodeInfoI::definedEntities() const
{
    StateLock lock(stateMutex());
    QMap<long long, long long> memory;
    for (auto it = _entities.cbegin(); it != _entities.cend(); ++it) {
        memory.insert(it.key(), it.value().memory);
    }
    return memory;
}

// The caller must hold stateMutex(), since the loop walks _entities. Entities needing 2 and 1 CPUs
// with 1024 and 512 MiB add up to 3 CPUs and 1536 MiB, with definedEntities at 2. The sum isn't
// held against _max, so it may exceed it.
QsmNode::ResourceInfo NodeInfoI::_resourceInfo() const
{
    QsmNode::ResourceInfo info;
    info.maxResources = _max;
    for (const Qsm::Resource& need : _entities) {
        info.currentResources.cpu += need.cpu;
        info.currentResources.memory += need.memory;
    }
    info.netcards.insert(QStringLiteral("hybrid0"), QStringLiteral("enp3s0"));
    info.definedEntities = _entities.size();
    return info;
}

QString NodeInfoI::getName(const Ice::Current&) const { return _name; }

Strovex::VersionInfo NodeInfoI::getStrovexVersionInfo(const Ice::Current&) const { return *Strovex::versionInfo(); }

// Memory goes from MiB to KiB, and one processor entry is listed per CPU of _max. The disk figures
// have to agree with each other: 120 and 380 GiB make up the 500, and 120 of 500 is 24 percent.
Strovex::SystemInfo NodeInfoI::getSystemInfo(const Ice::Current&) const
{
    Strovex::SystemInfo info;
    info.kernelInformation = QStringLiteral("Linux 6.1.0-standin x86_64");
    for (long long i = 0; i < _max.cpu; ++i) {
        info.processors.append(QStringLiteral("Stand-in virtual CPU"));
    }
    info.uptime = static_cast<int>((QDateTime::currentMSecsSinceEpoch() - _startedMs) / 1000);
    info.cpuUsage = 12.5;
    info.totalMemory = _max.memory * 1024;
    info.freeMemory = info.totalMemory / 2;
    // In KiB like the memory: 8 << 20 is 8388608 KiB, or 8 GiB.
    info.totalSwap = 8ll << 20;
    info.freeSwap = info.totalSwap;
    // Sizes in KiB, as df gives them: 500 GiB.
    info.disks.append(Strovex::DiskInfo{QStringLiteral("/dev/vda1"), QStringLiteral("/"), 500ll << 20, 120ll << 20,
                                        380ll << 20, 24.0});
    return info;
}

Strovex::ServiceInfo NodeInfoI::getServiceInfo(const Ice::Current&) const
{
    Strovex::ServiceInfo info;
    info.name = _name;
    info.shortName = _shortName;
    info.description = _description;
    info.host = _host;
    info.hostName = _name;
    info.maxThreads = QStringLiteral("4");
    info.uptime = static_cast<int>((QDateTime::currentMSecsSinceEpoch() - _startedMs) / 1000);
    return info;
}

// Any entry that isn't null is accepted; the node's free resources play no part.
bool NodeInfoI::canBuild(std::shared_ptr<Qsm::EntityEntry> entry, const Ice::Current&) { return entry != nullptr; }

bool NodeInfoI::canBuildAll(std::shared_ptr<Qsm::EntityEntry> entry, Qsm::EntityEntryList, const Ice::Current&)
{
    return entry != nullptr;
}

Strovex::VersionInfo NodeInfoI::getVersionInfo(const Ice::Current&) { return Qsm::versionInfo(); }

QsmNode::ResourceInfo NodeInfoI::getResourceInfo(const Ice::Current&)
{
    StateLock lock(stateMutex());
    return _resourceInfo();
}

Qsm::PlatformInfoMap NodeInfoI::getPlatforms(const Ice::Current&)
{
    Qsm::PlatformInfoMap platforms;
    for (const char* name : {"Domain", "Switch", "HybridNetcard", "WifiAP", "TopologyGate", "Diode"}) {
        platforms.insert(QLatin1String(name), Qsm::PlatformInfo{QLatin1String(name), true, QString()});
    }
    // One platform missing, so that clients show an unavailable one.
    if (_name != QLatin1String("node1")) {
        // Overwrites the entry made in the loop, so the key stays in the map and carries the
        // reason.
        platforms[QStringLiteral("WifiAP")] = Qsm::PlatformInfo{QStringLiteral("WifiAP"), false,
                                                                QStringLiteral("No wireless device on this node")};
    }
    return platforms;
}

Strovex::LongList NodeInfoI::getEntityDefineIds(const Ice::Current&)
{
    StateLock lock(stateMutex());
    // QMap keeps its keys sorted, so the ids come in ascending order.
    return _entities.keys();
}

std::shared_ptr<Qsm::NodeMonitorPrx> NodeInfoI::getNodeMonitor(const Ice::Current&) { return _monitorPrx; }

} // namespace Standin

#include "moc_nodeinfoi.cpp"
