// The label block under an entity picture: status icon geometry, eliding by setting,
// and in-place editing of the short name.
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/tests/support/guitest.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Qsv;

namespace {

const QByteArray kIcon16 = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">
<rect x="2" y="2" width="12" height="12" fill="#3689e6"/></svg>)";
const QByteArray kPicture64 = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">
<rect width="64" height="48" fill="#68b723"/></svg>)";

enum Flag { Immutable, Capturing, RemoteDisplay, Usb, Recording };

void setFlag(StatusBarGraphics& bar, Flag flag, bool on)
{
    switch (flag) {
    case Immutable:
        bar.setIsImmutable(on);
        break;
    case Capturing:
        bar.setIsCapturing(on);
        break;
    case RemoteDisplay:
        bar.setIsRemoteDisplayInUse(on);
        break;
    case Usb:
        bar.setIsUsbRedirecting(on);
        break;
    case Recording:
        bar.setIsRecording(on);
        break;
    }
}

// A bar whose five icons exist and draw a 16-wide test picture; all hidden.
struct Bar16
{
    LibrSvgRenderer icon{kIcon16};
    StatusBarGraphics bar;
    QList<QGraphicsItem*> icons; // in flag order

    Bar16()
    {
        for (Flag flag : {Immutable, Capturing, RemoteDisplay, Usb, Recording})
            setFlag(bar, flag, true);
        icons = bar.childItems();
        for (QGraphicsItem* item : icons)
            static_cast<LibrSvgItem*>(item)->setSharedRenderer(&icon);
        for (Flag flag : {Immutable, Capturing, RemoteDisplay, Usb, Recording})
            setFlag(bar, flag, false);
    }
};

struct BarCase
{
    const char* name;
    QList<Flag> shown; // in the order their flags are set
    double width;
    double height;
    QList<double> xs;  // of the shown icons, in display order
    QList<Flag> order; // display order
};

class StatusBarLayout : public ::testing::TestWithParam<BarCase>
{};

