/*
 * Keeps a list of session keys in step with the user manager and looks up the content of a cell at
 * the time of the read. initModel binds to the manager, connects its signals and loads; afterwards
 * _sessionAdded and _sessionRemoved change single rows, while newly learnt names rebuild the whole
 * list through _refreshData. Both ways into the list pass _isListed, so a session gets a row only
 * once its user's name is known.
 */
#include "gui/shared/core/usermanagermodels/sessionsmodel.h"

#include "libqsmclient/rights/usermanager.h"

#include "strovex/slice/acltarget.h"
#include "strovex/slice/sessionManager.h"

#include <QDateTime>
#include <QLocale>

namespace Qsv {

SessionsModel::SessionsModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

SessionsModel::~SessionsModel() = default;

void SessionsModel::initModel(QsmClient::UserManager* userManager)
{
    // One binding at a time: a second initModel must not double every notification.
    disconnect(_addedConnection);
    // A handle that was never connected does no harm: disconnect just returns false, so the first
    // call needs no special case.
    disconnect(_removedConnection);
    disconnect(_namesConnection);
    _userManager = userManager;
    if (userManager) {
        // Sessions of users whose records this session may not read show once their names come.
        _namesConnection = connect(userManager, &QsmClient::UserManager::userNamesLearnt, this,
                                   &SessionsModel::_refreshData);
        _addedConnection = connect(userManager, &QsmClient::UserManager::sessionAdded, this,
                                   &SessionsModel::_sessionAdded);
        _removedConnection = connect(userManager, &QsmClient::UserManager::sessionRemoved, this,
                                     &SessionsModel::_sessionRemoved);
    }
    // Runs for a null manager too and then leaves an empty table.
    _refreshData();
}

void SessionsModel::resetModel()
{
    // The signals are cut before the rows go, so a later one cannot refill the cleared list.
    disconnect(_addedConnection);
    disconnect(_removedConnection);
    disconnect(_namesConnection);
    _userManager = nullptr;
    beginResetModel();
    _sessions.clear();
    endResetModel();
}

bool SessionsModel::_isListed(const QString& sessionID) const
{
    if (!_userManager)
        return false;
    const Strovex::SessionInfo session = _userManager->getSession(sessionID);
    // The test is for a null name, not an empty one: a user whose name is empty but not null would
    // still be listed.
    return session.userId != 0 && !_userManager->getUserNameById(session.userId).isNull();
}

void SessionsModel::_refreshData()
{
    beginResetModel();
    _sessions.clear();
    if (_userManager) {
        const auto sessions = _userManager->getSessionList();
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
            if (_isListed(it.key()))
                _sessions.append(it.key());
    }
    endResetModel();
}

void SessionsModel::_sessionAdded(QString sessionID)
{
    // A repeated report of a listed session must not give it a second row.
    if (_sessions.contains(sessionID) || !_isListed(sessionID))
        return;
    // New rows go to the end. A later refresh takes the order of getSessionList instead, so rows
    // may then change places.
    beginInsertRows(QModelIndex(), _sessions.size(), _sessions.size());
    _sessions.append(sessionID);
    endInsertRows();
}

void SessionsModel::_sessionRemoved(QString sessionID)
{
    // Works from the key alone without asking the manager, whose record may already be gone. A
    // session that was never listed gives -1 and is ignored.
    const int row = _sessions.indexOf(sessionID);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    _sessions.removeAt(row);
    endRemoveRows();
}

int SessionsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _sessions.size(); }

int SessionsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant SessionsModel::data(const QModelIndex& index, int role) const
{
    // The QPointer turns null when the manager is destroyed; the rows then remain, but their cells
    // are empty.
    if (!index.isValid() || index.row() >= _sessions.size() || !_userManager)
        return {};
    const Strovex::SessionInfo session = _userManager->getSession(_sessions.at(index.row()));
    if (session.userId == -1)
        return {};
    // A user whose record this session may not read shows by his name alone.
    const auto user = _userManager->getUserById(session.userId);
    const QString name = _userManager->getUserNameById(session.userId);
    if (name.isNull() || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Both values go in with one arg call, so a name containing "%2" stays as it is; with two
        // chained calls the address would be put into the name.
        return QStringLiteral("%1@%2").arg(name, session.remoteAddress);
    case Qt::ToolTipRole: {
        QString tip = tr("<b>Login:&nbsp;</b><i>%1</i>").arg(name.toHtmlEscaped());
        // The record may be null although the name is known; the first and last name then count as
        // empty.
        const QString first = user ? user->firstname.toHtmlEscaped() : QString();
        const QString last = user ? user->lastname.toHtmlEscaped() : QString();
        QString fullName;
        // Two names are joined by a fixed space, a single one stands alone, and with neither the
        // line is left out.
        if (!first.isEmpty() && !last.isEmpty())
            fullName = QStringLiteral("%1&nbsp;%2").arg(first, last);
        else
            fullName = first.isEmpty() ? last : first;
        if (!fullName.isEmpty())
            tip += tr("<br/><b>Name:&nbsp;</b><i>%1</i>").arg(fullName);
        // The address comes from the master too: escaped like every other value.
        tip += tr("<br/>Connected&nbsp;from&nbsp;%1<br/>since&nbsp;%2")
                   .arg(session.remoteAddress.toHtmlEscaped(),
                        QDateTime::fromMSecsSinceEpoch(session.creationTime)
                            .toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat)));
        return tip;
    }
    case Qt::UserRole:
        return session.remoteAddress;
    default:
        return {};
    }
}

QVariant SessionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Qt's default answers the display role with the section number plus one, so the column is
    // titled 1.
    return QAbstractItemModel::headerData(section, orientation, role);
}

} // namespace Qsv
