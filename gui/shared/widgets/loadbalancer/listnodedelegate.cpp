/*
 * Makes the editors for two columns of the load balancer list, a combo box for the node and a
 * check box for inclusion, and passes the user's changes to the dialog by entity id. createEditor
 * connects each editor to a ComboboxToNode, one per entity and shared by its two editors, whose
 * signals go to LoadBalancerDialog. Three hashes keyed by entity id hold the combo boxes, check
 * boxes and forwarders, and the destroyed signals of the editors clear their entries. changeEntity
 * uses those hashes to bring open editors in line with the model when the nodes an entity can use
 * change.
 */
#include "gui/shared/widgets/loadbalancer/listnodedelegate.h"

#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/loadbalancer/loadbalancermodel.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

namespace Qsv {

namespace {

// Null without a session, a monitor or a known node, so callers need a fallback for the name they
// show.
QsmClient::NodeInformation* delegateNodeInformation(const QString& name)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::PlatformMonitor* monitor = session ? session->platformMonitor() : nullptr;
    return monitor ? monitor->getNodeInformation(name) : nullptr;
}

} // namespace

// Ties one entity id to its editors' signals. Without a dialog nothing is connected, and the
// emitted changes reach nobody.
ComboboxToNode::ComboboxToNode(qint64 entityId, LoadBalancerDialog* dialog, QComboBox* combobox)
    : _entityId(entityId)
    , _combobox(combobox)
    , _comboboxAddress(combobox)
{
    if (dialog) {
        connect(this, &ComboboxToNode::comboboxChange, dialog, &LoadBalancerDialog::nodeChangeToComboboxSlot);
        connect(this, &ComboboxToNode::checkboxChange, dialog, &LoadBalancerDialog::nodeChangeToCheckSlot);
    }
}

// Turns a combo box index into the node value stored with it. Index -1, as after clear() or a
// failed search, has no data and is dropped, so the dialog hears of real entries alone.
void ComboboxToNode::comboboxChangeSlot(int index)
{
    if (!_combobox)
        return;
    const QVariant data = _combobox->itemData(index, Qt::UserRole);
    if (!data.isValid())
        return;
    const QString newNode = data.toString();
    if (newNode.isEmpty())
        return;
    // Choosing "not defined" greys the combo box; another value enables it again. Code that fills
    // a combo box meant to stay greyed must therefore block its signals or disable it afterwards.
    if (newNode == LoadBalancerNode::notDefined())
        _combobox->setEnabled(false);
    else if (!_combobox->isEnabled())
        _combobox->setEnabled(true);
    Q_EMIT comboboxChange(_entityId, newNode);
}

// A tick becomes Included and its removal Excluded; Fixed is a state read from the model and is
// not sent from here.
void ComboboxToNode::checkboxChangeSlot(bool checked)
{
    Q_EMIT checkboxChange(_entityId, checked ? EntityLocalInformation::Included : EntityLocalInformation::Excluded);
}

ListNodeDelegate::ListNodeDelegate(int comboboxColumn, int checkBoxColumn, QObject* parent)
    : QStyledItemDelegate(parent)
    , _comboboxColumn(comboboxColumn)
    , _checkBoxColumn(checkBoxColumn)
{}

ListNodeDelegate::~ListNodeDelegate() { clear(); }

void ListNodeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
}

// Returns the entity's forwarder, creating it on first use. An existing one keeps the combo box it
// was built with, so the combo box editor has to be created before the check box, which passes
// null: a forwarder without a combo box ignores combo box changes.
ComboboxToNode* ListNodeDelegate::_forwarderFor(qint64 entityId, QComboBox* combobox) const
{
    ComboboxToNode* forwarder = _comboboxToNodeHash.value(entityId);
    if (!forwarder) {
        // The cast gives null when the delegate's parent is not the dialog. The forwarder has no
        // QObject parent: the hash owns it, and clear() or _comboboxDestroyedSlot deletes it.
        forwarder = new ComboboxToNode(entityId, qobject_cast<LoadBalancerDialog*>(parent()), combobox);
        _comboboxToNodeHash.insert(entityId, forwarder);
    }
    return forwarder;
}

