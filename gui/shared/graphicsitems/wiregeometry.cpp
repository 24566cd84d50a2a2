/*
 * Computes where wires run and how they look from plain points, boxes and bend counts, and keeps
 * no state between calls. The flag and coordinate from middleOf feed both route and side; the two
 * must get the same values, or a wire would attach to one side of an entity and leave towards
 * another. The other functions place wire ends along a side, order them, and find points for loose
 * ends. drawSolidStroke is the one function here that touches a painter.
 */
#include "gui/shared/graphicsitems/wiregeometry.h"

#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVarLengthArray>
#include <QSizeF>
#include <QVector2D>

#include <algorithm>

#include <cmath>

namespace Qsv {

namespace WireGeometry {

Middle middleOf(const QPointF& fromCentre, const QPointF& toCentre)
{
    Middle result;
    // A tie counts as horizontal, as do two centres at the same point. From (0,0) to (100,40), 40
    // <= 100 gives a horizontal wire with its middle at x = 50.
    result.horizontalWire = std::abs(fromCentre.y() - toCentre.y()) <= std::abs(fromCentre.x() - toCentre.x());
    result.middle = result.horizontalWire ? (fromCentre.x() + toCentre.x()) / 2 : (fromCentre.y() + toCentre.y()) / 2;
    return result;
}

QList<QPointF> route(const QPointF& from, const QPointF& to, int angles, const Middle& middle)
{
    const double x1 = from.x(), y1 = from.y(), x2 = to.x(), y2 = to.y();
    QList<QPointF> points{from};
    if (angles == 1) {
        // The corner of a horizontal wire has the height of the upper end and the abscissa of the
        // lower one: (0,0) to (100,40) bends at (100,0). A vertical wire does the reverse: (0,0)
        // to (40,100) bends at (0,100). side() relies on this choice.
        const bool sameOrder = (x1 < x2) == (y1 < y2);
        if (!middle.horizontalWire)
            points.append(QPointF(sameOrder ? qMin(x1, x2) : qMax(x1, x2), qMax(y1, y2)));
        else
            points.append(QPointF(sameOrder ? qMax(x1, x2) : qMin(x1, x2), qMin(y1, y2)));
    } else if (angles == 2) {
        // With ends (0,0) and (100,40) and the middle at 50, the bends are (50,0) and (50,40). The
        // middle comes from the caller, so moving an end along its entity's side does not shift
        // it.
        if (middle.horizontalWire)
            points << QPointF(middle.middle, y1) << QPointF(middle.middle, y2);
        else
            points << QPointF(x1, middle.middle) << QPointF(x2, middle.middle);
    }
    points.append(to);
    return points;
}

QPainterPath hitShape(const QList<QPointF>& points)
{
    QPainterPath outline;
    for (int i = 1; i < points.size(); ++i) {
        const QPointF p1 = points.at(i - 1), p2 = points.at(i);
        // The normal of the segment, 3 long: (0,0) to (10,0) gives (0,3), hence edges at y = 3 and
        // y = -3. A zero-length segment has a null normal and its outline shrinks to a point.
        const QPointF n = (QVector2D(float(-(p2.y() - p1.y())), float(p2.x() - p1.x())).normalized()
                           * float(outlineHalfWidth))
                              .toPointF();
        const QLineF line1(p1 + n, p2 + n), line2(p1 - n, p2 - n);
        outline.moveTo(line1.p1());
        outline.lineTo(line1.p2());
        outline.lineTo(line2.p2());
        outline.lineTo(line2.p1());
        outline.lineTo(line1.p1());
    }
    // Stroking the outline also covers its inside: the long edges lie 6 apart and the stroke
    // reaches 7.5 to both sides of each.
    QPainterPathStroker stroker;
    stroker.setWidth(hitStrokeWidth);
    return stroker.createStroke(outline);
}

void drawSolidStroke(QPainter* painter, const QPolygonF& points, const QPen& pen)
{
    const QPaintEngine* engine = painter->paintEngine();
    // Print and PDF keep the one polyline: a vector outline with no seams.
    if (!engine || engine->type() != QPaintEngine::Raster || !painter->testRenderHint(QPainter::Antialiasing)
        || pen.style() != Qt::SolidLine || pen.isCosmetic() || pen.capStyle() != Qt::RoundCap
        || pen.joinStyle() != Qt::RoundJoin || points.size() < 2) {
        painter->setPen(pen);
        painter->drawPolyline(points);
        return;
    }
    // The union of the segments, flat at both ends, and a disc of the pen's width on each
    // point is the round-capped, round-joined stroke. A point is drawn once, since a second
    // disc on the same edge pixels would darken them.
    QVarLengthArray<QLineF, 8> segments;
    // Each point is compared with the last one kept, so A, A, B gives the discs A and B and one
    // segment. If all points coincide, one disc remains and no segment.
    QVarLengthArray<QPointF, 8> discs{points.first()};
    for (int i = 1; i < points.size(); ++i) {
        if (points.at(i) == discs.last())
            continue;
        segments.append(QLineF(discs.last(), points.at(i)));
        discs.append(points.at(i));
    }
    // Flat caps end each segment on its point. Round ones would lay a second half disc under those
    // drawn below and darken the edges.
    QPen flat(pen);
    flat.setCapStyle(Qt::FlatCap);
    painter->setPen(flat);
    painter->drawLines(segments.constData(), segments.size());
    // The caller's brush is saved because the discs need the pen's brush as their fill.
    const QBrush brush = painter->brush();
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.brush());
    const double radius = pen.widthF() / 2;
    for (const QPointF& point : discs)
        painter->drawEllipse(point, radius, radius);
    painter->setBrush(brush);
    painter->setPen(pen);
}

GraphicsItem::Direction side(double x1, double y1, double x2, double y2, bool horizontal, bool isFromEnd, int angles)
{
    if (angles == 1) {
        // A one-bend route leaves the upper end along the other axis.
        if (y1 > y2)
            horizontal = !horizontal;
        // From (0,0) to (100,40) the from end stays horizontal and gives Right, while the to end
        // turns vertical and gives Top, which matches a corner at (100,0). With 0 or 2 bends both
        // ends keep the wire's axis.
        if (!isFromEnd)
            horizontal = !horizontal;
    }
    if (horizontal) {
        const bool right = isFromEnd ? x1 < x2 : x1 > x2;
        return right ? GraphicsItem::Right : GraphicsItem::Left;
    }
    const bool bottom = isFromEnd ? y1 < y2 : y1 > y2;
    return bottom ? GraphicsItem::Bottom : GraphicsItem::Top;
}

QPolygonF diodeTriangle(const QPointF& center, double angle)
{
    // Built from polar coordinates so a centre at the origin still gives a triangle.
    const auto at = [&](double length, double degrees) {
        // fromPolar counts degrees counter-clockwise with y pointing down, so 90 is above the
        // centre. Angle 0 gives (0,-20), (0,20), (20,0) relative to it, and the first point again
        // to close the polygon.
        QLineF line = QLineF::fromPolar(length, degrees);
        return center + line.p2();
    };
    return QPolygonF({at(20, angle + 90), at(20, angle - 90), at(20, angle), at(20, angle + 90)});
}

QList<double> origins(int mode, int count, double centre, double extent)
{
    double start = 0;
    double step = 0;
    if (mode == 1) {
        // Dividing by count + 1 leaves a gap at both ends: 2 wires over 90 attach at 30 and 60.
        step = extent / (count + 1);
    } else if (mode == 2) {
        double factor = 8.0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            // For centre 50 and 3 wires, start is 50 - 12 = 38 and the step 7, giving 45, 52 and
            // 59. If start falls below 0 the packing tightens: 13 wires give -2 with factor 8,
            // then 5 with factor 7, and the step becomes 6.
            start = centre - int(factor * count * 0.5);
            factor -= 1;
            if (start >= 0)
                break;
        }
        step = factor;
    }
    QList<double> result;
    for (int i = 0; i < count; ++i)
        result.append(mode == 1 || mode == 2 ? (i + 1) * step + start : centre);
    return result;
}

