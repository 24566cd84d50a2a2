#pragma once
// Shared pieces of the signal-proxy tests: what escaped the event loop, the critical
// messages of the "rimefold" category, Ice encapsulations built by hand, and a server
// and a client communicator on loopback whose client dispatches in the main thread.

#include "rimefold/rimefoldglobals.h"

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

// Critical messages of the "rimefold" category while alive.
class CriticalLog
{
public:
    CriticalLog()
    {
        instance() = this;
        _previous = qInstallMessageHandler(&CriticalLog::handler);
    }
    ~CriticalLog()
    {
        qInstallMessageHandler(_previous);
        instance() = nullptr;
    }
    CriticalLog(const CriticalLog&) = delete;
    CriticalLog& operator=(const CriticalLog&) = delete;

    QStringList messages;

private:
    static CriticalLog*& instance()
    {
        static CriticalLog* log = nullptr;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtCriticalMsg && context.category && qstrcmp(context.category, "rimefold") == 0) {
            instance()->messages << text;
        }
    }
    QtMessageHandler _previous = nullptr;
};

// One encapsulation written by `write`, as a push carries it.
inline QByteArray encapsulate(const std::shared_ptr<Ice::Communicator>& communicator,
                              const std::function<void(Ice::OutputStream&)>& write,
                              const Ice::EncodingVersion& encoding = Ice::Encoding_1_1)
{
    Ice::OutputStream out(communicator, encoding);
    out.startEncapsulation(encoding, Ice::FormatType::DefaultFormat);
    write(out);
    out.writePendingValues();
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

template<class T>
QByteArray encode(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    return encapsulate(communicator, [&](Ice::OutputStream& out) { out.write(value); });
}

// A server communicator with an adapter on 127.0.0.1, and a client communicator whose
// dispatcher runs every dispatch (the pushes among them) in the main thread, with an
// adapter for its forwarders, as the client has.
class Loopback
{
public:
    Loopback()
    {
        Ice::InitializationData serverData;
        serverData.properties = Ice::createProperties();
        serverData.properties->setProperty("Ice.Warn.Dispatch", "0");
        serverData.properties->setProperty("Ice.Warn.Connections", "0");
        server = Ice::initialize(serverData);
        Rimefold::setIceCommunicator(server);
        serverAdapter = server->createObjectAdapterWithEndpoints("ProxyTest", "tcp -h 127.0.0.1 -p 0");
        serverAdapter->activate();

        Ice::InitializationData clientData;
        clientData.properties = Ice::createProperties();
        clientData.properties->setProperty("Ice.Warn.Connections", "0");
        clientData.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
        };
        client = Ice::initialize(clientData);
        clientAdapter = client->createObjectAdapter("");
        clientAdapter->activate();
    }

    ~Loopback()
    {
        // Destroying waits for the dispatches posted to this thread: keep running them.
        auto destroyed = std::async(std::launch::async, [c = client] { c->destroy(); });
        if (!QTest::qWaitFor(
                [&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, waitMs)) {
            ADD_FAILURE() << "the client communicator did not shut down";
        }
        destroyed.get();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Rimefold::setIceCommunicator(nullptr);
        server->destroy();
    }

    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Serves `servant` and returns the client's proxy of it, of type P.
    template<class P = Ice::ObjectPrx>
    std::shared_ptr<P> serve(const std::shared_ptr<Ice::Object>& servant)
    {
        auto local = serverAdapter->addWithUUID(servant);
        return Ice::uncheckedCast<P>(client->stringToProxy(local->ice_toString()));
    }

    // A round trip on the connection that carried the one-way subscriptions: the
    // server has handled them once it answers.
    void settle(const std::shared_ptr<Ice::ObjectPrx>& prx)
    {
        auto pinged = prx->ice_pingAsync();
        if (!QTest::qWaitFor([&] { return pinged.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             waitMs)) {
            ADD_FAILURE() << "no answer to a ping";
            return;
        }
        pinged.get();
    }

    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> clientAdapter;
};

} // namespace ProxyTest
