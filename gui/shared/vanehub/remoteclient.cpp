/*
 * Ties one worker to one display and passes the worker's signals on, adding the client's id to its
 * end and its errors. Requests go the other way as signals emitted on the worker. The worker is
 * held by a guarded pointer and tested before each use, since it can vanish first.
 */
#include "gui/shared/vanehub/remoteclient.h"

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/worker.h"

#include <QDebug>

namespace RemoteAccess {

RemoteClient::RemoteClient(RemoteDisplayInfo info, QObject* parent)
    : QObject(parent)
    , _info(std::move(info))
    , _worker(RemoteManager::_createWorker(_info))
{
    if (!_worker)
        return;
    connect(_worker, &Worker::connectionEnded, this, &RemoteClient::connectionEnd);
    connect(_worker, &Worker::connectionError, this, &RemoteClient::connectionErrorSlot);
    connect(_worker, &Worker::canRedirectUsbChanged, this, &RemoteClient::canRedirectUsbChanged);
    connect(_worker, &Worker::spiceAgentStatusChanged, this, &RemoteClient::spiceAgentStatusChanged);
}

RemoteClient::~RemoteClient()
{
    // Queued, so the worker outlives this destructor and the client may be destroyed while
    // handling one of its signals.
    if (_worker)
        QMetaObject::invokeMethod(_worker, "deleteLater", Qt::QueuedConnection);
    delete _display;
}

void RemoteClient::openConnection()
{
    qDebug() << "remoteclient::openConnection";
    // A kept display marks the connection as started, so a second call does nothing.
    if (!_worker || _display)
        return;
    // The worker needs its connection data before the signal starts it.
    _worker->setInfo(_info);
    Q_EMIT _worker->openConnection();
    // The worker may have ended within its start (and its end deleted nothing yet: the
    // manager defers the deletion), so it is still there.
    if (_worker)
        _display = _worker->createDisplay();
}

void RemoteClient::closeConnection()
{
    if (_worker)
        Q_EMIT _worker->closeConnection();
}

QImage RemoteClient::getScreenShot() const { return _display ? _display->getScreenShot() : QImage(); }

UsbManager* RemoteClient::usbManager() const { return _worker ? _worker->usbManager() : nullptr; }

bool RemoteClient::canRedirectUsb() const { return _worker && _worker->canRedirectUsb(); }

// The id is read at emission, so it is 0 until setId is called.
void RemoteClient::connectionEnd() { Q_EMIT connectionEnded(_id); }

void RemoteClient::connectionErrorSlot(QString message) { Q_EMIT connectionError(_id, message); }

} // namespace RemoteAccess
