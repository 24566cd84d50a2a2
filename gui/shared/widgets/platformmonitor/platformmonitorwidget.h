#pragma once
// The platform monitor window: three side lists on the left, and on the right the
// monitor panel, a title bar over a scrolled grid of five frames that describe the item
// picked in the mesh list. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

namespace Ui {
class PlatformMonitorContainer;
class PlatformMonitorWidget;
} // namespace Ui

namespace Qsv {

class MonitorItem;
class GeneralInformationWidget;
class QuellinSettingsWidget;
class SystemInformationWidget;
class HardwareMonitoringWidget;
class QuellinMonitoringWidget;
class TitleToolBar;

class CORVANELGUI_EXPORT PlatformMonitorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PlatformMonitorWidget(QWidget* parent = nullptr);
    ~PlatformMonitorWidget() override;

    // Shows `item` (null: nothing) and follows its changes until another is set or it goes.
    // A change is shown at once, or, within refreshInterval of the last change shown,
    // together with the later ones at the end of that interval.
    void setMonitorItem(MonitorItem* item);
    static constexpr int refreshInterval = 1000;
    MonitorItem* monitorItem() const;
    TitleToolBar* titleBar() const;

private Q_SLOTS:
    void _currentItemDestroyedSlot();
    void _currentItemDataChangedSlot();

private:
    friend class PlatformMonitorTestAccess;

    void _displayCurrentItem();
    void _setTitle(const QString& name);
    void _addFrame(const QString& title, QWidget* content);
    void _nextCell();

    Ui::PlatformMonitorWidget* _ui;
    QPointer<MonitorItem> _currentItem;
    int _columnCount = 2;
    int _row = 0;
    int _column = 0;
    GeneralInformationWidget* _generalWidget = nullptr;
    QuellinSettingsWidget* _settingsWidget = nullptr;
    SystemInformationWidget* _systemWidget = nullptr;
    HardwareMonitoringWidget* _hardwareWidget = nullptr;
    QuellinMonitoringWidget* _monitoringWidget = nullptr;
    QElapsedTimer _lastChangeShown;
    QTimer* _refreshTimer = nullptr;
};

class MeshListWidget;
class SessionListWidget;
class EntityInfoListWidget;

class CORVANELGUI_EXPORT PlatformMonitorContainer : public QWidget
{
    Q_OBJECT
public:
    explicit PlatformMonitorContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PlatformMonitorContainer() override;

    PlatformMonitorWidget* platformMonitorWidget() const;
    MeshListWidget* meshListWidget() const;
    SessionListWidget* sessionListWidget() const;
    EntityInfoListWidget* entityInfoListWidget() const;

private:
    Ui::PlatformMonitorContainer* _ui;
};

} // namespace Qsv
