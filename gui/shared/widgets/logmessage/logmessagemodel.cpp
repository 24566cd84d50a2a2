#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include <QBrush>
#include <QColor>

namespace Qsv {

std::atomic<int> LogMessageModel::myTraceLevel{2};

LogMessageModel::LogMessageModel(QObject* parent)
    : QAbstractListModel(parent)
{
    _typeNames.insert(LogMessageItem::Debug, tr("Debug"));
    _typeNames.insert(LogMessageItem::Warning, tr("Warning"));
    _typeNames.insert(LogMessageItem::Critical, tr("Error"));
    _typeNames.insert(LogMessageItem::Fatal, tr("Fatal"));
}

int LogMessageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _items.size(); }

QVariant LogMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= _items.size()) {
        return {};
    }
    const LogMessageItem& item = _items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // One pass, so "%1" inside the message stays as it is.
        return QStringLiteral("[%1] %2 - %3")
            .arg(item.date().time().toString(Qt::TextDate), _typeNames.value(item.type()), item.message());
    case Qt::ForegroundRole:
        switch (item.type()) {
        case LogMessageItem::Debug:
            return QBrush(Qt::lightGray);
        case LogMessageItem::Warning:
            return QBrush(QColor(255, 211, 60));
        case LogMessageItem::Critical:
        case LogMessageItem::Fatal:
            return QBrush(QColor(255, 116, 119));
        default:
            return QBrush();
        }
    case TypeRole:
        return int(item.type());
    case DateRole:
        return item.date();
    case RowRole:
        return index.row();
    default:
        return {};
    }
}

void LogMessageModel::addMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime)
{
    if (msg.contains(QLatin1String("libpng warning: "))
        && (msg.contains(QLatin1String("iCCP: known incorrect sRGB profile"))
            || msg.contains(QLatin1String("bKGD: invalid")))) {
        return;
    }
    if (_items.size() >= maxRows) {
        const int excess = _items.size() - maxRows + 1;
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        _items.erase(_items.begin(), _items.begin() + excess);
        endRemoveRows();
    }
    const int n = _items.size();
    beginInsertRows(QModelIndex(), n, n);
    _items.append(LogMessageItem(type, std::move(msg), std::move(dateTime)));
    endInsertRows();
}

void LogMessageModel::clear()
{
    beginResetModel();
    _items.clear();
    endResetModel();
}

} // namespace Qsv
