/*
 * Runs the import of entities and archives that the master offers. Two asynchronous requests fill
 * the two tabs, and the selection decides which name, copy count and target storages apply.
 * Starting an import sends one creation request per chosen entity, or a single one for an archive
 * with all its copies; each answered job id is turned into a job and followed. Requests in flight
 * are counted in _outstanding and followed jobs are kept in _importJobs. Each path ends in
 * _endImportWhenSettled(), which closes the import once both are done and has the lists fetched
 * again. Code that changes a control's state must then call _refreshReasons(), which words why it
 * is off.
 */
#include "gui/shared/widgets/importdialog/importdialog.h"

#include "ui_importdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "gui/shared/widgets/importdialog/customrightdialog.h"
#include "gui/shared/widgets/importdialog/importarchivemodel.h"
#include "gui/shared/widgets/importdialog/importentrymodel.h"
#include "gui/shared/widgets/lockable/lockable.h"

#include "common/helpers/rightslist.h"
#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/entries/importable.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>

#include <memory>

namespace Qsv {

namespace {} // namespace

// The session may be null here, so each use of it is checked: without one the dialog still opens,
// with empty storage boxes and no lists.
ImportDialog::ImportDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_ImportDialog)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    _lockHelper = std::make_unique<QsmClient::LockableObjectsRaiiHelper>(session ? session->lockableObjectManager()
                                                                                 : nullptr);
    // The on_..._... handlers below have no connect() of their own: setupUi() wires them by object
    // and signal name, so renaming a widget or a handler on one side cuts the link without a build
    // error.
    _ui->setupUi(this);
    // Under the form: what the copy count cannot take, in words.
    {
        QLabel* refusal = makeRefusalLabel(this);
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(refusal, grid->rowCount(), 0, 1, grid->columnCount());
        else if (layout())
            layout()->addWidget(refusal);
        watchSpinRefusals(_ui->importCountSpinBox, [refusal] { return refusal; });
    }
    setWindowTitle(tr("Import"));

    // These stay off until a list has arrived or something is selected; the handlers for those
    // events turn them on again.
    _ui->importPushButton->setEnabled(false);
    _ui->topologyNameLineEdit->setEnabled(false);
    _ui->entitiesTableView->setEnabled(false);
    _ui->entityPathComboBox->setEnabled(false);
    _ui->topologyEntitiesPathComboBox->setEnabled(false);
    _ui->topologiesTreeView->setEnabled(false);
    _ui->customRightsButton->setEnabled(false);

    _importEntryProxyModel = new QSortFilterProxyModel(this);
    _importEntryModel = new ImportEntryModel({}, this);
    _importEntryProxyModel->setSourceModel(_importEntryModel);
    _importEntryProxyModel->setFilterKeyColumn(0);
    // Sorting makes view rows differ from ImportEntryModel rows, so an index taken from the table
    // must go through mapToSource() before its row is used on the model.
    _importEntryProxyModel->sort(0, Qt::AscendingOrder);
    _ui->entitiesTableView->setModel(_importEntryProxyModel);
    _ui->entitiesTableView->horizontalHeader()->setStretchLastSection(true);
    // Connected after setModel(), because that call gives the view a new selection model; an
    // earlier connection would stay on the old one. The same order holds for the tree.
    connect(_ui->entitiesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ImportDialog::_selectionChangedSlot);

    _archiveTreeModel = new ArchiveTreeModel(this);
    _ui->topologiesTreeView->setModel(_archiveTreeModel);
    connect(_ui->topologiesTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ImportDialog::_selectionChangedSlot);
    _ui->topologiesTreeView->setHeaderHidden(true);

    _catalogImporter = session ? session->catalogImporter() : nullptr;

    if (session) {
        const QMap<QString, QString> entityStorages = session->entityCatalogStorageMap();
        for (auto it = entityStorages.cbegin(); it != entityStorages.cend(); ++it) {
            // The map's value is the text shown and its key goes into the user data, which is what
            // the import sends as the storage.
            _ui->entityPathComboBox->addItem(it.value(), it.key());
            _ui->topologyEntitiesPathComboBox->addItem(it.value(), it.key());
        }
        const QMap<QString, QString> topologyStorages = session->topologyCatalogStorageMap();
        for (auto it = topologyStorages.cbegin(); it != topologyStorages.cend(); ++it)
            _ui->topologyPathComboBox->addItem(it.value(), it.key());
    }

    _ui->tabWidget->setCurrentWidget(_ui->tabWidgetEntityPage);
    _ui->entityNameLineEdit->setEnabled(true);
    _ui->topologyPathComboBox->setEnabled(false);

    if (session)
        connect(session, &QsmClient::Session::disconnected, this, &ImportDialog::_sessionDisconnected);

    if (QPushButton* close = _ui->buttonBox->button(QDialogButtonBox::Close)) {
        close->setProperty("class", QStringLiteral("btn--secondary"));
        // A style sheet rule that matches on a property is not evaluated again when the property
        // changes; setting the sheet anew makes the class chosen above take effect.
        _ui->buttonBox->setStyleSheet(qApp->styleSheet());
    }

    // The master answers the tabs' rights later: a tab's list is asked for once it unlocks.
    const auto askOnUnlock = [this](LockableQWidget* page, void (ImportDialog::*request)()) {
        // The flag is shared so that the handler can change it from one signal to the next:
        // locking and unlocking a page again does not repeat the request.
        auto asked = std::make_shared<bool>(false);
        connect(page->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
                [this, page, request, asked](bool locked) {
                    if (!locked && !*asked && page->isEnabled()) {
                        *asked = true;
                        (this->*request)();
                    }
                });
    };
    // Connected before the rights are registered below, so that an unlock that follows from the
    // registration is not missed.
    askOnUnlock(_ui->tabWidgetEntityPage, &ImportDialog::_requestEntryList);
    askOnUnlock(_ui->tabWidgetTopologyPage, &ImportDialog::_requestArchiveList);
    _refreshReasons();
    _lockHelper->setLockOnRightList(
        {{_ui->tabWidgetTopologyPage, RIGHT_TOPOLOGY_TRANSFER}, {_ui->tabWidgetEntityPage, RIGHT_ENTITY_TRANSFER}});

    // A page that is already enabled at this point may not signal an unlock, so its list is asked
    // for directly.
    if (_ui->tabWidgetEntityPage->isEnabled())
        _requestEntryList();
    if (_ui->tabWidgetTopologyPage->isEnabled())
        _requestArchiveList();
}

