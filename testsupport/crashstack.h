#pragma once
// A test program that dies of a signal (the C library's heap checks abort, a segmentation
// fault) first prints the stack of the dying thread, so that a crash seen once in a long
// suite run can be read from its log. Frames print as "library(+offset)"; `addr2line -f -C
// -e <library> <offset>` resolves them against the same build.

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace TestSupport {

namespace detail {

inline void writeToStandardError(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Only async-signal-safe calls: the heap may be what broke.
inline void printStackAndDie(int number)
{
    char digits[4] = {char('0' + number / 10 % 10), char('0' + number % 10), '\n', '\0'};
    writeToStandardError("\nfatal signal ");
    writeToStandardError(number >= 10 ? digits : digits + 1);
    writeToStandardError("stack of the dying thread:\n");
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    // The handler was reset as it ran: the signal now ends the process as it would have.
    ::raise(number);
}

} // namespace detail

inline void printStackOnCrash()
{
    // The first backtrace loads the unwinder, which allocates: not inside the handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    struct sigaction action = {};
    action.sa_handler = detail::printStackAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(number, &action, nullptr);
}

} // namespace TestSupport
