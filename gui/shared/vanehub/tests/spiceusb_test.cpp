// USB redirection of SPICE consoles: qemu's redirection port, automatic redirection off,
// and the completions of redirection requests.

// GLib headers first: they use names that Qt's keywords would turn into macros.
#include <spice-client.h>

#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/spice/spiceusbmanager.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace RemoteAccess;
using TestSupport::waitFor;
using VanehubTest::QemuOptions;
using VanehubTest::QemuSpice;

namespace {

// A session that is never connected, for its USB device manager.
struct IdleSession
{
    IdleSession()
        : session(spice_session_new())
    {
        g_object_set(session, "enable-usbredir", TRUE, nullptr);
        usb = spice_usb_device_manager_get(session, nullptr);
    }
    ~IdleSession() { g_object_unref(session); }

    SpiceSession* session;
    SpiceUsbDeviceManager* usb = nullptr;
};

// Completes a redirection request of `manager` on the device manager with `error`, as
// the library does when it refuses a device.
void completeWithError(SpiceUsbDeviceManager* source, GAsyncReadyCallback callback, SpiceUsbManager* manager,
                       const char* error)
{
    GTask* task = g_task_new(source, nullptr, callback, new SpiceUsbManager::Completion{manager});
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error);
    g_object_unref(task);
}

} // namespace

TEST(SpiceUsb, QemusRedirectionPortEnablesUsbWithNoDeviceTakenOnItsOwn)
{
    CORVANEL_REQUIRE_TOOL(!QemuSpice::available(), "qemu-system-x86_64 is not installed");
    QemuSpice qemu;
    QemuOptions options;
    options.usbRedirection = true;
    QString error;
    ASSERT_TRUE(qemu.start(&error, options)) << error.toStdString();

    VanehubTest::SessionHost host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    QStringList order;
    QSignalSpy reset(manager, &RemoteManager::usbDeviceReset);
    QSignalSpy errors(manager, &RemoteManager::connectionError);
    QObject::connect(manager, &RemoteManager::canRedirectUsbChanged, manager,
                     [&] { order << QStringLiteral("canRedirectUsbChanged"); });
    QObject::connect(manager, &RemoteManager::connectionEnded, manager, [&] { order << QStringLiteral("ended"); });
    const qint64 id = (qint64(1) << 34) + 2;
    manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())),
                           {7, QStringLiteral("Small lab")});

    ASSERT_TRUE(waitFor([&] { return manager->canRedirectUsb(id); }, 30000))
        << (errors.isEmpty() ? std::string() : errors.last().at(1).toString().toStdString());
    EXPECT_EQ(order, QStringList{QStringLiteral("canRedirectUsbChanged")});
    // The list was made once, when the console opened: nothing is plugged in here.
    ASSERT_EQ(reset.size(), 1);
    EXPECT_EQ(reset.front().at(0).value<qint64>(), id);
    EXPECT_FALSE(reset.front().at(1).toBool());
    auto* usb = dynamic_cast<SpiceUsbManager*>(manager->usbManager(id));
    ASSERT_TRUE(usb);
    EXPECT_TRUE(usb->devices().isEmpty());
    EXPECT_FALSE(usb->hasDeviceConnected());
    // Only what the user picks is redirected.
    ASSERT_TRUE(usb->spiceUsbDeviceManager());
    gboolean autoConnect = TRUE;
    gchar* onConnect = nullptr;
    g_object_get(usb->spiceUsbDeviceManager(), "auto-connect", &autoConnect, "redirect-on-connect", &onConnect, nullptr);
    EXPECT_FALSE(autoConnect);
    EXPECT_TRUE(!onConnect || !*onConnect) << (onConnect ? onConnect : "");
    g_free(onConnect);
    // Requests for devices that are not there do nothing.
    UsbDevice absent;
    absent.product = QStringLiteral("Key");
    usb->connectUsbDevice(absent);
    usb->disconnectUsbDevice(absent);
    EXPECT_EQ(reset.size(), 1);

    order.clear();
    manager->closeConnection(id);
    EXPECT_EQ(order, (QStringList{QStringLiteral("canRedirectUsbChanged"), QStringLiteral("ended")}));
    EXPECT_FALSE(manager->canRedirectUsb(id));
    // The session's device manager is no longer held.
    EXPECT_EQ(usb->spiceUsbDeviceManager(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(id); }));
    EXPECT_EQ(manager->usbManager(id), nullptr);
    EXPECT_TRUE(errors.isEmpty());
    delete manager;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SpiceUsb, ARefusedRedirectionIsLoggedAndTheListRebuilt)
{
    IdleSession idle;
    ASSERT_TRUE(idle.usb);
    SpiceUsbManager manager;
    QSignalSpy reset(&manager, &UsbManager::devicesReset);
    manager.setSpiceUsbDeviceManager(idle.usb);
    ASSERT_EQ(reset.size(), 1);

    const struct
    {
        GAsyncReadyCallback callback;
        const char* logged;
    } rows[] = {
        {SpiceUsbManager::usbConnectAsyncCb, "USB redirection failed: No free USB channel"},
        {SpiceUsbManager::usbDisconnectAsyncCb, "Ending the USB redirection failed: No free USB channel"},
    };
    for (const auto& row : rows) {
        MessageCapture log;
        reset.clear();
        completeWithError(idle.usb, row.callback, &manager, "No free USB channel");
        ASSERT_TRUE(waitFor([&] { return reset.size() == 1; }));
        EXPECT_EQ(log.texts(QtWarningMsg), QStringList{QString::fromUtf8(row.logged)});
    }

    // Once the session's device manager is dropped the list is left as it is.
    manager.dropSpiceUsbDeviceManager();
    reset.clear();
    manager.resetUsbDevicesList();
    EXPECT_TRUE(reset.isEmpty());
}

TEST(SpiceUsb, ACompletionAfterItsManagerWentDoesNothing)
{
    IdleSession idle;
    ASSERT_TRUE(idle.usb);
    auto* manager = new SpiceUsbManager;
    manager->setSpiceUsbDeviceManager(idle.usb);
    GTask* task = g_task_new(idle.usb, nullptr, SpiceUsbManager::usbConnectAsyncCb,
                             new SpiceUsbManager::Completion{manager});
    delete manager;
    MessageCapture log;
    bool done = false;
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
    // Served by the loop in turn after the completion.
    QTimer::singleShot(0, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(log.texts(QtWarningMsg).isEmpty());
}
