/*
 * Makes throwaway TLS identities with the openssl program and runs a secure WebSocket server that
 * plays the console's far end. A caller first fills a TlsIdentity, then passes it to listen, whose
 * connection handler logs the request path, hooks up the record log and sends the picture. The
 * logs build up in the endpoint and outlive close, so a second listen on the same object adds to
 * them.
 */
#include "gui/shared/vanehub/wmks/tests/support/wmksendpoint.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

namespace WmksTest {

bool makeSelfSigned(const QString& dir, const QString& name, const QString& address, TlsIdentity* identity,
                    QString* error)
{
    const QString keyPath = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString certPath = dir + QLatin1Char('/') + name + QStringLiteral(".pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + address, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:") + address, QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certPath});
    // waitForFinished is also false when openssl could not start or ran past 30 seconds, so the
    // exit code is read only after a finished run.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile cert(certPath);
    QFile key(keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate files");
        return false;
    }
    identity->certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    // The algorithm given here must match the ec key requested above; QSslKey comes out null when
    // the PEM holds another kind.
    identity->key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
    if (identity->certificate.isNull() || identity->key.isNull()) {
        *error = QStringLiteral("openssl made an unreadable certificate or key");
        return false;
    }
    return true;
}

QImage testPattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Halves round down and the right and bottom quadrants take the rest, so no pixel stays
    // unpainted: 320x200 splits at 160 and 100, while a width of 5 gives 2 and 3.
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

WmksEndpoint::WmksEndpoint(QObject* parent)
    : QObject(parent)
{}

WmksEndpoint::~WmksEndpoint() { close(); }

bool WmksEndpoint::listen(const QHostAddress& address, const TlsIdentity& identity, QString* error)
{
    // Drops any earlier server and its clients first, so listen may be called again.
    close();
    _server = new QWebSocketServer(QStringLiteral("wmks-test"), QWebSocketServer::SecureMode, this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server->setSslConfiguration(tls);
    // On failure _server stays set, and the next close, at the latest in the destructor, deletes
    // it.
    if (!_server->listen(address, 443)) {
        *error = _server->errorString();
        return false;
    }
    connect(_server, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting sockets, so this drains the queue until it
        // returns null.
        while (QWebSocket* socket = _server->nextPendingConnection()) {
            // Pending sockets are children of the server; taking them over lets them outlive its
            // deletion in close. They are freed by deleteLater once disconnected, which is why
            // _clients holds QPointers.
            socket->setParent(this);
            _clients.append(socket);
            _paths.append(socket->requestUrl().path(QUrl::FullyEncoded));
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this](const QString& text) { _records.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            _picture.save(&buffer, "PNG");
            socket->sendBinaryMessage(png);
        }
    });
    return true;
}

void WmksEndpoint::close()
{
    // Clients are cut off without a closing handshake, and those already deleted read as null and
    // are skipped.
    for (const QPointer<QWebSocket>& client : qAsConst(_clients))
        if (client)
            client->abort();
    _clients.clear();
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
}

QStringList WmksEndpoint::keysDown() const
{
    QStringList keys;
    // Key releases carry a false "down" and are left out; text that was not a JSON object was
    // stored as an empty object and matches nothing.
    for (const QJsonObject& record : _records)
        if (record.value(QStringLiteral("type")).toString() == QLatin1String("key")
            && record.value(QStringLiteral("down")).toBool())
            keys.append(record.value(QStringLiteral("code")).toString());
    return keys;
}

} // namespace WmksTest
