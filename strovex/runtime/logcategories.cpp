/*
 * Each macro defines a function returning one static category object; qCDebug and its relatives
 * take the function's name, while filter rules match the string beside it.
 */
#include "strovex/runtime/logcategories.h"

namespace Strovex {

Q_LOGGING_CATEGORY(aclLogCat, "strovex.acl")
Q_LOGGING_CATEGORY(appLogCat, "strovex.app")
Q_LOGGING_CATEGORY(dbLogCat, "strovex.db")
Q_LOGGING_CATEGORY(fileTransferLogcat, "strovex.filetransfer")
Q_LOGGING_CATEGORY(masterLogCat, "strovex.master")
Q_LOGGING_CATEGORY(nodeLogCat, "strovex.node")
Q_LOGGING_CATEGORY(sessionLogCat, "strovex.session")
Q_LOGGING_CATEGORY(usersLogCat, "strovex.users")
Q_LOGGING_CATEGORY(utilsLogCat, "strovex.utils")
Q_LOGGING_CATEGORY(iceLogCat, "ice")

} // namespace Strovex
