/*
 * Loads the description of the master and of each of its nodes, then keeps them current from the
 * master's and the nodes' pushes. PlatformMonitor runs the master loader first, then asks for the
 * node map, then loads the listed nodes one after another; a loader hands over its finished object
 * and deletes itself. Inside a description the reads go out at once, but their answers are taken
 * in the order of a countdown that reaches zero at the end. A failed read counts down like an
 * answered one, and an aborted session ends the loading early. Connect to `loaded` before starting
 * a load, because a null proxy emits it at once.
 */
#include "libqsmclient/platform/platformmonitor.h"

#include "libqsmclient/platform/platformmonitor_p.h"
#include "libqsmclient/session/connected_p.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/session/utility.h"

#include "rimefold/subscriptionbatch.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace QsmClient {

namespace {

// A handle over `prx` bound to the session's adapter, made once the connection is there;
// throws when the session has ended meanwhile.
template<class Handle, class Prx>
Handle sessionHandle(const std::shared_ptr<Prx>& prx)
{
    Session* session = Session::instance();
    if (!session)
        throw std::runtime_error("no session");
    return Handle(prx, session->adapter());
}

} // namespace

// --- ServiceDetails

ServiceDetails::ServiceDetails(ServiceDetailsPrivate* d, QObject* parent)
    : QObject(parent)
    , d_ptr(d)
{}

// MasterInformation and NodeInformation reach this same object through their own `d`, cast to the
// derived type, so it is freed here and must not be deleted by them as well.
ServiceDetails::~ServiceDetails() { delete d_ptr; }

Strovex::VersionInfo ServiceDetails::getVersionInfo() const { return d_ptr->versionInfo; }
Strovex::SystemInfo ServiceDetails::getSystemInfo() const { return d_ptr->systemInfo; }
Strovex::ServiceInfo ServiceDetails::getServiceInfo() const { return d_ptr->serviceInfo; }
QString ServiceDetails::getVersion() const { return d_ptr->versionInfo.version; }
QString ServiceDetails::getVersionDescription() const { return d_ptr->versionInfo.versionDescription; }
QString ServiceDetails::getRevision() const { return d_ptr->versionInfo.revision; }

QString ServiceDetails::getVersionInfoAsString() const
{
    // Empty parts leave no trace: version "1.2" with description "beta" and revision "77" gives
    // "1.2 beta (rev 77)", and without a description "1.2 (rev 77)".
    QString text = d_ptr->versionInfo.version;
    if (!d_ptr->versionInfo.versionDescription.isEmpty())
        text += QStringLiteral(" %1").arg(d_ptr->versionInfo.versionDescription);
    if (!d_ptr->versionInfo.revision.isEmpty())
        text += QStringLiteral(" (rev %1)").arg(d_ptr->versionInfo.revision);
    return text;
}

QString ServiceDetails::getKernelInformation() const { return d_ptr->systemInfo.kernelInformation; }
QStringList ServiceDetails::getSystemProcessors() const { return d_ptr->systemInfo.processors; }

QString ServiceDetails::getSystemProcessorsAsString() const
{
    // The lines are joined with an HTML break, so the result is rich text, and a processor name
    // holding "<" or "&" has to be escaped before it goes in.
    QStringList escaped;
    for (const QString& processor : d_ptr->systemInfo.processors)
        escaped << processor.toHtmlEscaped();
    return escaped.join(QStringLiteral("<br/>"));
}

int ServiceDetails::getSystemUptime() const { return d_ptr->systemInfo.uptime; }
QString ServiceDetails::getSystemUptimeAsString() const { return Utility::makeTimeReadable(getSystemUptime()); }
double ServiceDetails::getCpuUsage() const { return d_ptr->systemInfo.cpuUsage; }
QString ServiceDetails::getCpuUsageAsString() const { return Utility::makePercentageReadable(getCpuUsage()); }
qint64 ServiceDetails::getFreeMemory() const { return d_ptr->systemInfo.freeMemory; }
qint64 ServiceDetails::getTotalMemory() const { return d_ptr->systemInfo.totalMemory; }
qint64 ServiceDetails::getFreeSwap() const { return d_ptr->systemInfo.freeSwap; }
qint64 ServiceDetails::getTotalSwap() const { return d_ptr->systemInfo.totalSwap; }
QString ServiceDetails::getFreeMemoryAsString() const { return Utility::makeSizeReadable(getFreeMemory(), KibiBytes); }
QString ServiceDetails::getTotalMemoryAsString() const
{
    return Utility::makeSizeReadable(getTotalMemory(), KibiBytes);
}
QString ServiceDetails::getFreeSwapAsString() const { return Utility::makeSizeReadable(getFreeSwap(), KibiBytes); }
QString ServiceDetails::getTotalSwapAsString() const { return Utility::makeSizeReadable(getTotalSwap(), KibiBytes); }

QString ServiceDetails::getMemoryLoad() const
{
    // The record holds free memory, the formatter wants used memory first: a total of 8000 with
    // 2000 free passes 6000 and 8000.
    return Utility::makeMemoryLoadReadable(getTotalMemory() - getFreeMemory(), getTotalMemory());
}

QString ServiceDetails::getSwapLoad() const
{
    return Utility::makeMemoryLoadReadable(getTotalSwap() - getFreeSwap(), getTotalSwap());
}

