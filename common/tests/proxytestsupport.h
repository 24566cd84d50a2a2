#pragma once
// Shared pieces of the signal-proxy tests: what escaped the event loop, Ice
// encapsulations built by hand, and a server and a client communicator on loopback whose
// client dispatches in the main thread.

#include "rimefold/rimefoldglobals.h"
#include "testsupport/iceloopback.h"
#include "testsupport/icewire.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace ProxyTest {

constexpr int waitMs = 15000;

// An exception that left an event handler: its Ice type id (or "std::exception") and text.
struct Escaped
{
    QByteArray id;
    QByteArray what;
};
// Filled by the test main's application object; tests clear it before they push.
QList<Escaped>& escaped();
// The warnings of pushes the proxies dropped because an argument could not be decoded,
// recorded by the test main's message handler; tests clear it before they push.
QStringList& dropped();

// One encapsulation written by `write`, as a push carries it.
inline QByteArray encapsulate(const std::shared_ptr<Ice::Communicator>& communicator,
                              const std::function<void(Ice::OutputStream&)>& write,
                              const Ice::EncodingVersion& encoding = Ice::Encoding_1_1)
{
    return CorvanelTest::toQByteArray(CorvanelTest::encapsulate(communicator, write, encoding));
}

template<class T>
QByteArray encode(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    return CorvanelTest::toQByteArray(CorvanelTest::encodeEncaps(communicator, value));
}

// A server communicator with an adapter on 127.0.0.1, and a client communicator whose
// dispatcher runs every dispatch (the pushes among them) in the main thread, with an
// adapter for its forwarders, as the client has.
struct Loopback : CorvanelTest::IceLoopback
{
    Loopback()
        : IceLoopback(Options{true, {}, {}})
    {}
};

} // namespace ProxyTest
