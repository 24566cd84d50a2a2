/*
 * Edits how topologies are drawn and passes the saved result on to the open workspace. The two
 * colour labels are the page's only store for their colours: the label's text is the value, and
 * its background, the validity check, the colour dialog and saving all derive from that text.
 * Settings hold colours without the leading "#", which load() adds and save() takes off. The
 * remaining values live in their widgets between loading and saving.
 */
#include "gui/shared/widgets/settings/topologyformatsettingswidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "ui_topologyformatsettingswidget.h"

#include <QColorDialog>
#include <QSettings>

namespace Qsv {

namespace {

// Builds the style from the label's own text, "#666666" giving "QLabel{background:#666666;}", so
// it must be called again after each change of the text.
void paintSettingsColorLabel(QLabel* label)
{
    label->setStyleSheet(QStringLiteral("QLabel{background:") + label->text() + QStringLiteral(";}"));
}

// Reddens the title, not the label, whose style sheet already carries the colour sample.
bool markSettingsColorTitle(const QLabel* color, QLabel* title)
{
    const bool valid = QColor(color->text()).isValid();
    title->setStyleSheet(valid ? QString() : QStringLiteral("color:#FF2020;"));
    return valid;
}

} // namespace

TopologyFormatSettingsWidget::TopologyFormatSettingsWidget(QWidget* parent)
    : ApplicationSettingsInterfacePage(parent)
    , ui(new Ui_TopologyFormatSettingsWidget)
{
    ui->setupUi(this);
    watchSpinRefusals(this, {ui->radiusDroppingSpinBox, ui->angleDroppingDoubleSpinBox});
    ui->tbColor->setIcon(Resources::getIcon(ICON_WIRE_COLOR));
    ui->tbWireColor->setIcon(Resources::getIcon(ICON_WIRE_COLOR));
    // The attached number is what gets stored, so the setting does not depend on the translated
    // text or on the position in the list.
    ui->elidedModeComboBox->addItem(tr("Left"), 0);
    ui->elidedModeComboBox->addItem(tr("Right"), 1);
    ui->elidedModeComboBox->addItem(tr("Middle"), 2);
    ui->elidedModeComboBox->addItem(tr("None"), 3);
    // These items carry no number: the index itself is stored, so reordering them or inserting one
    // before the end would change the meaning of saved settings.
    ui->wireOriginModeComboBox->addItem(tr("Center"));
    ui->wireOriginModeComboBox->addItem(tr("Automated"));
    ui->wireOriginModeComboBox->addItem(tr("Fixed"));
}

TopologyFormatSettingsWidget::~TopologyFormatSettingsWidget() { delete ui; }

QToolButton* TopologyFormatSettingsWidget::button()
{
    return _generateButton(tr("Topology"), Resources::getIcon(ICON_COGS));
}

void TopologyFormatSettingsWidget::load(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Topology"));
    // The stored form has no "#": "666666" becomes "#666666", the form QColor and the style sheet
    // can read.
    ui->labelColor->setText(
        QStringLiteral("#")
        + settings.value(QStringLiteral("DefaultBackgroundColor"), QStringLiteral("666666")).toString());
    ui->labelWireColor->setText(
        QStringLiteral("#") + settings.value(QStringLiteral("WireDefaultColor"), QStringLiteral("000000")).toString());
    ui->angleDroppingDoubleSpinBox->setValue(
        settings.value(QStringLiteral("AngleForDroppingEntities"), 60.0).toDouble());
    ui->radiusDroppingSpinBox->setValue(settings.value(QStringLiteral("RadiusForDroppingEntities"), 256).toInt());
    // A stored value outside the lists shows the default item, so saving writes a valid one.
    const int elide = ui->elidedModeComboBox->findData(settings.value(QStringLiteral("ElideMode"), 0).toInt());
    ui->elidedModeComboBox->setCurrentIndex(elide < 0 ? 0 : elide);
    ui->mosaicTabCheckBox->setChecked(settings.value(TOPOLOGY_ENABLE_MOSAIC_TAB, true).toBool());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Wires"));
    const int origin = settings.value(QStringLiteral("wireOriginMode"), 0).toInt();
    const bool portNumbers = settings.value(QStringLiteral("wirePortNumbersOnHover"), false).toBool();
    settings.endGroup();
    // Painting has to follow the setText calls above, as the style is made from the text.
    paintSettingsColorLabel(ui->labelColor);
    paintSettingsColorLabel(ui->labelWireColor);
    // The index is checked against the list, so a stored -1 or a number past the last item shows
    // the first one.
    ui->wireOriginModeComboBox->setCurrentIndex(origin >= 0 && origin < ui->wireOriginModeComboBox->count() ? origin
                                                                                                            : 0);
    ui->wirePortNumbersOnHoverCheckBox->setChecked(portNumbers);
    validate();
}

bool TopologyFormatSettingsWidget::validate()
{
    // Both results are computed before they are combined; calling the second function inside the
    // && would leave the wire title unmarked whenever the background colour is wrong.
    const bool background = markSettingsColorTitle(ui->labelColor, ui->backgroundColorTitle);
    const bool wire = markSettingsColorTitle(ui->labelWireColor, ui->wireColorTitle);
    return background && wire;
}

void TopologyFormatSettingsWidget::save(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Wires"));
    settings.setValue(QStringLiteral("wireOriginMode"), ui->wireOriginModeComboBox->currentIndex());
    settings.setValue(QStringLiteral("wirePortNumbersOnHover"), ui->wirePortNumbersOnHoverCheckBox->isChecked());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Topology"));
    // Splitting "#666666" at "#" gives an empty part and "666666", and value(1) takes the second.
    // With no "#" in the text, value(1) yields an empty string instead of reading out of range.
    settings.setValue(QStringLiteral("DefaultBackgroundColor"), ui->labelColor->text().split(QLatin1Char('#')).value(1));
    settings.setValue(QStringLiteral("WireDefaultColor"), ui->labelWireColor->text().split(QLatin1Char('#')).value(1));
    settings.setValue(QStringLiteral("AngleForDroppingEntities"), ui->angleDroppingDoubleSpinBox->value());
    settings.setValue(QStringLiteral("RadiusForDroppingEntities"), ui->radiusDroppingSpinBox->value());
    settings.setValue(QStringLiteral("ElideMode"), ui->elidedModeComboBox->currentData());
    settings.setValue(TOPOLOGY_ENABLE_MOSAIC_TAB, ui->mosaicTabCheckBox->isChecked());
    settings.endGroup();
    // The workspace is told only after every value has been set. Without a main window, or a
    // workspace in it, the page still saves and skips this step.
    QsvMainWindow* window = QsvMainWindow::instance();
    if (TopologyWidget* workspace = window ? window->topologyWidget() : nullptr) {
        workspace->refreshAllEntities();
        workspace->setDefaultWireColor(QColor(ui->labelWireColor->text()));
    }
}

void TopologyFormatSettingsWidget::_chooseColor(QLabel* label)
{
    // A cancelled dialog returns an invalid colour, and the label then keeps its text. A chosen
    // one is written as name() gives it, "#rrggbb", which is the form save() splits.
    const QColor color = QColorDialog::getColor(QColor(label->text()), this, tr("Color"));
    if (color.isValid())
        label->setText(color.name());
    paintSettingsColorLabel(label);
}

void TopologyFormatSettingsWidget::on_tbColor_clicked() { _chooseColor(ui->labelColor); }

void TopologyFormatSettingsWidget::on_tbWireColor_clicked() { _chooseColor(ui->labelWireColor); }

} // namespace Qsv
