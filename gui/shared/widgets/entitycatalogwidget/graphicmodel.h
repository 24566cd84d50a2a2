#pragma once
// The custom graphic keys the session's resource manager knows, one row each, following
// its announcements: sorted without regard to case when built, later keys appended. The
// pictures come from Resources::getCustomGraphicPixmap(): an SVG graphic's row shows the
// generic picture until its drawing, made off the GUI thread, changes it. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractListModel>
#include <QStringList>

namespace Qsv {

class CORVANELGUI_EXPORT GraphicModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit GraphicModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Column 0 of the first row holding `key` (case-sensitive); invalid when none does.
    QModelIndex indexFromKey(const QString& key) const;

private Q_SLOTS:
    // A key announced again (a graphic replaced) refreshes its row: one row per key.
    void _resourceAddedSlot(QString key);
    void _resourceDeletedSlot(QString key);

private:
    QStringList _keys;
};

} // namespace Qsv
