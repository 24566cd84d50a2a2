// GLib headers first: they use names that Qt's keywords would turn into macros.
#include <spice-client.h>
#include <spice/vd_agent.h>

#include "gui/shared/vanehub/spice/fennvane.h"

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/spice/keyhash.h"
#include "gui/shared/vanehub/spice/spiceusbmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPainter>
#include <QPointer>

#include <cstring>
#include <memory>
#include <utility>

// Last: its macros would clash with names in the Qt headers.
#include <X11/XKBlib.h>

namespace RemoteAccess {

namespace {

// The worker travels as user data for two purposes: the static callbacks cast it back to find
// their object, and _disconnectHandlers matches on it to remove these handlers. G_CALLBACK erases
// the handler's type, so the compiler does not check it: the parameters must match the signal's,
// with the data pointer last.
template<class Handler>
void connectSignal(gpointer instance, const char* name, Handler handler, Fennvane* worker)
{
    g_signal_connect(instance, name, G_CALLBACK(handler), worker);
}

// True for localhost in any letter case and for a loopback IP literal. Another host name does not
// parse as an address and gives false; no name lookup is made.
bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Drops the worker's reference once the session reports that it is disconnected. The handler
// removes itself first, so a repeated signal cannot release the reference twice; the null data
// here must equal the null given in disconnect_spice, or the match would fail.
void releaseSession(SpiceSession* session, gpointer)
{
    g_signal_handlers_disconnect_by_func(session, reinterpret_cast<gpointer>(releaseSession), nullptr);
    g_object_unref(session);
}

} // namespace

Fennvane::Fennvane(QObject* parent)
    : Worker(parent)
    , _usbManager(new SpiceUsbManager(this))
{
    connect(this, &Worker::openConnection, this, &Fennvane::_openConnectionSlot);
    connect(this, &Worker::closeConnection, this, &Fennvane::_closeConnectionSlot);
}

Fennvane::~Fennvane()
{
    // Comes first because it still needs the worker's members. Cancelling then ends file copies
    // still running; a callback that comes later finds its guard null and only frees what it was
    // given.
    disconnect_spice();
    if (_transfers) {
        g_cancellable_cancel(_transfers);
        g_object_unref(_transfers);
    }
}

UsbManager* Fennvane::usbManager() { return _usbManager; }

bool Fennvane::canRedirectUsb() { return _canRedirectUsb; }

void Fennvane::_openConnectionSlot()
{
    if (_session)
        return;
    _session = spice_session_new();
    spice_set_session_option(_session);

    const QByteArray host = _info.host.toUtf8();
    const QByteArray port = QByteArray::number(_info.port, 10);
    qDebug().noquote() << "host : " + _info.host << "port" << port;
    if (!_info.secure && !isLoopback(_info.host))
        qWarning().noquote() << "console of" << _info.host << "in plain text, as the platform asked";

    // Connected before spice_session_connect, since the channels, the main one included, reach the
    // worker only through channel-new.
    connectSignal(_session, "channel-new", qsm_channel_new, this);
    connectSignal(_session, "channel-destroy", qsm_channel_destroy, this);

    QByteArray password = _info.password.toUtf8();
    g_object_set(_session, "host", host.constData(), "password", password.constData(), nullptr);
    password.fill('\0');
    if (_info.secure) {
        // TLS only: no plain port to fall back on.
        g_object_set(_session, "tls-port", port.constData(), nullptr);
        if (!_info.ca.isEmpty()) {
            const QByteArray ca = _info.ca.toUtf8();
            GByteArray* bytes = g_byte_array_new();
            g_byte_array_append(bytes, reinterpret_cast<const guint8*>(ca.constData()), guint(ca.size()));
            g_object_set(_session, "ca", bytes, nullptr);
            g_byte_array_unref(bytes);
        }
        // An empty subject would fail every check: the host name is checked instead.
        if (!_info.certSubject.isEmpty())
            g_object_set(_session, "cert-subject", _info.certSubject.toUtf8().constData(), nullptr);
        // The null-terminated list with the single word "all" asks for TLS on every channel, not
        // just on the main one.
        const gchar* all[] = {"all", nullptr};
        g_object_set(_session, "secure-channels", all, nullptr);
    } else {
        g_object_set(_session, "port", port.constData(), nullptr);
    }
    g_object_set(_session, "enable-usbredir", TRUE, nullptr);
    // USB is optional: without a device manager the reason is logged and the console still opens.
    GError* error = nullptr;
    if (SpiceUsbDeviceManager* usb = spice_usb_device_manager_get(_session, &error))
        _usbManager->setSpiceUsbDeviceManager(usb);
    else
        qDebug().noquote() << "no USB redirection:" << (error ? QString::fromUtf8(error->message) : QString());
    g_clear_error(&error);
    // Last, once host, password, port, TLS settings and handlers are in place, because the
    // connection is made with the properties set by then.
    spice_session_connect(_session);
}

void Fennvane::_closeConnectionSlot() { disconnect_spice(); }

void Fennvane::_disconnectHandlers(void* instance)
{
    // Matching by data alone removes the handlers connectSignal put on this object, whatever their
    // signal, and leaves the library's own. releaseSession is connected with null data and so is
    // not touched.
    g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

// Does nothing without a session, so the close request, a channel error and the destructor can
// each call it. The worker's handlers come off before the session is told to disconnect;
// qsm_channel_destroy therefore no longer runs for these channels, and the fields it would reset
// are reset here by hand.
void Fennvane::disconnect_spice()
{
    if (!_session)
        return;
    // Its surface goes with the display channel, which no longer tells us when.
    _takeBackSurface(true);
    _imageData = nullptr;
    const QList<SpiceChannel*> channels = _channels;
    for (SpiceChannel* channel : channels)
        _disconnectHandlers(channel);
    _disconnectHandlers(_session);
    // The device manager is the session's: it goes with it.
    _usbManager->disconnectAllUsbDevices();
    _usbManager->dropSpiceUsbDeviceManager();
    // Channels still winding down use the session: it goes once it says it is
    // disconnected, not before.
    g_signal_connect(_session, "disconnected", G_CALLBACK(releaseSession), nullptr);
    spice_session_disconnect(_session);
    _canRedirectUsb = false;
    Q_EMIT canRedirectUsbChanged();
    Q_EMIT connectionEnded();
    _agentConnected = false;
    _session = nullptr;
    _mainChannel = nullptr;
    _inputChannel = nullptr;
    _inputsOpen = false;
    _keysBeforeOpen.clear();
    _channels.clear();
}

// Each channel is remembered so that disconnect_spice can take the handlers off it, then wired by
// kind. Handlers go on before spice_channel_connect, so that no early signal, such as the first
// surface, is missed. A channel of another kind, sound for example, is only listed and not
// connected here.
void Fennvane::qsm_channel_new(SpiceSession*, SpiceChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    self->_channels.append(channel);
    if (SPICE_IS_MAIN_CHANNEL(channel)) {
        // The session connects its main channel itself.
        self->setMainChannel(SPICE_MAIN_CHANNEL(channel));
        connectSignal(channel, "channel-event", qsm_main_channel_event, self);
        connectSignal(channel, "main-agent-update", qsm_main_agent_update, self);
        connectSignal(channel, "main-mouse-update", qsm_main_mouse_update, self);
        connectSignal(channel, "main-clipboard-selection-grab", qsm_main_clipboard_selection_grab, self);
        connectSignal(channel, "main-clipboard-selection", qsm_main_clipboard_selection, self);
        connectSignal(channel, "main-clipboard-selection-release", qsm_main_clipboard_selection_release, self);
        connectSignal(channel, "main-clipboard-selection-request", qsm_main_clipboard_selection_request, self);
    } else if (SPICE_IS_DISPLAY_CHANNEL(channel)) {
        connectSignal(channel, "display-primary-create", qsm_display_primary_create, self);
        connectSignal(channel, "display-primary-destroy", qsm_display_primary_destroy, self);
        connectSignal(channel, "display-invalidate", qsm_display_invalidate, self);
        spice_channel_connect(channel);
    } else if (SPICE_IS_INPUTS_CHANNEL(channel)) {
        self->setInputChannel(SPICE_INPUTS_CHANNEL(channel));
        connectSignal(channel, "channel-event", qsm_inputs_channel_event, self);
        connectSignal(channel, "inputs-modifiers", inputModifiersReceived, self);
        spice_channel_connect(channel);
    } else if (SPICE_IS_CURSOR_CHANNEL(channel)) {
        connectSignal(channel, "cursor-set", qsm_cursor_set, self);
        connectSignal(channel, "cursor-reset", qsm_cursor_reset, self);
        connectSignal(channel, "cursor-move", qsm_cursor_move, self);
        connectSignal(channel, "cursor-hide", qsm_cursor_hide, self);
        spice_channel_connect(channel);
    } else if (SPICE_IS_USBREDIR_CHANNEL(channel)) {
        self->_canRedirectUsb = true;
        spice_channel_connect(channel);
        Q_EMIT self->canRedirectUsbChanged();
    }
}

// Undoes what qsm_channel_new set up, for one channel going while the session lives on. Its
// pointers are cleared so that later input or clipboard calls find null and return.
void Fennvane::qsm_channel_destroy(SpiceSession*, SpiceChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    self->_disconnectHandlers(channel);
    self->_channels.removeAll(channel);
    if (SPICE_IS_MAIN_CHANNEL(channel)) {
        self->setMainChannel(nullptr);
    } else if (SPICE_IS_DISPLAY_CHANNEL(channel)) {
        self->setImageData(nullptr);
        // The pixels may already be gone with the channel, so the display gets black instead of a
        // copy of the last picture.
        self->_takeBackSurface(false);
    } else if (SPICE_IS_INPUTS_CHANNEL(channel)) {
        self->setInputChannel(nullptr);
        self->_inputsOpen = false;
        self->_keysBeforeOpen.clear();
    } else if (SPICE_IS_USBREDIR_CHANNEL(channel)) {
        self->_canRedirectUsb = false;
        Q_EMIT self->canRedirectUsbChanged();
    }
}

void Fennvane::qsm_main_channel_event(SpiceChannel* channel, int event, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    // Closing and the TLS, link, authentication and unknown errors end the console, each error
    // being reported first. A failed connect or an I/O error is only reported: the session is left
    // standing.
    switch (event) {
    case SPICE_CHANNEL_OPENED:
    case SPICE_CHANNEL_SWITCHING:
        break;
    case SPICE_CHANNEL_CLOSED:
        self->disconnect_spice();
        break;
    case SPICE_CHANNEL_ERROR_TLS:
        // Said before the console goes, so that it does not just vanish.
        Q_EMIT self->connectionError(QStringLiteral("Spice TLS error"));
        self->disconnect_spice();
        break;
    case SPICE_CHANNEL_ERROR_LINK:
        Q_EMIT self->connectionError(QStringLiteral("Spice link error"));
        self->disconnect_spice();
        break;
    case SPICE_CHANNEL_ERROR_CONNECT:
    case SPICE_CHANNEL_ERROR_IO:
        Q_EMIT self->connectionError(QStringLiteral("Spice channel failed to connect"));
        break;
    case SPICE_CHANNEL_ERROR_AUTH:
        Q_EMIT self->connectionError(QStringLiteral("Spice authentication error"));
        self->disconnect_spice();
        break;
    default:
        Q_EMIT self->connectionError(QStringLiteral("Unrecognized spice error"));
        self->disconnect_spice();
        break;
    }
}

void Fennvane::qsm_main_agent_update(SpiceChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    gboolean connected = FALSE;
    g_object_get(channel, "agent-connected", &connected, nullptr);
    self->_agentConnected = connected;
    // A size the view reported before the agent was there has been waiting in _monitorSize; this
    // sends it.
    self->updateMonitorResolution();
    Q_EMIT self->spiceAgentStatusChanged(self->_agentConnected);
}

// Returns an RGB32 image of rect's size that owns its pixels, or a null image when the surface
// cannot be read; the callers then fall back to black. Parts of rect off the surface come out
// black. For rect (-5, 0, 20, 10) on a 100 x 50 surface, inside is (0, 0, 15, 10), drawn at (5,
// 0), which leaves the five left columns black.
QImage Fennvane::copySurface(const void* pixels, int format, QSize size, int stride, const QRect& rect)
{
    QImage::Format qtFormat = QImage::Format_Invalid;
    int bytesPerPixel = 0;
    switch (format) {
    case SPICE_SURFACE_FMT_32_xRGB:
    case SPICE_SURFACE_FMT_32_ARGB:
        // The guest's picture is opaque whatever its alpha byte says.
        qtFormat = QImage::Format_RGB32;
        bytesPerPixel = 4;
        break;
    case SPICE_SURFACE_FMT_16_555:
        qtFormat = QImage::Format_RGB555;
        bytesPerPixel = 2;
        break;
    case SPICE_SURFACE_FMT_16_565:
        qtFormat = QImage::Format_RGB16;
        bytesPerPixel = 2;
        break;
    default:
        break;
    }
    if (!rect.isValid())
        return QImage(rect.size().expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    // The stride must hold at least one full row: 100 pixels of 16 bits need 200 bytes. A negative
    // stride fails the same test.
    if (!pixels || qtFormat == QImage::Format_Invalid || size.isEmpty() || stride < size.width() * bytesPerPixel) {
        qDebug() << "unreadable display surface, format" << format << "size" << size << "stride" << stride;
        return QImage();
    }
    // Wrapped with its own stride: QImage reads rows of `stride` bytes, never past
    // stride x height.
    const QImage surface(static_cast<const uchar*>(pixels), size.width(), size.height(), stride, qtFormat);
    const QRect inside = rect.intersected(surface.rect());
    QImage copy(rect.size(), QImage::Format_RGB32);
    if (inside != rect)
        copy.fill(Qt::black);
    if (!inside.isEmpty()) {
        if (qtFormat == QImage::Format_RGB32 && inside == rect)
            return surface.copy(rect);
        // Converts 16-bit pixels and places a partial rect. Source mode overwrites the pixels of
        // copy, which may still be uninitialised, instead of blending with them.
        QPainter painter(&copy);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(inside.topLeft() - rect.topLeft(), surface, inside);
    }
    return copy;
}

// Wraps the library's pixels without copying, so the image is valid only as long as that memory,
// and _surface has to be dropped before the memory goes. Only the two 32-bit layouts qualify; with
// 1920 pixels a row the stride must be at least 7680. A null result sends
// qsm_display_primary_create to copySurface.
QImage Fennvane::lendSurface(const void* pixels, int format, QSize size, int stride)
{
    if (!pixels || (format != SPICE_SURFACE_FMT_32_xRGB && format != SPICE_SURFACE_FMT_32_ARGB) || size.isEmpty()
        || stride < size.width() * 4)
        return QImage();
    // Read-only: a painter on it, or on any copy of it, writes into memory of its own.
    return QImage(static_cast<const uchar*>(pixels), size.width(), size.height(), stride, QImage::Format_RGB32);
}

// Replaces the lent surface with an image of the same size that owns its pixels, so that the
// display can stop painting from the library's memory. keepPicture may be true only while that
// memory still exists, because copy() reads it; otherwise the replacement is black. With nothing
// lent, nothing is sent.
void Fennvane::_takeBackSurface(bool keepPicture)
{
    if (_surface.isNull())
        return;
    QImage last;
    if (keepPicture) {
        last = _surface.copy();
    } else {
        last = QImage(_surface.size(), QImage::Format_RGB32);
        last.fill(Qt::black);
    }
    _surface = QImage();
    Q_EMIT imageChanged(last, 0, 0, last.width(), last.height());
}

void Fennvane::qsm_display_primary_create(SpiceChannel* channel, int format, int width, int height, int stride, int,
                                          void* imgdata, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    const QSize previous = self->_resolution;
    if ((height < previous.height() || width < previous.width()) && self->_mainChannel)
        spice_main_channel_update_display_enabled(self->_mainChannel, 0, TRUE, TRUE);
    // Pixels, format, stride and resolution are stored first because qsm_display_invalidate reads
    // them later; then the size goes out, then the content. A 32-bit surface is lent and
    // afterwards only changed rectangles are signalled; any other is copied now and again for each
    // change. Pixels that cannot be read show as black.
    self->setImageData(imgdata);
    self->_format = format;
    self->_stride = stride;
    self->setResolution(QSize(width, height));
    // A new surface: the display lets go of the old one with the black of the new size.
    self->_surface = QImage();
    Q_EMIT self->sizeChanged(self->_resolution);
    self->_surface = lendSurface(imgdata, format, self->_resolution, stride);
    if (!self->_surface.isNull()) {
        Q_EMIT self->surfaceShown(self->_surface);
        return;
    }
    QImage frame = copySurface(imgdata, format, self->_resolution, stride, QRect(0, 0, width, height));
    if (frame.isNull()) {
        frame = QImage(self->_resolution, QImage::Format_RGB32);
        frame.fill(Qt::black);
    }
    Q_EMIT self->imageChanged(frame, 0, 0, width, height);
}

void Fennvane::qsm_display_primary_destroy(SpiceChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    // The resolution stays as it was, so the black image covers the whole old picture. With pixels
    // and surface both gone, a late invalidate finds neither and sends black as well.
    self->setImageData(nullptr);
    self->_surface = QImage();
    QImage black(self->_resolution, QImage::Format_RGB32);
    black.fill(Qt::black);
    Q_EMIT self->imageChanged(black, 0, 0, black.width(), black.height());
}

void Fennvane::qsm_display_invalidate(SpiceChannel* channel, int x, int y, int w, int h, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    if (self->_resolution.isEmpty())
        return;
    // Only the part on the surface goes out; it also bounds the copy.
    const QRect rect = QRect(x, y, w, h).intersected(QRect(QPoint(0, 0), self->_resolution));
    // On an 800 x 600 surface a change at (790, 590) of 20 x 20 has been cut to 10 x 10; one lying
    // wholly outside is dropped here.
    if (rect.isEmpty())
        return;
    if (!self->_surface.isNull()) {
        // The display paints from the surface itself: nothing to copy.
        Q_EMIT self->surfaceUpdated(rect.x(), rect.y(), rect.width(), rect.height());
        return;
    }
    QImage copy;
    if (self->_imageData)
        copy = copySurface(self->_imageData, self->_format, self->_resolution, self->_stride, rect);
    if (copy.isNull()) {
        copy = QImage(rect.size(), QImage::Format_RGB32);
        copy.fill(Qt::black);
    }
    Q_EMIT self->imageChanged(copy, rect.x(), rect.y(), rect.width(), rect.height());
}

// The worker's signals carry picture, cursor and guest clipboard to the display; the display's
// signals bring keys, mouse, size, focus, clipboard and dropped files back. The display is made
// without a parent, so it does not go with the worker.
Display* Fennvane::createDisplay()
{
    auto* display = new ImageDisplay(nullptr);
    connect(this, &Fennvane::imageChanged, display, &ImageDisplay::imageChanged);
    // Direct: a queued copy of the lent surface would outlive it.
    connect(this, &Fennvane::surfaceShown, display, &ImageDisplay::surfaceShown, Qt::DirectConnection);
    connect(this, &Fennvane::surfaceUpdated, display, &ImageDisplay::surfaceUpdated, Qt::DirectConnection);
    connect(this, &Fennvane::cursorChanged, display, &ImageDisplay::cursorChanged);
    connect(this, &Fennvane::cursorPosChanged, display, &ImageDisplay::cursorPosChanged);
    connect(this, &Fennvane::sizeChanged, display, &ImageDisplay::sizeChanged);
    connect(display, &ImageDisplay::keyboardEventReceived, this, &Fennvane::keyboardEventReceive);
    connect(display, &ImageDisplay::mouseEventReceived, this, &Fennvane::mouseEventReceive);
    // Losing the focus releases the keys held in the guest, as their release events may go
    // elsewhere on the desktop. Gaining it, or the pointer coming in, sends the host's lock keys
    // again, since they may have changed meanwhile.
    connect(display, &ImageDisplay::focusOutEvent, this, &Fennvane::releaseAllKeysSlot);
    connect(display, &ImageDisplay::focusInEvent, this, &Fennvane::resyncKeyboardLeds);
    connect(display, &ImageDisplay::enterEvent, this, &Fennvane::resyncKeyboardLeds);
    // The size is kept even when it cannot be sent yet; qsm_main_agent_update sends it once the
    // agent is there. With the worker as context object the connection ends with it, so the
    // captured this does not dangle.
    connect(display, &ImageDisplay::resized, this, [this](QSize size) {
        _monitorSize = size;
        updateMonitorResolution();
    });
    connect(this, &Fennvane::clipboardDataEvent, display, &ImageDisplay::clipboardDataGuestToHost);
    connect(this, &Fennvane::clipboardSelectionEvent, display, &ImageDisplay::clipboardSelectionGuestToHost);
    connect(this, &Fennvane::clipboardDataCleared, display, &ImageDisplay::clipboardDataClearedGuestToHost);
    connect(this, &Fennvane::clipboardSelectionCleared, display, &ImageDisplay::clipboardSelectionClearedGuestToHost);
    connect(display, &ImageDisplay::clipboardDataHostToGuest, this, &Fennvane::clipboardDataEventReceive);
    connect(display, &ImageDisplay::clipboardSelectionHostToGuest, this, &Fennvane::clipboardSelectionEventReceive);
    connect(display, &ImageDisplay::dropEventReceived, this, &Fennvane::dropEventReceive);
    return display;
}

// ---- clipboard: UTF-8 text only, CLIPBOARD (0) and PRIMARY (1) ----

int Fennvane::qsm_main_clipboard_selection_grab(SpiceMainChannel* main, unsigned selection, unsigned* types,
                                                unsigned ntypes, void* data)
{
    // The guest announces what it holds: text is asked for at once and arrives in
    // qsm_main_clipboard_selection. Selections beyond PRIMARY and offers without UTF-8 text are
    // declined with FALSE.
    if (!data || selection > VD_AGENT_CLIPBOARD_SELECTION_PRIMARY || ntypes == 0)
        return FALSE;
    for (unsigned i = 0; i < ntypes; ++i) {
        if (types[i] == VD_AGENT_CLIPBOARD_UTF8_TEXT) {
            spice_main_channel_clipboard_selection_request(main, selection, VD_AGENT_CLIPBOARD_UTF8_TEXT);
            return TRUE;
        }
    }
    return FALSE;
}

void Fennvane::qsm_main_clipboard_selection(SpiceMainChannel*, unsigned selection, unsigned type,
                                            const unsigned char* bytes, unsigned size, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!self || type != VD_AGENT_CLIPBOARD_UTF8_TEXT)
        return;
    const QString guestClipboard = QString::fromUtf8(reinterpret_cast<const char*>(bytes), int(size));
    if (selection == VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD) {
        // Stored before the signal: when the desktop reports this same text back, _handleClipboard
        // finds it equal and does not offer it to the guest again.
        self->_clipboardData = guestClipboard;
        Q_EMIT self->clipboardDataEvent(guestClipboard);
    } else if (selection == VD_AGENT_CLIPBOARD_SELECTION_PRIMARY) {
        self->_clipboardSelection = guestClipboard;
        Q_EMIT self->clipboardSelectionEvent(guestClipboard);
    }
}

void Fennvane::qsm_main_clipboard_selection_release(SpiceMainChannel*, unsigned selection, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!self)
        return;
    if (selection == VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD)
        Q_EMIT self->clipboardDataCleared();
    else if (selection == VD_AGENT_CLIPBOARD_SELECTION_PRIMARY)
        Q_EMIT self->clipboardSelectionCleared();
}

// Second half of the offer made in _handleClipboard: the text travels only when the guest asks for
// it. Another type, another selection or an empty text gives FALSE, and nothing is sent.
int Fennvane::qsm_main_clipboard_selection_request(SpiceMainChannel* main, unsigned selection, unsigned type, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!self || type != VD_AGENT_CLIPBOARD_UTF8_TEXT)
        return FALSE;
    QString localClipboard;
    if (selection == VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD)
        localClipboard = self->clipboardDataString();
    else if (selection == VD_AGENT_CLIPBOARD_SELECTION_PRIMARY)
        localClipboard = self->clipboardSelectionString();
    if (localClipboard.isEmpty())
        return FALSE;
    const QByteArray ba = localClipboard.toUtf8();
    spice_main_channel_clipboard_selection_notify(main, selection, VD_AGENT_CLIPBOARD_UTF8_TEXT,
                                                  reinterpret_cast<const guchar*>(ba.constData()), size_t(ba.size()));
    return TRUE;
}

