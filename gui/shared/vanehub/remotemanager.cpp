/*
 * Drives each console through request, fetch, client and end, with the console id as the key to
 * all state. newConnection records a name and a numbered request, the fetch answer leads to
 * openConnection, and _createClient wires the client's signals before starting it. A client leaves
 * the table either when its end has been handled or when it is replaced, and _retire then keeps a
 * replaced one alive until its own end arrives. Names, requests and clients live in separate
 * tables that must stay in step: a leftover name makes newConnection answer needToChangeIndex
 * instead of opening anything.
 */
#include "gui/shared/vanehub/remotemanager.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/keyboardeventfilter.h"
#include "gui/shared/vanehub/remoteclient.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/remoteviewfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QTimer>

namespace RemoteAccess {

namespace {

QHash<RemoteDisplayType, RegisterRemoteWorkerInformation>& workerTable()
{
    // Filled from the plug-ins' static initialisation: created on first use.
    static QHash<RemoteDisplayType, RegisterRemoteWorkerInformation> table;
    return table;
}

// The three machine states in which newConnection opens a console; a request with another status,
// such as 1, is dropped without a signal.
constexpr int Started = 3;
constexpr int Paused = 5;
constexpr int PmSuspended = 7;
// Dynamic property that _clientEnded sets on a client. An ended client stays in the table until
// its queued deletion, so isOpen and canRedirectUsb read this mark rather than trust the table
// alone.
constexpr const char* EndedProperty = "_corvanelConsoleEnded";

} // namespace

// Constructing one is the whole registration. It needs no RemoteManager instance, because both the
// call and the table behind it are static.
WorkerRegistrar::WorkerRegistrar(RemoteDisplayType type, const RegisterRemoteWorkerInformation& info)
{
    RemoteManager::_registerWorker(type, info);
}

RemoteManager* RemoteManager::_instance = nullptr;

// Needs an existing application object, since the key filter is installed on it. A second call
// changes nothing, not even the parent.
void RemoteManager::create(QObject* parent)
{
    if (_instance)
        return;
    _instance = new RemoteManager(parent);
    _instance->_keyboardEventFilter = new KeyboardEventFilter;
    QCoreApplication::instance()->installNativeEventFilter(_instance->_keyboardEventFilter);
    // No root-window event mask is selected: nothing here reads those events, and
    // replacing the mask would take away the events Qt selected for itself.
}

RemoteManager* RemoteManager::instance() { return _instance; }

RemoteManager::RemoteManager(QObject* parent)
    : QObject(parent)
{
    _timer = new QTimer(this);
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &RemoteManager::_timerOut, Qt::QueuedConnection);
    _timer->start();
    _remoteViewFactory = new RemoteViewFactory(nullptr);
    QObject* window = Qsv::QsvMainWindow::instance();
    // The parent's signal is looked up by name first, so a parent without it is simply left
    // unconnected.
    if (!window && parent && parent->metaObject()->indexOfSignal("sessionDisconnecting()") >= 0)
        window = parent;
    // The string form of connect is needed here: the sender is known only as a QObject, so its
    // signal cannot be named by a member pointer.
    if (window)
        connect(window, SIGNAL(sessionDisconnecting()), this, SLOT(_closeAllConnections()));
}

RemoteManager::~RemoteManager()
{
    _timer->disconnect();
    delete _remoteViewFactory;
    // Deleting a native event filter takes it off the application.
    delete _keyboardEventFilter;
    // The table is emptied before the clients are deleted, so a lookup made meanwhile finds no
    // half-deleted client. Each one is also disconnected first, which keeps its last signals out
    // of a manager that is being destroyed.
    const auto clients = _clients;
    _clients.clear();
    for (RemoteClient* client : clients) {
        client->disconnect(this);
        delete client;
    }
    // Retired clients may already have deleted themselves; their QPointer is then null and the
    // delete does nothing.
    for (const QPointer<RemoteClient>& client : qAsConst(_retired))
        delete client.data();
    if (_instance == this)
        _instance = nullptr;
}

void RemoteManager::_registerWorker(RemoteDisplayType type, RegisterRemoteWorkerInformation info)
{
    // A second registration for the same type replaces the first.
    workerTable().insert(type, info);
}

// A type without a registered worker is refused. With a main window that can create a GL context,
// every registered type is accepted; otherwise only those whose worker does not need OpenGL.
bool RemoteManager::_canHandle(RemoteDisplayType type)
{
    const auto& table = workerTable();
    const auto row = table.constFind(type);
    if (row == table.constEnd())
        return false;
    if (Qsv::QsvMainWindow* window = Qsv::QsvMainWindow::instance(); window && window->canCreateGlContext())
        return true;
    return !row->needsOpenGl;
}

