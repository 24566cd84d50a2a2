#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/switchentry.h"

namespace QsmClient {

SwitchEntity::SwitchEntity(QObject* parent)
    : Entity(new EntityPrivate, parent)
{}

SwitchEntity::~SwitchEntity() = default;

SwitchEntry* SwitchEntity::switchEntry() const { return qobject_cast<SwitchEntry*>(d->entry); }
SwitchEntry* SwitchEntity::_currentSwitchEntry() const { return qobject_cast<SwitchEntry*>(_currentEntry()); }
SwitchEntry* SwitchEntity::_localSwitchEntry() { return qobject_cast<SwitchEntry*>(_localEntry()); }

Qsm::SwitchType SwitchEntity::type() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    return entry ? entry->getType() : Qsm::SwitchType();
}

int SwitchEntity::portCount() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    return entry ? entry->getPorts() : 0;
}

bool SwitchEntity::isHub() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    return entry && entry->getIsHub();
}

bool SwitchEntity::stpEnabled() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    return entry && entry->getStpEnabled();
}

int SwitchEntity::portMirroring() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    return entry ? entry->getPortMirroring() : -1;
}

void SwitchEntity::setSwitchType(const Qsm::SwitchType& value)
{
    if (value == type())
        return;
    SwitchEntry* copy = _localSwitchEntry();
    if (copy && copy->validateType(value) == Changed)
        updateEntry(copy);
}

void SwitchEntity::setPortCount(int value)
{
    if (value == portCount())
        return;
    SwitchEntry* copy = _localSwitchEntry();
    if (copy && copy->setPortCount(value))
        updateEntry(copy);
}

void SwitchEntity::setIsHub(bool value)
{
    if (value == isHub())
        return;
    SwitchEntry* copy = _localSwitchEntry();
    if (copy && copy->setIsHub(value))
        updateEntry(copy);
}

void SwitchEntity::setStpEnabled(bool value)
{
    if (value == stpEnabled())
        return;
    SwitchEntry* copy = _localSwitchEntry();
    if (copy && copy->setStpEnabled(value))
        updateEntry(copy);
}

void SwitchEntity::setPortMirroring(int value)
{
    if (value == portMirroring())
        return;
    SwitchEntry* copy = _localSwitchEntry();
    if (copy && copy->setPortMirroring(value))
        updateEntry(copy);
}

QMap<int, QString> SwitchEntity::getAvailablePlugsDisplayName() const
{
    const SwitchEntry* entry = _currentSwitchEntry();
    if (!entry || static_cast<int>(entry->getType()) != 1)
        return GenericEntity::getAvailablePlugsDisplayName();
    QMap<int, QString> names;
    const QMap<int, Qsm::Vlan> vlans = entry->getVlan();
    const QMap<int, Qsm::Plug> available = getAvailablePlugs();
    for (auto plug = available.cbegin(); plug != available.cend(); ++plug) {
        QString name = plug.value().name;
        QStringList tagged;
        QStringList untagged;
        for (auto vlan = vlans.cbegin(); vlan != vlans.cend(); ++vlan) {
            const auto port = vlan.value().ports.constFind(plug.key());
            if (port == vlan.value().ports.cend())
                continue;
            (static_cast<int>(port.value()) == 1 ? tagged : untagged).append(QString::number(vlan.key()));
        }
        if (!tagged.isEmpty())
            name += QStringLiteral(" [T %1] ").arg(tagged.join(QLatin1Char(',')));
        if (!untagged.isEmpty())
            name += QStringLiteral(" [U %1] ").arg(untagged.join(QLatin1Char(',')));
        if (plug.key() == entry->getPortMirroring())
            name += QStringLiteral(" [M] ");
        names.insert(plug.key(), name);
    }
    return names;
}

void SwitchEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

} // namespace QsmClient

#include "moc_switch.cpp"
