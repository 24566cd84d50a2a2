/*
 * Opens one tab per catalog item, copies the current tab's access lists to the others on request,
 * and on OK hands each tab's list to its item. Tabs are added in the order of _items, and accept()
 * pairs them with the items by index, so that order must hold. Edits stay inside the tabs until
 * accept() runs. Each tab learns its modify right through a callback, so the state of the "Apply
 * to all" button is worked out again on each such answer and on each change of tab.
 */
#include "gui/shared/widgets/accessright/accessrightdialog.h"

#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "ui_accessrightdialog.h"

#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/slice/acltarget.h"

#include <QDebug>
#include <QPointer>
#include <QPushButton>

namespace Qsv {

AccessRightDialog::AccessRightDialog(QVector<QsmClient::CatalogItem*> items, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_AccessRightDialog)
    , _items(std::move(items))
{
    _ui->setupUi(this);
    qDebug().nospace().noquote() << "catalogItem is : " << (_items.isEmpty() ? "true" : "false");
    for (QsmClient::CatalogItem* item : qAsConst(_items)) {
        // A name's "&" is shown, not taken as a mnemonic.
        auto* widget = new AccessRightWidget(item, this);
        // "Apply to all" waits for the master to say which tabs may take the copy.
        connect(widget, &AccessRightWidget::modifyRightKnown, this, [this] { _refreshApplyToAll(); });
        // A long name is elided in its tab, whole in the tab's tool tip.
        const QString name = item ? item->getShortName() : QString();
        // Eliding comes before the doubling of "&", so the cut cannot split a doubled pair: "R&D"
        // becomes "R&&D" and is shown as "R&D".
        const int tab = _ui->tabWidget->addTab(
            widget,
            ElidingLabel::elided(name, fontMetrics(), fontMetrics().averageCharWidth() * 40)
                .replace(QLatin1Char('&'), QLatin1String("&&")));
        _ui->tabWidget->setTabToolTip(tab, name);
    }
    // The standard RestoreDefaults button is relabelled and serves as "Apply to all";
    // _refreshApplyToAll() finds it again by that same role.
    QPushButton* applyToAll = _ui->buttonBox->button(QDialogButtonBox::RestoreDefaults);
    applyToAll->setText(tr("Apply to all"));
    connect(applyToAll, &QPushButton::clicked, this, [this] { _applyToAll(); });
    connect(_ui->tabWidget, &QTabWidget::currentChanged, this, [this] { _refreshApplyToAll(); });
    _refreshApplyToAll();
}

void AccessRightDialog::_refreshApplyToAll()
{
    bool target = false;
    bool asking = false;
    // With fewer than two items the loop body never runs, so target stays false and the button is
    // disabled.
    for (int i = 0; i < _ui->tabWidget->count() && _items.size() >= 2; ++i) {
        AccessRightWidget* widget = tab(i);
        if (i == _ui->tabWidget->currentIndex() || !widget)
            continue;
        // One willing tab is enough. With tab 0 current, tab 1 modifiable and tab 2 still
        // unanswered, target is true and the button is enabled although asking is true as well.
        target = target || widget->mayModify();
        asking = asking || !widget->isModifyRightKnown();
    }
    QString why;
    if (_items.size() < 2)
        why = tr("Only one entry is open here: Apply to all copies its rights to the other entries opened with it.");
    else if (asking)
        why = tr("Asking the master whether you may change the rights of the other entries.");
    else
        why = tr("You may not change the rights of any other entry opened here.");
    GreyedTip::setEnabled(_ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), target, why);
}

AccessRightDialog::~AccessRightDialog() { delete _ui; }

AccessRightWidget* AccessRightDialog::tab(int index) const
{
    return qobject_cast<AccessRightWidget*>(_ui->tabWidget->widget(index));
}

void AccessRightDialog::_applyToAll()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acls = session ? session->aclManager() : nullptr;
    const int current = _ui->tabWidget->currentIndex();
    AccessRightWidget* source = tab(current);
    if (!acls || !source) {
        return;
    }
    QPointer<AccessRightDialog> alive(this);
    // Taken once before the loop, so each destination is given a translation of the same source
    // lists.
    const auto list = source->aclList();
    for (int i = 0; i < _ui->tabWidget->count(); ++i) {
        AccessRightWidget* destination = tab(i);
        // A tab the user may not change keeps its list: OK would store the copy.
        if (i == current || !destination || !destination->mayModify()) {
            continue;
        }
        destination->resetACLs(acls->duplicateACLs(list, source->catalogItem(), destination->catalogItem()));
        // The reset may end with this dialog destroyed; _ui must not be touched after that, so the
        // loop stops here.
        if (!alive) {
            return;
        }
    }
}

void AccessRightDialog::accept()
{
    if (_ui->tabWidget->count() == 0) {
        reject();
        return;
    }
    bool stored = false;
    for (int i = 0; i < _ui->tabWidget->count() && i < _items.size(); ++i) {
        AccessRightWidget* widget = tab(i);
        if (!widget || !_items.at(i)) {
            continue;
        }
        // One Changed among Unchanged results ends in Accepted, and all Unchanged ends in
        // Rejected. An Invalid result rejects at once, even after an earlier Changed, and the tabs
        // after it are not validated.
        switch (_items.at(i)->validateACLList(widget->aclList())) {
        case QsmClient::Changed:
            stored = true;
            break;
        case QsmClient::Invalid:
            reject();
            return;
        case QsmClient::Unchanged:
            break;
        }
    }
    if (stored) {
        QDialog::accept();
    } else {
        reject();
    }
}

} // namespace Qsv
