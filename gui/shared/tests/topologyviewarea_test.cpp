// The topology view area. Without a master: view options, layout application and the
// loading that cannot start. Against the live stand-in behind the real router (twice:
// the seed's ids and ids above 2^32): "Small lab" drawn once loaded, the content tree,
// another client's layout options and removals, a failed content request, disposal
// with a dialog open while a reply is still on its way, the topology's container with its
// console pages, and the monitoring rows of a machine.
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/entitymonitor/entitymonitorwidget.h"
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologywidget/topologycontainer.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <QApplication>
#include <QDataStream>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qsv;
using QsmClient::Topology;
using RemoteAccess::RemoteManager;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Fills in just the options of the layout, the part the detached tests are about. The colour stays
// text up to here, so a test can also hand over a word that names no colour and see what the area
// makes of it.
Qsm::TopologyLayout layoutOf(int width, int height, const QString& color, bool background = false)
{
    Qsm::TopologyLayout layout;
    layout.options.width = width;
    layout.options.height = height;
    layout.options.backgroundColor = color;
    layout.options.hasBackgroundImage = background;
    return layout;
}

// An area over a topology object that never loaded: no master needed.
class DetachedArea : public ::testing::Test
{
protected:
    // Held by the fixture and not by the test bodies: the areas are locals of the tests and go
    // first, so the topology they point to outlives them.
    Topology topology;
};

// The capture has to stand before the area is built, since the loading may complain from the
// constructor on. The spy can only be attached afterwards, so the test also demands that
// loadingEnded comes later, from the event loop: an emission inside the constructor would be
// missed and the wait would run out after 5 seconds.
TEST_F(DetachedArea, ATopologyThatCannotLoadStillEndsTheLoadingAndSaysWhy)
{
    MessageCapture capture;
    TopologyViewArea area(&topology);
    QSignalSpy ended(&area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 5000));
    const QStringList warnings = capture.texts(QtWarningMsg);
    // Exactly one warning with these words is wanted. Warnings on other matters do not count
    // against it, and the joined list is printed when the number is wrong.
    EXPECT_TRUE(warnings.filter(QStringLiteral("did not load")).size() == 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(area.entityGraphics().isEmpty());
    EXPECT_EQ(area.getContentModel()->rowCount(), 0);
}

// Checks what the constructor wires up: the scene and the preview have to belong to the same view
// that topologyView() hands out, and the preview must be a child of the area so that it is deleted
// with it.
TEST_F(DetachedArea, FormAndChildren)
{
    TopologyViewArea area(&topology);
    EXPECT_EQ(area.objectName(), QStringLiteral("TopologyViewArea"));
    EXPECT_EQ(area.topologyView()->objectName(), QStringLiteral("graphicsView"));
    EXPECT_EQ(area.scene(), area.topologyView()->topologyScene());
    EXPECT_EQ(area.zoomPreview()->linkedView(), area.topologyView());
    EXPECT_EQ(area.zoomPreview()->parent(), &area);
    EXPECT_TRUE(area.topologyView()->isWriteable());
    EXPECT_EQ(area.topology(), &topology);

    // The second area gets a parent with a name of its own, to show that the area's name does not
    // depend on having one. The host deletes this area when it leaves the scope, which is still
    // before the fixture's topology goes.
    QWidget host;
    host.setObjectName(QStringLiteral("kept"));
    auto* named = new TopologyViewArea(&topology, &host);
    EXPECT_EQ(named->objectName(), QStringLiteral("TopologyViewArea"));
}

// Pins down which setters speak up. The toggles and the plain setters differ on purpose here:
// other widgets may listen to these signals, so a change in when they fire shows up as a wrong
// count.
TEST_F(DetachedArea, OptionSignalsFollowTheirRules)
{
    TopologyViewArea area(&topology);
    QSignalSpy labels(&area, &TopologyViewArea::labelsDisplayedChanged);
    QSignalSpy icons(&area, &TopologyViewArea::statusIconVisibilityChanged);

    area.toggleEntityLabel(true);
    area.toggleEntityLabel(true);
    EXPECT_EQ(labels.count(), 2) << "every toggle is announced, also without a change";
    // The value does change from true to false here and still no signal follows: the count stays
    // at the 2 that the toggles made. Whoever sets the labels this way has to know that listeners
    // are not told.
    area.setLabelsDisplayed(false);
    EXPECT_EQ(labels.count(), 2);
    EXPECT_FALSE(area.labelsDisplayed());

    // Setting true on a fresh area is no change, so the icons must start out visible. Of the two
    // calls with false the first is a change and the second is not, which makes one signal out of
    // three calls.
    area.setStatusIconVisibility(true);
    EXPECT_EQ(icons.count(), 0);
    area.setStatusIconVisibility(false);
    area.setStatusIconVisibility(false);
    EXPECT_EQ(icons.count(), 1);

    area.toggleGridMode(true);
    EXPECT_TRUE(area.gridModeEnabled());
    EXPECT_TRUE(area.topologyView()->gridEnabled());

    // Of the two values just 150 is announced: 250 brings no signal. The argument is compared as
    // well, so that a single signal carrying the wrong one of the two values would be noticed.
    QSignalSpy zoom(&area, &TopologyViewArea::zoomValueChanged);
    area.setZoomValue(150);
    area.setZoomValue(250);
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.at(0).at(0).toInt(), 150);

    area.setInsertMode(TopologyView::DrawWire1AngleMode);
    EXPECT_EQ(area.insertMode(), TopologyView::DrawWire1AngleMode);
    area.setWireColor(Qt::magenta);
    EXPECT_EQ(area.topologyView()->getWireColor(), QColor(Qt::magenta));
}

// The area is given a size and really shown first, because the centre and the visible rectangle
// are taken from the viewport, whose geometry is not settled before the window is exposed.
TEST_F(DetachedArea, LayoutsSizeTheSceneAndColourTheBackgroundWhenTheColourIsValid)
{
    TopologyViewArea area(&topology);
    area.resize(400, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // The last argument asks for centring: with 1500 by 1000 the view has to end up on (750, 500).
    // The later calls pass false and must leave the view where it is.
    TopologyViewAreaTest::updateLayout(area, layoutOf(1500, 1000, QStringLiteral("red")), true);
    EXPECT_EQ(TopologyViewAreaTest::rectTopology(area), QRect(0, 0, 1500, 1000));
    EXPECT_EQ(area.topologyView()->currentCenter(), QPointF(750, 500));
    EXPECT_EQ(area.topologyView()->backgroundBrush().color(), QColor(Qt::red));
    EXPECT_EQ(area.topologyView()->backgroundBrush().style(), Qt::SolidPattern);

    // The rows build on one another, since they run on one area in this order. A text that is no
    // colour leaves the brush as it was, so "nocolour" still expects the green of the first row;
    // blue then shows that a valid colour is taken again. Reordering the rows changes what they
    // should expect.
    const struct
    {
        const char* color;
        QColor expected;
    } rows[] = {{"#00ff00", QColor(0, 255, 0)},
                {"", QColor(0, 255, 0)},
                {"nocolour", QColor(0, 255, 0)},
                {"blue", QColor(Qt::blue)}};
    for (const auto& row : rows) {
        TopologyViewAreaTest::updateLayout(area, layoutOf(1500, 1000, QString::fromLatin1(row.color)), false);
        EXPECT_EQ(area.topologyView()->backgroundBrush().color(), row.expected) << row.color;
    }

    // A later size change keeps the user's scroll position.
    area.topologyView()->centerOn(QPointF(300, 300));
    // The remembered rectangle lies round (300, 300), away from the present centre (750, 500) and
    // from the coming one (1500, 1000), so a view that was centred again by the size change would
    // not go unnoticed.
    const QRect before = TopologyViewAreaTest::rectView(area);
    TopologyViewAreaTest::updateLayout(area, layoutOf(3000, 2000, QStringLiteral("blue")), false);
    EXPECT_EQ(TopologyViewAreaTest::rectTopology(area), QRect(0, 0, 3000, 2000));
    EXPECT_EQ(TopologyViewAreaTest::rectView(area), before);
    EXPECT_TRUE(TopologyViewAreaTest::rectTopology(area).contains(TopologyViewAreaTest::rectView(area)));
}

// A typed suite's fixture is a template of one parameter (the default ones fixed here).
template<class Ids>
using LiveArea = Qsv::Test::LiveArea<Ids>;

// A console manager whose SPICE consoles are test workers (no server needed); the
// SPICE plug-in serves them again once the returned guard goes. `host` outlives it.
std::shared_ptr<void> useTestConsoles(VanehubTest::SessionHost& host)
{
    // The test worker keeps its state in static members, so what an earlier test left there is
    // cleared before a new manager can create workers.
    VanehubTest::TestWorker::reset();
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {VanehubTest::TestWorker::staticMetaObject, false});
    RemoteManager::create(&host);
    // A shared pointer built from a null pointer and a deleter still runs that deleter when its
    // last copy goes, which makes it a scope guard. Locals die in reverse order, so a caller
    // declares the host first and this guard after it.
    return std::shared_ptr<void>(nullptr, [](void*) {
        // The manager goes first, and the objects it marked for deferred deletion are then deleted
        // right here instead of in some later pass of the event loop. After that the plug-in is
        // registered again, when nothing made from the test worker should be left over from this
        // manager.
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
    });
}

