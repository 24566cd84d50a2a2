// The topology view area. Without a master: view options, layout application and the
// loading that cannot start. Against the live stand-in behind the real router (twice:
// the seed's ids and ids above 2^32): "Small lab" drawn once loaded, the content tree,
// another client's layout options and removals, a failed content request, and disposal
// with a dialog open while a reply is still on its way.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/topology.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology.h"
#include "libqsmclient/topologymanager.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <QDialog>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qsv;
using QsmClient::Topology;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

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
    Topology topology;
};

TEST_F(DetachedArea, ATopologyThatCannotLoadStillEndsTheLoadingAndSaysWhy)
{
    MessageCapture capture;
    TopologyViewArea area(&topology);
    QSignalSpy ended(&area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 5000));
    const QStringList warnings = capture.texts(QtWarningMsg);
    EXPECT_TRUE(warnings.filter(QStringLiteral("did not load")).size() == 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(area.entityGraphics().isEmpty());
    EXPECT_EQ(area.getContentModel()->rowCount(), 0);
}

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

    QWidget host;
    host.setObjectName(QStringLiteral("kept"));
    auto* named = new TopologyViewArea(&topology, &host);
    EXPECT_EQ(named->objectName(), QStringLiteral("TopologyViewArea"));
}

TEST_F(DetachedArea, OptionSignalsFollowTheirRules)
{
    TopologyViewArea area(&topology);
    QSignalSpy labels(&area, &TopologyViewArea::labelsDisplayedChanged);
    QSignalSpy icons(&area, &TopologyViewArea::statusIconVisibilityChanged);

    area.toggleEntityLabel(true);
    area.toggleEntityLabel(true);
    EXPECT_EQ(labels.count(), 2) << "every toggle is announced, also without a change";
    area.setLabelsDisplayed(false);
    EXPECT_EQ(labels.count(), 2);
    EXPECT_FALSE(area.labelsDisplayed());

    area.setStatusIconVisibility(true);
    EXPECT_EQ(icons.count(), 0);
    area.setStatusIconVisibility(false);
    area.setStatusIconVisibility(false);
    EXPECT_EQ(icons.count(), 1);

    area.toggleGridMode(true);
    EXPECT_TRUE(area.gridModeEnabled());
    EXPECT_TRUE(area.topologyView()->gridEnabled());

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

TEST_F(DetachedArea, LayoutsSizeTheSceneAndColourTheBackgroundWhenTheColourIsValid)
{
    TopologyViewArea area(&topology);
    area.resize(400, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    area._updateLayout(layoutOf(1500, 1000, QStringLiteral("red")), true);
    EXPECT_EQ(area._getRectTopology(), QRect(0, 0, 1500, 1000));
    EXPECT_EQ(area.topologyView()->currentCenter(), QPointF(750, 500));
    EXPECT_EQ(area.topologyView()->backgroundBrush().color(), QColor(Qt::red));
    EXPECT_EQ(area.topologyView()->backgroundBrush().style(), Qt::SolidPattern);

    const struct
    {
        const char* color;
        QColor expected;
    } rows[] = {{"#00ff00", QColor(0, 255, 0)}, {"", QColor(0, 255, 0)}, {"nocolour", QColor(0, 255, 0)},
                {"blue", QColor(Qt::blue)}};
    for (const auto& row : rows) {
        area._updateLayout(layoutOf(1500, 1000, QString::fromLatin1(row.color)), false);
        EXPECT_EQ(area.topologyView()->backgroundBrush().color(), row.expected) << row.color;
    }

    // A later size change keeps the user's scroll position.
    area.topologyView()->centerOn(QPointF(300, 300));
    const QRect before = area._getRectView();
    area._updateLayout(layoutOf(3000, 2000, QStringLiteral("blue")), false);
    EXPECT_EQ(area._getRectTopology(), QRect(0, 0, 3000, 2000));
    EXPECT_EQ(area._getRectView(), before);
    EXPECT_TRUE(area._getRectTopology().contains(area._getRectView()));
}

using TopologyTestSupport::OtherClient;

template<class Ids>
class LiveArea : public CorvanelTest::ClientSuite<LiveArea<Ids>>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions() { return TopologyTestSupport::serverOptions<Ids>(); }

protected:
    using Suite = CorvanelTest::ClientSuite<LiveArea<Ids>>;

    void SetUp() override
    {
        Suite::SetUp();
        ASSERT_TRUE(other.start(*this->live));
        ASSERT_TRUE(SessionTest::startSession(*this->live, recorder));
        ASSERT_TRUE(QsmClient::Session::load());
    }
    void TearDown() override
    {
        delete area.data();
        window.reset();
        this->live->resetFaults();
        SessionTest::endSession(recorder);
        for (const long long id : sync(other.manager->getTopologiesAsync()))
            sync(other.manager->unloadTopologyAsync(id));
        Suite::TearDown();
    }

    Topology* open(const QString& name)
    {
        bool called = false;
        Topology* result = nullptr;
        QsmClient::Session::instance()->topologyManager()->loadTopologyByUUID(other.uuid(name), [&](Topology* t) {
            called = true;
            result = t;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 30000)) << name.toStdString();
        return result;
    }
    // The area over `name` in a window, its tree under the model tester.
    TopologyViewArea* show(const QString& name)
    {
        topology = open(name);
        if (!topology)
            return nullptr;
        window = std::make_unique<QWidget>();
        window->resize(1100, 800);
        area = new TopologyViewArea(topology, window.get());
        area->resize(window->size());
        Qsv::Test::attachModelTester(area->getContentModel());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return area;
    }
    bool subscribed() const
    {
        const std::string name = "topology-" + std::to_string(topology->topologyId());
        return waitFor([&] { return this->live->control()->subscriptions(name) >= 1; });
    }
    QString rowText(int row, const QModelIndex& parent = {}) const
    {
        auto* model = area->getContentModel();
        return model->data(model->index(row, 0, parent)).toString();
    }

    SessionTest::Recorder recorder;
    OtherClient other;
    QPointer<Topology> topology;
    std::unique_ptr<QWidget> window;
    QPointer<TopologyViewArea> area;
};

TYPED_TEST_SUITE(LiveArea, TopologyTestSupport::IdKinds);

TYPED_TEST(LiveArea, SmallLabIsShownOnceItsContentHasLoaded)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    int itemsAtEnd = -1;
    QObject::connect(area, &TopologyViewArea::loadingEnded, area,
                     [&] { itemsAtEnd = area->entityGraphics().size() + area->wireGraphics().size(); });
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    ASSERT_TRUE(this->subscribed());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toLongLong(), this->topology->topologyId());
    EXPECT_EQ(itemsAtEnd, 0) << "the tree fills before any item exists";
    if (TypeParam::idBase) {
        EXPECT_GT(this->topology->topologyId(), 1LL << 32);
    }

    // The tree: every entity on no node yet, by its full id.
    auto* model = area->getContentModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(5)"));
    const QModelIndex undefined = model->index(0, 0);
    EXPECT_EQ(model->data(undefined, Qt::UserRole).toString(), QString());
    ASSERT_EQ(model->rowCount(undefined), 5);
    QSet<qint64> rowIds;
    for (int row = 0; row < 5; ++row)
        rowIds.insert(model->data(model->index(row, 0, undefined), Qt::UserRole).toLongLong());
    const auto entities = this->topology->getEntities(false);
    EXPECT_EQ(rowIds, QSet<qint64>(entities.keyBegin(), entities.keyEnd()));

    // The scene has the topology's size, centred at construction.
    const auto options = sync(this->other.topology(this->topology->topologyId())->getLayoutOptionsAsync());
    EXPECT_EQ(area->_getRectTopology(), QRect(0, 0, options.width, options.height));
    const QPointF centre = QRectF(area->_getRectView()).center();
    EXPECT_NEAR(centre.x(), options.width / 2.0, 2);
    EXPECT_NEAR(centre.y(), options.height / 2.0, 2);
    Qsv::Test::saveScreenshot(this->window.get(), QStringLiteral("viewarea-smalllab-%1").arg(TypeParam::idBase ? "high" : "low"));
}

