#include "gui/shared/widgets/importdialog/importarchivemodel.h"

#include "common/slice/entries/importable.h"
#include "gui/shared/resources.h"
#include "libqsmclient/session/utility.h"

#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QTextDocument>

namespace Qsv {

// The tree's nodes. Owned by the tree once placed; never exported.
class ArchiveItem : public TreeModelItem
{
public:
    ArchiveItem()
        : TreeModelItem(1)
    {}

    virtual QString getShortname() const = 0;
    virtual QString getLongname() const = 0;
    virtual QString getDescription() const = 0;
    virtual QIcon getDecoration() const = 0;
    // Names and descriptions come from archives other users made: escaped, so the
    // tool tip keeps only its own tags.
    virtual QString getTooltip() const
    {
        QString name = getLongname();
        if (name.isEmpty()) {
            name = getShortname();
        }
        QString text = ArchiveTreeModel::tr("<b>Name:&nbsp;</b><i>%1</i>").arg(name.toHtmlEscaped());
        const QString description = getDescription();
        if (!description.isEmpty()) {
            text += QStringLiteral("<br/><br/>%1").arg(description.toHtmlEscaped());
        }
        return text;
    }

    QVariant data(int column, int role) const override
    {
        if (column != 0) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            return getShortname();
        case Qt::DecorationRole:
            return getDecoration();
        case Qt::ToolTipRole:
            return getTooltip();
        default:
            return {};
        }
    }
};

// An archive node or one of its grouping folders.
class ArchiveVirtualFolderItem : public ArchiveItem
{
public:
    explicit ArchiveVirtualFolderItem(QString name)
        : _name(std::move(name))
    {}
    void setFileType(int fileType) { _fileType = fileType; }

    QString getShortname() const override { return _name; }
    QString getLongname() const override { return {}; }
    QString getDescription() const override { return {}; }
    QIcon getDecoration() const override
    {
        return Resources::getIcon(_fileType == static_cast<int>(Qsm::FileType::TAR) ? ICON_TAR : ICON_FOLDER);
    }
    // The name alone; a name that Qt would take for markup is turned into rich text that
    // shows it literally.
    QString getTooltip() const override { return Qt::mightBeRichText(_name) ? Qt::convertFromPlainText(_name) : _name; }
    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::FontRole) {
            QFont font;
            font.setWeight(75);
            return font;
        }
        if (column == 0 && role == Qt::BackgroundRole) {
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::AlternateBase);
        }
        return ArchiveItem::data(column, role);
    }

private:
    QString _name;
    int _fileType = static_cast<int>(Qsm::FileType::FOLDER);
};

class ArchiveFolderDescriptorItem : public ArchiveItem
{
public:
    explicit ArchiveFolderDescriptorItem(const Qsm::FolderDescriptor& descriptor)
        : _descriptor(descriptor)
    {}
    Qsm::FolderDescriptor getFolderDescriptor() const { return _descriptor; }

    QString getShortname() const override { return _descriptor.shortName; }
    QString getLongname() const override { return _descriptor.longName; }
    QString getDescription() const override { return _descriptor.description; }
    QIcon getDecoration() const override { return Resources::getIcon(ICON_FOLDER); }

private:
    Qsm::FolderDescriptor _descriptor;
};

class ArchiveEntityDescriptorItem : public ArchiveItem
{
public:
    explicit ArchiveEntityDescriptorItem(Qsm::EntityDescriptor descriptor)
        : _descriptor(std::move(descriptor))
    {}

    QString getShortname() const override { return _descriptor.shortName; }
    QString getLongname() const override { return _descriptor.longName; }
    QString getDescription() const override { return _descriptor.description; }
    QIcon getDecoration() const override { return QIcon(Resources::getClassNamePixmap(_descriptor.typeId, false)); }

private:
    Qsm::EntityDescriptor _descriptor;
};

class ArchiveTopologyDescriptorItem : public ArchiveItem
{
public:
    explicit ArchiveTopologyDescriptorItem(Qsm::TopologyDescriptor descriptor)
        : _descriptor(std::move(descriptor))
    {}

