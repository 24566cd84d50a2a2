/*
 * Keeps a console's device list and answers lookups under a shared lock, returning copies so
 * callers hold no lock. The redirection calls are empty defaults for subclasses to override.
 */
#include "gui/shared/vanehub/usbmanager.h"

#include <shared_mutex>

namespace RemoteAccess {

bool UsbDevice::sameDevice(const UsbDevice& other) const
{
    return manufacturer == other.manufacturer && product == other.product && descriptor == other.descriptor
        && bus == other.bus && address == other.address;
}

UsbManager::UsbManager(QObject* parent)
    : QObject(parent)
    , _devicesLock()
{}

UsbManager::~UsbManager() = default;

UsbDevice UsbManager::device(int index)
{
    std::shared_lock<std::shared_mutex> locker(_devicesLock);
    // The index must be in range: at() does not handle a stale or negative one.
    return _devices.at(index);
}

QList<UsbDevice> UsbManager::devices() const
{
    std::shared_lock<std::shared_mutex> locker(_devicesLock);
    return _devices;
}

bool UsbManager::deviceConnected(UsbDevice device)
{
    std::shared_lock<std::shared_mutex> locker(_devicesLock);
    for (const UsbDevice& listed : qAsConst(_devices)) {
        // An unconnected match does not end the scan, so a second record of the same device can
        // still answer true.
        if (listed.connected && listed.sameDevice(device))
            return true;
    }
    return false;
}

bool UsbManager::hasDeviceConnected() { return false; }

void UsbManager::connectUsbDevice(UsbDevice) {}

void UsbManager::disconnectUsbDevice(UsbDevice) {}

void UsbManager::disconnectAllUsbDevices() {}

} // namespace RemoteAccess
