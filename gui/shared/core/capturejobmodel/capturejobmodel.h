#pragma once
// The table of the packet captures of one live entity: one row per capture, in the order
// the captures arrived, every cell read on demand from the entity's capture objects.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPointer>

namespace QsmClient {
class Capture;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

// Rows are added when a capture starts using an interface, refreshed when its description
// changes or it releases its interface, and removed with the capture's files. The table
// empties when the entity goes. GUI thread only.
class CORVANELGUI_EXPORT CaptureJobModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Roles {
        RunningRole = Qt::UserRole + 10,     // bool
        CaptureIdRole = Qt::UserRole + 11,   // int
        CapturePathRole = Qt::UserRole + 12, // QString, the file's path on the master
        CaptureRole = Qt::UserRole + 13,     // QsmClient::Capture*
    };

    CaptureJobModel(QsmClient::GenericEntity* entity, QObject* parent);
    ~CaptureJobModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    // A capture already listed is refreshed (the entity may hand a new object for it);
    // an id the entity has no capture for is skipped.
    void _addCapture(int captureId);
    void _updateCapture(int captureId);
    void _removeCapture(int removedCaptureId);

private:
    void _follow(QsmClient::Capture* capture, int captureId);

    void _entityDestroyed();

    QPointer<QsmClient::GenericEntity> _entity;
    QList<int> _captureIds;
    // The object each row's description pushes come from.
    QHash<int, QPointer<QsmClient::Capture>> _followed;
};

} // namespace Qsv
