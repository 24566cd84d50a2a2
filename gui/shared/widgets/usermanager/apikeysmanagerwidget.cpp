#include "gui/shared/widgets/usermanager/apikeysmanagerwidget.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"

#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/slice/acltarget.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace Qsv {

namespace {

QsmClient::UserManager* apikeysUserManager()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->userManager() : nullptr;
}

} // namespace

ApiKeysManagerWidget::ApiKeysManagerWidget(QWidget* parent)
    : ResourcesManagerWidget(parent)
{
    setFilteredColumns({ApiKeysModel::UserColumn, ApiKeysModel::KeyColumn, ApiKeysModel::DescriptionColumn});
    _copyAction = new QAction(this);
    initAction(_copyAction, tr("Copy key"), ICON_DUPLICATE, &ApiKeysManagerWidget::onActionCopyKeyTriggered,
               QStringLiteral("Ctrl+C"));
    _editAction = new LockableQAction(this);
    initAction(_editAction, tr("Edit key"), ICON_PENCIL, &ApiKeysManagerWidget::onActionEditKeyTriggered);
    _editAction->setTargetsHandler(getTargetHandler());
    _deleteAction = new LockableQAction(this);
    initAction(_deleteAction, tr("Delete key"), ICON_TRASH, &ApiKeysManagerWidget::onActionDeleteKeyTriggered,
               QStringLiteral("Del"));
    _deleteAction->setTargetsHandler(getTargetHandler());
    _addAction = new LockableQAction(this);
    initAction(_addAction, tr("Add key"), ICON_PLUS, &ApiKeysManagerWidget::onActionAddKeyTriggered);
    lockOnRights({{_editAction, Strovex::rightApiKeyEdit},
                  {_deleteAction, Strovex::rightApiKeyDelete},
                  {_addAction, Strovex::rightApiKeyAdd}});
    populateMenu({_addAction, _copyAction, _editAction, _deleteAction}, {});
    _addAction->setEnabled(true);
    onSelectionChanged(0);
    _model = new ApiKeysModel(this);
    setModel(_model);
    _model->followSession();
}

QAction* ApiKeysManagerWidget::addKeyAction() const { return _addAction; }
QAction* ApiKeysManagerWidget::copyKeyAction() const { return _copyAction; }
QAction* ApiKeysManagerWidget::editKeyAction() const { return _editAction; }
QAction* ApiKeysManagerWidget::deleteKeyAction() const { return _deleteAction; }

std::shared_ptr<Strovex::ACLTarget> ApiKeysManagerWidget::getModelTargetFromIndex(QModelIndex index) const
{
    QsmClient::UserManager* manager = apikeysUserManager();
    return manager ? manager->getApiKey(index.data(ApiKeysModel::ApiKeyIdRole).toLongLong()) : nullptr;
}

void ApiKeysManagerWidget::onSelectionChanged(int count)
{
    // A key whose text the master withheld has nothing to copy.
    QsmClient::UserManager* manager = apikeysUserManager();
    const QList<QModelIndex> rows = count == 1 ? getSelectedRows(0) : QList<QModelIndex>();
    const bool hidden = manager && rows.size() == 1
        && manager->apiKeySecret(rows.first().data(ApiKeysModel::ApiKeyIdRole).toLongLong()).isEmpty();
    const QString one = count == 0 ? QString() : tr("Several keys are selected: select only one.");
    GreyedTip::setEnabled(_copyAction, count == 1 && !hidden,
                          count == 0   ? tr("Select a key to copy it.")
                              : hidden ? ApiKeysModel::hiddenKeyText()
                                       : one);
    GreyedTip::setEnabled(_editAction, count == 1, count == 0 ? tr("Select a key to edit it.") : one);
    GreyedTip::setEnabled(_deleteAction, count >= 1, tr("Select the keys to delete."));
}

void ApiKeysManagerWidget::fillContextMenu(QMenu& menu)
{
    menu.addAction(_copyAction);
    menu.addAction(_editAction);
    menu.addAction(_deleteAction);
}