// Every test below is instantiated once per kind of ids; TypeParam::idBase is zero for the seed's
// own ids. The fixture is a template that depends on the parameter, which is why the tests have to
// reach its members through this->.
TYPED_TEST_SUITE(LiveArea, TopologyTestSupport::IdKinds);

// Uses show(), which returns while the content is still on its way, so that the spies can be
// attached before loadingEnded. The tests that start from a finished drawing call showLoaded()
// instead.
TYPED_TEST(LiveArea, SmallLabIsShownOnceItsContentHasLoaded)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    // Starts at -1 so that a handler that was not called can be told from one that ran and found 0
    // items.
    int itemsAtEnd = -1;
    QObject::connect(area, &TopologyViewArea::loadingEnded, area,
                     [&] { itemsAtEnd = area->entityGraphics().size() + area->wireGraphics().size(); });
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    // The loading and the drawing end separately: loadingEnded comes while there is no item yet,
    // and the items follow while isDrawing() holds. Reading the items after the first wait alone
    // would find the drawing half done.
    ASSERT_TRUE(waitFor([&] { return !area->isDrawing(); }, 60000)) << "wait: the drawing's end";
    ASSERT_TRUE(this->subscribed());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toLongLong(), this->topology->topologyId());
    EXPECT_EQ(itemsAtEnd, 0) << "the tree fills before any item exists";
    // Makes sure that the run with high ids deserves its name: an id above 2^32 would be damaged
    // by any step that squeezes it into 32 bits, and the comparisons below would then fail.
    if (TypeParam::idBase) {
        EXPECT_GT(this->topology->topologyId(), 1LL << 32);
    }

    // One item per entity at its layout point, one per wire with its ends on their
    // entities' items as the links say.
    const auto items = area->entityGraphics();
    ASSERT_EQ(items.size(), 5);
    // The position is compared with the layout held by the client's entity and not with fixed
    // numbers, so the check survives a change of the seed. The number of entities, 5, is the part
    // that is tied to it.
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        auto* entity = qobject_cast<QsmClient::Entity*>(this->topology->getEntityById(it.key()));
        ASSERT_TRUE(entity && entity->layout());
        EXPECT_EQ(it.value()->pos(), QPointF(entity->layout()->x, entity->layout()->y)) << it.key();
        EXPECT_EQ(it.value()->scene(), area->scene());
        EXPECT_FALSE(it.value()->isSelected());
    }
    const auto wires = area->wireGraphics();
    ASSERT_EQ(wires.size(), 4);
    for (auto it = wires.cbegin(); it != wires.cend(); ++it) {
        // Both endpoints of a link are texts with a colon: the entity's one is read as id and
        // plug, and the wire's one says by its last part which end is meant, 0 for the from end
        // and anything else for the to end. With "17:3" joined to "21:0", for example, from() of
        // wire 21 has to be the item of entity 17 and fromPlug() has to be 3.
        for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(it.key())) {
            const QStringList entitySide = link.entityEndpoint.split(QLatin1Char(':'));
            EntityGraphics* end = link.wireEndpoint.endsWith(QLatin1String(":0")) ? it.value()->from()
                                                                                  : it.value()->to();
            EXPECT_EQ(end, items.value(entitySide.first().toLongLong())) << link.wireEndpoint.toStdString();
            const qint64 plug = link.wireEndpoint.endsWith(QLatin1String(":0")) ? it.value()->fromPlug()
                                                                                : it.value()->toPlug();
            EXPECT_EQ(plug, entitySide.last().toLongLong());
        }
    }

    // The tree: every entity on no node yet, by its full id.
    auto* model = area->getContentModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(5)"));
    const QModelIndex undefined = model->index(0, 0);
    EXPECT_EQ(model->data(undefined, Qt::UserRole).toString(), QString());
    ASSERT_EQ(model->rowCount(undefined), 5);
    // Compared as a set, because the order of the rows under a node is no part of what is checked.
    // The ids are read as 64-bit numbers; reading them as int would make high ids collide or
    // differ.
    QSet<qint64> rowIds;
    for (int row = 0; row < 5; ++row)
        rowIds.insert(model->data(model->index(row, 0, undefined), Qt::UserRole).toLongLong());
    const auto entities = this->topology->getEntities(false);
    // getEntities(false) leaves the wires out, as the tree does; with true the 4 wires would be in
    // the list too and the sets could not match.
    EXPECT_EQ(rowIds, QSet<qint64>(entities.keyBegin(), entities.keyEnd()));

    // The scene has the topology's size, centred at construction.
    const auto options = sync(this->other.topology(this->topology->topologyId())->getLayoutOptionsAsync());
    // The size is asked for through the second client and not taken from the topology under test,
    // so an area and a client object that agree on a wrong size would still be caught.
    EXPECT_EQ(TopologyViewAreaTest::rectTopology(*area), QRect(0, 0, options.width, options.height));
    const QPointF centre = QRectF(TopologyViewAreaTest::rectView(*area)).center();
    // The visible rectangle is held in whole numbers, so its centre can be off by a fraction or a
    // pixel from half the size; the tolerance of 2 covers that and no real displacement.
    EXPECT_NEAR(centre.x(), options.width / 2.0, 2);
    EXPECT_NEAR(centre.y(), options.height / 2.0, 2);
    Qsv::Test::saveScreenshot(this->window.get(),
                              QStringLiteral("viewarea-smalllab-%1").arg(TypeParam::idBase ? "high" : "low"));
}

// The scroll bars are read before the change and compared after it. They tell more than the centre
// would: growing the scene to the right and downwards must leave the values as they were.
TYPED_TEST(LiveArea, AnotherClientsLayoutOptionsApplyWithoutMovingTheView)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    TopologyView* view = area->topologyView();
    const QPoint scroll(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    const auto remote = this->other.topology(this->topology->topologyId());
    const auto original = sync(remote->getLayoutOptionsAsync());
    // The stand-in keeps the options for the later tests: put them back whatever happens.
    const std::shared_ptr<void> restore(nullptr, [&](void*) { sync(remote->setLayoutOptionsAsync(original)); });

    QSignalSpy options(this->topology.data(), &Topology::topologyLayoutOptionsChanged);
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1500, 1000, QStringLiteral("#ff0000"), false}));
    // Waits for the signal and for the size of the scene together. The spy and the area are
    // separate receivers of the same change, so the signal alone would not prove that the area has
    // already applied it.
    ASSERT_TRUE(waitFor(
        [&] { return options.count() >= 1 && TopologyViewAreaTest::rectTopology(*area) == QRect(0, 0, 1500, 1000); }));
    EXPECT_EQ(view->backgroundBrush().color(), QColor(255, 0, 0));
    EXPECT_EQ(QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()), scroll);
    // On screen: the empty corner of the grown scene is red.
    view->centerOn(QPointF(1490, 990));
    const QPoint corner = view->mapFromScene(QPointF(1480, 980));
    const QImage picture = view->viewport()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(corner), QColor(255, 0, 0));
    Qsv::Test::saveScreenshot(this->window.get(),
                              QStringLiteral("viewarea-red-%1").arg(TypeParam::idBase ? "high" : "low"));

    // An invalid colour changes nothing visible, so there is no state to wait for. The test counts
    // the signals seen so far, waits for one more as proof that the change has arrived, and then
    // expects the red of before.
    const int seen = options.count();
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1500, 1000, QStringLiteral("nocolour"), false}));
    ASSERT_TRUE(waitFor([&] { return options.count() > seen; }));
    EXPECT_EQ(view->backgroundBrush().color(), QColor(255, 0, 0));
}

