#pragma once
// The snapshot tree of one machine: one row per snapshot under the snapshot it was taken
// from, the machine's current snapshot in a heavier font; and the pane that shows one
// snapshot's name and description. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class Ui_SnapshotDetails;

namespace Qsm {
struct Snapshot;
} // namespace Qsm

namespace Qsv {

class CORVANELGUI_EXPORT SnapshotTreeModelItem : public TreeModelItem
{
    Q_OBJECT
public:
    SnapshotTreeModelItem(const Qsm::Snapshot& snapshot, bool isCurrent, int columnCount, QObject* parent = nullptr);
    ~SnapshotTreeModelItem() override;

    Qsm::Snapshot getSnapshot() const;
    QString name() const { return _name; }
    QString description() const { return _description; }
    QString parentName() const { return _parentName; }
    bool isCurrentSnapshot() const { return _current; }
    // No model signal: the model's setCurrentSnapshot announces the change.
    void setCurrentSnapshot(bool current) { _current = current; }

    QVariant data(int column, int role) const override;

    // The master's creation time (decimal seconds since the epoch) in local time; a text
    // that is not an unsigned 32-bit number reads as the epoch.
    static QString creationDateText(const QString& creationDate);

private:
    QString _name;
    QString _creationDate;
    QString _description;
    QString _parentName;
    bool _current = false;
};

class CORVANELGUI_EXPORT SnapshotTreeModel : public TreeModel
{
    Q_OBJECT
public:
    explicit SnapshotTreeModel(int columnCount, QObject* parent = nullptr);
    ~SnapshotTreeModel() override;

    // Appends `item` under `parent` (at top level when null).
    virtual void add(SnapshotTreeModelItem* parent, SnapshotTreeModelItem* item);
    virtual SnapshotTreeModelItem* getCurrentSnapshot() const { return _currentSnapshot; }
    // Moves the mark; both rows whose font changes are announced.
    virtual void setCurrentSnapshot(SnapshotTreeModelItem* item);

    // Replaces the tree in one reset: every snapshot under its parent's row, in list
    // order. A name met again is skipped; a snapshot whose parent is unknown, itself or
    // one of its own descendants stands at top level. The current name gets the mark.
    // Returns the items by name.
    QHash<QString, SnapshotTreeModelItem*> setSnapshots(const QList<Qsm::Snapshot>& snapshots,
                                                        const QString& currentName);
    // Takes the item and its subtree out and deletes them; the mark goes with them.
    void deleteItem(SnapshotTreeModelItem* item);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void _announceFont(SnapshotTreeModelItem* item);

    SnapshotTreeModelItem* _currentSnapshot = nullptr;
};

class CORVANELGUI_EXPORT SnapshotDetails : public QWidget
{
    Q_OBJECT
public:
    explicit SnapshotDetails(QWidget* parent = nullptr);
    ~SnapshotDetails() override;

    void setName(const QString& name);
    void setDescription(const QString& description);
    QString name() const;
    QString description() const;

private:
    Ui_SnapshotDetails* _ui;
};

} // namespace Qsv
