/*
 * Asks for a topology's size and background colour, plus a name and catalog in creation mode or a
 * background image otherwise. The format combo and the two spin boxes mirror each other: picking a
 * format sets both boxes, and a change in either box looks up the matching format again. The size
 * getters read the boxes, never the combo.
 */
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"

#include "gui/shared/resources.h"
#include "libqsmclient/session/session.h"

#include "ui_topologysizedialog.h"

#include <QAbstractSpinBox>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace Qsv {

// The keys are strings, so the map sorts them as text: "500" comes after "3000", and the combo
// shows 500x500 last of the fixed formats.
const QMap<QString, TopologySizeDialog::formatTemplate> TopologySizeDialog::formatTemplates = {
    {QStringLiteral("500"), {QStringLiteral("500x500"), 500, 500}},
    {QStringLiteral("1000"), {QStringLiteral("1000x1000"), 1000, 1000}},
    {QStringLiteral("1500"), {QStringLiteral("1500x1500"), 1500, 1500}},
    {QStringLiteral("2000"), {QStringLiteral("2000x2000"), 2000, 2000}},
    {QStringLiteral("2500"), {QStringLiteral("2500x2500"), 2500, 2500}},
    {QStringLiteral("3000"), {QStringLiteral("3000x3000"), 3000, 3000}},
};

TopologySizeDialog::TopologySizeDialog(bool creationMode, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_TopologySizeDialog)
    , _creationMode(creationMode)
{
    ui->setupUi(this);
    // Above the buttons: what the size fields cannot take, in words.
    QLabel* refusal = makeRefusalLabel(this);
    // The row stays -1 when the button box is not placed directly in the form layout; the label
    // then goes at the end.
    int buttonsRow = -1;
    QFormLayout::ItemRole buttonsRole = QFormLayout::SpanningRole;
    ui->formLayout->getWidgetPosition(ui->buttonBox, &buttonsRow, &buttonsRole);
    if (buttonsRow >= 0)
        ui->formLayout->insertRow(buttonsRow, refusal);
    else
        ui->formLayout->addRow(refusal);
    for (QAbstractSpinBox* spin :
         {static_cast<QAbstractSpinBox*>(ui->sbWidth), static_cast<QAbstractSpinBox*>(ui->sbHeight)})
        watchSpinRefusals(spin, [refusal] { return refusal; });
    setNewBackgroundImageSet(false);
    setBackgroundImageSet(false, QString());
    ui->buttonBox->button(QDialogButtonBox::Ok)->setFocus(Qt::OtherFocusReason);

    QSettings settings;
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QStringLiteral("Topology"));
    // The setting holds the colour without its '#': the default "666666" becomes "#666666". A
    // value that is no colour gives white.
    const QString colorName = QLatin1Char('#')
        + settings.value(QStringLiteral("DefaultBackgroundColor"), QStringLiteral("666666")).toString();
    _color = QColor::isValidColor(colorName) ? QColor(colorName) : QColor(Qt::white);
    _setColorPreview(_color.name());
    settings.endGroup();

    for (auto it = formatTemplates.cbegin(); it != formatTemplates.cend(); ++it) {
        ui->cbFormat->addItem(it->name, it.key());
    }
    // The empty key marks the custom entry: _updateCbFormat selects it when no format matches, and
    // picking it leaves the spin boxes alone.
    ui->cbFormat->addItem(tr("Custom format"), QString());
    // Selecting this entry runs on_cbFormat_currentIndexChanged, already connected by setupUi,
    // which puts 1500 into both boxes.
    ui->cbFormat->setCurrentIndex(ui->cbFormat->findData(QStringLiteral("1500")));

    ui->tbColor->setIcon(Resources::getIcon(ICON_WIRE_COLOR));
    if (!_creationMode) {
        for (QWidget* widget : {static_cast<QWidget*>(ui->labelName), static_cast<QWidget*>(ui->leName),
                                static_cast<QWidget*>(ui->labelCatalog), static_cast<QWidget*>(ui->cbCatalog)}) {
            widget->hide();
        }
    } else {
        setWindowTitle(tr("New topology"));
        ui->labelBGITitle->hide();
        ui->tbImage->hide();
        ui->pbClear->hide();
        ui->leName->setFocus();
        if (QsmClient::Session* session = QsmClient::Session::instance()) {
            const QMap<QString, QString> storages = session->topologyCatalogStorageMap();
            for (auto it = storages.cbegin(); it != storages.cend(); ++it) {
                ui->cbCatalog->addItem(it.value(), it.key());
            }
        }
        // A topology without a name cannot be created.
        connect(ui->leName, &QLineEdit::textChanged, this, &TopologySizeDialog::_updateOkButton);
        // textChanged has not fired yet, so the button's first state has to be set by hand.
        _updateOkButton();
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setAutoDefault(true);
    connect(ui->sbHeight, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) { _updateCbFormat(); });
    connect(ui->sbWidth, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) { _updateCbFormat(); });
    ui->labelImage->setAlignment(Qt::AlignHCenter);
    // Until this point the combo slot does not call _updateCbFormat, which would move the
    // selection while the combo is still being filled.
    _constructed = true;
}

TopologySizeDialog::~TopologySizeDialog() { delete ui; }

int TopologySizeDialog::getWidth() const { return ui->sbWidth->value(); }

int TopologySizeDialog::getHeight() const { return ui->sbHeight->value(); }

void TopologySizeDialog::setColor(const QColor& color)
{
    _color = color;
    _setColorPreview(_color.name());
}

QString TopologySizeDialog::getName() const { return ui->leName->text(); }

// Gives the label shown in the combo, not the storage map's key kept in the item data.
QString TopologySizeDialog::getCatalog() const { return ui->cbCatalog->currentText(); }

