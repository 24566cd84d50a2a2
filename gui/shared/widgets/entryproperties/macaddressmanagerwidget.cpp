#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"

#include "gui/shared/resources.h"
#include "libqsmclient/platform/macaddressmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "ui_macaddressmanagerwidget.h"

#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QCompleter>
#include <QRegularExpression>

namespace Qsv {

MacAddressManagerWidget::MacAddressManagerWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_MacAddressManagerWidget)
{
    _ui->setupUi(this);
    QsmClient::Session* session = QsmClient::Session::instance();
    _manager = session ? session->macAddressManager() : nullptr;
    _ui->randomButton->setIcon(Resources::getIcon(ICON_GENERATE));
    _buildCompleter();
    if (_manager && !_completer)
        connect(_manager, &QsmClient::MacAddressManager::loaded, this, &MacAddressManagerWidget::_buildCompleter);
    _ui->vendorLine->setPlaceholderText(tr("Enter vendor name"));
}

MacAddressManagerWidget::~MacAddressManagerWidget() { delete _ui; }

void MacAddressManagerWidget::_buildCompleter()
{
    // The vendor list exists only once the session has loaded it.
    QStringList* vendors = _manager ? _manager->getVendorList() : nullptr;
    if (_completer || !vendors)
        return;
    _completer = new QCompleter(*vendors, this);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _ui->vendorLine->setCompleter(_completer);
    connect(_completer, QOverload<const QString&>::of(&QCompleter::activated), this,
            &MacAddressManagerWidget::completerActivated);
}

QPair<QLabel*, QLineEdit*> MacAddressManagerWidget::getVendorLine() const { return {_ui->label, _ui->vendorLine}; }

std::tuple<QLabel*, QLineEdit*, QToolButton*> MacAddressManagerWidget::getAddressLine() const
{
    return {_ui->label_2, _ui->macAddressLine, _ui->randomButton};
}

void MacAddressManagerWidget::setReadOnly(bool readOnly)
{
    _ui->macAddressLine->setReadOnly(readOnly);
    _ui->vendorLine->setReadOnly(readOnly);
    _ui->randomButton->setDisabled(readOnly);
}

QString MacAddressManagerWidget::macAddress()
{
    // An empty mask reads ":::::": no address at all.
    const QString text = _ui->macAddressLine->text();
    return QString(text).remove(QLatin1Char(':')).isEmpty() ? QString() : text;
}

void MacAddressManagerWidget::setMacAddress(QString macAddress) { _ui->macAddressLine->setText(macAddress); }

void MacAddressManagerWidget::generate(QString vendor)
{
    if (!_manager || _manager->proxy().isNull())
        return;
    const quint64 request = ++_addressRequest;
    _manager->proxy()->generateRandomAddressAsync(vendor, QsmClient::guarded(this, [this, request](QString address) {
                                                      _generateRandomAddressSlot(request, std::move(address));
                                                  }));
}

void MacAddressManagerWidget::on_macAddressLine_textChanged(QString macAddress)
{
    static const QRegularExpression prefixPattern(QStringLiteral("^([a-fA-F0-9]{2}:){2}[a-fA-F0-9]{2}"));
    const QString prefix = macAddress.left(8);
    const bool complete = prefixPattern.match(prefix).hasMatch();
    const bool changed = prefix != _lastPrefix;
    _lastPrefix = prefix;
    if (!complete || !changed || !_manager || _manager->proxy().isNull())
        return;
    const quint64 request = ++_vendorRequest;
    _manager->proxy()->getVendorFromPrefixAsync(prefix, QsmClient::guarded(this, [this, request](QString vendor) {
                                                    _getVendorFromPrefixSlot(request, std::move(vendor));
                                                }));
}

void MacAddressManagerWidget::on_randomButton_clicked() { generate(_ui->vendorLine->text()); }

void MacAddressManagerWidget::completerActivated(QString vendor)
{
    QStringList* vendors = _manager ? _manager->getVendorList() : nullptr;
    if (vendors && vendors->contains(vendor, Qt::CaseSensitive))
        generate(vendor);
}

void MacAddressManagerWidget::_getVendorFromPrefixSlot(quint64 request, QString vendor)
{
    if (request == _vendorRequest)
        _ui->vendorLine->setText(vendor);
}

void MacAddressManagerWidget::_generateRandomAddressSlot(quint64 request, QString address)
{
    if (request == _addressRequest)
        _ui->macAddressLine->setText(address);
}

} // namespace Qsv
