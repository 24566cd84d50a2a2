// The editor area's selection against the live stand-in behind the real router (twice:
// the seed's ids and ids above 2^32): the selection status over statuses reached through
// the area's own commands, the node map, selecting from code, the commands as the master
// receives them, the commit confirmation and deletion with its question.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/entity.h"
#include "testsupport/messagecapture.h"
#include "testsupport/modalbox.h"

#include "common/slice/entities/domain.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qsv;
using QsmClient::GenericEntity;
using Qsv::Test::LiveArea;
using StandinControl::FaultKind;
using TestSupport::waitFor;
using S = Qsm::Status;

namespace {

// The true flags of a status, by name, sorted.
QStringList flagNames(const SelectionStatus& s)
{
    // The name and the flag are paired here so that a failed comparison prints words, not
    // booleans. A flag of the status that has no row in this table goes unnoticed by every
    // expectation built on flagNames().
    const std::pair<const char*, bool> flags[] = {
        {"define", s.canDefine},
        {"start", s.canStart},
        {"pause", s.canPause},
        {"save", s.canSave},
        {"shutdown", s.canShutdown},
        {"stop", s.canStop},
        {"undefine", s.canUndefine},
        {"remoteDisplay", s.canRemoteDisplay},
        {"usb", s.canRedirectUsb},
        {"single", s.singleItem},
        {"delete", s.canDelete},
        {"captureJob", s.canDisplayCaptureJob},
        {"snapshot", s.canCreateSnapshot},
        {"dumps", s.canDisplayMemoryDumps},
        {"records", s.canDisplayRecords},
        {"immutability", s.canToggleImmutability},
        {"commit", s.canCommitImmutableChanges},
        {"rights", s.canEditRights},
    };
    QStringList names;
    for (const auto& flag : flags) {
        if (flag.second)
            names << QString::fromLatin1(flag.first);
    }
    // split() sorts its side as well, so the expected lists below can be written in any order.
    names.sort();
    return names;
}

QStringList split(const char* names)
{
    // SkipEmptyParts makes doubled spaces harmless and turns an empty text into an empty list;
    // without it that would be a list with one empty name.
    QStringList list = QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    list.sort();
    return list;
}

// The id that a call with one `long` in-parameter carried (encapsulation header, then
// eight little-endian bytes).
long long longParameter(const StandinControl::Call& call)
{
    // The header takes 6 bytes and the value 8, hence 14. Shorter parameters give 0 instead of a
    // read past their end.
    if (call.params.size() < 14)
        return 0;
    quint64 value = 0;
    // Goes from the highest byte down, shifting what it has so far. With bytes 2A 01 and six
    // zeros, the steps 7 to 2 leave 0, step 1 gives 0x01 and step 0 gives 0x012A, which is 298.
    // The cast to quint8 keeps a byte such as 0x80 from widening to a negative number where the
    // element is a signed char.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint8(call.params[6 + i]);
    return static_cast<long long>(value);
}

// Answers the next modal message box with `button` once it shows; records its title and
// text.
struct BoxAnswer
{
    // Call this before the command that opens the box: a modal question blocks its caller, and the
    // timer then fires in the box's own event loop. The pending timers hold a plain pointer to
    // this object, so it has to outlive the box it waits for.
    void arm(QMessageBox::StandardButton answer, bool withEnter = false)
    {
        QTimer::singleShot(0, [this, answer, withEnter] { poll(answer, withEnter); });
    }
    void poll(QMessageBox::StandardButton answer, bool withEnter)
    {
        // There may be no modal widget yet, or one that is not a message box; the cast gives null
        // for both and the poll repeats every 20 ms. A box that exists but is not yet visible is
        // also waited for, so that the key or click reaches a shown widget.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            QTimer::singleShot(20, [this, answer, withEnter] { poll(answer, withEnter); });
            return;
        }
        // The fields are copied before the button is pressed, because the box may be gone once it
        // has closed.
        title = box->windowTitle();
        text = box->text();
        // A box without a default button is recorded as NoButton, the same value as before any box
        // was seen.
        defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        // Runs while the question is still open and unanswered, which lets a test change the
        // topology underneath it.
        if (onShown)
            onShown();
        // Enter is sent to the box as a whole, so the box's own default button decides the result
        // and `answer` is not used on this path. The other path presses the named button directly,
        // and that button must exist in the box.
        if (withEnter)
            QTest::keyClick(box, Qt::Key_Enter);
        else
            box->button(answer)->click();
    }
    QString title;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Optional; set it before arm(). It may run an event loop of its own, since the box is pressed
    // only after it returns.
    std::function<void()> onShown;
};

