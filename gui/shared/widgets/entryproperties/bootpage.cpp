/*
 * Builds the boot settings page of a domain entry, with content chosen once from the domain's
 * type: firmware, boot menu, device order and kernel fields for kvm and qemu, a console count for
 * lxc, and a notice otherwise. The simple fields reach the entry through their validate callbacks.
 * The device list instead holds the user's order and ticks until the page signals validated, when
 * they are turned back into device names and handed to the entry. Each row carries its device name
 * under Qt::UserRole, which ties rows to devices.
 */
#include "gui/shared/widgets/entryproperties/bootpage.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/spoilerwidget.h"
#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

#include <QDir>
#include <QFrame>
#include <QListWidget>
#include <QToolButton>

#include <algorithm>

namespace Qsv {

// An entry that is not a domain gives an empty type and so gets the notice. The two _init methods
// are reached only with a domain, which is why they repeat the cast without a null test.
BootPage::BootPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    const QString type = domain ? domain->getType() : QString();
    if (type == QLatin1String("kvm") || type == QLatin1String("qemu"))
        _initKvmQemu();
    else if (type == QLatin1String("lxc"))
        _initLxc();
    else
        addIndication()->setText(tr("No boot options"));
}

BootPage::~BootPage() = default;

void BootPage::_initKvmQemu()
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    _bootOrderList = new QListWidget(this);
    _bootOrderList->setEnabled(!_isDefined);
    // The callbacks work with button positions: UEFI is 0 and Legacy is 1, so choosing Legacy
    // calls validateEfi(false).
    addRadioButtons(
        {tr("UEFI"), tr("Legacy")}, [domain] { return domain->getEfi() ? 0 : 1; },
        [domain](int id) { return domain->validateEfi(id == 0); });
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    _layout->addRow(line);
    addBooleanField(
        tr("Show boot menu"), [domain] { return domain->getBootMenu(); },
        [domain](bool on) { return domain->validateBootMenu(on); });

    auto* row = new QHBoxLayout;
    auto* buttons = new QVBoxLayout;
    _upButton = new QToolButton(this);
    _downButton = new QToolButton(this);
    const bool readOnly = _isReadOnly(_flags);
    _upButton->setDisabled(readOnly);
    _downButton->setDisabled(readOnly);
    _upButton->setIcon(Resources::getIcon(ICON_ARROW_UP));
    _downButton->setIcon(Resources::getIcon(ICON_ARROW_DOWN));
    // Needs the list made above, and runs before currentRowChanged is connected, so filling the
    // rows cannot reach the slot.
    _populateList();
    row->addWidget(_bootOrderList);
    row->addLayout(buttons);
    buttons->addWidget(_upButton);
    buttons->addWidget(_downButton);
    _layout->addRow(row);

    auto* spoiler = new SpoilerWidget(this);
    _layout->addRow(spoiler);
    addTextField(
        tr("Kernel: "), [domain] { return domain->getOperatingSystem().kernel; },
        [domain](const QString& value) { return domain->validateOsKernel(value); }, {}, spoiler->scrollAreaLayout());
    addTextField(
        tr("Initrd: "), [domain] { return domain->getOperatingSystem().initrd; },
        [domain](const QString& value) { return domain->validateOsInitrd(value); }, {}, spoiler->scrollAreaLayout());
    addTextField(
        tr("Command line: "), [domain] { return domain->getOperatingSystem().cmdLine; },
        [domain](const QString& value) { return domain->validateOsCmdLine(value); }, {}, spoiler->scrollAreaLayout());

    connect(_bootOrderList, &QListWidget::currentRowChanged, this, &BootPage::_currentRowChangedSlot);
    connect(_upButton, &QToolButton::clicked, this, &BootPage::_upButtonClickedSlot);
    connect(_downButton, &QToolButton::clicked, this, &BootPage::_downButtonClickedSlot);
    // A direct connection runs this inside the emit, so the result has reached _fold before the
    // emitting code goes on.
    connect(
        this, &Page::validated, this,
        [this, domain] {
            QStringList order = _getBootOrder().values();
            // A device the entry gained after the list was built has no row: it keeps the
            // place it has in the entry's boot order.
            const QStringList stored = domain->getBootOrder();
            // Unticked rows are included, so a device the user unticked is not put back by the
            // loop below.
            QStringList listed;
            for (int row = 0; row < _bootOrderList->count(); ++row)
                listed << _bootOrderList->item(row)->data(Qt::UserRole).toString();
            const QStringList devices = _deviceNames();
            // Example: vda, net0 and vdb are stored, only net0 is ticked and vdb has no row. The
            // order starts as net0, and vdb goes in at min(2, 1) = 1, behind it. Stored names
            // whose device is gone are not added.
            for (int at = 0; at < stored.size(); ++at) {
                const QString& name = stored.at(at);
                if (devices.contains(name) && !listed.contains(name) && !order.contains(name))
                    order.insert(std::min<int>(at, int(order.size())), name);
            }
            _fold(domain->validateBootOrder(order), nullptr);
        },
        Qt::DirectConnection);
}

