#pragma once
// The node and the plug that a hybrid network card uses, both free text.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT HybridNetcardPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/earth--32.svgh")

public:
    Q_INVOKABLE HybridNetcardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                                  bool isDefined, bool creating, QWidget* parent = nullptr);
    ~HybridNetcardPage() override;
};

} // namespace Qsv