// The new name contains markup on purpose: it has to come through to the area's entry letter by
// letter, neither stripped nor escaped.
TYPED_TEST(LiveArea, ARenameByAnotherClientIsRelayed)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    QSignalSpy changed(this->area.data(), &TopologyViewArea::topologyChanged);
    const auto remote = this->other.topology(this->topology->topologyId());
    auto entry = sync(remote->getEntryAsync());
    const QString name = entry->shortName;
    // The stand-in keeps the name for the later tests: put it back whatever happens.
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        auto back = sync(remote->getEntryAsync());
        back->shortName = name;
        sync(remote->updateEntryAsync(back));
    });
    entry->shortName = QStringLiteral("Small lab <b>renamed</b>");
    ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
    // At least one signal is enough, because one update may be relayed more than once. The last
    // one is looked at, and it has to carry the very topology object that the fixture holds.
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; }));
    EXPECT_EQ(changed.last().at(0).value<QsmClient::Topology*>(), this->topology.data());
    EXPECT_EQ(this->area->topologyEntry()->getShortName(), entry->shortName);
}

// The fault is set before the area is shown, since the request for the links goes out as part of
// the loading. The area must end the loading even so; whoever waits for loadingEnded would
// otherwise wait for good.
TYPED_TEST(LiveArea, AFailedContentRequestStillEndsTheLoadingOnce)
{
    this->live->addFault("", "getTopologyLinks", FaultKind::Fail, 1, 0, "::Qsm::QsmError");
    MessageCapture capture;
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    QSignalSpy ended(this->area.data(), &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    // Fails just when both lists are empty: the severity is left open and a line of either kind
    // will do.
    EXPECT_FALSE(capture.texts(QtCriticalMsg).isEmpty() && capture.texts(QtWarningMsg).isEmpty())
        << "the failure is logged";
    // Gives the event loop one more pass, so that a second emission that is already queued would
    // be counted before the number is checked again.
    QTest::qWait(0);
    EXPECT_EQ(ended.count(), 1);
}

TYPED_TEST(LiveArea, DisposalWithADialogOpenAndTheContentStillLoading)
{
    // Marks the place in the server's log of calls. What came before, from the other tests or from
    // signing in, is left out when the calls are listed from this number on.
    const long long seq = this->live->lastSeq();
    this->live->addFault("", "getTopologyLinks", FaultKind::Delay, 1, 1500);
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    // The plain pointer is for the calls while the area lives; this->area is a guarded pointer
    // that turns null with the deletion. After the last wait of this test the plain one must not
    // be used any more.
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    // The disposal is to hit the moment between request and reply. The test therefore waits until
    // the server has seen the call, whose answer the fault holds back, and goes on from there at
    // once.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq))
            if (call.operation == "getTopologyLinks")
                return true;
        return false;
    }));
    // open() returns immediately, unlike exec(), so the test can go on with the dialog up. As a
    // child of the area the dialog would be deleted with it; the area has to reject it before
    // that.
    auto* dialog = new QDialog(area);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    dialog->open();

    // No event loop runs between this call and the check that the area is still there, so
    // everything expected up to that point has to be done by the call itself: the dialog rejected,
    // the items forgotten, the client's entities let go.
    area->destroyArea();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_TRUE(area->entityGraphics().isEmpty());
    EXPECT_TRUE(area->wireGraphics().isEmpty());
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    EXPECT_TRUE(this->topology->getEntities(true).isEmpty());
    ASSERT_FALSE(this->area.isNull()) << "deleted from the event loop, not at once";
    ASSERT_TRUE(waitFor([&] { return this->area.isNull(); }));
    // By now the area is gone. The spy keeps its count after the sender's deletion, and it must be
    // 0: a loading that was broken off is not announced as ended.
    EXPECT_EQ(ended.count(), 0);
}

// Follows one machine from undefined to defined, started, stopped and back. The signals are
// written into one list of texts, because their order among each other matters and separate spies
// could not show it.
TYPED_TEST(LiveArea, StatusChangesAreRelayedAndADefinitionMovesTheRow)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::GenericEntity* pc = nullptr;
    for (QsmClient::GenericEntity* entity : this->topology->getEntities(false)) {
        if (entity->getShortName() == QStringLiteral("lab-pc1"))
            pc = entity;
    }
    ASSERT_TRUE(pc);
    auto* model = area->getContentModel();
    QSignalSpy focus(model, &TopologyContentModel::focusOnItem);
    QStringList events;
    QObject::connect(area, &TopologyViewArea::entityChanged, area, [&](QsmClient::GenericEntity* e) {
        events << QStringLiteral("changed %1").arg(int(e->getStatus()));
    });
    // The comparison of the ids is put into the text as 1 or 0: "stopped 1" is about the machine
    // of this test, "stopped 0" would be about another one.
    QObject::connect(area, &TopologyViewArea::entityStatusStopped, area,
                     [&](qlonglong id) { events << QStringLiteral("stopped %1").arg(id == pc->getId()); });
    QObject::connect(area, &TopologyViewArea::entityStatusUndefined, area,
                     [&](qlonglong id) { events << QStringLiteral("undefined %1").arg(id == pc->getId()); });

    pc->define(QStringLiteral("node1"));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("stopped 1")); }))
        << events.join(", ").toStdString();
    // The status and the row of the tree are waited for one by one, as nothing here fixes which of
    // them is updated first. One of the 5 entities moves, which leaves Undefined(4) and a new
    // second row, node1(1).
    ASSERT_TRUE(waitFor([&] { return model->rowCount() == 2; }));
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(4)"));
    EXPECT_EQ(this->rowText(1), QStringLiteral("node1(1)"));
    const QModelIndex node1 = model->index(1, 0);
    EXPECT_EQ(model->data(model->index(0, 0, node1), Qt::UserRole).toLongLong(), pc->getId());
    ASSERT_FALSE(focus.isEmpty());
    // The last request for focus has to point at the moved row under its new node. The index is
    // compared after the move, because one taken under the old node would no longer describe the
    // same row.
    EXPECT_EQ(focus.last().at(0).value<QModelIndex>(), model->index(0, 0, node1));
    EXPECT_FALSE(focus.last().at(1).toBool());

    // The client checks its cached allowed statuses, which follow pushes of their own.
    const auto allows = [&](Qsm::Status status) {
        return waitFor([&] { return pc->getAllowedStatus().contains(status); });
    };
    events.clear();
    ASSERT_TRUE(allows(Qsm::Status::Started));
    pc->start();
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("changed 3")); }))
        << events.join(", ").toStdString();
    // A start must be reported as a plain change. The list was cleared before it, so an entry with
    // "stopped" or "undefined" could only come from this step.
    EXPECT_EQ(events.filter(QStringLiteral("stopped")).size() + events.filter(QStringLiteral("undefined")).size(), 0);
    events.clear();
    ASSERT_TRUE(allows(Qsm::Status::Stopped));
    pc->stop();
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("stopped 1")); }))
        << events.join(", ").toStdString();
    // The general signal comes directly before the special one: if "changed 2" stands at position
    // 0, "stopped 1" has to be at position 1. A listener may rely on having seen the new status by
    // then.
    EXPECT_EQ(events.indexOf(QStringLiteral("changed 2")), events.indexOf(QStringLiteral("stopped 1")) - 1);
    events.clear();
    ASSERT_TRUE(allows(Qsm::Status::Undefined));
    pc->undefine();
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("undefined 1")); }))
        << events.join(", ").toStdString();
    // The machine was the only one on node1, so the row of the node has to go with it and all 5
    // are counted under the first row again.
    ASSERT_TRUE(waitFor([&] { return model->rowCount() == 1; }));
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(5)"));
}

