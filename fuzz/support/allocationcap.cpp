#include <cstddef>
#include <cstdlib>
#include <new>

// Compiled into every fuzz target (and the replay program). Ice 3.7 reserves room for
// counts it reads from the wire before it reads the items: a proxy's claimed endpoints
// (common/tests/slicevalues_test.cpp) and a class slice's indirection table, whose size
// check overflows for a count near 2^31 and asks for 8 GB. A plain build gets
// std::bad_alloc where the system cannot give that much, which the decoders catch;
// AddressSanitizer's operator new aborts instead. These operators new refuse sizes of
// 1 GB and more (below the fuzzer's memory limit) the way the system refuses what it
// cannot give; every form is replaced, so that each allocation meets its release.
namespace {

void* allocate(std::size_t size) noexcept
{
    constexpr std::size_t refused = std::size_t(1) << 30;
    return size < refused ? std::malloc(size ? size : 1) : nullptr;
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
