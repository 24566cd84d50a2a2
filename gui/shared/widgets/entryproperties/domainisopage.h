#pragma once
// The CD/DVD drives of a domain, one tab each: connected or not, the ISO image inserted
// (from the master's ISO images, followed live) and the bus. A pass renames the drives'
// targets in list order, and the boot order with them.

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <memory>

namespace Qsv {

class CORVANELGUI_EXPORT DomainIsoPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/cd--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "lxc,vmware")

public:
    Q_INVOKABLE DomainIsoPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                              bool isDefined, bool creating, QWidget* parent);
    ~DomainIsoPage() override;

    SubPageContainer* container() const { return _container; }

private:
    SubPageContainer* _container = nullptr;
};

class CORVANELGUI_EXPORT DomainIsoSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = Qsm::Disk;

    Q_INVOKABLE DomainIsoSubPage(const value_type& disk, QsmClient::CatalogItem* entry,
                                 Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined, bool creating,
                                 QWidget* parent = nullptr);
    ~DomainIsoSubPage() override;

    QString title(int index) const override;
    static QString emptyTitle();
    static QString emptyMessage();
    static value_type defaultValue(int index);
    value_type value() const;
    // The target the entry gave the drive in the last pass.
    void setTarget(const QString& target);

private:
    std::unique_ptr<Qsm::Disk> _disk;
};

} // namespace Qsv
