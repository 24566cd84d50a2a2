#pragma once
// The network cards of a domain, one tab each: model, MAC address (with its vendor and a
// random address from the master), immutable flag and description. A pass numbers the
// cards eth0, eth1, ... in tab order and renames them in the boot order in the same pass.

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <QHash>

#include <memory>

namespace Qsv {

class MacAddressManagerWidget;

class CORVANELGUI_EXPORT NetworkPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/vlan--32.svgh")

public:
    Q_INVOKABLE NetworkPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                            bool isDefined, bool creating, QWidget* parent);
    ~NetworkPage() override;

    SubPageContainer* container() const { return _container; }

private:
    // The other cards' addresses of the topology the machine is in, with their owners.
    QHash<QString, QString> topologyCardAddresses() const;

    SubPageContainer* _container = nullptr;
};

class CORVANELGUI_EXPORT NetworkSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = Qsm::Netcard;

    Q_INVOKABLE NetworkSubPage(const value_type& netcard, QsmClient::CatalogItem* entry,
                               Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined, bool creating,
                               QWidget* parent = nullptr);
    ~NetworkSubPage() override;

    QString title(int index) const override;
    static QString emptyTitle();
    static QString emptyMessage();
    static value_type defaultValue(int index);
    value_type value() const;

    // Six colon-separated pairs of hexadecimal digits, nothing around them.
    static bool isValidMacAddress(const QString& address);

    MacAddressManagerWidget* macAddressWidget() const { return _macAddressWidget; }
    // Refuses the card's address for a reason the page finds among all its cards: the
    // address red, the sentence on the card's refusal line.
    void refuseAddress(const QString& sentence);

private:
    std::unique_ptr<value_type> _netcard;
    MacAddressManagerWidget* _macAddressWidget = nullptr;
};

} // namespace Qsv
