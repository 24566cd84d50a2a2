// The editor area's entity commands on the selection, and deletion.
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entry/topologyentry.h"

#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entities/entity.h"

#include <QMessageBox>
#include <QPointer>
#include <QtDebug>

namespace Qsv {

// Carries out commands on entities, mostly on whatever is selected at the moment of the call: the
// selection is asked for with getSelectedEntities(false), so wires are left out, and each request
// is passed on to the client entity. Where a box, a dialog or an answer has to be waited for, ids
// or QPointers are kept across the wait and objects are looked up again, because the topology, its
// entities and this area can go meanwhile. Deletion also takes the selected wires, before the
// entities. _commitConnections outlives a call and holds the pending confirmation for a domain id.
void TopologyViewArea::defineSelected(const QString& node)
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false))
        entity->define(node);
}

void TopologyViewArea::startSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false))
        entity->start();
}

void TopologyViewArea::shutdownSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        // The stream writes its message when it is destroyed, at the end of the loop body, so the
        // line appears after shutdown() has been called. Quoting is off for the translated text
        // and turned on again for the name.
        QDebug line = qWarning();
        line.noquote().nospace() << tr("shutdown : ");
        line.quote() << entity->getShortName();
        entity->shutdown();
    }
}

void TopologyViewArea::suspendSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        // Suspending is asked of domains only; for another kind of entity the cast gives null and
        // it is passed over without a message.
        if (auto* domain = qobject_cast<QsmClient::DomainEntity*>(entity))
            domain->suspend();
    }
}

void TopologyViewArea::saveSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        if (auto* domain = qobject_cast<QsmClient::DomainEntity*>(entity))
            domain->save();
    }
}

void TopologyViewArea::undefineSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        // Started entities are skipped one by one and do not stop the rest: with one started and
        // two stopped entities selected, the two stopped ones are undefined.
        if (entity->getStatus() != Qsm::Status::Started)
            entity->undefine();
    }
}

void TopologyViewArea::stopSelected()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false))
        entity->stop();
}

void TopologyViewArea::commitImmutableChanges()
{
    for (QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        auto* domain = qobject_cast<QsmClient::DomainEntity*>(entity);
        // The same three conditions make getSelectionStatus set canCommitImmutableChanges, so the
        // two must be changed together.
        if (!domain || domain->getStatus() != Qsm::Status::Started || !domain->isImmutable())
            continue;
        // Taken now because the confirmation may run after the domain has gone; it is the key of
        // the connection and the name of last resort.
        const qint64 id = domain->getId();
        // One confirmation per domain however often it is committed: the first answer
        // shows the box and ends the connection, so later answers show nothing. Other
        // receivers of the signal are left alone.
        // A connection whose domain went reads as invalid.
        if (!_commitConnections.value(id)) {
            // Connected before the commit is sent, so that its answer finds a receiver. An invalid
            // connection left under the same id is replaced by insert.
            _commitConnections.insert(
                id,
                connect(domain, &QsmClient::DomainEntity::immutableChangesCommitted, this,
                        QsmClient::guarded(this, [this, id, guard = QPointer<QsmClient::DomainEntity>(domain)] {
                            // take() removes the entry as the connection ends, so the next commit
                            // of this domain connects anew. Qt holds the functor while it runs, so
                            // the captures stay usable after the disconnect.
                            disconnect(_commitConnections.take(id));
                            const QString name = guard ? guard->getShortName() : QString::number(id);
                            auto* box = new QMessageBox(QMessageBox::Information, tr("Success"),
                                                        tr("The changes to %1 have been committed.").arg(name),
                                                        QMessageBox::Ok, this);
                            // The name is shown as typed, even if it contains something that looks
                            // like markup.
                            box->setTextFormat(Qt::PlainText);
                            box->setAttribute(Qt::WA_DeleteOnClose);
                            // open() returns at once, so no nested loop runs inside the signal;
                            // the box deletes itself when closed.
                            box->open();
                        })));
        }
        // Outside the test above: the commit is sent on each call, even while an earlier
        // confirmation is still awaited.
        domain->commitImmutableChanges();
    }
}

