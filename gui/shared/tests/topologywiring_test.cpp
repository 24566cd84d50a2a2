// The area's plugging against the live stand-in behind the real router (twice: the seed's
// ids and ids above 2^32): another client's plug and unplug events move the wire ends on
// screen; this area's completed requests move the stored end points once; the wire's
// "Unplug from" sends the request for that end only, and a refusal changes nothing.
#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/entityplugging/entitypluggingdialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"
#include "gui/shared/widgets/wireplugtoentity/wireplugtoentitydialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"

#include "common/slice/entries/entry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "rimefold/sync.h"

#include <Ice/InputStream.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qsv;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// The in-parameters of plugEntity and unplugEntity as the master received them.
struct WiringPlugCall
{
    long long entityId = 0;
    int entityPort = 0;
    long long wireId = 0;
    int wirePort = 0;
    bool operator==(const WiringPlugCall& o) const
    {
        return entityId == o.entityId && entityPort == o.entityPort && wireId == o.wireId && wirePort == o.wirePort;
    }
};

std::ostream& operator<<(std::ostream& os, const WiringPlugCall& c)
{
    return os << c.entityId << ":" << c.entityPort << " -> " << c.wireId << ":" << c.wirePort;
}

WiringPlugCall wiringPlugCall(const StandinControl::Call& call)
{
    WiringPlugCall decoded;
    Ice::InputStream in(call.params);
    in.startEncapsulation();
    in.read(decoded.entityId);
    in.read(decoded.entityPort);
    in.read(decoded.wireId);
    in.read(decoded.wirePort);
    in.endEncapsulation();
    return decoded;
}

template<class Ids>
class AreaWiring : public Test::LiveArea<Ids, true>
{
protected:
    // A wire of the shown topology with its to end plugged: the wire, the entity and plug
    // of that end.
    struct PluggedEnd
    {
        qint64 wireId = 0;
        qint64 entityId = 0;
        int plug = 0;
    };
    PluggedEnd pluggedToEnd() const
    {
        const auto wires = this->topology->getWires();
        for (auto it = wires.cbegin(); it != wires.cend(); ++it) {
            for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(it.key())) {
                if (link.wireEndpoint == QStringLiteral("%1:1").arg(it.key()) && !link.entityEndpoint.isEmpty())
                    return {it.key(), link.entityEndpoint.section(':', 0, 0).toLongLong(),
                            link.entityEndpoint.section(':', 1, 1).toInt()};
            }
        }
        return {};
    }
    std::vector<StandinControl::Call> callsOf(long long since, const char* operation) const
    {
        std::vector<StandinControl::Call> found;
        for (const auto& call : this->live->calls(since)) {
            if (call.operation == operation)
                found.push_back(call);
        }
        return found;
    }
    // Waits for a full round trip, so that everything sent before has been logged.
    void roundTrip() const { sync(this->other.topology(this->topology->topologyId())->getIdAsync()); }

    // An entity of the shown topology with at least `plugs` free plugs; null when none.
    QsmClient::Entity* entityWithFreePlugs(int plugs) const
    {
        for (QsmClient::GenericEntity* e : this->topology->getEntities(false)) {
            auto* candidate = qobject_cast<QsmClient::Entity*>(e);
            if (candidate && candidate->getAvailablePlugs().size() >= plugs
                && this->area->entityGraphics().value(e->getId()))
                return candidate;
        }
        return nullptr;
    }
    // Moves the entity to (x, y) through the master and waits until its item is there.
    bool placeAt(QsmClient::Entity* entity, int x, int y) const
    {
        auto layout = std::static_pointer_cast<Qsm::EntityLayout>(entity->getLayout()->ice_clone());
        layout->x = x;
        layout->y = y;
        EntityGraphics* item = this->area->entityGraphics().value(entity->getId());
        this->topology->updateEntityLayout(layout);
        return waitFor([&] { return item->scenePos() == QPointF(x, y); });
    }
    // A wire with both ends loose between these points, shown; null when it never came.
    WireGraphics* looseWire(QPoint from, QPoint to) const
    {
        QSignalSpy created(this->topology.data(), &QsmClient::Topology::wireCreated);
        auto layout = std::make_shared<Qsm::WireLayout>();
        layout->color = QStringLiteral("#000000");
        layout->fromX = from.x();
        layout->fromY = from.y();
        layout->toX = to.x();
        layout->toY = to.y();
        this->topology->addWire(layout, QString(), QString());
        if (!waitFor([&] { return created.count() == 1; }))
            return nullptr;
        const qint64 id = created.first().first().value<QsmClient::WireEntity*>()->getId();
        WireGraphics* shown = nullptr;
        waitFor([&] { return (shown = this->area->wireGraphics().value(id)) != nullptr; });
        return shown;
    }
    // Runs `emitter`, then `answer` on the dialog of type D once it shows; false when no
    // such dialog came.
    template<class D>
    bool withDialog(const std::function<void()>& emitter, const std::function<void(D*)>& answer)
    {
        bool seen = false;
        int polls = 0;
        std::function<void()> poll = [&] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                // Bounded: the slot may have opened nothing, and this frame is then gone.
                if (++polls < 150)
                    QTimer::singleShot(20, poll);
                return;
            }
            seen = true;
            answer(dialog);
        };
        QTimer::singleShot(0, poll);
        emitter();
        waitFor([&] { return seen || polls >= 150; }, 6000);
        return seen;
    }
    // Waits until the master holds that end of the wire at `point`.
    bool storedEnd(qint64 wireId, int end, QPoint point) const
    {
        const auto remote = this->other.topology(this->topology->topologyId());
        QPoint held;
        const bool there = waitFor([&] {
            const auto stored = sync(remote->getWireLayoutAsync(wireId));
            held = end == 0 ? QPoint(stored->fromX, stored->fromY) : QPoint(stored->toX, stored->toY);
            return held == point;
        });
        EXPECT_EQ(held, point) << "end " << end << " of wire " << wireId;
        return there;
    }
    static QPushButton* button(QDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
    }
};

