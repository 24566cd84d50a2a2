// The editor area's per-entity tools: the dialogs opened over the selected items,
// snapshot creation with its outcome, rights, properties, label policies and USB marks.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/graphicsitem.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"
#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"

#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "rimefold/failuretext.h"

#include "common/slice/services/types.h"
#include "common/slice/topology/layout.h"

#include <QMessageBox>
#include <QPointer>
#include <QtDebug>

#include <memory>
#include <vector>

namespace Qsv {

namespace {

// Outcome boxes carry names other users chose: plain text.
void toolsShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // The one failure form: a failure's sentence is its Logs line too.
    if (icon == QMessageBox::Critical)
        qCritical().noquote() << text;
    // Successes come through here as well; only a Critical outcome is also logged.
    execFailureBox(icon, title, text, parent);
}

} // namespace

void TopologyViewArea::displaySnapshotManager()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    // With several entities selected the first one decides. An empty selection, or a first entity
    // that is no domain, opens nothing.
    auto* domain = selected.isEmpty() ? nullptr : qobject_cast<QsmClient::DomainEntity*>(selected.first());
    if (!domain)
        return;
    // On the heap: the area may go while the manager runs, and the manager with it.
    QPointer<SnapshotManager> manager = new SnapshotManager(domain, this);
    auto* handler = new QsvDialogHandler(domain, manager, this);
    // The name is put into the message now, while the domain exists; it could not be asked for
    // after the deletion.
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    manager->setWindowModality(Qt::ApplicationModal);
    manager->exec();
    // If the area took the manager with it, the QPointer is null and the delete does nothing. No
    // member may be used after exec() here, since the area itself may be gone.
    delete manager.data();
}

void TopologyViewArea::displayMemoryDumpDialog()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    // Exactly one entity is required, but of any kind: unlike the domain dialogs, there is no
    // cast.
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
    // Several selected entities count as none here, unlike in displaySnapshotManager, which takes
    // the first.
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

void TopologyViewArea::displayUsbManager(QsmClient::DomainEntity* domain)
{
    // A caller may name the domain; null means the first selected entity, if that is a domain.
    if (!domain) {
        const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
        domain = selected.isEmpty() ? nullptr : qobject_cast<QsmClient::DomainEntity*>(selected.first());
    }
    if (!domain)
        return;
    // A child of the area: disposing of the area rejects it; it deletes itself when done.
    auto* dialog = new UsbManagerDialog(domain, this);
    // deleteLater() and not delete, because the dialog is still running its own code when it emits
    // finished.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    auto* handler = new QsvDialogHandler(domain, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    // open() returns at once, so the dialog outlives this call and no guard for the area is needed
    // after it.
    dialog->open();
}

