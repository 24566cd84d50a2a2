/*
 * Computes positions, marks and colours from plain rectangles, points and link strings, keeping no
 * state and touching no item. Satellite places come from rings of growing radius, filtered by the
 * caller's test. Wire marks follow from the positions of the ends and from the port numbers in the
 * links: port 0 is the from end, port 1 the to end.
 */
#include "gui/shared/graphicsitems/entitygeometry.h"

#include "common/helpers/qsm.h"

#include <QtMath>

#include <cmath>

namespace Qsv::EntityGeometry {

using Qsm::getNearestMultipleOf;

QPointF clampIntoScene(QPointF position, const QRectF& itemRect, const QRectF& s)
{
    // The lower limit is applied last, so an item larger than the scene is aligned to its left and
    // top. With a scene from 0 to 1000 and an item rect at x -20, 100 wide, x is held between 20
    // and 900.
    return QPointF(qMax(s.left() - itemRect.x(), qMin(s.left() + s.width() - itemRect.width(), position.x())),
                   qMax(s.top() - itemRect.y(), qMin(s.top() + s.height() - itemRect.height(), position.y())));
}

QPointF snap(QPointF p, bool gridMode, const QPointF& itemCentre, double labelCentreY)
{
    if (gridMode) {
        const int d = int(itemCentre.y() - labelCentreY);
        p.setX(getNearestMultipleOf(int(p.x() + int(itemCentre.x())), gridStep) - itemCentre.x());
        // With an item centre at y 40 and a label centre at 10, d is 30: y 100 gives 130, which
        // goes to 128, and the result is 98.
        p.setY(getNearestMultipleOf(int(p.y()) + d, gridStep) - d);
    } else {
        p.setX(std::floor(p.x() / freeStep + 0.5) * freeStep);
        p.setY(std::floor(p.y() / freeStep + 0.5) * freeStep);
    }
    return p;
}

SatellitePlacement placeSatellites(const QRectF& R, const QPointF& picturePos, const QRectF& S, int count,
                                   const std::function<bool(const QPointF&)>& fits)
{
    SatellitePlacement result;
    for (int i = 0; i < count; ++i) {
        result.positions.append(QPointF());
        result.placed.append(false);
    }
    if (count == 0)
        return result;
    const QPointF o = picturePos + R.center() - S.center();
    const int g = int(qMax(S.width(), S.height()) + 25);
    int r = int(qMax(R.width(), R.height()) * 0.5 + g);
    int next = count - 1; // the newest satellite not yet placed
    while (next >= 0) {
        // About one place per 50 units of circumference: a 60 by 60 picture with 16 by 16
        // satellites gives g 41, r 71 and n 8, and the next ring has r 112 and n 14.
        const int n = int(2 * M_PI / (50.0 / r));
        QList<QPointF> places;
        if (n > 0) {
            const double a = 2 * M_PI / n;
            for (int i = 0; i < n; ++i) {
                const double t = i * a + 7 * M_PI / 4;
                const QPointF p = o + QPointF(r * std::cos(t), r * std::sin(t));
                if (fits(p))
                    places.append(p);
            }
        }
        // A ring without a usable place ends the search, so the loop also stops when nothing fits.
        // As next runs downward, the satellites left out are the oldest.
        if (places.isEmpty())
            break;
        bool takeFirst = true;
        while (next >= 0 && !places.isEmpty()) {
            result.positions[next] = takeFirst ? places.takeFirst() : places.takeLast();
            result.placed[next] = true;
            --next;
            takeFirst = !takeFirst;
        }
        r += g;
    }
    return result;
}

NearMarks nearMarks(const QRectF& rect, qint64 ownId, bool hasFreePlug, bool released, const WireEnds& wire)
{
    QString fromLinkEntity, toLinkEntity;
    for (const auto& [entityEndpoint, wireEndpoint] : wire.links) {
        bool ok = false;
        const int port = wireEndpoint.split(QLatin1Char(':')).last().toInt(&ok);
        if (ok && port == 0)
            fromLinkEntity = entityEndpoint;
        else if (ok && port == 1)
            toLinkEntity = entityEndpoint;
    }
    const auto entityOf = [](const QString& endpoint) { return endpoint.split(QLatin1Char(':')).first().toLongLong(); };
    const bool toNear = rect.contains(wire.to) && !wire.toPlugged && entityOf(fromLinkEntity) != ownId;
    const bool fromNear = !toNear && rect.contains(wire.from) && !wire.fromPlugged && entityOf(toLinkEntity) != ownId;
    NearMarks marks;
    marks.to = toNear && hasFreePlug && !released;
    marks.from = fromNear && hasFreePlug && !released;
    return marks;
}

QColor highlightFill(int highlight)
{
    switch (highlight) {
    case 1:
        return QColor(154, 205, 50, 100);
    case 3:
        return QColor(255, 0, 0, 150);
    default:
        return QColor(255, 165, 0, 100);
    }
}

QColor highlightOutline(int highlight)
{
    QColor color = highlightFill(highlight);
    color.setAlpha(255);
    return color;
}

} // namespace Qsv::EntityGeometry
