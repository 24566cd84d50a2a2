/*
 * Builds a two-level tree out of the entities of a view area and keeps it in step with the area's
 * signals. Two hashes index the rows, nodes by name and entities by id, so a signal finds its row
 * without walking the tree. Adding and moving both end in _attachEntityItem(), which creates a
 * missing node row on the way; moving and removing both end in _checkNodeChildren(), which
 * refreshes or drops the node left behind. Hashes and tree must change together, since a deleted
 * row still in a hash would be used again by the next signal.
 */
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/entity.h"

#include <QIcon>
#include <QtDebug>

namespace Qsv {

NodeContentItem::NodeContentItem(QString nodeName, int columnCount, QObject* parent)
    : TreeModelItem(columnCount, parent)
    , _nodeName(std::move(nodeName))
{}

int NodeContentItem::columnCount() const
{
    // An attached row takes its column count from its parent, so rows at both levels agree
    // whatever count their constructors passed.
    return parentItem() ? parentItem()->columnCount() : TreeModelItem::columnCount();
}

QVariant NodeContentItem::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column != 0)
            break;
        // A node without a name that holds three entities reads "Undefined(3)". The count is taken
        // at each call, so views must be told when it changes.
        return (_nodeName.isEmpty() ? TopologyContentModel::tr("Undefined") : _nodeName)
            + QStringLiteral("(%1)").arg(childCount());
    case Qt::DecorationRole:
        return Resources::getIcon(ICON_NODE);
    case Qt::UserRole:
        // The raw name, empty for the undefined node: _parentNodeName() reads it back as the key
        // into _nodeContentItems, which the translated label could not be.
        return _nodeName;
    default:
        break;
    }
    return TreeModelItem::data(column, role);
}

// The entity is dereferenced at once and must not be null; _addEntity() checks that. Id, name and
// picture are copied so that data() never needs the entity.
EntityContentItem::EntityContentItem(QsmClient::GenericEntity* entity, QObject* parent)
    : TreeModelItem(2, parent)
    , _entity(entity)
    , _className(entity->iceId())
    , _entityId(entity->getId())
    , _shortName(entity->getShortName())
{
    _pixmap = Resources::getClassNamePixmap(_className, false);
    connect(entity, &QObject::destroyed, this, &EntityContentItem::_entityDestroyed);
    connect(entity, &QsmClient::GenericEntity::refreshed, this, &EntityContentItem::_entityShortNameChanged);
}

QsmClient::GenericEntity* EntityContentItem::getEntity() const { return _entity; }

int EntityContentItem::columnCount() const
{
    return parentItem() ? parentItem()->columnCount() : TreeModelItem::columnCount();
}

QVariant EntityContentItem::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column != 0)
            break;
        return _shortName;
    case Qt::DecorationRole:
        if (column != 0)
            break;
        return QIcon(_pixmap);
    case Qt::UserRole:
        return QVariant::fromValue<qint64>(_entityId);
    default:
        break;
    }
    return TreeModelItem::data(column, role);
}

void EntityContentItem::_entityDestroyed() { _entity = nullptr; }

void EntityContentItem::_entityShortNameChanged()
{
    // Updates the cached text only and emits nothing; views hear of it through _itemChanged().
    if (_entity)
        _shortName = _entity->getShortName();
}

TopologyContentModel::TopologyContentModel(TopologyViewArea* area, QObject* parent)
    : TreeModel(parent)
    , _area(area)
{
    _initRootItem(1);
    connect(area, &TopologyViewArea::loadingEnded, this, &TopologyContentModel::_loadingEndedSlot);
    connect(area, &TopologyViewArea::entityCreated, this, &TopologyContentModel::_entityAddedSlot);
    connect(area, &TopologyViewArea::entityChanged, this, &TopologyContentModel::_entityChangedSlot);
    connect(area, &TopologyViewArea::entityRemoved, this, &TopologyContentModel::_entityRemovedSlot);
    // Picks up entities the area already holds, for which no entityCreated signal will reach this
    // model.
    _populateModel();
}

TopologyContentModel::~TopologyContentModel()
{
    beginResetModel();
    _nodeContentItems.clear();
    _entityContentItems.clear();
    rootItem()->clear();
    endResetModel();
}

