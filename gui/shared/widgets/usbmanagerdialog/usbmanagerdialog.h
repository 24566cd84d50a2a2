#pragma once
// Chooses which local USB devices go into the open console of one machine: the devices
// its console's USB manager lists, ticked when redirected here, locked when another
// console holds them. Apply acts on the devices whose tick changed, found again by
// identity in the manager's current list. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/vanehub/usbmanager.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class Ui_UsbManagerDialog;
class QAbstractButton;

namespace QsmClient {
class DomainEntity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT UsbManagerDialog : public QDialog
{
    Q_OBJECT
public:
    UsbManagerDialog(QsmClient::DomainEntity* entity, QWidget* parent = nullptr);
    ~UsbManagerDialog() override;

    // Connects the newly ticked devices and disconnects the unticked ones, in row order,
    // then refreshes. Rows whose device has left the list are skipped.
    void apply();

public Q_SLOTS:
    void refresh();

private Q_SLOTS:
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    friend class UsbManagerDialogTest;

    Ui_UsbManagerDialog* _ui;
    QPointer<QsmClient::DomainEntity> _machine;
    qint64 _consoleId = -1;
    // Gone with its console.
    QPointer<RemoteAccess::UsbManager> _usbManager;
    // Each row's device as listed at the last refresh.
    QList<RemoteAccess::UsbDevice> _rowDevices;
};

} // namespace Qsv
