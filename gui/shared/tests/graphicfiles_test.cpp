// The checks a custom graphic passes before upload, on real files: the formats taken,
// the refusals and their reasons, and the size limits read before anything is decoded.
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "libqsmclient/entry/entityentry.h"

#include "common/slice/entries/entityentry.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using Qsv::GraphicSelectorDialog;

namespace Qsv {
// Lets the test call the dialog's own _fileIsValid directly, with no dialog shown. It stands in
// Qsv and not in the unnamed namespace below, because a class there could not be named from
// another source file.
class GraphicSelectorDialogTestAccess
{
public:
    static bool fileIsValid(GraphicSelectorDialog& dialog, const QString& path, QString& reason)
    {
        return dialog._fileIsValid(path, reason);
    }
};
} // namespace Qsv

namespace {

// False when the file can't be opened or fewer bytes than given were taken. The QFile closes and
// flushes as it leaves scope, so the check that follows reads the file from disk.
bool graphicFileWrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QImage graphicFilePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; the fill makes each run save the same picture.
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

TEST(GraphicFilesTest, OnlySoundPngJpegAndSvgPicturesWithinTheLimitsPass)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // A 1 by 1 GIF.
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==");
    // Each arg() replaces the lowest marker left, so arg(64).arg(48) declares a picture 64 wide
    // and 48 high.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                           "<rect width='10' height='10' fill='red'/></svg>";
    const struct
    {
        const char* name;
        const char* file;
        // Left empty by the row that needs no file on disk.
        std::function<bool(const QString&)> make;
        bool valid;
        // Only the start is compared, since a reason may go on with details such as a renderer's
        // error.
        QString reasonStart;
    } cases[] = {
        {"jpeg with a long suffix",
         "photo.JPEG",
         [](const QString& p) { return graphicFilePicture(40, 30).save(p, "JPG"); },
         true,
         {}},
        {"png", "photo.png", [](const QString& p) { return graphicFilePicture(40, 30).save(p, "PNG"); }, true, {}},
        {"gif", "photo.gif", [&](const QString& p) { return graphicFileWrite(p, gif); }, false,
         QStringLiteral("Invalid file format:'GIF'")},
        {"png without a suffix", "photo", [](const QString& p) { return graphicFilePicture(4, 4).save(p, "PNG"); },
         false, QStringLiteral("Can't define format")},
        {"text named png", "x.png", [](const QString& p) { return graphicFileWrite(p, "not a picture\n"); }, false,
         QStringLiteral("Invalid file can't be read as an image.")},
        {"sound svg",
         "logo.svg",
         [&](const QString& p) { return graphicFileWrite(p, QString::fromLatin1(svg).arg(64).arg(48).toLatin1()); },
         true,
         {}},
        {"broken svg", "broken.svg",
         [&](const QString& p) {
             // Cut off inside the rect tag; the declared 5 by 5 is well within the limit, so the
             // size can't be what refuses it.
             return graphicFileWrite(p, "<svg xmlns='http://www.w3.org/2000/svg' width='5' height='5'><rect");
         },
         false, QStringLiteral("Invalid SVG file, render error:")},
        {"svg declaring 100000 by 100000", "huge.svg",
         [&](const QString& p) {
             // The file is a short text: only the declared size exceeds 4096, not the bytes on
             // disk.
             return graphicFileWrite(p, QString::fromLatin1(svg).arg(100000).arg(100000).toLatin1());
         },
         false, QStringLiteral("The picture is too large: 100000 by 100000 pixels, at most 4096 by 4096.")},
        {"png of 5000 by 10", "wide.png", [](const QString& p) { return graphicFilePicture(5000, 10).save(p, "PNG"); },
         false, QStringLiteral("The picture is too large: 5000 by 10 pixels, at most 4096 by 4096.")},
        {"file above 10 MiB", "big.png",
         [](const QString& p) {
             graphicFilePicture(4, 4).save(p, "PNG");
             QFile file(p);
             // Append keeps the sound 4 by 4 PNG at the start, so its format and dimensions pass;
             // the 11 MiB of zeros alone take it over 10 MiB.
             return file.open(QIODevice::Append) && file.write(QByteArray(11 * 1024 * 1024, '\0')) > 0;
         },
         false, QStringLiteral("The file is too large: ")},
        {"empty path", "", {}, false, QStringLiteral("Empty filepath.")},
    };
    auto slice = std::make_shared<Qsm::EntityEntry>();
    GraphicSelectorDialog dialog(new QsmClient::EntityEntry(slice), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty name must stay an empty path: path("") would give the temporary directory
        // instead.
        const QString file = *c.file ? path(c.file) : QString();
        if (c.make) {
            // A file that can't be made ends the whole test, so the later rows don't run.
            ASSERT_TRUE(c.make(file));
        }
        QString reason;
        EXPECT_EQ(Qsv::GraphicSelectorDialogTestAccess::fileIsValid(dialog, file, reason), c.valid)
            << reason.toStdString();
        if (!c.valid) {
            EXPECT_TRUE(reason.startsWith(c.reasonStart)) << reason.toStdString();
        }
    }
}
