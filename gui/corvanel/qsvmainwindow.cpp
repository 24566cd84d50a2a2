#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/windowplace.h"

#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/aboutdialog/aboutdialog.h"
#include "gui/shared/widgets/common/connectionstatuswidget.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/connectiondialog/infodialog.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entitymonitor/entitymonitorwidget.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/logmessage/logmessagewidget.h"
#include "gui/shared/widgets/settings/applicationsettingsdialog.h"
#include "gui/shared/widgets/topologycatalog/topologylistwidget.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usermanager/accountdialog.h"
#include "gui/shared/widgets/usermanager/usermanagertabs.h"

#include "common/helpers/rightslist.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topologymanager.h"
#include "strovex/client/sessionhelper.h"

#include "ui_qsvmainwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLockFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLContext>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QtDebug>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The built-in documents live in this static library: nothing else would pull them in.
static void initDocumentResources() { Q_INIT_RESOURCE(documents); }

namespace Qsv {

namespace {

QsvMainWindow* singleton = nullptr;

// A message handler runs on any thread that logs, and Qt may still call it after it was
// replaced: what it reads is guarded. The window it feeds is set and dropped on the
// window's thread under the lock that other threads hold while they feed it; the
// window's thread needs none, as its direct slots might wait for a thread that logs.
std::atomic<QtMessageHandler> previousMessageHandler{nullptr};
std::mutex logWindowMutex;
QsvMainWindow* logWindow = nullptr;
std::atomic<std::thread::id> logWindowThread{};

// Set while this thread is inside windowMessageHandler: a message logged by the log
// model or a connected slot must not come back through it.
thread_local bool inWindowHandler = false;

void windowMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (const QtMessageHandler previous = previousMessageHandler.load()) {
        previous(type, context, msg);
    } else {
        std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
        std::fflush(stderr);
    }
    if (inWindowHandler) {
        return;
    }
    inWindowHandler = true;
    // The platform plugin's own complaints (X11 BadWindow for a window already gone) are
    // for developers: the dock shows them only among the debug lines.
    if (context.category && qstrncmp(context.category, "qt.qpa.", 7) == 0 && type == QtWarningMsg) {
        type = QtDebugMsg;
    }
    {
        std::unique_lock<std::mutex> lock(logWindowMutex, std::defer_lock);
        if (std::this_thread::get_id() != logWindowThread.load()) {
            lock.lock();
        }
        if (logWindow) {
            logWindow->addLogMessage(LogMessageItem::MessageType(type), msg, QDateTime::currentDateTime());
        }
    }
    inWindowHandler = false;
}

void installWindowMessageHandler(QsvMainWindow* window)
{
    const std::lock_guard<std::mutex> lock(logWindowMutex);
    logWindow = window;
    logWindowThread.store(std::this_thread::get_id());
    const QtMessageHandler previous = qInstallMessageHandler(windowMessageHandler);
    // Installed again by a later window: the handler must not call itself.
    if (previous != windowMessageHandler) {
        previousMessageHandler.store(previous);
    }
}

// The handler before this window's comes back. A thread already inside the window's
// handler feeds the window before this returns; one that enters it later only forwards.
void removeWindowMessageHandler(QsvMainWindow* window)
{
    const std::lock_guard<std::mutex> lock(logWindowMutex);
    if (logWindow != window) {
        return;
    }
    logWindow = nullptr;
    qInstallMessageHandler(previousMessageHandler.load());
}

QString mainText(const char* text) { return QCoreApplication::translate("QMainWindow", text); }

// The clipboard format of a copied catalog entry: it must not outlive its session.
const QString catalogEntryMimeType = QStringLiteral("corvanel/catalog-entry");

// Bound of the wait for running topology operations at logout or close: a save whose
// reply never comes must not hold the program for good.
constexpr int remoteProcessWaitBoundMs = 120000;

std::unique_ptr<QSettings> openSettings()
{
    auto settings = std::make_unique<QSettings>();
    settings->setIniCodec("UTF-8");
    return settings;
}

// The menu bar's corner line. The bar gives a corner widget its size hint and sends the
// menus that do not fit behind its overflow button, so the hint asks only for the room the
// menus leave and elides its text to it (all of it in the tip).
class MenuBarCornerHint : public QLabel
{
public:
    explicit MenuBarCornerHint(QMenuBar* bar)
        : QLabel(bar)
        , _bar(bar)
    {
        setTextFormat(Qt::PlainText);
    }

    void setHint(const QString& text)
    {
        _text = text;
        setToolTip(text);
        _elide();
        // A shown corner widget's new hint reaches the bar's layout only when it shows again.
        if (isVisible()) {
            QLabel::setVisible(false);
            QLabel::setVisible(true);
        }
    }

    QSize sizeHint() const override
    {
        QSize size = QLabel::sizeHint();
        size.setWidth(qBound(0, _room(), fontMetrics().horizontalAdvance(_text) + _margins() + 1));
        return size;
    }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

    void setVisible(bool visible) override
    {
        // Hidden, the hint leaves the whole bar to the menus: where they end now is theirs.
        if (visible && isHidden()) {
            _menusEnd = 0;
            for (QAction* action : _bar->actions()) {
                if (action->isVisible())
                    _menusEnd = qMax(_menusEnd, _bar->actionGeometry(action).right() + 1);
            }
        }
        QLabel::setVisible(visible);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        _elide();
    }

private:
    int _margins() const { return contentsMargins().left() + contentsMargins().right() + 2 * margin(); }
    int _room() const
    {
        QStyle* style = _bar->style();
        const int spacing = 2 * style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, _bar)
            + 2 * style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, _bar)
            + style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, _bar) + 8;
        return _bar->width() - _menusEnd - spacing;
    }
    void _elide() { setText(fontMetrics().elidedText(_text, Qt::ElideRight, qMax(0, width() - _margins()))); }

    QMenuBar* _bar;
    QString _text;
    int _menusEnd = 0;
};

void insertAtTop(QMenu* menu, const QList<QAction*>& actions)
{
    if (!menu || actions.isEmpty()) {
        return;
    }
    QAction* before = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertSeparator(before);
    menu->insertActions(before, actions);
}

} // namespace

QsvMainWindow* QsvMainWindow::create(QWidget* parent)
{
    if (!singleton) {
        singleton = new QsvMainWindow(parent);
    }
    return singleton;
}

