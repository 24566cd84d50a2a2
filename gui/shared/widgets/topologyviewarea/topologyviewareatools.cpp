// The editor area's per-entity tools: the dialogs opened over the selected items, and
// snapshot creation with its outcome.
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"
#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/guard.h"

#include "common/slice/services/types.h"

#include <QMessageBox>
#include <QPointer>
#include <QtDebug>

namespace Qsv {

namespace {

// Outcome boxes carry names other users chose: plain text.
void toolsShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void TopologyViewArea::displaySnapshotManager()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    auto* domain = selected.isEmpty() ? nullptr : qobject_cast<QsmClient::DomainEntity*>(selected.first());
    if (!domain)
        return;
    // On the heap: the area may go while the manager runs, and the manager with it.
    QPointer<SnapshotManager> manager = new SnapshotManager(domain, this);
    auto* handler = new QsvDialogHandler(domain, manager, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    manager->setWindowModality(Qt::ApplicationModal);
    manager->exec();
    delete manager.data();
}

void TopologyViewArea::displayMemoryDumpDialog()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    if (selected.size() != 1)
        return;
    QsmClient::GenericEntity* entity = selected.first();
    QPointer<MemoryDumpDialog> dialog = new MemoryDumpDialog(entity, this);
    auto* handler = new QsvDialogHandler(entity, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(entity->getShortName()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->exec();
    delete dialog.data();
}

void TopologyViewArea::displayDisplayRecordsDialog()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    auto* domain = selected.size() == 1 ? qobject_cast<QsmClient::DomainEntity*>(selected.first()) : nullptr;
    if (!domain)
        return;
    QPointer<DisplayRecordsDialog> dialog = new DisplayRecordsDialog(domain, this);
    auto* handler = new QsvDialogHandler(domain, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->exec();
    delete dialog.data();
}

void TopologyViewArea::displayUsbManager()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    auto* domain = selected.isEmpty() ? nullptr : qobject_cast<QsmClient::DomainEntity*>(selected.first());
    if (!domain)
        return;
    // A child of the area: disposing of the area rejects it; it deletes itself when done.
    auto* dialog = new UsbManagerDialog(domain, this);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    auto* handler = new QsvDialogHandler(domain, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    dialog->open();
}

void TopologyViewArea::createSnapshot()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    if (selected.size() != 1) {
        qWarning().noquote() << tr("Not supported yet. Please select one entity");
        return;
    }
    const QPointer<QsmClient::DomainEntity> domain = qobject_cast<QsmClient::DomainEntity*>(selected.first());
    if (!domain)
        return;
    const QPointer<TopologyViewArea> self(this);
    QPointer<SnapshotCreationDialog> popup = new SnapshotCreationDialog(domain, this);
    auto* handler = new QsvDialogHandler(domain.data(), popup, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    popup->setWindowModality(Qt::ApplicationModal);
    const int result = popup->exec();
    if (!self || !popup) {
        delete popup.data();
        return;
    }
    const Qsm::Snapshot snapshot = popup->snapshot();
    delete popup.data();
    if (result != QDialog::Accepted || !domain)
        return;
    const QString name = snapshot.name;
    domain->createSnapshot(
        snapshot,
        QsmClient::guarded(this,
                           [this](bool done, const QString& snapshotName) {
                               if (done)
                                   toolsShowBox(this, QMessageBox::Information, tr("Success"),
                                                tr("Snapshot %1 successfully created").arg(snapshotName));
                               else
                                   toolsShowBox(this, QMessageBox::Critical, tr("Error"),
                                                tr("Unable to create snapshot %1").arg(snapshotName));
                           }),
        QsmClient::guarded(this, [this, name](std::exception_ptr) {
            toolsShowBox(this, QMessageBox::Critical, tr("Error"), tr("Unable to create snapshot %1").arg(name));
        }));
}

} // namespace Qsv
