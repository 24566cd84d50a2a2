#include "gui/shared/widgets/topologywidget/topologycontainer.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"
#include "gui/shared/widgets/screenshotmosaic/topologyscreenshotdeclarativeview.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/topology/topology.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>

namespace Qsv {

TopologyContainer::TopologyContainer(TopologyViewArea* area, bool mosaicEnabled, TopologyTabBarContent* tabBarContent,
                                     QWidget* parent)
    : QWidget(parent)
    , _topologyViewArea(area)
    , _tabBarContent(tabBarContent)
{
    setObjectName(QStringLiteral("TopologyContainer"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stackedWidget"));
    grid->addWidget(_stack, 1, 0);
    _stack->addWidget(area);
    _stack->installEventFilter(this);
    if (QsmClient::Topology* topology = area ? area->topology() : nullptr) {
        _topologyUuid = topology->getUuid();
    }

    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    const RemoteAccess::ScreenshotMosaic mosaic = RemoteAccess::createScreenshotMosaic(_topologyUuid, mosaicEnabled,
                                                                                       this);
    _screenshotModel = mosaic.model;
    _screenshotView = mosaic.view;
    _mosaicEnabled = _screenshotView != nullptr;
    if (_screenshotView) {
        _screenshotView->resize(area->size());
        _stack->addWidget(_screenshotView);
        if (tabBarContent) {
            connect(_screenshotView, &RemoteAccess::TopologyScreenshotDeclarativeView::screenshotClicked, tabBarContent,
                    &TopologyTabBarContent::focusTabByEntityIdRequested);
        }
    }
    setFocusPolicy(Qt::StrongFocus);
    if (!manager) {
        return;
    }
    connect(manager, &RemoteAccess::RemoteManager::connectionOpened, this, &TopologyContainer::_connectionOpenedSlot);
    connect(manager, &RemoteAccess::RemoteManager::connectionEnded, this, &TopologyContainer::_connectionEndedSlot);
    connect(manager, &RemoteAccess::RemoteManager::connectionError, this, &TopologyContainer::_errorMessageSlot);
    if (tabBarContent) {
        connect(manager, &RemoteAccess::RemoteManager::needToChangeIndex, tabBarContent,
                &TopologyTabBarContent::focusTabByEntityIdRequested);
        connect(manager, &RemoteAccess::RemoteManager::nameChanged, tabBarContent, &TopologyTabBarContent::nameChanged);
        const QUuid uuid = _topologyUuid;
        QPointer<TopologyTabBarContent> content(tabBarContent);
        connect(manager, &RemoteAccess::RemoteManager::connectionEnded, tabBarContent, [content, uuid](qint64 id) {
            if (content) {
                content->closeRemoteDisplay(uuid, id);
            }
        });
    }
    if (area) {
        connect(this, &TopologyContainer::remoteDisplayOpened, area, &TopologyViewArea::remoteDisplayOpened);
    }
}

QScrollArea* TopologyContainer::consolePage(int index) const
{
    return index >= _firstConsolePage() ? qobject_cast<QScrollArea*>(_stack->widget(index)) : nullptr;
}

bool TopologyContainer::_ownsEntity(qint64 id) const
{
    return _topologyViewArea && _topologyViewArea->getEntities(false).contains(id);
}

void TopologyContainer::_selectEntity(qint64 id)
{
    TopologyScene* scene = _topologyViewArea ? _topologyViewArea->scene() : nullptr;
    if (!scene) {
        return;
    }
    scene->clearSelection();
    if (EntityGraphics* item = _topologyViewArea->entityGraphics().value(id)) {
        item->setSelected(true);
    }
}

void TopologyContainer::_connectionOpenedSlot(qint64 id)
{
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    if (!manager || !_ownsEntity(id)) {
        return;
    }
    if (_screenshotModel) {
        _screenshotModel->addView(id, manager->remoteDisplayInfo(id));
    }
    RemoteAccess::RemoteView* view = manager->createRemoteView(id);
    if (!view) {
        return;
    }
    connect(view, &RemoteAccess::RemoteView::requestFullscreen, this, [this, id] { Q_EMIT fullscreenTabRequested(id); });
    auto* page = new QScrollArea(this);
    new ScrollAreaResizeEater(page, view);
    page->setAlignment(Qt::AlignCenter);
    page->viewport()->setBackgroundRole(QPalette::ToolTipBase);
    page->setWidget(view);
    page->show();
    page->setWidgetResizable(qobject_cast<RemoteAccess::WidgetRemoteView*>(view) != nullptr);
    // The page lives as long as its console view, detached or not.
    connect(view, &QObject::destroyed, page, &QObject::deleteLater);
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        // One pixel less makes the layouts settle around the new page.
        if (QWidget* workspace = window->topologyWidget()) {
            workspace->resize(workspace->width(), workspace->height() - 1);
        }
    }
    // The tab on this topology's own bar, also while another topology is shown.
    if (_tabBarContent) {
        _tabBarContent->remoteDisplayOpened(_topologyUuid, id);
    }
    Q_EMIT remoteDisplayOpened(id);
}

void TopologyContainer::_connectionEndedSlot(qint64 id)
{
    if (!_ownsEntity(id)) {
        return;
    }
    if (EntityGraphics* item = _topologyViewArea->entityGraphics().value(id)) {
        item->showUsbIcon(false);
    }
    if (_screenshotModel) {
        _screenshotModel->removeView(id);
    }
    // Its tab goes now; the page must go too, or the pages after it would no longer
    // match their tabs. The page follows its view.
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance()) {
        if (RemoteAccess::RemoteView* view = manager->getRemoteView(id)) {
            view->deleteLater();
        }
    }
}

void TopologyContainer::_errorMessageSlot(qint64 id, const QString& message)
{
    // Every container hears every console: only the one holding the entity speaks.
    if (!_ownsEntity(id)) {
        return;
    }
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    QString name = manager ? manager->getShortNameById(id) : QString();
    QsmClient::Topology* topology = _topologyViewArea->topology();
    if (name.isEmpty() && topology) {
        if (QsmClient::GenericEntity* entity = topology->getEntityById(id)) {
            name = entity->getShortName();
        }
    }
    // The name and the message come from the platform, from a console's or the master's
    // callback: plain text, no nested loop.
    openPlainBox(QMessageBox::Critical, tr("Error"), name + QStringLiteral(": ") + message, this);
}

void TopologyContainer::currentIndexChangedSlot(int index, qint64 entityId)
{
    if (index < 0 || index >= _stack->count()) {
        return;
    }
    _stack->setCurrentIndex(index);
    QScrollArea* page = consolePage(index);
    if (!page) {
        return;
    }
    _selectEntity(entityId);
    if (auto* view = qobject_cast<RemoteAccess::RemoteView*>(page->widget())) {
        view->setFocus(Qt::OtherFocusReason);
    } else if (QScrollArea* next = consolePage(index + 1); next && next->widget()) {
        next->widget()->setFocus(Qt::OtherFocusReason);
    }
}

void TopologyContainer::attachEntityToTab(qint64 entityId, int tabId)
{
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    RemoteAccess::RemoteView* view = manager ? manager->getRemoteView(entityId) : nullptr;
    QScrollArea* page = consolePage(tabId);
    if (!view || !page) {
        return;
    }
    view->setParent(page->viewport());
    page->setWidget(view);
    view->show();
}

void TopologyContainer::removeTab(int index)
{
    // The editor area and the mosaic stay for the container's lifetime.
    if (QScrollArea* page = consolePage(index)) {
        _stack->removeWidget(page);
        page->hide();
    }
}

void TopologyContainer::focusInEvent(QFocusEvent* event)
{
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->installEventFilter(this);
    }
    QWidget::focusInEvent(event);
}

void TopologyContainer::focusOutEvent(QFocusEvent* event)
{
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->removeEventFilter(this);
    }
    QWidget::focusOutEvent(event);
}

namespace {

// Whether a console takes the keys now: an image console while it holds the keyboard (the
// pointer over it), a web console while it has the focus.
bool consoleTakesKeys()
{
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto* image = qobject_cast<RemoteAccess::ImageRemoteView*>(widget))
            return image->holdsKeyboard();
        if (qobject_cast<RemoteAccess::WidgetRemoteView*>(widget))
            return true;
    }
    return false;
}

} // namespace

bool TopologyContainer::eventFilter(QObject* watched, QEvent* event)
{
    // While a console shows and takes the keys, they go to it, not to shortcuts; else the
    // window's shortcuts (Ctrl+Q) work as on the topology's page.
    if (event->type() == QEvent::ShortcutOverride && _stack->currentIndex() != 0 && consoleTakesKeys()) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Qsv
