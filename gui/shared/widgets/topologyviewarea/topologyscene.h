#pragma once
// The scene of one topology view: it holds the entity and wire items that the view area
// makes, and the temporary line of a wire being drawn. Releasing Escape cancels the line;
// ending it asks the view for a wire when the gesture joins two entities, or is long
// enough and ends inside the scene. The scene makes no remote call. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QGraphicsScene>
#include <QHash>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QVector>

class QGraphicsLineItem;
class QGraphicsTextItem;

namespace QsmClient {
class Job;
} // namespace QsmClient

namespace Qsv {

class EntityGraphics;
class LibrSvgItem;
class TopologyView;

class CORVANELGUI_EXPORT TopologyScene : public QGraphicsScene
{
    Q_OBJECT
public:
    TopologyScene(qreal x, qreal y, qreal width, qreal height, TopologyView* view);
    ~TopologyScene() override;

    TopologyView* view() const { return _view; }

    void startWireLine(QPointF scenePos);
    void extendWireLineTo(QPointF scenePos);
    QGraphicsLineItem* currentLine() const { return _wireLine; }
    void endWireLine();

    // The entity item an item under the cursor stands for: the item itself or its direct
    // parent item; null for anything else.
    static EntityGraphics* entityAt(QGraphicsItem* item);

    // Paints top-level `items`, in the order given, with their children, as the scene
    // paints them on `viewport` (same culling and painter states) but on `painter`.
    void paintItems(QPainter* painter, QVector<QGraphicsItem*>& items, QWidget* viewport);
    // Selects every selectable item in the scene rect, with one selectionChanged.
    void selectAllItems();
    // Deletes every item in one pass (the clone overlays and the wire line with them), as
    // a topology unloads: items leaving one by one each search the scene's lists.
    void deleteAllItems();
    // The same over passes of the event loop, for a scene its views are about to let go
    // of: it leaves its parent and deletes `items` (top-level ones, in that order), then
    // itself with whatever is left, after the work handed over before (the client's
    // disposal). The objects the items show must go after them.
    void dismantle(QList<QGraphicsItem*> items);
    // Many items added at once (a topology's content) between these two: the item index
    // is left aside meanwhile and built once at the end. Nested calls count.
    void beginFilling();
    void endFilling();
    // The depth of the item index for a scene rect: leaves of about 256 x 256 units.
    static int indexDepthFor(const QRectF& rect);
    // True while deleteAllItems runs: a dying entity then leaves its wires as they are.
    bool isDeletingAllItems() const { return _deletingAll; }

    static constexpr int MinimumWireLength = 50;

    // Shows a busy picture with the entry's name at `position` while clone job `jobId`
    // of entry `entryId` runs, from when its job object has loaded; it goes when the job
    // reports 1.0, finishes or is cancelled. Job 0 is logged and shows nothing.
    void displayCloneGraphic(qint64 entryId, int jobId, QPoint position);
    // The clone jobs with an overlay shown, and those whose job object is awaited.
    QList<int> shownCloneJobs() const { return _cloneBusyItems.keys(); }
    QList<int> pendingCloneJobs() const { return _pendingClones.keys(); }
    QGraphicsTextItem* cloneNameItem(int jobId) const { return _cloneNameItems.value(jobId); }
    LibrSvgItem* cloneBusyItem(int jobId) const { return _cloneBusyItems.value(jobId); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected Q_SLOTS:
    void _cloneJobProgressChangedSlot(int jobId, double progress);
    void _cloneJobCancelledSlot(int jobId);

private:
    void _getJobCb(QsmClient::Job* job);

    // The wire line, the clone overlays and the view's hold on the items.
    void _forgetItems();
    void _finalizeDrawLine();
    // Shows `text` in a tool tip at the scene point `point` of the view.
    void _tellAtEnd(const QPointF& point, const QString& text);
    EntityGraphics* _entityUnder(const QPointF& point) const;
    // A fresh index over every item, of the depth the scene rect asks for.
    void _indexItems();
    void _sceneRectChangedSlot(const QRectF& rect);

    QGraphicsLineItem* _wireLine = nullptr;
    TopologyView* _view = nullptr;
    bool _deletingAll = false;
    bool _dismantled = false;
    int _filling = 0;
    // Clone overlays by job id: the busy pictures and names shown, the job objects they
    // follow (deleted with the overlay or the scene), and the requests whose job object
    // is awaited (position, entry id).
    QHash<int, LibrSvgItem*> _cloneBusyItems;
    QHash<int, QGraphicsTextItem*> _cloneNameItems;
    // Guarded: the job manager (their parent) may go first, with the session.
    QHash<int, QPointer<QsmClient::Job>> _cloneJobs;
    QHash<int, QPair<QPoint, qint64>> _pendingClones;
};

} // namespace Qsv
