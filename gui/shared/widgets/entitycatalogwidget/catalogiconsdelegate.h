#pragma once
// The item delegate of the entity catalog tree: state pictures at the right end of column
// 0 (lock, run state, saved state, UUID conflict, busy animation, linked-clone marks),
// read from the catalog model's roles only.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace Qsv {

// One 50 ms timer animates the busy picture of every item whose transaction started, as
// long as the item reports itself synchronising. GUI thread only.
class CORVANELGUI_EXPORT CatalogIconsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int FrameCount = 15;
    static constexpr int FrameSize = 32;
    static constexpr int TickMs = 50;
    static constexpr int PictureHeight = 14;

    explicit CatalogIconsDelegate(QObject* parent = nullptr);
    ~CatalogIconsDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    int extraIconsCount(const QModelIndex& index) const;
    QPixmap extractFrameFromPixmap(QPixmap strip, int frame, int frameSize) const;
    QStyleOptionViewItem paintExtraPixmap(QPixmap pixmap, QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const;

    // Animation state, for the owner's tests.
    bool timerRunning() const { return _timerId != -1; }
    int frameOf(const QPersistentModelIndex& index) const { return _frames.value(index, -1); }

Q_SIGNALS:
    void requestUpdate(QPersistentModelIndex index);

public Q_SLOTS:
    void transactionStarted(QPersistentModelIndex index);
    void stopTimer();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QPixmap _lock;
    QPixmap _fallback;
    QPixmap _busyStrip;
    QPixmap _saved;
    QPixmap _linkParent;
    QPixmap _linkChild;
    QHash<QPersistentModelIndex, int> _frames;
    QHash<int, QPixmap> _statusPixmaps;
    int _timerId = -1;
};

} // namespace Qsv
