#pragma once
// Qt meta types of the framework's Slice types that travel in queued signals and
// QVariants, under the names that signal signatures spell.

#include "strovex/slice/acltargetMetaTypes.h"
#include "strovex/slice/nodeMetaTypes.h"
#include "strovex/strovex_export.h"

#include <QDataStream>

namespace Strovex {

// Member by member in declaration order: target, subject, rights (a 32-bit count, then
// the ids), hsetid. Reading assigns the record only once all four members were read
// without error.
STROVEX_EXPORT QDataStream& operator<<(QDataStream& stream, const AccessControlList& acl);
STROVEX_EXPORT QDataStream& operator>>(QDataStream& stream, AccessControlList& acl);

// Registers the types with Qt. The library holds one static instance, `_register`, so
// every program that links it has them before main() runs.
class RegisterMetaTypes
{
public:
    RegisterMetaTypes();
};

extern RegisterMetaTypes _register;

} // namespace Strovex
