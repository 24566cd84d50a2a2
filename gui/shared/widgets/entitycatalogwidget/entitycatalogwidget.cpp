#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"

namespace Qsv {

EntityCatalogWidget::EntityCatalogWidget(QWidget* parent)
    : QWidget(parent)
{
}

QString EntityCatalogWidget::title()
{
    return tr("Entity Catalog");
}

} // namespace Qsv
