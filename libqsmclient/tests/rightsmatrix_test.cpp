// Every global right the users page offers, and the entry rights of the rights editor,
// granted to a user in each way the master reads them and taken back the same way: a
// freshly logged-in client of the user does the operation and the master accepts it;
// revoked, the master refuses it, and the locks of a second logged-in client (a session
// of the client model) follow live.
#include "libqsmclient/tests/rightstestsupport.h"

#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topologymanager.h"

#include "strovex/runtime/strovexconstants.h"

#include <functional>

using namespace RightsTest;

namespace {

// The manager drives this lock only through _lock() and _unlock(), so `locked` records its last
// decision. It starts true, which means an opening can only be seen after a real _unlock() call.
class MatrixLockable : public QsmClient::LockableObject
{
public:
    bool locked = true;

protected:
    void _lock() override { locked = true; }
    void _unlock() override { locked = false; }
};

// Other keeps failures that have nothing to do with the right apart, so a broken operation
// satisfies neither the "accepted" nor the "refused" expectation.
enum class MatrixAnswer { Accepted, Refused, Other };

const char* matrixAnswerName(MatrixAnswer answer)
{
    switch (answer) {
    case MatrixAnswer::Accepted:
        return "accepted";
    case MatrixAnswer::Refused:
        return "refused";
    default:
        return "another answer";
    }
}

// An Ice call context belongs to one proxy, and a proxy received from a call does not inherit it.
// Each manager proxy is therefore wrapped again, so that its calls carry the context of the client
// under test.
template<class P>
std::shared_ptr<P> matrixCtx(const LiveTest::Client& client, const std::shared_ptr<P>& prx)
{
    return prx->ice_context(client.context());
}

std::shared_ptr<Qsm::MasterPrx> matrixMaster(const LiveTest::Client& client)
{
    // An unchecked cast makes no remote call and does not verify the type.
    return matrixCtx(client, Ice::uncheckedCast<Qsm::MasterPrx>(client.master()));
}

// Past the right, the importer refuses the missing descriptor: its check of the right
// came first and let the call through.
bool matrixPastTheRight(const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const Qsm::RightError&) {
        // Handlers are tried in order, so this one must stay before the QsmError handler: a
        // refusal of the right has to reach the caller and not count as having passed.
        throw;
    } catch (const Qsm::QsmError&) {
        return true;
    }
}

class RightsMatrixTest : public CorvanelTest::ClientSuite<RightsMatrixTest>
{};

