/*
 * Turns pushes, which arrive as a signature and a block of bytes, into Qt signals of a client
 * object. `forward` notes the raw bytes and passes the push to the base class for decoding; the
 * matching `_forward_` method then emits the signal of the same name. Calls to the servant take
 * the other way, straight through the typed proxy. The list of raw pushes has a mutex of its own,
 * so it can be read while pushes arrive on another thread.
 */
#pragma once
// Test-only client side of the Pusher interface, written by hand in the shape of a
// generated Qt proxy: one Qt signal and one `_forward_` invokable per pushed signal, plus
// two `*Async` wrappers. It also records every raw push it receives, for byte checks.

#include "rimefold/asyncwrapper.h"
#include "rimefold/qrimeobjectproxy.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/tests/handpusher.h"

#include <QPair>

#include <mutex>

namespace RimefoldPushTest {

class HandProxyPusher : public QRimeObjectProxy
{
    Q_OBJECT

public:
    // The proxy is kept here under its full type because the async wrappers need the Pusher
    // operations. It may be null as long as no wrapper is called, since they use it without a
    // check.
    HandProxyPusher(const std::shared_ptr<PusherPrx>& prx, const std::shared_ptr<Ice::ObjectAdapter>& adapter)
        : QRimeObjectProxy(prx, adapter)
        , _typedPrx(prx)
    {}

    const std::shared_ptr<PusherPrx>& typedPrx() const { return _typedPrx; }

    Rimefold::CancelFunction echoAsync(long value, std::function<void(long)> response,
                                       Rimefold::ExceptionCallback exception = nullptr,
                                       Rimefold::SentCallback sent = nullptr,
                                       const Ice::Context& context = Ice::noExplicitContext)
    {
        return _typedPrx->echoAsync(value, Rimefold::longLongResponse(std::move(response)), std::move(exception),
                                    std::move(sent), context);
    }

    Rimefold::CancelFunction failAsync(QString reason, Rimefold::ResponseCallback<void> response,
                                       Rimefold::ExceptionCallback exception = nullptr,
                                       Rimefold::SentCallback sent = nullptr,
                                       const Ice::Context& context = Ice::noExplicitContext)
    {
        return _typedPrx->failAsync(reason, std::move(response), std::move(exception), std::move(sent), context);
    }

    // Test instrumentation: the raw pushes, in arrival order.
    void forward(std::string signal, std::string signature, QByteArray data, const Ice::Current& current) override
    {
        {
            // The lock ends before the base is called, so code run from there can call `rawPushes`
            // without a deadlock. Recording first also lists pushes that the base then rejects.
            std::unique_lock<std::mutex> locker(_rawMutex);
            _raw.append({QByteArray::fromStdString(signal), data});
        }
        QRimeObjectProxy::forward(std::move(signal), std::move(signature), std::move(data), current);
    }

    QList<QPair<QByteArray, QByteArray>> rawPushes()
    {
        std::unique_lock<std::mutex> locker(_rawMutex);
        return _raw;
    }

    Q_INVOKABLE void _forward_userChanged(Ice::Long _0) { Q_EMIT userChanged(_0); }
    Q_INVOKABLE void _forward_nodeAdded(QString _0) { Q_EMIT nodeAdded(_0); }
    Q_INVOKABLE void _forward_streamFinished() { Q_EMIT streamFinished(); }
    // Each Point travels as a byte array of its own, so it is decoded here and not with the other
    // arguments. Both must decode before the signal goes out; if one fails, the push is logged and
    // dropped.
    Q_INVOKABLE void _forward_pointsMoved(QByteArray _0, QByteArray _1)
    {
        Point a;
        if (!_deserializeData(_0, a)) {
            qCCritical(rimefoldLogCat) << QObject::tr("Unable to deserialize signal argument of type '%1'.")
                                              .arg(QStringLiteral("RimefoldPushTest::Point"));
            return;
        }
        Point b;
        if (!_deserializeData(_1, b)) {
            qCCritical(rimefoldLogCat) << QObject::tr("Unable to deserialize signal argument of type '%1'.")
                                              .arg(QStringLiteral("RimefoldPushTest::Point"));
            return;
        }
        Q_EMIT pointsMoved(a, b);
    }
    Q_INVOKABLE void _forward_valuesChanged(QList<int> _0) { Q_EMIT valuesChanged(_0); }
    Q_INVOKABLE void _forward_tenInts(int _0, int _1, int _2, int _3, int _4, int _5, int _6, int _7, int _8, int _9)
    {
        Q_EMIT tenInts(_0, _1, _2, _3, _4, _5, _6, _7, _8, _9);
    }

Q_SIGNALS:
    void userChanged(Ice::Long);
    void nodeAdded(QString);
    void streamFinished();
    void pointsMoved(RimefoldPushTest::Point, RimefoldPushTest::Point);
    void valuesChanged(QList<int>);
    void tenInts(int, int, int, int, int, int, int, int, int, int);

private:
    std::shared_ptr<PusherPrx> _typedPrx;
    // Guards `_raw`. It is not mutable, which is why `rawPushes` is not const.
    std::mutex _rawMutex;
    QList<QPair<QByteArray, QByteArray>> _raw;
};

} // namespace RimefoldPushTest
