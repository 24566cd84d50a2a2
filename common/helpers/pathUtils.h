#pragma once
// File-name suffix test.

#include <QString>
#include <QStringList>

// True when `path` ends with "." followed by one of `suffixes`, compared case-sensitively;
// false for an empty list. Pure.
bool pathEndsWithAnySuffixes(const QString& path, const QStringList& suffixes);
