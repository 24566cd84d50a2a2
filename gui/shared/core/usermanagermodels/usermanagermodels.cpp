#include "gui/shared/core/usermanagermodels/usermanagermodels.h"

#include "libqsmclient/rights/usermanager.h"

#include "strovex/slice/acltarget.h"
#include "strovex/slice/sessionManager.h"

#include <QDateTime>
#include <QLocale>

namespace Qsv {

namespace {

// Left and vertically centred.
const int cellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

QString shortDateTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
}

} // namespace

// ---- Users ---------------------------------------------------------------------------

UsersModel::UsersModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void UsersModel::initModel(QsmClient::UserManager* manager)
{
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
    _manager = manager;
    if (manager) {
        _connections << connect(manager, &QsmClient::UserManager::userAdded, this, &UsersModel::_userAdded)
                     << connect(manager, &QsmClient::UserManager::userRemoved, this, &UsersModel::_userDeleted)
                     << connect(manager, &QsmClient::UserManager::userChanged, this, &UsersModel::_userChanged);
    }
    _buildData();
}

void UsersModel::resetModel()
{
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
    _manager = nullptr;
    beginResetModel();
    _rows.clear();
    _items.clear();
    endResetModel();
}

qint64 UsersModel::userIdByIndex(int row) const { return row >= 0 && row < _rows.size() ? _rows.at(row) : -1; }

int UsersModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

int UsersModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 9; }

QVariant UsersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !_manager || index.row() >= _rows.size()) {
        return {};
    }
    const qint64 id = _rows.at(index.row());
    const UserItem item = _items.value(id);
    switch (role) {
    case UserIdRole:
        return qlonglong(id);
    case EnabledRole:
        return item.enabled;
    case ConnectedRole:
        return _manager->isUserConnected(id);
    case Qt::TextAlignmentRole:
        return cellAlignment;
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
        return shortDateTime(item.created);
    case 5:
        return shortDateTime(item.modified);
    case 6:
        return _manager->getGroupsNamesFromIdList(item.groups).join(QStringLiteral(", "));
    case 7:
        return item.enabled ? QStringLiteral("-") : tr("Disabled");
    case 8:
        return _manager->isUserConnected(id) ? tr("Online") : QStringLiteral("-");
    default:
        return {};
    }
}

QVariant UsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section > 8) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const QString titles[] = {tr("ID"),        tr("Username"), tr("First name"),
                              tr("Last name"), tr("Created"),  tr("Last modified"),
                              tr("Groups"),    tr("State"),    tr("Login status")};
    return titles[section];
}

QString UsersModel::_toolTip(const UserItem& item) const
{
    // Names are the users' own: escaped, shown as text.
    QString tip = tr("<b>Login:&nbsp;</b><i>%1</i>").arg(item.name.toHtmlEscaped());
    const QString first = item.firstName.toHtmlEscaped();
    const QString last = item.lastName.toHtmlEscaped();
    const QString fullName = !first.isEmpty() && !last.isEmpty() ? QStringLiteral("%1&nbsp;%2").arg(first, last)
        : first.isEmpty()                                        ? last
                                                                 : first;
    if (!fullName.isEmpty()) {
        tip += tr("<br/><b>Name:&nbsp;</b><i>%1</i>").arg(fullName);
    }
    tip += tr("<br/>Enabled:&nbsp;%1").arg(item.enabled ? tr("Yes") : tr("No"));
    const QHash<QString, Strovex::SessionInfo> sessions = _manager->getUserSessionList(item.id);
    if (!sessions.isEmpty()) {
        tip += tr("<br/>Current&nbsp;session(s):");
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
            tip += tr("<br/>Connected&nbsp;from&nbsp;%1&nbsp;since&nbsp;%2&nbsp;(%3)")
                       .arg(it->remoteAddress.toHtmlEscaped(), shortDateTime(it->creationTime),
                            it.key().toHtmlEscaped());
        }
    }
    return tip;
}

