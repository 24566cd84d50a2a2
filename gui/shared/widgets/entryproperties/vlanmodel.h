#pragma once
// The VLANs of a switch as an editable table (id, ports, edit and delete icons) and the
// records that the VLAN page, its pop-up and the model exchange. The model keeps the
// port rule while it edits: a port is untagged in exactly one VLAN (VLAN 0 when in no
// other) and tagged in any number of others. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "libqsmclient/entry/entryfwd.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <array>

namespace Qsv {

// One membership of a port in a VLAN.
struct PortLocalInformation
{
    int port = 0;
    bool tagged = false;
    bool operator==(const PortLocalInformation& other) const { return port == other.port && tagged == other.tagged; }
};

// One row of the pop-up's port table: 0 none, 1 tagged, 2 untagged.
struct PortItem
{
    int port = 0;
    int state = 0;
    bool operator==(const PortItem& other) const { return port == other.port && state == other.state; }
};

// The GUI record of one VLAN.
struct VlanLocalInformation
{
    QString name;
    int id = 0;
    QString description;
    QList<PortLocalInformation> ports;
};

class CORVANELGUI_EXPORT VlanModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Roles {
        DescriptionRole = Qt::UserRole + 1,
        NameRole = Qt::UserRole + 2,
        RowIdRole = Qt::UserRole + 3,
        VlanIdRole = Qt::UserRole + 4,
    };

    VlanModel(const QMap<int, Qsm::Vlan>& vlans, QObject* parent);
    ~VlanModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // VLAN 0's delete cell is greyed: the switch's default VLAN cannot be deleted.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Names (NameRole) and descriptions (DescriptionRole) of the index's row.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setPortsNb(int ports) { _portsNb = ports; }
    int portsNb() const { return _portsNb; }
    void clear();
    QList<int> getIDs() const { return _ids; }
    // A default record for an id the model does not hold.
    VlanLocalInformation getVlan(int id) const { return _vlans.value(id); }
    void addVlan(const VlanLocalInformation& vlan);
    // Untagged ports go back to VLAN 0, tagged memberships go.
    void removeVlan(int id);
    // Applies the pop-up's edit of VLAN `id`: `oldPorts` as it opened, `newPorts` as
    // accepted (same ports in the same order).
    void updatePorts(const QList<PortItem>& oldPorts, const QList<PortItem>& newPorts, int id);
    // The VLANs that exist: those with a row, and VLAN 0 without one only while it holds ports.
    QMap<int, Qsm::Vlan> getVlanMap() const;
    // The ids of the VLANs that hold `port` untagged, ascending.
    QList<int> untaggedIn(int port) const;
    // Makes `port` untagged in VLAN `id` (given a row when it has none) and in no other.
    void untagOnlyIn(int port, int id);

private:
    QString _parsePorts(const QList<PortLocalInformation>& ports) const;
    static void _removeFirst(QList<PortLocalInformation>& ports, const PortLocalInformation& entry);
    static void _sort(QList<PortLocalInformation>& ports);
    // The port lists of these VLANs changed.
    void _portsChanged(const QSet<int>& ids);

    QList<int> _ids;
    QHash<int, VlanLocalInformation> _vlans;
    int _portsNb = 0;

    friend class VlanModelTest;
};

// Paints the rich-text port lists and the edit and delete icons; the delete icon of
// VLAN 0, which cannot be deleted, is dimmed.
class CORVANELGUI_EXPORT DelegateVlan : public QStyledItemDelegate
{
    Q_OBJECT

public:
    DelegateVlan(QSize iconSize, QObject* parent);
    ~DelegateVlan() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A port list's size: measured once per list text and width (by font metrics where the
    // list is the model's plain and bold numbers), laid out by a text document only where
    // it wraps.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Whether the port list of `index` stays on one line in a column `width` wide.
    bool fitsOneLine(const QModelIndex& index, int width) const;

private:
    enum Kind { Plain, Bold, Mixed, Other };
    struct Measure
    {
        qreal natural = 0; // on one line, the document's margins included
        Kind kind = Plain;
        int otherHeight = 0;       // on one line, for Other
        QHash<int, QSize> wrapped; // by width
    };
    Measure& _measure(const QString& text) const;
    static bool _fitsOneLine(const Measure& measure, int width);
    // The height of a one-line document of that kind.
    int _oneLineHeight(Kind kind) const;

    QSize _iconSize;
    mutable QHash<QString, Measure> _measures;
    mutable QFont _font;
    mutable std::array<int, 3> _oneLine{{-1, -1, -1}};
};

} // namespace Qsv