TYPED_TEST_SUITE(AreaWiring, TopologyTestSupport::IdKinds);

// Another client's unplug detaches the end on screen and its plug attaches it again at
// the plug it names; neither moves the stored layout nor sends anything from this area.
TYPED_TEST(AreaWiring, AnotherClientsPluggingMovesTheEndsOnScreen)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto end = this->pluggedToEnd();
    ASSERT_TRUE(end.wireId);
    WireGraphics* wire = area->wireGraphics().value(end.wireId);
    EntityGraphics* entity = area->entityGraphics().value(end.entityId);
    ASSERT_TRUE(wire && entity);
    ASSERT_EQ(wire->to(), entity);
    const auto remote = this->other.topology(this->topology->topologyId());
    const long long seq = this->live->lastSeq();

    ASSERT_TRUE(sync(remote->unplugEntityAsync(end.entityId, end.plug, end.wireId, 1)));
    ASSERT_TRUE(waitFor([&] { return wire->to() == nullptr; })) << "the to end stayed attached";
    EXPECT_FALSE(entity->wires(GraphicsItem::NoDirection).contains(wire));

    // Back at another free plug of the same entity.
    const auto plugs = this->topology->getEntityById(end.entityId)->getAvailablePlugs();
    ASSERT_FALSE(plugs.isEmpty());
    const int otherPlug = static_cast<int>(plugs.lastKey());
    ASSERT_TRUE(sync(remote->plugEntityAsync(end.entityId, otherPlug, end.wireId, 1)));
    ASSERT_TRUE(waitFor([&] { return wire->to() == entity; })) << "the to end was not attached again";
    EXPECT_EQ(wire->toPlug(), otherPlug);
    EXPECT_TRUE(entity->wires(GraphicsItem::NoDirection).contains(wire));
    Qsv::Test::saveScreenshot(this->window.get(),
                              QStringLiteral("wiring-replugged-%1").arg(TypeParam::idBase ? "high" : "low"));

    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());
    EXPECT_EQ(this->callsOf(seq, "plugEntity").size(), 1u) << "only the other client plugs";
}

// "Unplug from" on the to end sends one unplugEntity for that end's link only; the push
// detaches it. A free end sends nothing; a refusal is a warning and changes nothing.
TYPED_TEST(AreaWiring, UnplugFromTheWireMenuSendsThatEndsLinkOnly)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto end = this->pluggedToEnd();
    ASSERT_TRUE(end.wireId);
    WireGraphics* wire = area->wireGraphics().value(end.wireId);
    ASSERT_TRUE(wire && wire->to());
    EntityGraphics* fromEntity = wire->from();

    // Refused: the view stays as it was.
    this->live->addFault("", "unplugEntity", FaultKind::False);
    {
        MessageCapture messages;
        const long long seq = this->live->lastSeq();
        Q_EMIT wire->unplugWireRequested(end.wireId, 1);
        const QString toSide = QStringLiteral("%1:1").arg(end.wireId);
        ASSERT_TRUE(waitFor([&] { return !messages.texts(QtWarningMsg).filter(toSide).isEmpty(); }))
            << "the refusal was not logged";
        EXPECT_EQ(this->callsOf(seq, "unplugEntity").size(), 1u);
        EXPECT_TRUE(wire->to());
        EXPECT_EQ(wire->from(), fromEntity);
    }

    const long long seq = this->live->lastSeq();
    Q_EMIT wire->unplugWireRequested(end.wireId, 1);
    ASSERT_TRUE(waitFor([&] { return wire->to() == nullptr; })) << "the to end was not unplugged";
    this->roundTrip();
    const auto sent = this->callsOf(seq, "unplugEntity");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(wiringPlugCall(sent.front()), (WiringPlugCall{end.entityId, end.plug, end.wireId, 1}));
    EXPECT_EQ(wire->from(), fromEntity) << "the other end stays";

    // The freed end again: no link, nothing sent.
    const long long again = this->live->lastSeq();
    Q_EMIT wire->unplugWireRequested(end.wireId, 1);
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(again, "unplugEntity").empty());
}

