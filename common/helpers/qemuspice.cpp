/*
 * Puts together the command-line pieces for a qemu that serves a SPICE console, but starts no
 * process itself. The port from freeLoopbackPort is meant for arguments, which places it in the
 * -spice option. usbRedirectionArguments gives a separate list to append to that one. No state is
 * kept between calls; the only thing left behind is the password file.
 */
#include "common/helpers/qemuspice.h"

#include <QDir>
#include <QFile>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QemuSpiceLaunch {

QString program() { return QStringLiteral("qemu-system-x86_64"); }

int freeLoopbackPort()
{
    // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
    // port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the kernel picks
    socklen_t length = sizeof(address);
    int port = 0;
    // bind does not write the chosen port back into `address`; getsockname does. If either fails,
    // `port` stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Appends to the caller's list. On false the machine options are already in it but no -spice
// option is, so the list must not be used.
bool arguments(const QString& privateDir, int port, const QString& password, const QString& x509Dir,
               QStringList* arguments, QString* error)
{
    QString spice = QStringLiteral("addr=127.0.0.1");
    spice += x509Dir.isEmpty() ? QStringLiteral(",port=%1").arg(port)
                               : QStringLiteral(",tls-port=%1,x509-dir=%2").arg(port).arg(x509Dir);
    *arguments << QStringLiteral("-nodefaults") << QStringLiteral("-machine") << QStringLiteral("pc,accel=tcg")
               << QStringLiteral("-vga") << QStringLiteral("qxl") << QStringLiteral("-display")
               << QStringLiteral("none");
    if (password.isEmpty()) {
        spice += QStringLiteral(",disable-ticketing=on");
    } else {
        // WriteOnly truncates, so a former password is replaced. Sizes are compared in UTF-8
        // bytes, as write() counts them: "é" is two.
        QFile secret(QDir(privateDir).filePath(QStringLiteral("secret")));
        if (!secret.open(QIODevice::WriteOnly) || secret.write(password.toUtf8()) != password.toUtf8().size()) {
            *error = QStringLiteral("cannot write the console's secret: ") + secret.errorString();
            return false;
        }
        // Closing flushes the buffer, so the text is in the file before qemu opens it.
        secret.close();
        *arguments << QStringLiteral("-object") << QStringLiteral("secret,id=console,file=") + secret.fileName();
        // Must repeat the id given to the secret object above.
        spice += QStringLiteral(",password-secret=console");
    }
    *arguments << QStringLiteral("-spice") << spice;
    return true;
}

QStringList usbRedirectionArguments(int channels)
{
    if (channels <= 0)
        return {};
    // The controller's id gives its bus the name "xhci.0", to which the devices below attach.
    QStringList arguments{QStringLiteral("-device"), QStringLiteral("qemu-xhci,id=xhci")};
    for (int i = 0; i < channels; ++i) {
        // Three channels get "ur", "ur1" and "ur2"; the id ties a device to its own chardev and
        // must be unique.
        const QString id = i == 0 ? QStringLiteral("ur") : QStringLiteral("ur%1").arg(i);
        arguments << QStringLiteral("-chardev") << QStringLiteral("spicevmc,name=usbredir,id=%1").arg(id)
                  << QStringLiteral("-device") << QStringLiteral("usb-redir,chardev=%1,bus=xhci.0").arg(id);
    }
    return arguments;
}

} // namespace QemuSpiceLaunch