void ApiKeysManagerWidget::enableControls(bool enabled)
{
    const QString off = tr("The User Manager is not connected to a master: log in first.");
    GreyedTip::setEnabled(_addAction, enabled, off);
    if (!enabled) {
        GreyedTip::setEnabled(_copyAction, false, off);
        GreyedTip::setEnabled(_editAction, false, off);
        GreyedTip::setEnabled(_deleteAction, false, off);
    }
}

void ApiKeysManagerWidget::onDoubleClicked(QModelIndex)
{
    if (_editAction->isEnabled()) {
        _editAction->activate(QAction::Trigger);
    }
}

void ApiKeysManagerWidget::onActionAddKeyTriggered()
{
    // The dialog waits for its owners' rights tests: the session may end meanwhile.
    const QPointer<QsmClient::UserManager> manager = apikeysUserManager();
    if (!manager) {
        return;
    }
    QPointer<ApiKeyEditDialog> dialog = new ApiKeyEditDialog(-1, ApiKeyEditDialog::Add, this);
    if (!manager) {
        delete dialog;
        return;
    }
    auto* handler = new QsvDialogHandler(manager, dialog, this);
    handler->setSourceDestroyedMessage(tr("Disconnected, closing dialog"));
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    const std::shared_ptr<Strovex::ApiKey> key = dialog ? dialog->apiKey() : nullptr;
    delete dialog;
    if (answer != QDialog::Accepted || !key || apikeysUserManager() != manager) {
        return;
    }
    QPointer<ApiKeysManagerWidget> self(this);
    manager->addApiKey(key, this, [self](qlonglong id, const QString& failure) {
        if (self) {
            self->_addApiKeySlot(id, failure);
        }
    });
}

void ApiKeysManagerWidget::_addApiKeySlot(qlonglong id, const QString& failure)
{
    if (id == 0) {
        const QString sentence = failure.isEmpty() ? tr("Unable to add the API Key")
                                                   : tr("Unable to add the API Key: %1").arg(failure);
        qCritical().noquote() << sentence;
        _error(tr("API Key not added"), sentence);
        return;
    }
    QsmClient::UserManager* manager = apikeysUserManager();
    if (!manager) {
        return;
    }
    QPointer<ApiKeysManagerWidget> self(this);
    auto show = [self, id, manager] {
        const std::shared_ptr<Strovex::ApiKey> key = manager->getApiKey(id);
        if (!self || !key) {
            return;
        }
        const QString secret = manager->apiKeySecret(id);
        if (secret.isEmpty()) {
            // Another account's key: its text is for its owner alone.
            openPlainBox(QMessageBox::Information, tr("New API key"),
                         tr("The API key was added for %1. %2")
                             .arg(manager->getUserNameById(key->userId), ApiKeysModel::hiddenKeyText()),
                         self);
            return;
        }
        // Shown once, in full, so that it can be handed over; afterwards it shows masked.
        NewPasswordsDialog dialog(tr("New API key"), tr("Copy the new key now: it is shown in full only this once."),
                                  {{manager->getUserNameById(key->userId), secret}}, self);
        dialog.exec();
    };
    if (manager->apiKeyExists(id)) {
        show();
        return;
    }
    // The key reaches the cache with the master's push.
    auto* waiter = new QObject(this);
    auto done = std::make_shared<bool>(false);
    connect(manager, &QsmClient::UserManager::apiKeyAdded, waiter, [waiter, id, show, done](qlonglong added) {
        if (added == id && !*done) {
            *done = true;
            waiter->deleteLater();
            show();
        }
    });
    connect(manager, &QObject::destroyed, waiter, [waiter] { waiter->deleteLater(); });
}