// The ways run one after another on the same user, entry and locks. Each must take back everything
// it granted, or the next way would start with rights already held and prove nothing.
TEST_F(RightsMatrixTest, EveryWayOfGrantingARightWorksOnTheMasterAndItsRevokeLocksLive)
{
    // Declared first, so destroyed last: the logout comes after the other locals are gone, and
    // also when an ASSERT leaves the test early.
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const auto adminMaster = matrixMaster(*admin);
    const long long adminId = admin->session()->getInfo().userId;

    // The user, in a group with a mate; nothing granted yet beyond a new user's own rights.
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("matrix-team");
    group->hsetid = 1;
    const long long groupId = admin->userManager()->addGroup(group);
    ASSERT_GT(groupId, 0);
    const QString password = QStringLiteral("Matrix-test-password-1");
    const long long userId = admin->userManager()->addUser(newUser(QStringLiteral("matrix"), {groupId}), password);
    const long long mateId = admin->userManager()->addUser(newUser(QStringLiteral("matrix-mate"), {groupId}), password);
    ASSERT_GT(userId, 0);
    ASSERT_GT(mateId, 0);
    // Subjects of access lists are written as a kind and an identifier: user 7 is "u.7", group 3
    // is "g.3".
    const QString self = QStringLiteral("u.%1").arg(userId);
    const QString team = QStringLiteral("g.%1").arg(groupId);

    const auto catalog = matrixCtx(*admin, adminMaster->getEntityCatalog());
    std::shared_ptr<Qsm::EntityEntry> entry;
    // Takes the first entry with no list for the subject "o", whatever rights such a list holds.
    // With one, the user could hold entry rights before any grant, and the revoke could not be
    // observed.
    for (long long id : catalog->getEntries()) {
        bool forEveryone = false;
        for (const auto& acl : catalog->getACLsForCatalogItem(id))
            forEveryone = forEveryone || acl.subject == QLatin1String("o");
        if (!forEveryone) {
            entry = catalog->getEntityEntry(id);
            break;
        }
    }
    ASSERT_TRUE(entry) << "an entry that not everyone may read";

    int serial = 0;
    // One counter serves all stems, and the operations run again for each way and client. The
    // names of a first full run end in 1 to 5, from "matrix-1" to "matrix-topology-5", and the
    // next run starts at 6, so a repeated creation does not fail on a name already taken.
    const auto unique = [&serial](const char* stem) { return QStringLiteral("%1-%2").arg(stem).arg(++serial); };
    struct Case
    {
        QString right;
        bool onEntry; // else a global right
        // True means accepted and false refused; an exception is sorted by `answer`. The
        // operations capture locals of the test by reference and must not outlive it.
        std::function<bool(const LiveTest::Client&)> operation;
    };
    const QList<Case> cases = {
        {RIGHT_ISO_MANAGER_ISO_MANAGE, false,
         [&](const LiveTest::Client& c) {
             const auto isos = matrixCtx(c, matrixMaster(c)->getIsoManager());
             const auto storages = isos->getIsoStorages();
             // The check for an empty list must come first, because first() needs an element. A
             // client that sees no storage thus counts as refused.
             return !storages.isEmpty()
                 && isos->requestIsoUploadProxy(storages.first() + QStringLiteral(":/") + unique("matrix")
                                                + QStringLiteral(".iso"))
                 != nullptr;
         }},
        {RIGHT_CUSTOM_RESOURCES_MANAGE, false,
         [&](const LiveTest::Client& c) {
             return matrixCtx(c, matrixMaster(c)->getCustomResourceManager())
                        ->getResourceProxy(unique("matrix") + QStringLiteral(".svg"), Qsm::ResourceProxyType::Upload)
                 != nullptr;
         }},
        {RIGHT_TOPO_GATES_MANAGE, false,
         [&](const LiveTest::Client& c) {
             // Nothing is returned to judge by here: coming back without an exception is the
             // acceptance.
             matrixCtx(c, matrixMaster(c)->getTopoGateManager())->addTopoGate(unique("matrix-gate"), false, {});
             return true;
         }},
        {RIGHT_ENTITY_CREATE, false,
         [&](const LiveTest::Client& c) {
             auto diode = std::make_shared<Qsm::DiodeEntry>();
             diode->shortName = unique("matrix-diode");
             matrixCtx(c, matrixMaster(c)->getEntryMaker())->createEntry(diode);
             return true;
         }},
        {RIGHT_TOPOLOGY_CREATE, false,
         [&](const LiveTest::Client& c) {
             return matrixCtx(c, matrixMaster(c)->getTopologyManager())
                        ->createTopology(unique("matrix-topology"), QString(), Qsm::TopologyLayoutOptions())
                 != nullptr;
         }},
        {RIGHT_ENTITY_TRANSFER, false,
         [&](const LiveTest::Client& c) {
             const auto importer = matrixCtx(c, matrixMaster(c)->getCatalogImporter());
             return matrixPastTheRight([&] { importer->exportEntityEntry(nullptr); });
         }},
        {RIGHT_TOPOLOGY_TRANSFER, false,
         [&](const LiveTest::Client& c) {
             const auto importer = matrixCtx(c, matrixMaster(c)->getCatalogImporter());
             return matrixPastTheRight([&] { importer->exportTopologyEntry(nullptr, false); });
         }},
        // His groups' members are listed to him anyway (they are among his descendant
        // groups): the master's own test of the right is its answer.
        {Strovex::rightUserEnumerateGroups, false,
         [&](const LiveTest::Client& c) {
             const auto me = c.userManager()->getUser(userId);
             // The right's identifier is looked up through the administrator's client, not through
             // the client under test.
             return me && c.userManager()->getUsers().contains(mateId)
                 && c.aclManager()->testRightForObject(me, me, rightId(*admin, Strovex::rightUserEnumerateGroups));
         }},
        {Strovex::rightUserEnumerateAll, false,
         [&](const LiveTest::Client& c) { return c.userManager()->getUsers().contains(adminId); }},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ, true,
         [&](const LiveTest::Client& c) {
             return matrixCtx(c, matrixMaster(c)->getEntityCatalog())->getEntityEntry(entry->id) != nullptr;
         }},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY, true,
         [&](const LiveTest::Client& c) {
             // Sends the entry back just as the administrator read it, so an accepted update
             // leaves its content as it was.
             return matrixCtx(c, matrixMaster(c)->getEntityCatalog())->updateEntry(entry);
         }},
    };
    // `detail` is filled only from an exception; an operation that merely returns false leaves it
    // empty.
    const auto answer = [](const Case& c, const LiveTest::Client& client, std::string* detail) {
        try {
            return c.operation(client) ? MatrixAnswer::Accepted : MatrixAnswer::Refused;
        } catch (const Qsm::RightError& error) {
            *detail = error.reason.toStdString();
            return MatrixAnswer::Refused;
        } catch (const Qsm::ISOUploadError& error) {
            *detail = error.reason.toStdString();
            // This error type also covers other upload failures, so only the start of its reason
            // tells a missing right from the rest.
            return error.reason.startsWith(QLatin1String("Permission denied")) ? MatrixAnswer::Refused
                                                                               : MatrixAnswer::Other;
        } catch (const Qsm::QsmError& error) {
            *detail = error.reason.toStdString();
            return MatrixAnswer::Other;
        } catch (const std::exception& error) {
            *detail = error.what();
            return MatrixAnswer::Other;
        }
    };

    // The second client: the user's session of the client model, with a lock per right.
    auto* session = loadSession(*live, QStringLiteral("matrix"), password);
    ASSERT_TRUE(session);
    QsmClient::LockableObjectManager* manager = session->lockableObjectManager();
    ASSERT_TRUE(manager);
    // The locks get a pointer to this handler, so it is declared before them and destroyed after
    // them.
    QsmClient::LockableObjectTargetsHandler onEntry;
    onEntry.setTargetsList(QsmClient::LockableObjectTargetsHandler::TargetList{{entry, QString()}});
    // Each lock has its own heap allocation: the address given to the manager stays valid while
    // the vector grows.
    std::vector<std::unique_ptr<MatrixLockable>> locks;
    for (const Case& c : cases) {
        locks.push_back(std::make_unique<MatrixLockable>());
        if (c.onEntry)
            locks.back()->setTargetsHandler(&onEntry);
        manager->addToLockOnRight(locks.back().get(), c.right);
        EXPECT_TRUE(locks.back()->locked) << c.right.toStdString() << " before any grant";
    }
    // Asks whether all locks are in the given state. With one open and the others closed, both
    // allLocked(true) and allLocked(false) are false, so a half-finished update satisfies neither
    // wait.
    const auto allLocked = [&](bool locked) {
        for (const auto& lock : locks) {
            if (lock->locked != locked)
                return false;
        }
        return true;
    };

    const auto rightIds = [&](bool entryRights) {
        QList<long long> ids;
        for (const Case& c : cases) {
            if (c.onEntry == entryRights)
                ids << rightId(*admin, c.right);
        }
        return ids;
    };
    // The entry's lists as the rights editor writes them: all of them, one changed.
    const auto setEntryList = [&](const QString& subject, const QList<long long>& rights) {
        // Rebuilt from the master's current lists at each call. The subject's old list is dropped,
        // not merged, and an empty `rights` leaves it out: with lists for "g.3" and "u.7",
        // clearing "u.7" writes back only "g.3".
        Strovex::ACLList lists;
        for (const auto& acl : catalog->getACLsForCatalogItem(entry->id)) {
            if (acl.subject != subject)
                lists.append(acl);
        }
        if (!rights.isEmpty())
            lists.append(Strovex::AccessControlList{QString(), subject, rights, 1});
        return catalog->setACLsForCatalogItem(entry->id, lists);
    };
    // The users page: the user's own list, read, changed and written whole.
    const auto setOwnRights = [&](const QList<long long>& add, bool grant) {
        // Starting from the current list keeps the rights a new user has by himself. From {4},
        // granting {8, 9} writes {4, 8, 9}, and revoking them writes {4} again.
        QList<long long> rights = admin->aclManager()->getACL(self, self).rights;
        for (long long id : add) {
            if (grant && !rights.contains(id))
                rights.append(id);
            if (!grant)
                rights.removeAll(id);
        }
        return admin->aclManager()->setACL(self, self, rights, -1);
    };
    struct Way
    {
        const char* name;
        // Grants on true and takes back on false; the result tells whether the master accepted the
        // writes.
        std::function<bool(bool grant)> apply;
    };
    const QList<Way> ways = {
        {"the user's own list (users page) and his list on the entry (rights editor)",
         [&](bool grant) {
             // If the first write fails, the entry's list is not touched.
             return setOwnRights(rightIds(false), grant)
                 && setEntryList(self, grant ? rightIds(true) : QList<long long>{});
         }},
        {"a list of his group",
         [&](bool grant) {
             // Only the global rights go on every target here; the entry rights are set on the
             // entry itself.
             const bool global = grant ? admin->aclManager()->setACL(Strovex::anyTarget, team, rightIds(false), 1)
                                       : admin->aclManager()->removeACL(Strovex::anyTarget, team);
             return global && setEntryList(team, grant ? rightIds(true) : QList<long long>{});
         }},
        {"his list on every target",
         [&](bool grant) {
             // The entry rights are included in the list for every target, so this way reaches the
             // entry without writing a list on it.
             return grant ? admin->aclManager()->setACL(Strovex::anyTarget, self, rightIds(false) + rightIds(true), 1)
                          : admin->aclManager()->removeACL(Strovex::anyTarget, self);
         }},
    };

    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(way.apply(true)) << "granting";
        // The update reaches the session asynchronously, hence the polling, for up to 20 seconds.
        // A timeout is recorded, but the master's answers are still checked.
        EXPECT_TRUE(TestSupport::waitFor([&] { return allLocked(false); }, 20000))
            << "wait: the second client's locks opening";
        {
            // Logs in after the grant, and the block ends this client before the revoke.
            LiveTest::Client fresh(live->server(), QStringLiteral("matrix"), password);
            for (const Case& c : cases) {
                std::string detail;
                EXPECT_EQ(matrixAnswerName(answer(c, fresh, &detail)), std::string("accepted"))
                    << c.right.toStdString() << ": " << detail;
            }
        }
        // Logs in while the rights are still held, so the refusals below show that a revoke also
        // takes effect on a client already connected.
        LiveTest::Client stays(live->server(), QStringLiteral("matrix"), password);
        ASSERT_TRUE(way.apply(false)) << "revoking";
        EXPECT_TRUE(TestSupport::waitFor([&] { return allLocked(true); }, 20000))
            << "wait: the second client's locks closing";
        for (const Case& c : cases) {
            std::string detail;
            EXPECT_EQ(matrixAnswerName(answer(c, stays, &detail)), std::string("refused"))
                << c.right.toStdString() << ": " << detail;
        }
    }
    // The manager was given raw pointers, so the locks are taken out before they are destroyed,
    // while `end` has not yet logged the session out.
    for (const auto& lock : locks)
        manager->removeFromLockOnRight(lock.get());
}

} // namespace
