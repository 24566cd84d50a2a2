#pragma once
// Sanitizer reports fail the test whose process (or a child of it) wrote them. Under
// scripts/test --sanitize=..., CORVANEL_SANITIZER_REPORTS names the run's report folder:
// each test process writes its reports, and has its children (master, nodes, helpers)
// write theirs, into a folder of its own there. Before the process ends, its main waits
// for a report still being written (a thread faulting while the tests return: the process
// would otherwise end before the report, with exit status 0) and fails when there is any.
// Without the variable, nothing changes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define CORVANEL_SANITIZER_KIND "tsan"
#define CORVANEL_SANITIZER_THREAD 1
#elif defined(__SANITIZE_ADDRESS__)
#define CORVANEL_SANITIZER_KIND "asan"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANEL_SANITIZER_KIND "tsan"
#define CORVANEL_SANITIZER_THREAD 1
#elif __has_feature(address_sanitizer)
#define CORVANEL_SANITIZER_KIND "asan"
#endif
#endif

#ifdef CORVANEL_SANITIZER_KIND
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef CORVANEL_SANITIZER_THREAD
#include <dlfcn.h>
#endif

namespace TestSupport {

namespace SanitizerReportsDetail {

inline QByteArray& ownFolder()
{
    static QByteArray folder;
    return folder;
}

} // namespace SanitizerReportsDetail

// First thing in a test main.
inline void routeSanitizerReports(const char* argv0)
{
#ifdef CORVANEL_SANITIZER_THREAD
    // ThreadSanitizer leaves GLX's vendor library unseen (scripts/tsan.supp) and ends the
    // process when such a library is unloaded, as GLVND does at exit: kept loaded for good.
    dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);
#endif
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
    if (reports.isEmpty())
        return result;
    std::fprintf(stderr, "sanitizer reports from this test: %s\n", qPrintable(reports.join(QStringLiteral(", "))));
    std::fflush(nullptr);
    return 1;
}

} // namespace TestSupport
