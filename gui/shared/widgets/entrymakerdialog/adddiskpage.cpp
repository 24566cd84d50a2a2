/*
 * Builds the disk tabs of a domain entry and, on `validated`, turns their contents into the
 * entry's disk list and boot order. Each sub page edits its own copy of a `Qsm::Disk`; the page
 * collects the copies through the container, checks them as a set, names the disks to create and
 * hands the result to the entry. The names then go back into the tabs, so that the next validation
 * can tell which disk each boot order name meant. `type` decides how `target` is read: a local
 * file path for "upload", otherwise a guest device name.
 */
#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/services/types.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QPushButton>
#include <QSet>

#include <cmath>

namespace Qsv {

namespace {

// The guest's name of the disk at `index` on `bus`: "sda", "vdb", "hdc", ...
QString addDiskDeviceName(const QString& bus, int index)
{
    // Any other bus, an empty one included, gets the "sd" prefix.
    const QString prefix = bus == QLatin1String("virtio") ? QStringLiteral("vd")
        : bus == QLatin1String("ide")                     ? QStringLiteral("hd")
                                                          : QStringLiteral("sd");
    // Letters count in base 26 without a zero digit, hence the `n - 1` in both places. Index 0
    // gives "a" and 25 gives "z"; index 26 starts with n = 27, prepends "a", goes on with n = 1
    // and prepends another, giving "aa".
    QString letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar('a' + (n - 1) % 26));
    return prefix + letters;
}

} // namespace

AddDiskPage::AddDiskPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    , _uploadMessage(new QLabel(tr("One or more disks that are to be uploaded do not have a source")))
    , _duplicateMessage(new QLabel(tr("One or more disks that are to be created have the same source")))
{
    // Null when the entry is no domain: the page then starts without disks, and `_check` ends as
    // invalid.
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    for (QLabel* message : {_uploadMessage, _duplicateMessage}) {
        message->hide();
        message->setStyleSheet(QStringLiteral("color:#FF2020;"));
    }
    SubPageContainer::SubPageContainerAttributes attributes;
    attributes.flags = flags;
    attributes.subPageFlags = flags;
    attributes.isDefined = isDefined;
    attributes.creating = creating;
    _container = SubPageContainer::create<AddDiskSubPage>(domain ? domain->getDisks() : QList<Qsm::Disk>(), entry,
                                                          _properties, attributes, this);
    // The direct connection runs `_check` inside the emit, so `validationResult` is already
    // updated when the emit returns.
    connect(this, &Page::validated, this, &AddDiskPage::_check, Qt::DirectConnection);
    _layout->addRow(_container);
    _layout->addRow(_uploadMessage);
    _layout->addRow(_duplicateMessage);
}

AddDiskPage::~AddDiskPage() = default;