TYPED_TEST(LiveArea, WiresDrawnBetweenEntitiesAreAskedForButNotOntoTheSameEntity)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const QList<EntityGraphics*> items = area->entityGraphics().values();
    ASSERT_GE(items.size(), 2);
    TopologyView* view = area->topologyView();
    area->setInsertMode(TopologyView::DrawWireMode);
    QSignalSpy requested(view, &TopologyView::requestWireEntityItem);
    // Turns scene points into viewport pixels and sends press, move and release. The move is built
    // by hand so that it states the left button as held; without that the view could not tell it
    // from a pointer passing by.
    const auto draw = [&](QPointF from, QPointF to) {
        const QPoint a = view->mapFromScene(from);
        const QPoint b = view->mapFromScene(to);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, b, view->viewport()->mapToGlobal(b), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, b);
    };
    MessageCapture capture;
    const QRectF first = items.at(0)->sceneBoundingRect();
    // The end is 3 and 2 units away from the start, which is still on the same item. That makes it
    // a wire from an entity to itself, and no request may follow.
    draw(first.center(), first.center() + QPointF(3, 2));
    EXPECT_EQ(requested.count(), 0);
    // Said once, where the pointer is, in words: no error line.
    EXPECT_TRUE(capture.texts(QtCriticalMsg).isEmpty()) << capture.texts(QtCriticalMsg).join('\n').toStdString();
    QLabel* tip = nullptr;
    // The tool tip is a private class of Qt without a public header, so it is recognised by its
    // class name among the top level widgets and then used as the label it derives from.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = qobject_cast<QLabel*>(widget);
        return tip != nullptr;
    })) << "wait: the tool tip that says why";
    EXPECT_EQ(Qsv::Test::shownText(tip),
              QStringLiteral("A wire cannot join an entity to itself: end it on another entity."));
    // Taken down by hand, so that this tip does not hang over the second drawing.
    QToolTip::hideText();

    // When an end has a free plug the area then asks for the plugs: the selector is closed
    // unanswered here.
    int polls = 0;
    bool closed = false;
    // The selector is modal and blocks inside draw(), so a timer has to close it from within. The
    // function schedules itself again every 20 ms, at most until the hundredth poll, about 2
    // seconds. It is a std::function because a lambda held in an auto variable could not name
    // itself, and it refers to locals of this test.
    std::function<void()> closeSelector = [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
            closed = true;
            return;
        }
        if (++polls < 100)
            QTimer::singleShot(20, closeSelector);
    };
    QTimer::singleShot(0, closeSelector);
    const QRectF second = items.at(1)->sceneBoundingRect();
    draw(first.center(), second.center());
    // The poll ends either way before this frame goes.
    EXPECT_TRUE(waitFor([&] { return polls >= 100 || closed; }, 5000));
    ASSERT_EQ(requested.count(), 1);
    // A scene point becomes whole pixels on its way through the mouse events, so the expected
    // start takes the same way there and back. Comparing with the exact centre could fail by a
    // fraction of a unit.
    EXPECT_EQ(requested.at(0).at(0).toPointF(), view->mapToScene(view->mapFromScene(first.center())));
    EXPECT_EQ(area->getEntitiesGraphicsByPosition(requested.at(0).at(1).toPointF()).value(0), items.at(1));
}

// Runs the tool and waits up to 10 seconds for it, so that the events are sent in the order of the
// calls. The result is an empty text when the tool cannot be started; callers notice that by the
// missing effect.
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TYPED_TEST(LiveArea, DraggedEntitiesSendTheirDroppedLayoutAndAnotherClientsMovesShow)
{
    // The condition is true when the tool is not to be had: on a display that is not real, or when
    // it is not in the search path. The drag below moves the real pointer, which a simulated
    // display cannot show.
    CORVANEL_REQUIRE_TOOL(!Qsv::Test::onRealDisplay()
                              || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool on a real X display is needed");
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    this->window->activateWindow();
    QsmClient::GenericEntity* pc = nullptr;
    for (QsmClient::GenericEntity* entity : this->topology->getEntities(false)) {
        if (entity->getShortName() == QStringLiteral("lab-pc2"))
            pc = entity;
    }
    ASSERT_TRUE(pc);
    EntityGraphics* item = area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(item);
    // Keeps the announced layouts themselves and not just their number, because the last one is
    // compared with the place of the item and with what the server has stored.
    QList<std::shared_ptr<Qsm::EntityLayout>> announced;
    QObject::connect(item, &EntityGraphics::layoutChanged, item,
                     [&](std::shared_ptr<Qsm::EntityLayout> layout) { announced << layout; });
    TopologyView* view = area->topologyView();
    const QPointF start = item->pos();
    // The tool works in coordinates of the screen, so the centre of the item goes from the scene
    // to the viewport and from there to the global position. The window must not move between here
    // and the release.
    const QPoint grab = view->viewport()->mapToGlobal(view->mapFromScene(item->sceneBoundingRect().center()));
    // Neither 83 nor 47 is a multiple of 10: an item that was dropped without snapping would be
    // caught by the checks on the remainder.
    const QPoint drop = grab + QPoint(83, 47);
    const long long seq = this->live->lastSeq();
    xdotool({QStringLiteral("mousemove"), QString::number(grab.x()), QString::number(grab.y()),
             QStringLiteral("mousedown"), QStringLiteral("1")});
    // Goes there in ten steps, with the events handled after each of them, so that the view sees a
    // movement and not one jump. The first step is (8, 5) after rounding, the tenth is exactly the
    // place of the drop.
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = grab + (drop - grab) * step / 10;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        QCoreApplication::processEvents();
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return announced.count() >= 1 && item->pos() != start; }));
    // The drop snaps the grabbed entity to multiples of 10.
    EXPECT_EQ(int(item->pos().x()) % 10, 0);
    EXPECT_EQ(int(item->pos().y()) % 10, 0);
    // The snapping may shift the item by less than one step of the grid, so the way it has gone
    // can differ from the 83 and 47 pixels of the pointer, but by no more than 10.
    EXPECT_NEAR(item->pos().x() - start.x(), 83, 10);
    EXPECT_NEAR(item->pos().y() - start.y(), 47, 10);
    // One request per announcement, the last one with the dropped point.
    sync(this->other.topology(this->topology->topologyId())->getIdAsync());
    // Compares the number of requests that reached the server with the number of layouts announced
    // here, both read anew on every turn, so a late announcement is matched as well.
    ASSERT_TRUE(waitFor([&] {
        int sent = 0;
        for (const auto& call : this->live->calls(seq))
            sent += call.operation == "updateEntityLayout";
        return sent == announced.count();
    })) << announced.count();
    const auto last = announced.last();
    EXPECT_EQ(QPointF(last->x, last->y), item->pos());
    const auto stored = sync(this->other.topology(this->topology->topologyId())->getEntityLayoutAsync(pc->getId()));
    EXPECT_EQ(QPointF(stored->x, stored->y), item->pos());

    // Another client's move moves the item on screen.
    auto move = std::make_shared<Qsm::EntityLayout>(*stored);
    move->x = 600;
    move->y = 420;
    sync(this->other.topology(this->topology->topologyId())->updateEntityLayoutAsync(move));
    ASSERT_TRUE(waitFor([&] { return item->pos() == QPointF(600, 420); }));
    Qsv::Test::saveScreenshot(this->window.get(),
                              QStringLiteral("viewarea-moved-%1").arg(TypeParam::idBase ? "high" : "low"));
}

// One item is selected before the disposal, because a selection still held by the scene is the
// likeliest way to touch an item that is going away.
TYPED_TEST(LiveArea, DisposalOfALoadedAreaForgetsItsItemsBeforeTheyGo)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    ASSERT_FALSE(area->entityGraphics().isEmpty());
    area->entityGraphics().begin().value()->setSelected(true);
    QSignalSpy removed(area, &TopologyViewArea::entityRemoved);
    area->destroyArea();
    EXPECT_TRUE(area->entityGraphics().isEmpty());
    EXPECT_TRUE(area->wireGraphics().isEmpty());
    // Checked on the same line of events, with no pass of the event loop: the scene has to be
    // empty as soon as the call returns, although the area itself is deleted later.
    EXPECT_TRUE(area->scene()->items().isEmpty()) << "the view still shows items of the unloaded topology";
    // Letting go of a drawing is not a removal: a listener of entityRemoved would otherwise
    // believe that the entities had been deleted from the topology.
    EXPECT_EQ(removed.count(), 0);
    // The area still answers until the event loop deletes it.
    EXPECT_TRUE(area->scene()->selectedItems().isEmpty());
    // The tree is not emptied by the disposal; its one node row stays until the area is deleted.
    EXPECT_EQ(area->getContentModel()->rowCount(), 1);
    ASSERT_TRUE(waitFor([&] { return this->area.isNull(); }));
}

