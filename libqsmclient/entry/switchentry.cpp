#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"

#include <QSet>

namespace QsmClient {

class SwitchEntryPrivate : public EntityEntryPrivate
{
public:
    SwitchEntryPrivate() = default;
    SwitchEntryPrivate(const SwitchEntryPrivate& other, const std::shared_ptr<Qsm::SwitchEntry>& entry,
                       const std::shared_ptr<Qsm::SwitchEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
        , supportedImplementations(other.supportedImplementations)
    {}

    QMap<Qsm::SwitchType, QString> supportedImplementations;
};

namespace {

SwitchEntryPrivate* switchData(CatalogItemPrivate* d) { return static_cast<SwitchEntryPrivate*>(d); }

// Makes `port` an untagged member of VLAN 0 (created when missing) and of no other VLAN.
void untagInVlanZero(QMap<int, Qsm::Vlan>& vlans, int port)
{
    for (auto it = vlans.begin(); it != vlans.end(); ++it) {
        if (it.key() != 0 && it->ports.value(port, Qsm::PortTag::Tagged) == Qsm::PortTag::Untagged)
            it->ports.remove(port);
    }
    if (!vlans.contains(0)) {
        Qsm::Vlan vlan;
        vlan.id = 0;
        vlans.insert(0, vlan);
    }
    vlans[0].ports.insert(port, Qsm::PortTag::Untagged);
}

} // namespace

SwitchEntry::SwitchEntry(Qsm::EntityEntryPtr switchEntry, QObject* parent)
    : EntityEntry(new SwitchEntryPrivate, std::move(switchEntry), parent)
{}

SwitchEntry::SwitchEntry(SwitchEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

SwitchEntry::~SwitchEntry() = default;

std::shared_ptr<Qsm::SwitchEntry> SwitchEntry::switchEntry() const
{
    return std::dynamic_pointer_cast<Qsm::SwitchEntry>(d->item);
}

std::shared_ptr<Qsm::SwitchEntryProperties> SwitchEntry::switchEntryProperties() const
{
    return std::dynamic_pointer_cast<Qsm::SwitchEntryProperties>(entryProperties());
}

QMap<Qsm::SwitchType, QString> SwitchEntry::supportedImplementation() const
{
    return switchData(d)->supportedImplementations;
}

QMap<int, Qsm::Vlan> SwitchEntry::getVlan() const { return switchEntry()->vlan; }

ValidationResult SwitchEntry::validateVlan(const QMap<int, Qsm::Vlan>& vlans)
{
    QSet<int> untagged;
    for (const Qsm::Vlan& vlan : vlans) {
        for (auto port = vlan.ports.cbegin(); port != vlan.ports.cend(); ++port) {
            if (port.value() != Qsm::PortTag::Untagged)
                continue;
            if (untagged.contains(port.key()))
                return Invalid;
            untagged.insert(port.key());
        }
    }
    // Every port of the switch itself; untagged numbers beyond it do not stand in for one.
    for (int port = 0; port < getPorts(); ++port) {
        if (!untagged.contains(port))
            return Invalid;
    }
    return storeIfChanged(switchEntry()->vlan, vlans);
}

int SwitchEntry::getPorts() const { return switchEntry()->ports; }

ValidationResult SwitchEntry::validatePorts(int count)
{
    if (count < 0)
        return Invalid;
    const auto entry = switchEntry();
    const int old = entry->ports;
    if (count > old) {
        for (int port = old; port < count; ++port)
            untagInVlanZero(entry->vlan, port);
    } else {
        for (auto it = entry->vlan.begin(); it != entry->vlan.end(); ++it) {
            for (int port = old; port >= count; --port)
                it->ports.remove(port);
        }
        if (entry->portMirroring >= count)
            entry->portMirroring = -1;
    }
    return storeIfChanged(entry->ports, count);
}

bool SwitchEntry::setPortCount(int count) { return validatePorts(count) == Changed; }

#define QSM_SWITCH_SETTING(Type, Param, Name, Setter, member) \
    Type SwitchEntry::get##Name() const { return switchEntry()->member; } \
    ValidationResult SwitchEntry::validate##Name(Param value) { return storeIfChanged(switchEntry()->member, value); } \
    bool SwitchEntry::Setter(Param value) { return validate##Name(value) == Changed; }
QSM_SWITCH_SETTING(Qsm::SwitchType, const Qsm::SwitchType&, Type, setSwitchType, type)
QSM_SWITCH_SETTING(bool, bool, IsHub, setIsHub, isHub)
QSM_SWITCH_SETTING(bool, bool, StpEnabled, setStpEnabled, stpEnabled)
QSM_SWITCH_SETTING(int, int, PortMirroring, setPortMirroring, portMirroring)
#undef QSM_SWITCH_SETTING

void SwitchEntry::initDefault()
{
    EntityEntry::initDefault();
    validateShortName(tr("Default switch"));
    const auto entry = switchEntry();
    entry->type = Qsm::SwitchType::OvsSwitch;
    entry->ports = 16;
    entry->isHub = false;
    entry->stpEnabled = false;
    entry->portMirroring = -1;
    for (int port = 0; port < entry->ports; ++port)
        untagInVlanZero(entry->vlan, port);
}

CatalogItem* SwitchEntry::duplicateCatalogItem(QObject* parent) const
{
    return duplicateEntry<SwitchEntry, SwitchEntryPrivate, Qsm::SwitchEntry, Qsm::SwitchEntryProperties>(
        this, static_cast<const SwitchEntryPrivate*>(d), parent);
}

void SwitchEntry::_postGetProperties()
{
    const auto properties = switchEntryProperties();
    if (!properties)
        return;
    auto& kinds = switchData(d)->supportedImplementations;
    for (auto it = properties->supportedImplementation.cbegin(); it != properties->supportedImplementation.cend(); ++it)
        kinds.insert(it.key(), it.value());
}

} // namespace QsmClient

#include "moc_switchentry.cpp"
