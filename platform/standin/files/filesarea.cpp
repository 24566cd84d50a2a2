// The files area of the stand-in: custom graphics, ISO images, client packages and the
// platform's nodes.
#include "platform/standin/core/standin.h"
#include "platform/standin/files/customresourcemanageri.h"
#include "platform/standin/files/isomanageri.h"
#include "platform/standin/files/nodeinfoi.h"
#include "platform/standin/files/seedfiles.h"
#include "platform/standin/files/transfers.h"

#include "common/helpers/logcategory.h"
#include "strovex/runtime/instance.h"
#include "strovex/server/masteri.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace Standin {

namespace {

constexpr const char* clientArea = "clients";

// Any type other than Windows gets the Linux package. seedFiles() writes the packages under these
// same names, so a name changed here changes for both.
QString clientPackage(Qsm::ClientType type)
{
    return type == Qsm::ClientType::Windows ? QStringLiteral("corvanel-client-windows.txt")
                                            : QStringLiteral("corvanel-client-linux.txt");
}

// Reached through the services' downloadClient pointer. A missing package and a refused transfer
// both reach the caller as a QsmError.
std::shared_ptr<Strovex::FileTransferPrx> downloadClient(Qsm::ClientType type, const Ice::Current& current)
{
    const QString path = confinedPath(QLatin1String(clientArea), clientPackage(type));
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        Qsm::QsmError error;
        error.reason = QStringLiteral("No client package for this system");
        throw error;
    }
    try {
        return handOutTransfer(current, path, {});
    } catch (const Strovex::TransferRefused& refused) {
        throw Qsm::QsmError(refused.reason());
    }
}

// Pushes one round of monitoring samples per node every second.
QTimer* sampler = nullptr;

// Publishes the node's information and monitor and lists them. Holds the state lock.
std::shared_ptr<Qsm::NodeInfoPrx> createNode(Services& s, const QString& name, const Qsm::Resource& max)
{
    // The caller holds the state lock because both node maps are changed below. The name must be
    // new: insert() would replace an existing entry.
    auto info = std::make_shared<NodeInfoI>(name, max);
    // "Standin/nodeShortName/<name>", ".../nodeDescription/<name>", ".../nodeHost/<name>":
    // a node as a client would see it on another machine, or sharing a short name.
    if (Strovex::instance()) {
        // Read anew for each node, so a node that is removed and added again picks up changed
        // settings.
        QSettings settings(Strovex::instance()->configFileName(), QSettings::IniFormat);
        // Without this codec, Qt 5 would not read the file as UTF-8, and descriptions with
        // non-ASCII letters would come out garbled.
        settings.setIniCodec("UTF-8");
        const auto text = [&](const char* key) {
            return settings.value(QStringLiteral("Standin/%1/%2").arg(QLatin1String(key), name)).toString();
        };
        // A setting that is absent arrives as an empty string.
        info->describe(text("nodeShortName"), text("nodeDescription"), text("nodeHost"));
    }
    auto monitor = std::make_shared<NodeMonitorI>();
    // removePlatformNode() builds the same two identities from the name to unpublish them, so the
    // prefixes must match there.
    info->setMonitor(monitor, publish<Qsm::NodeMonitorPrx>(monitor, QStringLiteral("nodeMonitor-") + name));
    const auto prx = publish<Qsm::NodeInfoPrx>(info, QStringLiteral("nodeInfo-") + name);
    // The two maps hold the same names; whoever adds or removes a node changes both under one
    // lock.
    s.nodeInfos.insert(name, info);
    s.nodeInfoPrxs.insert(name, prx);
    return prx;
}

// Has to run before seedFiles(), which uses the two managers made here.
void initFiles(Services& s)
{
    s.customResources = std::make_shared<CustomResourceManagerI>();
    s.customResourcesPrx = publish<Qsm::CustomResourceManagerPrx>(s.customResources, QStringLiteral("customResources"));
    s.isoManager = std::make_shared<IsoManagerI>();
    s.isoManagerPrx = publish<Qsm::IsoManagerPrx>(s.isoManager, QStringLiteral("isoManager"));

    const QMap<QString, Qsm::Resource> nodes{{QStringLiteral("node1"), Qsm::Resource{32, 131072}},
                                             {QStringLiteral("node2"), Qsm::Resource{16, 65536}}};
    {
        // One lock for the whole loop, so other threads see either none of the starting nodes or
        // all of them.
        StateLock lock(stateMutex());
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it)
            createNode(s, it.key(), it.value());
    }
    s.downloadClient = &downloadClient;

    // The earlier timer goes first, so that a second start leaves one sampler and not two rounds
    // each second. Deleting a null pointer on the first start does nothing.
    delete sampler;
    sampler = new QTimer(QCoreApplication::instance());
    sampler->setInterval(1000);
    QObject::connect(sampler, &QTimer::timeout, [] {
        // Static, so the count carries on when the timer is made anew.
        static long long round = 0;
        ++round;
        QList<std::shared_ptr<NodeInfoI>> nodes;
        {
            // Copies the shared pointers and lets the lock go before sampling and emitting. A node
            // removed in the meantime stays alive until this round is over.
            StateLock lock(stateMutex());
            nodes = services().nodeInfos.values();
        }
        for (const auto& info : nodes) {
            info->monitor()->sample(info->definedEntities(), round);
            // As a node's service pushes its figures every second.
            Q_EMIT info->systemAndServiceInformationUpdated(info->getSystemInfo(Ice::Current()),
                                                            info->getServiceInfo(Ice::Current()));
        }
    });
    sampler->start();
}

