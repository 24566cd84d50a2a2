#pragma once
// The base that entity and wire items share: the operations the editor area calls on
// any item, and the sides of an entity on which wire ends land.

#include <QColor>
#include <QList>
#include <QObject>

#include <functional>

class QWidget;

namespace QsmClient {
class EntityEntry;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class EntityActionHandler;

// A QObject first base of the topology items (use dynamic_cast or qobject_cast, not
// qgraphicsitem_cast). GUI thread only.
class GraphicsItem : public QObject
{
    Q_OBJECT
public:
    enum Direction { NoDirection = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };
    Q_ENUM(Direction)

    explicit GraphicsItem(QObject* parent = nullptr)
        : QObject(parent)
    {}

    virtual void refresh() = 0;
    virtual qint64 getEntityID() const = 0;
    virtual void initGraphics() = 0;
    // New handlers on every call, children of the item; the caller merges them.
    virtual QList<Qsv::EntityActionHandler*> customActions(bool) = 0;
    virtual void displayProperties(QWidget* parent) = 0;

protected:
    // Perceived brightness, 0 (black) to 255 (white).
    static int _brightness(const QColor& color);

    // Shows the properties of `entity`'s entry over a copy, application-modal, and hands
    // each applied edit to `applied` while `context` lives. An entry with an id is
    // read-only unless the master grants the user its update right (a wait that runs
    // events). Undefined entities count as defined when `savedDefines` and the entry is
    // saved. Nested loops: the entity, `context` and the caller may be gone on return;
    // the copy always is.
    static void _showEntryProperties(QsmClient::GenericEntity* entity, QObject* context, QWidget* parent,
                                     bool savedDefines, std::function<void(QsmClient::EntityEntry*)> applied);
};

} // namespace Qsv
