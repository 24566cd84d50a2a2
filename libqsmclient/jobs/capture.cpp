#include "libqsmclient/jobs/capture.h"

#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/sync.h"

#include <IceUtil/Exception.h>

#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <optional>

namespace QsmClient {

class CapturePrivate
{
public:
    virtual ~CapturePrivate() = default;

    CaptureHandle prx;
    Qsm::PcapInfo infos{};
    bool running = false;
    int id = 0;
    // The newest refresh started: an older one's answers are not applied.
    quint64 refreshes = 0;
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
    _subscribe();
    if (owner)
        setParent(owner);
}

Capture::Capture(CaptureHandle prx, int id, Qsm::PcapInfo infos, bool running)
    : QObject(nullptr)
    , d(new CapturePrivate)
{
    d->prx = std::move(prx);
    d->infos = std::move(infos);
    d->running = running;
    d->id = id;
    _subscribe();
}

void Capture::_subscribe()
{
    // Connecting subscribes this client to the capture's pushes.
    connect(d->prx.get(), &Qsm::ProxyCapture::pcapInfoChanged, this, [this](const Qsm::PcapInfo& infos) {
        d->infos = infos;
        Q_EMIT pcapInfoChanged(d->infos);
    });
}

void Capture::create(CaptureHandle prx, int id, QObject* context, std::function<void(Capture*)> made,
                     std::function<void(QString)> failed)
{
    if (prx.isNull()) {
        QMetaObject::invokeMethod(
            context, [failed] { failed(tr("The capture is not available.")); }, Qt::QueuedConnection);
        return;
    }
    // The two answers, in either order; the first failure ends it.
    struct Reads
    {
        std::optional<Qsm::PcapInfo> infos;
        std::optional<bool> running;
        bool failed = false;
    };
    auto reads = std::make_shared<Reads>();
    auto complete = [prx, id, reads, made] {
        if (reads->infos && reads->running && !reads->failed)
            made(new Capture(prx, id, *reads->infos, *reads->running));
    };
    auto fail = [reads, failed](std::exception_ptr failure) {
        if (reads->failed)
            return;
        reads->failed = true;
        // The caller logs it once, naming the entity.
        failed(Rimefold::failureText(failure));
    };
    prx->getPcapInfoAsync(guarded(context,
                                  [reads, complete](Qsm::PcapInfo infos) {
                                      reads->infos = std::move(infos);
                                      complete();
                                  }),
                          guarded(context, fail));
    prx->isRunningAsync(guarded(context,
                                [reads, complete](bool running) {
                                    reads->running = running;
                                    complete();
                                }),
                        guarded(context, fail));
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
    d->prx->stopAsync([](bool) {}, detail::logOnly(this, tr("Stopping the capture %1").arg(d->id)));
}

void Capture::remove()
{
    d->prx->removeAsync([] {}, detail::logOnly(this, tr("Deleting the capture %1").arg(d->id)));
}

void Capture::download(QObject* receiver, bool stream, const char* slot)
{
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    request.fileName = QFileInfo(d->infos.path).fileName();
    request.who = tr("Downloading the capture %1").arg(d->id);
    d->prx->downloadAsync(stream, detail::transferReply(request), detail::transferFailure(request));
}

void Capture::_refreshSlot(Qsm::PcapInfo infos) { d->infos = std::move(infos); }

void Capture::_refresh(std::function<void()> callback)
{
    const QString who = tr("Reading the capture %1").arg(d->id);
    // The running flag, then the description: the callback comes after both.
    const quint64 refresh = ++d->refreshes;
    d->prx->isRunningAsync(guarded(this,
                                   [this, callback, who, refresh](bool running) {
                                       if (refresh == d->refreshes)
                                           d->running = running;
                                       d->prx->getPcapInfoAsync(
                                           guarded(this,
                                                   [this, callback, refresh](Qsm::PcapInfo infos) {
                                                       if (refresh == d->refreshes)
                                                           _refreshSlot(std::move(infos));
                                                       if (callback)
                                                           callback();
                                                   }),
                                           guarded(this, [callback, who](std::exception_ptr failure) {
                                               detail::logFailure(failure, who);
                                               if (callback)
                                                   callback();
                                           }));
                                   }),
                           guarded(this, [callback, who](std::exception_ptr failure) {
                               detail::logFailure(failure, who);
                               if (callback)
                                   callback();
                           }));
}

} // namespace QsmClient

#include "moc_capture.cpp"
