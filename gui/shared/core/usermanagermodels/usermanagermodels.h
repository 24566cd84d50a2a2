#pragma once
// The models of users and of groups: read-only tables that mirror the client user
// manager's caches, rebuilt when bound to a session's user manager and kept current row
// by row from its signals; empty while unbound. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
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

class CORVANELGUI_EXPORT UsersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Roles { UserIdRole = Qt::UserRole + 1, EnabledRole, ConnectedRole };

    explicit UsersModel(QObject* parent = nullptr);

    // Binds the model to a session's user manager (forgetting an earlier one) and builds
    // the rows.
    void initModel(QsmClient::UserManager* manager);
    // Unbinds: no rows until the next initModel.
    void resetModel();
    // The user id of a row of this model; -1 for a row it does not have.
    qint64 userIdByIndex(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    void _buildData();
    void _userAdded(qlonglong userId);
    void _userChanged(qlonglong userId);
    void _userDeleted(qlonglong userId);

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

    QPointer<QsmClient::UserManager> _manager;
    QList<QMetaObject::Connection> _connections;
    QList<qint64> _rows;
    QHash<qint64, UserItem> _items;
};

class CORVANELGUI_EXPORT GroupsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit GroupsModel(QObject* parent = nullptr);

    void initModel(QsmClient::UserManager* manager);
    void resetModel();
    // The group id of a row of this model; -1 for a row it does not have.
    qint64 groupIdByIndex(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    void _buildData();
    void _groupAdded(qlonglong groupId);
    void _groupChanged(qlonglong groupId);
    void _groupDeleted(qlonglong groupId);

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

    QPointer<QsmClient::UserManager> _manager;
    QList<QMetaObject::Connection> _connections;
    QList<qint64> _rows;
    QHash<qint64, GroupItem> _items;
};

} // namespace Qsv
