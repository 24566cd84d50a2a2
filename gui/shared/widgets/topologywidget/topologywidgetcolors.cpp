// The workspace's colours: the colour of new wires and the label display in every open
// area; the colour of the selected wires and the label colour of the selected entities,
// sent to the master as layout updates of copies (the local layouts change with the
// master's answer).

#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/topology/topology.h"

#include "ui_topologywidget.h"

#include "common/slice/topology/layout.h"

#include <QColorDialog>

namespace Qsv {

void TopologyWidget::setDefaultWireColor(const QColor& color)
{
    _defaultWireColor = color;
    const QList<TopologyViewArea*> areas = _topologyAreas.values();
    for (TopologyViewArea* area : areas)
        area->setWireColor(color);
}

void TopologyWidget::on_action_Toggle_Entity_Label_triggered(bool checked)
{
    const QList<TopologyViewArea*> areas = _topologyAreas.values();
    for (TopologyViewArea* area : areas)
        area->toggleEntityLabel(checked);
}

void TopologyWidget::on_action_Current_wire_color_triggered()
{
    // For this run only: the settings page is where the colour is stored.
    const QColor color = QColorDialog::getColor(_defaultWireColor, this, tr("Color"));
    if (color.isValid())
        setDefaultWireColor(color);
}

void TopologyWidget::on_action_Change_wire_color_triggered()
{
    if (!currentArea())
        return;
    const QColor color = QColorDialog::getColor(_defaultWireColor, this, tr("Color"));
    // The dialog's loop may have closed the topology meanwhile.
    TopologyViewArea* area = currentArea();
    if (!color.isValid() || !area || !area->topology())
        return;
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    area->getSelectedEntities(entities, wires, false);
    for (QsmClient::WireEntity* wire : qAsConst(wires)) {
        const std::shared_ptr<Qsm::WireLayout> current = wire->getLayout();
        if (!current)
            continue;
        auto copy = std::static_pointer_cast<Qsm::WireLayout>(current->ice_clone());
        copy->color = color.name();
        area->topology()->updateWireLayout(copy);
    }
}

void TopologyWidget::on_action_Change_label_color_triggered()
{
    TopologyViewArea* area = currentArea();
    if (!area)
        return;
    QList<QsmClient::GenericEntity*> entities;
    QList<QsmClient::WireEntity*> wires;
    area->getSelectedEntities(entities, wires, false);
    // From the first selected entity's colour; with none selected the dialog starts
    // from its own default and nothing is sent.
    QColor initial;
    QList<qint64> ids;
    for (QsmClient::GenericEntity* selected : qAsConst(entities)) {
        auto* entity = qobject_cast<QsmClient::Entity*>(selected);
        if (!entity)
            continue;
        if (ids.isEmpty()) {
            const auto layout = entity->getLayout();
            initial = QColor(layout ? layout->color : QString());
        }
        ids.append(entity->getId());
    }
    const QColor color = QColorDialog::getColor(initial.isValid() ? initial : QColor(Qt::white), this, tr("Color"));
    area = currentArea();
    if (!color.isValid() || !area || !area->topology())
        return;
    for (qint64 id : qAsConst(ids)) {
        // Again by id: the dialog's loop may have removed any of them.
        auto* entity = qobject_cast<QsmClient::Entity*>(area->topology()->getEntityById(id));
        const auto current = entity ? entity->getLayout() : nullptr;
        if (!current)
            continue;
        auto copy = std::static_pointer_cast<Qsm::EntityLayout>(current->ice_clone());
        copy->applyCustomColor = true;
        copy->color = color.name();
        area->topology()->updateEntityLayout(copy);
    }
}

void TopologyWidget::on_action_Apply_custom_color_triggered()
{
    TopologyViewArea* area = currentArea();
    if (!area || !area->topology())
        return;
    const bool apply = ui->action_Apply_custom_color->isChecked();
    const QList<QsmClient::GenericEntity*> selected = area->getSelectedEntities(false);
    for (QsmClient::GenericEntity* each : selected) {
        auto* entity = qobject_cast<QsmClient::Entity*>(each);
        const auto current = entity ? entity->getLayout() : nullptr;
        if (!current)
            continue;
        auto copy = std::static_pointer_cast<Qsm::EntityLayout>(current->ice_clone());
        copy->applyCustomColor = apply;
        area->topology()->updateEntityLayout(copy);
    }
}

} // namespace Qsv