QsvMainWindow* QsvMainWindow::instance() { return singleton; }

QsvMainWindow::QsvMainWindow(QWidget* parent)
    : QMainWindow(parent)
    , _ui(new Ui::QsvMainWindow)
{
    qRegisterMetaType<LogMessageItem::MessageType>("LogMessageItem::MessageType");
    initDocumentResources();
    _topologyCatalogModel = new TopologyCatalogModel;
    _logMessageModel = new LogMessageModel;
    _entityCatalogModel = new EntityCatalogModel;
    connect(this, &QsvMainWindow::newLogMessage, _logMessageModel, &LogMessageModel::addMessage);

    auto settings = openSettings();
    settings->beginGroup(QStringLiteral("Topology"));
    _canCreateGlContext = settings->value(TOPOLOGY_ENABLE_MOSAIC_TAB, true).toBool();
    settings->endGroup();
    if (_canCreateGlContext) {
        QOpenGLContext context;
        _canCreateGlContext = context.create() && context.isValid();
    }
}

QsvMainWindow::~QsvMainWindow()
{
    if (singleton == this) {
        singleton = nullptr;
        // A handler that feeds a destroyed window must not outlive it.
        removeWindowMessageHandler(this);
    }
    // The User Manager window shows the users and groups models: it goes before them.
    delete _userManagerWindow;
    delete _topologyCatalogModel;
    delete _entityCatalogModel;
    delete _logMessageModel;
    delete _usersModel;
    delete _groupsModel;
    delete _lockHelper;
    delete _ui;
    delete _createEntityAction;
    delete _topologyGatesAction;
}

QsmClient::Session* QsvMainWindow::session() const { return static_cast<QsmClient::Session*>(_session.data()); }

QAction* QsvMainWindow::createEntityAction() const { return _createEntityAction; }

QAction* QsvMainWindow::topologyGatesAction() const { return _topologyGatesAction; }

TopologyWidget* QsvMainWindow::topologyWidget() const { return _ui->topologyWidget; }

