#pragma once
// Replies and pushes reach client objects later, in the GUI thread: by then their
// receiver may be gone. Every reply and push callback of the client model runs through
// `guarded`, so nothing is ever called on a receiver that no longer exists.

#include "rimefold/asyncwrapper.h"

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace QsmClient {

// `f` wrapped so that it runs only while `context` exists; later calls are dropped. Its
// end, often in the Ice thread that lets the call go last, comes after its run in the GUI
// thread (Rimefold::endOrdered).
template<class F, class = std::enable_if_t<!std::is_member_function_pointer<F>::value>>
auto guarded(const QObject* context, F f)
{
    return Rimefold::endOrdered(Rimefold::callEnd(),
                                [guard = QPointer<const QObject>(context), f = std::move(f)](auto&&... args) mutable {
                                    if (guard) {
                                        f(std::forward<decltype(args)>(args)...);
                                    }
                                });
}

// A member function of `object`, called only while `object` exists.
template<class C, class R, class... A>
auto guarded(C* object, R (C::*method)(A...))
{
    return guarded(object, [object, method](A... args) { (object->*method)(std::forward<A>(args)...); });
}

} // namespace QsmClient
