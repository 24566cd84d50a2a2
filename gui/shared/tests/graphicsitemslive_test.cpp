// The entity and wire items of opened topologies on the live stand-in behind the real
// router: one item per entity of its kind's class, positions exchanged with the master
// without echoes, wires on facing sides, paced marker drags; over the seed's ids and over
// ids above 2^32. Screenshots of "Small lab" and "Campus" go to build/test/screenshots.
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/graphicsitems/wiresettings.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/picturegap.h"
#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/entryproperties/wirepage.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wifiapconnectedpeers/wifiapconnectedpeerswidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/hybridcard.h"
#include "libqsmclient/entity/switch.h"
#include "libqsmclient/entity/wifiap.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/machineentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "testsupport/messagecapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsSceneHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPicture>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

using QsmClient::Session;
using QsmClient::Topology;
using TestSupport::waitFor;

namespace {

template<class Ids>
class GraphicsItemsLive : public CorvanelTest::ClientSuite<GraphicsItemsLive<Ids>>
{
public:
    // node1 has a short name of its own, which the items show.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = TopologyTesting::serverOptions<Ids>();
        options.masterSettings.insert(QStringLiteral("Standin/nodeShortName/node1"), QStringLiteral("Lab node one"));
        return options;
    }

protected:
    using Suite = CorvanelTest::ClientSuite<GraphicsItemsLive<Ids>>;

    void SetUp() override
    {
        Suite::SetUp();
        ASSERT_TRUE(other.start(*this->live));
        ASSERT_TRUE(SessionTest::startSession(*this->live, recorder, &helper));
        ASSERT_TRUE(Session::load());
    }
    void TearDown() override
    {
        if (area) {
            area->destroyArea();
            QPointer<Qsv::TopologyViewArea> gone(area);
            EXPECT_TRUE(waitFor([&] { return gone.isNull(); }, 10000));
        }
        SessionTest::endSession(recorder);
        for (const long long id : sync(other.manager->getTopologiesAsync()))
            sync(other.manager->unloadTopologyAsync(id));
        Suite::TearDown();
    }

    // Opens `name` in a shown editor area and waits for its items; wires are attached
    // to the entity items of their links, as the area does once the master reports them.
    Qsv::TopologyViewArea* openArea(const QString& name, int entityCount)
    {
        // Shared with the callback: an answer after the wait gave up finds it, not a dead frame.
        const auto result = std::make_shared<std::optional<Topology*>>();
        Session::instance()->topologyManager()->loadTopologyByUUID(other.uuid(name),
                                                                   [result](Topology* t) { *result = t; });
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }, 30000));
        topology = result->value_or(nullptr);
        if (!topology)
            return nullptr;
        area = new Qsv::TopologyViewArea(topology);
        area->resize(1200, 900);
        area->show();
        EXPECT_TRUE(waitFor([&] { return area->entityGraphics().size() == entityCount; }, 60000))
            << area->entityGraphics().size();
        EXPECT_TRUE(waitFor([&] { return area->wireGraphics().size() == topology->getWires().size(); }, 10000));
        const std::string object = "topology-" + std::to_string(topology->topologyId());
        EXPECT_TRUE(waitFor([&] { return this->live->control()->subscriptions(object) >= 1; }));
        // The area sends the items' layouts and plugs the wire ends from the links.
        // The labels settle after the first layout: sides are chosen again once.
        for (Qsv::EntityGraphics* item : area->entityGraphics())
            item->updateWires();
        return area;
    }
    // "Small lab" open, and its first wire, plugged at both ends; null otherwise.
    Qsv::WireGraphics* openPluggedWire()
    {
        if (!openArea(QStringLiteral("Small lab"), 5) || area->wireGraphics().isEmpty())
            return nullptr;
        Qsv::WireGraphics* wire = area->wireGraphics().begin().value();
        EXPECT_TRUE(wire->from() && wire->to());
        return wire->from() && wire->to() ? wire : nullptr;
    }
    // Loads the named topology of the sample into `topology`, without a view.
    bool loadTopology(const QString& name)
    {
        bool called = false;
        Session::instance()->topologyManager()->loadTopologyByUUID(other.uuid(name), [&](Topology* t) {
            called = true;
            topology = t;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 30000)) << "wait: " << name.toStdString() << " loaded";
        return topology != nullptr;
    }
    int loggedCalls(long long seq, const std::string& operation) const
    {
        int count = 0;
        for (const auto& call : this->live->calls(seq))
            count += call.operation == operation;
        return count;
    }
    std::shared_ptr<Qsm::TopologyPrx> remoteTopology() const
    {
        return sync(other.manager->getTopologyByIdAsync(topology->topologyId()));
    }

    SessionTest::Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    TopologyTesting::OtherClient other;
    Topology* topology = nullptr;
    QPointer<Qsv::TopologyViewArea> area;
};

TYPED_TEST_SUITE(GraphicsItemsLive, TopologyTesting::IdKinds);

// Every entity gets one item of its kind's class at its stored position, without any
// layout going back to the master; every wire leaves each entity on the side facing the
// other end.
TYPED_TEST(GraphicsItemsLive, SmallLabGetsItemsAtStoredPlacesAndWiresOnFacingSides)
{
    const long long seq = this->live->lastSeq();
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    int switches = 0, domains = 0;
    for (auto it = area->entityGraphics().cbegin(); it != area->entityGraphics().cend(); ++it) {
        Qsv::EntityGraphics* item = it.value();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getEntityID(), it.key());
        if (TypeParam::idBase) {
            EXPECT_GT(it.key(), 1LL << 32);
        }
        switches += qobject_cast<Qsv::SwitchEntityGraphics*>(item) != nullptr;
        domains += qobject_cast<Qsv::DomainEntityGraphics*>(item) != nullptr;
        const auto stored = item->entity()->layout();
        ASSERT_TRUE(stored);
        EXPECT_EQ(item->pos(), QPointF(stored->x, stored->y)) << item->entity()->getShortName().toStdString();
        EXPECT_EQ(item->scene(), area->scene());
        EXPECT_FALSE(item->currentSvgFileName().isEmpty());
    }
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(domains, 4);
    EXPECT_EQ(this->loggedCalls(seq, "updateEntityLayout"), 0);
    EXPECT_EQ(this->loggedCalls(seq, "updateWireLayout"), 0);

    ASSERT_EQ(area->wireGraphics().size(), 4);
    for (Qsv::WireGraphics* wire : area->wireGraphics()) {
        ASSERT_TRUE(wire->from() && wire->to());
        const QPointF a = wire->from()->mapToScene(wire->from()->boundingRect().center());
        const QPointF b = wire->to()->mapToScene(wire->to()->boundingRect().center());
        using D = Qsv::GraphicsItem;
        const bool horizontal = std::abs(a.x() - b.x()) >= std::abs(a.y() - b.y());
        const auto fromSide = wire->from()->getDirection(wire);
        const auto toSide = wire->to()->getDirection(wire);
        if (wire->angles() == 1)
            continue;
        if (horizontal) {
            EXPECT_EQ(fromSide, a.x() < b.x() ? D::Right : D::Left);
            EXPECT_EQ(toSide, a.x() < b.x() ? D::Left : D::Right);
        } else {
            EXPECT_EQ(fromSide, a.y() < b.y() ? D::Bottom : D::Top);
            EXPECT_EQ(toSide, a.y() < b.y() ? D::Top : D::Bottom);
        }
        // The ends sit on the entities, and the free-end markers are hidden.
        EXPECT_TRUE(wire->from()->sceneBoundingRect().contains(wire->fromPoint()));
        EXPECT_TRUE(wire->to()->sceneBoundingRect().contains(wire->toPoint()));
        EXPECT_FALSE(wire->fromPlugGraphic()->isVisible());
        EXPECT_FALSE(wire->toPlugGraphic()->isVisible());
    }
    EXPECT_FALSE(Qsv::Test::saveScreenshot(area, QStringLiteral("small-lab-items")).isEmpty());
}

// A move by the user goes to the master once; its pushed echo sends nothing more. A move
// by another client moves the item, and nothing is sent back.
TYPED_TEST(GraphicsItemsLive, PositionsGoToTheMasterOnceAndComeBackSilently)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* item = area->entityGraphics().begin().value();
    QList<std::shared_ptr<Qsm::EntityLayout>> announced;
    QObject::connect(item, &Qsv::EntityGraphics::layoutChanged,
                     [&](std::shared_ptr<Qsm::EntityLayout> layout) { announced << layout; });
    QSignalSpy echoed(item->entity(), &QsmClient::GenericEntity::layoutChanged);

    item->checkIsLayoutChanged();
    EXPECT_EQ(announced.size(), 0);

    const long long seq = this->live->lastSeq();
    const QPointF start = item->pos();
    item->setPos(start + QPointF(10, 0));
    item->checkIsLayoutChanged(); // as the view does on mouse release
    ASSERT_EQ(announced.size(), 1);
    const auto sent = announced.first();
    EXPECT_EQ(sent->x, int(start.x()) + 10);
    EXPECT_EQ(sent->entityId, int(item->getEntityID()));
    ASSERT_TRUE(waitFor([&] { return echoed.count() >= 1; }, 10000));
    EXPECT_EQ(this->loggedCalls(seq, "updateEntityLayout"), 1);
    item->checkIsLayoutChanged();
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(item->pos(), start + QPointF(10, 0));

    // Another client moves it.
    auto move = std::make_shared<Qsm::EntityLayout>();
    move->entityId = int(item->getEntityID());
    move->x = 600;
    move->y = 300;
    const long long before = this->live->lastSeq();
    sync(this->remoteTopology()->updateEntityLayoutAsync(move));
    ASSERT_TRUE(waitFor([&] { return item->pos() == QPointF(600, 300); }, 10000)) << item->pos().x();
    item->checkIsLayoutChanged();
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(this->loggedCalls(before, "updateEntityLayout"), 1); // the other client's own
}

