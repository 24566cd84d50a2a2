#include "gui/shared/widgets/entryproperties/page.h"

#include <QAbstractSpinBox>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

namespace Qsv {

namespace {

// Says on the page's refusal line what the spin box's validator drops while the user
// types, and what it puts back when the editing ends, with the field's range.
class SpinRefusals : public QObject
{
public:
    SpinRefusals(QAbstractSpinBox* spin, Page* page)
        : QObject(spin)
        , _spin(spin)
        , _page(page)
    {
        spin->installEventFilter(this); // the spin box passes its keys to its line edit
        connect(spin, &QAbstractSpinBox::editingFinished, this, [this] {
            _said.clear();
            QLabel* line = _page->refusalLine();
            if (!_putBack.isEmpty()) {
                line->setText(sentence(_putBack));
                line->show();
                _putBack.clear();
                return;
            }
            line->hide();
        });
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (_spin->isReadOnly())
            return false;
        auto* edit = _spin->findChild<QLineEdit*>();
        if (!edit)
            return false;
        if (event->type() == QEvent::FocusOut) {
            _notePutBack(edit->text());
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            _notePutBack(edit->text());
            if (_putBack.isEmpty() && _said.isEmpty())
                return false;
            // The spin box would pass this Return on to the dialog's default button, which
            // applies the value the field kept and closes over the refusal: this Return
            // only ends the typing, the next one applies.
            const QString sentence = _putBack.isEmpty() ? _said : this->sentence(_putBack);
            _putBack.clear();
            _said.clear();
            _spin->interpretText();
            _spin->selectAll();
            QLabel* line = _page->refusalLine();
            line->setText(sentence);
            line->show();
            return true;
        }
        const QString typed = keyEvent->text();
        if (typed.isEmpty() || !typed.at(0).isPrint())
            return false;
        QString text = edit->text();
        int at = edit->cursorPosition();
        if (edit->hasSelectedText()) {
            at = edit->selectionStart();
            text.remove(at, edit->selectedText().size());
        }
        text.insert(at, typed);
        const QString value = bare(text);
        QLabel* line = _page->refusalLine();
        if (dropped(value)) {
            _said = sentence(value);
            line->setText(_said);
            line->show();
        }
        return false;
    }

private:
    QString bare(QString text) const
    {
        const QString prefix = _spin->property("prefix").toString();
        const QString suffix = _spin->property("suffix").toString();
        if (!prefix.isEmpty() && text.startsWith(prefix))
            text.remove(0, prefix.size());
        if (!suffix.isEmpty() && text.endsWith(suffix))
            text.chop(suffix.size());
        return text.trimmed();
    }
    double minimum() const { return _spin->property("minimum").toDouble(); }
    double maximum() const { return _spin->property("maximum").toDouble(); }
    int decimals() const
    {
        const QVariant d = _spin->property("decimals");
        return d.isValid() ? d.toInt() : 0;
    }
    bool number(const QString& text, double* value) const
    {
        bool ok = false;
        *value = _spin->locale().toDouble(text, &ok);
        if (!ok)
            *value = QLocale::c().toDouble(text, &ok);
        return ok;
    }
    // What the validator drops: no number, a sign below a minimum of 0 or more, digits past
    // the maximum, or more decimals than the field shows.
    bool dropped(const QString& text) const
    {
        if (text == QLatin1String("-"))
            return minimum() >= 0;
        if (text == QLatin1String("+") || text == _spin->locale().decimalPoint() || text == QLatin1String("."))
            return decimals() == 0 && text != QLatin1String("+");
        double value = 0;
        if (!number(text, &value))
            return true;
        if (decimals() == 0 && (text.contains(QLatin1Char('.')) || text.contains(_spin->locale().decimalPoint())))
            return true;
        const int point = std::max(text.lastIndexOf(QLatin1Char('.')), text.lastIndexOf(_spin->locale().decimalPoint()));
        if (point >= 0 && text.size() - point - 1 > decimals())
            return true;
        return (value > maximum() && value > 0) || (value < 0 && minimum() >= 0);
    }
    // A value the validator let through that the end of the editing puts back.
    void _notePutBack(const QString& text)
    {
        const QString value = bare(text);
        double number = 0;
        if (!value.isEmpty() && this->number(value, &number) && (number < minimum() || number > maximum()))
            _putBack = value;
    }
    QString shown(double value) const
    {
        // As the field writes numbers: without group separators.
        QLocale locale = _spin->locale();
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        QString text = locale.toString(value, 'f', decimals());
        if (decimals() > 0) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(_spin->locale().decimalPoint()))
                text.chop(1);
        }
        return text;
    }
    QString sentence(const QString& value) const
    {
        QString unit = _spin->property("suffix").toString().trimmed();
        if (unit.isEmpty())
            unit = _spin->property("unitText").toString();
        const QString range = unit.isEmpty()
            ? QCoreApplication::translate("Qsv::Page", "between %1 and %2").arg(shown(minimum()), shown(maximum()))
            : QCoreApplication::translate("Qsv::Page", "between %1 and %2 %3")
                  .arg(shown(minimum()), shown(maximum()), unit);
        return QCoreApplication::translate("Qsv::Page", "%1 was refused: the value must be %2.").arg(value, range);
    }

