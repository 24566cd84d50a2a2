// Saving and closing the workspace's topologies: the save request and its report, the
// question before a modified topology closes, closing all with the save-all list, and
// save-as. Modal boxes run nested loops: areas and the workspace are looked up again
// after each one.
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologysavealldialog/topologysavealldialog.h"
#include "gui/shared/widgets/topologysavedialog/topologysavedialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "rimefold/failuretext.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

namespace Qsv {

namespace {

// Saving and closing meet in three steps that build on each other: one sends a save and hands its
// outcome to a completion, one closes an area once that save succeeds, and one decides whether to
// ask before closing. The close and unload actions go through the last of these and pass on
// whatever must follow the close, such as the unload. Areas are found by topology UUID in the hash
// the methods share, and code that resumes after a dialog or a reply goes back to that hash rather
// than trusting an older pointer. The boolean results tell whether a close was carried out or its
// save handed over, not whether the save succeeded.
QsmClient::TopologyManager* topologyManager()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->topologyManager() : nullptr;
}

// The name is read now, while the topology still exists, because the message is meant for after
// its destruction. Without a topology or an entry the quotes are simply left empty.
QString deletedMessage(QsmClient::Topology* topology)
{
    const QString name = topology && topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    return TopologyWidget::tr("\"%1\" was deleted. Operation aborted.").arg(name);
}

QsvDialogHandler* guardDialog(QsmClient::Topology* topology, QDialog* dialog, QWidget* parent)
{
    auto* handler = new QsvDialogHandler(topology, dialog, parent);
    handler->setSourceDestroyedMessage(deletedMessage(topology));
    return handler;
}

} // namespace

// Returns true on each path, so the outcome reaches the caller through the completion alone. With
// a null topology the completion is never called; without a manager it is called with a failure
// before this method returns, so callers must cope with both.
bool TopologyWidget::_saveTopology(QsmClient::Topology* topology, SaveCompletion completion)
{
    if (!topology) {
        return true;
    }
    const QString name = topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    const QUuid uuid = topology->getUuid();
    // A topology without an open area can still be saved: it goes out with an empty preview.
    TopologyViewArea* area = _topologyAreas.value(uuid);
    const QByteArray preview = area ? area->createPreviewSnapshot() : QByteArray();
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessStarted(tr("Saving session %1").arg(name),
                                     tr("Please wait while saving session %1.").arg(name));
    }
    // The answer may come after the workspace is gone.
    QPointer<TopologyWidget> self(this);
    // Because this wrapper drops the completion once the workspace is gone, the completions passed
    // in may capture a plain this.
    auto report = [self, completion](const QUuid& saved, bool success, const QString& message) {
        if (self && completion) {
            completion(saved, success, message);
        }
    };
    QsmClient::TopologyManager* manager = topologyManager();
    if (!manager) {
        report(uuid, false, tr("Not connected"));
        return true;
    }
    manager->saveTopology(
        topology, [report](QUuid saved, bool success, QString message) { report(saved, success, message); }, preview);
    return true;
}

// Shared end of the save requests. Only a failure is shown to the user; whether anything closes
// afterwards is decided by the caller's completion.
void TopologyWidget::_handleSaveResult(const QUuid& uuid, bool success, const QString& message)
{
    if (success) {
        if (QsvMainWindow* window = QsvMainWindow::instance()) {
            window->remoteProcessEnded();
        }
        return;
    }
    // By the name the user knows it by; the UUID only when the topology is gone meanwhile.
    const TopologyViewArea* area = _topologyAreas.value(uuid);
    const QsmClient::Topology* topology = area ? area->topology() : nullptr;
    const QString name = topology && topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    const QString what = name.isEmpty()
        ? tr("Could not save topology with UUID \"%1\"").arg(uuid.toString(QUuid::WithoutBraces))
        : tr("Could not save topology \"%1\"").arg(name);
    const QString why = message.isEmpty() ? tr("the master refused it.") : message;
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a topology named "a%2" would have its own "%2" replaced by the reason.
    const QString text = tr("%1: %2\nIts changes stay open here, unsaved.").arg(what, Rimefold::endedSentence(why));
    // The one failure form: the box's sentence is the Logs line too.
    qCritical().noquote() << text;
    // From the master's reply: no nested loop; the failure follows once the box is closed.
    QMessageBox* box = openPlainBox(QMessageBox::Warning, tr("Topology not saved"), text, this);
    connect(box, &QDialog::finished, this, &TopologyWidget::topologySaveFailed);
}

