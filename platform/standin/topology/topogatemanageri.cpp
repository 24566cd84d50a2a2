#include "platform/standin/topology/topogatemanageri.h"

#include "platform/standin/core/standin.h"

#include "common/helpers/rightslist.h"
#include "common/slice/services/types.h"

namespace Standin {

namespace {

using Lock = StateLock;

std::shared_ptr<Qsm::TopoGateDescription> copyOf(const std::shared_ptr<Qsm::TopoGateDescription>& description)
{
    return std::static_pointer_cast<Qsm::TopoGateDescription>(description->ice_clone());
}

} // namespace

TopoGateManagerI::TopoGateManagerI() = default;

TopoGateManagerI::~TopoGateManagerI() = default;

TopoGateManagerI::Gate* TopoGateManagerI::find(const QString& key)
{
    const auto it = _gates.find(key);
    return it == _gates.end() ? nullptr : &*it;
}

void TopoGateManagerI::addGate(const QString& key, bool isHub, const QStringList& subjects)
{
    Lock lock(stateMutex());
    Gate gate;
    gate.description = std::make_shared<Qsm::TopoGateDescription>();
    gate.description->id = nextId();
    gate.description->key = key;
    gate.description->isHub = isHub;
    gate.description->isUsed = false;
    gate.subjects = subjects;
    gate.subjects.removeDuplicates();
    _gates.insert(key, gate);
    Q_EMIT gateAdded(copyOf(gate.description));
}

QList<TopoGateManagerI::GateRecord> TopoGateManagerI::gateRecords() const
{
    Lock lock(stateMutex());
    QList<GateRecord> records;
    for (const Gate& gate : _gates)
        records.append(GateRecord{gate.description->key, gate.description->isHub, gate.subjects});
    return records;
}

void TopoGateManagerI::setUsed(const QString& key, bool used)
{
    Lock lock(stateMutex());
    Gate* gate = find(key);
    if (!gate || gate->description->isUsed == used)
        return;
    gate->description = copyOf(gate->description);
    gate->description->isUsed = used;
    Q_EMIT gateChanged(copyOf(gate->description));
}

Qsm::TopoGateDescriptionMap TopoGateManagerI::getTopoGates(const Ice::Current& current) const
{
    Qsm::TopoGateDescriptionMap map;
    {
        Lock lock(stateMutex());
        // Descriptions are replaced on change, never edited in place: sharing them is safe.
        for (auto it = _gates.cbegin(); it != _gates.cend(); ++it)
            map.insert(it.key(), it->description);
    }
    requireReplyFits(current, map);
    return map;
}

void TopoGateManagerI::addTopoGate(QString key, bool isHub, QList<QString> subjects, const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPO_GATES_MANAGE);
    key = key.trimmed();
    if (key.isEmpty())
        throw Qsm::QsmError(QStringLiteral("A topology gate needs a key"));
    Lock lock(stateMutex());
    if (find(key))
        throw Qsm::QsmError(QStringLiteral("Topology gate '%1' already exists").arg(key));
    addGate(key, isHub, subjects);
}

void TopoGateManagerI::editTopoGate(QString key, bool newIsHub, QList<QString> subjects, const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPO_GATES_MANAGE);
    Lock lock(stateMutex());
    Gate* gate = find(key);
    if (!gate)
        throw Qsm::QsmError(QStringLiteral("Topology gate '%1' does not exist").arg(key));
    gate->description = copyOf(gate->description);
    gate->description->isHub = newIsHub;
    gate->subjects = subjects;
    gate->subjects.removeDuplicates();
    Q_EMIT gateChanged(copyOf(gate->description));
}

void TopoGateManagerI::removeTopoGate(QString key, const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPO_GATES_MANAGE);
    Lock lock(stateMutex());
    Gate* gate = find(key);
    if (!gate)
        throw Qsm::QsmError(QStringLiteral("Topology gate '%1' does not exist").arg(key));
    if (gate->description->isUsed)
        throw Qsm::QsmError(QStringLiteral("Topology gate '%1' is in use").arg(key));
    _gates.remove(key);
    Q_EMIT gateRemoved(key);
}

Strovex::ACLList TopoGateManagerI::getACLsForKey(QString key, const Ice::Current&)
{
    Lock lock(stateMutex());
    Gate* gate = find(key);
    if (!gate)
        throw Qsm::QsmError(QStringLiteral("Topology gate '%1' does not exist").arg(key));
    // One entry per subject the gate is shared with; clients read the subjects.
    Strovex::ACLList list;
    for (const QString& subject : qAsConst(gate->subjects))
        list.append(Strovex::AccessControlList{
            ACL_TARGET_TOPOGATE + QLatin1Char(':') + key, subject, {}, gate->description->hsetid});
    return list;
}

} // namespace Standin

#include "moc_topogatemanageri.cpp"
