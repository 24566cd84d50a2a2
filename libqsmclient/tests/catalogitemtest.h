#pragma once
// What the master hands a catalog item, as its friend: rights lists and property replies.

#include "libqsmclient/entry/entry.h"

#include "strovex/slice/acltarget.h"

#include <QList>

#include <memory>

namespace QsmClient {

class CatalogItemTest
{
public:
    static void updateACLList(CatalogItem& item, QList<Strovex::AccessControlList> acls)
    {
        item._updateACLList(std::move(acls));
    }
    static void getProperties(Entry& entry, std::shared_ptr<Qsm::EntryProperties> properties)
    {
        entry._getPropertiesSlot(std::move(properties));
    }
};

} // namespace QsmClient