// Clicks on every entity and on every wire select them and send nothing, so the topology
// stays unmodified; a drag is a change: its layouts go to the master, which marks the
// topology modified.
TYPED_TEST(GraphicsItemsLive, AClickIsNoChangeButADragIs)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    ASSERT_FALSE(this->topology->isModified());
    Qsv::TopologyView* view = area->topologyView();
    ASSERT_TRUE(view);
    QStringList sent;
    for (Qsv::EntityGraphics* item : area->entityGraphics()) {
        QObject::connect(item, &Qsv::EntityGraphics::layoutChanged,
                         [&sent, item](auto) { sent << item->entity()->getShortName(); });
    }
    for (Qsv::WireGraphics* wire : area->wireGraphics()) {
        QObject::connect(wire, &Qsv::WireGraphics::layoutChanged, [&sent](auto) { sent << QStringLiteral("a wire"); });
    }
    const long long seq = this->live->lastSeq();
    QList<QPoint> points;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        points << view->mapFromScene(item->mapToScene(item->boundingRect().center()));
    for (Qsv::WireGraphics* wire : area->wireGraphics()) {
        // The middle of its longest segment, away from the entities.
        const QList<QPointF> line = wire->points();
        QPointF middle;
        qreal longest = -1;
        for (int i = 1; i < line.size(); ++i) {
            const qreal length = QLineF(line.at(i - 1), line.at(i)).length();
            if (length > longest) {
                longest = length;
                middle = wire->mapToScene((line.at(i - 1) + line.at(i)) / 2);
            }
        }
        points << view->mapFromScene(middle);
    }
    for (const QPoint& at : points) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(area->scene()->selectedItems().isEmpty()) << at.x() << "," << at.y();
    }
    EXPECT_TRUE(sent.isEmpty()) << "layouts sent by clicks: " << sent.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(this->topology->isModified());

    // A drag of the first entity by 40 px: a change.
    Qsv::EntityGraphics* item = area->entityGraphics().begin().value();
    const QPoint from = view->mapFromScene(item->mapToScene(item->boundingRect().center()));
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + QPoint(10 * step, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_TRUE(sent.contains(item->entity()->getShortName())) << sent.join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return this->topology->isModified(); }, 10000)) << "the drag marks the topology";
    EXPECT_EQ(this->loggedCalls(seq, "updateEntityLayout"), sent.count(item->entity()->getShortName()));
}

// A marker dragged over 50 moves: the master hears at most one layout per 100 ms, and
// the last one carries the release point.
TYPED_TEST(GraphicsItemsLive, MarkerDragsArePacedAndEndWithTheReleasePoint)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::WireGraphics* wire = area->wireGraphics().begin().value();
    Qsv::EntityGraphics* from = wire->from();
    ASSERT_TRUE(from);
    wire->unplugEntityGraphics(wire->to());
    ASSERT_TRUE(wire->toPlugGraphic()->isVisible());

    QList<qint64> sentAt;
    QList<QPoint> sentPoints;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(wire, &Qsv::WireGraphics::layoutChanged, [&](std::shared_ptr<Qsm::WireLayout> layout) {
        sentAt << clock.nsecsElapsed();
        sentPoints << QPoint(layout->toX, layout->toY);
    });
    const long long seq = this->live->lastSeq();
    QPoint point(700, 600);
    for (int i = 0; i < 50; ++i) {
        point += QPoint(3, -2);
        Q_EMIT wire->toPlugGraphic()->movingRequested(point, false);
        EXPECT_EQ(wire->toPoint(), QPointF(point)); // every move shows at once
        QCoreApplication::processEvents();
    }
    const QPoint release = point + QPoint(1, 1);
    Q_EMIT wire->toPlugGraphic()->movingRequested(release, true);

    ASSERT_GE(sentAt.size(), 1);
    // 100 ms apart. Each stamp follows the area's store request, which on a loaded machine
    // may be held up longer one time than the next and bring one pair of stamps close:
    // the median gap tells pacing apart from sending per move, whose gaps are all well
    // under a millisecond.
    std::vector<qint64> gaps;
    for (int i = 1; i + 1 < sentAt.size(); ++i)
        gaps.push_back(sentAt[i] - sentAt[i - 1]);
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_GE(gaps[gaps.size() / 2], Qsv::WireGraphics::dragSendIntervalMs * 1000000LL - 25000000);
    }
    EXPECT_EQ(sentPoints.last(), release);
    EXPECT_LE(sentAt.size(), 2 + int(clock.elapsed() / Qsv::WireGraphics::dragSendIntervalMs));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto stored = wire->wire()->layout();
            return stored && QPoint(stored->toX, stored->toY) == release;
        },
        10000));
    EXPECT_EQ(this->loggedCalls(seq, "updateWireLayout"), sentAt.size());
    EXPECT_EQ(wire->toPoint(), QPointF(release));
}

Qsv::EntityGraphics* firstDomain(Qsv::TopologyViewArea* area)
{
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (qobject_cast<Qsv::DomainEntityGraphics*>(item))
            return item;
    return nullptr;
}

QList<Qsv::EntityGraphics*> domainItems(Qsv::TopologyViewArea* area)
{
    QList<Qsv::EntityGraphics*> domains;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (qobject_cast<Qsv::DomainEntityGraphics*>(item))
            domains << item;
    return domains;
}

// The entry's custom graphic shows at the size the entry asks for, from one renderer per
// key, size and content; one that cannot be drawn is logged and the kind's picture shows.
TYPED_TEST(GraphicsItemsLive, CustomGraphicsShowAtTheirSizeAndBrokenOnesFallBack)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* item = firstDomain(area);
    ASSERT_TRUE(item);
    QsmClient::Entity* entity = item->entity();
    QsmClient::EntityEntry* entry = entity->getEntry();
    const auto show = [&](const QString& key, int width, int height) {
        entry->setCustomGraphic(key);
        entry->setCustomGraphicWidth(width);
        entry->setCustomGraphicHeight(height);
        Q_EMIT entity->entryChanged(entity);
    };

    // What the item paints, at its own size.
    const auto painted = [&] {
        QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionGraphicsItem option;
        item->svgItem()->paint(&painter, &option, nullptr);
        return image;
    };
    show(QStringLiteral("router.svg"), 64, 48);
    EXPECT_EQ(item->currentSvgFileName(), QStringLiteral("router.svg"));
    EXPECT_EQ(item->svgItem()->boundingRect(), QRectF(0, 0, 64, 48));
    Qsv::LibrSvgRenderer* first = item->svgItem()->renderer();
    // A graphic of another user's is drawn off the GUI thread; the domain's own graphic
    // shows meanwhile, in the bounds the custom one fills once drawn.
    ASSERT_TRUE(first->rasterisesInBackground());
    EXPECT_EQ(item->svgItem()->placeholder(), Qsv::Resources::getRenderer(Qsv::GRAPHIC_DOMAIN));
    const QImage meanwhile = painted();
    Qsv::LibrSvgItem domainOnly;
    domainOnly.setSharedRenderer(Qsv::Resources::getRenderer(Qsv::GRAPHIC_DOMAIN));
    QImage domain(64, 48, QImage::Format_ARGB32_Premultiplied);
    domain.fill(Qt::transparent);
    {
        QPainter painter(&domain);
        const QRectF own = domainOnly.boundingRect();
        const double fit = std::min(64 / own.width(), 48 / own.height());
        painter.scale(fit, fit);
        QStyleOptionGraphicsItem option;
        domainOnly.paint(&painter, &option, nullptr);
    }
    EXPECT_EQ(meanwhile, domain) << "not the domain's graphic while the custom one is drawn";
    ASSERT_TRUE(TestSupport::waitFor([&] { return first->cachedImageCount() > 0; }, 60000))
        << "the custom graphic was never drawn";
    const QImage drawn = painted();
    EXPECT_NE(drawn, meanwhile) << "the custom graphic never took the domain's place";
    EXPECT_GT(qAlpha(drawn.pixel(32, 24)) + qAlpha(drawn.pixel(16, 24)) + qAlpha(drawn.pixel(48, 24)), 0);
    show(QStringLiteral("router.svg"), 80, 48);
    EXPECT_EQ(item->svgItem()->boundingRect(), QRectF(0, 0, 80, 48));
    show(QStringLiteral("router.svg"), 64, 48);
    EXPECT_EQ(item->svgItem()->renderer(), first); // made once, shared again
    // Sizes out of range: the document's own size, at most 1024.
    show(QStringLiteral("router.svg"), 0, -5);
    EXPECT_EQ(item->svgItem()->boundingRect(), QRectF(0, 0, 128, 128));
    show(QStringLiteral("router.svg"), 100000, 48);
    EXPECT_EQ(item->svgItem()->boundingRect(), QRectF(0, 0, 1024, 48));
    show(QStringLiteral("server.png"), 32, 32); // a raster picture
    EXPECT_EQ(item->currentSvgFileName(), QStringLiteral("server.png"));
    EXPECT_EQ(item->svgItem()->boundingRect(), QRectF(0, 0, 32, 32));

    const QString broken = QsmClient::ResourceManager::cachedFilePath(QStringLiteral("broken.svg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<svg this is not xml");
    file.close();
    MessageCapture capture;
    show(QStringLiteral("broken.svg"), 64, 48);
    EXPECT_EQ(item->currentSvgFileName(), Qsv::GRAPHIC_DOMAIN);
    EXPECT_TRUE(capture.texts(QtWarningMsg)
                    .contains(QStringLiteral("Cannot render custom icon for %1").arg(entry->getShortName())))
        << capture.texts(QtWarningMsg).join('\n').toStdString();
    QFile::remove(broken);

    // Not downloaded: the kind's picture, nothing logged.
    MessageCapture quiet;
    show(QStringLiteral("missing.svg"), 64, 48);
    EXPECT_EQ(item->currentSvgFileName(), Qsv::GRAPHIC_DOMAIN);
    EXPECT_TRUE(quiet.texts(QtWarningMsg).isEmpty());
}

