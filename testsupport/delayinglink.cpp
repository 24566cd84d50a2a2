#include "testsupport/delayinglink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace CorvanelTest {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk
{
    Clock::time_point due;
    QByteArray bytes;
};

// One direction of a relayed connection.
struct Flow
{
    int from = -1;
    int to = -1;
    bool towardTarget = false;
    std::deque<Chunk> held;
    bool ended = false;    // `from` said end of file
    bool shutDown = false; // the end passed on to `to`
    bool failed = false;
};

struct Connection
{
    Flow up;
    Flow down;
    bool broken = false;
};

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

struct DelayingLink::Private
{
    quint16 targetPort = 0;
    std::chrono::milliseconds oneWay{0};
    int listener = -1;
    quint16 port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex watchMutex;
    QByteArray watched;
    std::function<void()> seen;
    std::list<Connection> connections;
    std::thread thread;

    int connectTarget() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(targetPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A loopback connect completes at once: made blocking, then switched.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

    void accept()
    {
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int target = connectTarget();
            if (target < 0) {
                ::close(client);
                continue;
            }
            Connection& c = connections.emplace_back();
            c.up.from = client;
            c.up.to = target;
            c.up.towardTarget = true;
            c.down.from = target;
            c.down.to = client;
        }
    }

    // Reads what `flow.from` has, each chunk held until its due time. False when the
    // connection broke.
    bool read(Flow& flow)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(flow.from, buffer, sizeof buffer);
            if (n > 0) {
                flow.held.push_back({Clock::now() + oneWay, QByteArray(buffer, int(n))});
                continue;
            }
            if (n == 0) {
                flow.ended = true;
                return true;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    // Writes the chunks that are due. False when the connection broke.
    bool write(Flow& flow)
    {
        const auto now = Clock::now();
        while (!flow.held.empty() && flow.held.front().due <= now) {
            Chunk& chunk = flow.held.front();
            if (flow.towardTarget) {
                std::function<void()> call;
                {
                    std::lock_guard<std::mutex> lock(watchMutex);
                    if (!watched.isEmpty() && chunk.bytes.contains(watched))
                        call = seen;
                }
                if (call) {
                    // Once per chunk, even when it is written in parts.
                    call();
                }
            }
            const ssize_t n = ::send(flow.to, chunk.bytes.constData(), size_t(chunk.bytes.size()), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (n < chunk.bytes.size()) {
                // The rest when the socket takes more; not watched again.
                chunk.bytes.remove(0, int(n));
                chunk.due = now;
                return true;
            }
            flow.held.pop_front();
        }
        if (flow.ended && flow.held.empty() && !flow.shutDown) {
            ::shutdown(flow.to, SHUT_WR);
            flow.shutDown = true;
        }
        return true;
    }

    void run()
    {
        while (!stopping) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            std::vector<Flow*> readers; // per entry after the first two
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
            for (Connection& c : connections) {
                for (Flow* flow : {&c.up, &c.down}) {
                    if (!flow->ended) {
                        fds.push_back({flow->from, POLLIN, 0});
                        readers.push_back(flow);
                    }
                    if (!flow->held.empty()) {
                        next = std::min(next, flow->held.front().due);
                        // A chunk due and not taken whole: when the socket takes more.
                        if (flow->held.front().due <= now) {
                            fds.push_back({flow->to, POLLOUT, 0});
                            readers.push_back(nullptr);
                        }
                    }
                }
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
                timeout = int(std::max<long long>(0, left + 1));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN)
                accept();
            for (std::size_t i = 0; i < readers.size(); ++i) {
                Flow* flow = readers[i];
                if (flow && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) && !read(*flow))
                    flow->failed = true;
            }
            for (auto it = connections.begin(); it != connections.end();) {
                Connection& c = *it;
                c.broken = c.broken || c.up.failed || c.down.failed || !write(c.up) || !write(c.down);
                const bool done = c.up.shutDown && c.down.shutDown;
                if (c.broken || done) {
                    closeFd(c.up.from);
                    closeFd(c.down.from);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Connection& c : connections) {
            closeFd(c.up.from);
            closeFd(c.down.from);
        }
        connections.clear();
    }
};

DelayingLink::DelayingLink(quint16 targetPort, int roundTripMs)
    : d(std::make_unique<Private>())
{
    d->targetPort = targetPort;
    d->oneWay = std::chrono::milliseconds(roundTripMs / 2);
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(d->listener, 64) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(d->wake, O_CLOEXEC) != 0) {
        closeFd(d->listener);
        return;
    }
    d->port = ntohs(address.sin_port);
    d->thread = std::thread([this] { d->run(); });
}

DelayingLink::~DelayingLink()
{
    if (d->thread.joinable()) {
        d->stopping = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(d->wake[1], &byte, 1);
        d->thread.join();
    }
    closeFd(d->listener);
    closeFd(d->wake[0]);
    closeFd(d->wake[1]);
}

quint16 DelayingLink::port() const { return d->port; }

void DelayingLink::whenForwarded(const QByteArray& bytes, std::function<void()> seen)
{
    std::lock_guard<std::mutex> lock(d->watchMutex);
    d->watched = bytes;
    d->seen = std::move(seen);
}

} // namespace CorvanelTest