void QsvMainWindow::init()
{
    _ui->setupUi(this);
    setWindowTitle(mainText("corvanel %1 PRO - ORBWELL").arg(QCoreApplication::applicationVersion()));
    setWindowIcon(Resources::getIcon(ICON_APP));
    installWindowMessageHandler(this);

    auto settings = openSettings();
    settings->beginGroup(QStringLiteral("mainWindowSettings"));
    if (settings->contains(QStringLiteral("mainWindowGeometry"))) {
        restoreGeometry(settings->value(QStringLiteral("mainWindowGeometry")).toByteArray());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The designed size is wider than a 1,024 px screen: a first start takes at most
        // the screen's room.
        resize(size().boundedTo(screen->availableGeometry().size()));
    }
    // A second client of the same settings opens beside the first, not over it, and no
    // client opens partly off the screen.
    const int place = WindowPlace::takePlace(
        QFileInfo(settings->fileName()).absolutePath() + QStringLiteral("/windows"), &_placeLock);
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(WindowPlace::placed(geometry(), screen->availableGeometry(), place,
                                        style()->pixelMetric(QStyle::PM_TitleBarHeight)));

    _ui->actionDisconnect->setIcon(Resources::getIcon(ICON_DISCONNECT));
    _ui->actionConnect->setIcon(Resources::getIcon(ICON_CONNECT));
    _ui->action_Import->setIcon(Resources::getIcon(ICON_IMPORT));
    _ui->action_Iso_Manager->setIcon(Resources::getIcon(ICON_CD));
    // The dialogs these open come with the client model.
    _createEntityAction = new LockableQAction(nullptr);
    _createEntityAction->setText(mainText("Create a new entity"));
    _topologyGatesAction = new LockableQAction(nullptr);
    _topologyGatesAction->setText(mainText("Manage topology gates"));
    for (LockableQAction* action : {_createEntityAction, _topologyGatesAction}) {
        // Between sessions nothing unlocks these: the manager of an ended session unlocks
        // what it still holds when it goes, later.
        connect(action->getLockState(), &LockableObjectState::lockStateChanged, this, [this, action](bool locked) {
            if (!locked && !_session) {
                action->setLocked(true, QsmClient::LockableObject::LockCause::NoRights, QString());
            }
        });
    }
    _ui->menu_Tools->addAction(_ui->action_Import);
    _ui->menu_Tools->addAction(_ui->action_Iso_Manager);
    _ui->menu_Tools->addAction(_createEntityAction);
    _ui->menu_Tools->addAction(_topologyGatesAction);
    connect(_topologyGatesAction, &QAction::triggered, this, &QsvMainWindow::_topologyGatesTriggered);
    connect(_createEntityAction, &QAction::triggered, this, [this] {
        EntryMakerDialog dialog(this);
        dialog.setWindowFlags(Qt::Window);
        dialog.setWindowModality(Qt::NonModal);
        // New flags re-parent the dialog, which takes the focus from Next.
        dialog.nextButton()->setFocus(Qt::OtherFocusReason);
        dialog.exec();
    });

    _statusBar = new CorvanelStatusBar(this);
    _statusBar->setDisconnectAction(_ui->actionDisconnect);
    _statusBar->setConnectAction(_ui->actionConnect);
    setStatusBar(_statusBar);

    auto* topologyToolBar = new QToolBar(mainText("Topology Toolbar"), this);
    topologyToolBar->setObjectName(QStringLiteral("topologyToolBar"));
    topologyToolBar->setProperty("class", QStringLiteral("main-toolbar"));
    auto* topologyToolBarContent = new TopologyToolBarContent(topologyToolBar);
    topologyToolBarContent->placeInto(topologyToolBar);
    auto* entityToolBar = new EntityToolBar(this);
    entityToolBar->setObjectName(QStringLiteral("entityToolBar"));
    entityToolBar->setWindowTitle(mainText("Entity Toolbar"));
    auto* tabBar = new QToolBar(mainText("Remote displays bar"), this);
    tabBar->setObjectName(QStringLiteral("topologyTabBar"));
    tabBar->setContextMenuPolicy(Qt::PreventContextMenu);
    tabBar->layout()->setContentsMargins(0, 0, 0, 0);
    auto* tabBarContent = new TopologyTabBarContent(tabBar);
    tabBarContent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabBar->addWidget(tabBarContent);
    for (QToolBar* bar : {topologyToolBar, static_cast<QToolBar*>(entityToolBar), tabBar}) {
        bar->setMovable(false);
        bar->setAllowedAreas(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, bar);
        if (bar != tabBar) {
            addToolBarBreak(Qt::TopToolBarArea);
        }
    }
    connect(_ui->topologyWidget, &TopologyWidget::topologyClosed, tabBarContent,
            &TopologyTabBarContent::topologyClosedSlot);
    _ui->actionConnectionStatus->setIcon(QIcon(getCachedPixmap(ICON_UNDEFINED)));
    // A line of the menu that tells, not a command.
    GreyedTip::setWhy(_ui->actionConnectionStatus,
                      tr("The state of the connection, no command: Connect and Disconnect below change it."));

    // The workspace's init uses the console manager; the window owns it.
    RemoteAccess::RemoteManager::create(this);
    // While a console holds the keyboard every key goes to its guest, Ctrl+Q included:
    // the menu bar says so and how to get the keyboard back.
    auto* keyboardHint = new MenuBarCornerHint(_ui->menubar);
    _keyboardHint = keyboardHint;
    _keyboardHint->setObjectName(QStringLiteral("keyboardHint"));
    _keyboardHint->setContentsMargins(8, 0, 8, 0);
    _keyboardHint->hide();
    _ui->menubar->setCornerWidget(_keyboardHint, Qt::TopRightCorner);
    connect(RemoteAccess::RemoteManager::instance(), &RemoteAccess::RemoteManager::keyboardHeld, this,
            [this, keyboardHint](qint64 id, bool held) {
                if (!held && id != _keyboardHolder)
                    return;
                _keyboardHolder = held ? id : 0;
                if (held) {
                    const QString name = RemoteAccess::RemoteManager::instance()->getShortNameById(id);
                    keyboardHint->setHint(
                        tr("Keys go to %1 (Ctrl+Q too): move the pointer off its console to release them").arg(name));
                }
                _keyboardHint->setVisible(held);
            });
    _ui->topologyWidget->init(tabBarContent);
    topologyToolBarContent->init();
    entityToolBar->init();

    struct DockSpec
    {
        const char* objectName;
        QString title;
        QWidget* panel;
        Qt::DockWidgetAreas allowed;
        Qt::DockWidgetArea area;
    };
    const Qt::DockWidgetAreas sides = Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea;
    auto makeDock = [this](const DockSpec& spec) {
        auto* dock = new QDockWidget(spec.title, this);
        _ui->menu_View->addAction(dock->toggleViewAction());
        dock->setObjectName(QString::fromLatin1(spec.objectName));
        dock->setAllowedAreas(spec.allowed);
        dock->setWidget(spec.panel);
        addDockWidget(spec.area, dock);
        _dockWidgets.append(dock);
        return dock;
    };
    QDockWidget* dock = makeDock(
        {"entityCatalogDockWidget", EntityCatalogWidget::title(), nullptr, sides, Qt::LeftDockWidgetArea});
    auto* entityCatalog = new EntityCatalogWidget(dock);
    dock->setWidget(entityCatalog);
    _followPropertiesShortcut(entityCatalog);
    dock = makeDock({"topologyListDockWidget", TopologyListWidget::title(), nullptr, sides, Qt::RightDockWidgetArea});
    dock->setWidget(new TopologyListWidget(dock, _ui->topologyWidget));
    makeDock({"topologyOverviewDockWidget", TopologyOverviewWidget::title(),
              new TopologyOverviewWidget(this, _ui->topologyWidget), sides, Qt::RightDockWidgetArea});
    makeDock({"topologyContentDockWidget", TopologyContentWidget::title(),
              new TopologyContentWidget(this, _ui->topologyWidget), sides, Qt::RightDockWidgetArea});
    dock = makeDock({"entityMonitorDockWidget", EntityMonitorWidget::title(), nullptr, sides, Qt::RightDockWidgetArea});
    dock->setWidget(new EntityMonitorWidget(dock));
    dock = makeDock({"logMessageDockWidget", mainText("Logs"), nullptr,
                     Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea, Qt::BottomDockWidgetArea});
    dock->setWidget(new LogMessageWidget(dock, _logMessageModel));

    const QByteArray defaultState = saveState(0);
    connect(_ui->actionRestore_Default_View, &QAction::triggered, this, [this, defaultState] {
        _ui->actionHideDockableWidgets->setChecked(false);
        restoreState(defaultState, 0);
    });
    _ui->menu_View->addSeparator();
    _ui->menu_View->addAction(_ui->actionRestore_Default_View);
    connect(_ui->actionHideDockableWidgets, &QAction::toggled, this, &QsvMainWindow::_hideDockWidgets);
    _ui->menu_View->addAction(_ui->actionHideDockableWidgets);

    const QByteArray state = settings->value(QStringLiteral("mainWindowState")).toByteArray();
    if (!state.isEmpty()) {
        restoreState(state, 0);
    }
    settings->endGroup();

    settings->beginGroup(QStringLiteral("Topology"));
    if (settings->contains(QStringLiteral("WireDefaultColor"))) {
        QColor color;
        color.setNamedColor(QLatin1Char('#') + settings->value(QStringLiteral("WireDefaultColor")).toString());
        if (color.isValid()) {
            _ui->topologyWidget->setDefaultWireColor(color);
        }
    }
    settings->endGroup();

    _usersModel = new UsersModel(this);
    _groupsModel = new GroupsModel(this);

    connect(_ui->actionConnect, &QAction::triggered, this, &QsvMainWindow::connectTriggered);
    connect(_ui->actionDisconnect, &QAction::triggered, this, &QsvMainWindow::_disconnectTriggered);
    _setSessionActions(false);
    _setConnectionStatus(ConnectionStatus::Disconnected);
    connect(_statusBar, &CorvanelStatusBar::zoomValueChanged, this, &QsvMainWindow::zoomValueChanged);
    _lockActions();
    connect(_ui->topologyWidget, &TopologyWidget::topologySaveFailed, this, &QsvMainWindow::_closeTopologiesFailedSlot);
    // A refused or failed command is told where the user looks, not only in the log.
    connect(_ui->topologyWidget, &TopologyWidget::commandFailed, _statusBar,
            [this](const QString& message) { _statusBar->showMessage(message, 15000); });

    setWindowModality(Qt::ApplicationModal);
    show();
    if (!_canCreateGlContext) {
        qWarning().noquote() << mainText(
            "Can't create an openGL context. Both the mosaic and the VMware remote viewer are disabled");
    }
    QTimer::singleShot(100, this, &QsvMainWindow::launch);
}

