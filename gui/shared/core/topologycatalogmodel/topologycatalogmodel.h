#pragma once
// The model of topology entries, in its first form: empty until the client model binds it.

#include <QAbstractTableModel>

namespace Qsv {

class TopologyCatalogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TopologyCatalogModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

} // namespace Qsv
