// The workspace's entity actions: their enabled states from the current area's selection,
// the Define menu, the context menu and the handlers that pass each entity command on to
// the current area.
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/diode.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/hybridcard.h"
#include "libqsmclient/entity/switch.h"
#include "libqsmclient/entity/topologygate.h"
#include "libqsmclient/entity/wifiap.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "ui_topologywidget.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QtDebug>

#include <functional>
#include <memory>

namespace Qsv {

// ---- Selection and action states -----------------------------------------------------

namespace {

// Turns a status into the words that fill the %2 marker of the greyed-out reasons, so each text
// has to read well after "is", as in "web1 is paused: ...". Statuses without a case of their own
// fall to the default wording, so a new one still gives a complete sentence.
QString stateInWords(Qsm::Status status)
{
    switch (status) {
    case Qsm::Status::Undefined:
        return TopologyWidget::tr("not defined");
    case Qsm::Status::Stopped:
        return TopologyWidget::tr("stopped");
    case Qsm::Status::Started:
        return TopologyWidget::tr("running");
    case Qsm::Status::Busy:
        return TopologyWidget::tr("busy");
    case Qsm::Status::Paused:
        return TopologyWidget::tr("paused");
    // Suspended reads as "saved" and PmSuspended as "suspended", so the word shown differs from
    // the enumerator. The Pause action is likewise bound to suspendSelected(), which makes it easy
    // to mix the three up.
    case Qsm::Status::Suspended:
        return TopologyWidget::tr("saved");
    case Qsm::Status::PmSuspended:
        return TopologyWidget::tr("suspended");
    default:
        return TopologyWidget::tr("in an unknown state");
    }
}

} // namespace

// Recomputes the state and the greyed-out reason of the selection actions from scratch. It gathers
// the area's status and selected items, rebuilds the Define menu, lists one rule per action and
// then applies the rules in a loop. It keeps no state between calls, so calling it again with the
// same selection is harmless, and the slots below do so whenever a selected entity changes.
void TopologyWidget::_entitySelectionChangedSlot()
{
    // While a rubber band is being drawn the selection can change many times, so the work is
    // skipped and only the fact that something changed is kept in the flag. The actions hold their
    // earlier states until this slot runs again with the band finished.
    if (_rubberBanding) {
        _selectionChangedInBand = true;
        return;
    }
    // Without a shown topology nothing is selected: every selection action goes off, also
    // after the last topology closed or the session ended.
    TopologyViewArea* area = currentArea();
    const SelectionStatus status = area ? area->getSelectionStatus() : SelectionStatus();
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    if (area) {
        // Fills the two lists passed in. They stay empty without an area, and the code below
        // relies on that to tell an empty selection from a single or a multiple one. The signal is
        // not emitted when there is no area.
        area->getSelectedEntities(entities, wires, false);
        Q_EMIT selectionChanged(area->getSelectedEntities(true));
    }
    // This call does more than answer a question: it also reconnects the Define action and
    // rebuilds or drops its menu. It therefore has to run on each pass, even when a lock will keep
    // the action off.
    const bool canDefine = _populateDefineMenu();

    // Several actions work on one entity only, whatever the status allows.
    const bool oneEntity = wires.isEmpty() && entities.size() == 1;
    // Zero unless exactly one entity and no wire is selected, so the rules that test a flag bit
    // are off for any other selection. One machine plus one wire, for example, gives oneEntity
    // false and flags 0.
    const int flags = oneEntity ? entities.first()->getFlags() : 0;
    const QsvMainWindow* window = QsvMainWindow::instance();
    // Without a main window there is no setting to ask, and sharing counts as allowed.
    const bool shareUsb = !window || window->canShareUsb();
    // The master refuses a status change without the right: shown off as well.
    const bool mayChange = !_statusLocked;
    // Stays empty when there is no lock object, in which case the loop below moves on to the next
    // reason.
    const QString changeRefused = _statusLock ? GreyedTip::lockText(_statusLock->lockCause(), _statusLock->lockRight())
                                              : QString();
    const bool labels = area && area->labelsDisplayed();
    // Asks the scene instead of the entity and wire lists, because printing, taking a picture and
    // the delete reason concern whatever graphics item is selected.
    const bool anySelected = area && area->scene() && !area->scene()->selectedItems().isEmpty();
    // Each action: whether it is on and, for when it is not, what to select and why the one
    // selected entity does not fit (from the same rules as the state).
    using Fit = std::function<QString(const QsmClient::GenericEntity*, const QString&, const QString&)>;
    // One row of the table below. The enabled state and the texts explaining its absence sit
    // together, so a change to a condition should be matched in the texts of the same row.
    struct Rule
    {
        // May be null; the loop skips such a row.
        QAction* action;
        bool enabled;
        // True for commands that change an entity's status. For these the lock's reason takes
        // precedence over the others.
        bool changesStatus;
        // Shown alone when nothing is selected, and also appended after a prefix when several
        // items or a wire are selected, so it must be a full sentence.
        QString select;
        // Explains why the one selected entity does not fit. It is called only for a row that is
        // off, so it may assume that the row's condition failed. It is left empty where no such
        // text is needed.
        Fit one;
    };
    // Builds a Fit from a fixed sentence. Only the pointer is captured, so the text must be a
    // string literal; QT_TR_NOOP marks it for extraction and tr() translates it when the reason is
    // needed.
    const auto named = [](const char* text) {
        return [text](const QsmClient::GenericEntity*, const QString& name, const QString& state) {
            const QString words = tr(text);
            // Qt warns when an argument has no place marker, so the state is passed only if the
            // sentence uses it. "%1 keeps no memory dumps." takes the name alone. The two-argument
            // form replaces both markers in one pass, so a name that itself contains "%2" is left
            // intact.
            return words.contains(QLatin1String("%2")) ? words.arg(name, state) : words.arg(name);
        };
    };
    // Gives null for anything that is not a domain, which the rules use as their test for a
    // machine.
    const auto domain = [](const QsmClient::GenericEntity* entity) {
        return qobject_cast<const QsmClient::DomainEntity*>(entity);
    };
    // What an entity that is no machine is, in a sentence.
    const auto kind = [](const QsmClient::GenericEntity* entity) {
        if (qobject_cast<const QsmClient::SwitchEntity*>(entity))
            return tr("a switch");
        if (qobject_cast<const QsmClient::WifiAPEntity*>(entity))
            return tr("a Wi-Fi access point");
        if (qobject_cast<const QsmClient::HybridNetcardEntity*>(entity))
            return tr("a hybrid network card");
        if (qobject_cast<const QsmClient::TopologyGateEntity*>(entity))
            return tr("a topology gate");
        if (qobject_cast<const QsmClient::DiodeEntity*>(entity))
            return tr("a diode");
        return tr("no machine");
    };
    // An entity without an entry counts as having no linked clones.
    const auto linked = [](const QsmClient::GenericEntity* entity) {
        const QsmClient::EntityEntry* entry = entity->getEntry();
        return entry && entry->hasLinkedClones();
    };
    // The lambdas capture locals of this call by reference, so the table must not outlive it; that
    // is why it is rebuilt each time and not kept. Within a lambda the tests run from the most
    // basic obstacle to the least, and the last return covers what remains.
    const Rule rules[] = {
        {ui->action_Define_entity, canDefine && mayChange, true,
         tr("Select an undefined machine to place it on a node."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             // An undefined machine without linked clones passes both tests, which leaves the lack
             // of a node as the reason.
             if (entity->getStatus() != Qsm::Status::Undefined)
                 return tr("%1 is already defined (%2): undefine it first to place it elsewhere.").arg(name, state);
             if (linked(entity))
                 return tr("%1 has linked clones in the catalog: it cannot be defined.").arg(name);
             return tr("No node of the platform can take %1 now.").arg(name);
         }},
        {ui->action_Start_entity, status.canStart && mayChange, true,
         tr("Select a stopped, paused or saved machine to start it."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             // Undefined is tested before the clones because defining comes first: the user is
             // told the next step to take, not a later obstacle.
             if (entity->getStatus() == Qsm::Status::Undefined)
                 return tr("%1 is not defined: define it on a node first (Define).").arg(name);
             if (linked(entity))
                 return tr("%1 has linked clones in the catalog: it cannot be started.").arg(name);
             return tr("%1 is %2: only a stopped, paused or saved machine starts.").arg(name, state);
         }},
        {ui->action_Pause_entity, status.canPause && mayChange, true, tr("Select a running machine to pause it."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             // The kind is tested before the status, since a running switch would otherwise be
             // told that its node does not offer pausing. A switch named sw1 gives "sw1 is a
             // switch: only a machine can be paused."
             if (!domain(entity))
                 return tr("%1 is %2: only a machine can be paused.").arg(name, kind(entity));
             // The row is off although the machine runs, so its state cannot be the obstacle.
             if (entity->getStatus() == Qsm::Status::Started)
                 return tr("%1 cannot be paused: its node does not offer it.").arg(name);
             return tr("%1 is %2: only a running machine can be paused.").arg(name, state);
         }},
        {ui->action_Save_entity, status.canSave && mayChange, true, tr("Select a running machine to save its state."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             if (!domain(entity))
                 return tr("%1 is %2: only the state of a machine can be saved.").arg(name, kind(entity));
             if (entity->getStatus() == Qsm::Status::Started)
                 return tr("The state of %1 cannot be saved: its node does not offer it.").arg(name);
             return tr("%1 is %2: only the state of a running machine can be saved.").arg(name, state);
         }},
        {ui->action_Shutdown_entity, status.canShutdown && mayChange, true,
         tr("Select a running machine to power it off through ACPI."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             // A running entity that still cannot be shut down gets pointed to Force Stop; the
             // others are told their state.
             if (entity->getStatus() == Qsm::Status::Started)
                 return tr("%1 does not answer an ACPI power off: use Force Stop.").arg(name);
             return tr("%1 is %2: only a running machine can be powered off.").arg(name, state);
         }},
        {ui->action_Stop_entity, status.canStop && mayChange, true, tr("Select a running or paused machine to stop it."),
         named(QT_TR_NOOP("%1 is %2: only a running or paused machine can be stopped."))},
        {ui->action_Undefine_entity, status.canUndefine && mayChange, true,
         tr("Select a stopped machine to take it off its node."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             if (entity->getStatus() == Qsm::Status::Undefined)
                 return tr("%1 is not defined: there is nothing to undefine.").arg(name);
             return tr("%1 is %2: stop it first, then undefine it.").arg(name, state);
         }},
        {ui->action_Remote_display, status.canRemoteDisplay, false, tr("Select a running machine to open its console."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             // A missing flag means that no change of state would help, so it is reported ahead of
             // the state. The snapshot rules follow the same order.
             if (!(entity->getFlags() & QsmClient::RemoteDisplayFlag))
                 return tr("%1 has no console.").arg(name);
             return tr("%1 is %2: its console opens while it runs.").arg(name, state);
         }},
        {ui->action_Properties, status.singleItem, false, tr("Select one item to see its properties."), {}},
        {ui->action_Display_Capture_Job, status.canDisplayCaptureJob, false,
         tr("Select one defined machine or switch to see its capture jobs."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             if (entity->getStatus() == Qsm::Status::Undefined)
                 return tr("%1 is not defined: define it to see its capture jobs.").arg(name);
             return tr("%1 is %2: it captures no traffic in that state.").arg(name, state);
         }},
        {ui->action_Custom_Graphic, oneEntity, false, tr("Select one item to give it a graphic of your own."), {}},
        {ui->action_Create_snapshot, oneEntity && status.canCreateSnapshot, false,
         tr("Select one stopped machine to take a snapshot of it."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             if (!(entity->getFlags() & QsmClient::SnapshotFlag))
                 return tr("%1 takes no snapshots.").arg(name);
             return tr("%1 is %2: snapshots are taken while it is defined and stopped.").arg(name, state);
         }},
        {ui->actionSnapshot_manager, oneEntity && status.canCreateSnapshot, false,
         tr("Select one machine to manage its snapshots."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString&) {
             if (!(entity->getFlags() & QsmClient::SnapshotFlag))
                 return tr("%1 takes no snapshots.").arg(name);
             return tr("The snapshots of %1 are managed while it is defined and stopped.").arg(name);
         }},
        {ui->action_Usb_redirection, oneEntity && status.canRedirectUsb && shareUsb, false,
         tr("Select one started machine and open its console to redirect a USB device to it."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString&) {
             // The tests follow the steps the user has to take: turn sharing on, start the
             // machine, open its console. Only when the console is already open is the missing USB
             // channel named as the cause. Without a manager the console counts as not open and
             // the last text is used.
             const RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance();
             if (!shareUsb)
                 return tr("USB sharing is turned off in the settings.");
             if (!status.canRemoteDisplay)
                 return tr("Start %1 and open its console to redirect a USB device to it.").arg(name);
             if (consoles && consoles->isOpen(entity->getId()))
                 return tr("The console of %1 offers no USB channel, so no USB device can be redirected to it.")
                     .arg(name);
             return tr("Open the console of %1 to redirect a USB device to it.").arg(name);
         }},
        {ui->action_display_memory_dump, oneEntity && (flags & QsmClient::MemoryDumpFlag), false,
         tr("Select one machine to see its memory dumps."), named(QT_TR_NOOP("%1 keeps no memory dumps."))},
        {ui->action_display_display_records, oneEntity && (flags & QsmClient::DisplayRecordFlag), false,
         tr("Select one machine to see its display records."), named(QT_TR_NOOP("%1 keeps no display records."))},
        {ui->action_Toggle_Entity_Immutability, status.canToggleImmutability, false,
         tr("Select an undefined virtual machine to switch its immutability."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             if (!domain(entity))
                 return tr("%1 is no virtual machine: only a virtual machine can be immutable.").arg(name);
             return tr("%1 is %2: undefine it to switch its immutability.").arg(name, state);
         }},
        {ui->actionCommit_immutable_changes, status.canCommitImmutableChanges, false,
         tr("Select a running immutable virtual machine to commit its changes."),
         [&](const QsmClient::GenericEntity* entity, const QString& name, const QString& state) {
             const QsmClient::DomainEntity* machine = domain(entity);
             if (!machine)
                 return tr("%1 is no virtual machine: it has no changes to commit.").arg(name);
             // A machine that is not immutable has nothing to commit in any state, so this is
             // settled before the state is mentioned.
             if (!machine->isImmutable())
                 return tr("%1 is not immutable: its changes are kept as they are made.").arg(name);
             return tr("%1 is %2: the changes of an immutable machine are committed while it runs.").arg(name, state);
         }},
        {ui->actionRename_entity, oneEntity && labels, false, tr("Select one item to rename it."),
         [&](const QsmClient::GenericEntity*, const QString& name, const QString&) {
             // With one entity selected, hidden labels are the only thing that can turn this row
             // off, so no test is needed here.
             return tr("Turn the labels on (Toggle entity label) to rename %1 in place.").arg(name);
         }},
        {ui->action_Rights, status.canEditRights, false, tr("Select an item of the catalog to change its rights."),
         named(QT_TR_NOOP("%1 has no catalog entry, so it has no rights of its own."))},
        {ui->action_Print_Selection, anySelected, false, tr("Select the items to print."), {}},
        {ui->action_Snapshot_Selection, anySelected, false, tr("Select the items to take a picture of."), {}},
    };
    // Null for an empty, mixed or multiple selection. The row's own explanation is used only when
    // this is set.
    const QsmClient::GenericEntity* single = entities.size() == 1 && wires.isEmpty() ? entities.first() : nullptr;
    for (const Rule& rule : rules) {
        if (!rule.action)
            continue;
        QString why;
        if (!rule.enabled) {
            // The reasons are tried from the widest to the narrowest, and the order matters. The
            // lock comes first because no selection would help against it. With two stopped
            // machines selected, Pause has no single entity and ends at "Several items are
            // selected: Select a running machine to pause it."; one wire alone reaches the last
            // branch.
            if (rule.changesStatus && !changeRefused.isEmpty())
                why = changeRefused;
            else if (!area)
                why = tr("Open a topology first.");
            else if (entities.isEmpty() && wires.isEmpty())
                why = rule.select;
            else if (single && rule.one)
                why = rule.one(single, single->getShortName(), stateInWords(single->getStatus()));
            else if (entities.size() + wires.size() > 1)
                why = tr("Several items are selected: %1").arg(rule.select);
            else
                why = tr("A wire has no such command: %1").arg(rule.select);
        }
        // For an enabled action the reason passed is an empty string.
        GreyedTip::setEnabled(rule.action, rule.enabled, why);
    }
    // Repeats the condition of the USB row and has to change along with it. The oneEntity test
    // also guarantees that first() has an element to return.
    if (ui->action_Usb_redirection && oneEntity && status.canRedirectUsb && shareUsb)
        ui->action_Usb_redirection->setToolTip(
            tr("Redirect a USB device of this computer to %1").arg(entities.first()->getShortName()));
    if (ui->actionSnapshot_manager)
        ui->actionSnapshot_manager->setToolTip(tr("Open snapshot manager"));
    // The reason is chosen without looking at canDelete, so the last text is also set when
    // deletion turns out to be possible. The enabled state follows separately below.
    if (_deleteAction)
        GreyedTip::setWhy(_deleteAction,
                          !area              ? tr("Open a topology first.")
                              : !anySelected ? tr("Select the items to delete.")
                                             : tr("A busy item cannot be deleted: wait until its change ends."));
    // Through its own type: the wish is kept while the entries' right locks it.
    if (_deleteAction)
        _deleteAction->setEnabled(status.canDelete);
}

// Refreshes the actions only if the entity belongs to the current area's selection, since others
// cannot affect them. A null entity is ignored.
void TopologyWidget::_entityCreatedSlot(QsmClient::GenericEntity* entity)
{
    TopologyViewArea* area = currentArea();
    if (area && entity && area->isEntitySelected(entity->getId()))
        _entitySelectionChangedSlot();
}

// A change matters under the same condition as a creation, so both share one path.
void TopologyWidget::_entityChangedSlot(QsmClient::GenericEntity* entity) { _entityCreatedSlot(entity); }

// The same filter for a signal that carries only an id: the USB row depends on the console of the
// selected machine, which can open or close without the selection changing.
void TopologyWidget::_canRedirectUsbChangedSlot(qint64 id)
{
    TopologyViewArea* area = currentArea();
    if (area && area->isEntitySelected(id))
        _entitySelectionChangedSlot();
}

// Selects the given entities in the current area, replacing what the list says by one of three
// calls according to its length. Without an area the request is dropped and not kept for later.
void TopologyWidget::setEntitySelection(QList<qint64> ids)
{
    TopologyViewArea* area = currentArea();
    if (!area)
        return;
    if (ids.isEmpty()) {
        // An empty list is passed on as id 0.
        area->setSelectedEntity(0);
    } else if (ids.size() == 1) {
        area->setSelectedEntity(ids.first());
        // The view moves only for a single entity; several may lie far apart, so they are selected
        // without centring on any of them.
        area->centerOnEntity(ids.first());
    } else {
        area->setSelectedEntities(ids);
    }
}

// ---- Define menu ---------------------------------------------------------------------

void TopologyWidget::_deleteDefineSubMenu()
{
    QMenu* menu = _defineButton->menu();
    // The button does not own its menu, so it is detached here and deleted explicitly. Detaching
    // first keeps the button from offering a menu that is about to go, and deleteLater() puts the
    // deletion off until control is back in the event loop, in case the menu is still handling a
    // click.
    _defineButton->setMenu(nullptr);
    _defineButton->setPopupMode(QToolButton::MenuButtonPopup);
    if (menu)
        menu->deleteLater();
}

// Drops all receivers of the default action's triggered signal, not just those made in this file's
// menu code. Any other connection to that signal would be lost at the next selection change.
void TopologyWidget::_disconnectDefineAction()
{
    disconnect(_defineButton->defaultAction(), &QAction::triggered, nullptr, nullptr);
}

// Sets up what Define does for the current selection and returns whether it can be defined at all.
// There are three outcomes: nothing to define, so no menu; a single node, where the action places
// directly; or a menu of nodes and balancing behaviours. It runs on selection changes and again
// before the context menu opens.
bool TopologyWidget::_populateDefineMenu()
{
    // Has to precede the connections made below. Without it each rebuild would add one more, and a
    // single click would place the selection several times.
    _disconnectDefineAction();
    TopologyViewArea* area = currentArea();
    if (!area) {
        _deleteDefineSubMenu();
        return false;
    }
    const QMap<QString, QPair<bool, bool>> nodeMap = area->getSelectionStatus().nodeMap;
    bool definable = false;
    QStringList validNodes;
    for (auto it = nodeMap.cbegin(); it != nodeMap.cend(); ++it) {
        // The first value says that the selection can be defined, the second that this node may be
        // listed. With n1 (true, true), n2 (true, false) and n3 (false, false), definable becomes
        // true and validNodes holds n1 only.
        if (it->first) {
            definable = true;
            if (it->second)
                validNodes << it.key();
        }
    }
    if (!definable) {
        _deleteDefineSubMenu();
        return false;
    }
    QAction* defineAction = _defineButton->defaultAction();
    // Counts the nodes in the map, not those in validNodes: two nodes of which one is valid still
    // lead to a menu.
    if (nodeMap.size() == 1) {
        // One node: the Define action places the selection there, no menu.
        _deleteDefineSubMenu();
        const QString node = nodeMap.firstKey();
        // The node name is captured by value because the local is gone by the time of the click.
        connect(defineAction, &QAction::triggered, this, [this, node] { _defineMappingTriggered(node); });
        return true;
    }
    QMenu* menu = _defineButton->menu();
    // An existing menu is reused. clear() also deletes the old entries, as the menu is their
    // parent, and their connections go with them.
    if (menu)
        menu->clear();
    else
        menu = new QMenu(defineAction->text(), this);
    const QsmClient::Session* session = QsmClient::Session::instance();
    const QsmClient::PlatformMonitor* monitor = session ? session->platformMonitor() : nullptr;
    for (const QString& node : qAsConst(validNodes)) {
        // The short name is only for display. Without a session, monitor or node information the
        // key is shown instead, and in both cases the key is what gets passed to the handler.
        const QsmClient::NodeInformation* info = monitor ? monitor->getNodeInformation(node) : nullptr;
        auto* entry = new QAction(info ? info->getShortName() : node, menu);
        entry->setEnabled(true);
        menu->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, node] { _defineMappingTriggered(node); });
    }
    QAction* firstBehaviour = nullptr;
    if (const QsmClient::Topology* topology = area->topology()) {
        const QMap<int, Qsm::BalancingBehaviorInfo>& behaviours = topology->getMapBehavior();
        for (auto it = behaviours.cbegin(); it != behaviours.cend(); ++it) {
            auto* entry = new QAction(Resources::getIcon(ICON_LOAD_BALANCING), it->name, menu);
            if (!firstBehaviour) {
                // The map is walked in key order, so the behaviour with the lowest key becomes the
                // default.
                firstBehaviour = entry;
                entry->setShortcut(QKeySequence(Qt::Key_F4));
                // Limits F4 to the moment when a widget holding the entry has focus, so that the
                // key appears beside the entry without being claimed for the whole window.
                entry->setShortcutContext(Qt::WidgetShortcut);
            }
            menu->addAction(entry);
            // The key is captured, not the behaviour, so the handler looks the behaviour up again
            // when the entry is clicked.
            const int key = it.key();
            connect(entry, &QAction::triggered, this, [this, key] { _defineBehaviorMappingTriggered(key); });
        }
    }
    // The Define action itself runs the first behaviour, else the first node.
    QAction* first = firstBehaviour ? firstBehaviour : menu->actions().value(0);
    // The entry is the receiver, so this link ends by itself when the entry is deleted. It is
    // null, and nothing is connected, if the menu has no entries. Without behaviours the default
    // is the first valid node in name order, as the map is sorted by key.
    if (first)
        connect(defineAction, &QAction::triggered, first, &QAction::trigger);
    _defineButton->setPopupMode(QToolButton::MenuButtonPopup);
    _defineButton->setMenu(menu);
    return true;
}

