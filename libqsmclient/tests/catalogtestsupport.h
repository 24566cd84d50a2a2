#pragma once
// What the catalog tests share: scripted pushes on the control channel, counting the
// calls the master logged, and the administrator's own connection to make real changes.

#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/sessiontestsupport.h"

#include "testsupport/clientfixture.h"
#include "testsupport/clientsuite.h"
#include "testsupport/liveclient.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/master.h"

#include <Ice/Ice.h>

#include <QByteArray>
#include <QDataStream>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

namespace CatalogTest {

// Emits `signal` of the published `object` with `args` (integers for enumerations).
template<class... Args>
void pushSignal(const CorvanelTest::ClientServer& live, const std::string& object, const std::string& signal,
                Args... args)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(sizeof...(Args));
    if constexpr (sizeof...(Args) > 0)
        (out << ... << QVariant(args));
    live.control()->pushSignal(object, signal, Ice::ByteSeq(bytes.begin(), bytes.end()));
}

// Calls of `operation` on `object` logged after `since`.
inline int callCount(const CorvanelTest::ClientServer& live, const std::string& object, const std::string& operation,
                     long long since)
{
    int n = 0;
    for (const auto& call : live.calls(since))
        n += call.objectName == object && call.operation == operation;
    return n;
}

// The administrator's master on a connection of its own, made at the first use.
inline std::shared_ptr<Qsm::MasterPrx> adminMaster(CorvanelTest::ClientServer& live,
                                                   std::unique_ptr<LiveTest::Client>& admin)
{
    if (!admin) {
        admin = std::make_unique<LiveTest::Client>(live.server(), live.server().adminName(),
                                                   live.server().adminPassword());
    }
    return Ice::uncheckedCast<Qsm::MasterPrx>(admin->master());
}

// While it lives, the stand-in holds the first `operation` of `object`: once that call is
// held, `change` runs (another client's change during a load), then the call goes on. A
// call that never comes is let go after 30 s; held() says whether it came.
class HeldDuringLoad
{
public:
    HeldDuringLoad(const CorvanelTest::ClientServer& live, const std::string& object, const std::string& operation,
                   std::function<void()> change)
        : _object(object)
        , _operation(operation)
    {
        const long long seq = live.lastSeq();
        live.addFault(object, operation, StandinControl::FaultKind::Delay, 1, -1);
        _waited.start();
        _poll.setInterval(20);
        QObject::connect(&_poll, &QTimer::timeout, [this, &live, seq, change] {
            _held = callCount(live, _object, _operation, seq) > 0;
            if (!_held && _waited.elapsed() < 30000)
                return;
            _poll.stop();
            if (_held)
                change();
            live.control()->releaseDropped();
        });
        _poll.start();
    }
    bool held() const
    {
        if (!_held)
            ADD_FAILURE() << "waiting for the held " << _object << "." << _operation << " of the load";
        return _held;
    }

private:
    std::string _object;
    std::string _operation;
    bool _held = false;
    QElapsedTimer _waited;
    QTimer _poll;
};

// Loads the started session while `operation` of `object` is held for `change`; false when
// the call never came or the load failed.
inline bool loadWhileHeld(const CorvanelTest::ClientServer& live, const std::string& object,
                          const std::string& operation, std::function<void()> change)
{
    const HeldDuringLoad hold(live, object, operation, std::move(change));
    const bool loaded = QsmClient::Session::load();
    return hold.held() && loaded;
}

// What every catalog test does around its body: a session started (not loaded) with its
// events recorded, the call log's position at the start, and afterwards the faults reset,
// the session ended and the administrator's own additions removed (cleanUp()).
template<class Derived>
class CatalogSuite : public CorvanelTest::ClientSuite<Derived>
{
protected:
    using Suite = CorvanelTest::ClientSuite<Derived>;

    void SetUp() override
    {
        Suite::SetUp();
        since = Suite::live->lastSeq();
        ASSERT_TRUE(SessionTest::startSession(*Suite::live, recorder, &helper));
    }
    void TearDown() override
    {
        Suite::live->resetFaults();
        if (!sessionEnded)
            SessionTest::endSession(recorder);
        if (admin)
            cleanUp();
        Suite::TearDown();
    }
    // Removes what the test made through the administrator's connection.
    virtual void cleanUp() {}

    std::shared_ptr<Qsm::MasterPrx> adminMaster() { return CatalogTest::adminMaster(*Suite::live, admin); }

    // A user holding only `right`, made by the administrator once per name and server.
    long long reader(const QString& name, const QString& right)
    {
        static QHash<QString, long long> made;
        adminMaster();
        if (!made.value(name)) {
            const QString password = name.left(1).toUpper() + name.mid(1) + QStringLiteral("-password-1");
            made.insert(name, RightsTest::addUser(*admin, name, password, {right}));
        }
        return made.value(name);
    }
    // A list granting `right` to the user `userId`, for any target.
    Strovex::AccessControlList grant(long long userId, const QString& right)
    {
        adminMaster();
        return Strovex::AccessControlList{
            QString(), QStringLiteral("u.%1").arg(userId), {RightsTest::rightId(*admin, right)}, 1};
    }
    template<class... Args>
    void push(const std::string& object, const std::string& signal, Args... args) const
    {
        CatalogTest::pushSignal(*Suite::live, object, signal, args...);
    }

    SessionTest::Recorder recorder;
    bool sessionEnded = false;
    QSharedPointer<Strovex::SessionHelper> helper;
    long long since = 0;
    std::unique_ptr<LiveTest::Client> admin;
};

// Adds a folder named `name` under `parent` through `catalog`; its id, 0 when refused.
inline long long addFolder(const std::shared_ptr<Qsm::EntityCatalogPrx>& catalog, const QString& name, long long parent)
{
    auto folder = std::make_shared<Qsm::Folder>();
    folder->shortName = name;
    folder->parentID = parent;
    return catalog->addFolder(folder);
}

// Adds `entry` (a plain entity entry when null) named `name` under `parent`; its id, 0
// when refused.
inline long long addEntry(const std::shared_ptr<Qsm::EntityCatalogPrx>& catalog, const QString& name, long long parent,
                          std::shared_ptr<Qsm::EntityEntry> entry = nullptr)
{
    if (!entry)
        entry = std::make_shared<Qsm::EntityEntry>();
    entry->shortName = name;
    entry->parentID = parent;
    return catalog->addEntry(entry);
}

} // namespace CatalogTest
