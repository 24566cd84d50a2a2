#include "strovex/runtime/utils.h"
#include "strovex/runtime/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>

#include <unistd.h>

namespace Strovex {

namespace {

QFileInfoList entries(const QString& path)
{
    return QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Unsorted);
}

void warn(const QString& text) { qCWarning(utilsLogCat, "%s", qUtf8Printable(text)); }

// Recreates the link with its own target text, relative or not, so it points where the
// original did whether or not that target exists.
bool copySymbolicLink(const QString& link, const QString& target)
{
    const QByteArray linkPath = QFile::encodeName(link);
    QByteArray content(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink(linkPath.constData(), content.data(), size_t(content.size()));
        if (length < 0)
            return false;
        if (length < content.size()) {
            content.truncate(int(length));
            break;
        }
        content.resize(content.size() * 2);
    }
    return ::symlink(content.constData(), QFile::encodeName(target).constData()) == 0;
}

} // namespace

void setFlags(int flags, int& word, bool on)
{
    if (on)
        word |= flags;
    else
        word &= ~flags;
}

bool removeDirectory(const QString& path)
{
    QDir dir(path);
    const QFileInfoList list = entries(path);
    for (const QFileInfo& entry : list) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink()) {
            if (!removeDirectory(entryPath)) {
                warn(QObject::tr("Unable to remove directory \"%1\"").arg(entryPath));
                return false;
            }
        } else if (!dir.remove(entryPath)) {
            warn(QObject::tr("Unable to remove file \"%1\"").arg(entryPath));
            return false;
        }
    }
    return dir.rmdir(dir.absolutePath());
}

bool copyDirectory(const QString& source, const QString& destination)
{
    if (!QDir().mkdir(destination)) {
        warn(QObject::tr("Unable to create directory \"%1\"").arg(destination));
        return false;
    }
    const QFileInfoList list = entries(source);
    for (const QFileInfo& entry : list) {
        const QString entryPath = entry.absoluteFilePath();
        const QString target = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            // A link to a directory or a dangling link cannot go through QFile::copy,
            // and a link to a file would become a copy of that file.
            if (!copySymbolicLink(entryPath, target)) {
                warn(QObject::tr("Unable to copy file \"%1\" to \"%2\"").arg(entryPath, target));
                return false;
            }
        } else if (entry.isDir()) {
            if (!copyDirectory(entryPath, target)) {
                warn(QObject::tr("Unable to copy directory \"%1\"").arg(entryPath));
                return false;
            }
        } else if (!QFile::copy(entryPath, target)) {
            warn(QObject::tr("Unable to copy file \"%1\" to \"%2\"").arg(entryPath, target));
            return false;
        }
    }
    return true;
}

QString randomPassword(int length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < length; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

QString maskedApiKey(const QString& key)
{
    // Four characters of a 36-character random key say which key it was, not what it is.
    if (key.size() < 16)
        return QStringLiteral("****");
    return key.left(4) + QStringLiteral("****");
}

} // namespace Strovex
