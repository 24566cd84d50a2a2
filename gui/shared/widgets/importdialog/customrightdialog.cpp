#include "gui/shared/widgets/importdialog/customrightdialog.h"

#include "ui_customrightdialog.h"

#include "gui/shared/widgets/accessright/accessrightwidget.h"

#include "libqsmclient/entry/topologyentry.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/entries/topologyentry.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QStringListModel>
#include <QVBoxLayout>

namespace Qsv {

namespace {
constexpr int customRightNewMacAddresses = 0x1;
}

CustomRightDialog::CustomRightDialog(const QList<Qsm::ImportOptions>& options, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_CustomRightDialog)
{
    _ui->setupUi(this);
    _model = new QStringListModel(this);

    QStringList names;
    int row = 0;
    for (const Qsm::ImportOptions& option : options) {
        names << option.name;
        // Carries the copy's rights into the editor; never sent anywhere.
        auto* item = new QsmClient::TopologyEntry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), this);
        item->validateACLList(option.acls);
        auto* editor = new AccessRightWidget(item, this);
        _accessRightWidgets.insert(row, editor);
        auto* box = new QCheckBox(tr("Generate new mac addresses"), this);
        // The caller's choice stands: a reopened dialog shows what was left.
        box->setChecked((option.flags & customRightNewMacAddresses) != 0);
        _checkBoxes.insert(row, box);
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(box);
        layout->addWidget(editor);
        _ui->stackedWidget->addWidget(page);
        ++row;
    }

    _model->setStringList(names);
    _ui->tableView->setModel(_model);
    if (!names.isEmpty()) {
        _ui->tableView->setCurrentIndex(_model->index(0, 0));
        _ui->tableView->selectRow(0);
        _ui->stackedWidget->setCurrentIndex(0);
    }
    connect(_ui->tableView, &QTableView::clicked, this, &CustomRightDialog::onTableViewClickedSlot);
    // The page follows the current row however it moves (keys too): the operator edits
    // the copy shown as selected.
    connect(_ui->tableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { onTableViewClickedSlot(current); });
}

CustomRightDialog::~CustomRightDialog() { delete _ui; }

void CustomRightDialog::onTableViewClickedSlot(const QModelIndex& index)
{
    if (index.isValid() && index.row() < _accessRightWidgets.size())
        _ui->stackedWidget->setCurrentIndex(index.row());
}

QList<Qsm::ImportOptions> CustomRightDialog::options() const
{
    QList<Qsm::ImportOptions> result;
    int row = 0;
    for (const QString& name : _model->stringList()) {
        Qsm::ImportOptions option;
        option.name = name;
        if (AccessRightWidget* editor = _accessRightWidgets.value(row))
            option.acls = editor->aclList();
        const QCheckBox* box = _checkBoxes.value(row);
        option.flags = box && box->isChecked() ? customRightNewMacAddresses : 0;
        result << option;
        ++row;
    }
    return result;
}

} // namespace Qsv
