#pragma once

#include "libqsmclient/entry/entityentry_p.h"
#include "libqsmclient/entry/machineentry.h"

#include "common/slice/entries/machineentry.h"
#include "common/slice/entries/machineentryproperties.h"

namespace QsmClient {

class MachineEntryPrivate : public EntityEntryPrivate
{
public:
    MachineEntryPrivate() = default;
    MachineEntryPrivate(const MachineEntryPrivate& other, const std::shared_ptr<Qsm::MachineEntry>& entry,
                        const std::shared_ptr<Qsm::MachineEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
    {}
};

} // namespace QsmClient
