#include "strovex/server/nodepoller.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/slice/node.h"

#include <Ice/Ice.h>

#include <QTimer>

#include <atomic>
#include <mutex>

namespace Strovex {

namespace detail {

// Outlives the poller for the replies that arrive after it is gone.
struct NodePollerState
{
    std::mutex mutex;
    NodePoller* owner = nullptr;
    std::atomic<bool> pinging{false};
};

} // namespace detail

namespace {

// Out of the reply lambda: inlined into std::function there, GCC's -O2 sees a store
// into a zero-sized region where there is none.
void pingFailed(detail::NodePollerState& state, const QString& key, std::exception_ptr failure)
{
    QString error;
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::ConnectionLostException& e) {
        error = QString::fromUtf8(e.what());
    } catch (const Ice::ConnectionRefusedException& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = NodePoller::tr("connection time out");
    }
    std::unique_lock<std::mutex> locker(state.mutex);
    state.pinging = false;
    if (NodePoller* poller = state.owner) {
        qCWarning(nodeLogCat).noquote() << NodePoller::tr("NodePoller has caught an exception on node %1: %2")
                                               .arg(key, error);
        Q_EMIT poller->nodeDisconnected(key);
    }
}

} // namespace

NodePoller::NodePoller(std::shared_ptr<NodePrx> node, const QString& key)
    : QThread(nullptr)
    , _key(key)
    , _state(std::make_shared<detail::NodePollerState>())
{
    // Both timeouts: the connection timeout bounds connecting and writing, the invocation
    // timeout bounds the wait for a node that keeps its connection but never answers.
    if (node)
        _node = node->ice_timeout(timeoutMs)->ice_invocationTimeout(timeoutMs);
    _state->owner = this;
}

NodePoller::~NodePoller()
{
    {
        std::unique_lock<std::mutex> locker(_state->mutex);
        _state->owner = nullptr;
    }
    if (isRunning()) {
        stop();
        wait();
    }
}

void NodePoller::stop() { exit(0); }

void NodePoller::run()
{
    QTimer timer;
    _timer = &timer;
    // Direct: the tick runs in this thread and only sends; the owner's thread is never
    // needed for polling.
    connect(&timer, &QTimer::timeout, this, &NodePoller::timerTick, Qt::DirectConnection);
    timer.setInterval(periodMs);
    timer.start();
    exec();
    timer.stop();
    _timer = nullptr;
}

void NodePoller::timerTick()
{
    if (!_node || _state->pinging.exchange(true))
        return;
    const std::shared_ptr<detail::NodePollerState> state = _state;
    const QString key = _key;
    try {
        _node->ice_pingAsync([state] { state->pinging = false; },
                             [state, key](std::exception_ptr failure) { pingFailed(*state, key, failure); });
    } catch (const Ice::Exception& e) {
        // The communicator is going away: nothing will answer any more.
        _state->pinging = false;
        qCWarning(nodeLogCat).noquote() << tr("NodePoller has caught an exception on node %1: %2")
                                               .arg(_key, QString::fromUtf8(e.what()));
        Q_EMIT nodeDisconnected(_key);
    }
}

} // namespace Strovex

#include "moc_nodepoller.cpp"
