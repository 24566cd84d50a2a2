/*
 * Locates, serves, measures and creates the image files behind domain disks. Image formats are
 * left to the external qemu-img program, and the calling thread waits up to 30 seconds for it to
 * finish. Without a usable result from it, measuring gives -1 and creating falls back to a plain
 * file.
 */
#include "platform/standin/catalog/diskfiles.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/files/transfers.h"

#include "common/slice/services/types.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>

namespace Standin {

// Only the last part of the source counts: "/images/a.img" gives "a.img" under disks, and a source
// that ends in a slash gives an empty path.
QString diskImagePath(const Qsm::Disk& disk)
{
    const QString name = QFileInfo(disk.source).fileName();
    return name.isEmpty() ? QString() : confinedPath(QStringLiteral("disks"), name);
}

std::shared_ptr<Strovex::FileTransferPrx> serveDiskFile(const Ice::Current& current, const QString& path, bool upload,
                                                        std::function<void(bool)> finished)
{
    // Handed out like every other transfer of the stand-in: behind the call gate.
    return handOutTransfer(current, path,
                           upload ? Strovex::FileTransferI::Capabilities(Strovex::FileTransferI::CanUpload)
                                  : Strovex::FileTransferI::Capabilities(),
                           std::move(finished));
}

long long diskImageVirtualSize(const QString& path)
{
    const QString qemuImg = QStandardPaths::findExecutable(QStringLiteral("qemu-img"));
    if (qemuImg.isEmpty())
        return -1;
    QProcess info;
    info.start(qemuImg, {QStringLiteral("info"), QStringLiteral("--output=json"), path});
    if (!info.waitForFinished(30000) || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0)
        return -1;
    // Broken JSON or a missing key ends as an undefined value and not as an exception, so the
    // number test below covers both.
    const QJsonValue size
        = QJsonDocument::fromJson(info.readAllStandardOutput()).object().value(QStringLiteral("virtual-size"));
    return size.isDouble() ? static_cast<long long>(size.toDouble()) : -1;
}

bool createDiskImage(const QString& path, const QString& format, long long bytes)
{
    if (path.isEmpty() || bytes <= 0)
        return false;
    const QString qemuImg = QStandardPaths::findExecutable(QStringLiteral("qemu-img"));
    if (!qemuImg.isEmpty()) {
        QProcess create;
        create.start(qemuImg,
                     {QStringLiteral("create"), QStringLiteral("-q"), QStringLiteral("-f"), format, path,
                      QString::number(bytes)});
        if (create.waitForFinished(30000) && create.exitStatus() == QProcess::NormalExit && create.exitCode() == 0)
            return true;
        // A failed run may leave part of a file behind, so it is cleared before the plain file is
        // tried.
        QFile::remove(path);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.resize(bytes))
        return true;
    file.remove();
    return false;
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
    // Gives 7, 38, 69 and so on, so the filler is not a run of zeros.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + 7);
    // The last block is cut to fit: a size of 10000 is written as 4096, 4096 and 1808 bytes. A
    // size of 0 leaves an empty file.
    for (long long written = 0; written < size; written += block.size())
        file.write(block.constData(), int(std::min<long long>(block.size(), size - written)));
}

} // namespace Standin
