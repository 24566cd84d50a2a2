/*
 * Shows the capture jobs of one entity in a sorted table and lets the user stop, download, watch,
 * reuse or delete them. A download goes from the selected rows through Capture::download to a slot
 * that receives a transfer client; _downloads holds that client by capture id until _dropDownload
 * lets it go. The live view stays out of that map and ties its client to a Wireshark process that
 * can outlive the dialog. Boxes and choosers run nested event loops in which the entity, a client
 * or the dialog can go away, hence the guarded pointers and repeated lookups.
 */
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"

#include "gui/shared/widgets/common/namedquestion.h"

#include "ui_capturejobdialog.h"

#include "gui/shared/core/capturejobmodel/capturejobmodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/actionbuttonlinker.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/jobs/privatefolder.h"

#include "common/helpers/logcategory.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/entity.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace Qsv {

namespace {

const char* const captureDialogMissingFile
    = "The capture couldn't be downloaded because it doesn't exist on the server";

// A message box whose text is shown as typed, never as markup.
int captureDialogBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent,
                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    // Guarded because exec() runs an event loop in which the parent, and the box with it, can be
    // destroyed; the delete below then gets a null pointer and does nothing.
    QPointer<QMessageBox> box = makeFailureBox(icon, title, text, parent, buttons);
    // NoButton means that the caller leaves the choice of the default button to the box.
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    const int answer = box->exec();
    delete box;
    return answer;
}

} // namespace

// The entity must not be null here, as its name is read at once. The name is kept as a copy so
// that messages can still use it when the entity is undefined.
CaptureJobDialog::CaptureJobDialog(QsmClient::GenericEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::CaptureJobDialog)
    , _entity(entity)
    , _shortName(entity->getShortName())
{
    _ui->setupUi(this);
    _ui->actionStop->setIcon(Resources::getIcon(GRAPHIC_STOPPED));
    _ui->actionDownload->setIcon(Resources::getIcon(ICON_IMPORT));
    _ui->actionView->setIcon(Resources::getIcon(ICON_SEARCH));
    _ui->actionReuse_settings->setIcon(Resources::getIcon(ICON_DUPLICATE));
    _ui->actionDelete->setIcon(Resources::getIcon(ICON_TRASH));
    _ui->widget->setEntity(_entity);
    _ui->errorLabel->hide();

    setWindowTitle(tr("%1: capture job management").arg(_shortName));

    // Queued, so that the slot runs from the event loop and not inside the entity's own signal: it
    // may open a modal box and close the dialog. The entity can be gone by then, which the slot
    // checks.
    connect(_entity, &QsmClient::GenericEntity::statusChanged, this, &CaptureJobDialog::_entityStatusChangedSlot,
            Qt::QueuedConnection);
    connect(_entity, &QsmClient::GenericEntity::availableInterfacesForCaptureChanged, this,
            &CaptureJobDialog::_updateActionsSlot);

    _model = new CaptureJobModel(_entity, this);
    _proxy = new QSortFilterProxyModel(this);
    _proxy->setDynamicSortFilter(true);
    _proxy->setSourceModel(_model);
    _ui->tableView->setModel(_proxy);
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(_ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CaptureJobDialog::tableViewModelSelectionChanged);
    // A job can end or get its file while the selection stays the same, and that alone changes
    // which commands apply.
    connect(_model, &QAbstractItemModel::dataChanged, this, &CaptureJobDialog::_updateActionsSlot);

    new ActionButtonLinker(_ui->actionStop, _ui->pbStopCapture, this);
    new ActionButtonLinker(_ui->actionDownload, _ui->pbDownloadFile, this);
    new ActionButtonLinker(_ui->actionView, _ui->pbViewCapture, this);
    new ActionButtonLinker(_ui->actionReuse_settings, _ui->pbReuse, this);
    new ActionButtonLinker(_ui->actionDelete, _ui->pbDeleteFile, this);

    // May answer before it returns, when no dumpcap is found, and then writes to the error label;
    // the widgets, the model and the view must be set up by now.
    _probeDumpcap();

    _updateActionsSlot();
    addAction(_ui->actionDelete);
}

