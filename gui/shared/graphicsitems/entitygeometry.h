#pragma once
// The geometry of entity items, free of any item: keeping a position inside the scene,
// snapping a dragged position, and the rings of satellites around a picture.

#include "corvanelgui/corvanelgui_export.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

namespace Qsv::EntityGeometry {

constexpr int gridStep = 128;
constexpr int freeStep = 10;

// `position` corrected so that a rectangle `itemRect` placed there keeps its left and top
// edges inside `sceneRect`, and its width and height within the right and bottom edges.
CORVANELGUI_EXPORT QPointF clampIntoScene(QPointF position, const QRectF& itemRect, const QRectF& sceneRect);

// A dragged position: with the grid, the item's centre (`itemCentre`, item coordinates)
// goes to the nearest multiple of 128 horizontally and the label block's centre
// (`labelCentreY`) vertically; without it, each coordinate to the nearest multiple of 10
// (halves up).
CORVANELGUI_EXPORT QPointF snap(QPointF proposed, bool gridMode, const QPointF& itemCentre, double labelCentreY);

// Where `count` satellites of `satellite` size go around a picture (`picture` placed at
// `picturePos`): rings of places starting up and to the right and going clockwise, the
// newest satellite first, alternating the first and last places left on a ring. `fits`
// tells whether a place is usable (inside the scene). Index i of the result is the
// position of satellite i (oldest first); satellites that found no place are missing
// from the end of the placement, i.e. `placed[i]` is false for them.
struct SatellitePlacement
{
    QList<QPointF> positions;
    QList<bool> placed;
};
CORVANELGUI_EXPORT SatellitePlacement placeSatellites(const QRectF& picture, const QPointF& picturePos,
                                                      const QRectF& satellite, int count,
                                                      const std::function<bool(const QPointF&)>& fits);

// A wire as seen by an entity item dragged over its free ends.
struct WireEnds
{
    QPointF from, to;
    bool fromPlugged = false, toPlugged = false;
    // (entity endpoint "<id>:<plug>", wire endpoint "<wire id>:<port>") of each link
    QList<QPair<QString, QString>> links;
};
struct NearMarks
{
    bool to = false;
    bool from = false;
};
// Which free end of `wire` grows for an item covering `rect` whose entity is `ownId`: the
// to end first, never an end whose other end is on this entity, none without a free plug
// and none once the mouse is released. Edges count as inside.
CORVANELGUI_EXPORT NearMarks nearMarks(const QRectF& rect, qint64 ownId, bool hasFreePlug, bool released,
                                       const WireEnds& wire);

// Fill and outline of a highlight (1: a free plug, 3: no free plug, others: orange).
QColor highlightFill(int highlight);
QColor highlightOutline(int highlight);

} // namespace Qsv::EntityGeometry
