#pragma once
// The seeded "debian-server"'s disk image downloaded through the entity catalog, as the
// disk page asks for it, over a live router and master (the stand-in, which makes the
// image CORVANEL_STANDIN_SERVER_DISK_BYTES long): the options the disk benchmarks share,
// the server's entry, and one timed download.

#include "bench/campusclient.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "strovex/transfer/filetransferclient.h"

#include "common/slice/entries/machineentry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace DiskBench {

// [--mib N] [--runs N] [--dir DIR]
struct Options
{
    long long mib = 1024;
    int runs = 3;
    QString dir;
    long long bytes() const { return mib * 1024 * 1024; }
};

inline Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--mib")
            options.mib = QByteArray(argv[i + 1]).toLongLong();
        else if (option == "--runs")
            options.runs = QByteArray(argv[i + 1]).toInt();
        else if (option == "--dir")
            options.dir = QString::fromLocal8Bit(argv[i + 1]);
    }
    return options;
}

inline double load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Takes the transfer client that the catalog hands, as the disk page does.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QPointer<QsmClient::FileTransferClient> client;
    bool handed = false;
public Q_SLOTS:
    void take(QsmClient::FileTransferClient* given)
    {
        handed = true;
        client = given;
    }
};

// "debian-server" with a first disk of `bytes`, or null after printing why.
inline QsmClient::DomainEntry* serverWithDisk(QsmClient::EntityEntryCatalog* catalog, long long bytes)
{
    QsmClient::DomainEntry* domain = nullptr;
    for (QsmClient::EntityEntry* entry : catalog->getEntities())
        if (entry->getShortName() == QStringLiteral("debian-server"))
            domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain || domain->getDisks().isEmpty() || domain->getDisks().first().size != bytes) {
        std::fprintf(stderr, "no debian-server with a %lld-byte disk\n", bytes);
        return nullptr;
    }
    return domain;
}

// The disk downloaded to `path` (replaced), timed from the catalog's downloadDisk call to
// the transfer's end: milliseconds, or -1 after printing why. With `compress` the transfer
// runs the framework's compression filter (the client model's download goes without it),
// writing `path` itself.
inline double download(QsmClient::EntityEntryCatalog* catalog, QsmClient::DomainEntry* domain, const QString& path,
                       int run, int boundMs, bool compress = false)
{
    const Qsm::Disk disk = domain->getDisks().first();
    QFile::remove(path);
    Receiver receiver;
    bool finished = false;
    bool failed = false;
    QElapsedTimer clock;
    clock.start();
    catalog->downloadDisk(domain->getID(), disk, path, &receiver, "take");
    if (!CampusBench::runUntil([&] { return receiver.handed; }, boundMs) || !receiver.client) {
        std::fprintf(stderr, "run %d: the catalog handed no transfer\n", run);
        return -1;
    }
    bool started = false;
    if (compress) {
        Strovex::FileTransferClient* transfer = receiver.client->strovexFileTransfertClient();
        QObject::connect(transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
        QObject::connect(transfer, &Strovex::FileTransferClient::transferFailed, [&] { failed = true; });
        transfer->start(path, true);
        started = true;
    } else {
        QObject::connect(receiver.client, &QsmClient::FileTransferClient::transferFinished, [&] { finished = true; });
        QObject::connect(receiver.client, &QsmClient::FileTransferClient::transferFailed, [&] { failed = true; });
        started = receiver.client->startDownload(true);
    }
    if (!started || !CampusBench::runUntil([&] { return finished || failed; }, boundMs) || failed) {
        std::fprintf(stderr, "run %d: the download failed\n", run);
        return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    receiver.client->deleteLater();
    if (QFileInfo(path).size() != disk.size) {
        std::fprintf(stderr, "run %d: the copy has %lld bytes\n", run, QFileInfo(path).size());
        return -1;
    }
    return ms;
}

} // namespace DiskBench