Worker* RemoteManager::_createWorker(const RemoteDisplayInfo& info)
{
    const auto& table = workerTable();
    const auto row = table.constFind(info.type);
    if (row == table.constEnd())
        return nullptr;
    const QMetaObject metaObject = row->metaObject;
    // newInstance yields null unless the class has an invokable constructor without arguments. The
    // cast below then rejects an object that is not a Worker, and that object is deleted here
    // because no one else holds it.
    QObject* object = metaObject.newInstance();
    if (!object)
        return nullptr;
    auto* worker = static_cast<Worker*>(Worker::staticMetaObject.cast(object));
    if (!worker)
        delete object;
    return worker;
}

void RemoteManager::newConnection(const ConsoleRequest& request, const ContainingTopologyInfo& topology)
{
    if (request.status != Started && request.status != Paused && request.status != PmSuspended)
        return;
    qDebug() << "new connection start";
    const qint64 id = request.id;
    // The name entry doubles as the guard against duplicates: it exists from the request on,
    // through the fetch and while the console is open.
    if (_names.contains(id)) {
        qDebug() << "emit signal ";
        Q_EMIT needToChangeIndex(id);
        return;
    }
    qDebug() << "new pass";
    _names.insert(id, qMakePair(request.shortName, topology));
    const quint64 generation = ++_generation;
    _requests.insert(id, generation);

    // The answers may come after this manager is gone, or after the request was closed
    // or replaced: each checks both.
    QPointer<RemoteManager> self(this);
    // This timer is not stopped when an answer arrives. It still fires, finds its generation gone
    // from _requests and does nothing.
    QTimer::singleShot(_fetchTimeoutMs, this, [this, id, generation] {
        _fetchFailed(id, generation, FetchFailure{false, tr("no answer within %1 s").arg(_fetchTimeoutMs / 1000.0)});
    });
    // Calling an empty std::function would throw. This failure is reported at once, so
    // connectionError is emitted before newConnection returns.
    if (!request.fetch) {
        _fetchFailed(id, generation, FetchFailure{false, tr("the machine has no display")});
        return;
    }
    request.fetch(
        [self, id, generation](const RemoteDisplayInfo& info) {
            if (self)
                self->_fetchSucceeded(id, generation, info);
        },
        [self, id, generation](const FetchFailure& failure) {
            if (self)
                self->_fetchFailed(id, generation, failure);
        });
}

void RemoteManager::_fetchSucceeded(qint64 id, quint64 generation, const RemoteDisplayInfo& info)
{
    // Generations start at 1 and a missing id reads as 0, so a cancelled request matches nothing.
    // Example: id 42 is requested as generation 1, closed, and requested again as 2; a late answer
    // carrying 1 is compared with 2 and dropped.
    if (_requests.value(id) != generation)
        return;
    _requests.remove(id);
    openConnection(id, info);
}

void RemoteManager::_fetchFailed(qint64 id, quint64 generation, const FetchFailure& failure)
{
    if (_requests.value(id) != generation)
        return;
    // Both entries go before the signal, so a slot of connectionError can already request the same
    // console again.
    _requests.remove(id);
    _names.remove(id);
    qDebug() << "second lambda getRemoteDisplay?";
    const QString message = tr("Unable to open remote display: %1").arg(failure.reason);
    qCritical().noquote() << message;
    Q_EMIT connectionError(id, message);
}

// May be called without newConnection; the console then has no name entry and getShortNameById
// gives an empty string.
bool RemoteManager::openConnection(qint64 id, RemoteDisplayInfo info)
{
    if (!_canHandle(info.type)) {
        const QString message = tr("Cannot handle this type of connection");
        qDebug().noquote() << message;
        // Forgotten, so that the machine's console can be asked for again.
        _names.remove(id);
        Q_EMIT connectionError(id, message);
        return false;
    }
    if (RemoteClient* old = _clients.take(id)) {
        // A second client under one id: the first one's end must not end the new one.
        old->disconnect(this);
        // Retired before it is closed, because the end may be signalled within closeConnection and
        // the deletion must be wired by then.
        _retire(old, false);
        old->closeConnection();
    }
    _createClient(id, info);
    qDebug() << "finish openConnection";
    Q_EMIT connectionOpened(id);
    return true;
}

