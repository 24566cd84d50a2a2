#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"

namespace Qsv {

EntityCatalogModel::EntityCatalogModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(5);
}

} // namespace Qsv
