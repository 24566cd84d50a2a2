// A disk image downloaded through the disk page of the properties dialog, over the live
// stand-in behind the real router on loopback, beside the same download asked of the
// catalog directly (the reference: the request, the transfer client and its file, with
// no page). The stand-in seeds "debian-server" with an image of --mib MiB (1024 by
// default) and every run writes its copy under --dir (the system's temporary folder by
// default; /dev/shm takes the disk out). Runs alternate, reference first; each prints
// MB/s (10^6 bytes per second) and the 1-minute load, and the last line the medians and
// their ratio.
// Through the page the clock runs from the accepted "Select destination file" dialog to
// the busy bar hiding (the end box opens right after); for the reference from the
// catalog's downloadDisk call to transferFinished. Both are waited for by an event loop
// that wakes on them.
// Goal: through the page within 10 % of the reference.
//
//   diskpage_bench [--mib N] [--runs N] [--dir DIR]
#include "bench/campusclient.h"
#include "bench/diskdownload.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/widgets/entryproperties/diskpage.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"

#include "common/slice/entries/machineentry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtPlugin>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Marks the moment the watched widget hides.
class HideMark : public QObject
{
public:
    QElapsedTimer* clock = nullptr;
    double ms = -1;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && clock && clock->isValid())
            ms = clock->nsecsElapsed() / 1e6;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const DiskBench::Options options = DiskBench::parse(argc, argv);
    const long long mib = options.mib;
    const int runs = options.runs;
    const QString dir = options.dir;
    const long long bytes = options.bytes();
    qputenv("CORVANEL_STANDIN_SERVER_DISK_BYTES", QByteArray::number(bytes));
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

    CorvanelTest::ClientServer live;
    if (!CampusBench::startAndLoad(live))
        return 1;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session->entityEntryCatalog();
    QsmClient::DomainEntry* domain = DiskBench::serverWithDisk(catalog, bytes);
    if (!domain)
        return 1;
    QTemporaryDir folder(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/diskpage_bench-XXXXXX")
                                       : dir + QStringLiteral("/diskpage_bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no folder for the copies\n");
        return 1;
    }
    const QString copyPath = folder.filePath(QStringLiteral("copy.qcow2"));
    const int boundMs = 600000;

    // The dialog over a duplicate, on the disk page, kept for every run.
    QObject owner;
    Qsv::EntryPropertiesDialog dialog(domain->duplicateCatalogItem(&owner), nullptr, false, false);
    dialog.show();
    CampusBench::runUntil([&] { return dialog.currentPage() != nullptr; }, 10000);
    for (QToolButton* each : dialog.pageList()->buttons())
        if (each->text() == QStringLiteral("Disks"))
            each->click();
    CampusBench::runUntil([&] { return qobject_cast<Qsv::DiskPage*>(dialog.currentPage()) != nullptr; }, 10000);
    auto* page = qobject_cast<Qsv::DiskPage*>(dialog.currentPage());
    auto* tab = page ? qobject_cast<Qsv::DiskSubPage*>(page->container()->widget(0)) : nullptr;
    if (!tab) {
        std::fprintf(stderr, "no disk page\n");
        return 1;
    }

    // The modal windows the page opens are answered as they show: the file dialog with the
    // copy's path (the clock starts as it is accepted), the end box with OK.
    QElapsedTimer pageClock;
    QString endTitle;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(copyPath);
            pageClock.start();
            static_cast<QDialog*>(files)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            endTitle = box->windowTitle();
            box->accept();
        }
    });
    answer.start();
    HideMark hidden;
    hidden.clock = &pageClock;
    tab->progressBar()->installEventFilter(&hidden);

    const double mb = bytes / 1e6;
    std::vector<double> direct, paged;
    for (int run = 0; run < runs; ++run) {
        const double directMs = DiskBench::download(catalog, domain, copyPath, run + 1, boundMs);
        if (directMs < 0)
            return 1;
        direct.push_back(mb / (directMs / 1000));

        QFile::remove(copyPath);
        pageClock.invalidate();
        hidden.ms = -1;
        endTitle.clear();
        tab->downloadButton()->click();
        if (!CampusBench::runUntil([&] { return hidden.ms >= 0 && !endTitle.isEmpty(); }, boundMs)
            || endTitle != QStringLiteral("Success")) {
            std::fprintf(stderr, "run %d: the page's download ended with \"%s\"\n", run + 1, qPrintable(endTitle));
            return 1;
        }
        if (QFileInfo(copyPath).size() != bytes) {
            std::fprintf(stderr, "run %d: the page's copy has %lld bytes\n", run + 1, QFileInfo(copyPath).size());
            return 1;
        }
        paged.push_back(mb / (hidden.ms / 1000));
        std::printf(
            "run %d: direct %.1f MB/s (%.0f ms), disk page %.1f MB/s (%.0f ms), page / direct %.3f, load %.2f\n",
            run + 1, direct.back(), directMs, paged.back(), hidden.ms, paged.back() / direct.back(), DiskBench::load());
        std::fflush(stdout);
    }
    std::printf("%lld MiB, median of %d: direct %.1f MB/s, disk page %.1f MB/s, page / direct %.3f\n", mib, runs,
                DiskBench::median(direct), DiskBench::median(paged),
                DiskBench::median(paged) / DiskBench::median(direct));
    BenchVerdict::report(BenchGoals::diskPageOverDirect(), BenchVerdict::ratios(paged, direct));

    answer.stop();
    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    CampusBench::runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}
