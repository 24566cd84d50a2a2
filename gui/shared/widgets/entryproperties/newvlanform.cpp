#include "gui/shared/widgets/entryproperties/newvlanform.h"

#include "ui_newvlanform.h"

#include "gui/shared/widgets/common/spinrefusals.h"

#include <QLabel>
#include <QSet>

namespace Qsv {

NewVlanForm::NewVlanForm(const QList<int>& usedIds, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_NewVlanForm)
    , _usedIds(usedIds)
{
    _ui->setupUi(this);
    setWindowTitle(tr("Add New VLAN"));
    // The smallest id not in use; the spin box keeps it within 1..4093.
    const QSet<int> used(usedIds.cbegin(), usedIds.cend());
    int proposal = 0;
    while (used.contains(proposal))
        ++proposal;
    _ui->sbID->setValue(proposal);
    _id = _ui->sbID->value();
    // Under the fields: why OK was refused.
    _refusal = new QLabel(this);
    _refusal->setObjectName(QStringLiteral("labelRefusal"));
    _refusal->setTextFormat(Qt::PlainText);
    _refusal->setWordWrap(true);
    _refusal->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
    _refusal->hide();
    _ui->formLayout->addRow(_refusal);
    watchSpinRefusals(_ui->sbID, [this] { return _refusal; });
}

NewVlanForm::~NewVlanForm() { delete _ui; }

void NewVlanForm::on_leName_textChanged(const QString& text) { _name = text; }

void NewVlanForm::on_leDescription_textChanged(const QString& text) { _description = text; }

void NewVlanForm::on_sbID_valueChanged(int value) { _id = value; }

void NewVlanForm::on_buttonBox_accepted()
{
    if (_usedIds.contains(_id)) {
        _ui->labelID->setStyleSheet(QStringLiteral("color:red"));
        _refusal->setText(tr("VLAN %1 is already on this switch: choose another ID.").arg(_id));
        _refusal->show();
        return;
    }
    _refusal->hide();
    _ui->labelID->setStyleSheet(QStringLiteral("color:white;"));
    accept();
}

} // namespace Qsv
