#include "gui/shared/widgets/entryproperties/page.h"

#include "gui/shared/widgets/common/spinrefusals.h"

#include <QAbstractSpinBox>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

namespace Qsv {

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

void Page::sayRefusedKeys(QAbstractSpinBox* spin)
{
    watchSpinRefusals(spin, [this] { return refusalLine(); });
}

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
