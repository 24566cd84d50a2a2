#pragma once
// The handle through which client code holds a remote object and its Qt signal proxy.

#include "rimefold/qrimeobjectproxy.h"
#include "rimefold/sync.h"

#include <Ice/Connection.h>
#include <Ice/LocalException.h>
#include <Ice/ObjectAdapter.h>
#include <Ice/Proxy.h>

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

template<class ProxyT, class PrxT>
class BaseQPrx;

namespace Rimefold::detail {

template<class T>
struct IsBaseQPrx : std::false_type
{};

template<class P, class X>
struct IsBaseQPrx<BaseQPrx<P, X>> : std::true_type
{};

// A null remote proxy (a server without that object answers null) gives an empty handle.
template<class T>
bool isNullArgument(const std::shared_ptr<T>& prx)
{
    return !prx;
}

template<class T>
bool isNullArgument(const T&)
{
    return false;
}

} // namespace Rimefold::detail

// Pairs a typed Ice proxy PrxT with its Qt signal proxy ProxyT (a QRimeObjectProxy).
//
// Building a handle creates the Qt proxy, registers it on its object adapter under its
// identity (the adapter holds it without owning it) and binds the adapter to the
// connection that leads to the remote object, so that pushed signals come back over the
// client's own connection. Copies share the Qt proxy; when the last one goes, the Qt
// proxy is not deleted but destroyed: it unsubscribes on the server, then removes itself
// from the adapter and is deleted later.
//
// GUI thread only. Construction may wait for the connection with `sync` (see its
// re-entrancy warning) when the remote proxy has none cached yet.
template<class ProxyT, class PrxT>
class BaseQPrx
{
    static_assert(std::is_base_of<QRimeObjectProxy, ProxyT>::value, "BaseQPrx needs a QRimeObjectProxy");

public:
    BaseQPrx() = default;

    // Hands the arguments to ProxyT's constructor (in practice the typed proxy and the
    // callback adapter). Exceptions propagate (std::invalid_argument without an adapter); a
    // registered Qt proxy is then destroyed.
    // A null typed proxy gives an empty handle (isNull()), which callers check.
    template<class A0, class... Args, class = std::enable_if_t<!Rimefold::detail::IsBaseQPrx<std::decay_t<A0>>::value>>
    BaseQPrx(A0&& a0, Args&&... args)
    {
        if (Rimefold::detail::isNullArgument(a0)) {
            return;
        }
        _proxy = std::shared_ptr<ProxyT>(new ProxyT(std::forward<A0>(a0), std::forward<Args>(args)...), &destroyProxy);
        // From here on, an exception releases _proxy, which runs destroy().
        const auto& adapter = _proxy->adapter();
        // An ended session has no adapter left, while replies and pushes queued before its
        // end may still arrive: refused like any other failure to build the handle.
        if (!adapter) {
            throw std::invalid_argument("no object adapter to bind the handle to");
        }
        adapter->add(std::shared_ptr<Ice::Object>(static_cast<Ice::Object*>(_proxy.get()), [](Ice::Object*) {}),
                     _proxy->identity());
        try {
            const auto& emitter = _proxy->emitterProxy();
            auto connection = emitter->ice_getCachedConnection();
            if (!connection) {
                connection = sync(emitter->ice_getConnectionAsync());
            }
            if (connection) {
                connection->setAdapter(adapter);
            }
        } catch (const Ice::CollocationOptimizationException&) {
            // A collocated object has no connection and needs no binding.
        }
    }

    // A handle of a derived Qt proxy converts into the handle of its base pair.
    template<class D, class DX, class = std::enable_if_t<std::is_base_of<ProxyT, D>::value>>
    BaseQPrx(const BaseQPrx<D, DX>& other)
        : _proxy(other._proxy)
    {}

    BaseQPrx(const BaseQPrx&) = default;
    BaseQPrx(BaseQPrx&&) noexcept = default;
    BaseQPrx& operator=(const BaseQPrx&) = default;
    BaseQPrx& operator=(BaseQPrx&&) noexcept = default;
    ~BaseQPrx() { _proxy.reset(); }

    // Narrows a handle of another interface to this pair without asking the server.
    // Shares the Qt proxy when it already is a ProxyT; otherwise builds a new handle
    // (a second Qt proxy with its own identity) over the same remote object.
    template<class Other>
    static BaseQPrx uncheckedCast(Other other)
    {
        BaseQPrx result;
        if (!other) {
            return result;
        }
        if (auto same = std::dynamic_pointer_cast<ProxyT>(other.proxy())) {
            result._proxy = std::move(same);
            return result;
        }
        auto typed = Ice::uncheckedCast<PrxT>(other->emitterProxy());
        result = BaseQPrx(typed, other->adapter());
        return result;
    }

    ProxyT* get() const { return _proxy.get(); }
    ProxyT* operator->() const { return _proxy.get(); }
    ProxyT& operator*() const { return *_proxy; }
    const std::shared_ptr<ProxyT>& proxy() const { return _proxy; }
    bool isNull() const { return !_proxy; }
    explicit operator bool() const { return static_cast<bool>(_proxy); }
    void reset() { _proxy.reset(); }

private:
    template<class, class>
    friend class BaseQPrx;

    static void destroyProxy(ProxyT* proxy) { proxy->destroy(); }

    std::shared_ptr<ProxyT> _proxy;
};
