/*
 * Shows one ticked row per topology of the given areas and hands back the UUIDs of the rows still
 * ticked on OK. Each row carries its entry's UUID, so the OK handler needs only the list widget;
 * the two buttons change ticks and nothing else.
 */
#include "gui/shared/widgets/topologysavealldialog/topologysavealldialog.h"

#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entry/topologyentry.h"

#include "ui_topologysavealldialog.h"

namespace Qsv {

TopologySaveAllDialog::TopologySaveAllDialog(const QHash<QUuid, TopologyViewArea*>& areas, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_TopologySaveAllDialog)
    , _topologyAreas(areas)
{
    _ui->setupUi(this);
    setWindowTitle(tr("Save Topology"));
    _ui->warningLabel->setWordWrap(true);
    _ui->warningLabel->setText(tr("One or more topologies are modified, select the ones you want to save"));
    // An area that is null or has no entry gets no row, so its topology is never returned. Hash
    // order is arbitrary, and the rows and the result follow it.
    for (auto it = _topologyAreas.cbegin(); it != _topologyAreas.cend(); ++it) {
        QsmClient::TopologyEntry* entry = it.value() ? it.value()->topologyEntry() : nullptr;
        if (!entry) {
            continue;
        }
        auto* item = new QListWidgetItem(entry->getShortName(), _ui->lwModifiedTopo);
        item->setData(Qt::UserRole, entry->getUUID());
        item->setCheckState(Qt::Checked);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
}

TopologySaveAllDialog::~TopologySaveAllDialog() { delete _ui; }

// No connect() call names this slot: setupUi links it by its name, so renaming it or the form's
// button breaks the link without a compile error.
void TopologySaveAllDialog::on_pbSelectAll_clicked()
{
    for (int row = 0; row < _ui->lwModifiedTopo->count(); ++row) {
        QListWidgetItem* item = _ui->lwModifiedTopo->item(row);
        if (item->flags() & Qt::ItemIsEnabled) {
            item->setCheckState(Qt::Checked);
        }
    }
}

void TopologySaveAllDialog::on_pbDeselectAll_clicked()
{
    for (int row = 0; row < _ui->lwModifiedTopo->count(); ++row) {
        _ui->lwModifiedTopo->item(row)->setCheckState(Qt::Unchecked);
    }
}

void TopologySaveAllDialog::on_buttonBox_accepted()
{
    // The form also connects accepted() to accept(): a second OK path must not list twice.
    _topologyUUIDToSave.clear();
    for (int row = 0; row < _ui->lwModifiedTopo->count(); ++row) {
        QListWidgetItem* item = _ui->lwModifiedTopo->item(row);
        // Qt::Unchecked is 0 and Qt::Checked is 2, so a non-zero state means ticked.
        if (item->data(Qt::CheckStateRole).toInt() != 0) {
            _topologyUUIDToSave.append(item->data(Qt::UserRole).toUuid());
        }
    }
    accept();
}

} // namespace Qsv
