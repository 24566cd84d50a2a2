#pragma once
// The five framed panels of the platform monitor: each reads its values from the
// displayed monitor item at every setMonitorItem and writes them into its labels, "N/A"
// where there is no item or no value. A value that is one of the mesh summary's server
// tables shows as a grid of labels in place of its label. They keep no pointer to the
// item. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QFrame>
#include <QHash>
#include <QString>

class QLabel;

namespace Ui {
class GeneralInformationWidget;
class QuellinSettingsWidget;
class SystemInformationWidget;
class HardwareMonitoringWidget;
class QuellinMonitoringWidget;
} // namespace Ui

namespace Qsv {

class MonitorItem;
class MonitorTable;

class CORVANELGUI_EXPORT MonitorWidget : public QFrame
{
    Q_OBJECT
public:
    explicit MonitorWidget(QWidget* parent);

    virtual void setMonitorItem(MonitorItem* item) = 0;

protected:
    // A null text shows "N/A"; any other, an empty one included, is shown as given.
    void _setLabelText(QLabel* label, const QString& text);
    void _clearLabel(QLabel* label);

private:
    friend class PlatformMonitorTestAccess;
    // The grid shown in place of `label`, made on first use.
    MonitorTable* _tableFor(QLabel* label);

    QHash<QLabel*, MonitorTable*> _tables;
};

class CORVANELGUI_EXPORT GeneralInformationWidget : public MonitorWidget
{
    Q_OBJECT
public:
    explicit GeneralInformationWidget(QWidget* parent = nullptr);
    ~GeneralInformationWidget() override;
    void setMonitorItem(MonitorItem* item) override;

private:
    friend class PlatformMonitorTestAccess;
    Ui::GeneralInformationWidget* _ui;
};

class CORVANELGUI_EXPORT QuellinSettingsWidget : public MonitorWidget
{
    Q_OBJECT
public:
    explicit QuellinSettingsWidget(QWidget* parent = nullptr);
    ~QuellinSettingsWidget() override;
    void setMonitorItem(MonitorItem* item) override;

private:
    friend class PlatformMonitorTestAccess;
    Ui::QuellinSettingsWidget* _ui;
};

class CORVANELGUI_EXPORT SystemInformationWidget : public MonitorWidget
{
    Q_OBJECT
public:
    explicit SystemInformationWidget(QWidget* parent = nullptr);
    ~SystemInformationWidget() override;
    void setMonitorItem(MonitorItem* item) override;

private:
    friend class PlatformMonitorTestAccess;
    Ui::SystemInformationWidget* _ui;
};

class CORVANELGUI_EXPORT HardwareMonitoringWidget : public MonitorWidget
{
    Q_OBJECT
public:
    explicit HardwareMonitoringWidget(QWidget* parent = nullptr);
    ~HardwareMonitoringWidget() override;
    void setMonitorItem(MonitorItem* item) override;

private:
    friend class PlatformMonitorTestAccess;
    Ui::HardwareMonitoringWidget* _ui;
};

class CORVANELGUI_EXPORT QuellinMonitoringWidget : public MonitorWidget
{
    Q_OBJECT
public:
    explicit QuellinMonitoringWidget(QWidget* parent = nullptr);
    ~QuellinMonitoringWidget() override;
    void setMonitorItem(MonitorItem* item) override;

private:
    friend class PlatformMonitorTestAccess;
    Ui::QuellinMonitoringWidget* _ui;
};

} // namespace Qsv
