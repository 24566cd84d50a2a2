#pragma once
// How a diskless qemu with SeaBIOS and a QXL card serves SPICE on the loopback: the
// demo platform's consoles and the console tests start it the same way.

#include "qsmcommon/qsmcommon_export.h"

#include <QString>
#include <QStringList>

namespace QemuSpiceLaunch {

// The program that serves the consoles.
QSMCOMMON_EXPORT QString program();

// A TCP port nothing listens on at 127.0.0.1 at the time of the call; 0 when none is left.
QSMCOMMON_EXPORT int freeLoopbackPort();

// qemu's arguments: no disk, a QXL card, SPICE on 127.0.0.1 at `port` (or its TLS port
// with the ca-cert.pem, server-cert.pem and server-key.pem of `x509Dir`). A password goes
// into `privateDir`/secret (a folder only its owner reads), so it is on no command line;
// without one the console asks none. False with `error` when the secret cannot be written.
QSMCOMMON_EXPORT bool arguments(const QString& privateDir, int port, const QString& password, const QString& x509Dir,
                                QStringList* arguments, QString* error);

// qemu's arguments for `channels` USB redirection channels: an xHCI bus with a "usbredir"
// spicevmc port per channel, through which SPICE clients redirect local devices (one
// device each). None for 0.
QSMCOMMON_EXPORT QStringList usbRedirectionArguments(int channels = 1);

} // namespace QemuSpiceLaunch