QString ServiceDetails::getDisksStatusAsString() const
{
    // Without disks the result is an empty string instead of a table with nothing but headings.
    const QList<Strovex::DiskInfo> disks = d_ptr->systemInfo.disks;
    if (disks.isEmpty())
        return QString();
    QString table = QStringLiteral("<table class='diskTable' cellspacing='0' width='100%'><tr><td><b>Disk</b> </td>"
                                   "<td><b>Total</b> </td><td><b>Used</b> </td><td><b>%</b> </td><td><b>Free</b></td>");
    for (const Strovex::DiskInfo& disk : disks) {
        // The five texts go into one arg() call, which fills the places in a single pass; chained
        // calls would take a "%2" inside a mount point for a place to fill. The percentage has up
        // to six significant digits without trailing zeros: 42.50 shows as "42.5%".
        table += QStringLiteral("<tr><td><b>%1</b> </td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                     .arg(disk.mountPoint.toHtmlEscaped(), Utility::makeSizeReadable(disk.size, KibiBytes),
                          Utility::makeSizeReadable(disk.used, KibiBytes),
                          QStringLiteral("%1%").arg(QString::number(disk.usePercentage, 'g', 6)),
                          Utility::makeSizeReadable(disk.available, KibiBytes));
    }
    return table + QStringLiteral("</table>");
}

QString ServiceDetails::getName() const { return Utility::readableStringValue(d_ptr->serviceInfo.name); }
QString ServiceDetails::getShortName() const
{
    return Utility::readableStringValue(d_ptr->serviceInfo.shortName, getName());
}
QString ServiceDetails::getDescription() const
{
    return Utility::readableStringValue(d_ptr->serviceInfo.description, QStringLiteral(""));
}
QString ServiceDetails::getServiceHost() const { return Utility::readableStringValue(d_ptr->serviceInfo.host); }
QString ServiceDetails::getServiceMaxThread() const
{
    return Utility::readableStringValue(d_ptr->serviceInfo.maxThreads);
}
int ServiceDetails::getServiceUptime() const { return d_ptr->serviceInfo.uptime; }
QString ServiceDetails::getServiceUptimeAsString() const { return Utility::makeTimeReadable(getServiceUptime()); }

void ServiceDetails::_remoteMethodFailedSlot(std::exception_ptr exception, const QString& what)
{
    detail::logFailure(exception, what);
}

void ServiceDetails::_getSystemInfoSlot(const Strovex::SystemInfo& systemInformation)
{
    // An equal record is dropped without a signal, so receivers of infoChanged are not made to
    // redraw for nothing.
    if (systemInformation == d_ptr->systemInfo)
        return;
    d_ptr->systemInfo = systemInformation;
    Q_EMIT infoChanged();
}

void ServiceDetails::_getServiceInfoSlot(const Strovex::ServiceInfo& serviceInformation)
{
    if (serviceInformation == d_ptr->serviceInfo)
        return;
    d_ptr->serviceInfo = serviceInformation;
    Q_EMIT infoChanged();
}

// --- MasterInformation

MasterInformation::MasterInformation(QObject* parent)
    : ServiceDetails(new MasterInformationPrivate, parent)
    , d(static_cast<MasterInformationPrivate*>(d_ptr))
{}

void MasterInformation::_load(MasterHandle masterProxy)
{
    d->masterProxy = std::move(masterProxy);
    // Counts the open steps and also names the current one: 4 is the name, 3 the version, 2 the
    // system, 1 the service, and 0 ends the loading. The step numbers given to the reads in
    // _checkLoading must match.
    d->remoteCallCount = 4;
    if (d->masterProxy.isNull()) {
        _init();
        return;
    }
    _checkLoading();
}

void MasterInformation::_checkLoading()
{
    // The reads go out together; each is taken in its step's turn.
    if (d->remoteCallCount == 4) {
        // The count starts at 4 and only falls, so the reads are sent on the first pass; later
        // passes just take the next answer.
        auto* master = d->masterProxy.get();
        auto reply = [this](int step, auto apply) {
            return d->replies.reply(this, step, apply, [this] { _callEnded(); });
        };
        // A failed step ends as if answered: its record stays empty.
        auto failed = [this](int step) {
            // A failure is filed under its step like an answer, so it is logged and counted in
            // that step's turn. Counting it on arrival would lower the count for a step whose
            // answer is still awaited.
            return guarded(this, [this, step](std::exception_ptr e) {
                d->replies.answered(step, [this, e] {
                    _remoteMethodFailedSlot(e, tr("Reading the master's information"));
                    _callEnded();
                });
            });
        };
        // The answer is counted but not stored: getName() reads the name from the service record.
        master->getNameAsync(reply(4, [](QString) {}), failed(4));
        master->Qsm::ProxyMaster::getVersionInfoAsync(
            reply(3, [this](Strovex::VersionInfo info) { d->versionInfo = std::move(info); }), failed(3));
        master->getSystemInfoAsync(reply(2, [this](Strovex::SystemInfo info) { d->systemInfo = std::move(info); }),
                                   failed(2));
        master->getServiceInfoAsync(reply(1, [this](Strovex::ServiceInfo info) { d->serviceInfo = std::move(info); }),
                                    failed(1));
    }
    // Indexed by the step number; index 0 is a filler, since step 0 ends the loading. The macro
    // only marks the texts for translation, and tr() translates them when they are used.
    static const char* const names[] = {nullptr, QT_TR_NOOP("Service"), QT_TR_NOOP("System"), QT_TR_NOOP("Version"),
                                        QT_TR_NOOP("Name")};
    const int step = d->remoteCallCount;
    if (step == 0) {
        _init();
    } else if (step > 0 && step <= 4) {
        // Sent before the answer is taken: an answer ends in _callEnded, which lowers the count
        // that the progress text is computed from.
        _sendTaskInfo(tr(names[step]));
        d->replies.take(step);
    } else {
        qCritical() << "MasterInformation::_checkLoading() Unexpected remoteCallCount=" << d->remoteCallCount;
    }
}

