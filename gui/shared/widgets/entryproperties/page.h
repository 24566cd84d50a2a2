#pragma once
// The base of every property page: one catalog item, the entry's allowed values, a form,
// and the validation pass. Nothing reaches the item while the user edits: the page's
// owner (the properties dialog, the creation wizard, a page holding sub-pages) sets
// validationResult to Changed, emits validated(), and reads validationResult: Invalid
// means a field rejected its value. GUI thread only.
//
// Every page class declares the invokable constructor
//   (QsmClient::CatalogItem*, Qsm::EntryPropertiesPtr, FieldFlags, bool, bool, QWidget*)
// with FieldFlags written unqualified: moc records the spelling and
// QMetaObject::newInstance matches it literally ("Qsv::FieldFlags" is never found).
//
// Builders keep stored values: a field that could not show its getter's value (a combo
// without that item, a number the widget cannot hold, a time outside the day) hands the
// stored value back to its setter until the user changes that field, so an untouched
// page never changes the item. Number ranges are widened to hold the stored value.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/entry/entryfwd.h"

#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFlags>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTextEdit>
#include <QTimeEdit>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Qsv {

enum FieldFlag {
    OptionalChoice = 0x01,      // a combo box gets an empty first item
    EditableWhenDefined = 0x02, // stays editable while the entry is defined
    ReadOnly = 0x04,            // read-only whatever else holds
    FreeChoice = 0x08,          // an editable combo box with an empty first item
    CreationOnly = 0x10,        // editable only while the entry is being created
};
Q_DECLARE_FLAGS(FieldFlags, FieldFlag)

} // namespace Qsv

Q_DECLARE_OPERATORS_FOR_FLAGS(Qsv::FieldFlags)

namespace Qsv {

class SubPageContainer;

class CORVANELGUI_EXPORT Page : public QWidget
{
    Q_OBJECT

public:
    // `entry` is not owned and must outlive the page; the page shares `properties`.
    Page(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
         bool creating, QWidget* parent);
    ~Page() override;

    // The outcome of the current pass: Changed, Invalid (a field rejected its value, which
    // no later field undoes) or Unchanged. Unchanged after construction.
    QsmClient::ValidationResult validationResult = QsmClient::Unchanged;

    QsmClient::CatalogItem* item() const { return _entry; }
    FieldFlags pageFlags() const { return _flags; }

    // A widget of type T with its caption (none for an empty text), in the form or, with
    // `layout`, in a new row appended to it. The page-wide flags are merged into `flags`
    // (the caller sees the merged value); a read-only field is disabled (check and combo
    // boxes) or set read-only (the others). Returns (caption or null, widget, row or null).
    template<class T>
    std::tuple<QLabel*, T*, QBoxLayout*> addLabeledField(const QString& label, FieldFlags& flags,
                                                         QBoxLayout* layout = nullptr);

    // Appends `value` to `box` as an item greyed and italic in the list and makes it
    // current: a stored value that the offered list lacks stays on screen and is what an
    // untouched pass hands back.
    static void showKeptValue(QComboBox* box, const QString& value);

    // The page's refusal line ("refusedLabel": red plain text in a row of the form, hidden
    // while nothing is refused), made by the first call.
    QLabel* refusalLine();
    // Says on the refusal line why a value was refused and what to do; each pass starts
    // the line anew, and the sentences of one pass are shown one per line.
    void sayRefused(const QString& sentence);
    // A key the spin box's validator would drop (the third digit of 150 in a field of at
    // most 100, a minus sign in one from 0, a third decimal) is not taken, the field keeping
    // its text; it, and a value the validator would put back at the end of the editing, are
    // said on the refusal line with the field's range instead of vanishing; said until the
    // field is edited again. A Return after such a refusal only
    // ends the typing, keeping the line: it does not reach the dialog's default button.
    void sayRefusedKeys(QAbstractSpinBox* spin);
    // The caption's text as a name in a sentence: without '&', spaces and a final ':'.
    static QString fieldName(const QLabel* caption);

    // A form row with an empty caption and an empty label to fill later.
    QLabel* addIndication();
    // A caption and a text shown as plain text, never edited.
    std::tuple<QLabel*, QLabel*> addIndication(const QString& caption, const QString& text);

