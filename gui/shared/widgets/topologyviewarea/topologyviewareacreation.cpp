// Entities created from catalog entries dropped on the view: the template question, the
// lock check, the layout at the drop point, then an ordinary creation or a clone whose
// job the scene follows.

#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/wireplugselector/wireplugselector.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topologylink.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtDebug>

namespace Qsv {

namespace {

QsmClient::EntityEntry* creationEntryById(qint64 entryId)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    return catalog ? catalog->entityEntryById(entryId) : nullptr;
}

// Why a locked entry cannot be used now, and what to do, in the words of its lock.
QString lockedEntryText(QsmClient::EntityEntry* entry)
{
    const QString name = entry->getShortName();
    switch (entry->lockType()) {
    case Qsm::LockType::InUse:
        return TopologyViewArea::tr("\"%1\" is in use by an entity made from it, so it can be neither cloned nor "
                                    "placed again now. Remove that entity or unload its topology, then drop it again.")
            .arg(name);
    case Qsm::LockType::Cloning:
        return TopologyViewArea::tr("\"%1\" is being cloned. Wait until the clone is made, then drop it again.")
            .arg(name);
    case Qsm::LockType::Exporting:
        return TopologyViewArea::tr("\"%1\" is being exported. Wait until the export ends, then drop it again.")
            .arg(name);
    case Qsm::LockType::Creating:
        return TopologyViewArea::tr("\"%1\" is still being created. Wait until it is ready, then drop it again.")
            .arg(name);
    case Qsm::LockType::Moving:
        return TopologyViewArea::tr("\"%1\" is being moved. Wait until the move ends, then drop it again.").arg(name);
    default:
        return TopologyViewArea::tr("\"%1\" is locked by the platform. Wait until it is released, then drop it "
                                    "again.")
            .arg(name);
    }
}

} // namespace

void TopologyViewArea::_requestEntitySlot(qlonglong entryID, QPoint scenePosition)
{
    QsmClient::EntityEntry* entry = creationEntryById(entryID);
    if (!entry) {
        qCritical().noquote() << tr("Entity with entry ID %1 not found in the catalog").arg(entryID);
        return;
    }
    // A locked entry can be neither cloned nor used: asking first would offer a choice that
    // then fails, so the user is told why at once.
    if (entry->isLocked()) {
        _refuseLockedEntry(entry);
        return;
    }
    // A wire template has no point to clone at: it is used as it is.
    const bool isWire = qobject_cast<QsmClient::WireEntry*>(entry) != nullptr;
    bool clone = false;
    if (!isWire && entry->getTemplate() && entry->hasResources()) {
        // On the heap: the area (its parent) may go while the question runs.
        QPointer<QMessageBox> msgBox = new QMessageBox(QMessageBox::Question, tr("Entity creation"),
                                                       tr("This entity is a template. Would you like to clone it ?"),
                                                       QMessageBox::NoButton, this);
        QPushButton* cloneButton = msgBox->addButton(tr("Clone template"), QMessageBox::YesRole);
        msgBox->addButton(tr("Edit template"), QMessageBox::NoRole);
        QPushButton* cancelButton = msgBox->addButton(QMessageBox::Cancel);
        msgBox->setDefaultButton(cloneButton);
        msgBox->setEscapeButton(cancelButton);
        msgBox->setWindowModality(Qt::ApplicationModal);
        const QPointer<TopologyViewArea> self(this);
        msgBox->exec();
        QAbstractButton* answer = msgBox ? msgBox->clickedButton() : nullptr;
        const bool cloneChosen = answer && answer == cloneButton;
        const bool cancelled = !answer || answer == cancelButton;
        delete msgBox.data();
        if (!self || !_topology || cancelled)
            return;
        // The question ran an event loop: the entry may have changed or gone meanwhile.
        entry = creationEntryById(entryID);
        if (!entry) {
            qCritical().noquote() << tr("Entity with entry ID %1 not found in the catalog").arg(entryID);
            return;
        }
        if (cloneChosen) {
            if (!entry->getTemplate()) {
                qCritical().noquote() << tr("Entity '%1' is not a template anymore. Unable to start clone operation.")
                                             .arg(entry->getShortName());
                return;
            }
            clone = true;
        }
    }
    // Locked while the question was open.
    if (entry->isLocked()) {
        _refuseLockedEntry(entry);
        return;
    }
    if (!_topology)
        return;

    std::shared_ptr<Qsm::Layout> layout;
    QList<Qsm::TopologyLink> linkList;
    if (isWire) {
        // A horizontal wire of up to 200 units centred on the drop point, inside the scene.
        auto wireLayout = std::make_shared<Qsm::WireLayout>();
        const int width = _getRectTopology().width();
        wireLayout->fromX = qMax(scenePosition.x() - 100, 0);
        wireLayout->fromY = scenePosition.y();
        wireLayout->toX = qMin(scenePosition.x() + 100, width);
        wireLayout->toY = scenePosition.y();
        layout = wireLayout;
        linkList << Qsm::TopologyLink{nullptr, QString(), QStringLiteral("-1:0")}
                 << Qsm::TopologyLink{nullptr, QString(), QStringLiteral("-1:1")};
    } else {
        auto entityLayout = std::make_shared<Qsm::EntityLayout>();
        entityLayout->x = scenePosition.x();
        entityLayout->y = scenePosition.y();
        layout = entityLayout;
    }

    if (!clone) {
        // Only an entity is matched against the pending ids when it arrives; a wire would
        // stay pending for good.
        if (!isWire)
            _addRequestedEntryId(entryID);
        _topology->createEntity(entryID, layout, linkList);
        return;
    }
    // A refused or failed clone reaches _entityCreationFailedSlot through the topology.
    _topology->cloneEntity(entryID, std::static_pointer_cast<Qsm::EntityLayout>(layout), 0,
                           QsmClient::guarded(this,
                                              [this](int jobId, qint64 entryId, int x, int y) {
                                                  _entityCloneStartedCallback(jobId, entryId, x, y);
                                              }),
                           QsmClient::guarded(this, [](const QString&) {}));
}

