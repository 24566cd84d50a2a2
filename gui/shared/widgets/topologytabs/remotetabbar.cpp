#include "gui/shared/widgets/topologytabs/remotetabbar.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/entityconsole.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/topology/topology.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

namespace Qsv {

bool RemoteDisplayBar::enableDisplayScaling = true;
const char* const RemoteDisplayBar::DragFormat = "corvanel/remotedisplay";

namespace {

struct SendKey
{
    const char* label;
    unsigned int code;
};
const SendKey sendKeys[] = {{"F1", 67}, {"F2", 68}, {"F3", 69},  {"F4", 70},  {"F5", 71},  {"F6", 72},  {"F7", 73},
                            {"F8", 74}, {"F9", 75}, {"F10", 76}, {"F11", 95}, {"F12", 96}, {"Del", 119}};

// Every bar, so that the scaling check follows the switch everywhere.
QList<QPointer<RemoteDisplayBar>>& allBars()
{
    static QList<QPointer<RemoteDisplayBar>> bars;
    return bars;
}

const int registered = qRegisterMetaType<Qsv::RemoteTabData>("RemoteTabData");

// The editor area the workspace shows now; null without one.
TopologyViewArea* currentViewArea()
{
    QsvMainWindow* window = QsvMainWindow::instance();
    TopologyWidget* workspace = window ? window->topologyWidget() : nullptr;
    return workspace ? workspace->getCurrentViewArea() : nullptr;
}

} // namespace

QByteArray RemoteDisplayBar::dragPayload(int index, qint64 entityId)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(index) << qint32(entityId);
    return bytes;
}

RemoteDisplayBar::RemoteDisplayBar(MainRemoteDisplayBar* mainBar, QWidget* parent)
    : QTabBar(parent)
    , _mainBar(mainBar ? mainBar : static_cast<MainRemoteDisplayBar*>(this))
{
    Q_UNUSED(registered)
    setAcceptDrops(true);
    setProperty("class", QStringLiteral("main-toolbar"));
    if (mainBar && mainBar != this) {
        connect(mainBar, &MainRemoteDisplayBar::closeChildrenTabsRequested, this, [this](qint64 entityId) {
            const int index = getTabByEntityId(entityId);
            if (index >= 0)
                _quietRemoval(index);
        });
        connect(mainBar, &MainRemoteDisplayBar::nameChanged, this, &RemoteDisplayBar::nameChangedSlot);
    }
    // The main bar's close preparation is connected by its own constructor, which runs
    // before any other handler can be connected: see MainRemoteDisplayBar.
    connect(this, &QTabBar::tabCloseRequested, this, &RemoteDisplayBar::_closeHandler);
    connect(this, &RemoteDisplayBar::reattachTabRequested, this, &RemoteDisplayBar::_reattachHandler);

    _menu = new QMenu(this);
    _fullscreenAction = _menu->addAction(tr("Fullscreen Tab"));
    _detachAction = _menu->addAction(tr("Detach Tab"));
    _reattachAction = _menu->addAction(tr("Reattach Tab"));
    _takeRWAction = _menu->addAction(tr("Take R/W access"));
    _displayScalingAction = _menu->addAction(tr("Enable Display Scaling"));
    QMenu* keys = _menu->addMenu(tr("Send Keys"));
    for (const SendKey& key : sendKeys) {
        QAction* action = keys->addAction(QStringLiteral("Ctrl+Alt+") + QLatin1String(key.label));
        action->setData(key.code);
        _sendKeysActions.append(action);
    }
    GreyedTip::setEnabled(_detachAction, false, tr("Open a console first: its tab can then be detached."));
    GreyedTip::setEnabled(_reattachAction, false, tr("Only a detached console's tab is reattached."));
    _takeRWAction->setEnabled(true);
    _displayScalingAction->setCheckable(true);

    allBars().removeAll(nullptr);
    allBars().append(this);
    if (QsvMainWindow* window = QsvMainWindow::instance())
        connect(window, &QsvMainWindow::displayScalingChanged, this, &RemoteDisplayBar::_refreshScaling);
    _refreshScaling();

    connect(_detachAction, &QAction::triggered, this, [this] { _actionDetachTabSlot(); });
    connect(_reattachAction, &QAction::triggered, this, [this] { _actionReattachTabSlot(); });
    connect(_fullscreenAction, &QAction::triggered, this, [this] { _actionFullscreenTabSlot(); });
    connect(_takeRWAction, &QAction::triggered, this, [this] { Q_EMIT RWTaken(_tabData(_lastClicked).entityId); });
    connect(this, &RemoteDisplayBar::RWTaken, this, &RemoteDisplayBar::_takeRWAccess);
    connect(_displayScalingAction, &QAction::triggered, this, [] {
        enableDisplayScaling = !enableDisplayScaling;
        if (QsvMainWindow* window = QsvMainWindow::instance()) {
            Q_EMIT window->displayScalingChanged();
        } else {
            for (const QPointer<RemoteDisplayBar>& bar : allBars())
                if (bar)
                    bar->_refreshScaling();
        }
    });
    for (QAction* action : qAsConst(_sendKeysActions)) {
        connect(action, &QAction::triggered, this, [this, action] {
            RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
            if (!manager)
                return;
            if (RemoteAccess::RemoteView* view = manager->getRemoteView(_tabData(_lastClicked).entityId))
                view->sendCtrlAltClick(action->data().toUInt());
        });
    }
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance())
        connect(manager, &RemoteAccess::RemoteManager::spiceAgentStatusChanged, this,
                &RemoteDisplayBar::_spiceAgentStatusChangedSlot);
}