void Fennvane::clipboardDataEventReceive(QString text)
{
    _handleClipboard(text, VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD);
}

void Fennvane::clipboardSelectionEventReceive(QString text)
{
    _handleClipboard(text, VD_AGENT_CLIPBOARD_SELECTION_PRIMARY);
}

// Offers host text to the guest without sending it; qsm_main_clipboard_selection_request delivers
// it on demand. While the agent cannot take an offer the method returns before storing, so the
// same text can still be offered later. After that, text that differs is stored and then offered,
// and empty text withdraws the offer.
void Fennvane::_handleClipboard(const QString& text, unsigned selection)
{
    // An agent that has not told its capabilities yet cannot take an offer.
    if (!_agentConnected || !_mainChannel
        || !spice_main_channel_agent_test_capability(_mainChannel, VD_AGENT_CAP_CLIPBOARD_BY_DEMAND))
        return;
    QString* stored = selection == VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD ? &_clipboardData
        : selection == VD_AGENT_CLIPBOARD_SELECTION_PRIMARY               ? &_clipboardSelection
                                                                          : nullptr;
    // The same text is the guest's own coming back, or one already offered.
    if (!stored || text == *stored)
        return;
    *stored = text;
    if (text.isEmpty()) {
        spice_main_channel_clipboard_selection_release(_mainChannel, selection);
        return;
    }
    guint32 types[] = {VD_AGENT_CLIPBOARD_UTF8_TEXT};
    spice_main_channel_clipboard_selection_grab(_mainChannel, selection, types, 1);
}

