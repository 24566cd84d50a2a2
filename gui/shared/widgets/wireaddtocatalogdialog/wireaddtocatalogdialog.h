#pragma once
// Names a copy of a wire's entry and chooses the entity catalog's storage that is to hold
// it, before the caller adds it to the catalog as a template. Writes the copy on OK only;
// makes no remote call.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

class Ui_WireAddToCatalogDialog;

namespace QsmClient {
class WireEntry;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT WireAddToCatalogDialog : public QDialog
{
    Q_OBJECT
public:
    // `entry` (not owned) must outlive the dialog.
    WireAddToCatalogDialog(QsmClient::WireEntry* entry, QWidget* parent);
    ~WireAddToCatalogDialog() override;

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    Ui_WireAddToCatalogDialog* _ui = nullptr;
    QsmClient::WireEntry* _entry = nullptr;
};

} // namespace Qsv