void BootPage::_initLxc()
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    // The cast gives null both for absent properties and for those of another kind of entry.
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    // Without a descriptor the slider offers the stored count only.
    const int maximum = descriptor ? descriptor->consoleMaxCount : 1;
    addSliderField(
        tr("Console count"), 1, maximum, 1, [domain] { return domain->getConsoleCount(); },
        [domain](int count) { return domain->validateConsoleCount(count); }, {}, QString());
}

// Reads the devices the entry has now, which may differ from the rows built earlier. A name can
// occur more than once.
QStringList BootPage::_deviceNames() const
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    QStringList names;
    for (const Qsm::Disk& drive : domain->getDisks() + domain->getCdroms())
        names << drive.target;
    for (const Qsm::Netcard& card : domain->getNetcardMap())
        names << card.name;
    return names;
}

// Sorts each device into ticked items, keyed by boot position, or unticked ones in device order,
// then adds the ticked ones first. With disks vda and vdb, CD-ROM sda and the boot order vdb, sda,
// the rows are Disk 1, CD-ROM 0, Disk 0, the last unticked. Boot order names without a device get
// no row.
void BootPage::_populateList()
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    QStringList bootOrder = domain->getBootOrder();
    // A new machine with no boot order would boot from nothing: its drives are ticked, disks
    // first. Only drives the boot order can name: a disk to upload holds the local file's
    // path until it is stored (a disk to create is named by the disk step).
    if (_creating && bootOrder.isEmpty()) {
        for (const Qsm::Disk& drive : domain->getDisks() + domain->getCdroms()) {
            if (!drive.target.isEmpty() && !QDir::isAbsolutePath(drive.target) && !bootOrder.contains(drive.target))
                bootOrder << drive.target;
        }
    }
    QMap<int, QListWidgetItem*> checkedItems;
    QList<QListWidgetItem*> uncheckedItems;
    const bool readOnly = _isReadOnly(_flags);
    const auto place = [&](const QString& caption, const QString& name) {
        auto* item = new QListWidgetItem(caption);
        // The tick stays visible but the user can no longer change it.
        if (readOnly)
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, name);
        const int at = int(bootOrder.indexOf(name));
        // A second device of one name is listed unchecked.
        if (at >= 0 && !checkedItems.contains(at)) {
            item->setCheckState(Qt::Checked);
            checkedItems.insert(at, item);
        } else {
            item->setCheckState(Qt::Unchecked);
            uncheckedItems.append(item);
        }
    };
    int disks = 0;
    int cdroms = 0;
    for (const Qsm::Disk& drive : domain->getDisks() + domain->getCdroms()) {
        if (drive.device == QLatin1String("cdrom")) {
            // Both values go into one arg call, so a source path that itself contains %1 is not
            // substituted again.
            const QString caption = drive.source.isEmpty()
                ? tr("CD-ROM %1").arg(cdroms)
                : tr("CD-ROM %1 (%2)").arg(QString::number(cdroms), drive.source);
            place(caption, drive.target);
            ++cdroms;
        } else {
            place(tr("Disk %1").arg(disks), drive.target);
            ++disks;
        }
    }
    int cards = 0;
    for (const Qsm::Netcard& card : domain->getNetcardMap())
        place(tr("Netcard %1").arg(cards++), card.name);
    for (QListWidgetItem* item : checkedItems)
        _bootOrderList->addItem(item);
    for (QListWidgetItem* item : uncheckedItems)
        _bootOrderList->addItem(item);
}

// Maps row + 1 to the name of each ticked device the entry still has. With net0 ticked, vda
// unticked and vdb ticked the result is 1: net0, 3: vdb. The gap does no harm, as the caller takes
// only the values, which come in row order.
QMap<int, QString> BootPage::_getBootOrder() const
{
    QMap<int, QString> order;
    for (const QString& name : _deviceNames()) {
        for (int row = 0; row < _bootOrderList->count(); ++row) {
            QListWidgetItem* item = _bootOrderList->item(row);
            if (item->data(Qt::UserRole).toString() != name)
                continue;
            if (item->checkState() == Qt::Checked)
                order.insert(row + 1, name);
            // For a repeated name the first row decides, ticked or not.
            break;
        }
    }
    return order;
}

void BootPage::_move(int by)
{
    const int row = _bootOrderList->currentRow();
    const int target = row + by;
    if (row < 0 || target < 0 || target >= _bootOrderList->count())
        return;
    // Taking the item out and putting it back keeps its tick and device name. From rows A, B, C,
    // moving A down leaves B, C and inserts at 1, giving B, A, C. Selecting the target row lets
    // the next click move the same item on.
    QListWidgetItem* item = _bootOrderList->takeItem(row);
    _bootOrderList->insertItem(target, item);
    _bootOrderList->setCurrentRow(target);
}

void BootPage::_upButtonClickedSlot() { _move(-1); }

void BootPage::_downButtonClickedSlot() { _move(1); }

void BootPage::_currentRowChangedSlot(int row)
{
    if (_isReadOnly(_flags))
        return;
    // In a list of three, row 0 turns off the up button and row 2 the down button. With no current
    // row the index is -1, and _move then does nothing.
    _upButton->setEnabled(row != 0);
    _downButton->setEnabled(_bootOrderList->count() > 0 && row != _bootOrderList->count() - 1);
}

} // namespace Qsv
