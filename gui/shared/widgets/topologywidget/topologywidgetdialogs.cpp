// The workspace's dialogs around whole topologies: the topology manager and the creation
// of a topology, the properties of an open topology's entry, its layout properties, the
// custom graphic of a selected entity, and the print and snapshot actions.

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "ui_topologywidget.h"

#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/topology.h"

#include <QPointer>
#include <QtDebug>

#include <memory>

namespace Qsv {

void TopologyWidget::displayTopologyManager()
{
    // A cancelled creation comes back here, to this same level: the manager and the
    // creation dialog take turns and never nest.
    for (;;) {
        QsvMainWindow* window = QsvMainWindow::instance();
        TopologyCatalogModel* model = window ? window->topologyCatalogModel() : nullptr;
        if (!model || !QsmClient::Session::instance()) {
            return;
        }
        bool createRequested = false;
        QList<QsmClient::TopologyEntry*> chosen;
        QPointer<TopologyWidget> self(this);
        {
            TopologyDialog dialog(model);
            QPointer<TopologyDialog> guard(&dialog);
            connect(&dialog, &TopologyDialog::createTopologyRequested, &dialog, [guard, &createRequested] {
                createRequested = true;
                if (guard) {
                    guard->reject();
                }
            });
            dialog.setWindowModality(Qt::ApplicationModal);
            // The first catalog of a login asks about this user's deletions cut short.
            if (_cutsOfferedFor != QsmClient::Session::instance()) {
                _cutsOfferedFor = QsmClient::Session::instance();
                QMetaObject::invokeMethod(&dialog, &TopologyDialog::offerCutDeletions, Qt::QueuedConnection);
            }
            const bool accepted = dialog.exec() == QDialog::Accepted;
            if (!self) {
                return;
            }
            if (accepted && !createRequested) {
                // Looked up again now: an entry removed while the dialog was open is left out.
                chosen = dialog.selectedEntries();
            }
        }
        if (!createRequested) {
            for (QsmClient::TopologyEntry* entry : qAsConst(chosen)) {
                openTopology(entry);
            }
            return;
        }
        if (_runCreationDialog() || !self) {
            return;
        }
    }
}

void TopologyWidget::createTopology()
{
    // Cancelled, it just closes: the manager comes back only to a creation started from it.
    _runCreationDialog();
}

void TopologyWidget::onCreateActionTriggered() { createTopology(); }

bool TopologyWidget::_runCreationDialog()
{
    if (!QsmClient::Session::instance()) {
        return true;
    }
    const int epoch = _sessionEpoch;
    QPointer<TopologyWidget> self(this);
    QString name;
    QString catalog;
    int width = 0;
    int height = 0;
    QString color;
    {
        // A child of the workspace, so a lost session rejects it.
        TopologySizeDialog dialog(true, this);
        dialog.setWindowModality(Qt::ApplicationModal);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (!self) {
            return true;
        }
        if (epoch != _sessionEpoch) {
            return true; // the session ended meanwhile: no manager, nothing sent
        }
        if (!accepted) {
            return false;
        }
        name = dialog.getName();
        catalog = dialog.getCatalog();
        width = dialog.getWidth();
        height = dialog.getHeight();
        color = dialog.getColor().name();
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    if (!manager) {
        return true;
    }
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessStarted(tr("Creating new session"), tr("Please wait while creating new session."));
    }
    manager->createTopology(name, catalog, width, height, color, false, [self](QsmClient::Topology* topology) {
        if (!self) {
            if (QsvMainWindow* window = QsvMainWindow::instance()) {
                window->remoteProcessEnded();
            }
            return;
        }
        self->_handleTopology(topology, tr("Creation failure..."), tr("Failed to create new topology."));
    });
    return true;
}

void TopologyWidget::on_action_Topology_properties_triggered()
{
    TopologyViewArea* area = currentArea();
    if (!area) {
        qCritical().noquote() << tr("Unable to retrieve topology area.");
        return;
    }
    _displayTopologyProperties(area);
}

void TopologyWidget::displayTopologyProperties(const QUuid& uuid)
{
    _displayTopologyProperties(uuid.isNull() ? currentArea() : areaOf(uuid));
}

void TopologyWidget::_displayTopologyProperties(TopologyViewArea* area)
{
    QsmClient::Topology* topology = area ? area->topology() : nullptr;
    QsmClient::TopologyEntry* entry = topology ? topology->topologyEntry() : nullptr;
    if (entry) {
        _displayTopologyProperties(entry, topology);
    }
}

void TopologyWidget::_displayTopologyProperties(QsmClient::TopologyEntry* entry, QObject* source)
{
    QPointer<QsmClient::TopologyEntry> copy = qobject_cast<QsmClient::TopologyEntry*>(entry->duplicateCatalogItem(this));
    if (!copy) {
        return;
    }
    // An open topology's own entry does not follow the catalog's status (a clone or an
    // export running): the catalog's entry of the same id does.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntryCatalog* catalog = session ? session->topologyEntryCatalog() : nullptr;
    const QsmClient::TopologyEntry* listed = catalog ? catalog->topologyEntryByID(entry->getID()) : nullptr;
    const bool readOnly = copy->getStatus() != Qsm::TopologyEntryStatus::Normal
        || (listed && listed->getStatus() != Qsm::TopologyEntryStatus::Normal);
    QPointer<TopologyWidget> self(this);
    {
        EntryPropertiesDialog dialog(copy, this, readOnly, false);
        auto* handler = new QsvDialogHandler(source, &dialog, this);
        handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entry->getShortName()));
        connect(
            &dialog, &EntryPropertiesDialog::entryValidated, &dialog,
            [copy, self] {
                // The manager of this moment: the session may have changed meanwhile.
                QsmClient::Session* session = QsmClient::Session::instance();
                if (copy && session && session->topologyManager()) {
                    session->topologyManager()->updateEntry(copy, [self](const QString& sentence) {
                        if (self)
                            openPlainBox(QMessageBox::Critical, tr("Topology not changed"), sentence, self);
                    });
                }
            },
            Qt::DirectConnection);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.exec();
    }
    // Sent already when it was validated: the copy has no further use.
    delete copy.data();
}