TEST_P(StatusBarLayout, PlacesIconsCentredInFixedOrder)
{
    const BarCase& c = GetParam();
    Bar16 fixture;
    for (Flag flag : c.shown)
        setFlag(fixture.bar, flag, true);
    fixture.bar.relayout();

    EXPECT_EQ(fixture.bar.boundingRect(), QRectF(0, 0, c.width, c.height));
    QList<double> xs;
    QList<Flag> order;
    for (QGraphicsItem* icon : fixture.bar.shownIcons()) {
        xs << icon->x();
        order << Flag(fixture.icons.indexOf(icon));
    }
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(order, c.order);

    // Separators: one 6 left of every icon but the first, from y 4 to 12.
    QImage image(int(c.width) + 2, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    fixture.bar.paint(&painter, nullptr, nullptr);
    painter.end();
    for (int i = 1; i < c.xs.size(); ++i) {
        const int x = int(c.xs[i] - 6);
        EXPECT_NE(image.pixel(x, 8), qRgb(255, 255, 255)) << "separator at " << x;
        EXPECT_EQ(image.pixel(x, 2), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(x, 14), qRgb(255, 255, 255));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Icons, StatusBarLayout,
    ::testing::Values(BarCase{"none", {}, 50, 0, {}, {}}, BarCase{"one", {Usb}, 50, 16, {17}, {Usb}},
                      BarCase{"two", {Recording, Capturing}, 68, 16, {12, 40}, {Capturing, Recording}},
                      BarCase{"all_five",
                              {Recording, Usb, Immutable, RemoteDisplay, Capturing},
                              152,
                              16,
                              {12, 40, 68, 96, 124},
                              {Immutable, Capturing, RemoteDisplay, Usb, Recording}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusBarGraphics, IconsAreMadeOnceAndOnlyWhenShown)
{
    StatusBarGraphics bar;
    bar.setIsRecording(false);
    EXPECT_TRUE(bar.childItems().isEmpty());
    bar.setIsRecording(true);
    ASSERT_EQ(bar.childItems().size(), 1);
    QGraphicsItem* icon = bar.childItems().first();
    bar.setIsRecording(false);
    bar.relayout();
    EXPECT_FALSE(icon->isVisible());
    EXPECT_TRUE(bar.shownIcons().isEmpty());
    bar.setIsRecording(true);
    bar.relayout();
    EXPECT_EQ(bar.childItems(), QList<QGraphicsItem*>{icon});
    EXPECT_EQ(bar.shownIcons(), QVector<QGraphicsItem*>{icon});
}

// A block over a 64 x 48 picture in a scene.
struct Block
{
    LibrSvgRenderer picture{kPicture64};
    QGraphicsScene scene;
    LibrSvgItem* pictureItem = new LibrSvgItem;
    std::unique_ptr<EntityInfosGraphics> infos;

    explicit Block(QVariant elideMode = {})
    {
        QSettings settings;
        if (elideMode.isValid())
            settings.setValue(QStringLiteral("Topology/ElideMode"), elideMode);
        else
            settings.remove(QStringLiteral("Topology/ElideMode"));
        settings.sync();
        pictureItem->setSharedRenderer(&picture);
        pictureItem->setPos(100, 100);
        scene.addItem(pictureItem);
        infos = std::make_unique<EntityInfosGraphics>(pictureItem);
        scene.addItem(infos.get());
        settings.remove(QStringLiteral("Topology/ElideMode"));
    }
    ~Block() { scene.removeItem(infos.get()); }
    void show(const QString& name, int width = 96)
    {
        infos->updateShortname(name, QFontMetrics(scene.font()), Qt::white, width);
    }
    QString shown() const { return infos->textItem()->toPlainText(); }
};

const QString kLong = QStringLiteral("alpha-beta-gamma-delta-epsilon-zeta-eta-theta");
const QChar kEllipsis(0x2026);

struct ElideCase
{
    const char* name;
    QVariant mode;
    Qt::TextElideMode expected;
};

class ElideSetting : public ::testing::TestWithParam<ElideCase>
{};

TEST_P(ElideSetting, ShortensLongNamesTheChosenWay)
{
    const ElideCase& c = GetParam();
    Block block(c.mode);
    EXPECT_EQ(block.infos->elideMode(), c.expected);
    block.show(kLong);
    const QString shown = block.shown();
    switch (c.expected) {
    case Qt::ElideLeft:
        EXPECT_TRUE(shown.startsWith(kEllipsis) && kLong.endsWith(shown.mid(1))) << shown.toStdString();
        break;
    case Qt::ElideRight:
        EXPECT_TRUE(shown.endsWith(kEllipsis) && kLong.startsWith(shown.chopped(1))) << shown.toStdString();
        break;
    case Qt::ElideMiddle: {
        const int at = shown.indexOf(kEllipsis);
        EXPECT_TRUE(at > 0 && at < shown.size() - 1) << shown.toStdString();
        EXPECT_TRUE(kLong.startsWith(shown.left(at)) && kLong.endsWith(shown.mid(at + 1)));
        break;
    }
    default:
        EXPECT_EQ(shown, kLong);
    }
    EXPECT_EQ(block.infos->fullName(), kLong);
    // Shortened, the whole name is the label's tool tip.
    EXPECT_EQ(block.infos->textItem()->toolTip().contains(kLong), shown != kLong);

    block.show(QStringLiteral("pc1"));
    EXPECT_EQ(block.shown(), QStringLiteral("pc1"));
    EXPECT_TRUE(block.infos->textItem()->toolTip().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ElideSetting,
                         ::testing::Values(ElideCase{"missing", {}, Qt::ElideLeft}, ElideCase{"zero", 0, Qt::ElideLeft},
                                           ElideCase{"one", 1, Qt::ElideRight}, ElideCase{"two", 2, Qt::ElideMiddle},
                                           ElideCase{"three", 3, Qt::ElideNone}, ElideCase{"seven", 7, Qt::ElideLeft}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityInfosGraphics, StandsCentredFiveBelowThePicture)
{
    Block block;
    block.show(QStringLiteral("pc1"));
    const QRectF rect = block.infos->boundingRect();
    const QRectF text = block.infos->textItem()->boundingRect();
    EXPECT_EQ(rect.width(), qMax(50.0, text.width()));
    EXPECT_EQ(rect.height(), text.height()); // no icon: the bar is 0 high
    EXPECT_EQ(block.infos->textItem()->y(), 0);
    EXPECT_EQ(block.infos->pos(), QPointF(100 + (64 - rect.width()) / 2, 100 + 48 + 5));

    block.infos->statusBar()->setIsRecording(true);
    block.infos->relayout();
    EXPECT_EQ(block.infos->textItem()->y(), 16);
    EXPECT_EQ(block.infos->statusBar()->pos().y(), 3);
}

// The bundled badges are larger pictures: each shows as high as the bar, above the name.
TEST(EntityInfosGraphics, BundledBadgesStayAboveTheName)
{
    Block block;
    block.show(QStringLiteral("pc1"));
    StatusBarGraphics* bar = block.infos->statusBar();
    for (Flag flag : {Immutable, Capturing, RemoteDisplay, Usb, Recording})
        setFlag(*bar, flag, true);
    block.infos->relayout();
    ASSERT_EQ(bar->shownIcons().size(), 5);
    QGraphicsTextItem* text = block.infos->textItem();
    const double glyphsTop = text->sceneBoundingRect().top() + text->document()->documentMargin();
    for (QGraphicsItem* icon : bar->shownIcons()) {
        const QRectF shown = icon->sceneBoundingRect();
        EXPECT_NEAR(shown.height(), StatusBarGraphics::height, 0.01);
        EXPECT_LE(shown.bottom(), glyphsTop);
        EXPECT_TRUE(block.infos->sceneBoundingRect().contains(shown));
    }
}

// Editing needs keyboard focus: a shown, active view over the scene.
struct EditedBlock : Block
{
    QGraphicsView view{&scene};
    QSignalSpy changed{infos.get(), &EntityInfosGraphics::shortNameChanged};

    EditedBlock()
    {
        view.resize(400, 300);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        show(kLong);
        infos->startEditShortname();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.viewport(), key, modifiers);
    }
};

TEST(EntityInfosEditing, EditingShowsTheFullNameSelected)
{
    EditedBlock block;
    EXPECT_TRUE(block.infos->isEditing());
    EXPECT_EQ(block.shown(), kLong);
    EXPECT_EQ(block.infos->textItem()->textCursor().selectedText(), kLong);
    block.infos->startEditShortname(); // a second start changes nothing
    EXPECT_EQ(block.infos->textItem()->textCursor().selectedText(), kLong);
}

TEST(EntityInfosEditing, EscapeRestoresTheElidedTextAndEmitsNothing)
{
    EditedBlock block;
    block.key(Qt::Key_X);
    block.key(Qt::Key_Escape);
    EXPECT_FALSE(block.infos->isEditing());
    EXPECT_TRUE(block.shown().startsWith(kEllipsis));
    EXPECT_EQ(block.changed.count(), 0);
    EXPECT_FALSE(block.infos->textItem()->textInteractionFlags() & Qt::TextEditable);
}

struct CommitCase
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class EditCommit : public ::testing::TestWithParam<CommitCase>
{};

TEST_P(EditCommit, CommitsOnReleaseWithoutALineBreak)
{
    EditedBlock block;
    block.key(Qt::Key_A);
    block.key(Qt::Key_B);
    QTest::keyPress(block.view.viewport(), GetParam().key, GetParam().modifiers);
    EXPECT_TRUE(block.infos->isEditing()); // the press alone does not commit
    QTest::keyRelease(block.view.viewport(), GetParam().key, GetParam().modifiers);
    EXPECT_FALSE(block.infos->isEditing());
    ASSERT_EQ(block.changed.count(), 1);
    EXPECT_EQ(block.changed.first().first().toString(), QStringLiteral("ab"));
}

INSTANTIATE_TEST_SUITE_P(Keys, EditCommit,
                         ::testing::Values(CommitCase{"return", Qt::Key_Return, Qt::NoModifier},
                                           CommitCase{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityInfosEditing, ModifiedReturnReachesTheTextAndFocusLossCommits)
{
    EditedBlock block;
    block.key(Qt::Key_A);
    block.key(Qt::Key_Return, Qt::ControlModifier);
    block.key(Qt::Key_B);
    EXPECT_TRUE(block.infos->isEditing());
    EXPECT_EQ(block.changed.count(), 0);

    block.scene.setFocusItem(nullptr); // clicking elsewhere
    EXPECT_FALSE(block.infos->isEditing());
    ASSERT_EQ(block.changed.count(), 1);
    const QString name = block.changed.first().first().toString();
    EXPECT_TRUE(name.startsWith('a') && name.endsWith('b')) << name.toStdString();
}

} // namespace

namespace {

struct DrawnName
{
    const char* name;
    const char* text;
    int icons;
};

void PrintTo(const DrawnName& c, std::ostream* out) { *out << c.name; }

class NameDrawnByTheBlock : public ::testing::TestWithParam<DrawnName>
{};

// Pixels of two pictures of one size more than a step apart in a channel.
int differing(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1
                || std::abs(qBlue(p) - qBlue(q)) > 1;
        }
    }
    return n;
}

// The light pixels of a picture (white glyphs; the ground and the block are darker).
struct Ink
{
    QRect extent;
    int pixels = 0;
};

Ink ink(const QImage& picture)
{
    Ink found;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGreen(picture.pixel(x, y)) > 200) {
                found.extent |= QRect(x, y, 1, 1);
                ++found.pixels;
            }
        }
    }
    return found;
}

// The block rendered as printing renders the scene: onto a 300 dpi device, scaled.
QImage printed(QGraphicsScene& scene, const QRectF& source)
{
    const double scale = 300.0 / 96.0;
    QImage page(QSizeF(source.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    page.setDotsPerMeterX(qRound(300 / 0.0254));
    page.setDotsPerMeterY(qRound(300 / 0.0254));
    page.fill(Qt::gray);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(), source.size() * scale), source);
    return page;
}

// Until the name's text item is asked for (editing asks), the block draws the name itself:
// the same size, place and pixels as the text item then shows, in a view as a user sees it
// and printed at 300 dpi.
TEST_P(NameDrawnByTheBlock, LooksAsTheTextItemDrawsIt)
{
    const DrawnName& c = GetParam();
    LibrSvgRenderer icon{kIcon16};
    Block block;
    block.scene.setSceneRect(0, 0, 320, 240);
    block.scene.setBackgroundBrush(QColor(225, 230, 235));
    StatusBarGraphics* bar = block.infos->statusBar();
    for (int i = 0; i < c.icons; ++i)
        setFlag(*bar, Flag(i), true);
    for (QGraphicsItem* item : bar->childItems())
        static_cast<LibrSvgItem*>(item)->setSharedRenderer(&icon);
    block.show(QString::fromUtf8(c.text));
    QGraphicsView view(&block.scene);
    view.resize(340, 260);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view)) << "wait: the view shown";
    const QRectF before = block.infos->sceneBoundingRect();
    const QImage drawnByBlock = view.grab().toImage();
    const QRectF page = before.adjusted(-4, -4, 4, 4);
    const QImage printedByBlock = printed(block.scene, page);

    QGraphicsTextItem* text = block.infos->textItem();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->parentItem(), block.infos.get());
    EXPECT_EQ(block.infos->sceneBoundingRect(), before);
    EXPECT_EQ(QRectF(text->pos(), text->boundingRect().size()).center().x(), block.infos->boundingRect().center().x());
    const QImage drawnByItem = view.grab().toImage();
    ASSERT_EQ(drawnByBlock.size(), drawnByItem.size());
    // On screen the item blends its glyphs into a picture of its own first: a channel may
    // round one step apart, never more.
    EXPECT_EQ(differing(drawnByBlock, drawnByItem), 0) << c.name << ": pixels that differ on screen";
    const QImage printedByItem = printed(block.scene, page);
    // Printed, the glyphs are placed alike but may rasterise a little apart: the same
    // extent of light pixels, and as many within a twentieth.
    const Ink blockInk = ink(printedByBlock);
    const Ink itemInk = ink(printedByItem);
    EXPECT_LE(std::abs(blockInk.extent.left() - itemInk.extent.left()), 1) << c.name;
    EXPECT_LE(std::abs(blockInk.extent.right() - itemInk.extent.right()), 1) << c.name;
    EXPECT_LE(std::abs(blockInk.extent.top() - itemInk.extent.top()), 1) << c.name;
    EXPECT_LE(std::abs(blockInk.extent.bottom() - itemInk.extent.bottom()), 1) << c.name;
    EXPECT_LE(std::abs(blockInk.pixels - itemInk.pixels), itemInk.pixels / 20) << c.name;
    // And the glyphs are there: light pixels on the block's dark ground, inside the margins.
    const QRect glyphs = view.mapFromScene(text->mapToScene(text->boundingRect().adjusted(4, 4, -4, -4)))
                             .boundingRect()
                             .intersected(drawnByBlock.rect());
    int lit = 0;
    for (int y = glyphs.top(); y <= glyphs.bottom(); ++y)
        for (int x = glyphs.left(); x <= glyphs.right(); ++x)
            lit += qGreen(drawnByBlock.pixel(x, y)) > 150;
    EXPECT_EQ(lit > 0, !QString::fromUtf8(c.text).trimmed().isEmpty()) << c.name << ": " << lit << " light pixels";
    EXPECT_EQ(block.infos->textItem(), text) << "made once";
}

