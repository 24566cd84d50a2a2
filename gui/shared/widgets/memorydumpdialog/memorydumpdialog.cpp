/*
 * Lists the memory dumps of one machine and starts, downloads and deletes them through the
 * client's entity. The model holds dump ids only and looks the dump up in the machine whenever a
 * cell is read; the machine's signals add, refresh and remove ids. The dialog takes the selected
 * proxy row, reads its id and fetches the dump from the machine before acting on it. Machine and
 * dialog can both vanish while a modal box runs its event loop, so code that goes on after one
 * tests them again.
 */
#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "ui_memorydumpdialog.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/jobs/memorydump.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

namespace Qsv {

// ---- The model -----------------------------------------------------------------------

MemoryDumpModel::MemoryDumpModel(QsmClient::DomainEntity* machine, QObject* parent)
    : IdRowsModel(3, parent)
    , _machine(machine)
{
    // Without a machine the model stays empty and follows nothing.
    if (!machine)
        return;
    connect(machine, &QsmClient::DomainEntity::memoryDumpAdded, this, &MemoryDumpModel::_addDump);
    connect(machine, &QsmClient::DomainEntity::memoryDumpChanged, this, &MemoryDumpModel::_updateDump);
    connect(machine, &QsmClient::DomainEntity::memoryDumpDeleted, this, &MemoryDumpModel::_removeDump);
    // The hash has no order: highest dump number first, the order of dumps of one date.
    QList<int> ids = machine->getDumpsHash().keys();
    std::sort(ids.begin(), ids.end(), std::greater<int>());
    for (int id : ids)
        _addDump(id);
}

MemoryDumpModel::~MemoryDumpModel() = default;

QVariant MemoryDumpModel::data(const QModelIndex& index, int role) const
{
    const int id = index.isValid() ? int(idOfRow(index.row())) : -1;
    if (id < 0 || !_machine)
        return {};
    // Looked up on each read and not kept, so no pointer to a deleted dump is held. A dump that
    // the machine has already dropped while its row still stands gives empty cells.
    const QsmClient::MemoryDump* dump = _machine->getMemoryDump(id);
    if (!dump)
        return {};
    const Qsm::MemoryDumpInfo info = dump->dumpInfos();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QDateTime::fromMSecsSinceEpoch(info.date).toString(Qt::TextDate);
        case 2:
            return sizeText(info.size);
        default:
            return {};
        }
    // Sorting uses the raw values because the texts would order wrongly: "10" comes before "9",
    // and a text date starts with the name of the weekday.
    case SortRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QVariant::fromValue<qlonglong>(info.date);
        case 2:
            return QVariant::fromValue<qlonglong>(info.size);
        default:
            return {};
        }
    case FileNameRole:
        return info.fileName;
    case NameRole:
        return info.name;
    case IdRole:
        return id;
    case FinishedRole:
        return info.finished;
    default:
        return {};
    }
}

QVariant MemoryDumpModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return titleOf(section, orientation, role, {tr("Name"), tr("Date"), tr("Size")});
}

QString MemoryDumpModel::sizeText(qint64 size)
{
    // Only -1 counts as unknown; a size of 0 is formatted like the others.
    return size == -1 ? QString() : QsmClient::Utility::makeSizeReadable(size, QsmClient::BytesUnitEnum::Bytes);
}

void MemoryDumpModel::_addDump(int dumpId)
{
    // When the id is listed already, its row is refreshed instead, so a repeated signal makes no
    // second row.
    if (!appendId(dumpId))
        changedId(dumpId);
}

void MemoryDumpModel::_updateDump(int dumpId) { changedId(dumpId); }

void MemoryDumpModel::_removeDump(int removedDumpId) { removeId(removedDumpId); }

// ---- The dialog ----------------------------------------------------------------------

