#pragma once
// The SPICE console worker: one spice-client-glib session per open console, rendered
// into images for the image display.

#include "fennvane/fennvane_export.h"
#include "gui/shared/vanehub/inputinfo.h"
#include "gui/shared/vanehub/worker.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// spice-client-glib types, kept opaque here so that GLib stays out of the header.
typedef struct _SpiceSession SpiceSession;
typedef struct _SpiceChannel SpiceChannel;
typedef struct _SpiceMainChannel SpiceMainChannel;
typedef struct _SpiceInputsChannel SpiceInputsChannel;
typedef struct _SpiceCursorChannel SpiceCursorChannel;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GCancellable GCancellable;

namespace RemoteAccess {

class SpiceUsbManager;

// Created from its registered meta-object (display type 1). Its session's signals arrive
// from the GLib default main context, which Qt's GLib event dispatcher iterates in the
// GUI thread: everything here runs in the GUI thread, without locks.
class FENNVANE_EXPORT Fennvane : public Worker
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit Fennvane(QObject* parent = nullptr);
    ~Fennvane() override;

    static RemoteDisplayType type() { return RemoteDisplayType::Spice; }

    Display* createDisplay() override;
    UsbManager* usbManager() override;
    bool canRedirectUsb() override;

    // The session's main and inputs channels (borrowed: valid while the session lives),
    // and the pixels of the primary surface (borrowed from the display channel).
    void setMainChannel(SpiceMainChannel* channel) { _mainChannel = channel; }
    void setInputChannel(SpiceInputsChannel* channel) { _inputChannel = channel; }
    void setImageData(void* data) { _imageData = data; }
    void* imageData() const { return _imageData; }
    QSize resolution() const { return _resolution; }
    void setResolution(QSize resolution) { _resolution = resolution; }
    // Asks the guest's agent for a monitor of the view's size.
    void updateMonitorResolution();

    // Surface reading, exposed for tests: a deep copy of the rectangle `rect` of a
    // surface of `format` (SpiceSurfaceFmt) with `stride` bytes a row; rows are never
    // read past stride x height. Black where the rectangle leaves the surface; a null
    // image for a layout this worker cannot read.
    static QImage copySurface(const void* pixels, int format, QSize size, int stride, const QRect& rect);
    // The surface itself, read-only and without a copy, for the display to paint from
    // while the channel keeps it (32-bit surfaces only); a null image for any other layout,
    // which is then copied and converted per update.
    static QImage lendSurface(const void* pixels, int format, QSize size, int stride);

    // The text of the clipboard (PRIMARY) last known to both the guest and the desktop.
    QString clipboardDataString() const { return _clipboardData; }
    QString clipboardSelectionString() const { return _clipboardSelection; }

Q_SIGNALS:
    void imageChanged(QImage image, int x, int y, int w, int h);
    void sizeChanged(QSize size);
    // The surface lent to the display (lendSurface), and the part of it that changed.
    void surfaceShown(QImage surface);
    void surfaceUpdated(int x, int y, int w, int h);
    void cursorChanged(QImage cursor, int x, int y);
    void cursorPosChanged(ushort x, ushort y);
    // The guest's clipboard (PRIMARY) now holds `text`, or was given up.
    void clipboardDataEvent(QString text);
    void clipboardSelectionEvent(QString text);
    void clipboardDataCleared();
    void clipboardSelectionCleared();

public Q_SLOTS:
    void keyboardEventReceive(RemoteAccess::KeyInfo keyInfo);
    // Nothing stays held in the guest once the view has lost the keyboard.
    void releaseAllKeysSlot();
    // The local lock keys are the truth: the guest gets them, whatever it reported.
    void resyncKeyboardLeds();
    void mouseEventReceive(RemoteAccess::MouseInfo mouseInfo);
    // Desktop text for the guest's clipboard (PRIMARY).
    void clipboardDataEventReceive(QString text);
    void clipboardSelectionEventReceive(QString text);
    // Copies the files into the guest through its agent; the outcome goes to the log.
    void dropEventReceive(const QStringList& files);

public:
    void handle_mouseMove(int x, int y);
    void handle_mouseWheel(bool up);

protected Q_SLOTS:
    void _openConnectionSlot();
    void _closeConnectionSlot();

private:
    void disconnect_spice();
    // The display stops painting from the surface before the channel frees it: it keeps
    // a copy of the last picture, or black when the surface is already going.
    void _takeBackSurface(bool keepPicture);
    void _disconnectHandlers(void* instance);
    void _handleClipboard(const QString& text, unsigned selection);

