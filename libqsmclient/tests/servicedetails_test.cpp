// The display texts of a server's service details, over records set directly.
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/platform/platformmonitor_p.h"
#include "testsupport/qtprinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Service details whose records the test writes.
class Details : public QsmClient::ServiceDetails
{
public:
    // The second argument is null; the private object passed first is what records() later hands
    // to the tests.
    Details()
        : ServiceDetails(new QsmClient::ServiceDetailsPrivate, nullptr)
    {}
    // Writing through this pointer bypasses the slots, so the texts change without infoChanged
    // being emitted.
    QsmClient::ServiceDetailsPrivate* records() { return d_ptr; }
    using ServiceDetails::_getServiceInfoSlot;
    using ServiceDetails::_getSystemInfoSlot;
};

TEST(ServiceDetailsTest, TheDiskTableShowsEachDiskInKiBWithServerTextEscaped)
{
    Details details;
    // Without disks there is no table at all, not even its header row; a null and an empty string
    // compare equal here.
    EXPECT_EQ(details.getDisksStatusAsString(), QString());
    // Sizes are in KiB: 500 << 20 KiB is 500 GiB and 1024 KiB is 1.00 MiB. The "%2" in the first
    // label must come out unchanged, as it would not if a later QString::arg() took it for a place
    // marker.
    details.records()->systemInfo.disks = {
        Strovex::DiskInfo{"/dev/a", "<b>x</b> %2", 500ll << 20, 120ll << 20, 380ll << 20, 12.5},
        Strovex::DiskInfo{"/dev/b", "/data", 1024, 0, 1024, 33.33333},
    };
    EXPECT_EQ(details.getDisksStatusAsString(),
              QString("<table class='diskTable' cellspacing='0' width='100%'><tr><td><b>Disk</b> </td><td><b>Total</b> "
                      "</td><td><b>Used</b> </td><td><b>%</b> </td><td><b>Free</b></td>"
                      "<tr><td><b>&lt;b&gt;x&lt;/b&gt; %2</b> </td><td>500.00 GiB</td><td>120.00 GiB</td><td>12.5%</td>"
                      "<td>380.00 GiB</td></tr>"
                      "<tr><td><b>/data</b> </td><td>1.00 MiB</td><td>0.00 KiB</td><td>33.3333%</td>"
                      "<td>1.00 MiB</td></tr></table>"));
    details.records()->systemInfo.processors = {"<i>cpu</i>", "two"};
    EXPECT_EQ(details.getSystemProcessorsAsString(), QString("&lt;i&gt;cpu&lt;/i&gt;<br/>two"));
}

TEST(ServiceDetailsTest, TextsOfTheRecords)
{
    Details details;
    auto* r = details.records();
    // Nothing has been set yet, so these are the fallback texts; only the description falls back
    // to an empty one.
    EXPECT_EQ(details.getName(), QString("Default"));
    EXPECT_EQ(details.getShortName(), QString("Default"));
    EXPECT_EQ(details.getDescription(), QString(""));
    EXPECT_EQ(details.getServiceHost(), QString("Default"));
    EXPECT_EQ(details.getServiceMaxThread(), QString("Default"));
    // Without swap: no "nan %".
    EXPECT_EQ(details.getSwapLoad(), QString("0.00 KiB (-) of 0.00 KiB"));

    // Only the name is set: the short name, still unset, takes its text from it.
    r->serviceInfo.name = "node9";
    EXPECT_EQ(details.getShortName(), QString("node9"));
    // An empty part is left out together with its decoration: no double space here, no "(rev )"
    // below.
    r->versionInfo = Strovex::VersionInfo{"2.1", "", "17"};
    EXPECT_EQ(details.getVersionInfoAsString(), QString("2.1 (rev 17)"));
    r->versionInfo = Strovex::VersionInfo{"2.1", "beta", ""};
    EXPECT_EQ(details.getVersionInfoAsString(), QString("2.1 beta"));
    // Used memory is total minus free: 4194304 - 3145728 = 1048576 KiB, so 1.00 GiB or 25.0 %.
    r->systemInfo.totalMemory = 4194304;
    r->systemInfo.freeMemory = 3145728;
    EXPECT_EQ(details.getMemoryLoad(), QString("1.00 GiB (25.0 %) of 4.00 GiB"));
    EXPECT_EQ(details.getTotalMemoryAsString(), QString("4.00 GiB"));
    // One day, two hours, three minutes and four seconds, in seconds.
    r->systemInfo.uptime = 86400 + 7200 + 180 + 4;
    EXPECT_EQ(details.getSystemUptimeAsString(), QString("1 day(s), 02:03:04"));
    r->systemInfo.cpuUsage = 12.34;
    EXPECT_EQ(details.getCpuUsageAsString(), QString("12.3 %"));
}

TEST(ServiceDetailsTest, AnEqualRecordChangesNothing)
{
    Details details;
    QSignalSpy changed(&details, &QsmClient::ServiceDetails::infoChanged);
    // Starting from a copy of the current record makes the first slot call a true no-op.
    Strovex::SystemInfo system = details.getSystemInfo();
    details._getSystemInfoSlot(system);
    EXPECT_EQ(changed.size(), 0);
    system.cpuUsage = 5;
    details._getSystemInfoSlot(system);
    EXPECT_EQ(changed.size(), 1);
    Strovex::ServiceInfo service = details.getServiceInfo();
    service.shortName = "n";
    details._getServiceInfoSlot(service);
    // The repeat equals what the first call stored, so the shared count goes from 1 to 2, not 3.
    details._getServiceInfoSlot(service);
    EXPECT_EQ(changed.size(), 2);
}

} // namespace
