// Entities created from catalog entries dropped on the area's view, against the live
// stand-in behind the real router (twice: the seed's ids and ids above 2^32): the checks
// before anything is sent, the template question and its three answers, the clone job's
// overlay on the scene, and a dropped wire entry's layout.
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireplugselector/wireplugselector.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "rimefold/sync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qsv;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Answers the next modal message box by clicking the button with that text once it
// shows; records its title, text and buttons, and a screenshot when named.
struct CreationBoxAnswer
{
    // Queues the first look for the next pass of the event loop, so it must be called before the
    // action that opens the box: a modal box blocks its caller, and only a timer running inside
    // the box's own loop can answer it. The lambdas hold a bare `this`, so the object has to live
    // until the box has been answered.
    void arm(const QString& button, const QString& screenshot = QString())
    {
        answer = button;
        shot = screenshot;
        QTimer::singleShot(0, [this] { poll(); });
    }
    // Re-arms itself every 20 ms until a visible message box is the active modal widget, then runs
    // to its end once. It has no limit of its own; the tests bound the wait with waitFor or with
    // the modal call itself.
    void poll()
    {
        // The cast gives null both when nothing is modal and when the modal widget is another kind
        // of dialog; either way the polling goes on.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            QTimer::singleShot(20, [this] { poll(); });
            return;
        }
        // Everything is recorded before the click, because the click ends the box and the test
        // reads these fields afterwards.
        title = box->windowTitle();
        text = box->text();
        // The ampersand marks the keyboard mnemonic and is no part of the visible label: "&OK" is
        // stored and compared as "OK".
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove(QLatin1Char('&'));
        // Stays a null string when the box has no default button.
        defaultButton = box->defaultButton() ? box->defaultButton()->text().remove(QLatin1Char('&')) : QString();
        if (!shot.isEmpty())
            Qsv::Test::saveScreenshot(box, shot);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == answer) {
                b->click();
                return;
            }
        }
        // Without the wanted button the box would keep its modal loop running and the test would
        // hang inside it, so the failure is recorded and the box rejected.
        ADD_FAILURE() << "no button " << answer.toStdString() << " in " << buttons.join('|').toStdString();
        box->reject();
    }

    // The label to click, written without its mnemonic ampersand.
    QString answer;
    // Name of the screenshot; empty means none is taken.
    QString shot;
    // Also serves as the sign that a box was met: tests wait for it to become non-empty, so a
    // fresh object is used for each box.
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
};

template<class Ids, int jobStepMs = 0>
class CreationArea : public Test::LiveArea<Ids, false, jobStepMs>
{
protected:
    // Gives the id of the first catalog entry with that short name, or 0 when there is none. Tests
    // assert the result before using it, since 0 would otherwise be dropped as if it were an entry
    // id.
    qint64 entryNamed(const QString& name) const
    {
        // The entries are looked up as QObject descendants of the session's catalog, so this sees
        // what the client has loaded and asks the master nothing.
        QsmClient::EntityEntryCatalog* catalog = QsmClient::Session::instance()->entityEntryCatalog();
        for (QsmClient::EntityEntry* entry : catalog->findChildren<QsmClient::EntityEntry*>()) {
            if (entry->getShortName() == name)
                return entry->getID();
        }
        return 0;
    }
    int countCalls(long long since, const char* operation) const
    {
        int n = 0;
        for (const auto& call : this->live->calls(since))
            n += call.operation == operation;
        return n;
    }
    // Reads the client's copy of the lock, which follows the master with a delay, hence the
    // waitFor around most uses. An entry missing from the catalog counts as not locked.
    bool isLocked(qint64 entryId) const
    {
        QsmClient::EntityEntry* entry = QsmClient::Session::instance()->entityEntryCatalog()->entityEntryById(entryId);
        return entry && entry->isLocked();
    }
    // Makes one call through the other client and waits for its answer. It stands before the
    // checks that nothing was sent, so that a request wrongly on its way has time to be recorded
    // before the count is read.
    void roundTrip() const { sync(this->other.topology(this->topology->topologyId())->getIdAsync()); }
    // Emits the view's own signal, which skips the mouse and the drag payload. The area handles it
    // within the emit, so when the template question opens, this returns only after the question
    // has been answered.
    void drop(qint64 entryId, QPoint at) { Q_EMIT this->area->topologyView()->requestEntityCreation(entryId, at); }
    // The entity this client's topology got from entry `entryId`; null when none.
    QsmClient::GenericEntity* fromEntry(qint64 entryId) const
    {
        // Entities of other kinds fail the cast to Entity and are passed over. With several
        // entities made from one entry the first found is returned.
        for (QsmClient::GenericEntity* e : this->topology->getEntities(false)) {
            auto* entity = qobject_cast<QsmClient::Entity*>(e);
            if (entity && entity->getEntryId() == entryId)
                return e;
        }
        return nullptr;
    }
};

// Keeps the default job step of 0, so clone jobs here run to their end without help and the clone
// arrives by itself.
template<class Ids>
class AreaCreation : public CreationArea<Ids>
{};

// Runs each test of the suite once per id kind. The ids above 2^32 show up any place that cuts an
// id down to 32 bits.
TYPED_TEST_SUITE(AreaCreation, TopologyTestSupport::IdKinds);

// Clone jobs that never advance on their own: only what a test pushes or does ends them.
template<class Ids>
class AreaCloneJobs : public CreationArea<Ids, 600000>
{
protected:
    // The client's handles of job `jobId`.
    static QList<QsmClient::Job*> jobHandles(int jobId)
    {
        // One job can have several handles in this client, the scene's and the catalog's, so a
        // list is returned and not the first match.
        QList<QsmClient::Job*> found;
        for (QsmClient::Job* job : QsmClient::Session::instance()->jobManager()->findChildren<QsmClient::Job*>()) {
            if (job->getId() == jobId)
                found << job;
        }
        return found;
    }
    // Drops the template, answers "Clone template" and waits for the job's overlay;
    // 0 when none showed.
    int startClone(qint64 templ, QPoint at)
    {
        // A template still held by an earlier clone would bring the "in use" box in place of the
        // question, and the answer armed below would find no such button.
        if (!waitFor([&] { return !this->isLocked(templ); }))
            return 0;
        // May be local: the question is modal, so it has been answered by the time drop() returns.
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Clone template"));
        this->drop(templ, at);
        TopologyScene* scene = this->area->scene();
        // The overlay comes later than the drop: the request has to be answered and the job
        // fetched first.
        if (!waitFor([&] { return !scene->shownCloneJobs().isEmpty(); }))
            return 0;
        const int job = scene->shownCloneJobs().first();
        const std::string name = "job-" + std::to_string(job);
        // A signal pushed before the client has subscribed to the job would reach nobody, so the
        // id is handed out only once a subscription stands.
        if (!waitFor([&] { return this->live->control()->subscriptions(name) >= 1; }))
            return 0;
        return job;
    }
    void pushProgress(int job, double progress) const
    {
        CatalogTest::pushSignal(*this->live, "job-" + std::to_string(job), "progressChanged", job, progress);
    }
    // Cancels the job on the master, as another client may.
    void cancelOnMaster(int job) const
    {
        // Goes through the other client's connection, so the client under test learns of the
        // cancellation only from what the master tells it.
        const auto jobs = sync(this->other.master->getJobManagerAsync());
        const auto prx = sync(jobs->getJobAsync(job));
        // An ASSERT leaves just this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(prx) << "no job " << job;
        EXPECT_TRUE(sync(prx->cancelAsync()));
    }
};

// The same two id kinds as above, here with a step of 600000 ms, ten minutes, which is far longer
// than any wait in these tests.
TYPED_TEST_SUITE(AreaCloneJobs, TopologyTestSupport::IdKinds);