// What an area shows and the client objects behind it, to follow once let go of.
struct ShownDrawing
{
    // Has to be built while the drawing still stands, since destroyArea() empties the lists it
    // reads. Entities are taken with their wires, which is what the argument true stands for.
    explicit ShownDrawing(TopologyViewArea* area)
        : area(area)
        , scene(area->scene())
    {
        for (EntityGraphics* item : area->entityGraphics())
            items << item;
        for (WireGraphics* item : area->wireGraphics())
            items << item;
        for (QsmClient::GenericEntity* object : area->topology()->getEntities(true))
            objects << object;
    }
    // This and allGone() are not the opposite of each other. With one of nine items deleted both
    // are false, so a test that waits for allGone() does not pass on a half deleted drawing.
    bool allAlive() const
    {
        return area && scene && std::none_of(items.cbegin(), items.cend(), [](const auto& i) { return i.isNull(); })
            && std::none_of(objects.cbegin(), objects.cend(), [](const auto& o) { return o.isNull(); });
    }
    bool allGone() const
    {
        return !area && !scene && std::all_of(items.cbegin(), items.cend(), [](const auto& i) { return i.isNull(); })
            && std::all_of(objects.cbegin(), objects.cend(), [](const auto& o) { return o.isNull(); });
    }

    // Guarded pointers throughout: they turn null by themselves when the object is deleted and own
    // nothing, so keeping this record does not keep the drawing alive.
    QPointer<TopologyViewArea> area;
    QPointer<TopologyScene> scene;
    // Entities and wires share one list as plain QObjects; being alive or not is what matters
    // about them here.
    QList<QPointer<QObject>> items;
    QList<QPointer<QsmClient::GenericEntity>> objects;
};

// Closed and unloaded as the workspace does it, then opened again while nothing of the
// old drawing is deleted yet (the disposal held): the window shows none of it from the
// unloading on, and the reopened area only the new content, before and after the old
// items and objects are deleted.
TYPED_TEST(LiveArea, AReopeningWhileTheUnloadedDrawingIsStillBeingDeletedShowsOnlyTheNewOne)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const ShownDrawing old(area);
    // The 5 entities and 4 wires of the lab. A wrong number would mean that the record was taken
    // from an unfinished drawing.
    ASSERT_EQ(old.items.size(), 9);
    // Copied now, because after the unloading the topology can no longer be asked for it and the
    // manager is searched by this id below.
    const QUuid uuid = this->topology->getUuid();
    QsmClient::TopologyManager* manager = QsmClient::Session::instance()->topologyManager();
    // Stands before the disposal, so that nothing handed over for deletion is deleted until
    // release(). That stretches the short moment between letting go and deleting for as long as
    // the test needs it.
    TopologyTesting::DisposalHold hold;
    area->destroyArea();
    manager->closeTopologyByUUID(uuid);
    manager->unloadTopologyByUUID(uuid);
    EXPECT_TRUE(area->scene()->items().isEmpty());
    EXPECT_TRUE(old.scene->views().isEmpty()) << "a view still shows the old scene";
    EXPECT_FALSE(area->isVisible());
    ASSERT_TRUE(waitFor([&] { return !manager->topologyByUUID(uuid); }, 30000)) << "wait: the master's unload";
    ASSERT_TRUE(old.allAlive()) << "the hold let go";

    TopologyViewArea* again = this->show(QStringLiteral("Small lab"));
    ASSERT_TRUE(again);
    // Used twice, before and after the old objects are deleted: the deletion must not take
    // anything of the new drawing with it.
    auto drawnAnew = [&] {
        return again->entityGraphics().size() == 5 && again->wireGraphics().size() == 4 && !again->isDrawing();
    };
    ASSERT_TRUE(waitFor(drawnAnew, 60000)) << "wait: the reopened drawing";
    ASSERT_TRUE(old.allAlive()) << "the hold let go";
    // Collects what does not belong there instead of stopping at the first find. Graphics items
    // are no QObjects as such, so the cast passes over plain ones. Once the old objects are
    // deleted their guarded pointers are null, so a new object at a reused address cannot be
    // mistaken for an old one.
    auto onlyNew = [&] {
        QStringList wrong;
        for (QGraphicsItem* item : again->scene()->items()) {
            auto* object = dynamic_cast<QObject*>(item);
            if (object && old.items.contains(object))
                wrong << QStringLiteral("an item of the old drawing");
        }
        for (QsmClient::GenericEntity* entity : again->getEntities(true)) {
            if (old.objects.contains(entity))
                wrong << QStringLiteral("old object %1").arg(entity->getId());
        }
        return wrong;
    };
    EXPECT_EQ(onlyNew(), QStringList());
    auto* progress = again->findChild<QLabel*>(QStringLiteral("drawingProgress"));
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisible()) << Qsv::Test::shownText(progress).toStdString();

    // From here on the event loop may delete the old drawing. The same checks follow once more,
    // and the disposal has to be idle, which means that nothing is left waiting.
    hold.release();
    ASSERT_TRUE(waitFor([&] { return old.allGone(); })) << "the old drawing is deleted later";
    EXPECT_TRUE(QsmClient::Disposal::isIdle());
    EXPECT_TRUE(drawnAnew());
    EXPECT_EQ(onlyNew(), QStringList());
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(5)"));
}

// Pushes for an area's topology after the area let it go, while its drawing waits to be
// deleted: the other client moves and removes an entity and the entity's state changes;
// nothing of it reaches the area or the items it showed.
TYPED_TEST(LiveArea, PushesAfterTheUnloadingReachNothingOfTheOldDrawing)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    EntityGraphics* item = area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(item);
    const QPointF at = item->pos();
    const Qsm::Status status = pc->getStatus();
    const ShownDrawing old(area);
    // The spies are attached before the disposal, so they would also catch what the area emits
    // while it lets go, not just what the later pushes cause.
    QSignalSpy removed(area, &TopologyViewArea::entityRemoved);
    QSignalSpy changed(area, &TopologyViewArea::entityChanged);
    QSignalSpy statusChanged(pc, &QsmClient::GenericEntity::statusChanged);
    TopologyTesting::DisposalHold hold;
    area->destroyArea();

    const auto remote = this->other.topology(this->topology->topologyId());
    auto move = std::make_shared<Qsm::EntityLayout>(*sync(remote->getEntityLayoutAsync(pc->getId())));
    move->x = 600;
    move->y = 420;
    sync(remote->updateEntityLayoutAsync(move));
    // The arguments of the signal are encoded by hand, as the server would send them. The version
    // of the stream is fixed, so that the bytes do not depend on the default of the Qt in use.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(2) << QVariant(int(Qsm::Status::Started)) << QVariant(qlonglong(1) << 40);
    this->live->control()->pushSignal("entity-" + std::to_string(pc->getId()), "statusChanged",
                                      Ice::ByteSeq(bytes.begin(), bytes.end()));
    sync(remote->removeEntityAsync(pc->getId()));
    // The topology still follows its own pushes: once this one is in, the others were too.
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1234, 700, QStringLiteral("#ffffff"), false}));
    ASSERT_TRUE(waitFor([&] { return this->topology->layout().options.width == 1234; }));
    ASSERT_TRUE(old.allAlive()) << "the hold let go";
    // The item and the entity still exist, held back from deletion, and would show a change if a
    // push got through to them: the move was to (600, 420) and the pushed status was Started.
    EXPECT_EQ(item->pos(), at);
    EXPECT_EQ(pc->getStatus(), status);
    EXPECT_EQ(statusChanged.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(area->scene()->items().isEmpty());
    hold.release();
    // The pushes must not have left anything that keeps the old drawing alive, so after the
    // release it has to go completely.
    EXPECT_TRUE(waitFor([&] { return old.allGone(); }));
}

// The session ends while an unloaded drawing waits to be deleted: it goes then, all of it.
TYPED_TEST(LiveArea, ASessionEndingWhileAnUnloadedDrawingWaitsDeletesItAll)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const ShownDrawing old(area);
    {
        TopologyTesting::DisposalHold hold;
        area->destroyArea();
        ASSERT_TRUE(old.allAlive());
        // Released and ended in one go: no pass of the event loop comes in between.
        hold.release();
        QsmClient::Session::instance()->disconnectSession();
    }
    ASSERT_TRUE(waitFor([] { return QsmClient::Session::instance() == nullptr; }, 10000));
    // Checked without waiting: once there is no session any more, the drawing must have been
    // deleted before it, since these objects belong to a topology of that session.
    EXPECT_TRUE(old.allGone());
    EXPECT_TRUE(QsmClient::Disposal::isIdle());
}