TYPED_TEST(LiveArea, AnotherClientsLayoutOptionsApplyWithoutMovingTheView)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    ASSERT_TRUE(this->subscribed());
    TopologyView* view = area->topologyView();
    const QPoint scroll(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    const auto remote = this->other.topology(this->topology->topologyId());
    const auto original = sync(remote->getLayoutOptionsAsync());
    // The stand-in keeps the options for the later tests: put them back whatever happens.
    const std::shared_ptr<void> restore(nullptr, [&](void*) { sync(remote->setLayoutOptionsAsync(original)); });

    QSignalSpy options(this->topology.data(), &Topology::topologyLayoutOptionsChanged);
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1500, 1000, QStringLiteral("#ff0000"), false}));
    ASSERT_TRUE(waitFor([&] { return options.count() >= 1 && area->_getRectTopology() == QRect(0, 0, 1500, 1000); }));
    EXPECT_EQ(view->backgroundBrush().color(), QColor(255, 0, 0));
    EXPECT_EQ(QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()), scroll);
    // On screen: the empty corner of the grown scene is red.
    view->centerOn(QPointF(1490, 990));
    const QPoint corner = view->mapFromScene(QPointF(1480, 980));
    const QImage picture = view->viewport()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(corner), QColor(255, 0, 0));
    Qsv::Test::saveScreenshot(this->window.get(), QStringLiteral("viewarea-red-%1").arg(TypeParam::idBase ? "high" : "low"));

    const int seen = options.count();
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{1500, 1000, QStringLiteral("nocolour"), false}));
    ASSERT_TRUE(waitFor([&] { return options.count() > seen; }));
    EXPECT_EQ(view->backgroundBrush().color(), QColor(255, 0, 0));
}

