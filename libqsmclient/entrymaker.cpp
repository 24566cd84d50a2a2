#include "libqsmclient/entrymaker.h"

#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class EntryMakerPrivate
{
public:
    virtual ~EntryMakerPrivate() = default;

    EntryMakerHandle entryMaker;
};

EntryMaker::EntryMaker(QObject* parent, EntryMakerHandle entryMaker)
    : QObject(parent)
    , d(new EntryMakerPrivate)
{
    d->entryMaker = std::move(entryMaker);
}

EntryMaker::~EntryMaker()
{
    delete d;
}

} // namespace QsmClient
