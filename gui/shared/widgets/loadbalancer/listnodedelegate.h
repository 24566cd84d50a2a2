#pragma once
// The load balancer table's editors: a node combo box per row ("Not defined", "Auto",
// then the entity's nodes) and an inclusion check box, and a forwarder per row that
// reports their changes to the dialog with the entity id. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>

class QCheckBox;
class QComboBox;

namespace Qsv {

class LoadBalancerDialog;

class CORVANELGUI_EXPORT ComboboxToNode : public QObject
{
    Q_OBJECT

public:
    // `dialog` may be null (nothing hears the changes but direct listeners).
    ComboboxToNode(qint64 entityId, LoadBalancerDialog* dialog, QComboBox* combobox);

    qint64 entityId() const { return _entityId; }
    QComboBox* combobox() const { return _combobox; }
    // By address: also while the combo box is being destroyed.
    bool serves(const QObject* combobox) const { return combobox && combobox == _comboboxAddress; }

Q_SIGNALS:
    void comboboxChange(qlonglong entityId, QString newNodeName);
    void checkboxChange(qlonglong entityId, int state);

public Q_SLOTS:
    void comboboxChangeSlot(int index);
    void checkboxChangeSlot(bool checked);

private:
    qint64 _entityId;
    QPointer<QComboBox> _combobox;
    const QObject* _comboboxAddress;
};

class CORVANELGUI_EXPORT ListNodeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ListNodeDelegate(int comboboxColumn, int checkBoxColumn, QObject* parent);
    ~ListNodeDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    void changeEntity(qint64 entityId, const QModelIndex& index);
    void clear();

    // The forwarder of an entity; null when none.
    ComboboxToNode* forwarder(qint64 entityId) const { return _comboboxToNodeHash.value(entityId); }
    int forwarderCount() const { return _comboboxToNodeHash.size(); }

private Q_SLOTS:
    void _comboboxDestroyedSlot(QObject* comboBox);
    void _checkBoxDestroyedSlot(QObject* checkBox);

private:
    ComboboxToNode* _forwarderFor(qint64 entityId, QComboBox* combobox) const;

    int _comboboxColumn;
    int _checkBoxColumn;
    // Editors are made in const overrides; the tables are the delegate's bookkeeping.
    mutable QHash<qint64, ComboboxToNode*> _comboboxToNodeHash;
    mutable QHash<qint64, QComboBox*> _comboboxHash;
    mutable QHash<qint64, QCheckBox*> _checkBoxHash;
};

} // namespace Qsv
