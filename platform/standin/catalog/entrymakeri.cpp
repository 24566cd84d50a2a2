#include "platform/standin/catalog/entrymakeri.h"

#include "platform/standin/catalog/diskfiles.h"
#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/files/transfers.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/domainentry.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>

namespace Standin {

namespace {
// The largest disk the wizard may ask for: its bytes stay far inside a long long.
constexpr long long maxNewDiskGigabytes = 64 * 1024;
} // namespace

Qsm::FileTransferList EntryMakerI::createEntry(std::shared_ptr<Qsm::Entry> newEntry, const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_ENTITY_CREATE);
    const auto catalog = services().entityCatalog;
    auto entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(newEntry);
    if (!entry || !catalog)
        throw Qsm::QsmError(QStringLiteral("Only entity entries are created here"));
    if (entry->shortName.trimmed().isEmpty())
        throw Qsm::QsmError(QStringLiteral("A new entry needs a name"));
    const QString cards = refusedNetcards(entry, "createEntry");
    if (!cards.isEmpty())
        throw Qsm::QsmError(cards);
    entry = std::static_pointer_cast<Qsm::EntityEntry>(entry->ice_clone());

    // Images to upload are stored under names of the master's choosing: the client's
    // source is a path on the client's machine and says nothing about where to write.
    // A disk the wizard asks for (a file disk without an image yet) gets a new image of
    // the gigabytes it asks for, also under a name of the master's choosing.
    QStringList uploads;
    QList<int> uploadDisks;
    QStringList created;
    const auto removeCreated = [&created] {
        for (const QString& path : qAsConst(created))
            QFile::remove(path);
    };
    if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry)) {
        const QString stem = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (int i = 0; i < domain->disks.size(); ++i) {
            Qsm::Disk& disk = domain->disks[i];
            const bool upload = disk.type == QLatin1String("upload");
            const bool toCreate = disk.type == QLatin1String("file") && disk.device == QLatin1String("disk")
                && !QFileInfo::exists(diskImagePath(disk));
            if (!upload && !toCreate)
                continue;
            const bool plainFormat = disk.format.contains(QRegularExpression(QStringLiteral("^[A-Za-z0-9]+$")));
            const QString suffix = plainFormat ? disk.format : QStringLiteral("img");
            disk.source = QStringLiteral("%1-%2.%3").arg(stem).arg(i).arg(suffix);
            disk.type = QStringLiteral("file");
            if (upload) {
                uploads << diskImagePath(disk);
                uploadDisks << i;
                continue;
            }
            if (disk.size <= 0 || disk.size > maxNewDiskGigabytes) {
                removeCreated();
                throw Qsm::QsmError(
                    QStringLiteral("A new disk is 1 to %1 GB, not %2").arg(maxNewDiskGigabytes).arg(disk.size));
            }
            if (!plainFormat)
                disk.format = QStringLiteral("raw");
            const QString path = diskImagePath(disk);
            const long long virtualBytes = disk.size * 1024 * 1024 * 1024;
            if (!createDiskImage(path, disk.format, virtualBytes)) {
                removeCreated();
                throw Qsm::QsmError(QStringLiteral("No disk image could be made for '%1'").arg(disk.target));
            }
            created << path;
            disk.size = QFileInfo(path).size();
            disk.virtualSize = virtualBytes;
        }
    }

    // The transfers first: when one is refused, no entry was made that waits for images
    // that never come.
    const auto madeId = std::make_shared<std::atomic<long long>>(0);
    Qsm::FileTransferList transfers;
    const auto withdraw = [&transfers, &removeCreated] {
        for (const auto& transfer : transfers)
            withdrawTransfer(transfer);
        removeCreated();
    };
    for (int u = 0; u < uploads.size(); ++u) {
        const QString path = uploads.at(u);
        // Once the image is in, the disk's size is the image's: a new qcow2 holds far
        // fewer bytes than its disk.
        std::shared_ptr<Strovex::FileTransferPrx> transfer;
        try {
            transfer = serveDiskFile(
                current, path, true,
                [weak = std::weak_ptr<EntityCatalogI>(catalog), madeId, disk = uploadDisks.at(u), path](bool success) {
                    const auto catalog = weak.lock();
                    if (!success || !catalog)
                        return;
                    const long long size = diskImageVirtualSize(path);
                    const auto stored = std::dynamic_pointer_cast<Qsm::DomainEntry>(catalog->entityEntry(*madeId));
                    if (size < 0 || !stored || disk >= stored->disks.size())
                        return;
                    stored->disks[disk].size = size;
                    catalog->updateEntityEntryInternal(stored);
                });
        } catch (const Strovex::TransferRefused& refused) {
            withdraw();
            throw Qsm::QsmError(refused.reason());
        }
        if (!transfer) {
            withdraw();
            throw Qsm::QsmError(QStringLiteral("No upload possible for '%1'").arg(QFileInfo(path).fileName()));
        }
        transfers.append(transfer);
    }

    const long long id = catalog->addEntityEntry(entry, entry->parentID);
    if (!id) {
        withdraw();
        throw Qsm::QsmError(QStringLiteral("No folder %1").arg(entry->parentID));
    }
    *madeId = id;
    catalog->grantCreator(current, catalog->entityEntry(id));
    return transfers;
}

} // namespace Standin
