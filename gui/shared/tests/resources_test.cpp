// The picture registry: entry and run-state pictures by table, template overlays that never
// reach the caches, the shared renderer registry's ownership, and tooltip escaping.
#include "gui/shared/resources.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/tests/support/guitest.h"

#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QPixmapCache>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Checks the shared picture functions, from entry and state pictures to custom graphics, by
// comparing what they return with pictures loaded or built here. Pictures are compared in two
// ways: by pixels, after conversion to one common image format, or by cache key where the very
// same cached pixmap must come back. The caches and the renderer registry are shared by the whole
// process, so the registry test empties it before and after itself. The custom graphics are made
// in memory and measured by their opaque area.
QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

struct ClassCase
{
    const char* classId;
    QString path;
};

// Tables give the expected picture of each entry class and run state, and the lookups are held
// against them.
TEST(ResourcesTest, EntryClassesAndRunStatesGiveTheirPictures)
{
    const ClassCase cases[] = {
        {"::Qsm::DomainEntry", ICON_DOMAIN},
        {"::Qsm::SwitchEntry", ICON_SWITCH},
        {"::Qsm::HybridNetcardEntry", ICON_HYBRID_NETCARD},
        {"::Qsm::WifiAPEntry", ICON_WIFIAP},
        {"::Qsm::TopologyGateEntry", ICON_TOPOLOGY_GATE},
        {"::Qsm::WireEntry", GRAPHIC_WIRE},
        {"::Qsm::DiodeEntry", ICON_DIODE},
        // Base classes and empty ids have no picture of their own.
        {"::Qsm::EntityEntry", ICON_UNKNOWN_CATALOGITEM},
        {"", ICON_UNKNOWN_CATALOGITEM},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.classId);
        const QString id = QString::fromLatin1(c.classId);
        // The expected answer comes from the table itself: only the rows mapped to the unknown
        // picture must report that they have none.
        EXPECT_EQ(Resources::hasClassNamePixmap(id), c.path != ICON_UNKNOWN_CATALOGITEM);
        const QPixmap pixmap = Resources::getClassNamePixmap(id, false);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(imageOf(pixmap), imageOf(getCachedPixmap(c.path)));
    }
    // Seven is the number of rows above with a picture of their own, nine less the two unknown
    // ones. A class added to the registry fails here until the table gets its row.
    EXPECT_EQ(Resources::classPixmapPaths().size(), 7);

    // Indexed by the numeric value of the state, so the order counts: value 3 must give
    // GRAPHIC_STARTED.
    const QString statusPaths[] = {GRAPHIC_UNKNOWN, GRAPHIC_UNDEFINE, GRAPHIC_STOPPED,   GRAPHIC_STARTED,
                                   GRAPHIC_BUSY,    GRAPHIC_PAUSED,   GRAPHIC_SUSPENDED, GRAPHIC_PM_SUSPENDED};
    for (int value = 0; value < 8; ++value) {
        SCOPED_TRACE(value);
        const auto status = static_cast<Qsm::Status>(value);
        EXPECT_EQ(Resources::statusPixmapPath(status), statusPaths[value]);
        const QPixmap pixmap = Resources::getStatusPixmap(status);
        ASSERT_FALSE(pixmap.isNull());
        // Equal cache keys mean the same pixmap data, which is stricter than equal pixels: a state
        // picture rendered afresh would fail.
        EXPECT_EQ(pixmap.cacheKey(), getCachedPixmap(statusPaths[value]).cacheKey());
    }
    // A value the enumeration cannot take falls back to the undefined graphic.
    EXPECT_EQ(Resources::getStatusPixmap(static_cast<Qsm::Status>(42)).cacheKey(),
              getCachedPixmap(GRAPHIC_UNDEFINE).cacheKey());
}

