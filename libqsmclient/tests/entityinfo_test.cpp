// The entity information mirrors against the live stand-in: two loading steps with their
// progress, pushed statuses ordered by index, a failed step that still ends the loading,
// and the hash's add and remove rules.

#include "libqsmclient/tests/livedomainsuite.h"

#include "libqsmclient/catalog/entityinfo.h"
#include "testsupport/messagecapture.h"

#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "rimefold/baseqprx.h"

#include <QPointer>
#include <QSignalSpy>

using namespace SessionTest;
using QsmClient::EntityInfo;
using QsmClient::Session;
using StandinControl::FaultKind;
using TestSupport::waitFor;
using S = Qsm::Status;

namespace QsmClient {

// Loads mirrors and fills the hash as the topology manager does, as their friend.
class EntityInfoHashTest
{
public:
    static void load(EntityInfo& info, qint64 entityId, EntityInfoHandle handle)
    {
        info._load(entityId, std::move(handle));
    }
    static void add(EntityInfoHash& hash, EntityInfo* info) { hash._addEntityInfo(info); }
    static void remove(EntityInfoHash& hash, qint64 entityId) { hash._removeEntityInfo(entityId); }
};

} // namespace QsmClient

using QsmClient::EntityInfoHashTest;

namespace {

class EntityInfoTest : public LiveDomainSuite<EntityInfoTest>
{
protected:
    // A fatal failure in the base set-up leaves just that function, hence the check before going
    // on. The domain must be loaded and followed by the session before its id is used to ask for
    // the information proxy.
    void SetUp() override
    {
        LiveDomainSuite::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(loadDomain());
        ASSERT_TRUE(followedBySession());
        info = sync(topologyManager->getEntityInfoAsync(domainEntry->id));
        ASSERT_TRUE(info);
    }

    // Each call builds a new handle on the same proxy, so several mirrors of one entity can load
    // side by side. Needs the proxy that SetUp fetched.
    QsmClient::EntityInfoHandle handle() const
    {
        return QsmClient::EntityInfoHandle(info, Session::instance()->adapter());
    }

    std::shared_ptr<Qsm::EntityInfoPrx> info;
};

TEST_F(EntityInfoTest, LoadsInTwoStepsThenFollowsNewerStatusesOnly)
{
    EntityInfo mirror(nullptr);
    EXPECT_EQ(mirror.entityId(), 0);
    EXPECT_TRUE(mirror.getShortName().isEmpty());
    QSignalSpy loaded(&mirror, &EntityInfo::loaded);
    QSignalSpy status(&mirror, &EntityInfo::statusChanged);
    // The session already follows this entity, so the count is taken first and the mirror's own
    // two subscriptions are measured as a difference.
    const int before = live->control()->subscriptions(infoName);
    EntityInfoHashTest::load(mirror, entityId, handle());
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 1; }));
    EXPECT_EQ(mirror.entityId(), entityId);
    EXPECT_EQ(mirror.getShortName(), sync(info->infoDataAsync()).shortName);
    EXPECT_EQ(mirror.getType(), sync(info->infoDataAsync()).type);
    EXPECT_EQ(mirror.getStatus(), sync(info->getStatusAsync()));
    EXPECT_EQ(status.size(), 0);
    // Pushes sent before both subscriptions stand could miss the mirror, so the test waits here.
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(infoName) >= before + 2; }));

    // Index 0 is newer than nothing; a repeat or an older one is ignored.
    pushStatus(S::Paused, 0);
    // Of the five pushes, indexes 0, 2 and 3 are applied and give Paused, Started and Paused. The
    // second 0 and the 1 that follows 2 are dropped, so three signals are expected.
    pushStatus(S::Stopped, 0);
    pushStatus(S::Started, 2);
    pushStatus(S::Stopped, 1);
    pushStatus(S::Paused, 3);
    ASSERT_TRUE(waitFor([&] { return status.size() == 3; }));
    EXPECT_EQ(mirror.getStatus(), S::Paused);
    // One more pass of the event loop lets a surplus signal show before the count is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(status.size(), 3);
    EXPECT_EQ(loaded.size(), 1);
}

TEST_F(EntityInfoTest, AFailedStepIsLoggedAndTheLoadingStillEnds)
{
    MessageCapture capture;
    // Every call: the session's own status updaters ask too.
    live->addFault(infoName, "getStatus", FaultKind::Fail, -1);
    EntityInfo mirror(nullptr);
    QSignalSpy loaded(&mirror, &EntityInfo::loaded);
    EntityInfoHashTest::load(mirror, entityId, handle());
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 1; }));
    // The information step did not fail, so its short name is there although the status step
    // brought nothing.
    EXPECT_EQ(mirror.getShortName(), sync(info->infoDataAsync()).shortName);
    // The line says in words what failed.
    EXPECT_FALSE(capture.texts(QtCriticalMsg)
                     .filter(QStringLiteral("Reading the state of the entity %1: ").arg(entityId))
                     .isEmpty())
        << capture.texts(QtCriticalMsg).join('\n').toStdString();
}

TEST_F(EntityInfoTest, TheHashKeepsTheFirstMirrorAndRemovesOnce)
{
    QsmClient::EntityInfoHash hash(nullptr);
    auto* first = new EntityInfo(nullptr);
    EntityInfoHashTest::load(*first, entityId, handle());
    auto* second = new EntityInfo(nullptr);
    EntityInfoHashTest::load(*second, entityId, handle());
    // The hash looks mirrors up by entity id, so both must have theirs before they are added.
    ASSERT_TRUE(waitFor([&] { return first->entityId() == entityId && second->entityId() == entityId; }));
    EntityInfoHashTest::add(hash, first);
    EntityInfoHashTest::add(hash, second);
    EXPECT_EQ(hash.getEntityInfo(entityId), first);
    delete second; // not taken: still the caller's
    QSignalSpy removed(&hash, &QsmClient::EntityInfoHash::entityInfoRemoved);
    // A QPointer turns null when its object is destroyed, so the deletion can be watched without
    // touching freed memory.
    QPointer<EntityInfo> gone(first);
    // An id the hash does not hold removes nothing and emits nothing.
    EntityInfoHashTest::remove(hash, entityId + 1000);
    EXPECT_EQ(removed.size(), 0);
    EntityInfoHashTest::remove(hash, entityId);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_FALSE(hash.hasEntityInfo(entityId));
    // Waited for rather than checked at once, since the deletion may come from the event loop.
    EXPECT_TRUE(waitFor([&] { return gone.isNull(); })) << "the removed mirror was never deleted";
}

} // namespace
