#pragma once
// Servant-side half of the signal binding: a Qt object whose signals remote clients
// subscribe to through Rimefold::SignalEmitter.

#include "rimefold/Rimefold.h"
#include "rimefold/icemetatypes.h"
#include "rimefold/rimefold_export.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/OutputStream.h>

#include <QList>
#include <QObject>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Rimefold {
struct ForwarderTable;
}

// Base of every server object whose Qt signals are pushed to remote clients, and the
// Ice servant of Rimefold::SignalEmitter.
//
// Subscriptions: `connect` stores a one-way proxy of the client's forwarder under the
// subscription key; `emitSignal` writes the arguments once and sends them to every
// forwarder of the key. The servant never dials an address a client chose:
//  - a forwarder without endpoints is bound to the connection its `connect` came in on;
//  - a forwarder with endpoints is accepted only when they are the router's server
//    endpoints named by the property "Rimefold.RouterServerEndpoints" of the adapter's
//    communicator (the value of the router's Glacier2.Server.Endpoints); any other is
//    refused and logged.
// Each subscription remembers the session of its `connect`: the one the installed session
// resolver validates (see setSessionResolver), and without a resolver the request-context
// entry "auth". A call the resolver refuses subscribes nothing, and one session holds at
// most "Rimefold.MaxSubscriptionsPerSession" subscriptions over every object (default
// 10000). `dropSession` removes a session's subscriptions from every live object, and a
// forwarder whose connection fails is dropped on the first failed push.
//
// Pushes to forwarders behind the router travel batched: every push of the process to one
// router joins one queue, flushed from a thread of the binding as soon as it is free, and
// the router forwards each message batched too (request context "_fwd" = "O"; a router in
// unbuffered mode forwards them one by one). Order is emission order across all objects,
// signals and subscribers, as for pushes over a client's own connection, which leave one
// by one.
//
// Threads: the object moves itself to the application thread, so its queued slots run
// there. `connect` and `disconnect` run on Ice's threads; `emitSignal` is thread-safe and
// never blocks on the network. Generated servant bases call it from the thread that
// emits, so a push is sent in emission order and nothing stays queued for the object:
// it may be deleted on any thread once no emission of it is running.
class RIMEFOLD_EXPORT QRimeObject
    : public QObject
    , public virtual Rimefold::SignalEmitter
{
    Q_OBJECT

public:
    explicit QRimeObject(QObject* parent = nullptr);
    ~QRimeObject() override;

    // The Slice operations hide QObject's connect and disconnect; keep both usable.
    using QObject::connect;
    using QObject::disconnect;

    void connect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                 const Ice::Current& current) override;
    void connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, Rimefold::SignalList signalList,
                        const Ice::Current& current) override;
    void disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                    const Ice::Current& current) override;

    // Pushes one emission: `signal` is the subscription key, `signature` the forward
    // signature, `args` the arguments in parameter order. Without subscribers nothing is
    // serialized.
    void emitSignal(const char* signal, const char* signature, const QList<QVariant>& args);

    // Sends what is queued for routers and stops the binding's push thread (a later push
    // starts it again). Call it before the communicator is destroyed, which would drop
    // them. False when `bound` passed with pushes still unsent.
    static bool flushRouterPushes(std::chrono::milliseconds bound);

    // Encodes one Slice value as an Ice encapsulation with the process-wide communicator.
    // False, after a message on standard error, when no communicator is set.
    template<class T>
    bool _serializeData(const T& value, std::vector<Ice::Byte>& data)
    {
        auto communicator = _getIceCommunicator();
        if (!communicator) {
            _displayError(QStringLiteral("error while serializing Ice::ObjectPtr. "
                                         "Rimefold::iceCommunicator is not initialized."));
            return false;
        }
        Ice::OutputStream out(communicator);
        out.startEncapsulation();
        out.write(value);
        out.writePendingValues();
        out.endEncapsulation();
        out.finished(data);
        return true;
    }

    static std::shared_ptr<Ice::Communicator> _getIceCommunicator();

    // Writes the message and a newline to standard error and flushes it.
    static void _displayError(const QString& message);

    // Drops, from every live QRimeObject, the subscriptions made in the given session
    // (the "auth" request-context entry of their `connect`). Called by whoever ends
    // sessions; returns the number of subscriptions dropped. Thread-safe.
    static int dropSession(const std::string& session);

    // Names the session of a subscribing call: its id, an empty string for the server's
    // own calls, or nothing to refuse the call. Process-wide; an empty function restores
    // the "auth" entry. Set it before serving.
    using SessionResolver = std::function<std::optional<std::string>(const Ice::Current&)>;
    static void setSessionResolver(SessionResolver resolver);
    // The session of a call as the installed resolver names it (see SessionResolver).
    static std::optional<std::string> callerSession(const Ice::Current& current);

    // The number of live subscriptions over every key. Subscribing is one-way, so this is
    // how a caller learns that its `connect` calls have been stored. Thread-safe.
    int subscriptionCount() const;

protected:
    // Whether the (resolved) caller may subscribe to `signal`; everyone by default.
    virtual bool _maySubscribe(const std::string& signal, const Ice::Current& current) const;

Q_SIGNALS:
    // Asks the object's own thread to remove `identity` from `adapter`.
    void requestDeletion(Ice::ObjectAdapterPtr adapter, Ice::Identity identity);
    // Emitting it schedules the object's deletion in its own thread.
    void removedFromAdapter();

private Q_SLOTS:
    void _removeFromAdapter(Ice::ObjectAdapterPtr adapter, Ice::Identity identity);

private:
    void _subscribe(const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder,
                    const std::vector<std::string>& signalList, const Ice::Current& current);
    // The lock and the forwarder table live in a shared block so that late push
    // failures and session drops can reach them without keeping the object alive.
    std::shared_ptr<Rimefold::ForwarderTable> _table;
};
