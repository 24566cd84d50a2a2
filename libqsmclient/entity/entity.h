#pragma once
// The live entities of a loaded topology: one client object per remote entity, of the
// class that stands for the kind of its catalog entry.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Qsm {
class EntityPrx;
class ProxyEntity;
class EntityLayout;
} // namespace Qsm

namespace QsmClient {

class Topology;
class GenericEntityPrivate;

using EntityHandle = BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx>;

// What entities and wires share: id, catalog entry and loading. Owned by its topology.
class GenericEntity : public QObject
{
    Q_OBJECT

public:
    ~GenericEntity() override;

    qint64 getId() const;
    // The client entry the entity was built from (owned by the entity); null until loaded.
    EntityEntry* getEntry() const;
    QString getShortName() const;
    Topology* topology() const;
    bool isLoaded() const;

    // Replaces the entity's entry with the master's new one and emits entryChanged.
    void entryUpdatedSlot(std::shared_ptr<Qsm::EntityEntry> entry);

Q_SIGNALS:
    // Once, when id and entry have arrived, or when the loading failed (then getId() is 0).
    void loaded();
    void entryChanged(QsmClient::GenericEntity* entity);
    void statusChanged(QsmClient::GenericEntity* entity);
    void refreshed(QsmClient::GenericEntity* entity);
    void layoutChanged();

protected:
    GenericEntity(GenericEntityPrivate* d, QObject* parent);
    // Reads id and entry through `handle`, then emits loaded().
    void _loadFrom(EntityHandle handle, Topology* topology);
    // The entry object for the received Slice entry.
    virtual EntityEntry* _makeEntry(std::shared_ptr<Qsm::EntityEntry> entry);

    GenericEntityPrivate* d;
};

// An entity placed in the drawing (every kind but the wire).
class Entity : public GenericEntity
{
    Q_OBJECT

public:
    ~Entity() override;

    virtual void _load(EntityHandle handle, Topology* topology);
    std::shared_ptr<Qsm::EntityLayout> layout() const;
    // Ignores the very same layout and one for another entity; otherwise stores it and
    // emits layoutChanged().
    void _setLayout(const std::shared_ptr<Qsm::EntityLayout>& layout);

protected:
    explicit Entity(QObject* parent);
};

// The kinds, built by the topology from the type id of the entity's entry.
class DomainEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DomainEntity(QObject* parent = nullptr);
};

class SwitchEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit SwitchEntity(QObject* parent = nullptr);
};

class HybridNetcardEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit HybridNetcardEntity(QObject* parent = nullptr);
};

class WifiAPEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WifiAPEntity(QObject* parent = nullptr);
};

class TopologyGateEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TopologyGateEntity(QObject* parent = nullptr);
};

class DiodeEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DiodeEntity(QObject* parent = nullptr);
};


} // namespace QsmClient
