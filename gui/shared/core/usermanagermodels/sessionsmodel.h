#pragma once
// The open login sessions of the platform as a one-column, read-only table: "user@address"
// with a tooltip naming the user and the opening time. Holds only the session keys and
// reads everything else from the client user manager when asked. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace QsmClient {
class UserManager;
}

namespace Qsv {

class CORVANELGUI_EXPORT SessionsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit SessionsModel(QObject* parent = nullptr);
    ~SessionsModel() override;

    // Binds to `userManager` (dropping an earlier binding) and lists its sessions.
    void initModel(QsmClient::UserManager* userManager);
    // Unbinds: no rows until the next initModel.
    void resetModel();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display "name@address", tool tip (rich text, escaped), Qt::UserRole the address.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    void _sessionAdded(QString sessionID);
    void _sessionRemoved(QString sessionID);

private:
    // A session is listed when its record names a user the user manager knows.
    bool _isListed(const QString& sessionID) const;
    void _refreshData();

    QPointer<QsmClient::UserManager> _userManager;
    QStringList _sessions;
    QMetaObject::Connection _addedConnection;
    QMetaObject::Connection _removedConnection;
    QMetaObject::Connection _namesConnection;
};

} // namespace Qsv
