/*
 * Presents the users, groups and API keys of the client user manager as tables, with proxies that
 * narrow users by state and groups by id. UserManagerTableModel carries the shared life cycle:
 * initModel binds, connects and loads, and the manager's signals then arrive as rowAdded,
 * rowChanged and rowRemoved with an id. The subclasses say which signals to connect and how a cell
 * is answered. data turns a row into an id and the id into values, from a copied row for users and
 * groups, from the manager's record for keys.
 */
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/slice/acltarget.h"
#include "strovex/slice/sessionManager.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>

#include <algorithm>

namespace Qsv {

namespace {

// Left and vertically centred.
const int usermodelsAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// Takes milliseconds since the epoch and prints them in local time. 0 is not treated as missing:
// it prints as the epoch itself.
QString usermodelsDateTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
}

} // namespace

// ---- Shared rows ---------------------------------------------------------------------

UserManagerTableModel::UserManagerTableModel(int columns, QObject* parent)
    : IdRowsModel(columns, parent)
{}

// Ends the signals while the row list in the base still exists; the lambdas hold `this` and would
// otherwise stay connected until the QObject part is destroyed.
UserManagerTableModel::~UserManagerTableModel() { _disconnectManager(); }

// Also the way to change managers: the old connections go first, so a signal reaches this model
// once. What is connected and loaded comes from the subclass, so the object must be fully
// constructed. A null manager leaves an unbound, empty table.
void UserManagerTableModel::initModel(QsmClient::UserManager* manager)
{
    _disconnectManager();
    _manager = manager;
    if (manager) {
        _connections = connectManager(manager);
    }
    beginResetModel();
    // Old records go before loadAll runs, so whatever it stores for the new rows is kept.
    forgetAll();
    setIds(manager ? loadAll(manager) : QList<qint64>());
    endResetModel();
}

void UserManagerTableModel::resetModel()
{
    // Unbinding comes first, as a signal could otherwise add rows to the emptied table.
    forgetManager();
    beginResetModel();
    forgetAll();
    setIds({});
    endResetModel();
}

QsmClient::UserManager* UserManagerTableModel::userManager() const { return _manager; }

// Leaves the rows in place, so callers follow it with a reset. In between, data finds no manager
// and gives no values.
void UserManagerTableModel::forgetManager()
{
    _disconnectManager();
    _manager = nullptr;
}

void UserManagerTableModel::rowAdded(qint64 id)
{
    // An id reported twice must not get a second row, so the repeat is handled as a change.
    if (rowOfId(id) >= 0) {
        rowChanged(id);
        return;
    }
    // The record is loaded before the row is appended, because views may read the cells as soon as
    // they hear of the row. If loading fails, no row appears.
    if (_manager && loadOne(_manager, id)) {
        appendId(id);
    }
}

void UserManagerTableModel::rowChanged(qint64 id)
{
    // A change to an id without a row is ignored; if the record cannot be loaded, the row stays
    // and nothing is announced.
    if (rowOfId(id) >= 0 && _manager && loadOne(_manager, id)) {
        changedId(id);
    }
}

void UserManagerTableModel::rowRemoved(qint64 id)
{
    // The record is dropped through a callback, which leaves it to removeId to place that step
    // within the removal of the row.
    removeId(id, [this, id] { forget(id); });
}

// Ties three manager signals to the row handlers and returns the handles that _disconnectManager
// needs. The signals count by position (added, changed, removed), and the compiler would accept a
// swap. The template body is in this source file, so a use from another source file needs an
// instantiation here.
template<class Signal>
QList<QMetaObject::Connection> UserManagerTableModel::connectRows(QsmClient::UserManager* manager, Signal added,
                                                                  Signal changed, Signal removed)
{
    return {connect(manager, added, this, [this](qlonglong id) { rowAdded(id); }),
            connect(manager, changed, this, [this](qlonglong id) { rowChanged(id); }),
            connect(manager, removed, this, [this](qlonglong id) { rowRemoved(id); })};
}

void UserManagerTableModel::_disconnectManager()
{
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        // If the manager has been destroyed in the meantime, disconnect merely returns false.
        disconnect(connection);
    }
    _connections.clear();
}

// ---- Users ---------------------------------------------------------------------------

UsersModel::UsersModel(QObject* parent)
    : UserManagerRecordsModel(ColumnCount, &QsmClient::UserManager::getUsers, &QsmClient::UserManager::getUserById,
                              parent)
{}

qint64 UsersModel::userIdByIndex(int row) const { return idOfRow(row); }

