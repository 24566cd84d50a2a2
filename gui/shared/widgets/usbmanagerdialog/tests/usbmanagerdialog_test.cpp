// The USB redirection dialog over consoles of the console manager driven by the test
// worker: a machine whose id is above 2^32, a scripted device list, and a second console
// that holds one device; and over the SPICE console of Debian's qemu with its USB
// redirection port.
#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/tests/genericentitytest.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

using RemoteAccess::RemoteManager;
using RemoteAccess::UsbDevice;
using TestSupport::waitFor;
using VanehubTest::TestWorker;

namespace {

// Records the calls it gets; the list can change without a reset, as a library's may
// before its signal arrives.
class UsbDialogRecordingManager : public VanehubTest::TestUsbManager
{
public:
    using TestUsbManager::TestUsbManager;
    void connectUsbDevice(UsbDevice device) override { calls << QStringLiteral("connect ") + device.product; }
    void disconnectUsbDevice(UsbDevice device) override { calls << QStringLiteral("disconnect ") + device.product; }
    void replaceSilently(const QList<UsbDevice>& devices)
    {
        std::unique_lock<std::shared_mutex> locker(_devicesLock);
        _devices = devices;
    }
    QStringList calls;
};

class UsbDialogMachine : public QsmClient::DomainEntity
{
public:
    int usbRedirectionCount() const override { return count; }
    int count = 2;
};

UsbDevice usbDialogDevice(const char* product, bool connected = false)
{
    UsbDevice device;
    device.manufacturer = QStringLiteral("Acme");
    device.product = QString::fromLatin1(product);
    device.descriptor = QStringLiteral("desc-") + device.product;
    device.bus = QStringLiteral("1");
    device.address = QString::number(qHash(device.product) % 100);
    device.connected = connected;
    return device;
}

class UsbManagerDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestWorker::reset();
        TestWorker::withUsb = true;
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {TestWorker::staticMetaObject, false});
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        QsmClient::GenericEntityTest::preload(machine, machineId);
        usb = open(machineId, QStringLiteral("lab-pc1"));
        other = open(otherId, QStringLiteral("other-pc"));
        other->setDevices({usbDialogDevice("C", true)});
        usb->setDevices({usbDialogDevice("A", true), usbDialogDevice("B"), usbDialogDevice("C"), usbDialogDevice("D")});
    }
    void TearDown() override
    {
        dialog.reset();
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
    }
    UsbDialogRecordingManager* open(qint64 id, const QString& name)
    {
        RemoteManager::ConsoleRequest request;
        request.id = id;
        request.shortName = name;
        request.status = 3;
        request.fetch = [](RemoteManager::FetchSuccess ok, RemoteManager::FetchError) {
            RemoteAccess::RemoteDisplayInfo info;
            info.type = RemoteAccess::RemoteDisplayType::Spice;
            ok(info);
        };
        manager->newConnection(request, {7, QStringLiteral("Small lab")});
        TestWorker* worker = TestWorker::made.last();
        delete worker->usb;
        auto* recording = new UsbDialogRecordingManager(worker);
        worker->usb = recording;
        return recording;
    }
    void show()
    {
        dialog = std::make_unique<Qsv::UsbManagerDialog>(&machine);
        table = dialog->findChild<QTableWidget*>(QStringLiteral("usbTableWidget"));
        label = dialog->findChild<QLabel*>(QStringLiteral("usbRedirectionCountLabel"));
        apply = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
        dialog->show();
    }
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 1; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        return cells;
    }
    void tick(const char* product, Qt::CheckState state)
    {
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 2)->text() == QLatin1String(product))
                table->item(r, 0)->setCheckState(state);
        }
    }

    const qint64 machineId = (qint64(1) << 32) + 7;
    const qint64 otherId = 3;
    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    UsbDialogMachine machine;
    UsbDialogRecordingManager* usb = nullptr;
    UsbDialogRecordingManager* other = nullptr;
    std::unique_ptr<Qsv::UsbManagerDialog> dialog;
    QTableWidget* table = nullptr;
    QLabel* label = nullptr;
    QPushButton* apply = nullptr;
};

} // namespace

