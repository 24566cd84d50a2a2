#pragma once
// The master's liveness probe of one node.

#include <QString>
#include <QThread>

#include <memory>

class QTimer;

namespace Strovex {

class NodePrx;

namespace detail {
struct NodePollerState;
}

// Pings one node every 1000 ms and emits `nodeDisconnected(key)` for every failed ping
// (lost or refused connection: the Ice error text; no answer within 10000 ms:
// "connection time out"), until its owner stops it.
//
// The thread only runs the tick timer. A tick sends the ping asynchronously and returns:
// no thread waits for a node, and while one ping is outstanding the next ticks send none,
// so an unresponsive node costs one pending request, not a queue of them.
//
// `key` is the name under which the master publishes the node (logged and emitted; never
// the node's secret key). Create, start and stop it in the owner's thread; the signal
// comes from an Ice thread (receivers in other threads get it queued). Delete it once
// `finished` was emitted, or let the destructor stop and join the thread.
class NodePoller : public QThread
{
    Q_OBJECT

public:
    NodePoller(std::shared_ptr<NodePrx> node, const QString& key);
    ~NodePoller() override;

    // Ends the thread's event loop; returns at once.
    void stop();

    static constexpr int periodMs = 1000;
    static constexpr int timeoutMs = 10000;

Q_SIGNALS:
    void nodeDisconnected(const QString& key);

protected:
    void run() override;

protected Q_SLOTS:
    void timerTick();

private:
    QString _key;
    std::shared_ptr<NodePrx> _node;
    QTimer* _timer = nullptr;
    std::shared_ptr<detail::NodePollerState> _state;
};

} // namespace Strovex
