#pragma once
// The modal "Application settings" dialog: a column of page buttons, the current page,
// OK and Cancel. OK checks every page before anything is written, then saves them all
// in page order; Cancel writes nothing. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QList>

class QSettings;
class QToolButton;
class Ui_ApplicationSettingsDialog;

namespace Qsv {

class ApplicationSettingsInterfacePage;

class CORVANELGUI_EXPORT ApplicationSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ApplicationSettingsDialog(QWidget* parent = nullptr);
    ~ApplicationSettingsDialog() override;

    void addPageToSettings(ApplicationSettingsInterfacePage* page, QSettings& settings);

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    friend class ApplicationSettingsDialogTest;

    Ui_ApplicationSettingsDialog* ui;
    QHash<QToolButton*, ApplicationSettingsInterfacePage*> _pages;
    // The buttons in page order: the order of the checks and of the saving.
    QList<QToolButton*> _order;
};

} // namespace Qsv
