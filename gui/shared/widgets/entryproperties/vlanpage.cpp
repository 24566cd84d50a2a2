#include "gui/shared/widgets/entryproperties/vlanpage.h"

#include "gui/shared/widgets/entryproperties/newvlanform.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"
#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/switchentry.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

namespace Qsv {

VlanPage::VlanPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(entry);
    _model = new VlanModel(sw ? sw->getVlan() : QMap<int, Qsm::Vlan>(), this);
    _model->setPortsNb(sw ? sw->getPorts() : 0);
    _addButton = new QPushButton(tr("Add a new VLAN"), this);
    _addButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    _addButton->setEnabled(_editable());
    _table = new QTableView(this);
    _table->setModel(_model);
    _table->setIconSize(QSize(16, 16));
    _table->setItemDelegate(new DelegateVlan(_table->iconSize(), this));
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setShowGrid(false);
    _table->horizontalHeader()->setMinimumSectionSize(20);
    _table->horizontalHeader()->setHighlightSections(false);
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setStretchLastSection(false);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    _table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    _table->horizontalHeader()->resizeSection(2, 32);
    _table->horizontalHeader()->resizeSection(3, 32);
    _table->viewport()->setAttribute(Qt::WA_Hover);
    _layout->addRow(_addButton);
    _layout->addRow(_table);
    connect(_addButton, &QPushButton::clicked, this, &VlanPage::_addVlanSlot);
    connect(_table, &QTableView::doubleClicked, this, &VlanPage::_doubleClickedTableSlot);
    connect(_table, &QTableView::clicked, this, &VlanPage::_clickedTableSlot);
    // A port list wraps at its column's width; each row is as high as its list. The header
    // follows the column's width and added rows; a changed list is refitted here.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                    _fitRows(topLeft.row(), bottomRight.row());
            });
    connect(
        this, &Page::validated, this,
        [this, sw] {
            if (sw)
                _fold(sw->validateVlan(_model->getVlanMap()), nullptr);
        },
        Qt::DirectConnection);
}

VlanPage::~VlanPage() = default;

void VlanPage::_fitRows(int first, int last)
{
    if (last - first + 1 == _model->rowCount()) {
        _table->resizeRowsToContents();
        return;
    }
    for (int row = first; row <= last; ++row)
        _table->resizeRowToContents(row);
}

void VlanPage::_addVlanSlot()
{
    if (!_editable())
        return;
    auto* form = new NewVlanForm(_model->getIDs(), this);
    if (form->exec() == QDialog::Accepted) {
        VlanLocalInformation vlan;
        vlan.id = form->getID();
        vlan.name = form->getName();
        vlan.description = form->getDescription();
        _model->addVlan(vlan);
    }
    delete form;
}

void VlanPage::_doubleClickedTableSlot(const QModelIndex& index)
{
    if (!index.isValid() || index.column() == 3)
        return;
    _clickedTableSlot(_model->index(index.row(), 2));
}

void VlanPage::_clickedTableSlot(const QModelIndex& index)
{
    if (!index.isValid() || !_editable())
        return;
    const int id = index.data(VlanModel::VlanIdRole).toInt();
    if (index.column() == 3) {
        if (id == 0)
            return;
        const auto answer = QMessageBox::warning(this, tr("Confirmation required"),
                                                 tr("Are you sure you want to delete this VLAN ?"),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes)
            _model->removeVlan(id);
    } else if (index.column() == 2) {
        const QPersistentModelIndex cell(index);
        auto* popup = new VlanPopup(_model->getVlan(id), _model->portsNb(), this);
        if (popup->exec() == QDialog::Accepted && cell.isValid()) {
            _model->setData(cell, popup->getName(), VlanModel::NameRole);
            _model->setData(cell, popup->getDescription(), VlanModel::DescriptionRole);
            _model->updatePorts(popup->getOldPortList(), popup->getNewPortList(),
                                cell.data(VlanModel::VlanIdRole).toInt());
        }
        delete popup;
    }
}

} // namespace Qsv