// A clone overlay stays while the job reports less than all of its progress and goes at
// 1.0; a job cancelled on the master takes its overlay with it and creates nothing.
TYPED_TEST(AreaCloneJobs, OverlaysGoWhenTheJobIsDoneOrCancelled)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    TopologyScene* scene = area->scene();
    // Set up before the first clone, so the count of 0 at the end covers both jobs.
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::entityCreated);

    const int done = this->startClone(templ, QPoint(400, 300));
    ASSERT_TRUE(done) << "no clone overlay";
    // True once every handle of the job has the progress. The test for an empty list is needed
    // because all_of is true for no elements, which would let the wait pass before any handle
    // existed.
    const auto progressed = [&](int job, double progress) {
        const QList<QsmClient::Job*> handles = this->jobHandles(job);
        return !handles.isEmpty() && std::all_of(handles.begin(), handles.end(), [&](QsmClient::Job* h) {
            return h->getProgress() >= progress;
        });
    };
    // Just under the limit, to show that the overlay compares with the full 1.0 and does not round
    // up.
    this->pushProgress(done, 0.99);
    ASSERT_TRUE(waitFor([&] { return progressed(done, 0.99); })) << "wait: progress 0.99 reaching the client";
    // Checked after all the handles have the value, so the scene's handle has surely had its
    // chance to drop the overlay.
    EXPECT_EQ(scene->shownCloneJobs(), QList<int>{done}) << "almost done is not done";
    EXPECT_TRUE(scene->cloneBusyItem(done) && scene->cloneNameItem(done));
    this->pushProgress(done, 1.0);
    // The pushed signal alone takes the overlay away; the scene does not wait for the entity or
    // for the job's real end.
    ASSERT_TRUE(waitFor([&] { return scene->shownCloneJobs().isEmpty(); })) << "wait: the overlay going at 1.0";
    EXPECT_FALSE(scene->cloneNameItem(done));
    // Cancelling also releases the template's lock. Without it the next startClone would wait for
    // an unlocked template until its time ran out.
    this->cancelOnMaster(done); // the stand-in's job still ran

    const int cancelled = this->startClone(templ, QPoint(500, 300));
    ASSERT_TRUE(cancelled) << "no second clone overlay";
    // A new id shows that the overlay seen belongs to the second job and is not the first one come
    // back.
    ASSERT_NE(cancelled, done);
    this->cancelOnMaster(cancelled);
    ASSERT_TRUE(waitFor([&] { return scene->shownCloneJobs().isEmpty(); })) << "wait: the cancelled job's overlay";
    EXPECT_TRUE(waitFor([&] { return this->jobHandles(cancelled).isEmpty(); })) << "wait: the ended job's handle";
    // An entity created in spite of the cancellation would arrive late, so a full call and a pass
    // over the waiting events come before the check for none.
    this->roundTrip();
    QCoreApplication::processEvents();
    EXPECT_EQ(created.count(), 0);
    EXPECT_EQ(this->fromEntry(templ), nullptr);
}

// Closing the topology while a clone job runs, with its overlay shown or with its job
// still being fetched: the job handles go with the scene, and the job's later pushes
// reach nothing.
TYPED_TEST(AreaCloneJobs, ClosingTheTopologyDuringACloneFreesItsJobs)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    // Kept now because the topology object is gone by the time the unload has finished.
    const QUuid uuid = this->topology->getUuid();

    // The catalog follows every clone job with a handle of its own: only the scene's may go.
    const auto alive = [](const QList<QPointer<QObject>>& handles) {
        // A QPointer turns null when its object is destroyed, so the non-null ones are the handles
        // still alive. Plain pointers would dangle here.
        return int(
            std::count_if(handles.begin(), handles.end(), [](const QPointer<QObject>& h) { return !h.isNull(); }));
    };

    // Shown: the area goes, then the topology is unloaded.
    const int shown = this->startClone(templ, QPoint(400, 300));
    ASSERT_TRUE(shown) << "no clone overlay";
    QList<QPointer<QObject>> handles;
    // Both handles must exist before the area goes; otherwise the count of one survivor below
    // could be reached without the scene having freed anything.
    ASSERT_TRUE(waitFor([&] { return this->jobHandles(shown).size() == 2; })) << "wait: the catalog's handle";
    for (QsmClient::Job* job : this->jobHandles(shown))
        handles << QPointer<QObject>(job);
    // Deletes the area together with its scene, so the local `area` points nowhere until it is
    // assigned again below.
    delete this->area.data();
    EXPECT_EQ(alive(handles), 1) << "the scene left its job handle behind";
    this->pushProgress(shown, 0.5);
    // Frees the template for the second half of the test.
    this->cancelOnMaster(shown);
    QsmClient::Session::instance()->topologyManager()->unloadTopologyByUUID(uuid);
    // `topology` is a guarded pointer that becomes null when the client has let go of the object;
    // the area is loaded anew only after that.
    ASSERT_TRUE(waitFor([&] { return this->topology.isNull(); }, 30000)) << "wait: the topology unloaded";

    // Fetching: both job fetches are held back until the area has gone; the scene's handle,
    // made after it, is freed at once.
    area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    ASSERT_TRUE(waitFor([&] { return !this->isLocked(templ); })) << "the cancelled clone still holds the template";
    // Records the children added to the job manager as they come. The scene's late handle may be
    // gone again before a search with findChildren could see it.
    struct Made : QObject
    {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // ChildAdded is sent while the child may still be under construction, so it is kept as
            // a plain QObject and not cast to a job.
            if (event->type() == QEvent::ChildAdded)
                children << QPointer<QObject>(static_cast<QChildEvent*>(event)->child());
            // Passing the event on keeps the filter an onlooker; returning true would swallow it.
            return QObject::eventFilter(watched, event);
        }
        QList<QPointer<QObject>> children;
    } made;
    // Has to be in place before the drop, or the first handle could be missed.
    QsmClient::Session::instance()->jobManager()->installEventFilter(&made);
    // Holds the answers to getJob back until releaseDropped() below, which opens a window in which
    // the scene has asked for the job but has no handle yet.
    this->live->addFault("", "getJob", FaultKind::Delay, 2, -1);
    CreationBoxAnswer box;
    box.arm(QStringLiteral("Clone template"));
    const long long seq = this->live->lastSeq();
    this->drop(templ, QPoint(300, 300));
    TopologyScene* scene = area->scene();
    ASSERT_TRUE(waitFor([&] { return !scene->pendingCloneJobs().isEmpty(); })) << "wait: the job fetch";
    // Read while the scene still exists; the id is needed at the end to cancel the job.
    const int pending = scene->pendingCloneJobs().first();
    ASSERT_TRUE(waitFor([&] { return this->countCalls(seq, "getJob") >= 2; })) << "wait: both getJob held";
    // The scene dies with its fetch under way. From here on neither `area` nor `scene` may be
    // touched.
    delete this->area.data();
    this->live->control()->releaseDropped();
    EXPECT_TRUE(waitFor([&] {
        // deleteLater() posts a DeferredDelete event, which ordinary event processing outside a
        // running loop can leave waiting. Sending these events by hand lets the freed handle
        // really go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Two made and one alive: the catalog's handle stays and the scene's has been freed.
        // Checking the number made as well keeps the wait from ending after the first handle.
        return made.children.size() == 2 && alive(made.children) == 1;
    })) << "wait: the late job handle freed; made "
        << made.children.size() << ", alive " << alive(made.children);
    QsmClient::Session::instance()->jobManager()->removeEventFilter(&made);
    // Comes before the cancellation, which calls getJob itself and must not meet the fault.
    this->live->resetFaults();
    this->cancelOnMaster(pending);
}

