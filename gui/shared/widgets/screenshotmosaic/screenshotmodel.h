#pragma once
// The model of a topology's console mosaic: one row per open console of the topology,
// holding its latest screenshot, and the image provider through which the Qt Quick scene
// fetches those pictures. Include only from the mosaic's sources and tests (Qt Quick).

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/vanehub/remotedisplayinfo.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QQuickImageProvider>
#include <QUuid>

#include <memory>
#include <mutex>

namespace RemoteAccess {

// The pictures by console id, shared by the model and the provider, which the QML engine
// owns and may keep after the model is gone. A console's frame is kept scaled down to the
// size the scene last asked for it (its cell, or hovered), opaque, in one of two buffers
// per console that are written again once no one holds them: a mosaic of 16 full-HD
// consoles would otherwise copy and upload 16 x 8 MB every refresh.
struct CORVANELGUI_EXPORT ScreenshotStore
{
    // A cell's picture box in the scene, until the scene asks for another size.
    static constexpr int CellWidth = 200;
    static constexpr int CellHeight = 200;

    QImage picture(qint64 id) const;
    void setPicture(qint64 id, const QImage& frame);
    // The box the scene shows the console's pictures in from now on.
    void setShownBounds(qint64 id, const QSize& bounds);
    void remove(qint64 id);
    void clear();

private:
    struct Pictures
    {
        QImage shown;
        QImage spare;
        QSize bounds{CellWidth, CellHeight};
    };
    mutable std::mutex _mutex;
    QHash<qint64, Pictures> _pictures;
};

// `source` fitted into `bounds` (aspect kept, never enlarged), each pixel the mean of up to
// `samples` x `samples` points of the source pixels it covers: an RGB32 source as RGB32 made
// opaque (SPICE leaves its unused byte 0), any other as ARGB32_Premultiplied. Written into
// `target` when that is of the size and format and held by no one else, else into a new image.
CORVANELGUI_EXPORT QImage scaledScreenshot(const QImage& source, const QSize& bounds, int samples,
                                           QImage target = QImage());

// Serves "image://modelProvider/<topology>/<console id>/<serial>": the console's latest
// picture (black 200 x 200 until it has one), fitted into the requested size (the shown
// one) when that is smaller; a larger request (hover) is kept for the console's next
// pictures, the current one served as it is until then. The serial only makes each new picture a
// new address, so the scene reloads it.
class ScreenshotModelProvider : public QQuickImageProvider
{
public:
    explicit ScreenshotModelProvider(std::shared_ptr<ScreenshotStore> store);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    std::shared_ptr<ScreenshotStore> _store;
};

// Fed by the console manager's screenshotChanged (screenshotChange ignores other
// topologies' consoles); rows added by the topology's container as consoles open and
// removed as they end. GUI thread only. Console ids are the entities' 64-bit ids; the
// scene gets them as text ("roleId") so that none is rounded.
class CORVANELGUI_EXPORT ScreenshotModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role { RoleInformation = Qt::UserRole + 1, RoleImage, RoleId };

    ScreenshotModel(const QUuid& topology, QObject* parent);
    ~ScreenshotModel() override;

    // A row for a newly opened console.
    void addView(qint64 id, const RemoteDisplayInfo& info);
    // Empties rows, records and pictures.
    void clear();
    // The image provider to register with the scene's engine, which then owns it. Made
    // by the constructor; ownership passes on the first call.
    ScreenshotModelProvider* screenshotModelProvider();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Stores a picture for the decoration role; always true.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // The latest picture of a console as stored (null before the first).
    QImage picture(qint64 id) const { return _store->picture(id); }

public Q_SLOTS:
    void screenshotChange(qint64 id, QImage image);
    void removeView(qint64 id);

private:
    QList<qint64> _rows;
    QHash<qint64, RemoteDisplayInfo> _displays;
    // Pictures stored so far per console: part of the picture's address.
    QHash<qint64, quint64> _serials;
    QUuid _topology;
    std::shared_ptr<ScreenshotStore> _store;
    std::unique_ptr<ScreenshotModelProvider> _provider;
    ScreenshotModelProvider* _providerHandle = nullptr;
};

} // namespace RemoteAccess
