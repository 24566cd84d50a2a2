#include "gui/shared/widgets/entryproperties/diskpage.h"

#include "gui/shared/widgets/common/qsvdialoghandler.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/services/types.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace Qsv {

namespace {

// The texts name files of the master and of the user: shown as written, never as markup.
void diskPageShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    execFailureBox(icon, title, text, parent);
}

} // namespace

DiskPage::DiskPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    SubPageContainer::SubPageContainerAttributes attributes;
    attributes.flags = flags;
    attributes.subPageFlags = flags;
    attributes.isDefined = isDefined;
    attributes.creating = creating;
    // A disk's image is made or uploaded only with its entity (the creation wizard): a tab
    // added here could never get a source, and Apply would refuse it for good.
    attributes.canAdd = false;
    _container = SubPageContainer::create<DiskSubPage>(domain->getDisks(), entry, _properties, attributes, this);
    connect(
        this, &Page::validated, this,
        [this, domain] {
            bool rejected = false;
            const QList<Qsm::Disk> disks = _container->validateSubPages<DiskSubPage>(rejected);
            if (rejected)
                validationResult = QsmClient::Invalid;
            _fold(domain->validateDisks(disks), nullptr, false);
        },
        Qt::DirectConnection);
    _layout->addRow(_container);
}

DiskPage::~DiskPage() = default;

DiskSubPage::DiskSubPage(const value_type& disk, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                         FieldFlags flags, bool isDefined, bool creating, QWidget* parent)
    : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
    , _disk(std::make_unique<Qsm::Disk>(disk))
{
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    // The source is chosen by the master: shown only. A disk without one (added with "+")
    // is refused here, so its tab comes forward with the caption marked.
    addTextField(
        tr("Source"), [this] { return _disk->source; },
        [this](const QString&) { return _disk->source.isEmpty() ? QsmClient::Invalid : QsmClient::Unchanged; },
        ReadOnly);
    const QStringList buses = descriptor ? QStringList(descriptor->diskBuses) : QStringList();
    _busBox = std::get<1>(addComboBox(
        tr("Bus"), buses, [this] { return _disk->bus; },
        [this](const QString& bus) {
            // No item current: a bus the master does not offer, kept.
            _disk->bus = _busBox->currentIndex() < 0 ? _confirmedBus : bus;
            return QsmClient::Changed;
        }));
    _confirmedBus = _disk->bus;
    connect(_busBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DiskSubPage::_confirmBus);

    auto* sizeCaption = new QLabel(tr("Real / virtual size:"), this);
    auto* sizes = new QLabel(this);
    sizes->setTextFormat(Qt::PlainText);
    sizes->setText(
        QStringLiteral("%1 / %2").arg(QsmClient::Utility::makeSizeReadable(_disk->size, QsmClient::Bytes),
                                      QsmClient::Utility::makeSizeReadable(_disk->virtualSize, QsmClient::Bytes)));
    _layout->addRow(sizeCaption, sizes);

    _downloadButton = new QPushButton(tr("Download disk"), this);
    _layout->addRow(_downloadButton);
    _progressBar = new QProgressBar(this);
    _progressBar->setRange(0, 0);
    _progressBar->setValue(-1);
    _progressBar->hide();
    _layout->addRow(_progressBar);
    _downloadButton->setVisible(_disk->type == QLatin1String("file") && entry && !entry->isLocked());
    connect(_downloadButton, &QPushButton::clicked, this, &DiskSubPage::_download);
}

DiskSubPage::~DiskSubPage() = default;

QString DiskSubPage::title(int index) const { return tr("Disk %1").arg(index); }
QString DiskSubPage::emptyTitle() { return tr("Empty disk"); }
QString DiskSubPage::emptyMessage() { return tr("There are no disks"); }

DiskSubPage::value_type DiskSubPage::defaultValue(int)
{
    Qsm::Disk disk;
    disk.connected = true;
    disk.size = -1;
    disk.virtualSize = -1;
    return disk;
}

DiskSubPage::value_type DiskSubPage::value() const { return *_disk; }

void DiskSubPage::_confirmBus()
{
    if (_restoringBus)
        return;
    const QString chosen = _busBox->currentIndex() < 0 ? _confirmedBus : _busBox->currentText();
    if (chosen == _confirmedBus)
        return;
    const auto answer = QMessageBox::question(this, tr("Confirmation required"),
                                              tr("Do you really want to change the disk bus ? Changing this setting "
                                                 "may make the system unable to boot the OS."),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::No) {
        // Back to the confirmed bus, which may be one the list lacks (no item then).
        _restoringBus = true;
        _busBox->setCurrentIndex(_busBox->findText(_confirmedBus, Qt::MatchExactly | Qt::MatchCaseSensitive));
        _restoringBus = false;
        return;
    }
    _disk->bus = chosen;
    _confirmedBus = chosen;
}

void DiskSubPage::_download()
{
    QFileDialog dialog(this, tr("Select destination file"), QDir::currentPath());
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(QFileInfo(_disk->source).fileName());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return;
    _destination = dialog.selectedFiles().value(0);
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    if (!catalog || _destination.isEmpty()) {
        _endTransfer(false, tr("Download of %1 to %2 failed").arg(_disk->source, _destination));
        return;
    }
    _downloadButton->setEnabled(false);
    catalog->downloadDisk(item()->getID(), *_disk, _destination, this, "_getFileTransferClient");
}

void DiskSubPage::_getFileTransferClient(QsmClient::FileTransferClient* client)
{
    const QString source = _disk->source;
    if (!client) {
        // Refused or failed request: said, and the button comes back.
        _endTransfer(false, tr("Download of %1 to %2 failed").arg(source, _destination));
        return;
    }
    if (!client->startDownload(true)) {
        _downloadButton->setEnabled(true);
        return;
    }
    const QString local = client->localFileAbsolutePath();
    qInfo() << tr("Beginning download of %1 to %2").arg(source, local);
    const QString failure = tr("Download of %1 to %2 failed").arg(source, local);
    connect(client, &QsmClient::FileTransferClient::transferProgression, _progressBar, &QProgressBar::setValue);
    // The catalog names the transfer after the master's file: the text names where the
    // user's copy went.
    const QString success = tr("File %1 successfully downloaded").arg(local);
    connect(client, &QsmClient::FileTransferClient::transferFinished, this,
            [this, success] { _endTransfer(true, success); });
    connect(client, &QsmClient::FileTransferClient::transferFailed, this,
            [this, failure](const QString&) { _endTransfer(false, failure); });
    // The client's own end: logged and released, also when this tab is gone by then.
    connect(
        client, &QsmClient::FileTransferClient::transferFinished, client,
        [client, success] {
            qInfo() << success;
            client->deleteLater();
        },
        Qt::DirectConnection);
    connect(
        client, &QsmClient::FileTransferClient::transferFailed, client,
        [client, failure](const QString&) {
            qCritical() << failure;
            client->deleteLater();
        },
        Qt::DirectConnection);
    _progressBar->show();
}

void DiskSubPage::_endTransfer(bool success, const QString& text)
{
    _progressBar->setValue(0);
    _progressBar->hide();
    _downloadButton->setEnabled(true);
    _downloadButton->show();
    diskPageShowBox(this, success ? QMessageBox::Information : QMessageBox::Critical,
                    success ? tr("Success") : tr("Error"), text);
}

} // namespace Qsv