UsersModel::UserItem UsersModel::_createItem(const std::shared_ptr<Strovex::User>& user)
{
    UserItem item;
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

void UsersModel::_buildData()
{
    beginResetModel();
    _rows.clear();
    if (_manager) {
        for (const std::shared_ptr<Strovex::User>& user : _manager->getUsers()) {
            if (user && !_rows.contains(user->id)) {
                _rows.append(user->id);
                _items.insert(user->id, _createItem(user));
            }
        }
    }
    endResetModel();
}

void UsersModel::_userAdded(qlonglong userId)
{
    // A user listed already is a change; one the manager no longer holds is left out.
    if (_rows.contains(userId)) {
        _userChanged(userId);
        return;
    }
    const std::shared_ptr<Strovex::User> user = _manager ? _manager->getUserById(userId) : nullptr;
    if (!user) {
        return;
    }
    beginInsertRows(QModelIndex(), _rows.size(), _rows.size());
    _rows.append(userId);
    _items.insert(userId, _createItem(user));
    endInsertRows();
}

void UsersModel::_userChanged(qlonglong userId)
{
    const int row = _rows.indexOf(userId);
    const std::shared_ptr<Strovex::User> user = _manager ? _manager->getUserById(userId) : nullptr;
    if (row < 0 || !user) {
        return;
    }
    _items.insert(userId, _createItem(user));
    Q_EMIT dataChanged(index(row, 0), index(row, 8), {});
}

void UsersModel::_userDeleted(qlonglong userId)
{
    const int row = _rows.indexOf(userId);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    _items.remove(userId);
    endRemoveRows();
}

// ---- Groups --------------------------------------------------------------------------

GroupsModel::GroupsModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void GroupsModel::initModel(QsmClient::UserManager* manager)
{
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
    _manager = manager;
    if (manager) {
        _connections << connect(manager, &QsmClient::UserManager::groupAdded, this, &GroupsModel::_groupAdded)
                     << connect(manager, &QsmClient::UserManager::groupChanged, this, &GroupsModel::_groupChanged)
                     << connect(manager, &QsmClient::UserManager::groupRemoved, this, &GroupsModel::_groupDeleted);
    }
    _buildData();
}

void GroupsModel::resetModel()
{
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
    _manager = nullptr;
    beginResetModel();
    _rows.clear();
    _items.clear();
    endResetModel();
}

qint64 GroupsModel::groupIdByIndex(int row) const { return row >= 0 && row < _rows.size() ? _rows.at(row) : -1; }

int GroupsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

int GroupsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant GroupsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !_manager || index.row() >= _rows.size()) {
        return {};
    }
    const qint64 id = _rows.at(index.row());
    switch (role) {
    case Qt::TextAlignmentRole:
        return cellAlignment;
    case Qt::UserRole:
        return qlonglong(id);
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        return {};
    }
    const GroupItem item = _items.value(id);
    switch (index.column()) {
    case 0:
        return item.name;
    case 1:
        return shortDateTime(item.created);
    case 2:
        return shortDateTime(item.modified);
    case 3:
        return _manager->getUsernamesFromIdList(item.users).join(QStringLiteral(", "));
    default:
        return {};
    }
}

QVariant GroupsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0 || section > 3) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const QString titles[] = {tr("Name"), tr("Created"), tr("Modified"), tr("Users")};
    return titles[section];
}

GroupsModel::GroupItem GroupsModel::_createItem(const std::shared_ptr<Strovex::Group>& group)
{
    GroupItem item;
    item.id = group->id;
    item.name = group->name;
    item.created = group->createdOn;
    item.modified = group->modifiedOn;
    item.users = group->users;
    return item;
}

void GroupsModel::_buildData()
{
    beginResetModel();
    _rows.clear();
    if (_manager) {
        for (const std::shared_ptr<Strovex::Group>& group : _manager->getGroups()) {
            if (group && !_rows.contains(group->id)) {
                _rows.append(group->id);
                _items.insert(group->id, _createItem(group));
            }
        }
    }
    endResetModel();
}

void GroupsModel::_groupAdded(qlonglong groupId)
{
    if (_rows.contains(groupId)) {
        _groupChanged(groupId);
        return;
    }
    const std::shared_ptr<Strovex::Group> group = _manager ? _manager->getGroupById(groupId) : nullptr;
    if (!group) {
        return;
    }
    beginInsertRows(QModelIndex(), _rows.size(), _rows.size());
    _rows.append(groupId);
    _items.insert(groupId, _createItem(group));
    endInsertRows();
}

void GroupsModel::_groupChanged(qlonglong groupId)
{
    const int row = _rows.indexOf(groupId);
    const std::shared_ptr<Strovex::Group> group = _manager ? _manager->getGroupById(groupId) : nullptr;
    if (row < 0 || !group) {
        return;
    }
    _items.insert(groupId, _createItem(group));
    Q_EMIT dataChanged(index(row, 0), index(row, 3), {});
}

void GroupsModel::_groupDeleted(qlonglong groupId)
{
    const int row = _rows.indexOf(groupId);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    _items.remove(groupId);
    endRemoveRows();
}

} // namespace Qsv
