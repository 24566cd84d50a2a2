#pragma once
// The models of users and groups, in their first form: empty until the client model
// binds them.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/common/columnsonlymodel.h"

namespace Qsv {

class CORVANELGUI_EXPORT UsersModel : public ColumnsOnlyModel
{
    Q_OBJECT
public:
    explicit UsersModel(QObject* parent = nullptr)
        : ColumnsOnlyModel(5, parent)
    {}
};

class CORVANELGUI_EXPORT GroupsModel : public ColumnsOnlyModel
{
    Q_OBJECT
public:
    explicit GroupsModel(QObject* parent = nullptr)
        : ColumnsOnlyModel(3, parent)
    {}
};

} // namespace Qsv
