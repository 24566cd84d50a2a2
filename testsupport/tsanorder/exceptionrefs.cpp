// ThreadSanitizer builds only: the count of an exception's holders made visible. libstdc++
// counts who holds an exception (each std::exception_ptr, each handler that caught it)
// with atomics inside its own uninstrumented library, and the last one frees it, so the
// sanitizer sees no order between a thread that read the exception and let it go (a
// waiter that caught what an Ice call's future rethrew) and the thread that lets it go
// last and frees it (Ice's, dropping the call's promise). Each change of the count is an
// acquire and release on the exception object here, as the library's own atomics are;
// whoever still reads an exception it no longer holds is reported.
//
// Every program of these builds loads this library before libstdc++, so that the
// definitions below come first for every caller, libstdc++'s own through its PLT too;
// each ends in the library's own.

#include <dlfcn.h>

#include <exception>

// Exported by the sanitizer's runtime, which the programs load: this library itself is
// left uninstrumented, so that its own reads of the library's pointers are no accesses.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

template<class F>
F libraryOwn(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A std::exception_ptr is the address of its exception object.
void* objectOf(const void* pointer)
{
    return *static_cast<void* const*>(pointer);
}

void countChanges(void* object)
{
    if (object) {
        __tsan_acquire(object);
        __tsan_release(object);
    }
}

using Member = void (*)(void*);

} // namespace

// std::__exception_ptr::exception_ptr::_M_addref() and _M_release(), by their symbols.
extern "C" __attribute__((visibility("default"))) void _ZNSt15__exception_ptr13exception_ptr9_M_addrefEv(void* self)
{
    static const Member own = libraryOwn<Member>("_ZNSt15__exception_ptr13exception_ptr9_M_addrefEv");
    countChanges(objectOf(self));
    own(self);
}

extern "C" __attribute__((visibility("default"))) void _ZNSt15__exception_ptr13exception_ptr10_M_releaseEv(void* self)
{
    static const Member own = libraryOwn<Member>("_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv");
    countChanges(objectOf(self));
    own(self);
}

// A handler's end lets its exception go: what the handler read comes first. The current
// exception's pointer, taken and dropped, states it through the two above.
extern "C" __attribute__((visibility("default"))) void __cxa_end_catch()
{
    using End = void (*)();
    static const End own = libraryOwn<End>("__cxa_end_catch");
    {
        const std::exception_ptr current = std::current_exception();
    }
    own();
}
