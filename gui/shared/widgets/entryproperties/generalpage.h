#pragma once
// The page of what every catalog item has: names, description and tags; for an entry
// also its storage (shown, chosen only while creating) and, in the creation wizard, its
// folder.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT GeneralPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/settings--32.svgh")

public:
    Q_INVOKABLE GeneralPage(QsmClient::CatalogItem* p_entry, Qsm::EntryPropertiesPtr p_properties, FieldFlags p_flags,
                            bool p_isDefined, bool p_creating, QWidget* p_parent);
    ~GeneralPage() override;
};

} // namespace Qsv