// Completions of this area's requests: a plugging moves the stored end onto the entity's
// point, an unplugging moves it 10 units beyond the side that holds it; each sends one
// updateWireLayout with every other member unchanged, and one that changes nothing sends
// nothing.
TYPED_TEST(AreaWiring, CompletedRequestsMoveTheStoredEnd)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto end = this->pluggedToEnd();
    ASSERT_TRUE(end.wireId);
    WireGraphics* wire = area->wireGraphics().value(end.wireId);
    EntityGraphics* entity = area->entityGraphics().value(end.entityId);
    ASSERT_TRUE(wire && entity);
    const auto remote = this->other.topology(this->topology->topologyId());
    const auto storedBefore = sync(remote->getWireLayoutAsync(end.wireId));
    ASSERT_TRUE(storedBefore);
    const QString entitySide = QStringLiteral("%1:%2").arg(end.entityId).arg(end.plug);
    const QString toSide = QStringLiteral("%1:1").arg(end.wireId);

    // Unplugging done: the offset follows the side that holds the wire.
    const GraphicsItem::Direction side = entity->getDirection(wire);
    ASSERT_NE(side, GraphicsItem::NoDirection);
    const QRectF bounds = entity->boundingRect();
    struct Offset
    {
        int dx;
        int dy;
    };
    const QMap<int, Offset> offsets{
        {GraphicsItem::Top, {0, int(-(bounds.height() / 2) - 10)}},
        {GraphicsItem::Bottom, {0, int(bounds.height() / 2 + 10)}},
        {GraphicsItem::Left, {int(-(bounds.width() / 2) - 10), 0}},
        {GraphicsItem::Right, {int(bounds.width() / 2 + 10), 0}},
    };
    const Offset offset = offsets.value(side);
    long long seq = this->live->lastSeq();
    TopologyViewAreaTest::unpluggingDone(*area, Qsm::TopologyLink{nullptr, entitySide, toSide});
    ASSERT_TRUE(waitFor([&] { return !this->callsOf(seq, "updateWireLayout").empty(); })) << "no layout sent";
    auto stored = sync(remote->getWireLayoutAsync(end.wireId));
    EXPECT_EQ(stored->toX, storedBefore->toX + offset.dx);
    EXPECT_EQ(stored->toY, storedBefore->toY + offset.dy);
    EXPECT_EQ(stored->fromX, storedBefore->fromX);
    EXPECT_EQ(stored->fromY, storedBefore->fromY);
    EXPECT_EQ(stored->color, storedBefore->color);
    EXPECT_EQ(stored->angleCount, storedBefore->angleCount);

    // A wire port other than 0 and 1 moves nothing, so nothing is sent.
    seq = this->live->lastSeq();
    TopologyViewAreaTest::unpluggingDone(
        *area, Qsm::TopologyLink{nullptr, entitySide, QStringLiteral("%1:2").arg(end.wireId)});
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());

    // Plugging done on the from end: it takes the entity's point, sent once.
    seq = this->live->lastSeq();
    const auto place = entity->layout();
    TopologyViewAreaTest::pluggingDone(*area,
                                       Qsm::TopologyLink{nullptr, entitySide, QStringLiteral("%1:0").arg(end.wireId)});
    ASSERT_TRUE(waitFor([&] { return !this->callsOf(seq, "updateWireLayout").empty(); })) << "no layout sent";
    this->roundTrip();
    EXPECT_EQ(this->callsOf(seq, "updateWireLayout").size(), 1u);
    stored = sync(remote->getWireLayoutAsync(end.wireId));
    EXPECT_EQ(stored->fromX, place->x);
    EXPECT_EQ(stored->fromY, place->y);

    // Entities or wires this area does not show: nothing happens.
    seq = this->live->lastSeq();
    TopologyViewAreaTest::pluggingDone(*area, Qsm::TopologyLink{nullptr, QStringLiteral("999:0"), toSide});
    TopologyViewAreaTest::unpluggingDone(*area, Qsm::TopologyLink{nullptr, entitySide, QStringLiteral("999:1")});
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());
}