// ---- files dropped on the console ----

void Fennvane::dropEventReceive(const QStringList& files)
{
    // A drop of links only arrives empty; the library might never finish a copy of
    // nothing, so there is nothing to start.
    if (!_mainChannel || files.isEmpty())
        return;
    if (!_transfers)
        _transfers = g_cancellable_new();
    // One element more than there are files, zeroed, gives the null terminator that ends the list
    // for the library.
    GFile** sources = static_cast<GFile**>(g_malloc0_n(gsize(files.size()) + 1, sizeof(GFile*)));
    for (int i = 0; i < files.size(); ++i)
        sources[i] = g_file_new_for_path(files.at(i).toUtf8().constData());
    // The completion may come after the worker is gone: it gets a guard, not the worker.
    spice_main_channel_file_copy_async(_mainChannel, sources, G_FILE_COPY_NONE, _transfers, nullptr, nullptr,
                                       reinterpret_cast<GAsyncReadyCallback>(qsm_file_transfer_callback),
                                       new QPointer<Fennvane>(this));
    // The references made above are dropped right away; the copy in progress holds its own.
    for (int i = 0; i < files.size(); ++i)
        g_object_unref(sources[i]);
    g_free(sources);
}

void Fennvane::qsm_file_transfer_callback(GObject* source, GAsyncResult* result, void* data)
{
    // Takes ownership of the guard made in dropEventReceive, so it is freed on each path,
    // including when the worker is gone and nothing is logged.
    const std::unique_ptr<QPointer<Fennvane>> worker(static_cast<QPointer<Fennvane>*>(data));
    GError* error = nullptr;
    const gboolean copied = spice_main_channel_file_copy_finish(SPICE_MAIN_CHANNEL(source), result, &error);
    if (worker && *worker) {
        if (copied)
            qInfo() << tr("Spice file transfer succeeded");
        else if (error && error->message && *error->message)
            qCritical() << tr("Spice file transfer failed with error: %1").arg(QString::fromUtf8(error->message));
        else
            qCritical() << tr("Spice file transfer failed with unspecified error");
    }
    if (error)
        g_error_free(error);
}

