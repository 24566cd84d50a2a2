#include "gui/shared/widgets/entryproperties/vlanmodel.h"

#include "gui/shared/resources.h"

#include "common/slice/entries/switchentry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace Qsv {

VlanModel::VlanModel(const QMap<int, Qsm::Vlan>& vlans, QObject* parent)
    : QAbstractTableModel(parent)
{
    for (auto it = vlans.constBegin(); it != vlans.constEnd(); ++it) {
        const Qsm::Vlan& vlan = it.value();
        VlanLocalInformation record;
        record.name = vlan.name;
        record.id = vlan.id;
        record.description = vlan.description;
        for (auto port = vlan.ports.constBegin(); port != vlan.ports.constEnd(); ++port)
            record.ports.append({port.key(), port.value() == Qsm::PortTag::Tagged});
        _ids.append(vlan.id);
        _vlans.insert(vlan.id, record);
    }
}

VlanModel::~VlanModel() = default;

int VlanModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _ids.size(); }

int VlanModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant VlanModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _ids.size())
        return {};
    const int rowId = _ids.at(index.row());
    static const VlanLocalInformation none;
    const auto found = _vlans.constFind(rowId);
    const VlanLocalInformation& record = found != _vlans.constEnd() ? *found : none;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return record.id;
        if (index.column() == 1)
            return _parsePorts(record.ports);
        return {};
    case Qt::ToolTipRole: {
        if (index.column() == 3 && record.id == 0)
            return tr("VLAN 0 is the switch's default VLAN: it cannot be deleted.");
        QString text = record.name.isEmpty() ? tr("Unnamed VLAN (%1)").arg(record.id) : tr("Name: %1").arg(record.name);
        if (!record.description.isEmpty())
            text += tr("\nDescription: %1").arg(record.description);
        if (record.name.isEmpty() && record.description.isEmpty())
            return text;
        // Users' text, shown as written: a tooltip that looks like markup is read as rich
        // text, so it is always given as rich text, escaped.
        return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
    }
    case DescriptionRole:
        return record.description;
    case NameRole:
        return record.name;
    case RowIdRole:
        return rowId;
    case VlanIdRole:
        return record.id;
    default:
        return {};
    }
}

Qt::ItemFlags VlanModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 3 && index.data(VlanIdRole).toInt() == 0)
        flags &= ~Qt::ItemIsEnabled;
    return flags;
}

bool VlanModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= _ids.size())
        return true;
    VlanLocalInformation& record = _vlans[_ids.at(index.row())];
    if (role == DescriptionRole)
        record.description = value.toString();
    else if (role == NameRole)
        record.name = value.toString();
    else
        return true;
    // The tooltips of the row follow the name and the description.
    Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1), {Qt::ToolTipRole});
    return true;
}

