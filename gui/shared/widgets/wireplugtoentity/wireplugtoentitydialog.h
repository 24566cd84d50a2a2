#pragma once
// Asks on which free plug of an entity one wire end goes: the entity's name and its free
// plugs, the lowest current. The list is read once, when the dialog is built. GUI thread
// only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

class Ui_WirePlugToEntityDialog;

namespace QsmClient {
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT WirePlugToEntityDialog : public QDialog
{
    Q_OBJECT
public:
    WirePlugToEntityDialog(QsmClient::GenericEntity* entity, QWidget* parent);
    ~WirePlugToEntityDialog() override;

    // The plug chosen on OK.
    int entityPort() const { return _entityPort; }
    // True once Cancel answered the dialog; false after Escape, the window's close button
    // or a close from outside.
    bool isTrulyRejected() const { return _answered; }

public Q_SLOTS:
    void reject() override;

private Q_SLOTS:
    void _onAcceptedSlot();
    void _onRejectedSlot();

private:
    Ui_WirePlugToEntityDialog* _ui = nullptr;
    QsmClient::GenericEntity* _entity = nullptr;
    int _entityPort = 0;
    bool _answered = false;
};

} // namespace Qsv