template<class Ids>
class AreaSelection : public LiveArea<Ids, true>
{
protected:
    // Uses EXPECT because the ASSERT macros work only in functions that return void. A missing
    // name is therefore reported here but still returns null, and the callers have to assert the
    // pointers before they use them.
    GenericEntity* entity(const char* name) const
    {
        GenericEntity* found = this->named(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Matches on the operation name alone, so calls of the second client and calls to other
    // objects count too. The order of the log is kept, which the deletion tests rely on.
    QList<StandinControl::Call> callsTo(long long since, const std::string& operation) const
    {
        QList<StandinControl::Call> found;
        for (const auto& call : this->live->calls(since)) {
            if (call.operation == operation)
                found << call;
        }
        return found;
    }
    static std::string servant(const GenericEntity* e) { return "entity-" + std::to_string(e->getId()); }
    // Operations sent to the entities' servants since `since`, as "name:operation".
    QStringList entityCalls(long long since, const QList<GenericEntity*>& entities) const
    {
        // Reads are left out, so what stays are the commands. rfind with position 0 is a test for
        // a prefix: "getEntry" is dropped because it begins with "get", while "define" stays. The
        // lines come in the order of the log, so a caller that commands several entities at once
        // sorts them first. The entities are dereferenced here and must still exist.
        QStringList lines;
        for (const auto& call : this->live->calls(since)) {
            for (const GenericEntity* e : entities) {
                if (call.objectName == servant(e) && call.operation.rfind("get", 0) != 0 && call.operation != "ice_ping"
                    && call.operation.rfind("_", 0) != 0)
                    lines << e->getShortName() + QLatin1Char(':') + QString::fromStdString(call.operation);
            }
        }
        return lines;
    }
    // Has the other client make the domain immutable (or not); waits for the push.
    bool setImmutable(GenericEntity* e, bool immutable)
    {
        // Only domains carry the flag; any other entity gives false without a call to the master.
        auto* domain = qobject_cast<QsmClient::DomainEntity*>(e);
        if (!domain)
            return false;
        // The change goes through the second client, so this client learns of it by a push, as it
        // would from another user. uncheckedCast makes no remote type check.
        const auto remote = Ice::uncheckedCast<Qsm::EntityPrx>(
            sync(this->other.topology(this->topology->topologyId())->getEntityAsync(e->getId())));
        // The whole entry is fetched and sent back with one field changed, so the domain's other
        // settings stay as they were.
        auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(remote->getEntryAsync()));
        if (!entry)
            return false;
        entry->immutable = immutable;
        if (!sync(remote->updateEntryAsync(entry)))
            return false;
        // Without this wait a test could read the selection status while this client still holds
        // the old value.
        return waitFor([&] { return domain->isImmutable() == immutable; });
    }
};

TYPED_TEST_SUITE(AreaSelection, TopologyTestSupport::IdKinds);

// One domain and the switch walked through their statuses by the area's commands; the
// status after each step, and the operations the master received for it.
TYPED_TEST(AreaSelection, TheStatusFollowsTheStatusesTheCommandsReach)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc = this->entity("lab-pc1");
    GenericEntity* sw = this->entity("lab-switch");
    ASSERT_TRUE(pc && sw);
    // The expected lists below rest on these capabilities: the domain has all five bits, the
    // switch only the lowest. If the seed changed, this fails first and points at the cause.
    ASSERT_EQ(pc->getFlags(), 0x1F);
    ASSERT_EQ(sw->getFlags(), 0x01);
    // Taken once before the walk, so the comparison after the loop sees the operations of all the
    // steps in one list.
    const long long seq = this->live->lastSeq();

    struct Step
    {
        const char* what;
        std::function<void()> command;
        S status;
        const char* flags;
    };
    // The steps build on each other: each command starts from the status the row before it
    // reached, so rows can't be moved or dropped alone. The first row has no command and checks
    // the initial status. "snapshot" appears only for Stopped, not for Suspended, although both
    // offer "start" and "undefine".
    const Step domainSteps[] = {
        {"undefined", nullptr, S::Undefined, "define delete single dumps immutability rights"},
        {"define", [&] { area->defineSelected(QStringLiteral("node1")); }, S::Stopped,
         "start undefine single delete captureJob snapshot dumps rights"},
        {"start", [&] { area->startSelected(); }, S::Started,
         "pause save stop shutdown remoteDisplay single delete captureJob dumps rights"},
        {"pause", [&] { area->suspendSelected(); }, S::Paused,
         "start remoteDisplay single delete captureJob dumps rights"},
        {"resume", [&] { area->startSelected(); }, S::Started,
         "pause save stop shutdown remoteDisplay single delete captureJob dumps rights"},
        {"save", [&] { area->saveSelected(); }, S::Suspended, "start undefine single delete captureJob dumps rights"},
        {"restore", [&] { area->startSelected(); }, S::Started,
         "pause save stop shutdown remoteDisplay single delete captureJob dumps rights"},
        {"stop", [&] { area->stopSelected(); }, S::Stopped,
         "start undefine single delete captureJob snapshot dumps rights"},
    };
    // The status while the master moves the entity, taken when its Busy push arrives.
    QStringList busyFlags;
    // Busy is only passed through on the way to the final status, so reading the flags after the
    // command could miss it. The handler reads them at the moment of the change.
    QObject::connect(pc, &GenericEntity::statusChanged, area, [&](GenericEntity* e) {
        if (e->getStatus() == S::Busy)
            busyFlags = flagNames(area->getSelectionStatus());
    });
    this->select({pc});
    for (const Step& step : domainSteps) {
        // Emptied for each step, so the flags seen during an earlier step can't satisfy this one.
        // If no Busy push came, the list stays empty and the comparison below fails.
        busyFlags.clear();
        if (step.command)
            step.command();
        // An ASSERT, since the later rows make no sense from any other status.
        ASSERT_TRUE(this->reaches(pc, step.status)) << step.what;
        if (step.command) {
            // Busy: nothing but the dialogs of its flags.
            EXPECT_EQ(busyFlags, split("single dumps rights")) << step.what;
        }
        const SelectionStatus status = area->getSelectionStatus();
        EXPECT_EQ(flagNames(status), split(step.flags)) << step.what;
        // The node map is filled just when a define is possible, which in this walk is the
        // undefined row alone.
        EXPECT_EQ(status.nodeMap.isEmpty(), !status.canDefine) << step.what;
    }
    // Start, resume and restore all came from one command, as the status said.
    EXPECT_EQ(this->entityCalls(seq, {pc}),
              QStringList({"lab-pc1:define", "lab-pc1:start", "lab-pc1:suspend", "lab-pc1:resume", "lab-pc1:save",
                           "lab-pc1:restore", "lab-pc1:stop"}));