void CaptureJobDialog::_dumpcapAnswered(bool usable)
{
    // The first answer counts. The process's end, its failure to start and the timeout all lead
    // here, and a later one must not overturn the state already shown.
    if (_probed)
        return;
    _probed = true;
    _liveView = usable;
    if (!_liveView) {
        const QString text = tr(
            "Unable to use /usr/bin/dumpcap, disabling the view live capture capability. Installing wireshark "
            "and/or adding your UNIX user to the wireshark group might help resolve the issue.");
        _ui->errorLabel->setText(text);
        _ui->errorLabel->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
        _ui->errorLabel->setContentsMargins(0, 0, 0, 10);
        _ui->errorLabel->setWordWrap(true);
        _ui->errorLabel->setAlignment(Qt::AlignCenter);
        _ui->errorLabel->show();
        qCWarning(Qsm::captureLogCat).noquote() << text;
    }
    // Comes after both flags are set, since the tip of the View command tells "still checking"
    // from "cannot capture" by them.
    _updateActionsSlot();
}

// Cuts the ties that could call back into the dialog before deleting the form. The probe is a
// child that ~QObject destroys only after this body, when _ui is already gone, so its signals are
// disconnected first. The transfer clients are not children of the dialog, so each needs a
// decision here.
CaptureJobDialog::~CaptureJobDialog()
{
    // A dumpcap probe still running answers no one.
    _probed = true;
    for (QProcess* probe : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly))
        probe->disconnect(this);
    // Downloads still running go on without the dialog; each client goes once it ends.
    // Those still waiting for another's file never start.
    for (const int waiting : qAsConst(_waitingForTarget))
        delete _downloads.take(waiting);
    // The waiting clients have left the map by now, so only the others get the connections that
    // delete them at their end.
    for (QsmClient::FileTransferClient* client : qAsConst(_downloads)) {
        connect(client, &QsmClient::FileTransferClient::transferFinished, client, &QObject::deleteLater);
        connect(client, &QsmClient::FileTransferClient::transferFailed, client, &QObject::deleteLater);
    }
    delete _ui;
}

void CaptureJobDialog::_probeDumpcap()
{
    const QString dumpcap = QStandardPaths::findExecutable(QStringLiteral("dumpcap"));
    if (dumpcap.isEmpty()) {
        _dumpcapAnswered(false);
        return;
    }
    // In the background: a dumpcap that hangs holds nothing up, and counts as unusable.
    auto* probe = new QProcess(this);
    probe->setProgram(dumpcap);
    probe->setArguments({QStringLiteral("-v")});
    // No one reads the probe's output or gives it input; with the null device it can neither block
    // on a full pipe nor wait for the terminal.
    probe->setStandardInputFile(QProcess::nullDevice());
    probe->setStandardOutputFile(QProcess::nullDevice());
    probe->setStandardErrorFile(QProcess::nullDevice());
    // Ends the probe in one of two ways. After a timeout the process still runs: the dialog's
    // handlers are disconnected so that the kill does not report back, and the deletion waits for
    // finished, because destroying a running QProcess blocks until it has ended. Otherwise the
    // object can go at once.
    const auto end = [this, probe](bool usable) {
        _dumpcapAnswered(usable);
        if (probe->state() != QProcess::NotRunning) {
            probe->disconnect(this);
            connect(probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), probe, &QObject::deleteLater);
            probe->kill();
        } else {
            probe->deleteLater();
        }
    };
    connect(probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [end](int code, QProcess::ExitStatus status) { end(status == QProcess::NormalExit && code == 0); });
    // Only a failed start is handled here, because finished is not sent for it. A crash is
    // followed by finished with CrashExit, which the handler above counts as unusable.
    connect(probe, &QProcess::errorOccurred, this, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(false);
    });
    // The probe is the timer's context, so the timeout is dropped together with a probe that was
    // deleted earlier.
    QTimer::singleShot(probeTimeoutMs, probe, [end] { end(false); });
    probe->start();
}

// Returns an empty path when Wireshark is not found and only logs it; each caller decides what to
// tell the user.
QString CaptureJobDialog::_getWiresharkExecutable()
{
    const QString path = QStandardPaths::findExecutable(QStringLiteral("wireshark"));
    if (path.isEmpty())
        qCCritical(Qsm::captureLogCat) << "Can't find wireshark";
    return path;
}

// One index for each fully selected row, in column 0. They belong to the proxy, which passes the
// model's roles through, so callers can read them without mapping to the source.
QList<QModelIndex> CaptureJobDialog::_selectedRows() const { return _ui->tableView->selectionModel()->selectedRows(0); }

void CaptureJobDialog::tableViewModelSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    _updateActionsSlot();
}

