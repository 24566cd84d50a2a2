#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"

#include "gui/shared/vanehub/remotemanager.h"

#include <QMutexLocker>
#include <QPainter>

namespace RemoteAccess {

namespace {

QImage blackPicture()
{
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

// Frames kept as RGB32 may hold 0 in the unused byte (SPICE surfaces do), which Qt Quick
// draws as transparent: the mosaic keeps them as opaque ARGB32.
QImage opaque(const QImage& image)
{
    if (image.format() != QImage::Format_RGB32)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

QImage ScreenshotStore::picture(qint64 id) const
{
    QMutexLocker locker(&_mutex);
    return _pictures.value(id);
}

void ScreenshotStore::setPicture(qint64 id, const QImage& picture)
{
    QMutexLocker locker(&_mutex);
    _pictures.insert(id, picture);
}

void ScreenshotStore::remove(qint64 id)
{
    QMutexLocker locker(&_mutex);
    _pictures.remove(id);
}

void ScreenshotStore::clear()
{
    QMutexLocker locker(&_mutex);
    _pictures.clear();
}

ScreenshotModelProvider::ScreenshotModelProvider(std::shared_ptr<ScreenshotStore> store)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , _store(std::move(store))
{}

QImage ScreenshotModelProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // "<topology>/<console id>/<serial>"
    const QStringList parts = id.split(QLatin1Char('/'));
    bool ok = false;
    const qint64 console = parts.size() == 3 ? parts.at(1).toLongLong(&ok) : 0;
    if (ok) {
        QImage picture = _store->picture(console);
        if (picture.isNull())
            picture = blackPicture();
        if (size)
            *size = picture.size();
        return picture;
    }
    // An address this model never made: a small red marker with its first part.
    if (size)
        *size = QSize(32, 32);
    QImage marker(requestedSize.width() > 0 ? requestedSize.width() : 32,
                  requestedSize.height() > 0 ? requestedSize.height() : 32, QImage::Format_ARGB32);
    marker.fill(Qt::red);
    QPainter painter(&marker);
    painter.drawText(QPoint(0, 10), id.section(QLatin1Char('/'), 0, 0));
    return marker;
}

ScreenshotModel::ScreenshotModel(const QUuid& topology, QObject* parent)
    : QAbstractTableModel(parent)
    , _topology(topology)
    , _store(std::make_shared<ScreenshotStore>())
    , _provider(std::make_unique<ScreenshotModelProvider>(_store))
    , _providerHandle(_provider.get())
{}

ScreenshotModel::~ScreenshotModel() = default;

void ScreenshotModel::addView(qint64 id, const RemoteDisplayInfo& info)
{
    const int row = _rows.size();
    beginInsertRows(QModelIndex(), row, row);
    _rows.append(id);
    _displays.insert(id, info);
    endInsertRows();
}

void ScreenshotModel::clear()
{
    beginResetModel();
    _rows.clear();
    _displays.clear();
    _serials.clear();
    _store->clear();
    endResetModel();
}

ScreenshotModelProvider* ScreenshotModel::screenshotModelProvider()
{
    // The engine owns it from here.
    static_cast<void>(_provider.release());
    return _providerHandle;
}

int ScreenshotModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

int ScreenshotModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant ScreenshotModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const qint64 id = _rows.at(index.row());
    switch (role) {
    case RoleInformation: {
        RemoteManager* manager = RemoteManager::instance();
        return manager ? manager->getShortNameById(id) : QString();
    }
    case RoleImage:
        return QStringLiteral("image://modelProvider/%1/%2/%3")
            .arg(_topology.toString(QUuid::WithoutBraces))
            .arg(id)
            .arg(_serials.value(id));
    case RoleId:
        return QString::number(id);
    case Qt::DisplayRole: {
        const RemoteDisplayInfo info = _displays.value(id);
        return QStringLiteral("%1:%2 id:%3").arg(info.host).arg(info.port).arg(id);
    }
    case Qt::DecorationRole: {
        const QImage picture = _store->picture(id);
        if (picture.isNull())
            return {};
        return picture.scaled(200, 200, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    default:
        return {};
    }
}

bool ScreenshotModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.isValid() && index.row() >= 0 && index.row() < _rows.size() && role == Qt::DecorationRole) {
        const qint64 id = _rows.at(index.row());
        _store->setPicture(id, opaque(value.value<QImage>()));
        ++_serials[id];
        Q_EMIT dataChanged(index, index);
    }
    return true;
}

QHash<int, QByteArray> ScreenshotModel::roleNames() const
{
    return {{RoleInformation, "roleInformation"}, {RoleImage, "roleImage"}, {RoleId, "roleId"}};
}

void ScreenshotModel::screenshotChange(qint64 id, QImage image)
{
    const int row = _rows.indexOf(id);
    if (row < 0)
        return;
    setData(index(row, 0), image, Qt::DecorationRole);
}

void ScreenshotModel::removeView(qint64 id)
{
    const int row = _rows.indexOf(id);
    if (row < 0 || !_displays.contains(id))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    _displays.remove(id);
    _serials.remove(id);
    _store->remove(id);
    endRemoveRows();
}

} // namespace RemoteAccess