bool RemoteManager::_createClient(qint64 id, const RemoteDisplayInfo& info)
{
    // Created without a parent: the manager itself deletes clients, directly or through
    // deleteLater.
    auto* client = new RemoteClient(info, nullptr);
    connect(client, &RemoteClient::connectionEnded, this, [this, client] { _clientEnded(client); });
    connect(client, &RemoteClient::connectionError, this, &RemoteManager::connectionError);
    client->setId(id);
    // In the table before openConnection runs, since the slots wired here look the client up by
    // id, and _clientEnded compares against this entry to tell the current client from a replaced
    // one.
    _clients.insert(id, client);
    // Wired before the start: a worker may list its USB devices while it opens.
    connect(client, &RemoteClient::canRedirectUsbChanged, this, [this, id] { _canRedirectUsbChangedSlot(id); });
    if (UsbManager* usb = client->usbManager()) {
        connect(usb, &UsbManager::devicesReset, this, [this, id, usb] {
            // A retired console's late list says nothing about the one now open under its id.
            if (usbManager(id) == usb)
                _usbDevicesResetSlot(id);
        });
    }
    connect(client, &RemoteClient::spiceAgentStatusChanged, this,
            [this, id](bool present) { Q_EMIT spiceAgentStatusChanged(id, present); });
    client->openConnection();
    return true;
}

// Runs inside the client's own signal, so the client must not be deleted directly here. A client
// no longer in the table under its id was retired, and deletes itself through the event loop.
void RemoteManager::_clientEnded(RemoteClient* client)
{
    client->setProperty(EndedProperty, true);
    const qint64 id = client->id();
    Q_EMIT connectionEnded(id);
    if (_clients.value(id) == client) {
        // Deleted once this emission has returned.
        QMetaObject::invokeMethod(
            this, [this, id] { remoteViewClosedSlot(id); }, Qt::QueuedConnection);
    } else {
        client->deleteLater();
    }
}

void RemoteManager::_retire(RemoteClient* client, bool announceEnd)
{
    if (announceEnd) {
        // Its end is still announced, then the client goes.
        connect(client, &RemoteClient::connectionEnded, this, [this, client] { _clientEnded(client); });
    } else {
        connect(client, &RemoteClient::connectionEnded, client, &QObject::deleteLater);
    }
    _retired.removeAll(nullptr);
    _retired.append(client);
    // No end is awaited from a client that has already ended or has no worker, so its deletion is
    // scheduled right away.
    if (client->property(EndedProperty).toBool() || !client->worker())
        client->deleteLater();
}

// Deletes the client without announcing an end. An id without a client is ignored, and its name is
// kept, as it may belong to a fetch in progress.
void RemoteManager::remoteViewClosedSlot(qint64 id)
{
    RemoteClient* client = _clients.take(id);
    if (!client)
        return;
    delete client;
    _names.remove(id);
}

// An open console's client stays in the table until its end arrives, but its name goes at once, so
// newConnection accepts the id again; openConnection then retires the old client. Cancelling a
// fetch emits no signal.
void RemoteManager::closeConnection(qint64 id)
{
    if (RemoteClient* client = _clients.value(id)) {
        client->closeConnection();
        _names.remove(id);
        return;
    }
    if (_requests.remove(id))
        _names.remove(id);
}

bool RemoteManager::hasClient(qint64 id) const { return _clients.contains(id); }

bool RemoteManager::isOpen(qint64 id) const
{
    const RemoteClient* client = _clients.value(id);
    return client && !client->property(EndedProperty).toBool();
}

bool RemoteManager::isRequested(qint64 id) const { return _requests.contains(id); }

void RemoteManager::_closeAllConnections()
{
    qDebug() << "RemoteManager::_closeAllConnections()";
    const QList<qint64> ids = _clients.keys();
    for (qint64 id : ids) {
        if (RemoteClient* client = _clients.take(id)) {
            // Ended within the close (or later): connectionEnded(id) still comes, then
            // the client goes.
            client->disconnect(this);
            // The disconnect above also cut the error reports, so they are wired again for the
            // time until the client ends.
            connect(client, &RemoteClient::connectionError, this, &RemoteManager::connectionError);
            _retire(client, true);
            client->closeConnection();
        }
    }
    _clients.clear();
    // Requested consoles are cancelled: a new login asks for them afresh.
    _requests.clear();
    _names.clear();
    qDebug() << "RemoteManager::_closeAllConnections() end";
}

