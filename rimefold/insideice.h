#pragma once
// A call into Ice whose own work ThreadSanitizer would see as ours. Ice's accesses are left
// unseen by called_from_lib: (scripts/tsan.supp), but some go through libstdc++'s string
// templates compiled into our binaries, whose copies Ice's calls resolve to, so the
// sanitizer sees them while it cannot see the locks and promises inside libIce that order
// them. Outside ThreadSanitizer builds it compiles to nothing.

#include "rimefold/handoff.h"

#ifdef RIMEFOLD_TSAN_HANDOFF
// Exported by the sanitizer's runtime, not declared by GCC's header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace Rimefold {

// While it lives, this thread's memory accesses are left unseen (its locks and hand-offs
// are still seen): only around a call that runs no code of ours but Ice's observers.
class InsideIce
{
public:
#ifdef RIMEFOLD_TSAN_HANDOFF
    InsideIce() { __tsan_ignore_thread_begin(); }
    ~InsideIce() { __tsan_ignore_thread_end(); }
#else
    // Not defaulted: a guard, which compilers must not take for an unused variable.
    InsideIce() {}
#endif
    InsideIce(const InsideIce&) = delete;
    InsideIce& operator=(const InsideIce&) = delete;
};

} // namespace Rimefold
