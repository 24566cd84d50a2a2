#pragma once
// The log panel's model: one row per message that went through the main window's
// message handler, oldest first; and the panel's filter by message type over it. Adding a
// message costs the same however many rows are held. GUI thread only, except myTraceLevel.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <deque>

namespace Qsv {

class LogMessageItem
{
public:
    // Qt's message types, passed through unchanged.
    enum MessageType { Debug = 0, Warning = 1, Critical = 2, Fatal = 3, Info = 4 };

    LogMessageItem(MessageType type, QString message, QDateTime date)
        : _type(type)
        , _message(std::move(message))
        , _date(std::move(date))
    {}

    MessageType type() const { return _type; }
    QString message() const { return _message; }
    QDateTime date() const { return _date; }

private:
    MessageType _type;
    QString _message;
    QDateTime _date;
};

class CORVANELGUI_EXPORT LogMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The display shows each message on one line (the list's rows are all one line high);
    // FullTextRole and the tool tip keep its line breaks.
    enum Role { TypeRole = Qt::UserRole, DateRole = Qt::UserRole + 1, RowRole = Qt::UserRole + 2, FullTextRole };

    // The oldest rows go once this many are held, so a chatty process cannot use up memory.
    static constexpr int maxRows = 100000;

    // Which messages the standard-error handler writes (0: all; 2 at start). Written by
    // the log panel in the GUI thread, read by message handlers on any thread.
    static std::atomic<int> myTraceLevel;

    explicit LogMessageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void clear();

    // Every message gets the next serial number; row 0 holds firstSerial().
    qint64 firstSerial() const { return _firstSerial; }
    LogMessageItem::MessageType typeAt(int row) const { return _items[size_t(row)].type(); }

public Q_SLOTS:
    void addMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime);

private:
    QHash<int, QString> _typeNames;
    std::deque<LogMessageItem> _items;
    qint64 _firstSerial = 0;
};

// The rows of a LogMessageModel whose type is shown. It keeps the serial numbers of its
// rows, so that a message appended or the oldest ones dropped cost the same at any size,
// and a change of the shown types is one pass over the model.
class CORVANELGUI_EXPORT LogFilterModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    // Debug, Warning and Error can be hidden; Fatal and untyped messages always show.
    enum ShownType { ShowDebug = 1, ShowWarning = 2, ShowError = 4, ShowAll = 7 };

    explicit LogFilterModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    void setShownTypes(int shown);
    int shownTypes() const { return _shown; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

private:
    bool _accepts(int sourceRow) const;
    void _rebuild();
    void _sourceRowsInserted(const QModelIndex& parent, int first, int last);
    void _sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);

    LogMessageModel* _log = nullptr;
    std::deque<qint64> _serials;
    int _shown = ShowAll;
    QList<QMetaObject::Connection> _connections;
};

} // namespace Qsv

Q_DECLARE_METATYPE(Qsv::LogMessageItem::MessageType)
