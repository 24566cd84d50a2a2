/*
 * Gives a table a header menu with a checkable entry for each titled column, and refuses to hide
 * the last visible one. The entries are rebuilt when the header's section count changes; a click
 * on one goes through _actionToggled() to setColumnHidden(). The hide or show then comes back from
 * the header as a section resize, and _headerSectionResized() adjusts the visible count and the
 * check mark, so a column hidden from code updates the menu as well.
 */
#include "gui/shared/widgets/common/tableview.h"

#include <QAction>
#include <QMouseEvent>

namespace Qsv {

HeaderView::HeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{}

void HeaderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (_doubleClickDisabled) {
        event->accept();
        return;
    }
    QHeaderView::mouseDoubleClickEvent(event);
}

TableView::TableView(QWidget* parent)
    : QTableView(parent)
{
    auto* header = new HeaderView(this);
    setHorizontalHeader(header);
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionCountChanged, this, &TableView::_initContextMenu);
    connect(header, &QHeaderView::sectionResized, this, &TableView::_headerSectionResized);
}

// The header is a child of this view and still exists here, so its entries can be taken off it.
TableView::~TableView() { _clearActionList(); }

void TableView::disabledDoubleClickHeader()
{
    if (auto* header = qobject_cast<HeaderView*>(horizontalHeader())) {
        header->disabledDoubleClick();
    }
}

void TableView::hideColumn(int column) { setColumnHidden(column, true); }

void TableView::showColumn(int column) { setColumnHidden(column, false); }

void TableView::setColumnHidden(int column, bool hide)
{
    if (isColumnHidden(column) == hide) {
        return;
    }
    // Guards calls from code as well as from the menu: with _visibleCount at 1 a request to hide
    // is dropped silently.
    if (hide && _visibleCount <= 1) {
        return;
    }
    QTableView::setColumnHidden(column, hide);
    if (!hide) {
        resizeColumnToContents(column);
        if (column == _lastColumnDraw() && column > 0) {
            resizeColumnToContents(column - 1);
        }
    }
}

void TableView::_clearActionList()
{
    if (_columnActions.isEmpty()) {
        return;
    }
    // Later, not now: the header recounts its sections inside a hide, and Qt is then
    // walking a copy of the header's children, these entries among them.
    for (QAction* action : qAsConst(_columnActions)) {
        if (action) {
            horizontalHeader()->removeAction(action);
            action->deleteLater();
        }
    }
    _columnActions.clear();
}

void TableView::_initContextMenu()
{
    _clearActionList();
    QHeaderView* header = horizontalHeader();
    const int n = header->count();
    _visibleCount = n;
    // The header gets the model before the view does.
    QAbstractItemModel* headerModel = header->model();
    if (n == 0 || !headerModel) {
        return;
    }
    QList<QAction*> added;
    for (int i = 0; i < n; ++i) {
        const QString title = headerModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        if (title.isEmpty()) {
            // The placeholder keeps list index and column equal: titles Name, empty, Size give
            // [action, null, action], so indexOf() of the last yields column 2.
            _columnActions.append(nullptr);
            continue;
        }
        auto* action = new QAction(title, header);
        action->setCheckable(true);
        action->setToolTip(title);
        action->setChecked(!isColumnHidden(i));
        connect(action, &QAction::triggered, this, &TableView::_actionToggled);
        _columnActions.append(action);
        added.append(action);
    }
    header->addActions(added);
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TableView::_actionToggled(bool checked)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) {
        return;
    }
    const bool hide = !checked;
    const int column = _columnActions.indexOf(action);
    if (column >= 0 && (!hide || _visibleCount > 1)) {
        setColumnHidden(column, hide);
    } else {
        // The click has already flipped the mark, so a refused hide flips it back; setChecked()
        // does not emit triggered, hence no second pass through here.
        action->setChecked(!checked);
    }
}

void TableView::_headerSectionResized(int section, int oldSize, int newSize)
{
    QAction* action = section >= 0 && section < _columnActions.size() ? _columnActions.at(section) : nullptr;
    // Qt reports a hide as a resize to 0 and a show as a resize from 0. A column going from 80 to
    // 0 takes the count from 3 to 2; a drag from 80 to 60 leaves it alone.
    if (oldSize == 0 && newSize > 0) {
        ++_visibleCount;
        if (action) {
            action->setChecked(true);
        }
    } else if (oldSize > 0 && newSize == 0) {
        --_visibleCount;
        if (action) {
            action->setChecked(false);
        }
    }
}

int TableView::_lastColumnDraw()
{
    if (!model()) {
        return -1;
    }
    for (int column = model()->columnCount() - 1; column >= 0; --column) {
        if (!isColumnHidden(column)) {
            return column;
        }
    }
    return -1;
}

} // namespace Qsv
