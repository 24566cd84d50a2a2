/*
 * Shows a switch's VLANs in a table, lets the user add, edit and delete them, and passes the
 * resulting map to the switch entry when the page is validated. Edits go from the click slots into
 * the VlanModel, whose signals come back here to refit the heights of the changed rows. The width
 * of the ports column and the row heights are tied together by _fittedWidth, the width for which
 * the rows were last measured. Separately, _brokenPort looks in the model's map for a port that
 * breaks the untagged rule, and _showBreach turns its answer into a message and a repair button.
 */
#include "gui/shared/widgets/entryproperties/vlanpage.h"

#include "gui/shared/widgets/entryproperties/newvlanform.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"
#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/switchentry.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVector>

#include <algorithm>

namespace Qsv {

VlanPage::VlanPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    // Null when the entry is not a switch: the page is still built, with an empty table and zero
    // ports, and the validated handler then returns early.
    auto* sw = qobject_cast<QsmClient::SwitchEntry*>(entry);
    _model = new VlanModel(sw ? sw->getVlan() : QMap<int, Qsm::Vlan>(), this);
    _model->setPortsNb(sw ? sw->getPorts() : 0);
    _addButton = new QPushButton(tr("Add a new VLAN"), this);
    _addButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    _addButton->setEnabled(_editable());
    _table = new QTableView(this);
    _table->setModel(_model);
    _table->setIconSize(QSize(16, 16));
    // _fitPortsColumn casts the table's delegate to DelegateVlan without a check, so a delegate
    // put here must be of that type.
    _table->setItemDelegate(new DelegateVlan(_table->iconSize(), this));
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setShowGrid(false);
    _table->horizontalHeader()->setMinimumSectionSize(20);
    _table->horizontalHeader()->setHighlightSections(false);
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setStretchLastSection(false);
    // The ports column takes the width the others leave (_fitPortsColumn).
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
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
    // A port list wraps at its column's width; each row is as high as its list. Rows are
    // fitted one by one as they change: the header's ResizeToContents would refit every
    // row on each insertion, removal and relayout, which thousands of VLANs make slow.
    _table->viewport()->installEventFilter(this);
    // Column 1 is skipped because _fitPortsColumn resizes it itself: reacting to that would
    // re-enter the function before _fittedWidth is updated.
    connect(_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section != 1)
            _fitPortsColumn();
    });
    // With -1 the next fit measures all rows even if the column's width stays the same.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _fittedWidth = -1;
        _fitPortsColumn();
    });
    // Connected after setModel, so the view and its headers, called first, already know the new
    // rows when their heights are set.
    connect(_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _fitRows(first, last); });
    // Name and description edits announce just the tooltip role and cannot alter a height; an
    // empty role list means anything may have changed.
    connect(_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                    _fitRows(topLeft.row(), bottomRight.row());
            });
    // A map that breaks the port rule says which port and how to mend it, from the start
    // (a stored map may break it) and after a refused pass, until a pass takes the map.
    _refusal = new QLabel(this);
    _refusal->setObjectName(QStringLiteral("vlanRefusalLabel"));
    _refusal->setTextFormat(Qt::PlainText);
    _refusal->setWordWrap(true);
    _refusal->setStyleSheet(QStringLiteral("color: darkred;"));
    _refusal->hide();
    _fixButton = new QPushButton(tr("Apply the proposed fix"), this);
    _fixButton->setObjectName(QStringLiteral("vlanFixButton"));
    _fixButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    _fixButton->hide();
    _layout->addRow(_refusal);
    _layout->addRow(_fixButton);
    // Each click mends one port, the lowest broken one. With ports 2 and 5 broken, the first click
    // mends 2 and the message moves on to 5.
    connect(_fixButton, &QPushButton::clicked, this, [this] {
        const int port = _brokenPort();
        if (port < 0 || !_editable())
            return;
        const QList<int> ids = _model->untaggedIn(port);
        _model->untagOnlyIn(port, ids.isEmpty() ? 0 : ids.first());
        _showBreach(_brokenPort() >= 0);
    });
    _showBreach(_brokenPort() >= 0);
    // The direct connection runs this within the emit, so the result is folded in before the
    // emitter goes on.
    connect(
        this, &Page::validated, this,
        [this, sw] {
            if (!sw)
                return;
            const QsmClient::ValidationResult result = sw->validateVlan(_model->getVlanMap());
            _showBreach(result == QsmClient::Invalid);
            _fold(result, nullptr);
        },
        Qt::DirectConnection);
}

