#pragma once
// The platform's version record.

#include "qsmcommon/qsmcommon_export.h"

#include <QString>

namespace Strovex {
struct VersionInfo;
}

namespace Qsm {

// The platform's version ("4.6.3"), an empty description and the source revision.
// Read-only; any thread; valid until the process ends.
QSMCOMMON_EXPORT const Strovex::VersionInfo& versionInfo();

// The same record's texts in Qt types, for code that keeps Ice headers out (the GUI).
struct VersionTexts
{
    QString version;
    QString description;
    QString revision;
};
QSMCOMMON_EXPORT VersionTexts versionTexts();

} // namespace Qsm