QList<QMetaObject::Connection> UsersModel::connectManager(QsmClient::UserManager* manager)
{
    return connectRows(manager, &QsmClient::UserManager::userAdded, &QsmClient::UserManager::userChanged,
                       &QsmClient::UserManager::userRemoved);
}

QVariant UsersModel::data(const QModelIndex& index, int role) const
{
    QsmClient::UserManager* manager = userManager();
    // A negative id stands for "no row"; the test below covers it together with a missing manager.
    const qint64 id = index.isValid() ? idOfRow(index.row()) : -1;
    if (!manager || id < 0) {
        return {};
    }
    const UserRow& item = this->item(id);
    switch (role) {
    // The roles handled in this switch answer alike in each column, so a proxy can read them from
    // column 0, as UsersFilterProxyModel does.
    case UserIdRole:
        return qlonglong(id);
    case EnabledRole:
        return item.enabled;
    case ConnectedRole:
        // The login state is not part of the copied row; the manager is asked at each read.
        return manager->isUserConnected(id);
    case Qt::TextAlignmentRole:
        return usermodelsAlignment;
    case Qt::ToolTipRole:
        return _toolTip(item);
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case 0:
        return qlonglong(id);
    case 1:
        return item.name;
    case 2:
        return item.firstName;
    case 3:
        return item.lastName;
    case 4:
        return usermodelsDateTime(item.created);
    case 5:
        return usermodelsDateTime(item.modified);
    case 6:
        // The row stores only group ids. The manager turns them into names at each read, so two
        // groups a and b show as "a, b".
        return manager->getGroupsNamesFromIdList(item.groups).join(QStringLiteral(", "));
    case 7:
        return item.enabled ? tr("Enabled") : tr("Disabled");
    case 8:
        return manager->isUserConnected(id) ? tr("Online") : QStringLiteral("-");
    default:
        return {};
    }
}

QVariant UsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Nine titles in the order of the column cases 0 to 8 in data; a new column needs a change in
    // both places.
    return titleOf(section, orientation, role,
                   {tr("ID"), tr("Username"), tr("First name"), tr("Last name"), tr("Created"), tr("Last modified"),
                    tr("Groups"), tr("State"), tr("Login status")});
}

QString UsersModel::_toolTip(const UserRow& item) const
{
    // Names are the users' own: escaped, shown as text.
    QString tip = tr("<b>Login:&nbsp;</b><i>%1</i>").arg(item.name.toHtmlEscaped());
    const QString first = item.firstName.toHtmlEscaped();
    const QString last = item.lastName.toHtmlEscaped();
    // Two names are joined by a fixed space, a single one stands alone. With neither, the result
    // is empty and the line below is skipped.
    const QString fullName = !first.isEmpty() && !last.isEmpty() ? QStringLiteral("%1&nbsp;%2").arg(first, last)
        : first.isEmpty()                                        ? last
                                                                 : first;
    if (!fullName.isEmpty()) {
        tip += tr("<br/><b>Name:&nbsp;</b><i>%1</i>").arg(fullName);
    }
    tip += tr("<br/>Enabled:&nbsp;%1").arg(item.enabled ? tr("Yes") : tr("No"));
    QsmClient::UserManager* manager = userManager();
    // Sessions are fetched for each tooltip. QHash has no fixed order, so the lines of several
    // sessions may come in any order.
    const QHash<QString, Strovex::SessionInfo> sessions = manager ? manager->getUserSessionList(item.id)
                                                                  : QHash<QString, Strovex::SessionInfo>();
    if (!sessions.isEmpty()) {
        tip += tr("<br/>Current&nbsp;session(s):");
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
            // All three values go in with one arg call, so a "%2" inside an address is not taken
            // for a place marker.
            tip += tr("<br/>Connected&nbsp;from&nbsp;%1&nbsp;since&nbsp;%2&nbsp;(%3)")
                       .arg(it->remoteAddress.toHtmlEscaped(), usermodelsDateTime(it->creationTime),
                            it.key().toHtmlEscaped());
        }
    }
    return tip;
}

// Copies the fields the table shows, so a row keeps the state of its last load until the record is
// loaded again. `user` must not be null.
UserRow UsersModel::makeItem(const std::shared_ptr<Strovex::User>& user) const
{
    UserRow item;
    item.id = user->id;
    item.enabled = user->isEnabled;
    item.name = user->name;
    item.firstName = user->firstname;
    item.lastName = user->lastname;
    item.created = user->createdOn;
    item.modified = user->modifiedOn;
    item.groups = user->groups;
    return item;
}

// ---- Users by state ------------------------------------------------------------------

UsersFilterProxyModel::UsersFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

