// ThreadSanitizer builds only: the count of an exception's holders made visible. libstdc++
// counts who holds an exception (each std::exception_ptr, each rethrow of one until its
// last handler ends) with atomics inside its own uninstrumented library, and the last
// one frees it, so the sanitizer sees no order between a thread that read the exception
// and let it go (a waiter that caught what an Ice call's future rethrew) and the thread
// that lets it go last and frees it (Ice's, dropping the call's promise). Each change of
// the count the library makes is an acquire and release on the exception object here, as
// its own atomics are, and nothing else is: a handler's end that is not the last one of
// its exception (the inner one of a handler that threw it again) changes nothing, and
// orders nothing. Whoever still reads an exception it no longer holds is reported.
//
// Every program of these builds loads this library before libstdc++ and libgcc's
// unwinder, so that the definitions below come first for every caller, libstdc++'s own
// through its PLT too; each ends in the library's own.

#include <dlfcn.h>
#include <unwind.h>

#include <cstdint>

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

// The Itanium C++ ABI's exception header, which ends in the unwinder's; a C++ exception's
// object follows it. The dependent header libstdc++ makes for std::rethrow_exception is
// laid out alike, its first member the primary exception's object.
struct Header
{
    void* typeOrPrimary;
    void (*destructor)(void*);
    void (*unexpectedHandler)();
    void (*terminateHandler)();
    Header* nextException;
    int handlerCount;
    int handlerSwitchValue;
    const unsigned char* actionRecord;
    const unsigned char* languageSpecificData;
    std::uintptr_t catchTemp;
    void* adjustedPtr;
    _Unwind_Exception unwindHeader;
};

// "GNUCC++" and its kind: 0 a primary exception, 1 a dependent one.
constexpr std::uint64_t cxxClass = 0x474e5543432b2b00;

// The object whose count an unwinder's header holds; null for a foreign exception.
void* objectOfUnwound(_Unwind_Exception* unwound)
{
    if ((unwound->exception_class & ~std::uint64_t(0xff)) != cxxClass)
        return nullptr;
    if ((unwound->exception_class & 0xff) == 0)
        return unwound + 1;
    if ((unwound->exception_class & 0xff) == 1)
        return (reinterpret_cast<Header*>(unwound + 1) - 1)->typeOrPrimary;
    return nullptr;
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

// std::rethrow_exception(std::exception_ptr), by its symbol (the pointer passed by its
// address): the exception thrown again is held by the handler that catches it.
extern "C" __attribute__((visibility("default"), noreturn)) void
_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(void* pointer)
{
    static const Member own = libraryOwn<Member>("_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE");
    countChanges(objectOf(pointer));
    own(pointer);
    __builtin_unreachable();
}

// The end of an exception's last handler: libstdc++'s __cxa_end_catch hands the caught
// header to the unwinder, whose cleanup lets the handlers' hold go (a dependent header
// lets its primary exception's go). An inner handler's end does not come here.
extern "C" __attribute__((visibility("default"))) void _Unwind_DeleteException(_Unwind_Exception* unwound)
{
    using Delete = void (*)(_Unwind_Exception*);
    static const Delete own = libraryOwn<Delete>("_Unwind_DeleteException");
    countChanges(objectOfUnwound(unwound));
    own(unwound);
}
