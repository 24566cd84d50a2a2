#pragma once
// The project's WMKS test endpoint: a TLS WebSocket server (QWebSocketServer in secure
// mode) on one loopback address, port 443, as the viewer page's engine expects. It
// records each request's path, sends every client a test picture as it connects, and
// keeps the input records it receives.

#include <QHostAddress>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

class QWebSocket;
class QWebSocketServer;

namespace WmksTest {

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// A self-signed certificate for `address` made with openssl in `dir` (files <name>.*).
bool makeSelfSigned(const QString& dir, const QString& name, const QString& address, TlsIdentity* identity,
                    QString* error);

// Four quadrants (red, green, blue, white) of `size`: easy to find again in a picture.
QImage testPattern(QSize size = QSize(320, 200));

class WmksEndpoint : public QObject
{
    Q_OBJECT

public:
    explicit WmksEndpoint(QObject* parent = nullptr);
    ~WmksEndpoint() override;

    bool listen(const QHostAddress& address, const TlsIdentity& identity, QString* error);
    void close();

    // The path of every WebSocket request, as sent (percent-encoding kept).
    QStringList paths() const { return _paths; }
    QList<QJsonObject> records() const { return _records; }
    // The "code" of every key-down record, in order.
    QStringList keysDown() const;
    QImage picture() const { return _picture; }

private:
    QWebSocketServer* _server = nullptr;
    QList<QPointer<QWebSocket>> _clients;
    QStringList _paths;
    QList<QJsonObject> _records;
    QImage _picture = testPattern();
};

} // namespace WmksTest
