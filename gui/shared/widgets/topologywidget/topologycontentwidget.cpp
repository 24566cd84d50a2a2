// The "Topology content" panel: a fresh sorted proxy over the current topology's content
// model on every activation; the two directions of the selection never feed each other,
// since the panel reacts to clicks only.

#include "gui/shared/core/treemodel/treemodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/widgets/topologyviewarea/topologycontentmodel.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/entity/entity.h"

#include <QAction>
#include <QCursor>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QToolTip>
#include <QTreeView>

namespace Qsv {

TopologyContentWidget::TopologyContentWidget(QWidget* parent, TopologyWidget* workspace)
    : SideBarTreeWidget(parent)
    , _topologyWidget(workspace)
{
    _view()->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (!workspace)
        return;
    _setContentModel(workspace->topologyContentModel());
    connect(workspace, &TopologyWidget::topologyActivated, this, &TopologyContentWidget::_topologyActivatedSlot);
    connect(workspace, &TopologyWidget::selectionChanged, this, &TopologyContentWidget::_entitySelectionChanged);
}

TopologyContentWidget::~TopologyContentWidget() { clearModel(); }

QString TopologyContentWidget::title() { return tr("Topology content"); }

void TopologyContentWidget::_topologyActivatedSlot(QVariant)
{
    _setContentModel(_topologyWidget ? _topologyWidget->topologyContentModel() : nullptr);
}

void TopologyContentWidget::_setContentModel(TopologyContentModel* model)
{
    _contentModel = model;
    if (!model) {
        setViewModel(nullptr);
        return;
    }
    if (_proxyModel)
        _proxyModel->deleteLater();
    _proxyModel = new TreeSortFilterProxyModel(this);
    _proxyModel->setDynamicSortFilter(true);
    _proxyModel->setSourceModel(model);
    _proxyModel->sort(0, Qt::AscendingOrder);
    connect(model, &TopologyContentModel::focusOnItem, _proxyModel.data(), &TreeSortFilterProxyModel::focusOnItemSlot);
    connect(_proxyModel.data(), &TreeSortFilterProxyModel::focusOnItem, this, &SideBarTreeWidget::focusOnIndex);
    setViewModel(_proxyModel);
}

void TopologyContentWidget::_indexClicked(const QModelIndex&)
{
    QItemSelectionModel* selection = _view()->selectionModel();
    const QModelIndexList rows = selection ? selection->selectedRows(0) : QModelIndexList();
    if (rows.isEmpty() || !_topologyWidget)
        return;
    QList<qint64> ids;
    for (const QModelIndex& row : rows) {
        const QVariant type = row.data(TreeModelItem::InternalTypeRole);
        // Entity rows only: node rows carry the node's name there.
        if (type.isValid() && type.toInt() == 2)
            ids.append(row.data(Qt::UserRole).toLongLong());
    }
    _topologyWidget->setEntitySelection(ids);
}

void TopologyContentWidget::_indexDoubleClicked(const QModelIndex&) {}

bool TopologyContentWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _view() || event->type() != QEvent::KeyPress || !_topologyWidget)
        return SideBarTreeWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier)
        || (key->key() == Qt::Key_Enter && key->modifiers() == Qt::KeypadModifier);
    auto* consoles = _topologyWidget->findChild<QAction*>(QStringLiteral("action_Remote_display"));
    if (!enter || !consoles)
        return SideBarTreeWidget::eventFilter(watched, event);
    // The rows chosen with the keys are the workspace's selection first, as a click makes them.
    _indexClicked(QModelIndex());
    if (consoles->isEnabled()) {
        consoles->trigger();
    } else {
        const QRect row = _view()->visualRect(_view()->currentIndex());
        QToolTip::showText(_view()->viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint()),
                           consoles->toolTip(), _view());
    }
    return true;
}

void TopologyContentWidget::_contextMenuRequested(const QModelIndex&, const QPoint&)
{
    _indexClicked(QModelIndex());
    if (_topologyWidget)
        _topologyWidget->contextMenuRequestedSlot(QPointF(QCursor::pos()));
}

void TopologyContentWidget::_entitySelectionChanged(QList<QsmClient::GenericEntity*> entityList)
{
    QItemSelectionModel* selection = _view()->selectionModel();
    QAbstractItemModel* model = _view()->model();
    if (!selection || !model)
        return;
    selection->clearSelection();
    _view()->expandAll();
    QSet<qint64> wanted;
    for (QsmClient::GenericEntity* entity : entityList) {
        // Wires have no row.
        if (qobject_cast<QsmClient::Entity*>(entity))
            wanted.insert(entity->getId());
    }
    if (wanted.isEmpty())
        return;
    // One walk over the tree and one selection change: a search per entity made selecting
    // thousands of them take seconds.
    QItemSelection rows;
    QModelIndex last;
    QVector<QModelIndex> parents{QModelIndex()};
    while (!parents.isEmpty()) {
        const QModelIndex parent = parents.takeLast();
        for (int row = 0, count = model->rowCount(parent); row < count; ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QVariant type = index.data(TreeModelItem::InternalTypeRole);
            // Entity rows only: node rows carry the node's name in the same role.
            if (type.isValid() && type.toInt() == 2 && wanted.contains(index.data(Qt::UserRole).toLongLong())) {
                rows.select(index, index);
                last = index;
            }
            if (model->hasChildren(index))
                parents.append(index);
        }
    }
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (last.isValid())
        selection->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
}

} // namespace Qsv
