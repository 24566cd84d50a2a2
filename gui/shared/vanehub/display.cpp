#include "gui/shared/vanehub/display.h"

#include <QPainter>

namespace RemoteAccess {

Display::Display(QObject* parent)
    : QObject(parent)
{}

Display::~Display() = default;

ImageDisplay::ImageDisplay(QObject* parent)
    : Display(parent)
{
    _createImage();
    // First in line: the frame holds every change before a view's slot runs.
    connect(this, &ImageDisplay::sizeChanged, this, [this](QSize size) { _resize(size); });
    connect(this, &ImageDisplay::imageChanged, this, &ImageDisplay::_imageChangedSlot);
    connect(this, &ImageDisplay::surfaceShown, this, &ImageDisplay::_surfaceShownSlot);
    connect(this, &ImageDisplay::surfaceUpdated, this, &ImageDisplay::_surfaceUpdatedSlot);
    connect(this, &ImageDisplay::clearImaged, this, &ImageDisplay::_clearImagedSlot);
}

ImageDisplay::~ImageDisplay() = default;

QImage ImageDisplay::getScreenShot()
{
    if (!_lent)
        return _frame;
    if (_shot.isNull())
        _shot = _frame.copy();
    return _shot;
}

void ImageDisplay::_imageChangedSlot(QImage image, int x, int y, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return;
    if (x == 0 && y == 0 && QSize(width, height) == _frame.size() && image.size() == _frame.size()
        && image.format() == _frame.format()) {
        // A whole frame: shared rather than copied, a full-motion guest's frames are 8 MB.
        _frame = image;
        _lent = false;
        _shot = QImage();
        return;
    }
    if (_lent) {
        // Never painted into: the surface is the worker's.
        _frame = _frame.copy();
        _lent = false;
        _shot = QImage();
    }
    // Detaches from a kept whole frame first, so the sender's image stays as it sent it.
    QPainter painter(&_frame);
    const QRectF target(QRect(x, y, width, height));
    if (image.size() == QSize(width, height) && image.format() == _frame.format()) {
        // Same size: a plain copy, without the scaling path.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(x, y), image);
        return;
    }
    painter.drawImage(target, image, QRectF(0, 0, image.width(), image.height()));
}

void ImageDisplay::_surfaceShownSlot(QImage surface)
{
    if (surface.isNull())
        return;
    _frame = surface;
    _lent = true;
    _shot = QImage();
}

void ImageDisplay::_surfaceUpdatedSlot() { _shot = QImage(); }

void ImageDisplay::_clearImagedSlot() { _createImage(); }

void ImageDisplay::_createImage() { _resize(QSize(800, 600)); }

void ImageDisplay::_resize(const QSize& size)
{
    _frame = QImage(size.expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    _frame.fill(Qt::black);
    _lent = false;
    _shot = QImage();
}

WidgetDisplay::WidgetDisplay(QWidget* widget, QObject* parent)
    : Display(parent)
    , _widget(widget)
{}

WidgetDisplay::~WidgetDisplay() = default;

QImage WidgetDisplay::getScreenShot()
{
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

} // namespace RemoteAccess
