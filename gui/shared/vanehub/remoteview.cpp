#include "gui/shared/vanehub/remoteview.h"

#include "gui/shared/vanehub/display.h"

#include "pelvantor/src/lib/pelvantor.h"
#include "rimefold/handoff.h"

#include <QClipboard>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QSettings>
#include <QWheelEvent>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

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
{}

RemoteView::~RemoteView() = default;

void RemoteView::invalidate() {}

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
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, &ImageRemoteView::_clipboardDataChangedSlot);
        connect(clipboard, &QClipboard::selectionChanged, this, &ImageRemoteView::_clipboardSelectionChangedSlot);
    }
}

ImageRemoteView::~ImageRemoteView()
{
    if (_grabbing) {
        releaseKeyboard();
        Q_EMIT keyboardHeldChanged(false);
    }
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
    connect(d, &ImageDisplay::surfaceShown, this, [this] { update(); });
    connect(d, &ImageDisplay::surfaceUpdated, this, &ImageRemoteView::surfaceReceive);
    connect(d, &ImageDisplay::sizeChanged, this, &ImageRemoteView::sizeChange);
    connect(d, &ImageDisplay::clipboardDataGuestToHost, this, &ImageRemoteView::clipboardDataEventSlot);
    connect(d, &ImageDisplay::clipboardSelectionGuestToHost, this, &ImageRemoteView::clipboardSelectionEventSlot);
    connect(d, &ImageDisplay::clipboardDataClearedGuestToHost, this, &ImageRemoteView::clipboardDataClearedSlot);
    connect(d, &ImageDisplay::clipboardSelectionClearedGuestToHost, this,
            &ImageRemoteView::clipboardSelectionClearedSlot);
}

namespace {

const QString primarySharingKey = QStringLiteral("RemoteAccess/SharePrimarySelection");

// What a clipboard read carries across threads: the helper calls back on its own thread,
// possibly after the view is gone, so the view is only looked at in the GUI thread.
struct HostTextRead
{
    QPointer<ImageRemoteView> view;
    bool primary = false;
};

// The reads the helper has not answered, by the number handed to it as its user pointer.
// Without a reachable display the helper never calls back: those reads stay here, at most
// maxUnanswered of them, rather than one lost allocation per focus or clipboard change.
// Never destroyed: the helper's thread may call back while static objects end.
class HostTextReads
{
public:
    static HostTextReads& instance()
    {
        static auto* const reads = new HostTextReads;
        return *reads;
    }

    // 0 when too many reads are unanswered: the helper answers each within seconds, so
    // it has stopped answering and a new read would never end either.
    quintptr add(ImageRemoteView* view, bool primary)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_waiting.size() >= maxUnanswered) {
            if (!_toldFull) {
                _toldFull = true;
                qDebug() << "the clipboard helper answers no read; the host's clipboard is not read";
            }
            return 0;
        }
        const quintptr key = ++_last;
        _waiting.emplace(key, HostTextRead{view, primary});
        return key;
    }

    std::optional<HostTextRead> take(quintptr key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _waiting.find(key);
        if (found == _waiting.end())
            return std::nullopt;
        HostTextRead read = std::move(found->second);
        _waiting.erase(found);
        return read;
    }

private:
    static constexpr std::size_t maxUnanswered = 64;
    std::mutex _mutex;
    std::unordered_map<quintptr, HostTextRead> _waiting;
    quintptr _last = 0;
    bool _toldFull = false;
};

void hostTextArrived(char* text, void* user)
{
    const std::optional<HostTextRead> read = HostTextReads::instance().take(reinterpret_cast<quintptr>(user));
    const bool hasText = text != nullptr;
    const QString copy = hasText ? QString::fromUtf8(text) : QString();
    release_str(text);
    QCoreApplication* app = QCoreApplication::instance();
    if (!read || !hasText || !app)
        return;
    // The lambda owns what it carries: a call the queue drops (the application ending)
    // frees it too.
    Rimefold::invokeQueued(app, [view = read->view, primary = read->primary, copy] {
        if (!view || !view->hasFocus())
            return;
        if (primary)
            Q_EMIT view->clipboardSelectionEvent(copy);
        else
            Q_EMIT view->clipboardDataEvent(copy);
    });
}

} // namespace

bool ImageRemoteView::primarySelectionShared() { return QSettings().value(primarySharingKey, false).toBool(); }

void ImageRemoteView::setPrimarySelectionShared(bool shared) { QSettings().setValue(primarySharingKey, shared); }

bool ImageRemoteView::_sharesClipboard() const { return hasFocus() && _display; }

void ImageRemoteView::_readHostText(bool primary)
{
    if (!_sharesClipboard() || (primary && !primarySelectionShared()))
        return;
    const quintptr read = HostTextReads::instance().add(this, primary);
    if (!read)
        return;
    if (primary)
        get_primary_selection(hostTextArrived, reinterpret_cast<void*>(read));
    else
        get_clipboard(hostTextArrived, reinterpret_cast<void*>(read));
}

