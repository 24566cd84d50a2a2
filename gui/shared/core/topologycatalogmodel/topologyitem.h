#pragma once
// One row of the topology catalog: a topology entry, and while the topology is open in
// this client its live topology (preview marks, " *" while modified, connected users).

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/entitycatalogmodel/entryitem.h"

#include <QList>
#include <QPixmap>
#include <QUuid>

namespace QsmClient {
class Topology;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

// Owns neither the entry nor the topology: both belong to the client session, and the
// owning model drops the item before they go. GUI thread only.
class CORVANELGUI_EXPORT TopologyItem : public EntryItem
{
    Q_OBJECT
public:
    enum TopologyRoles {
        StatusRole = Qt::UserRole + 110,
        UuidRole = Qt::UserRole + 111,
    };

    TopologyItem(QsmClient::TopologyEntry* entry, QsmClient::Topology* topology, QObject* parent);

    // Binds the loaded topology (null: not loaded) and announces the row.
    void setTopology(QsmClient::Topology* topology);
    QsmClient::TopologyEntry* topologyEntry() const;
    QsmClient::Topology* topology() const { return _topology; }
    bool isLoaded() const { return _topology != nullptr; }
    bool isModified() const;
    int status() const;
    // One id per report of a user's connection (not deduplicated).
    QList<qlonglong> connectedUsers() const;

    Qt::ItemFlags flags(QModelIndex index) const override;
    QVariant data(int column, int role) const override;

public Q_SLOTS:
    void addConnectedUser(qlonglong id);
    void removeConnectedUser(qlonglong id);
    void topologyChangedSlot();

Q_SIGNALS:
    void updated(QUuid uuid);

private:
    void _announce();
    QPixmap _topologyPreview() const;
    void _drawPreviewBorder(QPixmap& pixmap) const;
    void _drawPreviewStatusIcon(QPixmap& pixmap, const QString& iconPath, Qt::AlignmentFlag alignment) const;
    QString _toolTip() const;

    QsmClient::Topology* _topology = nullptr;
};

} // namespace Qsv