RemoteDisplayBar::~RemoteDisplayBar()
{
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    if (!manager)
        return;
    for (int i = 0; i < count(); ++i) {
        const RemoteTabData data = _tabData(i);
        if (data.entityId != 0)
            manager->closeConnection(data.entityId);
    }
}

void RemoteDisplayBar::_takeRWAccess(qint64 entityId)
{
    TopologyViewArea* area = currentViewArea();
    QsmClient::Topology* topology = area ? area->topology() : nullptr;
    QsmClient::GenericEntity* entity = topology ? topology->getEntityById(entityId) : nullptr;
    if (!entity)
        return;
    entity->setAllDisplaysAsRO(
        QsmClient::guarded(this,
                           [entityId](bool) {
                               if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance())
                                   manager->reconnect(entityId);
                           }),
        QsmClient::guarded(this, [](std::exception_ptr error) {
            qCritical().noquote() << tr("Unable to take read/write access: %1")
                                         .arg(RemoteAccess::fetchFailure(error).reason);
        }));
}

void RemoteDisplayBar::_refreshScaling() { _displayScalingAction->setChecked(enableDisplayScaling); }

QString RemoteDisplayBar::elidedText(const QString& text) const
{
    return fontMetrics().elidedText(text, Qt::ElideRight, 200);
}

QSize RemoteDisplayBar::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    if (!_closableTabHeight) {
        // Measured on a bar of the same font rather than reckoned from the style's metrics.
        QTabBar probe;
        probe.setFont(font());
        probe.setTabsClosable(true);
        probe.addTab(QStringLiteral("X"));
        probe.ensurePolished();
        _closableTabHeight = probe.sizeHint().height();
    }
    if (shape() == RoundedNorth || shape() == RoundedSouth || shape() == TriangularNorth || shape() == TriangularSouth)
        size.setHeight(qMax(size.height(), _closableTabHeight));
    return size;
}

void RemoteDisplayBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        _closableTabHeight = 0;
    QTabBar::changeEvent(event);
}

int RemoteDisplayBar::addRemoteDisplay(qint64 entityId)
{
    QString name;
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance())
        name = manager->getShortNameById(entityId);
    const int index = addTab(elidedText(name));
    _setTabData(index, {entityId, false});
    setCurrentIndex(index);
    return index;
}

void RemoteDisplayBar::removeRemoteDisplay(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    if (index >= 0)
        _quietRemoval(index);
}

void RemoteDisplayBar::attachRemoteDisplay(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    if (index < 0)
        return;
    _setDetached(index, false);
    setCurrentIndex(index);
    Q_EMIT attachEntityToTab(entityId, index);
}

RemoteControlSeparateWindow* RemoteDisplayBar::detachFromId(int index)
{
    const RemoteTabData data = _tabData(index);
    if (data.entityId == 0)
        return nullptr;
    auto* window = new RemoteControlSeparateWindow(_mainBar, QsvMainWindow::instance());
    connect(window, &QDialog::finished, window, &QObject::deleteLater);
    window->addView(data.entityId);
    if (!data.detached) {
        _setTabData(index, {data.entityId, true});
    } else {
        _quietRemoval(index);
    }
    setCurrentIndex(0);
    window->show();
    return window;
}

int RemoteDisplayBar::getTabByEntityId(qint64 entityId) const
{
    for (int i = 0; i < count(); ++i)
        if (_tabData(i).entityId == entityId)
            return i;
    return -1;
}

void RemoteDisplayBar::focusTabByEntityId(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    if (index >= 0)
        setCurrentIndex(index);
}

void RemoteDisplayBar::nameChangedSlot(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    if (index >= 0 && manager)
        setTabText(index, elidedText(manager->getShortNameById(entityId)));
}

void RemoteDisplayBar::tabDropped(int index) { _quietRemoval(index); }

