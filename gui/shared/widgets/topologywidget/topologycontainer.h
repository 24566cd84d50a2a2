#pragma once
// The page of one open topology in the workspace: a stack whose first page is the
// topology's editor area, then the mosaic of its console screenshots (when OpenGL is
// available), then one page per open console of its entities, in the order they opened.
// Tab N of the topology's console tab bar shows page N.

#include "corvanelgui/corvanelgui_export.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QScrollArea;
class QStackedWidget;

namespace RemoteAccess {
class ScreenshotModel;
class TopologyScreenshotDeclarativeView;
} // namespace RemoteAccess

namespace Qsv {

class TopologyTabBarContent;
class TopologyViewArea;

// Made by the workspace right after the area, which it takes as page 0. Listens to every
// console of the console manager and keeps those of its own topology. GUI thread only.
class CORVANELGUI_EXPORT TopologyContainer : public QWidget
{
    Q_OBJECT
public:
    TopologyContainer(TopologyViewArea* area, bool mosaicEnabled, TopologyTabBarContent* tabBarContent, QWidget* parent);

    TopologyViewArea* topologyViewArea() const { return _topologyViewArea; }
    QStackedWidget* stackedWidget() const { return _stack; }
    RemoteAccess::ScreenshotModel* screenshotModel() const { return _screenshotModel; }
    RemoteAccess::TopologyScreenshotDeclarativeView* screenshotView() const { return _screenshotView; }
    // The console page at `index`, or null for the editor area, the mosaic or no page.
    QScrollArea* consolePage(int index) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void currentIndexChangedSlot(int index, qint64 entityId);
    void attachEntityToTab(qint64 entityId, int tabId);
    void removeTab(int index);

Q_SIGNALS:
    void remoteDisplayOpened(qint64 id);
    void fullscreenTabRequested(qint64 id);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private Q_SLOTS:
    void _connectionOpenedSlot(qint64 id);
    void _connectionEndedSlot(qint64 id);
    void _errorMessageSlot(qint64 id, const QString& message);

private:
    bool _ownsEntity(qint64 id) const;
    void _selectEntity(qint64 id);
    int _firstConsolePage() const { return _mosaicEnabled ? 2 : 1; }

    TopologyViewArea* _topologyViewArea;
    QPointer<TopologyTabBarContent> _tabBarContent;
    QStackedWidget* _stack;
    QUuid _topologyUuid;
    bool _mosaicEnabled = false;
    RemoteAccess::ScreenshotModel* _screenshotModel = nullptr;
    RemoteAccess::TopologyScreenshotDeclarativeView* _screenshotView = nullptr;
};

} // namespace Qsv
