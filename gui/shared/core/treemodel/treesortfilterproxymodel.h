#pragma once
// A sort/filter proxy for trees: a row shows when it matches, when a descendant matches
// (so the match can be reached) or when an ancestor matches (a matching folder shows its
// content). Rows matching by themselves or through an ancestor are emphasised where the
// source gives a font. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QPair>
#include <QSortFilterProxyModel>

namespace Qsv {

class CORVANELGUI_EXPORT TreeSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    enum FilterType {
        Contains = 0,   // the filter expression matches somewhere in the text
        StartsWith = 1, // the text begins with the expression's pattern, case-sensitively
    };

    explicit TreeSortFilterProxyModel(QObject* parent = nullptr);
    ~TreeSortFilterProxyModel() override;

    // Appends each column as a Contains filter column.
    void setFilterColumnsList(QList<int> columns);
    void addFilterColumn(int column, FilterType type);
    // Once one is given, cells of other columns are not selectable.
    void addSelectableColumn(int column);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    void focusOnItem(QModelIndex index, bool selectIndex);

public Q_SLOTS:
    // Maps a source index to the proxy and emits focusOnItem.
    void focusOnItemSlot(QModelIndex index, bool selectIndex);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool _isItemValid(QModelIndex index, bool acceptDescendants) const;
    bool _hasValidChild(QModelIndex parent) const;

private:
    bool _cellMatches(const QModelIndex& cell, FilterType type) const;

    QList<QPair<int, FilterType>> _filterColumns;
    QList<int> _selectableColumns;
};

} // namespace Qsv
