/*
 * Keeps log messages in a deque and offers a second model that shows only the chosen message
 * types. A message's serial number is its row plus _firstSerial; dropping or clearing rows raises
 * _firstSerial, so the serials of the remaining messages stay the same. The filter stores just the
 * serials of its shown rows, in ascending order, and subtracts _firstSerial to get back to a
 * source row. It learns of changes through the log's insert, remove and reset signals, so the
 * moment at which the log changes _firstSerial between those signals matters.
 */
#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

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
    if (!index.isValid() || index.model() != this || index.row() >= int(_items.size())) {
        return {};
    }
    const LogMessageItem& item = _items[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case FullTextRole: {
        // One pass, so "%1" inside the message stays as it is.
        QString text = QStringLiteral("[%1] %2 - %3")
                           .arg(item.date().time().toString(Qt::TextDate), _typeNames.value(item.type()),
                                item.message());
        // Only the one-line display gets the marks. Trailing breaks go first, so "a\nb\n" ends as
        // "a ⏎ b" without a mark at the end.
        if (role == Qt::DisplayRole && text.contains(QLatin1Char('\n'))) {
            while (text.endsWith(QLatin1Char('\n')))
                text.chop(1);
            text.replace(QLatin1Char('\n'), QStringLiteral(" \u23ce "));
        }
        return text;
    }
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
            // None: an empty brush would be taken as the text's (black) by the delegate,
            // unreadable on the panel's dark background.
            return {};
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
    // Both the libpng prefix and one of the two texts must be present; other libpng warnings are
    // kept.
    if (msg.contains(QLatin1String("libpng warning: "))
        && (msg.contains(QLatin1String("iCCP: known incorrect sRGB profile"))
            || msg.contains(QLatin1String("bKGD: invalid")))) {
        return;
    }
    if (int(_items.size()) >= maxRows) {
        // Makes room for the one message about to be added: with 100000 rows held, excess is 1 and
        // only row 0 goes.
        const int excess = int(_items.size()) - maxRows + 1;
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        _items.erase(_items.begin(), _items.begin() + excess);
        // This must come after beginRemoveRows(): the filter's slot runs inside that call and
        // still reckons with the old value. Raised earlier, the filter would look for serials that
        // are too high and drop the wrong rows.
        _firstSerial += excess;
        endRemoveRows();
    }
    const int n = int(_items.size());
    beginInsertRows(QModelIndex(), n, n);
    _items.emplace_back(type, std::move(msg), std::move(dateTime));
    endInsertRows();
}

void LogMessageModel::clear()
{
    beginResetModel();
    // The numbering goes on instead of restarting: with _firstSerial 5 and three rows held, the
    // next message gets serial 8.
    _firstSerial += qint64(_items.size());
    _items.clear();
    endResetModel();
}

LogFilterModel::LogFilterModel(QObject* parent)
    : QAbstractProxyModel(parent)
{}

void LogFilterModel::setSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    // The handles are kept because two of the slots are lambdas, which cannot be named in a
    // disconnect() call. Without this, a former log would go on changing this filter.
    for (const QMetaObject::Connection& c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    // A null source, or one that is not a LogMessageModel, leaves _log null, and the filter is
    // then empty.
    _log = qobject_cast<LogMessageModel*>(source);
    if (_log) {
        _connections << connect(_log, &QAbstractItemModel::rowsInserted, this, &LogFilterModel::_sourceRowsInserted)
                     << connect(_log, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                &LogFilterModel::_sourceRowsAboutToBeRemoved)
                     << connect(_log, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); })
                     << connect(_log, &QAbstractItemModel::modelReset, this, [this] {
                            _rebuild();
                            endResetModel();
                        });
    }
    _rebuild();
    endResetModel();
}

void LogFilterModel::setShownTypes(int shown)
{
    // Bits outside the three types are dropped before the comparison, so a call that changes
    // nothing causes no reset, which would cost the view its selection.
    shown &= ShowAll;
    if (shown == _shown)
        return;
    beginResetModel();
    _shown = shown;
    _rebuild();
    endResetModel();
}

bool LogFilterModel::_accepts(int sourceRow) const
{
    // Needs a non-null _log and a valid source row. Fatal and Info have no bit of their own and
    // reach the default.
    switch (_log->typeAt(sourceRow)) {
    case LogMessageItem::Debug:
        return _shown & ShowDebug;
    case LogMessageItem::Warning:
        return _shown & ShowWarning;
    case LogMessageItem::Critical:
        return _shown & ShowError;
    default:
        return true;
    }
}

void LogFilterModel::_rebuild()
{
    // Cleared before the null test, so that taking the source away leaves no rows behind. Filling
    // in row order keeps the serials ascending, which the binary searches below rely on.
    _serials.clear();
    if (!_log)
        return;
    const int rows = _log->rowCount();
    const qint64 first = _log->firstSerial();
    for (int row = 0; row < rows; ++row) {
        if (_accepts(row))
            _serials.push_back(first + row);
    }
}

void LogFilterModel::_sourceRowsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Messages are appended: the shown ones go at the end.
    const qint64 base = _log->firstSerial();
    // Collected first, because beginInsertRows() needs the final count before _serials grows, and
    // must not be called when no new row is shown.
    std::vector<qint64> added;
    for (int row = first; row <= last; ++row) {
        if (_accepts(row))
            added.push_back(base + row);
    }
    if (added.empty())
        return;
    const int at = int(_serials.size());
    beginInsertRows(QModelIndex(), at, at + int(added.size()) - 1);
    _serials.insert(_serials.end(), added.begin(), added.end());
    endInsertRows();
}

void LogFilterModel::_sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    // Our rows go before the source's: until then both still map.
    const qint64 base = _log->firstSerial();
    // With firstSerial 10 and source rows 0 to 1 going, the serials 10 to 11 are sought: in {10,
    // 12, 15} that is the first entry alone, so filter row 0 goes. If the going rows are all
    // hidden, both iterators are equal and nothing is announced.
    const auto from = std::lower_bound(_serials.begin(), _serials.end(), base + first);
    const auto to = std::upper_bound(from, _serials.end(), base + last);
    if (parent.isValid() || from == to)
        return;
    beginRemoveRows(QModelIndex(), int(from - _serials.begin()), int(to - _serials.begin()) - 1);
    _serials.erase(from, to);
    endRemoveRows();
}

QModelIndex LogFilterModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= int(_serials.size()))
        return {};
    return createIndex(row, column);
}

QModelIndex LogFilterModel::parent(const QModelIndex&) const { return {}; }

int LogFilterModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_serials.size()); }

int LogFilterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex LogFilterModel::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!_log || !proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= int(_serials.size()))
        return {};
    // Serial 12 with firstSerial 10 is source row 2.
    return _log->index(int(_serials[size_t(proxyIndex.row())] - _log->firstSerial()), 0);
}

QModelIndex LogFilterModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!_log || !sourceIndex.isValid() || sourceIndex.model() != _log)
        return {};
    const qint64 serial = _log->firstSerial() + sourceIndex.row();
    const auto it = std::lower_bound(_serials.begin(), _serials.end(), serial);
    // For a hidden message lower_bound stops at the next shown one, so the serial itself has to be
    // compared.
    if (it == _serials.end() || *it != serial)
        return {};
    return createIndex(int(it - _serials.begin()), 0);
}

} // namespace Qsv
