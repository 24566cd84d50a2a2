#include "gui/corvanel/qsvmainwindow.h"

#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entitymonitor/entitymonitorwidget.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/logmessage/logmessagewidget.h"
#include "gui/shared/widgets/topologycatalog/topologylistwidget.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "ui_qsvmainwindow.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QLayout>
#include <QOpenGLContext>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QtDebug>

#include <cstdio>
#include <memory>

namespace Qsv {

namespace {

QsvMainWindow* singleton = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

// Set while this thread is inside windowMessageHandler: a message logged by the log
// model or a connected slot must not come back through it.
thread_local bool inWindowHandler = false;

void windowMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (previousMessageHandler) {
        previousMessageHandler(type, context, msg);
    } else {
        std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
        std::fflush(stderr);
    }
    if (inWindowHandler) {
        return;
    }
    inWindowHandler = true;
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->addLogMessage(LogMessageItem::MessageType(type), msg, QDateTime::currentDateTime());
    }
    inWindowHandler = false;
}

QString mainText(const char* text)
{
    return QCoreApplication::translate("QMainWindow", text);
}

std::unique_ptr<QSettings> openSettings()
{
    auto settings = std::make_unique<QSettings>();
    settings->setIniCodec("UTF-8");
    return settings;
}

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

QsvMainWindow* QsvMainWindow::instance()
{
    return singleton;
}

QsvMainWindow::QsvMainWindow(QWidget* parent)
    : QMainWindow(parent)
    , _ui(new Ui::QsvMainWindow)
{
    qRegisterMetaType<LogMessageItem::MessageType>("LogMessageItem::MessageType");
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
        if (previousMessageHandler) {
            qInstallMessageHandler(previousMessageHandler);
            previousMessageHandler = nullptr;
        }
    }
    delete _topologyCatalogModel;
    delete _entityCatalogModel;
    delete _logMessageModel;
    delete _usersModel;
    delete _groupsModel;
    delete _ui;
    delete _createEntityAction;
    delete _topologyGatesAction;
}

TopologyWidget* QsvMainWindow::topologyWidget() const
{
    return _ui->topologyWidget;
}

