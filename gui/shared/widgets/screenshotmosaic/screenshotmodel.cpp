/*
 * Keeps a scaled copy of each console's latest screenshot and serves it to a Qt Quick scene. A
 * frame enters through screenshotChange() and setData(), is averaged down by scaledScreenshot()
 * outside the store's lock and becomes the shown picture; a raised serial then changes the address
 * given by RoleImage, so the scene asks the provider again. The provider reads the same store, and
 * the size it is asked for becomes the box for the next frame. The store has a mutex because Qt
 * Quick may load images off the GUI thread; the model's own rows and serials have none.
 */
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"

#include "gui/shared/vanehub/remotemanager.h"

#include <QPainter>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace RemoteAccess {

namespace {

// Served for a console without a picture but not stored, so picture() goes on returning null for
// it.
QImage blackPicture()
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Source pixel positions of each target pixel's samples along one axis: `count` points
// spread evenly over the source pixels it covers.
std::vector<int> samplePositions(int source, int target, int count)
{
    std::vector<int> positions(size_t(target) * size_t(count));
    for (int i = 0; i < target; ++i)
        for (int k = 0; k < count; ++k) {
            // Takes the middle of each step. For 1920 source pixels, 200 target pixels and 3
            // samples, at is 1, 3 and 5 for the first target pixel, which gives positions 1, 4 and
            // 8 of the 9.6 pixels it covers. With equal sizes and one sample, position i is i, a
            // plain copy.
            const qint64 at = (qint64(i) * count + k) * 2 + 1; // in halves of a sample's step
            // at is at most 2 * target * count - 1, so the quotient stays below source.
            positions[size_t(i) * size_t(count) + size_t(k)] = int(
                std::min<qint64>(source - 1, at * source / (qint64(target) * count * 2)));
        }
    return positions;
}

// Writes every pixel of `target` as the mean of its samples' source pixels: `across`
// columns of each of `down` rows. The samples' lines are read in step; a refresh reads a
// third of every console's full-HD frame, so the reads are asked for ahead of their use.
// Fixed counts (Across, Down > 0) let the common case unroll; 0 takes the given counts.
template<int Across, int Down>
void meanOfSamples(const QImage& input, QImage& target, const std::vector<int>& columns, const std::vector<int>& rows,
                   bool opaque, int across = Across, int down = Down)
{
    if (Across > 0)
        across = Across;
    if (Down > 0)
        down = Down;
    constexpr int Ahead = 24; // target pixels: a few hundred bytes of each line
    const int count = across * down;
    // Divides by count through a rounded factor and a shift. For 9 samples the factor is 7282:
    // nine times 255 is 2295, and (2295 * 7282 + 32768) >> 16 is 255 again, so white stays white.
    const quint32 reciprocal = (65536u + quint32(count) / 2) / quint32(count);
    const quint32 alpha = opaque ? 0xff000000u : 0u;
    const auto mean = [reciprocal](quint32 sum) { return (sum * reciprocal + 32768u) >> 16; };
    const int width = target.width();
    std::vector<const quint32*> lines(size_t(std::max(down, 1)));
    for (int y = 0; y < target.height(); ++y) {
        for (int k = 0; k < down; ++k)
            lines[size_t(k)] = reinterpret_cast<const quint32*>(
                input.constScanLine(rows[size_t(y) * size_t(down) + size_t(k)]));
        auto* out = reinterpret_cast<quint32*>(target.scanLine(y));
        const int* column = columns.data();
        for (int x = 0; x < width; ++x, column += across) {
            // Keeps the look-ahead inside columns: at a width of 200 the last prefetch is made at
            // x = 175, for pixel 199.
            if (x + Ahead < width)
                for (int j = 0; j < down; ++j)
                    __builtin_prefetch(lines[size_t(j)] + column[Ahead * across]);
            // Two channels a word, 16 bits each: room for 257 samples of 255.
            quint32 redBlue = 0;
            quint32 alphaGreen = 0;
            for (int j = 0; j < down; ++j) {
                const quint32* line = lines[size_t(j)];
                for (int k = 0; k < across; ++k) {
                    const quint32 pixel = line[column[k]];
                    // Red lands in the upper half and blue in the lower; after the shift by 8,
                    // alpha and green take the same places.
                    redBlue += pixel & 0x00ff00ffu;
                    alphaGreen += (pixel >> 8) & 0x00ff00ffu;
                }
            }
            // For an RGB32 source 0xff is laid over the mean of the unused byte. Premultiplied
            // colours can be averaged channel by channel, since each already carries its alpha's
            // weight.
            out[x] = alpha | (mean(alphaGreen >> 16) << 24) | (mean(redBlue >> 16) << 16)
                | (mean(alphaGreen & 0xffffu) << 8) | mean(redBlue & 0xffffu);
        }
    }
}

} // namespace