// Asks the guest for a first monitor of the view's size. It is called when the agent's state
// changes and when the view is resized, so it returns quietly until main channel, agent and a
// positive size are all present.
void Fennvane::updateMonitorResolution()
{
    if (!_mainChannel || !_agentConnected || _monitorSize.width() <= 0 || _monitorSize.height() <= 0)
        return;
    // The last argument FALSE keeps this call from scheduling a configuration with the old
    // geometry; the size follows, then the configuration is sent.
    spice_main_channel_update_display_enabled(_mainChannel, 0, TRUE, FALSE);
    spice_main_channel_update_display(_mainChannel, 0, 0, 0, _monitorSize.width(), _monitorSize.height(), TRUE);
    spice_main_channel_send_monitor_config(_mainChannel);
}

namespace {

constexpr unsigned int leftControl = 0x1D;
constexpr unsigned int rightAlt = 0x138;

// Mask bit of SPICE buttons 1 (left), 2 (middle) and 3 (right).
constexpr unsigned int buttonMasks[] = {SPICE_MOUSE_BUTTON_MASK_LEFT, SPICE_MOUSE_BUTTON_MASK_MIDDLE,
                                        SPICE_MOUSE_BUTTON_MASK_RIGHT};

} // namespace

void Fennvane::keyboardEventReceive(RemoteAccess::KeyInfo keyInfo)
{
    if (!_session)
        return;
    // The channel object exists before its link is open, so keys typed in between are kept,
    // presses and releases in order, and qsm_inputs_channel_event replays them. Once 64 are
    // waiting, further ones are dropped.
    if (!_inputChannel || !_inputsOpen) {
        constexpr int keptBeforeOpen = 64;
        if (_keysBeforeOpen.size() < keptBeforeOpen)
            _keysBeforeOpen.append(keyInfo);
        return;
    }
    const KeyHash& keys = staticKeyHash();
    if (!keys.contains(keyInfo.keycode)) {
        qDebug().noquote() << tr("Bad hardware keyboard code");
        return;
    }
    const unsigned int scancode = keys.value(keyInfo.keycode);
    if (!keyInfo.pressed) {
        spice_inputs_channel_key_release(_inputChannel, scancode);
        // removeAll, because repeated presses and the AltGr step below can put one scancode in the
        // list several times.
        _pressedKeys.removeAll(scancode);
        return;
    }
    _pressedKeys.append(scancode);
    // When left Control arrives, 0x1D is sent as pressed; when right Alt follows, the list holds
    // both, so Control is released in the guest, 0x138 is pressed and Control leaves the list. The
    // later release of right Alt clears both its entries.
    if (_pressedKeys.contains(leftControl) && _pressedKeys.contains(rightAlt)) {
        // Left Control with Right Alt is how some keyboards send AltGr: the guest
        // sees AltGr alone.
        spice_inputs_channel_key_release(_inputChannel, leftControl);
        spice_inputs_channel_key_press(_inputChannel, rightAlt);
        _pressedKeys.removeAll(leftControl);
        _pressedKeys.append(rightAlt);
        return;
    }
    spice_inputs_channel_key_press(_inputChannel, scancode);
}

