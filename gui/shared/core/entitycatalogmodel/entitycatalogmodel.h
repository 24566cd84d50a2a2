#pragma once
// The model of the entity catalog, in its first form: an empty tree until the client
// model binds it.

#include "gui/shared/core/treemodel/treemodel.h"

namespace Qsv {

class EntityCatalogModel : public TreeModel
{
    Q_OBJECT
public:
    explicit EntityCatalogModel(QObject* parent = nullptr);
};

} // namespace Qsv