void QsvMainWindow::addFileMenuAction(QList<QAction*> actions) { insertAtTop(_ui->menu_File, actions); }

void QsvMainWindow::addEditMenuAction(QList<QAction*> actions) { insertAtTop(_ui->menu_Edit, actions); }

void QsvMainWindow::addLogMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime)
{
    Q_EMIT newLogMessage(type, msg, dateTime);
}

void QsvMainWindow::launch() { _ui->actionConnect->trigger(); }

void QsvMainWindow::connectTriggered()
{
    qDebug() << "QsvMainWindow::connectTriggered()";
    if (auto* box = qobject_cast<QDialog*>(_lostBox.data()); box && box->isVisible()) {
        connect(box, &QDialog::finished, this, &QsvMainWindow::connectTriggered,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    if (!_connectionDialog) {
        _connectionDialog = new ConnectionDialog(this);
        _connectionDialog->setWindowFlags(Qt::Window);
        _connectionDialog->setWindowModality(Qt::ApplicationModal);
        _connectionDialog->setWindowTitle(tr("corvanel - Login window"));
        connect(_connectionDialog, &ConnectionDialog::connecting, this, &QsvMainWindow::_connectStartedSlot);
        connect(_connectionDialog, &ConnectionDialog::connectFailed, this, &QsvMainWindow::_connectEndedSlot);
        _connectionDialog->proposeServer(_proposedServer);
    } else if (_connectionDialog->isVisible()) {
        qWarning() << "Can't perform connection requested : connection dialog already opened.";
        return;
    }

    if (!_closeTopologies()) {
        if (!_closing) {
            qWarning() << "Can't perform request connection process.";
        }
        return;
    }
    if (_closing) {
        return;
    }
    _endSession(true);
    _disconnecting = false;

    qDebug() << "connection Dialog EXEC >>> ";
    QPointer<QsvMainWindow> self(this);
    const int result = _connectionDialog->exec();
    if (!self || result != QDialog::Accepted) {
        return;
    }
    qDebug() << "Connected - starting loading process...";
    _connectEndedSlot();
    _connectionEstablished(_connectionDialog->sessionHelper());
    if (self && _connectionDialog) {
        _connectionDialog->forgetHelper();
    }
}

void QsvMainWindow::_connectionEstablished(QSharedPointer<Strovex::SessionHelper> helper)
{
    qDebug() << "QsvMainWindow::_connectionEstablished";
    // A new session: the loss of the previous one is news no more.
    delete _lostBox.data();
    loadingStarted(tr("Initialization"));
    QsmClient::Session* session = QsmClient::Session::create(helper, this);
    _session = session;
    connect(session, &QsmClient::Session::stepInfo, this, &QsvMainWindow::loadingStepSlot);
    connect(session, &QsmClient::Session::subInfo, this, &QsvMainWindow::loadingInfoSlot);
    connect(session, &QsmClient::Session::disconnected, this, &QsvMainWindow::_sessionDisconnectedSlot);
    connect(session, &QsmClient::Session::abortEnded, this, &QsvMainWindow::connectTriggered, Qt::QueuedConnection);
    if (helper) {
        _notAnsweringSince = 0;
        connect(helper.data(), &Strovex::SessionHelper::notAnswering, this, &QsvMainWindow::_platformNotAnsweringSlot);
        connect(helper.data(), &Strovex::SessionHelper::answering, this, &QsvMainWindow::_platformAnsweringSlot);
    }
    helper.reset();

    QPointer<QsvMainWindow> self(this);
    QPointer<QsmClient::Session> loading(session);
    // Logged in, the session still loading: neither connected nor disconnected yet.
    _setConnectionStatus(ConnectionStatus::Loading);
    const bool loaded = QsmClient::Session::load();
    if (!self) {
        return;
    }
    if (!loaded || !loading || _session.data() != session) {
        loadingEnded(tr("Initialization failed or aborted"));
        _setConnectionStatus(ConnectionStatus::Disconnected);
        // An abort queues the next login itself; a session lost or torn down while it
        // loaded has nobody else to reopen the login dialog.
        if (!(loading && loading->aborted()) && !_closing) {
            QMetaObject::invokeMethod(this, &QsvMainWindow::connectTriggered, Qt::QueuedConnection);
        }
        return;
    }

    // From here on the end of the session reopens the login dialog, also when it ends
    // while the steps below wait for the master.
    connect(session, &QsmClient::Session::disconnected, this, &QsvMainWindow::connectTriggered, Qt::QueuedConnection);
    _setConnectionStatus(ConnectionStatus::Connected);
    // Models are bound by their own session hookup; a manager whose loading failed is
    // left out with a log line rather than bound as null.
    if (!session->entityEntryCatalog()) {
        qWarning() << "The entity catalog did not load: its views stay empty.";
    }
    if (!session->userManager()) {
        qWarning() << "The user manager did not load: the user and group lists stay empty.";
    }
    _entityCatalogModel->initModel(session->entityEntryCatalog());
    _topologyCatalogModel->initModel();
    _setSessionActions(true);
    loadingEnded(tr("Session established"));
    // The window's own actions first: the panels' hookups below may wait for the master
    // (rights tests), and the user must not meet a half-enabled window meanwhile.
    _lockActions();
    // Reading the rights waits for the master: the session may have ended meanwhile.
    if (!self || _session.data() != session) {
        return;
    }
    Q_EMIT sessionConnected();
    if (!self || _session.data() != session) {
        return;
    }
    if (!session->topologyEntryCatalog()) {
        qWarning() << "The topology catalog did not load: new topologies are not listed.";
    }
    if (QsmClient::UserManager* users = session->userManager()) {
        _usersModel->initModel(users);
        _groupsModel->initModel(users);
    }
    // A refused rights change of the entity catalog is told in a box; a topology's saved
    // picture that waited for its catalog entry goes out once the entry is announced.
    if (QsmClient::EntityEntryCatalog* entities = session->entityEntryCatalog()) {
        connect(entities, &QsmClient::Catalog::updateACLFailed, this, &QsvMainWindow::_updateACLFailedSlot,
                Qt::UniqueConnection);
    }
    if (session->topologyEntryCatalog() && session->topologyManager()) {
        connect(session->topologyEntryCatalog(), &QsmClient::TopologyEntryCatalog::topologyAdded,
                session->topologyManager(), &QsmClient::TopologyManager::_topologyEntryAddedSlot, Qt::UniqueConnection);
    }
    // Queued: the catalog is modal, and the login that brought us here is still on the stack.
    QMetaObject::invokeMethod(_ui->topologyWidget, &TopologyWidget::displayTopologyManager, Qt::QueuedConnection);
}

void QsvMainWindow::_endSession(bool userRequest)
{
    if (!_session || _loadingDialog) {
        return;
    }
    _userDisconnect = userRequest;
    Q_EMIT sessionDisconnecting();
    QPointer<QsmClient::Session> session = this->session();
    _session = nullptr;
    if (session) {
        session->disconnectSession();
    }
    _disconnecting = true;
}

void QsvMainWindow::_disconnectTriggered()
{
    qDebug().noquote() << tr("Disconnection requested.");
    // A logout already waits for its saves.
    if (_afterRemoteProcesses) {
        return;
    }
    _closeTopologiesSucceeded = true;
    if (_session && !_closeAllTopologies()) {
        return;
    }
    // The saves are waited for without holding the thread: the logout follows their end.
    _whenRemoteProcessesEnd([this] {
        if (_closeTopologiesSucceeded) {
            _endSession(true);
        }
    });
}

void QsvMainWindow::_whenRemoteProcessesEnd(std::function<void()> then)
{
    if (_runningRemoteProcesses <= 0) {
        then();
        return;
    }
    _afterRemoteProcesses = std::move(then);
    // Without a button it cannot be closed: the window waits behind it.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::NoButton);
    box->setText(tr("Saving topologies..."));
    box->setWindowModality(Qt::ApplicationModal);
    auto* bound = new QTimer(box);
    bound->setSingleShot(true);
    connect(bound, &QTimer::timeout, this, [this] {
        qWarning().noquote() << tr("Topology operations still running after %1 s: no longer waiting for them.")
                                    .arg(remoteProcessWaitBoundMs / 1000);
        _closeTopologiesSucceeded = false;
        _remoteProcessesEndedSlot();
    });
    bound->start(remoteProcessWaitBoundMs);
    _savingBox = box;
    box->open();
}

void QsvMainWindow::_remoteProcessesEndedSlot()
{
    if (_savingBox) {
        _savingBox->hide();
        _savingBox->deleteLater();
    }
    auto then = std::move(_afterRemoteProcesses);
    _afterRemoteProcesses = nullptr;
    if (then) {
        then();
    }
}

void QsvMainWindow::_closeSessionWindows()
{
    // The deepest first: a file dialog before the manager that opened it. Each modal loop
    // returns as its dialog is rejected, after this slot.
    QList<QPair<int, QWidget*>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == this || !widget->isVisible() || widget == _connectionDialog || widget == _loadingDialog
            || widget == _lostBox || qobject_cast<RemoteControlSeparateWindow*>(widget)) {
            continue;
        }
        int depth = 0;
        QWidget* ancestor = widget->parentWidget();
        for (; ancestor && ancestor != this; ancestor = ancestor->parentWidget()) {
            ++depth;
        }
        if (ancestor == this) {
            windows.append({depth, widget});
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : qAsConst(windows)) {
        QPointer<QWidget> window = entry.second;
        if (auto* dialog = qobject_cast<QDialog*>(window.data())) {
            dialog->reject();
        } else if (window) {
            window->close();
        }
    }
}

void QsvMainWindow::_sessionDisconnectedSlot()
{
    // Read before the workspace lets them go: the loss box names only what was open here.
    const QList<QUuid> shown = _ui->topologyWidget->openTopologies();
    // Nothing may act on the ended session: its managers' windows go with it.
    _closeSessionWindows();
    _entityCatalogModel->resetModel();
    _usersModel->resetModel();
    _groupsModel->resetModel();
    Q_EMIT sessionDisconnected();
    _setSessionActions(false);
    const bool lost = !_userDisconnect && _session;
    // The ended session is gone only later: what its loss cut is read now.
    QList<QsmClient::CutWork> cut;
    if (lost) {
        for (const QsmClient::CutWork& work : session()->workCutByLoss())
            if (work.topology.isNull() || shown.contains(work.topology))
                cut << work;
    }
    _setConnectionStatus(lost ? ConnectionStatus::Lost : ConnectionStatus::Disconnected);
    _userDisconnect = false;
    _runningRemoteProcesses = 0;
    if (_remoteProcessWait) {
        _remoteProcessWait->quit();
    }
    // A logout that waited for its saves has nothing left to end.
    _afterRemoteProcesses = nullptr;
    if (_savingBox) {
        _savingBox->hide();
        _savingBox->deleteLater();
    }
    _session = nullptr;
    // The ended session's manager has let its objects go; this window's helper goes too,
    // and its actions are locked again below.
    delete _lockHelper;
    _lockHelper = nullptr;
    // Also a registration still being made (the session ended while its rights were read).
    if (QsmClient::LockableObjectManager* manager = QsmClient::LockableObjectManager::current()) {
        manager->removeFromLockOnRight(_createEntityAction);
        manager->removeFromLockOnRight(_topologyGatesAction);
    }

    QClipboard* clipboard = QGuiApplication::clipboard();
    if (const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        data && data->hasFormat(catalogEntryMimeType)) {
        clipboard->clear(QClipboard::Clipboard);
    }
    _lockActions();

    if (lost && !_closing) {
        // Opened without a loop of its own: the login that the same end queues waits for
        // it to be closed, so that one modal window shows at a time and the login made
        // after it does not run on the old session's stack.
        delete _lostBox.data();
        QMessageBox* box = _makeLossBox(cut);
        _lostBox = box;
        box->open();
    }
}

QMessageBox* QsvMainWindow::_makeLossBox(const QList<QsmClient::CutWork>& cut)
{
    const QString sentence = tr("Connection to server lost.");
    // The one failure form: the box's sentence is a Logs line too (what it cut is logged
    // by the work it cut, and the unsaved topologies below).
    qCritical().noquote() << sentence;
    QMessageBox* box = Qsv::makeFailureBox(QMessageBox::Critical, tr("Connection lost"), sentence, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // One box for the loss and what it cut, one line per piece of work; names are never markup.
    QStringList sentences;
    QStringList details;
    for (const QsmClient::CutWork& work : cut) {
        if (!work.logged)
            qWarning().noquote() << work.sentence;
        sentences << work.sentence;
        if (!work.details.isEmpty())
            details << work.details;
    }
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(sentences.join(QLatin1Char('\n')));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setDetailedText(details.join(QLatin1Char('\n')));
    // Room for a sentence naming a file and an address on a line or two.
    if (!sentences.isEmpty())
        box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 420px; }"));
    return box;
}

void QsvMainWindow::_platformNotAnsweringSlot(qint64 sinceMs)
{
    if (!_session)
        return;
    _notAnsweringSince = sinceMs;
    const QString since = QDateTime::fromMSecsSinceEpoch(sinceMs).toString(QStringLiteral("HH:mm:ss"));
    qWarning().noquote() << tr("The platform at %1 has not answered since %2: the session and its work are kept "
                               "while it is waited for.")
                                .arg(session()->serverAddress(), since);
    if (_connectionStatus == ConnectionStatus::Connected)
        _setConnectionStatus(ConnectionStatus::NotAnswering);
}

void QsvMainWindow::_platformAnsweringSlot()
{
    if (!_notAnsweringSince)
        return;
    const QString since = QDateTime::fromMSecsSinceEpoch(_notAnsweringSince).toString(QStringLiteral("HH:mm:ss"));
    _notAnsweringSince = 0;
    if (_session)
        qInfo().noquote() << tr("The platform at %1 answers again (no answer since %2).")
                                 .arg(session()->serverAddress(), since);
    if (_connectionStatus == ConnectionStatus::NotAnswering)
        _setConnectionStatus(ConnectionStatus::Connected);
}

void QsvMainWindow::_followPropertiesShortcut(QWidget* entityCatalog)
{
    // Alt+Return, the key the menus show for an entity's Properties, works wherever the
    // focus is in the window (the topology's panels, the logs, the tool bars), not only
    // inside the workspace: selecting in "Topology content" left it dead. Inside the
    // entity catalog the catalog's own Properties takes the key; two live shortcuts of one
    // key would both stay silent.
    QAction* properties = _ui->topologyWidget->entityPropertiesAction();
    const QPointer<QWidget> catalog(entityCatalog);
    const auto follow = [properties, catalog](QWidget*, QWidget* now) {
        const bool inCatalog = now && catalog && (now == catalog || catalog->isAncestorOf(now));
        const Qt::ShortcutContext context = inCatalog ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut;
        if (properties->shortcutContext() != context)
            properties->setShortcutContext(context);
    };
    follow(nullptr, QApplication::focusWidget());
    connect(qApp, &QApplication::focusChanged, properties, follow);
}

void QsvMainWindow::remoteProcessStarted(QString, QString message)
{
    qDebug().noquote() << message;
    ++_runningRemoteProcesses;
}

void QsvMainWindow::remoteProcessEnded()
{
    // An end reported after a lost session reset the count must not drive it below 0:
    // a later save would then not be waited for.
    if (_runningRemoteProcesses > 0) {
        --_runningRemoteProcesses;
    }
    if (_runningRemoteProcesses == 0 && _remoteProcessWait) {
        _remoteProcessWait->quit();
    }
    // Out of the save's own report, which is still on the stack.
    if (_runningRemoteProcesses == 0 && _afterRemoteProcesses) {
        QMetaObject::invokeMethod(this, &QsvMainWindow::_remoteProcessesEndedSlot, Qt::QueuedConnection);
    }
}

void QsvMainWindow::_closeTopologiesFailedSlot()
{
    _closeTopologiesSucceeded = false;
    remoteProcessEnded();
}

void QsvMainWindow::loadingStarted(QString message)
{
    ++_loadingDepth;
    if (!_loadingDialog) {
        _loadingDialog = new InfoDialog(nullptr);
        _loadingDialog->setWindowTitle(qAppName());
        _loadingDialog->setText(tr("Loading data..."));
        _loadingDialog->setModal(true);
        _loadingDialog->setWindowModality(Qt::WindowModal);
        _loadingDialog->setWindowModality(Qt::ApplicationModal);
        _loadingDialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        connect(_loadingDialog, &InfoDialog::connectionAborted, this, &QsvMainWindow::_connectAbortedSlot);
        _loadingDialog->show();
    }
    _loadingDialog->setInformativeText(tr("Loading: %1").arg(message), 1);
}

void QsvMainWindow::loadingStepSlot(QString message, QString info)
{
    qDebug().noquote() << "Loading step message=" + message;
    qDebug().noquote() << "Loading step info[ 1 ]=" + info;
    if (_loadingDialog) {
        _loadingDialog->setText(tr("Loading Session Step:%1").arg(message));
        if (!info.isEmpty()) {
            _loadingDialog->setInformativeText(info, 1);
        }
    } else {
        qDebug() << "loadingStepSlot called out of loading process (no waitingBox)";
    }
}

void QsvMainWindow::loadingInfoSlot(QString info, int level)
{
    qDebug().noquote() << QStringLiteral("Loading step info[%1]=%2").arg(level).arg(info);
    if (_loadingDialog) {
        _loadingDialog->setInformativeText(info, level);
    } else {
        qDebug() << "loadingInfoSlot called out of loading process (no waitingBox)";
    }
}

void QsvMainWindow::loadingEnded(QString message)
{
    if (_loadingDialog) {
        _loadingDialog->setInformativeText(tr("Completed: %1").arg(message), 1);
    }
    if (_loadingDepth == 0) {
        return;
    }
    --_loadingDepth;
    if (_loadingDepth == 0 && _loadingDialog) {
        _loadingDialog->hide();
        _loadingDialog->deleteLater();
        _loadingDialog = nullptr;
    }
}

void QsvMainWindow::entityCatalogLoadingSlot(int transactionCount, bool initialLoading)
{
    if (!initialLoading) {
        return;
    }
    if (_entityCatalogLoading && transactionCount > 0) {
        if (_loadingDialog) {
            _loadingDialog->setInformativeText(tr("%n entities left", nullptr, transactionCount), 1);
        }
        return;
    }
    if (transactionCount == 0) {
        _entityCatalogLoading = false;
        loadingEnded(tr("Entity catalog"));
        return;
    }
    _entityCatalogLoading = true;
    loadingStarted(tr("Entity catalog"));
}

void QsvMainWindow::_connectStartedSlot() { loadingStarted(tr("Connecting...")); }

void QsvMainWindow::_connectEndedSlot() { loadingEnded(tr("Connecting...")); }

void QsvMainWindow::_connectAbortedSlot()
{
    if (_connectionDialog) {
        _connectionDialog->connectionAborted();
        loadingEnded(tr("Connection aborted."));
    }
    if (QsmClient::Session::instance()) {
        QsmClient::Session::abortCreation();
    }
}

void QsvMainWindow::_updateACLFailedSlot(QString errorMessage)
{
    // The reason and the entry names come from the server: shown as they stand.
    Qsv::execFailureBox(QMessageBox::Critical, tr("Rights not changed"), errorMessage, this);
}

void QsvMainWindow::on_action_Options_triggered()
{
    ApplicationSettingsDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void QsvMainWindow::on_action_About_triggered()
{
    AboutDialog dialog(nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void QsvMainWindow::on_actionUser_Manager_triggered()
{
    // Its pages take the session's objects when they are made.
    if (!_session) {
        return;
    }
    if (!_userManagerWindow) {
        _userManagerWindow = new UserManagerTabs(this);
        _userManagerWindow->setWindowTitle(tr("User Manager"));
        _userManagerWindow->setWindowModality(Qt::NonModal);
    }
    _userManagerWindow->show();
    _userManagerWindow->raise();
    _userManagerWindow->activateWindow();
}

void QsvMainWindow::on_actionSettings_triggered()
{
    if (!_session) {
        return;
    }
    AccountDialog dialog(this);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void QsvMainWindow::on_action_Licenses_triggered()
{
    _openDocumentCopy(tr("Licenses"), QStringLiteral("licenses_copy.html"), [](QIODevice* out) {
        QFile page(QStringLiteral(":/licenses/licenses.html"));
        return page.open(QIODevice::ReadOnly) && out->write(page.readAll()) == page.size();
    });
}

void QsvMainWindow::on_action_UserGuide_triggered()
{
    // The guide is kept as HTML in the program and handed to the desktop as a PDF.
    _openDocumentCopy(tr("User guide"), QStringLiteral("user_guide_copy.pdf"), [](QIODevice* out) {
        QFile source(QStringLiteral(":/userguide/userGuide-EN.html"));
        if (!source.open(QIODevice::ReadOnly)) {
            return false;
        }
        QTextDocument guide;
        guide.setHtml(QString::fromUtf8(source.readAll()));
        QPdfWriter pdf(out);
        pdf.setTitle(guide.metaInformation(QTextDocument::DocumentTitle));
        pdf.setCreator(QCoreApplication::applicationName());
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        guide.print(&pdf);
        return true;
    });
}

QString QsvMainWindow::privateDocumentFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty()) {
        return QString();
    }
    const QString folder = base + QStringLiteral("/documents");
    if (!QDir().mkpath(folder)) {
        return QString();
    }
    // Only a real folder of this user, closed to everyone else, is written into.
    const QByteArray path = QFile::encodeName(folder);
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return QString();
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        return QString();
    }
    return folder;
}

void QsvMainWindow::_openDocumentCopy(const QString& title, const QString& fileName,
                                      const std::function<bool(QIODevice*)>& write)
{
    // Whatever goes wrong, the user learns it here, not only in the log.
    auto notOpened = [this, &title](const QString& text) {
        qWarning().noquote() << text;
        Qsv::execFailureBox(QMessageBox::Warning, title, text, this);
    };
    const QString folder = privateDocumentFolder();
    if (folder.isEmpty()) {
        notOpened(tr("A problem occurred while making the directory %1")
                      .arg(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
        return;
    }
    // Rewritten on every use: an older copy is never what is opened.
    const QString target = folder + QLatin1Char('/') + fileName;
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly) || !write(&copy) || !copy.commit()) {
        notOpened(tr("Unable to write %1").arg(target));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target))) {
        notOpened(tr("This desktop has no application to open the document.\nIt is saved as %1").arg(target));
    }
}