void Fennvane::releaseAllKeysSlot()
{
    // Keys still waiting were typed before the focus went, so they are not replayed. Those already
    // pressed are released in the guest, which would otherwise see them held down.
    _keysBeforeOpen.clear();
    const QList<unsigned int> held = _pressedKeys;
    if (_inputChannel) {
        for (unsigned int scancode : held)
            spice_inputs_channel_key_release(_inputChannel, scancode);
    }
    _pressedKeys.clear();
}

unsigned int getKeyboardLockState()
{
    // Lock state is server-wide: a connection of our own reads the same indicators
    // as Qt's, without reaching into the platform plug-in.
    static ::Display* const display = QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr)
                                                                                              : nullptr;
    // Without an X connection, or when the query fails, the result is 0, the same value as all
    // locks off. Otherwise bits 1, 2 and 4 are translated one by one: state 3 gives Caps Lock and
    // Num Lock.
    unsigned int state = 0;
    if (!display || XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != Success)
        return 0;
    unsigned int locks = 0;
    if (state & 1)
        locks |= SPICE_INPUTS_CAPS_LOCK;
    if (state & 2)
        locks |= SPICE_INPUTS_NUM_LOCK;
    if (state & 4)
        locks |= SPICE_INPUTS_SCROLL_LOCK;
    return locks;
}

