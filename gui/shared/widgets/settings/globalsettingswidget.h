#pragma once
// The "Main" settings page: whether the main window's size is saved, the interface
// language (from the translation files found) and the password generator's characters
// and length. GUI thread only.

#include "gui/shared/widgets/settings/applicationsettingsinterfacepage.h"

#include <QString>

class Ui_GlobalSettingsWidget;

namespace Qsv {

class CORVANELGUI_EXPORT GlobalSettingsWidget : public ApplicationSettingsInterfacePage
{
    Q_OBJECT

public:
    explicit GlobalSettingsWidget(QWidget* parent = nullptr);
    ~GlobalSettingsWidget() override;

    void load(QSettings& settings) override;
    bool validate() override;
    void save(QSettings& settings) override;
    QToolButton* button() override;

    // Where the GUI's translation files are looked for.
    static QString translationDirectory();

private Q_SLOTS:
    void on_pwdCharactersDefaultButton_clicked();

private:
    friend class SettingsPagesTest;

    Ui_GlobalSettingsWidget* ui;
    QString _allowedCharacters;
    int _passwordLength = 0;
};

} // namespace Qsv