void TopologyWidget::_defineMappingTriggered(const QString& nodeName)
{
    if (TopologyViewArea* area = currentArea())
        area->defineSelected(nodeName);
}

void TopologyWidget::_defineBehaviorMappingTriggered(int idx)
{
    TopologyViewArea* area = currentArea();
    if (!area || !area->topology())
        return;
    // value() returns a default-constructed entry if the key has left the map since the menu was
    // built.
    const Qsm::BalancingBehaviorInfo info = area->topology()->getMapBehavior().value(idx);
    area->loadBalanceAuto(info.behavior);
}

// ---- Context menu --------------------------------------------------------------------

void TopologyWidget::contextMenuRequestedSlot(QPointF screenPos)
{
    TopologyViewArea* area = currentArea();
    if (!area)
        return;
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    area->getSelectedEntities(entities, wires, false);
    // Rebuilds the Define menu before it is inserted, so that its nodes and behaviours are
    // current. The enabled states are not recomputed here; they remain as the last selection
    // update left them.
    _populateDefineMenu();
    // These flags decide which entries appear at all. An entry that appears but does not apply at
    // the moment is greyed by its action's own state.
    const int flags = area->getCapabilitiesFlags();

    QMenu menu(this);
    // The button has a menu only when there is a choice to offer. With a single node, or nothing
    // to define, the plain action is added instead.
    if (QMenu* defineMenu = _defineButton->menu()) {
        // addMenu() does not take ownership, so the button's menu outlives this local one. Its
        // menu action is separate from the Define action, hence the state copied below.
        menu.addMenu(defineMenu);
        // Off with the Define action: the status right may lock it.
        defineMenu->menuAction()->setEnabled(ui->action_Define_entity->isEnabled());
    } else
        menu.addAction(ui->action_Define_entity);
    menu.addAction(ui->action_Start_entity);
    menu.addAction(ui->action_Pause_entity);
    menu.addAction(ui->action_Save_entity);
    if (flags & QsmClient::AcpiShutdownFlag)
        menu.addAction(ui->action_Shutdown_entity);
    menu.addAction(ui->action_Stop_entity);
    menu.addAction(ui->action_Undefine_entity);
    if (flags & QsmClient::CaptureFlag)
        menu.addAction(ui->action_Display_Capture_Job);
    if (flags & QsmClient::RemoteDisplayFlag) {
        menu.addAction(ui->action_Remote_display);
        menu.addAction(ui->action_Usb_redirection);
    }
    if (flags & QsmClient::SnapshotFlag) {
        menu.addAction(ui->action_Create_snapshot);
        menu.addAction(ui->actionSnapshot_manager);
    }
    if (flags & QsmClient::MemoryDumpFlag)
        menu.addAction(ui->action_display_memory_dump);
    if (flags & QsmClient::DisplayRecordFlag)
        menu.addAction(ui->action_display_display_records);
    menu.addSeparator();
    if (!wires.isEmpty())
        menu.addAction(ui->action_Change_wire_color);
    if (!entities.isEmpty())
        menu.addAction(ui->action_Change_label_color);
    // The actions every selected item offers; they live as long as the menu.
    for (EntityActionDispatcher* dispatcher : area->getSelectionCustomActions(false)) {
        // Tells the dispatcher whether Stop is currently enabled. A null result means there is
        // nothing to add, and the dispatcher is then disposed of here.
        QAction* action = dispatcher->action(ui->action_Stop_entity->isEnabled());
        if (!action) {
            dispatcher->deleteLater();
            continue;
        }
        // Makes the local menu the owner, so the action is deleted when this method returns.
        action->setParent(&menu);
        menu.addAction(action);
    }
    menu.addSeparator();
    menu.addAction(_deleteAction);
    menu.addSeparator();

    // The label policy of the selected entities: checked only when they all share one.
    _labelPolicyMenu->setEnabled(false);
    // The policy menu is a member that survives from one opening to the next, so the marks from
    // the previous selection must be cleared first.
    for (QAction* action : qAsConst(_labelPolicyActions))
        action->setChecked(false);
    QList<std::shared_ptr<Qsm::EntityLayout>> layouts;
    for (QsmClient::GenericEntity* entity : qAsConst(entities)) {
        // Entities that are not of this type, or that have no layout, have no label policy. They
        // are left out and do not prevent the rest from sharing one.
        auto* placed = qobject_cast<QsmClient::Entity*>(entity);
        if (placed && placed->getLayout())
            layouts.append(placed->getLayout());
    }
    if (!layouts.isEmpty()) {
        _labelPolicyMenu->setEnabled(true);
        const Qsm::LabelPolicy policy = layouts.first()->labelPolicy;
        // Compares each layout with the first. Policies 0, 0 and 2 give false and no mark is set;
        // 1 and 1 give true and the action for 1 is checked. A policy without an action yields
        // null and is skipped.
        bool same = true;
        for (const auto& layout : qAsConst(layouts))
            same = same && layout->labelPolicy == policy;
        if (QAction* action = same ? _labelPolicyActions.value(static_cast<int>(policy)) : nullptr)
            action->setChecked(true);
        // The colour mark follows the first selected entity alone, even if others differ. That
        // entity may be one without a layout, so both the cast and the layout are tested.
        auto* first = qobject_cast<QsmClient::Entity*>(entities.first());
        const auto firstLayout = first ? first->getLayout() : nullptr;
        ui->action_Apply_custom_color->setChecked(firstLayout && firstLayout->applyCustomColor);
    }
    menu.addMenu(_labelPolicyMenu);
    if (wires.isEmpty())
        menu.addAction(ui->action_Custom_Graphic);
    menu.addAction(ui->actionRename_entity);
    menu.addAction(ui->action_Rights);
    menu.addAction(ui->action_Properties);

    // Blocks until the menu closes, which keeps the local menu and the actions it owns alive for
    // as long as they are shown.
    menu.exec(screenPos.toPoint());
}