void Fennvane::resyncKeyboardLeds()
{
    if (_inputChannel)
        spice_inputs_channel_set_key_locks(_inputChannel, getKeyboardLockState());
}

void inputModifiersReceived(SpiceInputsChannel*, void* data)
{
    if (auto* self = static_cast<Fennvane*>(data))
        self->resyncKeyboardLeds();
}

void Fennvane::qsm_inputs_channel_event(SpiceChannel* channel, int event, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    if (event == SPICE_CHANNEL_OPENED) {
        // Set before the replay, or keyboardEventReceive would put the keys back in the queue.
        // Locks are sent first, so that replayed letters meet the host's Caps Lock state; exchange
        // empties the queue before the first key goes out.
        self->_inputsOpen = true;
        inputModifiersReceived(SPICE_INPUTS_CHANNEL(channel), data);
        const QList<RemoteAccess::KeyInfo> waiting = std::exchange(self->_keysBeforeOpen, {});
        for (const RemoteAccess::KeyInfo& key : waiting)
            self->keyboardEventReceive(key);
    } else if (event == SPICE_CHANNEL_CLOSED || event >= SPICE_CHANNEL_ERROR_CONNECT) {
        // The library numbers its error events from SPICE_CHANNEL_ERROR_CONNECT upwards, so the
        // comparison covers them all. Keys typed from now on are queued again.
        self->_inputsOpen = false;
    }
}