// Recomputes the five commands from the selection, the entity and the probe's result. It has to be
// called whenever one of these changes.
void CaptureJobDialog::_updateActionsSlot()
{
    if (!_entity) {
        // Not the whole dialog: the boxes shown over it would be disabled with it.
        for (QAction* action :
             {_ui->actionStop, _ui->actionDownload, _ui->actionView, _ui->actionReuse_settings, _ui->actionDelete})
            GreyedTip::setEnabled(action, false, tr("The machine of these jobs is gone from the topology."));
        _ui->widget->setEnabled(false);
        return;
    }
    const QList<QModelIndex> rows = _selectedRows();
    bool hasFile = false;
    bool runs = false;
    for (const QModelIndex& index : rows) {
        if (!index.isValid())
            continue;
        // Both flags mean "at least one row". With a running job and an ended one that has a file,
        // Stop and Download are on and Delete is off; the commands themselves then skip the rows
        // they do not apply to.
        hasFile = hasFile || index.data(CaptureJobModel::CapturePathRole).isValid();
        runs = runs || index.data(CaptureJobModel::RunningRole).toBool();
    }
    const bool any = !rows.isEmpty();
    const bool interfaces = !_entity->getAvailableInterfacesForCapture().isEmpty();
    // Each reason for when the command is off, from the same rules as its state.
    GreyedTip::setEnabled(_ui->actionStop, any && runs,
                          any ? tr("The selected jobs have ended: only a running job can be stopped.")
                              : tr("Select a running job to stop it."));
    GreyedTip::setEnabled(_ui->actionDownload, any && hasFile,
                          any ? tr("The selected jobs have no capture file yet.")
                              : tr("Select a job with a capture file to download it."));
    GreyedTip::setEnabled(_ui->actionDelete, any && hasFile && !runs,
                          !any       ? tr("Select an ended job to delete its capture file.")
                              : runs ? tr("A selected job still runs: stop it first, then delete it.")
                                     : tr("The selected jobs have no capture file to delete."));
    GreyedTip::setEnabled(_ui->actionView, any && runs && _liveView,
                          !any           ? tr("Select a running job to watch it live.")
                              : !_probed ? tr("Checking whether dumpcap can capture on this computer.")
                              : !_liveView
                              ? tr("dumpcap cannot capture here (see the note above): download the capture "
                                   "file instead.")
                              : tr("The selected jobs have ended: only a running job can be watched live."));
    // The settings of one job are copied, so exactly one row must be selected, and the entity must
    // have an interface to capture on.
    GreyedTip::setEnabled(_ui->actionReuse_settings, rows.size() == 1 && interfaces,
                          rows.isEmpty() ? tr("Select one job to start a new one with its settings.")
                              : rows.size() > 1
                              ? tr("Several jobs are selected: select only one to reuse its settings.")
                              : tr("%1 has no interface to capture on now.").arg(_entity->getShortName()));
}

// The slots named on_<object>_<signal> are connected by setupUi() through their names; renaming a
// slot or its object in the form silently breaks the connection.
void CaptureJobDialog::on_actionStop_triggered() { _stopRunningCapture(_selectedRows()); }

void CaptureJobDialog::on_actionDownload_triggered() { _downloadFiles(_selectedRows(), false); }

void CaptureJobDialog::on_actionView_triggered() { _downloadFiles(_selectedRows(), true); }

void CaptureJobDialog::on_actionDelete_triggered() { _deleteJobs(_selectedRows()); }

void CaptureJobDialog::on_tableView_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (!index.data(CaptureJobModel::RunningRole).toBool())
        _downloadFiles({index}, false);
    else if (_liveView)
        _downloadFiles({index}, true);
    // A running job without the live view: its file is still growing, Download is the
    // explicit way to fetch it as it is.
}

void CaptureJobDialog::on_tableView_customContextMenuRequested(const QPoint& pos)
{
    // Built from the same actions as the buttons, so the enabled states and the handlers are
    // shared.
    QMenu menu(this);
    menu.addAction(_ui->actionStop);
    menu.addAction(_ui->actionDownload);
    menu.addAction(_ui->actionReuse_settings);
    menu.addSeparator();
    menu.addAction(_ui->actionDelete);
    // The position is relative to the table's viewport, not to the table with its headers, so it
    // is mapped from there.
    menu.exec(_ui->tableView->viewport()->mapToGlobal(pos));
}

void CaptureJobDialog::on_actionReuse_settings_triggered()
{
    const QModelIndex current = _ui->tableView->currentIndex();
    if (!current.isValid())
        return;
    auto* capture = current.data(CaptureJobModel::CaptureRole).value<QsmClient::Capture*>();
    // Only fills the capture form with the old job's settings; no capture is started here.
    if (capture)
        _ui->widget->setCaptureSettings(capture->infos());
}

