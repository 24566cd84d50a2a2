#pragma once
// The import of what the master's catalog importer offers: single entity entries (tab
// "Entities") and archives with their copies (tab "Topologies"). Each tab is locked by its
// import right, and a locked tab's list is not asked for. The dialog follows the import
// jobs it starts until none is outstanding and every one is over, then reloads both
// lists. Expects a loaded session; closes itself (rejected) when the session ends. Late
// replies after the dialog is gone are dropped. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPointer>

#include <exception>
#include <memory>

class QSortFilterProxyModel;
class Ui_ImportDialog;

namespace Qsm {
class Importable;
class ImportableArchive;
class ImportableEntry;
struct ImportOptions;
} // namespace Qsm

namespace QsmClient {
class CatalogImporter;
class Job;
class LockableObjectsRaiiHelper;
} // namespace QsmClient

namespace Qsv {

class ArchiveTreeModel;
class ImportEntryModel;

class CORVANELGUI_EXPORT ImportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ImportDialog(QWidget* parent);
    ~ImportDialog() override;

private Q_SLOTS:
    void _selectionChangedSlot();
    void _slotImportArchiveFinished(bool success);
    void _importJobCreated(int jobId, const QString& name);
    void _jobProgressUpdated(int jobId, double progress);
    void _sessionDisconnected();
    void on_importPushButton_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_topologiesTreeView_expanded(const QModelIndex& index);
    void on_importCountSpinBox_valueChanged(int value);
    void on_customRightsButton_clicked();
    void on_entitiesTableView_doubleClicked(const QModelIndex& index);

private:
    friend class ImportDialogTest;

    void _getImportableEntityEntrySlot(const QList<std::shared_ptr<Qsm::ImportableEntry>>& entries);
    void _getArchiveListCb(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives);
    void _importJobCreationFailed(std::exception_ptr exception, const QString& name);
    // A list request failed: the reason in a box; the tab's controls stay disabled.
    void _listFailed(std::exception_ptr exception);
    void _requestArchiveList();
    void _requestEntryList();
    // One createImportJob for `importable`; its reply is counted until it comes.
    void _createImportJob(const std::shared_ptr<Qsm::Importable>& importable, const QString& entityStorage,
                          const QString& topologyStorage, const QList<Qsm::ImportOptions>& options);
    void _startImport(bool disableTopologyName);
    void _refreshReasons();
    void _followJob(QsmClient::Job* job, const QString& name);
    // The job of `name` failed (cancelled, over without progress, not reachable): told
    // with `why`, the master's reason when it gave one.
    void _jobFailed(const QString& name, const QString& why);
    // Ends the import once no request is outstanding and every followed job is over.
    void _endImportWhenSettled();
    bool _jobOver(const QsmClient::Job* job) const;
    int _archiveRowOf(QModelIndex index) const;
    void _setImportCount(int value);
    void _showCritical(const QString& text, const QString& title = QString());

    Ui_ImportDialog* _ui;
    QSortFilterProxyModel* _importEntryProxyModel;
    ImportEntryModel* _importEntryModel;
    QPointer<QsmClient::CatalogImporter> _catalogImporter;
    ArchiveTreeModel* _archiveTreeModel;
    QHash<int, QList<Qsm::ImportOptions>> _importOptions;
    QList<QPointer<QsmClient::Job>> _importJobs;
    std::unique_ptr<QsmClient::LockableObjectsRaiiHelper> _lockHelper;
    // The import under way: requests not answered yet, and whether any part failed.
    bool _importing = false;
    int _outstanding = 0;
    bool _importFailed = false;
};

} // namespace Qsv