ImportDialog::~ImportDialog()
{
    // The registrations go while the pages still exist.
    _lockHelper.reset();
    delete _ui;
}

// Returns without a request when there is no proxy, as after a disconnect. The answer comes later,
// in _getImportableEntityEntrySlot(), or as an error box. Called at opening, on unlock and after
// each import.
void ImportDialog::_requestEntryList()
{
    Qsm::ProxyCatalogImporter* proxy = _catalogImporter ? _catalogImporter->proxy() : nullptr;
    if (!proxy)
        return;
    proxy->getEntryListAsync(
        QsmClient::guarded(this, [this](Qsm::ImportableEntryList entries) { _getImportableEntityEntrySlot(entries); }),
        QsmClient::guarded(this, [this](std::exception_ptr failure) {
            _showCritical(tr("Unable to get the importable entries: %1").arg(Rimefold::failureText(failure)));
        }));
}

// The topology tab's counterpart of _requestEntryList(), with the same silent return; the answer
// goes to _getArchiveListCb().
void ImportDialog::_requestArchiveList()
{
    Qsm::ProxyCatalogImporter* proxy = _catalogImporter ? _catalogImporter->proxy() : nullptr;
    if (!proxy)
        return;
    proxy->getArchiveListAsync(
        QsmClient::guarded(this, [this](Qsm::ImportableArchiveList archives) { _getArchiveListCb(archives); }),
        QsmClient::guarded(this, [this](std::exception_ptr failure) {
            _showCritical(tr("Unable to get the importable archives: %1").arg(Rimefold::failureText(failure)));
        }));
}

