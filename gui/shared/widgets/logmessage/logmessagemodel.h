#pragma once
// The log panel's model: one row per message that went through the main window's
// message handler, oldest first. GUI thread only, except myTraceLevel.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>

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
    enum Role { TypeRole = Qt::UserRole, DateRole = Qt::UserRole + 1, RowRole = Qt::UserRole + 2 };

    // The oldest rows go once this many are held, so a chatty process cannot use up memory.
    static constexpr int maxRows = 100000;

    // Which messages the standard-error handler writes (0: all; 2 at start). Written by
    // the log panel in the GUI thread, read by message handlers on any thread.
    static std::atomic<int> myTraceLevel;

    explicit LogMessageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void clear();

public Q_SLOTS:
    void addMessage(LogMessageItem::MessageType type, QString msg, QDateTime dateTime);

private:
    QHash<int, QString> _typeNames;
    QList<LogMessageItem> _items;
};

} // namespace Qsv

Q_DECLARE_METATYPE(Qsv::LogMessageItem::MessageType)