// "Add to catalog" twice: each time the dialog names a template copy under a UUID of its
// own, and the catalog gets it; the wire's own entry keeps its UUID. Cancel adds nothing.
TYPED_TEST(AreaWiring, AddingAWireToTheCatalogMakesTemplateCopies)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const auto end = this->pluggedToEnd();
    ASSERT_TRUE(end.wireId);
    WireGraphics* wire = area->wireGraphics().value(end.wireId);
    ASSERT_TRUE(wire);
    QsmClient::EntityEntry* own = this->topology->getWireById(end.wireId)->getEntry();
    ASSERT_TRUE(own);
    const QUuid ownUuid = own->getUUID();
    QsmClient::EntityEntryCatalog* catalog = QsmClient::Session::instance()->entityEntryCatalog();
    const auto named = [&](const QString& name) -> QsmClient::EntityEntry* {
        for (QsmClient::EntityEntry* entry : catalog->findChildren<QsmClient::EntityEntry*>()) {
            if (entry->getShortName() == name)
                return entry;
        }
        return nullptr;
    };
    // Types `name` into the dialog once it shows and presses OK, or Cancel without a name.
    QStringList storages;
    const auto answer = [&](const QString& name, const QString& screenshot) {
        bool seen = false;
        int attempts = 0;
        std::function<void()> poll = [&] {
            auto* dialog = qobject_cast<WireAddToCatalogDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                // Bounded: the slot may have opened nothing, and this frame is then gone.
                if (++attempts < 50)
                    QTimer::singleShot(20, poll);
                return;
            }
            seen = true;
            auto* path = dialog->findChild<QComboBox*>(QStringLiteral("cbPath"));
            storages.clear();
            for (int i = 0; i < path->count(); ++i)
                storages << path->itemText(i);
            if (!screenshot.isEmpty())
                Qsv::Test::saveScreenshot(dialog, screenshot);
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (name.isEmpty()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name);
            buttons->button(QDialogButtonBox::Ok)->click();
        };
        QTimer::singleShot(0, poll);
        Q_EMIT wire->addToCatalogRequested(end.wireId);
        // Lets a poll still scheduled run out before this frame goes.
        waitFor([&] { return seen || attempts >= 50; }, 5000);
        return seen;
    };

    const long long seq = this->live->lastSeq();
    ASSERT_TRUE(answer(QString(), QString())) << "no dialog";
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "addEntry").empty()) << "cancelled";

    const QString high = TypeParam::idBase ? QStringLiteral("high") : QStringLiteral("low");
    ASSERT_TRUE(answer(QStringLiteral("wire-copy-one"), QStringLiteral("wiring-add-to-catalog-%1").arg(high)));
    ASSERT_TRUE(answer(QStringLiteral("wire-copy-two"), QString()));
    ASSERT_TRUE(waitFor([&] {
        return named(QStringLiteral("wire-copy-one")) && named(QStringLiteral("wire-copy-two"));
    })) << "the copies never reached the catalog";
    EXPECT_EQ(this->callsOf(seq, "addEntry").size(), 2u);
    QsmClient::EntityEntry* one = named(QStringLiteral("wire-copy-one"));
    QsmClient::EntityEntry* two = named(QStringLiteral("wire-copy-two"));
    EXPECT_TRUE(one->getTemplate());
    EXPECT_TRUE(two->getTemplate());
    EXPECT_TRUE(qobject_cast<QsmClient::WireEntry*>(one));
    EXPECT_NE(one->getUUID(), two->getUUID());
    EXPECT_NE(one->getUUID(), ownUuid);
    EXPECT_EQ(this->topology->getWireById(end.wireId)->getEntry()->getUUID(), ownUuid);
    EXPECT_FALSE(this->topology->getWireById(end.wireId)->getEntry()->getTemplate());
    // The session's storage is offered, and the copies go to its root.
    const QStringList offered = QsmClient::Session::instance()->entityCatalogStorageMap().values();
    ASSERT_FALSE(offered.isEmpty()) << "the stand-in has no entity storage";
    EXPECT_EQ(storages, offered);
    QStringList sentPaths;
    for (const auto& call : this->callsOf(seq, "addEntry")) {
        Ice::InputStream in(this->live->control()->ice_getCommunicator(), call.params);
        in.startEncapsulation();
        std::shared_ptr<Qsm::Entry> sent;
        in.read(sent);
        in.readPendingValues();
        in.endEncapsulation();
        ASSERT_TRUE(sent) << "an addEntry without an entry";
        sentPaths << sent->path;
    }
    const QString root = offered.first() + QLatin1Char(':');
    EXPECT_EQ(sentPaths, (QStringList{root, root}));
}

// The wire removed by the other client while "Add wire to catalog" is open: OK says so and
// adds nothing, Cancel adds nothing, and neither touches the gone wire's memory.
TYPED_TEST(AreaWiring, AWireRemovedWhileItsAddToCatalogDialogIsOpenAddsNothing)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        qint64 wireId = 0;
        const auto wires = this->topology->getWires();
        for (auto it = wires.cbegin(); it != wires.cend() && !wireId; ++it) {
            if (qobject_cast<QsmClient::WireEntry*>(it.value()->getEntry()) && area->wireGraphics().value(it.key()))
                wireId = it.key();
        }
        ASSERT_TRUE(wireId) << "no wire with an entry left";
        // The context menu's "Add to catalog", as the view builds it.
        QPointer<QAction> action;
        for (EntityActionDispatcher* merged :
             EntityActionDispatcher::parseHandlerList({area->wireGraphics().value(wireId)->customActions(false)})) {
            if (merged->identifier().endsWith(QStringLiteral("5")) && !action)
                action = merged->action(false);
            else
                delete merged;
        }
        ASSERT_TRUE(action);
        ASSERT_EQ(action->text(), QStringLiteral("Add to catalog"));
        // The boxes that follow the dialog, read and closed.
        QStringList boxes;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->accept();
            }
        });
        closer.start(10);
        const long long seq = this->live->lastSeq();
        bool removed = false;
        ASSERT_TRUE(this->template withDialog<WireAddToCatalogDialog>(
            [&] { ASSERT_TRUE(Qsv::Test::triggerAsUser(action)); },
            [&](WireAddToCatalogDialog* dialog) {
                sync(this->other.topology(this->topology->topologyId())->removeEntityAsync(wireId));
                removed = waitFor([&] {
                    return !area->wireGraphics().contains(wireId) && !this->topology->getWires().contains(wireId);
                });
                dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("gone-wire-copy"));
                this->button(dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            }));
        ASSERT_TRUE(removed) << "wait: the removed wire's item going";
        if (ok) {
            EXPECT_TRUE(waitFor([&] { return !boxes.isEmpty(); })) << "wait: the box saying nothing was added";
            EXPECT_EQ(boxes,
                      QStringList{QStringLiteral("Add wire to catalog: The wire was not added to the catalog: it "
                                                 "was removed from the topology while its dialog was open.")});
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        }
        this->roundTrip();
        EXPECT_TRUE(this->callsOf(seq, "addEntry").empty());
        delete action.data();
    }
}

