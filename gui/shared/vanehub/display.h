#pragma once
// Where a worker and the view of its console meet: the image display keeps the guest's
// current frame and relays picture, cursor and input between them; the widget display
// hands a ready-made widget to its view.

#include "gui/shared/vanehub/inputinfo.h"
#include "vanehub/vanehub_export.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace RemoteAccess {

// Made by a worker (createDisplay), owned by the RemoteClient. GUI thread only.
class Display : public QObject
{
    Q_OBJECT

public:
    explicit Display(QObject* parent = nullptr);
    ~Display() override;

    virtual QImage getScreenShot() = 0;
};

// The frame starts 800 x 600 RGB32 black; a size change makes a black frame of the new
// size; updates reach it before any view hears of them (the display's own connections
// come first). A whole RGB32 frame is kept as sent, not copied: its image must own its
// pixels, and its sender must not write them while anyone else holds it. Partial
// updates paint into the frame. Screenshots share the frame's pixels until it changes.
//
// A worker may instead lend its own surface (surfaceShown, connected directly, never
// queued): the frame is then that memory, painted by the views as it stands, with no
// copy per update (surfaceUpdated names what changed). The worker writes it only in the
// GUI thread between paints, and keeps it valid until it sends a whole frame, a size or
// a clear in its place. The lent memory never leaves the display: a screenshot is a copy
// of it, made once per change, and a partial image painted over it first makes the frame
// a copy of its own.
class VANEHUB_EXPORT ImageDisplay : public Display
{
    Q_OBJECT

public:
    explicit ImageDisplay(QObject* parent = nullptr);
    ~ImageDisplay() override;

    QImage getScreenShot() override;
    // The frame itself, for the views to paint from; valid until the next change, and
    // not to be kept (it may be a worker's lent surface).
    const QImage& frame() const { return _frame; }
    bool showsLentSurface() const { return _lent; }

Q_SIGNALS:
    // View to worker.
    void mouseEventReceived(RemoteAccess::MouseInfo info);
    void keyboardEventReceived(RemoteAccess::KeyInfo info);
    // Worker to view.
    void imageChanged(QImage image, int x, int y, int width, int height);
    // The worker's surface itself, lent (see above), and the part of it that changed.
    void surfaceShown(QImage surface);
    void surfaceUpdated(int x, int y, int width, int height);
    void clearImaged();
    void sizeChanged(QSize size);
    void cursorChanged(QImage cursor, int x, int y);
    void cursorPosChanged(ushort x, ushort y);
    void clipboardDataHostToGuest(QString text);
    void clipboardDataGuestToHost(QString text);
    void clipboardSelectionHostToGuest(QString text);
    void clipboardSelectionGuestToHost(QString text);
    void clipboardDataClearedGuestToHost();
    void clipboardSelectionClearedGuestToHost();
    void focusInEvent();
    void focusOutEvent();
    void enterEvent();
    void resized(QSize size);
    void dropEventReceived(const QStringList& files);

private Q_SLOTS:
    void _imageChangedSlot(QImage image, int x, int y, int width, int height);
    void _surfaceShownSlot(QImage surface);
    void _surfaceUpdatedSlot();
    void _clearImagedSlot();

private:
    void _createImage();
    void _resize(const QSize& size);

    QImage _frame;
    // The frame is a worker's surface; its screenshot is a copy, dropped at each change.
    bool _lent = false;
    QImage _shot;
};

// Does not own the widget; its screenshot is always a black 200 x 200 ARGB32 image.
class VANEHUB_EXPORT WidgetDisplay : public Display
{
    Q_OBJECT

public:
    explicit WidgetDisplay(QWidget* widget, QObject* parent = nullptr);
    ~WidgetDisplay() override;

    // Null once the widget is gone.
    QWidget* widget() const { return _widget; }
    QImage getScreenShot() override;

private:
    QPointer<QWidget> _widget;
};

} // namespace RemoteAccess
