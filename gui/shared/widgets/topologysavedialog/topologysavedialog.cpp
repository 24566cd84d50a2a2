/*
 * Edits the short name and storage path of one topology entry. The constructor shows the entry's
 * current values; on OK both fields go through the entry's validate methods, whose results are
 * folded into two flags, and the dialog accepts only when neither was refused.
 */
#include "gui/shared/widgets/topologysavedialog/topologysavedialog.h"

#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"

#include "ui_topologysavedialog.h"

namespace Qsv {

TopologySaveDialog::TopologySaveDialog(QsmClient::TopologyEntry* entry, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_TopologySaveDialog)
    , _entry(entry)
{
    _ui->setupUi(this);
    if (_entry) {
        _ui->saveAsLineEdit->setText(_entry->getShortName());
        _displayPath(_entry->getPath());
    }
}

TopologySaveDialog::~TopologySaveDialog() { delete _ui; }

// Fills the combo with one item per storage: the map's value is the label, and the item data is
// that value plus ":/", so a storage "Main" carries "Main:/". The entry's path may match either
// the map's key or this form; a match selects the row just added and locks the combo.
void TopologySaveDialog::_displayPath(const QString& path)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        return;
    }
    _ui->pathComboBox->clear();
    const QMap<QString, QString> storages = session->topologyCatalogStorageMap();
    for (auto it = storages.cbegin(); it != storages.cend(); ++it) {
        const QString storagePath = it.value() + QStringLiteral(":/");
        _ui->pathComboBox->addItem(it.value(), storagePath);
        // The path this dialog writes is also recognised, so a second save-as of the
        // same entry keeps its storage.
        if (it.key() == path || storagePath == path) {
            _ui->pathComboBox->setCurrentIndex(_ui->pathComboBox->count() - 1);
            _ui->pathComboBox->setEnabled(false);
        }
    }
    // A single storage leaves nothing to choose. A disabled combo still has its current data,
    // which _validatePath reads.
    if (_ui->pathComboBox->count() == 1) {
        _ui->pathComboBox->setEnabled(false);
    }
}

// Flags are only ever raised, so the order of calls does not matter: Changed followed by Invalid
// leaves both true, and a later Unchanged clears neither.
void TopologySaveDialog::computeValidationState(QsmClient::ValidationResult result, bool& isModified, bool& isInvalid)
{
    switch (result) {
    case QsmClient::Unchanged:
        break;
    case QsmClient::Changed:
        isModified = true;
        break;
    case QsmClient::Invalid:
        isModified = true;
        isInvalid = true;
        break;
    }
}

// Needs a non-null _entry, which on_buttonBox_accepted checks first. Style and message are set on
// each call, so a name that passes after a refusal clears the red label and hides the text.
QsmClient::ValidationResult TopologySaveDialog::_validateShortName()
{
    const QsmClient::ValidationResult result = _entry->validateShortName(_ui->saveAsLineEdit->text());
    const bool refused = result == QsmClient::Invalid;
    _ui->saveAsLabel->setStyleSheet(refused ? QStringLiteral("QLabel{color:red;}") : QString());
    // The colour alone does not say why nor what to do.
    _ui->refusedLabel->setText(tr("The topology needs a name: type one, then save."));
    _ui->refusedLabel->setVisible(refused);
    return result;
}

QsmClient::ValidationResult TopologySaveDialog::_validatePath()
{
    return _entry->validatePath(_ui->pathComboBox->currentData(Qt::UserRole).toString());
}

void TopologySaveDialog::on_buttonBox_accepted()
{
    if (!_entry) {
        reject();
        return;
    }
    bool isModified = false;
    bool isInvalid = false;
    computeValidationState(_validateShortName(), isModified, isInvalid);
    computeValidationState(_validatePath(), isModified, isInvalid);
    if (!isInvalid) {
        accept();
    }
}

} // namespace Qsv