void TopologyContentModel::_loadingEndedSlot() { _populateModel(); }

void TopologyContentModel::_populateModel()
{
    const auto entities = _area->getEntities(false);
    for (QsmClient::GenericEntity* entity : entities)
        _addEntity(entity);
}

void TopologyContentModel::_entityAddedSlot(QsmClient::GenericEntity* entity) { _addEntity(entity); }

void TopologyContentModel::_addEntity(QsmClient::GenericEntity* entity)
{
    if (!entity)
        return;
    const qint64 id = entity->getId();
    // A repeated id keeps its first row, so populating again adds no duplicates.
    if (_entityContentItems.contains(id)) {
        qWarning().noquote() << QStringLiteral("TopologyContentModel::_addEntity() ")
                + tr("Could not add entity to content model. ID already used.");
        return;
    }
    auto* item = new EntityContentItem(entity, this);
    // Registered before attaching, because attaching emits signals and the id must already count
    // as taken.
    _entityContentItems.insert(id, item);
    _attachEntityItem(entity->getNodeName(), item);
}

void TopologyContentModel::_addNode(QString nodeName)
{
    if (_nodeContentItems.contains(nodeName))
        return;
    auto* node = new NodeContentItem(nodeName, 1, this);
    _nodeContentItems.insert(nodeName, node);
    addItem(rootItem(), node);
}

void TopologyContentModel::_attachEntityItem(QString nodeName, EntityContentItem* item)
{
    if (!_nodeContentItems.contains(nodeName))
        _addNode(nodeName);
    NodeContentItem* node = _nodeContentItems.value(nodeName);
    if (!node)
        return;
    addItem(node, item);
    // The node's label carries its entity count.
    _itemChanged(node);
    // Sent for a moved entity as well as a new one; false asks for focus without selecting the
    // row.
    Q_EMIT focusOnItem(indexFromNode(item, 0), false);
}

void TopologyContentModel::_entityChangedSlot(QsmClient::GenericEntity* entity)
{
    if (!entity)
        return;
    EntityContentItem* item = _entityContentItems.value(entity->getId());
    if (!item) {
        _addEntity(entity);
        return;
    }
    // The old node is read from the tree, as the entity itself already reports the new one. This
    // has to come before removeItem() takes the row off its parent.
    const QString previous = _parentNodeName(item);
    const QString current = entity->getNodeName();
    if (previous == current) {
        _itemChanged(item);
        return;
    }
    // The row is moved, not recreated, so its entry in _entityContentItems stays valid. If the
    // only entity of "a" goes to "b", "b" gains the row first, then "a" is found empty and
    // deleted.
    removeItem(item);
    _attachEntityItem(current, item);
    _checkNodeChildren(previous);
}

void TopologyContentModel::_entityRemovedSlot(qlonglong entityID)
{
    // take() drops the hash entry before the row is deleted; an unknown id yields null and is
    // ignored.
    EntityContentItem* item = _entityContentItems.take(entityID);
    if (!item)
        return;
    const QString previous = _parentNodeName(item);
    removeItem(item);
    delete item;
    _checkNodeChildren(previous);
}

void TopologyContentModel::_checkNodeChildren(QString nodeName)
{
    NodeContentItem* node = _nodeContentItems.value(nodeName);
    if (!node)
        return;
    if (node->childCount() > 0) {
        _itemChanged(node);
        return;
    }
    // Forgotten before deletion, so that a later entity on this node gets a fresh row.
    _nodeContentItems.remove(nodeName);
    removeItem(node);
    delete node;
}

void TopologyContentModel::_itemChanged(TreeModelItem* item)
{
    const QModelIndex first = indexFromNode(item, 0);
    const QModelIndex last = indexFromNode(item, item->columnCount() - 1);
    // The empty role list tells views that every role may have changed.
    if (first.isValid() && last.isValid())
        Q_EMIT dataChanged(first, last, {});
}

QString TopologyContentModel::_parentNodeName(TreeModelItem* item) const
{
    TreeModelItem* parent = item->parentItem();
    return parent ? parent->data(0, Qt::UserRole).toString() : QString();
}

} // namespace Qsv
