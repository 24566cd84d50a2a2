#pragma once
// The rows of the load balancer: one record per entity with its needs, its node choice
// and its inclusion state, and the six-column table model over them. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace Qsv {

// The two node choices that are not nodes. A node key is any name the master gives a
// node, "Auto" included, so these values carry a control character no name can hold.
struct CORVANELGUI_EXPORT LoadBalancerNode
{
    static const QString& automatic();
    static const QString& notDefined();
    // A node key: neither of the above nor empty.
    static bool isNode(const QString& node);
    // The text shown for a node choice (translated for the two above).
    static QString displayText(const QString& node);
};

struct EntityLocalInformation
{
    // Row states.
    enum State { Included = 0, Excluded = 1, Fixed = 2 };

    QString shortName;
    QString toolTip;
    qint64 entityId = 0;
    // Processors and MiB of memory; wide enough for any entity (100 GiB is 102400 MiB).
    qint64 cpu = 0;
    qint64 memory = 0;
    bool defined = false;
    // A node key, LoadBalancerNode::automatic() or LoadBalancerNode::notDefined().
    QString node;
    QStringList nodeList;
    int state = Fixed;
    QString information;
    QPixmap pixmap;
};

class CORVANELGUI_EXPORT LoadBalancerModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Roles { ShortNameRole = Qt::UserRole, NodeRole, NodeListRole, DefinedRole, EntityIdRole, StateRole, SortRole };
    enum Columns { CheckColumn = 0, NameColumn, NodeColumn, CpuColumn, MemoryColumn, InformationColumn, ColumnCount };

    explicit LoadBalancerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int getRowFromID(qint64 entityID) const;
    void changeEntity(qint64 entityID, const EntityLocalInformation& entity);
    void addEntity(const EntityLocalInformation& entity);
    void removeEntity(qint64 entityID);
    void setEntityList(const QList<EntityLocalInformation>& entityList);
    void clear();

private:
    QString _displayText(const EntityLocalInformation& entity, int column) const;

    QList<EntityLocalInformation> _entities;
    QHash<qint64, int> _rowById;
};

} // namespace Qsv