    QString getShortname() const override { return _descriptor.shortName; }
    QString getLongname() const override { return _descriptor.longName; }
    QString getDescription() const override { return _descriptor.description; }
    QIcon getDecoration() const override { return Resources::getIcon(DEFAULT_TOPOLOGY_THUMBNAIL); }

private:
    Qsm::TopologyDescriptor _descriptor;
};

ArchiveTreeModel::ArchiveTreeModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(1);
}

// Views hear nothing of the model's own destruction.
ArchiveTreeModel::~ArchiveTreeModel() { _resetModel(); }

void ArchiveTreeModel::setArchiveData(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives)
{
    // One reset around the whole rebuild: items go in with appendChild, so views never
    // hear of rows under folders that are not placed yet.
    beginResetModel();
    _resetModel();
    _archives = archives;
    for (const auto& archive : archives) {
        _populateModel(archive);
    }
    endResetModel();
}

std::shared_ptr<Qsm::ImportableArchive> ArchiveTreeModel::at(int row) const { return _archives.at(row); }

// Folder chains can be thousands deep: items are taken apart leaf first, without the
// recursion of deleting a subtree at once.
static void importDeleteSubtrees(QList<TreeModelItem*> pending)
{
    while (!pending.isEmpty()) {
        TreeModelItem* item = pending.takeLast();
        while (item->childCount() > 0) {
            pending.append(item->removeChild(item->childCount() - 1));
        }
        delete item;
    }
}

void ArchiveTreeModel::_resetModel()
{
    QList<TreeModelItem*> pending = std::move(_strayItems);
    _strayItems.clear();
    while (rootItem()->childCount() > 0) {
        pending.append(rootItem()->removeChild(rootItem()->childCount() - 1));
    }
    importDeleteSubtrees(std::move(pending));
    _archiveItem = _entitiesItem = _topologiesItem = nullptr;
    _folderItems.clear();
}

void ArchiveTreeModel::_populateModel(const std::shared_ptr<Qsm::ImportableArchive>& archive)
{
    _entitiesItem = _topologiesItem = nullptr;
    if (!archive || !archive->descriptor) {
        _archiveItem = _createVirtualFolder(archive ? archive->path : QString(), nullptr,
                                            archive ? static_cast<int>(archive->fileType) : 0);
        return;
    }
    const Qsm::ArchiveDescriptor& descriptor = *archive->descriptor;
    _archiveItem = _createVirtualFolder(descriptor.name, nullptr, static_cast<int>(archive->fileType));
    if (!descriptor.folders.isEmpty() || !descriptor.entities.isEmpty()) {
        _entitiesItem = _createVirtualFolder(tr("Entities"), _archiveItem, static_cast<int>(Qsm::FileType::FOLDER));
        _handleFolderDescriptorList(descriptor.folders);
        _handleEntityDescriptorList(descriptor.entities);
    }
    if (!descriptor.topologies.isEmpty()) {
        _topologiesItem = _createVirtualFolder(tr("Topologies"), _archiveItem, static_cast<int>(Qsm::FileType::FOLDER));
        _handleTopologyDescriptorList(descriptor.topologies);
    }
}

ArchiveVirtualFolderItem* ArchiveTreeModel::_createVirtualFolder(const QString& name, TreeModelItem* parent,
                                                                 int fileType)
{
    auto* item = new ArchiveVirtualFolderItem(name);
    item->setFileType(fileType);
    (parent ? parent : rootItem())->appendChild(item);
    return item;
}

