#pragma once
// The video card model of a domain, from the models the master offers; a "qemu" domain
// may also take a model typed by the user.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT VideoPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/display--32.svgh")

public:
    Q_INVOKABLE VideoPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                          bool isDefined, bool creating, QWidget* parent = nullptr);
    ~VideoPage() override;
};

} // namespace Qsv