void MasterInformation::_callEnded()
{
    // An aborted session skips the remaining steps. `loaded` still comes, with the records not yet
    // read left as they are.
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCallCount;
    _checkLoading();
}

void MasterInformation::_init()
{
    // Answers that arrive after an abort can lead here again; the flag keeps the push connection
    // and `loaded` to a single time.
    if (std::exchange(d->loaded, true))
        return;
    if (!d->masterProxy.isNull())
        connect(d->masterProxy.get(), &Qsm::ProxyMaster::systemAndServiceInformationUpdated, this,
                &MasterInformation::_infoChangedSlot);
    Q_EMIT loaded();
}

void MasterInformation::_sendTaskInfo(const QString& task)
{
    // The countdown is turned into a rising number: step 4 shows as [1/4], step 1 as [4/4].
    detail::sendSubInfo(tr("[%1/%2] Loading '%3'").arg(5 - d->remoteCallCount).arg(4).arg(task), 3);
}

void MasterInformation::_infoChangedSlot(const Strovex::SystemInfo& systemInformation,
                                         const Strovex::ServiceInfo& serviceInformation)
{
    // Unlike the two slots of the base class, this one emits infoChanged once for the pair of
    // records, also when neither of them differs.
    if (!(systemInformation == d->systemInfo))
        d->systemInfo = systemInformation;
    if (!(serviceInformation == d->serviceInfo))
        d->serviceInfo = serviceInformation;
    Q_EMIT infoChanged();
}

MasterInformationLoader::MasterInformationLoader(QObject* parent)
    : QObject(parent)
{}

// Deletes a description that is still loading. One that was handed over is no longer known here,
// because the pointer is cleared at the handover.
MasterInformationLoader::~MasterInformationLoader() { delete _masterInformation; }

void MasterInformationLoader::load(MasterHandle masterProxy)
{
    // The description becomes a child of the loader's parent, not of the loader, which deletes
    // itself after the handover while the description lives on.
    _masterInformation = new MasterInformation(parent());
    connect(_masterInformation, &MasterInformation::loaded, this, [this] {
        // The pointer is cleared before the receivers run, so from here on the description belongs
        // to them and the loader's destructor leaves it alone.
        Q_EMIT loaded(std::exchange(_masterInformation, nullptr));
        deleteLater();
    });
    _masterInformation->_load(std::move(masterProxy));
}

// --- NodeInformation

NodeInformation::NodeInformation(QObject* parent)
    : ServiceDetails(new NodeInformationPrivate, parent)
    , d(static_cast<NodeInformationPrivate*>(d_ptr))
{}

void NodeInformation::_load(NodeInfoHandle nodeInfoProxy)
{
    d->nodeInfoProxy = std::move(nodeInfoProxy);
    // As in MasterInformation, the count is also the step: 8 name, 7 version, 6 system, 5 service,
    // 4 resources, 3 platforms, 2 entity ids, 1 monitor, 0 the end.
    d->remoteCallCount = 8;
    if (d->nodeInfoProxy.isNull()) {
        _init();
        return;
    }
    // Followed from now on: what changes while the node loads is not lost. One
    // subscription request, sent before the reads.
    {
        const Rimefold::SubscriptionBatch batch;
        auto* proxy = d->nodeInfoProxy.get();
        connect(proxy, &Qsm::ProxyNodeInfo::resourcesChanged, this, [this](const QsmNode::ResourceInfo& info) {
            d->resourceInfo = info;
            Q_EMIT infoChanged();
        });
        connect(proxy, &Qsm::ProxyNodeInfo::addEntity, this, &NodeInformation::_addEntity);
        connect(proxy, &Qsm::ProxyNodeInfo::removeEntity, this, &NodeInformation::_removeEntity);
        connect(proxy, &Qsm::ProxyNodeInfo::systemAndServiceInformationUpdated, this,
                [this](const Strovex::SystemInfo& system, const Strovex::ServiceInfo& service) {
                    d->systemInfo = system;
                    d->serviceInfo = service;
                    Q_EMIT infoChanged();
                });
    }
    _checkLoading();
}

void NodeInformation::_failed(std::exception_ptr exception)
{
    // Ends the current step as failed. A step must reach _callEnded exactly once, through here or
    // directly: a second call would skip the next step, and none would leave the loading waiting.
    _remoteMethodFailedSlot(exception, tr("Reading a node's information"));
    _callEnded();
}

