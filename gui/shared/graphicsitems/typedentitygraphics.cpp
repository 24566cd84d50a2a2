/*
 * Gives each kind of entity its own item for the topology view. A lookup turns an entry type id
 * into the meta-object of the matching item class, and each class names its base graphic by
 * overriding _initSvgFileNames. The switch picks between two graphics and checks the choice again
 * on refresh. The network card and the access point connect to their entity's signals, then add a
 * satellite for each address already known. Both keep a map from address to the id that
 * addSatellite returned, since that id is what removal needs.
 */
#include "gui/shared/graphicsitems/typedentitygraphics.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wifiapconnectedpeers/wifiapconnectedpeerswidget.h"
#include "libqsmclient/entity/hybridcard.h"
#include "libqsmclient/entity/switch.h"
#include "libqsmclient/entity/wifiap.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"

#include <QGraphicsView>
#include <QHash>

namespace Qsv {

namespace {

// The values are meta-objects rather than factory functions: the constructors are Q_INVOKABLE, so
// an item can be built from the entry in this table with QMetaObject::newInstance. A new kind of
// entity needs a row here as well as its class, or its id yields null.
const QHash<QString, const QMetaObject*>& classTable()
{
    // Built on the first call, so the table does not depend on the order in which static objects
    // of other source files are set up.
    static const QHash<QString, const QMetaObject*> table{
        {QString::fromStdString(Qsm::DomainEntry::ice_staticId()), &DomainEntityGraphics::staticMetaObject},
        {QString::fromStdString(Qsm::SwitchEntry::ice_staticId()), &SwitchEntityGraphics::staticMetaObject},
        {QString::fromStdString(Qsm::HybridNetcardEntry::ice_staticId()),
         &HybridNetcardEntityGraphics::staticMetaObject},
        {QString::fromStdString(Qsm::WifiAPEntry::ice_staticId()), &WifiAPEntityGraphics::staticMetaObject},
        {QString::fromStdString(Qsm::TopologyGateEntry::ice_staticId()),
         &TopologyBridgeEntityGraphics::staticMetaObject},
        {QString::fromStdString(Qsm::DiodeEntry::ice_staticId()), &DiodeEntityGraphics::staticMetaObject},
    };
    return table;
}

// The new satellite is a child of `parent`, which deletes it along with itself.
LibrSvgItem* makeSatellite(const QString& address, QGraphicsItem* parent)
{
    auto* item = new LibrSvgItem(GRAPHIC_COMMUNICATING, parent);
    // Addresses come from the network: shown as plain text.
    item->setToolTip(EntityGraphics::tr("MAC address: %1").arg(address.toHtmlEscaped()));
    return item;
}

} // namespace

// The whole id string must match. The id of a type derived from a listed entry gives null, not the
// item class of its base.
const QMetaObject* entityGraphicsClass(const QString& entryTypeId) { return classTable().value(entryTypeId, nullptr); }

DomainEntityGraphics::DomainEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                                           QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{}

void DomainEntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_DOMAIN); }

SwitchEntityGraphics::SwitchEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                                           QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{}

void SwitchEntityGraphics::_initSvgFileNames()
{
    // The cast gives null when the entity is no SwitchEntity; the plain switch graphic is then
    // used. Type 1 alone selects the OVS graphic.
    const auto* sw = qobject_cast<QsmClient::SwitchEntity*>(entity());
    _setSvgFileNames(sw && int(sw->type()) == 1 ? GRAPHIC_SWITCH_OVS : GRAPHIC_SWITCH);
}

void SwitchEntityGraphics::refresh()
{
    // The base refreshes first; the graphic is then replaced only if it no longer fits the type.
    EntityGraphics::refresh();
    const auto* sw = qobject_cast<QsmClient::SwitchEntity*>(entity());
    if (!sw)
        return;
    const bool ovs = int(sw->type()) == 1;
    // With the plain graphic shown and the type now 1, the test is false != true, so the names are
    // chosen again and then the current graphic is set from them. With both in agreement nothing
    // is reloaded.
    if ((_svgFileName == GRAPHIC_SWITCH_OVS) != ovs) {
        _initSvgFileNames();
        _setCurrentSvg();
    }
}

bool SwitchEntityGraphics::isMirroringPort(qint64 plug) const
{
    // WireGraphics asks this for the port label of a plugged wire. It answers false when the
    // entity is not a switch.
    const auto* sw = qobject_cast<QsmClient::SwitchEntity*>(entity());
    return sw && sw->portMirroring() == plug;
}

