// The display formatting helpers and the SVG form of custom graphics, without a server.
#include "libqsmclient/session/utility.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/tests/hugepng.h"
#include "testsupport/messagecapture.h"
#include "testsupport/qtprinters.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using QsmClient::BytesUnitEnum;
using QsmClient::Utility;

namespace {

// One row of the formatting table. The call is kept as a callable, so the formatter runs inside
// the test body and not while the table is being built.
struct FormatCase
{
    const char* what;
    std::function<QString()> make;
    QString expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FormatCase. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.what; }

class UtilityTextTest : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(UtilityTextTest, GivesTheDisplayText) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

// The cast comes before the shift because a plain int 1 cannot be shifted by 50 bits.
const qint64 pow2_50 = qint64(1) << 50;
const qint64 pow2_60 = qint64(1) << 60;

INSTANTIATE_TEST_SUITE_P(
    Formatting, UtilityTextTest,
    ::testing::Values(
        FormatCase{"-1 B", [] { return Utility::makeSizeReadable(-1, QsmClient::Bytes); }, "-"},
        FormatCase{"-1 GiB", [] { return Utility::makeSizeReadable(-1, QsmClient::GibiBytes); }, "-"},
        FormatCase{"0 B", [] { return Utility::makeSizeReadable(0, QsmClient::Bytes); }, "0.00 B"},
        FormatCase{"1023 B", [] { return Utility::makeSizeReadable(1023, QsmClient::Bytes); }, "1023.00 B"},
        FormatCase{"1024 B", [] { return Utility::makeSizeReadable(1024, QsmClient::Bytes); }, "1.00 KiB"},
        FormatCase{"1536 B", [] { return Utility::makeSizeReadable(1536, QsmClient::Bytes); }, "1.50 KiB"},
        FormatCase{"1048575 B", [] { return Utility::makeSizeReadable(1048575, QsmClient::Bytes); }, "1024.00 KiB"},
        FormatCase{"2^50 B", [] { return Utility::makeSizeReadable(pow2_50, QsmClient::Bytes); }, "1024.00 TiB"},
        FormatCase{"2^60 B", [] { return Utility::makeSizeReadable(pow2_60, QsmClient::Bytes); }, "1048576.00 TiB"},
        FormatCase{"2048 TiB", [] { return Utility::makeSizeReadable(2048, QsmClient::TebiBytes); }, "2048.00 TiB"},
        FormatCase{"1048576 KiB", [] { return Utility::makeSizeReadable(1048576, QsmClient::KibiBytes); }, "1.00 GiB"},
        FormatCase{"-5 B", [] { return Utility::makeSizeReadable(-5, QsmClient::Bytes); }, "-5.00 B"},
        FormatCase{"-2048 B", [] { return Utility::makeSizeReadable(-2048, QsmClient::Bytes); }, "-2048.00 B"},
        FormatCase{"unit 7", [] { return Utility::makeSizeReadable(4096, BytesUnitEnum(7)); }, "4096.00 "},
        FormatCase{"MiB/s", [] { return Utility::unitFromIndex(QsmClient::MebiBytes, true, "s"); }, "MiB/s"},
        FormatCase{"MiB", [] { return Utility::unitFromIndex(QsmClient::MebiBytes, false, "s"); }, "MiB"},
        FormatCase{"0 s", [] { return Utility::makeTimeReadable(0); }, "0 day(s), 00:00:00"},
        FormatCase{"86399 s", [] { return Utility::makeTimeReadable(86399); }, "0 day(s), 23:59:59"},
        FormatCase{"86400 s", [] { return Utility::makeTimeReadable(86400); }, "1 day(s), 00:00:00"},
        FormatCase{"1d 2h 3m 4s", [] { return Utility::makeTimeReadable(86400 + 7200 + 180 + 4); }, "1 day(s), 02:03:04"},
        FormatCase{"400 days", [] { return Utility::makeTimeReadable(400 * 86400 + 61); }, "400 day(s), 00:01:01"},
        FormatCase{"12.34 %", [] { return Utility::makePercentageReadable(12.34); }, "12.3 %"},
        FormatCase{"99.96 %", [] { return Utility::makePercentageReadable(99.96); }, "100.0 %"},
        FormatCase{"50 of 200", [] { return Utility::makePercentageReadable(50, 200); }, "25.0 %"},
        FormatCase{"0 of 0", [] { return Utility::makePercentageReadable(0, 0); }, "-"},
        FormatCase{"5 of 0", [] { return Utility::makePercentageReadable(5, 0); }, "-"},
        FormatCase{"5 of -1", [] { return Utility::makePercentageReadable(5, -1); }, "-"},
        FormatCase{"memory load", [] { return Utility::makeMemoryLoadReadable(1048576, 4194304); },
                 "1.00 GiB (25.0 %) of 4.00 GiB"},
        FormatCase{"no swap", [] { return Utility::makeMemoryLoadReadable(0, 0); }, "0.00 KiB (-) of 0.00 KiB"},
        FormatCase{"empty value", [] { return Utility::readableStringValue(QString()); }, "Default"},
        FormatCase{"value", [] { return Utility::readableStringValue("x", "y"); }, "x"},
        FormatCase{"empty placeholder", [] { return Utility::readableStringValue("", QStringLiteral("")); }, ""},
        FormatCase{"placeholder", [] { return Utility::readableStringValue("", "y"); }, "y"}));

TEST(UtilityTest, NumbersIgnoreTheUsersLocale)
{
    // A default-constructed QLocale copies the current default, which is process-wide and has to
    // be put back for the tests that run later.
    const QLocale before;
    // German writes a decimal comma and groups thousands with dots, so 1.50 would show the first
    // and 3072.00 both if the default locale leaked into the output.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Utility::makeSizeReadable(1536, QsmClient::Bytes), QStringLiteral("1.50 KiB"));
    EXPECT_EQ(Utility::makePercentageReadable(12.34), QStringLiteral("12.3 %"));
    EXPECT_EQ(Utility::makeSizeReadable(pow2_50 * 3, QsmClient::Bytes), QStringLiteral("3072.00 TiB"));
    // Reached even after a mismatch, because the checks above are EXPECT and not ASSERT.
    QLocale::setDefault(before);
}

TEST(UtilityTest, BuildReadableSizeGivesTheUnitReached)
{
    // For -1 the unit passed in is dropped: GibiBytes goes in, Bytes comes back.
    EXPECT_EQ(Utility::buildReadableSize(-1, QsmClient::GibiBytes), qMakePair(QString(), QsmClient::Bytes));
    // Checked separately because a null QString compares equal to an empty one, so the pair
    // comparison cannot tell them apart.
    EXPECT_TRUE(Utility::buildReadableSize(-1, QsmClient::GibiBytes).first.isNull());
    // 3 << 20 is 3145728 KiB. Two divisions by 1024 give 3072 MiB and then 3 GiB, so the returned
    // unit is two steps above the one passed in.
    EXPECT_EQ(Utility::buildReadableSize(3 << 20, QsmClient::KibiBytes),
              qMakePair(QString("3.00"), QsmClient::GibiBytes));
}

TEST(UtilityTest, PixmapFromPngBytes)
{
    // The sides differ so that swapped width and height would be noticed.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    EXPECT_EQ(Utility::pixmapFromByteArray(png).size(), QSize(3, 2));
    EXPECT_TRUE(Utility::pixmapFromByteArray(QByteArray()).isNull());
    EXPECT_TRUE(Utility::pixmapFromByteArray("not a picture").isNull());
}

// --- Custom graphics as SVG documents

class SvgFormTest : public ::testing::Test
{
protected:
    // Creates or overwrites a file in the test's directory. The QFile closes as the function
    // returns, so the content is on disk before the caller uses the path. EXPECT is used because
    // ASSERT cannot appear in a function that returns a value.
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QString writePng(const QString& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Parses without namespace processing, which is why the tests can look up xmlns and xlink:href
    // by their literal names. After a parse error the element is null and its attributes read as
    // empty, so later checks fail without crashing.
    static QDomElement rootOf(const QByteArray& svg)
    {
        QDomDocument document;
        EXPECT_TRUE(document.setContent(svg)) << svg.toStdString();
        return document.documentElement();
    }

    // Created anew for each test and deleted with its contents afterwards, so tests may reuse file
    // names.
    QTemporaryDir dir;
};

TEST_F(SvgFormTest, ARasterPictureIsWrappedAsADataUrl)
{
    const QString path = writePng("pic.png", 48, 32);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    const QDomElement svg = rootOf(QsmClient::ResourceManager::getFileAsSvg(path));
    EXPECT_EQ(svg.tagName(), "svg");
    EXPECT_EQ(svg.attribute("width"), "48");
    EXPECT_EQ(svg.attribute("height"), "32");
    EXPECT_EQ(svg.attribute("viewBox"), "0 0 48 32");
    EXPECT_EQ(svg.attribute("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(svg.childNodes().size(), 1);
    const QDomElement image = svg.firstChildElement("image");
    EXPECT_EQ(image.attribute("x"), "0");
    EXPECT_EQ(image.attribute("y"), "0");
    EXPECT_EQ(image.attribute("width"), "48");
    EXPECT_EQ(image.attribute("height"), "32");
    const QString href = image.attribute("xlink:href");
    ASSERT_TRUE(href.startsWith("data:image/png;base64,")) << href.left(40).toStdString();
    // The prefix checked above is 22 characters long, and what follows must decode to the very
    // bytes of the file, so the picture is embedded as stored and not encoded again.
    EXPECT_EQ(QByteArray::fromBase64(href.mid(22).toLatin1()), bytes);
}

TEST_F(SvgFormTest, AnSvgGetsAViewBoxFromItsSize)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        QString viewBox;
    };
    // A px suffix is dropped, fractions survive, an existing viewBox wins over the size, and
    // missing sizes count as 0.
    const Case cases[] = {
        {"plain.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)", "0 0 100 50"},
        {"px.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="128px" height="128px"/>)", "0 0 128 128"},
        {"half.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="12.5" height="7"/>)", "0 0 12.5 7"},
        {"kept.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="1 2 3 4"/>)", "1 2 3 4"},
        {"nosize.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", "0 0 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDomElement svg = rootOf(QsmClient::ResourceManager::getFileAsSvg(write(c.name, c.content)));
        EXPECT_EQ(svg.attribute("viewBox"), c.viewBox);
    }
}

TEST_F(SvgFormTest, OnlyALowerCaseSvgSuffixIsParsedAsSvg)
{
    const QByteArray content = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
    const QDomElement svg = rootOf(QsmClient::ResourceManager::getFileAsSvg(write("upper.SVG", content)));
    const QString href = svg.firstChildElement("image").attribute("xlink:href");
    EXPECT_TRUE(href.startsWith("data:")) << href.toStdString();
    // Base64 contains no comma, so everything after the first one is the payload. It equals the
    // raw file, which shows the SVG was embedded and not parsed.
    EXPECT_EQ(QByteArray::fromBase64(href.mid(href.indexOf(',') + 1).toLatin1()), content);
}

TEST_F(SvgFormTest, AMissingFileGivesNothingUntilItExistsAndAChangedFileIsRebuilt)
{
    const QString path = dir.filePath("later.svg");
    // Asked before the file exists, so an empty result that was remembered would break the next
    // check.
    EXPECT_TRUE(QsmClient::ResourceManager::getFileAsSvg(path).isEmpty());
    write("later.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="2"/>)");
    EXPECT_EQ(rootOf(QsmClient::ResourceManager::getFileAsSvg(path)).attribute("viewBox"), "0 0 1 2");
    // Replaced by a download: another size, so another document.
    QFile::remove(path);
    // This text is also two bytes longer than the first, so the files differ in length even if
    // both writes share a timestamp.
    write("later.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="40"/>)");
    EXPECT_EQ(rootOf(QsmClient::ResourceManager::getFileAsSvg(path)).attribute("viewBox"), "0 0 30 40");
}

TEST_F(SvgFormTest, OversizedPicturesAreRefusedWithoutDecoding)
{
    // Has to exist before the first call so that both warnings arrive during its lifetime.
    MessageCapture capture;
    // Decoded at 4 bytes per pixel, this size would need about 14.4 GB.
    const QString png = write("huge.png", TestPictures::hugePngHeader(60000, 60000));
    EXPECT_TRUE(QsmClient::ResourceManager::getFileAsSvg(png).isEmpty());
    // Only 1000000 pixels in total, far fewer than 4096 x 4096, so the limit must apply to each
    // side and not to the area.
    const QString svg = write("huge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10"/>)");
    EXPECT_TRUE(QsmClient::ResourceManager::getFileAsSvg(svg).isEmpty());
    const QStringList warnings = capture.texts(QtWarningMsg);
    // Exactly one warning per refused file, in call order. ASSERT stops here on a wrong count,
    // before the list is indexed.
    ASSERT_EQ(warnings.size(), 2) << warnings.join("\n").toStdString();
    EXPECT_TRUE(warnings.at(0).contains("larger than 4096 x 4096 pixels")) << warnings.at(0).toStdString();
    EXPECT_TRUE(warnings.at(1).contains("larger than 4096 x 4096 pixels")) << warnings.at(1).toStdString();
}

} // namespace
