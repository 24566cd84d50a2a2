/*
 * Carries a servant's Qt signals to remote subscribers and lets a test steer and observe this. An
 * operation such as `emitNodeAdded` emits a Qt signal, the directly connected `_emit_` slot packs
 * the arguments into variants, and `emitSignal` of the base takes them from there. The
 * subscription operations pass through to the base as well, but leave a line in a call log and
 * keep the forwarder for `pushRaw`. The log and the kept forwarders share one mutex, which is not
 * recursive, so no method may call `record` while holding it.
 */
#include "rimefold/tests/handpusher.h"

#include "rimefold/handoff.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QMetaType>

#include <mutex>

namespace RimefoldPushTest {

// May be called repeatedly: registering a type again under the same name gives the same id.
void registerTestTypes()
{
    qRegisterMetaType<Ice::Long>("Ice::Long");
    qRegisterMetaType<Point>("RimefoldPushTest::Point");
    qRegisterMetaType<QList<int>>("QList<int>");
    // A variant holding a QList<int> can be streamed only when stream operators are registered for
    // the type; the registration above is not enough for that.
    qRegisterMetaTypeStreamOperators<QList<int>>("QList<int>");
}

HandPusherBase::HandPusherBase()
{
    registerTestTypes();
    // Direct, as the generated bases: pushes leave from the emitting thread.
    const auto direct = Qt::DirectConnection;
    // With the default connection type, an emit from Ice's thread would be queued to the thread
    // this object lives in and wait for its event loop. The call is qualified because QRimeObject
    // has a `connect` operation of its own.
    QObject::connect(this, &HandPusherBase::userChanged, this, &HandPusherBase::_emit_userChanged, direct);
    QObject::connect(this, &HandPusherBase::nodeAdded, this, &HandPusherBase::_emit_nodeAdded, direct);
    QObject::connect(this, &HandPusherBase::streamFinished, this, &HandPusherBase::_emit_streamFinished, direct);
    QObject::connect(this, &HandPusherBase::pointsMoved, this, &HandPusherBase::_emit_pointsMoved, direct);
    QObject::connect(this, &HandPusherBase::valuesChanged, this, &HandPusherBase::_emit_valuesChanged, direct);
}

void HandPusherBase::_emit_userChanged(Ice::Long _0)
{
    // The explicit qlonglong fixes the type stored in the variant, whichever integer type
    // Ice::Long is an alias of. The receiver compares types: an int sent for a long counts as a
    // mismatch.
    emitSignal("userChanged(Ice::Long)", "userChanged(Ice::Long)", {QVariant::fromValue<qlonglong>(_0)});
}

void HandPusherBase::_emit_nodeAdded(QString _0)
{
    emitSignal("nodeAdded(QString)", "nodeAdded(QString)", {QVariant(_0)});
}

void HandPusherBase::_emit_streamFinished() { emitSignal("streamFinished()", "streamFinished()", {}); }

void HandPusherBase::_emit_pointsMoved(Point _0, Point _1)
{
    QList<QVariant> args;
    std::vector<Ice::Byte> a;
    if (!_serializeData(_0, a)) {
        qCCritical(rimefoldLogCat) << QObject::tr("Unable to serialize signal argument of type '%1'.")
                                          .arg(QStringLiteral("RimefoldPushTest::Point"));
        return;
    }
    // fromRawData does not copy, so the array points into `a`. Both vectors therefore live until
    // the function ends, past the call of `emitSignal`.
    args << QByteArray::fromRawData(reinterpret_cast<const char*>(a.data()), static_cast<int>(a.size()));
    std::vector<Ice::Byte> b;
    if (!_serializeData(_1, b)) {
        qCCritical(rimefoldLogCat) << QObject::tr("Unable to serialize signal argument of type '%1'.")
                                          .arg(QStringLiteral("RimefoldPushTest::Point"));
        return;
    }
    args << QByteArray::fromRawData(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    // The two strings differ here: the first spells the signal with its Point parameters, the
    // second the argument types as sent, which are those of the client's `_forward_pointsMoved`.
    emitSignal("pointsMoved(RimefoldPushTest::Point,RimefoldPushTest::Point)", "pointsMoved(QByteArray,QByteArray)",
               args);
}

void HandPusherBase::_emit_valuesChanged(QList<int> _0)
{
    emitSignal("valuesChanged(QList<int>)", "valuesChanged(QList<int>)", {QVariant::fromValue(_0)});
}

// Adds one line of five fields. A connect to "nodeAdded(QString)" by a forwarder named "f1",
// without an "auth" entry in the context and without endpoints, gives
// "connect|nodeAdded(QString)|f1||". A null forwarder leaves the third and fifth fields empty.
void TestPusher::record(const char* op, const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder,
                        const std::string& signal, const Ice::Current& current)
{
    const auto session = current.ctx.find("auth");
    QStringList fields;
    fields << QString::fromLatin1(op) << QString::fromStdString(signal)
           << (forwarder ? QString::fromStdString(forwarder->ice_getIdentity().name) : QString())
           << (session != current.ctx.end() ? QString::fromStdString(session->second) : QString())
           << (forwarder && !forwarder->ice_getEndpoints().empty()
                   ? QString::fromStdString(forwarder->ice_getEndpoints().front()->toString())
                   : QString());
    std::unique_lock<std::mutex> locker(_mutex);
    _calls << fields.join(QLatin1Char('|'));
}

void TestPusher::noteConnect(const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder, const std::string& signal,
                             const Ice::Current& current)
{
    record("connect", forwarder, signal, current);
    // A forwarder without endpoints can be reached only over the connection its client opened, so
    // the kept proxy is bound to that connection.
    if (forwarder) {
        // pushRaw reaches the client the way the base does, without its checks.
        auto raw = forwarder->ice_getEndpoints().empty() && current.con
            ? current.con->createProxy(forwarder->ice_getIdentity())
            : forwarder;
        std::unique_lock<std::mutex> locker(_mutex);
        const QString key = QString::fromStdString(signal);
        // Entries with equal keys are adjacent in a QMultiHash, so this visits those of one
        // signal. Dropping the entry with the same identity keeps a repeated connect from doubling
        // later raw pushes.
        for (auto it = _raw.find(key); it != _raw.end() && it.key() == key;) {
            it = it.value()->ice_getIdentity() == forwarder->ice_getIdentity() ? _raw.erase(it) : std::next(it);
        }
        _raw.insert(QString::fromStdString(signal), Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(raw->ice_oneway()));
    }
}

// Recorded once the subscription is in force (or refused): a test that waits for the
// record may emit at once, and a push emitted before the base took the forwarder has no
// subscriber yet.
void TestPusher::connect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                         const Ice::Current& current)
{
    try {
        QRimeObject::connect(forwarder, signal, current);
    } catch (...) {
        // A refused forwarder is noted and kept too, so `pushRaw` has it as a target although the
        // base turned it down. The arguments are not moved into the base call because they are
        // needed here afterwards.
        noteConnect(forwarder, signal, current);
        throw;
    }
    noteConnect(forwarder, signal, current);
}

// Recorded once with the count of its signals, then as the `connect` calls it stands for.
void TestPusher::connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder,
                                Rimefold::SignalList signalList, const Ice::Current& current)
{
    // A list of three signals gives four lines: "connectSignals" with the count 3, then three
    // "connect" lines.
    const auto note = [&] {
        record("connectSignals", forwarder, std::to_string(signalList.size()), current);
        for (const std::string& signal : signalList)
            noteConnect(forwarder, signal, current);
    };
    try {
        QRimeObject::connectSignals(forwarder, signalList, current);
    } catch (...) {
        note();
        throw;
    }
    note();
}

