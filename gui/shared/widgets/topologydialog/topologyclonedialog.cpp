/*
 * Asks how a topology is to be cloned: clone type, MAC addresses, and either a number of copies or
 * one copy per member of a user group. The clone table holds the names, and the getters read the
 * widgets directly. The group check box drives the mode: its slots fill the group list, switch the
 * table and make its rows again, so their order matters. Choosing a group looks up its members
 * through the user manager, which is null without a session; group cloning then offers no names.
 */
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "ui_topologyclonedialog.h"

#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/common/elidingwidgets.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "strovex/slice/acltarget.h"

#include <QDebug>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTableWidgetItem>

namespace Qsv {

TopologyCloneDialog::TopologyCloneDialog(QsmClient::TopologyEntry* entry, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_TopologyCloneDialog)
    , _topologyEntry(entry)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    _userManager = session ? session->userManager() : nullptr;
    _ui->setupUi(this);
    // Names of any length: the box does not grow with the longest.
    ElidingComboBox::fitNames(_ui->boxGroupList);

    // No entry counts as no mutable card. The box is then disabled but checked, so
    // getEntityCloneFlags still returns KeepMacAddresses.
    const bool mutableCards = _topologyEntry && _topologyEntry->hasMutableNetcard();
    GreyedTip::setEnabled(_ui->keepMacAddressesCheckBox, mutableCards,
                          tr("No network card of this topology can take a new MAC address: the copies keep them."));
    _ui->keepMacAddressesCheckBox->setChecked(!mutableCards);
    _ui->keepMacAddressesLabel->setVisible(!mutableCards);

    QMap<qint64, QsmClient::Entry*> sources;
    if (_topologyEntry) {
        sources.insert(_topologyEntry->getID(), _topologyEntry);
    }
    _ui->cloneTable->init(sources);
    // An empty list until group cloning is switched on and the group names replace it.
    _ui->boxGroupList->setModel(new AccessRightSubjectModel(this));

    // Slots run in the order they are connected: the group list is filled first, then the spin box
    // is switched, and setGroupCloneState comes last to make the rows for the new mode. Being on
    // clicked, these three do not run when code calls setChecked.
    connect(_ui->cloneGroupCheck, &QCheckBox::clicked, this, &TopologyCloneDialog::onActivateGroupClone);
    connect(_ui->cloneGroupCheck, &QCheckBox::clicked, _ui->cloneTable, &CloneTableWidget::setEnableNbCloneSpinBox);
    connect(_ui->cloneGroupCheck, &QCheckBox::clicked, this, &TopologyCloneDialog::setGroupCloneState);
    // A check box emits toggled before clicked, so this slot runs ahead of the three above
    // although it is connected after them. Whatever they decide about the OK button therefore
    // stands.
    connect(_ui->cloneGroupCheck, &QCheckBox::toggled, this, &TopologyCloneDialog::setActivateOkButton);
    connect(_ui->boxGroupList, &QComboBox::currentTextChanged, this, &TopologyCloneDialog::onIndexCurrentChanged);
    // Applies the initial state of the box, for which no signal is emitted.
    onActivateGroupClone();
}

// Frees only the structure of pointers; the widgets are children of the dialog and go with it.
TopologyCloneDialog::~TopologyCloneDialog() { delete _ui; }

Qsm::EntryCloneType TopologyCloneDialog::getCloneType() const
{
    if (_ui->radioLinked->isChecked()) {
        return Qsm::EntryCloneType::LinkedClone;
    }
    if (_ui->radioRebased->isChecked()) {
        return Qsm::EntryCloneType::RebasedClone;
    }
    // Full clone is the fallback when neither of the other two buttons is checked.
    return Qsm::EntryCloneType::FullClone;
}

Qsm::EntityCloneJobFlags TopologyCloneDialog::getEntityCloneFlags() const
{
    return _ui->keepMacAddressesCheckBox->isChecked() ? Qsm::EntityCloneJobFlags::KeepMacAddresses
                                                      : Qsm::EntityCloneJobFlags::NoFlags;
}

// Rebuilt at each call from column 1 of the table. A row without an item gives an empty string
// rather than being skipped, so entry n is always row n: three rows with the middle one missing
// give "a", "", "c".
QStringList TopologyCloneDialog::getNewNameList()
{
    _newNameList.clear();
    CloneTableWidget* table = _ui->cloneTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* clone = table->item(row, 1);
        _newNameList << (clone ? clone->text() : QString());
    }
    return _newNameList;
}

CloneTableWidget* TopologyCloneDialog::cloneTable() const { return _ui->cloneTable; }