// Rows that have ended or carry the id -1 are passed over. The capture is looked up at the entity
// by its id, and a job that is no longer there gives null and is skipped.
void CaptureJobDialog::_stopRunningCapture(const QList<QModelIndex>& indexes)
{
    if (!_entity)
        return;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || !index.data(CaptureJobModel::RunningRole).toBool())
            continue;
        const int id = index.data(CaptureJobModel::CaptureIdRole).toInt();
        if (id == -1)
            continue;
        if (QsmClient::Capture* capture = _entity->getCapture(id))
            capture->stop();
    }
}

// Works in two passes: collect the jobs and ask for all targets first, then request the transfers.
// The client of each transfer comes later, through the slot named in the call. With stream set no
// target is asked for.
void CaptureJobDialog::_downloadFiles(const QList<QModelIndex>& indexes, bool stream)
{
    if (!_entity)
        return;
    // Guarded pointers, because the file chooser below runs an event loop in which a job can
    // vanish.
    QList<QPointer<QsmClient::Capture>> jobs;
    QList<QPair<int, QString>> files;
    for (const QModelIndex& index : indexes) {
        const QVariant idValue = index.data(CaptureJobModel::CaptureIdRole);
        const QVariant pathValue = index.data(CaptureJobModel::CapturePathRole);
        if (!idValue.isValid() || !pathValue.isValid())
            continue;
        const int id = idValue.toInt();
        const QString fileName = QFileInfo(pathValue.toString()).fileName();
        if (id == -1)
            continue;
        // The map also holds downloads that wait for another's file, so those are reported as
        // being downloaded too.
        if (_downloads.contains(id)) {
            captureDialogBox(QMessageBox::Information, tr("Please wait..."),
                             tr("The file '%1' is already being downloaded.\nPlease wait...").arg(fileName), this,
                             QMessageBox::Ok, QMessageBox::Ok);
            continue;
        }
        if (QsmClient::Capture* capture = _entity->getCapture(id)) {
            jobs << capture;
            // A name of no use here is refused once the master's transfer comes.
            const QString plain = QsmClient::plainFileName(pathValue.toString());
            if (!stream && !plain.isEmpty() && !plain.startsWith(QLatin1Char('-')))
                files.append({id, plain});
        }
    }
    // If no name is usable there is nothing to ask, and the jobs still go on to the slot, which
    // checks the name again and reports it.
    if (!stream && !files.isEmpty()) {
        const QPointer<CaptureJobDialog> self(this);
        const QHash<int, QString> targets = _askTargets(files);
        // The dialog itself can be destroyed while the chooser is open, so self is tested before
        // any member is read.
        if (!self || !_entity)
            return;
        // An empty result means the user cancelled, and the whole request is dropped, not just the
        // files that were asked about.
        if (targets.isEmpty())
            return;
        // Kept by capture id until the client arrives, when the download slot takes its entry out.
        for (auto it = targets.cbegin(); it != targets.cend(); ++it)
            _chosenTargets.insert(it.key(), it.value());
    }
    for (const QPointer<QsmClient::Capture>& capture : qAsConst(jobs)) {
        // The slots are passed as strings, so the compiler does not notice when one is renamed;
        // the names here have to follow.
        if (capture)
            capture->download(this, stream, stream ? "_entityStreamFileSlot" : "_entityDownloadFileSlot");
    }
}

// Asks once for the whole request. One file gets a save dialog and its full path is returned;
// several get a folder chooser and keep their own names. For {3, "a.pcap"} and {5, "b.pcap"} with
// /tmp chosen, the result is 3 to /tmp/a.pcap and 5 to /tmp/b.pcap. An empty hash means cancelled.
QHash<int, QString> CaptureJobDialog::_askTargets(const QList<QPair<int, QString>>& files)
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The platform may name a download folder that does not exist; the chooser then starts in the
    // home folder.
    if (start.isEmpty() || !QDir(start).exists())
        start = QDir::homePath();
    const bool one = files.size() == 1;
    QPointer<QFileDialog> chooser = new QFileDialog(this, one ? tr("Save the capture as") : tr("Save the captures in"),
                                                    one ? start + QLatin1Char('/') + files.first().second : start,
                                                    one ? tr("Captures (*.pcap *.pcapng)") : QString());
    chooser->setAcceptMode(one ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser->setFileMode(one ? QFileDialog::AnyFile : QFileDialog::Directory);
    // The replace question comes later, naming the file, once the name is known to be free.
    chooser->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite
                        | (one ? QFileDialog::Options() : QFileDialog::ShowDirsOnly));
    chooser->setWindowModality(Qt::ApplicationModal);
    const int chosen = chooser->exec();
    // The chooser is a child of the dialog and is null if that was destroyed during exec(). From
    // here on no member is used, so the function can still return to its caller, which checks for
    // the dialog.
    const QString path = chooser ? chooser->selectedFiles().value(0) : QString();
    delete chooser.data();
    QHash<int, QString> targets;
    if (chosen != QDialog::Accepted || path.isEmpty())
        return targets;
    for (const auto& file : files)
        targets.insert(file.first, one ? path : QDir(path).filePath(file.second));
    return targets;
}

