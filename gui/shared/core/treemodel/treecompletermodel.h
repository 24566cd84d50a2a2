#pragma once
// Completion words from an item model: the display texts of the rows below the first
// top-level row and their tags (column 3, split at ","), depth first, without
// duplicates. A flat source (no row has children) gives its top-level rows instead.
// The list is rebuilt lazily; a change of the source resets this model once, so a
// completer never holds rows that have gone (the changes that follow it in the same pass
// of the event loop, once after it). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QStringList>
#include <QStringListModel>

namespace Qsv {

class CORVANELGUI_EXPORT TreeCompleterModel : public QStringListModel
{
    Q_OBJECT
public:
    // `sourceModel` must outlive this model.
    TreeCompleterModel(QAbstractItemModel* sourceModel, QObject* parent = nullptr);
    ~TreeCompleterModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    // The base's forms read its own (unused) list.
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;

protected:
    void _rebuildWordList() const;
    void _rebuildWordListForChildren(const QModelIndex& parent) const;

private:
    void _markStale();
    void _appendRowWords(const QModelIndex& parent, int row) const;

    QAbstractItemModel* _sourceModel;
    mutable QStringList _words;
    mutable bool _stale = true;
    bool _resetDeferred = false;
    bool _changedAgain = false;
};

} // namespace Qsv
