#include "gui/shared/core/usermanagermodels/usermanagermodels.h"

namespace Qsv {

UsersModel::UsersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int UsersModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int UsersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant UsersModel::data(const QModelIndex&, int) const
{
    return {};
}

GroupsModel::GroupsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int GroupsModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int GroupsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant GroupsModel::data(const QModelIndex&, int) const
{
    return {};
}

} // namespace Qsv
