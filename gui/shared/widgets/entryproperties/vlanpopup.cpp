#include "gui/shared/widgets/entryproperties/vlanpopup.h"

#include "ui_vlanpopup.h"

#include <QComboBox>
#include <QHeaderView>

namespace Qsv {

namespace {

const QString vlanPopupNone = QStringLiteral("None");
const QString vlanPopupTagged = QStringLiteral("Tagged");
const QString vlanPopupUntagged = QStringLiteral("Untagged");

} // namespace

PortModel::PortModel(int ports, int vlanId, QObject* parent)
    : QAbstractTableModel(parent)
    , _vlanId(vlanId)
{
    for (int port = 0; port < ports; ++port)
        _ports.append({port, 0});
}

PortModel::~PortModel() = default;

void PortModel::init(const VlanLocalInformation& vlan)
{
    for (const PortLocalInformation& entry : vlan.ports) {
        // Rows are in port order; a port the switch does not have has no row.
        if (entry.port < 0 || entry.port >= _ports.size() || _ports.at(entry.port).port != entry.port)
            continue;
        _ports[entry.port].state = entry.tagged ? 1 : 2;
    }
    if (!_ports.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(_ports.size() - 1, 1));
}

void PortModel::addPort(const PortItem& item)
{
    beginInsertRows(QModelIndex(), _ports.size(), _ports.size());
    _ports.append(item);
    _portToRow.insert(item.port, _ports.size() - 1);
    endInsertRows();
}

void PortModel::removePort(int port)
{
    const auto found = _portToRow.constFind(port);
    if (found == _portToRow.constEnd())
        return;
    const int row = *found;
    _portToRow.remove(port);
    beginRemoveRows(QModelIndex(), row, row);
    _ports.removeAt(row);
    for (auto it = _portToRow.begin(); it != _portToRow.end(); ++it) {
        if (it.value() > row)
            --it.value();
    }
    endRemoveRows();
}

void PortModel::clear()
{
    beginResetModel();
    _ports.clear();
    _portToRow.clear();
    endResetModel();
}

int PortModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _ports.size(); }

int PortModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString PortModel::_stateText(int state)
{
    if (state == 2)
        return vlanPopupUntagged;
    if (state == 1)
        return vlanPopupTagged;
    return vlanPopupNone;
}

QVariant PortModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _ports.size())
        return {};
    const PortItem& item = _ports.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? QVariant(item.port) : QVariant(_stateText(item.state));
    case Qt::EditRole:
        return _stateText(item.state);
    case Qt::UserRole + 1:
        return item.port;
    default:
        return {};
    }
}

bool PortModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= _ports.size() || role != Qt::EditRole)
        return true;
    const QString text = value.toString();
    int& state = _ports[index.row()].state;
    if (text == vlanPopupNone) {
        if (_vlanId != 0)
            state = 0;
    } else if (text == vlanPopupUntagged) {
        state = 2;
    } else if (text == vlanPopupTagged) {
        state = 1;
    }
    return true;
}

QVariant PortModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == 0)
            return tr("Ports");
        if (section == 1)
            return tr("State");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void PortModel::cbChanged(int port, QComboBox* cb)
{
    if (!cb || port < 0 || port >= _ports.size())
        return;
    const QModelIndex cell = index(port, 1);
    setData(cell, cb->currentText(), Qt::EditRole);
    Q_EMIT dataChanged(cell, cell);
}

PortDelegate::PortDelegate(int vlanId, QObject* parent)
    : QStyledItemDelegate(parent)
    , _vlanId(vlanId)
{}

PortDelegate::~PortDelegate() = default;

QWidget* PortDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != 1)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    const int port = index.model() ? index.data(Qt::UserRole + 1).toInt() : 0;
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, port](int) { comboBoxChanged(port); });
    _comboBoxes.insert(port, box);
    if (_vlanId != 0)
        box->addItem(vlanPopupNone);
    box->addItem(vlanPopupUntagged);
    box->addItem(vlanPopupTagged);
    return box;
}

void PortDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const int found = box->findText(index.data(Qt::EditRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        box->setCurrentIndex(found);
    } else if (_vlanId == 0) {
        // A port of VLAN 0 with no state there: no entry is true, so none is shown.
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(-1);
    }
}

void PortDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, box->currentText(), Qt::EditRole);
    setEditorData(editor, index);
}

void PortDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        box->setMaximumSize(option.rect.width() - 4, option.rect.height() - 4);
        box->move(option.rect.left() + 2, option.rect.top() + 2);
    }
}

void PortDelegate::comboBoxChanged(int idx) const
{
    QComboBox* box = _comboBoxes.value(idx);
    if (!box)
        return;
    Q_EMIT cbChanged(idx, box);
}

VlanPopup::VlanPopup(const VlanLocalInformation& vlan, int ports, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_VlanPopup)
    , _id(vlan.id)
    , _name(vlan.name)
    , _description(vlan.description)
    , _vlan(vlan)
    , _portsNb(ports)
{
    _ui->setupUi(this);
    _ui->leID->setText(QString::number(_id));
    _ui->leName->setText(_name);
    _ui->lineEditDescription->setText(_description);
    _model = new PortModel(_portsNb, _id, this);
    _model->init(_vlan);
    _oldPorts = _model->getPortList();
    _delegate = new PortDelegate(_id, this);
    _ui->tableViewPorts->setItemDelegate(_delegate);
    _ui->tableViewPorts->setModel(_model);
    _ui->tableViewPorts->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex cell = _model->index(row, 1);
        if (cell.isValid())
            _ui->tableViewPorts->openPersistentEditor(cell);
    }
    // Only now: creating the editors above changes their selection, which must not
    // reach the model.
    connect(_delegate, &PortDelegate::cbChanged, _model, &PortModel::cbChanged);
}

VlanPopup::~VlanPopup()
{
    delete _model;
    delete _delegate;
    delete _ui;
}

QList<PortItem> VlanPopup::getNewPortList() const { return _model->getPortList(); }

void VlanPopup::on_buttonBox_accepted()
{
    _name = _ui->leName->text();
    _description = _ui->lineEditDescription->text();
    accept();
}

} // namespace Qsv
