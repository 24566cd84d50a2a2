#pragma once
// A top-level window showing consoles detached from a topology's main console tab bar,
// with its own tab bar, a full-screen mode with a tool bar overlay, and the resize
// filter that tells a console the room its page offers.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QPointer>
#include <QSize>

class QAction;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace QsmClient {
class DomainEntity;
}

namespace RemoteAccess {
class RemoteView;
}

namespace Qsv {

class MainRemoteDisplayBar;
class RemoteDisplayBar;
class ToolBarOverlay;
class TopologyViewArea;

// Tells the view its page's size 300 ms after the page stopped being resized, while
// display scaling is on. A child of its page.
class CORVANELGUI_EXPORT ScrollAreaResizeEater : public QObject
{
    Q_OBJECT

public:
    ScrollAreaResizeEater(QScrollArea* page, RemoteAccess::RemoteView* view);
    ~ScrollAreaResizeEater() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<RemoteAccess::RemoteView> _remoteView;
    QSize _size = QSize(-1, -1);
    QTimer* _timer = nullptr;
};

// Deletes itself (deferred) when its last console page goes or its main bar does (the
// topology closed); closing it closes every console it shows.
class CORVANELGUI_EXPORT RemoteControlSeparateWindow : public QDialog
{
    Q_OBJECT

public:
    RemoteControlSeparateWindow(MainRemoteDisplayBar* mainBar, QWidget* parent);
    ~RemoteControlSeparateWindow() override;

    // Shows the entity's console here (taking its view from wherever it was).
    void addView(qint64 entityId);
    void raiseById(qint64 entityId);
    void toggleFullscreen(bool reattachOnExit);

    RemoteDisplayBar* remoteDisplayBar() const { return _remoteDisplayBar; }
    QStackedWidget* stackedWidget() const { return _stackedWidget; }
    ToolBarOverlay* toolBarOverlay() const { return _toolBarOverlay; }
    // The line that says how to leave full screen, while it shows (its first seconds).
    QLabel* fullscreenHint() const;
    // How long that line shows.
    static constexpr int fullscreenHintMs = 6000;

public Q_SLOTS:
    void exitFullscreen();

private Q_SLOTS:
    void _fullscreenById(qint64 entityId);
    void _selectPreviousFullscreen();
    void _selectNextFullscreen();
    void _tabCloseRequestedSlot(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _elidedTabLabel(qint64 entityId) const;
    // The machine of the console shown, when an open topology has it.
    QsmClient::DomainEntity* _shownDomain(TopologyViewArea** area = nullptr) const;
    void _select(int index);
    void _placeFullscreenHint();
    // Named by the console it shows: its machine and topology.
    void _updateTitle();

    QVBoxLayout* _layout = nullptr;
    QStackedWidget* _stackedWidget = nullptr;
    RemoteDisplayBar* _remoteDisplayBar = nullptr;
    QPointer<MainRemoteDisplayBar> _mainRemoteDisplayBar;
    ToolBarOverlay* _toolBarOverlay = nullptr;
    QPointer<QAction> _usbAction; // the overlay's, while it exists
    QPointer<QLabel> _fullscreenHint;
    bool _reattachOnExit = false;
};

} // namespace Qsv