    static void qsm_channel_new(SpiceSession* session, SpiceChannel* channel, void* data);
    static void qsm_channel_destroy(SpiceSession* session, SpiceChannel* channel, void* data);
    static void qsm_main_channel_event(SpiceChannel* channel, int event, void* data);
    static void qsm_main_agent_update(SpiceChannel* channel, void* data);
    static void qsm_display_primary_create(SpiceChannel* channel, int format, int width, int height, int stride,
                                           int shmid, void* imgdata, void* data);
    static void qsm_display_primary_destroy(SpiceChannel* channel, void* data);
    static void qsm_display_invalidate(SpiceChannel* channel, int x, int y, int w, int h, void* data);
    static void qsm_cursor_set(SpiceCursorChannel* channel, int width, int height, int hot_x, int hot_y, void* rgba,
                               void* data);
    static void qsm_cursor_reset(SpiceCursorChannel* channel, void* data);
    static void qsm_cursor_hide(SpiceCursorChannel* channel, void* data);
    static void qsm_cursor_move(SpiceCursorChannel* channel, int x, int y, void* data);
    static void qsm_main_mouse_update(SpiceChannel* channel, void* data);
    static void qsm_inputs_channel_event(SpiceChannel* channel, int event, void* data);
    static int qsm_main_clipboard_selection_grab(SpiceMainChannel* main, unsigned selection, unsigned* types,
                                                 unsigned ntypes, void* data);
    static void qsm_main_clipboard_selection(SpiceMainChannel* main, unsigned selection, unsigned type,
                                             const unsigned char* bytes, unsigned size, void* data);
    static void qsm_main_clipboard_selection_release(SpiceMainChannel* main, unsigned selection, void* data);
    static int qsm_main_clipboard_selection_request(SpiceMainChannel* main, unsigned selection, unsigned type,
                                                    void* data);
    static void qsm_file_transfer_callback(GObject* source, GAsyncResult* result, void* data);

    SpiceSession* _session = nullptr;
    // A child: lives as long as the worker.
    SpiceUsbManager* _usbManager = nullptr;
    SpiceInputsChannel* _inputChannel = nullptr;
    SpiceMainChannel* _mainChannel = nullptr;
    QList<SpiceChannel*> _channels;
    QSize _resolution = QSize(0, 0);
    QSize _monitorSize;
    // Borrowed from the display channel, read only inside its callbacks.
    void* _imageData = nullptr;
    // The channel's surface as lent to the display; null when it cannot be lent.
    QImage _surface;
    int _format = 0;
    int _stride = 0;
    bool _agentConnected = false;
    bool _canRedirectUsb = false;
    // 1 server mode (relative motion), 2 client mode (absolute); else no motion.
    int _mouseMode = 0;
    // Held buttons: 1 left, 2 middle, 4 right.
    unsigned int _buttonState = 0;
    int _lastMouseX = -1;
    int _lastMouseY = -1;
    // Scan codes pressed on the guest and not yet released, once per press.
    QList<unsigned int> _pressedKeys;
    // The inputs channel drops keys sent before it is open: typed as the console comes
    // up, they wait here (a few) and follow once it opens.
    bool _inputsOpen = false;
    QList<RemoteAccess::KeyInfo> _keysBeforeOpen;
    QString _clipboardData;
    QString _clipboardSelection;
    // Cancels the file copies still running when the worker goes.
    GCancellable* _transfers = nullptr;
};

// The local keyboard's lit locks as a SPICE modifier mask: Scroll 1, Num 2, Caps 4.
// None off X11.
FENNVANE_EXPORT unsigned int getKeyboardLockState();
// The inputs channel's "inputs-modifiers": answered with the local locks.
void inputModifiersReceived(SpiceInputsChannel* channel, void* data);

} // namespace RemoteAccess

namespace {
// Registers the worker while the plug-in loads (once per including unit, same data).
const RemoteAccess::WorkerRegistrar fennvaneRegistrar(RemoteAccess::Fennvane::type(),
                                                      {RemoteAccess::Fennvane::staticMetaObject, false});
} // namespace
