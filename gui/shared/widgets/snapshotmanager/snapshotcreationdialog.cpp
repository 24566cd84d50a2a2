/*
 * Checks the typed name when the user saves, and either shows a refusal and stays open or stores
 * the values and accepts. The caller reads them through snapshot(), which uses the stored copies
 * and not the input fields.
 */
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"

#include "ui_snapshotcreationdialog.h"

#include "gui/shared/widgets/common/spinrefusals.h"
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
    // Proposes a name from the local time: 5 March 2024, 14:07:09 gives "05032024-140709".
    _ui->saveLineEdit->setText(QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyy-hhmmss")));
    _ui->saveLineEdit->setButtonTooltip(tr("Snapshot name must be unique."));
    _ui->saveLineEdit->setButtonVisible(false);
    // Above the buttons: why Save was refused, until the name changes.
    _refusal = placeRefusalLabel(this);
    connect(_ui->saveLineEdit, &QLineEdit::textChanged, this, [this] {
        showRefusal(_refusal, {});
        _ui->saveLabel->setStyleSheet(QString());
    });
}

SnapshotCreationDialog::~SnapshotCreationDialog() { delete _ui; }

Qsm::Snapshot SnapshotCreationDialog::snapshot() const
{
    Qsm::Snapshot snapshot;
    snapshot.name = _name;
    snapshot.description = _description;
    return snapshot;
}

// Connected by its name in setupUi, as uic-generated code does, so renaming the slot or the button
// box breaks the link without a compile error.
void SnapshotCreationDialog::on_buttonBox_accepted()
{
    const QString name = _ui->saveLineEdit->text();
    // Trimming serves only this test: a name with outer spaces is compared and stored as typed.
    if (name.trimmed().isEmpty()) {
        _ui->saveLabel->setStyleSheet(QStringLiteral("color: red"));
        showRefusal(_refusal, {tr("A snapshot needs a name: type one.")});
        return;
    }
    // Read afresh: a snapshot taken elsewhere while the dialog was open counts too.
    const QList<Qsm::Snapshot> existing = _entity ? _entity->snapshotList() : QList<Qsm::Snapshot>();
    for (const Qsm::Snapshot& snapshot : existing) {
        if (snapshot.name == name) {
            _ui->saveLineEdit->setButtonVisible(true);
            showRefusal(_refusal,
                        {tr("This machine has a snapshot named \u201c%1\u201d already: snapshot names "
                            "must be unique.")
                             .arg(name)});
            return;
        }
    }
    // Stored before accept(), which ends exec() and lets the caller read the result.
    _name = name;
    _description = _ui->descTextEdit->toPlainText();
    accept();
}

void SnapshotCreationDialog::on_buttonBox_rejected() { reject(); }

} // namespace Qsv