    // A switch: no immutability, no snapshot, no dumps; capture only.
    this->select({sw});
    EXPECT_EQ(flagNames(area->getSelectionStatus()), split("define delete single rights"));
    area->defineSelected(QStringLiteral("node2"));
    ASSERT_TRUE(this->reaches(sw, S::Stopped));
    EXPECT_EQ(flagNames(area->getSelectionStatus()), split("start undefine single delete captureJob rights"));
    area->startSelected();
    ASSERT_TRUE(this->reaches(sw, S::Started));
    EXPECT_EQ(flagNames(area->getSelectionStatus()), split("stop single delete captureJob rights"));

    // The switch with a wire: two items, so no single-item capture dialog.
    GenericEntity* wire = this->topology->getWires().begin().value();
    // For "stop" and "rights" one fitting item is enough: the wire alone offers neither, yet both
    // stay. "single" and "captureJob" drop out because two items are selected.
    this->select({sw, wire});
    EXPECT_EQ(flagNames(area->getSelectionStatus()), split("stop delete rights"));
    // A wire alone.
    this->select({wire});
    EXPECT_EQ(flagNames(area->getSelectionStatus()), split("single delete"));
    // Nothing.
    area->scene()->clearSelection();
    EXPECT_EQ(flagNames(area->getSelectionStatus()), QStringList());
    EXPECT_EQ(area->getCapabilitiesFlags(), 0);

    // The stopped domain and the started switch: the union of flags counts.
    this->select({pc, sw});
    // The capabilities are combined bit by bit: 0x1F from the domain and 0x01 from the switch give
    // 0x1F.
    EXPECT_EQ(area->getCapabilitiesFlags(), 0x1F);
    // "shutdown" and "remoteDisplay" are offered although neither item has them alone: the started
    // status comes from the switch and the capability from the domain. "pause" and "save" stay
    // away, as no domain is started, and "captureJob" does because there are two items.
    EXPECT_EQ(flagNames(area->getSelectionStatus()),
              split("start stop shutdown undefine remoteDisplay delete snapshot dumps rights"));
}

TYPED_TEST(AreaSelection, CommitIsOfferedForAnyStartedImmutableDomainWhateverTheOrder)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* first = this->entity("lab-pc1");
    GenericEntity* second = this->entity("lab-pc2");
    ASSERT_TRUE(first && second);
    // Set while the domain is still undefined, the one status in the walk above that offers the
    // immutability toggle.
    ASSERT_TRUE(this->setImmutable(first, true));
    // Both domains then take the same path to Started, so the immutable flag is the only
    // difference between them that this test makes.
    this->select({first, second});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(first, S::Stopped) && this->reaches(second, S::Stopped));
    area->startSelected();
    ASSERT_TRUE(this->reaches(first, S::Started) && this->reaches(second, S::Started));

    // Both orders of the scene's selection give the same answer.
    for (int round = 0; round < 2; ++round) {
        this->select(round ? QList<GenericEntity*>{second, first} : QList<GenericEntity*>{first, second});
        EXPECT_TRUE(area->getSelectionStatus().canCommitImmutableChanges) << round;
    }
    // The counterpart to the loop: the plain domain alone gets no commit, so the positive answers
    // above came from the immutable one.
    this->select({second});
    EXPECT_FALSE(area->getSelectionStatus().canCommitImmutableChanges);
    this->select({first});
    EXPECT_TRUE(area->getSelectionStatus().canCommitImmutableChanges);
}

