#include "gui/shared/widgets/entityplugging/entitypluggingdialog.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"

#include "libqsmclient/entity/entity.h"
#include "ui_entitypluggingdialog.h"
#include "ui_entitypluggingwidget.h"

#include "common/slice/entities/entity.h"

#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Qsv {

namespace {

// Asks for room for all of its rows up to a limit, and for the scroll bar that more rows
// bring. Read when the layout is computed, so after the style has sized the rows.
class RowScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize minimumSizeHint() const override
    {
        const QSize rows = widget() ? widget()->sizeHint() : QSize(0, 0);
        const int frame = 2 * frameWidth();
        return QSize(rows.width() + frame + verticalScrollBar()->sizeHint().width(),
                     std::min(rows.height(), EntityPluggingDialog::MaxRowsHeight) + frame);
    }
    QSize sizeHint() const override { return minimumSizeHint(); }
};

} // namespace

EntityPluggingWidget::EntityPluggingWidget(const QMap<int, QString>& plugs, qint64 wireId, const QString& color,
                                           QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_EntityPluggingWidget)
    , _wireId(wireId)
{
    _ui->setupUi(this);
    // The swatch: the wire's colour framed by a white band two pixels wide.
    QPixmap swatch(20, 20);
    swatch.fill(QColor(color));
    {
        QPainter painter(&swatch);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(0, 0, 20, 2);
        painter.drawRect(0, 2, 2, 16);
        painter.drawRect(18, 2, 2, 16);
        painter.drawRect(0, 18, 20, 2);
    }
    _ui->colorLabel->setPixmap(swatch);
    for (auto it = plugs.cbegin(); it != plugs.cend(); ++it)
        _ui->plugComboBox->addItem(it.value(), it.key());
    _ui->plugComboBox->setCurrentIndex(plugs.isEmpty() ? -1 : 0);
}

EntityPluggingWidget::~EntityPluggingWidget() { delete _ui; }

int EntityPluggingWidget::selectedPlugId() const { return _ui->plugComboBox->currentData(Qt::UserRole).toInt(); }

bool EntityPluggingWidget::isSelected() const { return _ui->checkBox->isChecked(); }

void EntityPluggingWidget::setCurrentIndex(int index) { _ui->plugComboBox->setCurrentIndex(index); }

int EntityPluggingWidget::plugCount() const { return _ui->plugComboBox->count(); }

void EntityPluggingWidget::on_checkBox_clicked(bool checked)
{
    _ui->wireLabel->setEnabled(checked);
    _ui->plugComboBox->setEnabled(checked);
}

EntityPluggingDialog::EntityPluggingDialog(QsmClient::Entity* entity, const QMap<qint64, QString>& colors,
                                           const QPixmap& picture, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_EntityPluggingDialog)
    , _entity(entity)
    , _plugMap(new QMap<qint64, Qsm::Plug>)
{
    _ui->setupUi(this);
    const QMap<int, QString> plugs = entity ? entity->getAvailablePlugsDisplayName() : QMap<int, QString>();
    _ui->screenshotLabel->setPixmap(picture);

    auto* rowList = new QWidget(this);
    auto* rowLayout = new QVBoxLayout(rowList);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (auto it = colors.cbegin(); it != colors.cend(); ++it, ++i) {
        auto* row = new EntityPluggingWidget(plugs, it.key(), it.value());
        // The first wire proposes the lowest free plug, the next the one after, and so on.
        row->setCurrentIndex(plugs.isEmpty() ? -1 : std::min(i, plugs.size() - 1));
        rowLayout->addWidget(row);
        _rows.insert(it.key(), row);
    }
    // A few wires never scroll.
    auto* scroll = new RowScrollArea(this);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(rowList);
    _ui->verticalLayout->insertWidget(_ui->verticalLayout->count() - 1, scroll, 0);
    adjustSize();

    // Without a free plug there is nothing to choose: OK would name no plug of the entity.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!plugs.isEmpty());
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &EntityPluggingDialog::_onAcceptedSlot);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &EntityPluggingDialog::reject);
}

EntityPluggingDialog::~EntityPluggingDialog()
{
    delete _plugMap;
    delete _ui;
}

QMap<qint64, Qsm::Plug> EntityPluggingDialog::plugMap() const { return *_plugMap; }

QList<EntityPluggingWidget*> EntityPluggingDialog::rows() const { return _rows.values(); }

void EntityPluggingDialog::reject()
{
    // Only the dialog's own buttons answer it; Escape, the close button and a close from
    // outside call this with no sender.
    const QObject* from = sender();
    if (from && (from == this || from == _ui->buttonBox))
        _answered = true;
    QDialog::reject();
}

void EntityPluggingDialog::_onAcceptedSlot()
{
    _answered = true;
    _plugMap->clear();
    QList<int> chosen;
    const QMap<int, Qsm::Plug> allPlugs = _entity ? _entity->getPlugs() : QMap<int, Qsm::Plug>();
    for (EntityPluggingWidget* row : qAsConst(_rows)) {
        if (!row->isSelected() || row->plugCount() == 0)
            continue;
        const int plugId = row->selectedPlugId();
        if (chosen.contains(plugId)) {
            execFailureBox(QMessageBox::Warning, tr("Plugging not done"),
                           tr("Two rows use the same plug: nothing was plugged. Choose a plug of its own for each."),
                           this);
            _plugMap->clear();
            reject();
            return;
        }
        chosen.append(plugId);
        _plugMap->insert(row->wireId(), allPlugs.value(plugId));
    }
    accept();
}

} // namespace Qsv