// Checks from the cheapest to the one that involves the entry: the tabs themselves, uploads
// without a file, repeated sources, then the entry's own validation. The entry is given nothing
// until the upload and source checks have passed.
void AddDiskPage::_check()
{
    bool rejected = false;
    const QList<Qsm::Disk> disks = _container->validateSubPages<AddDiskSubPage>(rejected);
    // No return here: the checks on the whole set still run, so their messages are brought up to
    // date even if a single tab was refused.
    if (rejected)
        validationResult = QsmClient::Invalid;
    for (const Qsm::Disk& disk : disks) {
        if (disk.type == QLatin1String("upload") && disk.target.isEmpty()) {
            _uploadMessage->show();
            validationResult = QsmClient::Invalid;
            return;
        }
    }
    // Sources are compared exactly, case included, and across all disks, whether created or
    // uploaded.
    QSet<QString> sources;
    for (const Qsm::Disk& disk : disks) {
        if (sources.contains(disk.source)) {
            _duplicateMessage->show();
            validationResult = QsmClient::Invalid;
            return;
        }
        sources.insert(disk.source);
    }
    _uploadMessage->hide();
    _duplicateMessage->hide();
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    if (!domain) {
        _fold(QsmClient::Invalid, nullptr, false);
        return;
    }
    // A disk to create is named here, by its bus and place, so that the boot order can name
    // it; an upload's target holds its local file until the master has the entry. A renamed
    // disk keeps its place in the boot order, a removed one leaves it.
    QList<Qsm::Disk> named = disks;
    QHash<QString, QString> renames;
    // The index counts uploads too, so they use up a letter: a sata disk, an upload and a virtio
    // disk give "sda", the untouched file path and "vdc".
    for (int i = 0; i < named.size(); ++i) {
        Qsm::Disk& disk = named[i];
        if (disk.type == QLatin1String("upload"))
            continue;
        const QString name = addDiskDeviceName(disk.bus, i);
        // Only a former device name is worth a rename. An absolute path is left from an image
        // picked before the tab was switched to creating, and for a repeated name the first disk
        // wins.
        if (!disk.target.isEmpty() && !QDir::isAbsolutePath(disk.target) && !renames.contains(disk.target))
            renames.insert(disk.target, name);
        disk.target = name;
    }
    // Taken before `validateDisks` gets the new list, because the boot order below must be
    // compared with the disks the entry had until now.
    QSet<QString> oldTargets;
    for (const Qsm::Disk& disk : domain->getDisks())
        oldTargets.insert(disk.target);
    const QsmClient::ValidationResult stored = domain->validateDisks(named);
    _fold(stored, nullptr, false);
    // A refused list leaves the names in the tabs and the boot order as they were.
    if (stored == QsmClient::Invalid)
        return;
    // `tab` counts disk tabs only, since the container may hold a widget of another kind; `i`
    // would then be out of step with `named`.
    int tab = 0;
    for (int i = 0; i < _container->count(); ++i) {
        if (auto* sub = qobject_cast<AddDiskSubPage*>(_container->widget(i)))
            sub->nameDevice(named.value(tab++).target);
    }
    // With disks "sda" and "sdb" and the first one removed, the other becomes "sda" and `renames`
    // holds sdb -> sda. The old order "sda, sdb" turns into "sda": the first name is an old target
    // without a rename and is dropped, the second is translated. A name that was never a disk
    // target is kept.
    QStringList bootOrder;
    for (const QString& name : domain->getBootOrder()) {
        if (renames.contains(name))
            bootOrder << renames.value(name);
        else if (!oldTargets.contains(name))
            bootOrder << name;
    }
    _fold(domain->validateBootOrder(bootOrder), nullptr, false);
}

AddDiskSubPage::AddDiskSubPage(const value_type& disk, QsmClient::CatalogItem* entry,
                               Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined, bool creating,
                               QWidget* parent)
    : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
    , _disk(std::make_unique<Qsm::Disk>(disk))
{
    // Null for properties of another kind, which leaves the bus list empty.
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);

    std::tie(_sourceLabel, _sourceEdit, std::ignore) = addTextField(
        tr("Source"), [this] { return _disk->source; }, [this](const QString& source) { _disk->source = source; });
    _sourceEdit->setProperty("class", QStringLiteral("input text-input text-input--darken"));

    const QStringList buses = descriptor ? QStringList(descriptor->diskBuses) : QStringList();
    _busBox = std::get<1>(addComboBox(
        tr("Bus"), buses, [this] { return _disk->bus; },
        [this](const QString&) {
            // A bus the master does not offer is not kept.
            _disk->bus = _busBox->currentIndex() < 0 ? QString() : _busBox->currentText();
        }));
    // Nor is it shown.
    if (!_disk->bus.isEmpty() && !buses.contains(_disk->bus)) {
        // Relies on `addComboBox` having appended the unlisted bus as its last item.
        _busBox->removeItem(_busBox->count() - 1);
        _busBox->setCurrentIndex(-1);
    }

    // Built into a row of its own, placed last below.
    auto* sizeRow = new QVBoxLayout;
    // The bound is applied before the narrowing to int, so a stored size of 5000 shows as 1000 and
    // 0 shows as 1.
    std::tie(_sizeLabel, _sizeSlider, _sizeSpin, std::ignore) = addSliderField(
        tr("Disk size (GB)"), 1, 1000, 1, [this] { return int(qBound<qint64>(1, _disk->size, 1000)); },
        [this](int size) { _disk->size = size; }, {}, QString(), sizeRow);

    connect(
        this, &Page::validated, this,
        [this] {
            // The size is read from the file at each validation, not when it is picked, so a file
            // changed in between counts with its present size. A missing file counts as 0.
            if (_disk->type == QLatin1String("upload")) {
                const QFileInfo image(_disk->target);
                _disk->size = gibibytes(image.exists() ? image.size() : 0);
            }
            _checkSource();
        },
        Qt::DirectConnection);

    _createButton = new QRadioButton(tr("Create a new disk"), this);
    _uploadButton = new QRadioButton(tr("Upload a disk"), this);
    _layout->addRow(_createButton);
    _layout->addRow(_uploadButton);
    auto* pathRow = new QHBoxLayout;
    _pathEdit = new QLineEdit(this);
    _pathEdit->setReadOnly(true);
    _pathEdit->setProperty("class", QStringLiteral("input text-input text-input--darken"));
    _browseButton = new QPushButton(QStringLiteral("..."), this);
    pathRow->addWidget(_pathEdit);
    pathRow->addWidget(_browseButton);
    _layout->addRow(pathRow);
    _layout->addRow(sizeRow);

    connect(
        _createButton, &QRadioButton::clicked, this, [this] { _setUploading(false); }, Qt::DirectConnection);
    connect(
        _uploadButton, &QRadioButton::clicked, this, [this] { _setUploading(true); }, Qt::DirectConnection);
    connect(_browseButton, &QPushButton::clicked, this, [this] {
        chooseImage(QFileDialog::getOpenFileName(
            this, tr("Choose disk to upload"), QString(),
            tr("All files (*.qcow2 *.vdi *.vmdk *.raw *.ova);;QCow2 files (*.qcow2);;VDI files (*.vdi);;VMDK files "
               "(*.vmdk);;RAW files (*.raw);; OVA files (*.ova);; IMG files (*.img);;")));
    });

    // `click()` and not `setChecked()`, because only the former emits `clicked`, which runs
    // `_setUploading`. It has to come after the connections and after the widgets that are shown
    // or hidden. Any type other than "upload" becomes "file" here.
    if (_disk->type == QLatin1String("upload")) {
        _pathEdit->setText(_disk->target);
        _uploadButton->click();
    } else {
        _createButton->click();
    }
}

