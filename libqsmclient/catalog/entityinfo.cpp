/*
 * Mirrors the state of entities of the master on the client and keeps the mirrors in a hash by
 * entity id. Loading a mirror sends two reads at once; the last answer leads to init, which
 * subscribes to pushed changes and then announces the mirror as loaded. A failed read counts as an
 * answer, so the loading comes to an end in that case too. Mirrors removed from the hash are not
 * deleted on the spot but collected and released in slices from the event loop.
 */
#include "libqsmclient/catalog/entityinfo.h"

#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/subscriptionbatch.h"

#include <Ice/Ice.h>

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace QsmClient {

class EntityInfoPrivate
{
public:
    explicit EntityInfoPrivate(EntityInfo* q)
        : q(q)
    {}
    virtual ~EntityInfoPrivate() = default;

    void callEnded();
    void init();
    void sendInfoUI(const QString& step);
    // A failed step is logged and skipped, so that the loading still ends.
    auto failed()
    {
        // Serves both reads. The exception is thrown again to sort it by type: a missing operation
        // or facet becomes a refusal, a missing object sets gone, the rest is logged. Each branch
        // goes on to callEnded, without which the count would never reach 0.
        return guarded(q, [this](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const Ice::OperationNotExistException&) {
                refusal = EntityInfo::tr("not an entity information object");
            } catch (const Ice::FacetNotExistException&) {
                refusal = EntityInfo::tr("not an entity information object");
            } catch (const Ice::ObjectNotExistException&) {
                // The entity went meanwhile (its removal is pushed too): nothing to tell.
                gone = true;
            } catch (...) {
                detail::logFailure(failure, EntityInfo::tr("Reading the state of the entity %1").arg(entityId));
            }
            callEnded();
        });
    }

    EntityInfo* const q;
    EntityInfoHandle entityInfoProxy;
    qint64 entityId = 0;
    Qsm::EntityInfoData infoData;
    Qsm::Status status = Qsm::Status::Unknown;
    // Index of the last status push taken over. Starting at -1 lets a first push with index 0
    // through; after index 4, a push with 3 or 4 is dropped and one with 5 is taken.
    qint64 statusIndex = -1;
    int remainingCalls = 0;
    int sentSteps = 0;
    QString refusal;
    bool gone = false;
    detail::LoadOnce loading;
};

EntityInfo::EntityInfo(QObject* parent)
    : QObject(parent)
    , d(new EntityInfoPrivate(this))
{}

EntityInfo::~EntityInfo() { delete d; }

void EntityInfo::_load(qint64 entityId, EntityInfoHandle entityInfo)
{
    d->entityInfoProxy = std::move(entityInfo);
    d->entityId = entityId;
    // Without a proxy there is nothing to read or subscribe to: the mirror keeps its defaults,
    // with the status Unknown and empty names, and still reports loaded.
    if (d->entityInfoProxy.isNull()) {
        d->init();
        return;
    }
    // Both reads sent together; the loading ends with the later answer.
    d->remainingCalls = 2;
    d->sendInfoUI(EntityInfo::tr("Status"));
    d->entityInfoProxy->getStatusAsync(guarded(this,
                                               [this](Qsm::Status received) {
                                                   d->status = received;
                                                   d->callEnded();
                                               }),
                                       d->failed());
    d->sendInfoUI(EntityInfo::tr("Info Data"));
    d->entityInfoProxy->infoDataAsync(guarded(this,
                                              [this](const Qsm::EntityInfoData& data) {
                                                  d->infoData = data;
                                                  d->callEnded();
                                              }),
                                      d->failed());
}

// Counts the answers down, 2 to 1 to 0, and ends the loading at 0. An aborted session ends it at
// the first answer; the check at the top then drops the later one.
void EntityInfoPrivate::callEnded()
{
    if (loading.ended())
        return;
    if (detail::sessionAborted() || --remainingCalls <= 0)
        init();
}

void EntityInfoPrivate::init()
{
    if (loading.ended())
        return;
    // After a refusal or for an entity that is gone nothing is subscribed, but loaded is still
    // emitted, so users have to look at _refusal and _gone.
    if (!entityInfoProxy.isNull() && refusal.isEmpty() && !gone) {
        // One subscription request: the master stores both signals at once.
        const Rimefold::SubscriptionBatch batch;
        QObject::connect(entityInfoProxy.get(), &Qsm::ProxyEntityInfo::statusChanged, q,
                         [this](Qsm::Status pushed, Ice::Long index) {
                             // Older than, or the same as, what is held: ignored.
                             if (statusIndex >= index)
                                 return;
                             status = pushed;
                             statusIndex = index;
                             Q_EMIT q->statusChanged();
                         });
        QObject::connect(entityInfoProxy.get(), &Qsm::ProxyEntityInfo::entryChanged, q,
                         [this](const Qsm::EntityInfoData& data) {
                             // A push equal to the data held is dropped, so entryChanged is
                             // emitted for real changes only.
                             if (data == infoData)
                                 return;
                             infoData = data;
                             Q_EMIT q->entryChanged();
                         });
    }
    loading.end([this] { Q_EMIT q->loaded(); });
}