// Counts, for each port from 0 to portsNb() - 1, the VLANs that hold it untagged, and returns the
// lowest port whose count is not 1, or -1. With four ports, VLAN 0 holding 0, 1 and 2 untagged and
// VLAN 5 holding 2 untagged, the counts are 1, 1, 2, 0 and the result is 2. Port numbers outside
// the range are ignored.
int VlanPage::_brokenPort() const
{
    QVector<int> untagged(std::max(0, _model->portsNb()), 0);
    const QMap<int, Qsm::Vlan> map = _model->getVlanMap();
    for (const Qsm::Vlan& vlan : map) {
        for (auto it = vlan.ports.cbegin(); it != vlan.ports.cend(); ++it) {
            if (it.value() == Qsm::PortTag::Untagged && it.key() >= 0 && it.key() < untagged.size())
                ++untagged[it.key()];
        }
    }
    for (int i = 0; i < untagged.size(); ++i) {
        if (untagged.at(i) != 1)
            return i;
    }
    return -1;
}

void VlanPage::_showBreach(bool shown)
{
    const int port = shown ? _brokenPort() : -1;
    QString text;
    // The map was refused although the count finds no broken port: there is no port to name, so
    // the text is general and no fix is offered.
    if (shown && port < 0) {
        text = tr("This VLAN map cannot be kept: every port of the switch must be untagged in exactly one VLAN.");
    } else if (port >= 0) {
        // The same ascending list the fix button reads, so the VLAN named in the text is the one
        // the button keeps.
        const QList<int> ids = _model->untaggedIn(port);
        if (ids.isEmpty()) {
            text = tr("Port %1 is untagged in no VLAN, but every port of the switch must be untagged in exactly "
                      "one VLAN. Proposed fix: make port %1 untagged in VLAN 0.")
                       .arg(port);
        } else {
            QStringList all;
            for (int id : ids)
                all << QString::number(id);
            text = tr("Port %1 is untagged in VLANs %2, but every port of the switch must be untagged in exactly "
                      "one VLAN. Proposed fix: keep port %1 untagged in VLAN %3 only.")
                       .arg(port)
                       .arg(all.join(QStringLiteral(", ")))
                       .arg(ids.first());
        }
    }
    _refusal->setText(text);
    _refusal->setVisible(!text.isEmpty());
    // A page that cannot be edited still shows the message, without the button.
    _fixButton->setVisible(port >= 0 && _editable());
}

VlanPage::~VlanPage() = default;

// The viewport also shrinks when a vertical scroll bar appears, which a resize of the page alone
// would not reveal. The event is passed on, not consumed.
bool VlanPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _table->viewport() && event->type() == QEvent::Resize)
        _fitPortsColumn();
    return Page::eventFilter(watched, event);
}

// Gives column 1 what the others leave: a viewport of 400 with an ID column of 60 and two icon
// columns of 32 leaves 276. In a very narrow table the header's minimum section size applies.
void VlanPage::_fitPortsColumn()
{
    QHeaderView* header = _table->horizontalHeader();
    const int others = header->sectionSize(0) + header->sectionSize(2) + header->sectionSize(3);
    const int width = std::max(header->minimumSectionSize(), _table->viewport()->width() - others);
    const int before = header->sectionSize(1);
    // Both tests are needed: after a reset the width may be right while the rows are still
    // unmeasured.
    if (width == before && _fittedWidth == width)
        return;
    header->resizeSection(1, width);
    if (_fittedWidth < 0) {
        _table->resizeRowsToContents();
    } else {
        // A list on one line at both widths keeps its row's height: only the others
        // are laid out again.
        auto* delegate = static_cast<DelegateVlan*>(_table->itemDelegate());
        // A list that fits the narrower width fits both. Going from 276 to 200 or back, a list 150
        // wide is skipped, while one 250 wide wraps at 200 and is measured again.
        const int narrower = std::min(_fittedWidth, width);
        for (int row = 0, rows = _model->rowCount(); row < rows; ++row) {
            if (!delegate->fitsOneLine(_model->index(row, 1), narrower))
                _table->resizeRowToContents(row);
        }
    }
    // Set last, since the loop above compares with the previous width.
    _fittedWidth = width;
}

// Both bounds are inclusive, as in the model's signals; a range covering the whole table is fitted
// in one call.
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
    // The form receives the ids that already have a row; the new VLAN starts without ports, so
    // adding it leaves the port memberships as they were.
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

// Handled as a click on the edit cell of the same row. The delete column is left out, as a double
// click there must not open the editor.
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
        // The dialog runs its own event loop, during which the model may change. The persistent
        // index follows its row, or turns invalid if the row goes, and the edit is then dropped.
        const QPersistentModelIndex cell(index);
        auto* popup = new VlanPopup(_model->getVlan(id), _model->portsNb(), this);
        if (popup->exec() == QDialog::Accepted && cell.isValid()) {
            _model->setData(cell, popup->getName(), VlanModel::NameRole);
            _model->setData(cell, popup->getDescription(), VlanModel::DescriptionRole);
            // Passing both lists lets the model act on the changed states: port 4 going from 2 to
            // 0 in VLAN 10 leaves that VLAN and returns to VLAN 0 untagged.
            _model->updatePorts(popup->getOldPortList(), popup->getNewPortList(),
                                cell.data(VlanModel::VlanIdRole).toInt());
        }
        delete popup;
    }
}

} // namespace Qsv