TYPED_TEST(LiveArea, ARenameByAnotherClientIsRelayed)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    QSignalSpy ended(this->area.data(), &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    ASSERT_TRUE(this->subscribed());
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
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; }));
    EXPECT_EQ(changed.last().at(0).value<QsmClient::Topology*>(), this->topology.data());
    EXPECT_EQ(this->area->topologyEntry()->getShortName(), entry->shortName);
}

TYPED_TEST(LiveArea, AFailedContentRequestStillEndsTheLoadingOnce)
{
    this->live->addFault("", "getTopologyLinks", FaultKind::Fail, 1, 0, "::Qsm::QsmError");
    MessageCapture capture;
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    QSignalSpy ended(this->area.data(), &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    EXPECT_FALSE(capture.texts(QtCriticalMsg).isEmpty() && capture.texts(QtWarningMsg).isEmpty())
        << "the failure is logged";
    QTest::qWait(0);
    EXPECT_EQ(ended.count(), 1);
}

TYPED_TEST(LiveArea, DisposalWithADialogOpenAndTheContentStillLoading)
{
    const long long seq = this->live->lastSeq();
    this->live->addFault("", "getTopologyLinks", FaultKind::Delay, 1, 1500);
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : this->live->calls(seq))
            if (call.operation == "getTopologyLinks")
                return true;
        return false;
    }));
    auto* dialog = new QDialog(area);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    dialog->open();

    area->destroyArea();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_TRUE(area->entityGraphics().isEmpty());
    EXPECT_TRUE(area->wireGraphics().isEmpty());
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    EXPECT_TRUE(this->topology->getEntities(true).isEmpty());
    ASSERT_FALSE(this->area.isNull()) << "deleted from the event loop, not at once";
    ASSERT_TRUE(waitFor([&] { return this->area.isNull(); }));
    EXPECT_EQ(ended.count(), 0);
}

TYPED_TEST(LiveArea, NewEntitiesAreAnnouncedOnceAndRequestedEntriesLeaveTheList)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    ASSERT_TRUE(this->subscribed());
    const auto remote = this->other.topology(this->topology->topologyId());
    const long long hub = TopologyTestSupport::entityEntryId(this->other, QStringLiteral("hub"));
    const long long access = TopologyTestSupport::entityEntryId(this->other, QStringLiteral("access-switch"));
    ASSERT_TRUE(hub && access);
    QSignalSpy created(area, &TopologyViewArea::entityCreated);
    auto* model = area->getContentModel();
    QSignalSpy focus(model, &TopologyContentModel::focusOnItem);

    // Asked for by another client.
    sync(remote->createEntityFromEntryIdAsync(hub, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; }));
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    ASSERT_EQ(focus.count(), 1);
    const QModelIndex hubRow = focus.at(0).at(0).value<QModelIndex>();
    EXPECT_EQ(model->data(hubRow).toString(), QStringLiteral("hub"));
    EXPECT_FALSE(focus.at(0).at(1).toBool());
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(6)"));

    // Asked for by this area, twice: both leave the list, one announcement.
    area->_addRequestedEntryId(access);
    area->_addRequestedEntryId(access);
    area->_addRequestedEntryId(40);
    sync(remote->createEntityFromEntryIdAsync(access, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(waitFor([&] { return created.count() == 2; }));
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{40});

    MessageCapture capture;
    area->_entityCreationFailedSlot(41);
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{40});
    area->_entityCreationFailedSlot(40);
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    EXPECT_EQ(capture.texts(QtCriticalMsg),
              QStringList({QStringLiteral("Failed to create entity using entry with ID 41"),
                           QStringLiteral("Failed to create entity using entry with ID 40")}));
}

TYPED_TEST(LiveArea, ARemovalIsForgottenBeforeItIsAnnouncedAndEmptiesTheTree)
{
    ASSERT_TRUE(this->show(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    QSignalSpy ended(area, &TopologyViewArea::loadingEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 60000));
    ASSERT_TRUE(this->subscribed());
    const auto remote = this->other.topology(this->topology->topologyId());
    const QList<qint64> ids = this->topology->getEntities(false).keys();
    ASSERT_GE(ids.size(), 2);

    QList<qint64> announced;
    QObject::connect(area, &TopologyViewArea::entityRemoved, area, [&](qlonglong id) {
        EXPECT_FALSE(area->entityGraphics().contains(id));
        announced << id;
    });
    sync(remote->removeEntityAsync(ids.first()));
    ASSERT_TRUE(waitFor([&] { return announced.size() == 1; }));
    EXPECT_EQ(announced.first(), ids.first());
    EXPECT_EQ(this->rowText(0), QStringLiteral("Undefined(%1)").arg(ids.size() - 1));

    for (qint64 id : ids.mid(1))
        sync(remote->removeEntityAsync(id));
    ASSERT_TRUE(waitFor([&] { return announced.size() == ids.size(); }));
    EXPECT_EQ(area->getContentModel()->rowCount(), 0) << "the node row goes with its last entity";
}

} // namespace
