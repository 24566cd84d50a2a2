#pragma once
// The framework's logging categories. Each is created on first use with Qt's defaults;
// filter rules (the "LogFilter" setting) switch their message types on and off.

#include <QLoggingCategory>

namespace Strovex {

Q_DECLARE_LOGGING_CATEGORY(aclLogCat)          // "strovex.acl"
Q_DECLARE_LOGGING_CATEGORY(appLogCat)          // "strovex.app"
Q_DECLARE_LOGGING_CATEGORY(dbLogCat)           // "strovex.db"
Q_DECLARE_LOGGING_CATEGORY(fileTransferLogcat) // "strovex.filetransfer"
Q_DECLARE_LOGGING_CATEGORY(masterLogCat)       // "strovex.master"
Q_DECLARE_LOGGING_CATEGORY(nodeLogCat)         // "strovex.node"
Q_DECLARE_LOGGING_CATEGORY(sessionLogCat)      // "strovex.session"
Q_DECLARE_LOGGING_CATEGORY(usersLogCat)        // "strovex.users"
Q_DECLARE_LOGGING_CATEGORY(utilsLogCat)        // "strovex.utils"
Q_DECLARE_LOGGING_CATEGORY(iceLogCat)          // "ice": the Ice run time's own messages

} // namespace Strovex