void ImportDialog::_showCritical(const QString& text, const QString& title)
{
    // Reasons come from the master and from archives other users made: never markup. The
    // box's sentence is the failure's Logs line too.
    qCritical().noquote() << text;
    // An empty title falls back to the general "Error".
    execFailureBox(QMessageBox::Critical, title.isEmpty() ? tr("Error") : title, text, this);
}

// Gives each archive a list with one copy, keyed by its position. That key matches the tree's
// top-level row because the model keeps the list order, so both must be filled from the same list.
// A null archive, or one without topologies, gets a copy with an empty name.
void ImportDialog::_getArchiveListCb(const QList<std::shared_ptr<Qsm::ImportableArchive>>& archives)
{
    _ui->topologiesTreeView->setEnabled(true);
    _ui->topologyNameLineEdit->setEnabled(true);
    _ui->topologyPathComboBox->setEnabled(true);
    for (int i = 0; i < archives.size(); ++i) {
        Qsm::ImportOptions option{};
        const auto& archive = archives.at(i);
        if (archive && archive->descriptor && !archive->descriptor->topologies.isEmpty())
            option.name = archive->descriptor->topologies.first().shortName + QStringLiteral("_0");
        // Replaces what the row held, so copy names and rights set for an earlier list do not
        // carry over to the archive now in that row.
        _importOptions.insert(i, {option});
    }
    _archiveTreeModel->setArchiveData(archives);
    _ui->topologiesTreeView->resizeColumnToContents(0);
    // The argument is ignored, as the handler reads the current page itself; the call brings the
    // controls in line with the tab shown.
    on_tabWidget_currentChanged(0);
    _refreshReasons();
}

void ImportDialog::_getImportableEntityEntrySlot(const QList<std::shared_ptr<Qsm::ImportableEntry>>& entries)
{
    _ui->entitiesTableView->setEnabled(true);
    _ui->entityPathComboBox->setEnabled(true);
    _importEntryModel->setEntryList(entries);
    _ui->entitiesTableView->resizeColumnsToContents();
    on_tabWidget_currentChanged(0);
    _refreshReasons();
}

// Sets the controls for the page shown and clears the selection of the other one. It also runs
// after each list arrives, not just when the user changes tab.
void ImportDialog::on_tabWidget_currentChanged(int)
{
    QWidget* page = _ui->tabWidget->currentWidget();
    if (page == _ui->tabWidgetEntityPage) {
        _ui->entityPathComboBox->setEnabled(true);
        _ui->entityNameLineEdit->setEnabled(false);
        _ui->entityNameLineEdit->clear();
        _ui->topologyPathComboBox->setEnabled(false);
        _ui->importCountSpinBox->setEnabled(false);
        _ui->customRightsButton->setEnabled(false);
        // Clearing a selection emits selectionChanged, so _selectionChangedSlot() runs from here
        // and turns the import button off; the user has to select again on the new tab.
        _ui->topologiesTreeView->selectionModel()->clearSelection();
    } else if (page == _ui->tabWidgetTopologyPage) {
        _ui->entityPathComboBox->setEnabled(true);
        _ui->topologyEntitiesPathComboBox->setEnabled(true);
        _ui->topologyNameLineEdit->clear();
        // With several copies the single name field does not apply, since each copy has its own
        // name.
        _ui->topologyNameLineEdit->setEnabled(_ui->importCountSpinBox->value() <= 1);
        _ui->topologyPathComboBox->setEnabled(true);
        _ui->importCountSpinBox->setEnabled(true);
        _ui->customRightsButton->setEnabled(_ui->topologiesTreeView->selectionModel()->hasSelection());
        _ui->entitiesTableView->selectionModel()->clearSelection();
    }
    _refreshReasons();
}

// Opening an archive also opens its direct children, so the user need not expand them one by one.
void ImportDialog::on_topologiesTreeView_expanded(const QModelIndex& index)
{
    if (!index.isValid() || index.parent().isValid())
        return;
    TreeModelItem* item = _archiveTreeModel->itemFromIndex(index);
    if (!item)
        return;
    // Each expand() emits expanded again, but for an index with a valid parent, which the check
    // above turns away: the opening stops one level down.
    for (int row = 0; row < item->childCount(); ++row)
        _ui->topologiesTreeView->expand(_archiveTreeModel->index(row, 0, index));
}

