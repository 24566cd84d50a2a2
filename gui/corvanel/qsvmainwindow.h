#pragma once
// The program's one main window: menus, tool bars, docks, status bar, the log, and the
// interface the GUI libraries call back into (they resolve these symbols from the
// executable). GUI thread only.

#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QVector>

class QDockWidget;

namespace Ui {
class QsvMainWindow;
}

namespace Qsv {

class CorvanelStatusBar;
class EntityCatalogModel;
class GroupsModel;
class LockableQAction;
class TopologyCatalogModel;
class TopologyWidget;
class UsersModel;

class QsvMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The singleton: made on the first call (the parent of later calls is ignored). If
    // the constructor throws, nothing is stored.
    static QsvMainWindow* create(QWidget* parent);
    // Null before create() and after the window was destroyed.
    static QsvMainWindow* instance();
    ~QsvMainWindow() override;

    // Builds everything visible, shows the window and triggers Connect 100 ms later. Once,
    // right after create().
    void init();

    EntityCatalogModel* entityCatalogModel() const { return _entityCatalogModel; }
    TopologyCatalogModel* topologyCatalogModel() const { return _topologyCatalogModel; }
    LogMessageModel* logMessageModel() const { return _logMessageModel; }
    UsersModel* usersModel() const { return _usersModel; }
    GroupsModel* groupsModel() const { return _groupsModel; }
    // Valid once init() ran.
    TopologyWidget* topologyWidget() const;
    CorvanelStatusBar* corvanelStatusBar() const { return _statusBar; }
    bool canCreateGlContext() const { return _canCreateGlContext; }
    bool canShareUsb() const { return _canShareUsb; }
    const QVector<QDockWidget*>& dockWidgets() const { return _dockWidgets; }

    // Inserts `actions` at the top of the File or Edit menu, followed by a separator.
    void addFileMenuAction(QList<QAction*> actions);
    void addEditMenuAction(QList<QAction*> actions);

Q_SIGNALS:
    void sessionConnected();
    void sessionDisconnected();
    void sessionDisconnecting();
    void zoomValueChanged(int value);
    void newLogMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime);
    void displayScalingChanged();

public Q_SLOTS:
    void addLogMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime = QDateTime::currentDateTime());
    void launch();
    void connectTriggered();
    void remoteProcessStarted(QString title, QString message);
    void remoteProcessEnded();
    void zoomValueChangedSlot(int value);
    void _closeTopologiesFailedSlot();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit QsvMainWindow(QWidget* parent);

    void _hideDockWidgets(bool hide);
    bool _closeTopologies();
    void _lockActions();

    Ui::QsvMainWindow* _ui;
    bool _userDisconnect = false;
    TopologyCatalogModel* _topologyCatalogModel = nullptr;
    LogMessageModel* _logMessageModel = nullptr;
    UsersModel* _usersModel = nullptr;
    GroupsModel* _groupsModel = nullptr;
    LockableQAction* _createEntityAction = nullptr;
    LockableQAction* _topologyGatesAction = nullptr;
    int _runningRemoteProcesses = 0;
    EntityCatalogModel* _entityCatalogModel = nullptr;
    bool _closeTopologiesSucceeded = true;
    bool _canCreateGlContext = false;
    bool _canShareUsb = true;
    CorvanelStatusBar* _statusBar = nullptr;
    bool _closing = false;
    bool _disconnecting = false;
    QVector<QDockWidget*> _dockWidgets;
    QMap<QString, bool> _dockVisibility;
};

} // namespace Qsv
