/*
 * Builds the rows once, in the constructor: which rows exist follows from the type the domain has
 * at that moment, and nothing here rebuilds them later. Each row is a pair of lambdas over the raw
 * domain pointer, a getter that supplies the value and a validator that hands the edited one back
 * to the domain. Some rows go straight on the page, the others into a spoiler below them.
 */
#include "gui/shared/widgets/entryproperties/quellinpage.h"

#include "gui/shared/widgets/common/spoilerwidget.h"
#include "libqsmclient/entry/domainentry.h"

namespace Qsv {

QuellinPage::QuellinPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    // An item that is no domain leaves the page without rows.
    if (!domain)
        return;
    const QString type = domain->getType();
    const bool vmware = type == QLatin1String("vmware");
    const bool lxc = type == QLatin1String("lxc");
    if (!vmware) {
        addBooleanField(
            tr("Shared folder"), [domain] { return domain->getSharedFolder(); },
            [domain](bool on) { return domain->validateSharedFolder(on); });
        // An lxc domain gets the shared folder and serial port rows but not the two in this block;
        // a kvm domain gets all four.
        if (!lxc) {
            addBooleanField(
                tr("Immutable"), [domain] { return domain->getImmutable(); },
                [domain](bool on) { return domain->validateImmutable(on); });
            addBooleanField(
                tr("Display recording"), [domain] { return domain->getDisplayRecordEnabled(); },
                [domain](bool on) { return domain->validateDisplayRecordEnabled(on); });
        }
        addBooleanField(
            tr("Serial port for action manager"), [domain] { return domain->getSerialAMEnabled(); },
            [domain](bool on) { return domain->validateSerialAMEnabled(on); });
    }
    addBooleanField(
        tr("Template"), [domain] { return domain->getTemplate(); },
        [domain](bool on) { return domain->validateTemplate(on); });

    auto* advanced = new SpoilerWidget(this);
    _layout->addRow(advanced);
    QVBoxLayout* area = advanced->scrollAreaLayout();
    if (!vmware) {
        addTextField(
            tr("Node key"), [domain] { return domain->getNodeKey(); },
            [domain](const QString& key) { return domain->validateNodeKey(key); }, {}, area);
        addBooleanField(
            tr("Add Spice channel"), [domain] { return domain->getSpiceChannelEnabled(); },
            [domain](bool on) { return domain->validateSpiceChannelEnabled(on); }, {}, area);
    }
    if (type == QLatin1String("kvm") || type == QLatin1String("qemu")) {
        // CreationOnly is added to the page's own flags, so an existing kvm domain shows its type
        // here but cannot be switched to qemu.
        addComboBox(
            tr("Hypervisor type"), {QStringLiteral("kvm"), QStringLiteral("qemu")},
            [domain] { return domain->getType(); },
            [domain](const QString& chosen) { return domain->validateType(chosen); }, flags | CreationOnly, area);
    }
}

QuellinPage::~QuellinPage() = default;

} // namespace Qsv