// What is refused before anything is sent: an entry the catalog does not know, and an
// entry in use (locked). An ordinary entry is created at the drop point and selected.
TYPED_TEST(AreaCreation, DropsAreCheckedThenCreatedAtTheDropPoint)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    // An entity of the topology itself: its entry is in use, hence locked.
    auto* inUse = qobject_cast<QsmClient::Entity*>(this->topology->getEntities(false).cbegin().value());
    ASSERT_TRUE(inUse);
    // The client's id of the entry behind a placed entity; the drop below offers that same entry
    // again.
    const qint64 lockedEntry = inUse->getEntryId();
    QsmClient::EntityEntry* locked = QsmClient::Session::instance()->entityEntryCatalog()->entityEntryById(lockedEntry);
    ASSERT_TRUE(locked);
    // The lock state arrives on its own after the topology has loaded, and a drop before it would
    // be taken as an ordinary creation.
    ASSERT_TRUE(waitFor([&] { return locked->isLocked(); })) << "the entry in use never showed locked";

    // One refused drop and how it is told: by an error line, by a box, or by just one of the two.
    struct Case
    {
        const char* name;
        qint64 entryId;
        // Null and filled are told apart with isNull(), so a default QString() stands for "no
        // error line expected".
        QString critical; // null: none
        QString told;     // the box's text; empty: no box
    };
    const Case cases[] = {
        {"an unknown entry", 987654321, QStringLiteral("Entity with entry ID 987654321 not found in the catalog"),
         QString()},
        // Said once, in the box: no error line beside it.
        {"a locked entry", lockedEntry, QString(),
         QStringLiteral("\"%1\" is in use by an entity made from it, so it can be neither cloned nor placed again "
                        "now. Remove that entity or unload its topology, then drop it again.")
             .arg(locked->getShortName())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so the error line of the first is not seen in the second.
        MessageCapture messages;
        CreationBoxAnswer box;
        // An armed answer polls until some box shows. It is armed only where one is expected, so
        // that it does not go on polling after the case has ended.
        if (!c.told.isEmpty())
            box.arm(QStringLiteral("OK"));
        const long long seq = this->live->lastSeq();
        this->drop(c.entryId, QPoint(200, 200));
        if (!c.told.isEmpty()) {
            // The title is filled in only when the box has been met, which may be after drop() has
            // returned.
            ASSERT_TRUE(waitFor([&] { return !box.title.isEmpty(); })) << "wait: the box that says why";
            EXPECT_EQ(box.title, QStringLiteral("Entity creation"));
            EXPECT_EQ(box.text, c.told);
        }
        // Compares the whole list, so an extra error line fails the case as much as a missing one.
        EXPECT_EQ(messages.texts(QtCriticalMsg), c.critical.isNull() ? QStringList() : QStringList{c.critical});
        this->roundTrip();
        EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
        EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
        // A refused drop must leave no pending entry id; one left behind could later claim an
        // entity made by somebody else.
        EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    }

    // This entry is no template, so the creation goes out without a question and no answer is
    // armed.
    const qint64 apEntry = this->entryNamed(QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    this->drop(apEntry, QPoint(420, 310));
    // The request is already noted as pending when drop() returns, and its answer cannot have been
    // handled yet because the event loop has not run in between.
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{apEntry});
    ASSERT_TRUE(waitFor([&] { return this->fromEntry(apEntry) != nullptr; })) << "the entity never came";
    // The area keeps its items by entity id; value() gives null for an id without an item, which
    // the next line catches.
    EntityGraphics* item = area->entityGraphics().value(this->fromEntry(apEntry)->getId());
    ASSERT_TRUE(item);
    // Exact, since items settle on steps of 10 and both coordinates are multiples of 10.
    EXPECT_EQ(item->pos(), QPointF(420, 310));
    EXPECT_TRUE(item->isSelected());
    // The arrival of the entity used up the pending entry id.
    EXPECT_TRUE(area->requestedEntryIds().isEmpty());
}

// A creation the master answers with no entity ends the request: an entity another user
// makes later from the same entry is not taken for this drop and is left unselected.
TYPED_TEST(AreaCreation, ACreationAnsweredWithNoEntityLeavesNothingPending)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 apEntry = this->entryNamed(QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    StandinControl::Fault nothing;
    // Limits the fault to this topology's object, named after its id just as the jobs are.
    nothing.objectName = "topology-" + std::to_string(this->topology->topologyId());
    nothing.operation = "createEntityFromEntryId";
    nothing.kind = FaultKind::Reply;
    // Used up by the drop below, so the other user's creation later on is a real one.
    nothing.count = 1;
    nothing.result = CorvanelTest::encodeEncaps(this->live->control()->ice_getCommunicator(),
                                                Qsm::EntityTopologyLinkStruct{});
    this->live->control()->addFault(nothing);
    MessageCapture messages;
    this->drop(apEntry, QPoint(300, 200));
    // Shows that the drop did become pending, so the empty list awaited next means something.
    EXPECT_EQ(area->requestedEntryIds(), QList<qint64>{apEntry});
    ASSERT_TRUE(waitFor([&] { return area->requestedEntryIds().isEmpty(); })) << "wait: the empty answer";
    // filter() keeps the lines containing that text, and exactly one is expected: the failure is
    // told once.
    EXPECT_EQ(messages.texts(QtCriticalMsg).filter(QStringLiteral("Failed to create entity using entry")).size(), 1);
    this->live->resetFaults();

    auto layout = std::make_shared<Qsm::EntityLayout>();
    layout->x = 500;
    layout->y = 400;
    // The same entry as the drop. Had the drop's id stayed pending, this entity would match it and
    // be selected as if it were the drop's own.
    sync(this->other.topology(this->topology->topologyId())->createEntityFromEntryIdAsync(apEntry, layout, {}));
    EntityGraphics* item = nullptr;
    ASSERT_TRUE(waitFor([&] {
        QsmClient::GenericEntity* made = this->fromEntry(apEntry);
        // The entity and its item do not appear together. The assignment inside the condition ends
        // the wait only with a non-null item, which the check below relies on.
        return made && (item = area->entityGraphics().value(made->getId()));
    })) << "wait: the other user's entity";
    EXPECT_FALSE(item->isSelected());
}

// A wire entry is created at once, without the template question, as a horizontal wire of
// up to 200 units cut at the scene's left edge, with both ends declared and free.
TYPED_TEST(AreaCreation, ADroppedWireEntryIsCutAtTheSceneEdge)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 wireEntry = this->entryNamed(QStringLiteral("wan-link"));
    ASSERT_TRUE(wireEntry);
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::wireCreated);
    // The wire is centred on the drop point, 100 units to each side. At x 30 that would run from
    // -70 to 130, and the cut moves the left end to 0 while the right end stays at 130.
    this->drop(wireEntry, QPoint(30, 240));
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; })) << "the wire never came";
    // The spy keeps each emission as a list of arguments; this is the first argument of the first
    // one.
    auto* wire = created.first().first().value<QsmClient::WireEntity*>();
    ASSERT_TRUE(wire && wire->layout());
    EXPECT_EQ(wire->layout()->fromX, 0);
    // The cut shortens the wire to 130 units; it is not pushed to the right to keep its 200.
    EXPECT_EQ(wire->layout()->toX, 130);
    EXPECT_EQ(wire->layout()->fromY, 240);
    EXPECT_EQ(wire->layout()->toY, 240);
    QStringList wireSides;
    // Each end of the wire has a link of its own, named "<wire id>:0" and "<wire id>:1". An empty
    // entity endpoint means that the end is plugged into nothing.
    for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(wire->getId())) {
        EXPECT_TRUE(link.entityEndpoint.isEmpty());
        wireSides << link.wireEndpoint;
    }
    // Makes the comparison independent of the order in which the links are returned.
    wireSides.sort();
    EXPECT_EQ(wireSides,
              (QStringList{QStringLiteral("%1:0").arg(wire->getId()), QStringLiteral("%1:1").arg(wire->getId())}));
    EXPECT_TRUE(area->wireGraphics().contains(wire->getId()));
    EXPECT_TRUE(area->requestedEntryIds().isEmpty()) << "the wire's entry is left pending";
}

