#pragma once
// The "Topology catalog" dialog: the saved topologies as an icon grid with a search box,
// loading, a new topology, and the catalog operations on the selection, each enabled by
// the selection's statuses and the user's rights.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVector>

class QAction;
class QLabel;
class QProgressBar;
class QGridLayout;
class QToolButton;
class QPushButton;

namespace QsmClient {
class LockableObjectsRaiiHelper;
class LockableObjectTargetsHandler;
class TopologyDeletion;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

class FilterLineEdit;
class LockableCallback;
class LockableQAction;
class LockableQPushButton;
class TopologyCatalogModel;
class TopologyExportWidget;
class TopologyItem;
class TreeSortFilterProxyModel;

// A click on empty space clears the selection.
class TopologyListView : public QListView
{
    Q_OBJECT
public:
    explicit TopologyListView(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Run with exec() over the main window's catalog model, which must outlive it. The dialog
// rejects itself when the session ends. GUI thread only.
class CORVANELGUI_EXPORT TopologyDialog : public QDialog
{
    Q_OBJECT
public:
    TopologyDialog(TopologyCatalogModel* model, QWidget* parent = nullptr);
    ~TopologyDialog() override;

    // The entries chosen for loading, in the order chosen, looked up again at this call:
    // an entry removed from the catalog since is left out.
    QList<QsmClient::TopologyEntry*> selectedEntries() const;
    QList<qlonglong> selectedEntryIds() const { return _selectedEntries; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape or the window's close: refused while a deletion runs, whose end is told here
    // (its own Cancel stops it where stopping keeps the topology whole); an ending session
    // closes it all the same.
    void reject() override;

    // Status texts of a refused load.
    static QString statusText(int status);

    // Asks, one after the other, about this user's deletions that did not end (the
    // connection lost, the client closed, the master restarted): where each left its
    // topology, then Finish the deletion, Restore it as it was saved, or Decide later
    // (Escape). Opened without a loop of its own; the work shows in the deletion row.
    void offerCutDeletions();

Q_SIGNALS:
    void createTopologyRequested();

private Q_SLOTS:
    void on_action_Properties_triggered();
    void on_catalogFilterEdit_textChanged(QString currentText);
    void on_loadButton_clicked();
    void on_newTopoButton_clicked();
    void on_listView_doubleClicked(QModelIndex index);
    void on_actionRights_triggered();
    void onActionUnloadTriggered();
    void onActionDeleteTriggered();
    void onActionCloneTriggered();
    void onActionFixTriggered();
    void _listViewSelectionChangedSlot(QItemSelection selected, QItemSelection deselected);
    void _sourceDataChanged(QModelIndex topLeft, QModelIndex bottomRight);
    void _updateACLFailedSlot(QString errorMessage);
    void _exportSlot();

private:
    void _setupUi();
    static TopologyItem* _getItemFromIndex(const QModelIndex& index);
    TopologyItem* _getItemFromProxyIndex(const QModelIndex& proxyIndex) const;
    QVector<TopologyItem*> _getSelectedItems() const;
    TopologyItem* _getSelectedItem() const;
    void _updateSelectedItems();
    void _updateCurrentItem(TopologyItem* item);
    void _updateCurrentItems(const QVector<TopologyItem*>& items);
    // The export action's tip: why it is off, or what it does.
    // Why Export is off; empty while it is on.
    static QString _exportWhy(bool any, bool available, bool loaded);
    void _refreshTargets();
    // The next selected topology's deletion, or the end of them all.
    void _deleteNext();
    void _startDeletions(const QList<QUuid>& uuids, bool entities);
    void _offerNextCut();
    void _restoreCut(const QUuid& uuid, const QString& name);
    void _endDeletions();
    // The deletion's question, once the entities its unload stops are known; deletes on its
    // answer.
    using Ask = void (TopologyDialog::*)(const QList<qlonglong>&, const QHash<qlonglong, QStringList>&,
                                         const QStringList&);
    // Reads what the loaded ones among the items have defined on a node, then asks.
    void _readDefinedThen(const QVector<TopologyItem*>& items, Ask ask);
    void _askDelete(const QList<qlonglong>& ids, const QHash<qlonglong, QStringList>& defined,
                    const QStringList& failures);
    // The unload's question, once the entities it stops are known; unloads on its answer.
    void _askUnload(const QList<qlonglong>& ids, const QHash<qlonglong, QStringList>& defined,
                    const QStringList& failures);

    TopologyCatalogModel* _model;
    TreeSortFilterProxyModel* _proxyModel = nullptr;
    // By entry id: an entry can be removed while the dialog or its opener waits.
    QList<qlonglong> _selectedEntries;
    TopologyExportWidget* _exportWidget = nullptr;
    LockableQAction* _exportAction = nullptr;
    LockableQAction* _cloneAction = nullptr;
    LockableQAction* _unloadAction = nullptr;
    LockableQAction* _deleteAction = nullptr;
    LockableQAction* _fixAction = nullptr;
    LockableCallback* _updateLockCallback = nullptr;
    QsmClient::LockableObjectsRaiiHelper* _lockHelper = nullptr;
    QsmClient::LockableObjectTargetsHandler* _targetsHandler = nullptr;
    // The selection changed and its targets have not been asked yet (the refresh is queued).
    bool _targetsPending = true;
    bool _updateLocked = false;
    bool _loadLocked = false;
    bool _deleting = false;
    bool _sessionEnding = false;
    QWidget* _content = nullptr;
    QWidget* _deletionRow = nullptr;
    QLabel* _deletionLine = nullptr;
    QProgressBar* _deletionBar = nullptr;
    QPushButton* _deletionCancel = nullptr;
    QPointer<QsmClient::TopologyDeletion> _deletion;
    QList<QUuid> _deletionQueue;
    int _deletionCount = 0;
    bool _deletionEntities = false;
    bool _deletionCancelled = false;
    // What each deletion did and did not delete, shown once all have ended: in the result
    // line when each went as asked or was cancelled with nothing changed, in a box otherwise.
    QStringList _deletionReports;
    bool _deletionsAsAsked = true;
    QLabel* _deletionResult = nullptr;
    void _updateDeletionCancel();
    // Deletions cut short still to be asked about, and those being finished.
    QList<QUuid> _cuts;
    QList<QUuid> _finishing;

    QAction* _propertiesFormAction = nullptr;
    QAction* _rightsFormAction = nullptr;
    FilterLineEdit* _filterEdit = nullptr;
    TopologyListView* _listView = nullptr;
    QWidget* _toolColumn = nullptr;
    QGridLayout* _gridLayout = nullptr;
    LockableQPushButton* _newTopoButton = nullptr;
    LockableQPushButton* _loadButton = nullptr;
    QPushButton* _cancelButton = nullptr;
};

} // namespace Qsv
