#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/topology/topologylink.h"

namespace QsmClient {

WireEntity::WireEntity(Topology* topology)
    : GenericEntity(new WireEntityPrivate, topology)
{}

WireEntity::~WireEntity() = default;

WireEntityPrivate* WireEntity::dd() const { return static_cast<WireEntityPrivate*>(d); }

bool WireEntity::_loadWire(WireHandle prx, Topology* topology)
{
    _load(EntityHandle(prx), topology);
    return true;
}

bool WireEntity::_loadWire(WireHandle prx, const QString& fromInfo, const QString& toInfo, Topology* topology)
{
    _splitWireEndInfo(fromInfo, dd()->fromEntityId, dd()->fromEntityPlugId);
    _splitWireEndInfo(toInfo, dd()->toEntityId, dd()->toEntityPlugId);
    return _loadWire(std::move(prx), topology);
}

void WireEntity::_splitWireEndInfo(const QString& info, qint64& entityId, int& plugId)
{
    const QStringList parts = info.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return;
    entityId = parts.at(0).toLongLong();
    plugId = parts.at(1).toInt();
}

void WireEntity::destroy()
{
    if (d->topology && isLoaded())
        d->topology->removeWire(d->id);
}

std::shared_ptr<Qsm::WireLayout> WireEntity::getLayout() const
{
    return std::dynamic_pointer_cast<Qsm::WireLayout>(d->layout);
}

void WireEntity::setLayout(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    if (d->acceptLayout(layout))
        Q_EMIT layoutChanged();
}

int WireEntity::visualLayout() const
{
    const auto layout = getLayout();
    return layout ? layout->angleCount : 0;
}

QString WireEntity::_entitySide(int end, bool* linked) const
{
    *linked = false;
    QString side;
    if (!d->topology)
        return side;
    // A later link of the same end wins, as the master lists them.
    for (const Qsm::TopologyLink& link : d->topology->getLinksByWireId(d->id)) {
        const int linkEnd = link.wireEndpoint.split(QLatin1Char(':')).last().toInt();
        if ((linkEnd != 0) != (end != 0))
            continue;
        *linked = true;
        side = link.entityEndpoint;
    }
    return side;
}

qint64 WireEntity::fromEntityId() const
{
    bool linked = false;
    qint64 id = dd()->fromEntityId;
    int plug = 0;
    const QString side = _entitySide(0, &linked);
    if (linked)
        _splitWireEndInfo(side, id, plug);
    return id;
}

qint64 WireEntity::toEntityId() const
{
    bool linked = false;
    qint64 id = dd()->toEntityId;
    int plug = 0;
    const QString side = _entitySide(1, &linked);
    if (linked)
        _splitWireEndInfo(side, id, plug);
    return id;
}

int WireEntity::fromEntityPlugId() const
{
    bool linked = false;
    qint64 id = 0;
    int plug = dd()->fromEntityPlugId;
    const QString side = _entitySide(0, &linked);
    if (linked)
        _splitWireEndInfo(side, id, plug);
    return plug;
}

int WireEntity::toEntityPlugId() const
{
    bool linked = false;
    qint64 id = 0;
    int plug = dd()->toEntityPlugId;
    const QString side = _entitySide(1, &linked);
    if (linked)
        _splitWireEndInfo(side, id, plug);
    return plug;
}

GenericEntity* WireEntity::fromEntity() const
{
    return d->topology ? d->topology->getEntityById(fromEntityId()) : nullptr;
}

GenericEntity* WireEntity::toEntity() const { return d->topology ? d->topology->getEntityById(toEntityId()) : nullptr; }

QString WireEntity::fromEndText() const { return _endText(0); }
QString WireEntity::toEndText() const { return _endText(1); }

QString WireEntity::_endText(int end) const
{
    bool linked = false;
    const QString side = _entitySide(end, &linked);
    if (!linked) {
        const WireEntry* entry = wireEntry();
        return !entry ? QString() : end == 0 ? entry->getFromEntity() : entry->getToEntity();
    }
    // The link's "entityId:plug" shows the entity's name; any other text as it stands.
    const QStringList parts = side.split(QLatin1Char(':'));
    bool isNumber = false;
    const qint64 entityId = parts.first().toLongLong(&isNumber);
    if (parts.size() != 2 || !isNumber)
        return side;
    const GenericEntity* entity = d->topology ? d->topology->getEntityById(entityId) : nullptr;
    const QString name = entity ? entity->getShortName() : parts.first();
    return QStringLiteral("%1:%2").arg(name).arg(parts.last().toInt());
}

WireEntry* WireEntity::wireEntry() const { return qobject_cast<WireEntry*>(d->entry); }
WireEntry* WireEntity::_currentWireEntry() const { return qobject_cast<WireEntry*>(_currentEntry()); }
WireEntry* WireEntity::_localWireEntry() { return qobject_cast<WireEntry*>(_localEntry()); }

void WireEntity::_setSetting(int value, int (WireEntry::*get)() const, bool (WireEntry::*set)(int))
{
    const WireEntry* current = _currentWireEntry();
    if (!current || (current->*get)() == value)
        return;
    WireEntry* copy = _localWireEntry();
    if (copy && (copy->*set)(value))
        updateEntry(copy);
}

namespace {

int read(const WireEntry* entry, int (WireEntry::*get)() const) { return entry ? (entry->*get)() : 0; }

} // namespace

int WireEntity::lossLR() const { return read(_currentWireEntry(), &WireEntry::getLossLR); }
int WireEntity::lossRL() const { return read(_currentWireEntry(), &WireEntry::getLossRL); }
int WireEntity::delayLR() const { return read(_currentWireEntry(), &WireEntry::getDelayLR); }
int WireEntity::delayRL() const { return read(_currentWireEntry(), &WireEntry::getDelayRL); }
int WireEntity::dupLR() const { return read(_currentWireEntry(), &WireEntry::getDupLR); }
int WireEntity::dupRL() const { return read(_currentWireEntry(), &WireEntry::getDupRL); }
int WireEntity::bandwidthLR() const { return read(_currentWireEntry(), &WireEntry::getBandwidthLR); }
int WireEntity::bandwidthRL() const { return read(_currentWireEntry(), &WireEntry::getBandwidthRL); }
int WireEntity::mtuLR() const { return read(_currentWireEntry(), &WireEntry::getMtuLR); }
int WireEntity::mtuRL() const { return read(_currentWireEntry(), &WireEntry::getMtuRL); }

void WireEntity::setLossLR(int value) { _setSetting(value, &WireEntry::getLossLR, &WireEntry::setLossLR); }
void WireEntity::setLossRL(int value) { _setSetting(value, &WireEntry::getLossRL, &WireEntry::setLossRL); }
void WireEntity::setDelayLR(int value) { _setSetting(value, &WireEntry::getDelayLR, &WireEntry::setDelayLR); }
void WireEntity::setDelayRL(int value) { _setSetting(value, &WireEntry::getDelayRL, &WireEntry::setDelayRL); }
void WireEntity::setDupLR(int value) { _setSetting(value, &WireEntry::getDupLR, &WireEntry::setDupLR); }
void WireEntity::setDupRL(int value) { _setSetting(value, &WireEntry::getDupRL, &WireEntry::setDupRL); }
void WireEntity::setBandwidthLR(int value)
{
    _setSetting(value, &WireEntry::getBandwidthLR, &WireEntry::setBandwidthLR);
}
void WireEntity::setBandwidthRL(int value)
{
    _setSetting(value, &WireEntry::getBandwidthRL, &WireEntry::setBandwidthRL);
}
void WireEntity::setMtuLR(int value) { _setSetting(value, &WireEntry::getMtuLR, &WireEntry::setMtuLR); }
void WireEntity::setMtuRL(int value) { _setSetting(value, &WireEntry::getMtuRL, &WireEntry::setMtuRL); }

} // namespace QsmClient

#include "moc_wire.cpp"
