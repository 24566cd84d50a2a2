#pragma once
// The SPICE worker's USB manager over spice-client-glib's USB device manager: mirrors
// the library's local devices and redirects only the devices the user picks.

#include "fennvane/fennvane_export.h"
#include "gui/shared/vanehub/usbmanager.h"

#include <QPointer>

// spice-client-glib types, kept opaque so that GLib stays out of the header.
typedef struct _SpiceUsbDeviceManager SpiceUsbDeviceManager;
typedef struct _SpiceUsbDevice SpiceUsbDevice;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GError GError;

namespace RemoteAccess {

// A child of its worker. The device manager belongs to the worker's session: it is held
// from setSpiceUsbDeviceManager until dropSpiceUsbDeviceManager. GUI thread only (the
// library signals from the GLib main context that Qt's loop runs there).
class FENNVANE_EXPORT SpiceUsbManager : public UsbManager
{
public:
    explicit SpiceUsbManager(QObject* parent = nullptr);
    ~SpiceUsbManager() override;

    // Takes the session's device manager, with automatic redirection off, and lists its
    // devices (one devicesReset).
    void setSpiceUsbDeviceManager(SpiceUsbDeviceManager* manager);
    // Forgets the session's device manager before the session goes; afterwards this
    // manager acts as before the first set.
    void dropSpiceUsbDeviceManager();
    SpiceUsbDeviceManager* spiceUsbDeviceManager() const { return _spiceUsbDeviceManager; }

    void resetUsbDevicesList();

    bool hasDeviceConnected() override;
    void connectUsbDevice(UsbDevice device) override;
    void disconnectUsbDevice(UsbDevice device) override;
    void disconnectAllUsbDevices() override;

    // What a connect or disconnect completion gets as user data, and frees: a
    // completion that outlives its manager then finds it gone.
    struct Completion
    {
        QPointer<SpiceUsbManager> manager;
    };
    static void usbDeviceAddedCb(SpiceUsbDeviceManager* manager, SpiceUsbDevice* device, void* data);
    static void usbDeviceRemovedCb(SpiceUsbDeviceManager* manager, SpiceUsbDevice* device, void* data);
    static void usbDeviceErrorCb(SpiceUsbDeviceManager* manager, SpiceUsbDevice* device, GError* error, void* data);
    static void usbConnectAsyncCb(GObject* source, GAsyncResult* result, void* data);
    static void usbDisconnectAsyncCb(GObject* source, GAsyncResult* result, void* data);

private:
    friend class SpiceUsbManagerTest;

    // The record of a description made with the format "%s=%s=%s=%d=%d"; `connected` is
    // the caller's to set.
    static UsbDevice _createUsbDevice(const QString& description);
    UsbDevice _record(SpiceUsbDevice* device) const;
    // Starts connecting (or disconnecting) the library's device that `device` selects:
    // same texts and same state, so a stale row selects nothing.
    void _startOnSelected(const UsbDevice& device, bool connect);

    SpiceUsbDeviceManager* _spiceUsbDeviceManager = nullptr;
};

} // namespace RemoteAccess
