#pragma once
// Account names that read alike: what lists and boxes would show the same.

#include "strovex/strovex_export.h"

#include <QString>

namespace Strovex {

// The form two names share when they differ only by case, surrounding white space,
// invisible characters (Unicode's default-ignorable code points) or letters that
// Unicode's confusables table maps to the same skeleton (UTS #39, ICU's spoof checker):
// "admin", "ADMIN", " admin", "admin\u200b", "adm\u0131n" and "\u0430dmin" share one.
// Thread: any.
STROVEX_EXPORT QString accountNameSkeleton(const QString& name);

} // namespace Strovex