// ---- Commands ------------------------------------------------------------------------

void TopologyWidget::on_action_Start_entity_triggered()
{
    // The area is looked up at the moment of the click, so the command goes to the topology shown
    // then, and without one nothing happens. The handlers that follow work the same way. They do
    // not test the selection or the rights themselves; that is left to the action states and the
    // area.
    if (TopologyViewArea* area = currentArea())
        area->startSelected();
}

void TopologyWidget::on_action_Pause_entity_triggered()
{
    // Pause maps to the area's suspend command, while Save has its own command below.
    if (TopologyViewArea* area = currentArea())
        area->suspendSelected();
}

void TopologyWidget::on_action_Stop_entity_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->stopSelected();
}

void TopologyWidget::on_action_Save_entity_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->saveSelected();
}

void TopologyWidget::on_action_Shutdown_entity_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->shutdownSelected();
}

void TopologyWidget::on_action_Undefine_entity_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->undefineSelected();
}

void TopologyWidget::on_action_Remote_display_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->remoteDisplaySelected();
}

void TopologyWidget::on_actionSnapshot_manager_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displaySnapshotManager();
}

void TopologyWidget::on_action_Create_snapshot_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->createSnapshot();
}

void TopologyWidget::on_action_display_memory_dump_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayMemoryDumpDialog();
}

