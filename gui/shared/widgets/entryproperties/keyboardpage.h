#pragma once
// The keyboard layout of a domain's display, from the layouts the master offers.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT KeyboardPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/keyboard--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "kvm,qemu")

public:
    Q_INVOKABLE KeyboardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                             bool isDefined, bool creating, QWidget* parent = nullptr);
    ~KeyboardPage() override;
};

} // namespace Qsv
