#pragma once
// The live suite of the editor area's tests: a logged-in session over the live stand-in
// behind the real router, a second client acting on the master, and an area over one
// opened topology in a window. Every test runs twice, over the seed's ids and over ids
// above 2^32.

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "testsupport/icewire.h"

#include "common/slice/entities/entity.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>

namespace Qsv {

// The area's private parts the tests drive, as its friend.
class TopologyViewAreaTest
{
public:
    static void updateLayout(TopologyViewArea& area, const Qsm::TopologyLayout& layout, bool centerView)
    {
        area._updateLayout(layout, centerView);
    }
    static QRect rectView(const TopologyViewArea& area) { return area._getRectView(); }
    static QRect rectTopology(const TopologyViewArea& area) { return area._getRectTopology(); }
    static void addRequestedEntryId(TopologyViewArea& area, qint64 entryId) { area._addRequestedEntryId(entryId); }
    static void entityCreationFailed(TopologyViewArea& area, qlonglong entryId)
    {
        area._entityCreationFailedSlot(entryId);
    }
    static void pluggingDone(TopologyViewArea& area, const Qsm::TopologyLink& link)
    {
        area._entityPluggingCallback(link);
    }
    static void unpluggingDone(TopologyViewArea& area, const Qsm::TopologyLink& link)
    {
        area._wireUnpluggingCallback(link);
    }
};

namespace Test {

// Follows a dialog that something else is to close (a removal by the other client):
// accepts each message box that shows meanwhile and notes when the dialog has gone.
// Bounded: a dialog still open after 500 polls of 20 ms is rejected here, and closed()
// stays false.
class DialogEndWatch
{
public:
    void follow(QDialog* dialog)
    {
        _dialog = dialog;
        QTimer::singleShot(0, &_timers, [this] { _poll(); });
    }
    bool closed() const { return _closed; }
    bool ended() const { return _closed || _gaveUp; }
    const QStringList& boxTexts() const { return _boxTexts; }

private:
    void _poll()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            _boxTexts << box->text();
            box->accept();
        }
        if (!_dialog) {
            _closed = true;
            return;
        }
        if (++_polls > 500) {
            _gaveUp = true;
            _dialog->reject();
            return;
        }
        QTimer::singleShot(20, &_timers, [this] { _poll(); });
    }

    QObject _timers; // the pending polls go with the watch
    QPointer<QDialog> _dialog;
    QStringList _boxTexts;
    bool _closed = false;
    bool _gaveUp = false;
    int _polls = 0;
};

// Clicks the middle of header section `section` of `table`, as a user sorting by that
// column does, and returns the first column's texts from top to bottom afterwards.
inline QStringList clickToSort(QTableView* table, int section)
{
    QHeaderView* header = table->horizontalHeader();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, Qt::NoModifier,
        QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, 0).data().toString();
    return texts;
}

// Three items named "a-<kind>", "b-<kind>" and "c-<kind>" whose shown dates and sizes
// sort otherwise than their values: noon on Sunday 9, Monday 10 and Tuesday 11 September
// 2001 (UTC, in ms; as text Mon < Sun < Tue), and 1536, 512 and 2048 bytes (as text
// "1.50 KiB" < "2.00 KiB" < "512.00 B").
struct SortSample
{
    QString name;
    qint64 time;
    qint64 size;
};
inline QList<SortSample> sortSamples(const QString& kind)
{
    const qint64 sunday = 1000036800000LL;
    const qint64 day = 86400000LL;
    return {{QStringLiteral("a-") + kind, sunday, 1536},
            {QStringLiteral("b-") + kind, sunday + day, 512},
            {QStringLiteral("c-") + kind, sunday + 2 * day, 2048}};
}

// A column and the first column's texts once the rows are in ascending order of it.
struct SortCase
{
    int section;
    QStringList ascending;
};

// Clicks each case's header twice: the rows follow the header's sort indicator, then
// the other way round.
inline void expectHeaderClicksSort(QTableView* table, const QList<SortCase>& cases)
{
    const QHeaderView* header = table->horizontalHeader();
    for (const SortCase& c : cases) {
        const QStringList first = clickToSort(table, c.section);
        EXPECT_EQ(header->sortIndicatorSection(), c.section);
        QStringList expected = c.ascending;
        if (header->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(first, expected) << "first click on column " << c.section;
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(clickToSort(table, c.section), expected) << "second click on column " << c.section;
    }
}

// With `inOrder`, the master dispatches the calls of one connection one at a time, so its
// call log keeps the order in which the client sent them. A `jobStepMs` other than 0 sets
// the pause between two progress steps of the stand-in's jobs.
template<class Ids, bool inOrder = false, int jobStepMs = 0>
class LiveArea : public CorvanelTest::ClientSuite<LiveArea<Ids, inOrder, jobStepMs>>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = TopologyTestSupport::serverOptions<Ids>();
        if (inOrder)
            options.masterSettings.insert(QStringLiteral("Ice/Ice.ThreadPool.Server.Serialize"), QStringLiteral("1"));
        if (jobStepMs > 0)
            options.masterSettings.insert(QStringLiteral("Standin/jobStepMs"), QString::number(jobStepMs));
        return options;
    }

