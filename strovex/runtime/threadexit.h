#pragma once
// The end of a program's main: threads of Qt's that are still ending.

#include "strovex/strovex_export.h"

namespace Strovex {

// Qt does not join the threads it ends: QThread::wait(), and the thread pool's
// waitForDone() that the application object's destructor calls, return once a thread's
// own work is over, while the thread still runs its thread-exit destructors (Qt's, glib's
// and OpenSSL's per-thread data). Those must be over before the exit handlers destroy the
// same libraries' globals. For the end of main, after the thread pool is done and the
// application object, where the program deletes it, is gone: waits while a thread of
// Qt's ("Thread (pooled)", "QThread", the framework's "Strovex::" classes) or a thread
// that is ending is left. Bounded; false, with a line on standard error, when the time
// ran out.
STROVEX_EXPORT bool awaitEndingQtThreads(int timeoutMs = 5000);

} // namespace Strovex
