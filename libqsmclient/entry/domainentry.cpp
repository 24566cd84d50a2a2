/*
 * Reads and edits the settings of a domain directly in the wrapped Slice object; no second copy is
 * kept here. A setter answers Invalid when a value breaks a local rule, Unchanged when it equals
 * the stored one and Changed after a write, so an Invalid value leaves the object as it was. A
 * macro generates the pairs that only compare and store, while the pairs with a rule or a
 * conversion are written out. Two rules look at another setting, the type for the console count
 * and mimicCPU for vt, so that setting has to be written first.
 */
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/machineentry_p.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

namespace QsmClient {

// Adds no state; the type exists so that duplicateEntry() can build a copy from a Slice object and
// properties of the domain types.
class DomainEntryPrivate : public MachineEntryPrivate
{
public:
    DomainEntryPrivate() = default;
    DomainEntryPrivate(const DomainEntryPrivate& other, const std::shared_ptr<Qsm::DomainEntry>& entry,
                       const std::shared_ptr<Qsm::DomainEntryProperties>& properties)
        : MachineEntryPrivate(other, entry, properties)
    {}
};

namespace {

const QString tpmKey = QStringLiteral("tpm");
// Compared exactly, case included, with the domain's type.
const QString containerType = QStringLiteral("lxc");

// A name inside the master's storage, never a path: no '/', not "." or "..".
bool isPlainFileName(const QString& name)
{
    // An empty name passes, which lets a kernel or initrd be cleared; a caller that needs a name
    // must test for empty itself. The null character is refused along with '/'.
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// A CD-ROM's medium: a plain name, or an ISO image as the ISO manager names it,
// "<storage>:/<plain name>".
bool isIsoName(const QString& name)
{
    // Splits at the first ":/". For "iso:/a.iso" the separator is 3, the storage "iso" and the
    // file "a.iso". "iso:/" fails for its empty file, and "iso:/b/a.iso" fails because the file
    // part still holds a '/'.
    const int separator = name.indexOf(QLatin1String(":/"));
    // Without a storage part the whole text must be a plain name. An empty text passes here as a
    // drive with no medium, while ":/a.iso" fails on its '/'.
    if (separator <= 0)
        return isPlainFileName(name);
    const QString storage = name.left(separator);
    const QString file = name.mid(separator + 2);
    return isPlainFileName(storage) && !file.isEmpty() && isPlainFileName(file);
}

// "a" for 0, ..., "z" for 25, then "aa", "ab", ...
QString driveLetters(int index)
{
    QString letters;
    // Counts in base 26 without a zero digit, hence the shift by one on each round. Index 27
    // starts with n = 28: 27 % 26 gives 'b', n becomes 27 / 26 = 1, which puts 'a' in front, and
    // the result is "ab".
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar('a' + (n - 1) % 26));
    return letters;
}

// Qt's reading of a text as a boolean.
bool textIsTrue(const QString& text)
{
    // Any other text counts as true, even "no"; an absent field reads as empty and so as false.
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

} // namespace

DomainEntry::DomainEntry(Qsm::EntityEntryPtr domainEntry, QObject* parent)
    : MachineEntry(new DomainEntryPrivate, std::move(domainEntry), parent)
{}

// For private data that already holds its Slice object, as duplicateEntry() passes it.
DomainEntry::DomainEntry(DomainEntryPrivate* d, QObject* parent)
    : MachineEntry(d, parent)
{}

DomainEntry::~DomainEntry() = default;

std::shared_ptr<Qsm::DomainEntry> DomainEntry::domainEntry() const
{
    // Null when the wrapped object is not a domain entry. The getters and setters below use the
    // result unchecked, so a DomainEntry must wrap a domain.
    return std::dynamic_pointer_cast<Qsm::DomainEntry>(d->item);
}

// Each row makes a getter that returns a copy and a setter without any rule. `member` may be a
// path: Arch, Machine and OsCmdLine are parts of the same structure that OperatingSystem replaces
// as a whole, and Keymap is a part of Graphics. `Name` is pasted as written, so its spelling must
// match the declaration, as in gethyperVEnlightenments().
#define QSM_DOMAIN_SETTING(Type, Param, Name, member) \
    Type DomainEntry::get##Name() const { return domainEntry()->member; } \
    ValidationResult DomainEntry::validate##Name(Param value) { return storeIfChanged(domainEntry()->member, value); }

QSM_DOMAIN_SETTING(QString, const QString&, Type, type)
QSM_DOMAIN_SETTING(Qsm::OperatingSystem, const Qsm::OperatingSystem&, OperatingSystem, operatingSystem)
QSM_DOMAIN_SETTING(QString, const QString&, Arch, operatingSystem.arch)
QSM_DOMAIN_SETTING(QString, const QString&, Machine, operatingSystem.machine)
QSM_DOMAIN_SETTING(QString, const QString&, OsCmdLine, operatingSystem.cmdLine)
QSM_DOMAIN_SETTING(int, int, Memory, memory)
QSM_DOMAIN_SETTING(int, int, VCpu, vCpu)
QSM_DOMAIN_SETTING(bool, bool, Efi, efi)
QSM_DOMAIN_SETTING(bool, bool, Pae, pae)
QSM_DOMAIN_SETTING(bool, bool, Acpi, acpi)
QSM_DOMAIN_SETTING(bool, bool, Apic, apic)
QSM_DOMAIN_SETTING(bool, bool, MimicCPU, mimicCPU)
QSM_DOMAIN_SETTING(bool, bool, AllowSuspend, allowSuspend)
QSM_DOMAIN_SETTING(bool, bool, Immutable, immutable)
QSM_DOMAIN_SETTING(bool, bool, SharedFolder, sharedFolder)
QSM_DOMAIN_SETTING(Qsm::Clock, const Qsm::Clock&, Clock, clock)
QSM_DOMAIN_SETTING(Qsm::Graphics, const Qsm::Graphics&, Graphics, graphics)
QSM_DOMAIN_SETTING(QString, const QString&, Keymap, graphics.keymap)
QSM_DOMAIN_SETTING(QString, const QString&, VideoModelType, video.modelType)
QSM_DOMAIN_SETTING(QString, const QString&, NodeKey, nodeKey)
QSM_DOMAIN_SETTING(int, int, UsbRedirectionCount, usbRedirectionCount)
QSM_DOMAIN_SETTING(QString, const QString&, UsbControllerType, usbControllerType)
QSM_DOMAIN_SETTING(bool, bool, SerialAMEnabled, serialAMEnabled)
QSM_DOMAIN_SETTING(bool, bool, BootMenu, bootMenu)
QSM_DOMAIN_SETTING(bool, bool, SpiceChannelEnabled, spiceChannelEnabled)
QSM_DOMAIN_SETTING(bool, bool, hyperVEnlightenments, hyperVEnlightenments)
QSM_DOMAIN_SETTING(bool, bool, DisplayRecordEnabled, displayRecordEnabled)

#undef QSM_DOMAIN_SETTING

QString DomainEntry::getOsKernel() const { return domainEntry()->operatingSystem.kernel; }

ValidationResult DomainEntry::validateOsKernel(const QString& kernel)
{
    if (!isPlainFileName(kernel))
        return Invalid;
    return storeIfChanged(domainEntry()->operatingSystem.kernel, kernel);
}

QString DomainEntry::getOsInitrd() const { return domainEntry()->operatingSystem.initrd; }

ValidationResult DomainEntry::validateOsInitrd(const QString& initrd)
{
    if (!isPlainFileName(initrd))
        return Invalid;
    return storeIfChanged(domainEntry()->operatingSystem.initrd, initrd);
}

bool DomainEntry::getVt() const { return domainEntry()->vt; }

ValidationResult DomainEntry::validateVt(bool vt)
{
    const auto domain = domainEntry();
    // Only enabling is checked; switching vt off is accepted whatever mimicCPU says.
    if (vt && !domain->mimicCPU)
        return Invalid;
    return storeIfChanged(domain->vt, vt);
}

QList<Qsm::Disk> DomainEntry::getDisks() const { return domainEntry()->disks; }

ValidationResult DomainEntry::validateDisks(const QList<Qsm::Disk>& disks)
{
    for (const Qsm::Disk& disk : disks) {
        // The empty test is separate because isPlainFileName() accepts an empty name. One bad disk
        // rejects the whole list.
        if (disk.source.isEmpty() || !isPlainFileName(disk.source))
            return Invalid;
    }
    return storeIfChanged(domainEntry()->disks, disks);
}

QList<Qsm::Disk> DomainEntry::getCdroms() const { return domainEntry()->cdroms; }

ValidationResult DomainEntry::validateCdroms(QList<Qsm::Disk> cdroms)
{
    for (int i = 0; i < cdroms.size(); ++i) {
        if (!isIsoName(cdroms[i].source))
            return Invalid;
        // Targets follow the position, whatever the caller filled in: when the first of two drives
        // is removed, the second moves from "xvdb" to "xvda". They are set before the comparison
        // below, so a list that differs from the stored one only in its targets is Unchanged.
        cdroms[i].target = QStringLiteral("xvd%1").arg(driveLetters(i));
    }
    return storeIfChanged(domainEntry()->cdroms, cdroms);
}

QList<Qsm::Input> DomainEntry::getInputs() const { return domainEntry()->inputs; }

ValidationResult DomainEntry::validateInputs(const QList<Qsm::Input>& inputs)
{
    if (inputs.isEmpty())
        return Invalid;
    return storeIfChanged(domainEntry()->inputs, inputs);
}

int DomainEntry::getConsoleCount() const { return domainEntry()->consoleCount; }

ValidationResult DomainEntry::validateConsoleCount(int count)
{
    const auto domain = domainEntry();
    // The type is tested before the range, so a count of 0 is Unchanged for a "kvm" domain and
    // Invalid for an "lxc" one.
    if (domain->type != containerType)
        return Unchanged;
    if (count < 1)
        return Invalid;
    return storeIfChanged(domain->consoleCount, count);
}

QStringList DomainEntry::getBootOrder() const { return domainEntry()->bootOrder; }

ValidationResult DomainEntry::validateBootOrder(const QStringList& bootOrder)
{
    return storeIfChanged(domainEntry()->bootOrder, QList<QString>(bootOrder));
}

bool DomainEntry::getTpm() const { return textIsTrue(domainEntry()->additionalFields.value(tpmKey)); }

ValidationResult DomainEntry::validateTpm(bool tpm)
{
    // Compares the meaning, not the text: a stored "1" already reads as true and is left as it is,
    // and switching off a TPM that was never set adds no field.
    if (getTpm() == tpm)
        return Unchanged;
    domainEntry()->additionalFields.insert(tpmKey, tpm ? QStringLiteral("true") : QStringLiteral("false"));
    return Changed;
}

QList<Qsm::Snapshot> DomainEntry::getSnapshotList() const { return domainEntry()->snapshotList; }

QString DomainEntry::getCurrentSnapshotName() const { return domainEntry()->currentSnapshotName; }

std::optional<QUuid> DomainEntry::getBaseUuid() const
{
    // The base is optional in the Slice object; isLinkedClone() tests the same field.
    const auto& base = domainEntry()->baseUuid;
    if (!base)
        return std::nullopt;
    return *base;
}

QList<QUuid> DomainEntry::getDiffUuids() const { return domainEntry()->diffUuids; }

void DomainEntry::initDefault()
{
    // Runs first so that the domain's own defaults below have the last word.
    MachineEntry::initDefault();
    validateShortName(tr("Default domain"));
    // The fields are written directly, past the validating setters, so nothing here reports
    // Changed or Invalid.
    const auto domain = domainEntry();
    domain->type = QStringLiteral("kvm");
    domain->operatingSystem.type = QStringLiteral("hvm");
    domain->operatingSystem.machine.clear();
    domain->acpi = true;
    domain->apic = true;
    domain->pae = true;
    domain->video.modelType = QStringLiteral("virtio");
    domain->usbControllerType = QStringLiteral("USB 2");
    domain->usbRedirectionCount = 2;
    domain->vCpu = 1;
    domain->memory = 1048576;
    domain->hyperVEnlightenments = true;

    Qsm::Disk disk;
    disk.type = QStringLiteral("file");
    disk.device = QStringLiteral("disk");
    disk.source = QStringLiteral("default_disk");
    disk.bus = QStringLiteral("sata");
    disk.driverName = QStringLiteral("qemu");
    disk.format = QStringLiteral("qcow2");
    disk.connected = true;
    disk.size = 10; // gigabytes to create
    disk.virtualSize = -1;
    // Appended, so disks already in the list stay in front of this one.
    domain->disks.append(disk);
}

CatalogItem* DomainEntry::duplicateCatalogItem(QObject* parent) const
{
    // Works on deep copies, so edits to the duplicate do not reach this entry's Slice object or
    // properties.
    return duplicateEntry<DomainEntry, DomainEntryPrivate, Qsm::DomainEntry, Qsm::DomainEntryProperties>(
        this, static_cast<const DomainEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_domainentry.cpp"
