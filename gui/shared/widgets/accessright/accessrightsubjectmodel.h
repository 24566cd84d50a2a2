#pragma once
// The subjects that can still be given rights on an object: everyone, the client's
// users and groups, less those that already hold an ACL on it.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Qsv {

// Rows of (display text, subject string): "Everyone" with "o", "User/<name>" with
// "u.<id>", "Group/<name>" with "g.<id>". Qt::DisplayRole and Qt::EditRole give the text,
// Qt::UserRole the subject. Reads the session's user cache only in resetSubjects; does
// not follow later changes. GUI thread only.
class CORVANELGUI_EXPORT AccessRightSubjectModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit AccessRightSubjectModel(QObject* parent);
    ~AccessRightSubjectModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // False for a range that starts below 0 or ends past the last row.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Appended as given, duplicates included.
    void addSubject(const QString& text, const QString& subject);
    // Everyone, every user and every group of the session, except `subjects`.
    void resetSubjects(const QStringList& subjects);
    // By display text (plain code-unit order); persistent indexes follow their rows.
    void sortBySubject();

private:
    QList<QPair<QString, QString>> _rows;
};

} // namespace Qsv