void NodeInformation::_checkLoading()
{
    // The reads go out together; each is taken in its step's turn.
    if (d->remoteCallCount == 8) {
        auto* proxy = d->nodeInfoProxy.get();
        auto reply = [this](int step, auto apply) {
            return d->replies.reply(this, step, apply, [this] { _callEnded(); });
        };
        auto failed = [this](int step) {
            return guarded(
                this, [this, step](std::exception_ptr e) { d->replies.answered(step, [this, e] { _failed(e); }); });
        };
        proxy->Strovex::ProxyNodeInfo::getNameAsync(reply(8, [](QString) {}), failed(8));
        proxy->Qsm::ProxyNodeInfo::getVersionInfoAsync(
            reply(7, [this](Strovex::VersionInfo info) { d->versionInfo = std::move(info); }), failed(7));
        proxy->getSystemInfoAsync(reply(6, [this](Strovex::SystemInfo info) { d->systemInfo = std::move(info); }),
                                  failed(6));
        proxy->getServiceInfoAsync(reply(5,
                                         [this](Strovex::ServiceInfo info) {
                                             d->serviceInfo = std::move(info);
                                             // Set by an answer alone, never by a failure.
                                             // PlatformMonitor::_insert uses it through
                                             // _described() to reject a node whose name is
                                             // unknown.
                                             d->serviceRead = true;
                                         }),
                                   failed(5));
        proxy->getResourceInfoAsync(reply(4, [this](QsmNode::ResourceInfo info) { d->resourceInfo = std::move(info); }),
                                    failed(4));
        proxy->getPlatformsAsync(
            reply(3, [this](Qsm::PlatformInfoMap platforms) { d->platforms = std::move(platforms); }), failed(3));
        proxy->getEntityDefineIdsAsync(reply(2,
                                             [this](Strovex::LongList ids) {
                                                 // The answer replaces the whole set, including what
                                                 // pushes had already changed in it, so the recorded
                                                 // pushes are applied again. With the answer {1, 2,
                                                 // 3} and the pushes "add 4" and "remove 2" the set
                                                 // ends as {1, 3, 4}. A push the answer already
                                                 // reflects does no harm, since inserting or removing
                                                 // twice changes nothing.
                                                 d->entityIds = QSet<qint64>(ids.begin(), ids.end());
                                                 // Pushes that came before the answer was taken apply over it.
                                                 for (const auto& push : std::as_const(d->entityPushes)) {
                                                     if (push.first)
                                                         d->entityIds.insert(push.second);
                                                     else
                                                         d->entityIds.remove(push.second);
                                                 }
                                                 d->entityPushes.clear();
                                                 // From here on _addEntity and _removeEntity change
                                                 // the set without recording the push.
                                                 d->entityIdsRead = true;
                                             }),
                                       failed(2));
        // Does not use `reply`, which would end the step as soon as the proxy is stored. This step
        // ends later, when the monitor behind the proxy has loaded or failed.
        proxy->getNodeMonitorAsync(guarded(this,
                                           [this](std::shared_ptr<Qsm::NodeMonitorPrx> prx) {
                                               // Runs when the answer arrives, while the step
                                               // itself waits for its turn, which may come later.
                                               detail::openRoute(prx);
                                               d->replies.answered(1, [this, prx] { _loadNodeMonitorPrxSlot(prx); });
                                           }),
                                   failed(1));
    }
    struct Step
    {
        NodeInformation::E_NodeInformationTaskIndexes step;
        const char* name;
    };
    // Ordered by step number, with step n at index n - 1: step 1 finds Monitor at index 0 and step
    // 8 finds Name at index 7. Adding or moving a step means changing this table, the start count
    // and the reads above together.
    static const Step steps[] = {
        {Monitor, QT_TR_NOOP("Monitor")},     {EntityDefinedIds, QT_TR_NOOP("Entity defined IDs")},
        {Platforms, QT_TR_NOOP("Platforms")}, {Resource, QT_TR_NOOP("Resource")},
        {Service, QT_TR_NOOP("Service")},     {System, QT_TR_NOOP("System")},
        {Version, QT_TR_NOOP("Version")},     {Name, QT_TR_NOOP("Name")}};
    const int step = d->remoteCallCount;
    if (step == 0) {
        _init();
    } else if (step > 0 && step <= 8) {
        _sendTaskInfo(steps[step - 1].step, tr(steps[step - 1].name));
        d->replies.take(step);
    } else {
        qCritical() << "NodeInformation::_callEnded() Unexpected remoteCallCount=" << d->remoteCallCount;
    }
}

void NodeInformation::_loadNodeMonitorPrxSlot(const std::shared_ptr<Qsm::NodeMonitorPrx>& nodeMonitorPrx)
{
    if (!nodeMonitorPrx) {
        // A node without monitor: getNodeMonitor() stays null.
        _callEnded();
        return;
    }
    // Inside a reply's dispatch: the handle waits for the monitor's connection first.
    detail::whenConnected(
        this, nodeMonitorPrx,
        [this, nodeMonitorPrx] {
            // The handle is made before the NodeMonitor, so that after a failure getNodeMonitor()
            // stays null as it does for a node without a monitor.
            NodeMonitorHandle handle;
            try {
                handle = sessionHandle<NodeMonitorHandle>(nodeMonitorPrx);
            } catch (...) {
                _failed(std::current_exception());
                return;
            }
            d->nodeMonitor = new NodeMonitor(this);
            // Connected before _load, which emits `loaded` before it returns when the handle is
            // null; connected later, the step would never end.
            connect(d->nodeMonitor, &NodeMonitor::loaded, this, [this] { _callEnded(); });
            d->nodeMonitor->_load(handle);
        },
        [this](const std::exception_ptr& failure) { _failed(failure); });
}

void NodeInformation::_callEnded()
{
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCallCount;
    _checkLoading();
}

void NodeInformation::_init()
{
    if (std::exchange(d->loaded, true))
        return;
    Q_EMIT loaded();
}

bool NodeInformation::_described() const { return d->serviceRead; }

void NodeInformation::_sendTaskInfo(E_NodeInformationTaskIndexes index, const QString& label)
{
    detail::sendSubInfo(tr("[%1/%2] Loading '%3'").arg(int(index) + 1).arg(8).arg(label), 5);
}