// Finds the id by comparing pointers. -1 means that the client is not, or no longer, one of the
// dialog's downloads; the transfer slots use this to ignore late signals.
int CaptureJobDialog::_downloadIdOf(QObject* client) const
{
    for (auto it = _downloads.constBegin(); it != _downloads.constEnd(); ++it) {
        if (it.value() == client)
            return it.key();
    }
    return -1;
}

// The one way out for a registered download, whether finished, failed or declined. It frees the id
// and wakes at most one download waiting for the same path. If jobs 3, 5 and 7 all go to x.pcap, 5
// and 7 wait for 3; dropping 3 starts one of them, and the other waits on until that one is
// dropped. An unknown id changes nothing.
void CaptureJobDialog::_dropDownload(int captureId)
{
    _waitingForTarget.remove(captureId);
    QsmClient::FileTransferClient* client = _downloads.take(captureId);
    if (!client)
        return;
    const QString local = client->localFileAbsolutePath();
    client->deleteLater();
    // The next download that waited for this file, from the event loop: this may run
    // inside the ended transfer's signal.
    for (const int waiting : qAsConst(_waitingForTarget)) {
        QsmClient::FileTransferClient* next = _downloads.value(waiting);
        if (next && next->localFileAbsolutePath() == local) {
            // Once out of the waiting set, this download counts as the holder of the path, so a
            // newcomer with the same target queues behind it. Changing the set inside the loop is
            // possible only because the function returns right after.
            _waitingForTarget.remove(waiting);
            const QPointer<QsmClient::FileTransferClient> guard(next);
            QTimer::singleShot(0, this, [this, waiting, guard] {
                // Between the timer's start and its firing the download may have been dropped, or
                // its id taken by another client, so both are compared again.
                if (guard && _downloads.value(waiting) == guard)
                    _startDownload(waiting, guard);
            });
            return;
        }
    }
}

// Receives the client for one requested job and decides whether it starts now, waits or is
// refused. A null client means the file is missing on the server. The client's parent is its
// capture, from which the id comes.
void CaptureJobDialog::_entityDownloadFileSlot(QsmClient::FileTransferClient* client)
{
    // Without the entity its captures and their clients are gone too.
    if (!_entity)
        return;
    if (!client) {
        captureDialogBox(QMessageBox::Critical, QObject::tr("Error"), QString::fromLatin1(captureDialogMissingFile),
                         this);
        return;
    }
    auto* capture = qobject_cast<QsmClient::Capture*>(client->parent());
    const int id = capture ? capture->getId() : -1;
    if (id == -1 || _downloads.contains(id)) {
        // Asked twice before the first answer came: the first download goes on.
        client->deleteLater();
        return;
    }
    // Where the user chose, else the plain name of the master's file in the private
    // folder; a name that Wireshark could read as an option, or none at all, is not used.
    const QString chosen = _chosenTargets.take(id);
    // The user's choice replaces the local name only if the remote name has a usable plain form.
    // Otherwise the client keeps its own name, which the next check then judges.
    if (!chosen.isEmpty() && !QsmClient::plainFileName(client->remoteFileName()).isEmpty())
        client->setLocalAbsoluteFileName(chosen);
    const QString local = client->localFileAbsolutePath();
    if (local.isEmpty() || QFileInfo(local).fileName().startsWith(QLatin1Char('-'))) {
        captureDialogBox(
            QMessageBox::Critical, QObject::tr("Error"),
            tr("The capture file \"%1\" has no name that can be used on this computer.").arg(client->remoteFileName()),
            this);
        client->deleteLater();
        return;
    }
    // Registered before the folder is checked, so that a failure can leave through _dropDownload
    // like any other.
    _downloads.insert(id, client);
    if (!client->canDownload()) {
        _dropDownload(id);
        captureDialogBox(
            QMessageBox::Critical, QObject::tr("Error"),
            tr("The folder %1 could not be prepared for the download.").arg(QFileInfo(local).absolutePath()), this);
        return;
    }
    // Connected before the start, because the client can send both signals from within
    // startDownload(). The finished signal is connected later, in _startDownload.
    connect(client, &QsmClient::FileTransferClient::fileSize, this, &CaptureJobDialog::_fileSizeSlot);
    connect(client, &QsmClient::FileTransferClient::transferFailed, this, &CaptureJobDialog::_transferFailedSlot);
    // Another job's file of the same name still on its way: this one waits for it to land,
    // then asks about replacing it.
    for (auto it = _downloads.constBegin(); it != _downloads.constEnd(); ++it) {
        // Waiting downloads do not hold the path, so only one that is not waiting can make this
        // one wait. The client itself is in the map already and has to be skipped by its id.
        if (it.key() != id && !_waitingForTarget.contains(it.key()) && it.value()->localFileAbsolutePath() == local) {
            _waitingForTarget.insert(id);
            return;
        }
    }
    _startDownload(id, client);
}

