/*
 * Gathers facts about the host and this service, keeps the changing ones current and emits both
 * sets together. The constructor fills in everything but the CPU usage; after that a one-second
 * timer, if enabled, or a call of refresh() renews the rest. The _refreshing flag admits one
 * refresh at a time, which the shared _cpuStatFile depends on. System and service data have a lock
 * each, and where both are held the system lock is taken first. The static parsers work on text
 * alone and leave files and locks to their callers.
 */
#include "strovex/server/servicedetails.h"

#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/utils.h"
#include "strovex/server/icecurrent.h"

#include "rimefold/poolrun.h"

#include <Ice/Ice.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <sys/utsname.h>

namespace Strovex {

namespace {

// Looks only at fixed absolute paths, so the PATH of the process has no say in which program runs.
// An empty result turns the disk information off, see _parseDiskInfo().
QString findDf()
{
    for (const char* candidate : {"/usr/bin/df", "/bin/df"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

QString configFileName()
{
    const Instance* framework = instance();
    return framework ? framework->configFileName() : QString();
}

} // namespace

ServiceDetails::ServiceDetails(const QString& name, const std::shared_ptr<Ice::ObjectAdapter>& adapter)
    : ServiceDetails(name, adapter, Sources())
{}

ServiceDetails::ServiceDetails(const QString& name, const std::shared_ptr<Ice::ObjectAdapter>& adapter, Sources sources)
    : QObject(nullptr)
    , _adapter(adapter)
    , _sources(std::move(sources))
{
    // A program given in the sources wins; the search only fills an empty field.
    if (_sources.dfProgram.isEmpty())
        _sources.dfProgram = findDf();
    _settings = new QSettings(configFileName(), QSettings::IniFormat);
    // Must come before the first value is read; otherwise Qt 5 would not take the file's bytes as
    // UTF-8, and names or descriptions beyond ASCII would come out garbled.
    _settings->setIniCodec("UTF-8");
    // Set before _initInformation(), which already computes the service uptime from it.
    _startTime = QDateTime::currentDateTime();
    if (const VersionInfo* version = versionInfo())
        _version = *version;

    // Entered before the two settings reads below, whose keys are relative to this group.
    _settings->beginGroup(QStringLiteral("Strovex"));
    setName(name);
    setShortName(_shortNameFromSettings());
    setDescription(_descriptionFromSettings());

    // Opened once and rewound for each sample. If it cannot be opened, _readCpuSample() returns
    // default samples and the CPU usage is simply not updated.
    _cpuStatFile = new QFile(_sources.stat);
    // Unbuffered: every sample must read the kernel's current counters, not a cached page.
    _cpuStatFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    _initInformation();

    // Started last, so that a tick finds every member set up. With the switch off, nothing
    // refreshes until refresh() is called.
    if (_sources.refreshEverySecond) {
        _timer = new QTimer(this);
        _timer->setInterval(1000);
        connect(_timer, &QTimer::timeout, this, &ServiceDetails::_startRefresh);
        _timer->start();
    }
}

ServiceDetails::~ServiceDetails()
{
    // Stopped before the wait, so that no tick starts another refresh while the last one is being
    // waited for.
    if (_timer)
        _timer->stop();
    // A running refresh still uses the members.
    _running.waitForFinished();
    Rimefold::takeUpEnd(_running);
    // Only after the wait, because a refresh reads its CPU samples through this file.
    delete _cpuStatFile;
    _settings->deleteLater();
}

// The exclusive lock keeps out a refresh in a pool thread that copies or updates the same
// structure. The setters emit nothing themselves; subscribers get the new value with the next
// refresh.
void ServiceDetails::setName(const QString& name)
{
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _serviceInfo.name = name;
}

void ServiceDetails::setShortName(const QString& shortName)
{
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _serviceInfo.shortName = shortName;
}

void ServiceDetails::setDescription(const QString& description)
{
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _serviceInfo.description = description;
}

QString ServiceDetails::getName() const
{
    std::shared_lock<std::shared_mutex> locker(_serviceLock);
    return _serviceInfo.name;
}

// Returns a copy made under the shared lock, so the caller holds no lock while using it and sees
// no half-written update.
SystemInfo ServiceDetails::getSystemInfo()
{
    std::shared_lock<std::shared_mutex> locker(_systemLock);
    return _systemInfo;
}

ServiceInfo ServiceDetails::getServiceInfo()
{
    std::shared_lock<std::shared_mutex> locker(_serviceLock);
    return _serviceInfo;
}

void ServiceDetails::_startRefresh()
{
    // A refresh slower than the period must not pile up tasks on the shared pool.
    if (_refreshing.exchange(true))
        return;
    // The flag is cleared after the work, not before, or a tick could start a second refresh on
    // the same CPU file. The future is kept for the destructor to wait on.
    _running = Rimefold::runInPool([this] {
        _runRefresh(true);
        _refreshing = false;
    });
}

// Runs in the caller's thread and blocks it for the CPU sample gap and for df. Returns false,
// having measured and emitted nothing, when another refresh is under way.
bool ServiceDetails::refresh()
{
    if (_refreshing.exchange(true))
        return false;
    _runRefresh(false);
    _refreshing = false;
    return true;
}

void ServiceDetails::_runRefresh(bool inPool)
{
    _refreshDynamicSystemInformation();
    _refreshDynamicServiceInformation();
    // Both locks are taken before either copy, system first; code that needs both must keep this
    // order, or two threads could each wait for the other. The copies are what the queued call
    // carries, so it does not depend on later changes of the members.
    std::shared_lock<std::shared_mutex> systemLocker(_systemLock);
    std::shared_lock<std::shared_mutex> serviceLocker(_serviceLock);
    const SystemInfo system = _systemInfo;
    const ServiceInfo service = _serviceInfo;
    if (!inPool) {
        Q_EMIT systemAndServiceInformationUpdated(system, service);
        return;
    }
    // Told from this object's thread, where its receivers are: the copies Qt would make of
    // the arguments for a queued emit cross threads through its own, unseen queue.
    Rimefold::invokeQueued(this,
                           [this, system, service] { Q_EMIT systemAndServiceInformationUpdated(system, service); });
}

void ServiceDetails::_refreshDynamicSystemInformation()
{
    // Measured on a copy: the CPU samples sleep and df may take a while, and readers
    // should not wait for that. Only one refresh runs at a time, so no update is lost.
    SystemInfo info = getSystemInfo();
    // Each of these steps leaves its fields alone or sets them on the copy only; no lock is held
    // while they run.
    _parseSystemUptimeInfo(info);
    _parseMemoryInfo(info);
    _parseCpuUsageInfo(info);
    _parseDiskInfo(info);
    std::unique_lock<std::shared_mutex> locker(_systemLock);
    // Assigned one by one rather than as a whole structure, so that kernel text and processors,
    // which are set only at the start, are not written again.
    _systemInfo.uptime = info.uptime;
    _systemInfo.freeMemory = info.freeMemory;
    _systemInfo.totalMemory = info.totalMemory;
    _systemInfo.freeSwap = info.freeSwap;
    _systemInfo.totalSwap = info.totalSwap;
    _systemInfo.cpuUsage = info.cpuUsage;
    _systemInfo.disks = info.disks;
}

void ServiceDetails::_refreshDynamicServiceInformation()
{
    // Needs only the clock, so unlike the system part it is computed in place under the lock.
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _computeServiceUptimeInfo(_serviceInfo);
}

// CPU usage is left out because it takes two samples with a pause between them; its first value
// comes from the first refresh.
void ServiceDetails::_initInformation()
{
    _initKernelInfo();
    _initProcessorsInfo();
    _initHostInfo();
    _initIceMaxThreadInfo();
    _initSystemUptimeInfo();
    _initMemoryInfo();
    {
        // _computeServiceUptimeInfo() takes no lock of its own; the caller has to hold it for the
        // structure passed in.
        std::unique_lock<std::shared_mutex> locker(_serviceLock);
        _computeServiceUptimeInfo(_serviceInfo);
    }
    _initDiskInfo();
}

void ServiceDetails::_initKernelInfo()
{
    // What "uname -srvm" prints, without starting a process.
    struct utsname names = {};
    // On failure the kernel text stays as it was.
    if (::uname(&names) != 0)
        return;
    const QString text = QStringList{QString::fromUtf8(names.sysname), QString::fromUtf8(names.release),
                                     QString::fromUtf8(names.version), QString::fromUtf8(names.machine)}
                             .join(QLatin1Char(' '))
                             .trimmed();
    if (!text.isEmpty()) {
        std::unique_lock<std::shared_mutex> locker(_systemLock);
        _systemInfo.kernelInformation = text;
    }
}

void ServiceDetails::_initProcessorsInfo()
{
    // Read and parsed before the lock is taken, so the lock covers only the assignment.
    const QStringList processors = parseProcessors(_readFile(_sources.cpuInfo));
    std::unique_lock<std::shared_mutex> locker(_systemLock);
    _systemInfo.processors = processors;
}

void ServiceDetails::_initHostInfo()
{
    const auto endpoints = _adapter->getEndpoints();
    if (endpoints.empty()) {
        qCWarning(nodeLogCat).noquote() << QStringLiteral("The adapter \"%1\" has no endpoints: its host is unknown")
                                               .arg(QString::fromStdString(_adapter->getName()));
    }
    // Only the first endpoint counts when the adapter has several; without one the host is empty
    // and the warning above is all that tells of it.
    const QString host = endpoints.empty() ? QString() : endpointHost(endpoints.front());
    const QString hostName = QString::fromUtf8(_readFile(_sources.hostName).trimmed());
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _serviceInfo.host = host;
    _serviceInfo.hostName = hostName;
}

void ServiceDetails::_initIceMaxThreadInfo()
{
    // Kept as the property's text, not as a number; it stays empty without a framework instance.
    QString maxThreads;
    if (const Instance* framework = instance())
        maxThreads = QString::fromStdString(framework->props()->getProperty("Ice.ThreadPool.Server.SizeMax"));
    std::unique_lock<std::shared_mutex> locker(_serviceLock);
    _serviceInfo.maxThreads = maxThreads;
}

void ServiceDetails::_initSystemUptimeInfo()
{
    std::unique_lock<std::shared_mutex> locker(_systemLock);
    _systemInfo.uptime = 0;
    _parseSystemUptimeInfo(_systemInfo);
}

// An unreadable or empty file gives an uptime of 0, not the previous value.
void ServiceDetails::_parseSystemUptimeInfo(SystemInfo& info) { info.uptime = parseUptime(_readFile(_sources.uptime)); }

void ServiceDetails::_initMemoryInfo()
{
    std::unique_lock<std::shared_mutex> locker(_systemLock);
    // Zeroed first because parseMemory() leaves a field untouched when its line is missing.
    _systemInfo.freeMemory = 0;
    _systemInfo.totalMemory = 0;
    _systemInfo.freeSwap = 0;
    _systemInfo.totalSwap = 0;
    _parseMemoryInfo(_systemInfo);
}

void ServiceDetails::_parseMemoryInfo(SystemInfo& info) { parseMemory(_readFile(_sources.memInfo), info); }

// The rewind makes the kernel produce the counters afresh. Only the first line is read, the one
// that sums up all processors.
ServiceDetails::CpuSample ServiceDetails::_readCpuSample()
{
    if (!_cpuStatFile->isOpen() || !_cpuStatFile->seek(0))
        return {};
    return parseCpuSample(_cpuStatFile->readLine());
}

// The counters are running totals, so the load is the difference between two samples. The pause
// blocks the refreshing thread; a negative gap counts as 0, since converted to unsigned it would
// become an enormous sleep. If no usage can be worked out, the previous value stays.
void ServiceDetails::_parseCpuUsageInfo(SystemInfo& info)
{
    const CpuSample first = _readCpuSample();
    // QThread::msleep resumes after a signal interrupts the sleep.
    QThread::msleep(static_cast<unsigned long>(qMax(0, _sources.cpuSampleGapMs)));
    const CpuSample second = _readCpuSample();
    double usage = 0;
    if (cpuUsage(first, second, &usage))
        info.cpuUsage = usage;
}

void ServiceDetails::_initDiskInfo()
{
    std::unique_lock<std::shared_mutex> locker(_systemLock);
    _parseDiskInfo(_systemInfo);
}

void ServiceDetails::_parseDiskInfo(SystemInfo& info)
{
    if (_sources.dfProgram.isEmpty())
        return;
    const QString output = _readCommandOutput(_sources.dfProgram, _sources.dfArguments);
    // Empty output means that df failed or timed out, and the last known disks are kept. Output
    // without a matching row does replace them, with an empty list.
    if (!output.isEmpty())
        info.disks = parseDisks(output);
}

void ServiceDetails::_computeServiceUptimeInfo(ServiceInfo& info) const
{
    info.uptime = static_cast<int>(_startTime.secsTo(QDateTime::currentDateTime()));
}

QByteArray ServiceDetails::_readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // /proc files report size 0: read until the end instead of trusting size().
    return file.readAll();
}

// Returns the standard output, or an empty string when the program does not start, does not finish
// within 1000 ms, crashes or exits with a code other than 0; what a failed run printed is dropped.
// Waiting this way needs no event loop, so it works in a pool thread.
QString ServiceDetails::_readCommandOutput(const QString& program, const QStringList& arguments)
{
    // No shell: the program is an absolute path and the arguments go as a vector.
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(1000)) {
        process.kill();
        // Waits for the killed process to end, because a QProcess should not be destroyed while
        // its program is still running.
        process.waitForFinished(1000);
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString ServiceDetails::_shortNameFromSettings() const
{
    const QString key = QStringLiteral("ShortName");
    return _settings->contains(key) ? _settings->value(key).toString() : QString();
}

QString ServiceDetails::_descriptionFromSettings() const
{
    const QString key = QStringLiteral("Description");
    return _settings->contains(key) ? _settings->value(key).toString() : QString();
}

int ServiceDetails::parseUptime(const QByteArray& content)
{
    // Only the first number is used: "12345.67 54321.00" gives 12345.67, and adding 0.5 before the
    // floor gives 12346. Text that is no number gives 0.
    const double seconds = content.split(' ').value(0).toDouble();
    // Halves round up; the uptime only grows, so no negative value needs care.
    return static_cast<int>(std::floor(seconds + 0.5));
}

// Pairs each "model name" line with the "processor" line before it. The first model that is not
// empty wins for a number, and processors without a model are left out of the list.
QStringList ServiceDetails::parseProcessors(const QByteArray& content)
{
    // The greedy start runs to the last colon that has whitespace after it, so "model name : A:B"
    // yields "A:B".
    static const QRegularExpression pattern(QStringLiteral("^.*:\\s+(.*)$"));
    QMap<int, QString> models;
    bool haveProcessor = false;
    int processor = 0;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        const bool isProcessor = line.startsWith(QLatin1String("processor"));
        const bool isModel = line.startsWith(QLatin1String("model name"));
        if (!isProcessor && !isModel)
            continue;
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        if (isProcessor) {
            bool ok = false;
            const int number = match.captured(1).toInt(&ok);
            // A processor line whose value is no number clears the flag, so that the model after
            // it is not credited to the processor before.
            haveProcessor = ok;
            processor = number;
        } else if (haveProcessor && !models.contains(processor) && !match.captured(1).isEmpty()) {
            models.insert(processor, match.captured(1));
        }
    }
    // Ordered by processor number, so that the list reads the same on every refresh.
    return models.values();
}

void ServiceDetails::parseMemory(const QByteArray& content, SystemInfo& info)
{
    // Accepts "MemTotal:  16384 kB" and captures 16384; values stay in kB.
    static const QRegularExpression pattern(QStringLiteral("^\\w+:\\s+(\\d+)\\s+kB$"));
    // Ties each label to the field it fills. Free memory comes from MemAvailable, which also
    // counts cache the kernel can give back, so it is more than the memory that lies unused. The
    // colon belongs to the label so that a longer name with the same beginning does not match.
    const struct
    {
        const char* label;
        Ice::Long SystemInfo::*member;
    } fields[] = {{"MemTotal:", &SystemInfo::totalMemory},
                  {"MemAvailable:", &SystemInfo::freeMemory},
                  {"SwapTotal:", &SystemInfo::totalSwap},
                  {"SwapFree:", &SystemInfo::freeSwap}};
    // A line that is missing or malformed leaves its field as the caller passed it in.
    for (const QByteArray& rawLine : content.split('\n')) {
        for (const auto& field : fields) {
            if (!rawLine.startsWith(field.label))
                continue;
            const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(rawLine));
            bool ok = false;
            const long long value = match.captured(1).toLongLong(&ok);
            if (match.hasMatch() && ok)
                info.*field.member = value;
        }
    }
}

ServiceDetails::CpuSample ServiceDetails::parseCpuSample(const QByteArray& content)
{
    const int end = content.indexOf('\n');
    const QByteArray line = end < 0 ? content : content.left(end);
    // The kernel's summary line has two spaces after "cpu"; simplified() reduces them to one, so
    // the columns keep their positions.
    QList<QByteArray> parts = line.simplified().split(' ');
    // Splitting an empty line gives one empty part; it is removed so that only a real label is
    // dropped next.
    parts.removeAll(QByteArray());
    if (!parts.isEmpty())
        parts.removeFirst();
    // A column that is not there reads as 0, so a short or empty line gives smaller sums instead
    // of an access out of range.
    auto counter = [&parts](int index) { return parts.value(index).toLongLong(); };
    // The guest columns after steal are left out: the kernel already counts them in user and nice,
    // and adding them would count that time twice.
    CpuSample sample;
    // user, nice, system, idle, iowait, irq, softirq, steal
    sample.busy = counter(0) + counter(1) + counter(2) + counter(5) + counter(6) + counter(7);
    // Waiting for I/O counts as idle, since the processor has no work to run during it.
    sample.idle = counter(3) + counter(4);
    return sample;
}

// From busy 100, idle 900 to busy 150, idle 950, busy grows by 50 and the total by 100, which
// gives 50 percent.
bool ServiceDetails::cpuUsage(const CpuSample& first, const CpuSample& second, double* usage)
{
    const qint64 busy = second.busy - first.busy;
    const qint64 total = (second.busy + second.idle) - (first.busy + first.idle);
    // No counter moved, or both samples are empty: dividing would fail, so the caller's value is
    // left untouched.
    if (total == 0)
        return false;
    *usage = busy * 100.0 / total;
    return true;
}

DiskInfoList ServiceDetails::parseDisks(const QString& dfOutput)
{
    // Six columns: "/dev/sda1 1000 400 600 40% /" gives size 1000, used 400, available 600, 40
    // percent and mount point "/". The heading fails the digit columns and is skipped without
    // special treatment.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\S+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)%\\s+(\\S+)$"));
    DiskInfoList disks;
    for (const QString& line : dfOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        DiskInfo disk;
        disk.fileSystem = match.captured(1);
        disk.mountPoint = match.captured(6);
        // Sizes are taken over as printed; their unit is whatever the df arguments ask for.
        disk.size = match.captured(2).toLongLong();
        disk.used = match.captured(3).toLongLong();
        disk.available = match.captured(4).toLongLong();
        disk.usePercentage = match.captured(5).toDouble();
        disks.append(disk);
    }
    return disks;
}

} // namespace Strovex

#include "moc_servicedetails.cpp"
