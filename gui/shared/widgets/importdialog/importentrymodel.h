#pragma once
// The single entity entries the master offers for import: Name (the entry's short name)
// and Path (the file name the entry comes from). Read-only; GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QList>

#include <memory>

namespace Qsm {
class ImportableEntry;
} // namespace Qsm

namespace Qsv {

class CORVANELGUI_EXPORT ImportEntryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ImportEntryModel(QList<std::shared_ptr<Qsm::ImportableEntry>> entries = {}, QObject* parent = nullptr);
    ~ImportEntryModel() override;

    // Replaces the rows in one model reset.
    void setEntryList(const QList<std::shared_ptr<Qsm::ImportableEntry>>& entries);
    // The entry of source row `row` (null when the master sent a null one); `row` must exist.
    std::shared_ptr<Qsm::ImportableEntry> at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int _rowCount = 0;
    QList<std::shared_ptr<Qsm::ImportableEntry>> _entries;
};

} // namespace Qsv