void Fennvane::qsm_cursor_set(SpiceCursorChannel* channel, int width, int height, int hot_x, int hot_y, void* rgba,
                              void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    // Stays null when there is no shape. Otherwise the conversion also makes a copy of its own,
    // needed because the wrapped bytes belong to the library and the image may outlive this call.
    QImage cursor;
    if (rgba && width > 0 && height > 0)
        // The library hands the shape over as R, G, B, A bytes, whatever the host's byte
        // order: read as 32-bit ARGB words, red and blue would swap.
        cursor = QImage(static_cast<const uchar*>(rgba), width, height, width * 4, QImage::Format_RGBA8888)
                     .convertToFormat(QImage::Format_ARGB32);
    Q_EMIT self->cursorChanged(cursor, hot_x, hot_y);
}

void Fennvane::qsm_cursor_reset(SpiceCursorChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (channel && self)
        Q_EMIT self->cursorChanged(QImage(), 0, 0);
}

void Fennvane::qsm_cursor_hide(SpiceCursorChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (!channel || !self)
        return;
    // The guest hid its pointer: neither the host pointer nor the drawn image may keep
    // showing the old one (a position of (0, 0) draws nothing).
    Q_EMIT self->cursorChanged(QImage(), 0, 0);
    Q_EMIT self->cursorPosChanged(0, 0);
}