// A template that cannot be cloned now (an entity made from it holds it) is not asked
// about: the user is told why at once, in a box, and nothing is sent.
TYPED_TEST(AreaCreation, ATemplateInUseIsNotAskedAboutButSaysWhy)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    {
        // Places the template itself, which is what puts it in use for the rest of the test.
        CreationBoxAnswer edit;
        edit.arm(QStringLiteral("Edit template"));
        this->drop(templ, QPoint(500, 300));
        EXPECT_EQ(edit.text, QStringLiteral("This entity is a template. Would you like to clone it ?"));
    }
    // The entity and the lock reach the client separately. Dropping again with only the entity
    // there could still bring up the question.
    ASSERT_TRUE(waitFor([&] { return this->fromEntry(templ) != nullptr && this->isLocked(templ); }))
        << "wait: the template in use by its entity";
    // Goes into the screenshot's name, so the runs with low and high ids do not overwrite each
    // other.
    const QString high = TypeParam::idBase ? QStringLiteral("high") : QStringLiteral("low");
    CreationBoxAnswer box;
    box.arm(QStringLiteral("OK"), QStringLiteral("creation-template-in-use-%1").arg(high));
    MessageCapture messages;
    const long long seq = this->live->lastSeq();
    this->drop(templ, QPoint(600, 320));
    ASSERT_TRUE(waitFor([&] { return !box.title.isEmpty(); })) << "wait: the box";
    EXPECT_EQ(box.title, QStringLiteral("Entity creation"));
    EXPECT_EQ(box.text,
              QStringLiteral("\"debian-template\" is in use by an entity made from it, so it can be neither "
                             "cloned nor placed again now. Remove that entity or unload its topology, then "
                             "drop it again."));
    // Compares the complete list: a second button would mean that a choice is still offered.
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")}) << "no clone or edit offered";
    this->roundTrip();
    EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
    EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
}

// A template with resources asks first. Cancel sends nothing; "Edit template" creates the
// template itself and selects it; "Clone template" sends the clone request, shows the busy
// picture with the name under it until the job ends, then the clone arrives.
TYPED_TEST(AreaCreation, TheTemplateQuestionDecidesBetweenCloneAndTemplate)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    const QString high = TypeParam::idBase ? QStringLiteral("high") : QStringLiteral("low");

    {
        SCOPED_TRACE("Cancel");
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Cancel"), QStringLiteral("creation-template-question-%1").arg(high));
        const long long seq = this->live->lastSeq();
        this->drop(templ, QPoint(500, 300));
        // Can be read straight after drop(), since the modal question has been answered by then.
        EXPECT_EQ(box.title, QStringLiteral("Entity creation"));
        EXPECT_EQ(box.text, QStringLiteral("This entity is a template. Would you like to clone it ?"));
        // The two answers checked below and Cancel.
        EXPECT_EQ(box.buttons.size(), 3) << box.buttons.join('|').toStdString();
        EXPECT_TRUE(box.buttons.contains(QStringLiteral("Clone template")));
        EXPECT_TRUE(box.buttons.contains(QStringLiteral("Edit template")));
        // Pressing Return in the question therefore clones and does not place the template itself.
        EXPECT_EQ(box.defaultButton, QStringLiteral("Clone template"));
        this->roundTrip();
        EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
        EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
    }

    // Created after the cancelled drop, so the first entity it records is the clone.
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::entityCreated);
    {
        SCOPED_TRACE("Clone template");
        // Keeps the name under the picture uncut, whatever the widths of font and picture, so that
        // it can be compared in full below. The setting is removed at the end of the block, as it
        // would otherwise reach later tests.
        QSettings().setValue(QStringLiteral("Topology/ElideMode"), 3); // the whole name
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Clone template"));
        const long long seq = this->live->lastSeq();
        this->drop(templ, QPoint(600, 320));
        TopologyScene* scene = area->scene();
        // The overlay has to be examined while the job still runs; here the job ends by itself and
        // takes the overlay along.
        ASSERT_TRUE(waitFor([&] { return !scene->shownCloneJobs().isEmpty(); })) << "no clone overlay";
        const int job = scene->shownCloneJobs().first();
        EXPECT_EQ(scene->cloneBusyItem(job)->pos(), QPointF(600, 320));
        EXPECT_EQ(scene->cloneNameItem(job)->toPlainText(), QStringLiteral("debian-template"));
        const QRectF busy = scene->cloneBusyItem(job)->boundingRect();
        // The name starts half a picture width left of the drop point and 5 units below the
        // picture, with both coordinates cut to whole numbers. For a picture of 40 by 40 that
        // gives (580, 365).
        EXPECT_EQ(scene->cloneNameItem(job)->pos(),
                  QPointF(int(600 - 0.5 * busy.width()), int(320 + busy.height() + 5)));
        // Scrolls the overlay into view for the screenshot; no check depends on it.
        area->topologyView()->centerOn(QPointF(600, 320));
        Qsv::Test::saveScreenshot(this->window.get(), QStringLiteral("creation-clone-overlay-%1").arg(high));
        EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 1);
        EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
        // A clone is followed by its job and not by its entry id, so nothing is noted as pending
        // even while it runs.
        EXPECT_TRUE(area->requestedEntryIds().isEmpty());

        // The entity's arrival and the overlay's end are separate events that can come in either
        // order, so both are awaited together.
        ASSERT_TRUE(waitFor([&] { return created.count() == 1 && scene->shownCloneJobs().isEmpty(); }, 30000))
            << "the clone never came, or its overlay stayed";
        auto* clone = created.first().first().value<QsmClient::Entity*>();
        ASSERT_TRUE(clone);
        // The clone has a catalog entry of its own; the template's id here would mean that the
        // template itself had been placed.
        EXPECT_NE(clone->getEntryId(), templ);
        // The entity takes the very spot where the overlay stood.
        EXPECT_EQ(area->entityGraphics().value(clone->getId())->pos(), QPointF(600, 320));
        QSettings().remove(QStringLiteral("Topology/ElideMode"));
    }

    {
        SCOPED_TRACE("Edit template");
        // The lock can outlast the clone's arrival for a moment, and a drop made meanwhile would
        // be refused.
        ASSERT_TRUE(waitFor([&] { return !this->isLocked(templ); })) << "the clone still holds the template";
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Edit template"));
        const long long seq = this->live->lastSeq();
        this->drop(templ, QPoint(700, 330));
        ASSERT_TRUE(waitFor([&] { return this->fromEntry(templ) != nullptr; })) << "the template never came";
        EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 1);
        EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
        EXPECT_TRUE(area->entityGraphics().value(this->fromEntry(templ)->getId())->isSelected());
    }
}

// The entry is read again once the template question is answered: one that stopped
// being a template meanwhile (the other client's change) is not cloned, and nothing is sent.
TYPED_TEST(AreaCreation, TheTemplateQuestionReadsTheEntryAgain)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    // The client's own object for the entry. It is updated in place when the master reports a
    // change, which is what the polling below watches.
    QsmClient::EntityEntry* entry = QsmClient::Session::instance()->entityEntryCatalog()->entityEntryById(templ);
    ASSERT_TRUE(entry);
    const auto catalogPrx = sync(this->other.master->getEntityCatalogAsync());
    // Fetches the stored entry, changes the one flag and writes it back, so the other fields keep
    // the master's values.
    const auto setTemplate = [&](bool on) {
        auto stored = sync(catalogPrx->getEntityEntryAsync(templ));
        stored->isTemplate = on;
        sync(catalogPrx->updateEntryAsync(stored));
    };
    // A scope guard: a shared_ptr calls its deleter even for a null pointer, so the flag is put
    // back on any way out, including an early return from an ASSERT. It is declared after
    // `setTemplate` and `catalogPrx` and is therefore destroyed before them.
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        try {
            // The deleter runs inside a destructor, where an escaping exception would end the
            // whole program; it is turned into a test failure.
            setTemplate(true);
        } catch (...) {
            ADD_FAILURE() << "the template flag could not be put back";
        }
    });
    MessageCapture messages;
    bool changed = false;
    int polls = 0;
    // Once the question shows, the other client clears the flag; "Clone template" is
    // clicked when the change has arrived.
    std::function<void()> poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // `changed` makes sure that the flag is cleared once, at the first sight of the box. By
        // then the client has already decided to ask.
        if (box && !changed) {
            changed = true;
            setTemplate(false);
        }
        // Clicks only after the client's own entry shows the change; an earlier click would test
        // an ordinary clone.
        if (box && !entry->getTemplate()) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text().remove(QLatin1Char('&')) == QStringLiteral("Clone template"))
                    b->click();
            }
            return;
        }
        // Gives up after 500 looks of 20 ms, about 10 seconds, and rejects the box so that drop()
        // can return and the checks below report the failure.
        if (++polls < 500)
            QTimer::singleShot(20, poll);
        else if (box)
            box->reject();
    };
    QTimer::singleShot(0, poll);
    const long long seq = this->live->lastSeq();
    // Blocks until the polling has answered the question, so every check below sees the final
    // state.
    this->drop(templ, QPoint(500, 300));
    EXPECT_TRUE(changed) << "no template question";
    // Equal to 500 only when the polling ran out.
    EXPECT_LT(polls, 500) << "the change never arrived";
    EXPECT_EQ(messages.texts(QtCriticalMsg),
              QStringList{QStringLiteral("Entity 'debian-template' is not a template anymore. Unable to start clone "
                                         "operation.")});
    this->roundTrip();
    EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
    EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
    EXPECT_TRUE(area->scene()->pendingCloneJobs().isEmpty());
}