// A wire's context actions: bends always, the current one disabled, an unplug entry per
// plugged end; merged over a selection they follow identifier order.
TYPED_TEST(GraphicsItemsLive, WireActionsByPluggedEnds)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::WireGraphics* wire = area->wireGraphics().begin().value();
    const QString prefix = QStringLiteral("Qsv::WireGraphics");
    const QString id = QString::number(wire->getEntityID());

    QList<Qsv::EntityActionHandler*> actions = wire->customActions(false);
    QStringList ids, texts;
    QList<bool> disabled;
    for (Qsv::EntityActionHandler* handler : actions) {
        ids << handler->uniqueID().mid(prefix.size());
        disabled << handler->isAlwaysDisable();
    }
    EXPECT_EQ(ids, QStringList({"0", "1", "2", "/4" + id, "/3" + id, "5"}));
    EXPECT_EQ(disabled, QList<bool>({true, false, false, false, false, false})); // the seed has no bend
    const auto merged = Qsv::EntityActionDispatcher::parseHandlerList({actions});
    QStringList order;
    for (Qsv::EntityActionDispatcher* dispatcher : merged)
        order << dispatcher->identifier().mid(prefix.size());
    EXPECT_EQ(order, QStringList({"/3" + id, "/4" + id, "0", "1", "2", "5"}));
    qDeleteAll(merged);

    // "Change to 2 angles" sends one layout; asking again sends nothing.
    const long long seq = this->live->lastSeq();
    QList<int> sent;
    QObject::connect(wire, &Qsv::WireGraphics::layoutChanged,
                     [&](std::shared_ptr<Qsm::WireLayout> layout) { sent << layout->angleCount; });
    actions = wire->customActions(false);
    Q_EMIT actions.at(2)->actionTriggered();
    ASSERT_TRUE(waitFor([&] { return wire->wire()->layout()->angleCount == 2; }, 10000));
    Q_EMIT actions.at(2)->actionTriggered();
    EXPECT_EQ(sent, QList<int>({2}));
    EXPECT_EQ(this->loggedCalls(seq, "updateWireLayout"), 1);
    EXPECT_EQ(wire->points().size(), 4);
    qDeleteAll(actions);

    wire->unplugEntityGraphics(wire->from());
    wire->unplugEntityGraphics(wire->to());
    actions = wire->customActions(false);
    EXPECT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions.at(2)->isAlwaysDisable());
    qDeleteAll(actions);
}

QImage paintEntity(Qsv::EntityGraphics* item, QStyle::State state)
{
    const QRectF rect = item->boundingRect();
    QImage image(rect.size().toSize() + QSize(1, 1), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-rect.topLeft());
    QStyleOptionGraphicsItem option;
    option.state = state;
    item->paint(&painter, &option, nullptr);
    return image;
}

// Highlights by probe, the selection outline around the picture only, and positions
// snapped to the grid or to tens while dragged.
TYPED_TEST(GraphicsItemsLive, EntityHighlightsSelectionAndSnapping)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* item = firstDomain(area);
    ASSERT_TRUE(item);
    const QPoint inside = (item->boundingRect().center() - item->boundingRect().topLeft()).toPoint();
    struct Row
    {
        Qsv::EntityGraphics::Highlighted highlight;
        QColor fill;
    };
    for (const Row& row : {Row{Qsv::EntityGraphics::PlugAvailable, QColor(154, 205, 50, 100)},
                           Row{Qsv::EntityGraphics::NoPlugAvailable, QColor(255, 0, 0, 150)},
                           Row{Qsv::EntityGraphics::Highlighted(2), QColor(255, 165, 0, 100)}}) {
        item->setIsHighlighted(row.highlight);
        const QColor probe = paintEntity(item, QStyle::State_None).pixelColor(inside);
        EXPECT_NEAR(probe.red(), row.fill.red(), 3) << int(row.highlight);
        EXPECT_NEAR(probe.green(), row.fill.green(), 3) << int(row.highlight);
        EXPECT_NEAR(probe.blue(), row.fill.blue(), 3) << int(row.highlight);
        EXPECT_NEAR(probe.alpha(), row.fill.alpha(), 2) << int(row.highlight);
    }
    item->setIsHighlighted(Qsv::EntityGraphics::NoHighlight);
    EXPECT_EQ(paintEntity(item, QStyle::State_None).pixelColor(inside).alpha(), 0);

    // Selected: a light grey outline on the picture's edge, nothing at the item's corner.
    const QImage selected = paintEntity(item, QStyle::State_Selected);
    const QRectF picture = item->svgItem()->boundingRect().translated(item->svgItem()->pos());
    int grey = 0;
    for (int x = int(picture.left()); x < int(picture.right()); ++x)
        grey += selected.pixelColor(QPointF(x, picture.top()).toPoint() - item->boundingRect().topLeft().toPoint())
                    .alpha()
            > 0;
    EXPECT_GT(grey, int(picture.width() / 4));
    EXPECT_EQ(selected.pixelColor(0, selected.height() - 1).alpha(), 0);

    // Dragging off the grid rounds to tens; on the grid the centre lands on a multiple of 128.
    item->setPos(503.7, 296);
    EXPECT_EQ(item->pos(), QPointF(500, 300));
    area->toggleGridMode(true);
    item->setPos(470, 300);
    const double centreX = item->pos().x() + item->boundingRect().center().x();
    EXPECT_EQ(std::fmod(centreX, 128.0), 0.0) << centreX;
    item->setPos(5000, 5000); // clamped to the scene
    EXPECT_LE(item->pos().x() + item->boundingRect().width(), area->scene()->sceneRect().right());
    EXPECT_LE(item->pos().y() + item->boundingRect().height(), area->scene()->sceneRect().bottom());
    area->toggleGridMode(false);
}

// How a wire paints across and along the middle of its first segment.
struct Stroke
{
    int across = 0;    // painted pixels on the perpendicular through the middle
    double along = 0;  // share of the middle 60 % with paint within a pixel
    double onAxis = 0; // share of the middle 60 % painted exactly on the axis
    double ink = 0;    // painted pixels per pixel of wire length: the mean width
};

Stroke probeWire(Qsv::WireGraphics* wire, double scale)
{
    QImage image(1000, 700, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    QStyleOptionGraphicsItem option;
    wire->paint(&painter, &option, nullptr);
    painter.end();
    const QList<QPointF> points = wire->points();
    const QLineF segment(points.at(0) * scale, points.at(1) * scale);
    const QLineF normal = segment.normalVector().unitVector();
    const QPointF d = normal.p2() - normal.p1();
    const auto painted = [&](QPointF p) { return image.pixelColor(p.toPoint()) != QColor(Qt::white); };
    Stroke stroke;
    const QPointF middle = segment.pointAt(0.5);
    for (int k = -15; k <= 15; ++k)
        stroke.across += painted(middle + d * k);
    int hits = 0, onAxis = 0;
    for (int i = 0; i < 200; ++i) {
        const QPointF p = segment.pointAt(0.2 + 0.6 * i / 199.0);
        onAxis += painted(p);
        bool any = false;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                any = any || painted(p + QPointF(dx, dy));
        hits += any;
    }
    stroke.along = hits / 200.0;
    stroke.onAxis = onAxis / 200.0;
    double length = 0;
    for (int i = 1; i < points.size(); ++i)
        length += QLineF(points.at(i - 1), points.at(i)).length() * scale;
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y) != QColor(Qt::white);
    stroke.ink = ink / length;
    return stroke;
}

// The wire's pen by state, probed on painted pictures: solid when plugged, dashed when
// selected, dotted with a free end, doubled near a dragged entity, one pixel below 100 %.
TYPED_TEST(GraphicsItemsLive, WirePenFollowsItsState)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    Qsv::WireGraphics* wire = this->openPluggedWire();
    ASSERT_TRUE(wire);

    const Stroke plugged = probeWire(wire, 1.0);
    EXPECT_GT(plugged.along, 0.95);
    EXPECT_NEAR(plugged.ink, 5, 1.5);

    const Stroke zoomedOut = probeWire(wire, 0.5);
    EXPECT_GT(zoomedOut.along, 0.95);
    EXPECT_NEAR(zoomedOut.ink, 1, 0.6);

    wire->setNearToEntity(true);
    wire->setNearToEntity(true); // grows once only
    EXPECT_EQ(wire->toPlugGraphic()->rect(), QRectF(-20, -20, 40, 40));
    EXPECT_NEAR(probeWire(wire, 1.0).ink, 10, 2.5);
    EXPECT_NEAR(probeWire(wire, 0.5).ink, 5, 1.5); // no thinner when zoomed out
    wire->setNearToEntity(false);
    EXPECT_EQ(wire->toPlugGraphic()->rect(), QRectF(-10, -10, 20, 20));

    wire->setSelected(true);
    const Stroke selected = probeWire(wire, 1.0);
    EXPECT_GT(selected.onAxis, 0.3);
    EXPECT_LT(selected.onAxis, 0.9);
    EXPECT_GT(plugged.onAxis, 0.95);
    wire->setSelected(false);

    wire->unplugEntityGraphics(wire->to());
    const Stroke freeEnd = probeWire(wire, 1.0);
    EXPECT_LT(freeEnd.ink, plugged.ink / 3);
}

// A wire painted on the screen's raster looks as its outline recorded for print (where it
// stays one polyline) and played back on the same raster: straight and bent, plugged,
// near a dragged entity and selected, at 100 % and zoomed in.
TYPED_TEST(GraphicsItemsLive, AWideWireOnScreenLooksAsItsRecordedOutline)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    Qsv::WireGraphics* wire = this->openPluggedWire();
    ASSERT_TRUE(wire);
    constexpr QRgb white = 0xffffffff;
    const auto picture = [&](double scale, bool recorded) {
        QImage image(1400, 1000, QImage::Format_ARGB32_Premultiplied);
        image.fill(white);
        QPainter painter(&image);
        painter.setRenderHints(this->area->topologyView()->renderHints());
        painter.scale(scale, scale);
        QStyleOptionGraphicsItem option;
        if (recorded) {
            QPicture outline;
            QPainter recorder(&outline);
            recorder.setRenderHints(painter.renderHints());
            wire->paint(&recorder, &option, nullptr);
            recorder.end();
            EXPECT_NE(outline.size(), 0u);
            painter.drawPicture(0, 0, outline);
        } else {
            wire->paint(&painter, &option, nullptr);
        }
        return image;
    };
    const auto compare = [&](const char* state) {
        for (const double scale : {1.0, 2.0}) {
            const Qsv::Test::PictureGap gap = Qsv::Test::pictureGap(picture(scale, true), picture(scale, false), white);
            const std::string where = std::string(state) + ", " + std::to_string(wire->angles()) + " bends, at "
                + std::to_string(scale);
            EXPECT_GT(gap.painted, 1000) << where;
            EXPECT_LE(gap.largest, 64) << where;
            EXPECT_LE(gap.over16, 5 * wire->points().size()) << where << " of " << gap.painted;
            EXPECT_LT(gap.mean, 2.0) << where; // slanted edges differ a little all along
        }
    };
    // The stored bend count first: a layout equal to the stored one is not applied again.
    const int stored = wire->layout()->angleCount;
    for (const int angles : {stored, (stored + 1) % 3, (stored + 2) % 3}) {
        auto layout = std::static_pointer_cast<Qsm::WireLayout>(wire->layout()->ice_clone());
        layout->angleCount = angles;
        wire->updateLayout(layout);
        ASSERT_EQ(wire->points().size(), angles + 2);
        compare("plugged");
        wire->setNearToEntity(true);
        compare("near an entity");
        wire->setNearToEntity(false);
        wire->setSelected(true);
        compare("selected");
        wire->setSelected(false);
    }
}