void TopologyWidget::on_action_display_display_records_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayDisplayRecordsDialog();
}

void TopologyWidget::on_action_Rights_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayRightsAccessDialog();
}

void TopologyWidget::on_action_Usb_redirection_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayUsbManager();
}

void TopologyWidget::on_action_Display_Capture_Job_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayCaptureJob();
}

void TopologyWidget::on_action_Properties_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->displayPropertiesSelected();
}

// Label policies by value: default, always shown, always hidden.
void TopologyWidget::on_action_Force_to_Default_triggered()
{
    // The number is cast straight to the enumeration, so these handlers depend on its values:
    // renumbering it would silently change what each action does. The context menu uses the same
    // numbers to find the action to check.
    if (TopologyViewArea* area = currentArea())
        area->triggerForceDisplayLabel(static_cast<Qsm::LabelPolicy>(0));
}

void TopologyWidget::on_action_Force_to_Show_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->triggerForceDisplayLabel(static_cast<Qsm::LabelPolicy>(1));
}

void TopologyWidget::on_action_Force_to_Hide_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->triggerForceDisplayLabel(static_cast<Qsm::LabelPolicy>(2));
}

void TopologyWidget::on_action_Select_all_triggered()
{
    if (TopologyViewArea* area = currentArea())
        area->selectAll();
}

