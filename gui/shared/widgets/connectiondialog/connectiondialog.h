#pragma once
// The login dialog: servers and users of earlier logins, the password, and Connect, which
// logs in through the connection-history service and keeps the session helper until the
// main window takes it. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "strovex/client/sessionhelperfactory.h"

#include <QDialog>
#include <QSharedPointer>

#include <memory>

class QLabel;

class QListWidgetItem;

namespace Ui {
class ConnectionDialog;
}

namespace Strovex {
class CredentialStore;
class SessionHelper;
} // namespace Strovex

namespace Qsv {

class CORVANELGUI_EXPORT ConnectionDialog : public QDialog
{
    Q_OBJECT
public:
    // Without a store, the desktop's credential store keeps remembered passwords.
    explicit ConnectionDialog(QWidget* parent, std::shared_ptr<Strovex::CredentialStore> store = nullptr);
    ~ConnectionDialog() override;

    QSharedPointer<Strovex::SessionHelper> sessionHelper() const { return _helper; }
    void forgetHelper() { _helper.reset(); }
    // Cancels the running attempt; its end then reports nothing.
    void connectionAborted();

    // The router endpoint of a server text "host[:port]": `set` false when the text
    // names no host; `rejectedPort` holds the port text that 4063 replaced.
    struct Endpoint
    {
        bool set = false;
        QString host;
        int port = 4063;
        QString rejectedPort;
    };
    static Endpoint parseServer(const QString& server);

    // Shows `server` (named on the command line) in place of the history's last one:
    // chosen in the list when remembered, with its users, else alone in the field.
    void proposeServer(const QString& server);

    // The receiver of the login's dispatch events; the main window unless set.
    void setDispatchTarget(QObject* target) { _dispatchTarget = target; }
    Strovex::SessionHelperFactory& history() { return _factory; }

Q_SIGNALS:
    void connecting();
    void connectFailed();

private Q_SLOTS:
    void _selectedServerChangedSlot(const QListWidgetItem* current, const QListWidgetItem* previous);
    void _serverInputChangedSlot(QString server);
    void _userNameInputChangedSlot(QString user);
    void _connect();
    void _delete();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _updateDeleteButton();

    Ui::ConnectionDialog* _ui;
    Strovex::SessionHelperFactory _factory;
    QSharedPointer<Strovex::SessionHelper> _helper;
    bool _aborted = false;
    // Why Connect did not try, in words.
    QLabel* _refusal = nullptr;
    QObject* _dispatchTarget = nullptr;
};

} // namespace Qsv
