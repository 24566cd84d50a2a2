#pragma once
// The check list shown when several topologies close together and some are modified:
// all ticked at first; the caller saves the ticked ones and closes the others unsaved.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QUuid>

class Ui_TopologySaveAllDialog;

namespace Qsv {

class TopologyViewArea;

class CORVANELGUI_EXPORT TopologySaveAllDialog : public QDialog
{
    Q_OBJECT
public:
    // The areas are read here only; the dialog does not own them.
    TopologySaveAllDialog(const QHash<QUuid, TopologyViewArea*>& areas, QWidget* parent);
    ~TopologySaveAllDialog() override;

    // The topology entry UUIDs ticked when the dialog was accepted, in row order.
    QList<QUuid> getTopologyUUIDToSave() const { return _topologyUUIDToSave; }

private Q_SLOTS:
    void on_pbSelectAll_clicked();
    void on_pbDeselectAll_clicked();
    void on_buttonBox_accepted();

private:
    Ui_TopologySaveAllDialog* _ui;
    QHash<QUuid, TopologyViewArea*> _topologyAreas;
    QList<QUuid> _topologyUUIDToSave;
};

} // namespace Qsv