// Works in two steps: the topology is asked for a placement of the undefined selected entities,
// and the entities are defined on their nodes when the answer arrives. The selection may have
// changed by then, so the answer is matched with the captured ids.
void TopologyViewArea::loadBalanceAuto(Qsm::BalancingBehavior behavior)
{
    if (!_topology)
        return;
    QList<qint64> requested;
    for (const QsmClient::GenericEntity* entity : getSelectedEntities(false)) {
        // An entity takes part if it is not yet defined and has at least one node to go to. Of a
        // defined entity, one with no nodes and one with two nodes, only the last is requested.
        if (!entity->isDefined() && !entity->getNodeList().isEmpty())
            requested.append(entity->getId());
    }
    _topology->computeDefineInfos(requested, int(behavior),
                                  QsmClient::guarded(this,
                                                     [this, requested](const QMap<qint64, QString>& placed) {
                                                         // The master may answer for entities nobody asked to place: define only ours.
                                                         const auto entities = getEntities(false);
                                                         // The map goes from entity id to node name. An
                                                         // entity that left while the placement was computed
                                                         // looks up as null and is skipped.
                                                         for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
                                                             QsmClient::GenericEntity* entity = entities.value(it.key());
                                                             if (entity && requested.contains(it.key()))
                                                                 entity->define(it.value());
                                                         }
                                                     }),
                                  QsmClient::guarded(this, [this](const QString& sentence) {
                                      openPlainBox(QMessageBox::Critical, tr("Placement not computed"), sentence, this);
                                  }));
}

void TopologyViewArea::loadBalancerSelected()
{
    if (!_topology)
        return;
    // On the heap: the topology's deletion may take this area, and the dialog with it,
    // while the dialog runs.
    QPointer<LoadBalancerDialog> dialog = new LoadBalancerDialog(getSelectedEntities(false), _topology, this);
    // Ties the dialog to the topology: if the topology is destroyed while the dialog runs, the
    // user is given the message set below, whose name is read now while the entry can still be
    // asked.
    auto* handler = new QsvDialogHandler(_topology.data(), dialog, this);
    const QsmClient::TopologyEntry* entry = _topology->topologyEntry();
    handler->setSourceDestroyedMessage(
        tr("\"%1\" was deleted. Operation aborted.").arg(entry ? entry->getShortName() : QString()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->exec();
    // The pointer is null if the area took the dialog with it, and deleting null does nothing. No
    // member is touched after exec(), since the area itself may be gone.
    delete dialog.data();
}

// ---- Deletion ------------------------------------------------------------------------

void TopologyViewArea::deleteSelected()
{
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    // With false, wires go into the second list alone, so no wire is destroyed twice or counted as
    // an entity.
    getSelectedEntities(entities, wires, false);
    // Ids, not pointers: the question's loop may see the master remove any of them.
    QList<qint64> entityIds;
    QList<qint64> wireIds;
    int started = 0;
    for (const QsmClient::GenericEntity* entity : qAsConst(entities)) {
        entityIds.append(entity->getId());
        if (entity->isStarted())
            ++started;
    }
    for (const QsmClient::WireEntity* wire : qAsConst(wires))
        wireIds.append(wire->getId());
    if (entityIds.isEmpty() && wireIds.isEmpty())
        return;

    // Without a started entity there is no question and deletion follows at once. Wires do not
    // count as started here.
    if (started > 0) {
        const QString text = started == 1
            ? tr("The selected entity is started, are you sure you want to delete it ?")
            : tr("Some selected entities are started, are you sure you want to delete them ?");
        const QPointer<TopologyViewArea> self(this);
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Entity deletion"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // self comes first: if the area went while the question was open, neither _topology nor
        // any other member may be read.
        if (!self || answer != QMessageBox::Yes)
            return;
    }
    if (!_topology)
        return;
    // Read after the question, so an id removed meanwhile gives null and is skipped.
    const auto wireTable = _topology->getWires();
    for (const qint64 id : qAsConst(wireIds)) {
        if (QsmClient::GenericEntity* wire = wireTable.value(id))
            wire->destroy();
    }
    // The entity table is read once the wires have been told to go, so it reflects what their
    // removal left.
    const auto entityTable = _topology->getEntities(false);
    for (const qint64 id : qAsConst(entityIds)) {
        if (QsmClient::GenericEntity* entity = entityTable.value(id))
            entity->destroy();
    }
}

void TopologyViewArea::deleteItemsByIDs(const QList<qint64>& ids)
{
    if (!_topology || ids.isEmpty())
        return;
    const auto table = _topology->getEntities(true);
    // Walks the table and not the ids: an unknown id has no effect and a repeated id destroys its
    // entity once. The table is a local copy, so a removal from the topology does not disturb the
    // iterator. No question is asked here, even for started entities.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (ids.contains(it.key()))
            it.value()->destroy();
    }
}

} // namespace Qsv
