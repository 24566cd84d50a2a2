/*
 * Gives a concrete side panel its view, layout and event routing, so that it only has to implement
 * the pure virtual hooks. The tree and list panels build on the plain one, each creating a single
 * view and exposing it to subclasses through _view(). Signals enter through the protected slots
 * and leave through the hooks, which work on indexes of the model given to setViewModel.
 */
#pragma once
// Bases of the panels in the main window's side docks: a plain stacked panel, and panels
// holding one tree or list view whose clicks, navigation keys and context-menu requests
// become virtual hooks. The bases own no model, menu or action. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QModelIndex>
#include <QWidget>

class QAbstractItemModel;
class QKeyEvent;
class QListView;
class QTreeView;

namespace Qsv {

class CORVANELGUI_EXPORT SideBarSimpleWidget : public QWidget
{
    Q_OBJECT
public:
    SideBarSimpleWidget(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~SideBarSimpleWidget() override;

protected:
    void _initLayout(Qt::Orientation orientation);
    virtual void _initChildren(QList<QWidget*> children);
};

class CORVANELGUI_EXPORT SideBarTreeWidget : public SideBarSimpleWidget
{
    Q_OBJECT
public:
    explicit SideBarTreeWidget(QWidget* parent = nullptr);
    ~SideBarTreeWidget() override;

    void setViewModel(QAbstractItemModel* model);
    void clearModel();

public Q_SLOTS:
    // By default this only expands the parent of the index; the current row changes only when
    // selectIndex is true.
    void focusOnIndex(QModelIndex index, bool selectIndex = false);

protected Q_SLOTS:
    void _viewClickedSlot(const QModelIndex& index);
    void _viewDoubleClickedSlot(const QModelIndex& index);
    void _viewContextMenuRequestedSlot(QPoint position);
    // Fits the first column to its contents. An override replaces that, while the expanded
    // counterpart does nothing by default.
    virtual void _collapsedSlot(QModelIndex index);
    virtual void _expandedSlot(QModelIndex index);

protected:
    // Also called after navigation keys, possibly with an invalid index, so implementations check
    // it first.
    virtual void _indexClicked(const QModelIndex& index) = 0;
    virtual void _indexDoubleClicked(const QModelIndex& index) = 0;
    // The position is in viewport coordinates: pass it through _globalPosition before opening a
    // menu there.
    virtual void _contextMenuRequested(const QModelIndex& index, const QPoint& position) = 0;

    // An override has to call this version, or navigation keys no longer reach _indexClicked.
    bool eventFilter(QObject* watched, QEvent* event) override;
    QTreeView* _view() const { return _treeView; }
    QModelIndex _currentIndex() const;
    QPoint _globalPosition(QPoint viewportPosition) const;
    void _setIconSize(QSize size);
    void _refreshData(QKeyEvent* event);
    void _initCloseDelegate(int column);

private:
    QTreeView* _treeView;
};

class CORVANELGUI_EXPORT SideBarListWidget : public SideBarSimpleWidget
{
    Q_OBJECT
public:
    explicit SideBarListWidget(QWidget* parent = nullptr);
    ~SideBarListWidget() override;

    void setViewModel(QAbstractItemModel* model);
    void clearModel();

protected Q_SLOTS:
    void _viewClickedSlot(const QModelIndex& index);
    void _viewDoubleClickedSlot(const QModelIndex& index);
    void _viewContextMenuRequestedSlot(QPoint position);
    void _viewActivatedSlot(const QModelIndex& index);
    // Makes a row current and then reports it as clicked; an invalid index or one of another model
    // is ignored.
    void _activateViewIndexSlot(const QModelIndex& index);

protected:
    virtual void _indexClicked(const QModelIndex& index) = 0;
    virtual void _indexDoubleClicked(const QModelIndex& index) = 0;
    virtual void _contextMenuRequested(const QModelIndex& index, const QPoint& position) = 0;
    // Forwards to _indexClicked unless overridden.
    virtual void _indexActivated(const QModelIndex& index);

    bool eventFilter(QObject* watched, QEvent* event) override;
    QListView* _view() const { return _listView; }
    QModelIndex _currentIndex() const;
    QPoint _globalPosition(QPoint viewportPosition) const;
    void _setIconSize(QSize size);
    void _refreshData(QKeyEvent* event);

private:
    QListView* _listView;
};

} // namespace Qsv
