#pragma once
// The "Entities" settings page: the default clone type of the clone dialog and whether
// consoles open in a window of their own. GUI thread only.

#include "gui/shared/widgets/settings/applicationsettingsinterfacepage.h"

class Ui_EntitiesSettingsPage;

namespace Qsv {

class CORVANELGUI_EXPORT EntitiesSettingsPage : public ApplicationSettingsInterfacePage
{
    Q_OBJECT

public:
    explicit EntitiesSettingsPage(QWidget* parent = nullptr);
    ~EntitiesSettingsPage() override;

    void load(QSettings& settings) override;
    bool validate() override { return true; }
    void save(QSettings& settings) override;
    QToolButton* button() override;

private:
    friend class SettingsPagesTest;

    Ui_EntitiesSettingsPage* ui;
};

} // namespace Qsv
