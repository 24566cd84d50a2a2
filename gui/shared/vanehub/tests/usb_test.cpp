// USB device records: sameness, the device list, and records read from the SPICE
// library's descriptions.

#include "gui/shared/vanehub/spice/spiceusbmanager.h"
#include "gui/shared/vanehub/tests/support/testworker.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace RemoteAccess;
using VanehubTest::TestUsbManager;

namespace RemoteAccess {

// Splits descriptions as the manager does, as its friend.
class SpiceUsbManagerTest
{
public:
    static UsbDevice record(const QString& description) { return SpiceUsbManager::_createUsbDevice(description); }
};

} // namespace RemoteAccess

namespace {

UsbDevice device(const QString& product, bool connected, const QString& address = QStringLiteral("4"))
{
    UsbDevice d;
    d.manufacturer = QStringLiteral("Acme");
    d.product = product;
    d.descriptor = QStringLiteral("1234:5678");
    d.bus = QStringLiteral("1");
    d.address = address;
    d.connected = connected;
    return d;
}

} // namespace

TEST(UsbDeviceList, ADeviceCountsAsConnectedOnlyWhenAListedRecordSaysSo)
{
    TestUsbManager manager;
    const UsbDevice key = device(QStringLiteral("Key"), true);
    EXPECT_FALSE(manager.deviceConnected(key)); // empty list

    const struct
    {
        QList<UsbDevice> listed;
        UsbDevice asked;
        bool connected;
    } rows[] = {
        // The caller's own flag says nothing.
        {{device(QStringLiteral("Key"), false)}, key, false},
        {{device(QStringLiteral("Key"), true)}, device(QStringLiteral("Key"), false), true},
        // Texts compare exactly.
        {{device(QStringLiteral("key"), true)}, key, false},
        {{device(QStringLiteral("Key"), true, QStringLiteral("5"))}, key, false},
        // Two records of one device: either one connected is enough.
        {{device(QStringLiteral("Key"), false), device(QStringLiteral("Key"), true)}, key, true},
    };
    for (const auto& row : rows) {
        manager.setDevices(row.listed);
        EXPECT_EQ(manager.deviceConnected(row.asked), row.connected) << row.listed.size();
    }
    EXPECT_EQ(manager.device(1).connected, true);
    EXPECT_EQ(manager.devices().size(), 2);
}

TEST(UsbDeviceList, TheBaseManagerRedirectsNothing)
{
    UsbManager manager;
    QSignalSpy reset(&manager, &UsbManager::devicesReset);
    EXPECT_FALSE(manager.hasDeviceConnected());
    manager.connectUsbDevice(device(QStringLiteral("Key"), false));
    manager.disconnectUsbDevice(device(QStringLiteral("Key"), true));
    manager.disconnectAllUsbDevices();
    EXPECT_TRUE(manager.devices().isEmpty());
    EXPECT_TRUE(reset.isEmpty());
}

TEST(UsbDeviceList, RecordsAreSplitFromTheLibrarysDescription)
{
    const struct
    {
        const char* description;
        const char* fields[5];
    } rows[] = {
        {"Acme=Key=1234:5678=1=4", {"Acme", "Key", "1234:5678", "1", "4"}},
        // An "=" inside a text shifts what follows; the address falls off.
        {"Ac=me=Key=1234:5678=1=4", {"Ac", "me", "Key", "1234:5678", "1"}},
        // Empty parts are kept in place.
        {"=Key==1=4", {"", "Key", "", "1", "4"}},
        // Missing parts stay empty.
        {"Acme=Key", {"Acme", "Key", "", "", ""}},
        {"", {"", "", "", "", ""}},
        {"Ünïcode=Gerät=x=2=3", {"Ünïcode", "Gerät", "x", "2", "3"}},
    };
    for (const auto& row : rows) {
        const UsbDevice d = SpiceUsbManagerTest::record(QString::fromUtf8(row.description));
        const QStringList got{d.manufacturer, d.product, d.descriptor, d.bus, d.address};
        QStringList want;
        for (const char* field : row.fields)
            want << QString::fromUtf8(field);
        EXPECT_EQ(got, want) << row.description;
        EXPECT_FALSE(d.connected);
    }
    // A shifted device is still selected by its own record.
    const UsbDevice shifted = SpiceUsbManagerTest::record(QStringLiteral("Ac=me=Key=1234:5678=1=4"));
    EXPECT_TRUE(SpiceUsbManagerTest::record(QStringLiteral("Ac=me=Key=1234:5678=1=4")).sameSelection(shifted));
}

TEST(UsbDeviceList, AStaleRowSelectsNothing)
{
    // A row read while the device was free does not select it once it is redirected,
    // and the other way round.
    const struct
    {
        UsbDevice row;
        UsbDevice now;
        bool selected;
    } rows[] = {
        {device(QStringLiteral("Key"), false), device(QStringLiteral("Key"), false), true},
        {device(QStringLiteral("Key"), true), device(QStringLiteral("Key"), true), true},
        {device(QStringLiteral("Key"), false), device(QStringLiteral("Key"), true), false},
        {device(QStringLiteral("Key"), true), device(QStringLiteral("Key"), false), false},
        {device(QStringLiteral("Key"), false), device(QStringLiteral("Key"), false, QStringLiteral("9")), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.now.sameSelection(row.row), row.selected);
        EXPECT_TRUE(row.now.sameDevice(row.row) || !row.selected);
    }
}