void NodeInformation::_addEntity(long id)
{
    // Until the answer to the id read has been taken, the push is recorded as well as applied,
    // because that answer will overwrite the set.
    if (!d->entityIdsRead)
        d->entityPushes.append({true, qint64(id)});
    d->entityIds.insert(id);
    Q_EMIT addEntity(id);
}

void NodeInformation::_removeEntity(long id)
{
    // Goes into the same list as the additions, so their order is kept: adding 7 and then removing
    // it leaves no 7, the other way round leaves it in.
    if (!d->entityIdsRead)
        d->entityPushes.append({false, qint64(id)});
    d->entityIds.remove(id);
    Q_EMIT removeEntity(id);
}

void NodeInformation::_updateResourceInfo(const QsmNode::ResourceInfo& resourceInformation)
{
    if (resourceInformation == d->resourceInfo)
        return;
    d->resourceInfo = resourceInformation;
    Q_EMIT infoChanged();
}

QString NodeInformation::_translatePlatform(const QString& name) const
{
    if (name == QLatin1String("KVM"))
        return tr("KVM");
    if (name == QLatin1String("HybridNetcard"))
        return tr("Hybrid netcard");
    if (name == QLatin1String("WifiAP"))
        return tr("Wi-Fi access point");
    // A name not listed above is shown as the node sent it.
    return name;
}

NodeMonitor* NodeInformation::getNodeMonitor() const { return d->nodeMonitor; }
const QSet<qint64>& NodeInformation::getEntityIdList() const { return d->entityIds; }
QMap<QString, Qsm::PlatformInfo> NodeInformation::getPlatforms() const { return d->platforms; }

QString NodeInformation::getPlatformsAsString() const
{
    QStringList lines;
    // The map is sorted by its key, so the lines keep their order from call to call. Names and
    // reasons are escaped because the result is HTML, where an unavailable platform is shown in
    // red with its reason.
    for (const Qsm::PlatformInfo& platform : std::as_const(d->platforms)) {
        const QString name = _translatePlatform(platform.name).toHtmlEscaped();
        if (platform.available)
            lines << name;
        else
            lines << QStringLiteral("<font color=\"red\">") + name + QStringLiteral(" (") + tr("reason:")
                    + platform.reason.toHtmlEscaped() + QStringLiteral(")</font>");
    }
    return lines.join(QStringLiteral("<br/>"));
}

QsmNode::ResourceInfo NodeInformation::getQsmResourceInformation() const { return d->resourceInfo; }
Qsm::Resource NodeInformation::getQsmMaxResources() const { return d->resourceInfo.maxResources; }
Qsm::Resource NodeInformation::getQsmCurrentResources() const { return d->resourceInfo.currentResources; }
qint64 NodeInformation::getQsmMaxCpu() const { return d->resourceInfo.maxResources.cpu; }
qint64 NodeInformation::getQsmCurrentCpu() const { return d->resourceInfo.currentResources.cpu; }
QString NodeInformation::getQsmMaxCpuAsString() const { return QString::number(getQsmMaxCpu()); }

QString NodeInformation::getQsmCpuUsage() const
{
    // One arg() call with three texts, so a percent sign in the middle one is not taken for a
    // place to fill.
    return QStringLiteral("%1 (%2) of %3")
        .arg(QString::number(getQsmCurrentCpu()),
             Utility::makePercentageReadable(double(getQsmCurrentCpu()), double(getQsmMaxCpu())),
             QString::number(getQsmMaxCpu()));
}

// The record's number times 1024 is formatted as KiB below, so the record counts in MiB: a value
// of 2 is returned as 2048.
qint64 NodeInformation::getQsmMaxMemory() const { return d->resourceInfo.maxResources.memory * 1024; }
qint64 NodeInformation::getQsmCurrentMemory() const { return d->resourceInfo.currentResources.memory * 1024; }
QString NodeInformation::getQsmMaxMemoryAsString() const
{
    return Utility::makeSizeReadable(getQsmMaxMemory(), KibiBytes);
}
QString NodeInformation::getQsmCurrentMemoryAsString() const
{
    return Utility::makeSizeReadable(getQsmCurrentMemory(), KibiBytes);
}
QString NodeInformation::getQsmMemoryUsage() const
{
    return Utility::makeMemoryLoadReadable(getQsmCurrentMemory(), getQsmMaxMemory());
}
int NodeInformation::getQsmDefinedEntities() const { return d->resourceInfo.definedEntities; }
QString NodeInformation::getQsmDefinedEntitiesAsString() const { return QString::number(getQsmDefinedEntities()); }

QString NodeInformation::getQsmNetcards() const
{
    QString text;
    const QHash<QString, QString> cards = d->resourceInfo.netcards;
    // The text so far is the first argument and each card is added behind it, so the result ends
    // with a break. Filling the three places in one pass keeps a "%2" in an earlier card's name as
    // it is. QHash has no fixed order, so neither have the lines.
    for (auto it = cards.cbegin(); it != cards.cend(); ++it)
        text = tr("%1Plug : %2 / Device : %3<br>").arg(text, it.key().toHtmlEscaped(), it.value().toHtmlEscaped());
    return text;
}

NodeInformationLoader::NodeInformationLoader(QObject* parent)
    : QObject(parent)
{}

void NodeInformationLoader::load(NodeInfoHandle nodeInfoProxy)
{
    // A child of the loader's parent, so that it outlives the loader.
    _nodeInformation = new NodeInformation(parent());
    connect(_nodeInformation, &NodeInformation::loaded, this, [this] {
        Q_EMIT loaded(_nodeInformation);
        deleteLater();
    });
    _nodeInformation->_load(std::move(nodeInfoProxy));
}