void QsvMainWindow::zoomValueChangedSlot(int value)
{
    if (_statusBar) {
        _statusBar->setZoomValue(value);
    }
}

void QsvMainWindow::_hideDockWidgets(bool hide)
{
    for (QDockWidget* dock : qAsConst(_dockWidgets)) {
        if (hide) {
            _dockVisibility.insert(dock->objectName(), dock->isVisible());
            dock->setVisible(false);
        } else {
            dock->setVisible(_dockVisibility.value(dock->objectName(), false));
        }
    }
}

bool QsvMainWindow::_closeTopologies()
{
    _closeTopologiesSucceeded = true;
    if (_session && !_closeAllTopologies()) {
        return false;
    }
    _waitForRemoteProcesses();
    return _closeTopologiesSucceeded;
}

bool QsvMainWindow::_closeAllTopologies() { return _ui->topologyWidget->closeAllTopologiesSlot(QUuid()); }

void QsvMainWindow::_waitForRemoteProcesses()
{
    if (_runningRemoteProcesses <= 0 || _remoteProcessWait) {
        return;
    }
    QMessageBox box;
    box.setStandardButtons(QMessageBox::NoButton);
    box.setText(tr("Saving topologies..."));
    box.setModal(true);
    // Set before showing: a change of modality hides a window that is already shown.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();

    // Sleeps until the last operation ends (or fails, or the session is lost); user
    // input waits meanwhile.
    QEventLoop loop;
    _remoteProcessWait = &loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, [this, &loop] {
        qWarning().noquote() << tr("Topology operations still running after %1 s: no longer waiting for them.")
                                    .arg(remoteProcessWaitBoundMs / 1000);
        _closeTopologiesSucceeded = false;
        loop.quit();
    });
    bound.start(remoteProcessWaitBoundMs);
    if (_runningRemoteProcesses > 0) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    _remoteProcessWait = nullptr;
    box.hide();
}

