/*
 * Merges the context actions of several selected items into one set of shared actions. Handlers
 * from each item's list are grouped by identifier under a dispatcher, and identifiers missing from
 * some list are dropped. A dispatcher then builds one QAction from its first handler and fans the
 * trigger out to the rest. Lifetimes are chained: destroying that action schedules the
 * dispatcher's deletion, which in turn schedules its handlers', so the deferred steps need a
 * running event loop.
 */
#include "gui/shared/graphicsitems/entityaction.h"

#include <QAction>
#include <QMap>
#include <QSet>

namespace Qsv {

EntityActionHandler::EntityActionHandler(const QString& identifier, const QIcon& icon, const QString& text,
                                         const QString& toolTip, const QKeySequence& shortcut, QObject* parent)
    : QObject(parent)
    , _identifier(identifier)
    , _icon(icon)
    , _text(text)
    , _toolTip(toolTip)
    , _shortcut(shortcut)
{}

// Direct connections make each dispatcher drop its pointer during this emit, while the handler can
// still be compared against its list.
EntityActionHandler::~EntityActionHandler() { Q_EMIT removeFromList(this); }

QAction* EntityActionHandler::action()
{
    auto* result = new QAction(_icon, _text, this);
    result->setToolTip(_toolTip);
    result->setShortcut(_shortcut);
    result->setEnabled(!_alwaysDisable);
    return result;
}

EntityActionDispatcher::EntityActionDispatcher(QObject* parent)
    : QObject(parent)
{}

// The list is emptied and the signals cut first, so no handler's later destruction calls back into
// this dispatcher.
EntityActionDispatcher::~EntityActionDispatcher()
{
    const auto handlers = _handlers;
    _handlers.clear();
    for (EntityActionHandler* handler : handlers) {
        disconnect(handler, nullptr, this, nullptr);
        handler->deleteLater();
    }
}

// A rejected handler is neither stored nor connected, so its ownership stays with the caller.
bool EntityActionDispatcher::registerHandler(EntityActionHandler* handler)
{
    if (_identifier.isEmpty())
        _identifier = handler->uniqueID();
    if (handler->uniqueID() != _identifier)
        return false;
    connect(handler, &EntityActionHandler::removeFromList, this, &EntityActionDispatcher::_removeHandlerListSlot,
            Qt::DirectConnection);
    _handlers.append(handler);
    return true;
}

// The first match answers. As accepted handlers share one identifier, that is the lead handler,
// the same one action() takes its enabled state from.
bool EntityActionDispatcher::isHandlerDisable(const QString& identifier) const
{
    for (const EntityActionHandler* handler : _handlers)
        if (handler->uniqueID() == identifier)
            return handler->isAlwaysDisable();
    return false;
}

void EntityActionDispatcher::enableHandler(const QString& identifier)
{
    for (EntityActionHandler* handler : _handlers)
        if (handler->uniqueID() == identifier) {
            handler->setAlwaysDisable(false);
            return;
        }
}

QAction* EntityActionDispatcher::action(bool stopActionEnabled)
{
    Q_UNUSED(stopActionEnabled)
    if (_handlers.isEmpty())
        return nullptr;
    QAction* result = _handlers.first()->action();
    // Destroying any action built here, also through its parent, the lead handler, ends the
    // dispatcher.
    connect(result, &QObject::destroyed, this, &EntityActionDispatcher::_actionDestroyedSlot);
    for (EntityActionHandler* handler : qAsConst(_handlers))
        connect(result, &QAction::triggered, handler, &EntityActionHandler::actionTriggered);
    return result;
}

void EntityActionDispatcher::_actionDestroyedSlot() { deleteLater(); }

void EntityActionDispatcher::_removeHandlerListSlot(EntityActionHandler* actionHandler)
{
    _handlers.removeOne(actionHandler);
}

QList<EntityActionDispatcher*> EntityActionDispatcher::parseHandlerList(const QList<QList<EntityActionHandler*>>& lists)
{
    QMap<QString, EntityActionDispatcher*> merged;
    QList<EntityActionDispatcher*> created;
    QList<EntityActionHandler*> droppedHandlers;
    QList<EntityActionDispatcher*> droppedDispatchers;

    // Checked before any handler is registered, so the handlers can be deleted outright with no
    // dispatcher holding them.
    for (const auto& list : lists) {
        if (list.isEmpty()) {
            // An item without actions: nothing is common to the selection.
            for (const auto& each : lists)
                qDeleteAll(each);
            qDeleteAll(created);
            return {};
        }
    }

    bool first = true;
    // With lists {copy, delete} and {delete, open}, the first creates both dispatchers; the second
    // joins delete, drops open's handler and then retires copy, leaving one dispatcher with two
    // handlers.
    for (const auto& list : lists) {
        QSet<QString> identifiers;
        for (EntityActionHandler* handler : list)
            identifiers.insert(handler->uniqueID());
        for (EntityActionHandler* handler : list) {
            const QString id = handler->uniqueID();
            if (first && !merged.contains(id)) {
                auto* dispatcher = new EntityActionDispatcher;
                created.append(dispatcher);
                merged.insert(id, dispatcher);
            }
            EntityActionDispatcher* dispatcher = merged.value(id);
            if (!dispatcher) {
                droppedHandlers.append(handler);
                continue;
            }
            // Registration comes first so that the lead exists when its flag is read; a disabled
            // lead is switched on by a later enabled handler.
            dispatcher->registerHandler(handler);
            // One handler that may run is enough to enable the merged action.
            if (dispatcher->isHandlerDisable(id) && !handler->isAlwaysDisable())
                dispatcher->enableHandler(id);
        }
        const QStringList known = merged.keys();
        for (const QString& id : known) {
            // Taking the identifier out of the map also sends handlers for it in later lists to
            // the dropped ones.
            if (!identifiers.contains(id))
                droppedDispatchers.append(merged.take(id));
        }
        first = false;
    }

    qDeleteAll(droppedHandlers);
    qDeleteAll(droppedDispatchers);
    return merged.values();
}

} // namespace Qsv
