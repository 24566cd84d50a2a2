#include "gui/shared/widgets/entitycatalogwidget/entityclonedialog.h"

#include "ui_entityclonedialog.h"

#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/entitycatalogwidget/entitymovedialog.h"

#include "common/helpers/cloneutils.h"
#include "common/slice/entries/machineentry.h"
#include "libqsmclient/entry/entityentry.h"

#include <QSettings>
#include <QTableWidgetItem>

namespace Qsv {

EntityCloneDialog::EntityCloneDialog(const QMap<qint64, QsmClient::EntityEntry*>& entries, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_EntityCloneDialog)
{
    _ui->setupUi(this);
    QMap<qint64, QsmClient::Entry*> sources;
    bool linkable = false;
    bool someMacMayChange = false;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        sources.insert(it.key(), it.value());
        const std::shared_ptr<Qsm::EntityEntry> slice = it.value() ? it.value()->entityEntry() : nullptr;
        if (!slice) {
            continue;
        }
        if (auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(slice)) {
            for (const Qsm::Netcard& card : machine->netcards) {
                if (!card.immutable) {
                    someMacMayChange = true;
                    break;
                }
            }
        }
        linkable |= Qsm::canHandleLinkedClone(slice);
    }

    _ui->cloneTypeGroup->setVisible(linkable);
    if (linkable) {
        QSettings settings;
        settings.beginGroup(QStringLiteral("Entity"));
        const int preferred = settings.value(QStringLiteral("DefaultCloneType"), 0).toInt();
        settings.endGroup();
        if (preferred == 1) {
            _ui->linkedCloneRadioButton->setChecked(true);
        }
    }
    _ui->keepMacAddressesCheckBox->setEnabled(someMacMayChange);
    if (!someMacMayChange) {
        _ui->keepMacAddressesCheckBox->setChecked(true);
    }
    _ui->keepMacAddressesLabel->setVisible(!someMacMayChange);

    CloneTableWidget* table = _ui->cloneTable;
    table->init(sources);
    const QString suffix = QStringLiteral(" cloned");
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* current = table->item(row, 0);
        QTableWidgetItem* clone = table->item(row, 1);
        if (current && clone && !current->text().endsWith(suffix)) {
            clone->setData(Qt::DisplayRole, current->text() + suffix);
        }
    }

    _ui->destinationFolderComboBox->addItem(tr("Same as origin folder"));
    fillCatalogFolderCombo(_ui->destinationFolderComboBox);
    fillCatalogStorageCombo(_ui->entityCatalogComboBox);
}

EntityCloneDialog::~EntityCloneDialog() { delete _ui; }

bool EntityCloneDialog::isLinkedCloneChecked() const { return _ui->linkedCloneRadioButton->isChecked(); }

bool EntityCloneDialog::isKeepMacAddressesChecked() const { return _ui->keepMacAddressesCheckBox->isChecked(); }

QMultiMap<qint64, std::shared_ptr<Qsm::EntityEntry>> EntityCloneDialog::getNewEntries() const
{
    QMultiMap<qint64, std::shared_ptr<Qsm::EntityEntry>> result;
    // The item's folder id, not its path: sibling folders may share a name.
    const QVariant folder = _ui->destinationFolderComboBox->currentData();
    const qint64 folderId = folder.isValid() ? folder.toLongLong() : -1;
    const QString storage = _ui->entityCatalogComboBox->currentText();
    CloneTableWidget* table = _ui->cloneTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* clone = table->item(row, 1);
        if (!clone) {
            continue;
        }
        auto entry = std::make_shared<Qsm::EntityEntry>();
        entry->shortName = clone->text();
        entry->parentID = folderId;
        entry->path = storage;
        result.insert(clone->data(Qt::UserRole).toLongLong(), entry);
    }
    return result;
}

CloneTableWidget* EntityCloneDialog::cloneTable() const { return _ui->cloneTable; }
QGroupBox* EntityCloneDialog::cloneTypeGroup() const { return _ui->cloneTypeGroup; }
QRadioButton* EntityCloneDialog::linkedCloneButton() const { return _ui->linkedCloneRadioButton; }
QCheckBox* EntityCloneDialog::keepMacAddressesCheckBox() const { return _ui->keepMacAddressesCheckBox; }
QLabel* EntityCloneDialog::keepMacAddressesLabel() const { return _ui->keepMacAddressesLabel; }
QComboBox* EntityCloneDialog::folderComboBox() const { return _ui->destinationFolderComboBox; }
QComboBox* EntityCloneDialog::storageComboBox() const { return _ui->entityCatalogComboBox; }

} // namespace Qsv
