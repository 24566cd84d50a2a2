#pragma once
// File-name suffix test.

#include "qsmcommon/qsmcommon_export.h"

#include <QString>
#include <QStringList>

// True when `path` ends with "." followed by one of `suffixes`, compared case-sensitively;
// false for an empty list. Pure.
QSMCOMMON_EXPORT bool pathEndsWithAnySuffixes(const QString& path, const QStringList& suffixes);
