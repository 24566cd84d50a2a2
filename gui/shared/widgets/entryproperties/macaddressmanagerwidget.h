#pragma once
// A MAC address editor over the master's MAC address service: a vendor row (completed
// from the master's vendor names) and a masked address row with a button for a random
// address of the typed vendor. Typing an address shows the vendor of its first three
// bytes; picking a listed vendor replaces the address with a random one of it.
//
// Pages take the rows (getVendorLine, getAddressLine) into their own form. Requests are
// numbered: an answer to an older request never overwrites a newer one's, a failed
// request changes nothing, and answers that come after the editor is gone are dropped.
// GUI thread only; needs a loaded client session for its requests and its completer.

#include "corvanelgui/corvanelgui_export.h"

#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <tuple>

class QCompleter;
class QLabel;
class QLineEdit;
class QToolButton;
class Ui_MacAddressManagerWidget;

namespace QsmClient {
class MacAddressManager;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT MacAddressManagerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MacAddressManagerWidget(QWidget* parent);
    ~MacAddressManagerWidget() override;

    // ("Vendor" label, vendor field), for one form row.
    QPair<QLabel*, QLineEdit*> getVendorLine() const;
    // ("Mac address" label, address field, random-address button).
    std::tuple<QLabel*, QLineEdit*, QToolButton*> getAddressLine() const;
    void setReadOnly(bool readOnly);
    // The address as typed, colons included; empty while it holds no digit.
    QString macAddress();
    // Sets the address, which looks its vendor up as typing does.
    void setMacAddress(QString macAddress);
    // Asks the master for a random address of `vendor` (empty: the master chooses); the
    // answer becomes the address.
    void generate(QString vendor);
    // Null until the session's vendor list has arrived.
    QCompleter* completer() const { return _completer; }

private Q_SLOTS:
    void on_macAddressLine_textChanged(QString macAddress);
    void on_randomButton_clicked();
    void completerActivated(QString vendor);

private:
    void _getVendorFromPrefixSlot(quint64 request, QString vendor);
    void _generateRandomAddressSlot(quint64 request, QString address);
    void _buildCompleter();

    Ui_MacAddressManagerWidget* _ui;
    QPointer<QsmClient::MacAddressManager> _manager;
    QString _lastPrefix;
    QCompleter* _completer = nullptr;
    quint64 _vendorRequest = 0;
    quint64 _addressRequest = 0;
};

} // namespace Qsv
