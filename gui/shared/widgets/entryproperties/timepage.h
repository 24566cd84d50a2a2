#pragma once
// The virtual hardware clock of a domain: UTC or local time, and the current time, an
// offset from it (days, hours, sign) or a fixed date. The rows below the clock type are
// rebuilt when the type is clicked.

#include "gui/shared/widgets/entryproperties/page.h"

#include <memory>

namespace Qsm {
enum class ClockType : unsigned char;
}

namespace Qsv {

class CORVANELGUI_EXPORT TimePage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/clock--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "lxc,vmware")

public:
    Q_INVOKABLE TimePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent = nullptr);
    ~TimePage() override;

public Q_SLOTS:
    // Empties the rows below the clock type and builds those of `newType` from the
    // working copy of the clock.
    void changeSubPage(Qsm::ClockType newType);

private:
    QVBoxLayout* _subPageLayout = nullptr;
    // The working copy of the entry's clock (type, basis, seconds).
    struct ClockCopy
    {
        int type = 0;
        int basis = 0;
        qint64 seconds = 0;
    };
    ClockCopy _clock;
    QsmClient::ValidationResult _commit();
};

} // namespace Qsv
