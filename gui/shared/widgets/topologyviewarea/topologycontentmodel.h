#pragma once
// The tree of one topology's content beside its view: a row per node on which entities
// are placed ("Undefined" for entities on no node), each holding its entities' rows. It
// follows the view area's signals only; a node row lives exactly as long as it has
// entity rows. Owned by the area. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include <QHash>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QString>

namespace QsmClient {
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class TopologyViewArea;

class NodeContentItem : public TreeModelItem
{
    Q_OBJECT
public:
    NodeContentItem(QString nodeName, int columnCount, QObject* parent = nullptr);

    QString nodeName() const { return _nodeName; }
    int internalType() const override { return 1; }
    int columnCount() const override;
    QVariant data(int column, int role) const override;

private:
    QString _nodeName;
};

class EntityContentItem : public TreeModelItem
{
    Q_OBJECT
public:
    EntityContentItem(QsmClient::GenericEntity* entity, QObject* parent = nullptr);

    // Null once the client entity is destroyed; the row keeps its cached name and picture.
    QsmClient::GenericEntity* getEntity() const;
    qint64 entityId() const { return _entityId; }
    int internalType() const override { return 2; }
    int columnCount() const override;
    QVariant data(int column, int role) const override;

private Q_SLOTS:
    void _entityDestroyed();
    void _entityShortNameChanged();

private:
    QPixmap _pixmap;
    QPointer<QsmClient::GenericEntity> _entity;
    QString _className;
    qint64 _entityId = 0;
    QString _shortName;
};

class CORVANELGUI_EXPORT TopologyContentModel : public TreeModel
{
    Q_OBJECT
public:
    TopologyContentModel(TopologyViewArea* area, QObject* parent = nullptr);
    ~TopologyContentModel() override;

Q_SIGNALS:
    void focusOnItem(QModelIndex index, bool selectIndex = false);

private Q_SLOTS:
    void _loadingEndedSlot();
    void _entityAddedSlot(QsmClient::GenericEntity* entity);
    void _entityChangedSlot(QsmClient::GenericEntity* entity);
    void _entityRemovedSlot(qlonglong entityID);

private:
    void _populateModel();
    void _addEntity(QsmClient::GenericEntity* entity);
    void _addNode(QString nodeName);
    void _attachEntityItem(QString nodeName, EntityContentItem* item);
    void _checkNodeChildren(QString nodeName);
    void _itemChanged(TreeModelItem* item);
    QString _parentNodeName(TreeModelItem* item) const;

    TopologyViewArea* _area = nullptr;
    QHash<QString, NodeContentItem*> _nodeContentItems;
    QHash<qint64, EntityContentItem*> _entityContentItems;
};

} // namespace Qsv