void TopologyWidget::onDeleteActionTriggered()
{
    if (TopologyViewArea* area = currentArea())
        area->deleteSelected();
}

// Flips the immutability of each selected machine on its own, so a mixed selection comes out
// swapped and not uniform. Entities that do not qualify are passed over without a message.
void TopologyWidget::on_action_Toggle_Entity_Immutability_triggered()
{
    for (QsmClient::GenericEntity* entity : getCurrentEntitiesSelected(false)) {
        auto* entry = qobject_cast<QsmClient::DomainEntry*>(entity->getEntry());
        // Tests each entity here and does not rely on the action's state, since one selection may
        // hold both suitable and unsuitable entities. A missing or different kind of entry makes
        // the cast null and is skipped as well.
        if (entity->getStatus() != Qsm::Status::Undefined || !entry)
            continue;
        const QString type = entry->getType();
        if (type != QStringLiteral("qemu") && type != QStringLiteral("kvm"))
            continue;
        // The change goes on a copy: the entity's entry stays the master's until the
        // master answers with the new one, so a refusal leaves nothing out of step.
        std::unique_ptr<QsmClient::DomainEntry> copy(
            qobject_cast<QsmClient::DomainEntry*>(entry->duplicateCatalogItem(nullptr)));
        if (!copy)
            continue;
        // The new value is the opposite of the one in the untouched original. The copy is deleted
        // at the end of this iteration, so the pointer handed to updateEntry() is valid only until
        // then.
        copy->domainEntry()->immutable = !entry->getImmutable();
        entity->updateEntry(copy.get());
    }
}

