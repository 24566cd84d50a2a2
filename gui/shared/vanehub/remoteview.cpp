#include "gui/shared/vanehub/remoteview.h"

#include "gui/shared/vanehub/display.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace RemoteAccess {

void registerInputTypes()
{
    qRegisterMetaType<KeyInfo>("RemoteAccess::KeyInfo");
    qRegisterMetaType<MouseInfo>("RemoteAccess::MouseInfo");
}

MouseInfo mouseInfoFor(const QPointF& position, Qt::MouseButton button, MouseEventType type)
{
    MouseInfo info;
    info.x = qRound(position.x());
    info.y = qRound(position.y());
    switch (button) {
    case Qt::LeftButton:
        info.button = LeftButton;
        break;
    case Qt::MiddleButton:
        info.button = MiddleButton;
        break;
    case Qt::RightButton:
        info.button = RightButton;
        break;
    default:
        info.button = NoButton;
        break;
    }
    info.type = type;
    return info;
}

MouseInfo wheelInfoFor(const QPointF& position, int verticalDelta)
{
    MouseInfo info;
    info.x = int(position.x());
    info.y = int(position.y());
    info.button = NoButton;
    info.type = verticalDelta < 0 ? WheelDown : WheelUp;
    return info;
}

RemoteView::RemoteView(QWidget* parent)
    : QWidget(parent)
{
}

RemoteView::~RemoteView() = default;

void RemoteView::invalidate()
{
}

void RemoteView::sendCtrlAltClick(unsigned int key)
{
    auto* view = qobject_cast<ImageRemoteView*>(this);
    if (!view)
        return;
    for (bool pressed : {true, false})
        for (quint32 code : {37u, 64u, quint32(key)})
            Q_EMIT view->keyEvent(KeyInfo{code, pressed});
}

WidgetRemoteView::WidgetRemoteView(QWidget* parent)
    : RemoteView(parent)
{
    setLayout(new QHBoxLayout);
    setAttribute(Qt::WA_NativeWindow);
    layout()->setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_MouseTracking);
}

WidgetRemoteView::~WidgetRemoteView() = default;

void WidgetRemoteView::setDisplay(Display* display)
{
    auto* widgetDisplay = qobject_cast<WidgetDisplay*>(display);
    if (!widgetDisplay) {
        qDebug() << "a widget view shows only a widget display";
        return;
    }
    _display = display;
    _widget = widgetDisplay->widget();
    if (!_widget)
        return;
    layout()->addWidget(_widget);
    resize(_widget->size());
    _widget->setFocusPolicy(Qt::WheelFocus);
    setFocusProxy(_widget);
    setFocus(Qt::OtherFocusReason);
}

void WidgetRemoteView::invalidate()
{
    if (_widget)
        layout()->removeWidget(_widget);
}

bool WidgetRemoteView::event(QEvent* e)
{
    // The embedded console gets the key, not an application shortcut.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

ImageRemoteView::ImageRemoteView(QWidget* parent)
    : RemoteView(parent)
{
    registerInputTypes();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::WheelFocus);
    setFocus(Qt::OtherFocusReason);
    setCursor(Qt::BlankCursor);
    setAcceptDrops(true);
}

ImageRemoteView::~ImageRemoteView()
{
    if (_grabbing)
        releaseKeyboard();
    if (_filteredWindow)
        _filteredWindow->removeEventFilter(this);
}

void ImageRemoteView::setDisplay(Display* display)
{
    auto* d = qobject_cast<ImageDisplay*>(display);
    if (!d) {
        qDebug() << "an image view shows only an image display";
        return;
    }
    _display = display;
    connect(this, &ImageRemoteView::keyEvent, d, &ImageDisplay::keyboardEventReceived);
    connect(this, &ImageRemoteView::mouseEvent, d, &ImageDisplay::mouseEventReceived);
    connect(this, &ImageRemoteView::clipboardDataEvent, d, &ImageDisplay::clipboardDataHostToGuest);
    connect(this, &ImageRemoteView::clipboardSelectionEvent, d, &ImageDisplay::clipboardSelectionHostToGuest);
    connect(this, qOverload<>(&ImageRemoteView::focusInEvent), d, &ImageDisplay::focusInEvent);
    connect(this, qOverload<>(&ImageRemoteView::focusOutEvent), d, &ImageDisplay::focusOutEvent);
    connect(this, qOverload<>(&ImageRemoteView::enterEvent), d, &ImageDisplay::enterEvent);
    connect(this, &RemoteView::resized, d, &ImageDisplay::resized);
    connect(this, &ImageRemoteView::dropFilesEvent, d, &ImageDisplay::dropEventReceived);
    connect(d, &ImageDisplay::clearImaged, this, &ImageRemoteView::clearImage);
    connect(d, &ImageDisplay::cursorChanged, this, &ImageRemoteView::cursorReceive);
    connect(d, &ImageDisplay::cursorPosChanged, this, &ImageRemoteView::_cursorPosChanged);
    connect(d, &ImageDisplay::imageChanged, this, &ImageRemoteView::imageReceive);
    connect(d, &ImageDisplay::sizeChanged, this, &ImageRemoteView::sizeChange);
}

