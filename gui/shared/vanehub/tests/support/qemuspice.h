#pragma once
// A real SPICE server for the console tests: Debian's qemu with SeaBIOS and a QXL card,
// no disk, serving SPICE on loopback, driven through QMP (screendump, query-spice). It
// runs under `timeout`, so it stops by itself even when a test dies.

#include <QImage>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace VanehubTest {

struct QemuOptions
{
    // Empty: no password.
    QString password;
    // A folder with ca-cert.pem, server-cert.pem and server-key.pem: TLS port only.
    QString x509Dir;
    // Seconds after which qemu is killed whatever happens.
    int lifetimeSeconds = 300;
    // A USB tablet, made the current pointer: the client may then use client mouse mode.
    bool tablet = false;
    // Milliseconds (at most 65535) SeaBIOS offers its boot menu (Esc) before it goes on;
    // 0: no menu.
    int bootMenuMs = 0;
    // A USB redirection port (spicevmc "usbredir") on an xHCI bus.
    bool usbRedirection = false;
    // A multiboot image the firmware boots (qemu's -kernel); empty: none.
    QString kernel;
    // The SPICE server's image compression ("off", "auto_glz"...); empty: qemu's default.
    QString imageCompression;
};

class QemuSpice
{
public:
    QemuSpice();
    ~QemuSpice();

    static bool available();
    bool start(QString* error, const QemuOptions& options = {});
    // Kills qemu at once (the console then loses its server).
    void kill();
    bool running() const;
    int port() const { return _port; }

    // One QMP command; an object with "return" or "error", empty on a broken channel.
    QJsonObject command(const QString& name, const QJsonObject& arguments = {});
    // The guest screen as qemu sees it; null on failure.
    QImage screendump();
    // How many SPICE channels clients hold open (-1 on failure).
    int spiceChannels();
    // qemu's trace of the input events its guest got ("input_event_abs ..." lines).
    QString inputTrace() const;

private:
    bool _connectQmp(QString* error);

    std::unique_ptr<QTemporaryDir> _dir;
    QProcess _process;
    QLocalSocket _qmp;
    int _port = 0;
    int _dumps = 0;
};

// A CA and a certificate for 127.0.0.1 (IP SAN, subject "CN=127.0.0.1") signed by it,
// plus a second unrelated CA in other-ca-cert.pem, made with openssl in `dir`.
bool makeTlsFiles(const QString& dir, QString* error);

// A free TCP port on 127.0.0.1 at the time of the call.
int freePort();

} // namespace VanehubTest