QPair<double, double> sortKeys(GraphicsItem::Direction side, const QPointF& itemPos, const QPointF& other,
                               const QSizeF& sceneSize)
{
    // In ascending order the keys keep wires from crossing near the item. On Top, ends to the
    // right at heights 10 and 50 get 10 and 50, ends to the left get -10 and -50, so the left
    // group comes first.
    switch (side) {
    case GraphicsItem::Top:
        return {other.x() > itemPos.x() ? other.y() : -other.y(), other.x()};
    case GraphicsItem::Bottom:
        // Twice the scene height keeps the groups apart: in a scene 1000 high, an end at y = 900
        // gets 1100 on the right and 900 on the left.
        return {other.x() > itemPos.x() ? 2 * sceneSize.height() - other.y() : other.y(), other.x()};
    case GraphicsItem::Left:
        return {other.y() > itemPos.y() ? other.x() : -other.x(), other.y()};
    case GraphicsItem::Right:
        return {other.y() > itemPos.y() ? 2 * sceneSize.width() - other.x() : other.x(), other.y()};
    default:
        return {0, 0};
    }
}

QPoint cancelledPlugEnd(const QRectF& box, const QPointF& end, const QSize& topology)
{
    const QPointF centre = box.center();
    // Each axis is decided alone, so the point lies off a corner of the box. For a box from
    // (100,100) to (150,150) and an end at (80,90) it is (90,90).
    const int x = static_cast<int>(centre.x() > end.x() ? box.left() - 10.0 : box.left() + box.width() + 10.0);
    const int y = static_cast<int>(centre.y() > end.y() ? box.top() - 10.0 : box.top() + box.height() + 10.0);
    // The lower bound is applied last and wins: a topology narrower than 20 still gives 10.
    const auto clamp = [](int value, int high) { return std::max(10, std::min(value, high - 10)); };
    return QPoint(clamp(x, topology.width()), clamp(y, topology.height()));
}

