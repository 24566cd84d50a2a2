#include "gui/shared/widgets/entitycatalogwidget/graphicmodel.h"

#include "gui/shared/resources.h"

#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/session/session.h"

#include <QDebug>
#include <QPixmap>

namespace Qsv {

namespace {
QsmClient::ResourceManager* graphicModelResources()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->resourceManager() : nullptr;
}
} // namespace

GraphicModel::GraphicModel(QObject* parent)
    : QAbstractListModel(parent)
{
    QsmClient::ResourceManager* resources = graphicModelResources();
    if (!resources) {
        return;
    }
    _keys = resources->getResourceKeys().values();
    _keys.sort(Qt::CaseInsensitive);
    connect(resources, &QsmClient::ResourceManager::resourceAdded, this, &GraphicModel::_resourceAddedSlot);
    connect(resources, &QsmClient::ResourceManager::resourceDeleted, this, &GraphicModel::_resourceDeletedSlot);
    // SVG graphics are drawn in the background: their rows' pictures change then.
    connect(Resources::customPixmapSignals(), &CustomPixmapSignals::drawn, this, [this](const QString& key) {
        const QModelIndex drawn = indexFromKey(key);
        if (drawn.isValid()) {
            Q_EMIT dataChanged(drawn, drawn, {Qt::DecorationRole});
        }
    });
}

int GraphicModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _keys.size(); }

QVariant GraphicModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _keys.size() || index.column() != 0) {
        return {};
    }
    const QString& key = _keys.at(index.row());
    if (role == Qt::DisplayRole) {
        return key;
    }
    if (role == Qt::DecorationRole) {
        return QVariant::fromValue(Resources::getCustomGraphicPixmap(key));
    }
    return {};
}

QModelIndex GraphicModel::indexFromKey(const QString& key) const
{
    const int row = _keys.indexOf(key);
    return row < 0 ? QModelIndex() : index(row, 0);
}

void GraphicModel::_resourceAddedSlot(QString key)
{
    qDebug().noquote() << "GraphicModel::_resourceAddedSlot receive key=" << key;
    const int row = _keys.indexOf(key);
    if (row >= 0) {
        // The file behind the key changed: its picture, not the list.
        const QModelIndex changed = index(row, 0);
        Q_EMIT dataChanged(changed, changed, {Qt::DecorationRole});
        return;
    }
    beginInsertRows(QModelIndex(), _keys.size(), _keys.size());
    _keys.append(key);
    endInsertRows();
}

void GraphicModel::_resourceDeletedSlot(QString key)
{
    const int row = _keys.indexOf(key);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    _keys.removeAt(row);
    endRemoveRows();
}

} // namespace Qsv
