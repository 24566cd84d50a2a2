/*
 * Builds the rows of a switch and keeps STP and the mirror port in step with the other three. A
 * change of implementation or port count refills the mirror port list and then runs _hubChanged(),
 * which decides whether the two dependent rows can be edited and, if not, why; a change of the hub
 * box runs only that last step. Implementation names come from the descriptor, and _typeOf() turns
 * a name back into its type number. The constructor ends by running the same path once by hand to
 * set the initial state.
 */
#include "gui/shared/widgets/entryproperties/switchpage.h"

#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"

namespace Qsv {

SwitchPage::SwitchPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                       bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(entry);
    if (!sw)
        return;
    // Without a switch descriptor no implementation is named; the stored one is kept.
    if (const auto descriptor = std::dynamic_pointer_cast<Qsm::SwitchEntryProperties>(_properties)) {
        for (auto it = descriptor->supportedImplementation.cbegin(); it != descriptor->supportedImplementation.cend();
             ++it)
            _implementations.append({int(it.key()), it.value()});
    }
    QStringList names;
    for (const auto& implementation : _implementations)
        names << implementation.second;

    _portsSpinBox = std::get<1>(addSpinBoxField(
        tr("Ports"), [sw] { return sw->getPorts(); }, [sw](int count) { return sw->validatePorts(count); }));
    _hubCheckBox = std::get<1>(addBooleanField(
        tr("Hub"), [sw] { return sw->getIsHub(); }, [sw](bool hub) { return sw->validateIsHub(hub); }));
    _stpCheckBox = std::get<1>(addBooleanField(
        tr("STP"), [sw] { return sw->getStpEnabled(); }, [sw](bool stp) { return sw->validateStpEnabled(stp); }));
    const QString storedName = [this, sw] {
        for (const auto& implementation : _implementations)
            if (implementation.first == int(sw->getType()))
                return implementation.second;
        return QString();
    }();
    _implementationCb = std::get<1>(addComboBox(
        tr("Implementation"), names, [storedName] { return storedName; },
        [this, sw](const QString& name) {
            const int type = _typeOf(name);
            // A stored type without a name is handed back as it is.
            return sw->validateType(type < 0 ? sw->getType() : Qsm::SwitchType(type));
        }));
    // Starts without entries; the call that ends the constructor fills it. Row 0 is "None", so the
    // port is the index minus one: "None" gives -1 and "Port 3", at index 4, gives 3.
    _mirrorPortsCb = std::get<1>(addComboBox(
        tr("Mirror port"), {}, [] { return QString(); },
        [this, sw](const QString& text) { return sw->validatePortMirroring(int(_mirrorPorts.indexOf(text)) - 1); }));

    // A stored type without a name shows as its number rather than as another type's.
    if (storedName.isEmpty())
        showKeptValue(_implementationCb, tr("Type %1").arg(int(sw->getType())));
    // Connected only after all five boxes exist, because the slots read and change several of
    // them.
    connect(_implementationCb, &QComboBox::currentTextChanged, this, &SwitchPage::_implementationChanged);
    connect(_portsSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &SwitchPage::portsNbChanged);
    connect(_hubCheckBox, &QCheckBox::stateChanged, this, [this](int state) { _hubChanged(state != Qt::Unchecked); });
    _implementationChanged(storedName);
}

SwitchPage::~SwitchPage() = default;

int SwitchPage::_typeOf(const QString& name) const
{
    for (const auto& implementation : _implementations)
        if (implementation.second == name)
            return implementation.first;
    return -1;
}

bool SwitchPage::_managed(const QString& name) const
{
    // No name (a stored type the descriptor does not name): the stored type decides.
    int type = _typeOf(name);
    if (type < 0) {
        auto* sw = qobject_cast<QsmClient::SwitchEntry*>(_entry);
        type = sw ? int(sw->getType()) : 0;
    }
    return type == 1;
}

void SwitchPage::_fillMirrorPortsCb(bool enabled, int count)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(_entry);
    // _mirrorPorts has to match the box row for row, because the validator looks the chosen text
    // up in it.
    _mirrorPorts.clear();
    _mirrorPorts << tr("None");
    _mirrorPortsCb->clear();
    if (enabled) {
        for (int port = 0; port < count; ++port)
            _mirrorPorts << tr("Port %1").arg(port);
        _mirrorPortsCb->addItems(_mirrorPorts);
        const int stored = sw ? sw->getPortMirroring() : -1;
        // With a count of 4 the rows are None and Port 0 to Port 3. A stored port 2 selects row 3;
        // a stored port 5 lies beyond the count and shows as None.
        _mirrorPortsCb->setCurrentIndex(stored >= 0 && stored < count ? stored + 1 : 0);
    } else {
        _mirrorPortsCb->addItems(_mirrorPorts);
        _mirrorPortsCb->setCurrentIndex(0);
    }
}

void SwitchPage::_implementationChanged(const QString& newImpl)
{
    const bool managed = _managed(newImpl);
    // The refill comes first, since _hubChanged() may have to put the fresh list back to None.
    _fillMirrorPortsCb(managed, _portsSpinBox->value());
    _hubChanged(_hubCheckBox->isChecked());
}

void SwitchPage::_hubChanged(bool isHub)
{
    // A read-only page keeps them disabled whatever the implementation.
    const bool managed = _managed(_implementationCb->currentText());
    const bool editable = !_isDefined && !_isReadOnly(_flags) && managed && !isHub;
    QString why;
    // Both rows stay disabled on a defined switch even if the flags carry EditableWhenDefined, so
    // that flag is masked out before the reason is asked for.
    if (_isReadOnly(_flags) || _isDefined)
        why = _readOnlyWhy(_flags & ~FieldFlags(EditableWhenDefined));
    else if (!managed) {
        QString named;
        for (const auto& implementation : _implementations)
            if (implementation.first == 1)
                named = implementation.second;
        why = named.isEmpty()
            ? tr("Only a managed switch has STP and a mirror port, and no implementation offered manages one.")
            : tr("Only the %1 implementation has STP and a mirror port: choose it in Implementation.").arg(named);
    } else if (isHub)
        why = tr("A hub has no STP and no mirror port: uncheck Hub first.");
    GreyedTip::setEnabled(_stpCheckBox, editable, why);
    GreyedTip::setEnabled(_mirrorPortsCb, editable, why);
    // Unchecking Hub later leaves None selected, as only a refill reads the stored port again.
    if (isHub)
        _mirrorPortsCb->setCurrentIndex(0);
}

void SwitchPage::portsNbChanged(int newPorts)
{
    _fillMirrorPortsCb(_managed(_implementationCb->currentText()), newPorts);
    _hubChanged(_hubCheckBox->isChecked());
}

} // namespace Qsv