// Two entities are selected from code and then dragged by one of them; just the pressed one is
// snapped to the grid.
TYPED_TEST(LiveArea, ASelectionDragsTogetherAndCtrlClicksToggle)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const QList<EntityGraphics*> items = area->entityGraphics().values();
    ASSERT_GE(items.size(), 3);
    TopologyView* view = area->topologyView();
    EntityGraphics* pressed = items.at(0);
    EntityGraphics* other = items.at(1);
    const QPointF offset = other->pos() - pressed->pos();
    pressed->setSelected(true);
    other->setSelected(true);

    const QPoint grab = view->mapFromScene(pressed->sceneBoundingRect().center());
    // Uneven distances again, so that the snapping has something to do.
    const QPoint drop = grab + QPoint(37, 23);
    Qsv::Test::dragWithMouse(view->viewport(), grab, drop);
    EXPECT_EQ(int(pressed->pos().x()) % 10, 0);
    EXPECT_EQ(int(pressed->pos().y()) % 10, 0);
    // The others follow the pressed entity and are not snapped for themselves. If it goes from
    // (100, 100) to a multiple of 10 near (137, 123), one that was 55 units to its right is still
    // exactly 55 to its right, although that is off the grid.
    EXPECT_EQ(other->pos() - pressed->pos(), offset) << "the others keep their offsets";
    EXPECT_TRUE(pressed->isSelected() && other->isSelected());

    // Ctrl clicks without moving: a third entity joins, then leaves again.
    EntityGraphics* third = items.at(2);
    const QPoint at = view->mapFromScene(third->sceneBoundingRect().center());
    // With Ctrl a click toggles the one entity under the pointer and leaves the others alone; the
    // second click at the same point has to take back the first.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_TRUE(third->isSelected());
    EXPECT_TRUE(pressed->isSelected() && other->isSelected());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_FALSE(third->isSelected());
}

// Compares an entity that somebody else asked for with one this area asked for. Both are created
// through the second client; what makes the difference is whether the id of the entry stands in
// the area's list of requests.
TYPED_TEST(LiveArea, NewEntitiesAreAnnouncedOnceAndRequestedEntriesLeaveTheList)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto remote = this->other.topology(this->topology->topologyId());
    // Looked up by name, because the ids of the entries depend on the kind of ids this run uses.
    const long long hub = TopologyTestSupport::entityEntryId(this->other, QStringLiteral("hub"));
    const long long access = TopologyTestSupport::entityEntryId(this->other, QStringLiteral("access-switch"));
    ASSERT_TRUE(hub && access);
    QSignalSpy created(area, &TopologyViewArea::entityCreated);
    auto* model = area->getContentModel();
    QSignalSpy focus(model, &TopologyContentModel::focusOnItem);

    // Asked for by another client.
    area->entityGraphics().begin().value()->setSelected(true);
    sync(remote->createEntityFromEntryIdAsync(hub, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; }));
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    const qint64 hubId = created.at(0).at(0).value<QsmClient::GenericEntity*>()->getId();
    ASSERT_TRUE(area->entityGraphics().value(hubId));
    EXPECT_FALSE(area->entityGraphics().value(hubId)->isSelected()) << "never selected for the user";
    EXPECT_EQ(area->scene()->selectedItems().size(), 1);
    ASSERT_EQ(focus.count(), 1);
    const QModelIndex hubRow = focus.at(0).at(0).value<QModelIndex>();
    EXPECT_EQ(model->data(hubRow).toString(), QStringLiteral("hub"));
    EXPECT_FALSE(focus.at(0).at(1).toBool());
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(6)"));

    // Asked for by this area, twice: both leave the list, one announcement.
    TopologyViewAreaTest::addRequestedEntryId(*area, access);
    TopologyViewAreaTest::addRequestedEntryId(*area, access);
    TopologyViewAreaTest::addRequestedEntryId(*area, 40);
    sync(remote->createEntityFromEntryIdAsync(access, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(waitFor([&] { return created.count() == 2; }));
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{40});
    const qint64 accessId = created.at(1).at(0).value<QsmClient::GenericEntity*>()->getId();
    ASSERT_TRUE(area->entityGraphics().value(accessId));
    EXPECT_TRUE(area->entityGraphics().value(accessId)->isSelected()) << "joins the selection";
    // The item selected at the start and the new access switch make 2. The hub, which came from
    // the other client, is still not among them.
    EXPECT_EQ(area->scene()->selectedItems().size(), 2);

    MessageCapture capture;
    // 41 was not asked for, so the list keeps its 40, yet the failure is logged all the same. The
    // call with 40 then empties the list. The log is compared as a whole, so the order and the
    // number of lines count too.
    TopologyViewAreaTest::entityCreationFailed(*area, 41);
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{40});
    TopologyViewAreaTest::entityCreationFailed(*area, 40);
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    EXPECT_EQ(capture.texts(QtCriticalMsg),
              QStringList({QStringLiteral("Failed to create entity using entry with ID 41"),
                           QStringLiteral("Failed to create entity using entry with ID 40")}));
}

TYPED_TEST(LiveArea, ARemovalIsForgottenBeforeItIsAnnouncedAndEmptiesTheTree)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto remote = this->other.topology(this->topology->topologyId());
    const QList<qint64> ids = this->topology->getEntities(false).keys();
    ASSERT_GE(ids.size(), 2);

    // A wire goes from the scene at once.
    const qint64 wireId = area->wireGraphics().keys().first();
    // The item may be deleted already or merely be out of the scene when the signal has come; both
    // are accepted below, and the guarded pointer tells them apart without touching a deleted
    // item.
    QPointer<WireGraphics> wireItem = area->wireGraphics().value(wireId);
    QSignalSpy wireGone(this->topology.data(), &Topology::wireRemoved);
    sync(remote->removeEntityAsync(wireId));
    ASSERT_TRUE(waitFor([&] { return wireGone.count() == 1; }));
    EXPECT_FALSE(area->wireGraphics().contains(wireId));
    EXPECT_TRUE(!wireItem || wireItem->scene() == nullptr);

    QPointer<EntityGraphics> first = area->entityGraphics().value(ids.first());
    ASSERT_TRUE(first);
    first->setSelected(true);
    QList<qint64> announced;
    // The checks sit in the handler because the order is what counts: at the moment of the
    // announcement the area must no longer list the entity, and its item must not be selected.
    // Looking afterwards could not show which came first.
    QObject::connect(area, &TopologyViewArea::entityRemoved, area, [&](qlonglong id) {
        if (id == ids.first()) {
            EXPECT_TRUE(!first || !first->isSelected());
        }
        EXPECT_FALSE(area->entityGraphics().contains(id));
        announced << id;
    });
    sync(remote->removeEntityAsync(ids.first()));
    ASSERT_TRUE(waitFor([&] { return announced.size() == 1; }));
    EXPECT_EQ(announced.first(), ids.first());
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(%1)").arg(ids.size() - 1));

    // The rest goes without waiting in between, so several removals may be under way together; the
    // wait at the end compares the number announced with the number of entities.
    for (qint64 id : ids.mid(1))
        sync(remote->removeEntityAsync(id));
    ASSERT_TRUE(waitFor([&] { return announced.size() == ids.size(); }));
    EXPECT_EQ(area->getContentModel()->rowCount(), 0) << "the node row goes with its last entity";
}

