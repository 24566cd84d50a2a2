#pragma once
// The link quality of a wire in both directions (L: the from end, R: the to end) and the
// names of its ends. A defined wire stays editable: its link quality changes live.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT WirePage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/earth--32.svgh")

public:
    Q_INVOKABLE WirePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent = nullptr);
    ~WirePage() override;

private:
    template<class GetterLR, class SetterLR, class GetterRL, class SetterRL>
    void _addRangedSpinbox(const QString& label, GetterLR getterLR, SetterLR setterLR, GetterRL getterRL,
                           SetterRL setterRL, const QString& unit, int maximum);
};

} // namespace Qsv
