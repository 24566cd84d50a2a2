#pragma once
// The base of the user administration pages: a tool bar with the page's actions and a
// filter box over a sortable table. It dispatches selection, context menu and double
// click to the page, enables the page with the session, locks the page's actions by the
// current user's rights (the registrations follow each new session) and shows the
// page's errors. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAction>
#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QAbstractItemModel;
class QMenu;

namespace Strovex {
class ACLTarget;
} // namespace Strovex

namespace QsmClient {
class LockableObject;
class LockableObjectTargetsHandler;
class LockableObjectsRaiiHelper;
class UserManager;
} // namespace QsmClient

namespace Ui {
class ResourcesManagerWidget;
} // namespace Ui

namespace Qsv {

class FilterLineEdit;
class TableView;
class TreeSortFilterProxyModel;

class CORVANELGUI_EXPORT ResourcesManagerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ResourcesManagerWidget(QWidget* parent = nullptr);
    ~ResourcesManagerWidget() override;

    // Rejects the page's open dialogs, keeps the manager and enables the page with it.
    virtual void setUserManager(QsmClient::UserManager* manager);
    virtual void init();
    QsmClient::UserManager* getUserManager() const;

    TreeSortFilterProxyModel* getProxyModel() const;
    TableView* tableView() const;
    FilterLineEdit* filterLineEdit() const;
    QsmClient::LockableObjectTargetsHandler* getTargetHandler() const;
    QList<QModelIndex> getSelectedRows(int column) const;
    QModelIndex getCurrentIndex() const;

public Q_SLOTS:
    // A critical box titled by what failed; the text is shown as plain text.
    void displayErrorMessage(const QString& text, const QString& title);

protected:
    virtual std::shared_ptr<Strovex::ACLTarget> getModelTargetFromIndex(QModelIndex index) const = 0;
    virtual void onSelectionChanged(int count) = 0;
    virtual void fillContextMenu(QMenu& menu) = 0;
    virtual void enableControls(bool enabled) = 0;
    virtual void onDoubleClicked(QModelIndex index) = 0;

    void populateMenu(const QVector<QAction*>& actions, const QVector<QWidget*>& widgets);
    // Text (also the tool tip), icon when named, shortcut when given, and the slot.
    template<class T, class... A>
    void initAction(QAction* action, const QString& text, const QString& iconName, void (T::*slot)(A...),
                    const QString& shortcut = QString())
    {
        _initAction(action, text, iconName, shortcut);
        connect(action, &QAction::triggered, static_cast<T*>(this), slot);
    }
    void lockOnRights(QVector<QPair<QsmClient::LockableObject*, QString>> pairs);
    void setModel(QAbstractItemModel* model);
    void setFilteredColumns(const QList<int>& columns);
    void hideColumns(const QList<int>& columns);
    // The dialogs a page opens are its children: a lost session rejects them.
    void rejectOpenDialogs();

private Q_SLOTS:
    void _selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void _filterTextChanged(const QString& currentText);
    void _customContextMenuRequested(const QPoint& pos);
    void on_resourceManagementTableView_doubleClicked(const QModelIndex& index);

private:
    void _initAction(QAction* action, const QString& text, const QString& iconName, const QString& shortcut);
    void _enableControls(bool enabled);
    void _updateTargets();

    Ui::ResourcesManagerWidget* _ui;
    TreeSortFilterProxyModel* _proxy;
    QPointer<QsmClient::UserManager> _userManager;
    FilterLineEdit* _filter;
    QsmClient::LockableObjectsRaiiHelper* _lockHelper;
    QsmClient::LockableObjectTargetsHandler* _targets;
    QMenu* _contextMenu;
};

} // namespace Qsv