// The port numbers stay 400 ms after the pointer left, and then the timer stops for good.
TYPED_TEST(GraphicsItemsLive, PortNumbersLingerOnceAfterHover)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::WireGraphics* wire = area->wireGraphics().begin().value();
    QSettings().setValue(QStringLiteral("Wires/wirePortNumbersOnHover"), true);
    QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
    area->scene()->sendEvent(wire, &enter);
    EXPECT_TRUE(wire->showsPortNumbers());
    QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
    QElapsedTimer clock;
    clock.start();
    area->scene()->sendEvent(wire, &leave);
    EXPECT_TRUE(wire->showsPortNumbers());
    ASSERT_TRUE(waitFor([&] { return !wire->showsPortNumbers(); }, 5000));
    EXPECT_GE(clock.elapsed(), Qsv::WireGraphics::hoverLingerMs - 20);
    for (QTimer* timer : wire->findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive());
    QSettings().remove(QStringLiteral("Wires/wirePortNumbersOnHover"));
    area->scene()->sendEvent(wire, &enter);
    EXPECT_FALSE(wire->showsPortNumbers());
}

// "Campus" holds every kind: each gets the class of the table, and the bends and diode
// marks show on a picture.
TYPED_TEST(GraphicsItemsLive, CampusShowsEveryKind)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "one picture is enough";
    auto* area = this->openArea(QStringLiteral("Campus"), 200);
    ASSERT_TRUE(area);
    QMap<QString, int> kinds;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        kinds[QString::fromLatin1(item->metaObject()->className())]++;
    EXPECT_EQ(kinds.value("Qsv::SwitchEntityGraphics"), 20);
    EXPECT_EQ(kinds.value("Qsv::DomainEntityGraphics"), 176);
    EXPECT_EQ(kinds.value("Qsv::HybridNetcardEntityGraphics"), 1);
    EXPECT_EQ(kinds.value("Qsv::WifiAPEntityGraphics"), 1);
    EXPECT_EQ(kinds.value("Qsv::TopologyBridgeEntityGraphics"), 1);
    EXPECT_EQ(kinds.value("Qsv::DiodeEntityGraphics"), 1);

    // Card addresses and access point peers show as satellites above everything else.
    for (Qsv::EntityGraphics* item : area->entityGraphics()) {
        int expected = -1;
        if (auto* ap = qobject_cast<QsmClient::WifiAPEntity*>(item->entity()))
            expected = ap->connectedPeers().size();
        else if (auto* card = qobject_cast<QsmClient::HybridNetcardEntity*>(item->entity()))
            expected = card->getMacAddresses().size();
        if (expected < 0)
            continue;
        EXPECT_EQ(item->satellites().size(), expected) << item->entity()->getShortName().toStdString();
        for (Qsv::LibrSvgItem* satellite : item->satellites()) {
            EXPECT_EQ(satellite->zValue(), 100);
            EXPECT_TRUE(satellite->toolTip().startsWith(QStringLiteral("MAC address: ")));
        }
    }

    // Bends: the first wires get 0, 1 and 2 angles through their context actions.
    int angles = 0;
    for (Qsv::WireGraphics* wire : area->wireGraphics()) {
        if (wire->getDiodePresenceOnWire())
            continue;
        const auto actions = wire->customActions(false);
        Q_EMIT actions.at(angles)->actionTriggered();
        qDeleteAll(actions);
        if (++angles == 3)
            break;
    }
    Qsv::EntityGraphics* diode = nullptr;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (qobject_cast<Qsv::DiodeEntityGraphics*>(item))
            diode = item;
    ASSERT_TRUE(diode);
    ASSERT_EQ(diode->wires(Qsv::GraphicsItem::NoDirection).size(), 1);
    EXPECT_NE(diode->wires(Qsv::GraphicsItem::NoDirection).first()->getDiodePresenceOnWire(), 0);
    // The row of the card, the access point, the gate and the diode, with their wires.
    area->topologyView()->fitInView(QRectF(150, 1700, 2300, 500), Qt::KeepAspectRatio);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(area, QStringLiteral("campus-kinds")).isEmpty());
    area->topologyView()->centerOn(area->entityGraphics().begin().value());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(area, QStringLiteral("campus-items")).isEmpty());
}

// A content larger than a drawing slice is drawn over several passes of the event loop,
// each as large as its time allows and none above the slice, a line over the view saying
// how far each time it is painted; in the end every item is made, and every wire leaves
// from the entities its links name, drawn passes before it.
TYPED_TEST(GraphicsItemsLive, ALargeContentIsDrawnOverSeveralPassesWithItsProgressShown)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "the ids change nothing here";
    ASSERT_TRUE(this->loadTopology(QStringLiteral("Campus")));
    auto* area = new Qsv::TopologyViewArea(this->topology);
    this->area = area;
    constexpr int slice = 40;
    area->setDrawingSlice(slice);
    area->resize(1200, 900);
    area->show();
    auto* progress = area->findChild<QLabel*>(QStringLiteral("drawingProgress"));
    ASSERT_TRUE(progress);
    // Each paint of the line, beside the items made by then.
    struct Painted
    {
        QString text;
        int made;
    };
    QList<Painted> painted;
    struct PaintSpy : QObject
    {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                seen();
            return false;
        }
    } spy;
    // The drawing's lines only: the loading's line may come before them.
    spy.seen = [&] {
        const QString text = Qsv::Test::shownText(progress);
        if (text.startsWith(QStringLiteral("Drawing")))
            painted.append({text, area->entityGraphics().size() + area->wireGraphics().size()});
    };
    progress->installEventFilter(&spy);
    // Seen right after the area's own handler of the arrival: the first pass only.
    int firstPass = -1;
    QObject::connect(this->topology, &Topology::contentLoaded, area,
                     [&] { firstPass = area->entityGraphics().size() + area->wireGraphics().size(); });
    QSignalSpy drawn(area, &Qsv::TopologyViewArea::drawn);
    ASSERT_TRUE(waitFor([&] { return drawn.count() == 1; }, 60000)) << "the drawing did not end";
    progress->removeEventFilter(&spy);
    const int entities = this->topology->getEntities(false).size();
    const int wires = this->topology->getWires().size();
    ASSERT_GT(entities + wires, 2 * slice);
    EXPECT_GE(firstPass, 1);
    EXPECT_LE(firstPass, slice);
    // Every line painted says what was made by then, counts growing by a slice at most,
    // over several passes; none says more than the content holds.
    const QRegularExpression line(QStringLiteral("^Drawing the topology: (\\d+) of (\\d+) items$"));
    QList<int> passes;
    for (const Painted& p : painted) {
        const QRegularExpressionMatch match = line.match(p.text);
        ASSERT_TRUE(match.hasMatch()) << p.text.toStdString();
        EXPECT_EQ(match.captured(2).toInt(), entities + wires);
        EXPECT_EQ(match.captured(1).toInt(), p.made) << p.text.toStdString();
        if (passes.isEmpty() || passes.last() != p.made) {
            EXPECT_LE(p.made - (passes.isEmpty() ? 0 : passes.last()), slice) << p.text.toStdString();
            passes << p.made;
        }
    }
    ASSERT_FALSE(passes.isEmpty()) << "no progress line was painted";
    EXPECT_EQ(passes.first(), firstPass);
    EXPECT_TRUE(std::is_sorted(passes.begin(), passes.end()));
    // The last pass hides the line.
    EXPECT_GE(passes.size() + 1, (entities + wires + slice - 1) / slice);
    EXPECT_LT(passes.last(), entities + wires);
    EXPECT_EQ(area->entityGraphics().size(), entities);
    EXPECT_EQ(area->wireGraphics().size(), wires);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(area->isDrawing());
    int attached = 0;
    for (auto it = area->wireGraphics().cbegin(); it != area->wireGraphics().cend(); ++it) {
        int ends = 0;
        for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(it.key()))
            ends += !link.entityEndpoint.isEmpty();
        const int shown = (it.value()->from() != nullptr) + (it.value()->to() != nullptr);
        EXPECT_EQ(shown, ends) << "wire " << it.key();
        attached += shown;
    }
    EXPECT_GT(attached, 0);
}

// The main view paints nothing of a drawing still going within the progress line's delay
// (each such paint was drawn again by the next), and its first paint after the last pass
// shows every item; a drawing longer than the delay may show as it goes. The preview,
// which draws every item small, paints once the drawing has ended, after the main view.
TYPED_TEST(GraphicsItemsLive, TheViewShowsADrawingWholeOrOnceItsDelayHasPassed)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "the ids change nothing here";
    ASSERT_TRUE(this->loadTopology(QStringLiteral("Campus")));
    auto* area = new Qsv::TopologyViewArea(this->topology);
    this->area = area;
    // Passes of a few items, so that there are many of them.
    area->setDrawingSlice(8);
    area->resize(1200, 900);
    area->show();
    QElapsedTimer sinceContent;
    QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, area, [&] { sinceContent.start(); });
    bool ended = false;
    QObject::connect(area, &Qsv::TopologyViewArea::drawn, area, [&] { ended = true; });
    struct Paint
    {
        qint64 at;
        int made;
        bool ended;
        int order;
    };
    QList<Paint> paints;
    QList<Paint> previewPaints;
    struct PaintSpy : QObject
    {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                seen();
            return false;
        }
    } spy;
    int order = 0;
    const auto paint = [&] {
        return Paint{sinceContent.elapsed(), int(area->entityGraphics().size() + area->wireGraphics().size()), ended,
                     order++};
    };
    spy.seen = [&] {
        if (sinceContent.isValid())
            paints.append(paint());
    };
    PaintSpy previewSpy;
    previewSpy.seen = [&] {
        if (sinceContent.isValid())
            previewPaints.append(paint());
    };
    area->topologyView()->viewport()->installEventFilter(&spy);
    area->zoomPreview()->viewport()->installEventFilter(&previewSpy);
    ASSERT_TRUE(waitFor(
        [&] {
            return ended && !paints.isEmpty() && paints.last().ended && !previewPaints.isEmpty()
                && previewPaints.last().ended;
        },
        60000))
        << "wait: the drawing's end and a paint of both views after it";
    area->topologyView()->viewport()->removeEventFilter(&spy);
    area->zoomPreview()->viewport()->removeEventFilter(&previewSpy);
    const int total = this->topology->getEntities(false).size() + this->topology->getWires().size();
    ASSERT_GT(total, 8 * 4);
    for (const Paint& p : paints) {
        if (!p.ended) {
            EXPECT_GE(p.at, 250) << "a paint of " << p.made << " of " << total << " items, " << p.at
                                 << " ms after the content";
        }
    }
    const auto after = std::find_if(paints.cbegin(), paints.cend(), [](const Paint& p) { return p.ended; });
    ASSERT_NE(after, paints.cend());
    EXPECT_EQ(after->made, total);
    for (const Paint& p : previewPaints)
        EXPECT_TRUE(p.ended) << "the preview painted " << p.made << " of " << total << " items";
    EXPECT_GT(previewPaints.first().order, after->order) << "the preview painted before the main view";
    EXPECT_EQ(previewPaints.last().made, total);
}

