/*
 * Keeps a per-thread list of callbacks that wait while a Hold is open and run in order when the
 * outermost Hold sends. Hold, Silence and push() meet only in the thread_local record below, so
 * they need no lock, and a push from another thread is not held. Silence is checked before the
 * hold, so what it drops is not gathered either.
 */
#include "strovex/server/heldpushes.h"

#include <utility>
#include <vector>

namespace Strovex {

namespace {

struct ThreadPushes
{
    int depth = 0;
    std::vector<std::pair<QStringList, std::function<void()>>> held;
    const QSet<QString>* silenced = nullptr;
};

thread_local ThreadPushes threadPushes;

} // namespace

void HeldPushes::push(const QStringList& about, std::function<void()> send)
{
    ThreadPushes& pushes = threadPushes;
    if (pushes.silenced) {
        for (const QString& name : about) {
            if (pushes.silenced->contains(name))
                return;
        }
    }
    if (pushes.depth > 0)
        pushes.held.emplace_back(about, std::move(send));
    else
        send();
}

HeldPushes::Hold::Hold()
    : _outermost(threadPushes.depth++ == 0)
{}

HeldPushes::Hold::~Hold() { drop(); }

// True once, and only for the hold that raised the depth from 0; after send(), the destructor's
// drop() therefore does nothing.
bool HeldPushes::Hold::end()
{
    if (_ended)
        return false;
    _ended = true;
    --threadPushes.depth;
    return _outermost;
}

void HeldPushes::Hold::send()
{
    if (!end())
        return;
    // Out of the hold: what a receiver writes in turn goes by its own hold.
    auto held = std::move(threadPushes.held);
    threadPushes.held.clear();
    for (auto& push : held)
        push.second();
}

QSet<QString> HeldPushes::Hold::drop()
{
    QSet<QString> about;
    if (!end())
        return about;
    for (const auto& push : threadPushes.held) {
        for (const QString& name : push.first)
            about.insert(name);
    }
    threadPushes.held.clear();
    return about;
}

HeldPushes::Silence::Silence(QSet<QString> about)
    : _about(std::move(about))
    , _previous(threadPushes.silenced)
{
    // Points into this object, so nested silences must end in reverse order.
    threadPushes.silenced = &_about;
}

HeldPushes::Silence::~Silence() { threadPushes.silenced = _previous; }

} // namespace Strovex
