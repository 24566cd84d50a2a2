// The area's plugging against the live stand-in behind the real router (twice: the seed's
// ids and ids above 2^32): another client's plug and unplug events move the wire ends on
// screen; this area's completed requests move the stored end points once; the wire's
// "Unplug from" sends the request for that end only, and a refusal changes nothing.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "testsupport/messagecapture.h"

#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "rimefold/sync.h"

#include <Ice/InputStream.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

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
class AreaWiring : public Test::LiveArea<Ids>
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
}

} // namespace