TEST(ResourcesTest, TypeIconsFallBackToTheGenericOne)
{
    // Loaded straight from the resource, so the expected picture does not depend on the function
    // under test.
    const QImage generic = imageOf(QPixmap(ICON_GENERIC_TYPE));
    EXPECT_EQ(imageOf(Resources::getTypeIcon(QStringLiteral("kvm"))),
              imageOf(QPixmap(QStringLiteral(":/icons/type_kvm.png"))));
    // Without this the fallback checks below could pass merely because both icons looked alike.
    EXPECT_NE(imageOf(Resources::getTypeIcon(QStringLiteral("kvm"))), generic);
    // No name, a name without an icon, and a name that would reach an existing icon by a relative
    // path: each must give the generic one.
    for (const QString& name : {QString(), QStringLiteral("bhyve"), QStringLiteral("../icons/type_kvm")}) {
        EXPECT_EQ(imageOf(Resources::getTypeIcon(name)), generic) << name.toStdString();
    }
}

TEST(ResourcesTest, TheTemplateOverlayGoesOnACopyOnly)
{
    // The order matters: the plain picture is taken first and asked for again after the overlaid
    // one, so an overlay painted into the cached pixmap would show in the later comparisons.
    const QImage plain = imageOf(Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), false));
    const QImage overlaid = imageOf(Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), true));
    EXPECT_EQ(overlaid.size(), plain.size());
    EXPECT_NE(overlaid, plain);
    EXPECT_EQ(imageOf(Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), false)), plain);
    EXPECT_EQ(imageOf(getCachedPixmap(ICON_DOMAIN)), plain);

    // Entries: the template flag and the most-derived class decide; folders get the
    // unknown picture without overlay. No session: no custom graphic is looked for.
    auto slice = std::make_shared<Qsm::DomainEntry>();
    // The name is set although it cannot be resolved here; the entry must then show its class
    // picture and not an empty one.
    slice->customGraphic = QStringLiteral("server.png");
    QsmClient::DomainEntry entry(slice);
    EXPECT_EQ(imageOf(Resources::getEntryPixmap(&entry)), plain);
    // The entry shares this slice, so the change reaches it without building a new entry.
    slice->isTemplate = true;
    EXPECT_EQ(imageOf(Resources::getEntryPixmap(&entry)), overlaid);
    QsmClient::FolderEntry folder(std::make_shared<Qsm::Folder>(), nullptr);
    EXPECT_EQ(imageOf(Resources::getEntryPixmap(&folder)), imageOf(getCachedPixmap(ICON_UNKNOWN_CATALOGITEM)));
}

