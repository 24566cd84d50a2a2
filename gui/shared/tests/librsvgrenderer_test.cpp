// SVG rendering through librsvg against rsvg-convert as the reference, the safety limits,
// the shared renderers and the ".svgh" icon engine.
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

#include <librsvg/rsvg.h>

#include <sys/resource.h>
#include <time.h>

using namespace Qsv;

namespace {

// A 14 x 14 document with soft edges, so scaling differences show.
const QByteArray kSample = R"(<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">
<circle cx="7" cy="7" r="5.5" fill="#3689e6" stroke="#c6262e" stroke-width="1.3"/>
<path d="M3 11 L11 3" stroke="#68b723" stroke-width="1.7" opacity="0.6"/></svg>)";

QImage renderWithUs(LibrSvgRenderer& renderer, QSizeF target, QSize imageSize)
{
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, renderer.boundingRect(), QRectF(QPointF(0, 0), target), false);
    return image;
}

QImage renderWithRsvgConvert(const QByteArray& svg, const QStringList& sizeArgs, QTemporaryDir& dir)
{
    const QString in = dir.filePath(QStringLiteral("in.svg"));
    const QString out = dir.filePath(QStringLiteral("out.png"));
    QFile file(in);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(svg);
    file.close();
    QProcess::execute(QStringLiteral("rsvg-convert"), sizeArgs + QStringList{QStringLiteral("-o"), out, in});
    return QImage(out).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int maxChannelDifference(const QImage& a, const QImage& b, QRect area)
{
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

long maxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString writeFile(QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

} // namespace

// Our rasterisation against rsvg-convert's at three target sizes: the document is drawn
// from the top-left corner, aspect kept, and the image has the target's whole-pixel size.
TEST(LibrSvgRendererTest, MatchesRsvgConvertAtThreeTargetSizes)
{
    QTemporaryDir dir;
    LibrSvgRenderer renderer(kSample);
    EXPECT_EQ(renderer.boundingRect(), QRectF(0, 0, 14, 14));

    struct Case
    {
        QSizeF target;
        QSize image;
        QStringList reference; // rsvg-convert arguments for the same scale
        QRect compared;
    };
    const QList<Case> cases = {
        {QSizeF(14, 14),
         QSize(14, 14),
         {QStringLiteral("-w"), QStringLiteral("14"), QStringLiteral("-h"), QStringLiteral("14")},
         QRect(0, 0, 14, 14)},
        {QSizeF(32, 16),
         QSize(32, 16),
         {QStringLiteral("-w"), QStringLiteral("16"), QStringLiteral("-h"), QStringLiteral("16")},
         QRect(0, 0, 16, 16)},
        {QSizeF(10.9, 10.9),
         QSize(10, 10),
         {QStringLiteral("-z"), QString::number(10.9 / 14, 'g', 17)},
         QRect(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.target.width()).arg(c.target.height()).toStdString());
        const QImage ours = renderWithUs(renderer, c.target, c.image);
        const QImage reference = renderWithRsvgConvert(kSample, c.reference, dir);
        ASSERT_FALSE(reference.isNull());
        EXPECT_LE(maxChannelDifference(ours, reference, c.compared), 1);
    }
    // 32 x 16: the right half stays transparent.
    const QImage wide = renderWithUs(renderer, QSizeF(32, 16), QSize(32, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 32; ++x) {
            ASSERT_EQ(qAlpha(wide.pixel(x, y)), 0) << x << "," << y;
        }
    }
}

TEST(LibrSvgRendererTest, DeviceScaleLeavesThePainterScaledByTheInverseFactor)
{
    LibrSvgRenderer renderer(kSample);
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    renderer.render(&painter, renderer.boundingRect(), QRectF(0, 0, 28, 28), true);
    EXPECT_DOUBLE_EQ(painter.worldTransform().m11(), 0.5);
    renderer.render(&painter, renderer.boundingRect(), QRectF(0, 0, 28, 28), false);
    EXPECT_DOUBLE_EQ(painter.worldTransform().m11(), 0.5); // unchanged by the plain form
}

TEST(LibrSvgRendererTest, UnparsableDocumentsThrowRsvgError)
{
    QTemporaryDir dir;
    const QList<QPair<QString, QByteArray>> cases = {
        {QStringLiteral("malformed.svg"), QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect")},
        {QStringLiteral("empty.svg"), QByteArray()},
        {QStringLiteral("not-svg.svg"), QByteArray("just text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        const QString path = writeFile(dir, c.first, c.second);
        MessageCapture capture;
        try {
            LibrSvgRenderer renderer(path);
            FAIL() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "rsvg error");
        }
        const QStringList critical = capture.texts(QtCriticalMsg);
        ASSERT_FALSE(critical.isEmpty());
        EXPECT_TRUE(critical.last().startsWith(QLatin1String("Got an error while parsing an SVG file: "))
                    || critical.last() == QLatin1String("Got an unknown error while parsing an SVG file"))
            << critical.last().toStdString();
        if (c.second.isEmpty()) {
            EXPECT_TRUE(critical.first().startsWith(QLatin1String("Error while reading the SVG file ")));
        }
        QString error = QStringLiteral("before: ");
        EXPECT_FALSE(LibrSvgRenderer::isValid(path, error));
        EXPECT_TRUE(error.startsWith(QLatin1String("before: ")));
    }
    QString error;
    EXPECT_TRUE(LibrSvgRenderer::isValid(writeFile(dir, QStringLiteral("good.svg"), kSample), error));
    EXPECT_TRUE(error.isEmpty());
}

// A document of 100000 x 100000 pixels drawn at its own size would need 40 GB: nothing
// is drawn and memory stays put.
TEST(LibrSvgRendererTest, HugeDocumentDrawsNothingWithinTheCap)
{
    const QByteArray huge
        = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect width="100000" height="100000" fill="red"/></svg>)";
    MessageCapture capture;
    const long before = maxRssKb();
    LibrSvgRenderer renderer(huge);
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, renderer.boundingRect(), renderer.boundingRect(), false);
    painter.end();
    EXPECT_EQ(renderer.cachedImageCount(), 0);
    EXPECT_EQ(capture.texts(QtWarningMsg).size(), 1);
    EXPECT_LT(maxRssKb() - before, 200 * 1024);

    QTemporaryDir dir;
    EXPECT_TRUE(getCachedPixmap(writeFile(dir, QStringLiteral("huge.svg"), huge)).isNull());
}

namespace {

const char* const svgOpen
    = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">)";

// `levels` groups of ten <use> of the group below: 10^levels rectangles drawn.
QByteArray nestedUses(int levels, bool whole = true)
{
    QByteArray svg = whole ? QByteArray(svgOpen) + "<defs>" : QByteArray();
    svg += R"(<rect id="l0" width="1" height="1" fill="red"/>)";
    for (int level = 1; level <= levels; ++level) {
        svg += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\" x=\"" + QByteArray::number(i) + "\"/>";
        svg += "</g>";
    }
    return whole ? svg + "</defs><use xlink:href=\"#l" + QByteArray::number(levels) + "\"/></svg>" : svg;
}

// " L x y" for `vertices` points.
QByteArray polyline(int vertices)
{
    QByteArray points;
    for (int i = 0; i < vertices; ++i)
        points += " L" + QByteArray::number(i % 50) + " " + QByteArray::number(i / 50);
    return points;
}

QByteArray repeated(const QByteArray& head, const QByteArray& element, int count)
{
    QByteArray svg = svgOpen + head;
    for (int i = 0; i < count; ++i)
        svg += element;
    return svg + "</svg>";
}

// Whether librsvg parses `svg` (it loads what the document refers to only as it draws).
bool librsvgTakes(const QByteArray& svg)
{
    GError* gerror = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.constData()), gsize(svg.size()),
                                                   &gerror);
    const bool taken = handle && !gerror;
    if (gerror)
        g_error_free(gerror);
    if (handle)
        g_object_unref(handle);
    return taken;
}

// `svg` refused as too complex to draw for `reason` (one ending in a space is the start
// of the reason) by the renderer, its check and the custom graphics alike, with one
// critical line; with an empty `reason` drawn (its top-left pixel) with none.
void expectTooComplexOrDrawn(QTemporaryDir& dir, const QByteArray& svg, const char* reason)
{
    const QString path = writeFile(dir, QStringLiteral("case.svg"), svg);
    const QString why = QLatin1String(reason);
    const auto matches = [&why](const QString& text, const QString& lead) {
        return why.endsWith(QLatin1Char(' ')) ? text.startsWith(lead + why) : text == lead + why;
    };
    QString error;
    MessageCapture capture;
    if (!why.isEmpty()) {
        EXPECT_THROW(LibrSvgRenderer{svg}, std::runtime_error);
        const QStringList critical = capture.texts(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_TRUE(matches(critical.first(), QStringLiteral("SVG graphic refused as too complex to draw: ")))
            << critical.first().toStdString();
        EXPECT_FALSE(LibrSvgRenderer::isValid(path, error));
        EXPECT_TRUE(matches(error, QStringLiteral("too complex to draw: "))) << error.toStdString();
        EXPECT_THROW(Resources::renderCustomGraphic(svg, 64), std::runtime_error);
    } else {
        EXPECT_TRUE(LibrSvgRenderer::isValid(path, error)) << error.toStdString();
        const QImage image = Resources::renderCustomGraphic(svg, 64).toImage();
        EXPECT_GT(qAlpha(image.pixel(0, 0)), 0) << "nothing drawn";
        EXPECT_TRUE(capture.texts(QtCriticalMsg).isEmpty())
            << capture.texts(QtCriticalMsg).join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace

// Graphics that users upload reach every client: one whose references would have librsvg
// draw billions of elements (it walks them for seconds on the GUI thread before its own
// limit) is refused as unparsable before librsvg sees it, with the reason logged, so the
// generic graphic shows instead; ordinary reuse of symbols and gradients still draws.
TEST(LibrSvgRendererTest, DocumentsThatWouldDrawTooMuchAreRefusedBeforeLibrsvgWalksThem)
{
    QByteArray deep = svgOpen;
    for (int i = 0; i < 300; ++i)
        deep += "<g>";
    deep += R"(<rect width="10" height="10"/>)";
    for (int i = 0; i < 300; ++i)
        deep += "</g>";
    deep += "</svg>";
    const struct
    {
        const char* name;
        QByteArray svg;
        const char* reason; // empty: drawn
    } cases[] = {
        {"nested uses, 10^9 drawn", nestedUses(9), "more than 100000 elements to draw"},
        {"nested uses, 10^6 drawn", nestedUses(6), "more than 100000 elements to draw"},
        {"nested uses, 10^4 drawn", nestedUses(4), ""},
        {"a use cycle",
         QByteArray(svgOpen)
             + R"(<g id="a"><rect width="9" height="9" fill="red"/><use xlink:href="#b"/></g><g id="b"><use href="#a"/></g></svg>)",
         "a reference cycle"},
        {"groups nested 300 deep", deep, "elements nested deeper than 256"},
        {"a style sheet's pattern over every element",
         repeated(R"(<defs><pattern id="p" width="2" height="2"><use xlink:href="#l4"/></pattern>)"
                      + nestedUses(4, false) + R"svg(</defs><style>rect { fill: url(#p) }</style>)svg",
                  R"(<rect width="9" height="9"/>)", 50),
         "more than 100000 elements to draw"},
        {"a marker at each of 5000 vertices",
         QByteArray(svgOpen) + "<defs>" + nestedUses(3, false)
             + R"(<marker id="m" markerWidth="64" markerHeight="64"><use xlink:href="#l3"/></marker></defs>)"
             + R"svg(<path fill="none" stroke="black" marker-mid="url(#m)" d="M0 0)svg" + polyline(5000) + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"a style sheet's marker on a path of 5000 vertices",
         QByteArray(svgOpen) + "<defs>" + nestedUses(3, false)
             + R"svg(<marker id="m"><use xlink:href="#l3"/></marker></defs><style>path { marker-mid: url(#m) }</style>)svg"
             + R"(<path fill="none" stroke="black" d="M0 0)" + polyline(5000) + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"a group's marker inherited by a path of 5000 vertices",
         QByteArray(svgOpen) + "<defs>" + nestedUses(3, false)
             + R"svg(<marker id="m"><use xlink:href="#l3"/></marker></defs><g style="stroke:black; marker-mid:url(#m)">)svg"
             + R"(<polyline fill="none" points="0,0)" + polyline(5000).replace('L', ' ') + "\"/></g></svg>",
         "more than 100000 elements to draw"},
        {"arrow heads on 200 lines",
         repeated(
             R"(<defs><marker id="a" markerWidth="4" markerHeight="4" refX="2" refY="2"><path d="M0 0 L4 2 L0 4 z" fill="red"/></marker></defs>)",
             R"svg(<line x1="0" y1="0" x2="64" y2="64" stroke="red" marker-end="url(#a)"/>)svg", 200),
         ""},
        {"a symbol used 500 times",
         repeated(R"(<defs><symbol id="s"><rect width="1" height="1" fill="red"/></symbol></defs>)",
                  R"(<use xlink:href="#s"/>)", 500),
         ""},
        {"a gradient filling 2000 rectangles",
         repeated(
             R"(<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></defs>)",
             R"svg(<rect width="64" height="64" fill="url(#g)"/>)svg", 2000),
         ""},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectTooComplexOrDrawn(dir, c.svg, c.reason);
    }
    // Past the size bound nothing is handed to librsvg at all.
    const QByteArray big = repeated("", "<!-- padding padding padding padding padding padding -->", 400000);
    ASSERT_GT(big.size(), 16 * 1024 * 1024);
    MessageCapture capture;
    EXPECT_THROW(LibrSvgRenderer{big}, std::runtime_error);
    EXPECT_TRUE(
        capture.texts(QtCriticalMsg).value(0).startsWith(QLatin1String("SVG graphic refused as too complex to draw: ")));
}

namespace {

// The billion-draw bomb of `nestedUses(9)` carried past the reader: Qt's reader stops at
// an entity that expands past its limit, libxml2 (librsvg's) expands it.
QByteArray entityShape(const char* shape)
{
    const QByteArray doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [";
    const QByteArray bomb = QByteArray(svgOpen) + "<defs>" + nestedUses(9, false) + "</defs><use xlink:href=\"#l9\"/>";
    if (qstrcmp(shape, "padding") == 0)
        return doctype + "<!ENTITY pad \"" + QByteArray(5000, 'x') + "\">]>" + svgOpen + "<title>&pad;</title>"
            + bomb.mid(int(qstrlen(svgOpen))) + "</svg>";
    if (qstrcmp(shape, "bomb") == 0)
        return doctype + "<!ENTITY bomb \"" + nestedUses(9, false).replace('"', '\'') + "\">]>" + svgOpen
            + "<defs>&bomb;</defs><use xlink:href=\"#l9\"/></svg>";
    // Entities within entities, in an attribute: each is short, what they expand to is not.
    return doctype + "<!ENTITY a \"" + QByteArray(100, 'x') + "\"><!ENTITY b \"" + QByteArray("&a;").repeated(50)
        + "\">]>" + svgOpen + "<desc id=\"&b;\"/>" + bomb.mid(int(qstrlen(svgOpen))) + "</svg>";
}

// CPU time of this thread in ms: what a rasterisation on it costs, whatever else runs.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The CPU time one rasterisation of `svg` at 64 x 64 takes on this thread, or -1 when the
// renderer refuses the document.
double rasterisingMs(const QByteArray& svg)
{
    try {
        LibrSvgRenderer renderer(svg);
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const double start = threadCpuMs();
        renderer.render(&painter, renderer.boundingRect(), QRectF(0, 0, 64, 64), false);
        return threadCpuMs() - start;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

} // namespace

// The drawn-element count holds only for what Qt's reader read: a document it cannot read
// whole is refused though librsvg would take it (and walk the bomb it hides for seconds),
// with the reader's reason logged; what both refuse keeps librsvg's message.
TEST(LibrSvgRendererTest, DocumentsTheReaderCannotReadWholeAreRefused)
{
    const struct
    {
        const char* name;
        QByteArray svg;
    } cases[] = {
        {"a bomb padded with a 5000-character entity", entityShape("padding")},
        {"a bomb inside an entity", entityShape("bomb")},
        {"a bomb beside nested entities in an attribute", entityShape("nested")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // librsvg itself takes each of them.
        ASSERT_TRUE(librsvgTakes(c.svg)) << "librsvg refuses it: not the shape meant";
        MessageCapture capture;
        EXPECT_THROW(LibrSvgRenderer{c.svg}, std::runtime_error);
        const QStringList critical = capture.texts(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_TRUE(critical.first().startsWith(QLatin1String("SVG graphic refused as it cannot be read whole: ")))
            << critical.first().toStdString();
        QString error;
        EXPECT_FALSE(LibrSvgRenderer::isValid(writeFile(dir, QStringLiteral("case.svg"), c.svg), error));
        EXPECT_TRUE(error.startsWith(QLatin1String("cannot be read whole: "))) << error.toStdString();
        EXPECT_THROW(Resources::renderCustomGraphic(c.svg, 64), std::runtime_error);
    }
}

namespace {

QByteArray dataUrl(const QByteArray& mime, const QByteArray& payload)
{
    return "data:" + mime + ";base64," + payload.toBase64();
}

// A document holding `inner` `depth` times over, each inside the next as a data: image.
QByteArray wrappedInImages(QByteArray inner, int depth)
{
    for (int i = 0; i < depth; ++i)
        inner = QByteArray(svgOpen) + R"(<image width="64" height="64" xlink:href=")" + dataUrl("image/svg+xml", inner)
            + "\"/></svg>";
    return inner;
}

QByteArray gzipped(const QByteArray& data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    gzip.write(data);
    gzip.closeWriteChannel();
    gzip.waitForFinished(10000);
    return gzip.readAllStandardOutput();
}

} // namespace

// What librsvg loads into the drawing from the document itself, with no base URI: data:
// images (whatever type they name: it sniffs SVG), filter images, XIncludes, imported
// style sheets. A bomb wrapped in one of them is counted where librsvg draws it, and a
// wrapping the count cannot see into is refused; plain pictures and small inner
// documents still draw.
TEST(LibrSvgRendererTest, DocumentsInsideTheDocumentAreReadByTheSameBounds)
{
    const QByteArray bomb = nestedUses(9);
    const QByteArray xi = R"( xmlns:xi="http://www.w3.org/2001/XInclude")";
    const QByteArray svgOpenXi = QByteArray(svgOpen).replace(">", xi + ">");
    const QByteArray image = R"(<image width="64" height="64" xlink:href=")";
    const QByteArray redRect = QByteArray(svgOpen) + R"(<rect width="64" height="64" fill="red"/></svg>)";
    // Applies a pattern of 10^4 rectangles to each of 50 rectangles: 500,000 drawn.
    const QByteArray patternSheet = "rect { fill: url(#p) }";
    const QByteArray patterned = QByteArray(
                                     R"(<defs><pattern id="p" width="2" height="2"><use xlink:href="#l4"/></pattern>)")
        + nestedUses(4, false) + "</defs>" + QByteArray(R"(<rect width="9" height="9"/>)").repeated(50) + "</svg>";
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    const struct
    {
        const char* name;
        QByteArray svg;
        const char* reason; // the start of the refusal; empty: drawn
    } cases[] = {
        {"the nested-use bomb as a data: image",
         QByteArray(svgOpen) + image + dataUrl("image/svg+xml", bomb) + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"four such images",
         QByteArray(svgOpen) + (image + dataUrl("image/svg+xml", bomb) + "\"/>").repeated(4) + "</svg>",
         "more than 100000 elements to draw"},
        {"the bomb as a data: image that names no type", QByteArray(svgOpen) + image + dataUrl("", bomb) + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"the bomb percent-encoded",
         QByteArray(svgOpen) + image + "data:image/svg+xml," + bomb.toPercentEncoding() + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"the bomb as a filter's image",
         QByteArray(svgOpen) + R"(<filter id="f"><feImage xlink:href=")" + dataUrl("image/svg+xml", bomb)
             + R"svg("/></filter><rect width="64" height="64" filter="url(#f)"/></svg>)svg",
         "more than 100000 elements to draw"},
        {"the bomb through an XInclude",
         svgOpenXi + R"(<xi:include href=")" + dataUrl("image/svg+xml", bomb) + R"(" parse="xml"/></svg>)",
         "more than 100000 elements to draw"},
        {"an XInclude whose uses point at this document's groups",
         svgOpenXi + "<defs>" + nestedUses(4, false) + R"(</defs><xi:include href=")"
             + dataUrl("image/svg+xml",
                       R"(<g xmlns:xlink="http://www.w3.org/1999/xlink">)"
                           + QByteArray(R"(<use xlink:href="#l4"/>)").repeated(50) + "</g>")
             + "\"/></svg>",
         "more than 100000 elements to draw"},
        {"an imported style sheet's pattern over every element",
         QByteArray(svgOpen) + "<style>@import url(\"" + dataUrl("text/css", patternSheet) + "\");</style>" + patterned,
         "more than 100000 elements to draw"},
        {"a style sheet named by a processing instruction",
         "<?xml-stylesheet type=\"text/css\" href=\"" + dataUrl("text/css", patternSheet) + "\"?>" + svgOpen + patterned,
         "more than 100000 elements to draw"},
        {"a compressed document as an image",
         QByteArray(svgOpen) + image + dataUrl("image/svg+xml", gzipped(redRect)) + "\"/></svg>",
         "a compressed document inside it"},
        {"documents five deep", wrappedInImages(redRect, 5), "documents inside documents deeper than 4"},
        {"an image the reader cannot read whole",
         QByteArray(svgOpen) + image + dataUrl("image/svg+xml", entityShape("bomb")) + "\"/></svg>",
         "a document inside it cannot be read whole: "},
        {"a picture", QByteArray(svgOpen) + image + dataUrl("image/png", png) + "\"/></svg>", ""},
        {"a small document as an image, four deep", wrappedInImages(redRect, 4), ""},
        {"a small XInclude", svgOpenXi + R"(<xi:include href=")" + dataUrl("image/svg+xml", redRect) + "\"/></svg>", ""},
        {"an XInclude read as text",
         svgOpenXi + R"(<rect width="64" height="64" fill="red"/><text y="9"><xi:include parse="text" href=")"
             + dataUrl("text/plain", bomb) + "\"/></text></svg>",
         ""},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // librsvg itself takes the outer document: what it holds is loaded as it draws.
        if (*c.reason)
            EXPECT_TRUE(librsvgTakes(c.svg)) << "librsvg refuses it: not the shape meant";
        expectTooComplexOrDrawn(dir, c.svg, c.reason);
    }
}

// Every document of the renderer's fuzz corpus (hostile ones among them) is refused, or
// drawn within the cost of a document at the drawn-element bound: three uses of 10^4
// rectangles, 88,889 elements counted. CPU time of this thread, so the machine's load
// does not matter.
TEST(LibrSvgRendererTest, AcceptedDocumentsOfTheFuzzCorpusDrawWithinTheBound)
{
    const QByteArray atTheBound = QByteArray(svgOpen) + "<defs>" + nestedUses(4, false) + "</defs>"
        + QByteArray("<use xlink:href=\"#l4\"/>").repeated(3) + "</svg>";
    MessageCapture capture;
    double bound = 0;
    for (int i = 0; i < 3; ++i)
        bound = std::max(bound, rasterisingMs(atTheBound));
    ASSERT_GT(bound, 0) << "the document at the bound is refused";
    const QDir corpus(QStringLiteral(CORVANEL_SOURCE_DIR "/fuzz/svgicon/corpus"));
    const QStringList names = corpus.entryList(QDir::Files);
    ASSERT_GE(names.size(), 10);
    int accepted = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const double ms = rasterisingMs(file.readAll());
        if (ms < 0)
            continue;
        ++accepted;
        EXPECT_LE(ms, 2 * bound + 50) << "drawn in " << ms << " ms of CPU; the bound's document in " << bound;
    }
    EXPECT_GE(accepted, 10);
}

// Parsed from memory without a base URI: an <image> naming a local file draws nothing.
TEST(LibrSvgRendererTest, LocalFilesReferencedByTheDocumentAreNotRead)
{
    QTemporaryDir dir;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("secret.png"));
    ASSERT_TRUE(red.save(png));
    for (const QString& href : {png, QUrl::fromLocalFile(png).toString()}) {
        SCOPED_TRACE(href.toStdString());
        const QByteArray svg
            = QStringLiteral(
                  R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8"><image width="8" height="8" xlink:href="%1"/></svg>)")
                  .arg(href)
                  .toUtf8();
        LibrSvgRenderer renderer(svg);
        const QImage out = renderWithUs(renderer, QSizeF(8, 8), QSize(8, 8));
        EXPECT_EQ(qAlpha(out.pixel(4, 4)), 0);
    }
}

// Two items over one path share one renderer: one rasterisation per zoom, at most four kept.
TEST(LibrSvgRendererTest, SharedRendererRasterisesOncePerZoomAndKeepsFour)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("item.svg"), kSample);
    QGraphicsScene scene;
    auto* first = new LibrSvgItem(path);
    auto* second = new LibrSvgItem(path);
    scene.addItem(first);
    scene.addItem(second);
    second->setPos(20, 0);
    EXPECT_EQ(first->renderer(), second->renderer());
    LibrSvgRenderer* renderer = first->renderer();

    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    auto paintAt = [&](double zoom) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(zoom, zoom);
        scene.render(&painter, QRectF(0, 0, 40 * zoom, 14 * zoom), QRectF(0, 0, 40, 14));
    };
    paintAt(1);
    EXPECT_EQ(renderer->cachedImageCount(), 1);
    paintAt(1);
    EXPECT_EQ(renderer->cachedImageCount(), 1);
    paintAt(2);
    EXPECT_EQ(renderer->cachedImageCount(), 2);
    for (int level = 0; level < 40; ++level) {
        paintAt(0.5 + level * 0.1);
    }
    EXPECT_EQ(renderer->cachedImageCount(), LibrSvgRenderer::maxCachedScales);
    EXPECT_FALSE(Resources::registerSvgRenderer(path));
    Resources::clearSvgRenderers();
    first->setSharedRenderer(nullptr);
    second->setSharedRenderer(nullptr);
    EXPECT_EQ(Resources::getRenderer(path), nullptr);
}

// A graphic within the bounds that still takes a second or more to draw (noise filters over
// a million pixels), drawn by a renderer that rasterises in the background: the item shows
// its placeholder at once, the GUI thread goes on (a timer keeps ticking), and the item
// asks for its repaint and shows the real graphic once it is drawn.
TEST(LibrSvgRendererTest, ASlowGraphicDrawsOffTheGuiThreadWithThePlaceholderShownMeanwhile)
{
    QByteArray slowSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000">
<defs><filter id="n" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.01" numOctaves="8"/></filter></defs>
<rect width="1000" height="1000" fill="#2040c0"/>)";
    for (int i = 0; i < 2; ++i)
        slowSvg += R"svg(<rect width="1000" height="1000" filter="url(#n)" opacity="0.1"/>)svg";
    slowSvg += "</svg>";
    const QByteArray genericSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
<rect width="10" height="10" fill="#ff0000"/></svg>)";
    LibrSvgRenderer slow(slowSvg, LibrSvgRenderer::Rasterising::InBackground);
    LibrSvgRenderer generic(genericSvg);
    ASSERT_TRUE(slow.rasterisesInBackground());

    QGraphicsScene scene;
    auto* item = new LibrSvgItem;
    item->setSharedRenderer(&slow, &generic);
    scene.addItem(item);
    bool repainted = false;
    QObject::connect(&scene, &QGraphicsScene::changed, [&](const QList<QRectF>& rects) {
        for (const QRectF& rect : rects)
            repainted = repainted || rect.intersects(item->sceneBoundingRect());
    });
    QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, 1000, 1000), QRectF(0, 0, 1000, 1000));
    };
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    paint();
    const int ticksAtFirstPaint = ticks;
    const QRgb shownFirst = image.pixel(500, 500);
    EXPECT_EQ(qRed(shownFirst), 255) << "not the placeholder: " << std::hex << shownFirst;
    EXPECT_EQ(qBlue(shownFirst), 0);
    EXPECT_EQ(slow.cachedImageCount(), 0);

    ASSERT_TRUE(TestSupport::waitFor([&] { return slow.cachedImageCount() == 1 && repainted; }, 120000))
        << "the graphic was never drawn, or its item never asked for a repaint";
    // Drawing took a second or more; the GUI thread's timer ran all along.
    EXPECT_GE(ticks - ticksAtFirstPaint, 10);
    paint();
    const QRgb shown = image.pixel(500, 500);
    EXPECT_GT(qBlue(shown), 150) << std::hex << shown;
    EXPECT_LT(qRed(shown), 100) << std::hex << shown;
    // Painted again at that zoom, it draws what it holds: no second rasterisation.
    paint();
    EXPECT_EQ(slow.cachedImageCount(), 1);
}

