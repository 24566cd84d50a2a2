#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/session.h"
#include "ui_wireaddtocatalogdialog.h"

#include "common/slice/entries/entityentry.h"

namespace Qsv {

WireAddToCatalogDialog::WireAddToCatalogDialog(QsmClient::WireEntry* entry, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_WireAddToCatalogDialog)
    , _entry(entry)
{
    _ui->setupUi(this);
    QsmClient::Session* session = QsmClient::Session::instance();
    const QMap<QString, QString> storages = session ? session->entityCatalogStorageMap() : QMap<QString, QString>();
    for (auto it = storages.cbegin(); it != storages.cend(); ++it)
        _ui->cbPath->addItem(it.value());
    // One storage leaves nothing to choose.
    GreyedTip::setEnabled(_ui->cbPath, _ui->cbPath->count() > 1,
                          _ui->cbPath->count() == 1 ? tr("The master has one entity catalog: the wire goes there.")
                                                    : tr("The master's entity catalogs could not be read."));
    if (_entry)
        _ui->nameEdit->setText(_entry->getShortName());
}

WireAddToCatalogDialog::~WireAddToCatalogDialog() { delete _ui; }

void WireAddToCatalogDialog::on_buttonBox_accepted()
{
    if (_entry) {
        // The root of the chosen storage; ":" alone without any.
        _entry->entityEntry()->path = _ui->cbPath->currentText() + QLatin1Char(':');
        // An empty name is refused there: the copy keeps the wire's.
        _entry->validateShortName(_ui->nameEdit->text());
    }
    accept();
}

} // namespace Qsv
