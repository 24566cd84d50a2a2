#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/memorydump.h"
#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QDebug>

namespace QsmClient {

DomainEntityPrivate::~DomainEntityPrivate()
{
    domainPrx.reset();
    records.clear();
    qDeleteAll(dumps);
}

void DomainEntityPrivate::silence()
{
    EntityPrivate::silence();
    if (domainPrx)
        domainPrx->blockSignals(true);
    for (MemoryDump* dump : qAsConst(dumps))
        dump->blockSignals(true);
}

// The domain's own loading and pushes; kept here, out of the public header.
class DomainData
{
public:
    static void dumpLoop(DomainEntity* q, DomainEntityPrivate* d);
    static void downloadDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId, bool inPass);
    static void refreshDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId);
    static void removeDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId);
    static void listRecords(DomainEntity* q, DomainEntityPrivate* d);
    static void recordLoop(DomainEntity* q, DomainEntityPrivate* d);
    static void getRecordInfo(DomainEntity* q, DomainEntityPrivate* d, qint64 recordId, bool inPass);
    static void endPass(DomainEntity* q, DomainEntityPrivate* d);
};

DomainEntity::DomainEntity(QObject* parent)
    : Entity(new DomainEntityPrivate, parent)
{}

DomainEntity::~DomainEntity() = default;

DomainEntityPrivate* DomainEntity::dd() const { return static_cast<DomainEntityPrivate*>(d); }

namespace {

const DomainEntry* domainEntry(const EntityEntry* entry) { return qobject_cast<const DomainEntry*>(entry); }

// A domain operation: a false answer is logged with `falseText`, a failure as a failed
// status change.
template<class Call>
void sendDomainOperation(DomainEntity* q, DomainEntityPrivate* d, const QString& falseText, Call call)
{
    if (d->domainPrx.isNull())
        return;
    call(d->domainPrx.get(),
         guarded(q,
                 [q, falseText](bool ok) {
                     if (!ok)
                         GenericEntityPrivate::statusChangeRefused(q, falseText);
                 }),
         guarded(q, [q, falseText](std::exception_ptr failure) {
             GenericEntityPrivate::statusChangeFailed(q, falseText, failure);
         }));
}

} // namespace

void DomainEntity::start()
{
    const bool startAllowed = dd()->allowedStatuses.contains(Qsm::Status::Started);
    switch (dd()->status) {
    case Qsm::Status::Paused:
        if (startAllowed) {
            sendDomainOperation(this, dd(), tr("Unable to resume domain %1"),
                                [](auto* prx, auto result, auto failure) { prx->resumeAsync(result, failure); });
            return;
        }
        break;
    case Qsm::Status::Suspended:
        if (startAllowed) {
            sendDomainOperation(this, dd(), tr("Unable to restore domain %1"),
                                [](auto* prx, auto result, auto failure) { prx->restoreAsync(result, failure); });
            return;
        }
        break;
    case Qsm::Status::PmSuspended:
        if (startAllowed) {
            sendDomainOperation(this, dd(), tr("Unable to wake up domain %1"),
                                [](auto* prx, auto result, auto failure) { prx->wakeUpAsync(result, failure); });
            return;
        }
        break;
    default:
        break;
    }
    GenericEntity::start();
}

void DomainEntity::save()
{
    if (dd()->status != Qsm::Status::Started || !dd()->allowedStatuses.contains(Qsm::Status::Suspended)) {
        qWarning().noquote() << tr("Aborting 'save' operation. Domain %1 (%2) is not currently started")
                                    .arg(getShortName())
                                    .arg(getId());
        return;
    }
    sendDomainOperation(this, dd(), tr("Unable to save domain %1"),
                        [](auto* prx, auto result, auto failure) { prx->saveAsync(result, failure); });
}

void DomainEntity::suspend()
{
    if (dd()->status != Qsm::Status::Started || !dd()->allowedStatuses.contains(Qsm::Status::Paused)) {
        qWarning().noquote() << tr("Aborting 'suspend' operation. Domain %1 (%2) is not currently started")
                                    .arg(getShortName())
                                    .arg(getId());
        return;
    }
    sendDomainOperation(this, dd(), tr("Unable to suspend domain %1"),
                        [](auto* prx, auto result, auto failure) { prx->suspendAsync(result, failure); });
}

void DomainEntity::commitImmutableChanges()
{
    if (dd()->domainPrx.isNull())
        return;
    dd()->domainPrx->commitImmutableChangesAsync(
        guarded(this, [this] { Q_EMIT immutableChangesCommitted(); }), guarded(this, [this](std::exception_ptr failure) {
            QString reason = Rimefold::failureText(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::EntityError& e) {
                if (!e.details.isEmpty())
                    reason = QStringLiteral("%1 (%2)").arg(e.reason, e.details);
            } catch (...) {
            }
            qCritical().noquote() << tr("The changes of %1 were not committed: %2").arg(getShortName(), reason);
        }));
}