TYPED_TEST(AreaSelection, TheNodeMapCountsOnlyUndefinedEntities)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc = this->entity("lab-pc1");
    GenericEntity* other = this->entity("lab-pc2");
    ASSERT_TRUE(pc && other);
    // A network card bound to node2 can only go there.
    auto card = std::make_shared<Qsm::HybridNetcardEntry>();
    card->shortName = QStringLiteral("uplink-node2");
    card->nodeName = QStringLiteral("node2");
    card->plugIndex = QStringLiteral("eth1");
    // The spy has to exist before the card is created, or the signal could pass before anyone
    // listens.
    QSignalSpy created(area, &TopologyViewArea::entityCreated);
    sync(this->other.topology(this->topology->topologyId())
             ->createEntityFromEntryAsync(card, std::make_shared<Qsm::EntityLayout>(), {}));
    // The card is created by the second client, so it reaches this area only with a push that has
    // to be waited for.
    ASSERT_TRUE(waitFor([&] { return created.count() == 1; }));
    GenericEntity* bound = created.at(0).at(0).value<GenericEntity*>();
    // The node list can arrive after the entity itself. Reading the map before it is there would
    // test an incomplete card.
    ASSERT_TRUE(waitFor([&] { return bound->getNodeList() == QStringList{QStringLiteral("node2")}; }))
        << bound->getNodeList().join(',').toStdString();
    // The domain must be able to go to both nodes, otherwise the maps below would not tell the two
    // entities apart.
    ASSERT_EQ(pc->getNodeList(), QStringList({QStringLiteral("node1"), QStringLiteral("node2")}));

    using Map = QMap<QString, QPair<bool, bool>>;
    this->select({pc, bound});
    // In each pair the first value says that some undefined entity can go to the node, the second
    // that none of them is barred from it. For node1 the domain fits and the card does not, giving
    // {true, false}; node2 takes both, giving {true, true}.
    EXPECT_EQ(area->getSelectionStatus().nodeMap,
              (Map{{QStringLiteral("node1"), {true, false}}, {QStringLiteral("node2"), {true, true}}}));
    this->select({bound});
    // With the card alone, node1 has no entity that fits, so its first value turns false as well.
    EXPECT_EQ(area->getSelectionStatus().nodeMap,
              (Map{{QStringLiteral("node1"), {false, false}}, {QStringLiteral("node2"), {true, true}}}));

    // A defined entity takes no part: only the undefined one decides.
    this->select({other});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(other, S::Stopped));
    this->select({other, bound});
    EXPECT_EQ(area->getSelectionStatus().nodeMap,
              (Map{{QStringLiteral("node1"), {false, false}}, {QStringLiteral("node2"), {true, true}}}));
    // No undefined entity is left in this list, so "some can" is false and "none is barred" is
    // true for want of a counterexample. The method is called directly because the selection
    // status leaves its map empty when nothing can be defined.
    EXPECT_EQ(area->getSelectionNodeMap({other}),
              (Map{{QStringLiteral("node1"), {false, true}}, {QStringLiteral("node2"), {false, true}}}));

    // Defining the selection on a node the card cannot go to: the card refuses.
    MessageCapture capture;
    this->select({bound});
    area->defineSelected(QStringLiteral("node1"));
    // The command is passed on although the map rules node1 out; the refusal comes as a warning,
    // and exactly one is expected because the card is the only item.
    EXPECT_EQ(capture.texts(QtWarningMsg).filter(QStringLiteral("Aborting 'define' operation")).size(), 1);

    // Logged out: the map is empty instead of a crash.
    SessionTest::endSession(this->recorder);
    EXPECT_TRUE(area->getSelectionNodeMap({pc}).isEmpty());
    EXPECT_EQ(flagNames(area->getSelectionStatus()), QStringList());
}

TYPED_TEST(AreaSelection, SelectingFromCode)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc4 = this->entity("lab-pc4");
    ASSERT_TRUE(pc1 && pc4);
    const qint64 wireId = this->topology->getWires().begin().key();
    // Sorted, since the scene reports its selection in no stable order. The argument true includes
    // wires, so a wire selected by mistake would show up in the comparison.
    const auto selectedIds = [&] {
        QList<qint64> ids;
        for (GenericEntity* e : area->getSelectedEntities(true))
            ids << e->getId();
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    area->selectAll();
    // The argument decides whether wires are included: 5 entities without them and 9 with them, so
    // the seed has 4 wires.
    EXPECT_EQ(area->getSelectedEntities(false).size(), 5);
    EXPECT_EQ(area->getSelectedEntities(true).size(), 9) << "wires too";
    EXPECT_TRUE(area->isEntitySelected(wireId));

    // -1 leaves the selection as it is, while 0 further down clears it. The two values must not be
    // exchanged.
    area->setSelectedEntity(-1);
    EXPECT_EQ(area->getSelectedEntities(true).size(), 9);
    area->setSelectedEntity(pc1->getId());
    EXPECT_EQ(selectedIds(), QList<qint64>{pc1->getId()});
    area->setSelectedEntity(0);
    EXPECT_TRUE(area->scene()->selectedItems().isEmpty());

    area->setSelectedEntity(pc1->getId());
    MessageCapture capture;
    // The id exists but belongs to a wire, and this method finds only the other entities. It
    // reports an error and leaves the earlier selection in place, although selectAll() does select
    // wires.
    area->setSelectedEntity(wireId);
    EXPECT_EQ(capture.texts(QtCriticalMsg),
              QStringList{QStringLiteral("Entity %1 was not found. Unable to select it.").arg(wireId)});
    EXPECT_EQ(selectedIds(), QList<qint64>{pc1->getId()});

    // Unknown ids and wires keep the selection; an empty list clears it.
    area->setSelectedEntities({wireId, 42});
    EXPECT_EQ(selectedIds(), QList<qint64>{pc1->getId()});
    QList<qint64> both{pc1->getId(), pc4->getId()};
    // The unknown 42 is dropped and the other two are still selected; one bad id does not spoil
    // the whole list.
    area->setSelectedEntities({pc4->getId(), 42, pc1->getId()});
    std::sort(both.begin(), both.end());
    EXPECT_EQ(selectedIds(), both);
    area->setSelectedEntities({});
    EXPECT_TRUE(area->scene()->selectedItems().isEmpty());

    // Far apart at a high zoom: the view zooms out until both show.
    area->setZoomValue(200);
    area->topologyView()->centerOn(area->entityGraphics().value(pc1->getId()));
    Qsv::Test::saveScreenshot(this->window.get(), QStringLiteral("commands-select-before"));
    const QRectF target = area->entityGraphics()
                              .value(pc1->getId())
                              ->sceneBoundingRect()
                              .united(area->entityGraphics().value(pc4->getId())->sceneBoundingRect());
    // Makes sure that the two entities do not both fit before the call. Otherwise the zoom checks
    // below would prove nothing.
    ASSERT_FALSE(QRectF(TopologyViewAreaTest::rectView(*area)).contains(target));
    area->setSelectedEntities({pc1->getId(), pc4->getId()});
    EXPECT_LT(area->topologyView()->currentZoomFactor(), 200);
    // The visible rectangle is grown by one unit on each side, so a rounding difference at the
    // edge does not fail the check.
    EXPECT_TRUE(QRectF(TopologyViewAreaTest::rectView(*area)).adjusted(-1, -1, 1, 1).contains(target));
    Qsv::Test::saveScreenshot(this->window.get(), QStringLiteral("commands-select-after"));

    // Lookups by position: the entity under a point, none over empty space.
    const QPointF centre = area->entityGraphics().value(pc4->getId())->sceneBoundingRect().center();
    EXPECT_EQ(area->getEntityByPosition(centre), pc4);
    // Relies on the seed's layout having nothing at this point.
    EXPECT_EQ(area->getEntityByPosition(QPointF(5, 5)), nullptr);
}