// Climbs from any node to its archive, so selecting an entity deep inside the archive in row 2
// gives 2. An invalid index gives -1. Callers need this because both at() and _importOptions take
// top-level rows.
int ImportDialog::_archiveRowOf(QModelIndex index) const
{
    if (!index.isValid())
        return -1;
    while (index.parent().isValid())
        index = index.parent();
    return index.row();
}

void ImportDialog::_setImportCount(int value)
{
    // Set by a rule, not by the user: no copy list may change.
    const QSignalBlocker quiet(_ui->importCountSpinBox);
    _ui->importCountSpinBox->setValue(value);
}

void ImportDialog::_selectionChangedSlot()
{
    // Runs on each way out, including the early returns, so the reasons match the state this slot
    // leaves behind.
    const auto explained = qScopeGuard([this] { _refreshReasons(); });
    // Off first, and on again just where a complete choice has been read; an early return thus
    // leaves the import button off.
    _ui->importPushButton->setEnabled(false);
    QWidget* page = _ui->tabWidget->currentWidget();
    QItemSelectionModel* tree = _ui->topologiesTreeView->selectionModel();
    QItemSelectionModel* table = _ui->entitiesTableView->selectionModel();
    if (tree->hasSelection() && page == _ui->tabWidgetTopologyPage) {
        _ui->customRightsButton->setEnabled(true);
        const QModelIndexList selected = tree->selectedIndexes();
        // Archives are imported one at a time, so several selected nodes give nothing to import.
        if (selected.size() != 1)
            return;
        const int row = _archiveRowOf(selected.first());
        const auto archive = _archiveTreeModel->at(row);
        if (!archive)
            return;
        const bool hasTopology = archive->descriptor && !archive->descriptor->topologies.isEmpty();
        if (hasTopology) {
            _ui->topologyNameLineEdit->setText(archive->descriptor->topologies.first().shortName);
            // Shows the copies already prepared for this archive, so coming back to one that was
            // given 3 copies shows 3 again.
            _setImportCount(_importOptions.value(row).size());
        } else {
            _ui->topologyNameLineEdit->clear();
            _setImportCount(1);
        }
        // The name and the count concern topologies; an archive with none can still be imported
        // for its entities.
        _ui->topologyNameLineEdit->setEnabled(hasTopology);
        _ui->importCountSpinBox->setEnabled(hasTopology);
        _ui->importPushButton->setEnabled(true);
    } else if (table->hasSelection() && page == _ui->tabWidgetEntityPage) {
        const QModelIndexList rows = table->selectedRows(0);
        if (rows.isEmpty())
            return;
        _ui->entityNameLineEdit->setText(rows.first().data(Qt::DisplayRole).toString());
        // One name cannot serve several entities, so the field shows the first one's name and is
        // locked when more are selected.
        _ui->entityNameLineEdit->setEnabled(rows.size() == 1);
        _setImportCount(1);
        _ui->importPushButton->setEnabled(true);
    }
}

// Makes the archive's copy list as long as the new count. Going from 1 to 3 with "Net" in the name
// field gives "Net", "Net_1" and "Net_2"; going from 5 to 2 drops the last three and leaves the
// first two, with their settings, as they were.
void ImportDialog::on_importCountSpinBox_valueChanged(int value)
{
    // Only the user's own change on the topology tab resizes a copy list.
    if (_ui->tabWidget->currentWidget() != _ui->tabWidgetTopologyPage)
        return;
    _ui->topologyNameLineEdit->setEnabled(value == 1);
    _refreshReasons();
    const int row = _archiveRowOf(_ui->topologiesTreeView->currentIndex());
    if (row < 0)
        return;
    QList<Qsm::ImportOptions> copies = _importOptions.value(row);
    const int count = copies.size();
    if (value == count)
        return;
    while (copies.size() > value)
        copies.removeLast();
    // Leaving a single copy: it keeps the name the field shows, the one it would have
    // been imported under.
    if (count == 1 && value > 1)
        copies[0].name = _ui->topologyNameLineEdit->text();
    // Starts at the old length, so existing copies are kept and the suffix equals the new copy's
    // position in the list.
    for (int k = count; k < value; ++k) {
        Qsm::ImportOptions option{};
        option.name = _ui->topologyNameLineEdit->text() + QStringLiteral("_%1").arg(k);
        copies.append(option);
    }
    _importOptions.insert(row, copies);
}