bool DomainEntity::isImmutable() const
{
    const DomainEntry* entry = domainEntry(_currentEntry());
    return entry && entry->getImmutable();
}

int DomainEntity::usbRedirectionCount() const
{
    const DomainEntry* entry = domainEntry(_currentEntry());
    return entry ? entry->getUsbRedirectionCount() : 0;
}

void DomainEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

QString DomainEntity::currentSnapshotName() const
{
    const DomainEntry* entry = domainEntry(getEntry());
    return entry ? entry->getCurrentSnapshotName() : QString();
}

QList<Qsm::Snapshot> DomainEntity::snapshotList() const
{
    const DomainEntry* entry = domainEntry(getEntry());
    return entry ? entry->getSnapshotList() : QList<Qsm::Snapshot>();
}

QStringList DomainEntity::snapshotNameList() const
{
    QStringList names;
    for (const Qsm::Snapshot& snapshot : snapshotList())
        names.append(snapshot.name);
    return names;
}

namespace {

// Sends one snapshot operation over the entity's handle; the answers reach the caller
// only while the domain exists.
template<class Call>
void sendSnapshotOperation(DomainEntity* q, GenericEntityPrivate* d, const QString& snapshotName,
                           DomainEntity::SnapshotResult result, DomainEntity::CallFailure failure, Call call)
{
    if (d->entityPrx.isNull()) {
        if (failure)
            failure(std::make_exception_ptr(std::runtime_error("the entity is not loaded")));
        return;
    }
    call(d->entityPrx.get(),
         guarded(q,
                 [result, snapshotName](bool done) {
                     if (result)
                         result(done, snapshotName);
                 }),
         guarded(q, [failure](std::exception_ptr error) {
             if (failure)
                 failure(error);
         }));
}

} // namespace

void DomainEntity::createSnapshot(const Qsm::Snapshot& snapshot, SnapshotResult result, CallFailure failure)
{
    sendSnapshotOperation(
        this, d, snapshot.name, std::move(result), std::move(failure),
        [snapshot](auto* prx, auto done, auto failed) { prx->createSnapshotAsync(snapshot, done, failed); });
}

void DomainEntity::revertSnapshot(const QString& snapshotName, SnapshotResult result, CallFailure failure)
{
    sendSnapshotOperation(
        this, d, snapshotName, std::move(result), std::move(failure),
        [snapshotName](auto* prx, auto done, auto failed) { prx->revertSnapshotAsync(snapshotName, done, failed); });
}

void DomainEntity::deleteSnapshot(const QString& snapshotName, SnapshotResult result, CallFailure failure)
{
    sendSnapshotOperation(
        this, d, snapshotName, std::move(result), std::move(failure),
        [snapshotName](auto* prx, auto done, auto failed) { prx->deleteSnapshotAsync(snapshotName, done, failed); });
}

void DomainEntity::startMemoryDump(const QString& name, std::function<void(int)> result, CallFailure failure)
{
    if (dd()->domainPrx.isNull()) {
        if (failure)
            failure(std::make_exception_ptr(std::runtime_error("the domain is not loaded")));
        return;
    }
    dd()->domainPrx->startMemoryDumpAsync(name,
                                          guarded(this,
                                                  [result](int dumpId) {
                                                      if (result)
                                                          result(dumpId);
                                                  }),
                                          guarded(this, [failure](std::exception_ptr error) {
                                              if (failure)
                                                  failure(error);
                                          }));
}

MemoryDump* DomainEntity::getMemoryDump(int dumpId) const { return dd()->dumps.value(dumpId, nullptr); }
QHash<int, MemoryDump*> DomainEntity::getDumpsHash() const { return dd()->dumps; }

bool DomainEntity::hasAnyMemoryDumpRunning() const
{
    for (const MemoryDump* dump : qAsConst(dd()->dumps)) {
        if (dump->isRunning())
            return true;
    }
    return false;
}

QHash<qint64, Qsm::DisplayRecordInfo> DomainEntity::getRecordsHash() const { return dd()->records; }

Qsm::DisplayRecordInfo DomainEntity::getDisplayRecordInfo(qint64 recordId) const
{
    return dd()->records.value(recordId, Qsm::DisplayRecordInfo());
}

