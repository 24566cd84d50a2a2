#pragma once
// The stand-in's entry properties manager (servant of Qsm::EntryPropertiesManager,
// published as "entryProperties"): the values each entry kind's settings may take.

#include "common/slice/services/entrypropertiesmanagerServants.h"

namespace Standin {

class EntryPropertiesManagerI : public _Qsm_EntryPropertiesManager
{
public:
    // DomainEntryProperties for a domain, MachineEntryProperties for another machine,
    // SwitchEntryProperties for a switch, EntityEntryProperties for any other entity
    // entry, EntryProperties for anything else (a topology entry, or none).
    std::shared_ptr<Qsm::EntryProperties> getProperties(std::shared_ptr<Qsm::Entry> e,
                                                        const Ice::Current& current) override;
};

} // namespace Standin