// Names the copies after the field and their position before the dialog opens: "Net" with two
// copies gives "Net_0" and "Net_1". These names are stored even when the dialog is cancelled;
// accepting it replaces the whole list.
void ImportDialog::on_customRightsButton_clicked()
{
    const int row = _archiveRowOf(_ui->topologiesTreeView->currentIndex());
    if (row < 0)
        return;
    QList<Qsm::ImportOptions> copies = _importOptions.value(row);
    for (int i = 0; i < copies.size(); ++i)
        copies[i].name = _ui->topologyNameLineEdit->text() + QStringLiteral("_%1").arg(i);
    _importOptions.insert(row, copies);
    // exec() runs an event loop in which this dialog can be destroyed, taking its child dialog
    // with it. After that neither may be touched, hence the check before the result is used.
    QPointer<ImportDialog> alive(this);
    auto* dialog = new CustomRightDialog(copies, this);
    const int result = dialog->exec();
    if (!alive)
        return;
    if (result == QDialog::Accepted)
        _importOptions.insert(row, dialog->options());
    delete dialog;
}

// Puts the dialog in its running state. Callers must end with _endImportWhenSettled(), which leads
// to the button box being enabled again even when nothing was sent.
void ImportDialog::_startImport(bool disableTopologyName)
{
    _ui->importPushButton->setEnabled(false);
    if (disableTopologyName)
        _ui->topologyNameLineEdit->setEnabled(false);
    _ui->entityNameLineEdit->setEnabled(false);
    _ui->buttonBox->setEnabled(false);
    _ui->entitiesTableView->setEnabled(false);
    _ui->progressBar->setValue(0);
    // A start made while an import is running joins it: a failure already noted is kept, and it
    // still rules out the success message at the end.
    if (!_importing) {
        _importing = true;
        _importFailed = false;
    }
    _refreshReasons();
}

// The fields are read after _startImport() has disabled them, which leaves their contents intact.
void ImportDialog::on_importPushButton_clicked()
{
    _startImport(true);
    QWidget* page = _ui->tabWidget->currentWidget();
    QItemSelectionModel* table = _ui->entitiesTableView->selectionModel();
    QItemSelectionModel* tree = _ui->topologiesTreeView->selectionModel();
    if (table->hasSelection() && page == _ui->tabWidgetEntityPage) {
        const QModelIndexList rows = table->selectedRows(0);
        Qsm::ImportOptions option{};
        // With several rows the name stays empty and all of them share this option, so no entity
        // takes another's name.
        if (rows.size() == 1)
            option.name = _ui->entityNameLineEdit->text();
        const QString storage = _ui->entityPathComboBox->currentData(Qt::UserRole).toString();
        for (const QModelIndex& row : rows) {
            const QModelIndex source = _importEntryProxyModel->mapToSource(row);
            _createImportJob(_importEntryModel->at(source.row()), storage, QString(), {option});
        }
    } else if (tree->hasSelection() && page == _ui->tabWidgetTopologyPage) {
        const QModelIndexList selected = tree->selectedIndexes();
        if (selected.size() == 1) {
            const int row = _archiveRowOf(selected.first());
            const auto archive = _archiveTreeModel->at(row);
            QList<Qsm::ImportOptions> copies = _importOptions.value(row);
            // A single copy takes the name as it stands in the field now, since typing there does
            // not update _importOptions. Several copies keep the names in their list.
            if (copies.size() == 1)
                copies[0].name = _ui->topologyNameLineEdit->text();
            if (archive) {
                _createImportJob(archive, _ui->topologyEntitiesPathComboBox->currentData(Qt::UserRole).toString(),
                                 _ui->topologyPathComboBox->currentData(Qt::UserRole).toString(), copies);
            }
        }
    }
    // Nothing sent: the import is over at once.
    _endImportWhenSettled();
}

