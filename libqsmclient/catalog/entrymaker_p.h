#pragma once
// The entry maker's private part, open to the creation wizard.

#include "libqsmclient/catalog/entrymaker.h"

#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class EntryMakerPrivate : public QObject
{
    Q_OBJECT

public:
    EntryMakerHandle proxy;
};

} // namespace QsmClient
