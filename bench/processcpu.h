#pragma once
// CPU time of this process and of the programs it started (router, master), read from
// /proc: where the CPU of a load through router and master goes, whatever the wall time
// a loaded machine gives it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

#include <unistd.h>

namespace BenchCpu {

// CPU milliseconds so far (user + system) by program name: "self" for this process, the
// command name for each running child. Children of the same name add up.
inline std::map<std::string, double> byProgram()
{
    std::map<std::string, double> cpu;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const qint64 self = getpid();
    // This process and its children only, from each thread's list of the children it
    // started: no scan of every process on the machine per sample.
    QList<qint64> pids{self};
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            bool isPid = false;
            const qint64 pid = child.trimmed().toLongLong(&isPid);
            if (isPid)
                pids << pid;
        }
    }
    for (const qint64 pid : pids) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray stat = file.readAll();
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // After the name: state, ppid, ..., utime and stime are the 12th and 13th.
        if (fields.size() < 13)
            continue;
        if (pid != self && fields[1].toLongLong() != self)
            continue;
        const std::string name = pid == self ? "self" : stat.mid(open + 1, close - open - 1).toStdString();
        cpu[name] += (fields[11].toDouble() + fields[12].toDouble()) * msPerTick;
    }
    return cpu;
}

// What each program spent between two readings of byProgram().
inline std::map<std::string, double> spent(const std::map<std::string, double>& before,
                                           const std::map<std::string, double>& after)
{
    std::map<std::string, double> result;
    for (const auto& [name, ms] : after) {
        const auto it = before.find(name);
        result[name] = ms - (it == before.end() ? 0.0 : it->second);
    }
    return result;
}

// The role of a program that byProgram() names: "client" for this process, "router",
// "master", else the program's own name.
inline const char* role(const std::string& program)
{
    if (program == "self")
        return "client";
    if (program == "glacier2router")
        return "router";
    if (program.rfind("corvanel-master", 0) == 0)
        return "master";
    return program.c_str();
}

} // namespace BenchCpu