// An entity dragged in the view onto loose ends: the dialog shows the spot at 200 x 200
// with each wire in a hue of its own (stepped by 181 from the achromatic background for
// two wires) and proposes the free plugs in order; OK sends one plugEntity per wire in
// ascending wire id, the pushes attach the ends, and the wires get their colours back.
TYPED_TEST(AreaWiring, LooseEndsUnderADraggedEntityArePluggedThroughTheDialog)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::Entity* entity = this->entityWithFreePlugs(2);
    ASSERT_TRUE(entity) << "no entity with two free plugs";
    ASSERT_TRUE(this->placeAt(entity, 300, 300));
    EntityGraphics* item = area->entityGraphics().value(entity->getId());
    const QPointF half = item->boundingRect().center();
    const QPoint start = (item->scenePos() + half).toPoint();
    // Where the entity's centre lands: one wire's to end and the other's from end there.
    const QPoint target = start + QPoint(200, 0);
    WireGraphics* toOn = this->looseWire(QPoint(40, 40), target + QPoint(8, -12));
    WireGraphics* fromOn = this->looseWire(target + QPoint(-8, 12), QPoint(40, 700));
    ASSERT_TRUE(toOn && fromOn);
    const QList<qint64> ascending = toOn->getEntityID() < fromOn->getEntityID()
        ? QList<qint64>{toOn->getEntityID(), fromOn->getEntityID()}
        : QList<qint64>{fromOn->getEntityID(), toOn->getEntityID()};
    const QList<int> plugs = entity->getAvailablePlugs().keys();
    ASSERT_EQ(QColor(this->topology->layout().options.backgroundColor).hue(), -1) << "the seed's background";
    const QStringList temporary{QColor::fromHsv(180, 100, 100).name(), QColor::fromHsv(1, 100, 100).name()};
    TopologyView* view = area->topologyView();
    view->ensureVisible(QRectF(start, target).adjusted(-80, -80, 80, 80));
    const auto drag = [&] {
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->mapFromScene(start));
        for (int step = 1; step <= 4; ++step) {
            const QPoint p = view->mapFromScene(QPointF(start + (target - start) * step / 4));
            QMouseEvent move(QEvent::MouseMove, p, view->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(view->viewport(), &move);
        }
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->mapFromScene(target));
    };

    struct Seen
    {
        QString title;
        QSize picture;
        QList<qint64> rowWires;
        QList<int> proposed;
        QStringList swatches;
        QStringList drawn;
        QColor frame;
        bool rowsScroll = true;
    } seen;
    const long long seq = this->live->lastSeq();
    ASSERT_TRUE(this->template withDialog<EntityPluggingDialog>(drag, [&](EntityPluggingDialog* dialog) {
        seen.title = dialog->windowTitle();
        const QPixmap picture = dialog->findChild<QLabel*>(QStringLiteral("screenshotLabel"))->pixmap(Qt::ReturnByValue);
        seen.picture = picture.size();
        for (EntityPluggingWidget* row : dialog->rows()) {
            seen.rowWires << row->wireId();
            seen.proposed << row->selectedPlugId();
            const QImage swatch
                = row->findChild<QLabel*>(QStringLiteral("colorLabel"))->pixmap(Qt::ReturnByValue).toImage();
            seen.swatches << swatch.pixelColor(10, 10).name();
            seen.frame = swatch.pixelColor(0, 0);
            seen.drawn << area->wireGraphics().value(row->wireId())->color();
        }
        auto* scroll = dialog->findChild<QScrollArea*>();
        // The scroll area settles its bars once the shown rows have their final sizes.
        seen.rowsScroll = !scroll || !waitFor([&] { return !scroll->verticalScrollBar()->isVisible(); }, 2000);
        Qsv::Test::saveScreenshot(dialog, QStringLiteral("plug-an-entity-%1").arg(TypeParam::idBase ? "high" : "low"));
        this->button(dialog, QDialogButtonBox::Ok)->click();
    })) << "no plugging dialog";
    EXPECT_EQ(seen.title, QStringLiteral("Plug an entity"));
    EXPECT_EQ(seen.picture, QSize(200, 200));
    EXPECT_EQ(seen.rowWires, ascending);
    EXPECT_EQ(seen.proposed, (QList<int>{plugs.at(0), plugs.at(1)}));
    EXPECT_EQ(seen.swatches, temporary);
    EXPECT_EQ(seen.drawn, temporary) << "the wires are drawn in the rows' colours";
    EXPECT_EQ(seen.frame, QColor(Qt::white));
    EXPECT_FALSE(seen.rowsScroll) << "two rows need no scroll bar";

    ASSERT_TRUE(waitFor([&] { return toOn->to() == item && fromOn->from() == item; })) << "the ends were not plugged";
    const auto sent = this->callsOf(seq, "plugEntity");
    ASSERT_EQ(sent.size(), 2u);
    const auto port = [&](qint64 wire) { return wire == toOn->getEntityID() ? 1 : 0; };
    // Sent in ascending wire id: the master takes this connection's calls one at a time,
    // so its log keeps the sending order.
    const std::vector<WiringPlugCall> plugged{wiringPlugCall(sent.at(0)), wiringPlugCall(sent.at(1))};
    EXPECT_EQ(plugged.at(0), (WiringPlugCall{entity->getId(), plugs.at(0), ascending.at(0), port(ascending.at(0))}));
    EXPECT_EQ(plugged.at(1), (WiringPlugCall{entity->getId(), plugs.at(1), ascending.at(1), port(ascending.at(1))}));
    EXPECT_EQ(toOn->color(), QStringLiteral("#000000"));
    EXPECT_EQ(fromOn->color(), QStringLiteral("#000000"));
}