TEST_F(UsbManagerDialogTest, ListsTheDevicesWithWhoHoldsThem)
{
    show();
    ASSERT_EQ(table->rowCount(), 4);
    ASSERT_EQ(table->columnCount(), 8);
    EXPECT_EQ(table->horizontalHeaderItem(7)->text(), QStringLiteral("Connected by another session"));
    EXPECT_EQ(row(0), (QStringList{"Acme", "A", "desc-A", "1", usbDialogDevice("A").address, "Yes", "No"}));
    EXPECT_EQ(row(2).mid(5), (QStringList{"No", "Yes, by other-pc"}));
    const Qt::CheckState states[] = {Qt::Checked, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(table->item(r, 0)->checkState(), states[r]) << r;
        EXPECT_EQ(bool(table->item(r, 0)->flags() & Qt::ItemIsUserCheckable), r != 2) << r;
        EXPECT_FALSE(table->item(r, 0)->flags() & Qt::ItemIsSelectable) << r;
    }
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(table->item(0, c)->background().color(), QColor(Qt::darkGreen)) << c;
        EXPECT_EQ(table->item(2, c)->background().color(), QColor(Qt::darkGray)) << c;
        EXPECT_EQ(table->item(1, c)->background().style(), Qt::NoBrush) << c;
    }
    EXPECT_EQ(label->text(), QStringLiteral("1 usb device(s) can be redirected"));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog.get(), QStringLiteral("usb_manager_dialog")).isEmpty());

    // More connected than allowed: the figure goes negative.
    machine.count = 0;
    dialog->refresh();
    EXPECT_EQ(label->text(), QStringLiteral("-1 usb device(s) can be redirected"));

    // A console on a computer without USB devices: said, not counted.
    machine.count = 2;
    usb->setDevices({});
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(Qsv::Test::shownText(label), QStringLiteral("No USB device is plugged into this computer."));
}

TEST_F(UsbManagerDialogTest, ApplyActsOnTheChangedDevicesFoundByIdentity)
{
    show();
    apply->click();
    EXPECT_TRUE(usb->calls.isEmpty()) << "no change, no call";

    tick("A", Qt::Unchecked);
    tick("B", Qt::Checked);
    tick("D", Qt::Checked);
    apply->click();
    EXPECT_EQ(usb->calls, (QStringList{"disconnect A", "connect B", "connect D"}));

    // The list changed under the rows before its reset arrived: the ticked device is the
    // one connected, wherever it stands now; a device gone is skipped.
    usb->calls.clear();
    usb->setDevices({usbDialogDevice("A"), usbDialogDevice("B"), usbDialogDevice("D")});
    tick("B", Qt::Checked);
    tick("D", Qt::Checked);
    usb->replaceSilently({usbDialogDevice("E"), usbDialogDevice("A"), usbDialogDevice("B")});
    apply->click();
    EXPECT_EQ(usb->calls, QStringList{"connect B"});
    EXPECT_EQ(table->rowCount(), 3) << "refreshed after apply";

    // Ticks without Apply connect nothing; a reset drops them.
    usb->calls.clear();
    tick("E", Qt::Checked);
    usb->setDevices({usbDialogDevice("E")});
    apply->click();
    EXPECT_TRUE(usb->calls.isEmpty());
}

TEST_F(UsbManagerDialogTest, WithoutAConsoleTheTableIsEmptyAndApplyCallsNothing)
{
    show();
    tick("B", Qt::Checked);
    const QPointer<RemoteAccess::UsbManager> gone(usb);
    manager->closeConnection(machineId);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !manager->hasClient(machineId) && !gone; }))
        << "console and its USB manager gone";
    apply->click();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(Qsv::Test::shownText(label),
              QStringLiteral("No USB device can be listed: the machine's console is not open on this computer."));

    // A machine without any console from the start.
    QsmClient::GenericEntityTest::preload(machine, machineId);
    Qsv::UsbManagerDialog empty(&machine);
    EXPECT_EQ(empty.findChild<QTableWidget*>()->rowCount(), 0);
    empty.apply();
}

TEST(UsbManagerDialogQemu, QemusRedirectionPortOffersNoDeviceOfThisHostAndTheWholeCount)
{
    CORVANEL_REQUIRE_TOOL(!VanehubTest::QemuSpice::available(), "qemu-system-x86_64 is not installed");
    VanehubTest::QemuSpice qemu;
    VanehubTest::QemuOptions options;
    options.usbRedirection = true;
    QString error;
    ASSERT_TRUE(qemu.start(&error, options)) << error.toStdString();
    VanehubTest::SessionHost host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    const qint64 id = (qint64(1) << 33) + 9;
    manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())),
                           {7, QStringLiteral("Small lab")});
    ASSERT_TRUE(waitFor([&] { return manager->canRedirectUsb(id); }, 30000)) << "wait: the redirection port";

    // This host has no USB device to offer; the machine's whole count is free.
    UsbDialogMachine machine;
    machine.count = 3;
    QsmClient::GenericEntityTest::preload(machine, id);
    {
        Qsv::UsbManagerDialog dialog(&machine);
        dialog.show();
        EXPECT_EQ(dialog.findChild<QTableWidget*>(QStringLiteral("usbTableWidget"))->rowCount(), 0);
        EXPECT_EQ(Qsv::Test::shownText(dialog.findChild<QLabel*>(QStringLiteral("usbRedirectionCountLabel"))),
                  QStringLiteral("No USB device is plugged into this computer."));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
    }
    manager->closeConnection(id);
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(id); })) << "wait: the console closed";
    delete manager;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
