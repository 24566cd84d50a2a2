#pragma once
// The USB controller version and the number of USB redirections of a domain.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT UsbPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/usb--32.svgh")

public:
    Q_INVOKABLE UsbPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                        bool isDefined, bool creating, QWidget* parent = nullptr);
    ~UsbPage() override;
};

} // namespace Qsv