// Names longer than three picture widths are elided as "ElideMode" says: in the middle
// for 2, not at all for 3, on the left without a setting. A refused clone shows nothing
// and is logged as a failed creation.
TYPED_TEST(AreaCreation, CloneOverlaysElideAndARefusedCloneShowsNothing)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const qint64 templ = this->entryNamed(QStringLiteral("debian-template"));
    ASSERT_TRUE(templ);
    QsmClient::EntityEntry* entry = QsmClient::Session::instance()->entityEntryCatalog()->entityEntryById(templ);
    ASSERT_TRUE(entry);
    TopologyScene* scene = area->scene();

    // A refused clone: the failure line, no overlay, nothing pending.
    {
        // Makes the next clone request fail with a rights error; the count of 1 leaves later
        // requests alone.
        this->live->addFault("", "createEntityFromClonedEntryId", FaultKind::Fail, 1, 0, "::Qsm::RightError", "no");
        MessageCapture messages;
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Clone template"));
        this->drop(templ, QPoint(300, 300));
        // The refusal is an answer from the master, so its error line appears some time after the
        // drop.
        ASSERT_TRUE(waitFor([&] {
            return !messages.texts(QtCriticalMsg).filter(QStringLiteral("Failed to create entity")).isEmpty();
        })) << messages.texts(QtCriticalMsg).join('\n').toStdString();
        EXPECT_TRUE(scene->shownCloneJobs().isEmpty());
        EXPECT_TRUE(scene->pendingCloneJobs().isEmpty());
        // The cases below need clone requests that succeed.
        this->live->resetFaults();
    }

    // A name far wider than three busy pictures, given by the other client (and put back).
    const auto catalogPrx = sync(this->other.master->getEntityCatalogAsync());
    // Read, change, write back, as for a single field of a shared entry: the rest of what the
    // master stores is left as it was.
    const auto rename = [&](const QString& to) {
        auto stored = sync(catalogPrx->getEntityEntryAsync(templ));
        stored->shortName = to;
        sync(catalogPrx->updateEntryAsync(stored));
    };
    // Taken before the rename, because the client's entry follows it and would then give the long
    // name.
    const QString original = entry->getShortName();
    // Puts the name back on any way out of the test, early returns included, and catches what is
    // thrown because it runs in a destructor.
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        try {
            rename(original);
        } catch (...) {
            ADD_FAILURE() << "the template's name could not be put back";
        }
    });
    const QString name = QStringLiteral("debian-template-with-a-name-far-too-long-for-its-overlay");
    rename(name);
    // The overlay takes its text from the client's entry, so the clones must wait until the new
    // name has arrived there.
    ASSERT_TRUE(waitFor([&] { return entry->getShortName() == name; })) << "the rename never arrived";
    struct Case
    {
        QVariant mode; // null: no setting
        Qt::TextElideMode elide;
    };
    // The last row uses a number outside the known modes: 7 falls back to eliding on the left,
    // just like a missing setting.
    const Case cases[] = {{2, Qt::ElideMiddle}, {3, Qt::ElideNone}, {QVariant(), Qt::ElideLeft}, {7, Qt::ElideLeft}};
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::entityCreated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toString().toStdString());
        if (c.mode.isNull())
            QSettings().remove(QStringLiteral("Topology/ElideMode"));
        else
            QSettings().setValue(QStringLiteral("Topology/ElideMode"), c.mode);
        // A clone job whose overlay is looked at, then ended by the stand-in.
        const int before = created.count();
        // Each round's clone locks the template, and the next drop would be refused while the lock
        // lasts.
        ASSERT_TRUE(waitFor([&] { return !entry->isLocked(); })) << "the last clone still holds the template";
        CreationBoxAnswer box;
        box.arm(QStringLiteral("Clone template"));
        this->drop(templ, QPoint(400, 400));
        ASSERT_TRUE(waitFor([&] { return !scene->shownCloneJobs().isEmpty(); })) << "no clone overlay";
        const int job = scene->shownCloneJobs().first();
        // Three picture widths cut to whole pixels: a picture 32 wide leaves 96 pixels for the
        // name.
        const int limit = int(3 * scene->cloneBusyItem(job)->boundingRect().width());
        // The expected text is worked out with the scene's own font, so the check holds for
        // whatever fonts the machine has.
        EXPECT_EQ(scene->cloneNameItem(job)->toPlainText(),
                  QFontMetrics(scene->font()).elidedText(name, c.elide, limit));
        // Waits for this round's overlay to go too, so that the first shown job in the next round
        // is a new one. The spy counts over all rounds, hence `before + 1`.
        ASSERT_TRUE(waitFor([&] { return created.count() == before + 1 && scene->shownCloneJobs().isEmpty(); }, 30000));
    }
    QSettings().remove(QStringLiteral("Topology/ElideMode"));
}

