#pragma once
// The catalog entry of a domain: a virtual machine or, with type "lxc", a container.

#include "libqsmclient/entry/machineentry.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace QsmClient {

class DomainEntryPrivate;

// One getter and one validating setter per setting. The rules are local checks only:
// file names of the kernel, the initrd, the disks and the CD-ROMs are plain names (no
// '/', not "." or ".."); the master must still keep them inside its storage.
class QSMCLIENT_EXPORT DomainEntry : public MachineEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DomainEntry(Qsm::EntityEntryPtr domainEntry, QObject* parent = nullptr);
    DomainEntry(DomainEntryPrivate* d, QObject* parent);
    ~DomainEntry() override;

    std::shared_ptr<Qsm::DomainEntry> domainEntry() const;

    QString getType() const;
    ValidationResult validateType(const QString& type);
    Qsm::OperatingSystem getOperatingSystem() const;
    ValidationResult validateOperatingSystem(const Qsm::OperatingSystem& os);
    QString getArch() const;
    ValidationResult validateArch(const QString& arch);
    QString getMachine() const;
    ValidationResult validateMachine(const QString& machine);
    QString getOsKernel() const;
    ValidationResult validateOsKernel(const QString& kernel);
    QString getOsInitrd() const;
    ValidationResult validateOsInitrd(const QString& initrd);
    QString getOsCmdLine() const;
    ValidationResult validateOsCmdLine(const QString& cmdLine);
    int getMemory() const;
    ValidationResult validateMemory(int memory);
    int getVCpu() const;
    ValidationResult validateVCpu(int vcpu);
    bool getEfi() const;
    ValidationResult validateEfi(bool efi);
    bool getPae() const;
    ValidationResult validatePae(bool pae);
    bool getAcpi() const;
    ValidationResult validateAcpi(bool acpi);
    bool getApic() const;
    ValidationResult validateApic(bool apic);
    bool getVt() const;
    // Invalid when enabling it while the virtual CPU does not mimic the node's.
    ValidationResult validateVt(bool vt);
    bool getMimicCPU() const;
    ValidationResult validateMimicCPU(bool mimicCPU);
    bool getAllowSuspend() const;
    ValidationResult validateAllowSuspend(bool allowSuspend);
    bool getImmutable() const;
    ValidationResult validateImmutable(bool immutable);
    QList<Qsm::Disk> getDisks() const;
    // Invalid unless every disk has a source that is a plain file name.
    ValidationResult validateDisks(const QList<Qsm::Disk>& disks);
    QList<Qsm::Disk> getCdroms() const;
    // Sets the targets "xvda", "xvdb", ... in list order first (after "xvdz": "xvdaa").
    // Invalid when a source is neither empty (no medium), a plain file name, nor an ISO
    // image as the ISO manager names it ("<storage>:/<plain name>").
    ValidationResult validateCdroms(QList<Qsm::Disk> cdroms);
    bool getSharedFolder() const;
    ValidationResult validateSharedFolder(bool sharedFolder);
    Qsm::Clock getClock() const;
    ValidationResult validateClock(const Qsm::Clock& clock);
    Qsm::Graphics getGraphics() const;
    ValidationResult validateGraphics(const Qsm::Graphics& graphics);
    QString getKeymap() const;
    ValidationResult validateKeymap(const QString& keymap);
    QList<Qsm::Input> getInputs() const;
    // Invalid when empty.
    ValidationResult validateInputs(const QList<Qsm::Input>& inputs);
    QString getVideoModelType() const;
    ValidationResult validateVideoModelType(const QString& modelType);
    QString getNodeKey() const;
    ValidationResult validateNodeKey(const QString& nodeKey);
    int getUsbRedirectionCount() const;
    ValidationResult validateUsbRedirectionCount(int count);
    QString getUsbControllerType() const;
    ValidationResult validateUsbControllerType(const QString& type);
    bool getSerialAMEnabled() const;
    ValidationResult validateSerialAMEnabled(bool enabled);
    int getConsoleCount() const;
    // Unchanged for anything but an "lxc" container; there at least 1.
    ValidationResult validateConsoleCount(int count);
    bool getBootMenu() const;
    ValidationResult validateBootMenu(bool bootMenu);
    QStringList getBootOrder() const;
    ValidationResult validateBootOrder(const QStringList& bootOrder);
    bool getSpiceChannelEnabled() const;
    ValidationResult validateSpiceChannelEnabled(bool enabled);
    bool gethyperVEnlightenments() const;
    ValidationResult validatehyperVEnlightenments(bool enabled);
    bool getDisplayRecordEnabled() const;
    ValidationResult validateDisplayRecordEnabled(bool enabled);
    // Kept as the text "true" or "false" under "tpm" in the additional fields.
    bool getTpm() const;
    ValidationResult validateTpm(bool tpm);

    QList<Qsm::Snapshot> getSnapshotList() const;
    QString getCurrentSnapshotName() const;
    std::optional<QUuid> getBaseUuid() const;
    QList<QUuid> getDiffUuids() const;

    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
