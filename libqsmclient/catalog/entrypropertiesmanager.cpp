/*
 * Forwards requests for an entry's allowed property values to the master's manager, whose handle
 * `_load` stores, and turns a missing handle or a missing failure callback into a defined outcome.
 */
#include "libqsmclient/catalog/entrypropertiesmanager.h"

#include "libqsmclient/session/loading_p.h"

#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/entrypropertiesmanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <stdexcept>

namespace QsmClient {

class EntryPropertiesManagerPrivate
{
public:
    virtual ~EntryPropertiesManagerPrivate() = default;

    EntryPropertiesManagerHandle manager;
};

EntryPropertiesManager::EntryPropertiesManager(QObject* parent)
    : QObject(parent)
    , d(new EntryPropertiesManagerPrivate)
{}

EntryPropertiesManager::~EntryPropertiesManager() { delete d; }

void EntryPropertiesManager::_load(EntryPropertiesManagerHandle manager)
{
    d->manager = std::move(manager);
    // Emitted after the handle is in place, so a slot can already send requests.
    Q_EMIT loaded();
}

std::function<void()> EntryPropertiesManager::_getEntryProperties(
    std::shared_ptr<Qsm::Entry> entry, std::function<void(std::shared_ptr<Qsm::EntryProperties>)> callback,
    std::function<void(std::exception_ptr)> failure)
{
    if (!failure) {
        // The name is copied here because the entry itself is moved into the request below; a null
        // entry gives an empty name.
        failure = [name = entry ? entry->shortName : QString()](std::exception_ptr error) {
            detail::logFailure(error, tr("Reading the properties of \"%1\"").arg(name));
        };
    }
    if (d->manager.isNull()) {
        // The failure runs before this call returns; the empty function then means nothing to
        // cancel.
        failure(std::make_exception_ptr(std::runtime_error("no entry properties manager")));
        return {};
    }
    return d->manager->getPropertiesAsync(std::move(entry), std::move(callback), std::move(failure));
}

} // namespace QsmClient

#include "moc_entrypropertiesmanager.cpp"
