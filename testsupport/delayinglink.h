#pragma once
// A slow network link on loopback, for tests and benchmarks of what a client does while
// the network is slow: a TCP relay that holds every chunk for half a round trip in each
// direction before passing it on.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace CorvanelTest {

// Listens on 127.0.0.1 (a free port) and relays each connection to 127.0.0.1:targetPort,
// every chunk read held roundTripMs / 2 before it is written on. Its own thread relays
// and closes every connection when the link goes. Bytes pass unchanged (TLS works
// through it).
class DelayingLink
{
public:
    DelayingLink(quint16 targetPort, int roundTripMs);
    ~DelayingLink();
    DelayingLink(const DelayingLink&) = delete;
    DelayingLink& operator=(const DelayingLink&) = delete;

    // 0 when it could not listen.
    quint16 port() const;

    // `seen` runs on the link's thread each time a chunk holding `bytes` (a request's
    // operation name, in plain TCP) is passed on toward the target, just before it is
    // written. Set before the first connection.
    void whenForwarded(const QByteArray& bytes, std::function<void()> seen);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace CorvanelTest
