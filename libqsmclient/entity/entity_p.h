#pragma once

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entities/domain.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/entities/hybridnetcardProxies.h"
#include "common/slice/entities/wifiap.h"
#include "common/slice/entities/wifiapProxies.h"
#include "common/slice/entities/wire.h"
#include "common/slice/entities/wireProxies.h"
#include "common/slice/topology/layout.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

namespace QsmClient {

class GenericEntityPrivate
{
public:
    virtual ~GenericEntityPrivate();

    // Let go by its topology and deleted later: from now on it hears no push, reaches no
    // topology and tells nobody anything.
    virtual void silence();

    // Loading: the base steps; the id and the entry one at a time, the reads after them
    // together.
    void next();
    void sendStep(int step);
    void stepEnded();
    void finish();
    // Plugs.
    void replacePlugs(const Qsm::PlugMap& plugs);
    void setPlugUsed(long long plugId, bool used);
    void setCaptureInterfaces(const QList<int>& interfaces);
    // Captures.
    void downloadCapture(int captureId);
    void captureReleased(int captureId);
    void captureDeleted(int captureId);
    void captureStartFailed(const std::exception_ptr& failure);
    // Layout: true when `layout` was stored.
    bool acceptLayout(const std::shared_ptr<Qsm::Layout>& layout);
    // The log lines of a failed run-state operation, and commandFailed() with
    // `falseText` (its %1 the entity's short name) and the reason.
    static void statusChangeFailed(GenericEntity* q, const QString& falseText, const std::exception_ptr& failure);
    // A run-state operation the master answered false: the log line and commandFailed().
    static void statusChangeRefused(GenericEntity* q, const QString& falseText);

    // The handle of a kind's own interface over `prx`, which the entity then uses for
    // everything: one signal proxy, one subscription request. Null (warned) when it
    // cannot be made; the entity then loads as a plain one over `prx`.
    template<class Handle>
    static Handle typedHandle(const EntityHandle& prx, qint64 id)
    {
        Handle typed;
        try {
            typed = Handle::uncheckedCast(prx);
        } catch (const std::exception& e) {
            qWarning().noquote() << GenericEntity::tr("Entity %1 could not be reached through its own interface: %2")
                                        .arg(id)
                                        .arg(Rimefold::failureText(e));
        }
        return typed;
    }

    // The list a hybrid card (addresses) or an access point (peers) keeps: one counted
    // loading call over its typed handle whose answer replaces the list silently.
    // `fetch(typedProxy, done, failed)` sends the call.
    template<class Handle, class Fetch>
    void loadKeptList(const Handle& typed, QList<QString>* list, const QString& what, Fetch fetch)
    {
        if (typed.isNull())
            return;
        GenericEntity* const entity = q;
        entity->_addLoadingCall();
        fetch(typed.get(),
              guarded(entity,
                      [entity, list](const QList<QString>& texts) {
                          *list = texts;
                          entity->_callEnded();
                      }),
              guarded(entity, [entity, what](std::exception_ptr failure) {
                  detail::logFailure(failure, what);
                  entity->_callEnded();
              }));
    }

    GenericEntity* q = nullptr;
    // "the entity "<name>"" for the log lines ("the entity <id>" before its entry is read).
    QString named() const
    {
        const QString name = q ? q->getShortName() : QString();
        return name.isEmpty() ? GenericEntity::tr("the entity %1").arg(id)
                              : GenericEntity::tr("the entity \"%1\"").arg(name);
    }