void Fennvane::qsm_cursor_move(SpiceCursorChannel* channel, int x, int y, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (channel && self)
        Q_EMIT self->cursorPosChanged(ushort(x), ushort(y));
}

void Fennvane::qsm_main_mouse_update(SpiceChannel* channel, void* data)
{
    auto* self = static_cast<Fennvane*>(data);
    if (channel && self)
        g_object_get(channel, "mouse-mode", &self->_mouseMode, nullptr);
}

void Fennvane::mouseEventReceive(RemoteAccess::MouseInfo mouseInfo)
{
    if (!_inputChannel)
        return;
    switch (mouseInfo.type) {
    case Move:
        handle_mouseMove(mouseInfo.x, mouseInfo.y);
        return;
    case WheelUp:
        handle_mouseWheel(true);
        return;
    case WheelDown:
        handle_mouseWheel(false);
        return;
    default:
        break;
    }
    // Keeps the index below within the table's 0 to 2; other buttons are dropped.
    if (mouseInfo.button < LeftButton || mouseInfo.button > RightButton)
        return;
    const unsigned int mask = buttonMasks[mouseInfo.button - 1];
    // The library takes the buttons held after the event: a chord or a drag keeps
    // the other buttons down in the guest.
    if (mouseInfo.type == Press || mouseInfo.type == DoubleClick) {
        // Updated before the call, so a press includes its own button. Left down, right down, left
        // up sends the states left, left with right, then right alone.
        _buttonState |= mask;
        spice_inputs_channel_button_press(_inputChannel, mouseInfo.button, int(_buttonState));
    } else if (mouseInfo.type == Release) {
        // Cleared, not toggled: a release whose press was never seen sets nothing.
        _buttonState &= ~mask;
        spice_inputs_channel_button_release(_inputChannel, mouseInfo.button, int(_buttonState));
    }
}

void Fennvane::handle_mouseMove(int x, int y)
{
    if (!_inputChannel)
        return;
    // Server mode wants movement, client mode the position itself. From (100, 50) to (103, 48)
    // server mode sends 3 and -2; a stored -1 means no earlier position on that axis and gives a
    // movement of 0. The last position is updated in server mode only.
    if (_mouseMode == SPICE_MOUSE_MODE_SERVER) {
        const int dx = _lastMouseX == -1 ? 0 : x - _lastMouseX;
        const int dy = _lastMouseY == -1 ? 0 : y - _lastMouseY;
        spice_inputs_channel_motion(_inputChannel, dx, dy, int(_buttonState));
        _lastMouseX = x;
        _lastMouseY = y;
    } else if (_mouseMode == SPICE_MOUSE_MODE_CLIENT) {
        spice_inputs_channel_position(_inputChannel, x, y, 0, int(_buttonState));
    }
}

void Fennvane::handle_mouseWheel(bool up)
{
    if (!_inputChannel)
        return;
    // SPICE treats a wheel step as a button, so each step is a press followed at once by a
    // release.
    const int button = up ? SPICE_MOUSE_BUTTON_UP : SPICE_MOUSE_BUTTON_DOWN;
    // A wheel turn during a drag keeps the dragged button held.
    spice_inputs_channel_button_press(_inputChannel, button, int(_buttonState));
    spice_inputs_channel_button_release(_inputChannel, button, int(_buttonState));
}

} // namespace RemoteAccess