// Minimums only go up: with a minimum of 800 in place, asking for 500 changes nothing, and asking
// for 1200 also lifts a smaller current value to 1200.
void TopologySizeDialog::setMinimalSize(int width, int height)
{
    ui->sbWidth->setMinimum(qMax(ui->sbWidth->minimum(), width));
    ui->sbHeight->setMinimum(qMax(ui->sbHeight->minimum(), height));
}

void TopologySizeDialog::setSpinboxSize(int width, int height)
{
    ui->sbWidth->setValue(width);
    ui->sbHeight->setValue(height);
    // valueChanged does not fire when both values are already set, so the combo is matched here as
    // well.
    _updateCbFormat();
}

void TopologySizeDialog::setBackgroundImageSet(bool set, const QString& fileName)
{
    _backgroundImageSet = set;
    _backgroundImageName = set ? fileName : QString();
}

// An empty name, as from a cancelled file dialog, or a path that is no file leaves the current
// image as it is.
void TopologySizeDialog::setBackgroundImageName(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        return;
    }
    // The declared size is read first: a huge picture is refused before it is decoded.
    const QSize declared = QImageReader(fileName).size();
    // Exactly 10000 still passes. A size the reader cannot tell is -1 x -1, which is not too
    // large, so load() decides about such files.
    const bool tooLarge = declared.width() > 10000 || declared.height() > 10000;
    QPixmap image;
    if (tooLarge || !image.load(fileName) || image.width() < 1 || image.height() < 1) {
        execFailureBox(QMessageBox::Critical, tr("Rejecting topology background image"),
                       tooLarge ? tr("%1 was not used as the background: it is larger than 10000 × 10000 pixels.")
                                      .arg(QFileInfo(fileName).fileName())
                                : tr("%1 was not used as the background: it cannot be read as an image.")
                                      .arg(QFileInfo(fileName).fileName()),
                       this);
        return;
    }
    // Must come before the next call, which overwrites the name compared here.
    setNewBackgroundImageSet(fileName != _backgroundImageName);
    setBackgroundImageSet(true, fileName);
    ui->labelImage->clear();
    const double ratio = double(image.width()) / double(image.height());
    setSpinboxSize(ui->sbWidth->value(), ui->sbHeight->value());
    const int width = ui->labelColor->width();
    // Fits the preview to the colour label's width: a 400 x 200 image has ratio 2, so a width of
    // 100 gives a height of 50. The earlier check for sides below 1 keeps the ratio finite and
    // above zero.
    const int height = int(width / ratio);
    ui->labelImage->setPixmap(image.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation));
}

void TopologySizeDialog::on_cbFormat_currentIndexChanged(int index)
{
    const QString key = ui->cbFormat->itemData(index, Qt::UserRole).toString();
    if (key.isEmpty() || !formatTemplates.contains(key)) {
        return;
    }
    const formatTemplate format = formatTemplates.value(key);
    // Each setValue can re-enter this slot through _updateCbFormat. Going from 1500x1500 to
    // 1000x1000, the height change gives 1500x1000 and selects the custom entry, whose empty key
    // returns at once; the width change then matches "1000" and selects it again. The nested call
    // sets equal values, which emit nothing, so it ends there.
    ui->sbHeight->setValue(format.height);
    ui->sbWidth->setValue(format.width);
    // A format the minimums kept from applying must not stay shown over another size.
    if (_constructed) {
        // With minimums of 1200 and both boxes at 1200, picking 1000x1000 changes neither box and
        // no valueChanged fires; this call puts the combo back on the custom entry.
        _updateCbFormat();
    }
}

void TopologySizeDialog::_updateCbFormat()
{
    QString key;
    for (auto it = formatTemplates.cbegin(); it != formatTemplates.cend(); ++it) {
        if (it->height == ui->sbHeight->value() && it->width == ui->sbWidth->value()) {
            key = it.key();
            break;
        }
    }
    ui->cbFormat->setCurrentIndex(ui->cbFormat->findData(key));
}

void TopologySizeDialog::_setColorPreview(const QString& colorName)
{
    ui->labelColor->setStyleSheet(QStringLiteral("QLabel{background:%1;}").arg(colorName));
}

void TopologySizeDialog::_updateOkButton()
{
    // Trimmed, so a name of spaces alone counts as missing, though getName returns the text as
    // typed.
    GreyedTip::setEnabled(ui->buttonBox->button(QDialogButtonBox::Ok), !ui->leName->text().trimmed().isEmpty(),
                          tr("The new topology needs a name: type one in Topology name."));
}

void TopologySizeDialog::on_tbColor_clicked()
{
    const QColor color = QColorDialog::getColor(_color, this, tr("Color"));
    // A cancelled colour dialog returns an invalid colour, and the old one stays.
    if (color.isValid()) {
        setColor(color);
    }
}

void TopologySizeDialog::on_tbImage_clicked()
{
    setBackgroundImageName(QFileDialog::getOpenFileName(this, tr("Open image file"), QDir::homePath(),
                                                        tr("Image files (*.jpg *.jpeg *.png *.svg)")));
}

void TopologySizeDialog::on_pbClear_clicked()
{
    ui->labelImage->clear();
    setNewBackgroundImageSet(false);
    setBackgroundImageSet(false, QString());
}

void TopologySizeDialog::on_buttonBox_accepted()
{
    // Repeats the test behind the OK button's state, so accept() is not reached here with a blank
    // name. Outside creation mode the name field is hidden and not checked.
    if (_creationMode && ui->leName->text().trimmed().isEmpty()) {
        return;
    }
    accept();
}

} // namespace Qsv