// Expects the client to be registered under the id. Called directly for a free path, or from the
// event loop once the download before it has been dropped.
void CaptureJobDialog::_startDownload(int id, QsmClient::FileTransferClient* client)
{
    const QPointer<QsmClient::FileTransferClient> guard(client);
    bool overwrite = false;
    // Checked now and not when the target was chosen: a download that waited finds the file its
    // predecessor has just written.
    if (client->localFileExists()) {
        // Lives on the stack and therefore has no parent, which could otherwise delete it while
        // exec() runs.
        QMessageBox box(QMessageBox::Warning, tr("File already exists"),
                        tr("The file %1 already exists. Do you want to replace it?")
                            .arg(QDir::toNativeSeparators(client->localFileAbsolutePath())),
                        QMessageBox::Yes | QMessageBox::No);
        box.setWindowModality(Qt::ApplicationModal);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        auto* handler = new QsvDialogHandler(_entity.data(), &box, nullptr);
        handler->displayMessageOnDestroy(false);
        const int answer = box.exec();
        // While the question was open the transfer may have failed and been dropped, or its id may
        // belong to a newer client; in both cases there is nothing left to start.
        if (!guard || _downloads.value(id) != client)
            return;
        if (answer != QMessageBox::Yes) {
            _dropDownload(id);
            return;
        }
        overwrite = true;
    }
    // Marks the client for the time of its own start. A slot called from inside startDownload()
    // sees the mark and sets _abandonStarting instead of dropping the client, and the drop is made
    // below, after the call has returned.
    _starting = client;
    _abandonStarting = false;
    const bool started = client->startDownload(overwrite);
    _starting = nullptr;
    if (!guard || _downloads.value(id) != client)
        return;
    if (!started || _abandonStarting) {
        _dropDownload(id);
        return;
    }
    // Connected only after the start has held, so that a refused or abandoned start does not lead
    // to the saved message and Wireshark.
    connect(client, &QsmClient::FileTransferClient::transferFinished, this, &CaptureJobDialog::_transferFinishedSlot);
}

// Acts only on a size of 0 or less: an empty capture is reported and its download given up. Any
// positive size lets the transfer go on.
void CaptureJobDialog::_fileSizeSlot(const QString&, qlonglong size)
{
    auto* client = qobject_cast<QsmClient::FileTransferClient*>(sender());
    const int id = _downloadIdOf(client);
    if (id == -1 || size > 0)
        return;
    QPointer<QMessageBox> box = makeFailureBox(QMessageBox::Warning, tr("File is empty"),
                                               tr("The file is currently empty"), nullptr);
    setFailureOutcome(box, tr("Nothing was downloaded to %1.").arg(client->localFileAbsolutePath()));
    box->setWindowModality(Qt::ApplicationModal);
    auto* handler = new QsvDialogHandler(_entity.data(), box, nullptr);
    handler->displayMessageOnDestroy(false);
    // The box runs an event loop, in which the client can be deleted or replaced under its id.
    const QPointer<QsmClient::FileTransferClient> guard(client);
    box->exec();
    delete box;
    if (!guard || _downloads.value(id) != client)
        return;
    // Inside the client's own start the client must live on; the start's caller drops it.
    if (client == _starting)
        _abandonStarting = true;
    else
        _dropDownload(id);
}

