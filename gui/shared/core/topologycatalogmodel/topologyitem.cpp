/*
 * Turns a topology entry and its optional live topology into what a row shows: text, marked
 * preview, tooltip and edit flag. Changes of the live topology end in _announce(), which emits
 * updated() with the entry's UUID; listeners then read data() again, as users and status are not
 * stored here. The status number steers several places at once: any value but 0 blocks editing,
 * and it selects both the right-hand mark on the preview and the tooltip text.
 */
#include "gui/shared/core/topologycatalogmodel/topologyitem.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include <QHash>
#include <QIcon>
#include <QPainter>

namespace Qsv {

TopologyItem::TopologyItem(QsmClient::TopologyEntry* entry, QsmClient::Topology* topology, QObject* parent)
    : EntryItem(entry, parent)
{
    setTopology(topology);
}

// Dropping the old connections first also covers binding the same topology twice, which would
// otherwise announce each change twice. Null is allowed and leaves the item without connections.
void TopologyItem::setTopology(QsmClient::Topology* topology)
{
    if (_topology) {
        disconnect(_topology, nullptr, this, nullptr);
    }
    _topology = topology;
    if (_topology) {
        connect(_topology, &QsmClient::Topology::connectedUserAdded, this, &TopologyItem::addConnectedUser);
        connect(_topology, &QsmClient::Topology::connectedUserRemoved, this, &TopologyItem::removeConnectedUser);
        connect(_topology, &QsmClient::Topology::topologyChanged, this, &TopologyItem::topologyChangedSlot);
    }
    _announce();
}

// Null when the item has no catalog item or one of another type, so callers check it before use.
QsmClient::TopologyEntry* TopologyItem::topologyEntry() const
{
    return qobject_cast<QsmClient::TopologyEntry*>(catalogItem());
}

bool TopologyItem::isModified() const { return _topology && _topology->isModified(); }

int TopologyItem::status() const
{
    const QsmClient::TopologyEntry* entry = topologyEntry();
    return entry ? static_cast<int>(entry->getStatus()) : 0;
}

QList<qlonglong> TopologyItem::connectedUsers() const
{
    QList<qlonglong> users;
    if (_topology) {
        for (const qint64 id : _topology->connectedUsers()) {
            users << id;
        }
    }
    return users;
}

// The id is ignored in both user slots: connectedUsers() reads the topology's list afresh, so
// there is no second list to keep in step.
void TopologyItem::addConnectedUser(qlonglong) { _announce(); }
void TopologyItem::removeConnectedUser(qlonglong) { _announce(); }
void TopologyItem::topologyChangedSlot() { _announce(); }

void TopologyItem::_announce()
{
    // The names of users whose records this session may not read come from the master.
    QsmClient::Session* session = QsmClient::Session::instance();
    if (QsmClient::UserManager* users = session ? session->userManager() : nullptr) {
        users->learnUserNames(connectedUsers());
    }
    // The signal names the row by UUID, so without an entry nothing is emitted.
    if (const QsmClient::TopologyEntry* entry = topologyEntry()) {
        Q_EMIT updated(entry->getUUID());
    }
}

Qt::ItemFlags TopologyItem::flags(QModelIndex index) const
{
    Qt::ItemFlags result = EntryItem::flags(index);
    // Can only take the edit flag away, never add it: status 4 makes the row read-only, while 0
    // leaves what EntryItem decided.
    const QVariant state = data(index.column(), StatusRole);
    if (state.isValid() && state.toInt() != 0) {
        result &= ~Qt::ItemIsEditable;
    }
    return result;
}

QVariant TopologyItem::data(int column, int role) const
{
    const QsmClient::TopologyEntry* entry = topologyEntry();
    if (!entry) {
        return EntryItem::data(column, role);
    }
    // Only the displayed text gets the mark, "Lab" becoming "Lab *". EditRole goes on to
    // EntryItem, so the mark is not added to the text being edited.
    if (role == Qt::DisplayRole && column == 0 && isModified()) {
        return QStringLiteral("%1 *").arg(entry->getShortName());
    }
    if (role == Qt::DecorationRole && column == 0) {
        // Painting detaches this implicitly shared pixmap, so the marks do not end up in the
        // entry's own screenshot.
        QPixmap preview = _topologyPreview();
        if (entry->containsLinkedCloneParent()) {
            _drawPreviewStatusIcon(preview, ICON_LINKED_PARENT, Qt::AlignLeft);
        }
        const int state = status();
        // The right corner holds one mark, and the worst state wins: 4 shows the lock even on a
        // loaded topology, 2 the warning, and the loaded mark needs status 0. The linked-parent
        // mark sits on the left and can appear beside any of them.
        if (state > 3) {
            _drawPreviewStatusIcon(preview, ICON_LOCK, Qt::AlignRight);
        } else if (state > 0) {
            _drawPreviewStatusIcon(preview, ICON_WARNING_32, Qt::AlignRight);
        } else if (isLoaded()) {
            _drawPreviewStatusIcon(preview, entry->getIsPersistent() ? ICON_TOPOLOGY_PERSISTENT : ICON_DOT,
                                   Qt::AlignRight);
        }
        // Drawn last, so the icons do not cover the frame.
        _drawPreviewBorder(preview);
        return QIcon(preview);
    }
    if (role == Qt::ToolTipRole) {
        return _toolTip();
    }
    if (role == StatusRole) {
        return status();
    }
    if (role == UuidRole) {
        return entry->getUUID();
    }
    return EntryItem::data(column, role);
}

// Dereferences the entry unchecked; data() calls it only after finding one.
QPixmap TopologyItem::_topologyPreview() const
{
    QPixmap preview = topologyEntry()->getScreenshot();
    if (preview.isNull()) {
        preview = QPixmap(DEFAULT_TOPOLOGY_THUMBNAIL);
    }
    return preview;
}

void TopologyItem::_drawPreviewBorder(QPixmap& pixmap) const
{
    QPainter painter(&pixmap);
    QPen pen(Qt::black);
    painter.setPen(pen);
    // A cosmetic pen of width 0 still draws one pixel. The outline reaches one pen width past the
    // given size, so a 100 by 80 pixmap needs a 99 by 79 rectangle to keep its right and bottom
    // edges visible.
    const int width = (pen.width() == 0 && pen.isCosmetic()) ? 1 : pen.width();
    painter.drawRect(0, 0, pixmap.width() - width, pixmap.height() - width);
}

// Scales the icon to 32 by 32 in a top corner; on a pixmap 128 wide, right alignment starts at x
// 96. The painter ends with the function, which matters because a pixmap takes one active painter
// at a time.
void TopologyItem::_drawPreviewStatusIcon(QPixmap& pixmap, const QString& iconPath, Qt::AlignmentFlag alignment) const
{
    QPainter painter(&pixmap);
    const int x = alignment == Qt::AlignRight ? pixmap.width() - 32 : 0;
    painter.drawPixmap(QRect(x, 0, 32, 32), getCachedPixmap(iconPath));
}

QString TopologyItem::_toolTip() const
{
    const QString base = getToolTip();
    // A problem or busy text replaces the user list, since these cases return before the users are
    // looked up.
    switch (status()) {
    case 1:
        return base + tr("\n <b>Problem:</b> Topology contains entity(ies) with UUID conflicts");
    case 2:
        return base + tr("\n <b>Problem:</b> Topology has an UUID conflict");
    case 3:
        return base + tr("\n <b>Problem:</b> Topology has an error to load");
    case 4:
    case 5:
        return base + QStringLiteral("\n\n <b>Busy</b>");
    default:
        break;
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    if (!users) {
        return base;
    }
    const QStringList names = users->getUsernamesFromIdList(connectedUsers());
    if (names.isEmpty()) {
        return base;
    }
    // Equal names are folded into a count: ann, bob, ann gives "ann (2)" and "bob (1)". QHash has
    // no fixed order, so neither has the list.
    QHash<QString, int> counts;
    for (const QString& name : names) {
        ++counts[name];
    }
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // User names are chosen by other users: never markup here.
        parts << tr("%1 (%2)").arg(it.key().toHtmlEscaped(), QString::number(it.value()));
    }
    // Both values go into one arg() call, so a "%2" inside the base text is not taken for a
    // placeholder.
    return tr("%1<br/><b>Users</b>:&nbsp;%2").arg(base, parts.join(QStringLiteral(", ")));
}

} // namespace Qsv
