/*
 * Shows a connection state as an icon and a text, with the user and server taken from one identity
 * shared by every instance. Changing that identity doesn't refresh a widget already on screen, so
 * it has to be set before setStatus(Connected) for the text to name the right session.
 */
#include "gui/shared/widgets/common/connectionstatuswidget.h"

#include "gui/shared/resources.h"

#include "ui_connectionstatuswidget.h"

namespace Qsv {

namespace {

struct SessionIdentity
{
    QString userName;
    QString serverAddress;
};

SessionIdentity& sessionIdentity()
{
    static SessionIdentity identity;
    return identity;
}

} // namespace

StatusBarLabel::StatusBarLabel(QWidget* parent)
    : QLabel(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(0);
}

void StatusBarLabel::defineMaxSizeByPattern(QString pattern)
{
    // The pattern is shown only long enough for sizeHint to measure it with the label's own font
    // and frame; then the former text returns.
    const QString saved = text();
    setText(pattern);
    setMinimumSize(sizeHint());
    setText(saved);
}

void ConnectionStatusWidget::setSessionIdentity(const QString& userName, const QString& serverAddress)
{
    sessionIdentity() = {userName, serverAddress};
}

ConnectionStatusWidget::ConnectionStatusWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_ConnectionStatusWidget)
{
    _ui->setupUi(this);
    // The pictures must be loaded before the setStatus call below, which reads them.
    _connected = getCachedPixmap(ICON_STARTED);
    _disconnected = getCachedPixmap(ICON_UNDEFINED);
    _loading = getCachedPixmap(ICON_CLOCK);
    _error = getCachedPixmap(ICON_ERROR);
    _ui->messageLabel->defineMaxSizeByPattern(tr("Connected (azertyuiopqsdfghjklm@255.255.255.255)"));
    setStatus(Disconnected, QString());
    _ui->iconLabel->setPixmap(_disconnected);
}

ConnectionStatusWidget::~ConnectionStatusWidget() { delete _ui; }

void ConnectionStatusWidget::setStatus(ConnectionState state, QString message)
{
    QString text;
    switch (state) {
    case Connected:
        _ui->iconLabel->setPixmap(_connected);
        // The two-argument form of arg fills both places in one pass, so a user name that itself
        // contains "%2" stays as it is.
        text = tr("Connected (%1@%2)").arg(sessionIdentity().userName, sessionIdentity().serverAddress);
        break;
    case Disconnected:
        _ui->iconLabel->setPixmap(_disconnected);
        text = tr("Disconnected");
        break;
    case Loading:
        _ui->iconLabel->setPixmap(_loading);
        text = tr("Loading ...");
        break;
    case Error:
        _ui->iconLabel->setPixmap(_error);
        text = tr("An error occurred");
        break;
    }
    // Only the text is replaced: Error with the message "timeout" still shows the error icon.
    if (!message.isEmpty()) {
        text = message;
    }
    // Server-side names end up here: never rich text.
    _ui->messageLabel->setTextFormat(Qt::PlainText);
    _ui->messageLabel->setText(text);
}

QString ConnectionStatusWidget::text() const { return _ui->messageLabel->text(); }

QPixmap ConnectionStatusWidget::iconPixmap() const { return _ui->iconLabel->pixmap(Qt::ReturnByValue); }

} // namespace Qsv
