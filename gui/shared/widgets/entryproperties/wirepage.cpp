#include "gui/shared/widgets/entryproperties/wirepage.h"

#include "libqsmclient/entry/wireentry.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace Qsv {

namespace {

// A key the spin box's validator would drop (the third digit of 150 in a field of at most
// 100, a minus sign in one from 0) is said on the page's refusal line instead of vanishing.
class RefusedKeys : public QObject
{
public:
    RefusedKeys(QSpinBox* spin, QWidget* page)
        : QObject(spin)
        , _spin(spin)
        , _page(page)
    {
        spin->installEventFilter(this); // the spin box passes its keys to its line edit
        // Said until the field's editing ends.
        connect(spin, &QSpinBox::editingFinished, this, [this] {
            if (auto* line = _page->findChild<QLabel*>(QStringLiteral("refusedLabel")))
                line->hide();
        });
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || _spin->isReadOnly())
            return false;
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        auto* edit = _spin->findChild<QLineEdit*>();
        auto* line = _page->findChild<QLabel*>(QStringLiteral("refusedLabel"));
        if (!edit || !line || typed.isEmpty() || !typed.at(0).isPrint())
            return false;
        QString text = edit->text();
        int at = edit->cursorPosition();
        if (edit->hasSelectedText()) {
            at = edit->selectionStart();
            text.remove(at, edit->selectedText().size());
        }
        text.insert(at, typed);
        // What the spin box's validator drops: no number, a sign below a minimum of 0 or
        // more, or digits past the maximum.
        bool number = false;
        const qlonglong value = text.trimmed().toLongLong(&number);
        const bool sign = text.trimmed() == QLatin1String("-");
        const bool refused = sign ? _spin->minimum() >= 0
                                  : !number || (value > _spin->maximum() && value > 0)
                                        || (value < 0 && _spin->minimum() >= 0);
        if (refused) {
            line->setText(WirePage::tr("%1 was refused: the value must be between %2 and %3.")
                              .arg(text.trimmed())
                              .arg(_spin->minimum())
                              .arg(_spin->maximum()));
            line->show();
        }
        return false;
    }

private:
    QSpinBox* _spin;
    QWidget* _page;
};

} // namespace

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

    // The ends' names come from other users' entries: plain text only.
    // Shown by name when the topology named them (see GraphicsItem), else as stored.
    const QString from = wire->property("shownFromEnd").toString();
    const QString to = wire->property("shownToEnd").toString();
    addIndication(QStringLiteral("L (left)"), from.isEmpty() ? wire->getFromEntity() : from);
    addIndication(QStringLiteral("R (right)"), to.isEmpty() ? wire->getToEntity() : to);
    auto* refused = new QLabel(this);
    refused->setObjectName(QStringLiteral("refusedLabel"));
    refused->setTextFormat(Qt::PlainText);
    refused->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
    refused->hide();
    _layout->addRow(QString(), refused);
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
        new RefusedKeys(spin, this);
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