// A wire drawn between free spots is created at once, its points truncated toward zero,
// in the view's colour; one drawn from an entity with free plugs asks the plug selector,
// which lists them in order with the lowest current, and OK plugs that end; Cancel
// creates nothing.
TYPED_TEST(AreaCreation, DrawnWiresAskForThePlugsOfTheirEntities)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    TopologyView* view = area->topologyView();
    // Pure red, found again below as "#ff0000" in the layout of the new wire.
    view->setWireColor(QColor(255, 0, 0));
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::wireCreated);

    // Free spots: no question.
    Q_EMIT view->requestWireEntityItem(QPointF(10.9, 20.9), QPointF(300.2, 20.5));
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; })) << "the wire never came";
    auto* free = created.first().first().value<QsmClient::WireEntity*>();
    ASSERT_TRUE(free && free->layout());
    // From (10.9, 20.9) the fraction is dropped, giving 10 and 20; rounding would give 11 and 21.
    EXPECT_EQ(free->layout()->fromX, 10);
    EXPECT_EQ(free->layout()->fromY, 20);
    EXPECT_EQ(free->layout()->toX, 300);
    EXPECT_EQ(free->layout()->color, QStringLiteral("#ff0000"));
    for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(free->getId()))
        EXPECT_TRUE(link.entityEndpoint.isEmpty());
    // Negative points go toward zero too.
    Q_EMIT view->requestWireEntityItem(QPointF(-10.9, 40.2), QPointF(120.7, -10.9));
    ASSERT_TRUE(waitFor([&] { return created.count() == 2; })) << "the second free wire never came";
    auto* negative = created.at(1).first().value<QsmClient::WireEntity*>();
    ASSERT_TRUE(negative && negative->layout());
    // -10.9 becomes -10, where rounding down or to the nearest would give -11.
    EXPECT_EQ(QPoint(negative->layout()->fromX, negative->layout()->fromY), QPoint(-10, 40));
    EXPECT_EQ(QPoint(negative->layout()->toX, negative->layout()->toY), QPoint(120, -10));

    // From an entity with free plugs to a free spot.
    QsmClient::Entity* entity = nullptr;
    for (QsmClient::GenericEntity* e : this->topology->getEntities(false)) {
        auto* candidate = qobject_cast<QsmClient::Entity*>(e);
        // Two free plugs are the least that let the test tell the preselected lowest plug from the
        // highest one chosen later. The loop has no break, so the last fitting entity is taken.
        if (candidate && candidate->getAvailablePlugs().size() >= 2)
            entity = candidate;
    }
    ASSERT_TRUE(entity) << "no entity with two free plugs";
    const QList<int> plugs = entity->getAvailablePlugs().keys();
    // The middle of the item in scene coordinates, a point that the view resolves to this entity.
    const QPointF onEntity = area->entityGraphics().value(entity->getId())->sceneBoundingRect().center();
    const QString high = TypeParam::idBase ? QStringLiteral("high") : QStringLiteral("low");
    // What was seen in the open selector. The starting values are the opposite of what is
    // expected, so a selector that was never examined cannot pass the checks.
    struct Seen
    {
        QList<int> listed;
        int current = -1;
        bool fromVisible = false;
        bool toVisible = true;
        QString name;
    };
    // Opens the selector on a wire from the entity to a free spot, records it and presses OK or
    // Cancel. Returns false when no selector showed within 100 looks of 20 ms, about 2 seconds.
    const auto run = [&](bool ok, Seen* seen) {
        int polls = 0;
        bool answered = false;
        std::function<void()> poll = [&] {
            auto* selector = qobject_cast<WirePlugSelector*>(QApplication::activeModalWidget());
            if (!selector) {
                if (++polls < 100)
                    QTimer::singleShot(20, poll);
                return;
            }
            auto* box = selector->findChild<QComboBox*>(QStringLiteral("fromComboBox"));
            // The plug number is kept as the item's data; the visible text is its name.
            for (int i = 0; i < box->count(); ++i)
                seen->listed << box->itemData(i).toInt();
            seen->current = box->currentData().toInt();
            seen->fromVisible = box->isVisible();
            // Both boxes exist in the dialog all the time, so it is visibility that tells which
            // ends are being asked about.
            seen->toVisible = selector->findChild<QComboBox*>(QStringLiteral("toComboBox"))->isVisible();
            seen->name = selector->findChild<QLabel*>(QStringLiteral("fromLabel"))->text();
            Qsv::Test::saveScreenshot(selector, QStringLiteral("creation-plug-selector-%1").arg(high));
            // Differs from the preselected plug, so the link checked below proves that the choice
            // was used.
            if (ok)
                box->setCurrentIndex(box->count() - 1); // the highest free plug
            selector->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
            answered = true;
        };
        QTimer::singleShot(0, poll);
        // The timer is set before this, because the selector is modal and its answer must come
        // from within its own loop.
        Q_EMIT view->requestWireEntityItem(onEntity, QPointF(40, 600));
        // `poll` refers to locals of this function, so it must not return while a look is still
        // due.
        EXPECT_TRUE(waitFor([&] { return answered || polls >= 100; }, 5000));
        return answered;
    };

    Seen cancelled;
    const long long seq = this->live->lastSeq();
    ASSERT_TRUE(run(false, &cancelled)) << "no plug selector";
    this->roundTrip();
    // Drawn wires are requested through this operation and not through the one that dropped
    // entries use.
    EXPECT_EQ(this->countCalls(seq, "createEntityFromEntry"), 0);
    EXPECT_EQ(cancelled.listed, plugs);
    // With no choice made, the lowest free plug is the one that OK would take.
    EXPECT_EQ(cancelled.current, plugs.first());
    EXPECT_TRUE(cancelled.fromVisible);
    EXPECT_FALSE(cancelled.toVisible) << "no entity at the other end";
    EXPECT_EQ(cancelled.name, entity->getShortName());

    Seen chosen;
    ASSERT_TRUE(run(true, &chosen));
    // The third wire of the test, after the two free ones.
    ASSERT_TRUE(waitFor([&] { return created.count() == 3; })) << "the plugged wire never came";
    auto* plugged = created.at(2).first().value<QsmClient::WireEntity*>();
    ASSERT_TRUE(plugged);
    QString fromSide;
    for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(plugged->getId())) {
        // End 0 of a wire is the one it was drawn from.
        if (link.wireEndpoint.endsWith(QLatin1String(":0")))
            fromSide = link.entityEndpoint;
    }
    // An entity endpoint is written "<entity id>:<plug>", so this names the plug picked last in
    // the list.
    EXPECT_EQ(fromSide, QStringLiteral("%1:%2").arg(entity->getId()).arg(plugs.last()));

    // Between two entities, the other end (an access point the other client adds) removed
    // by the other client while the selector is open: the selector closes with a warning
    // and no wire is asked for.
    const qint64 apEntry = this->entryNamed(QStringLiteral("office-ap"));
    ASSERT_TRUE(apEntry);
    auto apLayout = std::make_shared<Qsm::EntityLayout>();
    apLayout->x = 700;
    apLayout->y = 560;
    sync(this->other.topology(this->topology->topologyId())->createEntityFromEntryIdAsync(apEntry, apLayout, {}));
    QsmClient::Entity* doomed = nullptr;
    ASSERT_TRUE(waitFor([&] {
        doomed = qobject_cast<QsmClient::Entity*>(this->fromEntry(apEntry));
        // The entity, its item and its plugs become available at different moments. Without a free
        // plug the selector would refuse this end and the removal would go untested.
        return doomed && area->entityGraphics().value(doomed->getId()) && !doomed->getAvailablePlugs().isEmpty();
    })) << "wait: the other client's access point with a free plug";
    // Id and name are copied because the entity is destroyed during the test, after which `doomed`
    // must not be used.
    const qint64 doomedId = doomed->getId();
    const QString doomedName = doomed->getShortName();
    const QPointF onDoomed = area->entityGraphics().value(doomedId)->sceneBoundingRect().center();
    // Follows the selector from the moment it is found and keeps how it ended and the texts of the
    // boxes that came with it.
    Test::DialogEndWatch watch;
    bool opened = false;
    int polls = 0;
    // Runs inside the selector's modal loop and removes the other end from there, through the
    // other client.
    std::function<void()> find = [&] {
        auto* selector = qobject_cast<WirePlugSelector*>(QApplication::activeModalWidget());
        if (!selector) {
            if (++polls < 150)
                QTimer::singleShot(20, find);
            return;
        }
        opened = true;
        EXPECT_TRUE(selector->findChild<QComboBox*>(QStringLiteral("toComboBox"))->isVisible());
        watch.follow(selector);
        // Sent without waiting for the answer: the selector's own loop has to be free to receive
        // the news of the removal.
        this->other.topology(this->topology->topologyId())->removeEntityAsync(doomedId);
    };
    const long long before = this->live->lastSeq();
    QTimer::singleShot(0, find);
    Q_EMIT view->requestWireEntityItem(onEntity, onDoomed);
    // Also ends when the polling has given up, and `opened` then tells a selector that never came
    // from one that was closed.
    ASSERT_TRUE(waitFor([&] { return watch.ended() || polls >= 150; }, 15000)) << "wait: the selector's end";
    EXPECT_TRUE(opened) << "no plug selector";
    EXPECT_TRUE(watch.closed()) << "the removal did not close the selector";
    EXPECT_EQ(watch.boxTexts(), QStringList{QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(doomedName)});
    EXPECT_FALSE(this->topology->getEntityById(doomedId));
    this->roundTrip();
    EXPECT_EQ(this->countCalls(before, "createEntityFromEntry"), 0);
    // Still the three wires from before the removal.
    EXPECT_EQ(created.count(), 3);
}

