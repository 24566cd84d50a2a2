/*
 * Keeps a hash of tab bars keyed by topology uuid, with the null uuid held by the placeholder, and
 * shows the current bar by swapping it into the grid layout. topologyChanged() finds or makes a
 * bar, wires it to its container and hands it to _show(). A tab change on a bar goes to the
 * container as an index and an entity id, while opened and closed consoles reach their bar through
 * its uuid. Closing a topology takes its bar out of the table before deleting it, and the
 * placeholder returns once its entry alone is left.
 */
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologycontainer.h"

#include <QGridLayout>
#include <QPointer>
#include <QSettings>

#include <utility>

namespace Qsv {

TopologyTabBarContent::TopologyTabBarContent(QWidget* parent)
    : QWidget(parent)
    , _layout(new QGridLayout(this))
{
    setMinimumHeight(24);
    auto* placeholder = new MainRemoteDisplayBar(false, this);
    placeholder->addTab(tr("No topology open"));
    _layout->addWidget(placeholder);
    _layout->setContentsMargins(0, 0, 0, 0);
    _currentBar = placeholder;
    // topologyClosedSlot() leaves this entry in place, so a table size of 1 there means that no
    // topology bar remains.
    _bars.insert(QUuid(), placeholder);
    QsvMainWindow* window = QsvMainWindow::instance();
    _mosaic = window && window->canCreateGlContext();
}

TopologyTabBarContent::~TopologyTabBarContent()
{
    // Deleting a bar closes its consoles, and each console's end calls back into this
    // object: cut those calls first, then let the bars go while the tables still exist.
    if (RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance()) {
        disconnect(manager, nullptr, this, nullptr);
    }
    const QHash<QUuid, MainRemoteDisplayBar*> bars = std::exchange(_bars, {});
    _currentBar = nullptr;
    qDeleteAll(bars);
}

void TopologyTabBarContent::_show(MainRemoteDisplayBar* bar)
{
    if (_currentBar && _currentBar != bar) {
        _layout->removeWidget(_currentBar);
        _currentBar->hide();
    }
    _currentBar = bar;
    if (bar) {
        _layout->addWidget(bar);
        bar->show();
    }
}

void TopologyTabBarContent::topologyChanged(const QUuid& uuid, TopologyContainer* container)
{
    if (MainRemoteDisplayBar* known = _bars.value(uuid); known && !uuid.isNull()) {
        _show(known);
        return;
    }
    auto* bar = new MainRemoteDisplayBar(_mosaic, this);
    // The connection keeps neither object alive, so both are held through guarded pointers and a
    // late tab change does nothing.
    QPointer<TopologyContainer> target(container);
    QPointer<MainRemoteDisplayBar> self(bar);
    connect(bar, &QTabBar::currentChanged, this, [target, self](int index) {
        if (!target || !self) {
            return;
        }
        const RemoteTabData data = self->tabDataAt(index);
        if (data.detached) {
            // Its console is in a window of its own: the topology view stands in.
            self->setCurrentIndex(0);
            target->currentIndexChangedSlot(0, 0);
            return;
        }
        target->currentIndexChangedSlot(index, data.entityId);
    });
    if (container) {
        connect(bar, &QTabBar::tabCloseRequested, container, &TopologyContainer::removeTab);
        connect(bar, &RemoteDisplayBar::attachEntityToTab, container, &TopologyContainer::attachEntityToTab);
        connect(container, &TopologyContainer::fullscreenTabRequested, bar, &MainRemoteDisplayBar::fullScreenByIdSlot);
    }
    connect(this, &TopologyTabBarContent::focusTabByEntityIdRequested, bar, &RemoteDisplayBar::focusTabByEntityId);
    connect(this, &TopologyTabBarContent::nameChanged, bar, &RemoteDisplayBar::nameChangedSlot);
    bar->setTabsClosable(true);
    // The first addTab() makes tab 0 current and so already runs the lambda above. The null button
    // removes the close button, which setTabsClosable() would otherwise leave on these fixed tabs.
    bar->setTabButton(bar->addTab(QStringLiteral("Topology")), QTabBar::RightSide, nullptr);
    if (_mosaic) {
        bar->setTabButton(bar->addTab(QStringLiteral("Mosaic")), QTabBar::RightSide, nullptr);
    }
    _bars.insert(uuid, bar);
    _show(bar);
}

void TopologyTabBarContent::topologyClosedSlot(QUuid id)
{
    if (!id.isNull()) {
        if (MainRemoteDisplayBar* bar = _bars.take(id)) {
            if (bar == _currentBar) {
                _layout->removeWidget(bar);
                _currentBar = nullptr;
            }
            delete bar;
        }
    }
    // With two topologies open the table holds 3 bars: closing one leaves 2 and shows nothing new,
    // closing the other leaves 1 and brings back the placeholder.
    if (_bars.size() == 1) {
        _show(_bars.value(QUuid()));
    }
}

void TopologyTabBarContent::sessionDisconnected()
{
    // keys() returns a copy, so entries can be taken out of the table inside the loop.
    for (const QUuid& uuid : _bars.keys()) {
        if (!uuid.isNull()) {
            topologyClosedSlot(uuid);
        }
    }
}

void TopologyTabBarContent::closeRemoteDisplay(const QUuid& uuid, qint64 entityId)
{
    if (MainRemoteDisplayBar* bar = _bars.value(uuid); bar && !uuid.isNull()) {
        bar->removeRemoteDisplay(entityId);
    }
}

void TopologyTabBarContent::remoteDisplayOpened(const QUuid& uuid, qint64 entityId)
{
    MainRemoteDisplayBar* bar = uuid.isNull() ? nullptr : _bars.value(uuid);
    if (!bar) {
        return;
    }
    bar->addRemoteDisplay(entityId);
    QSettings settings;
    settings.setIniCodec("UTF-8");
    // An unset option reads as 0, which leaves the console on the bar. The tab has to be added
    // before this point, since it is looked up by entity id, and detaching may yield no window.
    if (settings.value(QStringLiteral("detachedTabOption")).toInt() == 2) {
        if (RemoteControlSeparateWindow* window = bar->detachFromId(bar->getTabByEntityId(entityId))) {
            window->showMaximized();
        }
    }
}

} // namespace Qsv
