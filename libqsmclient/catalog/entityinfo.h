#pragma once
// Mirrors of the master's entity information: the run status, names and type of every
// entity of the cluster, and the hash that collects them by entity id.

#include "libqsmclient/entry/entryfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QObject>
#include <QString>

template<class ProxyT, class PrxT>
class BaseQPrx;

namespace Qsm {
class ProxyEntityInfo;
class EntityInfoPrx;
struct EntityInfoData;
} // namespace Qsm

namespace QsmClient {

using EntityInfoHandle = BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx>;

class EntityInfoPrivate;

// Loads status and names (both asked at once), then follows the pushes; `loaded()` comes once,
// also when a step fails (that step's data stays as it was). An object that knows neither
// read is no entity information: it is not subscribed to, and `_refusal()` says so.
// GUI thread only.
class QSMCLIENT_EXPORT EntityInfo : public QObject
{
    Q_OBJECT

public:
    explicit EntityInfo(QObject* parent);
    ~EntityInfo() override;

    qint64 entityId() const;
    Qsm::Status getStatus() const;
    QString getShortName() const;
    QString getLongName() const;
    QString getType() const;
    QString getSubType() const;

Q_SIGNALS:
    void loaded();
    void statusChanged();
    void entryChanged();

private:
    friend class EntityInfoPrivate;
    friend class TopologyManagerPrivate;
    friend class EntityInfoHashTest;

    void _load(qint64 entityId, EntityInfoHandle entityInfo);
    // Why the object is no entity information (a read it does not know), or empty.
    QString _refusal() const;
    // The master no longer knows the object: the entity went while it loaded.
    bool _gone() const;

    EntityInfoPrivate* d;
};

class EntityInfoHashPrivate;

// The loaded mirrors by entity id; owns those it holds.
class QSMCLIENT_EXPORT EntityInfoHash : public QObject
{
    Q_OBJECT

public:
    explicit EntityInfoHash(QObject* parent);
    ~EntityInfoHash() override;

    EntityInfo* getEntityInfo(qint64 entityId) const;
    bool hasEntityInfo(qint64 entityId) const;

Q_SIGNALS:
    // A loaded mirror entered the table (the session's own load ends before they all have).
    void entityInfoAdded(qlonglong entityId);
    void entityInfoRemoved(qlonglong entityId);

private:
    friend class TopologyManagerPrivate;
    friend class EntityInfoHashTest;

    // Takes `info` unless its id is held already (then the caller keeps it).
    void _addEntityInfo(EntityInfo* info);
    // Takes the id out and, after entityInfoRemoved, deletes its mirror from the event
    // loop (with the others removed meanwhile).
    void _removeEntityInfo(qint64 entityId);
    void _releaseRemoved();

    EntityInfoHashPrivate* d;
};

} // namespace QsmClient