// A wire drawn with the mouse onto a machine whose cards are all plugged is refused in the
// plug selector, which names the machine and what it lacks and leaves only Cancel (Return
// does nothing); from the switch's free port to it, the switch's side still lists its
// ports. Nothing is sent either way.
TYPED_TEST(AreaCreation, AWireDrawnToAMachineWithoutAFreeCardIsRefusedByName)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    TopologyView* view = area->topologyView();
    // In this mode a press, move and release in the viewport draw a wire.
    area->setInsertMode(TopologyView::DrawWireMode);
    QsmClient::Entity* pc = nullptr;
    QsmClient::Entity* sw = nullptr;
    for (QsmClient::GenericEntity* e : this->topology->getEntities(false)) {
        if (e->getShortName() == QStringLiteral("lab-pc2"))
            pc = qobject_cast<QsmClient::Entity*>(e);
        if (e->getShortName() == QStringLiteral("lab-switch"))
            sw = qobject_cast<QsmClient::Entity*>(e);
    }
    // Both machines are needed by name, as the expected sentences quote them.
    ASSERT_TRUE(pc && sw) << "no lab-pc2 or lab-switch";
    // The premise of the test: with a free card on this machine the selector would offer it and
    // refuse nothing.
    ASSERT_TRUE(pc->getAvailablePlugs().isEmpty()) << "the seed's lab-pc2 has its one card plugged";
    ASSERT_FALSE(sw->getAvailablePlugs().isEmpty());
    // Mouse events take viewport coordinates, so the centre of the item is mapped from the scene
    // through the view's present scroll and zoom.
    const auto centre = [&](QsmClient::Entity* e) {
        return view->mapFromScene(area->entityGraphics().value(e->getId())->sceneBoundingRect().center());
    };
    const auto draw = [&](QPoint a, QPoint b) {
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, a);
        // Built by hand so that the move surely carries the left button as held, which is what
        // makes it part of a drag.
        QMouseEvent move(QEvent::MouseMove, b, view->viewport()->mapToGlobal(b), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, b);
    };
    // What the refusing selector showed. `okEnabled` starts as true and `opened` as false, so
    // neither check can pass on a dialog that was not examined.
    struct Seen
    {
        bool opened = false;
        QString refusal;
        bool refusalVisible = false;
        bool okEnabled = true;
        bool fromBoxVisible = false;
        bool toBoxVisible = false;
        int fromCount = 0;
        bool cut = false;
    };
    struct Case
    {
        const char* name;
        QsmClient::Entity* from; // null: a free spot
        QString refusal;
    };
    const Case cases[] = {
        {"from-free-spot", nullptr, QStringLiteral("lab-pc2 has no free network card")},
        {"from-switch", sw, QStringLiteral("lab-pc2 has no free network card")},
    };
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::wireCreated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        int polls = 0;
        // Looks for the selector up to 250 times at 20 ms, about 5 seconds, then records it and
        // closes it.
        std::function<void()> poll = [&] {
            auto* selector = qobject_cast<WirePlugSelector*>(QApplication::activeModalWidget());
            // Visibility matters as well as existence here, since the label's size and the
            // isVisible() checks mean nothing before the dialog is shown.
            if (!selector || !selector->isVisible()) {
                if (++polls < 250)
                    QTimer::singleShot(20, poll);
                return;
            }
            seen.opened = true;
            auto* label = selector->findChild<QLabel*>(QStringLiteral("refusalLabel"));
            // A missing label gives an empty text and fails the comparison below, where using the
            // pointer would crash.
            seen.refusal = label ? Qsv::Test::shownText(label) : QString();
            seen.refusalVisible = label && label->isVisible();
            // Wrapped, the sentence needs this height at the label's width to show whole.
            seen.cut = label && label->heightForWidth(label->width()) > label->height();
            auto* buttons = selector->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            seen.okEnabled = buttons->button(QDialogButtonBox::Ok)->isEnabled();
            auto* fromBox = selector->findChild<QComboBox*>(QStringLiteral("fromComboBox"));
            seen.fromBoxVisible = fromBox->isVisible();
            seen.fromCount = fromBox->count();
            seen.toBoxVisible = selector->findChild<QComboBox*>(QStringLiteral("toComboBox"))->isVisible();
            Qsv::Test::saveScreenshot(selector, QStringLiteral("plug-selector-no-free-card-%1").arg(c.name));
            // Return must leave the dialog open because OK is disabled; Cancel then ends it,
            // without which the modal loop would go on.
            QTest::keyClick(selector, Qt::Key_Return);
            if (selector->isVisible())
                buttons->button(QDialogButtonBox::Cancel)->click();
        };
        const long long seq = this->live->lastSeq();
        MessageCapture messages;
        QTimer::singleShot(0, poll);
        // With no entity to start from, the drag begins at a scene point away from the machines.
        const QPoint start = c.from ? centre(c.from) : view->mapFromScene(QPointF(40, 650));
        draw(start, centre(pc));
        ASSERT_TRUE(waitFor([&] { return seen.opened || polls >= 250; }, 10000)) << "wait: the plug selector";
        // Tells a selector that never opened from one that opened and showed the wrong thing.
        ASSERT_TRUE(seen.opened) << "no plug selector: the wire went in unasked";
        EXPECT_EQ(seen.refusal, c.refusal);
        EXPECT_TRUE(seen.refusalVisible);
        EXPECT_FALSE(seen.okEnabled);
        EXPECT_FALSE(seen.toBoxVisible) << "lab-pc2 has no plug to list";
        // The side the wire comes from is offered only when it starts at an entity; for a free
        // spot there is nothing to choose.
        EXPECT_EQ(seen.fromBoxVisible, c.from != nullptr);
        // The refusal the dialog shows is no red line too; the debug output names the end
        // that lacks a plug: the wire's other end here.
        EXPECT_EQ(messages.texts(QtCriticalMsg).filter(QStringLiteral("no available plug")), QStringList());
        EXPECT_EQ(messages.texts(QtDebugMsg).filter(QStringLiteral("no available plug")),
                  QStringList{QStringLiteral("Destination entity \"lab-pc2\" has no available plug. Aborting")});
        EXPECT_FALSE(seen.cut) << "the refusal is cut";
        if (c.from) {
            // The refusal concerns the far end, so the switch's list still holds all its free
            // ports.
            EXPECT_EQ(seen.fromCount, sw->getAvailablePlugs().size());
        }
        this->roundTrip();
        EXPECT_EQ(this->countCalls(seq, "createEntityFromEntry"), 0);
    }
    // Counted over both cases, after each has had its round trip.
    EXPECT_EQ(created.count(), 0);
}

// Plugs the master lists as 3, 1, 7 are offered as 1, 3, 7 with 1 current, and OK plugs
// the wire's end into the one chosen (7).
TYPED_TEST(AreaCreation, ThePlugSelectorOffersThePlugsInOrder)
{
    // Every entity of the topology loads these plugs, in this order on the wire.
    this->listPlugsAs({{3, QStringLiteral("eth3")}, {1, QStringLiteral("eth1")}, {7, QStringLiteral("eth7")}});
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    this->live->resetFaults();
    // The switch: the master has a free port 7 there to plug into.
    QsmClient::Entity* entity = nullptr;
    for (QsmClient::GenericEntity* e : this->topology->getEntities(false)) {
        if (e->getShortName() == QStringLiteral("lab-switch") && area->entityGraphics().value(e->getId()))
            entity = qobject_cast<QsmClient::Entity*>(e);
    }
    ASSERT_TRUE(entity) << "no lab-switch";
    // The client already holds the plugs by rising number, though they came as 3, 1, 7.
    ASSERT_EQ(entity->getAvailablePlugs().keys(), (QList<int>{1, 3, 7}));
    const QPointF onEntity = area->entityGraphics().value(entity->getId())->sceneBoundingRect().center();
    QList<int> listed;
    QStringList names;
    int current = -1;
    bool answered = false;
    int polls = 0;
    std::function<void()> poll = [&] {
        auto* selector = qobject_cast<WirePlugSelector*>(QApplication::activeModalWidget());
        if (!selector) {
            if (++polls < 150)
                QTimer::singleShot(20, poll);
            return;
        }
        auto* box = selector->findChild<QComboBox*>(QStringLiteral("fromComboBox"));
        for (int i = 0; i < box->count(); ++i) {
            // Number and name are gathered side by side, so the check also shows that sorting kept
            // each name with its plug.
            listed << box->itemData(i).toInt();
            names << box->itemText(i);
        }
        current = box->currentData().toInt();
        // Chosen by plug number and not by position: plug 7 sits at index 2.
        box->setCurrentIndex(box->findData(7));
        selector->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        answered = true;
    };
    QSignalSpy created(this->topology.data(), &QsmClient::Topology::wireCreated);
    QTimer::singleShot(0, poll);
    Q_EMIT area->topologyView()->requestWireEntityItem(onEntity, QPointF(40, 600));
    ASSERT_TRUE(waitFor([&] { return answered || polls >= 150; })) << "wait: the plug selector";
    ASSERT_TRUE(answered) << "no plug selector";
    EXPECT_EQ(listed, (QList<int>{1, 3, 7}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("eth1"), QStringLiteral("eth3"), QStringLiteral("eth7")}));
    // A plug number read from the item's data, not an index.
    EXPECT_EQ(current, 1);
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; })) << "wait: the plugged wire";
    auto* wire = created.first().first().value<QsmClient::WireEntity*>();
    ASSERT_TRUE(wire);
    QString fromSide;
    for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(wire->getId())) {
        if (link.wireEndpoint.endsWith(QLatin1String(":0")))
            fromSide = link.entityEndpoint;
    }
    // The number after the colon is the plug chosen in the selector, not its place in the list.
    EXPECT_EQ(fromSide, QStringLiteral("%1:7").arg(entity->getId()));
}

