#include "platform/standin/catalog/entrypropertiesmanageri.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/entityentryproperties.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"

namespace Standin {

namespace {

std::shared_ptr<Qsm::DomainEntryProperties> domainProperties(const std::shared_ptr<Qsm::DomainEntry>& domain)
{
    auto p = std::make_shared<Qsm::DomainEntryProperties>();
    const bool container = domain->type == QLatin1String("lxc");
    p->netcardMaxCount = 8;
    p->netcardModels = container
        ? QList<QString>{QStringLiteral("veth")}
        : QList<QString>{QStringLiteral("virtio"), QStringLiteral("e1000"), QStringLiteral("rtl8139")};
    p->memoryMax = 268435456;
    p->archs = {QStringLiteral("x86_64"), QStringLiteral("i686"), QStringLiteral("aarch64")};
    p->keymaps = {QStringLiteral("en-us"), QStringLiteral("en-gb"), QStringLiteral("fr"),
                  QStringLiteral("de"),    QStringLiteral("es"),    QStringLiteral("it")};
    p->diskBuses = {QStringLiteral("virtio"), QStringLiteral("sata"), QStringLiteral("scsi"), QStringLiteral("ide")};
    p->cdromBuses = {QStringLiteral("sata"), QStringLiteral("scsi"), QStringLiteral("ide")};
    p->cdromMaxCount = 4;
    p->usbControllerTypes = {Qsm::USB_CONTROLLER_USB1, Qsm::USB_CONTROLLER_USB2, Qsm::USB_CONTROLLER_USB3};
    p->videoModelTypes = {QStringLiteral("virtio"), QStringLiteral("qxl"), QStringLiteral("vga"),
                          QStringLiteral("cirrus")};
    p->consoleMaxCount = 4;
    p->inputTypes = {QStringLiteral("tablet"), QStringLiteral("mouse"), QStringLiteral("keyboard")};
    p->inputBuses = {QStringLiteral("usb"), QStringLiteral("ps2"), QStringLiteral("virtio")};
    p->machines = container ? QList<QString>{} : QList<QString>{QStringLiteral("pc"), QStringLiteral("q35")};
    return p;
}

} // namespace

std::shared_ptr<Qsm::EntryProperties> EntryPropertiesManagerI::getProperties(std::shared_ptr<Qsm::Entry> e,
                                                                             const Ice::Current&)
{
    if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(e))
        return domainProperties(domain);
    if (std::dynamic_pointer_cast<Qsm::MachineEntry>(e)) {
        auto p = std::make_shared<Qsm::MachineEntryProperties>();
        p->netcardMaxCount = 8;
        p->netcardModels = {QStringLiteral("virtio"), QStringLiteral("e1000")};
        return p;
    }
    if (std::dynamic_pointer_cast<Qsm::SwitchEntry>(e)) {
        auto p = std::make_shared<Qsm::SwitchEntryProperties>();
        p->supportedImplementation.insert(Qsm::SwitchType::OvsSwitch, QStringLiteral("Open vSwitch"));
        p->supportedImplementation.insert(Qsm::SwitchType::StandardSwitch, QStringLiteral("Standard switch"));
        return p;
    }
    if (std::dynamic_pointer_cast<Qsm::EntityEntry>(e))
        return std::make_shared<Qsm::EntityEntryProperties>();
    return std::make_shared<Qsm::EntryProperties>();
}

} // namespace Standin