void QsvMainWindow::_setConnectionStatus(ConnectionStatus status)
{
    if (status == ConnectionStatus::Connected && _notAnsweringSince)
        status = ConnectionStatus::NotAnswering;
    if (status != ConnectionStatus::Connected && status != ConnectionStatus::NotAnswering)
        _notAnsweringSince = 0;
    _connectionStatus = status;
    QString text;
    QString icon;
    ConnectionStatusWidget::ConnectionState state = ConnectionStatusWidget::Disconnected;
    QString message;
    switch (status) {
    case ConnectionStatus::Connected: {
        const QString user = _session ? session()->userName() : QString();
        const QString address = _session ? session()->masterAddress() : QString();
        ConnectionStatusWidget::setSessionIdentity(user, address);
        text = tr("Connected (%1@%2)").arg(user, address);
        icon = ICON_STARTED;
        state = ConnectionStatusWidget::Connected;
        break;
    }
    case ConnectionStatus::Disconnected:
        text = tr("Disconnected");
        icon = ICON_UNDEFINED;
        break;
    case ConnectionStatus::Lost:
        text = tr("Connection lost");
        icon = ICON_ERROR;
        state = ConnectionStatusWidget::Error;
        message = text;
        break;
    case ConnectionStatus::Loading:
        text = tr("Loading ...");
        icon = ICON_CLOCK;
        state = ConnectionStatusWidget::Loading;
        break;
    case ConnectionStatus::NotAnswering:
        // Said without a box: the session holds, and the user keeps the window.
        text = tr("The platform has not answered since %1")
                   .arg(QDateTime::fromMSecsSinceEpoch(_notAnsweringSince).toString(QStringLiteral("HH:mm:ss")));
        icon = ICON_CLOCK;
        state = ConnectionStatusWidget::Loading;
        message = text;
        break;
    }
    _ui->actionConnectionStatus->setText(text);
    _ui->actionConnectionStatus->setIcon(QIcon(getCachedPixmap(icon)));
    if (_statusBar) {
        _statusBar->setNetworkStatus(state, message);
    }
}

