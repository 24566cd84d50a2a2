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

namespace {

// The same small topology in two shown views: the scene as the view makes it (with its
// item index) and a reference scene that walks every item (no index). Whatever happens to
// the items, both must find, select and paint the same: an index that missed a change
// would find a moved entity where it was, or leave it unpainted.
struct Twin
{
    explicit Twin(bool indexed)
    {
        view.setSceneRect(0, 0, 1600, 1000, false);
        if (!indexed) {
            reference = new TopologyScene(0, 0, 1600, 1000, nullptr);
            reference->setParent(&view);
            view.setScene(reference);
        }
        scene = qobject_cast<TopologyScene*>(view.scene());
        scene->beginFilling();
        for (int i = 0; i < 12; ++i)
            addEntity(i + 1, QPointF(100 + (i % 4) * 350, 100 + (i / 4) * 300));
        for (int i = 0; i < 10; ++i)
            addWire(100 + i, items[size_t(i)], items[size_t((i * 5 + 3) % 12)]);
        scene->endFilling();
        if (!indexed)
            scene->setItemIndexMethod(QGraphicsScene::NoIndex);
        view.resize(800, 600);
        view.show();
    }

    EntityGraphics* addEntity(qint64 id, QPointF at)
    {
        auto* entity = new QsmClient::DomainEntity(&owner);
        QsmClient::GenericEntityTest::preload(*entity, id);
        objects.push_back(entity);
        auto* item = new DomainEntityGraphics(entity, scene, nullptr);
        item->initGraphics();
        item->setPos(at);
        items.push_back(item);
        return item;
    }

    WireGraphics* addWire(qint64 id, EntityGraphics* a, EntityGraphics* b)
    {
        auto* object = new QsmClient::WireEntity(nullptr);
        object->setParent(&owner);
        QsmClient::GenericEntityTest::preload(*object, id);
        auto* wire = new WireGraphics(object, a->pos() + QPointF(1, 1), b->pos() + QPointF(1, 1), scene, nullptr);
        wire->initGraphics();
        wire->setFromEntityGraphics(a, 0);
        wire->setToEntityGraphics(b, 1);
        a->updateWires();
        b->updateWires();
        wires.push_back(wire);
        return wire;
    }