// Escape only gives the wires their colours back. Cancel moves the loose ends 10 units
// beyond the entity's box on their side. A plug chosen twice is refused with the "Error"
// box and the ends move off too. A refused plugEntity is a warning and attaches nothing.
// The entity removed while the dialog is open closes it with a warning, sending nothing.
TYPED_TEST(AreaWiring, ACancelledPluggingDialogMovesTheLooseEndsOffTheEntity)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::Entity* entity = this->entityWithFreePlugs(2);
    ASSERT_TRUE(entity);
    ASSERT_TRUE(this->placeAt(entity, 100, 100));
    EntityGraphics* item = area->entityGraphics().value(entity->getId());
    // The box holds the picture and its labels; the ends go to x 90 or beyond its right
    // side, y 90 or below it.
    const QSizeF box = item->boundingRect().size();
    const QPoint centrePoint = QPointF(100 + box.width() / 2, 100 + box.height() / 2).toPoint();
    const int beyondRight = int(100 + box.width() + 10.0);
    const int below = int(100 + box.height() + 10.0);
    // Right of the centre and above it; on the centre, which counts as right and below.
    WireGraphics* right = this->looseWire(QPoint(600, 40), centrePoint + QPoint(8, -12));
    WireGraphics* centre = this->looseWire(centrePoint, QPoint(600, 600));
    ASSERT_TRUE(right && centre);
    const auto answer = [&](const std::function<void(EntityPluggingDialog*)>& how) {
        return this->template withDialog<EntityPluggingDialog>(
            [&] { Q_EMIT area->topologyView()->wirePluggingRequested(entity->getId()); }, how);
    };

    long long seq = this->live->lastSeq();
    QString drawn;
    ASSERT_TRUE(answer([&](EntityPluggingDialog* dialog) {
        drawn = right->color();
        QTest::keyClick(dialog, Qt::Key_Escape);
    }));
    EXPECT_NE(drawn, QStringLiteral("#000000"));
    EXPECT_EQ(right->color(), QStringLiteral("#000000"));
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty()) << "Escape moves nothing";
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());

    ASSERT_TRUE(answer([&](EntityPluggingDialog* dialog) { this->button(dialog, QDialogButtonBox::Cancel)->click(); }));
    EXPECT_TRUE(this->storedEnd(right->getEntityID(), 1, QPoint(beyondRight, 90)));
    EXPECT_TRUE(this->storedEnd(right->getEntityID(), 0, QPoint(600, 40)));
    EXPECT_TRUE(this->storedEnd(centre->getEntityID(), 0, QPoint(beyondRight, below)));
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());

    // Two wires on one plug.
    WireGraphics* first = this->looseWire(QPoint(600, 300), QPoint(110, 110));
    WireGraphics* second = this->looseWire(QPoint(600, 400), centrePoint + QPoint(10, 10));
    ASSERT_TRUE(first && second);
    QString boxTitle;
    QString boxText;
    seq = this->live->lastSeq();
    ASSERT_TRUE(answer([&](EntityPluggingDialog* dialog) {
        for (EntityPluggingWidget* row : dialog->rows())
            row->setCurrentIndex(0);
        auto polls = std::make_shared<int>(0);
        std::function<void()> answerBox = [&, polls] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (++*polls < 150)
                    QTimer::singleShot(20, answerBox);
                return;
            }
            boxTitle = box->windowTitle();
            boxText = box->text();
            box->accept();
        };
        QTimer::singleShot(0, answerBox);
        this->button(dialog, QDialogButtonBox::Ok)->click();
    }));
    // What is wrong, what was not done, what to do.
    EXPECT_EQ(boxTitle, QStringLiteral("Plugging not done"));
    EXPECT_EQ(boxText,
              QStringLiteral("Two rows use the same plug: nothing was plugged. Choose a plug of its own for each."));
    EXPECT_TRUE(this->storedEnd(first->getEntityID(), 1, QPoint(90, 90))) << "refused: moved off";
    EXPECT_TRUE(this->storedEnd(second->getEntityID(), 1, QPoint(beyondRight, below)));
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());

    // Refused by the master: a warning, and the end stays loose where it lies.
    WireGraphics* refused = this->looseWire(QPoint(600, 500), centrePoint);
    ASSERT_TRUE(refused);
    this->live->addFault("", "plugEntity", FaultKind::False);
    MessageCapture messages;
    seq = this->live->lastSeq();
    ASSERT_TRUE(answer([&](EntityPluggingDialog* dialog) { this->button(dialog, QDialogButtonBox::Ok)->click(); }));
    const QString wireSide = QStringLiteral("%1:1").arg(refused->getEntityID());
    ASSERT_TRUE(waitFor([&] { return !messages.texts(QtWarningMsg).filter(wireSide).isEmpty(); }))
        << "the refusal was not logged";
    this->roundTrip();
    EXPECT_EQ(this->callsOf(seq, "plugEntity").size(), 1u);
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());
    EXPECT_EQ(refused->to(), nullptr);
    EXPECT_EQ(refused->toPoint(), QPointF(centrePoint));

    // The entity removed by the other client while the dialog is open: a warning, the
    // dialog closes, the loose end keeps its colour and stays, and nothing is sent.
    this->live->resetFaults();
    const qint64 entityId = entity->getId();
    const QString entityName = entity->getShortName();
    const QString ownColor = refused->color();
    Test::DialogEndWatch watch;
    seq = this->live->lastSeq();
    ASSERT_TRUE(answer([&](EntityPluggingDialog* dialog) {
        watch.follow(dialog);
        this->other.topology(this->topology->topologyId())->removeEntityAsync(entityId);
    }));
    ASSERT_TRUE(waitFor([&] { return watch.ended(); })) << "wait: the dialog's end";
    EXPECT_TRUE(watch.closed()) << "the removal did not close the dialog";
    EXPECT_EQ(watch.boxTexts(), QStringList{QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(entityName)});
    EXPECT_FALSE(area->entityGraphics().value(entityId));
    EXPECT_EQ(refused->color(), ownColor);
    EXPECT_EQ(refused->toPoint(), QPointF(centrePoint));
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());
}

