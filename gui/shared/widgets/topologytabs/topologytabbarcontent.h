#pragma once
// The strip above the topology area: one bar of tabs (topology, mosaic, consoles) per open
// topology, the current topology's shown, or a placeholder while none is open.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class QGridLayout;

namespace Qsv {

class MainRemoteDisplayBar;
class TopologyContainer;

// One per main window; the bars are its children. GUI thread only.
class CORVANELGUI_EXPORT TopologyTabBarContent : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyTabBarContent(QWidget* parent = nullptr);
    // Closes the consoles of its bars while it is still whole.
    ~TopologyTabBarContent() override;

    // Shows the bar of `uuid`, made on first use and wired to `container`.
    void topologyChanged(const QUuid& uuid, TopologyContainer* container);
    void sessionDisconnected();
    void closeRemoteDisplay(const QUuid& uuid, qint64 entityId);
    MainRemoteDisplayBar* currentBar() const { return _currentBar; }
    MainRemoteDisplayBar* barOf(const QUuid& uuid) const { return _bars.value(uuid); }

    // A console of topology `uuid` opened: its tab goes on that topology's bar, current
    // or not, so that tab N of a bar keeps showing page N of the topology's container.
    void remoteDisplayOpened(const QUuid& uuid, qint64 entityId);

public Q_SLOTS:
    void topologyClosedSlot(QUuid id);

Q_SIGNALS:
    void focusTabByEntityIdRequested(qint64 entityId);
    void nameChanged(qint64 entityId);

private:
    void _show(MainRemoteDisplayBar* bar);

    QGridLayout* _layout;
    QHash<QUuid, MainRemoteDisplayBar*> _bars;
    MainRemoteDisplayBar* _currentBar = nullptr;
    bool _mosaic = false;
};

} // namespace Qsv