TEST(ResourcesTest, CachedPixmapsAreRenderedOnceAtTheirNaturalSize)
{
    const QPixmap first = getCachedPixmap(GRAPHIC_DOMAIN);
    ASSERT_FALSE(first.isNull());
    // A renderer of its own gives the natural size independently of the cache.
    LibrSvgRenderer reference(GRAPHIC_DOMAIN);
    EXPECT_EQ(first.size(), reference.boundingRect().size().toSize());
    // The corner lies outside the drawing, so it must stay transparent: the pixmap has to be
    // cleared before it is painted.
    EXPECT_EQ(first.toImage().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(getCachedPixmap(GRAPHIC_DOMAIN).cacheKey(), first.cacheKey());
    // The suffix test is case-sensitive: an upper-case ".SVG" goes to Qt's readers.
    EXPECT_TRUE(getCachedPixmap(QStringLiteral(":/graphics/domain.SVG")).isNull());
}

TEST(ResourcesTest, TheRendererRegistryOwnsAndSharesItsRenderers)
{
    // The registry is static and another test in the same process may have filled it; without this
    // the null check below would depend on the test order.
    Resources::clearSvgRenderers();
    EXPECT_EQ(Resources::getRenderer(GRAPHIC_SWITCH), nullptr);
    EXPECT_TRUE(Resources::registerSvgRenderer(GRAPHIC_SWITCH));
    // Registering a path that is already there is refused and leaves the first renderer in place.
    EXPECT_FALSE(Resources::registerSvgRenderer(GRAPHIC_SWITCH));

    QGraphicsScene scene;
    // The items are created without a parent; the scene takes ownership when they are added below.
    LibrSvgItem* a = Resources::getSVGItem(GRAPHIC_SWITCH, nullptr);
    LibrSvgItem* b = Resources::getSVGItem(GRAPHIC_SWITCH, nullptr);
    scene.addItem(a);
    scene.addItem(b);
    // Two items of one path share a renderer, and it is the one the registry hands out, not a copy
    // for each item.
    EXPECT_EQ(a->renderer(), b->renderer());
    EXPECT_EQ(a->renderer(), Resources::getRenderer(GRAPHIC_SWITCH));
    // Value 3 is the state whose picture is GRAPHIC_STARTED.
    LibrSvgItem* status = Resources::getStatusSVGItem(static_cast<Qsm::Status>(3), nullptr);
    scene.addItem(status);
    EXPECT_EQ(status->renderer(), Resources::getRenderer(GRAPHIC_STARTED));

    // The last renderer under a key is found; all are freed (LSan checks the older one).
    auto* older = new LibrSvgRenderer(GRAPHIC_DOMAIN);
    // Both renderers pass to the registry when they are registered, so nothing here may delete
    // them.
    auto* newer = new LibrSvgRenderer(GRAPHIC_DIODE);
    EXPECT_TRUE(Resources::registerSvgRenderer(QStringLiteral("custom:1"), older));
    // Unlike the call with only a path, the one with a renderer accepts a key already in use; the
    // lookup then gives the newer one, and the older must still be freed.
    EXPECT_TRUE(Resources::registerSvgRenderer(QStringLiteral("custom:1"), newer));
    EXPECT_EQ(Resources::getRenderer(QStringLiteral("custom:1")), newer);
    // The same renderer under two keys is deleted once.
    EXPECT_TRUE(Resources::registerSvgRenderer(QStringLiteral("custom:2"), newer));

    scene.clear(); // items must not paint after their renderers go
    // Here "newer" stands under two keys and "older" is hidden behind it. Clearing by key would
    // delete the first twice or miss the second; both pointers dangle from here on.
    Resources::clearSvgRenderers();
    EXPECT_EQ(Resources::getRenderer(QStringLiteral("custom:1")), nullptr);
    EXPECT_EQ(Resources::getRenderer(GRAPHIC_SWITCH), nullptr);
    EXPECT_TRUE(Resources::registerSvgRenderer(GRAPHIC_SWITCH)); // fillable again
    // Leaves the registry empty for the tests that follow.
    Resources::clearSvgRenderers();
}

// Each case pairs a set of facts with the exact HTML, so the order of the lines, their captions
// and the escaping are all fixed by one comparison.
TEST(ResourcesTest, TooltipsListTheirLinesInOrderWithEveryValueEscaped)
{
    using Kind = EntityToolTipFacts::Kind;
    struct Case
    {
        const char* name;
        EntityToolTipFacts facts;
        QString expected;
    };
    // Only the name is set: the plugs line still appears, as 0/0, while the long name, node and
    // kind lines are left out.
    EntityToolTipFacts bare;
    bare.shortName = QStringLiteral("vm");
    EntityToolTipFacts domain;
    // Holds the characters that matter in HTML: <, & and the double quote must come out as &lt;,
    // &amp; and &quot;, or the text would be read as markup.
    domain.shortName = QStringLiteral("a<b & \"c\"");
    domain.longName = QStringLiteral("Long");
    domain.availablePlugs = 5;
    domain.plugs = 8;
    domain.nodeName = QStringLiteral("<i>n</i>");
    domain.kind = Kind::Domain;
    domain.machineType = QStringLiteral("kvm<script>");
    EntityToolTipFacts hub;
    hub.shortName = QStringLiteral("sw");
    hub.kind = Kind::Switch;
    hub.isHub = true;
    // A copy of the hub, so only the mode and the STP line may differ between the two expected
    // texts.
    EntityToolTipFacts sw = hub;
    sw.isHub = false;
    sw.stpEnabled = true;
    EntityToolTipFacts ap;
    ap.shortName = QStringLiteral("ap");
    ap.kind = Kind::WifiAP;
    ap.ssid = QStringLiteral("net&<1>");
    const Case cases[] = {
        {"bare", bare, QStringLiteral("<b>Name:&nbsp;</b><i>vm</i><br/><b>Available plugs:&nbsp;</b><i>0/0</i>")},
        {"domain", domain,
         QStringLiteral("<b>Name:&nbsp;</b><i>a&lt;b &amp; &quot;c&quot;</i>"
                        "<br/><b>Long Name:&nbsp;</b><i>Long</i>"
                        "<br/><b>Available plugs:&nbsp;</b><i>5/8</i>"
                        "<br/><b>Node:&nbsp;</b><i>&lt;i&gt;n&lt;/i&gt;</i>"
                        "<br/><b>Type:&nbsp;</b><i>kvm&lt;script&gt;</i>")},
        {"hub", hub,
         QStringLiteral("<b>Name:&nbsp;</b><i>sw</i><br/><b>Available plugs:&nbsp;</b><i>0/0</i>"
                        "<br/><b>Mode:&nbsp;</b><i>Hub</i><br/><b>STP:&nbsp;</b><i>Disabled</i>")},
        {"switch", sw,
         QStringLiteral("<b>Name:&nbsp;</b><i>sw</i><br/><b>Available plugs:&nbsp;</b><i>0/0</i>"
                        "<br/><b>Mode:&nbsp;</b><i>Switch</i><br/><b>STP:&nbsp;</b><i>Enabled</i>")},
        {"access point", ap,
         QStringLiteral("<b>Name:&nbsp;</b><i>ap</i><br/><b>Available plugs:&nbsp;</b><i>0/0</i>"
                        "<br/><b>SSID:&nbsp;</b><i>net&amp;&lt;1&gt;</i><br/><b>Connected peers:&nbsp;</b><i>0</i>")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Resources::formatToolTip(c.facts), c.expected) << c.name;
    }
}

} // namespace