// Settles the download's state before the message opens, since events handled while the box is
// open may look at the same maps. A signal from a client no longer registered shows nothing.
void CaptureJobDialog::_transferFailedSlot(const QString& reason)
{
    auto* client = qobject_cast<QsmClient::FileTransferClient*>(sender());
    const int id = _downloadIdOf(client);
    if (id == -1)
        return;
    if (client == _starting)
        _abandonStarting = true;
    else
        _dropDownload(id);
    captureDialogBox(QMessageBox::Critical, QObject::tr("Error"), reason, this);
}

void CaptureJobDialog::_transferFinishedSlot(const QString&, const QString& path)
{
    auto* client = qobject_cast<QsmClient::FileTransferClient*>(sender());
    const int id = _downloadIdOf(client);
    if (id == -1)
        return;
    // Dropped before anything is shown, so the job can be downloaded again and a download waiting
    // for this file gets its turn. The client is deleted from the event loop, not inside its own
    // signal.
    _dropDownload(id);
    const QString saved = tr("The capture was saved as %1").arg(QDir::toNativeSeparators(path));
    _ui->downloadLabel->setText(saved);
    qInfo().noquote() << saved;
    const QString wireshark = _getWiresharkExecutable();
    if (wireshark.isEmpty()) {
        captureDialogBox(QMessageBox::Information, tr("Wireshark not found"),
                         tr("Wireshark was not found on the PATH, so the capture cannot be opened.\n"
                            "The file was saved as %1")
                             .arg(path),
                         this);
        return;
    }
    // Started detached, so Wireshark stays open when the dialog or the whole program ends.
    if (!QProcess::startDetached(wireshark, {QStringLiteral("-r"), path}))
        qCritical() << "An error occurs while executing wireshark";
}

// Joins two objects with separate lives: the client that delivers the capture and the Wireshark
// process that reads it from its standard input. The handlers below cover each order in which they
// can end, and the process is the context of all of them, so closing the dialog does not cut the
// view off.
void CaptureJobDialog::_entityStreamFileSlot(QsmClient::FileTransferClient* client)
{
    if (!_entity)
        return;
    if (!client) {
        captureDialogBox(QMessageBox::Critical, QObject::tr("Error"), QString::fromLatin1(captureDialogMissingFile),
                         this);
        return;
    }
    if (!client->canDownload()) {
        client->deleteLater();
        return;
    }
    const QString wireshark = _getWiresharkExecutable();
    if (wireshark.isEmpty()) {
        client->deleteLater();
        captureDialogBox(QMessageBox::Warning, tr("Wireshark not found"),
                         tr("Wireshark was not found on the PATH: the live view needs it."), this);
        return;
    }
    // Neither the process nor the client depends on the dialog: the view runs until
    // Wireshark exits or the stream ends. Nothing here waits on Wireshark: the stream
    // starts once it runs, and one that cannot start ends the view.
    auto* process = new QProcess;
    process->setProgram(wireshark);
    // "-i -" makes Wireshark read packets from its standard input, and "-k" begins the capture at
    // once without a click.
    process->setArguments({QStringLiteral("-k"), QStringLiteral("-i"), QStringLiteral("-")});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The stream's client while the view holds it: released once, by whichever end comes first.
    const auto stream = std::make_shared<QPointer<QsmClient::FileTransferClient>>(client);
    // Each handler shares the same pointer, so clearing it here tells the others that the client
    // is gone, and a second call does nothing.
    const auto release = [stream] {
        if (*stream)
            (*stream)->deleteLater();
        *stream = nullptr;
    };
    const QPointer<CaptureJobDialog> self(this);
    // Only a failed start is handled, as finished does not follow it and nothing else would delete
    // the process. The dialog serves as the box's parent only; if it is closed by now, the failure
    // is just logged.
    connect(process, &QProcess::errorOccurred, process, [process, release, self](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString reason = process->errorString();
        qCWarning(Qsm::captureLogCat).noquote() << "Wireshark could not be started:" << reason;
        release();
        process->deleteLater();
        if (self)
            captureDialogBox(QMessageBox::Warning, tr("Live view"),
                             tr("Wireshark could not be started: %1").arg(reason), self);
    });
    // Wireshark may read slower than the master sends: the stream pauses while much waits
    // in the process's input, so memory stays bounded.
    connect(client, &QsmClient::FileTransferClient::availableStreamData, process,
            [process, stream](const QByteArray& data) {
                // Data arriving when Wireshark is no longer running has no reader and is dropped.
                if (process->state() != QProcess::Running)
                    return;
                process->write(data);
                if (*stream && process->bytesToWrite() > CaptureJobDialog::liveViewMaxPendingBytes)
                    (*stream)->setStreamPaused(true);
            });
    // The counterpart of the pause: as Wireshark takes data the backlog shrinks, and the stream
    // resumes once it is back at the limit or below.
    connect(process, &QProcess::bytesWritten, process, [process, stream] {
        if (*stream && process->bytesToWrite() <= CaptureJobDialog::liveViewMaxPendingBytes)
            (*stream)->setStreamPaused(false);
    });
    // The end of the stream is Wireshark's end of input; Wireshark itself stays open.
    auto streamEnded = [process, release] {
        // closeWriteChannel() takes effect after the data still queued has been written, so the
        // last packets reach Wireshark before its end of input.
        if (process->state() != QProcess::NotRunning)
            process->closeWriteChannel();
        release();
    };
    connect(client, &QsmClient::FileTransferClient::transferFinished, process, streamEnded);
    connect(client, &QsmClient::FileTransferClient::transferFailed, process, streamEnded);
    // The stream starts only once the process runs, so no packet comes before there is a reader
    // for it. If it cannot start, the kill leads to finished, where the process is deleted.
    connect(process, &QProcess::started, process, [process, stream, release] {
        if (*stream && (*stream)->startStreamToSignals())
            return;
        // No stream to show: this Wireshark would wait for input forever.
        release();
        process->kill();
    });
    // When the user closes Wireshark first, the client is still held and its stream is ended here.
    // After a normal end of the stream the pointer is already null and only the process is left to
    // delete.
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process, [process, stream, release] {
        if (*stream)
            (*stream)->endStream();
        release();
        process->deleteLater();
    });
    // Write only, because both output channels go to the null device.
    process->start(QIODevice::WriteOnly);
}

