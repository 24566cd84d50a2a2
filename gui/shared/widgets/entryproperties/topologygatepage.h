#pragma once
// The network a topology gate joins, from the gates the client knows (a snapshot taken
// when the page is built).

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT TopologyGatePage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/earth--32.svgh")

public:
    Q_INVOKABLE TopologyGatePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr entryProperties,
                                 FieldFlags flags, bool isDefined, bool isCreating, QWidget* parent);
    ~TopologyGatePage() override;
};

} // namespace Qsv