TYPED_TEST(AreaSelection, CommandsReachOnlyTheEntitiesTheyAreFor)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* started = this->entity("lab-pc1");
    GenericEntity* paused = this->entity("lab-pc2");
    GenericEntity* stopped = this->entity("lab-pc3");
    GenericEntity* sw = this->entity("lab-switch");
    ASSERT_TRUE(started && paused && stopped && sw);
    // The set-up leaves pc1 and the switch Started, pc2 Paused and pc3 Stopped. The variables are
    // named after these statuses, and some of them change again further down.
    this->select({started, paused, stopped, sw});
    area->defineSelected(QStringLiteral("node1"));
    for (GenericEntity* e : {started, paused, stopped, sw})
        ASSERT_TRUE(this->reaches(e, S::Stopped)) << e->getShortName().toStdString();
    this->select({started, paused, sw});
    area->startSelected();
    for (GenericEntity* e : {started, paused, sw})
        ASSERT_TRUE(this->reaches(e, S::Started)) << e->getShortName().toStdString();
    this->select({paused});
    area->suspendSelected();
    ASSERT_TRUE(this->reaches(paused, S::Paused));
    const QList<GenericEntity*> all{started, paused, stopped, sw};

    // Suspend and save reach only the domains, and the switch logs nothing.
    this->select({sw, started});
    long long seq = this->live->lastSeq();
    {
        MessageCapture capture;
        area->suspendSelected();
        ASSERT_TRUE(this->reaches(started, S::Paused));
        EXPECT_TRUE(capture.texts(QtWarningMsg).isEmpty()) << capture.texts(QtWarningMsg).join('\n').toStdString();
    }
    // The list covers all four entities, so a request to the switch or to an unselected domain
    // would appear here as an extra line.
    EXPECT_EQ(this->entityCalls(seq, all), QStringList{QStringLiteral("lab-pc1:suspend")});
    // Brings pc1 back to Started, which the next case needs.
    this->select({started});
    area->startSelected();
    ASSERT_TRUE(this->reaches(started, S::Started));

    // Save on the switch and two domains: the paused one is refused by its entity.
    this->select({sw, started, paused});
    seq = this->live->lastSeq();
    {
        MessageCapture capture;
        area->saveSelected();
        ASSERT_TRUE(this->reaches(started, S::Suspended));
        // A single warning is expected: the paused domain explains its refusal, the switch says
        // nothing. The log check that follows shows that the refusal happens in the client,
        // without a call to the master.
        EXPECT_EQ(capture.texts(QtWarningMsg),
                  QStringList{QStringLiteral("Aborting 'save' operation. Domain lab-pc2 (%1) is not currently started")
                                  .arg(paused->getId())});
    }
    EXPECT_EQ(this->entityCalls(seq, all), QStringList{QStringLiteral("lab-pc1:save")});
    this->select({started});
    area->startSelected();
    ASSERT_TRUE(this->reaches(started, S::Started));

    // Undefine skips the started ones, not the paused or stopped one.
    this->select({started, paused, stopped, sw});
    seq = this->live->lastSeq();
    area->undefineSelected();
    ASSERT_TRUE(this->reaches(paused, S::Undefined) && this->reaches(stopped, S::Undefined));
    QStringList undefined = this->entityCalls(seq, all);
    // The selection comes in no stable order, so neither do the requests.
    undefined.sort();
    EXPECT_EQ(undefined, QStringList({QStringLiteral("lab-pc2:undefine"), QStringLiteral("lab-pc3:undefine")}));

    // Start on what cannot start: one warning each, the others still asked.
    this->select({started, paused, stopped});
    seq = this->live->lastSeq();
    {
        MessageCapture capture;
        area->startSelected();
        // Read straight after the command without a wait: the refusals are made inside the call
        // itself. By now pc1 is Started while pc2 and pc3 are Undefined, so none of the three can
        // start.
        QStringList warnings = capture.texts(QtWarningMsg);
        warnings.sort();
        EXPECT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
        for (const QString& line : warnings)
            EXPECT_TRUE(line.startsWith(QStringLiteral("Aborting 'start' operation."))) << line.toStdString();
    }
    EXPECT_TRUE(this->entityCalls(seq, all).isEmpty());

    // Shutdown: one line per entity, whatever its status, and one request each.
    this->select({started, sw, stopped});
    seq = this->live->lastSeq();
    {
        MessageCapture capture;
        area->shutdownSelected();
        // Filtered, so that other warnings given during the shutdown do not disturb the
        // comparison.
        QStringList lines = capture.texts(QtWarningMsg).filter(QStringLiteral("shutdown : "));
        lines.sort();
        EXPECT_EQ(lines,
                  QStringList({QStringLiteral("shutdown : \"lab-pc1\""), QStringLiteral("shutdown : \"lab-pc3\""),
                               QStringLiteral("shutdown : \"lab-switch\"")}));
    }
    // Unlike start or save, shutdown is not held back by the client: the switch and the undefined
    // pc3 are asked too, which makes three requests.
    ASSERT_TRUE(waitFor([&] { return this->callsTo(seq, "shutdown").size() == 3; }));
    // The running machine has ACPI: the power-off stops it.
    EXPECT_TRUE(this->reaches(started, S::Stopped)) << "the master accepted the ACPI power-off";

    // An error of the master is reported with the entity's text.
    this->select({stopped});
    // The entity called `stopped` was undefined earlier in this test. It has to be in that status
    // here, or the client would refuse the define and the fault would never be reached.
    ASSERT_TRUE(this->reaches(stopped, S::Undefined));
    this->live->addFault(this->servant(stopped), "define", FaultKind::Fail, 1, 0, "::Qsm::EntityError");
    MessageCapture capture;
    area->defineSelected(QStringLiteral("node2"));
    const QString refused = QStringLiteral("Unable to define entity lab-pc3: ");
    ASSERT_TRUE(waitFor([&] { return !capture.texts(QtCriticalMsg).filter(refused).isEmpty(); }));
    const QStringList errors = capture.texts(QtCriticalMsg).filter(refused);
    EXPECT_TRUE(errors.first().startsWith(refused)) << errors.first().toStdString();
    // The first letter is left out so that both "Exception" and "exception" are caught; the raw
    // name of an error type must not reach the user.
    EXPECT_FALSE(errors.first().contains(QStringLiteral("xception"))) << errors.first().toStdString();
    EXPECT_EQ(stopped->getStatus(), S::Undefined);
}