// One picture of the six kinds side by side: labels, a node name and status bar on a
// defined machine, peers around the access point, wires with 0, 1 and 2 bends and the
// diode's mark.
TYPED_TEST(GraphicsItemsLive, EveryKindInOnePicture)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "one picture is enough";
    auto* area = this->openArea(QStringLiteral("Campus"), 200);
    ASSERT_TRUE(area);
    QMap<QString, Qsv::EntityGraphics*> kinds;
    for (Qsv::EntityGraphics* item : area->entityGraphics()) {
        const QString kind = QString::fromLatin1(item->metaObject()->className());
        if (!kinds.contains(kind) || item->wires(Qsv::GraphicsItem::NoDirection).size() >= 2)
            kinds[kind] = item;
    }
    ASSERT_EQ(kinds.size(), 6) << kinds.keys().join(',').toStdString();
    Qsv::EntityGraphics* card = kinds.value("Qsv::HybridNetcardEntityGraphics");
    Qsv::EntityGraphics* ap = kinds.value("Qsv::WifiAPEntityGraphics");
    Qsv::EntityGraphics* domain = kinds.value("Qsv::DomainEntityGraphics");
    Qsv::EntityGraphics* sw = kinds.value("Qsv::SwitchEntityGraphics");
    // The switch and a machine join the row of the card, access point, gate and diode.
    sw->setPos(card->pos() + QPointF(150, -220));
    domain->setPos(ap->pos() + QPointF(250, -220));

    QsmClient::Entity* machine = domain->entity();
    ASSERT_TRUE(waitFor([&] { return machine->getAllowedStatus().contains(Qsm::Status::Stopped); }, 10000));
    machine->define(QStringLiteral("node1"));
    ASSERT_TRUE(waitFor([&] { return domain->nodeNameItem() && domain->nodeNameItem()->isVisible(); }, 30000));
    // By the platform monitor's short name of the node, as its tooltip names it.
    EXPECT_EQ(domain->nodeNameItem()->toPlainText(), QStringLiteral("Lab node one"));
    EXPECT_TRUE(Qsv::Resources::getToolTip(machine).contains(QStringLiteral("<b>Node:&nbsp;</b><i>Lab node one</i>")));
    const std::shared_ptr<void> undefine(nullptr, [&](void*) {
        if (waitFor([&] { return machine->getAllowedStatus().contains(Qsm::Status::Undefined); }, 10000))
            machine->undefine();
        EXPECT_TRUE(waitFor([&] { return machine->getStatus() == Qsm::Status::Undefined; }, 30000))
            << "clean-up: the machine was never undefined again";
    });

    const int peers = ap->satellites().size();
    const std::string object = "entity-" + std::to_string(ap->getEntityID());
    for (const char* peer : {"02:00:00:00:00:0a", "02:00:00:00:00:0b", "02:00:00:00:00:0c"})
        CatalogTest::pushSignal(*this->live, object, "peerJoined", QString::fromLatin1(peer));
    ASSERT_TRUE(waitFor([&] { return ap->satellites().size() == peers + 3; }, 10000)) << ap->satellites().size();

    // The switch's first wires get 0, 1 and 2 bends.
    const QList<Qsv::WireGraphics*> wires = sw->wires(Qsv::GraphicsItem::NoDirection);
    ASSERT_GE(wires.size(), 3);
    for (int bends = 0; bends < 3; ++bends) {
        const auto actions = wires.at(bends)->customActions(false);
        Q_EMIT actions.at(bends)->actionTriggered();
        qDeleteAll(actions);
        EXPECT_EQ(wires.at(bends)->angles(), bends);
    }
    Qsv::EntityGraphics* diode = kinds.value("Qsv::DiodeEntityGraphics");
    ASSERT_FALSE(diode->wires(Qsv::GraphicsItem::NoDirection).isEmpty());
    EXPECT_NE(diode->wires(Qsv::GraphicsItem::NoDirection).first()->getDiodePresenceOnWire(), 0);

    QRectF shown;
    for (Qsv::EntityGraphics* item : kinds)
        shown |= item->sceneBoundingRect();
    for (Qsv::LibrSvgItem* satellite : ap->satellites())
        shown |= satellite->sceneBoundingRect();
    // The view skips an entity's children with the entity when they lie in its bounding
    // rect; satellites lie outside it, and stay drawn and found under the pointer.
    for (Qsv::EntityGraphics* item : kinds) {
        const char* kind = item->metaObject()->className();
        const bool contained = item->flags() & QGraphicsItem::ItemContainsChildrenInShape;
        EXPECT_EQ(contained, item->satellites().isEmpty()) << kind;
        if (!contained)
            continue;
        const QRectF bounds = item->sceneBoundingRect().adjusted(-0.5, -0.5, 0.5, 0.5);
        QList<QGraphicsItem*> descendants = item->childItems();
        while (!descendants.isEmpty()) {
            QGraphicsItem* child = descendants.takeLast();
            descendants += child->childItems();
            if (child->isVisible() && !child->boundingRect().isEmpty()) {
                EXPECT_TRUE(bounds.contains(child->sceneBoundingRect()))
                    << kind << " child " << typeid(*child).name() << " outside its entity";
            }
        }
    }
    ASSERT_FALSE(ap->satellites().isEmpty());
    for (Qsv::LibrSvgItem* satellite : ap->satellites())
        EXPECT_TRUE(area->topologyView()->scene()->items(satellite->sceneBoundingRect().center()).contains(satellite));

    area->topologyView()->fitInView(shown.adjusted(-80, -80, 80, 80), Qt::KeepAspectRatio);
    QCoreApplication::processEvents();
    const QRectF visible = area->topologyView()->mapToScene(area->topologyView()->viewport()->rect()).boundingRect();
    for (Qsv::EntityGraphics* item : kinds)
        EXPECT_TRUE(visible.contains(item->sceneBoundingRect())) << item->metaObject()->className();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(area, QStringLiteral("campus-every-kind")).isEmpty());
}

// Handles each window of class T once, as soon as it shows (checked every 10 ms for at
// most `boundMs`); the handling stops when the returned timer goes. Each window is handled
// from a call of its own: a handler that waits (a nested loop) may see another window
// open over it, and Qt does not fire the polling timer again inside its own slot. A
// handler that fails fatally rejects its window, which would otherwise hold its caller's
// exec() for good.
template<class T>
std::unique_ptr<QTimer> whenShown(std::function<void(T*)> handle, int boundMs = 30000)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* raw = timer.get();
    auto seen = std::make_shared<QList<QPointer<QWidget>>>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(raw, &QTimer::timeout, [raw, seen, clock, handle, boundMs] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* shown = qobject_cast<T*>(window);
            if (!shown || !shown->isVisible() || seen->contains(window))
                continue;
            seen->append(window);
            QTimer::singleShot(0, shown, [handle, shown] {
                const QPointer<T> kept(shown);
                const bool failedBefore = ::testing::Test::HasFatalFailure();
                handle(shown);
                if (!failedBefore && ::testing::Test::HasFatalFailure() && kept && kept->isVisible())
                    kept->reject();
            });
        }
        if (clock->elapsed() > boundMs)
            raw->stop();
    });
    raw->start(10);
    return timer;
}

// The properties dialog's page titled `title` asked for, then, from the dialog's own loop
// every 10 ms for at most 20 s, `find` asked for what it shows: `use` gets it (null if it
// never came), then the dialog closes and `ended` holds. The click comes from the dialog's
// loop: leaving a page may wait for the master, and the watcher's scan of the windows must
// not run across that wait.
template<class Shown>
void onPropertiesPage(Qsv::EntryPropertiesDialog* dialog, const QString& title, QStringList* titles,
                      std::function<Shown*()> find, std::function<void(Shown*)> use, bool* ended)
{
    QTimer::singleShot(0, dialog, [dialog, title, titles] {
        for (QToolButton* button : dialog->pageList()->buttons()) {
            if (titles)
                *titles << button->text();
            if (button->text() == title)
                button->click();
        }
    });
    auto* poll = new QTimer(dialog);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, clock, find, use, ended] {
        Shown* shown = find();
        if (!shown && clock->elapsed() < 20000)
            return;
        poll->stop();
        use(shown);
        *ended = true;
        dialog->reject();
    });
    poll->start(10);
}

// The entity of an entity item or of a wire item.
QsmClient::GenericEntity* entityOf(Qsv::GraphicsItem* item)
{
    if (auto* entityItem = qobject_cast<Qsv::EntityGraphics*>(item))
        return entityItem->entity();
    if (auto* wireItem = qobject_cast<Qsv::WireGraphics*>(item))
        return wireItem->wire();
    return nullptr;
}

