#pragma once
// The VLANs of a switch: a table with an edit pop-up and a delete icon per VLAN, and a
// button that adds one. The whole map goes to the entry on each pass. A page-wide
// ReadOnly shows the table only; a merely defined switch stays editable.

#include "gui/shared/widgets/entryproperties/page.h"

class QLabel;
class QPushButton;
class QTableView;

namespace Qsv {

class VlanModel;

class CORVANELGUI_EXPORT VlanPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/vlan--32.svgh")

public:
    Q_INVOKABLE VlanPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent = nullptr);
    ~VlanPage() override;

    VlanModel* model() const { return _model; }
    QTableView* table() const { return _table; }
    QPushButton* addButton() const { return _addButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void _addVlanSlot();
    void _doubleClickedTableSlot(const QModelIndex& index);
    void _clickedTableSlot(const QModelIndex& index);

private:
    bool _editable() const { return !(_flags & ReadOnly); }
    void _fitRows(int first, int last);
    void _fitPortsColumn();
    // The first port untagged in no VLAN or in several; -1 when the map keeps the rule.
    int _brokenPort() const;
    // Shows (or hides) why the map breaks the rule, with a fix when a port can be named.
    void _showBreach(bool shown);

    VlanModel* _model = nullptr;
    QTableView* _table = nullptr;
    QPushButton* _addButton = nullptr;
    QLabel* _refusal = nullptr;
    QPushButton* _fixButton = nullptr;
    // The ports column's width every row was last fitted at; -1 before the first fit.
    int _fittedWidth = -1;
};

} // namespace Qsv
