#pragma once
// Client-side half of the signal binding: the Qt mirror of one remote servant's signals.

#include "rimefold/Rimefold.h"
#include "rimefold/icemetatypes.h"
#include "rimefold/rimefold_export.h"

#include <Ice/InputStream.h>

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Base of every Qt signal proxy, and the Ice servant of Rimefold::SignalForwarder on the
// client's callback adapter.
//
// Connecting a slot to one of its signals subscribes it on the servant (one-way
// `connect`); removing a connection unsubscribes that signal. Each push arrives as
// `forward`, which decodes the payload and queues the "_forward_" method it names to the
// application thread. A push is invoked only when it carries exactly the parameter types
// that method declares; anything else is dropped with a message on standard error.
//
// Lifetime: created and registered on the adapter by its owner (BaseQPrx) under
// `identity()`; never deleted directly: `destroy()` unsubscribes from every signal and,
// once the servant has answered (or failed to; inside a SubscriptionBatch, once the
// batched unsubscription is sent), removes the object from the adapter and
// deletes it later in its own thread, once no handle shares it any more. `forward` must be dispatched in the object's thread
// (the client's Ice dispatcher does this) so that it cannot race that deletion.
class RIMEFOLD_EXPORT QRimeObjectProxy
    : public QObject
    , public std::enable_shared_from_this<QRimeObjectProxy>
    , public virtual Rimefold::SignalForwarder
{
    Q_OBJECT

public:
    // Moves itself to the application thread. With a default router, the identity takes
    // the router's client category: asked synchronously from the router once per adapter
    // (may throw Ice exceptions), then remembered for every later proxy of that adapter.
    // Registers nothing and subscribes to nothing.
    QRimeObjectProxy(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                     const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    ~QRimeObjectProxy() override;

    // Asks the router for `adapter`'s client category now, waiting for its answer (any
    // thread), so that the adapter's proxies made later wait for nothing. Nothing without
    // a default router; may throw Ice exceptions.
    static void askClientCategory(const std::shared_ptr<Ice::ObjectAdapter>& adapter);

    void forward(std::string signal, std::string signature, QByteArray data, const Ice::Current& current) override;

    // Ends the object's life; see the class comment. Returns at once; later calls do
    // nothing, and pushes that arrive after it are dropped.
    void destroy();
    bool isDestroyed() const { return _destroyed; }

    // Subscribes `signalList` with two-way connects sent together: `done(true)` runs once
    // the servant has stored them all (one round trip, whatever their number),
    // `done(false)` when any of them failed. A receiver that must not miss the first push
    // after it reads the servant's state subscribes this way before reading. Connecting
    // Qt slots to these signals afterwards sends no further subscription. `done` runs
    // where the adapter's communicator delivers replies (the GUI thread in the client).
    void confirmSubscriptions(const QList<QMetaMethod>& signalList, std::function<void(bool)> done);

    // Decodes one Ice encapsulation into a Slice value with the adapter's communicator.
    // False when there is no communicator; a malformed encapsulation throws Ice's
    // marshalling exceptions.
    template<class T>
    bool _deserializeData(const QByteArray& data, T& value)
    {
        auto communicator = _getIceCommunicator();
        if (!communicator) {
            return false;
        }
        const auto* begin = reinterpret_cast<const Ice::Byte*>(data.constData());
        Ice::InputStream in(communicator, std::make_pair(begin, begin + data.size()));
        in.startEncapsulation();
        in.read(value);
        in.readPendingValues();
        in.endEncapsulation();
        return true;
    }

    std::shared_ptr<Ice::Communicator> _getIceCommunicator() const;

    // Identity under which the owner registers this object on `adapter()`.
    const Ice::Identity& identity() const { return _identity; }
    // The remote servant whose signals this object mirrors (two-way).
    const std::shared_ptr<Rimefold::SignalEmitterPrx>& emitterProxy() const { return _prx; }
    const std::shared_ptr<Ice::ObjectAdapter>& adapter() const { return _adapter; }

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    Ice::Identity _identity;
    std::shared_ptr<Rimefold::SignalEmitterPrx> _prx;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    std::atomic<bool> _destroyed{false};
    // Deleted once both have happened: the servant answered the unsubscription (or it
    // needed none), and no handle holds the object any more.
    void _endOne();
    std::atomic<bool> _released{false};
    std::atomic<int> _endsLeft{2};
    // Signals subscribed by confirmSubscriptions, whose Qt connections send nothing.
    QSet<QByteArray> _confirmed;
};
