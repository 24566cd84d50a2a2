#pragma once
// Access-right names of the platform's catalog items and services, and the right trees
// that the access-rights editor shows.
//
// A right on a catalog item is its kind's prefix followed by an action suffix
// (ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ is "quellin.entityentry.read"); a sub-action
// extends its parent's suffix. Global rights are "<service>.<action>" without prefix.
// Each source file that includes this header holds its own copy of the constants:
// compare them by value.

#include "qsmcommon/qsmcommon_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Qsm {
class CatalogItem;
}

// ACL target type names.
static const QString ACL_TARGET_ENTRY = QStringLiteral("entry");
static const QString ACL_TARGET_ENTITYENTRY = QStringLiteral("entityEntry");
static const QString ACL_TARGET_TOPOLOGYENTRY = QStringLiteral("topologyEntry");
static const QString ACL_TARGET_FOLDER = QStringLiteral("folder");
static const QString ACL_TARGET_TOPOGATE = QStringLiteral("topogate");

// Prefixes by kind of catalog item.
static const QString ENTITY_ENTRY_PREFIX = QStringLiteral("quellin.entityentry");
static const QString TOPOLOGY_ENTRY_PREFIX = QStringLiteral("quellin.topologyentry");
static const QString FOLDER_PREFIX = QStringLiteral("quellin.folder");

// Suffixes of entity and topology entries.
static const QString ENTRY_SUFFIX_READ = QStringLiteral(".read");
static const QString ENTRY_SUFFIX_DELETE = QStringLiteral(".delete");
static const QString ENTRY_SUFFIX_UNLOAD = QStringLiteral(".unload");
static const QString ENTRY_SUFFIX_UPDATE_ENTRY = QStringLiteral(".updateentry");
static const QString ENTRY_SUFFIX_USE = QStringLiteral(".use");
static const QString ENTRY_SUFFIX_USE_CLONE = QStringLiteral(".use.clone");
static const QString ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE = QStringLiteral(".use.discardsavestate");
static const QString ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS = QStringLiteral(".movethroughcatalogs");
static const QString ENTRY_SUFFIX_MOVE_IN_CATALOG = QStringLiteral(".moveincatalog");

// Suffixes of folders.
static const QString FOLDER_SUFFIX_READ = QStringLiteral(".read");
static const QString FOLDER_SUFFIX_UPDATE_FOLDER = QStringLiteral(".updatefolder");
static const QString FOLDER_SUFFIX_DELETE = QStringLiteral(".delete");

// Suffixes of entity entries only.
static const QString ENTRY_SUFFIX_INSTANTIATE = QStringLiteral(".instantiate");
static const QString ENTRY_SUFFIX_ENTITY = QStringLiteral(".entity");
static const QString ENTRY_SUFFIX_CHANGESTATUS = QStringLiteral(".entity.changestatus");
static const QString ENTRY_SUFFIX_REMOTE_DISPLAY = QStringLiteral(".entity.remotedisplay");
static const QString ENTRY_SUFFIX_REMOTE_READ_WRITE = QStringLiteral(".entity.readwrite");
static const QString ENTRY_SUFFIX_REMOVE = QStringLiteral(".entity.remove");

// Global rights of the platform's services.
static const QString RIGHT_ISO_MANAGER_ISO_MANAGE = QStringLiteral("isomanager.manageIso");
static const QString RIGHT_TOPO_GATES_MANAGE = QStringLiteral("topologygates.manage");
static const QString RIGHT_CUSTOM_RESOURCES_MANAGE = QStringLiteral("customresources.manage");
static const QString RIGHT_ENTITY_CREATE = QStringLiteral("entryMaker.createEntry");
static const QString RIGHT_TOPOLOGY_CREATE = QStringLiteral("topologymanager.createTopology");
static const QString RIGHT_TOPOLOGY_TRANSFER = QStringLiteral("catalogImporter.topologies");
static const QString RIGHT_ENTITY_TRANSFER = QStringLiteral("catalogImporter.entities");

namespace Qsm {
namespace Rights {

// One node of a right tree: a right's full name (a group node carries its kind's prefix
// alone), its display label, its tooltip, and its children in display order.
struct Right
{
    QString name;
    QString label;
    QString toolTip;
    QList<Right> subRights;
};

// The trees of the three kinds of catalog item, each with two roots: the framework's
// right to manage the item's access list, then the kind's own rights. Built once while
// the library loads (labels translated then) and never changed: any thread may read them.
extern QSMCOMMON_EXPORT const QList<Right> entityEntryTree;
extern QSMCOMMON_EXPORT const QList<Right> folderTree;
extern QSMCOMMON_EXPORT const QList<Right> topologyEntryTree;

// The tree of the item's kind (folder, entity entry or any entry derived from it,
// topology entry), as an implicitly shared copy; empty for a null pointer or any other
// kind. Thread-safe.
QSMCOMMON_EXPORT QList<Right> getTreeForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item);

// The right names granted by default on an item of that kind, built anew on each call;
// empty for a null pointer or any other kind. Thread-safe.
QSMCOMMON_EXPORT QStringList getDefaultRightsForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item);

} // namespace Rights
} // namespace Qsm
