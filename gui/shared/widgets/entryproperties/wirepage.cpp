#include "gui/shared/widgets/entryproperties/wirepage.h"

#include "libqsmclient/entry/wireentry.h"

namespace Qsv {

WirePage::WirePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* wire = qobject_cast<QsmClient::WireEntry*>(entry);
    if (!wire)
        return;
    auto* header = new QHBoxLayout;
    const auto headerLabel = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    header->addWidget(headerLabel(QStringLiteral("%1→%2").arg(tr("L"), tr("R"))));
    header->addWidget(headerLabel(QStringLiteral("%1→%2").arg(tr("R"), tr("L"))));
    header->addWidget(headerLabel(QString()));
    _layout->addRow(QString(), header);

#define QSV_WIRE_ROW(Label, Name, Unit, Maximum) \
    _addRangedSpinbox( \
        QStringLiteral(Label), [wire] { return wire->get##Name##LR(); }, \
        [wire](int value) { return wire->validate##Name##LR(value); }, [wire] { return wire->get##Name##RL(); }, \
        [wire](int value) { return wire->validate##Name##RL(value); }, QStringLiteral(Unit), Maximum)
    QSV_WIRE_ROW("Delay", Delay, "ms", 999);
    QSV_WIRE_ROW("Loss", Loss, "%", 100);
    QSV_WIRE_ROW("Dup", Dup, "%", 99);
    QSV_WIRE_ROW("Bandwidth", Bandwidth, "kB/s", 1000000);
    QSV_WIRE_ROW("MTU", Mtu, "bytes", 1500);
#undef QSV_WIRE_ROW

    // The ends' labels ("shortName:plug") name other users' entities: plain text only.
    addIndication(QStringLiteral("L (left)"), wire->getFromEntity());
    addIndication(QStringLiteral("R (right)"), wire->getToEntity());
    refusalLine();
}

WirePage::~WirePage() = default;

template<class GetterLR, class SetterLR, class GetterRL, class SetterRL>
void WirePage::_addRangedSpinbox(const QString& label, GetterLR getterLR, SetterLR setterLR, GetterRL getterRL,
                                 SetterRL setterRL, const QString& unit, int maximum)
{
    auto* row = new QHBoxLayout;
    // A defined wire stays editable (its link quality changes live); a read-only dialog
    // does not. A stored value outside the range widens it, so it goes back unchanged.
    const bool readOnly = bool(_flags & ReadOnly);
    const auto addSpin = [this, row, maximum, readOnly](int stored) {
        auto* spin = new QSpinBox(this);
        spin->setRange(std::min(0, stored), std::max(maximum, stored));
        spin->setValue(stored);
        spin->setReadOnly(readOnly);
        sayRefusedKeys(spin);
        row->addWidget(spin);
        return spin;
    };
    QSpinBox* lr = addSpin(getterLR());
    QSpinBox* rl = addSpin(getterRL());
    connect(
        this, &Page::validated, lr, [this, lr, setterLR]() mutable { _fold(_call(setterLR, lr->value()), nullptr); },
        Qt::DirectConnection);
    connect(
        this, &Page::validated, rl, [this, rl, setterRL]() mutable { _fold(_call(setterRL, rl->value()), nullptr); },
        Qt::DirectConnection);
    auto* unitLabel = new QLabel(unit, this);
    unitLabel->setTextFormat(Qt::PlainText);
    row->addWidget(unitLabel);
    _layout->addRow(_caption(label), row);
}

} // namespace Qsv