// A wire removed by the other client while "Plug an entity" is open is passed over on
// Cancel: the other loose end still moves off the entity, and nothing is sent for the
// removed one.
TYPED_TEST(AreaWiring, AWireRemovedDuringThePluggingDialogIsSkippedOnCancel)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::Entity* entity = this->entityWithFreePlugs(2);
    ASSERT_TRUE(entity);
    ASSERT_TRUE(this->placeAt(entity, 100, 100));
    const QSizeF box = area->entityGraphics().value(entity->getId())->boundingRect().size();
    const QPoint centrePoint = QPointF(100 + box.width() / 2, 100 + box.height() / 2).toPoint();
    // Both on the centre: the kept one ends beyond the box's right side and below it.
    WireGraphics* gone = this->looseWire(QPoint(600, 40), centrePoint);
    WireGraphics* kept = this->looseWire(QPoint(600, 600), centrePoint);
    ASSERT_TRUE(gone && kept);
    const qint64 goneId = gone->getEntityID();
    const qint64 keptId = kept->getEntityID();
    const long long seq = this->live->lastSeq();
    bool removed = false;
    ASSERT_TRUE(this->template withDialog<EntityPluggingDialog>(
        [&] { Q_EMIT area->topologyView()->wirePluggingRequested(entity->getId()); },
        [&](EntityPluggingDialog* dialog) {
            ASSERT_EQ(dialog->rows().size(), 2);
            sync(this->other.topology(this->topology->topologyId())->removeEntityAsync(goneId));
            removed = waitFor([&] { return !area->wireGraphics().contains(goneId); });
            this->button(dialog, QDialogButtonBox::Cancel)->click();
        }));
    ASSERT_TRUE(removed) << "wait: the removed wire's item going";
    EXPECT_TRUE(this->storedEnd(keptId, 1, QPoint(int(100 + box.width() + 10.0), int(100 + box.height() + 10.0))));
    this->roundTrip();
    const auto moves = this->callsOf(seq, "updateWireLayout");
    ASSERT_EQ(moves.size(), 1u) << "only the kept wire moves";
    EXPECT_EQ(area->wireGraphics().value(keptId)->toPoint(),
              QPointF(int(100 + box.width() + 10.0), int(100 + box.height() + 10.0)));
}

// A plug id beyond the master's int is never sent truncated: a plug that the master
// lists so is not plugged from "Plug an entity", and a link it pushes on one is not
// unplugged; each is a critical line, and nothing is sent.
TYPED_TEST(AreaWiring, PlugIdsOutsideTheIntRangeAreRefused)
{
    constexpr Ice::Long tooLarge = 4294967297; // 2^32 + 1
    // Every entity of the topology loads that one plug.
    this->listPlugsAs({{tooLarge, QStringLiteral("eth-far")}});
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    this->live->resetFaults();
    QsmClient::Entity* entity = this->entityWithFreePlugs(1);
    ASSERT_TRUE(entity);
    ASSERT_TRUE(this->placeAt(entity, 100, 100));
    const QSizeF box = area->entityGraphics().value(entity->getId())->boundingRect().size();
    const QPoint centrePoint = QPointF(100 + box.width() / 2, 100 + box.height() / 2).toPoint();
    {
        SCOPED_TRACE("plugging");
        WireGraphics* loose = this->looseWire(QPoint(600, 40), centrePoint);
        ASSERT_TRUE(loose);
        MessageCapture messages;
        const long long seq = this->live->lastSeq();
        ASSERT_TRUE(this->template withDialog<EntityPluggingDialog>(
            [&] { Q_EMIT area->topologyView()->wirePluggingRequested(entity->getId()); },
            [&](EntityPluggingDialog* dialog) { this->button(dialog, QDialogButtonBox::Ok)->click(); }));
        EXPECT_EQ(messages.texts(QtCriticalMsg),
                  QStringList{QStringLiteral("Plug %1 of entity %2 is out of range; wire %3 is not plugged")
                                  .arg(tooLarge)
                                  .arg(entity->getId())
                                  .arg(loose->getEntityID())});
        this->roundTrip();
        EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());
        EXPECT_EQ(loose->to(), nullptr);
    }
    {
        SCOPED_TRACE("unplugging");
        WireGraphics* wire = this->looseWire(QPoint(600, 300), QPoint(700, 300));
        ASSERT_TRUE(wire);
        const qint64 wireId = wire->getEntityID();
        const QString entitySide = QStringLiteral("%1:%2").arg(entity->getId()).arg(tooLarge);
        CatalogTest::pushSignal(*this->live, "topology-" + std::to_string(this->topology->topologyId()),
                                "entityPlugged", QStringLiteral("%1:1").arg(wireId), entitySide);
        const auto linked = [&] {
            for (const Qsm::TopologyLink& link : this->topology->getLinksByWireId(wireId))
                if (link.entityEndpoint == entitySide)
                    return true;
            return false;
        };
        ASSERT_TRUE(waitFor(linked)) << "wait: the pushed link";
        MessageCapture messages;
        const long long seq = this->live->lastSeq();
        Q_EMIT wire->unplugWireRequested(wireId, 1);
        EXPECT_EQ(messages.texts(QtCriticalMsg),
                  QStringList{QStringLiteral("Plug %1 of entity %2 is out of range; wire %3 is not unplugged")
                                  .arg(tooLarge)
                                  .arg(entity->getId())
                                  .arg(wireId)});
        this->roundTrip();
        EXPECT_TRUE(this->callsOf(seq, "unplugEntity").empty());
        EXPECT_TRUE(linked());
    }
}

