#include <cstddef>
#include <cstdlib>
#include <new>

// Compiled into each program that reads another program's Ice messages (client, master,
// node), not into a library: these operators new replace the standard ones process-wide,
// Ice's included. Ice 3.7 reserves room for counts it reads from the wire before it reads
// the items, and checks some of them with 32-bit sums that overflow: a class slice's
// indirection table claiming nearly 2^31 entries passes and asks for 8 GB, which the system
// may well give. Every count that gets past that way asks for 2 GB or more, and no program
// here needs a single block of 1 GB (Qt's containers do not come here): refused as the
// system refuses what it cannot give, with std::bad_alloc, which fails the one request.
// The fuzz targets compile it in too, below the fuzzer's memory limit. Every form is
// replaced, so that each allocation meets its release (under ThreadSanitizer the releases
// are its own, below).
#if defined(__SANITIZE_THREAD__)
#define CORVANEL_ALLOCATION_UNSEEN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANEL_ALLOCATION_UNSEEN 1
#endif
#endif

#ifdef CORVANEL_ALLOCATION_UNSEEN
// ThreadSanitizer counts an allocation as a write by the thread that asked for it, unless
// the request comes from an uninstrumented library (scripts/tsan.supp, called_from_lib).
// Through these operators every request seems to come from here, Ice's own included:
// each object Ice allocates and hands to its other threads under its own, unseen locks
// was reported as a race with its allocation. The allocation itself is left unseen; the
// constructors of our objects still are.
// The releases stay ThreadSanitizer's own operator delete, which frees through the same
// malloc: a release called from our code is seen, one called from inside an uninstrumented
// library (Ice's exceptions, its timer's tasks, freed by its own destructors) is left
// unseen as scripts/tsan.supp's called_from_lib lines have it, as in every other program.
// Through a replacement here every release seemed to come from this file, Ice's included.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace {

void* allocate(std::size_t size) noexcept
{
    constexpr std::size_t refused = std::size_t(1) << 30;
#ifdef CORVANEL_ALLOCATION_UNSEEN
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    void* p = size < refused ? std::malloc(size ? size : 1) : nullptr;
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    return p;
#else
    return size < refused ? std::malloc(size ? size : 1) : nullptr;
#endif
}

void* allocateOrThrow(std::size_t size)
{
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
#ifndef CORVANEL_ALLOCATION_UNSEEN
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