// --- NodeMonitor

NodeMonitor::NodeMonitor(QObject* parent)
    : QObject(parent)
    , d(new NodeMonitorPrivate)
{}

NodeMonitor::~NodeMonitor() { delete d; }

void NodeMonitor::_load(NodeMonitorHandle monitorProxy)
{
    d->monitorProxy = std::move(monitorProxy);
    // There is a single read, so its answer, its failure or a null handle brings the count to zero
    // and ends the loading.
    d->remoteCallCount = 1;
    detail::sendSubInfo(tr("[2/2] Loading Entity Monitor Data Map"), 1);
    if (d->monitorProxy.isNull()) {
        _callEnded();
        return;
    }
    d->monitorProxy->getEntityMonitorDataMapAsync(
        guarded(this,
                [this](Qsm::EntityMonitorDataMap data) {
                    d->data = std::move(data);
                    _callEnded();
                }),
        // An empty map: the pushes fill it.
        detail::failureEnds(this, tr("Reading a node's monitoring data"), [this] { _callEnded(); }));
}

void NodeMonitor::_callEnded()
{
    --d->remoteCallCount;
    _checkLoading();
}

void NodeMonitor::_checkLoading()
{
    if (d->remoteCallCount <= 0)
        _init();
}

void NodeMonitor::_init()
{
    if (std::exchange(d->loaded, true))
        return;
    if (!d->monitorProxy.isNull())
        connect(d->monitorProxy.get(), &Qsm::ProxyNodeMonitor::entityDataChanged, this,
                [this](const Qsm::EntityMonitorDataMap& data) {
                    // A push replaces the whole map and is not merged into it: an entity missing
                    // from the push has no data afterwards.
                    d->data = data;
                    Q_EMIT entityMonitoringDataUpdated();
                });
    Q_EMIT loaded();
}

std::shared_ptr<Qsm::EntityMonitoringData> NodeMonitor::getEntityMonitoringData(qint64 id) const
{
    // An id without data gives a null pointer. A record already handed out stays alive through its
    // shared pointer when a push replaces the map.
    return d->data.value(id);
}

QMap<qint64, std::shared_ptr<Qsm::EntityMonitoringData>> NodeMonitor::getEntityMonitoringDataMap() const
{
    return d->data;
}

// --- PlatformMonitor

PlatformMonitorPrivate::~PlatformMonitorPrivate()
{
    // Loaders and nodes are Qt children of the monitor as well. They are deleted while the monitor
    // is still a QObject, so they leave its list of children and are not deleted a second time by
    // its base destructor.
    qDeleteAll(loaders);
    loaders.clear();
    qDeleteAll(nodes);
    nodes.clear();
    delete masterInformation;
    masterProxy = MasterHandle();
}

PlatformMonitor::PlatformMonitor(QObject* parent)
    : QObject(parent)
    , d(new PlatformMonitorPrivate)
{}

PlatformMonitor::~PlatformMonitor()
{
    // Loaders and node information are children too: they go here, before the state.
    delete d->masterLoader.data();
    delete d;
}

void PlatformMonitor::_load(MasterHandle masterProxy)
{
    d->masterProxy = std::move(masterProxy);
    d->currentTask = 0;
    // The two fixed calls, the master's information and the node map; _loadNodeInfoMapSlot adds
    // one for each node it finds.
    d->remoteCalls = 2;
    detail::sendSubInfo(tr("[2/2] Loading Master Loader Data"), 1);
    if (d->masterProxy.isNull()) {
        _init();
        return;
    }
    // Joins and leaves during the loading are kept for its end; one subscription request.
    {
        const Rimefold::SubscriptionBatch batch;
        // A node that joins during the loading may be in the node map too. It is then loaded a
        // second time from the queue, and _insert lets the later description replace the earlier
        // one.
        connect(d->masterProxy.get(), &Qsm::ProxyMaster::nodeAdded, this, [this](const QString& proxy) {
            if (d->loaded)
                _nodeAddedSlot(proxy);
            else
                d->queuedPushes.append({true, proxy});
        });
        connect(d->masterProxy.get(), &Qsm::ProxyMaster::nodeRemoved, this, [this](const QString& name) {
            if (d->loaded)
                _nodeRemovedSlot(name);
            else
                d->queuedPushes.append({false, name});
        });
    }
    d->masterLoader = new MasterInformationLoader(this);
    connect(d->masterLoader, &MasterInformationLoader::loaded, this, &PlatformMonitor::_loadMasterInformationSlot);
    _checkLoading();
}

void PlatformMonitor::_checkLoading()
{
    switch (d->currentTask) {
    case 0:
        // The task is advanced before its call starts: however that call ends, _callEnded comes
        // back to this switch and must find the next task.
        d->currentTask = 1;
        _sendTaskInfo(tr("Master Information Loader"));
        d->masterLoader->load(d->masterProxy);
        break;
    case 1:
        d->currentTask = 2;
        _sendTaskInfo(tr("Node Info Map"));
        d->masterProxy->getNodeInfoMapAsync(
            guarded(this, &PlatformMonitor::_loadNodeInfoMapSlot),
            // As if the master had no node.
            detail::failureEnds(this, tr("Reading the list of nodes"), [this] { _callEnded(); }));
        break;
    case 2:
        // Reached after the map and again after each node, so one node loads at a time until the
        // list is empty. After a failed map read the list is empty and the loading ends here.
        if (d->remoteCalls > 0 && !d->pendingNodes.isEmpty())
            _loadNextNodeInformation();
        else
            _init();
        break;
    default:
        qCritical() << "PlatformMonitor::_taskLauncher() Unexpected _currentTask=" << d->currentTask;
    }
}