// The properties dialog edits a copy of the entry, application-modal: Apply sends the
// copy through the entity, which the master then pushes back; the entity item keeps its
// wires as temporary once however often it is applied; the copy goes with the dialog.
// Names are typed and shown as plain text. A rights test that fails leaves it read-only.
TYPED_TEST(GraphicsItemsLive, PropertiesSendTheEditedCopyAndFailClosed)
{
    QSettings().setValue(QStringLiteral("Topology/ElideMode"), 3); // labels in full
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* domain = firstDomain(area);
    ASSERT_TRUE(domain);
    ASSERT_FALSE(domain->wires(Qsv::GraphicsItem::NoDirection).isEmpty());
    for (Qsv::GraphicsItem* item : {static_cast<Qsv::GraphicsItem*>(domain),
                                    static_cast<Qsv::GraphicsItem*>(area->wireGraphics().begin().value())}) {
        QsmClient::GenericEntity* entity = entityOf(item);
        const QString name = entity->getShortName();
        SCOPED_TRACE(name.toStdString());
        const QString renamed = QStringLiteral("<b>%1</b> & %2").arg(name);
        QStringList titles;
        QList<bool> readOnly;
        QList<QPointer<QObject>> copies;
        auto handling = whenShown<Qsv::EntryPropertiesDialog>([&](Qsv::EntryPropertiesDialog* dialog) {
            // The general page comes once the master gave the entry's allowed values.
            ASSERT_TRUE(waitFor([&] { return dialog->shortNameEdit() != nullptr; })) << "no general page";
            titles << dialog->windowTitle();
            readOnly << dialog->isReadOnly();
            copies << dialog->item();
            EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
            if (titles.size() == 1) {
                EXPECT_EQ(dialog->shortNameEdit()->text(), name);
                EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("entry-properties")).isEmpty());
            }
            dialog->shortNameEdit()->setText(renamed);
            dialog->applyButton()->click();
        });
        const long long seq = this->live->lastSeq();
        item->displayProperties(area->topologyView());
        item->displayProperties(area->topologyView());
        ASSERT_TRUE(waitFor([&] { return titles.size() == 2; }, 15000)) << "wait: both dialogs";
        EXPECT_EQ(titles.first(), QStringLiteral("Properties: %1 > General").arg(name));
        EXPECT_EQ(readOnly, QList<bool>({false, false}));
        for (const QPointer<QObject>& copy : copies)
            EXPECT_TRUE(copy.isNull());
        ASSERT_TRUE(waitFor([&] { return entity->getShortName() == renamed; }, 10000));
        // The first update's echo can come back before the second update reached the master.
        EXPECT_TRUE(waitFor([&] { return this->loggedCalls(seq, "updateEntry") >= 2; }, 10000));
        EXPECT_EQ(this->loggedCalls(seq, "updateEntry"), 2);
        if (domain == item) {
            // The label follows once the entity refreshes, as typed (not as markup).
            EXPECT_TRUE(waitFor([&] { return domain->infos()->textItem()->toPlainText() == renamed; }, 10000))
                << domain->infos()->textItem()->toPlainText().toStdString();
            for (Qsv::WireGraphics* wire : domain->wires(Qsv::GraphicsItem::NoDirection)) {
                EXPECT_TRUE(domain->handleTemporaryWires(wire->getEntityID()));
                EXPECT_FALSE(domain->handleTemporaryWires(wire->getEntityID())) << "listed once";
            }
        }

        // The master cannot answer the rights test: nothing may be edited.
        this->live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Fail);
        MessageCapture capture;
        auto refused = whenShown<Qsv::EntryPropertiesDialog>([&](Qsv::EntryPropertiesDialog* dialog) {
            ASSERT_TRUE(waitFor([&] { return dialog->shortNameEdit() != nullptr; })) << "no general page";
            readOnly << dialog->isReadOnly();
            EXPECT_FALSE(dialog->applyButton()->isEnabled());
            EXPECT_EQ(dialog->applyButton()->toolTip(),
                      QStringLiteral("You may not edit this entry: its properties are shown read-only."));
            EXPECT_TRUE(dialog->shortNameEdit()->isReadOnly());
            dialog->reject();
        });
        const long long before = this->live->lastSeq();
        item->displayProperties(area->topologyView());
        ASSERT_TRUE(waitFor([&] { return readOnly.size() >= 3; }, 15000)) << "wait: the read-only dialog";
        EXPECT_EQ(readOnly.last(), true);
        EXPECT_EQ(this->loggedCalls(before, "updateEntry"), 0);
        EXPECT_FALSE(capture.texts(QtWarningMsg).filter(QStringLiteral("could not be tested")).isEmpty());
    }
    QSettings().remove(QStringLiteral("Topology/ElideMode"));
}

// A wire's properties name its ends by the entities' names and plugs, as the topology
// shows them, not by the master's ids.
TYPED_TEST(GraphicsItemsLive, WirePropertiesNameTheEnds)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::GraphicsItem* item = area->wireGraphics().begin().value();
    auto* wire = qobject_cast<QsmClient::WireEntity*>(entityOf(item));
    ASSERT_TRUE(wire && wire->fromEntity() && wire->toEntity());
    const QString from = QStringLiteral("%1:%2").arg(wire->fromEntity()->getShortName()).arg(wire->fromEntityPlugId());
    const QString to = QStringLiteral("%1:%2").arg(wire->toEntity()->getShortName()).arg(wire->toEntityPlugId());
    QStringList shown;
    bool found = false;
    bool ended = false;
    QStringList buttons;
    auto handling = whenShown<Qsv::EntryPropertiesDialog>([&](Qsv::EntryPropertiesDialog* dialog) {
        // The page comes once the master answered.
        onPropertiesPage<Qsv::WirePage>(
            dialog, QStringLiteral("Network"), &buttons,
            [dialog] { return qobject_cast<Qsv::WirePage*>(dialog->currentPage()); },
            [&, dialog](Qsv::WirePage* page) {
                if (!page)
                    return;
                found = true;
                for (QLabel* label : page->findChildren<QLabel*>())
                    shown << Qsv::Test::shownText(label);
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("wire-properties-ends"));
            },
            &ended);
    });
    // The dialog opens once the master has answered for the edit right.
    item->displayProperties(area->topologyView());
    ASSERT_TRUE(waitFor([&] { return ended; }, 40000)) << "the wire's properties never opened";
    ASSERT_TRUE(found) << "no wire page among " << buttons.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(shown.contains(from)) << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shown.contains(to)) << shown.join(QStringLiteral(" | ")).toStdString();
    const QString idForm = QStringLiteral("%1:%2").arg(wire->fromEntity()->getId()).arg(wire->fromEntityPlugId());
    EXPECT_FALSE(shown.contains(idForm)) << "the master's id form shows";
}

// A machine's properties, opened from its topology, know the other machines' card
// addresses: on the network page another machine's address is refused with a sentence
// naming that machine, and Apply sends nothing.
TYPED_TEST(GraphicsItemsLive, AnotherMachinesAddressIsRefusedOnTheNetworkPage)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    const QList<Qsv::EntityGraphics*> domains = domainItems(area);
    ASSERT_GE(domains.size(), 2);
    auto* other = qobject_cast<QsmClient::MachineEntry*>(domains.at(1)->entity()->getEntry());
    ASSERT_TRUE(other);
    ASSERT_FALSE(other->getNetcardMap().isEmpty());
    const QString taken = other->getNetcardMap().first().macAddress.toUpper();
    const QString owner = QStringLiteral("%1's %2").arg(other->getShortName(), other->getNetcardMap().first().name);
    QString said;
    QVariantHash given;
    bool ended = false;
    auto handling = whenShown<Qsv::EntryPropertiesDialog>([&](Qsv::EntryPropertiesDialog* dialog) {
        given = dialog->item()->property("topologyCardAddresses").toHash();
        onPropertiesPage<Qsv::NetworkSubPage>(
            dialog, QStringLiteral("Network"), nullptr,
            [dialog] {
                auto* page = qobject_cast<Qsv::NetworkPage*>(dialog->currentPage());
                return page ? qobject_cast<Qsv::NetworkSubPage*>(page->container()->widget(0)) : nullptr;
            },
            [&, dialog](Qsv::NetworkSubPage* sub) {
                if (!sub)
                    return;
                QLineEdit* line = std::get<1>(sub->macAddressWidget()->getAddressLine());
                line->setFocus();
                line->selectAll();
                QTest::keyClick(line, Qt::Key_Delete);
                QTest::keyClicks(line, taken.toLower());
                dialog->applyButton()->click();
                if (auto* refused = sub->findChild<QLabel*>(QStringLiteral("refusedLabel"));
                    refused && refused->isVisible())
                    said = Qsv::Test::shownText(refused);
                Qsv::Test::saveScreenshot(dialog, QStringLiteral("network-page-topology-mac"));
            },
            &ended);
    });
    const long long seq = this->live->lastSeq();
    domains.at(0)->displayProperties(area->topologyView());
    ASSERT_TRUE(waitFor([&] { return ended; }, 40000)) << "the machine's properties never opened";
    EXPECT_EQ(given.value(taken).toString(), owner);
    EXPECT_EQ(said,
              QStringLiteral("eth0 has the MAC address of %1 (%2), in the same topology: each card of a "
                             "topology needs its own address.")
                  .arg(owner, taken));
    EXPECT_EQ(this->loggedCalls(seq, "updateEntry"), 0) << "a refused address was sent";
}

// Another client removes the entity or wire while its properties are asked for. During
// the rights test no dialog opens; with the dialog open a warning names it and the dialog
// closes. Nothing is sent, the item goes, and nothing crashes.
TYPED_TEST(GraphicsItemsLive, RemovalDuringPropertiesEndsThemQuietly)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    QList<Qsv::GraphicsItem*> wires, domains;
    for (Qsv::WireGraphics* wire : area->wireGraphics())
        wires << wire;
    for (Qsv::EntityGraphics* entity : area->entityGraphics())
        if (qobject_cast<Qsv::DomainEntityGraphics*>(entity))
            domains << entity;
    ASSERT_GE(wires.size(), 2);
    ASSERT_GE(domains.size(), 2);
    struct Case
    {
        Qsv::GraphicsItem* item;
        bool duringRightsTest;
    };
    // Wires first: removing a domain may take its wires along.
    for (const Case& c :
         {Case{wires[0], true}, Case{wires[1], false}, Case{domains[0], true}, Case{domains[1], false}}) {
        QPointer<Qsv::GraphicsItem> item(c.item);
        ASSERT_TRUE(item);
        const qint64 id = item->getEntityID();
        const QString name = entityOf(item)->getShortName();
        SCOPED_TRACE(name.toStdString() + (c.duringRightsTest ? " during the rights test" : " with the dialog open"));
        const auto remove = [this, id] { this->remoteTopology()->removeEntityAsync(id); };
        QList<QPointer<QObject>> copies;
        auto dialogs = whenShown<Qsv::EntryPropertiesDialog>([&](Qsv::EntryPropertiesDialog* dialog) {
            copies << dialog->item();
            remove();
        });
        QStringList warnings;
        auto boxes = whenShown<QMessageBox>([&](QMessageBox* box) {
            warnings << box->text();
            box->accept();
        });
        if (c.duringRightsTest) {
            this->live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Delay, 1, 1500);
            QTimer::singleShot(50, remove);
        }
        const long long seq = this->live->lastSeq();
        item->displayProperties(area->topologyView());
        ASSERT_TRUE(waitFor([&] { return item.isNull(); }, 10000));
        EXPECT_EQ(this->loggedCalls(seq, "updateEntry"), 0);
        EXPECT_EQ(this->loggedCalls(seq, "testRightForObject"), 1);
        if (c.duringRightsTest) {
            EXPECT_TRUE(copies.isEmpty());
            EXPECT_TRUE(warnings.isEmpty());
        } else {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_TRUE(copies.first().isNull());
            EXPECT_EQ(warnings, QStringList{QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(name)});
        }
    }
}