void TopologyWidget::on_actionCommit_immutable_changes_triggered()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Commit immutable changes"),
        tr("Are you sure you want to commit these changes ? This operation can't be undone.<br><b "
           "style=\"color:red\">Make sure that the changes you want committed are properly synchronised to "
           "storage.</b>"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Anything but an explicit Yes cancels, including closing the dialog.
    if (answer != QMessageBox::Yes)
        return;
    // Looked up after the dialog and not before: the dialog runs its own event loop, during which
    // the current topology may change or close.
    if (TopologyViewArea* area = currentArea())
        area->commitImmutableChanges();
}

// Holds the same conditions as the rename row in the selection slot: labels shown, exactly one
// entity and no wire. The two have to be kept in step.
bool TopologyWidget::_canRename() const
{
    TopologyViewArea* area = currentArea();
    if (!area || !area->labelsDisplayed())
        return false;
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    area->getSelectedEntities(entities, wires, false);
    return wires.isEmpty() && entities.size() == 1;
}

void TopologyWidget::on_actionRename_entity_triggered()
{
    TopologyViewArea* area = currentArea();
    // The name being edited would not be seen.
    if (!area || !area->scene() || !area->labelsDisplayed())
        return;
    // Walks a copy of the selection, so starting an edit may alter the selection without
    // disturbing the loop. The handler does not limit itself to one item; that comes from the
    // action being enabled only for a single entity.
    for (QGraphicsItem* item : area->scene()->selectedItems()) {
        // Graphics items that are not entities, such as wires, give null and are skipped.
        if (auto* entity = dynamic_cast<EntityGraphics*>(item))
            entity->startEditShortname();
    }
}

} // namespace Qsv
