#pragma once
// How many copies of catalog entries to make and what each is called: a count and a
// table of (current name, clone name) rows, each clone cell carrying its source entry's
// id under Qt::UserRole. Embedded by the clone dialogs, which read the rows back when the
// user confirms. Nothing is validated here (empty or repeated names pass). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class Ui_CloneTableWidget;

namespace QsmClient {
class Entry;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT CloneTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CloneTableWidget(QWidget* parent = nullptr);
    ~CloneTableWidget() override;

    // Called once by the embedding dialog. The entries are not owned and are read only
    // here (their short names). One row per entry, sorted by current name, each proposed
    // clone name equal to the current one; the count is offered only for a single entry,
    // and changing it rebuilds the rows from row 0 as "<name>_clone_<i>".
    void init(const QMap<qint64, QsmClient::Entry*>& entries);

    int rowCount() const;
    QTableWidgetItem* item(int row, int column) const;

    QStringList userNameList() const { return _userNameList; }
    // An empty list also clears every cell (the row count stays); nothing is rebuilt.
    void setUserNameList(const QStringList& names);
    // Clone-group mode: one copy per user name, "<name>_<user>", from the next rebuild on.
    void setCloneGroupActivated(bool activated) { _cloneGroup = activated; }
    // Disables the count and sets it (clamped to 1..99), rebuilding on a change.
    void setSizeClone(int count);

    QSpinBox* countSpinBox() const;
    QTableWidget* table() const;

public Q_SLOTS:
    // True disables the count at 0 (no rows out of clone-group mode); false enables it at 1.
    void setEnableNbCloneSpinBox(bool p_enable);
    void nbClonesChangedSlot(int p_sizeChanged);

public:
    void fillRows();
    void addNewEntries(int count, bool withUserNames);

private:
    void _addCloneTableRow(int row, const QString& currentName, const QString& cloneName, qint64 sourceId);

    Ui_CloneTableWidget* _ui;
    QStringList _userNameList;
    bool _cloneGroup = false;
    QMap<qint64, QsmClient::Entry*> _entries;
};

} // namespace Qsv