AddDiskSubPage::~AddDiskSubPage() = default;

QString AddDiskSubPage::title(int index) const { return tr("Disk %1").arg(index); }
QString AddDiskSubPage::emptyTitle() { return tr("Empty Disk"); }
QString AddDiskSubPage::emptyMessage() { return tr("There are no disks"); }

// The source name follows the index so that new tabs do not collide in the duplicate check: index
// 0 gives "default_disk", index 1 "default_disk2".
AddDiskSubPage::value_type AddDiskSubPage::defaultValue(int index)
{
    Qsm::Disk disk;
    disk.type = QStringLiteral("file");
    disk.device = QStringLiteral("disk");
    disk.source = index == 0 ? QStringLiteral("default_disk") : QStringLiteral("default_disk%1").arg(index + 1);
    disk.bus = QStringLiteral("sata");
    disk.driverName = QStringLiteral("qemu");
    disk.format = QStringLiteral("qcow2");
    disk.size = 10;
    return disk;
}

AddDiskSubPage::value_type AddDiskSubPage::value() const { return *_disk; }

void AddDiskSubPage::nameDevice(const QString& name)
{
    if (_disk->type != QLatin1String("upload"))
        _disk->target = name;
}

// The format is the text after the last dot, so "/tmp/a.b.raw" gives "raw" and a name without a
// dot gives an empty format. The size is left to the next validation.
void AddDiskSubPage::chooseImage(const QString& path)
{
    if (path.isEmpty())
        return;
    _disk->target = path;
    _disk->format = QFileInfo(path).suffix();
    _pathEdit->setText(path);
}

// Scaling by a power of two is exact, so precision is lost only in the conversion to float.
// 1610612736 bytes are 1.5 and give 2; an image below half a GiB gives 0.
qint64 AddDiskSubPage::gibibytes(qint64 bytes) { return qint64(std::round(float(bytes) * std::ldexp(1.0f, -30))); }

// Swaps the path row for the size row and records the choice in `type`, which validation and
// naming go by.
void AddDiskSubPage::_setUploading(bool uploading)
{
    _pathEdit->setVisible(uploading);
    _browseButton->setVisible(uploading);
    _sizeLabel->setVisible(!uploading);
    _sizeSlider->setVisible(!uploading);
    _sizeSpin->setVisible(!uploading);
    _disk->type = uploading ? QStringLiteral("upload") : QStringLiteral("file");
}

// A good name only clears the marks on the label; it does not reset `validationResult`, so a
// failure found elsewhere stands.
void AddDiskSubPage::_checkSource()
{
    const QString source = _sourceEdit->text();
    if (source.isEmpty() || source.contains(QLatin1Char('/'))) {
        _sourceLabel->setToolTip(tr("Disk name cannot contain a / and must not be empty"));
        _sourceLabel->setStyleSheet(QStringLiteral("color: red;"));
        validationResult = QsmClient::Invalid;
        return;
    }
    _sourceLabel->setToolTip(QString());
    _sourceLabel->setStyleSheet(QString());
}

} // namespace Qsv