// A renderer that goes while its rasterisation runs: the finished image is dropped, and
// renderers made later draw as usual.
TEST(LibrSvgRendererTest, ARendererThatGoesWhileItIsDrawnLeavesNothingBehind)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 3; ++i) {
        auto gone = std::make_unique<LibrSvgRenderer>(kSample, LibrSvgRenderer::Rasterising::InBackground);
        QPainter painter(&image);
        EXPECT_FALSE(gone->render(&painter, gone->boundingRect(), QRectF(0, 0, 140, 140), false));
    }
    LibrSvgRenderer kept(kSample, LibrSvgRenderer::Rasterising::InBackground);
    int ready = 0;
    QObject::connect(kept.notifier(), &LibrSvgRendererSignals::imageReady, [&] { ++ready; });
    {
        QPainter painter(&image);
        EXPECT_FALSE(kept.render(&painter, kept.boundingRect(), QRectF(0, 0, 140, 140), false));
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready == 1; }, 60000));
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(kept.render(&painter, kept.boundingRect(), QRectF(0, 0, 140, 140), false));
    painter.end();
    EXPECT_GT(qAlpha(image.pixel(70, 70)), 200);
}

TEST(LibrsvgIconEngineTest, SvghIconsDrawThroughTheEngineAndFadeWhenDisabled)
{
    const QIcon icon(ICON_STARTED);
    ASSERT_FALSE(icon.isNull());
    const QImage normal = icon.pixmap(QSize(14, 14), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled = icon.pixmap(QSize(14, 14), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage active = icon.pixmap(QSize(14, 14), QIcon::Active).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(normal, active);
    int opaque = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 14; ++x) {
            if (qAlpha(normal.pixel(x, y)) == 255) {
                ++opaque;
                EXPECT_EQ(qAlpha(disabled.pixel(x, y)), 100);
            } else if (qAlpha(normal.pixel(x, y)) == 0) {
                EXPECT_EQ(qAlpha(disabled.pixel(x, y)), 0);
            }
        }
    }
    EXPECT_GT(opaque, 50);

    LibrsvgIconEngine engine(QStringLiteral(":/icons/started--14.svgh"));
    std::unique_ptr<QIconEngine> clone(engine.clone());
    EXPECT_EQ(engine.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).toImage(),
              clone->pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).toImage());

    // A file that does not parse gives an icon that draws nothing, not an exception.
    MessageCapture capture;
    LibrsvgIconEngine broken(QStringLiteral(":/icons/missing--14.svgh"));
    EXPECT_EQ(qAlpha(broken.pixmap(QSize(14, 14), QIcon::Normal, QIcon::Off).toImage().pixel(7, 7)), 0);
}

