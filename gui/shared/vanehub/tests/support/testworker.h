#pragma once
// A console worker without a protocol, registered by the tests: it counts its commands
// and ends when told, so the framework can be driven without a console server.

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/usbmanager.h"
#include "gui/shared/vanehub/worker.h"

#include <QList>
#include <QPointer>

#include <mutex>
#include <shared_mutex>

namespace RemoteAccess {

// The manager's worker table, as its friend: tests register their own workers.
class RemoteManagerTest
{
public:
    static void registerWorker(RemoteDisplayType type, const RegisterRemoteWorkerInformation& info)
    {
        RemoteManager::_registerWorker(type, info);
    }
    static bool canHandle(RemoteDisplayType type) { return RemoteManager::_canHandle(type); }
    static Worker* createWorker(const RemoteDisplayInfo& info) { return RemoteManager::_createWorker(info); }
};

} // namespace RemoteAccess

namespace VanehubTest {

// A device list the test sets as a protocol manager would rebuild it.
class TestUsbManager : public RemoteAccess::UsbManager
{
public:
    using UsbManager::UsbManager;

    void setDevices(const QList<RemoteAccess::UsbDevice>& devices)
    {
        {
            std::unique_lock<std::shared_mutex> locker(_devicesLock);
            _devices = devices;
        }
        Q_EMIT devicesReset();
    }
    bool hasDeviceConnected() override
    {
        for (const RemoteAccess::UsbDevice& device : devices())
            if (device.connected)
                return true;
        return false;
    }
};

class TestWorker : public RemoteAccess::Worker
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TestWorker(QObject* parent = nullptr)
        : Worker(parent)
    {
        connect(this, &Worker::openConnection, this, [this] {
            ++opened;
            if (endWithinOpen)
                Q_EMIT connectionEnded();
        });
        connect(this, &Worker::closeConnection, this, [this] {
            ++closed;
            if (endOnClose)
                Q_EMIT connectionEnded();
        });
        if (withUsb)
            usb = new TestUsbManager(this);
        made.append(this);
    }

    RemoteAccess::Display* createDisplay() override { return new RemoteAccess::ImageDisplay(nullptr); }
    RemoteAccess::UsbManager* usbManager() override { return usb; }
    bool canRedirectUsb() override { return redirectsUsb; }

    // Every worker made so far (null once deleted).
    inline static QList<QPointer<TestWorker>> made;
    inline static bool endOnClose = true;
    inline static bool endWithinOpen = false;
    // Workers made from now on have a USB manager.
    inline static bool withUsb = false;

    int opened = 0;
    int closed = 0;
    TestUsbManager* usb = nullptr;
    bool redirectsUsb = false;

    static void reset()
    {
        made.clear();
        endOnClose = true;
        endWithinOpen = false;
        withUsb = false;
    }
};

// Not a worker, to check the table refuses it.
class NotAWorker : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit NotAWorker(QObject* parent = nullptr)
        : QObject(parent)
    {}
};

// Stands for the main window: the manager closes every console on its signal.
class SessionHost : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void sessionDisconnecting();
};

} // namespace VanehubTest