void QsvMainWindow::_setSessionActions(bool connected)
{
    GreyedTip::setEnabled(_ui->actionConnect, !connected, tr("You are logged in: log out first (Disconnect)."));
    for (QAction* action :
         {_ui->actionDisconnect, _ui->actionSettings, _ui->actionPlatform_Monitor, _ui->actionUser_Manager}) {
        GreyedTip::setEnabled(action, connected, tr("Log in to a master first (Connect)."));
    }
}

void QsvMainWindow::_lockActions()
{
    const bool connected = _session;
    const QString logIn = tr("Log in to a master first (Connect).");
    GreyedTip::setEnabled(_ui->action_Import, connected, logIn);
    GreyedTip::setEnabled(_ui->action_Iso_Manager, connected, logIn);
    GreyedTip::setEnabled(_createEntityAction, connected, logIn);
    GreyedTip::setEnabled(_topologyGatesAction, connected, logIn);
    using Cause = QsmClient::LockableObject::LockCause;
    if (!connected) {
        _createEntityAction->setLocked(true, Cause::NoRights, RIGHT_ENTITY_CREATE);
        _topologyGatesAction->setLocked(true, Cause::NoRights, RIGHT_TOPO_GATES_MANAGE);
        return;
    }
    delete _lockHelper;
    _lockHelper = nullptr;
    // Locked until the rights are read (that waits for the master), and for good when
    // they cannot be: nothing is offered that the user may not do.
    _createEntityAction->setLocked(true, Cause::Asking, RIGHT_ENTITY_CREATE);
    _topologyGatesAction->setLocked(true, Cause::Asking, RIGHT_TOPO_GATES_MANAGE);
    QsmClient::LockableObjectManager* manager = session()->lockableObjectManager();
    if (!manager) {
        _createEntityAction->setLocked(true, Cause::NoRights, RIGHT_ENTITY_CREATE);
        _topologyGatesAction->setLocked(true, Cause::NoRights, RIGHT_TOPO_GATES_MANAGE);
        qWarning() << "The rights of the user did not load: rights-locked actions stay locked.";
        return;
    }
    const QObject* locking = _session.data();
    auto* helper = new QsmClient::LockableObjectsRaiiHelper(
        manager, {{_createEntityAction, RIGHT_ENTITY_CREATE}, {_topologyGatesAction, RIGHT_TOPO_GATES_MANAGE}});
    if (_session.data() != locking) {
        // The session ended while its rights were read: nothing of it may stay registered.
        delete helper;
        _lockActions();
        return;
    }
    _lockHelper = helper;
}

