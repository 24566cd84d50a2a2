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

#include <exception>
#include <functional>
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

} // namespace Rimefold
