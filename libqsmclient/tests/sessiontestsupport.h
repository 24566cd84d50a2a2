#pragma once
// A client session over a live login, with everything it reports recorded in order.

#include "libqsmclient/session/session.h"
#include "testsupport/clientsuite.h"
#include "testsupport/waitfor.h"

#include "strovex/client/sessionhelper.h"

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>

namespace SessionTest {

// The loading downloads into the user's cache folder: keep it inside the test's own folder.
struct PrivateCacheHome
{
    PrivateCacheHome() { qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit()); }
    QTemporaryDir dir;
};
inline const PrivateCacheHome privateCacheHome;

// What the session reported, in order: "step|<step>|<info>", "sub|<level>|<info>",
// "loaded", "abortEnded", "disconnecting", "disconnected".
class Recorder : public QObject
{
public:
    void watch(QsmClient::Session* session)
    {
        connect(session, &QsmClient::Session::stepInfo, this, [this](const QString& step, const QString& info) {
            events << QStringLiteral("step|%1|%2").arg(step, info);
        });
        connect(session, &QsmClient::Session::subInfo, this,
                [this](const QString& info, int level) { events << QStringLiteral("sub|%1|%2").arg(level).arg(info); });
        connect(session, &QsmClient::Session::loaded, this, [this] { events << QStringLiteral("loaded"); });
        connect(session, &QsmClient::Session::abortEnded, this, [this] { events << QStringLiteral("abortEnded"); });
        connect(session, &QsmClient::Session::disconnecting, this,
                [this] { events << QStringLiteral("disconnecting"); });
        connect(session, &QsmClient::Session::disconnected, this, [this] { events << QStringLiteral("disconnected"); });
    }
    int count(const QString& event) const { return events.count(event); }

    QStringList events;
};

// Logs in, creates the session and records it.
inline QsmClient::Session* startSession(CorvanelTest::ClientServer& live, Recorder& recorder,
                                        QSharedPointer<Strovex::SessionHelper>* helperOut = nullptr)
{
    QString error;
    auto helper = live.login(&error);
    EXPECT_TRUE(helper) << error.toStdString();
    if (!helper)
        return nullptr;
    if (helperOut)
        *helperOut = helper;
    auto* session = QsmClient::Session::create(helper);
    recorder.watch(session);
    return session;
}

// Runs `action` once, as soon as the master has logged `operation` on `object` after
// `seq` (while a loading waits in its nested loop). Stops when the timer goes.
inline std::unique_ptr<QTimer> whenLogged(const CorvanelTest::ClientServer& live, long long seq,
                                          const std::string& object, const std::string& operation,
                                          std::function<void()> action)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [&live, seq, object, operation, action, timer] {
        for (const auto& call : live.calls(seq)) {
            if (call.objectName == object && call.operation == operation) {
                timer->stop();
                action();
                return;
            }
        }
    });
    timer->start();
    return poll;
}

// Starts a live server of one test's own; false (and a failure) when it does not start.
inline bool startLive(CorvanelTest::ClientServer& live)
{
    QString error;
    const bool started = live.start(&error);
    EXPECT_TRUE(started) << error.toStdString();
    return started;
}

// Logs out and waits for the end of the session.
inline void endSession(Recorder& recorder)
{
    if (auto* session = QsmClient::Session::instance()) {
        QPointer<QsmClient::Session> gone(session);
        session->disconnectSession();
        EXPECT_TRUE(TestSupport::waitFor([&] { return gone.isNull(); }, 10000));
    }
    EXPECT_EQ(QsmClient::Session::instance(), nullptr);
    EXPECT_EQ(recorder.count(QStringLiteral("disconnected")), 1);
}

} // namespace SessionTest
