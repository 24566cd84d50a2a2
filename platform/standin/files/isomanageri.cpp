/*
 * Keeps a list of image names in step with the files of one folder and serves listing, upload and
 * removal from it. Clients speak in names such as "local:/tools.iso"; _fileOf() turns one into a
 * path on disk and _pathOf() builds the name from a file name. An upload enters the list only once
 * its transfer has ended well, through a callback given to handOutTransfer(), while a removal
 * deletes the file first and the entry after it. The list is guarded by stateMutex(), which is
 * released before a signal goes out.
 */
#include "platform/standin/files/isomanageri.h"

#include "platform/standin/core/standin.h"
#include "platform/standin/files/transfers.h"

#include "common/helpers/logcategory.h"
#include "common/helpers/rightslist.h"
#include "strovex/runtime/loggedtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace Standin {

namespace {

Qsm::ISOUploadError uploadError(const QString& reason)
{
    Qsm::ISOUploadError error;
    error.reason = reason;
    return error;
}

} // namespace

QString IsoManagerI::_pathOf(const QString& fileName)
{
    return QLatin1String(storage) + QStringLiteral(":/") + fileName;
}

// The prefix is "local:/", 7 characters, so "local:/tools.iso" hands "tools.iso" to
// confinedPath(). Callers treat an empty result as a bad name and must test for it before touching
// the disk.
QString IsoManagerI::_fileOf(const QString& mixedPath)
{
    const QString prefix = QLatin1String(storage) + QStringLiteral(":/");
    if (!mixedPath.startsWith(prefix)) {
        return QString();
    }
    return confinedPath(QLatin1String(area), mixedPath.mid(prefix.size()));
}

void IsoManagerI::scan()
{
    const QDir dir(QDir(storageRoot()).filePath(QLatin1String(area)));
    QStringList isos;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        isos.append(_pathOf(name));
    }
    StateLock lock(stateMutex());
    _isos = isos;
}

// Replaces a file of the same name, unlike an upload, and emits no isoAdded.
bool IsoManagerI::add(const QString& fileName, const QByteArray& content)
{
    QFile file(confinedPath(QLatin1String(area), fileName));
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size()) {
        return false;
    }
    _remember(_pathOf(fileName));
    return true;
}

void IsoManagerI::_remember(const QString& path)
{
    StateLock lock(stateMutex());
    if (!_isos.contains(path)) {
        _isos.append(path);
        _isos.sort();
    }
}

void IsoManagerI::_forget(const QString& path)
{
    StateLock lock(stateMutex());
    _isos.removeAll(path);
}

Strovex::StringList IsoManagerI::getIsoStorages(const Ice::Current&) { return {QLatin1String(storage)}; }

Strovex::StringList IsoManagerI::getIsos(const Ice::Current&)
{
    StateLock lock(stateMutex());
    return _isos;
}

std::shared_ptr<Strovex::FileTransferPrx> IsoManagerI::requestIsoUploadProxy(QString mixedPath,
                                                                             const Ice::Current& current)
{
    // The operation declares only ISOUploadError, so a refused right travels as one.
    if (!allowedGlobal(current, RIGHT_ISO_MANAGER_ISO_MANAGE)) {
        throw uploadError(QStringLiteral("Permission denied: ") + RIGHT_ISO_MANAGER_ISO_MANAGE);
    }
    const QString file = _fileOf(mixedPath);
    if (file.isEmpty()) {
        throw uploadError(tr("\"%1\" names no file of an ISO storage").arg(mixedPath));
    }
    {
        StateLock lock(stateMutex());
        // The disk is asked as well because the list lags behind it: a finished upload gets its
        // entry only when the queued callback runs, and until then only the file shows that the
        // name is taken.
        if (_isos.contains(mixedPath) || QFileInfo::exists(file)) {
            throw uploadError(tr("The ISO image %1 already exists").arg(mixedPath));
        }
    }
    QPointer<IsoManagerI> self(this);
    try {
        return handOutTransfer(
            current, file, Strovex::FileTransferI::CanUpload,
            [self, mixedPath, file](bool success) {
                // This runs later from the event loop, so the manager may be gone and the file is
                // looked up again; a name without a file gets no entry.
                if (self && success && QFileInfo(file).isFile()) {
                    self->_remember(mixedPath);
                    Q_EMIT self->isoAdded(mixedPath);
                }
            },
            services().maxIsoUploadBytes);
    } catch (const Strovex::TransferRefused& refused) {
        throw uploadError(refused.reason());
    }
}

bool IsoManagerI::removeIso(QString path, const Ice::Current& current)
{
    if (!allowedGlobal(current, RIGHT_ISO_MANAGER_ISO_MANAGE)) {
        qCWarning(Qsm::masterLogCat).noquote()
            << "Refused to remove" << Strovex::loggedText(path) << ": permission denied";
        return false;
    }
    const QString file = _fileOf(path);
    {
        StateLock lock(stateMutex());
        if (file.isEmpty() || !_isos.contains(path)) {
            return false;
        }
    }
    // Deleting comes before _forget(), so a file that can't be deleted stays listed. When two
    // calls race past the check above, the one that finds no file left returns false and emits
    // nothing.
    if (!QFile::remove(file)) {
        return false;
    }
    _forget(path);
    Q_EMIT isoRemoved(path);
    return true;
}

} // namespace Standin

#include "moc_isomanageri.cpp"