void PlatformMonitor::_sendTaskInfo(const QString& task)
{
    detail::sendSubInfo(tr("[%1/%2] Loading '%3'").arg(d->currentTask).arg(2).arg(task), 2);
}

void PlatformMonitor::_callEnded()
{
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCalls;
    _checkLoading();
}

void PlatformMonitor::_loadMasterInformationSlot(MasterInformation* masterInformation)
{
    delete d->masterInformation;
    d->masterInformation = masterInformation;
    _callEnded();
}

void PlatformMonitor::_loadNodeInfoMapSlot(
    const std::map<QString, std::shared_ptr<Strovex::NodeInfoPrx>>& nodeInformationMap)
{
    if (!detail::sessionAborted() && !nodeInformationMap.empty()) {
        d->pendingNodes.clear();
        // std::map: ascending node names.
        for (const auto& entry : nodeInformationMap) {
            // Called for all nodes before the first one loads, though their descriptions are read
            // one by one.
            detail::openRoute(entry.second);
            d->pendingNodes.append(entry.second);
        }
        detail::sendSubInfo(tr("Node Infos to upload:%1").arg(d->pendingNodes.size()), 3);
        // Added before _callEnded takes off the map's own call. With three nodes the count goes
        // from 1 to 4, then to 3, and each node that ends lowers it until it is 0.
        d->remoteCalls += d->pendingNodes.size();
    }
    _callEnded();
}

void PlatformMonitor::_loadNextNodeInformation()
{
    detail::sendSubInfo(tr("[remaining %1] Loading Node Information").arg(d->pendingNodes.size()), 4);
    // An unchecked cast changes only the local type and asks nothing of the node; a checked one
    // would wait for a remote answer inside this dispatch. A null entry stays null and is caught
    // below.
    const auto prx = Ice::uncheckedCast<Qsm::NodeInfoPrx>(d->pendingNodes.takeFirst());
    // Counts the node as done, so that one node out of reach does not stop the loading of those
    // after it.
    const auto skipped = [this](const std::exception_ptr& failure) {
        detail::logFailure(failure, tr("Reaching a node"));
        _callEnded(); // that node is skipped
    };
    // The handle is made once the node's connection is there: made before, it would wait
    // for it inside this reply's dispatch.
    detail::whenConnected(
        this, prx,
        [this, prx, skipped] {
            // The loading may have ended while the connection was awaited; no loader is started
            // after that.
            if (d->loaded)
                return;
            NodeInfoHandle handle;
            try {
                if (!prx)
                    throw std::runtime_error("no node proxy");
                handle = sessionHandle<NodeInfoHandle>(prx);
            } catch (...) {
                skipped(std::current_exception());
                return;
            }
            NodeInformationLoader* loader = _createNodeInfoLoader();
            // Connected before load(), which can emit `loaded` before it returns.
            connect(loader, &NodeInformationLoader::loaded, this,
                    [this, loader](NodeInformation* node) { _loadNodeInformationSlot(loader, node); });
            loader->load(handle);
        },
        [this, skipped](const std::exception_ptr& failure) {
            if (!d->loaded)
                skipped(failure);
        });
}

NodeInformationLoader* PlatformMonitor::_createNodeInfoLoader()
{
    auto* loader = new NodeInformationLoader(this);
    // Registered in two tables: `loaders`, which the destructor deletes, and
    // `removedWhileLoading`, which collects the names of nodes that leave while this loader works.
    // _clearNodeInfoLoader must take it out of both before it is deleted, or the destructor would
    // delete it again.
    d->loaders.append(loader);
    d->removedWhileLoading.insert(loader, {});
    return loader;
}

void PlatformMonitor::_clearNodeInfoLoader(NodeInformationLoader* nodeLoader)
{
    if (!nodeLoader)
        return;
    // Only forgets the loader. It is deleted by itself after it has emitted `loaded`, or by
    // dropLoader when it never started.
    d->loaders.removeAll(nodeLoader);
    d->removedWhileLoading.remove(nodeLoader);
}

bool PlatformMonitor::_insert(NodeInformation* nodeInformation)
{
    // Without its service record the node has no name to be known by.
    if (!nodeInformation->_described()) {
        qWarning().noquote() << tr("A node was skipped: its description could not be read");
        nodeInformation->deleteLater();
        return false;
    }
    // The name from the service record is the key of the table, and the master's removals refer to
    // a node by that name.
    const QString name = nodeInformation->getName();
    NodeInformation* replaced = d->nodes.value(name);
    if (replaced && replaced != nodeInformation) {
        qWarning().noquote() << tr("Two nodes are named %1: the later one replaces the other").arg(name);
        // Deleted later, not now, because code further up the call stack may still be using the
        // earlier description.
        replaced->deleteLater();
    }
    d->nodes.insert(name, nodeInformation);
    return true;
}

void PlatformMonitor::_loadNodeInformationSlot(NodeInformationLoader* loader, NodeInformation* nodeInformation)
{
    _clearNodeInfoLoader(loader);
    // No nodeAdded here: receivers find the node in the table after `loaded`. A removal pushed
    // meanwhile waits in queuedPushes and takes the node out again when _init replays it.
    _insert(nodeInformation);
    // Counted also when the node was rejected, since the next node starts from here.
    _callEnded();
}

