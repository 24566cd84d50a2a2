#pragma once
// What went wrong in a remote call, as a user reads it.

#include "rimefold/rimefold_export.h"

#include <QString>

#include <exception>

namespace Rimefold {

// The reason a peer or Ice gave for a failed call, in a sentence without source
// positions: a peer's report of a request it could not read or handle (which Ice sends
// as an unknown local exception), an answer this side could not read, or the name of
// any other Ice error. Empty for an error that is not Ice's.
RIMEFOLD_EXPORT QString failureText(const std::exception& error);

} // namespace Rimefold