void QsvMainWindow::init()
{
    _ui->setupUi(this);
    setWindowTitle(mainText("corvanel %1 PRO - ORBWELL").arg(QCoreApplication::applicationVersion()));
    setWindowIcon(Resources::getIcon(ICON_APP));
    previousMessageHandler = qInstallMessageHandler(windowMessageHandler);

    auto settings = openSettings();
    settings->beginGroup(QStringLiteral("mainWindowSettings"));
    if (settings->contains(QStringLiteral("mainWindowGeometry"))) {
        restoreGeometry(settings->value(QStringLiteral("mainWindowGeometry")).toByteArray());
    }

    _ui->actionDisconnect->setIcon(Resources::getIcon(ICON_DISCONNECT));
    _ui->actionConnect->setIcon(Resources::getIcon(ICON_CONNECT));
    _ui->action_Import->setIcon(Resources::getIcon(ICON_IMPORT));
    _ui->action_Iso_Manager->setIcon(Resources::getIcon(ICON_CD));
    // The dialogs these open come with the client model.
    _createEntityAction = new LockableQAction(nullptr);
    _createEntityAction->setText(mainText("Create a new entity"));
    _topologyGatesAction = new LockableQAction(nullptr);
    _topologyGatesAction->setText(mainText("Manage topology gates"));
    _ui->menu_Tools->addAction(_ui->action_Import);
    _ui->menu_Tools->addAction(_ui->action_Iso_Manager);
    _ui->menu_Tools->addAction(_createEntityAction);
    _ui->menu_Tools->addAction(_topologyGatesAction);

    _statusBar = new CorvanelStatusBar(this);
    _statusBar->setDisconnectAction(_ui->actionDisconnect);
    _statusBar->setConnectAction(_ui->actionConnect);
    setStatusBar(_statusBar);

    auto* topologyToolBar = new QToolBar(mainText("Topology Toolbar"), this);
    topologyToolBar->setObjectName(QStringLiteral("topologyToolBar"));
    topologyToolBar->setProperty("class", QStringLiteral("main-toolbar"));
    auto* topologyToolBarContent = new TopologyToolBarContent(topologyToolBar);
    topologyToolBar->addWidget(topologyToolBarContent);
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
    connect(_ui->topologyWidget, &TopologyWidget::topologyClosed, tabBarContent, &TopologyTabBarContent::topologyClosedSlot);
    connect(_ui->topologyWidget, &TopologyWidget::remoteDisplayOpened, tabBarContent,
            &TopologyTabBarContent::remoteDisplayOpenedSlot);
    _ui->actionConnectionStatus->setIcon(QIcon(getCachedPixmap(ICON_UNDEFINED)));

    // The console manager joins here, before the workspace's init, with the console
    // framework.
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
    QDockWidget* dock = makeDock({"entityCatalogDockWidget", EntityCatalogWidget::title(), nullptr, sides, Qt::LeftDockWidgetArea});
    dock->setWidget(new EntityCatalogWidget(dock));
    dock = makeDock({"topologyListDockWidget", TopologyListWidget::title(), nullptr, sides, Qt::RightDockWidgetArea});
    dock->setWidget(new TopologyListWidget(dock));
    makeDock({"topologyOverviewDockWidget", TopologyOverviewWidget::title(), new TopologyOverviewWidget(this), sides,
              Qt::RightDockWidgetArea});
    makeDock({"topologyContentDockWidget", TopologyContentWidget::title(), new TopologyContentWidget(this), sides,
              Qt::RightDockWidgetArea});
    dock = makeDock({"entityMonitorDockWidget", EntityMonitorWidget::title(), nullptr, sides, Qt::RightDockWidgetArea});
    dock->setWidget(new EntityMonitorWidget(dock));
    dock = makeDock({"logMessageDockWidget", mainText("Logs"), nullptr, Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea,
                     Qt::BottomDockWidgetArea});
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
    connect(_statusBar, &CorvanelStatusBar::zoomValueChanged, this, &QsvMainWindow::zoomValueChanged);
    _lockActions();
    connect(_ui->topologyWidget, &TopologyWidget::topologySaveFailed, this, &QsvMainWindow::_closeTopologiesFailedSlot);

    setWindowModality(Qt::ApplicationModal);
    show();
    if (!_canCreateGlContext) {
        qWarning().noquote() << mainText("Can't create an openGL context. Both the mosaic and the VMware remote viewer are disabled");
    }
    QTimer::singleShot(100, this, &QsvMainWindow::launch);
}

void QsvMainWindow::addFileMenuAction(QList<QAction*> actions)
{
    insertAtTop(_ui->menu_File, actions);
}

void QsvMainWindow::addEditMenuAction(QList<QAction*> actions)
{
    insertAtTop(_ui->menu_Edit, actions);
}

void QsvMainWindow::addLogMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime)
{
    Q_EMIT newLogMessage(type, msg, dateTime);
}

void QsvMainWindow::launch()
{
    _ui->actionConnect->trigger();
}

void QsvMainWindow::connectTriggered()
{
    qDebug() << "QsvMainWindow::connectTriggered()";
    // The login dialog and the client session join here with the client model.
}

void QsvMainWindow::remoteProcessStarted(QString, QString message)
{
    qDebug().noquote() << message;
    ++_runningRemoteProcesses;
}

void QsvMainWindow::remoteProcessEnded()
{
    if (_runningRemoteProcesses > 0) {
        --_runningRemoteProcesses;
    }
}

void QsvMainWindow::_closeTopologiesFailedSlot()
{
    _closeTopologiesSucceeded = false;
    remoteProcessEnded();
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
    if (!_ui->topologyWidget->closeAllTopologiesSlot(QUuid())) {
        return false;
    }
    return _closeTopologiesSucceeded;
}

void QsvMainWindow::_lockActions()
{
    // Enabled while a client session exists; there is none until the client model joins.
    const bool connected = false;
    _ui->action_Import->setEnabled(connected);
    _ui->action_Iso_Manager->setEnabled(connected);
    _createEntityAction->setEnabled(connected);
    _topologyGatesAction->setEnabled(connected);
}

bool QsvMainWindow::event(QEvent* event)
{
    // Type 2000 (the framework's dispatch events) is run once the client model joins;
    // until then no session can post one.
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
    if (previousMessageHandler) {
        qInstallMessageHandler(previousMessageHandler);
        previousMessageHandler = nullptr;
    }
    Resources::clearSvgRenderers();
    Resources::clearCaches();
    event->accept();
}

} // namespace Qsv