void RemoteDisplayBar::_quietRemoval(int index)
{
    _setDetached(index, false);
    Q_EMIT tabCloseRequested(index);
}

void RemoteDisplayBar::_setDetached(int index, bool detached)
{
    RemoteTabData data = _tabData(index);
    data.detached = detached;
    _setTabData(index, data);
}

void RemoteDisplayBar::prepareMenu(int index)
{
    GreyedTip::setEnabled(_detachAction, _canDetachTab(index),
                          _tabData(index).detached ? tr("This console is detached already.")
                                                   : tr("The last tab of this window stays in it."));
    GreyedTip::setEnabled(_reattachAction, _canReattachTab(index),
                          tr("This console is not detached: it is in this window already."));
}

void RemoteDisplayBar::_actionFullscreenTabSlot()
{
    const RemoteTabData data = _tabData(_lastClicked);
    if (data.detached)
        focusTabByEntityId(data.entityId);
    Q_EMIT toggleFullscreen();
}

void RemoteDisplayBar::_actionReattachTabSlot() { Q_EMIT reattachTabRequested(_lastClicked); }

RemoteControlSeparateWindow* RemoteDisplayBar::_actionDetachTabSlot() { return detachFromId(_lastClicked); }

void RemoteDisplayBar::_spiceAgentStatusChangedSlot(qint64 entityId, bool present)
{
    const int index = getTabByEntityId(entityId);
    if (index >= 0)
        setTabIcon(index, present ? Resources::getIcon(ICON_REMOTE_VIEWERS) : QIcon());
}

void RemoteDisplayBar::_closeHandler(int index)
{
    const RemoteTabData data = _tabData(index);
    if (index < 0 || index >= count())
        return;
    if (_mainBar == this) {
        removeTab(index);
        if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance())
            manager->closeConnection(data.entityId);
        if (_tabData(currentIndex()).entityId == 0)
            setCurrentIndex(0);
        return;
    }
    removeTab(index);
    if (data.detached && _mainBar) {
        const int mainIndex = _mainBar->getTabByEntityId(data.entityId);
        if (mainIndex >= 0)
            Q_EMIT _mainBar->tabCloseRequested(mainIndex);
    }
}

void RemoteDisplayBar::_reattachHandler(int index)
{
    const RemoteTabData data = _tabData(index);
    if (index < 0 || index >= count())
        return;
    if (data.detached && _mainBar)
        _mainBar->attachRemoteDisplay(data.entityId);
    removeTab(index);
}

int RemoteDisplayBar::_selectedTab(const QPoint& point) const
{
    for (int i = 0; i < count(); ++i)
        if (tabRect(i).contains(point))
            return i;
    return -1;
}

RemoteTabData RemoteDisplayBar::_tabData(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const QVariant data = tabData(index);
    return data.canConvert<RemoteTabData>() ? data.value<RemoteTabData>() : RemoteTabData();
}

void RemoteDisplayBar::_setTabData(int index, const RemoteTabData& data)
{
    setTabData(index, QVariant::fromValue(data));
}

bool RemoteDisplayBar::_shouldDisplayMenu(int) { return true; }

bool RemoteDisplayBar::_canDetachTab(int) { return count() > 1; }

bool RemoteDisplayBar::_canReattachTab(int index) { return _tabData(index).detached; }

void RemoteDisplayBar::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    _lastClicked = _selectedTab(p);
    const bool onTab = _lastClicked >= 0 && _shouldDisplayMenu(_lastClicked);
    if (event->button() == Qt::RightButton && onTab) {
        prepareMenu(_lastClicked);
        _menu->move(mapToGlobal(p));
        _menu->exec();
        return;
    }
    if (event->button() == Qt::MiddleButton && onTab) {
        Q_EMIT tabCloseRequested(_lastClicked);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _dragStartPosition = p;
        const RemoteTabData data = _tabData(_lastClicked);
        if (_mainBar == this && data.detached) {
            Q_EMIT focusOnSeparatedWindowRequested(data.entityId);
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void RemoteDisplayBar::mouseMoveEvent(QMouseEvent* event)
{
    const int index = _selectedTab(_dragStartPosition);
    const qint64 entityId = _tabData(index).entityId;
    if ((event->buttons() & Qt::LeftButton)
        && (event->pos() - _dragStartPosition).manhattanLength() > QApplication::startDragDistance() && entityId != 0) {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QLatin1String(DragFormat), dragPayload(index, entityId));
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction);
    }
    QTabBar::mouseMoveEvent(event);
}

bool RemoteDisplayBar::acceptsDropFrom(const RemoteDisplayBar* source) const
{
    // Only among the bars of one topology: a console dropped on another topology's bars
    // would leave its own main bar holding a placeholder that nothing can bring back.
    return source && source != this && _mainBar && source->_mainBar == _mainBar;
}