void UsersFilterProxyModel::acceptEnabled(bool accept)
{
    _enabled = accept;
    // Has the rows tested again at once with the new switch, as the other three setters do.
    invalidateFilter();
}

void UsersFilterProxyModel::acceptDisabled(bool accept)
{
    _disabled = accept;
    invalidateFilter();
}

void UsersFilterProxyModel::acceptOnline(bool accept)
{
    _online = accept;
    invalidateFilter();
}

void UsersFilterProxyModel::acceptOffline(bool accept)
{
    _offline = accept;
    invalidateFilter();
}

bool UsersFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex cell = sourceModel()->index(sourceRow, 0, sourceParent);
    const bool enabled = cell.data(UsersModel::EnabledRole).toBool();
    const bool online = cell.data(UsersModel::ConnectedRole).toBool();
    // Each pair contributes the switch that fits the row, and both must be on. An enabled user who
    // is offline shows when _enabled and _offline are true, whatever the other two say. With both
    // switches of one pair off, no row passes.
    return (enabled ? _enabled : _disabled) && (online ? _online : _offline);
}

// ---- Groups --------------------------------------------------------------------------

GroupsModel::GroupsModel(QObject* parent)
    : UserManagerRecordsModel(4, &QsmClient::UserManager::getGroups, &QsmClient::UserManager::getGroupById, parent)
{}

qint64 GroupsModel::groupIdByIndex(int row) const { return idOfRow(row); }

QList<QMetaObject::Connection> GroupsModel::connectManager(QsmClient::UserManager* manager)
{
    return connectRows(manager, &QsmClient::UserManager::groupAdded, &QsmClient::UserManager::groupChanged,
                       &QsmClient::UserManager::groupRemoved);
}

QVariant GroupsModel::data(const QModelIndex& index, int role) const
{
    QsmClient::UserManager* manager = userManager();
    const qint64 id = index.isValid() ? idOfRow(index.row()) : -1;
    if (!manager || id < 0) {
        return {};
    }
    switch (role) {
    case Qt::TextAlignmentRole:
        return usermodelsAlignment;
    case Qt::UserRole:
        return qlonglong(id);
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        return {};
    }
    // Fetched only after the roles that need no record have been answered.
    const GroupRow& item = this->item(id);
    switch (index.column()) {
    case 0:
        return item.name;
    case 1:
        return usermodelsDateTime(item.created);
    case 2:
        return usermodelsDateTime(item.modified);
    case 3:
        // Members are stored as ids and named by the manager at each read.
        return manager->getUsernamesFromIdList(item.users).join(QStringLiteral(", "));
    default:
        return {};
    }
}

QVariant GroupsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Four titles, matching the column count given to the constructor and the cases in data.
    return titleOf(section, orientation, role, {tr("Name"), tr("Created"), tr("Modified"), tr("Users")});
}

// A copy in the same way as for users; `group` must not be null.
GroupRow GroupsModel::makeItem(const std::shared_ptr<Strovex::Group>& group) const
{
    GroupRow item;
    item.id = group->id;
    item.name = group->name;
    item.created = group->createdOn;
    item.modified = group->modifiedOn;
    item.users = group->users;
    return item;
}

GroupsProxyModel::GroupsProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

void GroupsProxyModel::setAcceptedGroups(const QList<qint64>& groupIds)
{
    // Replaces the earlier list rather than adding to it. An empty list hides all groups.
    _groupIds = groupIds;
    invalidateFilter();
}

bool GroupsProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex cell = sourceModel()->index(sourceRow, 0, sourceParent);
    bool ok = false;
    const qint64 id = cell.data(GroupsModel::GroupIdRole).toLongLong(&ok);
    // Without the check of ok, a cell that gives no id would count as 0 and pass whenever 0 is
    // among the accepted ids.
    return ok && _groupIds.contains(id);
}

// ---- API keys ------------------------------------------------------------------------

ApiKeysModel::ApiKeysModel(QObject* parent)
    : UserManagerTableModel(ColumnCount, parent)
{}

// May be called repeatedly: Qt::UniqueConnection refuses a second identical connection, which
// works here because member functions are connected, not lambdas. The direct call at the end picks
// up a session that is already open, whose signal has passed. Without a main window that call is
// all that happens.
void ApiKeysModel::followSession()
{
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        connect(window, &QsvMainWindow::sessionConnected, this, &ApiKeysModel::_connectedSlot, Qt::UniqueConnection);
        connect(window, &QsvMainWindow::sessionDisconnected, this, &ApiKeysModel::_disconnectedSlot,
                Qt::UniqueConnection);
    }
    _connectedSlot();
}

qint64 ApiKeysModel::apiKeyIdByIndex(int row) const { return idOfRow(row); }