QVariant VlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == 0)
            return tr("ID");
        if (section == 1)
            return tr("Ports");
        if (section == 2 || section == 3)
            return QString();
    }
    if (orientation == Qt::Horizontal && role == Qt::DecorationRole) {
        if (section == 2)
            return Resources::getIcon(ICON_PENCIL);
        if (section == 3)
            return Resources::getIcon(ICON_TRASH);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void VlanModel::clear()
{
    beginResetModel();
    _ids.clear();
    _vlans.clear();
    endResetModel();
}

void VlanModel::addVlan(const VlanLocalInformation& vlan)
{
    beginInsertRows(QModelIndex(), _ids.size(), _ids.size());
    _ids.append(vlan.id);
    _vlans.insert(vlan.id, vlan);
    endInsertRows();
}

void VlanModel::removeVlan(int id)
{
    const int row = _ids.indexOf(id);
    if (row < 0)
        return;
    // Listeners of rowsAboutToBeRemoved still read the record as it was.
    beginRemoveRows(QModelIndex(), row, row);
    const QList<PortLocalInformation> ports = _vlans.value(id).ports;
    for (const PortLocalInformation& entry : ports) {
        if (!entry.tagged)
            _vlans[0].ports.append(entry);
    }
    _vlans.remove(id);
    _ids.removeAt(row);
    endRemoveRows();
    // Record 0 exists only where it has a row or ports: an empty one would be sent as a VLAN.
    if (_vlans.contains(0)) {
        _sort(_vlans[0].ports);
        _portsChanged({0});
    }
}

void VlanModel::_portsChanged(const QSet<int>& ids)
{
    for (int id : ids) {
        const int row = _ids.indexOf(id);
        if (row >= 0)
            Q_EMIT dataChanged(index(row, 1), index(row, 1), {Qt::DisplayRole});
    }
}

void VlanModel::_removeFirst(QList<PortLocalInformation>& ports, const PortLocalInformation& entry)
{
    const int at = ports.indexOf(entry);
    if (at >= 0)
        ports.removeAt(at);
}

void VlanModel::_sort(QList<PortLocalInformation>& ports)
{
    // Stable: two entries of one port keep their order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortLocalInformation& a, const PortLocalInformation& b) { return a.port < b.port; });
}

void VlanModel::updatePorts(const QList<PortItem>& oldPorts, const QList<PortItem>& newPorts, int id)
{
    // Record 0 is made only when a port goes back to it (see getVlanMap).
    _vlans[id].id = id;
    QSet<int> changed{0, id};
    const int count = std::min(oldPorts.size(), newPorts.size());
    for (int i = 0; i < count; ++i) {
        const int port = newPorts.at(i).port;
        const int before = oldPorts.at(i).state;
        const int after = newPorts.at(i).state;
        const PortLocalInformation untagged{port, false};
        const PortLocalInformation tagged{port, true};
        QList<PortLocalInformation>& ports = _vlans[id].ports;
        if (before == 0 && after == 1) {
            ports.append(tagged);
        } else if (before == 2 && after == 0) {
            // VLAN 0 keeps every port it holds: nothing to give back to.
            if (id == 0)
                continue;
            _removeFirst(ports, untagged);
            _vlans[0].ports.append(untagged);
        } else if (before == 1 && after == 0) {
            _removeFirst(ports, tagged);
        } else if (before == 2 && after == 1) {
            // In VLAN 0 the port would stay untagged there too: refused, as "None" is.
            if (id == 0)
                continue;
            _removeFirst(ports, untagged);
            _vlans[0].ports.append(untagged);
            ports.append(tagged);
        } else if (after == 2) {
            // The VLAN that holds the port untagged, searched in id order.
            QList<int> ids = _vlans.keys();
            std::sort(ids.begin(), ids.end());
            bool moved = false;
            for (int other : ids) {
                QList<PortLocalInformation>& holder = _vlans[other].ports;
                if (holder.contains(untagged)) {
                    _removeFirst(holder, untagged);
                    changed.insert(other);
                    moved = true;
                    break;
                }
            }
            // A port untagged nowhere (a map that broke the rule) becomes untagged here.
            QList<PortLocalInformation>& target = _vlans[id].ports;
            target.append(untagged);
            if (before == 1 || !moved)
                _removeFirst(target, tagged);
        }
    }
    _sort(_vlans[id].ports);
    if (_vlans.contains(0))
        _sort(_vlans[0].ports);
    _portsChanged(changed);
}

QList<int> VlanModel::untaggedIn(int port) const
{
    QList<int> ids;
    for (auto it = _vlans.constBegin(); it != _vlans.constEnd(); ++it) {
        if (it->ports.contains({port, false}))
            ids.append(it.key());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void VlanModel::untagOnlyIn(int port, int id)
{
    if (!_vlans.contains(id)) {
        VlanLocalInformation record;
        record.id = id;
        addVlan(record);
    }
    QSet<int> changed{id};
    const PortLocalInformation untagged{port, false};
    for (auto it = _vlans.begin(); it != _vlans.end(); ++it) {
        if (it.key() != id && it->ports.removeAll(untagged) > 0)
            changed.insert(it.key());
    }
    QList<PortLocalInformation>& ports = _vlans[id].ports;
    ports.removeAll({port, true});
    if (!ports.contains(untagged))
        ports.append(untagged);
    _sort(ports);
    _portsChanged(changed);
}

QMap<int, Qsm::Vlan> VlanModel::getVlanMap() const
{
    QMap<int, Qsm::Vlan> result;
    for (auto it = _vlans.constBegin(); it != _vlans.constEnd(); ++it) {
        const VlanLocalInformation& record = it.value();
        // A VLAN 0 the switch never had and that holds no port is no VLAN of it.
        if (it.key() == 0 && record.ports.isEmpty() && !_ids.contains(0))
            continue;
        Qsm::Vlan vlan;
        vlan.id = record.id;
        vlan.name = record.name;
        vlan.description = record.description;
        for (const PortLocalInformation& entry : record.ports)
            vlan.ports.insert(entry.port, entry.tagged ? Qsm::PortTag::Tagged : Qsm::PortTag::Untagged);
        result.insert(record.id, vlan);
    }
    return result;
}

QString VlanModel::_parsePorts(const QList<PortLocalInformation>& ports) const
{
    QStringList parts;
    parts.reserve(ports.size());
    for (const PortLocalInformation& entry : ports)
        parts << (entry.tagged ? QStringLiteral("<b>%1</b>").arg(entry.port) : QString::number(entry.port));
    return parts.join(QStringLiteral(", "));
}

DelegateVlan::DelegateVlan(QSize iconSize, QObject* parent)
    : QStyledItemDelegate(parent)
    , _iconSize(iconSize)
{}

DelegateVlan::~DelegateVlan() = default;

void DelegateVlan::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (index.column() == 1) {
        QStyleOptionViewItem copy = option;
        initStyleOption(&copy, index);
        QTextDocument document;
        document.setHtml(copy.text);
        // Wrapped at the cell's width, as sizeHint measured it for the row's height.
        document.setTextWidth(copy.rect.width());
        copy.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &copy, painter);
        painter->save();
        painter->translate(copy.rect.topLeft());
        document.drawContents(painter, QRectF(0, 0, copy.rect.width(), copy.rect.height()));
        painter->restore();
        return;
    }
    if (index.column() == 2 || index.column() == 3) {
        style->drawControl(QStyle::CE_ItemViewItem, &option, painter);
        QRect iconRect(QPoint(0, 0), _iconSize);
        iconRect.moveCenter(option.rect.center());
        painter->drawPixmap(iconRect, getCachedPixmap(index.column() == 2 ? ICON_PENCIL : ICON_TRASH));
        // VLAN 0 cannot be deleted, wherever its row sits.
        if (index.column() == 3 && index.data(VlanModel::VlanIdRole).toInt() == 0)
            painter->fillRect(iconRect, QColor(0, 0, 0, 100));
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

QSize DelegateVlan::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != 1)
        return QStyledItemDelegate::sizeHint(option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    // No width yet (the table is not laid out): one line.
    const int width = option.rect.width();
    Measure& measure = _measure(text);
    if (width <= 0 || _fitsOneLine(measure, width))
        return QSize(int(measure.natural), measure.kind == Other ? measure.otherHeight : _oneLineHeight(measure.kind));
    const auto known = measure.wrapped.constFind(width);
    if (known != measure.wrapped.constEnd())
        return *known;
    QTextDocument document;
    document.setHtml(text);
    document.setTextWidth(width);
    const QSize size(int(document.idealWidth()), int(std::ceil(document.size().height())));
    // A row's list is measured at a few widths as the dialog is resized; keep those.
    if (measure.wrapped.size() >= 8)
        measure.wrapped.clear();
    measure.wrapped.insert(width, size);
    return size;
}

bool DelegateVlan::fitsOneLine(const QModelIndex& index, int width) const
{
    return width > 0 && _fitsOneLine(_measure(index.data(Qt::DisplayRole).toString()), width);
}

bool DelegateVlan::_fitsOneLine(const Measure& measure, int width)
{
    // The document wraps what is wider than its width less its margins; the measure by
    // font metrics may differ from its layout by a fraction of a pixel, so a list within
    // two pixels of the width is laid out by the document.
    return measure.natural + 2 <= width;
}

DelegateVlan::Measure& DelegateVlan::_measure(const QString& text) const
{
    // The documents' font; a change of the application's font measures everything again.
    const QFont font;
    if (!(font == _font) || _measures.size() > 100000) {
        _font = font;
        _measures.clear();
        _oneLine = {-1, -1, -1};
    }
    auto found = _measures.find(text);
    if (found != _measures.end())
        return *found;
    Measure measure;
    // The model's lists: port numbers and ", " in plain text or in <b> (tagged ports).
    // Those are measured by font metrics; anything else by a text document.
    const QFontMetricsF plain(font);
    QFont boldFont(font);
    boldFont.setBold(true);
    const QFontMetricsF bold(boldFont);
    bool simple = true;
    bool anyPlain = false, anyBold = false;
    qreal advance = 0;
    int at = 0;
    while (at < text.size() && simple) {
        const bool isBold = text.midRef(at, 3) == QLatin1String("<b>");
        if (isBold) {
            const int end = text.indexOf(QLatin1String("</b>"), at + 3);
            const QStringRef run = text.midRef(at + 3, end < 0 ? -1 : end - at - 3);
            simple = end >= 0 && !run.contains(QLatin1Char('<')) && !run.contains(QLatin1Char('&'));
            if (simple) {
                advance += bold.horizontalAdvance(run.toString());
                anyBold = true;
                at = end + 4;
            }
        } else {
            int end = text.indexOf(QLatin1Char('<'), at);
            if (end < 0)
                end = text.size();
            const QStringRef run = text.midRef(at, end - at);
            // Markup other than <b> here is measured by the document.
            simple = end > at && !run.contains(QLatin1Char('&'));
            advance += plain.horizontalAdvance(run.toString());
            anyPlain = anyPlain || !run.isEmpty();
            at = end;
        }
    }
    if (simple) {
        measure.kind = anyBold ? (anyPlain ? Mixed : Bold) : Plain;
        measure.natural = advance + 2 * QTextDocument().documentMargin();
    } else {
        QTextDocument document;
        document.setHtml(text);
        measure.kind = Other;
        measure.natural = document.idealWidth();
        measure.otherHeight = int(std::ceil(document.size().height()));
    }
    return *_measures.insert(text, measure);
}

int DelegateVlan::_oneLineHeight(Kind kind) const
{
    int& height = _oneLine[size_t(kind)];
    if (height < 0) {
        static const char* const samples[] = {"0", "<b>0</b>", "0, <b>0</b>"};
        QTextDocument document;
        document.setHtml(QString::fromLatin1(samples[kind]));
        height = int(std::ceil(document.size().height()));
    }
    return height;
}

} // namespace Qsv