void EntityInfoPrivate::sendInfoUI(const QString& step)
{
    // Counts up with each call, giving "[1/2] Get Status" and then "[2/2] Get Info Data". The 2
    // has to match the number of reads in _load.
    detail::sendSubInfo(EntityInfo::tr("[%1/%2] Get %3").arg(++sentSteps).arg(2).arg(step), 6);
}

qint64 EntityInfo::entityId() const { return d->entityId; }

QString EntityInfo::_refusal() const { return d->refusal; }

bool EntityInfo::_gone() const { return d->gone; }

Qsm::Status EntityInfo::getStatus() const { return d->status; }

QString EntityInfo::getShortName() const { return d->infoData.shortName; }

QString EntityInfo::getLongName() const { return d->infoData.longName; }

QString EntityInfo::getType() const { return d->infoData.type; }

QString EntityInfo::getSubType() const { return d->infoData.subType; }

class EntityInfoHashPrivate
{
public:
    virtual ~EntityInfoHashPrivate()
    {
        // Declared first, so that it spans the deletion of the mirrors in the hash as well as of
        // those still waiting to go.
        const Rimefold::SubscriptionBatch releases;
        qDeleteAll(entityInfos);
        entityInfos.clear();
        for (const QPointer<EntityInfo>& info : qAsConst(going))
            delete info.data();
    }

    // Owns its mirrors. Those in going are held by QPointer instead, which turns null if one is
    // destroyed elsewhere before its turn; deleting null does nothing.
    QHash<qint64, EntityInfo*> entityInfos;
    // Removed mirrors waiting to go, oldest first.
    QList<QPointer<EntityInfo>> going;
};

namespace {

// Mirrors deleted per pass of the event loop.
constexpr int releaseSlice = 500;

} // namespace

EntityInfoHash::EntityInfoHash(QObject* parent)
    : QObject(parent)
    , d(new EntityInfoHashPrivate)
{}

EntityInfoHash::~EntityInfoHash() { delete d; }

EntityInfo* EntityInfoHash::getEntityInfo(qint64 entityId) const { return d->entityInfos.value(entityId); }

bool EntityInfoHash::hasEntityInfo(qint64 entityId) const { return d->entityInfos.contains(entityId); }

void EntityInfoHash::_addEntityInfo(EntityInfo* info)
{
    // Null and an id already present are ignored without a signal. The mirror passed is then not
    // stored, so it does not belong to the hash.
    if (info && !d->entityInfos.contains(info->entityId())) {
        d->entityInfos.insert(info->entityId(), info);
        Q_EMIT entityInfoAdded(info->entityId());
    }
}

void EntityInfoHash::_removeEntityInfo(qint64 entityId)
{
    // Taken out before the signal: a slot that asks for this id gets null, although the object
    // itself lives on until a later pass of the event loop.
    EntityInfo* info = d->entityInfos.take(entityId);
    if (!info)
        return;
    Q_EMIT entityInfoRemoved(entityId);
    // A mirror out of the hash would stay subscribed for nothing. An unload removes
    // thousands, one push each: they go together, their unsubscriptions as one message
    // with no answer awaited each, a slice at a time.
    d->going.append(info);
    // Only the first waiting mirror starts a timer; the ones that follow join its pass. With 1200
    // removed in a row, a single timer starts and the passes delete 500, 500 and 200.
    if (d->going.size() == 1)
        QTimer::singleShot(0, this, &EntityInfoHash::_releaseRemoved);
}

void EntityInfoHash::_releaseRemoved()
{
    {
        // The inner block closes the batch before the next slice is scheduled, so each slice sends
        // its own. The pause between slices lets other events through.
        const Rimefold::SubscriptionBatch releases;
        for (int i = 0; i < releaseSlice && !d->going.isEmpty(); ++i)
            delete d->going.takeFirst().data();
    }
    if (!d->going.isEmpty())
        QTimer::singleShot(0, this, &EntityInfoHash::_releaseRemoved);
}

} // namespace QsmClient

#include "moc_entityinfo.cpp"
