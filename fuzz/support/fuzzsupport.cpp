/*
 * Gives the fuzz targets their process-wide setup and their ways out. Qt's log is silenced during
 * static initialisation, before a target's code runs. A target's initialisation may then write its
 * seeds, which ends the process, or create the application object; a failed check ends in an
 * abort.
 */
#include "fuzz/support/fuzzsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

namespace {

// Qt keeps references to argc and argv for the application's whole life, so they cannot be locals
// of ensureApplication.
int argc = 1;
char programName[] = "fuzz";
char* argv[] = {programName, nullptr};

// The decoders log what they refuse: millions of lines that would hide the fuzzer's own.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

struct Quiet
{
    Quiet() { qInstallMessageHandler(quiet); }
} const quietMessages;

} // namespace

void ensureApplication(bool gui)
{
    if (QCoreApplication::instance()) {
        return;
    }
    if (gui) {
        // The platform plugin is chosen while the application is constructed, so this has to come
        // first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv); // lives as long as the process
    } else {
        new QCoreApplication(argc, argv);
    }
}

void writeSeedsIfAsked(const std::function<QList<QByteArray>()>& seeds)
{
    const QString folder = qEnvironmentVariable("CORVANEL_FUZZ_SEEDS");
    if (folder.isEmpty()) {
        return;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        std::exit(1);
    }
    int written = 0;
    for (const QByteArray& seed : seeds()) {
        // Named by content, two equal seeds share one file, though both are counted in the total.
        const QString name = QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        ++written;
    }
    std::fprintf(stderr, "%d seeds written to %s\n", written, qPrintable(folder));
    std::exit(0);
}

void fail(const char* what)
{
    // Standard output: scripts/fuzz closes standard error, where the decoders write.
    std::printf("fuzz: %s\n", what);
    // abort() need not flush stdio buffers; without this the text could be lost.
    std::fflush(stdout);
    std::abort();
}

} // namespace Fuzz
