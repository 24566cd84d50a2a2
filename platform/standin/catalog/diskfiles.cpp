#include "platform/standin/catalog/diskfiles.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/files/transfers.h"

#include "common/slice/services/types.h"

#include <QFile>
#include <QFileInfo>

namespace Standin {

QString diskImagePath(const Qsm::Disk& disk)
{
    const QString name = QFileInfo(disk.source).fileName();
    return name.isEmpty() ? QString() : confinedPath(QStringLiteral("disks"), name);
}

std::shared_ptr<Strovex::FileTransferPrx> serveDiskFile(const QString& path, bool upload)
{
    // Handed out like every other transfer of the stand-in: behind the call gate.
    return handOutTransfer(path,
                           upload ? Strovex::FileTransferI::Capabilities(Strovex::FileTransferI::CanUpload)
                                  : Strovex::FileTransferI::Capabilities());
}

void ensureDiskImage(const Qsm::Disk& disk, long long size)
{
    const QString path = diskImagePath(disk);
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray block(4096, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + 7);
    for (long long written = 0; written < size; written += block.size())
        file.write(block.constData(), int(std::min<long long>(block.size(), size - written)));
}

} // namespace Standin