void TestPusher::disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                            const Ice::Current& current)
{
    // Recorded first, since the arguments are moved away in the next call. The entry in `_raw`
    // stays, so raw pushes still go to this forwarder after a disconnect.
    record("disconnect", forwarder, signal, current);
    QRimeObject::disconnect(std::move(forwarder), std::move(signal), current);
}

// The slots are connected directly, so `emitSignal` has already been called when this operation
// returns to its caller. The same holds for the other emitting operations.
void TestPusher::emitUserChanged(long long id, const Ice::Current&) { Q_EMIT userChanged(id); }

void TestPusher::emitNodeAdded(QString name, const Ice::Current&) { Q_EMIT nodeAdded(name); }

void TestPusher::emitStreamFinished(const Ice::Current&) { Q_EMIT streamFinished(); }

void TestPusher::emitPointsMoved(Point a, Point b, const Ice::Current&) { Q_EMIT pointsMoved(a, b); }

void TestPusher::emitValues(QList<int> values, const Ice::Current&) { Q_EMIT valuesChanged(values); }

void TestPusher::emitValuesEach(QList<int> values, const Ice::Current&)
{
    // The values 1, 2, 3 become three pushes of one element each, where `emitValues` would send
    // one push of three.
    for (int value : values) {
        Q_EMIT valuesChanged({value});
    }
}

void TestPusher::pushRaw(std::string signal, std::string signature, QByteArray data, const Ice::Current&)
{
    QList<std::shared_ptr<Rimefold::SignalForwarderPrx>> targets;
    {
        std::unique_lock<std::mutex> locker(_mutex);
        // The targets are copied so that sending happens outside the lock. A signal nobody
        // connected to gives an empty list, and nothing is sent.
        targets = _raw.values(QString::fromStdString(signal));
    }
    for (const auto& prx : targets) {
        // Signature and bytes go out as given, so a client can be sent payloads that no emit would
        // produce.
        prx->forwardAsync(signal, signature, data, std::function<void()>());
    }
}

QList<QString> TestPusher::calls(const Ice::Current&)
{
    std::unique_lock<std::mutex> locker(_mutex);
    return _calls;
}

int TestPusher::dropSession(std::string session, const Ice::Current&) { return QRimeObject::dropSession(session); }

long long TestPusher::echo(long long value, const Ice::Current&) { return value; }

void TestPusher::fail(QString reason, const Ice::Current&) { throw PushError(reason); }

void TestPusher::shutdown(const Ice::Current&)
{
    Rimefold::invokeQueued(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

} // namespace RimefoldPushTest
