#pragma once
// Chooses the plug at each end of a wire being drawn: one side per entity (hidden without
// one), listing its free plugs with the lowest current. Writes the caller's two plug
// variables on OK only. The entities are read while the dialog is built. An entity
// without a free plug is named with what it lacks and leaves only Cancel.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class Ui_WirePlugSelector;

namespace QsmClient {
class Entity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT WirePlugSelector : public QDialog
{
    Q_OBJECT
public:
    // `fromPlug` and `toPlug` must outlive the dialog.
    WirePlugSelector(QsmClient::Entity* from, QsmClient::Entity* to, int& fromPlug, int& toPlug, QWidget* parent);
    ~WirePlugSelector() override;

private Q_SLOTS:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    // `source`: the wire's first end, else its other end (as the log line names it).
    void _fillPlug(QsmClient::Entity* entity, QComboBox* plugBox, QLabel* nameLabel, bool source);

    Ui_WirePlugSelector* _ui = nullptr;
    QsmClient::Entity* _from = nullptr;
    QsmClient::Entity* _to = nullptr;
    int& _fromPlug;
    int& _toPlug;
    // One sentence per end whose entity has no free plug.
    QStringList _refusals;
};

} // namespace Qsv
