/*
 * Builds the right trees of the catalog item kinds once, at load time, and answers two questions
 * about an item: which tree to show and which rights to grant by default. Both answers go through
 * kindOf, so they agree on what an item is. Trees and defaults are separate lists made from the
 * same prefix and suffix constants: a right added to a tree is not granted by default until it is
 * also added below.
 */
#include "common/helpers/rightslist.h"
#include "strovex/runtime/strovexconstants.h"

#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/topologyentry.h"

#include <QCoreApplication>

namespace Qsm {
namespace Rights {

namespace {

// Built from this file's own copies of the constants (defined above by the includes),
// so the order in which other modules initialise does not matter.
Right node(const QString& name, const char* label, const QList<Right>& subRights = {})
{
    // Looks the label up at run time in the "QObject" context. QT_TRANSLATE_NOOP at the callers
    // only marks the text for the translation tools, so its context must be the same one. The
    // tooltip is left empty.
    return Right{name, QCoreApplication::translate("QObject", label), QString(), subRights};
}

// Nesting follows the names: the children of "Use" and "In a topology" have suffixes that begin
// with their parent's, such as ".use" and ".use.clone".
QList<Right> buildEntityEntryTree()
{
    const QString& p = ENTITY_ENTRY_PREFIX;
    return {
        node(Strovex::rightManageTarget, QT_TRANSLATE_NOOP("QObject", "Manage entity rights")),
        node(p, QT_TRANSLATE_NOOP("QObject", "Entity control"),
             {
                 node(p + ENTRY_SUFFIX_READ, QT_TRANSLATE_NOOP("QObject", "Read")),
                 node(p + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("QObject", "Edit")),
                 node(p + ENTRY_SUFFIX_DELETE, QT_TRANSLATE_NOOP("QObject", "Delete")),
                 node(p + ENTRY_SUFFIX_USE, QT_TRANSLATE_NOOP("QObject", "Use"),
                      {
                          node(p + ENTRY_SUFFIX_USE_CLONE, QT_TRANSLATE_NOOP("QObject", "Clone")),
                          node(p + ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE,
                               QT_TRANSLATE_NOOP("QObject", "Discard saved state")),
                      }),
                 node(p + ENTRY_SUFFIX_INSTANTIATE, QT_TRANSLATE_NOOP("QObject", "Instantiate in a topology")),
                 node(p + ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS, QT_TRANSLATE_NOOP("QObject", "Move through catalogs")),
                 node(p + ENTRY_SUFFIX_MOVE_IN_CATALOG, QT_TRANSLATE_NOOP("QObject", "Move in catalog")),
                 node(p + ENTRY_SUFFIX_ENTITY, QT_TRANSLATE_NOOP("QObject", "In a topology"),
                      {
                          node(p + ENTRY_SUFFIX_CHANGESTATUS, QT_TRANSLATE_NOOP("QObject", "Change status")),
                          node(p + ENTRY_SUFFIX_REMOTE_DISPLAY, QT_TRANSLATE_NOOP("QObject", "Remote display")),
                          node(p + ENTRY_SUFFIX_REMOTE_READ_WRITE, QT_TRANSLATE_NOOP("QObject", "Take R/W access")),
                          node(p + ENTRY_SUFFIX_REMOVE, QT_TRANSLATE_NOOP("QObject", "Remove from topology")),
                      }),
             }),
    };
}

QList<Right> buildFolderTree()
{
    const QString& p = FOLDER_PREFIX;
    // A folder's edit right is the entries' ".updateentry", as the master checks it.
    return {
        node(Strovex::rightManageTarget, QT_TRANSLATE_NOOP("QObject", "Manage folder rights")),
        node(p, QT_TRANSLATE_NOOP("QObject", "Folder control"),
             {
                 node(p + FOLDER_SUFFIX_READ, QT_TRANSLATE_NOOP("QObject", "View")),
                 node(p + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("QObject", "Edit")),
                 node(p + FOLDER_SUFFIX_DELETE, QT_TRANSLATE_NOOP("QObject", "Delete")),
             }),
    };
}

QList<Right> buildTopologyEntryTree()
{
    const QString& p = TOPOLOGY_ENTRY_PREFIX;
    // Flat, without sub-actions. Unlike the other trees it offers ".unload", and the ".use" right
    // is labelled "Open" here.
    return {
        node(Strovex::rightManageTarget, QT_TRANSLATE_NOOP("QObject", "Manage topology rights")),
        node(p, QT_TRANSLATE_NOOP("QObject", "Topology control"),
             {
                 node(p + ENTRY_SUFFIX_READ, QT_TRANSLATE_NOOP("QObject", "Read")),
                 node(p + ENTRY_SUFFIX_UPDATE_ENTRY, QT_TRANSLATE_NOOP("QObject", "Edit")),
                 node(p + ENTRY_SUFFIX_DELETE, QT_TRANSLATE_NOOP("QObject", "Delete")),
                 node(p + ENTRY_SUFFIX_UNLOAD, QT_TRANSLATE_NOOP("QObject", "Unload")),
                 node(p + ENTRY_SUFFIX_USE, QT_TRANSLATE_NOOP("QObject", "Open")),
             }),
    };
}

enum class Kind { None, Folder, EntityEntry, TopologyEntry };

// The casts also accept derived classes, so a special kind of entity entry needs no case of its
// own. A null pointer fails all of them and ends as None.
Kind kindOf(const std::shared_ptr<Qsm::CatalogItem>& item)
{
    if (std::dynamic_pointer_cast<Qsm::Folder>(item)) {
        return Kind::Folder;
    }
    if (std::dynamic_pointer_cast<Qsm::EntityEntry>(item)) {
        return Kind::EntityEntry;
    }
    if (std::dynamic_pointer_cast<Qsm::TopologyEntry>(item)) {
        return Kind::TopologyEntry;
    }
    return Kind::None;
}

// Joins the prefix to each suffix and keeps their order: FOLDER_PREFIX with FOLDER_SUFFIX_READ
// gives "quellin.folder.read". The suffixes come as pointers to avoid copying strings into the
// initializer list; they are only read during the call.
QStringList withPrefix(const QString& prefix, std::initializer_list<const QString*> suffixes)
{
    QStringList names;
    names.reserve(static_cast<int>(suffixes.size()));
    for (const QString* suffix : suffixes) {
        names << prefix + *suffix;
    }
    return names;
}

} // namespace

const QList<Right> entityEntryTree = buildEntityEntryTree();
const QList<Right> folderTree = buildFolderTree();
const QList<Right> topologyEntryTree = buildTopologyEntryTree();

QList<Right> getTreeForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item)
{
    // Names every Kind and has no default label, so a compiler can warn when a new Kind is not
    // handled here.
    switch (kindOf(item)) {
    case Kind::Folder:
        return folderTree;
    case Kind::EntityEntry:
        return entityEntryTree;
    case Kind::TopologyEntry:
        return topologyEntryTree;
    case Kind::None:
        break;
    }
    return {};
}

QStringList getDefaultRightsForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item)
{
    switch (kindOf(item)) {
    case Kind::Folder:
        // All the folder control rights of the tree. The edit right uses the entries' suffix and
        // so becomes "quellin.folder.updateentry", the same name that buildFolderTree shows; the
        // two must stay equal.
        return withPrefix(FOLDER_PREFIX, {&FOLDER_SUFFIX_READ, &ENTRY_SUFFIX_UPDATE_ENTRY, &FOLDER_SUFFIX_DELETE});
    case Kind::EntityEntry:
        // Left out of the defaults are delete, clone, discarding a saved state, removal from a
        // topology, and the bare ".entity" group. The right to manage the access list is not among
        // the defaults of any kind.
        return withPrefix(ENTITY_ENTRY_PREFIX,
                          {&ENTRY_SUFFIX_READ, &ENTRY_SUFFIX_UPDATE_ENTRY, &ENTRY_SUFFIX_USE, &ENTRY_SUFFIX_INSTANTIATE,
                           &ENTRY_SUFFIX_CHANGESTATUS, &ENTRY_SUFFIX_REMOTE_DISPLAY, &ENTRY_SUFFIX_REMOTE_READ_WRITE,
                           &ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS, &ENTRY_SUFFIX_MOVE_IN_CATALOG});
    case Kind::TopologyEntry:
        // Delete and unload are in the tree but not granted by default.
        return withPrefix(TOPOLOGY_ENTRY_PREFIX, {&ENTRY_SUFFIX_READ, &ENTRY_SUFFIX_UPDATE_ENTRY, &ENTRY_SUFFIX_USE});
    case Kind::None:
        break;
    }
    return {};
}

} // namespace Rights
} // namespace Qsm
