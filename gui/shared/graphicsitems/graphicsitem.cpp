#include "gui/shared/graphicsitems/graphicsitem.h"

#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/machineentry.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/helpers/netcards.h"
#include "common/helpers/rightslist.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <exception>
#include <memory>

namespace Qsv {

int GraphicsItem::_brightness(const QColor& color)
{
    const double r = color.red(), g = color.green(), b = color.blue();
    return int(std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b));
}

namespace {

// The card addresses of the other machines of `entity`'s topology, upper-case, each
// with its owner ("lab-pc2's eth0").
QVariantHash otherCardAddresses(QsmClient::GenericEntity* entity)
{
    QVariantHash addresses;
    const QHash<qint64, QsmClient::GenericEntity*> entities = entity->topology()->getEntities(false);
    for (QsmClient::GenericEntity* other : entities) {
        auto* machine = other && other != entity ? qobject_cast<QsmClient::MachineEntry*>(other->getEntry()) : nullptr;
        if (!machine)
            continue;
        const QHash<QString, QString> cards =
            Qsm::netcardAddresses(machine->getShortName(), machine->getNetcardMap().values());
        for (auto it = cards.cbegin(); it != cards.cend(); ++it)
            addresses.insert(it.key(), it.value());
    }
    return addresses;
}

// Asks, without waiting, whether the user may edit `entry`, and hands the answer to
// `answered` while `context` lives. Fails closed: no session, no rights list or a failed
// test leaves the dialog read-only.
// How long a failed answer waits for the session to say it was lost with its connection.
constexpr int lossSettleMs = 1000;

// The pointer shows the application busy while it lives (input goes on).
struct BusyPointer
{
    BusyPointer() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// `answered` gets whether the user may edit `entry`, and whether the master answered; the
// pointer shows the wait, which a stalled master makes long.
void askMayUpdateEntry(QsmClient::EntityEntry* entry, QObject* context, std::function<void(bool, bool)> answered)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    if (!acl) {
        answered(false, false);
        return;
    }
    const QString name = entry->getShortName();
    // Goes with the answer (shared by every copy of the callback), or with the request when
    // its receiver goes first.
    auto busy = std::make_shared<std::unique_ptr<BusyPointer>>(std::make_unique<BusyPointer>());
    acl->testRightForObjectAsync(entry->entityEntry(), session->user(), ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY,
                                 context, [answered, name, busy](bool granted, const QString& failure) {
                                     busy->reset();
                                     if (!failure.isEmpty())
                                         qWarning().noquote()
                                             << QStringLiteral("The right to edit %1 could not be tested: %2")
                                                    .arg(name, failure);
                                     answered(granted, failure.isEmpty());
                                 });
}

} // namespace

void GraphicsItem::_showEntryProperties(QsmClient::GenericEntity* entity, QObject* context, QWidget* parent,
                                        bool savedDefines, std::function<void(QsmClient::EntityEntry*)> applied)
{
    QsmClient::EntityEntry* entry = entity ? entity->getEntry() : nullptr;
    if (!entry)
        return;
    QPointer<QsmClient::GenericEntity> watched(entity);
    QPointer<QObject> receiver(context);
    QPointer<QWidget> over(parent);
    // Opens once the right is known: the master may be slow, and input goes on meanwhile.
    const auto open = [watched, receiver, over, savedDefines, applied](bool mayUpdate) {
        QsmClient::EntityEntry* current = watched ? watched->getEntry() : nullptr;
        if (!current || !receiver)
            return; // removed during the wait
        // The copy belongs to this call, not to the item: the item goes with its entity,
        // which may happen while the dialog still shows the copy.
        QObject owner;
        auto* copy = qobject_cast<QsmClient::EntityEntry*>(current->duplicateCatalogItem(&owner));
        if (!copy)
            return;
        QsmClient::GenericEntity* entity = watched.data();
        // A machine's network page refuses an address another card of the topology has.
        if (qobject_cast<QsmClient::MachineEntry*>(copy) && entity->topology())
            copy->setProperty("topologyCardAddresses", otherCardAddresses(entity));
        const bool readOnly = copy->getID() != 0 && !mayUpdate;
        const bool undefined = entity->getStatus() == Qsm::Status::Undefined;
        const bool defined = !undefined || (savedDefines && copy->isSaved());

        EntryPropertiesDialog dialog(copy, nullptr, readOnly, defined);
        auto* handler = new QsvDialogHandler(entity, &dialog, over);
        handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entity->getShortName()));
        connect(&dialog, &EntryPropertiesDialog::entryValidated, receiver.data(), [copy, applied] { applied(copy); });
        dialog.setWindowModality(Qt::ApplicationModal);
        // The dialog is a window of its own (the item may go while it shows): once it
        // closes, the window it was opened over gets the keyboard back where it was, so
        // its keys (Ctrl+S, Alt+Return) work at once whatever window the desktop picks.
        const QPointer<QWidget> focused(QApplication::focusWidget());
        dialog.exec();
        if (over && over->isVisible()) {
            over->window()->activateWindow();
            if (focused && focused->window() == over->window())
                focused->setFocus(Qt::OtherFocusReason);
        }
    };
    if (entry->getID() == 0) {
        open(true);
        return;
    }
    askMayUpdateEntry(entry, context, [open, receiver](bool mayUpdate, bool answered) {
        if (answered) {
            open(mayUpdate);
            return;
        }
        // Unanswered: when the connection went (a stall past the router's bound ends the
        // session with it), the session says so a moment after this failure; its loss box
        // tells it, and a dialog over that would only fail to read the entry. Still standing
        // after that moment, the session shows the entry read-only.
        QsmClient::Session* session = QsmClient::Session::instance();
        if (!session || !session->connected() || !receiver)
            return;
        auto gone = std::make_shared<bool>(false);
        const QMetaObject::Connection watch = QObject::connect(session, &QsmClient::Session::disconnecting,
                                                               receiver.data(), [gone] { *gone = true; });
        QTimer::singleShot(lossSettleMs, receiver.data(), [open, gone, watch] {
            QObject::disconnect(watch);
            const QsmClient::Session* now = QsmClient::Session::instance();
            if (!*gone && now && now->connected())
                open(false);
        });
    });
}

} // namespace Qsv