TYPED_TEST(AreaSelection, AutomaticPlacementDefinesOnlyTheSelectedUndefinedEntities)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc2 = this->entity("lab-pc2");
    GenericEntity* pc3 = this->entity("lab-pc3");
    ASSERT_TRUE(pc1 && pc2 && pc3);
    // pc2 is defined beforehand, so it is a selected entity that placement has to skip. pc3 is the
    // opposite case, undefined but not selected.
    this->select({pc2});
    area->defineSelected(QStringLiteral("node2"));
    ASSERT_TRUE(this->reaches(pc2, S::Stopped));

    // The stand-in answers a node for every entity of the topology.
    this->select({pc1, pc2});
    const QList<GenericEntity*> all = this->topology->getEntities(false).values();
    long long seq = this->live->lastSeq();
    area->loadBalanceAuto(Qsm::BalancingBehavior::Packed);
    ASSERT_TRUE(this->reaches(pc1, S::Stopped));
    EXPECT_EQ(pc1->getNodeName(), QStringLiteral("node1"));
    // The absence of a call can't be waited for. One more round trip to the master comes before
    // the log is read, which gives a stray define for pc2 or pc3 time to show up.
    sync(this->other.topology(this->topology->topologyId())->getIdAsync());
    EXPECT_EQ(this->entityCalls(seq, all), QStringList{QStringLiteral("lab-pc1:define")});
    EXPECT_EQ(pc3->getStatus(), S::Undefined);

    // A failed request is told in a box that names the entity and keeps the reason, its
    // sentence the one Logs line.
    this->live->addFault("", "computeDefineInfos", FaultKind::Fail, 1, 0, "::Qsm::QsmError", "no room");
    MessageCapture capture;
    this->select({pc3});
    seq = this->live->lastSeq();
    const QString told = QStringLiteral("Could not compute where to define lab-pc3: no room.\nNothing was defined.");
    QString shown;
    // Has to be in place before the command. The text is copied while the box exists, and the
    // callback returns true only for a message box.
    TestSupport::ModalAnswer box(QStringLiteral("OK"), [&](QWidget* w) {
        auto* message = qobject_cast<QMessageBox*>(w);
        if (message)
            shown = message->text();
        return message != nullptr;
    });
    area->loadBalanceAuto(Qsm::BalancingBehavior::Spread);
    ASSERT_TRUE(waitFor([&] { return box.answered(); })) << "wait: the failure's box";
    EXPECT_EQ(shown, told);
    // The log has the same sentence as the box, and only once; a second line with the reason would
    // break the equality.
    EXPECT_EQ(capture.texts(QtCriticalMsg).filter(QStringLiteral("no room")), QStringList{told});
    EXPECT_TRUE(this->entityCalls(seq, all).isEmpty());
}

