/*
 * Keeps a list of capture ids in step with an entity's signals and presents it as table rows. The
 * constructor connects the signals, then runs the captures already there through the same slot
 * that later arrivals use. Ids are the row state: painting a cell looks the capture up again
 * through the entity, so no capture pointer is kept for display. A second map remembers which
 * object was last connected for each id, so that description changes reach the right row. When the
 * entity is destroyed, both are emptied inside a model reset.
 */
#include "gui/shared/core/capturejobmodel/capturejobmodel.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/entities/entity.h"

#include <QDateTime>
#include <QLocale>

namespace Qsv {

namespace {

// Goes with the cases 0 to 7 in data() and headerData(): a new column needs a case in both.
constexpr int captureJobColumns = 8;

QString captureJobDate(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
}

} // namespace

CaptureJobModel::CaptureJobModel(QsmClient::GenericEntity* entity, QObject* parent)
    : QAbstractTableModel(parent)
    , _entity(entity)
{
    // The entity must not be null: it is used from here on without a check.
    connect(_entity, &QsmClient::GenericEntity::captureJobUseInterface, this, &CaptureJobModel::_addCapture);
    connect(_entity, &QsmClient::GenericEntity::captureJobReleasedInterface, this, &CaptureJobModel::_updateCapture);
    connect(_entity, &QsmClient::GenericEntity::removeCaptureFiles, this, &CaptureJobModel::_removeCapture);
    // A view may repaint before whoever shows the model hears of the entity's end.
    connect(_entity, &QObject::destroyed, this, &CaptureJobModel::_entityDestroyed);
    const QList<int> ids = _entity->getCapturesHash().keys();
    for (const int id : ids)
        _addCapture(id);
}

CaptureJobModel::~CaptureJobModel() = default;

void CaptureJobModel::_entityDestroyed()
{
    // The entity pointer is a QPointer and already reads null here. A capture that still signals
    // afterwards finds no row in _updateCapture and does nothing.
    beginResetModel();
    _captureIds.clear();
    _followed.clear();
    endResetModel();
}

void CaptureJobModel::_follow(QsmClient::Capture* capture, int captureId)
{
    // Connecting to a lambda cannot be made unique by Qt, so this test is what stops a second
    // connection to the same object. As the map holds QPointers, a deleted capture compares as
    // null and its successor is connected.
    if (_followed.value(captureId) == capture)
        return;
    _followed.insert(captureId, capture);
    connect(capture, &QsmClient::Capture::pcapInfoChanged, this, [this, captureId] { _updateCapture(captureId); });
}

void CaptureJobModel::_addCapture(int captureId)
{
    QsmClient::Capture* capture = _entity ? _entity->getCapture(captureId) : nullptr;
    if (!capture)
        return;
    // A known id keeps its row. Only the object may differ, so it is followed if new and the row
    // is repainted.
    if (_captureIds.contains(captureId)) {
        _follow(capture, captureId);
        _updateCapture(captureId);
        return;
    }
    // New rows go to the end: with three captures listed, the fourth gets row 3.
    const int row = _captureIds.size();
    beginInsertRows(QModelIndex(), row, row);
    _captureIds.append(captureId);
    endInsertRows();
    _follow(capture, captureId);
}

void CaptureJobModel::_updateCapture(int captureId)
{
    // indexOf gives -1 for an id that is not listed, such as one skipped for want of a capture.
    const int row = _captureIds.indexOf(captureId);
    if (row < 0)
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CaptureJobModel::_removeCapture(int removedCaptureId)
{
    const int row = _captureIds.indexOf(removedCaptureId);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    _captureIds.removeAt(row);
    endRemoveRows();
    // Forgotten along with the row, so the same id arriving again is connected anew.
    _followed.remove(removedCaptureId);
}

QModelIndex CaptureJobModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= _captureIds.size() || column >= captureJobColumns)
        return QModelIndex();
    // The index carries the capture id as its internal id, cast through 32 bits so that a negative
    // id is not sign-extended. data() goes by the row instead.
    return createIndex(row, column, quintptr(quint32(_captureIds.at(row))));
}

int CaptureJobModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _captureIds.size(); }

int CaptureJobModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : captureJobColumns; }

QVariant CaptureJobModel::data(const QModelIndex& index, int role) const
{
    if (!_entity || !index.isValid() || index.row() >= _captureIds.size() || index.column() >= captureJobColumns)
        return QVariant();
    // The id may be listed while the entity no longer has its capture; such a row stays and its
    // cells are blank.
    QsmClient::Capture* capture = _entity->getCapture(_captureIds.at(index.row()));
    if (!capture)
        return QVariant();
    switch (role) {
    case RunningRole:
        return capture->isRunning();
    case CaptureIdRole:
        return capture->getId();
    case CapturePathRole:
        return capture->getPath();
    case CaptureRole:
        return QVariant::fromValue(capture);
    case Qt::DecorationRole:
        if (index.column() == 0 && capture->isRunning())
            return Resources::getIcon(ICON_STARTED);
        return QVariant();
    case Qt::DisplayRole:
        break;
    default:
        return QVariant();
    }
    switch (index.column()) {
    case 0: {
        // -1 stands for a capture on all interfaces, so it is handled before the lookup by plug
        // number.
        if (capture->getInterface() == -1)
            return QObject::tr("All");
        const QMap<int, Qsm::Plug> plugs = _entity->getPlugs();
        const auto plug = plugs.constFind(capture->getInterface());
        // A number without a plug gives an empty cell.
        return plug == plugs.constEnd() ? QString() : plug->name;
    }
    case 1:
        return captureJobDate(capture->getStartDateTime());
    case 2:
        return capture->getEndDateTime() == -1 ? QStringLiteral("-") : captureJobDate(capture->getEndDateTime());
    case 3:
        return capture->getTimeLimit() == 0 ? QObject::tr("No limit")
                                            : QObject::tr("%1 seconds").arg(capture->getTimeLimit());
    case 4:
        return capture->getPacketLimit() == 0 ? QObject::tr("No limit")
                                              : QObject::tr("%1 packets").arg(capture->getPacketLimit());
    case 5:
        return capture->getFilters();
    case 6:
        return capture->getPacketNumber();
    case 7:
        return QsmClient::Utility::makeSizeReadable(capture->getSize(), QsmClient::Bytes);
    }
    return QVariant();
}

QVariant CaptureJobModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < captureJobColumns) {
        switch (section) {
        case 0:
            return tr("Interface");
        case 1:
            return tr("Creation date");
        case 2:
            return tr("End date");
        case 3:
            return tr("Time limit");
        case 4:
            return tr("Packet limit");
        case 5:
            return tr("Filters");
        case 6:
            return tr("Packet count");
        case 7:
            return tr("Size");
        }
    }
    // Vertical headers and other roles get Qt's default, which numbers the rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace Qsv
