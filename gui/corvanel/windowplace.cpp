#include "gui/corvanel/windowplace.h"

#include <QDir>
#include <QLockFile>

namespace Qsv::WindowPlace {

namespace {

// More clients than this share the last place.
constexpr int places = 16;

} // namespace

int takePlace(const QString& folder, std::unique_ptr<QLockFile>* held)
{
    held->reset();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return 0;
    for (int place = 0; place < places; ++place) {
        auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("window-%1.lock").arg(place)));
        // A place whose holder ended (crashed, killed) is free: its process is gone.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            *held = std::move(lock);
            return place;
        }
    }
    return places - 1;
}

QRect placed(QRect wanted, const QRect& area, int place, int frameTop)
{
    const QRect room = area.adjusted(0, frameTop, 0, 0);
    if (room.isEmpty() || wanted.isEmpty())
        return wanted;
    // The same size where it fits, moved in from every edge it would cross.
    const auto fit = [&room](QRect r) {
        r.setSize(r.size().boundedTo(room.size()));
        if (r.right() > room.right())
            r.moveRight(room.right());
        if (r.bottom() > room.bottom())
            r.moveBottom(room.bottom());
        if (r.left() < room.left())
            r.moveLeft(room.left());
        if (r.top() < room.top())
            r.moveTop(room.top());
        return r;
    };
    const QRect first = fit(wanted);
    if (place <= 0)
        return first;
    const QPoint offset(place * step % qMax(step, room.width() / 2), place * step % qMax(step, room.height() / 2));
    QRect mine = fit(first.translated(offset));
    // Moved back over the window before it: this one starts beside it and is cut at the
    // screen's edges instead.
    if ((mine.topLeft() - first.topLeft()).manhattanLength() < step) {
        mine = first.translated(offset);
        mine.setRight(qMin(mine.right(), room.right()));
        mine.setBottom(qMin(mine.bottom(), room.bottom()));
    }
    return mine;
}

} // namespace Qsv::WindowPlace
