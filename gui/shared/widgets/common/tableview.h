#pragma once
// A table view whose header menu hides and shows titled columns; the last visible column
// cannot be hidden. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QHeaderView>
#include <QList>
#include <QTableView>

class QAction;

namespace Qsv {

class HeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit HeaderView(QWidget* parent = nullptr);
    // For good: there is no way back.
    void disabledDoubleClick() { _doubleClickDisabled = true; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool _doubleClickDisabled = false;
};

class CORVANELGUI_EXPORT TableView : public QTableView
{
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void disabledDoubleClickHeader();
    int visibleCount() const { return _visibleCount; }
    QList<QAction*> columnActions() const { return _columnActions; }

public Q_SLOTS:
    void hideColumn(int column);
    void showColumn(int column);
    void setColumnHidden(int column, bool hide);

private Q_SLOTS:
    void _headerSectionResized(int section, int oldSize, int newSize);
    void _actionToggled(bool checked);
    void _initContextMenu();
    int _lastColumnDraw();

private:
    void _clearActionList();

    QList<QAction*> _columnActions;
    int _visibleCount = 0;
};

} // namespace Qsv
