#pragma once
// The form that starts a packet capture on one live entity: the interface (one of the
// entity's plugs, or "All"), a time and a packet limit (0: no limit) and a capture filter.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Ui {
class OptionsEditionWidget;
}

namespace Qsm {
struct CaptureJobOptions;
struct PcapInfo;
} // namespace Qsm

namespace QsmClient {
class GenericEntity;
}

namespace Qsv {

// Follows the entity's capturable interfaces once it has one; starts captures through the
// entity and shows a refused start in a box; without the entity it starts nothing. GUI
// thread only.
class CORVANELGUI_EXPORT OptionsEditionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit OptionsEditionWidget(QWidget* parent = nullptr);
    ~OptionsEditionWidget() override;

    // Once, with an entity that is not null.
    void setEntity(QsmClient::GenericEntity* entity);
    void setInterfaceList();
    // Filter, limits and Start; the interface box and Reset keep their state.
    void enableInterface(bool enable);
    Qsm::CaptureJobOptions getOptions() const;
    // The filter and both limits of `info`; the chosen interface stays.
    void setCaptureSettings(const Qsm::PcapInfo& info);

private Q_SLOTS:
    void _availableInterfacesForCaptureChanged(QList<int> interfaces);
    void on_pbLaunchCaptureJob_clicked();
    void on_pbResetCaptureJob_clicked();

private:
    void _showCaptureError(const QString& message);

    Ui::OptionsEditionWidget* _ui;
    QPointer<QsmClient::GenericEntity> _entity;
    QMap<int, QString> _interfaces;
};

} // namespace Qsv