QImage scaledScreenshot(const QImage& source, const QSize& bounds, int samples, QImage target)
{
    // setPicture() stores this null image like any other, and the provider then serves black.
    if (source.isNull() || bounds.isEmpty())
        return {};
    const bool opaque = source.format() == QImage::Format_RGB32;
    const QImage input = opaque || source.format() == QImage::Format_ARGB32_Premultiplied
        ? source
        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QSize size = input.size();
    // 1920 x 1080 in a 200 x 200 box becomes 200 x 112. A very flat picture can round to nothing,
    // as 4000 x 2 gives a height of 0; the lower limit of 1 keeps the divisions below valid.
    if (size.width() > bounds.width() || size.height() > bounds.height())
        size = size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Opaque pictures are told so: the scene then draws them without blending.
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // isDetached() is true only while no other QImage shares the pixels, so a buffer the scene
    // still uses is left alone. A caller has to move its buffer in: a copy kept outside would
    // count as a holder.
    if (target.size() != size || target.format() != format || !target.isDetached())
        target = QImage(size, format);
    // Takes no more samples than there are whole source pixels per target pixel: 1920 / 200 is 9,
    // cut to 3 for a stored frame, while an unscaled picture gets 1. The inner max keeps the upper
    // bound from falling below the lower, which std::clamp does not allow.
    const int across = std::clamp(input.width() / size.width(), 1, std::max(samples, 1));
    const int down = std::clamp(input.height() / size.height(), 1, std::max(samples, 1));
    const std::vector<int> columns = samplePositions(input.width(), size.width(), across);
    const std::vector<int> rows = samplePositions(input.height(), size.height(), down);
    // Frames that setPicture() reduces at least three times in both directions take the unrolled
    // version.
    if (across == 3 && down == 3)
        meanOfSamples<3, 3>(input, target, columns, rows, opaque);
    else
        meanOfSamples<0, 0>(input, target, columns, rows, opaque, across, down);
    return target;
}

QImage ScreenshotStore::picture(qint64 id) const
{
    std::unique_lock<std::mutex> locker(_mutex);
    const auto found = _pictures.constFind(id);
    // The returned image shares the stored pixels. While the caller keeps it, that buffer is not
    // detached and setPicture() makes a new one instead of writing into it.
    return found == _pictures.constEnd() ? QImage() : found->shown;
}

void ScreenshotStore::setShownBounds(qint64 id, const QSize& bounds)
{
    std::unique_lock<std::mutex> locker(_mutex);
    // Bounds for a console without an entry are dropped; its first frame is made for the default
    // box.
    const auto found = _pictures.find(id);
    if (found != _pictures.end())
        found->bounds = bounds;
}

void ScreenshotStore::setPicture(qint64 id, const QImage& frame)
{
    QImage buffer;
    QSize bounds;
    {
        std::unique_lock<std::mutex> locker(_mutex);
        // The shown picture may still be in the scene's hands: the spare one is written.
        Pictures& pictures = _pictures[id];
        // The spare is taken out of the entry so that scaling can run without the lock and
        // requests for pictures need not wait for it.
        buffer = std::exchange(pictures.spare, QImage());
        bounds = pictures.bounds;
    }
    QImage picture = scaledScreenshot(frame, bounds, 3, std::move(buffer));
    std::unique_lock<std::mutex> locker(_mutex);
    const auto found = _pictures.find(id);
    if (found == _pictures.end())
        return; // removed meanwhile
    // The new picture becomes the shown one and the old one the spare. Frame 1 gives shown A and
    // no spare, frame 2 shown B and spare A, and frame 3 is written into A if its size still fits
    // and the scene has let go of it.
    found->spare = std::exchange(found->shown, std::move(picture));
}

void ScreenshotStore::remove(qint64 id)
{
    std::unique_lock<std::mutex> locker(_mutex);
    _pictures.remove(id);
}

void ScreenshotStore::clear()
{
    std::unique_lock<std::mutex> locker(_mutex);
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
    // An id without exactly three parts, or with a middle part that is no number, leaves ok false
    // and ends at the marker.
    const qint64 console = parts.size() == 3 ? parts.at(1).toLongLong(&ok) : 0;
    if (ok) {
        QImage picture = _store->picture(console);
        if (picture.isNull())
            picture = blackPicture();
        // Textures at the size the scene shows them.
        if (requestedSize.width() > 0 && requestedSize.height() > 0) {
            _store->setShownBounds(console, requestedSize);
            // Bridges the time until a frame is made for the new bounds. A stored 200 x 112
            // picture asked for at 100 x 100 goes out as 100 x 56, while the store keeps its own.
            if (picture.width() > requestedSize.width() || picture.height() > requestedSize.height())
                picture = scaledScreenshot(picture, requestedSize, 4);
        }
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

// Model and provider share ownership of the store, so pictures can still be requested after the
// model is gone. _store is declared before _provider and is therefore ready when the provider is
// built.
ScreenshotModel::ScreenshotModel(const QUuid& topology, QObject* parent)
    : QAbstractTableModel(parent)
    , _topology(topology)
    , _store(std::make_shared<ScreenshotStore>())
    , _provider(std::make_unique<ScreenshotModelProvider>(_store))
    , _providerHandle(_provider.get())
{}

ScreenshotModel::~ScreenshotModel() = default;

// The store gets no entry here: until the first frame the row's address ends in serial 0 and the
// provider answers with black.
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

// A later call releases nothing and returns the same pointer, which is valid only while the engine
// keeps the provider. If no call is made, the model deletes the provider itself.
ScreenshotModelProvider* ScreenshotModel::screenshotModelProvider()
{
    // The engine owns it from here.
    static_cast<void>(_provider.release());
    return _providerHandle;
}

int ScreenshotModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

// data() looks at the row alone, so the five columns answer alike.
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
    // value() gives 0 for a console without a serial and adds no entry. After its third picture
    // the address of console 7 ends in /7/3.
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
        // The order matters: whoever reacts to dataChanged reads the new address and must already
        // find its picture in the store. A value that holds no image becomes a null QImage, stored
        // as no picture.
        _store->setPicture(id, value.value<QImage>());
        ++_serials[id];
        Q_EMIT dataChanged(index, index);
    }
    return true;
}

QHash<int, QByteArray> ScreenshotModel::roleNames() const
{
    // The base class's names are not merged in, so QML reaches these three roles by name, but not
    // display or decoration.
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
    // A repeated call for the same console stops here, before views are told of a removal.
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
