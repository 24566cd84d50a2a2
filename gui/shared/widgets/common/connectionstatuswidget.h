#pragma once
// The connection indicator of the status bar (an icon and a text), and the label that
// reserves the width of its longest expected text. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class Ui_ConnectionStatusWidget;

namespace Qsv {

class CORVANELGUI_EXPORT StatusBarLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StatusBarLabel(QWidget* parent = nullptr);
    // The label never shrinks below the size it has while showing `pattern`.
    void defineMaxSizeByPattern(QString pattern);
};

class CORVANELGUI_EXPORT ConnectionStatusWidget : public QWidget
{
    Q_OBJECT
public:
    enum ConnectionState { Connected = 0, Disconnected = 1, Loading = 2, Error = 3 };
    Q_ENUM(ConnectionState)

    explicit ConnectionStatusWidget(QWidget* parent = nullptr);
    ~ConnectionStatusWidget() override;

    // A non-empty `message` replaces the state's own text. Connected reads the user name
    // and the server address of the current session (sessionIdentity).
    void setStatus(ConnectionState state, QString message);

    QString text() const;
    QPixmap iconPixmap() const;

    // Who is connected where, for the Connected text: filled by the connection life cycle
    // once a session has loaded, cleared when it ends.
    static void setSessionIdentity(const QString& userName, const QString& serverAddress);

private:
    Ui_ConnectionStatusWidget* _ui;
    QPixmap _connected;
    QPixmap _disconnected;
    QPixmap _loading;
    QPixmap _error;
};

} // namespace Qsv
