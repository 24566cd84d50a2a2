#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"

#include "ui_snapshotcreationdialog.h"

#include "libqsmclient/entity/domain.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QPushButton>
#include <QtDebug>

namespace Qsv {

SnapshotCreationDialog::SnapshotCreationDialog(QsmClient::DomainEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_SnapshotCreationDialog)
    , _entity(entity)
{
    _ui->setupUi(this);
    _ui->saveLineEdit->setText(QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyy-hhmmss")));
    _ui->saveLineEdit->setButtonTooltip(tr("Snapshot name must be unique."));
    _ui->saveLineEdit->setButtonVisible(false);
}

SnapshotCreationDialog::~SnapshotCreationDialog() { delete _ui; }

Qsm::Snapshot SnapshotCreationDialog::snapshot() const
{
    Qsm::Snapshot snapshot;
    snapshot.name = _name;
    snapshot.description = _description;
    return snapshot;
}

void SnapshotCreationDialog::on_buttonBox_accepted()
{
    const QString name = _ui->saveLineEdit->text();
    if (name.isEmpty()) {
        _ui->saveLabel->setStyleSheet(QStringLiteral("color: red"));
        return;
    }
    // Read afresh: a snapshot taken elsewhere while the dialog was open counts too.
    const QList<Qsm::Snapshot> existing = _entity ? _entity->snapshotList() : QList<Qsm::Snapshot>();
    for (const Qsm::Snapshot& snapshot : existing) {
        if (snapshot.name == name) {
            _ui->saveLineEdit->setButtonVisible(true);
            qCritical().noquote() << tr("Snapshot name must be unique.");
            return;
        }
    }
    _name = name;
    _description = _ui->descTextEdit->toPlainText();
    accept();
}

void SnapshotCreationDialog::on_buttonBox_rejected() { reject(); }

} // namespace Qsv