void ApiKeysManagerWidget::onActionEditKeyTriggered()
{
    QsmClient::UserManager* manager = apikeysUserManager();
    const QList<QModelIndex> rows = getSelectedRows(0);
    if (!manager || rows.size() != 1) {
        return;
    }
    const qlonglong id = rows.first().data(ApiKeysModel::ApiKeyIdRole).toLongLong();
    if (id == 0) {
        return;
    }
    QPointer<ApiKeyEditDialog> dialog = new ApiKeyEditDialog(id, ApiKeyEditDialog::Edit, this);
    auto* handler = new QsvDialogHandler(manager, dialog, this);
    handler->setSourceDestroyedMessage(tr("Disconnected, closing dialog"));
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    const std::shared_ptr<Strovex::ApiKey> key = dialog ? dialog->apiKey() : nullptr;
    delete dialog;
    if (answer != QDialog::Accepted || !key || apikeysUserManager() != manager) {
        return;
    }
    QPointer<ApiKeysManagerWidget> self(this);
    manager->updateApiKey(key, this, [self](qlonglong keyId, bool ok) {
        if (self) {
            self->_updateApiKeyCb(keyId, ok);
        }
    });
}

void ApiKeysManagerWidget::_updateApiKeyCb(qlonglong id, bool ok)
{
    if (ok) {
        return;
    }
    QsmClient::UserManager* manager = apikeysUserManager();
    const std::shared_ptr<Strovex::ApiKey> key = manager ? manager->getApiKey(id) : nullptr;
    _error(tr("API Key not changed"),
           key ? tr("Unable to update the API Key %1").arg(Strovex::maskedApiKey(key->key))
               : tr("The API Key has been deleted"));
}

void ApiKeysManagerWidget::onActionCopyKeyTriggered()
{
    QsmClient::UserManager* manager = apikeysUserManager();
    const QList<QModelIndex> rows = getSelectedRows(0);
    if (!manager || rows.size() != 1) {
        return;
    }
    // The one place the full key leaves the cache: the operator asked for it.
    const QString secret = manager->apiKeySecret(rows.first().data(ApiKeysModel::ApiKeyIdRole).toLongLong());
    if (!secret.isEmpty()) {
        QApplication::clipboard()->setText(secret, QClipboard::Clipboard);
    }
}

void ApiKeysManagerWidget::onActionDeleteKeyTriggered()
{
    QList<qlonglong> ids;
    QStringList names; // the masked key and its owner, as the table shows them
    QsmClient::UserManager* cache = apikeysUserManager();
    for (const QModelIndex& index : getSelectedRows(0)) {
        const qlonglong id = index.data(ApiKeysModel::ApiKeyIdRole).toLongLong();
        ids << id;
        // A withheld text is named by its mask, not by the sentence that stands for it.
        const QString key = Strovex::maskedApiKey(cache ? cache->apiKeySecret(id) : QString());
        names << tr("%1 of %2").arg(key, index.sibling(index.row(), ApiKeysModel::UserColumn).data().toString());
    }
    if (ids.isEmpty()) {
        return;
    }
    QPointer<QMessageBox> box = new QMessageBox(this);
    // User names are other users' text.
    box->setTextFormat(Qt::PlainText);
    box->setText(namedQuestion(tr("Delete the API key %1?"), tr("Delete the %1 API keys %2?"), names));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    const int answer = box->exec();
    delete box;
    if (answer != QMessageBox::Yes) {
        return;
    }
    QPointer<ApiKeysManagerWidget> self(this);
    for (qlonglong id : qAsConst(ids)) {
        // The session may have ended while the box was open: then nothing is sent.
        QsmClient::UserManager* manager = apikeysUserManager();
        if (!manager) {
            return;
        }
        manager->deleteApiKey(id, this, [self](qlonglong keyId, bool ok) {
            if (self) {
                self->_deleteApiKeyCb(keyId, ok);
            }
        });
    }
}

void ApiKeysManagerWidget::_deleteApiKeyCb(qlonglong id, bool ok)
{
    if (ok) {
        return;
    }
    QsmClient::UserManager* manager = apikeysUserManager();
    if (const std::shared_ptr<Strovex::ApiKey> key = manager ? manager->getApiKey(id) : nullptr) {
        _error(tr("API Key not deleted"), tr("Unable to delete the API Key %1").arg(Strovex::maskedApiKey(key->key)));
    }
}

void ApiKeysManagerWidget::_error(const QString& title, const QString& text)
{
    execFailureBox(QMessageBox::Critical, title, text, this);
}

} // namespace Qsv
