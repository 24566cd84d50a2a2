#pragma once
// The catalog entry of a switch: kind, ports, hub mode, spanning tree, mirror port and
// VLANs, with the VLAN port rules.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

#include <QMap>

namespace QsmClient {

class SwitchEntryPrivate;

// VLAN rules: a port is untagged in at most one VLAN, and every port of the switch is
// untagged in one; tagged memberships are free. Changing the port count keeps them.
class QSMCLIENT_EXPORT SwitchEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit SwitchEntry(Qsm::EntityEntryPtr switchEntry, QObject* parent = nullptr);
    SwitchEntry(SwitchEntryPrivate* d, QObject* parent);
    ~SwitchEntry() override;

    std::shared_ptr<Qsm::SwitchEntry> switchEntry() const;
    std::shared_ptr<Qsm::SwitchEntryProperties> switchEntryProperties() const;
    // The kinds the master offered, with their display names, gathered from every
    // properties reply.
    QMap<Qsm::SwitchType, QString> supportedImplementation() const;

    QMap<int, Qsm::Vlan> getVlan() const;
    ValidationResult validateVlan(const QMap<int, Qsm::Vlan>& vlans);

    int getPorts() const;
    // New ports become untagged members of VLAN 0 (and of no other VLAN); removed ports
    // leave every VLAN, and a mirror port beyond the last port is cleared (-1). Invalid
    // for a negative count.
    ValidationResult validatePorts(int count);
    bool setPortCount(int count);

    Qsm::SwitchType getType() const;
    ValidationResult validateType(const Qsm::SwitchType& type);
    bool setSwitchType(const Qsm::SwitchType& type);
    bool getIsHub() const;
    ValidationResult validateIsHub(bool isHub);
    bool setIsHub(bool isHub);
    bool getStpEnabled() const;
    ValidationResult validateStpEnabled(bool enabled);
    bool setStpEnabled(bool enabled);
    // -1: no mirror port.
    int getPortMirroring() const;
    ValidationResult validatePortMirroring(int port);
    bool setPortMirroring(int port);

    // "Default switch": kind 0, 16 ports untagged in VLAN 0, no hub, no STP, no mirror port.
    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;

protected:
    void _postGetProperties() override;
};

} // namespace QsmClient
