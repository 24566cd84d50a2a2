#pragma once
// A table model with its columns and no rows: the first form of the models the client
// model fills (topology catalog, users, groups), so views and proxies can bind early.

#include <QAbstractTableModel>

namespace Qsv {

class ColumnsOnlyModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ColumnsOnlyModel(int columns, QObject* parent = nullptr)
        : QAbstractTableModel(parent)
        , _columns(columns)
    {}
    int rowCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : _columns;
    }
    QVariant data(const QModelIndex&, int = Qt::DisplayRole) const override { return {}; }

private:
    int _columns;
};

} // namespace Qsv
