#pragma once
// The table of the export panel: one row per topology to export (name, export name,
// Archive, Compress) and a last "For all topologies" row, with its check-box delegate.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QVector>

#include <vector>

namespace QsmClient {
class TopologyEntry;
}

namespace Qsv {

// One row. compress is only ever set while archive is.
struct TopologiesLocalInformation
{
    qint64 id = 0;
    QString name;
    QString exportName;
    bool archive = false;
    bool compress = false;
};

// GUI thread only. The texts are plain: views show them as they are.
class CORVANELGUI_EXPORT TopologiesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TopologiesModel(QObject* parent);

    // Replaces the rows. A topology already listed keeps the export name and boxes the
    // user set, so a refresh of the set loses no edit.
    void setTopologyList(const std::vector<QsmClient::TopologyEntry*>& entries);
    // A copy of the first row of `id`; throws std::runtime_error when there is none.
    TopologiesLocalInformation getTopoloyExportInfoById(qint64 id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool _areAllArchived() const;
    bool _areAllUnarchived() const;
    bool _areAllCompressed() const;
    void _toggleArchivage();
    void _toggleCompression();

    QVector<TopologiesLocalInformation> _rows;
};

// Draws a frame around every cell and a centred check box in the Archive and Compress
// columns, toggled by a left click inside the box or by Space.
class CORVANELGUI_EXPORT CheckBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit CheckBoxDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the box of a cell is drawn and hit.
    static QRect checkBoxRect(const QRect& cell);
};

} // namespace Qsv
