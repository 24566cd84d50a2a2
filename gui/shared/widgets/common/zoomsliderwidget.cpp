/*
 * Keeps a slider, an editable combo box and the view's zoom in step. A slider move writes its
 * value into the combo's text and emits valueChanged; a choice in the list emits it with the
 * item's data. Typed text is read when editing finishes, brought into range and matched to a list
 * item, new if need be, which is then selected. zoomValues and the combo's items must stay
 * parallel and ascending.
 */
#include "gui/shared/widgets/common/zoomsliderwidget.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "ui_zoomsliderwidget.h"

#include <QLineEdit>
#include <QRegExpValidator>

namespace Qsv {

ZoomSliderWidget::ZoomSliderWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_ZoomSliderWidget)
{
    ui->setupUi(this);
    ui->comboBox->setMinimumContentsLength(6);
    for (int value : qAsConst(zoomValues)) {
        ui->comboBox->insertItem(ui->comboBox->count(), _intToCbItem(value), value);
    }
    // Takes 150, 150% and "150 %"; the first group holds the digits that _getIntFromCb() reads.
    zoomRegExp.setPattern(QStringLiteral("([0-9]+)[\\s]?[%]?$"));
    zoomValidator = new QRegExpValidator(zoomRegExp, this);
    ui->comboBox->setValidator(zoomValidator);
    connect(ui->horizontalSlider, &QSlider::valueChanged, this, &ZoomSliderWidget::_valueChanged);
    connect(ui->comboBox->lineEdit(), &QLineEdit::editingFinished, this, &ZoomSliderWidget::_editingFinished);
    ui->horizontalSlider->setValue(zoom);
    ui->comboBox->setCurrentIndex(ui->comboBox->findData(zoom, Qt::UserRole, Qt::MatchExactly));
}

ZoomSliderWidget::~ZoomSliderWidget()
{
    delete zoomValidator;
    delete ui;
}

QString ZoomSliderWidget::_intToCbItem(int value) { return tr("%1 %").arg(value); }

void ZoomSliderWidget::zoomChanged(int value)
{
    // With no view the slider rests at 100. Setting a value the slider already holds emits
    // nothing, which ends the round trip.
    ui->horizontalSlider->setValue(value == -1 ? 100 : value);
    const QString why = tr("Open a topology to zoom its view.");
    GreyedTip::setEnabled(ui->horizontalSlider, value != -1, why);
    GreyedTip::setEnabled(ui->comboBox, value != -1, why);
}

void ZoomSliderWidget::_valueChanged(int value)
{
    ui->comboBox->lineEdit()->setText(_intToCbItem(value));
    Q_EMIT valueChanged(value);
}

void ZoomSliderWidget::on_comboBox_currentIndexChanged(int index)
{
    Q_EMIT valueChanged(ui->comboBox->itemData(index, Qt::UserRole).toInt());
}

int ZoomSliderWidget::_getIntFromCb()
{
    // -1 says the text is no zoom, and the callers then leave it alone; 0 says the digits do not
    // fit an int.
    if (!zoomRegExp.exactMatch(ui->comboBox->lineEdit()->text())) {
        return -1;
    }
    bool ok = false;
    const int value = zoomRegExp.cap(1).toInt(&ok, 10);
    return ok ? value : 0;
}

void ZoomSliderWidget::_checkRange()
{
    const int value = _getIntFromCb();
    if (value == -1) {
        return;
    }
    if (value < minZoom) {
        ui->comboBox->lineEdit()->setText(_intToCbItem(minZoom));
    } else if (value > maxZoom) {
        ui->comboBox->lineEdit()->setText(_intToCbItem(maxZoom));
    }
}

void ZoomSliderWidget::_editingFinished()
{
    // The clamp rewrites the text before it is read: 500 is taken as 400, 10 as 25.
    _checkRange();
    const int value = _getIntFromCb();
    if (value == -1) {
        return;
    }
    const int existing = zoomValues.indexOf(value);
    if (existing >= 0) {
        ui->comboBox->setCurrentIndex(ui->comboBox->findData(value, Qt::UserRole, Qt::MatchExactly));
        return;
    }
    int index = 0;
    // 110 stops at index 4, before 125; the same index then serves zoomValues and the combo.
    while (index < zoomValues.size() && zoomValues.at(index) < value) {
        ++index;
    }
    zoomValues.insert(index, value);
    ui->comboBox->insertItem(index, _intToCbItem(value), value);
    ui->comboBox->setCurrentIndex(index);
}

} // namespace Qsv
