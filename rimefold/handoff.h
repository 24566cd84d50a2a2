#pragma once
// Work handed from one thread to another through Qt's event queue, made visible to
// ThreadSanitizer. Qt's queue is locked by a futex inside Debian's uninstrumented
// libQt5Core, so the sanitizer sees no order between what the posting thread wrote and
// what the receiving thread reads, and reports the hand-off itself as a race. The
// annotations state the order the queue's lock gives; outside ThreadSanitizer builds they
// compile to nothing.

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define RIMEFOLD_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RIMEFOLD_TSAN_HANDOFF 1
#endif
#endif

#ifdef RIMEFOLD_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace Rimefold {

// Just before an object the receiving thread will read is posted.
inline void handOff(const void* object)
{
#ifdef RIMEFOLD_TSAN_HANDOFF
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Where the receiving thread takes it up, before it reads it.
inline void takeUp(const void* object)
{
#ifdef RIMEFOLD_TSAN_HANDOFF
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// A functor for QMetaObject::invokeMethod(..., Qt::QueuedConnection): each construction
// ends with the hand-off (the last one is inside the object Qt posts), the call and the
// destruction start by taking it up, and the call ends with one.
template<class F>
class HandedOff
{
public:
    explicit HandedOff(F call)
        : _call(std::move(call))
    {
        handOff(this);
    }
    HandedOff(HandedOff&& other)
        : _call(std::move(other._call))
    {
        handOff(this);
    }
    HandedOff(const HandedOff& other)
        : _call(other._call)
    {
        handOff(this);
    }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { takeUp(this); }

    // Handed back after the call: the posting thread may drop Qt's last reference to the
    // posted object, and destroy it, after the receiving thread ran it.
    void operator()()
    {
        takeUp(this);
        _call();
        handOff(this);
    }

private:
    F _call;
};

// QMetaObject::invokeMethod(context, call, Qt::QueuedConnection) with the hand-off seen.
template<class F>
bool invokeQueued(QObject* context, F&& call)
{
    return QMetaObject::invokeMethod(context, HandedOff<std::decay_t<F>>(std::forward<F>(call)), Qt::QueuedConnection);
}

} // namespace Rimefold
