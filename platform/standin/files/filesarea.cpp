// The files area of the stand-in: custom graphics, ISO images, client packages and the
// platform's nodes.
#include "platform/standin/core/standin.h"
#include "platform/standin/files/customresourcemanageri.h"
#include "platform/standin/files/isomanageri.h"
#include "platform/standin/files/nodeinfoi.h"
#include "platform/standin/files/seedfiles.h"
#include "platform/standin/files/transfers.h"

#include "common/helpers/logcategory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace Standin {

namespace {

constexpr const char* clientArea = "clients";

QString clientPackage(Qsm::ClientType type)
{
    return type == Qsm::ClientType::Windows ? QStringLiteral("corvanel-client-windows.txt")
                                            : QStringLiteral("corvanel-client-linux.txt");
}

std::shared_ptr<Strovex::FileTransferPrx> downloadClient(Qsm::ClientType type, const Ice::Current&)
{
    const QString path = confinedPath(QLatin1String(clientArea), clientPackage(type));
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        Qsm::QsmError error;
        error.reason = QStringLiteral("No client package for this system");
        throw error;
    }
    return handOutTransfer(path, {});
}

// Pushes one round of monitoring samples per node every second.
QTimer* sampler = nullptr;

void initFiles(Services& s)
{
    s.customResources = std::make_shared<CustomResourceManagerI>();
    s.customResourcesPrx = publish<Qsm::CustomResourceManagerPrx>(s.customResources, QStringLiteral("customResources"));
    s.isoManager = std::make_shared<IsoManagerI>();
    s.isoManagerPrx = publish<Qsm::IsoManagerPrx>(s.isoManager, QStringLiteral("isoManager"));

    const QMap<QString, Qsm::Resource> nodes{{QStringLiteral("node1"), Qsm::Resource{32, 131072}},
                                             {QStringLiteral("node2"), Qsm::Resource{16, 65536}}};
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        auto info = std::make_shared<NodeInfoI>(it.key(), it.value());
        auto monitor = std::make_shared<NodeMonitorI>();
        info->setMonitor(monitor, publish<Qsm::NodeMonitorPrx>(monitor, QStringLiteral("nodeMonitor-") + it.key()));
        s.nodeInfos.insert(it.key(), info);
        s.nodeInfoPrxs.insert(it.key(), publish<Qsm::NodeInfoPrx>(info, QStringLiteral("nodeInfo-") + it.key()));
    }
    s.downloadClient = &downloadClient;

    delete sampler;
    sampler = new QTimer(QCoreApplication::instance());
    sampler->setInterval(1000);
    QObject::connect(sampler, &QTimer::timeout, [] {
        static long long round = 0;
        ++round;
        for (const auto& info : services().nodeInfos) {
            info->monitor()->sample(info->definedEntities(), round);
        }
    });
    sampler->start();
}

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
        if (!package.exists() && package.open(QIODevice::WriteOnly)) {
            package.write(seedClientPackage(type == Qsm::ClientType::Windows ? "Windows" : "Linux"));
        }
    }
}

Standin::AreaRegistrar registrar{Area{"files", 40, &initFiles, &seedFiles}};

} // namespace

} // namespace Standin
