#include "platform/standin/catalog/diskfiles.h"

#include "platform/standin/core/standin.h"

#include "common/types.h"
#include "strovex/filetransferi.h"
#include "strovex/masteri.h"

#include <QFile>
#include <QFileInfo>

namespace Standin {

namespace {
constexpr int transferIdleMs = 60000;
}

QString diskImagePath(const Qsm::Disk& disk)
{
    const QString name = QFileInfo(disk.source).fileName();
    return name.isEmpty() ? QString() : confinedPath(QStringLiteral("disks"), name);
}

std::shared_ptr<Strovex::FileTransferPrx> serveDiskFile(const QString& path, bool upload)
{
    const auto master = Strovex::MasterI::instance();
    if (!master || path.isEmpty())
        return nullptr;
    const auto capabilities = upload ? QFlags<Strovex::FileTransferI::Capability>(Strovex::FileTransferI::CanUpload)
                                     : QFlags<Strovex::FileTransferI::Capability>();
    const auto servant = Strovex::FileTransferI::create(path, master->adapter(), capabilities, transferIdleMs,
                                                        QFileInfo(path).absolutePath());
    auto* raw = servant.get();
    QObject::connect(raw, &Strovex::FileTransferI::transferIsFinished, [raw](bool) { raw->destroy(); });
    QObject::connect(raw, &Strovex::FileTransferI::timeout, [raw] { raw->destroy(); });
    return servant->proxy();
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
