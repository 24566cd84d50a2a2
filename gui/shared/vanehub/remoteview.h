#pragma once
// The widgets that show a console: the base the GUI handles, the view that embeds a
// ready-made widget and the view that paints an image display's frame unscaled.

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/inputinfo.h"
#include "vanehub/vanehub_export.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

namespace RemoteAccess {

// Made parentless by the view factory, which binds it to its display with setDisplay;
// owned by whoever places it (tabs, windows). GUI thread only.
class VANEHUB_EXPORT RemoteView : public QWidget
{
    Q_OBJECT

public:
    explicit RemoteView(QWidget* parent = nullptr);
    ~RemoteView() override;

    virtual void setDisplay(Display* display) = 0;
    virtual void invalidate();

    // Control+Alt+key (X11 key code) into the guest; only an image view sends keys.
    void sendCtrlAltClick(unsigned int key);

    // The display this view shows, null once it is gone.
    Display* display() const { return _display; }

Q_SIGNALS:
    void requestFullscreen();
    // Emitted by the view's holder with the room it offers the console.
    void resized(QSize size);

protected:
    QPointer<Display> _display;
};

class VANEHUB_EXPORT WidgetRemoteView : public RemoteView
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WidgetRemoteView(QWidget* parent = nullptr);
    ~WidgetRemoteView() override;

    void setDisplay(Display* display) override;
    void invalidate() override;
    QWidget* widget() const { return _widget; }

protected:
    bool event(QEvent* e) override;

private:
    QPointer<QWidget> _widget;
};

class VANEHUB_EXPORT ImageRemoteView : public RemoteView
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit ImageRemoteView(QWidget* parent = nullptr);
    ~ImageRemoteView() override;

    void setDisplay(Display* display) override;

    // Whether this view holds the keyboard: keys, shortcuts included, go to the guest.
    bool holdsKeyboard() const { return _grabbing; }

Q_SIGNALS:
    // The view took the keyboard or gave it back.
    void keyboardHeldChanged(bool held);
    void mouseEvent(RemoteAccess::MouseInfo info);
    void keyEvent(RemoteAccess::KeyInfo info);
    void clipboardDataEvent(QString text);
    void clipboardSelectionEvent(QString text);
    void focusInEvent();
    void focusOutEvent();
    void enterEvent();
    void dropFilesEvent(QStringList files);

public Q_SLOTS:
    void imageReceive(QImage image, int x, int y, int w, int h);
    // The display's lent surface changed there.
    void surfaceReceive(int x, int y, int w, int h);
    void sizeChange(QSize size);
    void clearImage();
    void cursorReceive(QImage cursor, int hotX, int hotY);
    void connectionEnd();
    // Guest text for the desktop's clipboard (PRIMARY), and the guest giving it up.
    void clipboardDataEventSlot(QString text);
    void clipboardSelectionEventSlot(QString text);
    void clipboardDataClearedSlot();
    void clipboardSelectionClearedSlot();

    // Whether PRIMARY is shared with consoles at all (off unless the user turns it on).
    static bool primarySelectionShared();
    static void setPrimarySelectionShared(bool shared);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;

private Q_SLOTS:
    void _cursorPosChanged(ushort x, ushort y);
    void _clipboardDataChangedSlot();
    void _clipboardSelectionChangedSlot();

private:
    // Asks the clipboard helper for the desktop's text; the answer reaches the guest
    // only if this view still has the keyboard focus when it arrives.
    void _readHostText(bool primary);
    // Only the console the user works in exchanges text with the desktop.
    bool _sharesClipboard() const;
    void _emitMouse(QMouseEvent* event, MouseEventType type);
    // Holds the keyboard grab exactly while the pointer is over the view, the view has
    // the focus and its window is the active one; only then do keys go to the guest.
    void _updateGrab();
    // The display's frame, which this view paints from rather than keep a copy; null
    // without an image display.
    const QImage* _shownFrame() const;

    QImage _cursorImage;
    ushort _cursorX = 0;
    ushort _cursorY = 0;
    bool _pointerInside = false;
    bool _grabbing = false;
    QPointer<QWidget> _filteredWindow;
};

// The record a mouse event makes: position rounded (halves upwards), button mapped.
VANEHUB_EXPORT MouseInfo mouseInfoFor(const QPointF& position, Qt::MouseButton button, MouseEventType type);
// The record a wheel event makes: position truncated toward zero.
VANEHUB_EXPORT MouseInfo wheelInfoFor(const QPointF& position, int verticalDelta);

} // namespace RemoteAccess
