/*
 * Edits the window size option, the interface language and the password generator's settings.
 * Loading fills the widgets, and from then on a change to the characters or the length runs
 * validate(), which tidies the text, marks wrong fields and returns the verdict the dialog asks
 * for on OK. Saving reads the widgets, not the members, which hold only the values last loaded or
 * reset.
 */
#include "gui/shared/widgets/settings/globalsettingswidget.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/spinrefusals.h"

#include "ui_globalsettingswidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace Qsv {

GlobalSettingsWidget::GlobalSettingsWidget(QWidget* parent)
    : ApplicationSettingsInterfacePage(parent)
    , ui(new Ui_GlobalSettingsWidget)
{
    ui->setupUi(this);
    ui->languageComboBox->addItem(QStringLiteral("default"));
    ui->languageComboBox->addItem(QStringLiteral("en"));
    // The part of the file name between prefix and suffix becomes the item: "corvanel_de.qm" is
    // listed as "de". The loop works on a copy of each name because remove() changes the string in
    // place.
    const QStringList files = QDir(translationDirectory())
                                  .entryList({QStringLiteral("corvanel_*.qm")}, QDir::NoFilter,
                                             QDir::Name | QDir::IgnoreCase);
    for (QString name : files)
        ui->languageComboBox->addItem(name.remove(QStringLiteral(".qm")).remove(QStringLiteral("corvanel_")));
    // validate() serves as a slot here and its result is dropped; what counts while typing is the
    // marking and the clean-up it does.
    connect(ui->pwdCharactersLineEdit, &QLineEdit::textChanged, this, &GlobalSettingsWidget::validate);
    connect(ui->pwdLengthSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &GlobalSettingsWidget::validate);
    watchSpinRefusals(this, {ui->pwdLengthSpinBox});
}

GlobalSettingsWidget::~GlobalSettingsWidget() { delete ui; }

QString GlobalSettingsWidget::translationDirectory()
{
    // A "translations" directory beside the executable wins over the system one, even if it holds
    // no matching file.
    const QString local = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    return QDir(local).exists() ? local : QStringLiteral("/usr/share/quellin/translations");
}

QToolButton* GlobalSettingsWidget::button() { return _generateButton(tr("Main"), Resources::getIcon(ICON_SETTINGS)); }

void GlobalSettingsWidget::load(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("mainWindowSettings"));
    ui->windowsSizeCheckBox->setChecked(settings.value(QStringLiteral("mainWindowSizeIsSaved"), true).toBool());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("password"));
    // Missing keys fall back to the generator's own defaults, so a first start shows a valid page.
    _allowedCharacters = settings.value(QStringLiteral("allowedCharacters"), Utility::passwordAlphabet()).toString();
    _passwordLength = settings.value(QStringLiteral("length"), Utility::PasswordLength).toInt();
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Strovex"));
    const QString language = settings.value(QStringLiteral("Lang"), QString()).toString();
    settings.endGroup();
    ui->pwdCharactersLineEdit->setText(_allowedCharacters);
    // Shown from its start, not scrolled to the end as setText leaves it.
    ui->pwdCharactersLineEdit->setCursorPosition(0);
    ui->pwdLengthSpinBox->setValue(_passwordLength);
    // No language stored (or one no longer installed) is the default, never a blank.
    const int found = ui->languageComboBox->findData(language, Qt::DisplayRole,
                                                     Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->languageComboBox->setCurrentIndex(found >= 0 ? found : 0);
    // Setting a widget to the value it already has emits no signal, so the marks are brought up to
    // date here in any case.
    validate();
}

// Checks both password fields and marks each one before returning, so two mistakes show at the
// same time. It may also rewrite the character field.
bool GlobalSettingsWidget::validate()
{
    const QString text = ui->pwdCharactersLineEdit->text();
    QString collapsed;
    collapsed.reserve(text.size());
    for (const QChar c : text) {
        // Drops a character equal to the one just before it: "aabbca" becomes "abca". Repeats
        // further apart stay, which is why the check below counts distinct characters and not the
        // length.
        if (collapsed.isEmpty() || collapsed.back() != c)
            collapsed += c;
    }
    if (collapsed != text) {
        // Without the block, setText would emit textChanged and enter this method again. The
        // earlier blocking state is put back, not simply switched off.
        const bool blocked = ui->pwdCharactersLineEdit->blockSignals(true);
        ui->pwdCharactersLineEdit->setText(collapsed);
        ui->pwdCharactersLineEdit->blockSignals(blocked);
    }

    // The generator uses these values only above its floors: the page says so at once.
    const bool charactersValid = Utility::distinctCount(collapsed) >= Utility::MinimumPasswordAlphabet;
    const QString charactersWhy = charactersValid
        ? QString()
        : tr("Not enough characters to generate passwords: at least %1 different ones are needed")
              .arg(Utility::MinimumPasswordAlphabet);
    // An empty style sheet and tool tip clear the marks of an earlier refusal, so both branches
    // must set them.
    ui->pwdCharactersLineEdit->setStyleSheet(charactersValid ? QString() : QStringLiteral("color:darkred;"));
    ui->pwdCharactersLabel->setStyleSheet(charactersValid ? QString() : QStringLiteral("color:#FF2020;"));
    ui->pwdCharactersLineEdit->setToolTip(charactersWhy);
    ui->pwdCharactersLabel->setToolTip(charactersWhy);

    const bool lengthValid = ui->pwdLengthSpinBox->value() >= Utility::MinimumPasswordLength;
    const QString lengthWhy = lengthValid
        ? QString()
        : tr("Passwords need at least %1 characters").arg(Utility::MinimumPasswordLength);
    ui->pwdLengthSpinBox->setStyleSheet(lengthValid ? QString() : QStringLiteral("color:darkred;"));
    ui->pwdLengthLabel->setStyleSheet(lengthValid ? QString() : QStringLiteral("color:#FF2020;"));
    ui->pwdLengthSpinBox->setToolTip(lengthWhy);
    ui->pwdLengthLabel->setToolTip(lengthWhy);
    return charactersValid && lengthValid;
}

void GlobalSettingsWidget::save(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("mainWindowSettings"));
    settings.setValue(QStringLiteral("mainWindowSizeIsSaved"), ui->windowsSizeCheckBox->isChecked());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("password"));
    settings.setValue(QStringLiteral("allowedCharacters"), ui->pwdCharactersLineEdit->text());
    settings.setValue(QStringLiteral("length"), ui->pwdLengthSpinBox->value());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Strovex"));
    const QString language = ui->languageComboBox->currentText();
    // "default" is an entry of the list, not a language, so it is stored as a missing key; load()
    // then finds no match and selects the first item.
    if (language == QLatin1String("default"))
        settings.remove(QStringLiteral("Lang"));
    else
        settings.setValue(QStringLiteral("Lang"), language);
    settings.endGroup();
}

void GlobalSettingsWidget::on_pwdCharactersDefaultButton_clicked()
{
    // Changes the page only; nothing is stored until save(). If the text differs, textChanged runs
    // validate() and clears the mark on the characters.
    _allowedCharacters = Utility::passwordAlphabet();
    ui->pwdCharactersLineEdit->setText(_allowedCharacters);
    ui->pwdCharactersLineEdit->setCursorPosition(0);
}

} // namespace Qsv