void TopologyCloneDialog::setGroupCloneState(bool p_newGroupCloneState)
{
    // Must be set before onIndexCurrentChanged is called below, which makes the rows again only
    // when this flag is on.
    _groupCloneState = p_newGroupCloneState;
    _ui->cloneTable->setCloneGroupActivated(p_newGroupCloneState);
    // The count was changed by the slots before this one, while the table was still in
    // the other mode: the rows are made again for the mode now set.
    if (p_newGroupCloneState) {
        onIndexCurrentChanged();
        // No group to choose from (none chosen yet): no copy to make.
        QPushButton* l_okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
        if (l_okButton && _ui->cloneTable->rowCount() == 0) {
            l_okButton->setEnabled(false);
            l_okButton->setToolTip(tr("No users into group selection !"));
        }
    } else {
        _ui->cloneTable->nbClonesChangedSlot(_ui->cloneTable->countSpinBox()->value());
    }
}

// Acts only when group cloning is switched off, lifting a block left by an empty group. When it is
// switched on, the selected group decides.
void TopologyCloneDialog::setActivateOkButton(bool p_activate)
{
    QPushButton* l_okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    if (!l_okButton) {
        qWarning() << "TopologyCloneDialog::setActivateOkButton => l_okButton is nullptr !";
        return;
    }
    if (!p_activate) {
        l_okButton->setEnabled(true);
        l_okButton->setToolTip(QString());
    }
}

void TopologyCloneDialog::onActivateGroupClone()
{
    const bool checked = _ui->cloneGroupCheck->isChecked();
    _ui->boxGroupList->setVisible(checked);
    if (!checked || !_userManager) {
        return;
    }
    _ui->boxGroupList->setEditable(true);
    // Sorted, so the list reads the same at every opening.
    QStringList names = _userManager->getGroupNamesHash().values();
    names.sort(Qt::CaseInsensitive);
    QStringListModel* previous = _groupModel;
    _groupModel = new QStringListModel(names, this);
    // The combo box moves to the new model before the old one is deleted, so it never points to a
    // deleted model.
    _ui->boxGroupList->setModel(_groupModel);
    delete previous;
    _ui->boxGroupList->setCurrentIndex(0);
    // The same first name as before emits no change.
    onIndexCurrentChanged();
}

// Works from the text, since the list is editable and may hold a half-typed name. While the text
// matches no group, the method returns early and the table and OK button keep their last state.
void TopologyCloneDialog::onIndexCurrentChanged()
{
    if (!_userManager) {
        qWarning() << "TopologyCloneDialog::onIndexCurrentChanged => _userManager is nullptr !";
        return;
    }
    QPushButton* l_okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    if (!_ui->cloneGroupCheck->isChecked() || !l_okButton) {
        return;
    }
    const QString name = _ui->boxGroupList->currentText();
    const QHash<qlonglong, QString> groups = _userManager->getGroupNamesHash();
    qlonglong groupId = 0;
    bool found = false;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // The smallest id among equal names, so the choice does not follow the hash order.
        if (it.value() == name && (!found || it.key() < groupId)) {
            groupId = it.key();
            found = true;
        }
    }
    if (!found) {
        return;
    }
    const Strovex::GroupPtr l_strovexGroupPtr = _userManager->getGroupById(groupId);
    if (!l_strovexGroupPtr) {
        qWarning() << "TopologyCloneDialog::onIndexCurrentChanged => l_strovexGroupPtr is nullptr !";
        return;
    }
    QList<qlonglong> ids;
    for (const auto id : l_strovexGroupPtr->users) {
        ids << id;
    }
    const QStringList names = _userManager->getUsernamesFromIdList(ids);
    CloneTableWidget* table = _ui->cloneTable;
    table->setUserNameList(names);
    table->setSizeClone(names.size());
    // Off while onActivateGroupClone runs for a first tick; setGroupCloneState then calls this
    // method again with the flag on.
    if (_groupCloneState) {
        // A group of the same size as the last one changes no count, yet its names.
        table->nbClonesChangedSlot(names.size());
    }
    // A group without members means no copies, so OK is blocked and the tip says why; the next
    // group with members lifts both.
    l_okButton->setEnabled(!names.isEmpty());
    l_okButton->setToolTip(names.isEmpty() ? tr("No users into group selection !") : QString());
    // Reached only once the group has been found and loaded, so an early return leaves the
    // previous selection in place.
    setGroupSelectedPtr(l_strovexGroupPtr);
}

} // namespace Qsv