// A loose end released on an entity: "Wire plugging" names the entity and lists its free
// plugs in order, the lowest current. Cancel pulls the end back out along the wire, just
// beyond the box; Escape leaves it; OK plugs the chosen plug; the wire going while the
// dialog is open closes it with a warning and sends nothing.
TYPED_TEST(AreaWiring, ALooseEndReleasedOnAnEntityIsPluggedAtTheChosenPlug)
{
    TopologyViewArea* area = this->showLoaded(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    QsmClient::Entity* entity = this->entityWithFreePlugs(2);
    ASSERT_TRUE(entity);
    ASSERT_TRUE(this->placeAt(entity, 400, 300));
    EntityGraphics* item = area->entityGraphics().value(entity->getId());
    const QRectF bounds = item->boundingRect();
    const QPointF c = item->scenePos() + bounds.center();
    const int r = int(std::max(bounds.width(), bounds.height()) + 5.0);
    WireGraphics* wire = this->looseWire(QPoint(int(c.x()) - 200, int(c.y())), c.toPoint());
    ASSERT_TRUE(wire);
    const qint64 wireId = wire->getEntityID();
    const QList<int> plugs = entity->getAvailablePlugs().keys();
    const auto remote = this->other.topology(this->topology->topologyId());
    ASSERT_GE(plugs.size(), 2);
    const auto request = [&] { Q_EMIT wire->plugWireToEntityRequested(wireId, 1, entity->getId()); };

    QList<int> listed;
    int current = -1;
    QString name;
    QString title;
    long long seq = this->live->lastSeq();
    ASSERT_TRUE(this->template withDialog<WirePlugToEntityDialog>(request, [&](WirePlugToEntityDialog* dialog) {
        title = dialog->windowTitle();
        name = dialog->findChild<QLabel*>(QStringLiteral("entityNameLabel"))->text();
        auto* box = dialog->findChild<QComboBox*>(QStringLiteral("entityPlugComboBox"));
        for (int i = 0; i < box->count(); ++i)
            listed << box->itemData(i).toInt();
        current = box->currentData().toInt();
        Qsv::Test::saveScreenshot(dialog, QStringLiteral("wire-plugging-%1").arg(TypeParam::idBase ? "high" : "low"));
        this->button(dialog, QDialogButtonBox::Cancel)->click();
    }));
    EXPECT_EQ(title, QStringLiteral("Wire plugging"));
    EXPECT_EQ(name, entity->getShortName());
    EXPECT_EQ(listed, plugs);
    EXPECT_EQ(current, plugs.first());
    EXPECT_TRUE(this->storedEnd(wireId, 1, QPoint(int(c.x()) - r, int(c.y())))) << "not pulled back";
    EXPECT_TRUE(this->storedEnd(wireId, 0, QPoint(int(c.x()) - 200, int(c.y()))));

    seq = this->live->lastSeq();
    ASSERT_TRUE(this->template withDialog<WirePlugToEntityDialog>(
        request, [&](WirePlugToEntityDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }));
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "updateWireLayout").empty());
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());

    ASSERT_TRUE(this->template withDialog<WirePlugToEntityDialog>(request, [&](WirePlugToEntityDialog* dialog) {
        auto* box = dialog->findChild<QComboBox*>(QStringLiteral("entityPlugComboBox"));
        box->setCurrentIndex(box->count() - 1);
        this->button(dialog, QDialogButtonBox::Ok)->click();
    }));
    ASSERT_TRUE(waitFor([&] { return wire->to() == item; })) << "not plugged";
    auto sent = this->callsOf(seq, "plugEntity");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(wiringPlugCall(sent.front()), (WiringPlugCall{entity->getId(), plugs.last(), wireId, 1}));

    // Another loose wire removed by the other client while its dialog is open.
    WireGraphics* doomed = this->looseWire(QPoint(20, 20), c.toPoint());
    ASSERT_TRUE(doomed);
    const qint64 doomedId = doomed->getEntityID();
    const QString doomedName = this->topology->getWireById(doomedId)->getShortName();
    Test::DialogEndWatch watch;
    seq = this->live->lastSeq();
    ASSERT_TRUE(this->template withDialog<WirePlugToEntityDialog>(
        [&] { Q_EMIT doomed->plugWireToEntityRequested(doomedId, 1, entity->getId()); },
        [&](WirePlugToEntityDialog* dialog) {
            watch.follow(dialog);
            remote->removeEntityAsync(doomedId);
        }));
    ASSERT_TRUE(waitFor([&] { return watch.ended(); })) << "wait: the dialog's end";
    EXPECT_TRUE(watch.closed()) << "the removal did not close the dialog";
    EXPECT_EQ(watch.boxTexts(), QStringList{QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(doomedName)});
    this->roundTrip();
    EXPECT_TRUE(this->callsOf(seq, "plugEntity").empty());
}

} // namespace
