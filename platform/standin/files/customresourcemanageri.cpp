/*
 * Serves the custom graphics through file transfers and keeps the list of their keys in step with
 * the disk. A request passes the rights check, the path check and the existence check before a
 * transfer is handed out. The transfer's callbacks later change the key list and emit the signals,
 * so handing out an upload or a deletion changes nothing by itself. The list is read and written
 * under the state lock, while file sizes are looked up without it.
 */
#include "platform/standin/files/customresourcemanageri.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/files/transfers.h"

#include "common/helpers/rightslist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace Standin {

namespace {

Qsm::ResourceAccessError accessError(const QString& reason)
{
    Qsm::ResourceAccessError error;
    error.reason = reason;
    return error;
}

} // namespace

void CustomResourceManagerI::scan()
{
    // The folder is read before the lock is taken, so slow storage does not hold up other users of
    // the state. The result replaces the whole list.
    const QDir dir(QDir(storageRoot()).filePath(QLatin1String(area)));
    const QStringList files = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    StateLock lock(stateMutex());
    _keys = files;
}

bool CustomResourceManagerI::add(const QString& key, const QByteArray& content)
{
    QFile file(confinedPath(QLatin1String(area), key));
    // An empty path means the key was not accepted as a name inside the area. The key is listed
    // only after write() has taken the whole content.
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size()) {
        return false;
    }
    // _remember() takes the same lock again, so this nesting relies on a recursive mutex.
    StateLock lock(stateMutex());
    _remember(key);
    return true;
}

// Returns the smaller of the room left in the total and the limit for one file. With a total of
// 100 MB, 97 MB in other files and 5 MB allowed per file, an upload may write 3 MB. The file being
// replaced is left out of the sum, since its space is given back, and a replacement skips the
// count check because the number of keys does not grow.
qint64 CustomResourceManagerI::_uploadRoom(const QString& key, bool replaces) const
{
    // Every client mirrors all of them at login: their number, each one's size and their
    // sum are bounded. Uploads running at once may each take the room left.
    const auto& bounds = services();
    QStringList keys;
    {
        StateLock lock(stateMutex());
        // Works on a copy so that the size lookups below run without the lock. A listed file that
        // is gone from the disk counts as 0 bytes.
        keys = _keys;
    }
    if (!replaces && keys.size() >= bounds.maxCustomResources)
        throw accessError(tr("The master keeps at most %1 custom resources; delete one before adding \"%2\".")
                              .arg(bounds.maxCustomResources)
                              .arg(key));
    qint64 others = 0;
    for (const QString& other : keys) {
        if (other != key)
            others += QFileInfo(confinedPath(QLatin1String(area), other)).size();
    }
    const qint64 room = bounds.maxCustomResourcesTotalBytes - others;
    if (room <= 0)
        throw accessError(tr("The custom resources take the %1 MB the master keeps of them; delete some before "
                             "adding \"%2\".")
                              .arg(bounds.maxCustomResourcesTotalBytes / (1024 * 1024))
                              .arg(key));
    return qMin(room, bounds.maxCustomResourceBytes);
}

void CustomResourceManagerI::_remember(const QString& key)
{
    StateLock lock(stateMutex());
    // A finished upload may have replaced a listed file, so the key can be there already.
    if (!_keys.contains(key)) {
        _keys.append(key);
        _keys.sort();
    }
}

void CustomResourceManagerI::_forget(const QString& key)
{
    StateLock lock(stateMutex());
    _keys.removeAll(key);
}

Strovex::StringList CustomResourceManagerI::getResourceKeys(const Ice::Current&)
{
    StateLock lock(stateMutex());
    return _keys;
}

std::shared_ptr<Strovex::FileTransferPrx> CustomResourceManagerI::getResourceProxy(QString key,
                                                                                   Qsm::ResourceProxyType type,
                                                                                   const Ice::Current& current)
{
    // Checked before the key is looked at, for every type other than a download.
    if (type != Qsm::ResourceProxyType::Download) {
        requireGlobalRight(current, RIGHT_CUSTOM_RESOURCES_MANAGE);
    }
    const QString path = confinedPath(QLatin1String(area), key);
    if (path.isEmpty()) {
        throw accessError(tr("\"%1\" is not a resource name").arg(key));
    }
    bool exists;
    {
        StateLock lock(stateMutex());
        exists = _keys.contains(key);
    }
    // A resource must be both listed and on the disk. A file copied into the folder by hand is not
    // served until scan() lists it.
    exists = exists && QFileInfo(path).isFile();
    // The callbacks may run after this object is gone; the pointer is null by then and they do
    // nothing.
    QPointer<CustomResourceManagerI> self(this);
    try {
        switch (type) {
        case Qsm::ResourceProxyType::Download:
            if (!exists) {
                throw accessError(tr("There is no resource \"%1\"").arg(key));
            }
            return handOutTransfer(current, path, {});
        case Qsm::ResourceProxyType::Upload:
            return handOutTransfer(
                current, path, Strovex::FileTransferI::CanUpload,
                [self, key, path](bool success) {
                    // The signal needs the file in place as well as a reported success.
                    if (self && success && QFileInfo(path).isFile())
                        Q_EMIT self->resourceAdded(key);
                },
                _uploadRoom(key, exists),
                // Listed before the upload's end is answered: the room the next upload
                // gets counts this file.
                [self, key, path](bool success) {
                    if (self && success && QFileInfo(path).isFile())
                        self->_remember(key);
                });
        case Qsm::ResourceProxyType::Delete:
            if (!exists) {
                throw accessError(tr("There is no resource \"%1\"").arg(key));
            }
            // The success flag is ignored: what counts is whether the file is gone. While it still
            // exists the key stays listed and no signal is sent.
            return handOutTransfer(current, path, Strovex::FileTransferI::CanRemove, [self, key, path](bool) {
                if (self && !QFileInfo::exists(path)) {
                    self->_forget(key);
                    Q_EMIT self->resourceDeleted(key);
                }
            });
        }
    } catch (const Strovex::TransferRefused& refused) {
        // Clients get the same error type here as for the refusals above.
        throw accessError(refused.reason());
    }
    // Reached only by a value outside the three cases, as each of them returns or throws.
    throw accessError(tr("Unknown transfer kind"));
}

} // namespace Standin

#include "moc_customresourcemanageri.cpp"
