#pragma once
// The "Topology" settings page: default background and wire colours, the geometry of
// multi-entity drops, wire origin, name eliding, port numbers on hover and the mosaic
// tab. Saving refreshes the open topologies' entities and sets the wire colour for new
// wires at once. GUI thread only.

#include "gui/shared/widgets/settings/applicationsettingsinterfacepage.h"

class QLabel;
class Ui_TopologyFormatSettingsWidget;

namespace Qsv {

class CORVANELGUI_EXPORT TopologyFormatSettingsWidget : public ApplicationSettingsInterfacePage
{
    Q_OBJECT

public:
    explicit TopologyFormatSettingsWidget(QWidget* parent = nullptr);
    ~TopologyFormatSettingsWidget() override;

    void load(QSettings& settings) override;
    bool validate() override;
    void save(QSettings& settings) override;
    QToolButton* button() override;

private Q_SLOTS:
    void on_tbColor_clicked();
    void on_tbWireColor_clicked();

private:
    friend class SettingsPagesTest;

    void _chooseColor(QLabel* label);

    Ui_TopologyFormatSettingsWidget* ui;
};

} // namespace Qsv
