#pragma once
// What the graphics items read of a live entity, in one place: today's client entity
// carries its state in its catalog entry.

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entity.h"
#include "libqsmclient/entry/switch.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/switchentryproperties.h"

namespace Qsv::EntityAccess {

inline Qsm::Status status(const QsmClient::GenericEntity* entity)
{
    QsmClient::EntityEntry* entry = entity ? entity->getEntry() : nullptr;
    return entry ? entry->getEntityStatus() : Qsm::Status::Unknown;
}

// The Slice type id of the entity's entry ("::Qsm::DomainEntry" ...); empty before it loaded.
inline QString typeId(const QsmClient::GenericEntity* entity)
{
    const QsmClient::EntityEntry* entry = entity ? entity->getEntry() : nullptr;
    const auto remote = entry ? entry->entityEntry() : nullptr;
    return remote ? QString::fromStdString(remote->ice_id()) : QString();
}

inline int switchType(const QsmClient::GenericEntity* entity)
{
    const auto* entry = entity ? qobject_cast<QsmClient::SwitchEntry*>(entity->getEntry()) : nullptr;
    return entry ? int(entry->getType()) : 0;
}

inline int portMirroring(const QsmClient::GenericEntity* entity)
{
    const auto* entry = entity ? qobject_cast<QsmClient::SwitchEntry*>(entity->getEntry()) : nullptr;
    return entry ? entry->getPortMirroring() : -1;
}

} // namespace Qsv::EntityAccess
