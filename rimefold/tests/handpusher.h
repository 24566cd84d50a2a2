#pragma once
// Test-only servant side of the Pusher interface, written by hand so that the binding is
// tested on its own: a base in the shape of the generated `_<Module>_<Interface>` bases
// (Qt signals plus one `_emit_` slot each) and a servant with recording controls.

#include "rimefold/qrimeobject.h"
#include "rimefold/tests/PushTest.h"
#include "rimefold/tests/PushTestMetaTypes.h"

#include <QStringList>

#include <mutex>

namespace RimefoldPushTest {

// Registers the types the test signals spell ("Ice::Long", "RimefoldPushTest::Point",
// "QList<int>") with Qt; both sides need them.
void registerTestTypes();

// In the shape of a generated servant base.
class HandPusherBase
    : public QRimeObject
    , public virtual Pusher
{
    Q_OBJECT

public:
    HandPusherBase();

Q_SIGNALS:
    void userChanged(Ice::Long);
    void nodeAdded(QString);
    void streamFinished();
    void pointsMoved(RimefoldPushTest::Point, RimefoldPushTest::Point);
    void valuesChanged(QList<int>);

protected Q_SLOTS:
    void _emit_userChanged(Ice::Long _0);
    void _emit_nodeAdded(QString _0);
    void _emit_streamFinished();
    void _emit_pointsMoved(RimefoldPushTest::Point _0, RimefoldPushTest::Point _1);
    void _emit_valuesChanged(QList<int> _0);
};

// The servant: operations emit the Qt signals from Ice's thread, as server code does.
class TestPusher : public HandPusherBase
{
    Q_OBJECT

public:
    TestPusher() = default;

    void connect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                 const Ice::Current& current) override;
    void connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, Rimefold::SignalList signalList,
                        const Ice::Current& current) override;
    void disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                    const Ice::Current& current) override;
    using QObject::connect;
    using QObject::disconnect;

    void emitUserChanged(long long id, const Ice::Current&) override;
    void emitNodeAdded(QString name, const Ice::Current&) override;
    void emitStreamFinished(const Ice::Current&) override;
    void emitPointsMoved(Point a, Point b, const Ice::Current&) override;
    void emitValues(QList<int> values, const Ice::Current&) override;
    void emitValuesEach(QList<int> values, const Ice::Current&) override;
    void pushRaw(std::string signal, std::string signature, QByteArray data, const Ice::Current&) override;
    QList<QString> calls(const Ice::Current&) override;
    int dropSession(std::string session, const Ice::Current&) override;
    long long echo(long long value, const Ice::Current&) override;
    void fail(QString reason, const Ice::Current&) override;
    void shutdown(const Ice::Current&) override;

private:
    void noteConnect(const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder, const std::string& signal,
                     const Ice::Current& current);
    void record(const char* op, const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder,
                const std::string& signal, const Ice::Current& current);

    std::mutex _mutex;
    QStringList _calls;
    QMultiHash<QString, std::shared_ptr<Rimefold::SignalForwarderPrx>> _raw;
};

} // namespace RimefoldPushTest