bool RemoteDisplayBar::dropFrom(RemoteDisplayBar* source, const QByteArray& payload)
{
    if (!acceptsDropFrom(source))
        return false;
    QDataStream stream(payload);
    qint32 index = -1;
    qint32 lowId = 0;
    stream >> index >> lowId;
    // The payload carries 32 bits of the id: the full one is the source tab's.
    const qint64 entityId = source->_tabData(index).entityId;
    if (entityId == 0 || qint32(entityId) != lowId)
        return false;
    Q_EMIT dropRemoteDisplayRequested(entityId);
    source->tabDropped(index);
    return true;
}

void RemoteDisplayBar::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDropFrom(qobject_cast<RemoteDisplayBar*>(event->source()))
        && event->mimeData()->hasFormat(QLatin1String(DragFormat)))
        event->acceptProposedAction();
}

void RemoteDisplayBar::dropEvent(QDropEvent* event)
{
    if (dropFrom(qobject_cast<RemoteDisplayBar*>(event->source()), event->mimeData()->data(QLatin1String(DragFormat))))
        event->acceptProposedAction();
}

void RemoteDisplayBar::wheelEvent(QWheelEvent* event)
{
    const int step = event->angleDelta().y() > 0 ? -1 : 1;
    const int target = currentIndex() + step;
    const RemoteTabData data = _tabData(target);
    if (data.detached)
        focusTabByEntityId(data.entityId);
    else if (target >= 0 && target < count())
        setCurrentIndex(target);
}

MainRemoteDisplayBar::MainRemoteDisplayBar(bool mosaic, QWidget* parent)
    : RemoteDisplayBar(nullptr, parent)
{
    _mainBar = this;
    // Before every other handler of the signal: runs first on each close.
    disconnect(this, SIGNAL(tabCloseRequested(int)), this, nullptr);
    connect(this, &QTabBar::tabCloseRequested, this, &MainRemoteDisplayBar::_closePreparation);
    connect(this, &QTabBar::tabCloseRequested, this, &MainRemoteDisplayBar::_closeHandler);
    _fixedTabCount = 2;
    connect(this, &RemoteDisplayBar::dropRemoteDisplayRequested, this, &RemoteDisplayBar::attachRemoteDisplay);
    if (!mosaic)
        _fixedTabCount = 1;
}

MainRemoteDisplayBar::~MainRemoteDisplayBar() = default;

void MainRemoteDisplayBar::_closePreparation(int index)
{
    if (index < 0 || index >= count())
        return;
    Q_EMIT closeChildrenTabsRequested(_tabData(index).entityId);
    _setDetached(index, false);
}

bool MainRemoteDisplayBar::_shouldDisplayMenu(int index) { return index >= _fixedTabCount; }

bool MainRemoteDisplayBar::_canDetachTab(int index) { return !_tabData(index).detached; }

void MainRemoteDisplayBar::focusTabByEntityId(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    if (index < 0)
        return;
    if (_tabData(index).detached)
        Q_EMIT focusOnSeparatedWindowRequested(entityId);
    else
        setCurrentIndex(index);
}

void MainRemoteDisplayBar::nameChangedSlot(qint64 entityId)
{
    RemoteDisplayBar::nameChangedSlot(entityId);
    const int index = getTabByEntityId(entityId);
    if (index >= 0 && _tabData(index).detached)
        Q_EMIT nameChanged(entityId);
}

void MainRemoteDisplayBar::tabDropped(int index)
{
    _setDetached(index, true);
    setCurrentIndex(0);
}

void MainRemoteDisplayBar::_actionReattachTabSlot()
{
    const qint64 entityId = _tabData(_lastClicked).entityId;
    attachRemoteDisplay(entityId);
    Q_EMIT closeChildrenTabsRequested(entityId);
}

void MainRemoteDisplayBar::_actionFullscreenTabSlot()
{
    const RemoteTabData data = _tabData(_lastClicked);
    if (!data.detached) {
        if (RemoteControlSeparateWindow* window = detachFromId(_lastClicked))
            window->toggleFullscreen(true);
        return;
    }
    focusTabByEntityId(data.entityId);
    Q_EMIT fullscreenOnSeparatedWindowRequested(data.entityId);
}

void MainRemoteDisplayBar::fullScreenByIdSlot(qint64 entityId)
{
    const int index = getTabByEntityId(entityId);
    if (index < 0)
        return;
    if (_tabData(index).detached) {
        Q_EMIT fullscreenOnSeparatedWindowRequested(entityId);
        return;
    }
    if (RemoteControlSeparateWindow* window = detachFromId(index))
        window->toggleFullscreen(true);
}

} // namespace Qsv
