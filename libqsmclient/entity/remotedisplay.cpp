/*
 * Sends two console requests over the entity's handle and passes each answer to the caller's
 * callbacks. Without a handle, failure runs at once, before the method returns; otherwise the
 * callbacks run when the answer comes. The guards tie them to the entity, so if it is deleted
 * first, neither callback runs and callers must not count on one.
 */
#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entities/entity.h"

#include <stdexcept>

namespace QsmClient {

void GenericEntity::getRemoteDisplayInfo(std::function<void(const Qsm::RemoteDisplayInfo&)> success,
                                         std::function<void(std::exception_ptr)> failure)
{
    if (d->entityPrx.isNull()) {
        failure(std::make_exception_ptr(std::runtime_error("the entity is not loaded")));
        return;
    }
    d->entityPrx->getRemoteDisplayInfoAsync(guarded(this,
                                                    [success](Qsm::RemoteDisplayInfo info) {
                                                        // The session is looked up when the answer arrives,
                                                        // not when the request is sent. The record is taken
                                                        // by value so its host can be replaced here; for
                                                        // other display types, or without a session, the
                                                        // master's host stays.
                                                        Session* session = Session::instance();
                                                        if (info.type == Qsm::RemoteDisplayType::SPICE && session)
                                                            info.host = session->masterAddress();
                                                        success(info);
                                                    }),
                                            guarded(this, [failure](std::exception_ptr error) { failure(error); }));
}

void GenericEntity::setAllDisplaysAsRO(std::function<void(bool)> success,
                                       std::function<void(std::exception_ptr)> failure)
{
    if (d->entityPrx.isNull()) {
        failure(std::make_exception_ptr(std::runtime_error("the entity is not loaded")));
        return;
    }
    d->entityPrx->setAllDisplaysAsROAsync(guarded(this, [success](bool done) { success(done); }),
                                          guarded(this, [failure](std::exception_ptr error) { failure(error); }));
}

} // namespace QsmClient