QWidget* ListNodeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    if (index.column() == _comboboxColumn) {
        auto* combobox = new QComboBox(parent);
        const bool defined = index.data(LoadBalancerModel::DefinedRole).toBool();
        const QString node = index.data(LoadBalancerModel::NodeRole).toString();
        if (defined) {
            // The node it is defined on, shown (greyed) rather than a blank.
            const QsmClient::NodeInformation* information = delegateNodeInformation(node);
            // The label is the short name when the monitor knows the node; the value behind it is
            // the full name in either case.
            combobox->addItem(information ? information->getShortName() : node, node);
            combobox->setCurrentIndex(0);
            combobox->setEnabled(false);
        } else {
            combobox->addItem(tr("Not defined"), LoadBalancerNode::notDefined());
            combobox->addItem(tr("Auto"), LoadBalancerNode::automatic());
            const QStringList nodes = index.data(LoadBalancerModel::NodeListRole).toStringList();
            // With no node to choose from, the combo box stays on "Not defined", index 0, and
            // greyed.
            if (nodes.isEmpty()) {
                combobox->setCurrentIndex(0);
                combobox->setEnabled(false);
            } else {
                for (const QString& name : nodes) {
                    const QsmClient::NodeInformation* information = delegateNodeInformation(name);
                    combobox->addItem(information ? information->getShortName() : name, name);
                }
                // Index 1 is "Auto"; the nodes follow from index 2, so two nodes take 2 and 3.
                combobox->setCurrentIndex(1);
            }
        }
        const qint64 entityId = index.data(LoadBalancerModel::EntityIdRole).toLongLong();
        ComboboxToNode* forwarder = _forwarderFor(entityId, combobox);
        // Connected after the filling, so that the index changes made above are not sent to the
        // dialog as choices.
        connect(combobox, QOverload<int>::of(&QComboBox::currentIndexChanged), forwarder,
                &ComboboxToNode::comboboxChangeSlot);
        connect(combobox, &QObject::destroyed, this, &ListNodeDelegate::_comboboxDestroyedSlot);
        _comboboxHash.insert(entityId, combobox);
        return combobox;
    }
    if (index.column() == _checkBoxColumn) {
        auto* checkBox = new QCheckBox(parent);
        const int state = index.data(LoadBalancerModel::StateRole).toInt();
        // A fixed entity gets a greyed box without a tick, since Fixed is not Included.
        if (state == EntityLocalInformation::Fixed)
            checkBox->setEnabled(false);
        checkBox->setChecked(state == EntityLocalInformation::Included);
        const qint64 entityId = index.data(LoadBalancerModel::EntityIdRole).toLongLong();
        ComboboxToNode* forwarder = _forwarderFor(entityId, nullptr);
        // Connected after setChecked for the same reason: the initial state is not a choice by the
        // user.
        connect(checkBox, &QCheckBox::toggled, forwarder, &ComboboxToNode::checkboxChangeSlot);
        connect(checkBox, &QObject::destroyed, this, &ListNodeDelegate::_checkBoxDestroyedSlot);
        _checkBoxHash.insert(entityId, checkBox);
        return checkBox;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

// Loads the model's value into an open editor. The forwarder is connected by now, so a value that
// differs from the one shown also goes out to the dialog.
void ListNodeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (index.column() == _comboboxColumn) {
        if (auto* combobox = qobject_cast<QComboBox*>(editor)) {
            // The choice's own value, never its translated text.
            QString node = index.data(LoadBalancerModel::NodeRole).toString();
            // An empty node in the model is shown as the "not defined" entry. A node missing from
            // the entries gives -1, which leaves the combo box blank.
            if (node.isEmpty())
                node = LoadBalancerNode::notDefined();
            combobox->setCurrentIndex(combobox->findData(node, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
            return;
        }
    }
    if (index.column() == _checkBoxColumn) {
        if (auto* checkBox = qobject_cast<QCheckBox*>(editor)) {
            checkBox->setChecked(index.data(LoadBalancerModel::StateRole).toInt() == EntityLocalInformation::Included);
            return;
        }
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Writes back the stored node value or the inclusion state, not the label. With no current entry,
// the node written is an empty string.
void ListNodeDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (index.column() == _comboboxColumn) {
        if (auto* combobox = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combobox->currentData(Qt::UserRole).toString(), Qt::EditRole);
            return;
        }
    }
    if (index.column() == _checkBoxColumn) {
        if (auto* checkBox = qobject_cast<QCheckBox*>(editor)) {
            model->setData(index,
                           checkBox->isChecked() ? EntityLocalInformation::Included : EntityLocalInformation::Excluded,
                           Qt::EditRole);
            return;
        }
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void ListNodeDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    if (qobject_cast<QComboBox*>(editor)) {
        // Leaves a margin inside the cell: one of 100 by 30 pixels gives a combo box of 98 by 26.
        editor->setGeometry(option.rect.adjusted(1, 2, -1, -2));
    } else if (qobject_cast<QCheckBox*>(editor)) {
        // Keeps the check box at its natural size and centres it, where the base class would
        // stretch it over the cell.
        QRect rect(QPoint(0, 0), editor->sizeHint());
        rect.moveCenter(option.rect.center());
        editor->setGeometry(rect);
    }
}

// Brings the open editors of one entity in line with the model. Both must exist, otherwise nothing
// changes; `index` must give the node list and the defined flag, while the node is read from the
// combo box column of the same row.
void ListNodeDelegate::changeEntity(qint64 entityId, const QModelIndex& index)
{
    QComboBox* combobox = _comboboxHash.value(entityId);
    QCheckBox* checkBox = _checkBoxHash.value(entityId);
    if (!combobox || !checkBox)
        return;
    const QStringList nodes = index.data(LoadBalancerModel::NodeListRole).toStringList();
    if (index.data(LoadBalancerModel::DefinedRole).toBool()) {
        combobox->setEnabled(false);
        checkBox->setEnabled(false);
        // Unticking a ticked box emits toggled, so the dialog receives Excluded; the blocker below
        // covers the combo box alone.
        checkBox->setChecked(false);
        // Only the node it is defined on, shown; no choice goes to the dialog.
        const QString node = index.sibling(index.row(), _comboboxColumn).data(LoadBalancerModel::NodeRole).toString();
        // Adding the first entry to an empty combo box makes it current. Unblocked, that would run
        // comboboxChangeSlot, which would send the node to the dialog and enable the combo box
        // again.
        const QSignalBlocker quiet(combobox);
        combobox->clear();
        const QsmClient::NodeInformation* information = delegateNodeInformation(node);
        combobox->addItem(information ? information->getShortName() : node, node);
        combobox->setCurrentIndex(0);
        return;
    }
    // Adds the nodes not yet offered, compared by full name. One that the monitor does not know is
    // left out, unlike in createEditor, which shows its raw name.
    for (const QString& name : nodes) {
        if (combobox->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) != -1)
            continue;
        if (const QsmClient::NodeInformation* information = delegateNodeInformation(name)) {
            combobox->addItem(information->getShortName(), name);
            if (!checkBox->isEnabled())
                checkBox->setEnabled(true);
        }
    }
    // Goes backwards because removeItem shifts the entries after it. With "Not defined", "Auto",
    // n1, n2 and a list holding just n2, index 3 is kept, index 2 is removed, and the choice goes
    // to "Auto" at index 1.
    for (int i = combobox->count() - 1; i >= 0; --i) {
        const QString data = combobox->itemData(i, Qt::UserRole).toString();
        if (!LoadBalancerNode::isNode(data) || nodes.contains(data))
            continue;
        combobox->removeItem(i);
        if (nodes.isEmpty()) {
            // Done after each removal: taking out the current entry moves the index, and
            // comboboxChangeSlot may then have enabled the combo box again.
            combobox->setEnabled(false);
            checkBox->setEnabled(false);
            checkBox->setChecked(false);
        } else {
            combobox->setCurrentIndex(combobox->findData(LoadBalancerNode::automatic()));
        }
    }
}

// Deletes the forwarders, which also ends their connections. The editors belong to their Qt
// parents and stay, but their changes no longer reach the dialog.
void ListNodeDelegate::clear()
{
    qDeleteAll(_comboboxToNodeHash);
    _comboboxToNodeHash.clear();
}

// Runs while the combo box is being destroyed, when its QComboBox part is already gone: the
// pointer may be compared but not used. The signal carries no entity id, hence the search by
// value.
void ListNodeDelegate::_comboboxDestroyedSlot(QObject* comboBox)
{
    for (auto it = _comboboxHash.begin(); it != _comboboxHash.end(); ++it) {
        if (it.value() == comboBox) {
            // erase() invalidates the iterator, so the loop has to stop here.
            _comboboxHash.erase(it);
            break;
        }
    }
    // The forwarder lives as long as its combo box: none is left behind with live connections.
    for (auto it = _comboboxToNodeHash.begin(); it != _comboboxToNodeHash.end(); ++it) {
        if (it.value()->serves(comboBox)) {
            // The check box of the same entity shares this forwarder, so its changes stop reaching
            // the dialog too.
            delete it.value();
            _comboboxToNodeHash.erase(it);
            break;
        }
    }
}

// Removes the check box entry alone; the forwarder stays, because the entity's combo box may still
// need it.
void ListNodeDelegate::_checkBoxDestroyedSlot(QObject* checkBox)
{
    for (auto it = _checkBoxHash.begin(); it != _checkBoxHash.end(); ++it) {
        if (it.value() == checkBox) {
            _checkBoxHash.erase(it);
            return;
        }
    }
}

} // namespace Qsv
