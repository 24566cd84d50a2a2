#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/overlay.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace Qsv {

ScrollAreaResizeEater::ScrollAreaResizeEater(QScrollArea* page, RemoteAccess::RemoteView* view)
    : QObject(page)
    , _remoteView(view)
{
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    page->viewport()->installEventFilter(this);
    connect(_timer, &QTimer::timeout, this, [this] {
        if (_remoteView)
            Q_EMIT _remoteView->resized(_size);
    });
}

ScrollAreaResizeEater::~ScrollAreaResizeEater() = default;

bool ScrollAreaResizeEater::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && RemoteDisplayBar::enableDisplayScaling) {
        auto* resize = static_cast<QResizeEvent*>(event);
        _size = resize->size();
        if (_size.width() > 0 && _size.height() > 0 && _size != resize->oldSize())
            _timer->start(300);
    }
    return QObject::eventFilter(watched, event);
}

RemoteControlSeparateWindow::RemoteControlSeparateWindow(MainRemoteDisplayBar* mainBar, QWidget* parent)
    : QDialog(parent)
    , _mainRemoteDisplayBar(mainBar)
{
    setWindowFlags(Qt::Window);
    setWindowTitle(tr("Consoles"));
    setBackgroundRole(QPalette::ToolTipBase);
    setWindowIcon(Resources::getIcon(ICON_APP));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _remoteDisplayBar = new RemoteDisplayBar(mainBar, this);
    _remoteDisplayBar->setTabsClosable(true);
    _layout->addWidget(_remoteDisplayBar);
    _stackedWidget = new QStackedWidget(this);
    _layout->addWidget(_stackedWidget);

    connect(_remoteDisplayBar, &QTabBar::currentChanged, _stackedWidget, &QStackedWidget::setCurrentIndex);
    connect(_remoteDisplayBar, &QTabBar::currentChanged, this, [this] {
        if (_usbAction)
            _usbAction->setEnabled(_shownDomain());
        _updateTitle();
    });
    connect(_remoteDisplayBar, &QTabBar::tabCloseRequested, this, &RemoteControlSeparateWindow::_tabCloseRequestedSlot);
    connect(_remoteDisplayBar, &RemoteDisplayBar::reattachTabRequested, this,
            &RemoteControlSeparateWindow::_tabCloseRequestedSlot);
    connect(_remoteDisplayBar, &RemoteDisplayBar::dropRemoteDisplayRequested, this,
            [this](qint64 entityId) { addView(entityId); });
    connect(_remoteDisplayBar, &RemoteDisplayBar::toggleFullscreen, this, [this] { toggleFullscreen(false); });
    if (mainBar) {
        connect(mainBar, &RemoteDisplayBar::focusOnSeparatedWindowRequested, this,
                &RemoteControlSeparateWindow::raiseById);
        connect(mainBar, &RemoteDisplayBar::fullscreenOnSeparatedWindowRequested, this,
                &RemoteControlSeparateWindow::_fullscreenById);
        // The topology's consoles end with its main bar: their window goes with them.
        connect(mainBar, &QObject::destroyed, this, [this] {
            hide();
            deleteLater();
        });
    }
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance()) {
        connect(manager, &RemoteAccess::RemoteManager::nameChanged, this, [this](qint64 id) {
            for (int i = 0; i < _remoteDisplayBar->count(); ++i)
                if (_remoteDisplayBar->tabDataAt(i).entityId == id)
                    _remoteDisplayBar->setTabText(i, _elidedTabLabel(id));
            _updateTitle();
        });
    }
}

RemoteControlSeparateWindow::~RemoteControlSeparateWindow() = default;

