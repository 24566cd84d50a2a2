#pragma once
// The models of users, groups and API keys: read-only tables that mirror the client user
// manager's caches, rebuilt when bound to a session's user manager and kept current row
// by row from its signals; empty while unbound. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/common/idrowsmodel.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <memory>

namespace Strovex {
class Group;
class User;
} // namespace Strovex

namespace QsmClient {
class UserManager;
} // namespace QsmClient

namespace Qsv {

// What the three models share: one row per id of the user manager's cache (IdRowsModel).
// A subclass keeps what it shows per id and says how to connect to the manager's signals.
class CORVANELGUI_EXPORT UserManagerTableModel : public IdRowsModel
{
    Q_OBJECT
public:
    ~UserManagerTableModel() override;

    // Binds the model to a session's user manager (forgetting an earlier one and its
    // signals) and builds the rows.
    void initModel(QsmClient::UserManager* manager);
    // Unbinds: no rows until the next initModel.
    void resetModel();
    QsmClient::UserManager* userManager() const;

protected:
    UserManagerTableModel(int columns, QObject* parent);

    // Connects the manager's added/changed/removed signals to rowAdded, rowChanged and
    // rowRemoved (connectRows does it for one kind of record).
    virtual QList<QMetaObject::Connection> connectManager(QsmClient::UserManager* manager) = 0;
    template<class Signal>
    QList<QMetaObject::Connection> connectRows(QsmClient::UserManager* manager, Signal added, Signal changed,
                                               Signal removed);
    // Every id of the manager's cache, in row order, with its shown copy stored.
    virtual QList<qint64> loadAll(QsmClient::UserManager* manager) = 0;
    // Stores the shown copy of one id; false when the manager no longer holds it.
    virtual bool loadOne(QsmClient::UserManager* manager, qint64 id) = 0;
    virtual void forget(qint64 id) = 0;
    virtual void forgetAll() = 0;

    // An added id that is listed already is a change; one whose record is gone is left
    // out.
    void rowAdded(qint64 id);
    void rowChanged(qint64 id);
    void rowRemoved(qint64 id);
    // Drops the manager and its connections; the rows stay as they are.
    void forgetManager();

private:
    void _disconnectManager();

    QPointer<QsmClient::UserManager> _manager;
    QList<QMetaObject::Connection> _connections;
};

// A table of one kind of the manager's records (users, groups), each listed id shown
// through a copy that makeItem takes of its record.
template<class Record, class Item>
class UserManagerRecordsModel : public UserManagerTableModel
{
protected:
    // The manager's records of this kind, and one of them by id (null when it has none).
    using Records = std::function<QList<std::shared_ptr<Record>>(const QsmClient::UserManager*)>;
    using RecordById = std::function<std::shared_ptr<Record>(const QsmClient::UserManager*, qlonglong)>;

    UserManagerRecordsModel(int columns, Records records, RecordById record, QObject* parent)
        : UserManagerTableModel(columns, parent)
        , _records(std::move(records))
        , _record(std::move(record))
    {}

    virtual Item makeItem(const std::shared_ptr<Record>& record) const = 0;

    // The copy of a listed id, read in place (every cell of every row is asked for at each
    // filter keystroke); an empty one for any other id.
    const Item& item(qint64 id) const
    {
        static const Item none;
        const auto found = _items.constFind(id);
        return found != _items.cend() ? *found : none;
    }

    QList<qint64> loadAll(QsmClient::UserManager* manager) override
    {
        QList<qint64> ids;
        for (const std::shared_ptr<Record>& each : _records(manager)) {
            if (each) {
                Item copy = makeItem(each);
                ids.append(copy.id);
                _items.insert(copy.id, std::move(copy));
            }
        }
        return ids;
    }
    bool loadOne(QsmClient::UserManager* manager, qint64 id) override
    {
        const std::shared_ptr<Record> found = _record(manager, id);
        if (!found)
            return false;
        _items.insert(id, makeItem(found));
        return true;
    }
    void forget(qint64 id) override { _items.remove(id); }
    void forgetAll() override { _items.clear(); }

private:
    Records _records;
    RecordById _record;
    QHash<qint64, Item> _items;
};

// What the users table shows of a user.
struct UserRow
{
    qint64 id = 0;
    bool enabled = false;
    QString name;
    QString firstName;
    QString lastName;
    qint64 created = 0;
    qint64 modified = 0;
    QList<qint64> groups;
};

class CORVANELGUI_EXPORT UsersModel : public UserManagerRecordsModel<Strovex::User, UserRow>
{
    Q_OBJECT
public:
    enum Roles { UserIdRole = Qt::UserRole + 1, EnabledRole, ConnectedRole };
    enum Columns {
        IdColumn,
        NameColumn,
        FirstNameColumn,
        LastNameColumn,
        CreatedColumn,
        ModifiedColumn,
        GroupsColumn,
        StateColumn,
        LoginStatusColumn,
        ColumnCount
    };