// Imports the row that was double-clicked, whatever else is selected, under the name in the field.
// The topology name field is left as it is.
void ImportDialog::on_entitiesTableView_doubleClicked(const QModelIndex& index)
{
    _startImport(false);
    Qsm::ImportOptions option{};
    option.name = _ui->entityNameLineEdit->text();
    const QString storage = _ui->entityPathComboBox->currentData(Qt::UserRole).toString();
    const QModelIndex source = _importEntryProxyModel->mapToSource(index);
    if (source.isValid())
        _createImportJob(_importEntryModel->at(source.row()), storage, QString(), {option});
    _endImportWhenSettled();
}

namespace {

// The name the user picked the importable by: the archive's, the entry's, else its file's.
QString importableName(const std::shared_ptr<Qsm::Importable>& importable)
{
    // A cast that does not match gives null, as does a null importable, so each step falls through
    // to the next: a path ending in "dir/net.bin" gives "net.bin", and null gives an empty name.
    if (const auto archive = std::dynamic_pointer_cast<Qsm::ImportableArchive>(importable)) {
        if (archive->descriptor && !archive->descriptor->name.isEmpty())
            return archive->descriptor->name;
    }
    if (const auto entry = std::dynamic_pointer_cast<Qsm::ImportableEntry>(importable)) {
        if (entry->entry && !entry->entry->shortName.isEmpty())
            return entry->entry->shortName;
    }
    return importable ? QFileInfo(importable->path).fileName() : QString();
}

} // namespace

// Sends one creation request. Without a proxy nothing is counted, and the caller's settle check
// then ends the import.
void ImportDialog::_createImportJob(const std::shared_ptr<Qsm::Importable>& importable, const QString& entityStorage,
                                    const QString& topologyStorage, const QList<Qsm::ImportOptions>& options)
{
    Qsm::ProxyCatalogImporter* proxy = _catalogImporter ? _catalogImporter->proxy() : nullptr;
    if (!proxy)
        return;
    // Counted before the call, so a reply finds its request counted however early it comes. Both
    // replies take it off again before they go on, because the settle check they lead to would
    // otherwise wait for the reply being handled.
    ++_outstanding;
    const QString name = importableName(importable);
    proxy->createImportJobAsync(importable, entityStorage, topologyStorage, options,
                                QsmClient::guarded(this,
                                                   [this, name](int jobId) {
                                                       --_outstanding;
                                                       _importJobCreated(jobId, name);
                                                   }),
                                QsmClient::guarded(this, [this, name](std::exception_ptr failure) {
                                    --_outstanding;
                                    _importJobCreationFailed(failure, name);
                                }));
}

// Second step of a request: the master has answered with an id, and the job behind it has to be
// fetched before it can be followed.
void ImportDialog::_importJobCreated(int jobId, const QString& name)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::JobManager* jobs = session ? session->jobManager() : nullptr;
    if (!jobs) {
        _jobFailed(name, tr("the session has ended."));
        return;
    }
    // The creation request has just been taken off the count. No settle check runs between that
    // and this line, so the import cannot be closed between the two steps.
    ++_outstanding;
    jobs->getJob(jobId, QsmClient::guarded(this, [this, name](QsmClient::Job* job) {
                     --_outstanding;
                     if (job)
                         _followJob(job, name);
                     else
                         _jobFailed(name, tr("the master could not tell how its job went."));
                 }));
}

// Takes over a job the manager has returned. It is listed before anything can check for the end,
// so the import waits for it.
void ImportDialog::_followJob(QsmClient::Job* job, const QString& name)
{
    _importJobs.append(job);
    // Each job is worth 100 on the bar, so three jobs make 300. The maximum grows as jobs arrive.
    _ui->progressBar->setMaximum(100 * _importJobs.size());
    const QPointer<QsmClient::Job> followed(job);
    connect(job, &QsmClient::Job::progressUpdated, this, &ImportDialog::_jobProgressUpdated);
    connect(job, &QsmClient::Job::cancelled, this,
            [this, followed, name] { _jobFailed(name, followed ? followed->getErrorMessage() : QString()); });
    connect(job, &QsmClient::Job::finished, this, [this] { _endImportWhenSettled(); });
    // A job only finishes by reaching 1.0: one that stopped short, before it could be
    // followed, was cancelled or could not be read.
    if (!job->isRunning() && job->getProgress() < 1.0) {
        _jobFailed(name, job->getErrorMessage());
        return;
    }
    // The job may have finished before the connections above were made, and no signal would then
    // follow; this call counts its progress and checks for the end.
    _jobProgressUpdated(job->getId(), job->getProgress());
}

