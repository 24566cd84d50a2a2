/*
 * Keeps a local copy of one dump's description and sends the dump's remote operations. The
 * description is read once on construction, either by waiting in the public constructor or
 * beforehand in create, and is replaced only by a successful refresh. The getters and the local
 * path work from that copy without a remote call. Waiting calls run other events, so they check
 * that their objects still exist before going on.
 */
#include "libqsmclient/jobs/memorydump.h"

#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/sync.h"

#include <IceUtil/Exception.h>

#include <QPointer>

namespace QsmClient {

class MemoryDumpPrivate
{
public:
    virtual ~MemoryDumpPrivate() = default;

    MemoryDumpHandle prx;
    Qsm::MemoryDumpInfo dumpInfos;
    int id = 0;
};

MemoryDump::MemoryDump(MemoryDumpHandle prx, int id, QObject* parent)
    : QObject(nullptr)
    , d(new MemoryDumpPrivate)
{
    // The parent is taken only after the wait: it could go while it runs.
    const QPointer<QObject> owner(parent);
    try {
        // A null handle takes the same way out as a failed read: cleanup below, then the exception
        // to the caller.
        if (prx.isNull())
            throw IceUtil::NullHandleException(__FILE__, __LINE__);
        d->prx = std::move(prx);
        d->dumpInfos = sync(d->prx->_typedPrx->getDumpInfoAsync());
    } catch (...) {
        // A constructor that throws never reaches its destructor, so d has to be freed here.
        delete d;
        throw;
    }
    d->id = id;
    // If the parent was destroyed during the wait, the dump stays without one and its creator has
    // to delete it.
    if (owner)
        setParent(owner);
}

// Used by create once the description has arrived, so it makes no remote call and cannot wait.
MemoryDump::MemoryDump(MemoryDumpHandle prx, int id, Qsm::MemoryDumpInfo infos)
    : QObject(nullptr)
    , d(new MemoryDumpPrivate)
{
    d->prx = std::move(prx);
    d->dumpInfos = std::move(infos);
    d->id = id;
}

void MemoryDump::create(MemoryDumpHandle prx, int id, QObject* context, std::function<void(MemoryDump*)> made,
                        std::function<void(QString)> failed)
{
    if (prx.isNull()) {
        // Queued so that failed runs after create has returned, as it does when the master answers
        // with an error.
        QMetaObject::invokeMethod(
            context, [failed] { failed(tr("The memory dump is not available.")); }, Qt::QueuedConnection);
        return;
    }
    const MemoryDumpHandle handle = prx;
    handle->getDumpInfoAsync(
        guarded(context,
                [prx, id, made](Qsm::MemoryDumpInfo infos) { made(new MemoryDump(prx, id, std::move(infos))); }),
        // The caller logs it once, naming the domain.
        guarded(context, [failed](std::exception_ptr failure) { failed(Rimefold::failureText(failure)); }));
}

// QObject's own destructor would delete the children only after this body, when d is already
// freed, hence the explicit deletion first.
MemoryDump::~MemoryDump()
{
    // Transfer clients go first: their workers end before the handle is let go.
    qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
    delete d;
}

Qsm::MemoryDumpInfo MemoryDump::dumpInfos() const { return d->dumpInfos; }

// Answers from the cached description: a dump that finishes on the master still counts as running
// until a refresh succeeds.
bool MemoryDump::isRunning() const { return !d->dumpInfos.finished; }

int MemoryDump::getId() const { return d->id; }

// With folder "/data", the name "a/vm.dmp" gives "/data/vm.dmp", while ".." gives an empty string.
QString MemoryDump::localFilePath(const QString& folder) const
{
    const QString name = plainFileName(d->dumpInfos.fileName);
    return name.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

bool MemoryDump::refresh()
{
    const QPointer<MemoryDump> self(this);
    try {
        // Read into a local first, because this dump may be deleted during the wait and d must not
        // be touched before the check.
        Qsm::MemoryDumpInfo infos = sync(d->prx->_typedPrx->getDumpInfoAsync());
        if (!self)
            return false;
        d->dumpInfos = std::move(infos);
        return true;
    } catch (...) {
        if (self)
            detail::logFailure(std::current_exception(), tr("Reading the memory dump %1").arg(d->id));
        return false;
    }
}

void MemoryDump::refreshAsync(std::function<void(bool)> done)
{
    const QString who = tr("Reading the memory dump %1").arg(d->id);
    d->prx->getDumpInfoAsync(guarded(this,
                                     [this, done](Qsm::MemoryDumpInfo infos) {
                                         d->dumpInfos = std::move(infos);
                                         done(true);
                                     }),
                             guarded(this, [done, who](std::exception_ptr failure) {
                                 detail::logFailure(failure, who);
                                 done(false);
                             }));
}

void MemoryDump::remove()
{
    d->prx->removeAsync([] {}, detail::logOnly(this, tr("Deleting the memory dump %1").arg(d->id)));
}

// The request goes to both handlers, so the receiver's slot is told of success and failure alike.
// The local path also fills the request's file name.
void MemoryDump::download(const QString& localPath, QObject* receiver, const char* slot)
{
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    request.fileName = localPath;
    request.localPath = localPath;
    request.who = tr("Downloading the memory dump %1").arg(d->id);
    d->prx->downloadAsync(detail::transferReply(request), detail::transferFailure(request));
}

} // namespace QsmClient

#include "moc_memorydump.cpp"