QString ApiKeysModel::hiddenKeyText() { return tr("Only the key's owner can see its text."); }

void ApiKeysModel::_connectedSlot()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    // A missing session and a missing manager are treated alike: both end in an unbound, empty
    // table.
    QsmClient::UserManager* manager = session ? session->userManager() : nullptr;
    if (manager) {
        initModel(manager);
    } else {
        // Needed before resetModel, which in this class empties the rows but keeps the binding.
        forgetManager();
        resetModel();
    }
}

void ApiKeysModel::_disconnectedSlot()
{
    qDebug() << "ApiKeysModel::_disconnectedSlot()";
    // Unbinds first, so signals from the manager cannot bring rows back after the reset.
    forgetManager();
    resetModel();
    qDebug() << "ApiKeysModel::_disconnectedSlot() end";
}

// Unlike the base's version this keeps the manager and the connections, so a key added later would
// get a row again. To unbind, call forgetManager first, as both session slots do.
void ApiKeysModel::resetModel()
{
    qDebug() << "ApiKeysModel::resetModel()";
    beginResetModel();
    setIds({});
    endResetModel();
    qDebug() << "ApiKeysModel::resetModel() end";
}

QList<QMetaObject::Connection> ApiKeysModel::connectManager(QsmClient::UserManager* manager)
{
    return connectRows(manager, &QsmClient::UserManager::apiKeyAdded, &QsmClient::UserManager::apiKeyChanged,
                       &QsmClient::UserManager::apiKeyRemoved);
}

QList<qint64> ApiKeysModel::loadAll(QsmClient::UserManager* manager)
{
    QList<qint64> ids = manager->getApiKeys();
    // Gives the loaded rows a fixed order by ascending id. Keys reported later are appended by
    // rowAdded, so a new key stands last until the next load.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every cell is read from the cache when shown: nothing of a key is copied here.
bool ApiKeysModel::loadOne(QsmClient::UserManager* manager, qint64 id) { return manager->apiKeyExists(id); }

// Nothing to drop, here and in forgetAll: the rows are bare ids.
void ApiKeysModel::forget(qint64) {}

void ApiKeysModel::forgetAll() {}

QVariant ApiKeysModel::data(const QModelIndex& index, int role) const
{
    QsmClient::UserManager* manager = userManager();
    const qint64 id = index.isValid() ? idOfRow(index.row()) : -1;
    if (!manager || id < 0) {
        return {};
    }
    switch (role) {
    case Qt::TextAlignmentRole:
        return usermodelsAlignment;
    case ApiKeyIdRole:
        return qlonglong(id);
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        break;
    default:
        return {};
    }
    const std::shared_ptr<Strovex::ApiKey> key = manager->getApiKey(id);
    // The manager may have no record for an id that is still listed; its cells are then empty.
    if (!key) {
        return {};
    }
    // The master replaced the text when an account that had been given it lost a right
    // its owner holds: the row says so, the old text no longer logs in.
    const qint64 replacedOn = key->additionalFields.value(Strovex::apiKeyReplacedOnField).toLongLong();
    // This field counts seconds, unlike the millisecond times of users and groups. A missing or
    // unreadable field converts to 0, which means "not replaced" and leaves this text empty.
    const QString replaced = replacedOn > 0
        ? QLocale().toString(QDateTime::fromSecsSinceEpoch(replacedOn), QLocale::ShortFormat)
        : QString();
    if (role == Qt::ToolTipRole) {
        // Only the key column has a tooltip, and only for a key whose text was replaced.
        return index.column() == KeyColumn && !replaced.isEmpty()
            ? QVariant(tr("The master gave this key a new text on %1, because an account that had been given "
                          "the old one lost a right its owner holds. The old text no longer logs in.")
                           .arg(replaced))
            : QVariant();
    }
    switch (index.column()) {
    case UserColumn:
        return manager->getUserNameById(key->userId);
    case KeyColumn: {
        // The edit role takes this path too, so an editor gets the same maskedApiKey form as the
        // display and not the key's own text. An empty text means the key belongs to someone else,
        // and the note takes its place.
        const QString text = key->key.isEmpty() ? hiddenKeyText() : Strovex::maskedApiKey(key->key);
        return replaced.isEmpty() ? text : tr("%1 (new text since %2)").arg(text, replaced);
    }
    case DescriptionColumn:
        return key->description;
    default:
        return {};
    }
}

QVariant ApiKeysModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The order of the titles has to follow the column constants used in data.
    return titleOf(section, orientation, role, {tr("User"), tr("Key"), tr("Description")});
}

} // namespace Qsv