TYPED_TEST(AreaSelection, OneCommitAnswerShowsOneSuccessBox)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* immutable = this->entity("lab-pc1");
    GenericEntity* plain = this->entity("lab-pc2");
    GenericEntity* stoppedImmutable = this->entity("lab-pc3");
    ASSERT_TRUE(immutable && plain && stoppedImmutable);
    ASSERT_TRUE(this->setImmutable(immutable, true) && this->setImmutable(stoppedImmutable, true));
    // pc3 is left out here and stays undefined. The commit below thus meets three cases: started
    // and immutable, started and plain, immutable but not started.
    this->select({immutable, plain});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(immutable, S::Stopped) && this->reaches(plain, S::Stopped));
    area->startSelected();
    ASSERT_TRUE(this->reaches(immutable, S::Started) && this->reaches(plain, S::Started));
    auto* domain = qobject_cast<QsmClient::DomainEntity*>(immutable);
    int elsewhere = 0;
    // An answer still on its way when a wait below fails comes in the tear-down.
    QObject counting;
    // Counts the answers independently of the boxes; the total runs on through the whole test.
    // `counting` is declared after `elsewhere` and so is destroyed first, which cuts the
    // connection while the counter still exists.
    QObject::connect(domain, &QsmClient::DomainEntity::immutableChangesCommitted, &counting, [&] { ++elsewhere; });
    // The success box does not block the test, so it is looked up among the area's children
    // instead of being answered by a timer. Hidden ones are passed over, because a closed box may
    // remain a child for a while.
    const auto boxes = [&] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : area->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                shown << box;
        }
        return shown;
    };

    // Only the started immutable domain is asked.
    this->select({immutable, plain, stoppedImmutable});
    long long seq = this->live->lastSeq();
    area->commitImmutableChanges();
    ASSERT_TRUE(waitFor([&] { return boxes().size() == 1; }));
    EXPECT_EQ(this->callsTo(seq, "commitImmutableChanges").size(), 1);
    QMessageBox* box = boxes().first();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Success"));
    EXPECT_EQ(box->text(), QStringLiteral("The changes to lab-pc1 have been committed."));
    // Plain text makes sure that markup in an entity's name is shown as typed and not interpreted.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(elsewhere, 1);
    Qsv::Test::saveScreenshot(box, QStringLiteral("commands-commit-success"));
    box->button(QMessageBox::Ok)->click();
    // The next part counts boxes again, so the first one has to be gone before it starts.
    ASSERT_TRUE(waitFor([&] { return boxes().isEmpty(); }));

    // Two quick commits whose answers both land while the box is open: one box.
    this->live->addFault(this->servant(immutable), "commitImmutableChanges", FaultKind::Delay, 2, 300);
    seq = this->live->lastSeq();
    this->select({immutable});
    area->commitImmutableChanges();
    area->commitImmutableChanges();
    // One answer from the first part and two from here make 3.
    ASSERT_TRUE(waitFor([&] { return elsewhere == 3; })) << "the other receiver hears both answers";
    // Lets events that are already queued run, so that a second box would have appeared before the
    // count.
    QTest::qWait(0);
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_EQ(this->callsTo(seq, "commitImmutableChanges").size(), 2);
    boxes().first()->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(waitFor([&] { return boxes().isEmpty(); }));

    // A refusal shows none.
    this->live->addFault(this->servant(immutable), "commitImmutableChanges", FaultKind::Fail, 1, 0,
                         "::Qsm::EntityError");
    MessageCapture capture;
    area->commitImmutableChanges();
    ASSERT_TRUE(waitFor([&] { return !capture.texts(QtCriticalMsg).isEmpty(); }));
    // A box that should not come can't be waited for, so the event loop gets a short time in which
    // it could appear.
    QTest::qWait(50);
    EXPECT_TRUE(boxes().isEmpty());
    // Still 3: a refused commit does not emit the signal.
    EXPECT_EQ(elsewhere, 3);
}

