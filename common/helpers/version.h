#pragma once
// The platform's version record.

#include <QString>

namespace Strovex {
struct VersionInfo;
}

namespace Qsm {

// The platform's version ("4.6.3"), an empty description and the source revision.
// Read-only; any thread; valid until the process ends.
const Strovex::VersionInfo& versionInfo();

// The same record's texts in Qt types, for code that keeps Ice headers out (the GUI).
struct VersionTexts
{
    QString version;
    QString description;
    QString revision;
};
VersionTexts versionTexts();

} // namespace Qsm
