#pragma once
// Context actions that graphics items offer, and their merging across a selection.

#include "corvanelgui/corvanelgui_export.h"

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

class QAction;

namespace Qsv {

// One context action of one item. Owned by the item (its QObject parent); a dispatcher
// that accepted it also deletes it (deferred) when the dispatcher goes. GUI thread only.
class CORVANELGUI_EXPORT EntityActionHandler : public QObject
{
    Q_OBJECT
public:
    EntityActionHandler(const QString& identifier, const QIcon& icon, const QString& text, const QString& toolTip,
                        const QKeySequence& shortcut, QObject* parent = nullptr);
    // Leaves every dispatcher (removeFromList) before any member goes.
    ~EntityActionHandler() override;

    QString uniqueID() const { return _identifier; }
    // A new action (child of the handler), enabled unless always-disabled; nothing connected.
    QAction* action();
    bool isAlwaysDisable() const { return _alwaysDisable; }
    void setAlwaysDisable(bool alwaysDisable) { _alwaysDisable = alwaysDisable; }

Q_SIGNALS:
    void actionTriggered();
    void removeFromList(Qsv::EntityActionHandler* actionHandler);

private:
    const QString _identifier;
    const QIcon _icon;
    const QString _text;
    const QString _toolTip;
    const QKeySequence _shortcut;
    bool _alwaysDisable = false;
};

// One merged action: the handlers of the selected items that share one identifier. Made
// by parseHandlerList without parent; it deletes itself (deferred) once an action built
// from it is destroyed, and then schedules the deletion of the handlers it still holds.
class CORVANELGUI_EXPORT EntityActionDispatcher : public QObject
{
    Q_OBJECT
public:
    explicit EntityActionDispatcher(QObject* parent = nullptr);
    ~EntityActionDispatcher() override;

    // Accepts the handler when its identifier is the dispatcher's (the first one accepted
    // sets it).
    bool registerHandler(Qsv::EntityActionHandler* handler);
    bool isHandlerDisable(const QString& identifier) const;
    void enableHandler(const QString& identifier);
    // A new action looked like the lead handler, triggering every handler held now; null
    // without handlers. The caller owns it (its parent is the lead handler until reparented).
    QAction* action(bool stopActionEnabled);

    QString identifier() const { return _identifier; }
    QList<Qsv::EntityActionHandler*> handlers() const { return _handlers; }

    // One dispatcher per identifier present in every list, ordered by identifier. An empty
    // list (an item without actions) abandons the merge: every handler is deleted at once.
    // The caller owns the result.
    static QList<Qsv::EntityActionDispatcher*> parseHandlerList(const QList<QList<Qsv::EntityActionHandler*>>& lists);

private Q_SLOTS:
    void _actionDestroyedSlot();
    void _removeHandlerListSlot(Qsv::EntityActionHandler* actionHandler);

private:
    QString _identifier;
    QList<Qsv::EntityActionHandler*> _handlers;
};

} // namespace Qsv