// Every complete path the resource header names is in the bundle; the prefix and the three
// bare names name nothing by themselves.
TEST(ResourcesTest, EveryNamedPathIsBundled)
{
    QFile header(Qsv::Test::sourceDir() + QStringLiteral("/gui/shared/resources.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(header.readAll());
    QRegularExpression constant(QStringLiteral(R"re(inline const QString (\w+) = QStringLiteral\("([^"]*)"\);)re"));
    int paths = 0, others = 0;
    for (auto it = constant.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QString value = match.captured(2);
        if (!value.startsWith(QLatin1String(":/")) || value.endsWith(QLatin1Char('_'))) {
            ++others;
            EXPECT_FALSE(QFile::exists(value)) << value.toStdString();
            continue;
        }
        ++paths;
        EXPECT_TRUE(QFile::exists(value)) << match.captured(1).toStdString() << " " << value.toStdString();
    }
    EXPECT_EQ(paths, 120);
    EXPECT_EQ(others, 5); // prefix, three bare names, one settings key
    for (const char* extra : {":/icons/earth--32.svgh", ":/icons/usb--32.svgh", ":/icons/type_kvm.png",
                              ":/icons/type_qemu.png", ":/icons/type_lxc.png", ":/icons/type_vmware.png"}) {
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(extra))) << extra;
    }
    for (const QString& path : {ICON_APP, GRAPHIC_LOGO, ICON_ARROW_UP, GRAPHIC_USB_ACTIVE}) {
        EXPECT_FALSE(getCachedPixmap(path).isNull()) << path.toStdString();
    }
}