void PlatformMonitor::_init()
{
    if (std::exchange(d->loaded, true))
        return;
    // After an abort some nodes may still be waiting; they are not loaded any more.
    d->pendingNodes.clear();
    if (!d->masterProxy.isNull())
        connect(d->masterProxy.get(), &Qsm::ProxyMaster::refreshClassName, this, &PlatformMonitor::refreshClassName);
    Q_EMIT loaded();
    // What the master pushed meanwhile, in its order.
    const auto pushes = std::exchange(d->queuedPushes, {});
    // A receiver of a signal sent while replaying may delete the monitor. The pushes are in a
    // local list, so the loop can notice that and stop without touching `d`.
    QPointer<PlatformMonitor> self(this);
    for (const auto& push : pushes) {
        if (!self)
            return;
        // Adding only starts a loader, while removing acts at once. For "add a" followed by
        // "remove a" the removal notes the name with the new loader, and
        // _nodeInformationLoaderSlot then drops the finished node.
        if (push.first)
            _nodeAddedSlot(push.second);
        else
            _nodeRemovedSlot(push.second);
    }
}

void PlatformMonitor::_nodeAddedSlot(const QString& nodeInfoProxyString)
{
    // Captures the text by value, because it is also called from callbacks that run after this
    // method has returned.
    const auto ignored = [nodeInfoProxyString](const std::exception_ptr& failure) {
        qWarning().noquote() << tr("Ignored the node announced as %1").arg(nodeInfoProxyString);
        detail::logFailure(failure, tr("Reaching the new node"));
    };
    std::shared_ptr<Qsm::NodeInfoPrx> prx;
    try {
        // An ending session has no communicator left while pushes queued before its end
        // are still delivered.
        Session* session = Session::instance();
        const auto communicator = session ? session->communicator() : nullptr;
        if (!communicator)
            throw std::runtime_error("no session");
        // stringToProxy throws on malformed text and gives null for an empty one; in both cases
        // the node is logged and ignored.
        prx = Ice::uncheckedCast<Qsm::NodeInfoPrx>(
            communicator->stringToProxy(nodeInfoProxyString.toUtf8().toStdString()));
        if (!prx)
            throw std::runtime_error("a null proxy");
    } catch (...) {
        ignored(std::current_exception());
        return;
    }
    // Made now, its loader hears of the node's removal while the connection is asked for.
    NodeInformationLoader* loader = _createNodeInfoLoader();
    // For a loader that never got a handle: it will not emit `loaded`, so it would not delete
    // itself.
    const auto dropLoader = [this, loader] {
        _clearNodeInfoLoader(loader);
        loader->deleteLater();
    };
    // This runs inside a push's dispatch: the handle waits for the node's connection first.
    detail::whenConnected(
        this, prx,
        [this, prx, loader, ignored, dropLoader] {
            NodeInfoHandle handle;
            try {
                handle = sessionHandle<NodeInfoHandle>(prx);
            } catch (...) {
                dropLoader();
                ignored(std::current_exception());
                return;
            }
            connect(loader, &NodeInformationLoader::loaded, this,
                    [this, loader](NodeInformation* node) { _nodeInformationLoaderSlot(loader, node); });
            loader->load(handle);
        },
        [ignored, dropLoader](const std::exception_ptr& failure) {
            dropLoader();
            ignored(failure);
        });
}

void PlatformMonitor::_nodeInformationLoaderSlot(NodeInformationLoader* loader, NodeInformation* nodeInformation)
{
    // Copied first, since clearing the loader drops its entry from the table.
    const QSet<QString> removed = d->removedWhileLoading.value(loader);
    _clearNodeInfoLoader(loader);
    const QString name = nodeInformation->getName();
    // The node left while it loaded: it is not put in the table.
    if (removed.contains(name)) {
        nodeInformation->deleteLater();
        return;
    }
    // Announced after the insertion, so a receiver can look the node up by the name it gets.
    if (_insert(nodeInformation))
        Q_EMIT nodeAdded(name);
}

void PlatformMonitor::_nodeRemovedSlot(const QString& nodeName)
{
    // Which loader is reading this node is not known until its service record has come, so the
    // name is noted with each of them and compared at the end.
    for (auto it = d->removedWhileLoading.begin(); it != d->removedWhileLoading.end(); ++it)
        it->insert(nodeName);
    // Out of the table before the signal, but deleted later, so a receiver of nodeRemoved that
    // still holds the pointer can let go of it. The signal is also sent for a name that was not in
    // the table.
    if (NodeInformation* node = d->nodes.take(nodeName))
        node->deleteLater();
    Q_EMIT nodeRemoved(nodeName);
}

QString PlatformMonitor::getMasterName() const
{
    // Empty until the master loader has handed over its description.
    return d->masterInformation ? d->masterInformation->getName() : QString();
}

MasterInformation* PlatformMonitor::getMasterInformation() const { return d->masterInformation; }
// Taken from a hash, so the names come in no fixed order; callers that show them sort them.
QStringList PlatformMonitor::getNodeNames() const { return d->nodes.keys(); }
// Null for an unknown name. The object stays owned by the monitor and goes when the node is
// removed or replaced, so a kept pointer needs watching.
NodeInformation* PlatformMonitor::getNodeInformation(const QString& name) const { return d->nodes.value(name); }
QHash<QString, NodeInformation*> PlatformMonitor::getNodeInformationHash() const { return d->nodes; }

} // namespace QsmClient

#include "moc_platformmonitor.cpp"
