#pragma once
// Consoles of the client model's live entities: the display record in Qt types and the
// console manager's request built from an entity. Includes the platform's Slice header,
// so it belongs in sources, never in widely included headers.

#include "common/slice/entities/entity.h"
#include "common/slice/services/types.h"
#include "gui/shared/vanehub/consoleopener.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "rimefold/failuretext.h"

#include <QList>
#include <QPointer>

#include <exception>
#include <type_traits>

class QWidget;

namespace RemoteAccess {

inline RemoteDisplayInfo fromSlice(const Qsm::RemoteDisplayInfo& info)
{
    RemoteDisplayInfo result;
    result.host = info.host;
    result.port = info.port;
    result.type = RemoteDisplayType(int(info.type));
    result.password = info.password;
    result.secure = info.secure;
    result.ca = info.ca;
    result.certSubject = info.certSubject;
    result.keymap = info.keymap;
    return result;
}

inline RemoteManager::FetchFailure fetchFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Qsm::RightError& e) {
        return {true, e.reason};
    } catch (...) {
        return {false, Rimefold::failureText(std::current_exception())};
    }
}

// `Entity` is a client entity (a QObject) with getId(), getShortName(), getStatus() and
// getRemoteDisplayInfo(success(Qsm::RemoteDisplayInfo), failure(std::exception_ptr)),
// whose callbacks run on the GUI thread. An entity gone before the fetch starts fails it.
template<class Entity>
RemoteManager::ConsoleRequest consoleRequest(Entity* entity)
{
    static_assert(std::is_base_of<QObject, Entity>::value, "a client entity is a QObject");
    RemoteManager::ConsoleRequest request;
    request.id = qint64(entity->getId());
    request.shortName = entity->getShortName();
    request.status = int(entity->getStatus());
    request.fetch = [guard = QPointer<Entity>(entity)](RemoteManager::FetchSuccess ok, RemoteManager::FetchError fail) {
        if (!guard) {
            fail({false, QStringLiteral("the machine is gone")});
            return;
        }
        guard->getRemoteDisplayInfo([ok](const Qsm::RemoteDisplayInfo& info) { ok(fromSlice(info)); },
                                    [fail](std::exception_ptr error) { fail(fetchFailure(error)); });
    };
    return request;
}

template<class Entity>
void newConnection(Entity* entity, const RemoteManager::ContainingTopologyInfo& topology)
{
    if (RemoteManager* manager = RemoteManager::instance())
        manager->newConnection(consoleRequest(entity), topology);
}

// The consoles of `entities`, asked from the topology view; `parent` holds the question
// of the read-only case. `Entity` adds getFlags() and isRemoteDisplayUsed() to the
// above.
template<class Entity>
QList<qint64> createRemoteAccess(QWidget* parent, const QList<Entity*>& entities,
                                 const RemoteManager::ContainingTopologyInfo& topology)
{
    QList<ConsoleCandidate> candidates;
    for (Entity* entity : entities) {
        ConsoleCandidate candidate;
        candidate.id = qint64(entity->getId());
        candidate.flags = entity->getFlags();
        candidate.displayInUse = entity->isRemoteDisplayUsed();
        candidate.open = [guard = QPointer<Entity>(entity), topology] {
            if (guard)
                newConnection(guard.data(), topology);
        };
        candidates << candidate;
    }
    return openConsoles(candidates, [parent] { return confirmReadOnlyConsole(parent); });
}

} // namespace RemoteAccess
