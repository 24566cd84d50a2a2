#pragma once
// Prepares a new API key (its owner and description) or changes an existing key's
// description; the caller sends the record once accepted. The owners offered are the
// users the operator may add keys for. An existing key shows masked; Copy puts the full
// key on the clipboard. A key whose text the master withheld says so, and Copy is off.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

#include <memory>

namespace Strovex {
class ApiKey;
} // namespace Strovex

namespace Ui {
class ApiKeyEditDialog;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT ApiKeyEditDialog : public QDialog
{
    Q_OBJECT
public:
    enum Action { Add = 0, Edit = 1 };

    ApiKeyEditDialog(qlonglong id, Action action, QWidget* parent = nullptr);
    ~ApiKeyEditDialog() override;

    std::shared_ptr<Strovex::ApiKey> apiKey() const;
    Ui::ApiKeyEditDialog* form() const { return _ui; }

private Q_SLOTS:
    void on_buttonBox_accepted();
    void on_keyCopyPushButton_clicked();

private:
    void _fillOwners();
    // The owners are listed: the first is chosen, and OK is on when there is one.
    void _ownersKnown();

    Ui::ApiKeyEditDialog* _ui;
    std::shared_ptr<Strovex::ApiKey> _apiKey;
    Action _action;
};

} // namespace Qsv
