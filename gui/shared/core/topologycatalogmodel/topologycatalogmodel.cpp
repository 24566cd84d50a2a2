#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"

namespace Qsv {

TopologyCatalogModel::TopologyCatalogModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int TopologyCatalogModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int TopologyCatalogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 7;
}

QVariant TopologyCatalogModel::data(const QModelIndex&, int) const
{
    return {};
}

} // namespace Qsv
