/*
 * Runs two queues of ISO work, local files to upload and listed images to delete, and keeps the
 * list in step with what the master reports. The head of a queue is the item being worked on; it
 * stays there until its end is reported, then loadNextIso or removeNextIso starts the next. An
 * upload ends through isoFileAdded, isoUploadFailed or a failed reply, which lead to _uploadEnded,
 * while a cut connection empties the upload queue. _itemsByName finds a row by its bare remote
 * name whatever text the row shows, so the hash and the list must change together.
 */
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"

#include "ui_isomanagerdialog.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/lockable/lockable.h"

#include "common/helpers/rightslist.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace Qsv {

namespace {

// Entries keep Qt's own ordering by display text.
class CaseInsensitiveListWidgetItem : public QListWidgetItem
{
public:
    using QListWidgetItem::QListWidgetItem;
    ~CaseInsensitiveListWidgetItem() override = default;
};

// Looks at the name alone and ignores case, so "Debian.ISO" passes; notAnIsoImage reads the
// content.
bool isoPathIsIso(const QString& path) { return path.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive); }

// An ISO 9660 image's first volume descriptor: sector 16 of 2,048 bytes, "CD001" after its
// type byte.
constexpr qint64 isoDescriptorAt = 16 * 2048;
// The whole descriptor sector has to fit: 32,768 + 2,048 = 34,816 bytes.
constexpr qint64 isoSmallest = isoDescriptorAt + 2048;

// Why `path` is no image the platform can boot from, in a sentence; empty when it is one.
QString notAnIsoImage(const QString& path)
{
    // The sentences carry the bare file name, not the full path.
    const QString name = QFileInfo(path).fileName();
    // The tests go from cheap to costly, and the first that fails supplies the sentence. The name
    // is tested before the file is opened.
    if (!isoPathIsIso(path))
        return IsoManagerDialog::tr("%1 is not an ISO image (.iso).").arg(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return IsoManagerDialog::tr("%1 cannot be read: %2.").arg(name, file.errorString());
    if (file.size() == 0)
        return IsoManagerDialog::tr("%1 is empty: it is not an ISO image.").arg(name);
    // Tested before the seek, so that a short file gets a sentence with its sizes: 20,000 bytes is
    // refused against the 34,816 needed.
    if (file.size() < isoSmallest)
        return IsoManagerDialog::tr("%1 is too small to be an ISO image (%2 bytes, at least %3).")
            .arg(name)
            .arg(file.size())
            .arg(isoSmallest);
    QByteArray descriptor;
    if (file.seek(isoDescriptorAt))
        descriptor = file.read(6);
    // Covers a failed seek as well as a short read, since the descriptor is still empty after a
    // failed seek.
    if (descriptor.size() < 6)
        return IsoManagerDialog::tr("%1 cannot be read: %2.").arg(name, file.errorString());
    // Byte 0 is the descriptor's type; the five bytes after it hold the identifier.
    if (descriptor.mid(1, 5) != "CD001")
        return IsoManagerDialog::tr("%1 is not an ISO image: it has no ISO 9660 file system.").arg(name);
    return QString();
}

} // namespace

