/*
 * Plain string tests on paths, without shared state: one matches a file-name ending, the other
 * finds the storage a path starts with.
 */
#include "common/helpers/pathUtils.h"

bool pathEndsWithAnySuffixes(const QString& path, const QStringList& suffixes)
{
    for (const QString& suffix : suffixes) {
        if (path.endsWith(QStringLiteral(".%1").arg(suffix), Qt::CaseSensitive)) {
            return true;
        }
    }
    return false;
}

QString storageKeyOf(const QString& path, const QMap<QString, QString>& storages)
{
    // For "a:b/c" the heads tried are "a", then "a:b". Without the separator, section() returns
    // the whole path, so a bare storage name matches too.
    for (const QChar separator : {QLatin1Char(':'), QLatin1Char('/')}) {
        const QString head = path.section(separator, 0, 0);
        if (storages.contains(head))
            return head;
        // Keys were tried first, so a key wins over an equal shown name.
        for (auto it = storages.cbegin(); it != storages.cend(); ++it) {
            if (it.value() == head)
                return it.key();
        }
    }
    return QString();
}