    template<class Getter, class Setter>
    std::tuple<QLabel*, QLineEdit*, QBoxLayout*> addTextField(const QString& label, Getter getter, Setter setter,
                                                              FieldFlags flags = {}, QBoxLayout* layout = nullptr);
    // Plain text both ways: markup is shown as typed and stored unchanged.
    template<class Getter, class Setter>
    std::tuple<QLabel*, QTextEdit*, QBoxLayout*> addTextAreaField(const QString& label, Getter getter, Setter setter,
                                                                  FieldFlags flags = {}, QBoxLayout* layout = nullptr);
    template<class Getter, class Setter>
    std::tuple<QLabel*, QCheckBox*, QBoxLayout*> addBooleanField(const QString& label, Getter getter, Setter setter,
                                                                 FieldFlags flags = {}, QBoxLayout* layout = nullptr);
    // Item 0 is an empty item with OptionalChoice or FreeChoice; with FreeChoice the box is
    // editable and item 0 first shows the last value of `values` (which must not be
    // empty). A pass hands the current text, or "" on the list's (last) empty entry: what
    // the box shows is what is handed. An empty stored value the list lacks shows (and
    // hands) the first item in the creation wizard, nothing elsewhere; any other stored
    // value the list lacks is kept (showKeptValue).
    template<class Getter, class Setter>
    std::tuple<QLabel*, QComboBox*, QBoxLayout*> addComboBox(const QString& label, QStringList values, Getter getter,
                                                             Setter setter, FieldFlags flags = {},
                                                             QBoxLayout* layout = nullptr);
    // The builder sets no range of its own (0 to 99, widened to the stored value); a caller
    // that sets one keeps the shown value inside it.
    template<class Getter, class Setter>
    std::tuple<QLabel*, QSpinBox*, QBoxLayout*> addSpinBoxField(const QString& label, Getter getter, Setter setter,
                                                                FieldFlags flags = {}, QBoxLayout* layout = nullptr);
    // A slider (steps of half `step`, at least 1) and a spin box (steps of `step`, `unit`
    // as suffix) kept in step, in one row with an always present caption.
    template<class Getter, class Setter>
    std::tuple<QLabel*, QSlider*, QSpinBox*, QBoxLayout*> addSliderField(const QString& label, int min, int max,
                                                                         int step, Getter getter, Setter setter,
                                                                         FieldFlags flags, const QString& unit,
                                                                         QBoxLayout* layout = nullptr);
    template<class Getter, class Setter>
    std::tuple<QLabel*, QDoubleSpinBox*, QBoxLayout*> addDoubleSpinBoxField(const QString& label, double min,
                                                                            double max, double step, Getter getter,
                                                                            Setter setter, FieldFlags flags = {},
                                                                            QBoxLayout* layout = nullptr);
    // Seconds since midnight, shown "HH:mm:ss". A rejection sets Invalid, colours nothing.
    template<class Getter, class Setter>
    std::tuple<QLabel*, QTimeEdit*, QBoxLayout*> addTimeField(const QString& label, Getter getter, Setter setter,
                                                              FieldFlags flags = {}, QBoxLayout* layout = nullptr);
    // Seconds since the epoch (64-bit), shown in local time. Colours nothing.
    template<class Getter, class Setter>
    std::tuple<QLabel*, QDateTimeEdit*, QBoxLayout*> addDateTimeField(const QString& label, Getter getter,
                                                                      Setter setter, FieldFlags flags = {},
                                                                      QBoxLayout* layout = nullptr);
    // One exclusive button per label, the label's index as its id; no caption.
    template<class Getter, class Setter>
    std::tuple<QButtonGroup*, QBoxLayout*> addRadioButtons(const QStringList& labels, Getter getter, Setter setter,
                                                           FieldFlags flags = {}, QBoxLayout* layout = nullptr);

    // A tab per item of the entry (sub-page class T), bound to the entry: each pass hands
    // every tab's value, in tab order, to `validator`. Defined in subpagecontainer.h.
    template<class T, class Getter, class Validator>
    SubPageContainer* addSubPagesContainer(Getter&& getter, Validator&& validator, FieldFlags flags, int maxCount);

Q_SIGNALS:
    // The request of a pass: every field hands its value to its setter, in build order.
    void validated();

protected:
    // ReadOnly; else no EditableWhenDefined while defined; else CreationOnly outside the
    // creation wizard.
    bool _isReadOnly(FieldFlags flags) const;
    // Folds a setter's result into validationResult; a rejection colours `label` dark red
    // when `colour` (and never uncolours it).
    void _fold(QsmClient::ValidationResult result, QLabel* label, bool colour = true);
    // The setter's result; a setter without one counts as Changed.
    template<class Setter, class Value>
    static QsmClient::ValidationResult _call(Setter& setter, Value&& value);
    // Appends a row: into `layout` as a new row layout (returned), or into the form.
    QBoxLayout* _placeRow(QLabel* caption, QWidget* field, QBoxLayout* layout);
    // Read-only or greyed; a greyed one says why in its tool tip.
    void _makeReadOnly(QWidget* widget, FieldFlags flags);
    // Why a field of these flags cannot be changed here.
    QString _readOnlyWhy(FieldFlags flags) const;
    QLabel* _caption(const QString& text);

