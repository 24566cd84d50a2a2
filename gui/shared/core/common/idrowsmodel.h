#pragma once
// A table model whose rows are ids, in the order they came, each id's row found through a
// hash: the row bookkeeping of the tables that mirror a cache of ids (users, groups, API
// keys, memory dumps, display records). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVector>

#include <functional>

namespace Qsv {

class CORVANELGUI_EXPORT IdRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ~IdRowsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    IdRowsModel(int columns, QObject* parent);

    // The id of a row; -1 for a row the model does not have.
    qint64 idOfRow(int row) const;
    // The row of an id; -1 when it is not listed.
    int rowOfId(qint64 id) const;

    // Appends a row for `id` (with the insert signals); false, and nothing done, when it is
    // listed already.
    bool appendId(qint64 id);
    // Says the id's row changed, every column; false when it is not listed.
    bool changedId(qint64 id);
    // Removes the id's row (with the remove signals); `gone` runs inside them, where what
    // the row showed may be dropped. False, and nothing done, when it is not listed.
    bool removeId(qint64 id, const std::function<void()>& gone = {});
    // The horizontal header's text of `section` from `titles`; Qt's default elsewhere.
    QVariant titleOf(int section, Qt::Orientation orientation, int role, const QStringList& titles) const;
    // Sets every row at once, without signals: inside a reset the caller makes. An id
    // given twice keeps its first row.
    void setIds(const QList<qint64>& ids);

private:
    QVector<qint64> _ids;
    QHash<qint64, int> _rowOfId;
    int _columns;
};

} // namespace Qsv
