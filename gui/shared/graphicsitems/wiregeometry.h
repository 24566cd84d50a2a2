#pragma once
// The geometry of wires, free of any item: routes, hit shapes, the side on which an end
// lands, the diode mark, where the wires of one entity side attach, and the solid stroke.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/graphicsitems/graphicsitem.h"

#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>

class QPainter;
class QPen;

namespace Qsv::WireGeometry {

// Width of the stroke around the outline that makes the hit area, and the outline's
// half-width: the hit area reaches 3 + 15/2 from the axis.
constexpr double hitStrokeWidth = 15;
constexpr double outlineHalfWidth = 3;

// Which way the middle of a bent wire runs. A wire whose end centres are at least as far
// apart horizontally as vertically runs its middle segment vertically at `middle` = the
// mean abscissa; otherwise horizontally at the mean ordinate.
struct Middle
{
    bool horizontalWire = false;
    double middle = 0;
};

CORVANELGUI_EXPORT Middle middleOf(const QPointF& fromCentre, const QPointF& toCentre);

// The polyline from `from` to `to` with `angles` bends (0, 1 or 2; other values draw a
// straight segment).
CORVANELGUI_EXPORT QList<QPointF> route(const QPointF& from, const QPointF& to, int angles, const Middle& middle);

// The hit shape of a polyline: each segment widened to 6, stroked 15 wide.
CORVANELGUI_EXPORT QPainterPath hitShape(const QList<QPointF>& points);

// The side of its entity on which one end lands. (x1, y1) is the centre at the `from`
// end, (x2, y2) at the `to` end; `horizontal` is Middle::horizontalWire.
CORVANELGUI_EXPORT GraphicsItem::Direction side(double x1, double y1, double x2, double y2, bool horizontal,
                                                bool isFromEnd, int angles);

// The diode mark: base 40 centred on `center` across `angle` (degrees, counter-clockwise
// on screen, 0 along +x), tip 20 further along `angle`.
CORVANELGUI_EXPORT QPolygonF diodeTriangle(const QPointF& center, double angle);

// Coordinates along a side's axis where its `count` wires attach, by "wireOriginMode":
// 1 spreads them evenly over `extent` (measured from the item's origin), 2 packs them 7
// apart around `centre`, anything else puts all of them at `centre`.
CORVANELGUI_EXPORT QList<double> origins(int mode, int count, double centre, double extent);

// Ordering keys (outer, inner) of a wire on `side` of an item at `itemPos` whose other
// end is `other`, in a scene of `sceneSize`.
CORVANELGUI_EXPORT QPair<double, double> sortKeys(GraphicsItem::Direction side, const QPointF& itemPos,
                                                  const QPointF& other, const QSizeF& sceneSize);

// Where a loose end goes when "Plug an entity" is cancelled: 10 beyond the entity's box
// `box` (scene coordinates) on the end's side of its centre, then at least 10 inside a
// topology of `topology`.
CORVANELGUI_EXPORT QPoint cancelledPlugEnd(const QRectF& box, const QPointF& end, const QSize& topology);

// Where end `port` (0: from, 1: to) of `wire` goes when "Wire plugging" is cancelled:
// out of the entity centred on `centre` along the wire, max(width, height) + 5 from it.
CORVANELGUI_EXPORT QPoint cancelledWirePlugEnd(const QLineF& wire, int port, const QPointF& centre,
                                               const QSizeF& bounds);

// How far an unplugged end moves: 10 beyond the half of `bounds` on `side`; null when
// the side is none.
CORVANELGUI_EXPORT QPoint unpluggedEndOffset(GraphicsItem::Direction side, const QSizeF& bounds);

// Draws the polyline `points` as `pen` strokes it, a solid pen with round caps and joins.
// On the raster engine with anti-aliasing and a wide pen, the same outline is filled as
// flat-capped segments and a disc on every point: Qt rasterises a wide round-joined
// polyline through its general path filler, several times slower than its line
// rasteriser. The pen is the painter's on return; the brush is as it was.
CORVANELGUI_EXPORT void drawSolidStroke(QPainter* painter, const QPolygonF& points, const QPen& pen);

} // namespace Qsv::WireGeometry
