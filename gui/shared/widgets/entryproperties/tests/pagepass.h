#pragma once
// One validation pass over a property page, as the dialog runs it on OK.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv::Test {

// Starts from Unchanged (the dialog starts from Changed), so that the outcome tells
// whether any setter stored a value.
inline QsmClient::ValidationResult pagePass(Page& page)
{
    page.validationResult = QsmClient::Unchanged;
    Q_EMIT page.validated();
    return page.validationResult;
}

} // namespace Qsv::Test