QPoint cancelledWirePlugEnd(const QLineF& wire, int port, const QPointF& centre, const QSizeF& bounds)
{
    // QLineF angles run counter-clockwise while y grows downwards, hence the reversed sign on the
    // sine. For a wire from (0,0) to (100,0) and bounds 40 by 30, r is 45: port 0 lands at (45,0),
    // port 1 at (55,0).
    const double theta = wire.angle() * M_PI / 180.0;
    const double r = std::max(bounds.width(), bounds.height()) + 5.0;
    if (port == 0)
        return QPoint(static_cast<int>(centre.x() + r * std::cos(theta)),
                      static_cast<int>(centre.y() - r * std::sin(theta)));
    return QPoint(static_cast<int>(centre.x() - r * std::cos(theta)),
                  static_cast<int>(centre.y() + r * std::sin(theta)));
}

QPoint unpluggedEndOffset(GraphicsItem::Direction side, const QSizeF& bounds)
{
    switch (side) {
    case GraphicsItem::Top:
        // The cast drops the fraction towards zero: a height of 41 gives -30.5, so -30.
        return QPoint(0, static_cast<int>(-(bounds.height() / 2) - 10));
    case GraphicsItem::Bottom:
        return QPoint(0, static_cast<int>(bounds.height() / 2 + 10));
    case GraphicsItem::Left:
        return QPoint(static_cast<int>(-(bounds.width() / 2) - 10), 0);
    case GraphicsItem::Right:
        return QPoint(static_cast<int>(bounds.width() / 2 + 10), 0);
    default:
        return QPoint();
    }
}

} // namespace WireGeometry
} // namespace Qsv