namespace {

// Each placeholder is replaced wherever it occurs, so the rectangle has the size of the document
// and fills it. The opaque area of the rendered result is then exactly the area the document was
// fitted to.
QByteArray svgOfSize(int width, int height)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                          "<rect width=\"%1\" height=\"%2\" fill=\"#ff0000\"/></svg>")
        .arg(width)
        .arg(height)
        .toUtf8();
}

QByteArray pngOf(const QImage& image)
{
    // Declared before the buffer, which writes straight into it and must not outlive it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The opaque extent of a picture: the smallest rectangle holding every pixel with alpha.
QRect opaqueExtent(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    // Starts as a null rectangle, which a union ignores: the first opaque pixel becomes the
    // extent, and a wholly transparent picture returns it still null.
    QRect extent;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 128)
                extent |= QRect(x, y, 1, 1);
    return extent;
}

// The result is always a 64 pixel square, with the graphic at the top left and the rest
// transparent. 200 by 100 is scaled by 64/200, which gives 64 by 32; 100 by 200 gives 32 by 64; 16
// by 16 is enlarged four times to fill the square.
TEST(ResourcesTest, CustomGraphicsFitWhole64PixelSquares)
{
    // Fitted by the larger side: a tall graphic is not cut at the bottom edge.
    const struct
    {
        QByteArray data;
        QRect extent;
    } cases[] = {
        {svgOfSize(200, 100), QRect(0, 0, 64, 32)},
        {svgOfSize(100, 200), QRect(0, 0, 32, 64)},
        {svgOfSize(16, 16), QRect(0, 0, 64, 64)},
    };
    for (const auto& c : cases) {
        const QPixmap pixmap = Resources::renderCustomGraphic(c.data, 64);
        EXPECT_EQ(pixmap.size(), QSize(64, 64));
        EXPECT_EQ(opaqueExtent(pixmap), c.extent) << c.data.toStdString();
    }
    // Raster uploads: fitted the same way; refused from their header when too large.
    QImage wide(40, 20, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    // The scale is 64/40 = 1.6, so the height becomes 20 * 1.6 = 32.
    EXPECT_EQ(opaqueExtent(Resources::renderCustomGraphic(pngOf(wide), 64)), QRect(0, 0, 64, 32));
    // One pixel past the limit on one side is enough to be refused. A single row at one bit per
    // pixel keeps the test's own image small.
    QImage huge(Resources::maxRasterSide + 1, 1, QImage::Format_Mono);
    huge.fill(0);
    EXPECT_THROW(Resources::renderCustomGraphic(pngOf(huge), 64), std::runtime_error);
    // A document without extent, or no picture at all.
    EXPECT_THROW(Resources::renderCustomGraphic(svgOfSize(0, 10), 64), std::runtime_error);
    // Bytes that no reader recognises end in the same exception as a picture that is too large,
    // not in an empty pixmap.
    EXPECT_THROW(Resources::renderCustomGraphic(QByteArray("not a picture"), 64), std::runtime_error);
}

} // namespace
