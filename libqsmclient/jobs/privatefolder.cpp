/*
 * Reduces names from elsewhere to a bare file name and prepares folders that only the current user
 * can enter.
 */
#include "libqsmclient/jobs/privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>

#include <unistd.h>

namespace QsmClient {

QString plainFileName(const QString& name)
{
    // System calls end a path at the first NUL, so the file opened would differ from the name
    // checked here.
    if (name.contains(QChar(0)))
        return QString();
    // Keeps what follows the last slash: "a/b.txt" becomes "b.txt", and "a/" becomes empty and is
    // refused.
    const QString base = QFileInfo(name).fileName();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    return base;
}

bool isPlainFileName(const QString& name) { return !name.isEmpty() && plainFileName(name) == name; }

QString privateCacheFolder(const QString& sub)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/') + sub;
}

bool makePrivateFolder(const QString& path, QString* why)
{
    auto refuse = [why, &path](const QString& reason) {
        if (why)
            *why = QObject::tr("%1: %2").arg(path, reason);
        return false;
    };
    if (path.isEmpty())
        return refuse(QObject::tr("no folder"));
    // A planted symlink in place of the folder is refused, never followed.
    const QFileInfo before(path);
    if (before.isSymLink())
        return refuse(QObject::tr("is a symbolic link"));
    if (!QDir().mkpath(path))
        return refuse(QObject::tr("cannot be created"));
    // mkpath also succeeds for a folder that already exists, so type and owner are checked on a
    // fresh QFileInfo before the permissions are changed.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return refuse(QObject::tr("is not a folder"));
    if (info.ownerId() != ::getuid())
        return refuse(QObject::tr("belongs to another user"));
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return refuse(QObject::tr("cannot be made private"));
    return true;
}

} // namespace QsmClient
