#pragma once
// Where the client keeps files it fetches for the user: folders private to the user
// (mode 0700, owned by them), and names from the master reduced to plain file names.

#include "qsmclient/qsmclient_export.h"

#include <QString>

namespace QsmClient {

// The last component of `name` ("../x" gives "x", "a/b" gives "b"); empty when nothing
// usable is left ("", ".", "..", a trailing separator, a NUL character). Never a path.
QSMCLIENT_EXPORT QString plainFileName(const QString& name);

// True when `name` is already a plain file name (plainFileName(name) == name).
bool isPlainFileName(const QString& name);

// The user's private cache folder `sub` (under QStandardPaths::CacheLocation), without
// creating it; needs the application names set.
QSMCLIENT_EXPORT QString privateCacheFolder(const QString& sub);

// Creates `path` with its missing parents and makes it private: mode 0700, owned by the
// current user. Refuses (false, with the reason in `why`) a folder that is a symlink, no
// folder, owned by someone else or cannot be made private.
QSMCLIENT_EXPORT bool makePrivateFolder(const QString& path, QString* why = nullptr);

} // namespace QsmClient
