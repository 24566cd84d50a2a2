#pragma once
// The platform's own settings of a domain; which rows show depends on the domain's type
// when the page is built. The hypervisor type is chosen only while creating.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT QuellinPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/app--32.svgh")

public:
    Q_INVOKABLE QuellinPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                            bool isDefined, bool creating, QWidget* parent = nullptr);
    ~QuellinPage() override;
};

} // namespace Qsv