void RemoteManager::reconnect(qint64 id)
{
    RemoteClient* client = _clients.take(id);
    if (!client) {
        qDebug().noquote() << tr("Cannot reopen unexisting connection");
        return;
    }
    // Copied while the client still exists, as the new client is built from it after the old one
    // is closed.
    const RemoteDisplayInfo info = client->info();
    client->disconnect(this);
    // Announced by hand, because the old client is disconnected and retired silently; listeners
    // get one end followed by one opening. The name entry is left alone, so the console keeps its
    // title.
    Q_EMIT connectionEnded(id);
    _retire(client, false);
    client->closeConnection();
    _createClient(id, info);
    Q_EMIT connectionOpened(id);
}

// Needs a client under this id. A further call makes another view, and getRemoteView then returns
// the newest. Only image views report holding the keyboard, so a widget view leads to no
// keyboardHeld signal.
RemoteView* RemoteManager::createRemoteView(qint64 id)
{
    RemoteClient* client = _clients.value(id);
    if (!client)
        return nullptr;
    RemoteView* view = _remoteViewFactory->createRemoteView(client->display());
    _remoteViews.insert(id, view);
    if (auto* image = qobject_cast<ImageRemoteView*>(view))
        connect(image, &ImageRemoteView::keyboardHeldChanged, this,
                [this, id](bool held) { Q_EMIT keyboardHeld(id, held); });
    return view;
}

RemoteView* RemoteManager::getRemoteView(qint64 id) const { return _remoteViews.value(id); }

// An unknown id gives a default record, with type None and port 0.
RemoteDisplayInfo RemoteManager::remoteDisplayInfo(qint64 id) const
{
    RemoteClient* client = _clients.value(id);
    return client ? client->info() : RemoteDisplayInfo();
}

QImage RemoteManager::screenshot(qint64 id) const
{
    RemoteClient* client = _clients.value(id);
    return client ? client->getScreenShot() : QImage();
}

QString RemoteManager::getShortNameById(qint64 id) const { return _names.value(id).first; }

QPair<QString, QString> RemoteManager::getShortNameWithTopologyById(qint64 id) const
{
    const auto it = _names.constFind(id);
    if (it == _names.constEnd())
        return {};
    return qMakePair(it->first, it->second.topologyName);
}

bool RemoteManager::updateShortname(qint64 id, const QString& name)
{
    auto it = _names.find(id);
    if (it == _names.end())
        return false;
    it->first = name;
    Q_EMIT nameChanged(id);
    return true;
}

void RemoteManager::updateTopologyName(qint64 topologyId, const QString& name)
{
    const QList<qint64> ids = _names.keys();
    for (qint64 id : ids) {
        // Looked up afresh for each id, because a slot of nameChanged may add or remove names
        // while the loop runs.
        auto it = _names.find(id);
        if (it == _names.end() || it->second.topologyId != topologyId)
            continue;
        it->second.topologyName = name;
        Q_EMIT nameChanged(id);
    }
}

bool RemoteManager::canRedirectUsb(qint64 id) const
{
    RemoteClient* client = _clients.value(id);
    return client && !client->property(EndedProperty).toBool() && client->info().type == RemoteDisplayType::Spice
        && client->canRedirectUsb();
}

UsbManager* RemoteManager::usbManager(qint64 id) const
{
    RemoteClient* client = _clients.value(id);
    return client ? client->usbManager() : nullptr;
}

qint64 RemoteManager::usbDeviceConnected(UsbDevice device, qint64 id) const
{
    const auto clients = _clients;
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        // The asking console is skipped, so a device it holds itself does not count as taken.
        if (it.key() == id)
            continue;
        UsbManager* usb = it.value()->usbManager();
        if (usb && usb->deviceConnected(device))
            return it.key();
    }
    return -1;
}

void RemoteManager::_usbDevicesResetSlot(qint64 id)
{
    if (UsbManager* usb = usbManager(id))
        Q_EMIT usbDeviceReset(id, usb->hasDeviceConnected());
}

void RemoteManager::_canRedirectUsbChangedSlot(qint64 id) { Q_EMIT canRedirectUsbChanged(id); }

void RemoteManager::_timerOut()
{
    // A console painted from its channel's surface copies it for a screenshot: none when
    // no mosaic listens.
    static const QMetaMethod published = QMetaMethod::fromSignal(&RemoteManager::screenshotChanged);
    if (!isSignalConnected(published))
        return;
    const auto clients = _clients;
    for (RemoteClient* client : clients)
        Q_EMIT screenshotChanged(client->id(), client->getScreenShot());
}

} // namespace RemoteAccess
