// Snapshot files, printing and the catalog preview of an editor area: one renderer for
// all of them.

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/topology/topology.h"

#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace Qsv {

namespace {

// Says where a snapshot went (with "Open folder") or that none was written, in one box per
// area that does not hold the user up.
void snapshotTell(QWidget* area, const QString& text, const QString& folder)
{
    // The box is looked up by object name among the area's direct children, so a later snapshot
    // reuses it and only replaces icon, title, text and folder. The buttons and the click handler
    // are set up once, at creation.
    auto* box = area->findChild<QMessageBox*>(QStringLiteral("snapshotResultBox"), Qt::FindDirectChildrenOnly);
    if (!box) {
        box = new QMessageBox(area);
        box->setObjectName(QStringLiteral("snapshotResultBox"));
        box->setWindowModality(Qt::NonModal);
        // The text holds a file path; as plain text, characters such as < or & in it are shown as
        // they stand and not read as markup.
        box->setTextFormat(Qt::PlainText);
        QPushButton* open = box->addButton(TopologyViewArea::tr("Open folder"), QMessageBox::ActionRole);
        box->addButton(QMessageBox::Close);
        // The handler reads the "folder" property when the button is clicked instead of capturing
        // a folder here, so a reused box opens the folder of its latest snapshot.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [box, open](QAbstractButton* clicked) {
            if (clicked == open)
                QDesktopServices::openUrl(QUrl::fromLocalFile(box->property("folder").toString()));
        });
    }
    // An empty folder is the sign of failure: icon, title and the visibility of "Open folder" all
    // follow from it.
    const bool saved = !folder.isEmpty();
    box->setIcon(saved ? QMessageBox::Information : QMessageBox::Warning);
    box->setWindowTitle(saved ? TopologyViewArea::tr("Snapshot saved") : TopologyViewArea::tr("Snapshot not saved"));
    box->setText(text);
    box->setProperty("folder", folder);
    // The pointer to the button is known only in the call that creates the box, so here it is
    // found again by its role. Close has another role and stays visible in both cases.
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            button->setVisible(saved);
    box->show();
    box->raise();
}

// The largest picture made: a size pushed by another user or read from the settings
// must not make the client allocate gigabytes.
constexpr int snapshotMaxSide = 10000;

// Each side is tested by itself: 10000 x 10000 passes, 10001 x 1 does not. Zero and negative sides
// are refused as well, which catches the -1 used as a default for the stored sizes.
bool snapshotSizeAllowed(int width, int height)
{
    return width > 0 && height > 0 && width <= snapshotMaxSide && height <= snapshotMaxSide;
}

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
int snapshotRoundHalfUp(qreal value) { return static_cast<int>(std::floor(value + 0.5)); }

// `base`.png in `folder`, or `base`-2.png, -3... when taken: two snapshots in one second
// are two files.
QString snapshotFreePath(const QDir& folder, const QString& base)
{
    const QString prefix = QDir::toNativeSeparators(folder.absolutePath() + QDir::separator());
    QString path = prefix + base + QStringLiteral(".png");
    // Counting starts at 2 because the plain name stands for the first file: with base.png and
    // base-2.png present, the loop ends at base-3.png.
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = prefix + QStringLiteral("%1-%2.png").arg(base).arg(n);
    }
    return path;
}

// Callers pass only items that were visible when listed, so showing the whole list again
// afterwards reveals nothing that was hidden before.
void snapshotShowItems(const QList<QGraphicsItem*>& items, bool visible)
{
    for (QGraphicsItem* item : items) {
        item->setVisible(visible);
    }
}

} // namespace

// The three snapshot commands differ only in the rectangle taken and the items hidden; here that
// is the whole topology with nothing hidden.
void TopologyViewArea::snapshotTopology() { _displaySnapshotDialog(topologyView()->scene(), _getRectTopology(), {}); }

void TopologyViewArea::snapshotView() { _displaySnapshotDialog(topologyView()->scene(), _getRectView(), {}); }

void TopologyViewArea::snapshotSelection()
{
    QGraphicsScene* scene = topologyView()->scene();
    // The rectangle and the items to hide are worked out first, since rendering clears the
    // selection they are derived from.
    const auto itemsToCapture = _snapshotPrintSelection(scene);
    _displaySnapshotDialog(scene, itemsToCapture.first, itemsToCapture.second);
}