// A job that no longer exists counts as over, or the import would wait for it without end. A job
// at 1.0 also counts, even if it still reports itself as running.
bool ImportDialog::_jobOver(const QsmClient::Job* job) const
{
    return !job || !job->isRunning() || job->getProgress() == 1.0;
}

// Ignores which job reported and adds them all up again: jobs at 1.0, 0.5 and 0 give 150 of 300.
// Jobs that are gone add nothing.
void ImportDialog::_jobProgressUpdated(int, double)
{
    double done = 0.0;
    for (const QPointer<QsmClient::Job>& job : qAsConst(_importJobs)) {
        if (job)
            done += job->getProgress() * 100;
    }
    _ui->progressBar->setValue(int(done));
    _endImportWhenSettled();
}

void ImportDialog::_jobFailed(const QString& name, const QString& why)
{
    // Set before the box is shown, so a settle check that runs while it is open already knows of
    // the failure.
    _importFailed = true;
    const QString reason = why.trimmed().isEmpty() ? tr("the master stopped its job before the end.") : why;
    const QString text = tr("The import of \u201c%1\u201d failed: %2").arg(name, reason);
    qCritical().noquote() << text;
    execFailureBox(QMessageBox::Warning, tr("Import failed"), text, this);
    _endImportWhenSettled();
}

// The request itself was refused, so there is no job to follow; the import may still go on for the
// other entities chosen with it.
void ImportDialog::_importJobCreationFailed(std::exception_ptr exception, const QString& name)
{
    _importFailed = true;
    _showCritical(tr("Could not import \u201c%1\u201d: %2\nNothing of it was imported.")
                      .arg(name, Rimefold::failureText(exception)),
                  tr("Import failed"));
    _endImportWhenSettled();
}

// Closes the import once no request is in flight and each followed job is over; otherwise it does
// nothing, so it may be called after any step. The count matters when three entities are chosen
// and the first job ends before the third is created: the jobs known so far are over, yet the
// import stays open.
void ImportDialog::_endImportWhenSettled()
{
    if (!_importing || _outstanding > 0)
        return;
    for (const QPointer<QsmClient::Job>& job : qAsConst(_importJobs)) {
        if (!_jobOver(job))
            return;
    }
    // Cleared before the rest, so a call that comes in during the closing returns at the first
    // check and the end is handled once.
    _importing = false;
    for (const QPointer<QsmClient::Job>& job : qAsConst(_importJobs)) {
        // Drops all connections from the job to this dialog, the lambdas included, so a late
        // signal from a finished import cannot act on the next one.
        if (job)
            disconnect(job, nullptr, this, nullptr);
    }
    // An empty job list is no success: either nothing was sent or no request led to a job.
    const bool success = !_importFailed && !_importJobs.isEmpty();
    // The sum shown can fall short of the maximum, through rounding down or a job that is gone, so
    // a success fills the bar explicitly.
    if (success)
        _ui->progressBar->setValue(_ui->progressBar->maximum());
    _importJobs.clear();
    _slotImportArchiveFinished(success);
}

void ImportDialog::_slotImportArchiveFinished(bool success)
{
    // These wait for the new lists, whose handlers turn them on again; the entity table has been
    // off since the import started.
    _ui->topologiesTreeView->setEnabled(false);
    _ui->topologyNameLineEdit->setEnabled(false);
    _ui->topologyPathComboBox->setEnabled(false);
    _ui->topologyEntitiesPathComboBox->setEnabled(false);
    _ui->entityPathComboBox->setEnabled(false);
    // A locked tab's list is not asked for (the master would refuse it).
    if (_ui->tabWidgetTopologyPage->isEnabled())
        _requestArchiveList();
    if (_ui->tabWidgetEntityPage->isEnabled())
        _requestEntryList();
    // Enabled before the message below, which blocks until it is answered.
    _ui->buttonBox->setEnabled(true);
    _refreshReasons();
    if (success)
        QMessageBox::information(this, tr("Success"), tr("Import finished"), QMessageBox::Ok);
}

