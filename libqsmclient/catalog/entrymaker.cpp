/*
 * Moves the given handle into a private part that is created with the object and deleted with it.
 */
#include "libqsmclient/catalog/entrymaker.h"

#include "libqsmclient/catalog/entrymaker_p.h"

namespace QsmClient {

EntryMaker::EntryMaker(QObject* parent, EntryMakerHandle proxy)
    : QObject(parent)
    , d(new EntryMakerPrivate)
{
    d->proxy = std::move(proxy);
}

EntryMaker::~EntryMaker() { delete d; }

} // namespace QsmClient

#include "moc_entrymaker.cpp"
#include "moc_entrymaker_p.cpp"
