#pragma once
// The SSID and the connected peers of one Wi-Fi access point, kept current from the
// access point's signals while the dialog is open. It only displays; it keeps no pointer
// to the access point. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QStringList>
#include <QStringListModel>

#include <memory>

namespace QsmClient {
class WifiAPEntity;
} // namespace QsmClient

namespace Ui {
class WifiAPConnectedPeersWidget;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT WifiAPConnectedPeersWidget : public QDialog
{
    Q_OBJECT
public:
    WifiAPConnectedPeersWidget(QsmClient::WifiAPEntity* wifiAP, QWidget* parent);
    ~WifiAPConnectedPeersWidget() override;

    QStringList peers() const { return _peers; }
    QString ssidText() const;

protected Q_SLOTS:
    void _peerJoinedSlot(QString peer);
    void _peerLeftSlot(QString peer);

private:
    std::unique_ptr<Ui::WifiAPConnectedPeersWidget> _ui;
    QStringListModel _model;
    QStringList _peers;
};

} // namespace Qsv
