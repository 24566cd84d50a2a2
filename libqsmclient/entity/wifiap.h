#pragma once
// The live Wi-Fi access point of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class WifiAPEntityPrivate;

// Keeps the peers connected to the access point: read while loading, then followed
// from the pushes; emptied (one removal each) when it becomes undefined or stopped.
class QSMCLIENT_EXPORT WifiAPEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WifiAPEntity(QObject* parent = nullptr);
    ~WifiAPEntity() override;

    QList<QString> connectedPeers() const;
    // The SSID of the master's entry; empty before it is known.
    QString getSSID() const;
    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;

Q_SIGNALS:
    // Receivers already see the updated list.
    void peerJoined(QString peer);
    void peerLeft(QString peer);

protected:
    void _load(QsmClient::EntityHandle prx, QsmClient::Topology* topology) override;
    void _followPushes() override;
    void _startReading() override;
    bool _handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback) override;

private:
    WifiAPEntityPrivate* dd() const;
};

} // namespace QsmClient