// Leaves early when there is no ISO storage, with _formReady still false, the form not built and
// no signal connected. Past that return _isoManager is not null, because a missing manager gives
// an empty storage list.
IsoManagerDialog::IsoManagerDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::IsoManagerDialog)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    _isoManager = session ? session->isoManager() : nullptr;
    // Created before the early return, and with a null manager when there is no session, so the
    // helper exists on both paths.
    _lockHelper = std::make_unique<QsmClient::LockableObjectsRaiiHelper>(session ? session->lockableObjectManager()
                                                                                 : nullptr);
    const QList<QString> storages = _isoManager ? _isoManager->getIsoStorages() : QList<QString>();
    if (storages.isEmpty()) {
        // Parented to the owner's widget, as this dialog is not on screen yet.
        QMessageBox::information(parentWidget(), tr("Nothing to show"),
                                 tr("No catalog storage is currently set for ISOs files"), QMessageBox::Ok);
        // For an owner that shows it anyway.
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        // The queued close runs once control is back in the event loop, after the constructor has
        // finished and the owner has had its chance to show the dialog.
        return;
    }
    _ui->setupUi(this);
    _formReady = true;
    // Uploads go to the first storage. remoteIsoName needs the same value later to recognise the
    // reports of our own uploads.
    _uploadStorage = storages.first();
    for (const QString& name : _isoManager->getIsos())
        _insertListed(name);
    _ui->addButton->setIcon(Resources::getIcon(QStringLiteral(":/icons/open-file--14.svgh")));
    _ui->deleteButton->setIcon(Resources::getIcon(QStringLiteral(":/icons/trash--14.svgh")));
    // Nothing is selected at the start, so Delete is greyed with the reason as its tip;
    // _itemSelectionChangedSlot keeps it up to date from here on.
    GreyedTip::setEnabled(static_cast<LockableQPushButton*>(_ui->deleteButton), false, _selectFirst());

    connect(_ui->isoListWidget, &QListWidget::itemSelectionChanged, this, &IsoManagerDialog::_itemSelectionChangedSlot);
    connect(_isoManager, &QsmClient::IsoManager::isoUploadProgressed, this, &IsoManagerDialog::_isoUploadProgressed);
    connect(_isoManager, &QsmClient::IsoManager::isoUploadFailed, this, &IsoManagerDialog::_isoUploadFailedSlot);
    connect(_isoManager, &QsmClient::IsoManager::isoUploadCut, this, &IsoManagerDialog::_isoUploadCutSlot);
    connect(_isoManager, &QsmClient::IsoManager::isoFileAdded, this, &IsoManagerDialog::_isoFileAddedSlot);
    connect(_isoManager, &QsmClient::IsoManager::isoFileRemoved, this, &IsoManagerDialog::_isoFileRemovedSlot);
    // The dialog is both sender and receiver, so on the GUI thread these two are direct calls: an
    // emit runs the slot before the next statement.
    connect(this, &IsoManagerDialog::loadNextIso, this, &IsoManagerDialog::_loadNextIsoSlot);
    connect(this, &IsoManagerDialog::removeNextIso, this, &IsoManagerDialog::_removeNextIsoSlot);

    // The "class" property is there for style sheet selectors. Qt does not restyle a widget when a
    // property changes, so the sheet is set again on the box to have it applied.
    if (QPushButton* close = _ui->buttonBox->button(QDialogButtonBox::Close)) {
        close->setProperty("class", QStringLiteral("btn--secondary"));
        _ui->buttonBox->setStyleSheet(qApp->styleSheet());
    }
    _ui->isoListWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _lockHelper->setLockOnRightList(
        {{_ui->deleteButton, RIGHT_ISO_MANAGER_ISO_MANAGE}, {_ui->addButton, RIGHT_ISO_MANAGER_ISO_MANAGE}});
}

IsoManagerDialog::~IsoManagerDialog()
{
    // The registrations go while the buttons still exist.
    _lockHelper.reset();
    // Frees the struct of pointers; the widgets themselves are children of the dialog and go with
    // its base class.
    delete _ui;
}

// Gives the name used in the master's reports: storage "local" and path "/home/me/deb.iso" make
// "local:/deb.iso". Both values go into one arg() call, so a "%1" or "%2" inside a file name is
// not replaced in its turn.
QString IsoManagerDialog::remoteIsoName(const QString& storage, const QString& path)
{
    return QStringLiteral("%1:/%2").arg(storage, QFileInfo(path).fileName());
}

// Cuts at the first ":/" and keeps all that follows: "local:/deb.iso" becomes "deb.iso". A name
// without ":/" comes back unchanged.
QString IsoManagerDialog::shownIsoName(const QString& name)
{
    return name.contains(QStringLiteral(":/")) ? name.section(QStringLiteral(":/"), 1) : name;
}

// Adds a plain, selectable row and its hash entry together. A row already held under that name
// must be taken out first, or the hash would lose track of it.
QListWidgetItem* IsoManagerDialog::_insertListed(const QString& name)
{
    auto* item = new CaseInsensitiveListWidgetItem(name);
    _itemsByName.insert(name, item);
    _ui->isoListWidget->insertItem(0, item);
    return item;
}

void IsoManagerDialog::_showError(const QString& text, const QString& details)
{
    // Reasons come from the master and the file system: never markup.
    execFailureBox(QMessageBox::Critical, tr("ISO image not uploaded"), Utility::rightsInUserWords(text), this, details);
}

void IsoManagerDialog::on_addButton_clicked()
{
    // A cancelled dialog gives an empty list. The filter does not guarantee the content, which is
    // checked when a file reaches the head of the queue.
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("Open File"), QDir::homePath(), tr("ISO (*.iso)"));
    if (paths.isEmpty())
        return;
    // Read before the append: a queue that already holds files has an upload under way, whose end
    // will reach the new ones. Starting here as well would send the head a second time.
    const bool idle = _pendingUploads.isEmpty();
    _pendingUploads.append(paths);
    if (idle) {
        static_cast<LockableQPushButton*>(_ui->addButton)->setEnabled(false);
        Q_EMIT loadNextIso();
    }
}

