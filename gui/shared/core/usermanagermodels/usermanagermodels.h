#pragma once
// The models of users, groups and API keys: read-only tables that mirror the client user
// manager's caches, rebuilt when bound to a session's user manager and kept current row
// by row from its signals; empty while unbound. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <memory>

namespace Strovex {
class Group;
class User;
} // namespace Strovex

namespace QsmClient {
class UserManager;
} // namespace QsmClient

namespace Qsv {

// The row bookkeeping the three models share: one row per id of the user manager's
// cache, the row of an id found through a hash. A subclass keeps what it shows per id and
// says how to connect to the manager's signals.
class CORVANELGUI_EXPORT UserManagerTableModel : public QAbstractTableModel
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

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    UserManagerTableModel(int columns, QObject* parent);

    // The id of a row; -1 for a row the model does not have.
    qint64 idOfRow(int row) const;
    // The row of an id; -1 when it is not listed.
    int rowOfId(qint64 id) const;

    // Connects the manager's added/changed/removed signals to rowAdded, rowChanged and
    // rowRemoved.
    virtual QList<QMetaObject::Connection> connectManager(QsmClient::UserManager* manager) = 0;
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

private:
    void _disconnectManager();
    void _setRows(QList<qint64> rows);

    QPointer<QsmClient::UserManager> _manager;
    QList<QMetaObject::Connection> _connections;
    QList<qint64> _rows;
    QHash<qint64, int> _rowOfId;
    int _columns;
};

class CORVANELGUI_EXPORT UsersModel : public UserManagerTableModel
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
    QList<qint64> loadAll(QsmClient::UserManager* manager) override;
    bool loadOne(QsmClient::UserManager* manager, qint64 id) override;
    void forget(qint64 id) override;
    void forgetAll() override;

private:
    struct UserItem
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
    static UserItem _createItem(const std::shared_ptr<Strovex::User>& user);
    QString _toolTip(const UserItem& item) const;

    QHash<qint64, UserItem> _items;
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

class CORVANELGUI_EXPORT GroupsModel : public UserManagerTableModel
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
    QList<qint64> loadAll(QsmClient::UserManager* manager) override;
    bool loadOne(QsmClient::UserManager* manager, qint64 id) override;
    void forget(qint64 id) override;
    void forgetAll() override;

private:
    struct GroupItem
    {
        qint64 id = 0;
        QString name;
        qint64 created = 0;
        qint64 modified = 0;
        QList<qint64> users;
    };
    static GroupItem _createItem(const std::shared_ptr<Strovex::Group>& group);

    QHash<qint64, GroupItem> _items;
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
    qint64 apiKeyIdByIndex(int row) const;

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
