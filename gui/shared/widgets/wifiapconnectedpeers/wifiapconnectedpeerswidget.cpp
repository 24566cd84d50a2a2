#include "gui/shared/widgets/wifiapconnectedpeers/wifiapconnectedpeerswidget.h"

#include "libqsmclient/entity/wifiap.h"

#include "ui_wifiapconnectedpeerswidget.h"

namespace Qsv {

WifiAPConnectedPeersWidget::WifiAPConnectedPeersWidget(QsmClient::WifiAPEntity* wifiAP, QWidget* parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::WifiAPConnectedPeersWidget>())
{
    _ui->setupUi(this);
    setWindowTitle(tr("Connected Peers"));
    if (wifiAP)
        _peers = wifiAP->connectedPeers();
    _model.setStringList(_peers);
    _ui->listView->setModel(&_model);
    // The SSID comes from the master: the label is plain text.
    _ui->labelSsid->setText(tr("SSID: %1").arg(wifiAP ? wifiAP->getSSID() : QString()));
    if (wifiAP) {
        connect(wifiAP, &QsmClient::WifiAPEntity::peerJoined, this, &WifiAPConnectedPeersWidget::_peerJoinedSlot);
        connect(wifiAP, &QsmClient::WifiAPEntity::peerLeft, this, &WifiAPConnectedPeersWidget::_peerLeftSlot);
    }
}

WifiAPConnectedPeersWidget::~WifiAPConnectedPeersWidget() = default;

QString WifiAPConnectedPeersWidget::ssidText() const { return _ui->labelSsid->text(); }

void WifiAPConnectedPeersWidget::_peerJoinedSlot(QString peer)
{
    _peers.append(peer);
    _model.setStringList(_peers);
}

void WifiAPConnectedPeersWidget::_peerLeftSlot(QString peer)
{
    _peers.removeAll(peer);
    _model.setStringList(_peers);
}

} // namespace Qsv