// Real drags under X, the pointer moved by xdotool: an entry dragged from the "Entity
// Catalog" panel onto the view is created where it lands and selected; the very same
// bytes offered by a second process are refused and nothing is sent.
TYPED_TEST(AreaCreation, ARealDragFromTheCatalogPanelCreatesTheEntryWhereItLands)
{
    // The condition is true when something is missing: either the display is not a real one or
    // xdotool cannot be found.
    CORVANEL_REQUIRE_TOOL(!Qsv::Test::onRealDisplay()
                              || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool on a real X display is needed");
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    // The panel over its own model of the session's catalog; it goes before the model.
    auto model = std::make_unique<EntityCatalogModel>();
    model->initModel(QsmClient::Session::instance()->entityEntryCatalog());
    std::unique_ptr<EntityCatalogWidget> panel = std::make_unique<EntityCatalogWidget>(this->window.get(), model.get());
    // Panel and view lie side by side, the panel from x 0 to 300 and the area from 310 to 1100, so
    // the pointer can go from one to the other with neither covering the other.
    panel->setGeometry(0, 0, 300, 800);
    area->setGeometry(310, 0, 790, 800);
    panel->show();
    this->window->activateWindow();
    auto* tree = panel->findChild<QTreeView*>();
    ASSERT_TRUE(tree && tree->model());
    // A row under a collapsed parent has no rectangle on screen, and the pointer would have
    // nowhere to grab it.
    tree->expandAll();
    // The row of "office-ap" in the panel.
    std::function<QModelIndex(const QModelIndex&)> findRow = [&](const QModelIndex& parent) -> QModelIndex {
        // Searches depth first, each row before its children. It is held in a std::function so
        // that the lambda can call itself by name.
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, parent);
            if (index.data(Qt::EditRole).toString() == QStringLiteral("office-ap"))
                return index;
            const QModelIndex below = findRow(index);
            if (below.isValid())
                return below;
        }
        return {};
    };
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = findRow(QModelIndex())).isValid(); })) << "no office-ap row";
    // The row must lie within the visible part of the tree, as its rectangle is turned into a
    // screen position for the pointer.
    tree->scrollTo(row);
    const qint64 apEntry = this->entryNamed(QStringLiteral("office-ap"));
    TopologyView* view = area->topologyView();
    const QPointF landing(520, 420);
    // Brings the landing point into the visible part of the view before it is mapped to the
    // screen.
    view->centerOn(landing);
    const auto global = [&](QWidget* on, QPoint local) { return on->mapToGlobal(local); };
    const auto dragTo = [&](QPoint from, QPoint to) { return Qsv::Test::xdotoolDrag(this->window.get(), from, to); };
    const QPoint target = global(view->viewport(), view->mapFromScene(landing));

    // Keeps the point that the view worked out from the real drop, for comparison with where the
    // item ends up.
    QSignalSpy requested(view, &TopologyView::requestEntityCreation);
    long long seq = this->live->lastSeq();
    // Returns while the pointer is still being moved by a separate process: the waits below run
    // the event loop, which is what lets the widgets handle the drag.
    QProcess* gesture = dragTo(global(tree->viewport(), tree->visualRect(row).center()), target);
    ASSERT_TRUE(waitFor([&] { return this->fromEntry(apEntry) != nullptr; }, 15000)) << "nothing was created";
    // The gesture must be over before another one starts, as both move the same pointer.
    ASSERT_TRUE(waitFor([&] { return gesture->state() == QProcess::NotRunning; }));
    EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 1);
    EntityGraphics* item = nullptr;
    ASSERT_TRUE(waitFor([&] { return (item = area->entityGraphics().value(this->fromEntry(apEntry)->getId())); }));
    // At the point the view read from the drop, under the pointer where it was released;
    // the item keeps itself on the scene's steps of 10.
    ASSERT_EQ(requested.count(), 1);
    // The second argument of the signal; the first is the entry id.
    const QPoint dropped = requested.first().at(1).toPoint();
    // Settling on steps of 10 moves an item by at most 5: 523 goes to 520 and 527 to 530.
    EXPECT_NEAR(item->pos().x(), dropped.x(), 5);
    EXPECT_NEAR(item->pos().y(), dropped.y(), 5);
    // The release is taken one pixel right of the target. The margin is wider than above because
    // mapping between screen and scene is added to the 5 of the steps.
    const QPointF released = view->mapToScene(view->viewport()->mapFromGlobal(target + QPoint(1, 0)));
    EXPECT_NEAR(item->pos().x(), released.x(), 10);
    EXPECT_NEAR(item->pos().y(), released.y(), 10);
    EXPECT_TRUE(waitFor([&] { return item->isSelected(); }));
    Qsv::Test::saveScreenshot(this->window.get(),
                              QStringLiteral("creation-real-drop-%1").arg(TypeParam::idBase ? "high" : "low"));

    // The same payload from a second process.
    std::unique_ptr<QMimeData> payload(tree->model()->mimeData({row}));
    ASSERT_TRUE(payload);
    // The payload's first format is its type name, which the second process needs in order to
    // offer the same kind of data.
    const QString type = payload->formats().value(0);
    // Once the master's grant is in it: the payload itself would land here.
    ASSERT_TRUE(waitFor([&] {
        QList<CatalogDragRecord> records;
        return EntityCatalogModel::decodeRecords(payload->data(type), &records) && records.value(0).canDragToTopology;
    })) << "wait: the instantiate right in the payload";
    // Standard output carries the messages the test reads, while error output goes straight to the
    // test's own log.
    QProcess source;
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The bytes travel as hex text, since a command line argument cannot hold arbitrary binary
    // data.
    source.start(QStringLiteral(CATALOG_DRAG_SOURCE), {type, QString::fromLatin1(payload->data(type).toHex())});
    QString output;
    // Collects what has arrived since the last call, because each read empties the buffer, and
    // then searches all of it. Earlier lines can therefore be asked for again.
    const auto lineStarting = [&](const QString& prefix) {
        output += QString::fromLatin1(source.readAllStandardOutput());
        for (const QString& line : output.split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                return line;
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !lineStarting(QStringLiteral("ready")).isEmpty(); }, 10000))
        << output.toStdString();
    // The line reads "ready <x> <y>", the screen point where the drag has to start.
    const QStringList ready = lineStarting(QStringLiteral("ready")).split(QLatin1Char(' '));
    // Taken anew, so the creation from the first drag is not counted.
    seq = this->live->lastSeq();
    const QPoint elsewhere = global(view->viewport(), view->mapFromScene(QPointF(620, 200)));
    gesture = dragTo(QPoint(ready.at(1).toInt(), ready.at(2).toInt()), elsewhere);
    EXPECT_TRUE(waitFor([&] { return !lineStarting(QStringLiteral("done")).isEmpty(); }, 15000))
        << output.toStdString();
    // The second process reports the outcome of its drag after "done", and 0 means the drop was
    // not taken.
    EXPECT_EQ(lineStarting(QStringLiteral("done")), QStringLiteral("done 0")) << "the view took a foreign drop";
    EXPECT_TRUE(waitFor([&] { return source.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(waitFor([&] { return gesture->state() == QProcess::NotRunning; }));
    this->roundTrip();
    // Even the request that the same bytes caused when dragged from the panel must be absent here.
    EXPECT_EQ(this->countCalls(seq, "createEntityFromEntryId"), 0);
    EXPECT_EQ(this->countCalls(seq, "createEntityFromClonedEntryId"), 0);
}

} // namespace
