#pragma once
// File-name suffix test; the storage key of an entry path.

#include "qsmcommon/qsmcommon_export.h"

#include <QMap>
#include <QString>
#include <QStringList>

// True when `path` ends with "." followed by one of `suffixes`, compared case-sensitively;
// false for an empty list. Pure.
QSMCOMMON_EXPORT bool pathEndsWithAnySuffixes(const QString& path, const QStringList& suffixes);

// The storage key of an entry path "<storage>:<rest>" (or the older "<storage>/<rest>"):
// the text before the separator, as a key of `storages` (key to shown name) or as a shown
// name. Empty when no storage matches.
QSMCOMMON_EXPORT QString storageKeyOf(const QString& path, const QMap<QString, QString>& storages);
