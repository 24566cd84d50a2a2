#pragma once
// The "Vlan Properties" dialog: the name, description and per-port membership (none,
// tagged, untagged) of one VLAN. It changes no table: the VLAN page reads the texts and
// the port lists as they opened and as accepted. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QStyledItemDelegate>

class QComboBox;
class Ui_VlanPopup;

namespace Qsv {

// One row per switch port: the port number and its state in the edited VLAN, shown as
// "None", "Tagged" or "Untagged". VLAN 0 never takes "None".
class CORVANELGUI_EXPORT PortModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    PortModel(int ports, int vlanId, QObject* parent);
    ~PortModel() override;

    // Loads the record's states; entries for ports the model has no row of are ignored.
    void init(const VlanLocalInformation& vlan);
    QList<PortItem> getPortList() const { return _ports; }
    void addPort(const PortItem& item);
    void removePort(int port);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public Q_SLOTS:
    void cbChanged(int port, QComboBox* cb);

private:
    static QString _stateText(int state);

    QList<PortItem> _ports;
    QHash<int, int> _portToRow;
    int _vlanId;
};

// A state combo box in every row's state cell.
class CORVANELGUI_EXPORT PortDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PortDelegate(int vlanId, QObject* parent);
    ~PortDelegate() override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

Q_SIGNALS:
    void cbChanged(int id, QComboBox* cb) const;

public Q_SLOTS:
    // Ports without a combo box are ignored.
    void comboBoxChanged(int idx) const;

private:
    mutable QHash<int, QComboBox*> _comboBoxes;
    int _vlanId;
};

class CORVANELGUI_EXPORT VlanPopup : public QDialog
{
    Q_OBJECT

public:
    VlanPopup(const VlanLocalInformation& vlan, int ports, QWidget* parent);
    ~VlanPopup() override;

    QString getName() const { return _name; }
    QString getDescription() const { return _description; }
    QList<PortItem> getOldPortList() const { return _oldPorts; }
    QList<PortItem> getNewPortList() const;

    PortModel* portModel() const { return _model; }

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    Ui_VlanPopup* _ui;
    int _id;
    QString _name;
    QString _description;
    QList<PortItem> _oldPorts;
    VlanLocalInformation _vlan;
    int _portsNb;
    PortModel* _model;
    PortDelegate* _delegate;
};

} // namespace Qsv
