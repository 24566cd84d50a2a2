#pragma once
// The model of topology entries, in its first form: empty until the client model binds it.

#include "gui/shared/core/common/columnsonlymodel.h"

namespace Qsv {

class TopologyCatalogModel : public ColumnsOnlyModel
{
    Q_OBJECT
public:
    explicit TopologyCatalogModel(QObject* parent = nullptr)
        : ColumnsOnlyModel(7, parent)
    {
    }
};

} // namespace Qsv