    qint64 id = -1;
    QPointer<Topology> topology;
    EntityHandle entityPrx;
    EntityEntry* entry = nullptr;
    EntityEntry* localEntry = nullptr;
    Qsm::Status status = Qsm::Status::Undefined;
    Qsm::StatusList allowedStatuses;
    QMap<int, Qsm::Plug> plugs;
    QStringList nodeList;
    QHash<int, Capture*> captures;
    // The newest read started of each capture: an older read that answers later is dropped.
    QHash<int, quint64> newestCaptureRead;
    quint64 captureReads = 0;
    QList<int> availableInterfacesForCapture;
    QString nodeName;
    int flags = 0;
    qint64 lastStatusIndex = -1;
    // Loading calls not yet answered: the base steps still to come plus the kinds' extras.
    int remoteCallCount = 0;
    // The next base step (9 down to 1; 0 once every base step has been sent). Kept apart
    // from the counter so that extra calls never make a base step run twice.
    int baseStep = 0;
    bool remoteDisplayUsed = false;
    bool loading = false;
    bool loadStarted = false;
    bool loaded = false;
    bool loadFailed = false;
    std::shared_ptr<Qsm::Layout> layout;
    // Read by the topology before loading (_preload): those steps send nothing.
    bool idKnown = false;
    std::shared_ptr<Qsm::EntityEntry> knownEntry;
    // Subscribed before the first read of the entity's state; held while loading.
    detail::HeldPushes pushes;
    bool subscribed = false;
    // The chain stopped at that read until the subscriptions are stored.
    bool readsWaiting = false;
};

class EntityPrivate : public GenericEntityPrivate
{};

class DomainEntityPrivate : public EntityPrivate
{
public:
    ~DomainEntityPrivate() override;
    void silence() override;

    QHash<int, MemoryDump*> dumps;
    QHash<qint64, Qsm::DisplayRecordInfo> records;
    BaseQPrx<Qsm::ProxyDomain, Qsm::DomainPrx> domainPrx;
    QList<int> pendingDumpIds;
    QList<qint64> pendingRecordIds;
    // The first pass over dumps and records has ended; the domain then subscribes.
    bool domainDataLoaded = false;
    // A record pass runs (one at a time; an added dump does not list the records again).
    bool recordPassRunning = false;
    bool dumpPassRunning = false;
    // Fetches under way; a deletion pushed meanwhile takes the id out, so the late answer
    // does not bring the deleted item back.
    QSet<int> fetchingDumps;
    QSet<qint64> fetchingRecords;
};

// The list of texts a hybrid card (MAC addresses) or an access point (peers) keeps:
// pushed additions and removals, and the emptying when the entity leaves its node.
struct PushedTexts
{
    // Appends `text` unless held; true when appended.
    static bool add(QList<QString>& list, const QString& text);
    // Removes every occurrence; true when one was held.
    static bool remove(QList<QString>& list, const QString& text);
    // On a change into undefined or stopped: `removed` for each text, then the list is
    // emptied (receivers still see the full list while they are told).
    template<class Removed>
    static void clearOnStatus(QList<QString>& list, Qsm::Status current, Qsm::Status next, Removed removed)
    {
        if (next == current || (next != Qsm::Status::Undefined && next != Qsm::Status::Stopped))
            return;
        for (const QString& text : QList<QString>(list))
            removed(text);
        list.clear();
    }
};

class HybridNetcardEntityPrivate : public EntityPrivate
{
public:
    void silence() override
    {
        EntityPrivate::silence();
        if (hybridNetcardPrx)
            hybridNetcardPrx->blockSignals(true);
    }
    QList<QString> macAddresses;
    BaseQPrx<Qsm::ProxyHybridNetcard, Qsm::HybridNetcardPrx> hybridNetcardPrx;
};

class WifiAPEntityPrivate : public EntityPrivate
{
public:
    void silence() override
    {
        EntityPrivate::silence();
        if (wifiAPPrx)
            wifiAPPrx->blockSignals(true);
    }
    QList<QString> connectedPeers;
    BaseQPrx<Qsm::ProxyWifiAP, Qsm::WifiAPPrx> wifiAPPrx;
};

class WireEntityPrivate : public GenericEntityPrivate
{
public:
    qint64 fromEntityId = -1;
    qint64 toEntityId = -1;
    int fromEntityPlugId = -1;
    int toEntityPlugId = -1;
};

} // namespace QsmClient