void TopologyViewArea::displayCaptureJob()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    if (selected.size() != 1) {
        qWarning().noquote() << tr("Not supported yet. Please select one entity");
        return;
    }
    QsmClient::GenericEntity* entity = selected.first();
    // A child of the area: disposing of the area rejects it. Several may be open at once,
    // each deleting itself when it finishes.
    auto* dialog = new CaptureJobDialog(entity, this);
    // The area is the connection's context: if it goes first, the connection ends and the dialog
    // is deleted as its child.
    connect(dialog, &QDialog::finished, this, [dialog](int) { dialog->deleteLater(); });
    auto* handler = new QsvDialogHandler(entity, dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(entity->getShortName()));
    // Modality takes effect only when set before the dialog is shown.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void TopologyViewArea::createSnapshot()
{
    const QList<QsmClient::GenericEntity*> selected = getSelectedEntities(true);
    if (selected.size() != 1) {
        qWarning().noquote() << tr("Not supported yet. Please select one entity");
        return;
    }
    // Held by QPointer, as the domain may be deleted while the popup is open; it is tested again
    // before the request goes out.
    const QPointer<QsmClient::DomainEntity> domain = qobject_cast<QsmClient::DomainEntity*>(selected.first());
    if (!domain)
        return;
    const QPointer<TopologyViewArea> self(this);
    QPointer<SnapshotCreationDialog> popup = new SnapshotCreationDialog(domain, this);
    auto* handler = new QsvDialogHandler(domain.data(), popup, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted.").arg(domain->getShortName()));
    popup->setWindowModality(Qt::ApplicationModal);
    const int result = popup->exec();
    // Either may have gone during exec(). The delete frees a popup that is still there and does
    // nothing for a null one.
    if (!self || !popup) {
        delete popup.data();
        return;
    }
    // The entered values are copied out before the popup is deleted. The answer is tested only
    // after that, so a cancelled popup is freed too.
    const Qsm::Snapshot snapshot = popup->snapshot();
    delete popup.data();
    if (result != QDialog::Accepted || !domain)
        return;
    const QString name = snapshot.name;
    // The callbacks run later, when the domain may no longer exist, so they carry its name and not
    // a pointer to it.
    const QString machine = domain->getShortName();
    // There are three outcomes: the first callback reports success, or a refusal when done is
    // false; the second reports an exception with its own text.
    domain->createSnapshot(
        snapshot,
        QsmClient::guarded(
            this,
            [this, machine](bool done, const QString& snapshotName) {
                if (done)
                    toolsShowBox(this, QMessageBox::Information, tr("Success"),
                                 tr("Snapshot %1 successfully created").arg(snapshotName));
                else
                    toolsShowBox(
                        this, QMessageBox::Critical, tr("Snapshot not created"),
                        tr("Unable to create snapshot %1 of %2: the master refused it.").arg(snapshotName, machine));
            }),
        QsmClient::guarded(this, [this, name, machine](std::exception_ptr failure) {
            toolsShowBox(
                this, QMessageBox::Critical, tr("Snapshot not created"),
                tr("Unable to create snapshot %1 of %2: %3").arg(name, machine, Rimefold::failureText(failure)));
        }));
}

void TopologyViewArea::displayRightsAccessDialog()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    // A QPointer, so that a catalog destroyed during the dialog is noticed afterwards.
    const QPointer<QsmClient::EntityEntryCatalog> catalog = session ? session->entityEntryCatalog() : nullptr;
    if (!catalog)
        return;
    // The dialog edits copies this call owns; the handler watches the catalog's own
    // entries, which go when another client deletes them.
    QVector<QsmClient::CatalogItem*> originals;
    std::vector<std::unique_ptr<QsmClient::CatalogItem>> copies;
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        // Entities with entry id 0 are passed over. If only such entities are selected, copies
        // stays empty and no dialog opens.
        const qint64 entryId = entity->getEntryId();
        if (entryId == 0)
            continue;
        QsmClient::CatalogItem* item = catalog->getCatalogItem(entryId);
        // One entry missing from the catalog ends the whole call, so the dialog never opens on
        // part of a selection; copies made so far are freed on return.
        if (!item) {
            qDebug().noquote() << tr("The user doesn't have right to access here");
            return;
        }
        originals << item;
        copies.emplace_back(item->duplicateCatalogItem(nullptr));
    }
    if (copies.empty())
        return;
    // These are plain pointers into copies, which must therefore stay filled until the dialog is
    // deleted.
    QVector<QsmClient::CatalogItem*> edited;
    for (const auto& copy : copies)
        edited << copy.get();
    // A child of the area: disposing of the area rejects it.
    QPointer<AccessRightDialog> dialog = new AccessRightDialog(edited, this);
    auto* handler = new QsvDialogHandler(originals, dialog, this);
    handler->setSourceDestroyedMessage(tr("One of the selected entities was deleted. Operation aborted."));
    dialog->setWindowModality(Qt::WindowModal);
    const int result = dialog->exec();
    // Worked out before the delete, which sets the QPointer to null and would make this false. If
    // the area took the dialog with it, the result is false and the call ends without touching a
    // member.
    const bool accepted = dialog && result == QDialog::Accepted;
    delete dialog.data();
    // The session may have ended and taken the catalog during the dialog.
    if (!accepted || !catalog || !QsmClient::Session::instance())
        return;
    // release() gives up this call's ownership of each copy as it is passed on. When the dialog is
    // cancelled the loop is not reached and the copies are freed here.
    for (auto& copy : copies)
        catalog->setACLsForCatalogItem(copy.release());
}

void TopologyViewArea::displayPropertiesSelected()
{
    const QList<QGraphicsItem*> items = scene() ? scene()->selectedItems() : QList<QGraphicsItem*>();
    if (items.size() != 1)
        return;
    // QGraphicsItem is no QObject, hence dynamic_cast; a selected item that is not a GraphicsItem
    // is ignored.
    if (auto* item = dynamic_cast<GraphicsItem*>(items.first()))
        item->displayProperties(this);
}

void TopologyViewArea::displayPropertiesById(qint64 id)
{
    // value() gives null for an unknown id. Entities are tried first, so a wire is looked up only
    // when no entity has the id; when neither has it, nothing happens.
    if (EntityGraphics* entity = _entityGraphics.value(id))
        entity->displayProperties(this);
    else if (WireGraphics* wire = _wireGraphics.value(id))
        wire->displayProperties(this);
}

void TopologyViewArea::triggerForceDisplayLabel(Qsm::LabelPolicy policy)
{
    if (!_topology)
        return;
    for (QsmClient::GenericEntity* selected : getSelectedEntities(false)) {
        auto* entity = qobject_cast<QsmClient::Entity*>(selected);
        const std::shared_ptr<Qsm::EntityLayout> layout = entity ? entity->getLayout() : nullptr;
        // Selected items that are no Entity or have no layout are skipped, and so are those
        // already under this policy, which saves a request that would change nothing.
        if (!layout || layout->labelPolicy == policy)
            continue;
        // A copy goes out: the entity keeps its label until the master's layout push,
        // so a refusal changes nothing here.
        auto copy = std::dynamic_pointer_cast<Qsm::EntityLayout>(layout->ice_clone());
        if (!copy)
            continue;
        copy->labelPolicy = policy;
        // One request goes out for each changed entity, so they succeed or fail separately.
        _topology->updateEntityLayout(copy);
    }
}

void TopologyViewArea::hideUsbIcon(qint64 id)
{
    // Only the mark on the item is hidden; _usbDevicesResetSlot can show it again when it reports
    // a connected device.
    if (EntityGraphics* item = _entityGraphics.value(id))
        item->showUsbIcon(false);
}

void TopologyViewArea::_usbDevicesResetSlot(qint64 id, bool deviceConnected)
{
    // An event for an entity without an item in this area is dropped.
    if (EntityGraphics* item = _entityGraphics.value(id))
        item->showUsbIcon(deviceConnected);
}

} // namespace Qsv
