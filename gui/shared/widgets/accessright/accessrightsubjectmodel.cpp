/*
 * Keeps a flat list of display text and subject key pairs, the candidates that can still be given
 * rights. resetSubjects() rebuilds it from the session, leaving out the subjects it is given;
 * after that, removeRows() and addSubject() take single subjects out and put them back. New rows
 * go to the end, so a caller that wants them in order calls sortBySubject() afterwards.
 */
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"

#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Qsv {

AccessRightSubjectModel::AccessRightSubjectModel(QObject* parent)
    : QAbstractListModel(parent)
{}

AccessRightSubjectModel::~AccessRightSubjectModel() = default;

// A valid parent has no children, which keeps the model a plain list.
int AccessRightSubjectModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

QVariant AccessRightSubjectModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size()) {
        return QVariant();
    }
    const auto& row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return row.first;
    case Qt::UserRole:
        return row.second;
    default:
        return QVariant();
    }
}

bool AccessRightSubjectModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The range check comes first, so a bad start fails even for an empty range. With 3 rows, row
    // 2 and count 1 pass, row 2 and count 2 fail, and row 5 and count 0 fail too.
    if (row < 0 || row + count > _rows.size()) {
        return false;
    }
    // beginRemoveRows() needs a last row that is not before the first, so an empty range succeeds
    // without any signal.
    if (count < 1) {
        return true;
    }
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = row + count - 1; i >= row; --i) {
        _rows.removeAt(i);
    }
    endRemoveRows();
    return true;
}

void AccessRightSubjectModel::addSubject(const QString& text, const QString& subject)
{
    const int n = _rows.size();
    beginInsertRows(QModelIndex(), n, n);
    _rows.append(qMakePair(text, subject));
    endInsertRows();
}

void AccessRightSubjectModel::resetSubjects(const QStringList& subjects)
{
    beginResetModel();
    _rows.clear();
    const QString everyone = QStringLiteral("o");
    if (!subjects.contains(everyone)) {
        _rows.append(qMakePair(tr("Everyone"), everyone));
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    QsmClient::ACLManager* acls = session ? session->aclManager() : nullptr;
    Strovex::AccessRightsHelper* helper = acls ? acls->helper() : nullptr;
    // Without a session, user manager or helper the list holds at most "Everyone".
    if (users && helper) {
        for (const auto& user : users->getUsers()) {
            // Null entries in the cache get an empty key and are skipped by the test below.
            const QString key = user ? helper->targetFromObject(user) : QString();
            if (user && !subjects.contains(key)) {
                _rows.append(qMakePair(tr("User/%1").arg(user->name), key));
            }
        }
        for (const auto& group : users->getGroups()) {
            const QString key = group ? helper->targetFromObject(group) : QString();
            if (group && !subjects.contains(key)) {
                _rows.append(qMakePair(tr("Group/%1").arg(group->name), key));
            }
        }
    }
    endResetModel();
}

void AccessRightSubjectModel::sortBySubject()
{
    std::vector<int> order(std::size_t(_rows.size()));
    std::iota(order.begin(), order.end(), 0);
    // Sorts row numbers instead of rows, so the old positions stay known for the persistent
    // indexes. Rows with equal text keep their relative order.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return _rows.at(a).first < _rows.at(b).first; });
    bool moved = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        moved = moved || order[i] != int(i);
    }
    if (!moved) {
        return;
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QVector<int> newRowOf(_rows.size());
    QList<QPair<QString, QString>> sorted;
    sorted.reserve(_rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        sorted.append(_rows.at(order[i]));
        // order maps new row to old, and newRowOf is its inverse. Texts C, A, B give order 1, 2, 0
        // and newRowOf 2, 0, 1: C, once row 0, is now row 2.
        newRowOf[order[i]] = int(i);
    }
    _rows = sorted;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(this->index(newRowOf.at(index.row()), index.column()));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace Qsv
