// GLib headers first: they use names that Qt's keywords would turn into macros.
#include <spice-client.h>

#include "gui/shared/vanehub/spice/spiceusbmanager.h"

#include <QDebug>
#include <QStringList>

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace RemoteAccess {

namespace {

struct DeviceArray
{
    explicit DeviceArray(SpiceUsbDeviceManager* manager)
        : array(manager ? spice_usb_device_manager_get_devices(manager) : nullptr)
    {}
    ~DeviceArray()
    {
        if (array)
            g_ptr_array_unref(array);
    }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    int size() const { return array ? int(array->len) : 0; }
    SpiceUsbDevice* at(int index) const { return static_cast<SpiceUsbDevice*>(g_ptr_array_index(array, guint(index))); }

    GPtrArray* array;
};

void logFailure(const char* what, const GError* error)
{
    if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        qWarning().noquote() << what << QString::fromUtf8(error->message);
}

using Finish = gboolean (*)(SpiceUsbDeviceManager*, GAsyncResult*, GError**);

// A connect or disconnect has ended: its failure is logged, and the list shows the
// outcome, unless the manager that asked is gone.
void finishRequest(GObject* source, GAsyncResult* result, void* data, Finish finish, const char* failure)
{
    std::unique_ptr<SpiceUsbManager::Completion> completion(static_cast<SpiceUsbManager::Completion*>(data));
    GError* error = nullptr;
    if (SPICE_IS_USB_DEVICE_MANAGER(source) && !finish(SPICE_USB_DEVICE_MANAGER(source), result, &error))
        logFailure(failure, error);
    g_clear_error(&error);
    if (completion && completion->manager)
        completion->manager->resetUsbDevicesList();
}

} // namespace

SpiceUsbManager::SpiceUsbManager(QObject* parent)
    : UsbManager(parent)
{}

SpiceUsbManager::~SpiceUsbManager() { dropSpiceUsbDeviceManager(); }

void SpiceUsbManager::setSpiceUsbDeviceManager(SpiceUsbDeviceManager* manager)
{
    dropSpiceUsbDeviceManager();
    _spiceUsbDeviceManager = manager;
    if (!manager)
        return;
    // Only the devices the user picks go to the guest: nothing plugged in later, nothing
    // already there when the session starts.
    g_object_set(manager, "auto-connect", FALSE, "redirect-on-connect", nullptr, nullptr);
    g_signal_connect(manager, "device-error", G_CALLBACK(usbDeviceErrorCb), this);
    g_signal_connect(manager, "device-added", G_CALLBACK(usbDeviceAddedCb), this);
    g_signal_connect(manager, "device-removed", G_CALLBACK(usbDeviceRemovedCb), this);
    resetUsbDevicesList();
}

void SpiceUsbManager::dropSpiceUsbDeviceManager()
{
    if (!_spiceUsbDeviceManager)
        return;
    g_signal_handlers_disconnect_matched(_spiceUsbDeviceManager, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    _spiceUsbDeviceManager = nullptr;
}

UsbDevice SpiceUsbManager::_createUsbDevice(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char('='));
    UsbDevice device;
    QString* fields[] = {&device.manufacturer, &device.product, &device.descriptor, &device.bus, &device.address};
    for (int i = 0; i < 5 && i < parts.size(); ++i)
        *fields[i] = parts.at(i);
    return device;
}

UsbDevice SpiceUsbManager::_record(SpiceUsbDevice* device) const
{
    gchar* text = spice_usb_device_get_description(device, "%s=%s=%s=%d=%d");
    UsbDevice record = _createUsbDevice(QString::fromUtf8(text));
    g_free(text);
    record.connected = spice_usb_device_manager_is_device_connected(_spiceUsbDeviceManager, device);
    return record;
}

void SpiceUsbManager::resetUsbDevicesList()
{
    {
        std::unique_lock<std::shared_mutex> locker(_devicesLock);
        if (!_spiceUsbDeviceManager)
            return;
        _devices.clear();
        const DeviceArray devices(_spiceUsbDeviceManager);
        for (int i = 0; i < devices.size(); ++i)
            _devices.append(_record(devices.at(i)));
    }
    Q_EMIT devicesReset();
}

bool SpiceUsbManager::hasDeviceConnected()
{
    const DeviceArray devices(_spiceUsbDeviceManager);
    for (int i = 0; i < devices.size(); ++i) {
        if (spice_usb_device_manager_is_device_connected(_spiceUsbDeviceManager, devices.at(i)))
            return true;
    }
    return false;
}

void SpiceUsbManager::_startOnSelected(const UsbDevice& device, bool connect)
{
    const DeviceArray devices(_spiceUsbDeviceManager);
    for (int i = 0; i < devices.size(); ++i) {
        if (!_record(devices.at(i)).sameSelection(device))
            continue;
        auto* completion = new Completion{this};
        if (connect) {
            spice_usb_device_manager_connect_device_async(_spiceUsbDeviceManager, devices.at(i), nullptr,
                                                          usbConnectAsyncCb, completion);
        } else {
            spice_usb_device_manager_disconnect_device_async(_spiceUsbDeviceManager, devices.at(i), nullptr,
                                                             usbDisconnectAsyncCb, completion);
        }
        return;
    }
}

void SpiceUsbManager::connectUsbDevice(UsbDevice device) { _startOnSelected(device, true); }

void SpiceUsbManager::disconnectUsbDevice(UsbDevice device) { _startOnSelected(device, false); }

void SpiceUsbManager::disconnectAllUsbDevices()
{
    const DeviceArray devices(_spiceUsbDeviceManager);
    for (int i = 0; i < devices.size(); ++i) {
        if (spice_usb_device_manager_is_device_connected(_spiceUsbDeviceManager, devices.at(i)))
            spice_usb_device_manager_disconnect_device_async(_spiceUsbDeviceManager, devices.at(i), nullptr, nullptr,
                                                             this);
    }
}

void SpiceUsbManager::usbDeviceAddedCb(SpiceUsbDeviceManager*, SpiceUsbDevice*, void* data)
{
    if (auto* self = static_cast<SpiceUsbManager*>(data))
        self->resetUsbDevicesList();
}

void SpiceUsbManager::usbDeviceRemovedCb(SpiceUsbDeviceManager*, SpiceUsbDevice*, void* data)
{
    if (auto* self = static_cast<SpiceUsbManager*>(data))
        self->resetUsbDevicesList();
}

void SpiceUsbManager::usbDeviceErrorCb(SpiceUsbDeviceManager*, SpiceUsbDevice*, GError* error, void* data)
{
    // The list shows the device's real state; the log says why it is not redirected.
    logFailure("USB redirection failed:", error);
    usbDeviceRemovedCb(nullptr, nullptr, data);
}

void SpiceUsbManager::usbConnectAsyncCb(GObject* source, GAsyncResult* result, void* data)
{
    finishRequest(source, result, data, spice_usb_device_manager_connect_device_finish, "USB redirection failed:");
}

void SpiceUsbManager::usbDisconnectAsyncCb(GObject* source, GAsyncResult* result, void* data)
{
    finishRequest(source, result, data, spice_usb_device_manager_disconnect_device_finish,
                  "Ending the USB redirection failed:");
}

} // namespace RemoteAccess
