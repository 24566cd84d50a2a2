// The creation wizard's disk upload through a live glacier2router (TLS) + master with the
// stand-in, offscreen: a preallocated qcow2 (1 GiB by default) as a new domain's upload
// disk, timed from Create to the dialog's acceptance (the creation call, the upload and
// the progress page); beside it, in the same run and over the same route, the same file
// sent by a bare file-transfer client over a transfer of the same master, timed from
// startUpload to transferFinished. MB/s are 10^6 bytes per second.
//
//   entrymaker_bench [--mib N] [--runs N] [--dir DIR]
//
// Goal: the wizard within 10% of the bare upload.
#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"
#include "gui/shared/widgets/entrymakerdialog/pageholder.h"
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"
#include "libqsmclient/catalog/entrymaker_p.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/session.h"
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/clientfixture.h"

#include "common/slice/entries/domainentry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using CampusBench::runUntil;
using OffscreenBench::loadAverage;
using OffscreenBench::median;

// The bare upload: a domain with one upload disk created directly, its transfer fed by a
// file-transfer client as the wizard's are. Milliseconds, or a negative value on failure.
double bareUpload(const QString& image, int run)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    const auto maker = Ice::uncheckedCast<Qsm::EntryMakerPrx>(session->entryMaker()->d->proxy->emitterProxy())
                           ->ice_invocationTimeout(60000);
    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->shortName = QStringLiteral("bare-upload-%1").arg(run);
    domain->type = QStringLiteral("kvm");
    Qsm::Disk disk;
    disk.target = QFileInfo(image).fileName();
    disk.type = QStringLiteral("upload");
    disk.format = QStringLiteral("qcow2");
    domain->disks = {disk};
    const Qsm::FileTransferList transfers = maker->createEntry(domain);
    if (transfers.size() != 1)
        return -1;
    QObject owner;
    auto* framework = new Strovex::FileTransferClient(transfers.first(), session->adapter(), nullptr);
    auto* client = new QsmClient::FileTransferClient(framework, disk.target, &owner);
    client->setLocalAbsoluteFileName(image);
    bool finished = false, failed = false;
    QObject::connect(client, &QsmClient::FileTransferClient::transferFinished, [&] { finished = true; });
    QObject::connect(client, &QsmClient::FileTransferClient::transferFailed, [&](const QString& reason) {
        std::fprintf(stderr, "bare upload failed: %s\n", qPrintable(reason));
        failed = true;
    });
    QElapsedTimer clock;
    clock.start();
    client->startUpload();
    if (!runUntil([&] { return finished || failed; }, 600000) || failed)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

// The wizard over a new domain whose first disk uploads `image`, driven to its last step;
// then Create to accepted(). Milliseconds, or a negative value on failure.
double wizardUpload(const QString& image)
{
    Qsv::EntryMakerDialog dialog(nullptr);
    dialog.show();
    for (auto* button : dialog.findChildren<Qsv::AlignedToolButton*>())
        if (button->caption() == QStringLiteral("Domain"))
            button->click();
    dialog.nextButton()->click();
    Qsv::PageHolder* holder = dialog.pageHolder();
    if (!holder)
        return -1;
    const auto settled = [holder] { return !holder->isBusy() && holder->currentPage(); };
    bool diskSet = false;
    while (true) {
        if (!runUntil(settled, 30000)) {
            std::fprintf(stderr, "a step never showed\n");
            return -1;
        }
        if (auto* disks = qobject_cast<Qsv::AddDiskPage*>(holder->currentPage()); disks && !diskSet) {
            auto* disk = qobject_cast<Qsv::AddDiskSubPage*>(disks->container()->widget(0));
            if (!disk)
                return -1;
            disk->uploadButton()->click();
            disk->chooseImage(image);
            disk->sourceEdit()->setText(QStringLiteral("bench"));
            diskSet = true;
        }
        if (dialog.nextButton()->text() == QStringLiteral("Create"))
            break;
        // A page may refuse Next until the master's values have come (the new card's
        // address): asked again until it moves on.
        const int index = holder->currentIndex();
        bool moved = false;
        for (int attempt = 0; attempt < 150 && !moved; ++attempt) {
            dialog.nextButton()->click();
            moved = runUntil([&] { return settled() && holder->currentIndex() != index; }, 200);
        }
        if (!moved) {
            std::fprintf(stderr, "step %d refused Next\n", index);
            return -1;
        }
    }
    bool accepted = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
    QElapsedTimer clock;
    clock.start();
    dialog.nextButton()->click();
    if (!runUntil([&] { return accepted; }, 600000)) {
        std::fprintf(stderr, "the wizard never ended\n");
        return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    int mib = 1024, runs = 4;
    QString dir = QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--mib"))
            mib = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }

    const QString qemuImg = QStandardPaths::findExecutable(QStringLiteral("qemu-img"));
    if (qemuImg.isEmpty()) {
        std::fprintf(stderr, "qemu-img (qemu-utils) is not installed\n");
        return 1;
    }
    QTemporaryDir folder(dir + QStringLiteral("/entrymaker_bench-XXXXXX"));
    const QString image = folder.filePath(QStringLiteral("bench.qcow2"));
    if (QProcess::execute(
            qemuImg, {"create", "-q", "-f", "qcow2", "-o", "preallocation=full", image, QStringLiteral("%1M").arg(mib)})
        != 0) {
        std::fprintf(stderr, "qemu-img create failed\n");
        return 1;
    }
    const double megabytes = QFileInfo(image).size() / 1e6;

    CorvanelTest::ClientServer live;
    if (!CampusBench::startAndLoad(live))
        return 1;

    std::printf("image: %.1f MB (qcow2, %d MiB preallocated)\n", megabytes, mib);
    std::vector<double> bare, wizard;
    for (int run = 0; run < runs; ++run) {
        // Each goes first every other run: the second of a pair finds the image cached.
        double bareMs = -1, wizardMs = -1;
        if (run % 2) {
            wizardMs = wizardUpload(image);
            bareMs = bareUpload(image, run);
        } else {
            bareMs = bareUpload(image, run);
            wizardMs = wizardUpload(image);
        }
        if (bareMs < 0 || wizardMs < 0)
            return 1;
        bare.push_back(megabytes / (bareMs / 1000));
        wizard.push_back(megabytes / (wizardMs / 1000));
        std::printf("run %d: bare upload %.1f MB/s, wizard %.1f MB/s, ratio %.3f, load %.1f\n", run + 1, bare.back(),
                    wizard.back(), wizard.back() / bare.back(), loadAverage());
    }
    const double ratio = median(wizard) / median(bare);
    std::printf("median of %d: bare upload %.1f MB/s, wizard %.1f MB/s, ratio %.3f\n", runs, median(bare),
                median(wizard), ratio);
    BenchVerdict::report(BenchGoals::wizardOverBareUpload(), BenchVerdict::ratios(wizard, bare));

    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    runUntil([&] { return session.isNull(); }, 10000);
    return 0;
}