TYPED_TEST(LiveArea, ADoubleClickOnAStartedDomainOpensItsConsole)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    // Consoles of a worker that needs no server; the record comes from the master.
    VanehubTest::SessionHost consoleHost;
    const auto consoles = useTestConsoles(consoleHost);
    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);
    QSignalSpy errors(manager, &RemoteManager::connectionError);

    // Entities are told apart by the type id of their entry. Two domains are needed, one to be
    // started and one that stays as it is for comparison.
    QList<QsmClient::GenericEntity*> domains;
    for (QsmClient::GenericEntity* entity : this->topology->getEntities(false))
        if (entity->iceId() == QString::fromStdString(Qsm::DomainEntry::ice_staticId()))
            domains << entity;
    ASSERT_GE(domains.size(), 2);
    QsmClient::GenericEntity* web = domains.at(0);
    QsmClient::GenericEntity* stopped = domains.at(1);
    // The second client's proxy of the same machine, found by comparing ids, with one call to the
    // server per entity. The state is changed through it, so the client under test learns of it
    // from pushes.
    std::shared_ptr<Qsm::EntityPrx> remote;
    for (const auto& entity : sync(this->other.topology(this->topology->topologyId())->getEntitiesAsync()))
        if (sync(entity->getIdAsync()) == web->getId())
            remote = entity;
    ASSERT_TRUE(remote);
    // The server keeps the machine's state for the tests that follow. Undefining comes after the
    // stop has taken effect, hence the wait. Declared after the console guard, this one runs
    // first, while the manager is still there.
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
        if (sync(remote->stopAsync())) {
            EXPECT_TRUE(waitFor([&] { return sync(remote->getStatusAsync()) == Qsm::Status::Stopped; }))
                << "clean-up: the machine never stopped";
        }
        sync(remote->undefineAsync());
    });
    // Defined, then started, with a wait for the client's own view after each: the double click
    // decides by the status that the client knows, not by the one the server has.
    ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(waitFor([&] { return web->getStatus() == Qsm::Status::Stopped; }));
    ASSERT_TRUE(sync(remote->startAsync()));
    ASSERT_TRUE(waitFor([&] { return web->getStatus() == Qsm::Status::Started; }));

    // An assertion in this lambda leaves the lambda and not the test, so a missing item shows as a
    // recorded failure while the test goes on. The view is centred on the item first, as a click
    // outside the viewport would hit nothing.
    auto doubleClick = [&](QsmClient::GenericEntity* entity) {
        EntityGraphics* item = area->entityGraphics().value(entity->getId());
        ASSERT_TRUE(item);
        TopologyView* view = area->topologyView();
        view->centerOn(item);
        const QPoint at = view->mapFromScene(item->sceneBoundingRect().center());
        // As the window system sends it: press, release, double click, release.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // Counts the requests for the display of one entity since a given mark. The server names its
    // objects after the id, so 12 is looked for as "entity-12".
    auto displayCalls = [&](qint64 id, long long since) {
        int count = 0;
        for (const auto& call : this->live->calls(since))
            count += call.objectName == "entity-" + std::to_string(id) && call.operation == "getRemoteDisplayInfo";
        return count;
    };

    // A machine that is not running has no console to open.
    long long seq = this->live->lastSeq();
    doubleClick(stopped);
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager->isRequested(stopped->getId()));
    EXPECT_EQ(displayCalls(stopped->getId(), seq), 0);

    seq = this->live->lastSeq();
    doubleClick(web);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }))
        << (errors.isEmpty() ? std::string() : errors.last().at(1).toString().toStdString());
    EXPECT_EQ(opened.at(0).at(0).value<qint64>(), web->getId());
    EXPECT_EQ(displayCalls(web->getId(), seq), 1);
    // The SPICE host is the master's address as this client reaches it.
    EXPECT_EQ(manager->remoteDisplayInfo(web->getId()).host, QsmClient::Session::instance()->masterAddress());
    EXPECT_EQ(manager->getShortNameWithTopologyById(web->getId()),
              qMakePair(web->getShortName(), this->topology->topologyEntry()->getShortName()));

    // Again: the open console is brought forward, not fetched again.
    QSignalSpy forward(manager, &RemoteManager::needToChangeIndex);
    doubleClick(web);
    ASSERT_TRUE(waitFor([&] { return forward.count() == 1; }));
    EXPECT_EQ(displayCalls(web->getId(), seq), 1);
    manager->closeConnection(web->getId());

    // Remote display over the selection: the started machine's console is fetched and
    // opened, the stopped one has none.
    ASSERT_TRUE(waitFor([&] { return !manager->isRequested(web->getId()); })) << "wait: the console closed";
    seq = this->live->lastSeq();
    // The stopped machine is named first, so one without a console must not keep the others in the
    // selection from being opened.
    this->select({stopped, web});
    area->remoteDisplaySelected();
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; }))
        << (errors.isEmpty() ? std::string() : errors.last().at(1).toString().toStdString());
    EXPECT_EQ(opened.at(1).at(0).value<qint64>(), web->getId());
    EXPECT_EQ(displayCalls(web->getId(), seq), 1);
    EXPECT_EQ(displayCalls(stopped->getId(), seq), 0);
    EXPECT_FALSE(manager->isRequested(stopped->getId()));
    manager->closeConnection(web->getId());
}

} // namespace