// False means there was no area to save. True means the save was handed over; the close and the
// follow-up run later, from the completion, and only on success, so a refused save leaves the area
// and its changes open.
bool TopologyWidget::_saveAndCloseTopology(TopologyViewArea* area, std::function<void(const QUuid&)> then)
{
    if (!area) {
        return false;
    }
    return _saveTopology(area->topology(), [this, then](const QUuid& uuid, bool success, QString message) {
        // Watches the workspace across the result handling, so that the hash is read afterwards
        // only if the workspace still exists.
        QPointer<TopologyWidget> self(this);
        _handleSaveResult(uuid, success, message);
        // A topology the master unloaded meanwhile has no area left: nothing to close.
        if (!self || !success || !_topologyAreas.contains(uuid)) {
            return;
        }
        _closeAndForget(uuid);
        if (then) {
            then(uuid);
        }
    });
}

// The area goes first, then the manager is told. Without a session only the second half is
// skipped, so an area can still be closed after the connection is lost.
void TopologyWidget::_closeAndForget(const QUuid& uuid)
{
    _destroyTopology(uuid);
    if (QsmClient::TopologyManager* manager = topologyManager()) {
        manager->closeTopologyByUUID(uuid);
    }
}

// A null area counts as already closed and gives true, without running the follow-up. False means
// that the user did not agree to close or that the workspace went away. After Save, true comes
// back while the area is still open, and the follow-up waits for the save to succeed.
bool TopologyWidget::_closeTopology(TopologyViewArea* area, bool forceClose, std::function<void(const QUuid&)> then)
{
    if (!area) {
        return true;
    }
    // Kept by value: the follow-up needs the UUID after the area has been destroyed.
    const QUuid uuid = _topologyAreas.key(area);
    QsmClient::Topology* topology = area->topology();
    auto close = [this, uuid, then] {
        _closeAndForget(uuid);
        if (then) {
            then(uuid);
        }
        return true;
    };
    // A forced close drops unsaved changes without a question.
    if (forceClose || !topology || !topology->isModified()) {
        return close();
    }

    const QString name = topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    QPointer<TopologyWidget> self(this);
    // The box is a child of the workspace and may be destroyed with it during exec; the pointer is
    // then null and the delete below does nothing.
    QPointer<QMessageBox> box = new QMessageBox(this);
    guardDialog(topology, box, this);
    box->setWindowTitle(tr("Changes might be lost..."));
    // Another user may have chosen the name.
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("The topology '%1' has been modified.").arg(name));
    box->setInformativeText(tr("Do you want to save your changes?"));
    box->setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Save);
    box->setWindowModality(Qt::ApplicationModal);
    const int answer = box->exec();
    delete box;
    // The workspace is tested before any member is touched. Any answer but Save or Discard, Escape
    // included, counts as Cancel.
    if (!self || (answer != QMessageBox::Save && answer != QMessageBox::Discard)) {
        return false;
    }
    // Closed meanwhile (the master unloaded it): nothing is left to save or close.
    if (_topologyAreas.value(uuid) != area) {
        return true;
    }
    if (answer == QMessageBox::Save) {
        return _saveAndCloseTopology(area, then);
    }
    return close();
}

// A null UUID stands for the current topology. One that matches no open area gives true, since
// there is nothing to close.
bool TopologyWidget::closeTopologySlot(const QUuid& topologyUUID, bool forceClose)
{
    return _closeTopology(_topologyAreas.value(topologyUUID.isNull() ? _currentTopologyUUID : topologyUUID), forceClose);
}