    QObject owner;
    TopologyView view;
    TopologyScene* reference = nullptr;
    TopologyScene* scene = nullptr;
    std::vector<QsmClient::DomainEntity*> objects;
    std::vector<EntityGraphics*> items;
    std::vector<QPointer<WireGraphics>> wires;
};

// An item by what it stands for, alike in both scenes: its top-level item's entity or
// wire id, then its place among its parent's children down to it.
QString described(QGraphicsItem* item)
{
    QString path;
    for (QGraphicsItem* at = item; at->parentItem(); at = at->parentItem())
        path.prepend(QStringLiteral("/%1").arg(at->parentItem()->childItems().indexOf(at)));
    QGraphicsItem* top = item->topLevelItem();
    qint64 id = -1;
    if (auto* entity = dynamic_cast<EntityGraphics*>(top))
        id = entity->getEntityID();
    else if (auto* wire = dynamic_cast<WireGraphics*>(top))
        id = wire->getEntityID();
    return QStringLiteral("%1%2").arg(id).arg(path);
}

QStringList describedAll(const QList<QGraphicsItem*>& found)
{
    QStringList names;
    for (QGraphicsItem* item : found)
        names << described(item);
    return names;
}

struct IndexCase
{
    const char* name;
    std::function<void(Twin&)> change;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class SceneIndex : public ::testing::TestWithParam<IndexCase>
{};

} // namespace

TEST_P(SceneIndex, FindsSelectsAndPaintsWhatAWalkOfEveryItemDoes)
{
    Twin indexed(true);
    Twin walked(false);
    ASSERT_EQ(indexed.scene->itemIndexMethod(), QGraphicsScene::BspTreeIndex);
    ASSERT_EQ(walked.scene->itemIndexMethod(), QGraphicsScene::NoIndex);
    for (Twin* twin : {&indexed, &walked}) {
        // A first paint and query before the change, as a user sees the topology first.
        twin->scene->items(QPointF(10, 10));
        QCoreApplication::processEvents();
        GetParam().change(*twin);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(indexed.scene->items().size(), walked.scene->items().size());

    // Hit tests on a 10-unit grid over the scene and past its right and bottom edges.
    int hits = 0;
    for (int x = 0; x < 1800; x += 10) {
        for (int y = 0; y < 1200; y += 10) {
            const QPointF at(x, y);
            const QStringList expected = describedAll(walked.scene->items(at));
            ASSERT_EQ(describedAll(indexed.scene->items(at)), expected) << "at " << x << ", " << y;
            hits += expected.size();
        }
    }
    EXPECT_GT(hits, 1000);

    // Rubber bands, as the view selects with one (by shape), and select all.
    const QVector<QRectF> bands{{0, 0, 400, 300}, {300, 200, 700, 500}, {1000, 600, 800, 600}, {0, 0, 1800, 1200}};
    for (const QRectF& band : bands) {
        QPainterPath path;
        path.addRect(band);
        for (Twin* twin : {&indexed, &walked})
            twin->scene->setSelectionArea(path, Qt::IntersectsItemShape, QTransform());
        QStringList expected = describedAll(walked.scene->selectedItems());
        QStringList got = describedAll(indexed.scene->selectedItems());
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected) << "band " << band.x() << ", " << band.y();
    }
    for (Twin* twin : {&indexed, &walked}) {
        twin->scene->selectAllItems();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(indexed.scene->selectedItems().size(), walked.scene->selectedItems().size());
    EXPECT_FALSE(indexed.scene->selectedItems().isEmpty());

    // The shown views' pixels, at 100 % over each quarter of the area and past its corner.
    for (const QPointF& centre : {QPointF(400, 300), QPointF(1200, 300), QPointF(400, 800), QPointF(1300, 850)}) {
        QImage pictures[2];
        int i = 0;
        for (Twin* twin : {&indexed, &walked}) {
            twin->view.resetTransform();
            twin->view.centerOn(centre);
            QCoreApplication::processEvents();
            pictures[i++] = twin->view.viewport()->grab().toImage();
        }
        ASSERT_FALSE(pictures[0].isNull());
        EXPECT_TRUE(pictures[0] == pictures[1]) << "around " << centre.x() << ", " << centre.y() << ": "
                                                << Qsv::Test::saveScreenshot(&indexed.view, "sceneindex-indexed").toStdString()
                                                << " against "
                                                << Qsv::Test::saveScreenshot(&walked.view, "sceneindex-walked").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SceneIndex,
    ::testing::Values(
        IndexCase{"AsFilled", [](Twin&) {}},
        IndexCase{"EntitiesMovedWithTheirWires",
                  [](Twin& t) {
                      for (int i = 0; i < 12; i += 3) {
                          t.items[size_t(i)]->setPos(t.items[size_t(i)]->pos() + QPointF(230, 170));
                          t.scene->items(QPointF(10, 10)); // the index between moves, as between frames
                      }
                  }},
        IndexCase{"EntityDraggedByTheMouse",
                  [](Twin& t) {
                      EntityGraphics* item = t.items[5];
                      t.view.resetTransform();
                      t.view.centerOn(item);
                      QCoreApplication::processEvents();
                      const QPoint from = t.view.mapFromScene(item->sceneBoundingRect().center());
                      Qsv::Test::dragWithMouse(t.view.viewport(), from, from + QPoint(260, 140), 6);
                  }},
        IndexCase{"LabelGrown",
                  [](Twin& t) {
                      t.items[2]->infos()->updateShortname(kLongName, t.view.fontMetrics(), Qt::white, 2000);
                  }},
        IndexCase{"FreeEndsShownAndGrown",
                  [](Twin& t) {
                      // The entity goes: the wires on it keep a free end, drawn with a marker.
                      delete t.objects[3];
                      for (const QPointer<WireGraphics>& wire : t.wires) {
                          if (wire && (!wire->from() || !wire->to())) {
                              wire->setNearToEntity(!wire->to());
                              wire->setNearFromEntity(!wire->from());
                          }
                      }
                  }},
        IndexCase{"SceneRectShrunkUnderItems",
                  [](Twin& t) {
                      t.view.setSceneRect(0, 0, 700, 500, false);
                      // Moved after, inside the new rect and out across its edge.
                      t.items[0]->setPos(600, 400);
                  }},
        IndexCase{"SceneRectGrownAndItemsMovedIntoIt",
                  [](Twin& t) {
                      t.view.setSceneRect(0, 0, 2400, 1600, false);
                      t.items[11]->setPos(1700, 1100);
                      t.items[4]->setPos(1650, 300);
                  }},
        IndexCase{"AddedOneByOneAfterTheLoad",
                  [](Twin& t) {
                      EntityGraphics* a = t.addEntity(50, QPointF(1450, 900));
                      t.scene->items(QPointF(10, 10));
                      t.addWire(150, a, t.items[1]);
                  }},
        IndexCase{"EverythingDeletedThenRefilled",
                  [](Twin& t) {
                      t.scene->deleteAllItems();
                      t.items.clear();
                      for (int i = 0; i < 4; ++i)
                          t.addEntity(60 + i, QPointF(300 + i * 300, 500));
                      t.addWire(160, t.items[0], t.items[3]);
                  }}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });
