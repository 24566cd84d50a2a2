#include "gui/shared/widgets/entryproperties/motherboardpage.h"

#include "gui/shared/widgets/common/spoilerwidget.h"
#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

#include <QGroupBox>

#include <climits>
#include <cmath>

namespace Qsv {

namespace {

// Below this a machine's firmware and system do not start (the hypervisors' own default).
constexpr int smallestStartingMemoryKib = 128 * 1024;

// 2^(10 i) kiB for the unit at index i.
double motherboardUnitFactor(int unit) { return std::ldexp(1.0, 10 * unit); }

} // namespace

QPair<int, double> MotherBoardPage::makeReadable(double kib)
{
    double value = kib;
    for (int unit = 0; unit < 3; ++unit) {
        if (value < 1024.0 || unit == 2)
            return {unit, value};
        value *= 0.0009765625;
    }
    return {2, value};
}

MotherBoardPage::MotherBoardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                                 bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    const QStringList archs = descriptor ? descriptor->archs : QStringList();

    auto* cpuGroup = new QGroupBox(tr("CPU"));
    auto* cpuLayout = new QVBoxLayout(cpuGroup);

    addComboBox(
        tr("Architecture: "), archs, [domain] { return domain->getOperatingSystem().arch; },
        [domain](const QString& arch) { return domain->validateArch(arch); }, {}, cpuLayout);
    addBooleanField(
        tr("ACPI"), [domain] { return domain->getAcpi(); }, [domain](bool on) { return domain->validateAcpi(on); }, {},
        cpuLayout);
    addBooleanField(
        tr("PAE"), [domain] { return domain->getPae(); }, [domain](bool on) { return domain->validatePae(on); }, {},
        cpuLayout);
    addBooleanField(
        tr("APIC"), [domain] { return domain->getApic(); }, [domain](bool on) { return domain->validateApic(on); }, {},
        cpuLayout);
    addBooleanField(
        tr("Allow suspending"), [domain] { return domain->getAllowSuspend(); },
        [domain](bool on) { return domain->validateAllowSuspend(on); }, {}, cpuLayout);
    QLabel* mimicLabel;
    QCheckBox* mimicBox;
    std::tie(mimicLabel, mimicBox, std::ignore) = addBooleanField(
        tr("Mimic node CPU"), [domain] { return domain->getMimicCPU(); },
        [domain](bool on) { return domain->validateMimicCPU(on); }, {}, cpuLayout);
    QLabel* vtLabel;
    QCheckBox* vtBox;
    std::tie(vtLabel, vtBox, std::ignore) = addBooleanField(
        tr("Expose virtualization capabilities"), [domain] { return domain->getVt(); },
        [domain](bool on) { return domain->validateVt(on); }, {}, cpuLayout);
    QCheckBox* hyperVBox = std::get<1>(addBooleanField(
        tr("HyperV enlightenments"), [domain] { return domain->gethyperVEnlightenments(); },
        [domain](bool on) { return domain->validatehyperVEnlightenments(on); }, {}, cpuLayout));
    if (domain->getType() != QLatin1String("kvm")) {
        hyperVBox->setChecked(false);
        hyperVBox->setEnabled(false);
    }
    const QString mimicTip = tr(
        "Tells the hypervisor to attempt to mimic its host CPU. Note that this might cause software licence issues "
        "when migrating machines across platforms if there is software that checks for hardware changes on the "
        "machine");
    const QString vtTip = tr(
        "Expose host virtualization CPU instructions to entity, node CPU mimicking is required for this");
    mimicLabel->setToolTip(mimicTip);
    mimicBox->setToolTip(mimicTip);
    vtLabel->setToolTip(vtTip);
    vtBox->setToolTip(vtTip);
    const bool readOnly = _isReadOnly(_flags);
    const auto vtAndCpuChecks = [vtBox, mimicBox, readOnly] {
        if (vtBox->isChecked()) {
            mimicBox->setChecked(true);
            mimicBox->setEnabled(false);
        } else {
            mimicBox->setEnabled(!readOnly);
        }
    };
    vtAndCpuChecks();
    connect(vtBox, &QCheckBox::stateChanged, this, vtAndCpuChecks);
    addBooleanField(
        tr("TPM"), [domain] { return domain->getTpm(); }, [domain](bool on) { return domain->validateTpm(on); }, {},
        cpuLayout);

    // Memory: the range is fixed from the start, within a 32-bit count of kiB; a size
    // that two decimals cannot show goes back unchanged until the user edits it.
    const QStringList units = {tr("kiB"), tr("MiB"), tr("GiB")};
    const int stored = domain->getMemory();
    const double limitKib = std::min<double>(std::max<double>(descriptor ? descriptor->memoryMax : INT_MAX, stored),
                                             INT_MAX);
    QPair<int, double> readable = makeReadable(stored);
    // Below one MiB: shown in MiB, the smallest unit offered.
    if (readable.first == 0)
        readable = {1, stored / 1024.0};
    auto* memoryContainer = new QHBoxLayout;
    auto* unitBox = new QComboBox(this);
    unitBox->addItems(units.mid(1));
    unitBox->setCurrentIndex(readable.first - 1);
    unitBox->setEnabled(!_isDefined && !(_flags & ReadOnly));
    const double factor = motherboardUnitFactor(readable.first);
    QDoubleSpinBox* memorySpin;
    QBoxLayout* memoryRow;
    std::tie(std::ignore, memorySpin, memoryRow) = addDoubleSpinBoxField(
        tr("Memory"), 128.0 / factor, limitKib / factor, 1.0, [readable] { return readable.second; },
        [domain, unitBox](double value) {
            const double kib = value * motherboardUnitFactor(unitBox->currentIndex() + 1);
            return domain->validateMemory(int(std::min<double>(kib, INT_MAX)));
        },
        {}, memoryContainer);
    memoryRow->addWidget(unitBox);
    _layout->addRow(memoryContainer);
    // The unit beside the field is its own box: the refusal line names it.
    memorySpin->setProperty("unitText", unitBox->currentText());
    // A size a machine cannot start with is still stored, but said: a "3" typed into MiB
    // is more likely a slip of the unit than a wish.
    auto* warning = new QLabel(this);
    warning->setObjectName(QStringLiteral("memoryWarningLabel"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("QLabel{color:#E8A33D;}"));
    _layout->addRow(warning);
    const auto warnIfTooSmall = [warning, memorySpin, unitBox] {
        const double kib = memorySpin->value() * motherboardUnitFactor(unitBox->currentIndex() + 1);
        const bool tooSmall = kib < smallestStartingMemoryKib;
        if (tooSmall) {
            warning->setText(tr("%1 %2 is less memory than a machine needs to start (at least %3 MiB): check the "
                                "size and its unit.")
                                 .arg(memorySpin->locale().toString(memorySpin->value(), 'g', 6), unitBox->currentText())
                                 .arg(smallestStartingMemoryKib / 1024));
        }
        warning->setVisible(tooSmall);
    };
    warnIfTooSmall();
    connect(memorySpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, warnIfTooSmall);
    connect(unitBox, &QComboBox::currentTextChanged, this,
            [units, unitBox, memorySpin, limitKib, warnIfTooSmall](const QString& text) {
                if (!units.contains(text))
                    return;
                const double f = motherboardUnitFactor(unitBox->currentIndex() + 1);
                memorySpin->setMinimum(128.0 / f);
                memorySpin->setMaximum(limitKib / f);
                memorySpin->setProperty("unitText", text);
                warnIfTooSmall();
            });
    unitBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    addSliderField(
        tr("vCPU"), 1, 32, 1, [domain] { return domain->getVCpu(); },
        [domain](int count) { return domain->validateVCpu(count); }, {}, QString());

    auto* spoiler = new SpoilerWidget(this);
    _layout->addRow(spoiler);
    addTextField(
        tr("Machine"), [domain] { return domain->getMachine(); },
        [domain](const QString& machine) { return domain->validateMachine(machine); }, {}, spoiler->scrollAreaLayout());
    spoiler->scrollAreaLayout()->addWidget(cpuGroup);
}

MotherBoardPage::~MotherBoardPage() = default;

} // namespace Qsv
