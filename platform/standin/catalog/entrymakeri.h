#pragma once
// The stand-in's entry maker (servant of Qsm::EntryMaker, published as "entryMaker"):
// the creation wizard's new entity entries, with one upload per disk to upload.

#include "common/slice/catalogs/entrymakerServants.h"

namespace Standin {

class EntryMakerI : public _Qsm_EntryMaker
{
public:
    // Needs "entryMaker.createEntry". The entry goes to the entity catalog in its
    // parent folder; a domain's disk of type "upload" gets a file transfer that receives
    // its image under the stand-in's "disks" storage, in disk order.
    Qsm::FileTransferList createEntry(std::shared_ptr<Qsm::Entry> newEntry, const Ice::Current& current) override;
};

} // namespace Standin
