#pragma once
// The demo's live consoles: a started machine gets a diskless qemu whose SPICE server
// listens on a free loopback port that the stand-in announces, with the console's password
// and as many USB redirection channels as the machine's entry asks (up to four). On
// only when the master's configuration sets Standin/qemuConsoles and qemu is installed;
// without it the announced port stays closed and the stand-in works as before.

#include <QString>

namespace Standin::EntityArea::QemuConsoles {

// Whether consoles are asked for and qemu is there to serve them.
bool enabled();
// Why the console of `entityId` has no server on `port` though consoles are asked for
// (qemu is missing, did not start, or ended as it started, with the last line it wrote);
// empty when it has one or consoles are off. A console just started is waited for until
// it listens or ends (bounded). Any thread but the main one, which hears qemu's end.
QString unavailable(long long entityId, int port);
// Turns consoles on or off whatever the configuration says (in-process tests).
void setEnabled(bool on);
// Starts the console of `entityId` (stopping an earlier one first), with `usbChannels`
// USB redirection channels (bounded to four). Main thread only.
void start(long long entityId, const QString& name, int port, const QString& password, int usbChannels = 0);
// Stops the console of `entityId`, if it runs. Main thread only.
void stop(long long entityId);

} // namespace Standin::EntityArea::QemuConsoles