// "Display Connected Peers" opens a window-modal list over the view that follows the
// access point; each trigger opens another; removing the access point closes them all
// with a warning that names it.
TYPED_TEST(GraphicsItemsLive, ConnectedPeersFollowTheAccessPointUntilItGoes)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    Qsv::TopologyViewArea* area = this->openArea(QStringLiteral("Campus"), 200);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* item = nullptr;
    for (Qsv::EntityGraphics* candidate : area->entityGraphics())
        if (qobject_cast<Qsv::WifiAPEntityGraphics*>(candidate))
            item = candidate;
    ASSERT_TRUE(item);
    auto* ap = qobject_cast<QsmClient::WifiAPEntity*>(item->entity());
    ASSERT_TRUE(ap);
    const qint64 id = item->getEntityID();
    const QString name = ap->getShortName();
    const QStringList before = ap->connectedPeers();
    // An SSID that reads as markup, given by the other client (and put back).
    // By id: the entity is removed below, before the SSID is put back.
    const qint64 apEntryId = ap->getEntryId();
    const auto catalogPrx = sync(this->other.master->getEntityCatalogAsync());
    const auto setSsid = [&](const QString& to) {
        auto stored = std::dynamic_pointer_cast<Qsm::WifiAPEntry>(sync(catalogPrx->getEntityEntryAsync(apEntryId)));
        ASSERT_TRUE(stored) << "the access point's entry";
        stored->ssid = to;
        sync(catalogPrx->updateEntryAsync(stored));
    };
    const QString ssid = ap->getSSID();
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        try {
            setSsid(ssid);
        } catch (...) {
            ADD_FAILURE() << "the SSID could not be put back";
        }
    });
    const QString markup = QStringLiteral("<b>x</b>");
    setSsid(markup);
    ASSERT_TRUE(waitFor([&] { return ap->getSSID() == markup; })) << "wait: the new SSID";
    const auto open = [&] {
        const auto actions = item->customActions(false);
        Q_EMIT actions.first()->actionTriggered();
        qDeleteAll(actions);
        const auto shown = area->topologyView()->findChildren<Qsv::WifiAPConnectedPeersWidget*>();
        return shown.isEmpty() ? nullptr : shown.last();
    };
    QPointer<Qsv::WifiAPConnectedPeersWidget> first = open();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Connected Peers"));
    EXPECT_EQ(first->ssidText(), QStringLiteral("SSID: <b>x</b>"));
    EXPECT_EQ(first->peers(), before);

    const std::string object = "entity-" + std::to_string(id);
    const QString joined = QStringLiteral("<i>02:00:00:00:00:01</i>");
    CatalogTest::pushSignal(*this->live, object, "peerJoined", joined);
    ASSERT_TRUE(waitFor([&] { return first->peers() == before + QStringList{joined}; }, 10000))
        << first->peers().join(',').toStdString();
    if (!before.isEmpty()) {
        CatalogTest::pushSignal(*this->live, object, "peerLeft", before.first());
        ASSERT_TRUE(waitFor([&] { return first->peers() == before.mid(1) + QStringList{joined}; }, 10000));
    }
    // A departure of a peer the list does not hold changes nothing: the join pushed after
    // it shows that it was handled.
    const QStringList held = first->peers();
    CatalogTest::pushSignal(*this->live, object, "peerLeft", QStringLiteral("02:00:00:00:00:99"));
    CatalogTest::pushSignal(*this->live, object, "peerJoined", QStringLiteral("02:00:00:00:00:02"));
    ASSERT_TRUE(waitFor([&] { return first->peers() == held + QStringList{QStringLiteral("02:00:00:00:00:02")}; }, 10000))
        << first->peers().join(',').toStdString();
    // The SSID comes from the master: never read as markup, so the tags take room.
    auto* ssidLabel = first->findChild<QLabel*>(QStringLiteral("labelSsid"));
    EXPECT_EQ(ssidLabel->textFormat(), Qt::PlainText);
    EXPECT_GE(ssidLabel->sizeHint().width(),
              QFontMetrics(ssidLabel->font()).horizontalAdvance(QStringLiteral("SSID: <b>x</b>")));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(first, QStringLiteral("connected-peers")).isEmpty());

    QPointer<Qsv::WifiAPConnectedPeersWidget> second = open();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    QStringList warnings;
    auto boxes = whenShown<QMessageBox>([&](QMessageBox* box) {
        warnings << box->text();
        box->accept();
    });
    this->remoteTopology()->removeEntityAsync(id);
    ASSERT_TRUE(waitFor([&] { return first.isNull() && second.isNull(); }, 10000));
    const QString warning = QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(name);
    EXPECT_EQ(warnings, QStringList({warning, warning}));
}

// "Wires/wireOriginMode" is read once; a change made through the settings is stored and
// spreads the wires of every side again at once.
TYPED_TEST(GraphicsItemsLive, WireOriginModeChangesApplyAtOnce)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* hub = nullptr;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (qobject_cast<Qsv::SwitchEntityGraphics*>(item))
            hub = item;
    ASSERT_TRUE(hub);
    // Every other entity well above the switch: all its wires leave from its top side.
    hub->setPos(1000, 1000);
    const QList<Qsv::WireGraphics*> wires = hub->wires(Qsv::GraphicsItem::NoDirection);
    ASSERT_GE(wires.size(), 2);
    int column = 0;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (item != hub)
            item->setPos(700 + 200 * column++, 300);
    ASSERT_EQ(hub->wires(Qsv::GraphicsItem::Top).size(), wires.size());
    const auto starts = [&] {
        QList<double> xs;
        for (Qsv::WireGraphics* wire : hub->wires(Qsv::GraphicsItem::Top))
            xs << (wire->from() == hub ? wire->fromPoint() : wire->toPoint()).x();
        std::sort(xs.begin(), xs.end());
        return xs;
    };
    Qsv::WireSettings* settings = Qsv::WireSettings::instance();
    QSignalSpy changed(settings, &Qsv::WireSettings::wireOriginModeChanged);
    settings->setWireOriginMode(0);
    const QList<double> centred = starts();
    EXPECT_EQ(centred.first(), centred.last()) << "mode 0: all at the picture's centre";

    settings->setWireOriginMode(1);
    EXPECT_EQ(QSettings().value(QStringLiteral("Wires/wireOriginMode")).toInt(), 1);
    const QList<double> spread = starts();
    EXPECT_LT(spread.first(), spread.last()) << "mode 1: spread along the side";
    settings->setWireOriginMode(1);
    EXPECT_EQ(changed.count(), 1);
    settings->setWireOriginMode(0);
    EXPECT_EQ(starts(), centred);
    QSettings().remove(QStringLiteral("Wires/wireOriginMode"));
}

// Hit tests and rubber-band selection find items where they were moved to, by the user or
// by another client, through the scene's item index.
TYPED_TEST(GraphicsItemsLive, HitTestsAndRubberBandsFollowMovedItems)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    // The loaded topology's items are indexed: what follows proves the index follows them.
    EXPECT_EQ(area->scene()->itemIndexMethod(), QGraphicsScene::BspTreeIndex);
    Qsv::EntityGraphics* moved = firstDomain(area);
    ASSERT_TRUE(moved);
    // Far from every other entity, inside the scene.
    const QRectF sceneRect = area->scene()->sceneRect();
    const QPoint target(int(sceneRect.right()) / 10 * 10 - 300, int(sceneRect.bottom()) / 10 * 10 - 300);
    auto move = std::make_shared<Qsm::EntityLayout>();
    move->entityId = int(moved->getEntityID());
    move->x = target.x();
    move->y = target.y();
    sync(this->remoteTopology()->updateEntityLayoutAsync(move));
    ASSERT_TRUE(waitFor([&] { return moved->pos() == QPointF(target); }, 10000))
        << moved->pos().x() << "," << moved->pos().y() << " for " << target.x() << "," << target.y();
    const QPointF centre = moved->sceneBoundingRect().center();
    EXPECT_TRUE(area->getEntitiesGraphicsByPosition(centre).contains(moved));
    EXPECT_TRUE(area->scene()->items(centre).contains(moved));

    // A wire of the moved entity is hit on its new path.
    Qsv::WireGraphics* wire = moved->wires(Qsv::GraphicsItem::NoDirection).value(0);
    ASSERT_TRUE(wire);
    const QPointF onWire = QLineF(wire->points().at(0), wire->points().at(1)).pointAt(0.5);
    EXPECT_TRUE(area->scene()->items(onWire).contains(wire));

    // A rubber band in select mode around the new place selects it and nothing else.
    Qsv::TopologyView* view = area->topologyView();
    view->centerOn(moved);
    QCoreApplication::processEvents();
    const QRect around = view->mapFromScene(moved->sceneBoundingRect()).boundingRect().adjusted(-40, -40, 40, 40);
    ASSERT_FALSE(view->itemAt(around.topLeft())) << "the band starts on empty space";
    area->scene()->clearSelection();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, around.topLeft());
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = around.topLeft() + (around.bottomRight() - around.topLeft()) * step / 4;
        QMouseEvent drag(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drag);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, around.bottomRight());
    QSet<Qsv::EntityGraphics*> selected, expected;
    for (QGraphicsItem* item : area->scene()->selectedItems())
        if (auto* entity = dynamic_cast<Qsv::EntityGraphics*>(item))
            selected << entity;
    const QRectF band = view->mapToScene(around).boundingRect();
    for (Qsv::EntityGraphics* entity : area->entityGraphics())
        if (entity->sceneBoundingRect().intersects(band))
            expected << entity;
    EXPECT_TRUE(selected.contains(moved));
    EXPECT_EQ(selected, expected);
}

// Records the texts painted on it, each with the pen it was drawn with.
class TextRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString text;
        QColor color;
    };
    QList<Text> texts() const { return _engine.texts; }
    QPaintEngine* paintEngine() const override { return &_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 4000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    struct Engine : QPaintEngine
    {
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyPen)
                pen = state.pen();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append({item.text(), pen.color()}); }
        Type type() const override { return User; }
        QPen pen;
        QList<Text> texts;
    };
    mutable Engine _engine;
};

