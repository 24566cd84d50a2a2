#pragma once
// The identity of a catalog entry: name, UUID, path, dates and a few facts of its kind,
// all shown as plain text; and the "Template" flag of an entity entry that no entity uses.
// The texts are read once, when the page is built.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT DetailsPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/cogs--32.svgh")

public:
    Q_INVOKABLE DetailsPage(QsmClient::CatalogItem* item, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                            bool isDefined, bool creating, QWidget* parent = nullptr);
    ~DetailsPage() override;
};

} // namespace Qsv