    QAbstractSpinBox* _spin;
    Page* _page;
    QString _putBack;
    // The refusal said while typing, until the editing ends or a Return shows it.
    QString _said;
};

} // namespace

Page::Page(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
           bool creating, QWidget* parent)
    : QWidget(parent)
    , _entry(entry)
    , _properties(std::move(properties))
    , _layout(new QFormLayout(this))
    , _flags(flags)
    , _isDefined(isDefined)
    , _creating(creating)
{
    // First of the pass's receivers: the line is said anew by the fields that follow.
    connect(
        this, &Page::validated, this,
        [this] {
            _refusals.clear();
            if (auto* line = findChild<QLabel*>(QStringLiteral("refusedLabel"), Qt::FindDirectChildrenOnly))
                line->hide();
        },
        Qt::DirectConnection);
}

Page::~Page() = default;

bool Page::_isReadOnly(FieldFlags flags) const
{
    if (flags & ReadOnly)
        return true;
    if (!(flags & EditableWhenDefined) && _isDefined)
        return true;
    if (flags & CreationOnly)
        return !_creating;
    return false;
}

void Page::_fold(QsmClient::ValidationResult result, QLabel* label, bool colour)
{
    switch (result) {
    case QsmClient::Invalid:
        validationResult = QsmClient::Invalid;
        if (colour && label)
            label->setStyleSheet(QStringLiteral("color: darkred;"));
        break;
    case QsmClient::Changed:
        if (validationResult == QsmClient::Unchanged)
            validationResult = QsmClient::Changed;
        break;
    case QsmClient::Unchanged:
        break;
    }
}

QBoxLayout* Page::_placeRow(QLabel* caption, QWidget* field, QBoxLayout* layout)
{
    if (!layout) {
        _layout->addRow(caption, field);
        return nullptr;
    }
    auto* row = new QHBoxLayout;
    if (caption)
        row->addWidget(caption);
    row->addWidget(field);
    layout->addLayout(row);
    return row;
}

QString Page::_readOnlyWhy(FieldFlags flags) const
{
    if (flags & ReadOnly)
        return tr("You may not edit this entry: its properties are shown read-only.");
    if (!(flags & EditableWhenDefined) && _isDefined)
        return tr("This is changed while the machine is not defined: undefine it first.");
    return tr("This is chosen when the entry is made and cannot change afterwards.");
}

void Page::_makeReadOnly(QWidget* widget, FieldFlags flags)
{
    GreyedTip::setWhy(widget, _readOnlyWhy(flags));
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QComboBox*>(widget)) {
        widget->setDisabled(true);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setReadOnly(true);
    } else if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        text->setReadOnly(true);
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        spin->setReadOnly(true);
    } else {
        widget->setDisabled(true);
    }
}

QLabel* Page::_caption(const QString& text)
{
    auto* caption = new QLabel(text, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return caption;
}

void Page::showKeptValue(QComboBox* box, const QString& value)
{
    box->addItem(value);
    const int kept = box->count() - 1;
    // Grey and italic in the list, apart from the offered values; the closed box shows it
    // as any value.
    box->setItemData(kept, box->palette().color(QPalette::Disabled, QPalette::Text), Qt::ForegroundRole);
    QFont italic = box->font();
    italic.setItalic(true);
    box->setItemData(kept, italic, Qt::FontRole);
    box->setCurrentIndex(kept);
}

QLabel* Page::refusalLine()
{
    if (auto* line = findChild<QLabel*>(QStringLiteral("refusedLabel"), Qt::FindDirectChildrenOnly))
        return line;
    auto* line = new QLabel(this);
    line->setObjectName(QStringLiteral("refusedLabel"));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
    line->hide();
    _layout->addRow(QString(), line);
    return line;
}

void Page::sayRefused(const QString& sentence)
{
    if (!_refusals.contains(sentence))
        _refusals << sentence;
    QLabel* line = refusalLine();
    line->setText(_refusals.join(QLatin1Char('\n')));
    line->show();
}

void Page::sayRefusedKeys(QAbstractSpinBox* spin) { new SpinRefusals(spin, this); }

QString Page::fieldName(const QLabel* caption)
{
    QString name = caption->text();
    name.remove(QLatin1Char('&'));
    name = name.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

QLabel* Page::addIndication()
{
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    _layout->addRow(QString(), label);
    return label;
}

std::tuple<QLabel*, QLabel*> Page::addIndication(const QString& caption, const QString& text)
{
    auto* captionLabel = new QLabel(this);
    captionLabel->setTextFormat(Qt::PlainText);
    captionLabel->setText(caption);
    auto* textLabel = new QLabel(this);
    // Entry data from other users: never read as markup (an <img> would load a file).
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setText(text);
    _layout->addRow(captionLabel, textLabel);
    return {captionLabel, textLabel};
}

} // namespace Qsv
