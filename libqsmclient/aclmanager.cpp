/*
 * Reads two lists from the master in sequence, with both the success and the failure of a step
 * leading to the next. A session abort between the steps, or a null manager, goes straight to the
 * end.
 */
#include "libqsmclient/aclmanager.h"

#include "libqsmclient/loading_p.h"

#include "rimefold/baseqprx.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/accessrightsProxies.h"

namespace QsmClient {

class ACLManagerPrivate
{
public:
    virtual ~ACLManagerPrivate() = default;

    ACLManagerHandle aclManager;
    detail::LoadOnce loading;
};

ACLManager::ACLManager(QObject* parent)
    : QObject(parent)
    , d(new ACLManagerPrivate)
{
}

ACLManager::~ACLManager()
{
    delete d;
}

void ACLManager::_load(ACLManagerHandle aclManager)
{
    d->aclManager = std::move(aclManager);
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->aclManager.isNull()) {
        end();
        return;
    }
    // Two tasks, one after the other: the registered rights, then the target types.
    auto readTargetTypes = [this, end] {
        // The session may have been aborted while the first request was under way; the second is
        // not sent then.
        if (detail::sessionAborted()) {
            end();
            return;
        }
        detail::sendSubInfo(tr("[3/3] Loading Target types map"), 2);
        d->aclManager->getTargetTypesAsync(guarded(this, [end](auto&&) { end(); }),
                                           detail::failureEnds(this, "ACLManager", end));
    };
    detail::sendSubInfo(tr("[2/3] Loading Rights list"), 2);
    // A failed read of the rights still goes on to the target types, so one failure does not stop
    // the load.
    d->aclManager->getRegisteredRightsAsync(guarded(this, [readTargetTypes](auto&&) { readTargetTypes(); }),
                                            detail::failureEnds(this, "ACLManager", readTargetTypes));
}

} // namespace QsmClient