void TopologyViewArea::printTopology() { _displayPrintDialog(topologyView()->scene(), _getRectTopology(), {}); }

void TopologyViewArea::printView() { _displayPrintDialog(topologyView()->scene(), _getRectView(), {}); }

void TopologyViewArea::printSelection()
{
    QGraphicsScene* scene = topologyView()->scene();
    const auto itemsToCapture = _snapshotPrintSelection(scene);
    _displayPrintDialog(scene, itemsToCapture.first, itemsToCapture.second);
}

// Gives a complete PNG or an empty array, never part of one. The last argument forces a background
// even when the area is set to take transparent snapshots.
QByteArray TopologyViewArea::createPreviewSnapshot() const
{
    QByteArray bytes;
    const QPixmap pixmap = _generatingSnapshot(225, 140, topologyView()->scene(), _getRectTopology(), {}, true, true);
    if (pixmap.isNull()) {
        return bytes;
    }
    QBuffer buffer(&bytes);
    // PNG is lossless, so the 50 affects the size of the data and not the picture. A failed save
    // may already have written some bytes, hence the clear.
    if (!buffer.open(QIODevice::WriteOnly) || !pixmap.save(&buffer, "png", 50)) {
        bytes.clear();
    }
    return bytes;
}

QPair<QRect, QList<QGraphicsItem*>> TopologyViewArea::_snapshotPrintSelection(QGraphicsScene* scene) const
{
    QList<QGraphicsItem*> itemsToHide;
    if (!scene) {
        // A default QRect has width and height 0, which both the snapshot and the print path
        // refuse.
        return {QRect(), itemsToHide};
    }
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    for (QGraphicsItem* item : scene->items()) {
        // Top-level items are enough, as hiding a parent hides its children. Items already
        // invisible are left out, or the later restore would show them.
        if (!item->isSelected() && !item->parentItem() && item->isVisible()) {
            itemsToHide << item;
        }
    }
    const QRect rectTopology = _getRectTopology();
    // The bounds start inverted so that items pull them into place. One at (100.4, 50.5) sized 40
    // x 30 gives corners (100, 51) and (140, 81); QRect counts both corners in, so it is 41 x 31.
    // With nothing selected in an 800 x 600 topology the width stays 0 - 800 + 1 = -799.
    QPoint min(rectTopology.width(), rectTopology.height());
    QPoint max(0, 0);
    for (const QGraphicsItem* item : selected) {
        const QRectF itemSceneRect = item->sceneBoundingRect();
        const int left = snapshotRoundHalfUp(itemSceneRect.x());
        const int top = snapshotRoundHalfUp(itemSceneRect.y());
        const int right = snapshotRoundHalfUp(itemSceneRect.x() + itemSceneRect.width());
        const int bottom = snapshotRoundHalfUp(itemSceneRect.y() + itemSceneRect.height());
        min.setX(std::min({min.x(), left, right}));
        min.setY(std::min({min.y(), top, bottom}));
        max.setX(std::max({max.x(), left, right}));
        max.setY(std::max({max.y(), top, bottom}));
    }
    // Nothing selected leaves it running backwards: no picture can be made of it.
    return {QRect(min, max), itemsToHide};
}

