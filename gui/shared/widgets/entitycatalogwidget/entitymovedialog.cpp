#include "gui/shared/widgets/entitycatalogwidget/entitymovedialog.h"

#include "ui_entitymovedialog.h"

#include "common/helpers/pathUtils.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/session/session.h"

#include <QHeaderView>

#include <algorithm>

namespace Qsv {

void fillCatalogFolderCombo(QComboBox* combo)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    if (!catalog) {
        return;
    }
    const QHash<qlonglong, QString> tree = catalog->getFolderTree();
    QVector<QPair<QString, qlonglong>> folders;
    folders.reserve(tree.size());
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        folders.append({it.value(), it.key()});
    }
    // Code-unit order, as QStringList::sort(Qt::CaseSensitive); equal paths by id so the
    // order does not depend on the hash.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        const int order = QString::compare(a.first, b.first, Qt::CaseSensitive);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    for (const auto& folder : qAsConst(folders)) {
        combo->addItem(folder.first, QVariant::fromValue<qlonglong>(folder.second));
    }
}

void fillCatalogStorageCombo(QComboBox* combo)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        return;
    }
    const QMap<QString, QString> storages = session->entityCatalogStorageMap();
    for (auto it = storages.cbegin(); it != storages.cend(); ++it) {
        combo->addItem(it.value(), it.key());
    }
}

EntityMoveDialog::EntityMoveDialog(const QMap<qint64, QsmClient::EntityEntry*>& entries, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_EntityMoveDialog)
{
    _ui->setupUi(this);
    QTableWidget* table = _ui->entitiesTableWidget;
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setRowCount(entries.size());
    int row = 0;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it, ++row) {
        auto* item = new QTableWidgetItem(it.value() ? it.value()->getShortName() : QString());
        item->setFlags(Qt::ItemIsSelectable);
        table->setItem(row, 0, item);
    }
    table->sortItems(0, Qt::AscendingOrder);

    fillCatalogStorageCombo(_ui->entityCatalogComboBox);
    fillCatalogFolderCombo(_ui->entityFolderCombobox);

    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntry* first = entries.isEmpty() ? nullptr : entries.first();
    if (first) {
        // Paths name their storage by key ("shared:/..."), older ones by the shown name:
        // the combo's data is the key either way.
        const QString key = session ? storageKeyOf(first->getPath(), session->entityCatalogStorageMap()) : QString();
        const int storageIndex = key.isEmpty() ? -1 : _ui->entityCatalogComboBox->findData(key);
        if (storageIndex >= 0) {
            _ui->entityCatalogComboBox->setCurrentIndex(storageIndex);
        }
        const int folderIndex = _ui->entityFolderCombobox->findData(
            QVariant::fromValue<qlonglong>(first->getParentID()));
        if (folderIndex >= 0) {
            _ui->entityFolderCombobox->setCurrentIndex(folderIndex);
        }
    }
}

EntityMoveDialog::~EntityMoveDialog() { delete _ui; }

QString EntityMoveDialog::destinationStorage() const { return _ui->entityCatalogComboBox->currentText(); }

qint64 EntityMoveDialog::folderId() const
{
    const QVariant id = _ui->entityFolderCombobox->currentData();
    return id.isValid() ? id.toLongLong() : -1;
}

QTableWidget* EntityMoveDialog::entitiesTable() const { return _ui->entitiesTableWidget; }

QComboBox* EntityMoveDialog::storageComboBox() const { return _ui->entityCatalogComboBox; }

QComboBox* EntityMoveDialog::folderComboBox() const { return _ui->entityFolderCombobox; }

} // namespace Qsv
