#pragma once
// Client sessions of the live stand-in logged in as a given account, and the
// administrator's own client to change users and rights while they run.

#include "libqsmclient/session/session.h"
#include "testsupport/clientsuite.h"
#include "testsupport/liveclient.h"
#include "testsupport/waitfor.h"

#include "strovex/client/sessionhelper.h"
#include "strovex/slice/accessrights.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace RightsTest {

// The loading downloads into the user's cache folder: keep it inside the test's own folder.
struct PrivateCacheHome
{
    PrivateCacheHome() { qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit()); }
    QTemporaryDir dir;
};
inline const PrivateCacheHome privateCacheHome;

// Logs in as `user` and runs the whole loading; null (and a failure) when either fails.
// `beforeLoad` runs on the created session before its loading starts.
inline QsmClient::Session* loadSession(CorvanelTest::ClientServer& live, const QString& user, const QString& password,
                                       const std::function<void(QsmClient::Session*)>& beforeLoad = {})
{
    QString error;
    auto helper = live.login(&error, user, password);
    EXPECT_TRUE(helper) << error.toStdString();
    if (!helper)
        return nullptr;
    auto* session = QsmClient::Session::create(helper);
    if (beforeLoad)
        beforeLoad(session);
    const bool loaded = QsmClient::Session::load();
    EXPECT_TRUE(loaded);
    return loaded ? QsmClient::Session::instance() : nullptr;
}

inline QsmClient::Session* loadOperator(CorvanelTest::ClientServer& live,
                                        const std::function<void(QsmClient::Session*)>& beforeLoad = {})
{
    return loadSession(live, live.server().operatorName(), live.server().operatorPassword(), beforeLoad);
}

inline QsmClient::Session* loadAdmin(CorvanelTest::ClientServer& live,
                                     const std::function<void(QsmClient::Session*)>& beforeLoad = {})
{
    return loadSession(live, live.server().adminName(), live.server().adminPassword(), beforeLoad);
}

// Logs out and waits until the session and its managers are gone.
inline void logout()
{
    if (auto* session = QsmClient::Session::instance()) {
        QPointer<QsmClient::Session> gone(session);
        session->disconnectSession();
        EXPECT_TRUE(TestSupport::waitFor([&] { return gone.isNull(); }, 15000));
    }
}

// Logs out at the end of a test, whatever happened.
struct LogoutAtEnd
{
    ~LogoutAtEnd() { logout(); }
};

// The administrator, on a connection of its own.
inline std::unique_ptr<LiveTest::Client> adminClient(CorvanelTest::ClientServer& live)
{
    return std::make_unique<LiveTest::Client>(live.server(), live.server().adminName(), live.server().adminPassword());
}

inline long long rightId(LiveTest::Client& admin, const QString& name)
{
    for (const auto& right : admin.aclManager()->getRegisteredRights())
        if (right->name == name)
            return right->id;
    ADD_FAILURE() << "no right " << name.toStdString();
    return 0;
}

// A record for a new enabled user of the top set.
inline std::shared_ptr<Strovex::User> newUser(const QString& name, QList<long long> groups = {})
{
    return LiveTest::newUserRecord(name, std::move(groups));
}

// A user of the top set holding `rights` on every target, made by the administrator;
// its identifier (0 and a failure when the master refused).
inline long long addUser(LiveTest::Client& admin, const QString& name, const QString& password,
                         const QStringList& rights)
{
    const long long id = admin.userManager()->addUser(newUser(name), password);
    EXPECT_GT(id, 0) << "the master refused the user " << name.toStdString();
    if (id <= 0)
        return 0;
    QList<long long> ids;
    for (const QString& right : rights)
        ids << rightId(admin, right);
    EXPECT_TRUE(admin.aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(id), ids, 1));
    return id;
}

inline const QString limitedName = QStringLiteral("limited");
inline const QString limitedPassword = QStringLiteral("Limited-test-password-1");

// Logs in as a new user who may only read entries (the stand-in's operator may manage
// every target, which grants every right on it). Each call makes a user of its own, so
// that the cases of a suite sharing one server do not meet one another's.
inline QsmClient::Session* loadLimited(CorvanelTest::ClientServer& live)
{
    static int made = 0;
    const QString name = QStringLiteral("%1-%2").arg(limitedName).arg(++made);
    auto admin = adminClient(live);
    if (!addUser(*admin, name, limitedPassword, {QStringLiteral("quellin.entityentry.read")}))
        return nullptr;
    return loadSession(live, name, limitedPassword);
}

} // namespace RightsTest
