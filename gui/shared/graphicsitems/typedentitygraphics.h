#pragma once
// The entity items by kind: each picks its base graphic; the switch follows its type,
// the hybrid network card and the Wi-Fi access point show satellites for their MAC
// addresses and peers, and the access point offers its peers dialog.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/graphicsitems/entitygraphics.h"

#include <QMap>

namespace Qsv {

// The item class for an entry type id ("::Qsm::DomainEntry" ...); null for other ids.
const QMetaObject* entityGraphicsClass(const QString& entryTypeId);

class CORVANELGUI_EXPORT DomainEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE DomainEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                                     QGraphicsItem* parent = nullptr);

protected:
    void _initSvgFileNames() override;
};

class CORVANELGUI_EXPORT SwitchEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE SwitchEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                                     QGraphicsItem* parent = nullptr);
    void refresh() override;
    // True when `plug` is the switch's port-mirroring port.
    bool isMirroringPort(qint64 plug) const;

protected:
    void _initSvgFileNames() override;
};

class HybridNetcardEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE HybridNetcardEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene,
                                            Qsv::TopologyViewArea* area, QGraphicsItem* parent = nullptr);

protected:
    void _initSvgFileNames() override;

protected Q_SLOTS:
    void _macAddressAddedSlot(QString macAddress);
    void _macAddressRemovedSlot(QString macAddress);

private:
    void _addSatellite(const QString& address);

    QMap<QString, qint64> _satelliteIds;
};

class CORVANELGUI_EXPORT WifiAPEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE WifiAPEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                                     QGraphicsItem* parent = nullptr);
    QList<Qsv::EntityActionHandler*> customActions(bool) override;

protected:
    void _initSvgFileNames() override;

protected Q_SLOTS:
    void _displayConnectedPeersSlots();
    void _peerJoinedSlot(QString peer);
    void _peerLeftSlot(QString peer);

private:
    void _addSatellite(const QString& peer);
    void _removeSatellite(const QString& peer);

    QMap<QString, qint64> _satelliteIds;
};

// Draws topology gates.
class TopologyBridgeEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE TopologyBridgeEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene,
                                             Qsv::TopologyViewArea* area, QGraphicsItem* parent = nullptr);

protected:
    void _initSvgFileNames() override;
};

class CORVANELGUI_EXPORT DiodeEntityGraphics : public EntityGraphics
{
    Q_OBJECT
public:
    Q_INVOKABLE DiodeEntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                                    QGraphicsItem* parent = nullptr);

protected:
    void _initSvgFileNames() override;
};

} // namespace Qsv