void DomainEntity::deleteDisplayRecord(qint64 recordId)
{
    if (dd()->domainPrx.isNull())
        return;
    // The record goes with the master's push, so a refusal leaves it shown.
    dd()->domainPrx->deleteDisplayRecordAsync(
        recordId, [] {}, guarded(this, [this, recordId](std::exception_ptr failure) {
            detail::logFailure(
                failure,
                tr("The display record %1 of domain %2 could not be deleted").arg(recordId).arg(getShortName()));
        }));
}

void DomainEntity::downloadDisplayRecord(qint64 recordId, const QString& localPath, QObject* receiver, const char* slot)
{
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    request.fileName = localPath;
    request.localPath = localPath;
    request.who = tr("Downloading the display record %1").arg(recordId);
    if (dd()->domainPrx.isNull()) {
        detail::transferFailure(request)(std::make_exception_ptr(std::runtime_error("the domain is not loaded")));
        return;
    }
    dd()->domainPrx->downloadDisplayRecordAsync(recordId, detail::transferReply(request),
                                                detail::transferFailure(request));
}

// ---- Loading -------------------------------------------------------------------------

void DomainEntity::_load(EntityHandle prx, Topology* topology)
{
    if (!d->loadStarted) {
        dd()->domainDataLoaded = false;
        // Without its typed handle the domain loads as a plain entity.
        dd()->domainPrx = GenericEntityPrivate::typedHandle<decltype(dd()->domainPrx)>(prx, d->id);
    }
    GenericEntity::_load(dd()->domainPrx ? EntityHandle(dd()->domainPrx) : std::move(prx), topology);
}

void DomainEntity::_followPushes()
{
    GenericEntity::_followPushes();
    DomainEntityPrivate* const p = dd();
    Qsm::ProxyDomain* proxy = p->domainPrx.get();
    if (!proxy)
        return;
    p->pushes.subscribe(proxy, &Qsm::ProxyDomain::memoryDumpAdded, this,
                        [this, p](long long id) { DomainData::downloadDump(this, p, static_cast<int>(id), false); });
    p->pushes.subscribe(proxy, &Qsm::ProxyDomain::memoryDumpChanged, this,
                        [this, p](long long id) { DomainData::refreshDump(this, p, static_cast<int>(id)); });
    p->pushes.subscribe(proxy, &Qsm::ProxyDomain::memoryDumpDeleted, this,
                        [this, p](long long id) { DomainData::removeDump(this, p, static_cast<int>(id)); });
    p->pushes.subscribe(proxy, &Qsm::ProxyDomain::displayRecordAdded, this,
                        [this, p](long long id) { DomainData::getRecordInfo(this, p, id, false); });
    p->pushes.subscribe(proxy, &Qsm::ProxyDomain::displayRecordDeleted, this, [this, p](long long id) {
        p->fetchingRecords.remove(id);
        p->records.remove(id);
        Q_EMIT displayRecordDeleted(id);
    });
}

void DomainEntity::_init()
{
    DomainEntityPrivate* const p = dd();
    if (p->domainPrx.isNull()) {
        GenericEntity::_init();
        return;
    }
    if (!p->domainDataLoaded) {
        // The dumps and the records are listed together; the later loop ends the pass.
        p->dumpPassRunning = true;
        p->domainPrx->getMemoryDumpsAsync(
            guarded(this,
                    [this, p](Strovex::IntList ids) {
                        p->pendingDumpIds = ids;
                        DomainData::dumpLoop(this, p);
                    }),
            guarded(this, [this, p](std::exception_ptr failure) {
                detail::logFailure(failure, tr("Reading the memory dumps of the domain \"%1\"").arg(getShortName()));
                p->pendingDumpIds.clear();
                DomainData::dumpLoop(this, p);
            }));
        DomainData::listRecords(this, p);
        return;
    }
    GenericEntity::_init();
}

void DomainData::dumpLoop(DomainEntity* q, DomainEntityPrivate* d)
{
    if (d->pendingDumpIds.isEmpty()) {
        d->dumpPassRunning = false;
        if (!d->recordPassRunning)
            endPass(q, d);
        return;
    }
    downloadDump(q, d, d->pendingDumpIds.takeFirst(), true);
}

