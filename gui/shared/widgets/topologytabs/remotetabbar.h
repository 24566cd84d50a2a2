#pragma once
// The tab bars of open consoles: the main bar of a topology (fixed tabs "Topology" and
// "Mosaic", then one tab per console) and the bars of the separate console windows. The
// tabs' data keeps the main bar and the windows' bars consistent.

#include "corvanelgui/corvanelgui_export.h"

#include <QMetaType>
#include <QPoint>
#include <QPointer>
#include <QTabBar>
#include <QVector>

class QAction;
class QMenu;

namespace Qsv {

class MainRemoteDisplayBar;
class RemoteControlSeparateWindow;

struct RemoteTabData
{
    // The console's entity; 0 for a tab without a console.
    qint64 entityId = 0;
    // Main bar: the console is in a separate window and this tab stands for it. A
    // separate window's bar: the console also has a tab on the main bar.
    bool detached = false;
};

// GUI thread only. Closing a console tab on the main bar, or destroying a bar that still
// holds console tabs, closes those consoles through the console manager.
class CORVANELGUI_EXPORT RemoteDisplayBar : public QTabBar
{
    Q_OBJECT

public:
    RemoteDisplayBar(MainRemoteDisplayBar* mainBar, QWidget* parent);
    ~RemoteDisplayBar() override;

    // Process-wide display-scaling switch, shown by every bar's check mark.
    static bool enableDisplayScaling;
    // The eight bytes of a dragged tab: index, then the entity id's low 32 bits (the
    // receiver reads the full id from the source bar's tab).
    static QByteArray dragPayload(int index, qint64 entityId);
    static const char* const DragFormat;

    int addRemoteDisplay(qint64 entityId);
    void removeRemoteDisplay(qint64 entityId);
    void attachRemoteDisplay(qint64 entityId);
    RemoteControlSeparateWindow* detachFromId(int index);
    int getTabByEntityId(qint64 entityId) const;
    void setLastClicked(int index) { _lastClicked = index; }
    int lastClicked() const { return _lastClicked; }
    QVector<QAction*> getSendKeysActions() const { return _sendKeysActions; }
    QString elidedText(const QString& text) const;
    RemoteTabData tabDataAt(int index) const { return _tabData(index); }
    MainRemoteDisplayBar* mainBar() const { return _mainBar; }
    QAction* detachAction() const { return _detachAction; }
    QAction* reattachAction() const { return _reattachAction; }
    // Enables Detach and Reattach for tab `index`, as the menu does before it opens.
    void prepareMenu(int index);
    // A tab of `source` may be dropped here: another bar of the same topology.
    bool acceptsDropFrom(const RemoteDisplayBar* source) const;
    // The drop of the tab that `payload` (dragPayload) names, from `source`; false when
    // refused, and then neither bar changes.
    bool dropFrom(RemoteDisplayBar* source, const QByteArray& payload);

    virtual void focusTabByEntityId(qint64 entityId);
    virtual void nameChangedSlot(qint64 entityId);
    virtual void tabDropped(int index);

Q_SIGNALS:
    void attachEntityToTab(qint64 entityId, int tabId);
    void reattachTabRequested(int tabId);
    void dropRemoteDisplayRequested(qint64 entityId);
    void toggleFullscreen();
    void focusOnSeparatedWindowRequested(qint64 entityId);
    void fullscreenOnSeparatedWindowRequested(qint64 entityId);
    void RWTaken(qint64 entityId);

private Q_SLOTS:
    // Virtual: the main bar has its own reattach and full screen.
    virtual void _actionFullscreenTabSlot();
    virtual void _actionReattachTabSlot();
    virtual void _spiceAgentStatusChangedSlot(qint64 entityId, bool present);
    RemoteControlSeparateWindow* _actionDetachTabSlot();

protected:
    // Every tab as tall as one with a close button, so that the bar, and the window over it,
    // keep their height when the first console's tab comes and after the last one goes.
    QSize tabSizeHint(int index) const override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    int _selectedTab(const QPoint& point) const;
    RemoteTabData _tabData(int index) const;
    void _setTabData(int index, const RemoteTabData& data);
    void _setDetached(int index, bool detached);
    // Removal that neither closes the console nor touches the main bar.
    void _quietRemoval(int index);
    virtual bool _shouldDisplayMenu(int index);
    virtual bool _canDetachTab(int index);
    virtual bool _canReattachTab(int index);

    void _closeHandler(int index);

    int _lastClicked = 0;
    QMenu* _menu = nullptr;
    QAction* _detachAction = nullptr;
    QAction* _fullscreenAction = nullptr;
    QAction* _reattachAction = nullptr;
    QAction* _takeRWAction = nullptr;
    QAction* _displayScalingAction = nullptr;
    QVector<QAction*> _sendKeysActions;
    // A separate window's bar outlives its main bar when the topology closes first.
    QPointer<MainRemoteDisplayBar> _mainBar;
    QPoint _dragStartPosition;
    // The height of a tab with a close button in this bar's font and style; 0 until asked.
    mutable int _closableTabHeight = 0;

private:
    friend class RemoteDisplayBarTest;

    void _reattachHandler(int index);
    // Makes the machine's other consoles read-only, then opens this one again.
    void _takeRWAccess(qint64 entityId);
    void _refreshScaling();
};

class CORVANELGUI_EXPORT MainRemoteDisplayBar : public RemoteDisplayBar
{
    Q_OBJECT

public:
    MainRemoteDisplayBar(bool mosaic, QWidget* parent);
    ~MainRemoteDisplayBar() override;

    int fixedTabCount() const { return _fixedTabCount; }

    void focusTabByEntityId(qint64 entityId) override;
    void nameChangedSlot(qint64 entityId) override;
    void tabDropped(int index) override;

Q_SIGNALS:
    void closeChildrenTabsRequested(qint64 entityId);
    void nameChanged(qint64 entityId);

public Q_SLOTS:
    void fullScreenByIdSlot(qint64 entityId);

protected:
    bool _shouldDisplayMenu(int index) override;
    bool _canDetachTab(int index) override;

private Q_SLOTS:
    void _actionReattachTabSlot() override;
    void _actionFullscreenTabSlot() override;

private:
    void _closePreparation(int index);

    int _fixedTabCount = 2;
};

} // namespace Qsv

Q_DECLARE_METATYPE(Qsv::RemoteTabData)
