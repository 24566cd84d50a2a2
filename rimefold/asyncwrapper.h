#pragma once
// Shape of the per-operation asynchronous wrappers of the Qt signal proxies.
//
// Each Qt proxy carries one wrapper per operation of its interface, named after the
// operation with the suffix "Async":
//
//     Rimefold::CancelFunction getUserAsync(long id,
//         Rimefold::ResponseCallback<std::shared_ptr<Strovex::User>> response,
//         Rimefold::ExceptionCallback exception = nullptr,
//         Rimefold::SentCallback sent = nullptr,
//         const Ice::Context& context = Ice::noExplicitContext)
//     {
//         return _typedPrx->getUserAsync(id, std::move(response), std::move(exception),
//                                        std::move(sent), context);
//     }
//
// The in parameters come first, in their Slice order and names; the wrapper converts
// nothing and reports failures only to the exception callback (none at all when it is
// empty). With the framework's dispatcher installed, the callbacks run in the GUI
// thread. The returned function cancels the request; dropping it does not.

#include "rimefold/handoff.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Rimefold {

template<class R>
struct ResponseCallbackOf
{
    using type = std::function<void(R)>;
};

template<>
struct ResponseCallbackOf<void>
{
    using type = std::function<void()>;
};

// Receives the operation's single result; takes nothing for an operation without one.
template<class R>
using ResponseCallback = typename ResponseCallbackOf<R>::type;

// Receives the Ice run-time exception or the Slice user exception that ended the call.
using ExceptionCallback = std::function<void(std::exception_ptr)>;

// Told when the request has been sent; true when it was sent synchronously.
using SentCallback = std::function<void(bool)>;

// Cancels the outstanding request.
using CancelFunction = std::function<void()>;

// A wrapper spells a Slice long as `long`; Ice's proxies hand over `long long`.
inline std::function<void(long long)> longLongResponse(std::function<void(long)> response)
{
    if (!response) {
        return nullptr;
    }
    return [response = std::move(response)](long long value) { response(static_cast<long>(value)); };
}

// The callbacks of one call, and what they captured, end in whichever thread drops the
// call last: often one of Ice's, inside libIce, after the GUI thread ran them through the
// dispatcher. Ice's count of the call's holders is inside its uninstrumented library, so
// ThreadSanitizer sees no order between a callback's run and its end. In its builds each
// callback given to Ice through endOrdered states it: made and run, it hands off to the
// call's token; ended, it takes the token up before what it captured goes. Elsewhere the
// callbacks go to Ice as they are.
#ifdef RIMEFOLD_TSAN_HANDOFF
using CallEnd = std::shared_ptr<const char>;

inline CallEnd callEnd() { return std::make_shared<const char>(0); }

template<class F>
class EndOrdered
{
public:
    EndOrdered(CallEnd token, F call)
        : _token(std::move(token))
        , _call(std::move(call))
    {
        handOff(_token.get());
    }
    EndOrdered(const EndOrdered& other)
        : _token(other._token)
        , _call(other._call)
    {
        handOff(_token.get());
    }
    // The token is copied, not moved: the emptied one still takes it up as it goes.
    EndOrdered(EndOrdered&& other) noexcept
        : _token(other._token)
        , _call(std::move(other._call))
    {
        handOff(_token.get());
    }
    EndOrdered& operator=(const EndOrdered&) = delete;
    EndOrdered& operator=(EndOrdered&&) = delete;
    ~EndOrdered() { takeUp(_token.get()); }

    template<class... Args>
    decltype(auto) operator()(Args&&... args)
    {
        takeUp(_token.get());
        struct Done
        {
            const void* token;
            ~Done() { handOff(token); }
        } done{_token.get()};
        return _call(std::forward<Args>(args)...);
    }

private:
    CallEnd _token;
    F _call;
};

template<class T>
struct IsFunction : std::false_type
{};

template<class Sig>
struct IsFunction<std::function<Sig>> : std::true_type
{};

template<class R, class... Args>
std::function<R(Args...)> nothingLike(const std::function<R(Args...)>&)
{
    return [](Args...) -> R { return R(); };
}

// A response or exception callback: an empty one becomes one that does nothing, so that
// the end of Ice's own wrapper around it, which its run reads, is ordered too.
template<class F>
auto endOrdered(const CallEnd& token, F&& call)
{
    using Call = std::decay_t<F>;
    if constexpr (IsFunction<Call>::value) {
        if (!call)
            return Call(EndOrdered<Call>(token, nothingLike(call)));
        return Call(EndOrdered<Call>(token, std::forward<F>(call)));
    } else {
        return EndOrdered<Call>(token, std::forward<F>(call));
    }
}

// A sent callback: an empty one stays empty, as Ice tells by it that none is wanted.
template<class Sig>
std::function<Sig> endOrderedSent(const CallEnd& token, std::function<Sig> call)
{
    if (!call)
        return call;
    return std::function<Sig>(EndOrdered<std::function<Sig>>(token, std::move(call)));
}
#else
struct CallEnd
{};

inline CallEnd callEnd() { return {}; }

template<class F>
F&& endOrdered(const CallEnd&, F&& call)
{
    return std::forward<F>(call);
}

template<class F>
F&& endOrderedSent(const CallEnd&, F&& call)
{
    return std::forward<F>(call);
}
#endif

} // namespace Rimefold