// Collects the ended jobs that still exist, asks once for all of them and removes them after a
// Yes. Running jobs are left out and mentioned in the question.
void CaptureJobDialog::_deleteJobs(const QList<QModelIndex>& indexes)
{
    if (!_entity)
        return;
    // A job can disappear while the question is open; it then reads as null and is skipped in the
    // final loop.
    QList<QPointer<QsmClient::Capture>> jobs;
    QStringList names; // the interface and creation date the table shows
    bool anyRunning = false;
    for (const QModelIndex& index : indexes) {
        const QVariant idValue = index.data(CaptureJobModel::CaptureIdRole);
        if (!index.isValid() || !idValue.isValid())
            continue;
        // A running job is not deleted, as the question says.
        if (index.data(CaptureJobModel::RunningRole).toBool()) {
            anyRunning = true;
            continue;
        }
        const int id = idValue.toInt();
        if (id == -1)
            continue;
        if (QsmClient::Capture* capture = _entity->getCapture(id)) {
            jobs << capture;
            names << tr("%1 from %2")
                         .arg(index.sibling(index.row(), 0).data().toString(),
                              index.sibling(index.row(), 1).data().toString());
        }
    }
    // With nothing but running jobs selected there is nothing to delete, and no question is asked.
    if (jobs.isEmpty())
        return;
    QString question = namedQuestion(tr("Delete the capture %1 of %2?"), tr("Delete the %1 captures %2 of %3?"), names,
                                     _entity->getShortName());
    if (anyRunning)
        question += tr("\nRunning capture jobs will not be deleted.");
    question += tr("\n\nWARNING:This operation can not be undone.\nWould you like to continue anyway ?");
    QMessageBox box(QMessageBox::Warning, tr("Confirmation required"), question, QMessageBox::Yes | QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::No);
    // The machine's name is another user's text.
    box.setTextFormat(Qt::PlainText);
    auto* handler = new QsvDialogHandler(_entity.data(), &box, this);
    handler->displayMessageOnDestroy(false);
    if (box.exec() != QMessageBox::Yes)
        return;
    // Works on the local list alone and touches no member, so it does not depend on what happened
    // to the dialog or the entity during the question.
    for (const QPointer<QsmClient::Capture>& capture : qAsConst(jobs)) {
        if (capture)
            capture->remove();
    }
}

void CaptureJobDialog::_entityStatusChangedSlot()
{
    // A queued call can arrive after the entity is gone; then the commands are only greyed out and
    // the dialog stays open.
    if (!_entity) {
        _updateActionsSlot();
        return;
    }
    if (!_watching || _entity->getStatus() != Qsm::Status::Undefined)
        return;
    // Cleared before the box opens, because its event loop can deliver another status change,
    // which would put a second warning on top of the first.
    _watching = false;
    captureDialogBox(QMessageBox::Warning, tr("Warning"),
                     tr("\"%1\" was undefined. Operation aborted.").arg(_shortName), this);
    reject();
}

} // namespace Qsv
