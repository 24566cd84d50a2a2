/*
 * Fills a two-column table with source names and proposed clone names, and rebuilds it when the
 * clone count changes. init stores the entries, lays out one row per entry and connects the spin
 * box; from then on a value change passes through nbClonesChangedSlot to addNewEntries, which
 * takes row 0 as the template for the new rows. In clone-group mode the length of the user name
 * list replaces the spin box value. The stored entries serve to refill the table once its cells
 * are gone.
 */
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/common/spinrefusals.h"

#include "ui_clonetablewidget.h"

#include "libqsmclient/entry/entry.h"

#include <QDebug>
#include <QHeaderView>

namespace Qsv {

CloneTableWidget::CloneTableWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_CloneTableWidget)
{
    _ui->setupUi(this);
    watchSpinRefusals(this, {_ui->nbClonesSpinBox});
}

CloneTableWidget::~CloneTableWidget() { delete _ui; }

void CloneTableWidget::init(const QMap<qint64, QsmClient::Entry*>& entries)
{
    _entries = entries;
    // Each call adds another connection, so a second init would run the slot twice for one change.
    connect(_ui->nbClonesSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, &CloneTableWidget::nbClonesChangedSlot);
    _ui->nbClonesSpinBox->setEnabled(entries.size() == 1);
    _ui->cloneNamesTableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    _ui->cloneNamesTableWidget->setRowCount(entries.size());
    fillRows();
    // QMap yields the entries in id order; this reorders whole rows by current name, and each id
    // moves along with its clone cell.
    _ui->cloneNamesTableWidget->sortItems(0, Qt::AscendingOrder);
}

int CloneTableWidget::rowCount() const { return _ui->cloneNamesTableWidget->rowCount(); }

QTableWidgetItem* CloneTableWidget::item(int row, int column) const
{
    return _ui->cloneNamesTableWidget->item(row, column);
}

QSpinBox* CloneTableWidget::countSpinBox() const { return _ui->nbClonesSpinBox; }

QTableWidget* CloneTableWidget::table() const { return _ui->cloneNamesTableWidget; }

void CloneTableWidget::setUserNameList(const QStringList& names)
{
    _userNameList = names;
    if (names.isEmpty()) {
        // clear() drops the header texts along with the cells, so they are set again.
        _ui->cloneNamesTableWidget->clear();
        _ui->cloneNamesTableWidget->setHorizontalHeaderLabels({tr("Current name"), tr("Clone name")});
    }
}

void CloneTableWidget::setSizeClone(int count)
{
    _ui->nbClonesSpinBox->setEnabled(false);
    _ui->nbClonesSpinBox->setValue(count);
}

void CloneTableWidget::setEnableNbCloneSpinBox(bool p_enable)
{
    QSpinBox* spin = _ui->nbClonesSpinBox;
    spin->setEnabled(!p_enable);
    // The minimum has to move before the value: while it is still 1, setValue(0) would be clamped
    // to 1.
    spin->setMinimum(p_enable ? 0 : 1);
    spin->setValue(p_enable ? 0 : 1);
}

void CloneTableWidget::nbClonesChangedSlot(int p_sizeChanged)
{
    if (_cloneGroup) {
        addNewEntries(_userNameList.size(), true);
    } else {
        addNewEntries(p_sizeChanged, false);
    }
}

void CloneTableWidget::_addCloneTableRow(int row, const QString& currentName, const QString& cloneName, qint64 sourceId)
{
    auto* current = new QTableWidgetItem(currentName);
    current->setFlags(Qt::ItemIsSelectable);
    auto* clone = new QTableWidgetItem(cloneName);
    clone->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(sourceId));
    _ui->cloneNamesTableWidget->setItem(row, 0, current);
    _ui->cloneNamesTableWidget->setItem(row, 1, clone);
}

void CloneTableWidget::fillRows()
{
    int row = 0;
    const QMap<qint64, QsmClient::Entry*> entries = _entries;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it, ++row) {
        const QString name = it.value() ? it.value()->getShortName() : QString();
        _addCloneTableRow(row, name, name, it.key());
    }
}

void CloneTableWidget::addNewEntries(int count, bool withUserNames)
{
    QTableWidget* table = _ui->cloneNamesTableWidget;
    QString oldName;
    table->setRowCount(qMax(count, 0));
    if (count <= 0) {
        return;
    }
    QTableWidgetItem* current = table->item(0, 0);
    QTableWidgetItem* clone = table->item(0, 1);
    // Row 0 has no items after a rebuild with count 0 or after setUserNameList was given an empty
    // list; the stored entries then supply the template again.
    if (!current && !clone) {
        fillRows();
        current = table->item(0, 0);
        clone = table->item(0, 1);
    }
    if (!current) {
        qWarning("second CloneTableWidget::addNewEntries => l_itemActualNameRef is nullptr !");
    } else {
        // Taken as a copy because the first pass of the loop below replaces the items of row 0,
        // and setItem deletes the old ones.
        oldName = current->text();
    }
    qint64 sourceId = -1;
    if (clone) {
        sourceId = clone->data(Qt::UserRole).toLongLong();
    } else {
        qWarning("second CloneTableWidget::addNewEntries => l_itemCloneNameRef is nullptr !");
    }
    if (!current) {
        qWarning("CloneTableWidget::addNewEntry => l_itemActualNameRef is nullptr !");
        return;
    }
    for (int i = 0; i < count; ++i) {
        // From "job" with count 3 come job_clone_0, job_clone_1 and job_clone_2; with the users
        // ann and bob, job_ann and job_bob.
        const QString newName = withUserNames ? oldName + QLatin1Char('_') + _userNameList.value(i)
                                              : oldName + QStringLiteral("_clone_") + QString::number(i);
        _addCloneTableRow(i, oldName, newName, sourceId);
    }
}

} // namespace Qsv
