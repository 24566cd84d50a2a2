/*
 * Asks for server, user and password, and runs the login through _factory. The fields form a chain
 * driven by signals: the list sets the server text, the server text reloads the user names, and
 * the user name fetches the stored password. _connect() first refuses what the fields cannot give,
 * then logs in while the event loop keeps running, so an abort or the end of the dialog can come
 * in the middle. On success the session is held in _helper and the dialog accepts; a failure is
 * shown in a box and the dialog stays open for another try.
 */
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"

#include "ui_connectiondialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QtDebug>

#include <memory>

namespace Qsv {

namespace {

// Quoted in the refusal texts here; the port handed to _factory is the one in the parsed Endpoint.
constexpr int defaultRouterPort = 4063;

} // namespace

ConnectionDialog::ConnectionDialog(QWidget* parent, std::shared_ptr<Strovex::CredentialStore> store)
    : QDialog(parent)
    , _ui(new Ui::ConnectionDialog)
    , _factory(std::move(store))
{
    _ui->setupUi(this);
    // Room for a whole address with a five-digit port: a field scrolled to its end showed
    // "27.0.0.1:24162".
    _ui->serverEdit->setMinimumWidth(
        _ui->serverEdit->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255:65535")) + 24);
    // Filled before the signals are connected, so no slot runs until the first row is chosen at
    // the end of the constructor.
    _ui->serverList->addItems(_factory.recentServers());
    _updateDeleteButton();

    connect(_ui->serverList, &QListWidget::currentItemChanged, this, &ConnectionDialog::_selectedServerChangedSlot);
    connect(_ui->serverEdit, &QLineEdit::textChanged, this, &ConnectionDialog::_serverInputChangedSlot);
    connect(_ui->userNameEdit, &QComboBox::currentTextChanged, this, &ConnectionDialog::_userNameInputChangedSlot);
    connect(_ui->connectButton, &QPushButton::clicked, this, &ConnectionDialog::_connect);
    connect(_ui->serverList, &QListWidget::itemDoubleClicked, this, &ConnectionDialog::_connect);
    connect(_ui->deleteButton, &QPushButton::clicked, this, &ConnectionDialog::_delete);
    connect(_ui->saveSettingsCheckBox, &QCheckBox::stateChanged, &_factory,
            [this](int state) { _factory.setUpdateConnectionHistory(state != Qt::Unchecked); });
    connect(_ui->rememberMeCheckbox, &QCheckBox::stateChanged, &_factory,
            [this](int state) { _factory.setStorePassword(state != Qt::Unchecked); });

    // Above the buttons: why Connect did not try, until the fields change.
    _refusal = placeRefusalLabel(this);
    _refusal->setObjectName(QStringLiteral("labelRefusal"));
    connect(_ui->serverEdit, &QLineEdit::textChanged, this, [this] { showRefusal(_refusal, {}); });
    connect(_ui->userNameEdit, &QComboBox::currentTextChanged, this, [this] { showRefusal(_refusal, {}); });

    _ui->saveSettingsCheckBox->setChecked(_factory.updateConnectionHistory());
    _ui->rememberMeCheckbox->setChecked(_factory.storePassword());
    // Last, because the chain needs its slots connected: row 0 sets the server, then the users,
    // then the password, which also sets the remember box again. An empty list has no row 0 and
    // starts nothing.
    _ui->serverList->setCurrentRow(0);
}

ConnectionDialog::~ConnectionDialog()
{
    forgetHelper();
    // Frees the struct of pointers; the widgets themselves are children of the dialog and go with
    // it.
    delete _ui;
}

ConnectionDialog::Endpoint ConnectionDialog::parseServer(const QString& server)
{
    Endpoint endpoint;
    // Empty parts are skipped, so "host:" is a host without a port, and ":" alone leaves the
    // endpoint unset.
    const QStringList parts = server.split(QLatin1Char(':'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (parts.isEmpty()) {
        return endpoint;
    }
    endpoint.set = true;
    endpoint.host = parts.first();
    if (parts.size() == 2) {
        // Text that is no number converts to 0 and fails the range check like 70000 does:
        // "host:abc" gives rejectedPort "abc", "host:4064" gives port 4064. A non-null
        // rejectedPort is what _connect() tests for.
        const int port = parts.at(1).toInt(nullptr, 10);
        if (port >= 1 && port <= 65535) {
            endpoint.port = port;
        } else {
            endpoint.rejectedPort = parts.at(1);
        }
    }
    return endpoint;
}

void ConnectionDialog::proposeServer(const QString& server)
{
    if (server.isEmpty())
        return;
    // Named for this run, it comes before the history's last server: a remembered one is
    // chosen in the list, with its users; another one stands alone in the field.
    const QList<QListWidgetItem*> known = _ui->serverList->findItems(server, Qt::MatchExactly);
    // Comes before setText(): dropping the current item clears the server field through
    // _selectedServerChangedSlot(), which would wipe the proposed text.
    _ui->serverList->setCurrentItem(known.isEmpty() ? nullptr : known.first());
    if (known.isEmpty()) {
        _ui->serverEdit->setText(server);
        _ui->serverEdit->setCursorPosition(0);
    }
}

void ConnectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The user types where something is missing.
    if (_ui->serverEdit->text().isEmpty()) {
        _ui->serverEdit->setFocus();
    } else if (_ui->userNameEdit->currentText().isEmpty()) {
        _ui->userNameEdit->setFocus();
    } else {
        _ui->passwordEdit->setFocus();
    }
}

void ConnectionDialog::connectionAborted()
{
    // _connect() reads this flag once the login returns, and then neither shows a failure nor
    // accepts.
    _aborted = true;
    forgetHelper();
    _factory.abortConnexion();
}

void ConnectionDialog::_selectedServerChangedSlot(const QListWidgetItem* current, const QListWidgetItem*)
{
    _ui->serverEdit->setText(current ? current->text() : QString());
    _ui->serverEdit->setCursorPosition(0);
}

void ConnectionDialog::_serverInputChangedSlot(QString server)
{
    _ui->userNameEdit->clear();
    _ui->userNameEdit->addItems(_factory.recentUsernames(server));
    _ui->userNameEdit->setCurrentIndex(_ui->userNameEdit->count() > 0 ? 0 : -1);
    // Without known users the edit text is emptied too, so that no name from the previous server
    // stays behind.
    if (_ui->userNameEdit->count() == 0) {
        _ui->userNameEdit->setEditText(QString());
    }
}

void ConnectionDialog::_userNameInputChangedSlot(QString user)
{
    const QString password = _factory.getPassword(_ui->serverEdit->text(), user);
    _ui->passwordEdit->setText(password);
    // The box follows whether a password was stored for this server and user, and its stateChanged
    // passes the choice on to _factory. A password typed earlier is replaced as well, by the
    // stored one or by nothing.
    _ui->rememberMeCheckbox->setChecked(!password.isEmpty());
}

void ConnectionDialog::_connect()
{
    _aborted = false;
    // What the fields cannot give is said here, and nothing is tried: no server stands in
    // for an empty one, no port for one that is none.
    const Endpoint endpoint = parseServer(_ui->serverEdit->text().trimmed());
    QStringList refused;
    if (!endpoint.set) {
        refused << tr("Type the server's address first: its name or IP address, and \u201c:port\u201d when it "
                      "is not %1.")
                       .arg(defaultRouterPort);
    } else if (!endpoint.rejectedPort.isNull()) {
        refused << tr("\u201c%1\u201d is not a port: give one from 1 to 65535 after the colon, or none for %2.")
                       .arg(endpoint.rejectedPort)
                       .arg(defaultRouterPort);
    }
    if (_ui->userNameEdit->currentText().trimmed().isEmpty()) {
        refused << tr("Type your user name first.");
    }
    showRefusal(_refusal, refused);
    if (!refused.isEmpty()) {
        return;
    }
    // Disabled after the refusals, whose early return would otherwise leave the button dead.
    _ui->connectButton->setEnabled(false);
    _factory.setRouterHost(endpoint.host);
    _factory.setRouterPort(endpoint.port);

    Q_EMIT connecting();
    forgetHelper();
    QString error;
    QObject* target = _dispatchTarget ? _dispatchTarget : static_cast<QObject*>(QsvMainWindow::instance());
    // The login keeps the event loop running: this dialog may be gone when it returns.
    QPointer<ConnectionDialog> self(this);
    // However the attempt ends, the dialog is ready for the next one.
    const std::shared_ptr<void> ready(nullptr, [self](void*) {
        if (self) {
            self->_ui->connectButton->setEnabled(true);
        }
    });
    QString details;
    QSharedPointer<Strovex::SessionHelper> helper;
    try {
        helper = _factory.connect(_ui->userNameEdit->currentText(), _ui->passwordEdit->text(), error, target, &details);
    } catch (...) {
        error = tr("The login failed for a reason this program does not know.");
    }
    // No member may be touched before this test; until then the result waits in a local variable.
    if (!self) {
        return;
    }
    _helper = helper;

    if (!_aborted) {
        // A helper that comes with an error text counts as a failure too, and is dropped.
        if (!_helper || !error.isEmpty()) {
            _helper.reset();
            // The reason comes from the server: shown as it stands, never as markup; the
            // exception's own words (also in the log) for whoever asks.
            execFailureBox(QMessageBox::Critical, tr("Error"), error, this, details);
            // The box runs its own event loop, so the dialog can vanish here as well.
            if (!self) {
                return;
            }
            Q_EMIT connectFailed();
        } else {
            const QString server = _ui->serverEdit->text();
            // Compares the text as typed, so a repeated login adds no second entry, while "host"
            // and "host:4063" are listed apart.
            if (_ui->serverList->findItems(server, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
                _ui->serverList->addItem(server);
            }
            _updateDeleteButton();
            accept();
        }
    }
}

void ConnectionDialog::_delete()
{
    QListWidgetItem* current = _ui->serverList->currentItem();
    // A login can list a server without making it current: nothing to delete then.
    if (!current) {
        _updateDeleteButton();
        return;
    }
    const QString server = current->text();
    QMessageBox box(QMessageBox::Question, tr("Confirmation required"),
                    tr("Do you really want to delete the server %1 ?").arg(server), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    if (box.exec() == QMessageBox::Yes) {
        _factory.deleteServer(server);
        // takeItem() hands the item over to the caller, who must delete it. If others remain, the
        // list moves to a neighbour and the fields follow.
        delete _ui->serverList->takeItem(_ui->serverList->row(current));
        if (!_ui->serverList->currentItem()) {
            // With no current item left, clearing the server also empties user and password
            // through the chain.
            _ui->serverEdit->clear();
        }
    }
    _updateDeleteButton();
}

void ConnectionDialog::_updateDeleteButton()
{
    // Goes by the number of servers, not by the selection, which is why _delete() checks for a
    // current item itself.
    GreyedTip::setEnabled(_ui->deleteButton, _ui->serverList->count() > 0,
                          tr("No server is remembered here: there is none to delete."));
}

} // namespace Qsv
