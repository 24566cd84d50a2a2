#pragma once
// Disk images of the stand-in's domain entries: files under the stand-in's "disks"
// storage, handed out through the framework's file transfers.

#include "strovex/transfer/filetransferi.h"

#include <QString>

#include <functional>
#include <memory>

namespace Qsm {
struct Disk;
}

namespace Strovex {
class FileTransferPrx;
}

namespace Standin {

// The image file of a disk: its source's file name under storageRoot()/disks; empty
// when the source has no plain file name.
QString diskImagePath(const Qsm::Disk& disk);
// A file transfer of `path` handed out as every stand-in transfer is (handOutTransfer),
// for download or (with `upload`) for upload; null without a master. `finished(success)`
// runs in the main thread when the transfer ends.
std::shared_ptr<Strovex::FileTransferPrx> serveDiskFile(const Ice::Current& current, const QString& path, bool upload,
                                                        std::function<void(bool)> finished = {});
// The virtual size in bytes of the disk image at `path` as `qemu-img info` reads it; -1
// when it cannot be read.
long long diskImageVirtualSize(const QString& path);
// Makes a new, empty image of `format` with a virtual size of `bytes` at `path` (qemu-img;
// a sparse file without it). False when nothing could be written.
bool createDiskImage(const QString& path, const QString& format, long long bytes);
// Writes `size` bytes of filler into the image of `disk` unless the file exists.
void ensureDiskImage(const Qsm::Disk& disk, long long size);

} // namespace Standin