// The topology's container over a loaded area: one console page per console of its own
// entities (64-bit ids kept), after the mosaic when there is one; the tab index picks the
// page, selects the entity and keeps application shortcuts from a shown console that holds
// the keyboard; a console's end takes its page away; only the container of the entity
// reports its error.
TYPED_TEST(LiveArea, TheContainerKeepsOnePagePerConsoleOfItsOwnEntities)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    VanehubTest::SessionHost consoleHost;
    const auto consoles = useTestConsoles(consoleHost);
    RemoteManager* manager = RemoteManager::instance();
    auto openConsole = [&](qint64 id, const QString& name) {
        manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(0), name),
                               {this->topology->topologyId(), QStringLiteral("Small lab")});
    };
    // Sorted, so that the last id is the highest one: adding 1000 to it gives an id that no entity
    // of this topology has.
    QList<qint64> ids = this->topology->getEntities(false).keys();
    std::sort(ids.begin(), ids.end());
    ASSERT_GE(ids.size(), 2);
    const qint64 foreign = ids.last() + 1000;

    // Both forms of the container run over the same area and the same manager. Each round
    // therefore has to close its consoles and give the area back at the end, or the next one would
    // start with pages left over.
    for (const bool mosaic : {false, true}) {
        SCOPED_TRACE(mosaic ? "with the mosaic" : "without the mosaic");
        TopologyTabBarContent content;
        auto* container = new TopologyContainer(area, mosaic, &content, this->window.get());
        container->resize(this->window->size());
        container->show();
        QStackedWidget* stack = container->stackedWidget();
        // The index of the first console page: the area is page 0 and the mosaic, when there is
        // one, page 1. All later indexes are counted from here.
        const int first = mosaic ? 2 : 1;
        ASSERT_EQ(stack->count(), first);
        EXPECT_EQ(container->screenshotModel() != nullptr, mosaic);
        QSignalSpy opened(area, &TopologyViewArea::remoteDisplayOpened);

        // The foreign console is opened before the two others. Once their pages are there, a page
        // for it would be there as well, so the exact count also proves that it was passed over.
        openConsole(foreign, QStringLiteral("elsewhere"));
        openConsole(ids.at(0), QStringLiteral("first"));
        openConsole(ids.at(1), QStringLiteral("second"));
        ASSERT_TRUE(waitFor([&] { return stack->count() == first + 2; }));
        ASSERT_EQ(opened.count(), 2);
        EXPECT_EQ(opened.at(0).at(0).toLongLong(), ids.at(0));
        EXPECT_EQ(opened.at(1).at(0).toLongLong(), ids.at(1));
        EXPECT_EQ(container->consolePage(first)->widget(), manager->getRemoteView(ids.at(0)));
        EXPECT_EQ(container->consolePage(first + 1)->widget(), manager->getRemoteView(ids.at(1)));
        // The console opened last is the one shown: with the mosaic that is page 3, without it
        // page 2.
        EXPECT_EQ(stack->currentIndex(), first + 1);
        if (mosaic) {
            EXPECT_EQ(container->screenshotModel()->rowCount(), 2);
        }

        // Tab 0 shows the area and leaves the selection alone; a console tab selects its
        // entity only, and keeps key combinations for the console.
        area->scene()->clearSelection();
        // The id of a console is handed over along with tab 0 and must not have any effect: the
        // selection cleared just before stays empty.
        container->currentIndexChangedSlot(0, ids.at(1));
        EXPECT_EQ(stack->currentIndex(), 0);
        EXPECT_TRUE(area->scene()->selectedItems().isEmpty());
        // Qt offers a key combination to the focused widget as a ShortcutOverride before it fires
        // a shortcut. A filter that returns false lets the window have it, one that returns true
        // keeps it for the console.
        QKeyEvent overrideOnArea(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(container->eventFilter(stack, &overrideOnArea));
        container->currentIndexChangedSlot(first, ids.at(0));
        EXPECT_EQ(stack->currentIndex(), first);
        EXPECT_EQ(area->scene()->selectedItems(), (QList<QGraphicsItem*>{area->entityGraphics().value(ids.at(0))}));
        // The console shown keeps key combinations from the window's shortcuts while it
        // holds the keyboard (the pointer over it), and only then: else Ctrl+Q still quits.
        auto* shown = qobject_cast<RemoteAccess::ImageRemoteView*>(manager->getRemoteView(ids.at(0)));
        ASSERT_TRUE(shown);
        // A widget gets the keyboard focus only in the active window, so the window is activated
        // before the focus is set and waited for.
        QApplication::setActiveWindow(this->window.get());
        // Wherever the screen's pointer is, it is off the console now.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(shown, &leave);
        shown->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitFor([&] { return shown->hasFocus(); })) << "wait: the console's focus";
        // The focus by itself is not enough. The Enter event sent below adds the pointer, and then
        // the same kind of event has to be held back.
        ASSERT_FALSE(shown->holdsKeyboard());
        QKeyEvent overrideOnFocused(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_FALSE(container->eventFilter(stack, &overrideOnFocused));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(shown, &enter);
        ASSERT_TRUE(shown->holdsKeyboard());
        QKeyEvent overrideOnConsole(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(container->eventFilter(stack, &overrideOnConsole));
        QApplication::sendEvent(shown, &leave);

        // An error box from this container only for its own entity, the text plain; it opens
        // without a loop of its own, so the callback that raised it returns at once.
        const auto openBoxes = [] {
            QList<QMessageBox*> boxes;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                    boxes << box;
            return boxes;
        };
        // The signal is emitted directly, as no real connection has to fail for this. The foreign
        // one comes first: if it led to a box as well, there would be two by the time the boxes
        // are counted.
        Q_EMIT manager->connectionError(foreign, QStringLiteral("refused"));
        Q_EMIT manager->connectionError(ids.at(0), QStringLiteral("refused <b>now</b>"));
        ASSERT_TRUE(waitFor([&] { return !openBoxes().isEmpty(); })) << "wait: the console's error box";
        QCoreApplication::processEvents();
        const QList<QMessageBox*> boxes = openBoxes();
        EXPECT_EQ(boxes.size(), 1);
        for (QMessageBox* box : boxes) {
            // "first" is the name under which the console was opened above. The markup in the
            // message has to be shown as it is, which takes both the unchanged text and the plain
            // format.
            EXPECT_EQ(box->text(), QStringLiteral("first: refused <b>now</b>"));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->reject();
        }

        // The first console ends: its page goes, the second's moves down.
        manager->closeConnection(ids.at(0));
        // One page less, and the second console moves to the index of the first: with the mosaic
        // from 3 to 2. Code that remembers page numbers across a closing would then point at the
        // wrong console.
        ASSERT_TRUE(waitFor([&] { return stack->count() == first + 1; }));
        EXPECT_EQ(container->consolePage(first)->widget(), manager->getRemoteView(ids.at(1)));
        if (mosaic) {
            EXPECT_EQ(container->screenshotModel()->rowCount(), 1);
        }
        manager->closeConnection(ids.at(1));
        manager->closeConnection(foreign);
        ASSERT_TRUE(waitFor([&] { return stack->count() == first; }));
        // The area outlives its container here: the workspace gives it to the next one.
        stack->removeWidget(area);
        area->setParent(this->window.get());
        delete container;
    }
}

// The monitoring rows of a defined machine, from its node monitor's samples: one row per
// figure in a fixed order, rewritten in place on every push (no reset, same rows); the
// machine already shown binds nothing anew; a wire gives nothing; a machine that leaves
// the node's samples empties the tree.
TYPED_TEST(LiveArea, MonitoringRowsFollowTheMachinesSamplesInPlace)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    QsmClient::GenericEntity* pc = nullptr;
    QsmClient::GenericEntity* wire = nullptr;
    // Taken with the wires this time, because the test needs one of them as an entity that has no
    // monitoring.
    for (QsmClient::GenericEntity* entity : this->topology->getEntities(true)) {
        if (entity->getShortName() == QStringLiteral("lab-pc1"))
            pc = entity;
        if (qobject_cast<QsmClient::WireEntity*>(entity))
            wire = entity;
    }
    ASSERT_TRUE(pc && wire);
    pc->define(QStringLiteral("node1"));
    ASSERT_TRUE(waitFor([&] { return pc->isDefined(); }));

    EntityMonitoringModel model;
    // Attached while the model is still empty, so that the arrival of the first rows is checked
    // for consistent signals too.
    Qsv::Test::attachModelTester(&model);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Property"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // The node's first sample of the machine comes with the stand-in's next round.
    ASSERT_TRUE(waitFor(
        [&] {
            // Set again on every turn until the first sample is there, since before that the model
            // may have nothing to show for this machine.
            model.setEntity(pc);
            return model.rowCount() > 0;
        },
        10000));
    auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
    QStringList labels;
    for (int row = 0; row < model.rowCount(); ++row)
        labels << text(row, 0);
    EXPECT_EQ(labels,
              (QStringList{"CPU Usage", "Host CPU Usage", "Allocated Memory", "Used Memory", "Available Memory",
                           "eth0: Input rate", "eth0: Output rate", "eth0: Received", "eth0: Transmitted",
                           "vda: Read rate", "vda: Write rate", "vda: Read total", "vda: Write total"}));
    // The unit stands in a field ten characters wide: a percent sign is followed by nine spaces.
    // Numbers of different units keep their place that way when the column is aligned to the
    // right.
    const QRegularExpression cpu(QStringLiteral("^\\d+\\.\\d\\d %{1} {9}$"));
    EXPECT_TRUE(cpu.match(text(0, 1)).hasMatch()) << text(0, 1).toStdString();
    const QRegularExpression size(QStringLiteral("^\\d+\\.\\d\\d (B|KiB|MiB|GiB) *$"));
    EXPECT_TRUE(size.match(text(2, 1)).hasMatch()) << text(2, 1).toStdString();
    // The same width for sizes. "512.00 MiB" has its space at index 6, so the whole text is 6 + 1
    // + 10 = 17 characters long, with seven spaces after the unit.
    EXPECT_EQ(text(2, 1).size(), text(2, 1).indexOf(QLatin1Char(' ')) + 1 + 10);
    // The seed's machine has 512 MiB, of which some is used.
    EXPECT_EQ(text(2, 1).trimmed(), QStringLiteral("512.00 MiB"));
    EXPECT_FALSE(text(3, 1).startsWith(QLatin1String("0.00"))) << text(3, 1).toStdString();
    EXPECT_TRUE(text(5, 1).contains(QStringLiteral("/s"))) << text(5, 1).toStdString();

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A persistent index turns invalid when its row is removed or the model is reset, so it proves
    // that the row itself has survived the updates.
    const QPersistentModelIndex firstRow = model.index(0, 0);
    // Row 9 is the read rate of vda in the list above. A rate that moves is needed here: the
    // allocated memory, for instance, stays the same and would give nothing to wait for.
    const QString before = text(9, 1);
    ASSERT_TRUE(waitFor([&] { return text(9, 1) != before; }, 10000)) << "the disk rate moves every round";
    EXPECT_EQ(reset.count(), 0);
    EXPECT_GT(changed.count(), 0);
    // Only the values are rewritten, so the change has to start in column 1; the labels in column
    // 0 are left alone.
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().column(), 1);
    EXPECT_EQ(model.rowCount(), 13);
    EXPECT_TRUE(firstRow.isValid());
    model.setEntity(pc);
    EXPECT_EQ(reset.count(), 0) << "the machine already shown";

    model.setEntity(wire);
    EXPECT_EQ(model.rowCount(), 0);
    // The rows are back without a wait, because the node's latest sample already contains the
    // machine. That differs from the first time, when the sample was still to come.
    model.setEntity(pc);
    ASSERT_EQ(model.rowCount(), 13);
    pc->undefine();
    EXPECT_TRUE(waitFor([&] { return model.rowCount() == 0; }, 10000));
    // The model lets go of the machine along with the rows: 0 is its id for showing nothing.
    EXPECT_EQ(model.entityId(), 0);
}