// Shared by file snapshots, the catalog preview and the picture in the plugging dialog. It is
// const for the area, but the scene's selection and visibility change while it runs, so everything
// after the first check must reach the restoring steps at the end.
QPixmap TopologyViewArea::_generatingSnapshot(int width, int height, QGraphicsScene* scene, QRect sourceRect,
                                              QList<QGraphicsItem*> itemsToHide, bool centred, bool opaque) const
{
    if (!scene || !snapshotSizeAllowed(width, height)) {
        return QPixmap();
    }
    // The selection is saved, then cleared, so that items are painted in their unselected state.
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    scene->clearSelection();
    snapshotShowItems(itemsToHide, false);

    QPixmap pixmap;
    const TopologyView* view = topologyView();
    if (!_snapshotTransparentBackground || opaque) {
        const QPixmap background = view->getBackgroundPixmap();
        if (background.isNull()) {
            pixmap = QPixmap(width, height);
            const QBrush brush = view->backgroundBrush();
            // A brush without a style still reports a colour, black by default, so white is used
            // instead of it.
            pixmap.fill(brush.style() == Qt::NoBrush ? QColor(Qt::white) : brush.color());
        } else {
            // The aspect ratio is ignored so that the result has exactly the requested size;
            // keeping it could leave a smaller pixmap and cut the drawing.
            pixmap = background.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } else {
        pixmap = QPixmap(width, height);
        // A new pixmap has undefined content, so even a transparent one must be filled.
        pixmap.fill(Qt::transparent);
    }

    const qreal sw = sourceRect.width();
    const qreal sh = sourceRect.height();
    if (!pixmap.isNull() && sw > 0 && sh > 0) {
        // A source smaller in both directions is drawn at scale 1 from the corner.
        const QRectF outputRect = pixmap.rect().contains(QPoint(sourceRect.width(), sourceRect.height()))
            ? QRectF(0, 0, sw, sh)
            : QRectF();
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 900 x 700 source in a 225 x 140 picture gets s = min(0.25, 0.2) = 0.2. It is drawn 180
        // x 140, so the painter moves right by (225 - 180) / 2 = 22.5 and down by 0.
        if (centred) {
            const qreal s = std::min(width / sw, height / sh);
            painter.translate((width - sw * s) / 2, (height - sh * s) / 2);
        }
        // An empty outputRect means the whole pixmap. This is also the case when source and output
        // have equal size, because the corner point then lies just outside the pixmap's rectangle;
        // the scale is still 1.
        scene->render(&painter, outputRect, QRectF(sourceRect), Qt::KeepAspectRatio);
        painter.end();
    }

    // Items are shown before the selection is put back: Qt ignores setSelected(true) on an
    // invisible item, which would lose a selected child of a hidden parent.
    snapshotShowItems(itemsToHide, true);
    for (QGraphicsItem* item : selected) {
        item->setSelected(true);
    }
    return pixmap;
}

void TopologyViewArea::_displaySnapshotDialog(QGraphicsScene* scene, QRect sourceRect, QList<QGraphicsItem*> itemsToHide)
{
    // Cleared first and set only after a successful save, so the path is empty after any failure.
    _lastSnapshotPath.clear();
    // Nothing to show (an empty selection) or too much: a set output size would
    // otherwise still write a picture of the background alone.
    if (!sourceRect.isValid() || !snapshotSizeAllowed(sourceRect.width(), sourceRect.height())) {
        qWarning().noquote() << tr("Could not save the snapshot");
        snapshotTell(this, tr("No snapshot was saved: the area to take is empty or larger than allowed."), QString());
        return;
    }
    const QDateTime dateTime = QDateTime::currentDateTime();
    const QString base = dateTime.toString(QStringLiteral("yyyyMMdd-hhmmss"));

    QSettings settings;
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QStringLiteral("SnapshotSettings"));
    // Read inside the group, so the keys are bare names such as snapshotWidth.
    const QStringList childrenKeys = settings.childKeys();
    const QDir locationFolder(QDir::homePath() + QDir::separator() + QStringLiteral("Corvanel") + QDir::separator()
                              + QStringLiteral("Images"));
    // The result is not looked at here: if the folder cannot be made, the save below fails and
    // reports the path.
    locationFolder.mkpath(QStringLiteral("."));

    QSize sizeTransformation = sourceRect.size();
    const QString originalKey = QStringLiteral("snapshotOriginalSize");
    const QString widthKey = QStringLiteral("snapshotWidth");
    const QString heightKey = QStringLiteral("snapshotHeight");
    // A stored size counts only when the original size is switched off and both sides are present;
    // otherwise the source's own size is used.
    if (childrenKeys.contains(originalKey) && !settings.value(originalKey, true).toBool()
        && childrenKeys.contains(widthKey) && childrenKeys.contains(heightKey)) {
        const int width = settings.value(widthKey, -1).toInt();
        const int height = settings.value(heightKey, -1).toInt();
        // A zero side, which toInt() also gives for text that is no number, keeps the source size.
        // A negative or too large one, say 20000 x 500, is taken over and then refused by
        // _generatingSnapshot with a null pixmap.
        if (width != 0 && height != 0) {
            sizeTransformation = QSize(width, height);
        }
    }
    const int quality = qBound(1, settings.value(QStringLiteral("snapshotQuality"), 89).toInt(), 100);
    settings.endGroup();

    const QPixmap pixmap = _generatingSnapshot(sizeTransformation.width(), sizeTransformation.height(), scene,
                                               sourceRect, itemsToHide, false, false);
    const QString fileName = snapshotFreePath(locationFolder, base);
    // Without a format name, the .png suffix selects the writer.
    if (pixmap.isNull() || !pixmap.toImage().save(fileName, nullptr, quality)) {
        qWarning().noquote() << tr("Could not save the snapshot");
        snapshotTell(this, tr("No snapshot was saved: %1 could not be written.").arg(fileName), QString());
        return;
    }
    _lastSnapshotPath = fileName;
    qWarning().noquote() << tr("Snapshot saved to %1").arg(fileName);
    // Where it went, also where the user looks: the window's status bar.
    if (QsvMainWindow* window = QsvMainWindow::instance())
        window->statusBar()->showMessage(tr("Snapshot saved to %1").arg(QDir::toNativeSeparators(fileName)), 15000);
    snapshotTell(this, tr("The snapshot was saved to %1").arg(fileName), locationFolder.absolutePath());
}

