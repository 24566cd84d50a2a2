#pragma once
// USB redirection, protocol-neutral: the record of one local device and the base of a
// console's USB manager, which a protocol worker implements over its library.

#include "vanehub/vanehub_export.h"

#include <QList>
#include <QObject>
#include <QString>

#include <shared_mutex>

namespace RemoteAccess {

// One redirectable local device, as the redirection library describes it.
struct VANEHUB_EXPORT UsbDevice
{
    QString manufacturer;
    QString product;
    QString descriptor;
    QString bus;
    QString address;
    // Redirected into this console's guest when the record was made.
    bool connected = false;

    // The same device: the five texts, whatever `connected` says.
    bool sameDevice(const UsbDevice& other) const;
    // The same device in the same state (a stale row selects nothing).
    bool sameSelection(const UsbDevice& other) const { return sameDevice(other) && connected == other.connected; }
};

// Owned by its worker (a QObject child) and lives as long as it. GUI thread only; the
// list is still read and rebuilt under its lock, and devicesReset comes after the
// rebuild's lock is released (receivers read the list at once).
class VANEHUB_EXPORT UsbManager : public QObject
{
    Q_OBJECT

public:
    explicit UsbManager(QObject* parent = nullptr);
    ~UsbManager() override;

    // A copy of row `index` of the current list; callers take it from rows built from
    // devices() since the last devicesReset.
    UsbDevice device(int index);
    QList<UsbDevice> devices() const;
    // A listed record of the same device says it is redirected.
    bool deviceConnected(UsbDevice device);

    virtual bool hasDeviceConnected();
    // These start the work and return at once; the outcome shows as a rebuilt list.
    virtual void connectUsbDevice(UsbDevice device);
    virtual void disconnectUsbDevice(UsbDevice device);
    virtual void disconnectAllUsbDevices();

Q_SIGNALS:
    // The list was rebuilt: every earlier row index is void.
    void devicesReset();

protected:
    // Written only by the protocol manager, which replaces it as a whole.
    QList<UsbDevice> _devices;
    mutable std::shared_mutex _devicesLock;
};

} // namespace RemoteAccess