// Works in two passes: unmodified topologies close at once, then the modified ones are offered in
// one list. With A unmodified, B modified and C excluded, A closes, C is left alone and the list
// shows only B. Cancelling the list returns false but does not bring A back.
bool TopologyWidget::closeAllTopologiesSlot(QUuid excludedTopologyUUID)
{
    qDebug() << "TopologyWidget::closeAllTopologiesSlot()";
    QHash<QUuid, TopologyViewArea*> areaHash = _topologyAreas;
    bool result = true;
    // The keys and the areas are both copies, so closing a topology inside the loop cannot disturb
    // the iteration.
    for (const QUuid& uuid : _topologyAreas.keys()) {
        TopologyViewArea* area = areaHash.value(uuid);
        QsmClient::Topology* topology = area ? area->topology() : nullptr;
        if (uuid == excludedTopologyUUID) {
            areaHash.remove(uuid);
        } else if (!topology || !topology->isModified()) {
            // The close stands before "&& result" so that it still runs after an earlier one has
            // returned false; the other way round, the remaining topologies would be skipped.
            result = _closeTopology(area, false) && result;
            areaHash.remove(uuid);
        }
    }

    if (!areaHash.isEmpty()) {
        QPointer<TopologyWidget> self(this);
        QPointer<TopologySaveAllDialog> saveDialog = new TopologySaveAllDialog(areaHash, this);
        QList<QPointer<QsvDialogHandler>> topologyHandlerList;
        for (TopologyViewArea* area : qAsConst(areaHash)) {
            topologyHandlerList << guardDialog(area->topology(), saveDialog, this);
        }
        saveDialog->setWindowModality(Qt::ApplicationModal);
        const int answer = saveDialog->exec();
        // Read before the dialog is deleted. If the dialog went away during exec, the list is
        // empty.
        const QList<QUuid> uuidToSave = saveDialog ? saveDialog->getTopologyUUIDToSave() : QList<QUuid>();
        for (const QPointer<QsvDialogHandler>& handler : qAsConst(topologyHandlerList)) {
            delete handler.data();
        }
        delete saveDialog;
        if (!self) {
            return false;
        }
        if (answer != QDialog::Accepted) {
            qDebug() << "TopologyWidget::closeAllTopologiesSlot() end false";
            return false;
        }
        for (auto it = areaHash.cbegin(); it != areaHash.cend(); ++it) {
            TopologyViewArea* area = it.value();
            // Closed while the list was open (the master unloaded it).
            if (_topologyAreas.value(it.key()) != area) {
                continue;
            }
            QsmClient::TopologyEntry* entry = area->topologyEntry();
            // The dialog reports the UUIDs of entries, while the hash is keyed by the topology's
            // UUID, hence the lookup through the entry. An area that is not in the list, or has no
            // entry, closes without saving: the accepted list is the user's consent to that.
            if (entry && uuidToSave.contains(entry->getUUID())) {
                result = _saveAndCloseTopology(area) && result;
            } else {
                _closeAndForget(it.key());
            }
        }
    }
    qDebug() << "TopologyWidget::closeAllTopologiesSlot() end";
    return result;
}

// The unload is passed on as the follow-up of the close, so cancelling the question prevents both.
bool TopologyWidget::closeAndUnloadTopologySlot()
{
    TopologyViewArea* area = currentArea();
    if (!area) {
        return true;
    }
    // After Save the unload waits for the save: sent earlier, the master could unload the
    // topology before saving it, and the changes would be lost.
    return _closeTopology(area, false, [](const QUuid& uuid) {
        if (QsmClient::TopologyManager* manager = topologyManager()) {
            manager->unloadTopologyByUUID(uuid);
        }
    });
}

