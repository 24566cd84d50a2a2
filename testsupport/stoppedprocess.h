#pragma once
// Whether a process stopped by SIGSTOP has really stopped: the signal is taken by each
// thread on its own way back to user space, after kill() has returned.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace TestSupport {

// Whether every thread of `pid` is stopped.
inline bool allThreadsStopped(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (comm) state ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const int at = line.lastIndexOf(')');
        if (at < 0 || line.mid(at + 2, 1) != "T")
            return false;
    }
    return !ids.isEmpty();
}

} // namespace TestSupport