void ArchiveTreeModel::_handleFolderDescriptorList(const QList<Qsm::FolderDescriptor>& folders)
{
    _placedUnder.clear();
    _placedUnder.reserve(folders.size());
    _folderItems.reserve(_folderItems.size() + folders.size());
    QList<ArchiveFolderDescriptorItem*> orphans;
    for (const Qsm::FolderDescriptor& folder : folders) {
        const QPair<ArchiveVirtualFolderItem*, qint64> key(_archiveItem, folder.id);
        if (_folderItems.contains(key)) {
            continue;
        }
        const qint64 parentId = folder.parentId == folder.id ? 0 : folder.parentId;
        auto* item = new ArchiveFolderDescriptorItem(folder);
        _folderItems.insert(key, item);
        // A new item has no children yet, so no placement here can close a loop.
        if (!_addToParentByID(parentId, item)) {
            orphans.append(item);
        }
    }
    // Every folder is known now, so an orphan either finds its parent on its first try or
    // never does: one sweep in list order places them exactly as sweeping again from the
    // front after each placement would.
    for (ArchiveFolderDescriptorItem* orphan : qAsConst(orphans)) {
        if (!_addToParentByID(orphan->getFolderDescriptor().parentId, orphan)) {
            _strayItems.append(orphan);
        }
    }
    _placedUnder.clear();
}

void ArchiveTreeModel::_handleEntityDescriptorList(const QList<Qsm::EntityDescriptor>& entities)
{
    for (const Qsm::EntityDescriptor& entity : entities) {
        ArchiveItem* parent = _getParentItemByFolderID(entity.parentId);
        _createArchiveEntityItem(parent ? parent : _entitiesItem, entity);
    }
}

void ArchiveTreeModel::_handleTopologyDescriptorList(const QList<Qsm::TopologyDescriptor>& topologies)
{
    for (const Qsm::TopologyDescriptor& topology : topologies) {
        _topologiesItem->appendChild(new ArchiveTopologyDescriptorItem(topology));
    }
}

void ArchiveTreeModel::_createArchiveEntityItem(ArchiveItem* parent, const Qsm::EntityDescriptor& descriptor)
{
    if (parent) {
        parent->appendChild(new ArchiveEntityDescriptorItem(descriptor));
    }
}

ArchiveItem* ArchiveTreeModel::_getParentItemByFolderID(const qint64& folderId) const
{
    if (folderId == 0) {
        return _entitiesItem;
    }
    return _folderItems.value(qMakePair(_archiveItem, folderId), nullptr);
}

bool ArchiveTreeModel::_addToParentByID(const qint64& folderId, ArchiveItem* item)
{
    ArchiveItem* parent = _getParentItemByFolderID(folderId);
    if (!parent) {
        return false;
    }
    // The top of the parent's component, compressing the path walked (near constant per
    // placement, even down a 20,000-folder chain). When it is the item itself, the item is
    // an ancestor of its would-be parent: refused.
    TreeModelItem* top = parent;
    while (TreeModelItem* up = _placedUnder.value(top, nullptr)) {
        top = up;
    }
    for (TreeModelItem* walk = parent; walk != top;) {
        TreeModelItem* next = _placedUnder.value(walk);
        _placedUnder.insert(walk, top);
        walk = next;
    }
    if (top == item) {
        return false;
    }
    parent->appendChild(item);
    _placedUnder.insert(item, top);
    return true;
}

ImportableTableModel::ImportableTableModel(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives,
                                           QObject* parent)
    : QAbstractTableModel(parent)
    , _archives(archives)
{}

ImportableTableModel::~ImportableTableModel() = default;

int ImportableTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _archives.size(); }

int ImportableTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant ImportableTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _archives.size() || role != Qt::DisplayRole) {
        return {};
    }
    const auto& archive = _archives.at(index.row());
    if (!archive) {
        return {};
    }
    const auto& descriptor = archive->descriptor;
    switch (index.column()) {
    case 0:
        return descriptor ? descriptor->name : archive->path;
    case 1:
        return archive->path;
    case 2:
        return QString::number(descriptor ? descriptor->entities.size() : 0);
    case 3:
        return QString::number(descriptor ? descriptor->topologies.size() : 0);
    case 4:
        return QsmClient::Utility::makeSizeReadable(archive->size, QsmClient::Bytes);
    default:
        return {};
    }
}

QVariant ImportableTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Name");
        case 1:
            return tr("Path");
        case 2:
            return tr("Entities");
        case 3:
            return tr("Topologies");
        case 4:
            return tr("Size");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace Qsv
