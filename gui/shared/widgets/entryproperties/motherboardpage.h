#pragma once
// The hardware platform of a domain: memory (with a MiB/GiB unit), vCPU, and in the
// advanced area the machine type and the "CPU" group (architecture, features, TPM).

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT MotherBoardPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/motherboard--32.svgh")

public:
    Q_INVOKABLE MotherBoardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                                bool isDefined, bool creating, QWidget* parent = nullptr);
    ~MotherBoardPage() override;

    // (unit index in kiB/MiB/GiB, number) of a size in kiB: the largest unit that keeps
    // the number at 1 or more.
    static QPair<int, double> makeReadable(double kib);
};

} // namespace Qsv
