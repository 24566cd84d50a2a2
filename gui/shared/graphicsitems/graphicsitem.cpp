#include "gui/shared/graphicsitems/graphicsitem.h"

#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"

#include <QDebug>
#include <QPointer>

#include <cmath>
#include <exception>

namespace Qsv {

int GraphicsItem::_brightness(const QColor& color)
{
    const double r = color.red(), g = color.green(), b = color.blue();
    return int(std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b));
}

namespace {

// Fails closed: no session, no rights list or a failed test leaves the dialog read-only.
bool mayUpdateEntry(QsmClient::EntityEntry* entry)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    if (!acl)
        return false;
    try {
        return acl->testRightForObject(entry->entityEntry(), session->user(),
                                       ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("The right to edit %1 could not be tested: %2")
                                    .arg(entry->getShortName(), QString::fromLocal8Bit(error.what()));
        return false;
    }
}

} // namespace

void GraphicsItem::_showEntryProperties(QsmClient::GenericEntity* entity, QObject* context, QWidget* parent,
                                        bool savedDefines, std::function<void(QsmClient::EntityEntry*)> applied)
{
    QsmClient::EntityEntry* entry = entity ? entity->getEntry() : nullptr;
    if (!entry)
        return;
    // The copy belongs to this call, not to the item: the item goes with its entity,
    // which may happen while the dialog still shows the copy.
    QObject owner;
    auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(&owner));
    if (!copy)
        return;
    // A wire's page names its ends as the topology shows them; the entry keeps the master's
    // "entityId:plug", which goes back unchanged.
    if (auto* wire = qobject_cast<QsmClient::WireEntity*>(entity)) {
        copy->setProperty("shownFromEnd", wire->fromEndText());
        copy->setProperty("shownToEnd", wire->toEndText());
    }
    QPointer<QsmClient::GenericEntity> watched(entity);
    QPointer<QObject> receiver(context);
    QPointer<QWidget> over(parent);
    const bool readOnly = copy->getID() != 0 && !mayUpdateEntry(copy);
    if (!watched || !receiver)
        return; // removed during the wait
    const bool undefined = entity->getStatus() == Qsm::Status::Undefined;
    const bool defined = !undefined || (savedDefines && copy->isSaved());

    EntryPropertiesDialog dialog(copy, nullptr, readOnly, defined);
    auto* handler = new QsvDialogHandler(entity, &dialog, over);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entity->getShortName()));
    connect(&dialog, &EntryPropertiesDialog::entryValidated, context, [copy, applied] { applied(copy); });
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

} // namespace Qsv
