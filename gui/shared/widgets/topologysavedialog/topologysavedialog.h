#pragma once
// Save-as of a topology: its short name and the catalog storage that holds its entry,
// written into the (caller-owned) entry through its validating setters. Never talks to
// the master.

#include "corvanelgui/corvanelgui_export.h"
#include "libqsmclient/entry/catalogitem.h"

#include <QDialog>

class Ui_TopologySaveDialog;

namespace QsmClient {
class TopologyEntry;
}

namespace Qsv {

class CORVANELGUI_EXPORT TopologySaveDialog : public QDialog
{
    Q_OBJECT
public:
    // `entry` must outlive the dialog.
    TopologySaveDialog(QsmClient::TopologyEntry* entry, QWidget* parent);
    ~TopologySaveDialog() override;

    // Folds one validation into the caller's flags (both start false).
    static void computeValidationState(QsmClient::ValidationResult result, bool& isModified, bool& isInvalid);

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    QsmClient::ValidationResult _validateShortName();
    QsmClient::ValidationResult _validatePath();
    void _displayPath(const QString& path);

    Ui_TopologySaveDialog* _ui;
    QsmClient::TopologyEntry* _entry;
};

} // namespace Qsv
