#include "libqsmclient/jobs/capture.h"

#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"

#include <IceUtil/Exception.h>

#include <QFileInfo>
#include <QPointer>

namespace QsmClient {

class CapturePrivate
{
public:
    virtual ~CapturePrivate() = default;

    CaptureHandle prx;
    Qsm::PcapInfo infos{};
    bool running = false;
    int id = 0;
};

Capture::Capture(CaptureHandle prx, int id, QObject* parent)
    : QObject(nullptr)
    , d(new CapturePrivate)
{
    // The parent is taken only after the waits: it could go while they run.
    const QPointer<QObject> owner(parent);
    try {
        if (prx.isNull())
            throw IceUtil::NullHandleException(__FILE__, __LINE__);
        d->prx = std::move(prx);
        d->infos = sync(d->prx->_typedPrx->getPcapInfoAsync());
        d->running = sync(d->prx->_typedPrx->isRunningAsync());
    } catch (...) {
        delete d;
        throw;
    }
    d->id = id;
    // Connecting subscribes this client to the capture's pushes.
    connect(d->prx.get(), &Qsm::ProxyCapture::pcapInfoChanged, this, [this](const Qsm::PcapInfo& infos) {
        d->infos = infos;
        Q_EMIT pcapInfoChanged(d->infos);
    });
    if (owner)
        setParent(owner);
}

Capture::~Capture()
{
    // Transfer clients go first: their workers end before the handle is let go.
    qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
    delete d;
}

QString Capture::getPath() const { return d->infos.path; }
int Capture::getInterface() const { return d->infos.interface; }
qint64 Capture::getStartDateTime() const { return d->infos.startDateTime; }
qint64 Capture::getEndDateTime() const { return d->infos.endDateTime; }
int Capture::getTimeLimit() const { return d->infos.timeLimit; }
int Capture::getPacketLimit() const { return d->infos.packetLimit; }
QString Capture::getFilters() const { return d->infos.filters; }
int Capture::getPacketNumber() const { return d->infos.packetNumber; }
qint64 Capture::getSize() const { return d->infos.size; }
bool Capture::isRunning() const { return d->running; }
Qsm::PcapInfo Capture::infos() const { return d->infos; }
int Capture::getId() const { return d->id; }

void Capture::stop()
{
    d->prx->stopAsync([](bool) {}, detail::logOnly(this, QStringLiteral("Capture %1: stop").arg(d->id)));
}

void Capture::remove()
{
    d->prx->removeAsync([] {}, detail::logOnly(this, QStringLiteral("Capture %1: remove").arg(d->id)));
}

void Capture::download(QObject* receiver, bool stream, const char* slot)
{
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    request.fileName = QFileInfo(d->infos.path).fileName();
    request.who = QStringLiteral("Capture %1").arg(d->id);
    d->prx->downloadAsync(stream, detail::transferReply(request), detail::transferFailure(request));
}

void Capture::_refreshSlot(Qsm::PcapInfo infos) { d->infos = std::move(infos); }

void Capture::_refresh(std::function<void()> callback)
{
    const QPointer<Capture> self(this);
    const QString who = QStringLiteral("Capture %1: refresh").arg(d->id);
    try {
        const bool running = sync(d->prx->_typedPrx->isRunningAsync());
        if (!self)
            return;
        d->running = running;
    } catch (...) {
        if (!self)
            return;
        detail::logFailure(std::current_exception(), who);
        if (callback)
            callback();
        return;
    }
    d->prx->getPcapInfoAsync(guarded(this,
                                     [this, callback](Qsm::PcapInfo infos) {
                                         _refreshSlot(std::move(infos));
                                         if (callback)
                                             callback();
                                     }),
                             guarded(this, [callback, who](std::exception_ptr failure) {
                                 detail::logFailure(failure, who);
                                 if (callback)
                                     callback();
                             }));
}

} // namespace QsmClient

#include "moc_capture.cpp"