void TopologyWidget::on_action_Close_And_Unload_topology_triggered()
{
    TopologyViewArea* area = currentArea();
    QsmClient::Topology* topology = area ? area->topology() : nullptr;
    if (!topology) {
        closeAndUnloadTopologySlot();
        if (_topologyAreas.isEmpty()) {
            _displayTopologyManagerLater();
        }
        return;
    }
    // The master stops and undefines what runs in it: the user is asked first. Known at
    // once for a topology whose content is here, else read from the master.
    const QUuid uuid = _topologyAreas.key(area);
    QPointer<TopologyWidget> self(this);
    // The answer may arrive after the workspace is gone or the topology has closed, so only the
    // UUID travels with it, beside a guarded pointer.
    topology->readDefinedEntities([self, uuid](const QStringList& names, const QString& failure) {
        if (self) {
            self->_unloadAfterAsking(uuid, names, failure);
        }
    });
}

void TopologyWidget::_unloadAfterAsking(const QUuid& uuid, const QStringList& defined, const QString& failure)
{
    TopologyViewArea* area = _topologyAreas.value(uuid);
    QsmClient::Topology* topology = area ? area->topology() : nullptr;
    if (!topology) {
        return;
    }
    // The box below does not block, so the area is looked up again when the user accepts, not when
    // the question is put.
    auto unload = [this, uuid] {
        TopologyViewArea* shown = _topologyAreas.value(uuid);
        if (!shown) {
            return;
        }
        // Not forced: a modified topology still brings up its own save question after this one.
        _closeTopology(shown, false, [](const QUuid& closed) {
            if (QsmClient::TopologyManager* manager = topologyManager()) {
                manager->unloadTopologyByUUID(closed);
            }
        });
        if (_topologyAreas.isEmpty()) {
            _displayTopologyManagerLater();
        }
    };
    // The names are joined into one element: "vm1" and "vm2" are passed as the single string "vm1,
    // vm2". An empty list stays empty, and if no sentence comes back the unload goes ahead without
    // this question.
    const QString stops = unloadStopsSentence(
        defined.isEmpty() ? QStringList() : QStringList{defined.join(QStringLiteral(", "))}, failure);
    if (stops.isEmpty()) {
        unload();
        return;
    }
    const QString name = topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    // Opened without a nested loop (the list may come with the master's reply), modal to
    // the window.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Unload Topology"),
                                tr("Do you want to close and unload the topology '%1'?").arg(name),
                                QMessageBox::NoButton, this);
    guardDialog(topology, box, this);
    // Names come from other users.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(stops);
    QPushButton* accept = box->addButton(tr("Unload"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so neither Enter on the fresh box nor
    // Escape can unload anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QPushButton> chosen = accept;
    // With the workspace as context, the connection ends with it and the captured this is not used
    // afterwards.
    connect(box, &QDialog::finished, this, [box, chosen, unload] {
        if (chosen && box->clickedButton() == chosen) {
            unload();
        }
    });
    box->open();
}

// Saves without closing: the completion only reports the result, and the area stays open either
// way.
void TopologyWidget::on_action_Save_topology_triggered()
{
    TopologyViewArea* area = currentArea();
    if (!area) {
        qCritical().noquote() << tr("Unable to retrieve topology area.");
        return;
    }
    _saveTopology(area->topology(), [this](const QUuid& uuid, bool success, QString message) {
        _handleSaveResult(uuid, success, message);
    });
}

// The dialog works on a duplicate, so the open topology's own entry is not what it edits. Null
// comes back when there is no topology, no entry or no usable duplicate, and no dialog is shown
// then.
QsmClient::TopologyEntry* TopologyWidget::_displaySaveDialog(QsmClient::Topology* topology)
{
    if (!topology || !topology->topologyEntry()) {
        return nullptr;
    }
    auto* copy = qobject_cast<QsmClient::TopologyEntry*>(topology->topologyEntry()->duplicateCatalogItem(this));
    if (!copy) {
        return nullptr;
    }
    QPointer<TopologySaveDialog> popup = new TopologySaveDialog(copy, this);
    guardDialog(topology, popup, this);
    popup->setWindowModality(Qt::ApplicationModal);
    popup->exec();
    delete popup;
    return copy;
}

} // namespace Qsv