MemoryDumpDialog::MemoryDumpDialog(QsmClient::GenericEntity* entity, QWidget* parent)
    : MachineFilesDialog(parent)
    , _ui(new Ui_MemoryDumpDialog)
    , _machine(qobject_cast<QsmClient::DomainEntity*>(entity))
{
    _ui->setupUi(this);
    _ui->downloadPushButton->setIcon(QIcon(ICON_IMPORT));
    _ui->deletePushButton->setIcon(QIcon(ICON_TRASH));
    _ui->createPushButton->setIcon(QIcon(ICON_PLUS));
    _ui->newDumpProgressBar->hide();
    _ui->downloadProgressBar->hide();
    GreyedTip::setEnabled(_ui->dumpHandlerWidget, false, _pickFinished());
    // The cast gives null for a null entity and for one that is not a DomainEntity. The dialog
    // then has no model and no connections, and both groups of controls stay disabled.
    if (!_machine) {
        GreyedTip::setEnabled(_ui->newDumpWidget, false, tr("The machine is gone: no dump can be taken."));
        return;
    }
    // Each state is set once by hand before its signal is connected, as the signals report later
    // changes only.
    _domainShortNameChangedSlot();
    connect(_machine.data(), &QsmClient::GenericEntity::refreshed, this, &MemoryDumpDialog::_domainShortNameChangedSlot);
    _domainStatusChangedSlot();
    connect(_machine.data(), &QsmClient::GenericEntity::statusChanged, this,
            &MemoryDumpDialog::_domainStatusChangedSlot);

    _model = new MemoryDumpModel(_machine, this);
    showFiles(_ui->memoryDumpTableView, _model, MemoryDumpModel::SortRole);
    _ui->memoryDumpTableView->sortByColumn(1, Qt::DescendingOrder);
    setDownloadControls(_ui->downloadProgressBar,
                        {_ui->memoryDumpTableView, _ui->downloadPushButton, _ui->deletePushButton});

    // Comes after showFiles(), since it ends in selectionChanged(), which works on the table's
    // selection and proxy().
    _dumpChanged();
    // The model connected to these signals in its constructor, and Qt calls slots in the order of
    // connection. So the rows are up to date when the dialog judges the selection.
    connect(_machine.data(), &QsmClient::DomainEntity::memoryDumpAdded, this, &MemoryDumpDialog::_dumpChanged);
    connect(_machine.data(), &QsmClient::DomainEntity::memoryDumpChanged, this, [this](int) { _dumpChanged(); });
}

// The Ui_ object is a plain struct without a QObject parent, so it has to be deleted here.
MemoryDumpDialog::~MemoryDumpDialog() { delete _ui; }

void MemoryDumpDialog::_domainShortNameChangedSlot()
{
    if (_machine)
        _ui->entityNameLabel->setText(tr("Memory dumps for %1").arg(_machine->getShortName()));
}

void MemoryDumpDialog::_domainStatusChangedSlot()
{
    GreyedTip::setEnabled(_ui->newDumpWidget, _machine && _machine->isStarted(),
                          tr("A memory dump is taken of a running machine: start %1 first.")
                              .arg(_machine ? _machine->getShortName() : tr("it")));
    // The create button depends on the name, not on the machine. At construction no text has
    // changed yet, so this call gives the button its first state.
    on_memoryDumpNameLineEdit_textChanged(_ui->memoryDumpNameLineEdit->text());
}

void MemoryDumpDialog::on_memoryDumpNameLineEdit_textChanged(const QString& text)
{
    _ui->createPushButton->setEnabled(!text.isEmpty());
}

void MemoryDumpDialog::_dumpChanged()
{
    // The progress bar and the controls for a new dump take turns: while any dump is running, the
    // controls are hidden and no second one can be started from here.
    const bool running = _machine && _machine->hasAnyMemoryDumpRunning();
    _ui->newDumpProgressBar->setVisible(running);
    _ui->newDumpWidget->setVisible(!running);
    // A dump that finishes changes what may be done with it although the selection stays the same,
    // so the buttons are judged again.
    selectionChanged();
}

void MemoryDumpDialog::selectionChanged()
{
    const QList<int> rows = selectedRows();
    // Every selected dump has to be finished: with one finished and one running selected, the
    // controls are disabled, as they are with nothing selected.
    bool enabled = !rows.isEmpty();
    for (int row : rows) {
        if (!proxy()->index(row, 0).data(MemoryDumpModel::FinishedRole).toBool())
            enabled = false;
    }
    GreyedTip::setEnabled(_ui->dumpHandlerWidget, enabled, _pickFinished());
}

QString MemoryDumpDialog::_pickFinished() { return tr("Select finished memory dumps in the list first."); }

void MemoryDumpDialog::on_buttonBox_rejected() { reject(); }

void MemoryDumpDialog::on_createPushButton_clicked()
{
    if (!_machine)
        return;
    // Success and failure meet in one slot: success passes the job's id, failure passes -1. The
    // exception's own text is not shown.
    _machine->startMemoryDump(_ui->memoryDumpNameLineEdit->text(),
                              QsmClient::guarded(this, [this](int jobId) { _createMemoryDumpJobSlot(jobId); }),
                              QsmClient::guarded(this, [this](std::exception_ptr) { _createMemoryDumpJobSlot(-1); }));
}

void MemoryDumpDialog::_createMemoryDumpJobSlot(int jobId)
{
    // The job has started. Nothing is shown from here, because the progress bar follows the
    // machine's dump signals in _dumpChanged().
    if (jobId >= 0)
        return;
    // The dialog may be destroyed while the message box is open; self then turns null, and _ui
    // must not be touched any more.
    const QPointer<MemoryDumpDialog> self(this);
    showBox(QMessageBox::Critical, tr("Error"), tr("Memory dump failed"));
    if (!self)
        return;
    _ui->newDumpProgressBar->hide();
    _ui->newDumpWidget->show();
}