Qsv::EntityGraphics* theSwitch(Qsv::TopologyViewArea* area)
{
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (qobject_cast<Qsv::SwitchEntityGraphics*>(item))
            return item;
    return nullptr;
}

// A switch's type and mirroring port changed on the master: the switch shows the picture
// of its type once refreshed, and a selected wire labels its plug on the mirroring port
// "<plug>[M]", in white on dark wires and black on light ones.
TYPED_TEST(GraphicsItemsLive, SwitchTypeAndMirroringPortShowOnTheItems)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* item = theSwitch(area);
    ASSERT_TRUE(item);
    auto* sw = qobject_cast<QsmClient::SwitchEntity*>(item->entity());
    ASSERT_TRUE(sw);
    ASSERT_EQ(int(sw->type()), 0);
    EXPECT_EQ(item->currentSvgFileName(), Qsv::GRAPHIC_SWITCH);
    QSignalSpy entryPushed(sw, &QsmClient::GenericEntity::entryChanged);
    for (const int type : {1, 0}) {
        const long long seq = this->live->lastSeq();
        entryPushed.clear();
        sw->setSwitchType(Qsm::SwitchType(type));
        ASSERT_TRUE(waitFor([&] { return entryPushed.count() >= 1 && int(sw->type()) == type; }, 10000));
        EXPECT_EQ(this->loggedCalls(seq, "updateEntry"), 1);
        sw->refresh();
        EXPECT_EQ(item->currentSvgFileName(), type ? Qsv::GRAPHIC_SWITCH_OVS : Qsv::GRAPHIC_SWITCH);
    }

    Qsv::WireGraphics* wire = item->wires(Qsv::GraphicsItem::NoDirection).value(0);
    ASSERT_TRUE(wire);
    const bool fromSwitch = wire->from() == item;
    const qint64 mirrored = fromSwitch ? wire->fromPlug() : wire->toPlug();
    const qint64 other = fromSwitch ? wire->toPlug() : wire->fromPlug();
    entryPushed.clear();
    sw->setPortMirroring(int(mirrored));
    ASSERT_TRUE(waitFor([&] { return entryPushed.count() >= 1 && sw->portMirroring() == mirrored; }, 10000));
    wire->setSelected(true);
    struct Row
    {
        const char* color;
        QColor text;
    };
    for (const Row& row : {Row{"#000000", Qt::white}, Row{"#ffffff", Qt::black}, Row{"#ffff00", Qt::black}}) {
        wire->setColor(QString::fromLatin1(row.color));
        TextRecorder recorder;
        QPainter painter(&recorder);
        QStyleOptionGraphicsItem option;
        option.state = QStyle::State_Selected;
        wire->paint(&painter, &option, nullptr);
        painter.end();
        QStringList texts;
        for (const auto& text : recorder.texts()) {
            texts << text.text;
            EXPECT_EQ(text.color, row.text) << row.color;
        }
        texts.sort();
        QStringList expected{QString::number(mirrored) + QStringLiteral("[M]"), QString::number(other)};
        expected.sort();
        EXPECT_EQ(texts, expected) << row.color;
    }
    wire->setSelected(false);
}

// A domain that records its display shows the recording icon once the master reports it
// started, and loses it when stopped; one that does not record never shows it.
TYPED_TEST(GraphicsItemsLive, RecordingIconFollowsTheRunState)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    const QList<Qsv::EntityGraphics*> domains = domainItems(area);
    ASSERT_GE(domains.size(), 2);
    for (const bool recording : {true, false}) {
        Qsv::EntityGraphics* item = domains.at(recording ? 0 : 1);
        QsmClient::Entity* entity = item->entity();
        SCOPED_TRACE(entity->getShortName().toStdString());
        auto* entry = qobject_cast<QsmClient::DomainEntry*>(entity->getEntry());
        ASSERT_TRUE(entry);
        if (entry->getDisplayRecordEnabled() != recording) {
            QObject owner;
            auto* copy = qobject_cast<QsmClient::DomainEntry*>(entry->duplicateCatalogItem(&owner));
            ASSERT_TRUE(copy);
            copy->validateDisplayRecordEnabled(recording);
            entity->updateEntry(copy);
            ASSERT_TRUE(waitFor(
                [&] {
                    const auto* now = qobject_cast<QsmClient::DomainEntry*>(entity->getEntry());
                    return now && now->getDisplayRecordEnabled() == recording;
                },
                10000));
        }
        const auto icons = [&] { return item->infos()->statusBar()->shownIcons().size(); };
        // The client checks its cached allowed statuses, which follow pushes of their own.
        const auto go = [&](Qsm::Status status, const std::function<void()>& operation) {
            ASSERT_TRUE(waitFor([&] { return entity->getAllowedStatus().contains(status); }, 10000));
            operation();
            ASSERT_TRUE(waitFor([&] { return entity->getStatus() == status; }, 30000)) << int(entity->getStatus());
        };
        go(Qsm::Status::Stopped, [&] { entity->define(QStringLiteral("node1")); });
        const int before = icons();
        go(Qsm::Status::Started, [&] { entity->start(); });
        EXPECT_EQ(icons(), before + (recording ? 1 : 0));
        go(Qsm::Status::Stopped, [&] { entity->stop(); });
        EXPECT_EQ(icons(), before);
        go(Qsm::Status::Undefined, [&] { entity->undefine(); });
    }
}

// Free wire ends under a dragged entity, on the real topology: the switch, which has
// free plugs, marks the free end of a wire it no longer holds, a domain whose plugs are
// all in use marks nothing, and the release clears every mark.
TYPED_TEST(GraphicsItemsLive, FreeEndsUnderADraggedEntityAreMarked)
{
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    Qsv::EntityGraphics* sw = theSwitch(area);
    ASSERT_TRUE(sw);
    ASSERT_TRUE(sw->hasAvailablePlug());
    Qsv::WireGraphics* wire = sw->wires(Qsv::GraphicsItem::NoDirection).value(0);
    ASSERT_TRUE(wire);
    const bool toEnd = wire->to() == sw;
    Qsv::EntityGraphics* holder = toEnd ? wire->from() : wire->to();
    Qsv::EntityGraphics* full = nullptr;
    for (Qsv::EntityGraphics* item : area->entityGraphics())
        if (item != sw && item != holder && !item->hasAvailablePlug())
            full = item;
    ASSERT_TRUE(full);
    wire->unplugEntityGraphics(sw);
    const QPointF end = toEnd ? wire->toPoint() : wire->fromPoint();
    Qsv::WirePlugGraphic* marker = toEnd ? wire->toPlugGraphic() : wire->fromPlugGraphic();
    const auto dragOver = [&](Qsv::EntityGraphics* item) {
        item->setPos(end - item->boundingRect().center());
        ASSERT_TRUE(QRectF(item->pos(), item->boundingRect().size()).contains(end));
    };
    const auto marks = [&] {
        int count = 0;
        for (Qsv::WireGraphics* each : area->wireGraphics())
            count += each->isNearToEntity() + each->isNearFromEntity();
        return count;
    };

    dragOver(full);
    full->handleNearWire(false);
    EXPECT_EQ(marks(), 0);

    dragOver(sw);
    sw->handleNearWire(false);
    EXPECT_EQ(toEnd ? wire->isNearToEntity() : wire->isNearFromEntity(), true);
    EXPECT_EQ(marks(), 1);
    EXPECT_EQ(marker->rect(), QRectF(-20, -20, 40, 40));
    sw->handleNearWire(true);
    EXPECT_EQ(marks(), 0);
    EXPECT_EQ(marker->rect(), QRectF(-10, -10, 20, 20));
}

// A status push to an entity that stays put while another machine is dragged shows in the
// next frame: the dragging view keeps painting what a view of the same scene that drags
// nothing paints, and so after the release.
TYPED_TEST(GraphicsItemsLive, StatusPushesShowDuringADrag)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    auto* area = this->openArea(QStringLiteral("Small lab"), 5);
    ASSERT_TRUE(area);
    const QList<Qsv::EntityGraphics*> domains = domainItems(area);
    ASSERT_GE(domains.size(), 2);
    Qsv::EntityGraphics* dragged = domains.at(0);
    Qsv::EntityGraphics* domain = domains.at(1);
    Qsv::TopologyView* view = area->topologyView();
    view->centerOn(domain);
    Qsv::TopologyView reference;
    reference.setScene(view->scene());
    reference.resize(view->size());
    reference.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference));
    const auto pictures = [&] {
        QCoreApplication::processEvents();
        reference.setTransform(view->transform());
        reference.horizontalScrollBar()->setValue(view->horizontalScrollBar()->value());
        reference.verticalScrollBar()->setValue(view->verticalScrollBar()->value());
        return std::make_pair(view->viewport()->grab().toImage(), reference.viewport()->grab().toImage());
    };
    const QPoint from = view->mapFromScene(dragged->sceneBoundingRect().center());
    ASSERT_TRUE(view->viewport()->rect().contains(from));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    const auto moveTo = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
    };
    moveTo(from + QPoint(20, 10));
    EXPECT_GT(view->stillWireCount(), 0);
    const auto moved = pictures();
    EXPECT_EQ(moved.first, moved.second);

    QsmClient::Entity* machine = domain->entity();
    ASSERT_TRUE(waitFor([&] { return machine->getAllowedStatus().contains(Qsm::Status::Stopped); }, 10000));
    const std::shared_ptr<void> undefine(nullptr, [&](void*) {
        if (waitFor([&] { return machine->getAllowedStatus().contains(Qsm::Status::Undefined); }, 10000))
            machine->undefine();
        EXPECT_TRUE(waitFor([&] { return machine->getStatus() == Qsm::Status::Undefined; }, 30000))
            << "clean-up: the machine was never undefined again";
    });
    machine->define(QStringLiteral("node1"));
    ASSERT_TRUE(waitFor([&] { return domain->nodeNameItem() && domain->nodeNameItem()->isVisible(); }, 30000));
    EXPECT_GT(view->stillWireCount(), 0) << "still dragging";
    const auto pushed = pictures();
    EXPECT_EQ(pushed.first, pushed.second);
    EXPECT_NE(pushed.first, moved.first) << "the new status shows";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(view, QStringLiteral("small-lab-status-during-drag")).isEmpty());

    // Back where it was before the release: the layout stays as stored.
    moveTo(from);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(view->stillWireCount(), 0);
    const auto released = pictures();
    EXPECT_EQ(released.first, released.second);
}

} // namespace