INSTANTIATE_TEST_SUITE_P(Names, NameDrawnByTheBlock,
                         ::testing::Values(DrawnName{"short", "pc1", 0}, DrawnName{"elided", "alpha-beta-gamma-delta", 0},
                                           DrawnName{"accents", "r\xc3\xa9seau-\xc3\xa9t\xc3\xa9", 0},
                                           DrawnName{"spaces", " a b ", 0}, DrawnName{"icons", "pc1", 3},
                                           DrawnName{"empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture for a person: label blocks under one picture each, with 0 to 5 status icons.
TEST(EntityInfosGraphics, ScreenshotOfBlocksWithZeroToFiveIcons)
{
    LibrSvgRenderer picture{kPicture64};
    LibrSvgRenderer icon{kIcon16};
    QGraphicsScene scene(0, 0, 1040, 160);
    scene.setBackgroundBrush(QColor(225, 230, 235));
    std::vector<std::unique_ptr<EntityInfosGraphics>> blocks;
    for (int count = 0; count <= 5; ++count) {
        auto* pictureItem = new LibrSvgItem;
        pictureItem->setSharedRenderer(&picture);
        pictureItem->setPos(60 + count * 170, 20);
        scene.addItem(pictureItem);
        auto infos = std::make_unique<EntityInfosGraphics>(pictureItem);
        StatusBarGraphics* bar = infos->statusBar();
        const QList<Flag> flags{Immutable, Capturing, RemoteDisplay, Usb, Recording};
        for (int i = 0; i < count; ++i)
            setFlag(*bar, flags[i], true);
        for (QGraphicsItem* item : bar->childItems())
            static_cast<LibrSvgItem*>(item)->setSharedRenderer(&icon);
        scene.addItem(infos.get());
        infos->updateShortname(QStringLiteral("machine-%1-with-a-long-name").arg(count), QFontMetrics(scene.font()),
                               Qt::white, 96);
        EXPECT_EQ(bar->shownIcons().size(), count);
        blocks.push_back(std::move(infos));
    }
    QGraphicsView view(&scene);
    view.resize(1060, 190);
    view.show();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&view, QStringLiteral("label-blocks")).isEmpty());
    for (auto& block : blocks)
        scene.removeItem(block.get());
}

} // namespace