void TopologyWidget::on_action_Resize_Scene_triggered()
{
    TopologyViewArea* area = currentArea();
    QPointer<QsmClient::Topology> topology = area ? area->topology() : nullptr;
    if (!topology) {
        return;
    }
    const Qsm::TopologyLayout l_layout = topology->layout();
    const QsmClient::TopologyEntry* entry = topology->topologyEntry();
    const QString shortName = entry ? entry->getShortName() : QString();

    int minimalWidth = 0;
    int minimalHeight = 0;
    QPointer<TopologyWidget> self(this);
    bool accepted = false;
    bool upload = false;
    bool flag = false;
    QString image;
    int width = 0;
    int height = 0;
    QString color;
    {
        TopologySizeDialog dialog(false, this);
        auto* handler = new QsvDialogHandler(topology.data(), &dialog, this);
        handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(shortName));
        dialog.setSpinboxSize(l_layout.options.width, l_layout.options.height);
        const QString l_colorCode = l_layout.options.backgroundColor;
        if (QColor::isValidColor(l_colorCode)) {
            dialog.setColor(QColor(l_colorCode));
        }
        const QRect extent = area->scene()->itemsBoundingRect().toRect();
        minimalWidth = extent.right() + 1;
        minimalHeight = extent.bottom() + 1;
        dialog.setMinimalSize(minimalWidth, minimalHeight);
        if (l_layout.options.hasBackgroundImage) {
            // The current background is shown, and counts as untouched: accepting as it is
            // neither uploads the cached copy again nor drops the image.
            dialog.setBackgroundImageName(topology->getBackgroundTempPath());
            dialog.setNewBackgroundImageSet(false);
            if (!dialog.isBackgroundImageSet()) {
                // No readable local copy: the image on the master stays as it is.
                dialog.setBackgroundImageSet(true, QString());
            }
        }
        dialog.setWindowModality(Qt::ApplicationModal);
        accepted = dialog.exec() == QDialog::Accepted;
        if (!self) {
            return;
        }
        upload = dialog.isNewBackgroundImageSet();
        image = dialog.getBackgroundImageName();
        flag = dialog.isBackgroundImageSet();
        width = dialog.getWidth();
        height = dialog.getHeight();
        color = dialog.getColor().name();
    }
    if (!accepted || !topology) {
        return;
    }
    topology->setMinimalSize(minimalWidth, minimalHeight);
    if (upload) {
        // The master keeps its picture until the new one is stored: the upload sets the
        // flag when it ends, and a failed one leaves it as it was for everybody.
        flag = topology->layout().options.hasBackgroundImage;
        topology->uploadBackground(image);
        if (!topology) {
            return;
        }
    }
    topology->setLayoutInformation(width, height, color, flag);
}

void TopologyWidget::on_action_Custom_Graphic_triggered()
{
    QPointer<TopologyViewArea> area = currentArea();
    if (!area) {
        return;
    }
    const QList<QsmClient::GenericEntity*> selection = area->getSelectedEntities(true);
    auto* entity = selection.isEmpty() ? nullptr : qobject_cast<QsmClient::Entity*>(selection.first());
    QsmClient::EntityEntry* entry = entity ? entity->getEntry() : nullptr;
    if (!entry) {
        return;
    }
    auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(nullptr));
    if (!copy) {
        return;
    }
    const qint64 entityId = entity->getId();
    const QsmClient::TopologyEntry* topologyEntry = area->topologyEntry();
    GraphicSelectorDialog dialog(copy, this);
    connect(&dialog, &GraphicSelectorDialog::entryUpdated, this, [area, entityId](QsmClient::EntityEntry* updated) {
        // The entity of this moment: it may have left the topology meanwhile.
        std::unique_ptr<QsmClient::EntityEntry> owned(updated);
        QsmClient::Topology* topology = area ? area->topology() : nullptr;
        auto* current = topology ? qobject_cast<QsmClient::Entity*>(topology->getEntityById(entityId)) : nullptr;
        if (current) {
            current->updateEntry(updated);
        }
    });
    auto* handler = new QsvDialogHandler(area.data(), &dialog, this);
    handler->setSourceDestroyedMessage(
        tr("\"%1\" was deleted. Operation aborted.").arg(topologyEntry ? topologyEntry->getShortName() : QString()));
    // The entity may go alone: the warning then names it, not its topology.
    auto* entityHandler = new QsvDialogHandler(entity, &dialog, this);
    entityHandler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entity->getShortName()));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void TopologyWidget::on_action_Print_Topology_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->printTopology();
    }
}

void TopologyWidget::on_action_Print_View_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->printView();
    }
}

void TopologyWidget::on_action_Print_Selection_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->printSelection();
    }
}

void TopologyWidget::on_action_Snapshot_Topology_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->snapshotTopology();
    }
}

void TopologyWidget::on_action_Snapshot_View_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->snapshotView();
    }
}

void TopologyWidget::on_action_Snapshot_Selection_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->snapshotSelection();
    }
}

void TopologyWidget::on_action_Toggle_Snapshot_Transparent_Background_toggled(bool checked)
{
    if (TopologyViewArea* area = currentArea()) {
        area->setSnapshotTransparentBackground(checked);
    }
}

} // namespace Qsv
