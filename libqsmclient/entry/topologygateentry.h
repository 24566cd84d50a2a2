#pragma once
// The catalog entry of a topology gate.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class TopologyGateEntryPrivate;

class QSMCLIENT_EXPORT TopologyGateEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TopologyGateEntry(Qsm::EntityEntryPtr topologyGateEntry, QObject* parent = nullptr);
    TopologyGateEntry(TopologyGateEntryPrivate* d, QObject* parent);
    ~TopologyGateEntry() override;

    std::shared_ptr<Qsm::TopologyGateEntry> topologyGateEntry() const;
    QString getNetworkName() const;
    // Invalid when empty.
    ValidationResult validateNetworkName(const QString& networkName);

    // "Default topology gate", a template.
    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
