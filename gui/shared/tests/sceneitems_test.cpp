// What the scene finds of its entity and wire items as they change: an entity's bounds
// follow its label block, a free wire end's marker is found beyond the wire, and deleting
// every item at once (as a topology unloads) leaves nothing behind. Offscreen.
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/tests/genericentitytest.h"

#include <QFontMetrics>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <functional>
#include <ostream>
#include <vector>

using namespace Qsv;

namespace {

// Two entities side by side joined by a wire, in a shown view.
struct TwoEntities
{
    TwoEntities()
    {
        view.setSceneRect(0, 0, 1200, 800, false);
        scene = view.topologyScene();
        for (int i = 0; i < 2; ++i) {
            auto* entity = new QsmClient::DomainEntity(&owner);
            QsmClient::GenericEntityTest::preload(*entity, i + 1);
            objects.push_back(entity);
            auto* item = new DomainEntityGraphics(entity, scene, nullptr);
            item->initGraphics();
            item->setPos(200 + i * 500, 300);
            items.push_back(item);
        }
        wireObject = new QsmClient::WireEntity(nullptr);
        wireObject->setParent(&owner);
        QsmClient::GenericEntityTest::preload(*wireObject, 100);
        wire = new WireGraphics(wireObject, items[0]->pos() + QPointF(1, 1), items[1]->pos() + QPointF(1, 1), scene,
                                nullptr);
        wire->initGraphics();
        wire->setFromEntityGraphics(items[0], 0);
        wire->setToEntityGraphics(items[1], 1);
        for (EntityGraphics* item : items)
            item->updateWires();
        view.resize(900, 600);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    // The entity an item found at `point` stands for, or null.
    EntityGraphics* entityFoundAt(QPointF point) const
    {
        const QList<QGraphicsItem*> found = scene->items(point);
        for (QGraphicsItem* item : found)
            if (EntityGraphics* entity = TopologyScene::entityAt(item))
                return entity;
        return nullptr;
    }

    QObject owner;
    TopologyView view;
    TopologyScene* scene = nullptr;
    std::vector<QsmClient::DomainEntity*> objects;
    std::vector<EntityGraphics*> items;
    QsmClient::WireEntity* wireObject = nullptr;
    QPointer<WireGraphics> wire;
};

// The union of an entity's picture, state picture, node name and label block, placed.
QRectF childrenUnion(const EntityGraphics* item)
{
    QRectF r(0, 0, 0, 0);
    for (const QGraphicsItem* child : {static_cast<const QGraphicsItem*>(item->statusItem()),
                                       static_cast<const QGraphicsItem*>(item->nodeNameItem()),
                                       static_cast<const QGraphicsItem*>(item->svgItem()),
                                       static_cast<const QGraphicsItem*>(item->infos())}) {
        if (child)
            r |= QRectF(child->pos(), child->boundingRect().size());
    }
    return r;
}

struct BoundsCase
{
    const char* name;
    std::function<void(EntityGraphics*, QGraphicsView*)> change;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class EntityBounds : public ::testing::TestWithParam<BoundsCase>
{};

const QString kLongName = QStringLiteral("a-name-far-longer-than-the-picture-under-it");

TEST_P(EntityBounds, FollowTheLabelBlockSoThatItsNewPartIsFound)
{
    TwoEntities fixture;
    EntityGraphics* item = fixture.items[0];
    const QRectF before = item->boundingRect();
    GetParam().change(item, &fixture.view);
    QCoreApplication::processEvents();

    EXPECT_EQ(item->boundingRect(), childrenUnion(item));
    const QRectF label = item->infos()->sceneBoundingRect();
    // Just inside the label block's right and bottom edges, where they now are.
    const QPointF corner = label.bottomRight() - QPointF(2, 2);
    EXPECT_EQ(fixture.entityFoundAt(corner), item) << "label " << label.width() << " x " << label.height()
                                                    << ", entity before " << before.width() << " x "
                                                    << before.height();
    EXPECT_EQ(fixture.entityFoundAt(item->mapToScene(item->boundingRect().center())), item);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EntityBounds,
    ::testing::Values(
        BoundsCase{"LongerName",
                   [](EntityGraphics* item, QGraphicsView* view) {
                       item->infos()->updateShortname(kLongName, view->fontMetrics(), Qt::white, 2000);
                   }},
        BoundsCase{"ShorterName",
                   [](EntityGraphics* item, QGraphicsView* view) {
                       item->infos()->updateShortname(kLongName, view->fontMetrics(), Qt::white, 2000);
                       item->infos()->updateShortname(QStringLiteral("x"), view->fontMetrics(), Qt::white, 2000);
                   }},
        BoundsCase{"UsbBadgeShown", [](EntityGraphics* item, QGraphicsView*) { item->showUsbIcon(true); }},
        BoundsCase{"NameTypedInPlace",
                   [](EntityGraphics* item, QGraphicsView* view) {
                       item->startEditShortname();
                       QTest::keyClicks(view->viewport(), kLongName);
                   }}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

struct FreeEndCase
{
    const char* name;
    bool freeFrom; // else the to end
};

void PrintTo(const FreeEndCase& c, std::ostream* os) { *os << c.name; }

class FreeWireEnd : public ::testing::TestWithParam<FreeEndCase>
{};

// Inside a marker's circle, off its centre.
QPointF inMarker(const WirePlugGraphic* marker) { return marker->mapToScene(marker->rect().center() + QPointF(7, 0)); }

TEST_P(FreeWireEnd, ItsMarkerIsFoundOutsideTheWireUntilTheEndIsPluggedAgain)
{
    TwoEntities fixture;
    const bool fromEnd = GetParam().freeFrom;
    const int gone = fromEnd ? 0 : 1;
    WirePlugGraphic* marker = fromEnd ? fixture.wire->fromPlugGraphic() : fixture.wire->toPlugGraphic();
    const QPointF probe = inMarker(marker);
    // Outside the wire: only the marker itself can be found there.
    ASSERT_FALSE(fixture.wire->sceneBoundingRect().contains(probe));
    EXPECT_FALSE(fixture.scene->items(probe).contains(marker)) << "a plugged end shows no marker";

    // The entity goes (its item with it): the wire's end stays, free, with its marker.
    delete fixture.objects[size_t(gone)];
    ASSERT_TRUE(fixture.wire);
    ASSERT_TRUE(marker->isVisible());
    EXPECT_TRUE(fixture.scene->items(probe).contains(marker));

    // Plugged again: the marker hides and is found no more.
    EntityGraphics* other = fixture.items[size_t(1 - gone)];
    if (fromEnd)
        fixture.wire->setFromEntityGraphics(other, 2);
    else
        fixture.wire->setToEntityGraphics(other, 2);
    EXPECT_FALSE(marker->isVisible());
    EXPECT_FALSE(fixture.scene->items(inMarker(marker)).contains(marker));
}

INSTANTIATE_TEST_SUITE_P(Ends, FreeWireEnd,
                         ::testing::Values(FreeEndCase{"From", true}, FreeEndCase{"To", false}),
                         [](const ::testing::TestParamInfo<FreeEndCase>& info) { return std::string(info.param.name); });

TEST(SceneUnload, EveryItemGoesAtOnceAndThePressHeldAndTheLineDrawnAreLetGo)
{
    TwoEntities fixture;
    QWidget* viewport = fixture.view.viewport();
    // A press on a selected entity holds the wires that stay for its drag; a line is being
    // drawn too.
    fixture.items[0]->setSelected(true);
    const QPoint at = fixture.view.mapFromScene(fixture.items[0]->sceneBoundingRect().center());
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    fixture.scene->startWireLine(QPointF(50, 50));

    fixture.scene->deleteAllItems();
    EXPECT_TRUE(fixture.scene->items().isEmpty());
    EXPECT_EQ(fixture.scene->currentLine(), nullptr);
    EXPECT_FALSE(fixture.wire);
    EXPECT_EQ(fixture.view.stillWireCount(), 0);

    // What the user does next reaches no deleted item, and the objects go after.
    QMouseEvent move(QEvent::MouseMove, at + QPoint(30, 0), viewport->mapToGlobal(at + QPoint(30, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at + QPoint(30, 0));
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(fixture.scene, &escape);
    qDeleteAll(fixture.objects);
    fixture.objects.clear();
    delete fixture.wireObject;
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.scene->items().isEmpty());

    // The scene takes new items as before.
    auto* entity = new QsmClient::DomainEntity(&fixture.owner);
    QsmClient::GenericEntityTest::preload(*entity, 7);
    auto* item = new DomainEntityGraphics(entity, fixture.scene, nullptr);
    item->initGraphics();
    const QList<QGraphicsItem*> now = fixture.scene->items();
    EXPECT_FALSE(now.isEmpty());
    for (const QGraphicsItem* each : now)
        EXPECT_EQ(each->topLevelItem(), item);
}

} // namespace
