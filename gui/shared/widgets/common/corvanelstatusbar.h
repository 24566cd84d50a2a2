#pragma once
// The main window's status bar: Disconnect and Connect buttons, the connection
// indicator, the logo and the zoom control. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/common/connectionstatuswidget.h"

#include <QStatusBar>

class QAction;
class QToolButton;

namespace Qsv {

class ZoomSliderWidget;

class CORVANELGUI_EXPORT CorvanelStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit CorvanelStatusBar(QWidget* parent = nullptr);

    void setDisconnectAction(QAction* action);
    void setConnectAction(QAction* action);

    ConnectionStatusWidget* connectionStatusWidget() const { return _connectionStatusWidget; }
    ZoomSliderWidget* zoomSliderWidget() const { return _zoomSliderWidget; }

Q_SIGNALS:
    void zoomValueChanged(int value);

public Q_SLOTS:
    void setNetworkStatus(Qsv::ConnectionStatusWidget::ConnectionState state, QString message = QString());
    void setZoomValue(int value);

private:
    QToolButton* _disconnectButton;
    QToolButton* _connectButton;
    ConnectionStatusWidget* _connectionStatusWidget;
    ZoomSliderWidget* _zoomSliderWidget;
};

} // namespace Qsv