void MemoryDumpDialog::on_downloadPushButton_clicked()
{
    const QList<int> rows = selectedRows();
    // Works on exactly one dump; with none or several selected nothing happens.
    if (rows.size() != 1 || !_machine)
        return;
    const QModelIndex row = proxy()->index(rows.first(), 0);
    // The id is taken before the file chooser opens. Rows may move or go while it is open, but the
    // id still names the same dump.
    const int dumpId = row.data(MemoryDumpModel::IdRole).toInt();

    const QPointer<MemoryDumpDialog> self(this);
    // The user's Downloads folder and a name after the machine; the master's file name
    // means nothing to the user.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when the system names no Downloads folder or the named one
    // does not exist.
    if (start.isEmpty() || !QDir(start).exists())
        start = QDir::homePath();
    QString machine = _machine->getShortName();
    machine.replace(QLatin1Char('/'), QLatin1Char('_')).remove(QChar(0)); // a plain name in that folder
    // A machine "lab/web" and dump 7 give "lab_web-dump-7.dump"; with the slash left in, "lab"
    // would be read as a folder.
    const QString proposed = QStringLiteral("%1-dump-%2.dump").arg(machine).arg(dumpId);
    // The chooser is a child of the dialog and is destroyed with it if that happens during exec().
    // The QPointer is then null: the path comes out empty and the delete does nothing.
    QPointer<QFileDialog> chooser = new QFileDialog(this, tr("Save the memory dump as"),
                                                    start + QLatin1Char('/') + proposed, QString());
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    // The replace question comes below, naming the file.
    chooser->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    chooser->setWindowModality(Qt::ApplicationModal);
    const int chosen = chooser->exec();
    const QString localPath = chooser ? chooser->selectedFiles().value(0) : QString();
    delete chooser.data();
    // self is tested first, because _machine is a member and may be read only while the dialog
    // exists.
    if (!self || chosen != QDialog::Accepted || !_machine || localPath.isEmpty())
        return;
    // AnyFile accepts a typed path, whose folder need not exist.
    if (!QFileInfo(localPath).dir().exists()) {
        showBox(QMessageBox::Warning, tr("Error"), tr("Destination directory doesn't exist"));
        return;
    }
    // Fetched only now, since the dump may have been deleted while the chooser was open.
    QsmClient::MemoryDump* dump = _machine->getMemoryDump(dumpId);
    if (!dump)
        return;
    if (QFileInfo::exists(localPath)) {
        QMessageBox question(QMessageBox::Question, tr("Memory dumps"),
                             tr("The file %1 already exists. Do you want to replace it?").arg(localPath),
                             QMessageBox::Yes | QMessageBox::No, this);
        // Pressing Enter without reading keeps the existing file.
        question.setDefaultButton(QMessageBox::No);
        // The path is part of the text, so a file name with markup in it is shown literally.
        question.setTextFormat(Qt::PlainText);
        const int answer = question.exec();
        if (!self || answer != QMessageBox::Yes || !_machine)
            return;
        // The question ran an event loop as well, so the pointer from before it may be stale and
        // is fetched again by id.
        dump = _machine->getMemoryDump(dumpId);
        if (!dump)
            return;
    }
    // Blocks new dumps before the transfer begins; downloadEnded() gives the controls back
    // according to the machine's status.
    GreyedTip::setEnabled(_ui->newDumpWidget, false, tr("Wait until the download has ended."));
    downloadAsked();
    // The receiving method is passed by name as a string, so the compiler does not notice when the
    // name no longer fits.
    dump->download(localPath, this, "_getFileTransferClient");
}

QString MemoryDumpDialog::downloadFailedText() const { return tr("The memory dump could not be downloaded"); }

QString MemoryDumpDialog::downloadedText(const QString& localFile) const
{
    return tr("The memory dump was saved as %1").arg(QDir::toNativeSeparators(localFile));
}

// The new dump's controls follow the machine again.
void MemoryDumpDialog::downloadEnded() { _domainStatusChangedSlot(); }

void MemoryDumpDialog::on_deletePushButton_clicked()
{
    const QList<int> rows = selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    const int dumpId = proxy()->index(rows.first(), 0).data(MemoryDumpModel::IdRole).toInt();
    // No question is asked first. The row is not removed here but when the machine reports
    // memoryDumpDeleted.
    if (QsmClient::MemoryDump* dump = _machine->getMemoryDump(dumpId))
        dump->remove();
}

} // namespace Qsv