void RemoteControlSeparateWindow::addView(qint64 entityId)
{
    const int existing = _remoteDisplayBar->getTabByEntityId(entityId);
    if (existing >= 0) {
        _remoteDisplayBar->setCurrentIndex(existing);
        return;
    }
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    RemoteAccess::RemoteView* view = manager ? manager->getRemoteView(entityId) : nullptr;
    if (!view) {
        // No view to show: no page and no tab; an empty window goes.
        if (_stackedWidget->count() == 0)
            QTimer::singleShot(0, this, [this] {
                if (_stackedWidget->count() == 0) {
                    close();
                    deleteLater();
                }
            });
        return;
    }
    // Out of the page that showed it until now, which must not keep it.
    QWidget* viewport = view->parentWidget();
    if (auto* previous = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
        previous && previous->widget() == view)
        previous->takeWidget();
    auto* page = new QScrollArea(_stackedWidget);
    new ScrollAreaResizeEater(page, view);
    page->setAlignment(Qt::AlignCenter);
    page->setWidget(view);
    view->show();
    _stackedWidget->addWidget(page);
    resize(qMax(view->width(), 640) + 5, _remoteDisplayBar->height() + qMax(view->height(), 480));
    const int index = _remoteDisplayBar->addTab(_elidedTabLabel(entityId));
    _remoteDisplayBar->setTabData(index, QVariant::fromValue(RemoteTabData{entityId, true}));
    _remoteDisplayBar->setCurrentIndex(index);
    _updateTitle();
}

void RemoteControlSeparateWindow::_updateTitle()
{
    const int current = _remoteDisplayBar->currentIndex();
    QPair<QString, QString> names;
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    if (current >= 0 && manager)
        names = manager->getShortNameWithTopologyById(_remoteDisplayBar->tabDataAt(current).entityId);
    if (names.first.isEmpty())
        setWindowTitle(tr("Consoles"));
    else if (names.second.isEmpty())
        setWindowTitle(tr("Console of %1").arg(names.first));
    else
        setWindowTitle(tr("Console of %1 (%2)").arg(names.first, names.second));
}

QString RemoteControlSeparateWindow::_elidedTabLabel(qint64 entityId) const
{
    QPair<QString, QString> names;
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance())
        names = manager->getShortNameWithTopologyById(entityId);
    return QStringLiteral("%1 (%2)").arg(_remoteDisplayBar->elidedText(names.first),
                                         _remoteDisplayBar->elidedText(names.second));
}

void RemoteControlSeparateWindow::raiseById(qint64 entityId)
{
    const int index = _remoteDisplayBar->getTabByEntityId(entityId);
    if (index < 0)
        return;
    if (isMinimized()) {
        if (isMaximized())
            showMaximized();
        else
            showNormal();
    }
    raise();
    activateWindow();
    _remoteDisplayBar->setCurrentIndex(index);
}

void RemoteControlSeparateWindow::_tabCloseRequestedSlot(int index)
{
    QWidget* page = _stackedWidget->widget(index);
    if (page)
        _stackedWidget->removeWidget(page);
    if (_stackedWidget->count() == 0) {
        close();
        deleteLater();
    }
}

void RemoteControlSeparateWindow::closeEvent(QCloseEvent* event)
{
    const int tabs = _remoteDisplayBar->count();
    for (int i = 0; i < tabs; ++i)
        Q_EMIT _remoteDisplayBar->tabCloseRequested(0);
    event->accept();
}

void RemoteControlSeparateWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void RemoteControlSeparateWindow::toggleFullscreen(bool reattachOnExit)
{
    if (isFullScreen() || _toolBarOverlay) {
        exitFullscreen();
        return;
    }
    showFullScreen();
    _remoteDisplayBar->hide();
    _toolBarOverlay = new ToolBarOverlay(this);
    auto* leave = new QAction(tr("Leave full screen (Shift+F11)"), _toolBarOverlay);
    connect(leave, &QAction::triggered, this, &RemoteControlSeparateWindow::exitFullscreen);
    _toolBarOverlay->addToolBarAction(leave, ICON_FULLSCREEN_ON);
    // USB redirection of the machine shown, while it is in an open topology.
    _usbAction = new QAction(tr("USB redirection"), _toolBarOverlay);
    connect(_usbAction, &QAction::triggered, this, [this] {
        TopologyViewArea* area = nullptr;
        if (QsmClient::DomainEntity* domain = _shownDomain(&area))
            area->displayUsbManager(domain);
    });
    _toolBarOverlay->addToolBarAction(_usbAction, ICON_USB);
    _usbAction->setEnabled(_shownDomain());
    auto* keys = new QAction(tr("Send keys"), _toolBarOverlay);
    auto* menu = new QMenu(_toolBarOverlay);
    for (QAction* action : _remoteDisplayBar->getSendKeysActions())
        menu->addAction(action);
    keys->setMenu(menu);
    _toolBarOverlay->addToolBarAction(keys, ICON_KEYBOARD);
    auto* previous = new QAction(tr("Previous tab"), _toolBarOverlay);
    connect(previous, &QAction::triggered, this, &RemoteControlSeparateWindow::_selectPreviousFullscreen);
    _toolBarOverlay->addToolBarAction(previous, ICON_ARROW_LEFT);
    auto* next = new QAction(tr("Next tab"), _toolBarOverlay);
    connect(next, &QAction::triggered, this, &RemoteControlSeparateWindow::_selectNextFullscreen);
    _toolBarOverlay->addToolBarAction(next, ICON_ARROW_RIGHT);
    _toolBarOverlay->show();
    // The bar retracts to a line at the top: the way back is said on entering.
    delete _fullscreenHint.data();
    _fullscreenHint = new QLabel(
        tr("Full screen: press Shift+F11 to leave it, or point at the top edge for the tool bar."), this);
    _fullscreenHint->setObjectName(QStringLiteral("fullscreenHint"));
    _fullscreenHint->setTextFormat(Qt::PlainText);
    _fullscreenHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _fullscreenHint->setStyleSheet(QStringLiteral(
        "QLabel{color:white; background:rgba(20,20,20,220); border:1px solid #909090; border-radius:6px; "
        "padding:10px 16px; font-size:14px;}"));
    _fullscreenHint->adjustSize();
    _placeFullscreenHint();
    _fullscreenHint->show();
    _fullscreenHint->raise();
    const QPointer<QLabel> hint = _fullscreenHint;
    QTimer::singleShot(fullscreenHintMs, this, [hint] { delete hint.data(); });
    _reattachOnExit = reattachOnExit;
    if (auto* page = qobject_cast<QScrollArea*>(_stackedWidget->currentWidget())) {
        page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page->setFrameShape(QFrame::NoFrame);
        if (page->widget())
            page->widget()->setFocus(Qt::OtherFocusReason);
    }
}

QLabel* RemoteControlSeparateWindow::fullscreenHint() const { return _fullscreenHint.data(); }

void RemoteControlSeparateWindow::_placeFullscreenHint()
{
    if (_fullscreenHint)
        _fullscreenHint->move((width() - _fullscreenHint->width()) / 2, 48);
}

void RemoteControlSeparateWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The window reaches the screen's size after showFullScreen returned.
    _placeFullscreenHint();
}

void RemoteControlSeparateWindow::exitFullscreen()
{
    showNormal();
    if (_reattachOnExit)
        Q_EMIT _remoteDisplayBar->reattachTabRequested(_stackedWidget->currentIndex());
    _remoteDisplayBar->show();
    delete _toolBarOverlay;
    _toolBarOverlay = nullptr;
    delete _fullscreenHint.data();
    if (auto* page = qobject_cast<QScrollArea*>(_stackedWidget->currentWidget())) {
        page->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        page->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        page->setFrameShape(QFrame::Box);
        page->viewport()->setBackgroundRole(QPalette::ToolTipBase);
        if (page->widget())
            page->widget()->setFocus(Qt::OtherFocusReason);
    }
}

void RemoteControlSeparateWindow::_fullscreenById(qint64 entityId)
{
    if (_remoteDisplayBar->getTabByEntityId(entityId) >= 0)
        toggleFullscreen(false);
}

QsmClient::DomainEntity* RemoteControlSeparateWindow::_shownDomain(TopologyViewArea** area) const
{
    const int index = _remoteDisplayBar->currentIndex();
    QsvMainWindow* window = QsvMainWindow::instance();
    TopologyWidget* workspace = window ? window->topologyWidget() : nullptr;
    if (index < 0 || !workspace)
        return nullptr;
    return workspace->openDomain(_remoteDisplayBar->tabDataAt(index).entityId, area);
}

void RemoteControlSeparateWindow::_select(int index)
{
    raiseById(_remoteDisplayBar->tabDataAt(index).entityId);
    _remoteDisplayBar->setLastClicked(index);
}

void RemoteControlSeparateWindow::_selectPreviousFullscreen()
{
    const int count = _stackedWidget->count();
    if (count < 2)
        return;
    const int i = _stackedWidget->currentIndex() - 1;
    _select(i < 0 ? count - 1 : i);
}

void RemoteControlSeparateWindow::_selectNextFullscreen()
{
    const int count = _stackedWidget->count();
    if (count < 2)
        return;
    const int i = _stackedWidget->currentIndex() + 1;
    _select(i >= count ? 0 : i);
}

} // namespace Qsv