// Drops refused files from the head, telling the user about each, until one passes or the queue is
// empty. The accepted file stays at the head while it uploads, as the slots compare reports with
// it.
void IsoManagerDialog::_loadNextIsoSlot()
{
    QString refusal;
    while (!_pendingUploads.isEmpty() && !(refusal = notAnIsoImage(_pendingUploads.first())).isEmpty()) {
        // Refused here, before anything is sent: a file that is no image would only fail
        // on the platform, or hold the queue for good.
        _pendingUploads.removeFirst();
        // Its line in the Logs as well, as every refusal has.
        qWarning().noquote() << refusal + QLatin1Char(' ') + tr("Nothing was sent.");
        execFailureBox(QMessageBox::Warning, tr("File not uploaded"),
                       refusal + QLatin1Char('\n') + tr("Nothing was sent."), this);
    }
    if (_pendingUploads.isEmpty()) {
        _ui->addButton->setEnabled(true);
        return;
    }
    addOneIsoFile(_pendingUploads.first());
}

// Sends one file without touching the queue. It does nothing when the manager is gone or the name
// does not end in ".iso".
void IsoManagerDialog::addOneIsoFile(const QString& path)
{
    if (!_isoManager || !isoPathIsIso(path))
        return;
    // The lambda keeps its own copy of the path, since the reference may point into
    // _pendingUploads, which can change before the reply.
    _isoManager->addIso(path, remoteIsoName(_uploadStorage, path),
                        QsmClient::guarded(this, [this, path](bool ok, QString&& message) {
                            // Success of the reply does not move the queue on; isoFileAdded does,
                            // once the image is there.
                            if (ok)
                                return;
                            _showError(message);
                            _uploadEnded(path);
                        }));
}

// Does nothing unless `path` is still the head, so a second report for the same upload does not
// drop the file after it. `path` may refer to the head element itself and must not be read after
// removeFirst().
void IsoManagerDialog::_uploadEnded(const QString& path)
{
    if (_pendingUploads.isEmpty() || _pendingUploads.first() != path)
        return;
    _pendingUploads.removeFirst();
    if (_pendingUploads.isEmpty())
        _ui->addButton->setEnabled(true);
    Q_EMIT loadNextIso();
}

// Shows progress in the row's text, for example "local:/deb.iso (Uploading... 40%)", while the
// hash key stays the bare name. An unknown name gets a new row.
void IsoManagerDialog::_isoUploadProgressed(const QString& p_isoFileName, int p_progress)
{
    QListWidgetItem* item = _itemsByName.value(p_isoFileName);
    if (!item) {
        item = new CaseInsensitiveListWidgetItem(p_isoFileName);
        _itemsByName.insert(p_isoFileName, item);
        _ui->isoListWidget->insertItem(0, item);
        // Grey and without flags, the row cannot be selected, and so not deleted, during the
        // upload. The missing flags also tell the failure and cut slots that the row stands for an
        // unfinished upload.
        item->setForeground(QBrush(Qt::gray));
        item->setFlags(Qt::NoItemFlags);
    }
    item->setText(p_isoFileName + tr(" (Uploading... %1%)").arg(p_progress));
    // Add opens again at 100, possibly before isoFileAdded arrives. Files chosen in between just
    // join the queue, as it is not empty yet.
    if (p_progress == 0)
        _ui->addButton->setEnabled(false);
    else if (p_progress == 100)
        _ui->addButton->setEnabled(true);
}

void IsoManagerDialog::_isoUploadFailedSlot(const QString& p_isoFileName, const QString& p_reason)
{
    // The entry of an upload that never completed goes; a listed image of that name stays.
    QListWidgetItem* item = _itemsByName.value(p_isoFileName);
    if (item && item->flags() == Qt::NoItemFlags) {
        _itemsByName.remove(p_isoFileName);
        // Deleting an item also takes it out of its list widget; the hash entry has to be removed
        // separately.
        delete item;
    }
    // Reports that do not match the head of our queue end here, without a box.
    if (_pendingUploads.isEmpty() || remoteIsoName(_uploadStorage, _pendingUploads.first()) != p_isoFileName)
        return;
    // By the file's name the user chose, not the storage's form of it.
    _showError(tr("The upload of %1 failed: %2").arg(QFileInfo(_pendingUploads.first()).fileName(), p_reason));
    _uploadEnded(_pendingUploads.first());
}

void IsoManagerDialog::_isoUploadCutSlot(const QString& name, const QString& sentence)
{
    QListWidgetItem* item = _itemsByName.value(name);
    if (item && item->flags() == Qt::NoItemFlags) {
        _itemsByName.remove(name);
        delete item;
    }
    // The connection is gone: the next uploads would only fail one box after another.
    _pendingUploads.clear();
    _ui->addButton->setEnabled(true);
    // The loss that usually follows closes this dialog and says it in its own box.
    QTimer::singleShot(lossWaitMs, this, [this, name] {
        if (!isVisible() || !_isoManager)
            return;
        const QsmClient::CutWork cut = _isoManager->takeUploadCut(name);
        if (!cut.sentence.isEmpty())
            _showError(cut.sentence, cut.details);
    });
}

