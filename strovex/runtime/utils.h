#pragma once
// Small helpers of the framework: flag words, directory trees, the framework's version.

#include "strovex/strovex_export.h"

#include <QString>

namespace Strovex {

struct VersionInfo;

// Sets `flags` in `word` when `on`, clears them otherwise.
STROVEX_EXPORT void setFlags(int flags, int& word, bool on);

// Removes the directory and everything in it; symbolic links are removed, never
// followed. Stops at the first failure (one warning per level on "strovex.utils");
// what was removed stays removed.
STROVEX_EXPORT bool removeDirectory(const QString& path);

// Copies the tree `source` into the new directory `destination` (which must not exist).
// Symbolic links are copied as links. Stops at the first failure, like
// `removeDirectory`; nothing is undone.
STROVEX_EXPORT bool copyDirectory(const QString& source, const QString& destination);

// The framework's own version record, built on first use; null once it has been
// destroyed at process exit.
STROVEX_EXPORT const VersionInfo* versionInfo();

// A random password of `length` letters and digits from the system's random source,
// without the look-alikes I, O, l, 0 and 1.
STROVEX_EXPORT QString randomPassword(int length = 20);

// The form in which log lines, refusal texts and the GUI show an API key: never the key
// itself.
STROVEX_EXPORT QString maskedApiKey(const QString& key);

} // namespace Strovex
