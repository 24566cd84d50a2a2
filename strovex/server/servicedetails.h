#pragma once
// What a framework service (master or node) tells about its machine and itself.

#include "strovex/slice/node.h"
#include "strovex/strovex_export.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <shared_mutex>

class QFile;
class QSettings;
class QTimer;

namespace Strovex {

// Measures the machine (kernel, processors, uptime, CPU use, memory, ext2/3/4 disks) and
// describes the service (name, short name, description, host, host name, thread limit,
// uptime). Static figures are gathered once at construction; every 1000 ms one refresh
// runs on the global thread pool, re-reads uptime, memory, CPU and disks, and emits
// `systemAndServiceInformationUpdated`. A tick finds the previous refresh still running
// skips: never more than one refresh at a time, no backlog on the pool.
//
// Nothing goes through a shell: the kernel text comes from uname(2), the disks from df
// started by absolute path with an argument vector.
//
// Threads: create and destroy it in a thread with an event loop (the timer lives there);
// getters and setters are thread-safe; the signal comes from a pool thread, so receivers
// in other threads get it queued. Destruction waits for a running refresh.
class STROVEX_EXPORT ServiceDetails : public QObject
{
    Q_OBJECT

public:
    // Where the figures come from. The defaults read this machine; tests and benchmarks
    // point them at fixture files and programs.
    struct Sources
    {
        QString cpuInfo = QStringLiteral("/proc/cpuinfo");
        QString uptime = QStringLiteral("/proc/uptime");
        QString memInfo = QStringLiteral("/proc/meminfo");
        QString stat = QStringLiteral("/proc/stat");
        QString hostName = QStringLiteral("/etc/hostname");
        // Absolute path; empty: the first of /usr/bin/df and /bin/df that exists.
        QString dfProgram;
        QStringList dfArguments{QStringLiteral("--type=ext2"), QStringLiteral("--type=ext3"),
                                QStringLiteral("--type=ext4")};
        int cpuSampleGapMs = 100;
        // Off: no timer; refreshes run only through refresh().
        bool refreshEverySecond = true;
    };

    // One aggregate line of /proc/stat, in clock ticks.
    struct CpuSample
    {
        qint64 busy = 0;
        qint64 idle = 0;
    };

    // `name`: the service's name. `adapter`: the service's adapter, whose first endpoint
    // gives the host (std::out_of_range when it has none). Reads the group "Strovex" of
    // the framework configuration file ("ShortName", "Description").
    ServiceDetails(const QString& name, const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    ServiceDetails(const QString& name, const std::shared_ptr<Ice::ObjectAdapter>& adapter, Sources sources);
    ~ServiceDetails() override;

    void setName(const QString& name);
    void setShortName(const QString& shortName);
    void setDescription(const QString& description);

    QString getName() const;
    VersionInfo getStrovexVersionInfo() const { return _version; }
    SystemInfo getSystemInfo();
    ServiceInfo getServiceInfo();

    // One refresh in the calling thread, as a tick runs it on the pool (measure, then
    // emit). False, doing nothing, while another refresh runs.
    bool refresh();

    // Parsers of the raw texts; pure, so they can be fed fixtures.
    // First number of /proc/uptime, rounded half up; 0 when it is not a number.
    static int parseUptime(const QByteArray& content);
    // Model names of /proc/cpuinfo, one per "processor" block that has one, in processor
    // number order.
    static QStringList parseProcessors(const QByteArray& content);
    // Sets the members whose /proc/meminfo lines are present and well formed.
    static void parseMemory(const QByteArray& content, SystemInfo& info);
    // The aggregate (first) line of /proc/stat; unreadable counters count 0.
    static CpuSample parseCpuSample(const QByteArray& content);
    // Busy share between two samples in percent; false when no tick passed.
    static bool cpuUsage(const CpuSample& first, const CpuSample& second, double* usage);
    // The ext2/3/4 lines of df's output; the header and malformed lines are skipped.
    static DiskInfoList parseDisks(const QString& dfOutput);

Q_SIGNALS:
    void systemAndServiceInformationUpdated(::Strovex::SystemInfo systemInfo, ::Strovex::ServiceInfo serviceInfo);

private:
    void _startRefresh();
    // `inPool`: on the pool, the signal is emitted from this object's thread.
    void _runRefresh(bool inPool);

    void _initInformation();
    void _initKernelInfo();
    void _initProcessorsInfo();
    void _initHostInfo();
    void _initIceMaxThreadInfo();
    void _initSystemUptimeInfo();
    void _parseSystemUptimeInfo(SystemInfo& info);
    void _initMemoryInfo();
    void _parseMemoryInfo(SystemInfo& info);
    void _parseCpuUsageInfo(SystemInfo& info);
    void _initDiskInfo();
    void _parseDiskInfo(SystemInfo& info);
    void _computeServiceUptimeInfo(ServiceInfo& info) const;
    void _refreshDynamicSystemInformation();
    void _refreshDynamicServiceInformation();
    CpuSample _readCpuSample();
    static QByteArray _readFile(const QString& path);
    static QString _readCommandOutput(const QString& program, const QStringList& arguments);
    QString _shortNameFromSettings() const;
    QString _descriptionFromSettings() const;

    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    QSettings* _settings = nullptr;
    Sources _sources;
    QDateTime _startTime;
    VersionInfo _version;
    SystemInfo _systemInfo{};
    ServiceInfo _serviceInfo{};
    mutable std::shared_mutex _systemLock;
    mutable std::shared_mutex _serviceLock;
    QTimer* _timer = nullptr;
    QFile* _cpuStatFile = nullptr;
    std::atomic<bool> _refreshing{false};
    QFuture<void> _running;
};

} // namespace Strovex
