/*
 * Gives console workers their defaults, no USB manager and no redirection, and stores the display
 * data they connect with.
 */
#include "gui/shared/vanehub/worker.h"

namespace RemoteAccess {

Worker::Worker(QObject* parent)
    : QObject(parent)
{}

Worker::~Worker() = default;

UsbManager* Worker::usbManager() { return nullptr; }

bool Worker::canRedirectUsb() { return false; }

void Worker::setInfo(RemoteDisplayInfo info) { _info = std::move(info); }

} // namespace RemoteAccess
