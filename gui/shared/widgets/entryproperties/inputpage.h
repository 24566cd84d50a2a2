#pragma once
// The input devices of a domain, one tab each with its type and bus. A domain keeps at
// least one: the page starts with a default device when the entry has none, and an
// empty list is refused.

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <memory>

namespace Qsv {

class CORVANELGUI_EXPORT InputPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/cursor--16.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "lxc,vmware")

public:
    Q_INVOKABLE InputPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                          bool isDefined, bool creating, QWidget* parent = nullptr);
    ~InputPage() override;

    SubPageContainer* container() const { return _container; }

private:
    SubPageContainer* _container = nullptr;
};

class CORVANELGUI_EXPORT InputSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = Qsm::Input;

    Q_INVOKABLE InputSubPage(const value_type& input, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                             FieldFlags flags, bool isDefined, bool creating, QWidget* parent = nullptr);
    ~InputSubPage() override;

    QString title(int index) const override;
    static QString emptyTitle();
    static QString emptyMessage();
    static value_type defaultValue(int index);
    value_type value() const;

private:
    std::unique_ptr<Qsm::Input> _input;
};

} // namespace Qsv