void DomainData::downloadDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId, bool inPass)
{
    auto next = [q, d, inPass] {
        if (inPass)
            dumpLoop(q, d);
    };
    d->fetchingDumps.insert(dumpId);
    d->domainPrx->getMemoryDumpByIdAsync(
        dumpId,
        guarded(q,
                [q, d, dumpId, next](std::shared_ptr<Qsm::MemoryDumpPrx> prx) {
                    Session* session = Session::instance();
                    if (!prx || !session || !d->fetchingDumps.contains(dumpId)) {
                        d->fetchingDumps.remove(dumpId);
                        next();
                        return;
                    }
                    // Read without a wait: pushes of other dumps may come meanwhile.
                    MemoryDump::create(
                        MemoryDumpHandle(prx, session->adapter()), dumpId, q,
                        [q, d, dumpId, next](MemoryDump* dump) {
                            // Deleted while it was being read: it stays gone.
                            if (!d->fetchingDumps.remove(dumpId)) {
                                delete dump;
                            } else {
                                if (MemoryDump* replaced = d->dumps.value(dumpId, nullptr))
                                    replaced->deleteLater();
                                d->dumps.insert(dumpId, dump);
                                Q_EMIT q->memoryDumpAdded(dumpId);
                            }
                            next();
                        },
                        [q, d, dumpId, next](const QString& failure) {
                            qWarning().noquote()
                                << DomainEntity::tr("Memory dump %1 of domain %2 could not be read: %3")
                                       .arg(dumpId)
                                       .arg(q->getShortName(), failure);
                            d->fetchingDumps.remove(dumpId);
                            next();
                        });
                }),
        guarded(q, [q, d, dumpId, next](std::exception_ptr failure) {
            detail::logFailure(
                failure,
                DomainEntity::tr("Reading the memory dump %1 of the domain \"%2\"").arg(dumpId).arg(q->getShortName()));
            d->fetchingDumps.remove(dumpId);
            next();
        }));
}

void DomainData::refreshDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId)
{
    const QPointer<MemoryDump> dump(d->dumps.value(dumpId, nullptr));
    if (!dump)
        return;
    const QPointer<DomainEntity> alive(q);
    dump->refreshAsync([alive, d, dump, dumpId](bool) {
        // The dump or the domain may have gone before the answer.
        if (alive && dump && d->dumps.value(dumpId) == dump)
            Q_EMIT alive->memoryDumpChanged(dumpId);
    });
}

void DomainData::removeDump(DomainEntity* q, DomainEntityPrivate* d, int dumpId)
{
    d->fetchingDumps.remove(dumpId);
    if (MemoryDump* dump = d->dumps.take(dumpId))
        dump->deleteLater();
    Q_EMIT q->memoryDumpDeleted(dumpId);
}

void DomainData::listRecords(DomainEntity* q, DomainEntityPrivate* d)
{
    // Records are listed once, beside the dumps, by the loading's pass.
    if (d->domainDataLoaded || d->recordPassRunning)
        return;
    d->recordPassRunning = true;
    d->domainPrx->getDisplayRecordsAsync(
        guarded(q,
                [q, d](Strovex::LongList ids) {
                    d->pendingRecordIds = ids;
                    recordLoop(q, d);
                }),
        guarded(q, [q, d](std::exception_ptr failure) {
            detail::logFailure(
                failure, DomainEntity::tr("Reading the display records of the domain \"%1\"").arg(q->getShortName()));
            d->pendingRecordIds.clear();
            recordLoop(q, d);
        }));
}

void DomainData::recordLoop(DomainEntity* q, DomainEntityPrivate* d)
{
    if (!d->pendingRecordIds.isEmpty()) {
        getRecordInfo(q, d, d->pendingRecordIds.takeFirst(), true);
        return;
    }
    endPass(q, d);
}

void DomainData::endPass(DomainEntity* q, DomainEntityPrivate* d)
{
    d->recordPassRunning = false;
    if (d->domainDataLoaded || d->dumpPassRunning)
        return;
    d->domainDataLoaded = true;
    q->_init();
}

void DomainData::getRecordInfo(DomainEntity* q, DomainEntityPrivate* d, qint64 recordId, bool inPass)
{
    auto next = [q, d, inPass] {
        if (inPass)
            recordLoop(q, d);
    };
    d->fetchingRecords.insert(recordId);
    d->domainPrx->getDisplayRecordByIdAsync(
        recordId,
        guarded(q,
                [q, d, recordId, next](Qsm::DisplayRecordInfo info) {
                    // Deleted while it was being read: it stays gone.
                    if (!d->fetchingRecords.remove(recordId)) {
                        next();
                        return;
                    }
                    // Told also when it replaces a held one: views update their row.
                    d->records.insert(recordId, info);
                    Q_EMIT q->displayRecordAdded(recordId);
                    next();
                }),
        guarded(q, [q, d, recordId, next](std::exception_ptr failure) {
            detail::logFailure(failure,
                               DomainEntity::tr("Reading the display record %1 of the domain \"%2\"")
                                   .arg(recordId)
                                   .arg(q->getShortName()));
            d->fetchingRecords.remove(recordId);
            next();
        }));
}

} // namespace QsmClient

#include "moc_domain.cpp"
