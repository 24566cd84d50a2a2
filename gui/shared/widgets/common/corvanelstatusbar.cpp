/*
 * Assembles the status bar and passes calls on to its parts: the actions to the two buttons, the
 * network state to the connection indicator and zoom values to the slider, whose own changes come
 * back out as zoomValueChanged.
 */
#include "gui/shared/widgets/common/corvanelstatusbar.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/zoomsliderwidget.h"

#include <QLabel>
#include <QToolButton>

namespace Qsv {

CorvanelStatusBar::CorvanelStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , _disconnectButton(new QToolButton(this))
    , _connectButton(new QToolButton(this))
    , _connectionStatusWidget(new ConnectionStatusWidget(this))
{
    auto* logo = new QLabel(this);
    _zoomSliderWidget = new ZoomSliderWidget(this);
    setFixedHeight(32);
    const QPixmap picture = getCachedPixmap(GRAPHIC_LOGO);
    if (!picture.isNull()) {
        // Relies on the fixed height set above: 32 - 10 gives a logo 22 pixels high. Before that
        // call maximumHeight() is Qt's huge default.
        logo->setPixmap(picture.scaledToHeight(maximumHeight() - 10, Qt::SmoothTransformation));
    }
    connect(_zoomSliderWidget, &ZoomSliderWidget::valueChanged, this, &CorvanelStatusBar::zoomValueChanged);
    _zoomSliderWidget->zoomChanged(-1);
    addWidget(_disconnectButton, 0);
    addWidget(_connectButton, 0);
    // The indicator and the logo share the spare width equally; the items with stretch 0 get none.
    addWidget(_connectionStatusWidget, 1);
    addWidget(logo, 1);
    addWidget(_zoomSliderWidget, 0);
}

void CorvanelStatusBar::setDisconnectAction(QAction* action) { _disconnectButton->setDefaultAction(action); }

void CorvanelStatusBar::setConnectAction(QAction* action) { _connectButton->setDefaultAction(action); }

void CorvanelStatusBar::setNetworkStatus(ConnectionStatusWidget::ConnectionState state, QString message)
{
    _connectionStatusWidget->setStatus(state, message);
}

void CorvanelStatusBar::setZoomValue(int value) { _zoomSliderWidget->zoomChanged(value); }

} // namespace Qsv