protected:
    using Suite = CorvanelTest::ClientSuite<LiveArea<Ids, inOrder, jobStepMs>>;
    using Topology = QsmClient::Topology;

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
        other.unloadAll();
        Suite::TearDown();
    }

    Topology* open(const QString& name)
    {
        // Shared with the callback: an answer after the wait gave up finds it, not a dead frame.
        const auto result = std::make_shared<std::optional<Topology*>>();
        QsmClient::Session::instance()->topologyManager()->loadTopologyByUUID(other.uuid(name),
                                                                              [result](Topology* t) { *result = t; });
        EXPECT_TRUE(TestSupport::waitFor([&] { return result->has_value(); }, 30000)) << name.toStdString();
        return result->value_or(nullptr);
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
    // From now on every entity loads exactly these plugs (id and name), in this order on
    // the wire, until the faults are reset.
    void listPlugsAs(const QList<QPair<Ice::Long, QString>>& plugs) const
    {
        StandinControl::Fault fault;
        fault.operation = "getPlugs";
        fault.kind = StandinControl::FaultKind::Reply;
        fault.count = -1;
        fault.result = CorvanelTest::encapsulate(this->live->control()->ice_getCommunicator(),
                                                 [&](Ice::OutputStream& out) {
                                                     out.writeSize(static_cast<Ice::Int>(plugs.size()));
                                                     for (const auto& plug : plugs) {
                                                         out.write(plug.first);
                                                         out.write(Qsm::Plug{plug.first, plug.second, false});
                                                     }
                                                 });
        this->live->control()->addFault(fault);
    }
    // The area over `name`, shown, loaded once, drawn (its passes may outlast the
    // arrival's) and subscribed to its topology's pushes; null when one of these does not
    // happen.
    TopologyViewArea* showLoaded(const QString& name)
    {
        if (!show(name))
            return nullptr;
        QSignalSpy ended(area.data(), &TopologyViewArea::loadingEnded);
        if (!TestSupport::waitFor([&] { return ended.count() == 1; }, 60000)
            || !TestSupport::waitFor([&] { return !area->isDrawing(); }, 60000) || !subscribed())
            return nullptr;
        return area;
    }
    bool subscribed() const
    {
        const std::string name = "topology-" + std::to_string(topology->topologyId());
        return TestSupport::waitFor([&] { return this->live->control()->subscriptions(name) >= 1; });
    }
    QString rowText(int row, const QModelIndex& parent = {}) const
    {
        auto* model = area->getContentModel();
        return model->data(model->index(row, 0, parent)).toString();
    }
    // Selects exactly the items of these entities and wires.
    void select(const QList<QsmClient::GenericEntity*>& entities)
    {
        area->scene()->clearSelection();
        for (QsmClient::GenericEntity* e : entities) {
            if (EntityGraphics* item = area->entityGraphics().value(e->getId()))
                item->setSelected(true);
            else if (WireGraphics* wire = area->wireGraphics().value(e->getId()))
                wire->setSelected(true);
        }
    }
    // Waits until the entity shows `status` and its allowed statuses, which arrive after
    // the status push, have followed.
    bool reaches(QsmClient::GenericEntity* e, Qsm::Status status)
    {
        return TestSupport::waitFor([&] { return e->getStatus() == status && !e->getAllowedStatus().isEmpty(); }, 15000);
    }
    // The topology's entity (or wire) of that short name; null when none.
    QsmClient::GenericEntity* named(const QString& shortName) const
    {
        for (QsmClient::GenericEntity* entity : topology->getEntities(true)) {
            if (entity->getShortName() == shortName)
                return entity;
        }
        return nullptr;
    }

    SessionTest::Recorder recorder;
    TopologyTestSupport::OtherClient other;
    QPointer<Topology> topology;
    std::unique_ptr<QWidget> window;
    QPointer<TopologyViewArea> area;
};

} // namespace Test
} // namespace Qsv
