// The main window's administration windows: the platform monitor, the ISO manager, the
// topology gate manager and the import dialog.
#include "gui/corvanel/qsvmainwindow.h"

#include "gui/shared/widgets/importdialog/importdialog.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"

#include "libqsmclient/session/session.h"

#include <QPointer>

namespace Qsv {

void QsvMainWindow::on_actionPlatform_Monitor_triggered()
{
    // The QPointer turns null if the container is destroyed, so the next trigger builds a new one.
    if (!_platformMonitor) {
        _platformMonitor = new PlatformMonitorContainer(this, Qt::Window);
        _platformMonitor->setWindowTitle(tr("Platform Monitor"));
        _platformMonitor->setWindowModality(Qt::NonModal);
    }
    // Closing only hides it: the selection survives.
    if (_platformMonitor->isHidden())
        _platformMonitor->showMaximized();
}

void QsvMainWindow::on_action_Iso_Manager_triggered()
{
    // Without a session, or with one that has no ISO manager, the action silently does nothing.
    if (!QsmClient::Session::instance() || !QsmClient::Session::instance()->isoManager())
        return;
    // exec() runs a nested event loop in which the main window, and this child with it, can be
    // destroyed. The QPointer then reads null, so the dialog is not freed twice.
    QPointer<IsoManagerDialog> dialog = new IsoManagerDialog(this);
    // An unusable dialog is never shown. It is deleted here because it would otherwise stay a
    // child of the main window until that ends.
    if (!dialog->isUsable()) {
        delete dialog.data();
        return;
    }
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Window);
    dialog->exec();
    delete dialog.data();
}

void QsvMainWindow::on_action_Import_triggered()
{
    if (!QsmClient::Session::instance() || !QsmClient::Session::instance()->catalogImporter())
        return;
    ImportDialog dialog(this);
    dialog.exec();
}

void QsvMainWindow::_topologyGatesTriggered()
{
    if (!QsmClient::Session::instance() || !QsmClient::Session::instance()->topoGateManager())
        return;
    QPointer<TopoGateManagerDialog> dialog = new TopoGateManagerDialog(this);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Window);
    dialog->setWindowModality(Qt::NonModal);
    dialog->exec();
    // Null, and so a no-op, if the main window took the dialog with it during exec().
    delete dialog.data();
}

} // namespace Qsv