void IsoManagerDialog::_isoFileAddedSlot(QString p_isoFilePathName)
{
    // Replaces a greyed progress row, or an older row of that name, with a fresh one that can be
    // selected. take() gives null for an unknown name, and deleting null does nothing.
    delete _itemsByName.take(p_isoFilePathName);
    _insertListed(p_isoFilePathName);
    // Only our own upload's report ends it: another client's file of the same name in
    // any storage does not.
    if (!_pendingUploads.isEmpty() && remoteIsoName(_uploadStorage, _pendingUploads.first()) == p_isoFilePathName)
        _uploadEnded(_pendingUploads.first());
}

void IsoManagerDialog::on_deleteButton_clicked()
{
    // Collected row by row because selectedItems() need not follow the order on screen.
    QStringList names; // in the list's order
    for (int row = 0; row < _ui->isoListWidget->count(); ++row) {
        if (_ui->isoListWidget->item(row)->isSelected())
            names << shownIsoName(_ui->isoListWidget->item(row)->text());
    }
    if (names.isEmpty())
        return;
    // The question names what goes, by the files' names, not the storage's form of them.
    const QString question = namedQuestion(tr("Delete the ISO image %1?"), tr("Delete the %1 ISO images %2?"), names);
    QMessageBox box(QMessageBox::Question, names.size() == 1 ? tr("Delete ISO image") : tr("Delete ISO images"),
                    question, QMessageBox::Yes | QMessageBox::No, this);
    // Names come from other users: plain text.
    box.setTextFormat(Qt::PlainText);
    // Enter alone does not delete, and Escape counts as No.
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    if (box.exec() != QMessageBox::Yes)
        return;
    // As with uploads, the queue is started here when it was empty; otherwise the end of the
    // removal under way reaches the new names.
    const bool idle = _pendingRemovals.isEmpty();
    for (QListWidgetItem* item : _ui->isoListWidget->selectedItems())
        _pendingRemovals.append(item->text());
    if (idle)
        Q_EMIT removeNextIso();
}

// The name stays at the head until its removal is reported or refused.
void IsoManagerDialog::_removeNextIsoSlot()
{
    if (!_pendingRemovals.isEmpty())
        removeOneIsoFile(_pendingRemovals.first());
}

void IsoManagerDialog::removeOneIsoFile(const QString& name)
{
    if (!_isoManager)
        return;
    // Marked as the request leaves: the master's removal push may overtake its reply, and
    // a row marked on the reply would then never have shown it.
    if (QListWidgetItem* item = _itemsByName.value(name)) {
        item->setForeground(QBrush(Qt::gray));
        item->setFlags(Qt::NoItemFlags);
        item->setText(name + tr(" (Deleting...)"));
    }
    _isoManager->removeIso(name, QsmClient::guarded(this, [this, name](bool ok, const QString& why) {
                               // Done: the removal's push drops the row and moves the queue on.
                               if (ok)
                                   return;
                               // A fresh row brings back the colour, the flags and the plain text
                               // in one go. If the row went in the meantime, it is not put back.
                               if (_itemsByName.contains(name)) {
                                   delete _itemsByName.take(name);
                                   _insertListed(name);
                               }
                               execFailureBox(QMessageBox::Critical, tr("ISO image not deleted"), why, this);
                               // A removal requested outside the queue, or one already ended by
                               // the push, is not the head and leaves the queue alone.
                               if (!_pendingRemovals.isEmpty() && _pendingRemovals.first() == name) {
                                   _pendingRemovals.removeFirst();
                                   Q_EMIT removeNextIso();
                               }
                           }));
}

// Drops the row whoever removed the image; the queue moves on when the name is its head.
void IsoManagerDialog::_isoFileRemovedSlot(QString p_isoFilePathName)
{
    delete _itemsByName.take(p_isoFilePathName);
    if (!_pendingRemovals.isEmpty() && _pendingRemovals.first() == p_isoFilePathName) {
        _pendingRemovals.removeFirst();
        Q_EMIT removeNextIso();
    }
}

QString IsoManagerDialog::_selectFirst() { return tr("Select the images to delete in the list first."); }

// Runs on each change of selection: Delete is enabled with at least one row selected, otherwise
// greyed with its tip.
void IsoManagerDialog::_itemSelectionChangedSlot()
{
    GreyedTip::setEnabled(static_cast<LockableQPushButton*>(_ui->deleteButton),
                          !_ui->isoListWidget->selectedItems().isEmpty(), _selectFirst());
}

} // namespace Qsv
