// Names from the master that the client turns into local paths: custom graphic keys
// (the graphics cache), remote file names of downloads and memory dumps. Each reaches the
// client as a Slice string (UTF-16 code units, any of them); the client keeps only a plain
// file name of it, and the path it makes must name a file directly inside its folder.

#include "fuzz/support/fuzzice.h"
#include "fuzz/support/fuzzsupport.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "rimefold/qticestreams.h"

#include <QDir>
#include <QFileInfo>

using namespace QsmClient;

namespace {

QString decodeName(const uint8_t* data, size_t size, bool* ok)
{
    QString name;
    try {
        Ice::InputStream in(Fuzz::communicator(), std::make_pair(data, data + size));
        in.read(name);
        *ok = true;
    } catch (const Ice::LocalException&) {
        *ok = false;
    }
    return name;
}

// The folder + '/' + plain name composition of the graphics cache, the downloads and the
// memory dumps: the result must be a file of `folder`, whatever the name.
void checkInside(const QString& folder, const QString& name)
{
    const QString plain = plainFileName(name);
    if (plain.isEmpty()) {
        return;
    }
    const QString path = folder + QLatin1Char('/') + plain;
    if (QDir::cleanPath(path) != path) {
        Fuzz::fail("a plain file name makes a path that is not clean");
    }
    if (QFileInfo(path).dir().path() != folder || QFileInfo(path).fileName() != plain) {
        Fuzz::fail("a plain file name makes a path outside its folder");
    }
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    const QString names[] = {QStringLiteral("router.svg"),
                             QStringLiteral("../../etc/passwd"),
                             QStringLiteral("dump-2026-12-17.mem"),
                             QStringLiteral("a/b/"),
                             QStringLiteral(".."),
                             QString::fromUtf8("grüße.png"),
                             QStringLiteral("name\\with\\backslashes"),
                             QString(QChar(0xD800))};
    for (const QString& name : names) {
        Ice::OutputStream stream(Fuzz::communicator());
        stream.write(name);
        out.append(QByteArray(reinterpret_cast<const char*>(stream.b.begin()), int(stream.b.size())));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool ok = false;
    const QString name = decodeName(data, size, &ok);
    if (!ok) {
        return 0;
    }
    const QString plain = plainFileName(name);
    if (!plain.isEmpty()) {
        if (plain.contains(QLatin1Char('/')) || plain.contains(QChar(0)) || plain == QLatin1String(".")
            || plain == QLatin1String("..")) {
            Fuzz::fail("plainFileName gave a name that is no plain file name");
        }
        if (plainFileName(plain) != plain || !isPlainFileName(plain)) {
            Fuzz::fail("a plain file name is not its own plain file name");
        }
    }
    if (isPlainFileName(name) != (!name.isEmpty() && plain == name)) {
        Fuzz::fail("isPlainFileName disagrees with plainFileName");
    }
    checkInside(QStringLiteral("/home/user/.cache/corvanel/resources/graphics"), name);
    checkInside(QStringLiteral("/tmp/corvanel-1000"), name);
    return 0;
}