TYPED_TEST(AreaSelection, DeletionAsksWhenStartedEntitiesAreSelectedAndRemovesWiresFirst)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc2 = this->entity("lab-pc2");
    GenericEntity* pc3 = this->entity("lab-pc3");
    ASSERT_TRUE(pc1 && pc2 && pc3);
    // pc1 and pc2 end up Started while pc3 stays Undefined; the wording of the question depends on
    // this mix.
    this->select({pc1, pc2});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(pc1, S::Stopped) && this->reaches(pc2, S::Stopped));
    area->startSelected();
    ASSERT_TRUE(this->reaches(pc1, S::Started) && this->reaches(pc2, S::Started));
    // Returns the removed ids in the order the master received them, so the position of the wire
    // can be checked.
    const auto removals = [&](long long since) {
        QList<long long> ids;
        for (const auto& call : this->callsTo(since, "removeEntity"))
            ids << longParameter(call);
        return ids;
    };

    // Nothing selected: no question, nothing sent.
    area->scene()->clearSelection();
    long long seq = this->live->lastSeq();
    // No answer is armed, so an unexpected question would hold the test here.
    area->deleteSelected();
    EXPECT_TRUE(removals(seq).isEmpty());

    // One started among three: the singular text; No sends nothing.
    struct Row
    {
        QList<GenericEntity*> selection;
        const char* text;
    };
    // The wording follows the number of started entities, not the size of the selection: the first
    // row has three items but only pc1 started, the second has two items, both started.
    const Row rows[] = {
        {{pc1, pc3, this->entity("lab-switch")}, "The selected entity is started, are you sure you want to delete it ?"},
        {{pc1, pc2}, "Some selected entities are started, are you sure you want to delete them ?"},
    };
    for (const Row& row : rows) {
        this->select(row.selection);
        BoxAnswer answer;
        // deleteSelected() returns only after the question is answered. The timer therefore has to
        // be armed first, and the recorded fields can be read right after the call.
        answer.arm(QMessageBox::No);
        seq = this->live->lastSeq();
        area->deleteSelected();
        EXPECT_EQ(answer.title, QStringLiteral("Entity deletion"));
        EXPECT_EQ(answer.text, QString::fromLatin1(row.text));
        // The Enter case below depends on this default.
        EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
        sync(this->other.topology(this->topology->topologyId())->getIdAsync());
        EXPECT_TRUE(removals(seq).isEmpty()) << row.text;
    }

    // Enter confirms: the wire goes first, then the entities (the scene reports its
    // selection in no stable order).
    // Ids are read first: the removed entities' objects go as the master's pushes arrive.
    GenericEntity* wire = this->topology->getWires().begin().value();
    const long long wireId = wire->getId();
    // Sorted, to be compared with the sorted rest of the requests. The ids are copies, so they
    // stay usable after the entities are gone.
    QList<long long> entities{pc1->getId(), pc3->getId()};
    std::sort(entities.begin(), entities.end());
    this->select({pc1, wire, pc3});
    BoxAnswer answer;
    answer.arm(QMessageBox::Yes, true);
    seq = this->live->lastSeq();
    area->deleteSelected();
    EXPECT_EQ(answer.text, QStringLiteral("The selected entity is started, are you sure you want to delete it ?"));
    ASSERT_TRUE(waitFor([&] { return removals(seq).size() == 3; }));
    QList<long long> sent = removals(seq);
    // Takes the wire off the front, which fixes its place; only the two entities that remain are
    // then compared without regard to order.
    EXPECT_EQ(sent.takeFirst(), wireId);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, entities);
    ASSERT_TRUE(waitFor([&] {
        return !this->topology->getEntityById(entities.last()) && !this->topology->getEntityById(entities.first());
    }));
}

TYPED_TEST(AreaSelection, AnEntityRemovedWhileTheQuestionIsOpenIsSkipped)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    TopologyViewArea* area = this->area;
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc2 = this->entity("lab-pc2");
    ASSERT_TRUE(pc1 && pc2);
    this->select({pc1});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(pc1, S::Stopped));
    area->startSelected();
    ASSERT_TRUE(this->reaches(pc1, S::Started));
    // Both ids are read while the objects exist, since the pointers can't be used once the
    // removals have arrived.
    const qint64 goneId = pc2->getId();
    const qint64 keptId = pc1->getId();
    // Turns null when the object is destroyed, so the test can notice the removal without touching
    // the old pointer.
    QPointer<GenericEntity> gone(pc2);

    // pc1 is started, which is what brings up the question; pc2 is not and is there only to
    // vanish.
    this->select({pc1, pc2});
    BoxAnswer answer;
    // The second client removes pc2 while the box is open; the push arrives in its loop.
    answer.onShown = [&] {
        sync(this->other.topology(this->topology->topologyId())->removeEntityAsync(goneId));
        // Waits with the box still open, so pc2 is really gone before Yes is pressed and the
        // deletion goes on.
        EXPECT_TRUE(waitFor([&] { return gone.isNull(); }));
    };
    answer.arm(QMessageBox::Yes);
    const long long seq = this->live->lastSeq();
    area->deleteSelected();
    ASSERT_TRUE(gone.isNull());
    ASSERT_TRUE(waitFor([&] { return !this->topology->getEntityById(keptId); }));
    QList<long long> ids;
    for (const auto& call : this->callsTo(seq, "removeEntity"))
        ids << longParameter(call);
    // The log holds the calls of both clients. A second goneId would mean that a request was sent
    // for an entity that no longer exists.
    EXPECT_EQ(ids, QList<long long>({goneId, keptId})) << "the other client's removal, then only ours";

    // Removal by ids: an unknown id is ignored, a listed wire goes without a question.
    const qint64 wireId = this->topology->getWires().begin().key();
    const long long later = this->live->lastSeq();
    // The wire is listed twice and 42 is unknown, yet a single request goes out. No answer is
    // armed, so a question would hold the test here.
    area->deleteItemsByIDs({wireId, 42, wireId});
    ASSERT_TRUE(waitFor([&] { return this->callsTo(later, "removeEntity").size() == 1; }));
    EXPECT_EQ(longParameter(this->callsTo(later, "removeEntity").first()), wireId);
    // An empty list sends nothing: counted from the same starting point as before, the number of
    // removals is still 1 after one more round trip.
    area->deleteItemsByIDs({});
    sync(this->other.topology(this->topology->topologyId())->getIdAsync());
    EXPECT_EQ(this->callsTo(later, "removeEntity").size(), 1);
}

} // namespace
