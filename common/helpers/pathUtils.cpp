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
