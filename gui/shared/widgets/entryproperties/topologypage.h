#pragma once
// The options of a topology entry.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT TopologyPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/settings--32.svgh")

public:
    Q_INVOKABLE TopologyPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                             bool isDefined, bool creating, QWidget* parent = nullptr);
    ~TopologyPage() override;
};

} // namespace Qsv
