#pragma once
// The archives the master offers for import: as a tree (archive, "Entities" with the
// archive's folder hierarchy and entities, "Topologies"), and as a flat table. Both are
// read-only and live in the GUI thread.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPair>

#include <memory>

namespace Qsm {
class ImportableArchive;
struct FolderDescriptor;
struct EntityDescriptor;
struct TopologyDescriptor;
} // namespace Qsm

namespace Qsv {

class ArchiveItem;
class ArchiveVirtualFolderItem;
class ArchiveFolderDescriptorItem;

// One top-level row per archive, in list order. Text read from archives (names,
// descriptions) is never taken as markup.
class CORVANELGUI_EXPORT ArchiveTreeModel : public TreeModel
{
    Q_OBJECT
public:
    explicit ArchiveTreeModel(QObject* parent = nullptr);
    ~ArchiveTreeModel() override;

    // Replaces the whole content in one model reset. Folders whose parent is missing or
    // would make a folder its own ancestor are left out, with what lies beneath them. A
    // null archive or one without descriptor is a lone row named after its path.
    void setArchiveData(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives);
    // The archive of top-level row `row` (may be null when the master sent a null one);
    // `row` must be a top-level row.
    std::shared_ptr<Qsm::ImportableArchive> at(int row) const;

private:
    // Drops every node; callers bracket it in a model reset where views must know.
    void _resetModel();
    void _populateModel(const std::shared_ptr<Qsm::ImportableArchive>& archive);
    ArchiveVirtualFolderItem* _createVirtualFolder(const QString& name, TreeModelItem* parent, int fileType);
    void _handleFolderDescriptorList(const QList<Qsm::FolderDescriptor>& folders);
    void _handleEntityDescriptorList(const QList<Qsm::EntityDescriptor>& entities);
    void _handleTopologyDescriptorList(const QList<Qsm::TopologyDescriptor>& topologies);
    void _createArchiveEntityItem(ArchiveItem* parent, const Qsm::EntityDescriptor& descriptor);
    ArchiveItem* _getParentItemByFolderID(const qint64& folderId) const;
    bool _addToParentByID(const qint64& folderId, ArchiveItem* item);

    QList<std::shared_ptr<Qsm::ImportableArchive>> _archives;
    ArchiveVirtualFolderItem* _archiveItem = nullptr;
    ArchiveVirtualFolderItem* _entitiesItem = nullptr;
    ArchiveVirtualFolderItem* _topologiesItem = nullptr;
    QHash<QPair<ArchiveVirtualFolderItem*, qint64>, ArchiveFolderDescriptorItem*> _folderItems;
    // Top item of each placed folder's component while one folder list is placed: a
    // folder may go under another only when that one's component does not end at it.
    QHash<TreeModelItem*, TreeModelItem*> _placedUnder;
    // Folders that found no place; they own what was placed beneath them.
    QList<TreeModelItem*> _strayItems;
};

// One row per archive: Name, Path, Entities, Topologies, Size. The list is fixed at
// construction.
class CORVANELGUI_EXPORT ImportableTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ImportableTableModel(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives, QObject* parent = nullptr);
    ~ImportableTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<std::shared_ptr<Qsm::ImportableArchive>> _archives;
};

} // namespace Qsv