// Works out the reasons from the current state and stores them; it does not enable or disable
// anything. It must therefore run after the state has changed, not before.
void ImportDialog::_refreshReasons()
{
    // Each control's reason for while it is off, from the state that turns it off.
    const auto unlessImporting = [this](const QString& why) {
        return _importing ? tr("An import is running: wait until it ends.") : why;
    };
    const QString entities = unlessImporting(tr("Asking the master which entities it can import."));
    const QString archives = unlessImporting(tr("Asking the master which archives it can import."));
    GreyedTip::setWhy(_ui->entitiesTableView, entities);
    GreyedTip::setWhy(_ui->entityPathComboBox, entities);
    GreyedTip::setWhy(_ui->topologiesTreeView, archives);
    GreyedTip::setWhy(_ui->topologyPathComboBox, archives);
    GreyedTip::setWhy(_ui->topologyEntitiesPathComboBox, archives);
    GreyedTip::setWhy(_ui->buttonBox, tr("An import is running: wait until it ends."));

    // Until a list has come from the master, its tab's controls wait for it too.
    const QString pickEntity = _ui->entitiesTableView->isEnabled()
        ? tr("Select the entity to import in the list first.")
        : entities;
    const QString pickArchive = _ui->topologiesTreeView->isEnabled()
        ? tr("Select the archive to import in the list first.")
        : archives;
    const int entityRows = _ui->entitiesTableView->selectionModel()->selectedRows(0).size();
    GreyedTip::setWhy(
        _ui->entityNameLineEdit,
        unlessImporting(entityRows > 1 ? tr("Several entities are selected: each keeps its own name.") : pickEntity));

    const QModelIndexList chosen = _ui->topologiesTreeView->selectionModel()->selectedIndexes();
    // "one" tells why importing and customizing are off, "archive" why the copy count is. They
    // differ for an archive without topologies, which can be imported but not copied. An empty
    // text means the selection gives no reason, and the general one is used below.
    QString archive = pickArchive;
    QString one = pickArchive;
    if (chosen.size() > 1) {
        one = tr("Several archives are selected: select one, they are imported one at a time.");
        archive = one;
    } else if (chosen.size() == 1) {
        const auto selected = _archiveTreeModel->at(_archiveRowOf(chosen.first()));
        one = QString();
        if (selected && !(selected->descriptor && !selected->descriptor->topologies.isEmpty()))
            archive = tr("This archive holds no topology: only its entities are imported.");
        else
            archive = QString();
    }
    QString name = archive;
    // The copy count matters for the name when the selection itself gives no reason: an archive
    // with topologies and a count of 3 points the user to Customize.
    if (name.isEmpty() && _ui->importCountSpinBox->value() > 1)
        name = tr("Several copies are imported: each copy's name is set in Customize.");
    GreyedTip::setWhy(_ui->topologyNameLineEdit, unlessImporting(name.isEmpty() ? pickArchive : name));
    GreyedTip::setWhy(_ui->importCountSpinBox, unlessImporting(archive.isEmpty() ? pickArchive : archive));
    GreyedTip::setWhy(_ui->customRightsButton, unlessImporting(one.isEmpty() ? pickArchive : one));
    const bool onTopologies = _ui->tabWidget->currentWidget() == _ui->tabWidgetTopologyPage;
    GreyedTip::setWhy(_ui->importPushButton,
                      unlessImporting(onTopologies ? (one.isEmpty() ? pickArchive : one) : pickEntity));
}

// The importer is let go before the dialog closes, so a request made after this finds no proxy and
// returns.
void ImportDialog::_sessionDisconnected()
{
    _catalogImporter = nullptr;
    reject();
}

} // namespace Qsv