// Scanning comes first so that files already there are listed; add() then lists each one it
// writes. A seed is written whenever its file is missing, so a seeded graphic or image that was
// deleted comes back at the next seeding. A failed seed is logged and the rest go on.
void seedFiles(Services& s)
{
    // Files already in the storage (left by an earlier run, or put there by a test) stay.
    s.customResources->scan();
    s.isoManager->scan();
    for (const SeedFile& f : seedGraphics()) {
        if (!QFileInfo::exists(confinedPath(QLatin1String(CustomResourceManagerI::area), f.name))
            && !s.customResources->add(f.name, f.content)) {
            qCWarning(Qsm::masterLogCat).noquote() << "Could not seed the custom graphic" << f.name;
        }
    }
    for (const SeedFile& f : seedIsoImages()) {
        if (!QFileInfo::exists(confinedPath(QLatin1String(IsoManagerI::area), f.name))
            && !s.isoManager->add(f.name, f.content)) {
            qCWarning(Qsm::masterLogCat).noquote() << "Could not seed the ISO image" << f.name;
        }
    }
    for (Qsm::ClientType type : {Qsm::ClientType::Linux, Qsm::ClientType::Windows}) {
        QFile package(confinedPath(QLatin1String(clientArea), clientPackage(type)));
        // An existing package is left as it is, even when its content differs from the seed.
        if (!package.exists() && package.open(QIODevice::WriteOnly)) {
            package.write(seedClientPackage(type == Qsm::ClientType::Windows ? "Windows" : "Linux"));
        }
    }
}

// A namespace-scope object: its constructor runs during static initialisation and hands over the
// two functions, so nothing else here calls them.
Standin::AreaRegistrar registrar{Area{"files", 40, &initFiles, &seedFiles, true}};

// Node names become object identities and appear in every client's lists.
bool isNodeName(const QString& name)
{
    // The size counts UTF-16 units, which equals the number of characters because only ASCII gets
    // through below.
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        // isLetterOrNumber() alone accepts letters of any script, hence the limit of 128:
        // "node-3.a" passes, "nodé" does not.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_')
            && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

// Returns an empty string on success and otherwise the reason for the refusal. The arguments are
// checked first, as that needs no lock.
QString addPlatformNode(const QString& name, const Qsm::Resource& maxResources)
{
    if (!isNodeName(name))
        return QStringLiteral("a node name is 1 to 64 ASCII letters, digits, '-', '_' or '.'");
    if (maxResources.cpu <= 0 || maxResources.memory <= 0)
        return QStringLiteral("a node has processors and memory");
    const auto master = Strovex::MasterI::instance();
    std::shared_ptr<Qsm::NodeInfoPrx> prx;
    {
        // The duplicate check and the creation share one lock; otherwise two calls with the same
        // name could both pass the check.
        StateLock lock(stateMutex());
        if (services().realNodes)
            return QStringLiteral("the master lists its node programs, not the stand-in's nodes");
        if (services().nodeInfos.contains(name))
            return QStringLiteral("a node named %1 exists already").arg(name);
        prx = createNode(services(), name, maxResources);
    }
    // Emitted after the lock is released, so that slots called directly do not run under it. With
    // no master instance the node is still added, but nobody is told.
    if (master)
        Q_EMIT master->nodeAdded(QString::fromStdString(prx->ice_toString()));
    return QString();
}

QString removePlatformNode(const QString& name)
{
    // Declared outside the locked block so that the node object outlives its removal from the map
    // and is not destroyed under the lock.
    std::shared_ptr<NodeInfoI> info;
    {
        StateLock lock(stateMutex());
        if (services().realNodes)
            return QStringLiteral("the master lists its node programs, not the stand-in's nodes");
        // value() gives a null pointer for an unknown name and, unlike operator[], adds no entry.
        info = services().nodeInfos.value(name);
        if (!info)
            return QStringLiteral("no node named %1").arg(name);
        // Their resources and monitoring would be lost with the node.
        if (!info->definedEntities().isEmpty())
            return QStringLiteral("entities are defined on node %1").arg(name);
        // Taken out of the lists before it is unpublished, so no one can pick up a proxy from them
        // once its object is gone.
        services().nodeInfos.remove(name);
        services().nodeInfoPrxs.remove(name);
    }
    unpublish(QStringLiteral("nodeInfo-") + name);
    unpublish(QStringLiteral("nodeMonitor-") + name);
    // Announced last, when the node is out of the lists and its objects are unpublished. The
    // signal carries the name, whereas nodeAdded carries the proxy as a string.
    if (const auto master = Strovex::MasterI::instance())
        Q_EMIT master->nodeRemoved(name);
    return QString();
}

} // namespace Standin