void ImageRemoteView::imageReceive(QImage image, int x, int y, int w, int h)
{
    if (_frame.isNull() || image.isNull() || w <= 0 || h <= 0)
        return;
    {
        QPainter painter(&_frame);
        if (image.size() == QSize(w, h)) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(x, y), image);
        } else {
            painter.drawImage(QRectF(QRect(x, y, w, h)), image, QRectF(0, 0, image.width(), image.height()));
        }
    }
    repaint(QRect(x, y, w, h));
}

void ImageRemoteView::sizeChange(QSize size)
{
    _frame = QPixmap(size.expandedTo(QSize(0, 0)));
    // A new frame shows black until the guest paints it, never unset memory.
    if (!_frame.isNull())
        _frame.fill(Qt::black);
    resize(size);
    updateGeometry();
}

void ImageRemoteView::clearImage()
{
    if (!_frame.isNull())
        _frame.fill(Qt::black);
    update();
}

void ImageRemoteView::cursorReceive(QImage cursor, int hotX, int hotY)
{
    if (cursor.isNull()) {
        setCursor(Qt::BlankCursor);
        return;
    }
    setCursor(QCursor(QPixmap::fromImage(cursor), hotX, hotY));
    _cursorImage = cursor;
    repaint(QRect(QPoint(_cursorX, _cursorY), _cursorImage.size()));
}

void ImageRemoteView::connectionEnd()
{
    close();
}

void ImageRemoteView::_cursorPosChanged(ushort x, ushort y)
{
    const QPoint old(_cursorX, _cursorY);
    _cursorX = x;
    _cursorY = y;
    repaint(QRect(QPoint(x, y), _cursorImage.size()));
    repaint(QRect(old, _cursorImage.size()));
}

void ImageRemoteView::_emitMouse(QMouseEvent* event, MouseEventType type)
{
    Q_EMIT mouseEvent(mouseInfoFor(event->localPos(), event->button(), type));
}

void ImageRemoteView::mousePressEvent(QMouseEvent* event)
{
    _emitMouse(event, Press);
}

void ImageRemoteView::mouseReleaseEvent(QMouseEvent* event)
{
    _emitMouse(event, Release);
}

void ImageRemoteView::mouseDoubleClickEvent(QMouseEvent* event)
{
    _emitMouse(event, DoubleClick);
}

void ImageRemoteView::mouseMoveEvent(QMouseEvent* event)
{
    _emitMouse(event, Move);
}

void ImageRemoteView::wheelEvent(QWheelEvent* event)
{
    Q_EMIT mouseEvent(wheelInfoFor(event->position(), event->angleDelta().y()));
}

void ImageRemoteView::focusInEvent(QFocusEvent*)
{
    Q_EMIT focusInEvent();
    // No shortcut of the window fires while the guest has the keyboard.
    if (_filteredWindow)
        _filteredWindow->removeEventFilter(this);
    _filteredWindow = window();
    if (_filteredWindow != this)
        _filteredWindow->installEventFilter(this);
    _updateGrab();
}

void ImageRemoteView::focusOutEvent(QFocusEvent*)
{
    Q_EMIT focusOutEvent();
    if (_filteredWindow)
        _filteredWindow->removeEventFilter(this);
    _filteredWindow = nullptr;
    _updateGrab();
}

void ImageRemoteView::enterEvent(QEvent*)
{
    _pointerInside = true;
    // Hovering over a console in a window the user is not working in takes nothing:
    // keys typed there (a password) must not reach the guest.
    if (isActiveWindow())
        setFocus(Qt::OtherFocusReason);
    _updateGrab();
    Q_EMIT enterEvent();
}

void ImageRemoteView::leaveEvent(QEvent*)
{
    _pointerInside = false;
    _updateGrab();
    clearFocus();
}

bool ImageRemoteView::event(QEvent* event)
{
    const bool handled = RemoteView::event(event);
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        _updateGrab();
    return handled;
}

bool ImageRemoteView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return RemoteView::eventFilter(watched, event);
}

void ImageRemoteView::_updateGrab()
{
    const bool grab = _pointerInside && hasFocus() && isActiveWindow();
    if (grab == _grabbing)
        return;
    _grabbing = grab;
    if (grab)
        grabKeyboard();
    else
        releaseKeyboard();
}

void ImageRemoteView::paintEvent(QPaintEvent* event)
{
    event->accept();
    QPainter painter(this);
    if (!_frame.isNull())
        painter.drawPixmap(0, 0, _frame);
    if ((_cursorX || _cursorY) && !_cursorImage.isNull())
        painter.drawImage(QPoint(_cursorX, _cursorY), _cursorImage);
}

QSize ImageRemoteView::sizeHint() const
{
    return _frame.isNull() ? QWidget::sizeHint() : _frame.size();
}

} // namespace RemoteAccess
