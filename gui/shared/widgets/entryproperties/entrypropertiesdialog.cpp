#include "gui/shared/widgets/entryproperties/entrypropertiesdialog.h"

#include "libqsmclient/entry/catalogitem.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>

namespace Qsv {

EntryPropertiesDialog::EntryPropertiesDialog(QsmClient::CatalogItem* item, QWidget* parent, bool readOnly,
                                             bool isDefined)
    : QDialog(parent)
    , _item(item)
    , _readOnly(readOnly)
    , _isDefined(isDefined)
{
    setMinimumSize(600, 400);
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    const auto row = [&](QLabel*& label, const QString& text, QWidget* field) {
        label = new QLabel(text, page);
        field->setProperty("class", QStringLiteral("input text-input text-input--darken"));
        form->addRow(label, field);
    };
    _shortName = new QLineEdit(page);
    _longName = new QLineEdit(page);
    _description = new QTextEdit(page);
    // Names and descriptions are typed and shown as plain text, never as markup.
    _description->setAcceptRichText(false);
    _tags = new QLineEdit(page);
    row(_shortNameLabel, tr("Short name: "), _shortName);
    row(_longNameLabel, tr("Long name: "), _longName);
    row(_descriptionLabel, tr("Description: "), _description);
    row(_tagsLabel, tr("Tags: "), _tags);
    if (item) {
        _shortName->setText(item->getShortName());
        _longName->setText(item->getLongName());
        _description->setPlainText(item->getDescription());
        _tags->setText(item->getTagList());
    }
    _shortName->setFocus(Qt::OtherFocusReason);

    _applyButton = new QPushButton(tr("Apply"), this);
    _applyButton->setProperty("class", QStringLiteral("btn btn--primary"));
    _cancelButton = new QPushButton(tr("Cancel"), this);
    _cancelButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    if (readOnly) {
        for (QLineEdit* edit : {_shortName, _longName, _tags})
            edit->setReadOnly(true);
        _description->setReadOnly(true);
        _applyButton->setEnabled(false);
        _applyButton->setToolTip(tr("Entry editing isn't allowed"));
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->addStretch(1);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_applyButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page, 1);
    layout->addLayout(buttons);

    connect(_applyButton, &QPushButton::clicked, this, &EntryPropertiesDialog::_apply);
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // One multi-argument arg: a "%2" inside the name is not replaced again.
    setWindowTitle(tr("Properties: %1 > %2").arg(item ? item->getShortName() : QString(), tr("General")));
}

EntryPropertiesDialog::~EntryPropertiesDialog() = default;

void EntryPropertiesDialog::_apply()
{
    if (_readOnly || !_item)
        return;
    using Setter = std::function<QsmClient::ValidationResult(const QString&)>;
    QsmClient::CatalogItem* item = _item;
    const struct
    {
        QLabel* label;
        QString text;
        Setter setter;
    } fields[] = {
        {_shortNameLabel, _shortName->text(), [item](const QString& t) { return item->validateShortName(t); }},
        {_longNameLabel, _longName->text(), [item](const QString& t) { return item->validateLongName(t); }},
        {_descriptionLabel, _description->toPlainText(),
         [item](const QString& t) { return item->validateDescription(t); }},
        {_tagsLabel, _tags->text(), [item](const QString& t) { return item->validateTagList(t); }},
    };
    bool rejected = false;
    for (const auto& field : fields) {
        const bool invalid = field.setter(field.text) == QsmClient::Invalid;
        field.label->setStyleSheet(invalid ? QStringLiteral("color: darkred;") : QString());
        rejected = rejected || invalid;
    }
    if (rejected)
        return;
    Q_EMIT entryValidated();
    accept();
}

} // namespace Qsv