void TopologyViewArea::_refuseLockedEntry(QsmClient::EntityEntry* entry)
{
    // The user's own drop, refused: said once, in the box, not also as an error line.
    qDebug().noquote() << "Refused a drop of the locked entry" << entry->getShortName();
    openPlainBox(QMessageBox::Information, tr("Entity creation"), lockedEntryText(entry), this);
}

void TopologyViewArea::_entityCloneStartedCallback(int jobId, qint64 entryID, int x, int y)
{
    if (jobId == 0) {
        _entityCreationFailedSlot(entryID);
        return;
    }
    scene()->displayCloneGraphic(entryID, jobId, QPoint(x, y));
}

void TopologyViewArea::_requestWireEntitySlot(QPointF from, QPointF to)
{
    if (!_topology)
        return;
    auto layout = std::make_shared<Qsm::WireLayout>();
    switch (topologyView()->insertMode()) {
    case TopologyView::DrawWire1AngleMode:
        layout->angleCount = 1;
        break;
    case TopologyView::DrawWire2AnglesMode:
        layout->angleCount = 2;
        break;
    default:
        layout->angleCount = 0;
        break;
    }
    layout->color = topologyView()->getWireColor().name();
    // Truncated toward zero, as the master stores them.
    layout->fromX = static_cast<int>(from.x());
    layout->fromY = static_cast<int>(from.y());
    layout->toX = static_cast<int>(to.x());
    layout->toY = static_cast<int>(to.y());

    // An end on an entity without a free plug goes to the selector too, which refuses it:
    // added unplugged, the wire would lie under the entity as if it were plugged.
    QsmClient::Entity* fromEntity = getEntityByPosition(from);
    QsmClient::Entity* toEntity = getEntityByPosition(to);
    if (!fromEntity && !toEntity) {
        _topology->addWire(layout, QString(), QString());
        return;
    }
    const auto lowestFreePlug = [](QsmClient::Entity* entity) {
        const QMap<int, Qsm::Plug> plugs = entity ? entity->getAvailablePlugs() : QMap<int, Qsm::Plug>();
        return plugs.isEmpty() ? 0 : plugs.firstKey();
    };
    int fromPort = lowestFreePlug(fromEntity);
    int toPort = lowestFreePlug(toEntity);
    const qint64 fromId = fromEntity ? fromEntity->getId() : 0;
    const qint64 toId = toEntity ? toEntity->getId() : 0;

    // On the heap: the area (its parent) may go while the selector runs. Either entity
    // going closes it with a warning.
    const QPointer<TopologyViewArea> self(this);
    QPointer<WirePlugSelector> popup = new WirePlugSelector(fromEntity, toEntity, fromPort, toPort, this);
    for (QsmClient::Entity* watched : {fromEntity, toEntity}) {
        if (!watched)
            continue;
        auto* handler = new QsvDialogHandler(watched, popup, this);
        handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(watched->getShortName()));
    }
    popup->setWindowModality(Qt::ApplicationModal);
    const int answer = popup->exec();
    delete popup.data();
    if (!self || !_topology || answer != QDialog::Accepted)
        return;
    // Both ends again: nothing is used that went while the selector ran.
    const bool fromGone = fromId && !_topology->getEntityById(fromId);
    const bool toGone = toId && !_topology->getEntityById(toId);
    if (fromGone || toGone) {
        qWarning().noquote() << tr("An end of the wire was deleted meanwhile; no wire is created");
        return;
    }
    const QString fromInfo = fromId ? QStringLiteral("%1:%2").arg(fromId).arg(fromPort) : QString();
    const QString toInfo = toId ? QStringLiteral("%1:%2").arg(toId).arg(toPort) : QString();
    _topology->addWire(layout, fromInfo, toInfo);
}

} // namespace Qsv