    QsmClient::CatalogItem* _entry;
    Qsm::EntryPropertiesPtr _properties;
    QFormLayout* _layout;
    FieldFlags _flags;
    bool _isDefined;
    bool _creating;

private:
    friend class PageTest;
    QStringList _refusals;
};

// Definitions of the builders.

template<class Setter, class Value>
QsmClient::ValidationResult Page::_call(Setter& setter, Value&& value)
{
    if constexpr (std::is_void_v<decltype(setter(std::forward<Value>(value)))>) {
        setter(std::forward<Value>(value));
        return QsmClient::Changed;
    } else {
        return static_cast<QsmClient::ValidationResult>(setter(std::forward<Value>(value)));
    }
}

template<class T>
std::tuple<QLabel*, T*, QBoxLayout*> Page::addLabeledField(const QString& label, FieldFlags& flags, QBoxLayout* layout)
{
    auto* widget = new T(this);
    flags |= _flags;
    if (_isReadOnly(flags))
        _makeReadOnly(widget, flags);
    QLabel* caption = label.isEmpty() ? nullptr : _caption(label);
    if (caption)
        caption->setBuddy(widget);
    return {caption, widget, _placeRow(caption, widget, layout)};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QLineEdit*, QBoxLayout*> Page::addTextField(const QString& label, Getter getter, Setter setter,
                                                                FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QLineEdit* edit;
    QBoxLayout* row;
    std::tie(caption, edit, row) = addLabeledField<QLineEdit>(label, flags, layout);
    const QString stored = getter();
    edit->setText(stored);
    edit->setProperty("class", QStringLiteral("input text-input text-input--darken"));
    // A text longer than the line edit holds is kept until the user edits it.
    auto kept = std::make_shared<bool>(edit->text() != stored);
    connect(edit, &QLineEdit::textEdited, edit, [kept] { *kept = false; });
    connect(
        this, &Page::validated, edit,
        [this, edit, caption, setter, stored, kept]() mutable {
            const QString value = *kept ? stored : edit->text();
            const QsmClient::ValidationResult result = _call(setter, value);
            _fold(result, caption);
            if (result != QsmClient::Invalid)
                return;
            const QString name = caption ? fieldName(caption) : QCoreApplication::translate("Qsv::Page", "This field");
            sayRefused(value.isEmpty()
                           ? QCoreApplication::translate("Qsv::Page", "%1 cannot be empty: fill it in.").arg(name)
                           : QCoreApplication::translate("Qsv::Page", "%1 \"%2\" is not accepted: correct it.")
                                 .arg(name, value));
        },
        Qt::DirectConnection);
    return {caption, edit, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QTextEdit*, QBoxLayout*> Page::addTextAreaField(const QString& label, Getter getter, Setter setter,
                                                                    FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QTextEdit* edit;
    QBoxLayout* row;
    std::tie(caption, edit, row) = addLabeledField<QTextEdit>(label, flags, layout);
    edit->setAcceptRichText(false);
    edit->setPlainText(getter());
    edit->setProperty("class", QStringLiteral("input text-input text-input--darken"));
    connect(
        this, &Page::validated, edit,
        [this, edit, caption, setter]() mutable { _fold(_call(setter, edit->toPlainText()), caption); },
        Qt::DirectConnection);
    return {caption, edit, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QCheckBox*, QBoxLayout*> Page::addBooleanField(const QString& label, Getter getter, Setter setter,
                                                                   FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QCheckBox* box;
    QBoxLayout* row;
    std::tie(caption, box, row) = addLabeledField<QCheckBox>(label, flags, layout);
    box->setChecked(getter());
    box->setProperty("class", QStringLiteral("checkbox checkbox--darken"));
    connect(
        this, &Page::validated, box,
        [this, box, caption, setter]() mutable { _fold(_call(setter, box->isChecked()), caption); },
        Qt::DirectConnection);
    return {caption, box, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QComboBox*, QBoxLayout*> Page::addComboBox(const QString& label, QStringList values, Getter getter,
                                                               Setter setter, FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QComboBox* box;
    QBoxLayout* row;
    std::tie(caption, box, row) = addLabeledField<QComboBox>(label, flags, layout);
    int emptyIndex = -1;
    for (int i = 0; i < values.size(); ++i) {
        if (values.at(i).isEmpty()) {
            values[i] = QCoreApplication::translate("Qsv::Page", "");
            emptyIndex = i;
        }
    }
    if (flags & (OptionalChoice | FreeChoice)) {
        box->addItem(QString());
        if (emptyIndex >= 0)
            ++emptyIndex;
    }
    box->addItems(values);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setProperty("class", QStringLiteral("input"));
    const QString stored = getter();
    box->setCurrentIndex(box->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Nothing stored and no empty item: a new entry takes the first choice; an existing
    // one shows that nothing is stored.
    if (stored.isEmpty() && box->currentIndex() < 0)
        box->setCurrentIndex(_creating ? 0 : -1);
    if (flags & FreeChoice) {
        box->setEditable(true);
        if (!values.isEmpty())
            box->setItemText(0, values.last());
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [box](int index) {
            if (index == 0)
                box->setItemText(0, QString());
        });
    }
    // A kept value the list lacks is shown, greyed, in place of a blank box.
    if (box->currentIndex() < 0 && !stored.isEmpty())
        showKeptValue(box, stored);
    // What a pass hands over: what the box shows.
    const auto shown = [box, emptyIndex] { return box->currentIndex() == emptyIndex ? QString() : box->currentText(); };
    connect(
        this, &Page::validated, box,
        [this, caption, setter, shown]() mutable { _fold(_call(setter, shown()), caption); }, Qt::DirectConnection);
    return {caption, box, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QSpinBox*, QBoxLayout*> Page::addSpinBoxField(const QString& label, Getter getter, Setter setter,
                                                                  FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QSpinBox* spin;
    QBoxLayout* row;
    std::tie(caption, spin, row) = addLabeledField<QSpinBox>(label, flags, layout);
    const int stored = getter();
    spin->setRange(std::min(spin->minimum(), stored), std::max(spin->maximum(), stored));
    spin->setValue(stored);
    sayRefusedKeys(spin);
    connect(
        this, &Page::validated, spin,
        [this, spin, caption, setter]() mutable { _fold(_call(setter, spin->value()), caption); },
        Qt::DirectConnection);
    return {caption, spin, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QSlider*, QSpinBox*, QBoxLayout*> Page::addSliderField(const QString& label, int min, int max,
                                                                           int step, Getter getter, Setter setter,
                                                                           FieldFlags flags, const QString& unit,
                                                                           QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    QLabel* caption = _caption(label);
    row->addWidget(caption);
    auto* slider = new QSlider(this);
    const FieldFlags merged = flags | _flags;
    const int stored = getter();
    min = std::min(min, stored);
    max = std::max(max, stored);
    slider->setSingleStep(std::max(1, step / 2));
    slider->setPageStep(std::max(1, step / 2));
    slider->setRange(min, max);
    slider->setOrientation(Qt::Horizontal);
    slider->setValue(stored);
    auto* spin = new QSpinBox(this);
    if (!unit.isEmpty())
        spin->setSuffix(unit);
    spin->setRange(min, max);
    spin->setSingleStep(step);
    spin->setValue(getter());
    sayRefusedKeys(spin);
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    if (_isReadOnly(merged)) {
        slider->setDisabled(true);
        GreyedTip::setWhy(slider, _readOnlyWhy(merged));
        spin->setReadOnly(true);
    }
    row->addWidget(slider);
    row->addWidget(spin);
    if (layout)
        layout->addLayout(row);
    else
        _layout->addRow(row);
    connect(
        this, &Page::validated, slider,
        [this, slider, caption, setter]() mutable { _fold(_call(setter, slider->value()), caption); },
        Qt::DirectConnection);
    return {caption, slider, spin, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QDoubleSpinBox*, QBoxLayout*> Page::addDoubleSpinBoxField(const QString& label, double min,
                                                                              double max, double step, Getter getter,
                                                                              Setter setter, FieldFlags flags,
                                                                              QBoxLayout* layout)
{
    QLabel* caption;
    QDoubleSpinBox* spin;
    QBoxLayout* row;
    std::tie(caption, spin, row) = addLabeledField<QDoubleSpinBox>(label, flags, layout);
    const double stored = getter();
    spin->setMinimum(std::min(min, stored));
    spin->setMaximum(std::max(max, stored));
    spin->setSingleStep(step);
    spin->setValue(stored);
    sayRefusedKeys(spin);
    // Two decimals may not hold the stored number: it goes back until the user changes it.
    auto kept = std::make_shared<bool>(spin->value() != stored);
    connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), spin, [kept] { *kept = false; });
    using Value = std::decay_t<decltype(getter())>;
    connect(
        this, &Page::validated, spin,
        [this, spin, caption, setter, stored, kept]() mutable {
            _fold(_call(setter, static_cast<Value>(*kept ? stored : spin->value())), caption);
        },
        Qt::DirectConnection);
    return {caption, spin, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QTimeEdit*, QBoxLayout*> Page::addTimeField(const QString& label, Getter getter, Setter setter,
                                                                FieldFlags flags, QBoxLayout* layout)
{
    QLabel* caption;
    QTimeEdit* edit;
    QBoxLayout* row;
    std::tie(caption, edit, row) = addLabeledField<QTimeEdit>(label, flags, layout);
    edit->setTimeSpec(Qt::OffsetFromUTC);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    int stored = int(getter()); // not const: a constant getter would leave it uncaptured
    if (stored >= 0 && stored < 86400)
        edit->setTime(QTime::fromMSecsSinceStartOfDay(stored * 1000));
    const auto shown = [edit] {
        const QTime value = edit->time();
        return value.isValid() ? value.msecsSinceStartOfDay() / 1000 : 0;
    };
    // A value outside one day cannot be shown (midnight is): it goes back until changed.
    auto kept = std::make_shared<bool>(shown() != stored);
    connect(edit, &QTimeEdit::timeChanged, edit, [kept] { *kept = false; });
    connect(
        this, &Page::validated, edit,
        [this, caption, setter, stored, kept, shown]() mutable {
            _fold(_call(setter, *kept ? stored : shown()), caption, false);
        },
        Qt::DirectConnection);
    return {caption, edit, row};
}

template<class Getter, class Setter>
std::tuple<QLabel*, QDateTimeEdit*, QBoxLayout*> Page::addDateTimeField(const QString& label, Getter getter,
                                                                        Setter setter, FieldFlags flags,
                                                                        QBoxLayout* layout)
{
    QLabel* caption;
    QDateTimeEdit* edit;
    QBoxLayout* row;
    std::tie(caption, edit, row) = addLabeledField<QDateTimeEdit>(label, flags, layout);
    edit->setCalendarPopup(true);
    const qint64 stored = qint64(getter());
    edit->setDateTime(QDateTime::fromSecsSinceEpoch(stored, Qt::LocalTime));
    auto kept = std::make_shared<bool>(edit->dateTime().toSecsSinceEpoch() != stored);
    connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [kept] { *kept = false; });
    connect(
        this, &Page::validated, edit,
        [this, edit, caption, setter, stored, kept]() mutable {
            _fold(_call(setter, *kept ? stored : qint64(edit->dateTime().toSecsSinceEpoch())), caption, false);
        },
        Qt::DirectConnection);
    return {caption, edit, row};
}

template<class Getter, class Setter>
std::tuple<QButtonGroup*, QBoxLayout*> Page::addRadioButtons(const QStringList& labels, Getter getter, Setter setter,
                                                             FieldFlags flags, QBoxLayout* layout)
{
    auto* group = new QButtonGroup(this);
    auto* row = new QHBoxLayout;
    const bool readOnly = _isReadOnly(flags | _flags);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QRadioButton(labels.at(i), this);
        button->setDisabled(readOnly);
        group->addButton(button, i);
        row->addWidget(button);
    }
    group->setExclusive(true);
    int stored = int(getter()); // not const: a constant getter would leave it uncaptured
    if (QAbstractButton* button = group->button(stored))
        button->setChecked(true);
    // A value without a button goes back until the user checks one.
    auto kept = std::make_shared<bool>(group->checkedId() != stored);
    connect(group, &QButtonGroup::idClicked, group, [kept] { *kept = false; });
    if (layout)
        layout->addLayout(row);
    else
        _layout->addRow(row);
    connect(
        this, &Page::validated, group,
        [this, group, setter, stored, kept]() mutable {
            _fold(_call(setter, *kept ? stored : group->checkedId()), nullptr, false);
        },
        Qt::DirectConnection);
    return {group, row};
}

} // namespace Qsv
