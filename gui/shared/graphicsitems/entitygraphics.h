#pragma once
// The item of one entity (wires aside) in a topology view: its picture, run-state
// picture, node name, label block and satellites, its position kept in step with the
// entity's layout record, and the wires attached on each of its sides.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/graphicsitems/graphicsitem.h"

#include <QColor>
#include <QGraphicsRectItem>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <memory>

class QGraphicsTextItem;

namespace Qsm {
class EntityLayout;
} // namespace Qsm

namespace QsmClient {
class Entity;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class EntityInfosGraphics;
class LibrSvgItem;
class LibrSvgRenderer;
class TopologyScene;
class TopologyViewArea;
class WireGraphics;

// Made by create() (the class follows the entity's kind); deletes itself when its entity
// goes. Positions pushed by the master move it silently; positions the user gives it are
// announced through layoutChanged by checkIsLayoutChanged (on mouse release). GUI thread.
class CORVANELGUI_EXPORT EntityGraphics
    : public GraphicsItem
    , public QGraphicsRectItem
{
    Q_OBJECT
public:
    using LayoutPtr = std::shared_ptr<Qsm::EntityLayout>;
    enum Highlighted { NoHighlight = 0, PlugAvailable = 1, NoPlugAvailable = 3 };

    // The item for the entity's kind, initialised and in `scene`; null for a null entity or
    // a kind without item.
    static EntityGraphics* create(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                                  QGraphicsItem* parent = nullptr);
    Q_INVOKABLE EntityGraphics(QsmClient::Entity* entity, Qsv::TopologyScene* scene, Qsv::TopologyViewArea* area,
                               QGraphicsItem* parent = nullptr);
    ~EntityGraphics() override;

    void refresh() override;
    qint64 getEntityID() const override;
    void initGraphics() override;
    QList<Qsv::EntityActionHandler*> customActions(bool) override { return {}; }
    void displayProperties(QWidget* parent) override;

    QsmClient::Entity* entity() const { return _entity; }
    Qsv::TopologyViewArea* viewArea() const { return _viewArea; }
    // A new record: the entity's label fields and id with this item's position (truncated).
    LayoutPtr layout() const;
    // Moves the item to a pushed record of this entity (ids compared in their 32-bit form);
    // nothing is sent back.
    void updateLayout(LayoutPtr layout);
    // Announces the position when it differs from the one last recorded or announced.
    // True when the layout changed and was announced.
    bool checkIsLayoutChanged();

    // `position` clamped so that `itemRect` stays in the scene rectangle.
    static QPointF validateItemPosition(QPointF position, const QRectF& itemRect, QGraphicsScene* scene);
    // The position the item takes when moved to `proposed` (snapping, then clamping).
    QPointF snappedPosition(QPointF proposed) const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Wires by side; NoDirection gives those of every side.
    QList<Qsv::WireGraphics*> wires(Direction direction);
    void addWire(Qsv::WireGraphics* wire, Direction direction);
    void removeWire(Qsv::WireGraphics* wire);
    bool setWireDirection(Qsv::WireGraphics* wire, Direction newDirection);
    Direction getDirection(Qsv::WireGraphics* wire) const;
    void redrawWires(Direction direction, Qsv::WireGraphics* except = nullptr);
    void updateWires();

    bool handleTemporaryWires(qint64 wireId);
    // The entity has at least one free plug.
    bool hasAvailablePlug() const;
    void setIsHighlighted(Highlighted highlighted) { _highlighted = highlighted; }
    Highlighted highlighted() const { return _highlighted; }

    // Free wire ends under this item while it is dragged grow their marker; on release
    // the first one is plugged (when the entity has a free plug).
    void handleNearWire(bool mouseReleased);

    LibrSvgItem* svgItem() const { return _svgItem; }
    QGraphicsItem* statusItem() const { return _statusItem; }
    QGraphicsTextItem* nodeNameItem() const { return _nodeNameItem; }
    EntityInfosGraphics* infos() const { return _infos; }
    QColor labelColor() const { return _labelColor; }
    QString currentSvgFileName() const { return _currentSvgFileName; }
    QMap<qint64, LibrSvgItem*> satellites() const { return _satellites; }

    void startEditShortname();
    void updateColorLabels();
    void applyLabelVisibility();
    void showUsbIcon(bool show);
    void clearSatellites();

public Q_SLOTS:
    void setLabelsDisplayedByDefault(bool labelsDisplayedByDefault);
    void setStatusIconVisibility(bool visible = true);

Q_SIGNALS:
    void layoutChanged(std::shared_ptr<Qsm::EntityLayout> layout);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

    virtual void _initSvgFileNames();
    virtual void _setSvgFileNames(const QString& name);
    virtual void _setCurrentSvgFileName(const QString& name);
    virtual void _updateScenePosition(QPoint position, bool notify);
    void _updateScenePosition(int x, int y, bool notify) { _updateScenePosition(QPoint(x, y), notify); }
    virtual void _updateShortname();
    virtual void _updateNodeName();
    virtual void _setStatus(int status);

    void _setCurrentSvg();
    void _registerCustomGraphic();
    void _showLabels(bool show);
    // Satellites: pictures around the item on rings (cards' and access points' peers).
    qint64 addSatellite(Qsv::LibrSvgItem* item);
    void removeSatellite(qint64 id);
    void _drawSatellites();
    void _updateChildContainment();

    QString _svgFileName;
    QString _customSvgFileName;
    int _customGraphicWidth = 0;
    int _customGraphicHeight = 0;

protected Q_SLOTS:
    void _layoutChangedSlot();
    void _entryChangedSlot();
    void _refreshedSlot() { refresh(); }
    void _statusChangedSlot(QsmClient::GenericEntity* entity);
    void _updateCaptureIcon();
    void _updateRemoteDisplayIcon();
    void _entityDestroyedSlot();

private:
    QPointF _validatePosition(QPointF position) const;
    // The union of the picture, state picture, node name and label block, kept in
    // _bounds: the scene asks for it on every paint and hit test, for every entity.
    QRectF _childrenBounds() const;
    void _updateBounds();
    void _updateImmutableIcon();
    void _updateRecordingIcon();
    LibrSvgRenderer* _customRenderer() const;
    void _setWiresOrigin(Direction direction);
    void _sortWiresInDirection(Direction direction);

    QsmClient::Entity* _entity;
    Qsv::TopologyScene* _scene;
    QRectF _bounds;
    // Hears the children's changes of size; goes before them.
    std::unique_ptr<QObject> _boundsListener;
    Qsv::TopologyViewArea* _viewArea;
    QHash<int, QList<Qsv::WireGraphics*>> _wires;
    LayoutPtr _layout;
    LibrSvgItem* _svgItem = nullptr;
    QGraphicsTextItem* _nodeNameItem = nullptr;
    QGraphicsItem* _statusItem = nullptr;
    bool _statusIconVisible = true;
    QMap<qint64, LibrSvgItem*> _satellites;
    qint64 _satelliteCounter = 0;
    Highlighted _highlighted = NoHighlight;
    QColor _labelColor;
    QString _currentSvgFileName;
    bool _labelsDisplayedByDefault = true;
    QList<qint64> _temporaryWires;
    EntityInfosGraphics* _infos = nullptr;
    // Wires whose free end grew while this item was dragged over it.
    QList<QPointer<Qsv::WireGraphics>> _nearWires;
};

} // namespace Qsv
