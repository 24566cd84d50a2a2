#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "gui/shared/widgets/common/elidingwidgets.h"

#include "ui_apikeyeditdialog.h"

#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/slice/acltarget.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace Qsv {

ApiKeyEditDialog::ApiKeyEditDialog(qlonglong id, Action action, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::ApiKeyEditDialog)
    , _apiKey(std::make_shared<Strovex::ApiKey>())
    , _action(action)
{
    _ui->setupUi(this);
    // Names of any length: the box does not grow with the longest.
    ElidingComboBox::fitNames(_ui->userComboBox);
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    const std::shared_ptr<Strovex::ApiKey> cached = users && action == Edit ? users->getApiKey(id) : nullptr;
    if (action == Edit && !cached) {
        // The key went meanwhile: nothing to edit.
        _ui->keyLabel->hide();
        _ui->keyLineEdit->hide();
        _ui->keyCopyPushButton->hide();
        _ui->userComboBox->setEnabled(false);
        _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    } else if (action == Add) {
        _ui->keyLabel->hide();
        _ui->keyLineEdit->hide();
        _ui->keyCopyPushButton->hide();
        // Off until the master has said for whom the user may add keys.
        QPushButton* ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
        ok->setEnabled(false);
        ok->setToolTip(tr("Asking the master for whom you may add keys"));
        _fillOwners();
    } else {
        _apiKey = std::static_pointer_cast<Strovex::ApiKey>(cached->ice_clone());
        // A key is a credential: shown masked, copied in full only on request. The master
        // sends its text only to its owner and to whoever holds all its owner holds.
        const bool hidden = cached->key.isEmpty();
        _ui->keyLineEdit->setText(hidden ? ApiKeysModel::hiddenKeyText() : Strovex::maskedApiKey(cached->key));
        if (hidden) {
            // The sentence is read whole, from its start.
            _ui->keyLineEdit->setCursorPosition(0);
            _ui->keyLineEdit->setMinimumWidth(
                _ui->keyLineEdit->fontMetrics().horizontalAdvance(ApiKeysModel::hiddenKeyText())
                + 4 * _ui->keyLineEdit->fontMetrics().averageCharWidth());
        }
        // The owner never changes: the box shows the key's own owner, whoever may add keys.
        const QString owner = users->getUserNameById(cached->userId);
        _ui->userComboBox->addItem(owner.isNull() ? tr("User %1").arg(cached->userId) : owner,
                                   qlonglong(cached->userId));
        _ui->userComboBox->setCurrentIndex(0);
        _ui->userComboBox->setEnabled(false);
        _ui->apiKeyDescriptionLineEdit->setText(cached->description);
        _ui->keyCopyPushButton->setEnabled(!hidden);
        _ui->keyCopyPushButton->setToolTip(hidden ? ApiKeysModel::hiddenKeyText() : QString());
    }
    if (QPushButton* ok = _ui->buttonBox->button(QDialogButtonBox::Ok)) {
        ok->setProperty("class", QStringLiteral("btn--primary"));
    }
    if (QPushButton* cancel = _ui->buttonBox->button(QDialogButtonBox::Cancel)) {
        cancel->setProperty("class", QStringLiteral("btn--secondary"));
    }
    _ui->buttonBox->setStyleSheet(qApp->styleSheet());
}

ApiKeyEditDialog::~ApiKeyEditDialog() { delete _ui; }

std::shared_ptr<Strovex::ApiKey> ApiKeyEditDialog::apiKey() const { return _apiKey; }

void ApiKeyEditDialog::_fillOwners()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    const std::shared_ptr<Strovex::User> self = session ? session->user() : nullptr;
    if (!users || !acl || !self) {
        _ownersKnown();
        return;
    }
    QList<std::shared_ptr<Strovex::User>> all = users->getUsers();
    all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    for (const auto& user : qAsConst(all)) {
        tests.append({user, Strovex::rightApiKeyAdd});
    }
    // Asked together, without a wait; a user removed meanwhile has no name any more.
    const QPointer<QsmClient::UserManager> manager(users);
    acl->testEachRightAsync(tests, self, this, [this, all, manager](QList<bool> granted) {
        for (int at = 0; manager && at < all.size() && at < granted.size(); ++at) {
            if (!granted.at(at)) {
                continue;
            }
            const QString name = manager->getUserNameById(all.at(at)->id);
            if (!name.isNull()) {
                _ui->userComboBox->addItem(name, qlonglong(all.at(at)->id));
            }
        }
        _ownersKnown();
    });
}

void ApiKeyEditDialog::_ownersKnown()
{
    const bool any = _ui->userComboBox->count() > 0;
    _ui->userComboBox->setCurrentIndex(any ? 0 : -1);
    // A key needs an owner: none listed would write user 0.
    QPushButton* ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    GreyedTip::setEnabled(ok, any, tr("No user you may add keys for."));
}

void ApiKeyEditDialog::on_buttonBox_accepted()
{
    if (_action == Add) {
        if (_ui->userComboBox->currentIndex() < 0)
            return;
        _apiKey->userId = _ui->userComboBox->currentData().toLongLong();
    }
    _apiKey->description = _ui->apiKeyDescriptionLineEdit->text();
    accept();
}

void ApiKeyEditDialog::on_keyCopyPushButton_clicked()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    const QString secret = users ? users->apiKeySecret(_apiKey->id) : QString();
    if (!secret.isEmpty()) {
        QApplication::clipboard()->setText(secret);
    }
}

} // namespace Qsv
