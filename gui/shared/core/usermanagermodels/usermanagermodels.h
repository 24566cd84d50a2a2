#pragma once
// The models of users and groups, in their first form: empty until the client model
// binds them.

#include <QAbstractTableModel>

namespace Qsv {

class UsersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit UsersModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class GroupsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit GroupsModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

} // namespace Qsv