HybridNetcardEntityGraphics::HybridNetcardEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene,
                                                         TopologyViewArea* area, QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{
    // The signals are connected before the present addresses are read. An address that arrives by
    // both ways still gets one satellite, because _addSatellite skips those already in the map.
    if (auto* card = qobject_cast<QsmClient::HybridNetcardEntity*>(entity)) {
        connect(card, &QsmClient::HybridNetcardEntity::macAddressAdded, this,
                &HybridNetcardEntityGraphics::_macAddressAddedSlot);
        connect(card, &QsmClient::HybridNetcardEntity::macAddressRemoved, this,
                &HybridNetcardEntityGraphics::_macAddressRemovedSlot);
        for (const QString& address : card->getMacAddresses())
            _addSatellite(address);
    }
}

void HybridNetcardEntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_HYBRIDNETCARD); }

void HybridNetcardEntityGraphics::_addSatellite(const QString& address)
{
    // The satellite is created inside the test, so a repeated address allocates nothing. The
    // stored id is the handle for removing it later.
    if (!_satelliteIds.contains(address))
        _satelliteIds.insert(address, addSatellite(makeSatellite(address, this)));
}

void HybridNetcardEntityGraphics::_macAddressAddedSlot(QString macAddress) { _addSatellite(macAddress); }

void HybridNetcardEntityGraphics::_macAddressRemovedSlot(QString macAddress)
{
    // Without the test, take() on an unknown address would return 0 and pass that on as a
    // satellite id. Taking the entry out also lets the same address come back later with a new
    // satellite.
    if (_satelliteIds.contains(macAddress))
        removeSatellite(_satelliteIds.take(macAddress));
}

WifiAPEntityGraphics::WifiAPEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                                           QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{
    // Same order as for the network card: connect, then add the peers already joined, with
    // duplicates dropped by _addSatellite.
    if (auto* ap = qobject_cast<QsmClient::WifiAPEntity*>(entity)) {
        connect(ap, &QsmClient::WifiAPEntity::peerJoined, this, &WifiAPEntityGraphics::_peerJoinedSlot);
        connect(ap, &QsmClient::WifiAPEntity::peerLeft, this, &WifiAPEntityGraphics::_peerLeftSlot);
        for (const QString& peer : ap->connectedPeers())
            _addSatellite(peer);
    }
}

void WifiAPEntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_WIFIAP); }

void WifiAPEntityGraphics::_addSatellite(const QString& peer)
{
    if (!_satelliteIds.contains(peer))
        _satelliteIds.insert(peer, addSatellite(makeSatellite(peer, this)));
}

void WifiAPEntityGraphics::_removeSatellite(const QString& peer)
{
    // An unknown peer is ignored, so a second leave signal for the same one changes nothing.
    if (_satelliteIds.contains(peer))
        removeSatellite(_satelliteIds.take(peer));
}

void WifiAPEntityGraphics::_peerJoinedSlot(QString peer) { _addSatellite(peer); }

void WifiAPEntityGraphics::_peerLeftSlot(QString peer) { _removeSatellite(peer); }

QList<EntityActionHandler*> WifiAPEntityGraphics::customActions(bool stopOnly)
{
    // This item's one action stops nothing, so it is left out when the caller asks for stop
    // actions.
    if (stopOnly)
        return {};
    // One identifier for every access point, so a selection of several merges into one entry.
    const QString id = QString::fromLatin1(staticMetaObject.className()) + QChar(0);
    const QString text = tr("Display Connected Peers");
    // The handler is a child of this item and goes with it at the latest.
    auto* handler = new EntityActionHandler(id, QIcon(), text, text, QKeySequence(), this);
    connect(handler, &EntityActionHandler::actionTriggered, this, &WifiAPEntityGraphics::_displayConnectedPeersSlots);
    return {handler};
}

void WifiAPEntityGraphics::_displayConnectedPeersSlots()
{
    // The entity is looked up when the action fires, not when the menu was built.
    auto* ap = qobject_cast<QsmClient::WifiAPEntity*>(entity());
    if (!ap)
        return;
    // With no scene or no view the parent stays null and the dialog becomes a window of its own.
    QGraphicsScene* shown = scene();
    QWidget* parent = shown && !shown->views().isEmpty() ? shown->views().first() : nullptr;
    auto* dialog = new WifiAPConnectedPeersWidget(ap, parent);
    // Each trigger opens a new dialog: freed when closed rather than kept by the view.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* handler = new QsvDialogHandler(this, dialog, parent);
    // The name is read now, while the access point exists, since the message is for the time after
    // its deletion. A later rename does not reach the text.
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(ap->getShortName()));
    // Must precede show(): Qt ignores a change of modality on a visible window. show() returns at
    // once, so the dialog outlives this call.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

TopologyBridgeEntityGraphics::TopologyBridgeEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene,
                                                           TopologyViewArea* area, QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{}

void TopologyBridgeEntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_TOPOLOGY_GATE); }

DiodeEntityGraphics::DiodeEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area,
                                         QGraphicsItem* parent)
    : EntityGraphics(entity, scene, area, parent)
{}

void DiodeEntityGraphics::_initSvgFileNames() { _setSvgFileNames(GRAPHIC_DIODE); }

} // namespace Qsv