void TopologyViewArea::_displayPrintDialog(QGraphicsScene* scene, QRect sourceRect, QList<QGraphicsItem*> itemsToHide)
{
    // An empty selection has no extent to print.
    if (!scene || sourceRect.width() <= 0 || sourceRect.height() <= 0) {
        return;
    }
    QPrinter printer(QPrinter::ScreenResolution);
    // The resolution has to be set before a painter starts on the printer.
    printer.setResolution(300);
    // Both differences are one less than the side, so this compares height with width; a square
    // comes out as portrait.
    printer.setPageOrientation(sourceRect.bottom() - sourceRect.top() < sourceRect.right() - sourceRect.left()
                                   ? QPageLayout::Landscape
                                   : QPageLayout::Portrait);
    QPrintDialog printDialog(&printer, this);
    if (_topology) {
        const QsmClient::TopologyEntry* entry = _topology->topologyEntry();
        auto* handler = new QsvDialogHandler(_topology.data(), &printDialog, this);
        handler->setSourceDestroyedMessage(
            tr("\"%1\" was deleted. Operation aborted.").arg(entry ? entry->getShortName() : QString()));
    }
    printDialog.setWindowModality(Qt::ApplicationModal);
    // exec() runs an event loop in which the area or the scene may be destroyed; these pointers
    // then become null.
    QPointer<TopologyViewArea> self(this);
    QPointer<QGraphicsScene> sceneGuard(scene);
    const bool accepted = printDialog.exec() == QDialog::Accepted;
    // The order matters: _topology is a member, so self must be tested before it is read.
    if (!accepted || !self || !sceneGuard || !_topology) {
        return;
    }
    // The items chosen before the dialog may have gone while it was open.
    QList<QGraphicsItem*> hidden;
    // A set: looked up once per hidden item, which may be every item of a large topology.
    const QList<QGraphicsItem*> items = scene->items();
    const QSet<QGraphicsItem*> present(items.cbegin(), items.cend());
    // Only pointer values are compared, so an item deleted during the dialog is dropped without
    // being touched.
    for (QGraphicsItem* item : qAsConst(itemsToHide)) {
        if (present.contains(item)) {
            hidden << item;
        }
    }
    // The selection itself is put back, not the last selection area, which clicks may
    // have made stale.
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    scene->clearSelection();
    snapshotShowItems(hidden, false);
    {
        // The inner block ends the painter, and with it the print job, before the items are shown
        // again.
        QPainter painter(&printer);
        scene->render(&painter, QRectF(), QRectF(sourceRect), Qt::KeepAspectRatio);
    }
    // Shown first, reselected second, for the same reason as in _generatingSnapshot.
    snapshotShowItems(hidden, true);
    for (QGraphicsItem* item : selected) {
        item->setSelected(true);
    }
}

} // namespace Qsv