bool QsvMainWindow::event(QEvent* event)
{
    if (Strovex::DispatchEvent::is(event)) {
        // Every unit of Ice work runs, also after a logout: Ice waits for each one before
        // its communicator can end. Work bound to receivers that are gone is dropped by
        // the guard on each callback, not here.
        static_cast<Strovex::DispatchEvent*>(event)->call();
        return true;
    }
    return QMainWindow::event(event);
}

void QsvMainWindow::closeEvent(QCloseEvent* event)
{
    // Docks hidden by "Hide dockable widgets" are saved as they were before hiding.
    if (_ui->actionHideDockableWidgets->isChecked()) {
        for (QDockWidget* dock : qAsConst(_dockWidgets)) {
            dock->setVisible(_dockVisibility.value(dock->objectName(), dock->isVisible()));
        }
    }
    {
        auto settings = openSettings();
        settings->beginGroup(QStringLiteral("mainWindowSettings"));
        settings->setValue(QStringLiteral("mainWindowState"), saveState(0));
        if (settings->value(QStringLiteral("mainWindowSizeIsSaved"), true).toBool()) {
            settings->setValue(QStringLiteral("mainWindowGeometry"), saveGeometry());
        }
        settings->endGroup();
    }
    _closing = true;
    if (!_closeTopologies()) {
        _closing = false;
        event->ignore();
        return;
    }
    _endSession(true);
    removeWindowMessageHandler(this);
    Resources::clearSvgRenderers();
    Resources::clearCaches();
    event->accept();
}

} // namespace Qsv
