#pragma once
// The live hybrid network card of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class HybridNetcardEntityPrivate;

// Keeps the MAC addresses the master lists for the card: read while loading, then
// followed from the pushes; emptied (one removal each) when the card becomes undefined
// or stopped.
class QSMCLIENT_EXPORT HybridNetcardEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit HybridNetcardEntity(QObject* parent = nullptr);
    ~HybridNetcardEntity() override;

    QList<QString> getMacAddresses() const;
    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;

Q_SIGNALS:
    // Receivers already see the updated list.
    void macAddressAdded(QString macAddress);
    void macAddressRemoved(QString macAddress);

protected:
    void _load(QsmClient::EntityHandle prx, QsmClient::Topology* topology) override;
    void _followPushes() override;
    void _startReading() override;
    bool _handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback) override;

private:
    HybridNetcardEntityPrivate* dd() const;
};

} // namespace QsmClient
