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
#include <QMutex>
#include <QQuickImageProvider>
#include <QUuid>

#include <memory>

namespace RemoteAccess {

// The pictures by console id, shared by the model and the provider, which the QML engine
// owns and may keep after the model is gone.
struct CORVANELGUI_EXPORT ScreenshotStore
{
    QImage picture(qint64 id) const;
    void setPicture(qint64 id, const QImage& picture);
    void remove(qint64 id);
    void clear();

private:
    mutable QMutex _mutex;
    QHash<qint64, QImage> _pictures;
};

// Serves "image://modelProvider/<topology>/<console id>/<serial>": the console's latest
// picture (black 200 x 200 until it has one). The serial only makes each new picture a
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

    // The latest picture of a console (null before the first).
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
