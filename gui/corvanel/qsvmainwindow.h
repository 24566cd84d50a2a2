#pragma once
// The program's one main window: menus, tool bars, docks, status bar, the log, and the
// interface the GUI libraries call back into (they resolve these symbols from the
// executable). GUI thread only.

#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

#include <functional>
#include <memory>

class QDockWidget;
class QLockFile;
class QEventLoop;
class QIODevice;
class QLabel;
class QMessageBox;

namespace QsmClient {
struct CutWork;
class LockableObjectsRaiiHelper;
class Session;
} // namespace QsmClient
namespace Strovex {
class SessionHelper;
}

namespace Ui {
class QsvMainWindow;
}

namespace Qsv {

class ConnectionDialog;
class CorvanelStatusBar;
class EntityCatalogModel;
class GroupsModel;
class InfoDialog;
class LockableQAction;
class PlatformMonitorContainer;
class TopologyCatalogModel;
class TopologyWidget;
class UserManagerTabs;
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
    // The server the login dialog offers when its history names none.
    void setProposedServer(const QString& server) { _proposedServer = server; }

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

    // The login dialog (null before the first Connect), the loading dialog (null while no
    // loading phase is open) and the client session of the last login (null when none).
    ConnectionDialog* connectionDialog() const { return _connectionDialog; }
    InfoDialog* loadingDialog() const { return _loadingDialog; }
    QsmClient::Session* session() const;
    int runningRemoteProcesses() const { return _runningRemoteProcesses; }
    QAction* createEntityAction() const;
    QAction* topologyGatesAction() const;
    // The menu bar's line that shows while a console holds the keyboard, saying how to
    // release it.
    QLabel* keyboardHint() const { return _keyboardHint; }

    // Where the built-in licences page and user guide are copied to be opened: a folder
    // of the user's own (0700), null when it cannot be made safely.
    static QString privateDocumentFolder();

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

    void loadingStarted(QString message);
    void loadingStepSlot(QString message, QString info);
    void loadingInfoSlot(QString info, int level);
    void loadingEnded(QString message);
    void entityCatalogLoadingSlot(int transactionCount, bool initialLoading);
    void _updateACLFailedSlot(QString errorMessage);

private Q_SLOTS:
    void _disconnectTriggered();
    void _sessionDisconnectedSlot();
    // The session's refreshes go unanswered since `sinceMs` (ms since the epoch), its
    // connection open; then it answers again.
    void _platformNotAnsweringSlot(qint64 sinceMs);
    void _platformAnsweringSlot();
    // The operations a logout waits for have ended (or their bound has passed).
    void _remoteProcessesEndedSlot();
    void _connectStartedSlot();
    void _connectEndedSlot();
    void _connectAbortedSlot();
    void on_action_Options_triggered();
    void on_action_About_triggered();
    void on_action_Licenses_triggered();
    void on_action_UserGuide_triggered();
    void on_actionPlatform_Monitor_triggered();
    void on_action_Iso_Manager_triggered();
    void on_action_Import_triggered();
    void _topologyGatesTriggered();
    void on_actionUser_Manager_triggered();
    void on_actionSettings_triggered();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit QsvMainWindow(QWidget* parent);

    void _hideDockWidgets(bool hide);
    // Keeps the workspace's Properties key (Alt+Return) live in the whole window but the entity catalog.
    void _followPropertiesShortcut(QWidget* entityCatalog);
    bool _closeTopologies();
    bool _closeAllTopologies();
    void _waitForRemoteProcesses();
    // Runs `then` once no topology operation is running, now or later, under "Saving
    // topologies..." meanwhile; the thread keeps serving its events.
    void _whenRemoteProcessesEnd(std::function<void()> then);
    void _connectionEstablished(QSharedPointer<Strovex::SessionHelper> helper);
    void _endSession(bool userRequest);
    // Closes every window of this one's (managers, their dialogs) but the login, the
    // loading window, the loss box and detached consoles.
    void _closeSessionWindows();
    enum class ConnectionStatus { Connected, Disconnected, Lost, Loading, NotAnswering };
    void _setConnectionStatus(ConnectionStatus status);
    // The box that says the connection was lost: its first sentence, then one line per
    // piece of work the loss cut (`cut`, as the session lists it); not shown yet.
    QMessageBox* _makeLossBox(const QList<QsmClient::CutWork>& cut);
    void _setSessionActions(bool connected);
    void _lockActions();
    // Writes `fileName` into the private document folder through `write` and opens it
    // with the desktop's viewer; a box titled `title` says what failed.
    void _openDocumentCopy(const QString& title, const QString& fileName, const std::function<bool(QIODevice*)>& write);

    Ui::QsvMainWindow* _ui;
    // This window's place beside the user's other running clients, held while it lives.
    std::unique_ptr<QLockFile> _placeLock;
    bool _userDisconnect = false;
    TopologyCatalogModel* _topologyCatalogModel = nullptr;
    LogMessageModel* _logMessageModel = nullptr;
    UsersModel* _usersModel = nullptr;
    GroupsModel* _groupsModel = nullptr;
    // Made at its first opening during a session, then kept.
    QPointer<UserManagerTabs> _userManagerWindow;
    LockableQAction* _createEntityAction = nullptr;
    LockableQAction* _topologyGatesAction = nullptr;
    int _runningRemoteProcesses = 0;
    EntityCatalogModel* _entityCatalogModel = nullptr;
    bool _closeTopologiesSucceeded = true;
    bool _canCreateGlContext = false;
    bool _canShareUsb = true;
    CorvanelStatusBar* _statusBar = nullptr;
    bool _closing = false;
    // Created on first use, kept, hidden on close.
    QPointer<PlatformMonitorContainer> _platformMonitor;
    bool _disconnecting = false;
    QVector<QDockWidget*> _dockWidgets;
    QMap<QString, bool> _dockVisibility;
    ConnectionDialog* _connectionDialog = nullptr;
    // The box that says the connection was lost: the login waits until it is closed, and
    // a new session closes it if it is still there.
    QPointer<QWidget> _lostBox;
    ConnectionStatus _connectionStatus = ConnectionStatus::Disconnected;
    // Since when the platform has not answered (ms since the epoch); 0 while it answers.
    qint64 _notAnsweringSince = 0;
    // The client session (a QsmClient::Session), which deletes itself after its end:
    // never owned here.
    QPointer<QObject> _session;
    QString _proposedServer;
    int _loadingDepth = 0;
    InfoDialog* _loadingDialog = nullptr;
    bool _entityCatalogLoading = false;
    // Quits the "Saving topologies..." wait once no operation is running.
    QEventLoop* _remoteProcessWait = nullptr;
    // What follows the end of the running operations, and the box said meanwhile.
    std::function<void()> _afterRemoteProcesses;
    QPointer<QMessageBox> _savingBox;
    // The registration of the lockable actions with the session's rights.
    QsmClient::LockableObjectsRaiiHelper* _lockHelper = nullptr;
    QLabel* _keyboardHint = nullptr;
    // The console that holds the keyboard, 0 when none.
    qint64 _keyboardHolder = 0;
};

} // namespace Qsv
