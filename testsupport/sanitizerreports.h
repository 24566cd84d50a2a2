#pragma once
// Sanitizer reports fail the test whose process (or a child of it) wrote them. Under
// scripts/test --sanitize=..., CORVANEL_SANITIZER_REPORTS names the run's report folder:
// each test process writes its reports, and has its children (master, nodes, helpers)
// write theirs, into a folder of its own there. Before the process ends, its main waits
// for a report still being written (a thread faulting while the tests return: the process
// would otherwise end before the report, with exit status 0) and fails when there is any.
// A report this process's own threads begin later, while static objects and exit handlers
// run, holds the end too: the sanitizer tells us as it begins one, and an exit handler
// waits for it and ends the process with status 1. Without the variable, nothing changes.

#include "testsupport/gldriver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define CORVANEL_SANITIZER_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define CORVANEL_SANITIZER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANEL_SANITIZER_TSAN 1
#elif __has_feature(address_sanitizer)
#define CORVANEL_SANITIZER_ASAN 1
#endif
#endif

#if defined(CORVANEL_SANITIZER_TSAN)
#define CORVANEL_SANITIZER_KIND "tsan"
#elif defined(CORVANEL_SANITIZER_ASAN)
#define CORVANEL_SANITIZER_KIND "asan"
#include <sanitizer/asan_interface.h>
#endif

#ifdef CORVANEL_SANITIZER_KIND
#include <sanitizer/common_interface_defs.h>
#endif

namespace TestSupport {

namespace SanitizerReportsDetail {

inline QByteArray& ownFolder()
{
    static QByteArray folder;
    return folder;
}

// Reports this process's threads began and, for AddressSanitizer, finished. Constant
// initialised: a report may begin while static objects are made or destroyed.
inline std::atomic<int> reportsBegun{0};
inline std::atomic<int> reportsFinished{0};

// The sanitizer calls these on the faulting thread with its own locks held: no
// allocation, no lock.
inline void reportBegins() { reportsBegun.fetch_add(1); }
inline void reportFinished(const char*) { reportsFinished.fetch_add(1); }

// ThreadSanitizer has no hook at a report's end: a report is whole once this process's
// own files hold a summary for each one begun.
inline int reportsWhole()
{
#if defined(CORVANEL_SANITIZER_ASAN)
    return reportsFinished.load();
#elif defined(CORVANEL_SANITIZER_TSAN)
    // Plain system calls: this also runs from an exit handler, after Qt's statics went.
    DIR* dir = opendir(ownFolder().constData());
    if (!dir)
        return 0;
    char own[32];
    const int ownLength = std::snprintf(own, sizeof own, ".%d", int(getpid()));
    const char summary[] = "SUMMARY: ThreadSanitizer";
    int whole = 0;
    while (const dirent* entry = readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < size_t(ownLength) || std::strcmp(entry->d_name + length - ownLength, own) != 0)
            continue;
        const std::string path = std::string(ownFolder().constData()) + '/' + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const std::string report = text.str();
        for (size_t at = report.find(summary); at != std::string::npos; at = report.find(summary, at + 1))
            ++whole;
    }
    closedir(dir);
    return whole;
#else
    return 0;
#endif
}

// Waits, at most a minute, until every report this process began is written whole; with
// halt_on_error the sanitizer ends the process itself then, with its report whole. False
// when one was begun.
inline bool awaitOwnReports()
{
    if (reportsBegun.load() == 0)
        return true;
    const QDeadlineTimer deadline(60000);
    while (reportsWhole() < reportsBegun.load()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "awaiting this process's sanitizer report: not written whole within 60 s\n");
            break;
        }
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The last exit handler of those registered once main began: a report begun after the
// main's own check fails the process too.
inline void awaitOwnReportsAtExit()
{
    if (awaitOwnReports())
        return;
    std::fprintf(stderr, "sanitizer report from this test while it ended\n");
    std::fflush(nullptr);
    _exit(1);
}

} // namespace SanitizerReportsDetail

// First thing in a test main.
inline void routeSanitizerReports(const char* argv0)
{
    keepGlDriverLoaded();
#ifdef CORVANEL_SANITIZER_KIND
    const QByteArray reports = qgetenv("CORVANEL_SANITIZER_REPORTS");
    if (reports.isEmpty())
        return;
    QByteArray name(argv0);
    name = name.mid(name.lastIndexOf('/') + 1);
    const QByteArray folder = reports + '/' + name + '.' + QByteArray::number(QCoreApplication::applicationPid());
    if (!QDir().mkpath(QString::fromLocal8Bit(folder)))
        return;
    SanitizerReportsDetail::ownFolder() = folder;
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const QByteArray kind = QByteArray(variable).left(4).toLower();
        // The later of two settings counts: the children's reports go here too.
        qputenv(variable, qgetenv(variable) + " log_path=" + folder + '/' + kind);
    }
    __sanitizer_set_report_path((folder + "/" CORVANEL_SANITIZER_KIND).constData());
#if defined(CORVANEL_SANITIZER_ASAN)
    __asan_set_error_report_callback(&SanitizerReportsDetail::reportFinished);
#endif
    std::atexit(&SanitizerReportsDetail::awaitOwnReportsAtExit);
#else
    (void)argv0;
#endif
}

// The tests' result, or 1 when this process or a child wrote a sanitizer report: called
// before the main returns or ends the process.
inline int withSanitizerReports(int result)
{
    const QByteArray& folder = SanitizerReportsDetail::ownFolder();
    if (folder.isEmpty())
        return result;
    const bool ownClean = SanitizerReportsDetail::awaitOwnReports();
    const QDir dir(QString::fromLocal8Bit(folder));
    QStringList reports;
    for (const QString& entry : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        if (!text.contains("ERROR: AddressSanitizer") && !text.contains("WARNING: ThreadSanitizer"))
            continue;
        reports << file.fileName();
        // A report still being written ends with its summary; the sanitizer then ends
        // the process itself (halt_on_error) with its report whole.
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            file.seek(0);
            if (file.readAll().contains("SUMMARY: "))
                break;
            QThread::msleep(20);
        }
    }
    if (reports.isEmpty() && ownClean)
        return result;
    std::fprintf(stderr, "sanitizer reports from this test: %s\n", qPrintable(reports.join(QStringLiteral(", "))));
    std::fflush(nullptr);
    return 1;
}

} // namespace TestSupport

// The sanitizers' hooks at the start of a report, defined weak in every test program that
// includes this (one copy is kept) and exported, so that the runtime's calls reach them.
#if defined(CORVANEL_SANITIZER_ASAN)
extern "C" __attribute__((weak, visibility("default"))) void __asan_on_error()
{
    TestSupport::SanitizerReportsDetail::reportBegins();
}
#elif defined(CORVANEL_SANITIZER_TSAN)
namespace __tsan {
struct ReportDesc;
// Called before the report is written; true suppresses it.
__attribute__((weak, visibility("default"))) bool OnReport(const ReportDesc*, bool suppressed)
{
    if (!suppressed)
        TestSupport::SanitizerReportsDetail::reportBegins();
    return suppressed;
}
} // namespace __tsan
#endif