void ImageRemoteView::_clipboardDataChangedSlot() { _readHostText(false); }

void ImageRemoteView::_clipboardSelectionChangedSlot() { _readHostText(true); }

void ImageRemoteView::clipboardDataEventSlot(QString text)
{
    if (!_sharesClipboard())
        return;
    const QByteArray bytes = text.toUtf8();
    if (uint(bytes.size()) > PELVANTOR_MAX_TEXT_BYTES) {
        qDebug() << "guest clipboard text of" << bytes.size() << "bytes dropped";
        return;
    }
    set_clipboard(bytes.constData());
}

void ImageRemoteView::clipboardSelectionEventSlot(QString text)
{
    if (!_sharesClipboard() || !primarySelectionShared())
        return;
    const QByteArray bytes = text.toUtf8();
    if (uint(bytes.size()) > PELVANTOR_MAX_TEXT_BYTES) {
        qDebug() << "guest primary selection text of" << bytes.size() << "bytes dropped";
        return;
    }
    set_primary_selection(bytes.constData());
}

void ImageRemoteView::clipboardDataClearedSlot()
{
    if (_sharesClipboard())
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void ImageRemoteView::clipboardSelectionClearedSlot()
{
    if (_sharesClipboard() && primarySelectionShared())
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
}

void ImageRemoteView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ImageRemoteView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    QStringList pathList;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            pathList << url.toLocalFile();
    Q_EMIT dropFilesEvent(pathList);
}

void ImageRemoteView::imageReceive(QImage image, int x, int y, int w, int h)
{
    if (image.isNull() || w <= 0 || h <= 0)
        return;
    // The display's frame already holds it: its own connection runs first.
    repaint(QRect(x, y, w, h));
}

void ImageRemoteView::surfaceReceive(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    // Painted now, while the surface holds this update.
    repaint(QRect(x, y, w, h));
}

void ImageRemoteView::sizeChange(QSize size)
{
    // The display's frame of the new size is black until the guest paints it.
    resize(size.expandedTo(QSize(0, 0)));
    updateGeometry();
}

void ImageRemoteView::clearImage() { update(); }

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

void ImageRemoteView::connectionEnd() { close(); }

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

void ImageRemoteView::mousePressEvent(QMouseEvent* event) { _emitMouse(event, Press); }

void ImageRemoteView::mouseReleaseEvent(QMouseEvent* event) { _emitMouse(event, Release); }

void ImageRemoteView::mouseDoubleClickEvent(QMouseEvent* event) { _emitMouse(event, DoubleClick); }

void ImageRemoteView::mouseMoveEvent(QMouseEvent* event) { _emitMouse(event, Move); }

void ImageRemoteView::wheelEvent(QWheelEvent* event)
{
    Q_EMIT mouseEvent(wheelInfoFor(event->position(), event->angleDelta().y()));
}

void ImageRemoteView::focusInEvent(QFocusEvent*)
{
    Q_EMIT focusInEvent();
    // The console the user turns to gets the desktop's current text.
    _readHostText(false);
    _readHostText(true);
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
    // The window the user turns to with the pointer already over the console: the
    // console takes the keys, as it does when the pointer comes in.
    if (event->type() == QEvent::WindowActivate && _pointerInside && !hasFocus())
        setFocus(Qt::ActiveWindowFocusReason);
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        _updateGrab();
    return handled;
}

bool ImageRemoteView::eventFilter(QObject* watched, QEvent* event)
{
    // Focused without the keyboard (the pointer elsewhere), the window keeps its shortcuts.
    if (event->type() == QEvent::ShortcutOverride && _grabbing) {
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
    Q_EMIT keyboardHeldChanged(grab);
}

const QImage* ImageRemoteView::_shownFrame() const
{
    const auto* display = qobject_cast<const ImageDisplay*>(_display.data());
    return display && !display->frame().isNull() ? &display->frame() : nullptr;
}

void ImageRemoteView::paintEvent(QPaintEvent* event)
{
    event->accept();
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QImage* frame = _shownFrame();
    // Of the same format as the backing store (RGB32), the frame is drawn as a plain copy.
    const QRect painted = frame ? dirty.intersected(frame->rect()) : QRect();
    if (!painted.isEmpty())
        painter.drawImage(painted.topLeft(), *frame, painted);
    // Beyond the frame (a view larger than the guest's screen) is black, never unset memory.
    for (const QRect& rest : QRegion(dirty).subtracted(painted))
        painter.fillRect(rest, Qt::black);
    if ((_cursorX || _cursorY) && !_cursorImage.isNull())
        painter.drawImage(QPoint(_cursorX, _cursorY), _cursorImage);
}

QSize ImageRemoteView::sizeHint() const
{
    const QImage* frame = _shownFrame();
    return frame ? frame->size() : QWidget::sizeHint();
}

} // namespace RemoteAccess