    explicit UsersModel(QObject* parent = nullptr);

    // The user id of a row of this model; -1 for a row it does not have.
    qint64 userIdByIndex(int row) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    QList<QMetaObject::Connection> connectManager(QsmClient::UserManager* manager) override;
    UserRow makeItem(const std::shared_ptr<Strovex::User>& user) const override;

private:
    QString _toolTip(const UserRow& item) const;
};

// Shows the users by state: enabled or disabled, and with or without an open session.
// A row shows when both of its states are accepted; everything is accepted at first.
class CORVANELGUI_EXPORT UsersFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit UsersFilterProxyModel(QObject* parent = nullptr);

    void acceptEnabled(bool accept);
    void acceptDisabled(bool accept);
    void acceptOnline(bool accept);
    void acceptOffline(bool accept);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool _enabled = true;
    bool _disabled = true;
    bool _online = true;
    bool _offline = true;
};

// What the groups table shows of a group.
struct GroupRow
{
    qint64 id = 0;
    QString name;
    qint64 created = 0;
    qint64 modified = 0;
    QList<qint64> users;
};

class CORVANELGUI_EXPORT GroupsModel : public UserManagerRecordsModel<Strovex::Group, GroupRow>
{
    Q_OBJECT
public:
    enum Roles { GroupIdRole = Qt::UserRole };

    explicit GroupsModel(QObject* parent = nullptr);

    // The group id of a row of this model; -1 for a row it does not have.
    qint64 groupIdByIndex(int row) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    QList<QMetaObject::Connection> connectManager(QsmClient::UserManager* manager) override;
    GroupRow makeItem(const std::shared_ptr<Strovex::Group>& group) const override;
};

// Lets through only the groups whose id (first column, Qt::UserRole) is in its list;
// the list is empty at first, so nothing passes until it is given.
class CORVANELGUI_EXPORT GroupsProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit GroupsProxyModel(QObject* parent = nullptr);

    void setAcceptedGroups(const QList<qint64>& groupIds);
    QList<qint64> acceptedGroups() const { return _groupIds; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QList<qint64> _groupIds;
};

// The API keys: owner, key and description. A key is a credential: every cell, tool tip
// and filter sees only its masked form; the full key is read from the user manager by
// the one action that copies it.
class CORVANELGUI_EXPORT ApiKeysModel : public UserManagerTableModel
{
    Q_OBJECT
public:
    enum Roles { ApiKeyIdRole = Qt::UserRole };
    enum Columns { UserColumn, KeyColumn, DescriptionColumn, ColumnCount };

    explicit ApiKeysModel(QObject* parent = nullptr);

    // Follows the main window's session (when there is a main window): bound to the
    // session's user manager while one is connected, empty otherwise.
    void followSession();
    // Empties the rows but stays with its user manager: its next key signal is followed.
    void resetModel();
    qint64 apiKeyIdByIndex(int row) const;
    // What stands for a key's text that the master withheld: it sends the text only to the
    // key's owner and to whoever holds all its owner holds.
    static QString hiddenKeyText();

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    QList<QMetaObject::Connection> connectManager(QsmClient::UserManager* manager) override;
    QList<qint64> loadAll(QsmClient::UserManager* manager) override;
    bool loadOne(QsmClient::UserManager* manager, qint64 id) override;
    void forget(qint64 id) override;
    void forgetAll() override;

private Q_SLOTS:
    void _connectedSlot();
    void _disconnectedSlot();
};

} // namespace Qsv
