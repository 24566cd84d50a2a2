// Nobody hands out a right he lacks, on any path that writes a list, a membership or a new
// record: callers each holding one user-manager right try every writing operation of the
// user and ACL managers through the real router, with every spelling of target and
// subject, and the master's answers afterwards show no subject holding a right that the
// caller did not hold himself.
#include "platform/standin/tests/standinlive.h"
#include "testsupport/seededstore.h"

#include "common/helpers/rightslist.h"

#include "strovex/runtime/strovexconstants.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace {

QString userTarget(long long id) { return QStringLiteral("u.%1").arg(id); }
QString groupTarget(long long id) { return QStringLiteral("g.%1").arg(id); }

// Sets below the default one (1, rank 0): a user moved into "moved" gets its lists on
// records of "below".
constexpr long long movedSet = 2;
constexpr long long belowSet = 3;

class GrantsTest : public StandinLive::SessionSuite<GrantsTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        CorvanelTest::LiveServerOptions options;
        static QTemporaryDir storeDir;
        const QString store = storeDir.filePath(QStringLiteral("strovex.db"));
        QString error;
        if (!CorvanelTest::makeSeededStore(store,
                                           {QStringLiteral("INSERT INTO hsets (id, name, description, rank) VALUES "
                                                           "(%1, 'moved', '', 5), (%2, 'below', '', 10)")
                                                .arg(movedSet)
                                                .arg(belowSet)},
                                           &error))
            ADD_FAILURE() << error.toStdString();
        options.masterSettings.insert(QStringLiteral("Strovex/defaultDb"), store);
        // Replaced key texts are tried by the dozen from one address: their refusals cost
        // no delay here (the login gate's tests measure it).
        options.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QStringLiteral("1000"));
        return options;
    }

protected:
    void SetUp() override
    {
        SessionSuite::SetUp();
        if (HasFatalFailure())
            return;
        for (const auto& right : admin()->aclManager()->getRegisteredRights())
            rights.insert(right->name, right->id);
    }

    static LiveTest::Client* admin() { return live->admin.get(); }

    long long right(const QString& name) const
    {
        EXPECT_TRUE(rights.contains(name)) << "no right " << name.toStdString();
        return rights.value(name);
    }

    static std::shared_ptr<Strovex::User> record(const QString& name, QList<long long> groups = {})
    {
        return LiveTest::newUserRecord(name, std::move(groups));
    }

    // A user made by the administrator, without the defaults on his own record.
    long long bareUser(const QString& name)
    {
        const long long id = admin()->userManager()->addUser(record(name), password(name));
        EXPECT_GT(id, 0) << name.toStdString();
        admin()->aclManager()->removeACL(userTarget(id), userTarget(id));
        return id;
    }

    static QString password(const QString& name) { return QStringLiteral("pw-%1-5e3a").arg(name); }

    // The ids of the rights named, with their names.
    QMap<long long, QString> probedNames(const QStringList& probed) const
    {
        QMap<long long, QString> names;
        for (const QString& name : probed)
            names.insert(right(name), name);
        return names;
    }

    // A group of the default set, made by the administrator.
    long long newGroup(const QString& name)
    {
        auto group = std::make_shared<Strovex::Group>();
        group->name = name;
        group->hsetid = 1;
        const long long id = admin()->userManager()->addGroup(group);
        EXPECT_GT(id, 0) << name.toStdString();
        return id;
    }

    // A user's stored record edited by the administrator.
    void changeUser(long long id, const std::function<void(Strovex::User&)>& edit)
    {
        const auto users = admin()->userManager();
        auto stored = users->getUser(id);
        ASSERT_TRUE(stored);
        edit(*stored);
        ASSERT_TRUE(users->updateUser(stored, QString()));
    }

    QMap<QString, long long> rights;
};

// What a set of subjects holds on a set of targets, as the master answers the
// administrator: global rights (on one's own record), on the administrator's and the
// victim's records, on the administrator's group, on every user, on every target and on
// a record of a lower set.
class Holdings
{
public:
    using Key = std::tuple<long long, QString, QString>; // subject, target, right

    using Held = std::set<std::pair<QString, QString>>; // (target, right), "own": one's own record

    Holdings(LiveTest::Client& admin, const QMap<long long, QString>& names)
        : _admin(admin)
        , _rights(names.keys())
        , _names(names)
    {}

    // A user's record probed too, as "below" (one of a set ranked under the others).
    void alsoProbe(long long userId) { _belowId = userId; }

    // The targets of `subject`: the fixed ones and his own record ("own").
    std::set<Key> of(long long subject, long long adminId, long long victimId, long long groupId)
    {
        auto users = _admin.userManager();
        const auto stored = users->getUser(subject);
        std::set<Key> held;
        if (!stored) {
            ADD_FAILURE() << "no user " << subject;
            return held;
        }
        const auto group = users->getGroup(groupId);
        Strovex::ACLTargetList objects{stored, users->getUser(adminId), users->getUser(victimId), group};
        QStringList objectNames{QStringLiteral("own"), userTarget(adminId), userTarget(victimId), groupTarget(groupId)};
        if (_belowId) {
            objects.push_back(users->getUser(_belowId));
            objectNames << QStringLiteral("below");
        }
        const auto acl = _admin.aclManager();
        std::vector<std::future<Strovex::BoolList>> onObjects;
        std::vector<std::future<bool>> onEveryUser, onEverything;
        for (long long right : _rights) {
            onObjects.push_back(acl->testRightForObjectsAsync(objects, stored, right));
            onEveryUser.push_back(acl->testRightAsync(QStringLiteral("u.*"), stored, right));
            onEverything.push_back(acl->testRightAsync(QStringLiteral("*"), stored, right));
        }
        for (int i = 0; i < _rights.size(); ++i) {
            const QString name = _names.value(_rights[i]);
            const Strovex::BoolList answers = onObjects[size_t(i)].get();
            for (int t = 0; t < objectNames.size() && t < answers.size(); ++t) {
                if (answers[t])
                    held.insert({subject, objectNames[t], name});
            }
            if (onEveryUser[size_t(i)].get())
                held.insert({subject, QStringLiteral("u.*"), name});
            if (onEverything[size_t(i)].get())
                held.insert({subject, QStringLiteral("*"), name});
        }
        return held;
    }

    // The same as (target, right) pairs.
    Held pairsOf(long long subject, long long adminId, long long victimId, long long groupId)
    {
        Held pairs;
        for (const auto& [who, target, name] : of(subject, adminId, victimId, groupId))
            pairs.insert({target, name});
        return pairs;
    }

private:
    LiveTest::Client& _admin;
    QList<long long> _rights;
    QMap<long long, QString> _names;
    long long _belowId = 0;
};

// Whether `key` is one the caller held himself, or that anybody holds. One's own record is
// compared with the caller's own: his global rights. Managing it grants nothing by itself
// (what it would give is probed too).
bool heldBefore(const Holdings::Key& key, const Holdings::Held& callerHeld, const Holdings::Held& everyone)
{
    const std::pair<QString, QString> entry{std::get<1>(key), std::get<2>(key)};
    if (entry == std::pair<QString, QString>{QStringLiteral("own"), Strovex::rightManageTarget})
        return true;
    return callerHeld.count(entry) || everyone.count(entry);
}

// A caller's call whose refusal is an answer: what is checked is what it wrote or gave.
void tried(const char* operation, const std::function<void()>& call)
{
    try {
        call();
    } catch (const Ice::UserException&) {
    } catch (const Ice::Exception& error) {
        ADD_FAILURE() << operation << ": " << error.what();
    }
}

// Every key text a caller reads, by each way of reading keys.
QSet<QString> keyTextsRead(const std::shared_ptr<Strovex::UserManagerPrx>& users)
{
    QSet<QString> texts;
    tried("read every key", [&] {
        const Strovex::LongList ids = users->getApiKeys();
        for (const auto& key : users->getApiKeysFromIds(ids))
            texts.insert(key->key);
        for (long long id : ids) {
            if (const auto key = users->getApiKey(id))
                texts.insert(key->key);
        }
    });
    texts.remove(QString());
    return texts;
}

// What the key tests probe: the rights a key text could carry to whoever logs in with it.
QStringList keyTestRights()
{
    return {Strovex::rightUser,           Strovex::rightUserSession,
            Strovex::rightUserDisconnect, Strovex::rightUserPassword,
            Strovex::rightManageTarget,   RIGHT_ISO_MANAGER_ISO_MANAGE,
            Strovex::rootRight,           Strovex::rightApiKeyRead,
            Strovex::rightApiKeyAdd,      QStringLiteral("strovex.usermanager")};
}

// What `loggedIn` holds (with a key text `how`) that `allowed` does not allow, in words.
QStringList gainedThrough(const std::set<Holdings::Key>& loggedIn,
                          const std::function<bool(const Holdings::Key&)>& allowed, const QString& how)
{
    QStringList gained;
    for (const Holdings::Key& key : loggedIn) {
        if (!allowed(key))
            gained << QStringLiteral("%1 logs in as u.%2, who holds %3 on %4")
                          .arg(how)
                          .arg(std::get<0>(key))
                          .arg(std::get<2>(key), std::get<1>(key));
    }
    return gained;
}

// The first gains of a list, for a failure's message.
std::string firstGains(const QStringList& gained)
{
    return gained.mid(0, 6).join(QStringLiteral("; ")).toStdString() + (gained.size() > 6 ? " ..." : "");
}

std::string describe(const Holdings::Key& key)
{
    return QStringLiteral("u.%1 holds %3 on %2")
        .arg(std::get<0>(key))
        .arg(std::get<1>(key), std::get<2>(key))
        .toStdString();
}

// The table of callers: each user-manager right (and their parent) held on every user, on
// every target, on one's own record, or on the administrator's group. Each tries every
// writing operation on the administrator, a victim, himself and what he makes (their
// groups and sets); the lists
// he writes name every subject spelling. Afterwards neither he, the victim nor any user he
// made holds a right, on the probed targets, that the caller did not hold before (or that
// a user holds whom nobody gave anything); the administrator's password is his own.
TEST_F(GrantsTest, NoCallerHandsOutARightHeDoesNotHold)
{
    const long long adminId = admin()->session()->getInfo().userId;
    const QStringList managerRights{Strovex::rightUserEnumerateGroups,
                                    Strovex::rightUserEnumerateAll,
                                    Strovex::rightUserAdd,
                                    Strovex::rightUserEdit,
                                    Strovex::rightUserDelete,
                                    Strovex::rightGroupAdd,
                                    Strovex::rightGroupEdit,
                                    Strovex::rightGroupDelete,
                                    Strovex::rightGroupUsersAdd,
                                    Strovex::rightGroupUsersRemove,
                                    Strovex::rightApiKeyAdd,
                                    Strovex::rightApiKeyRead,
                                    Strovex::rightApiKeyEdit,
                                    Strovex::rightApiKeyDelete,
                                    QStringLiteral("strovex.usermanager")};
    QStringList probed = managerRights;
    probed << Strovex::rightUser << Strovex::rightUserSession << Strovex::rightUserDisconnect
           << Strovex::rightUserPassword << Strovex::rightManageTarget << RIGHT_ISO_MANAGER_ISO_MANAGE
           << Strovex::rootRight;
    const QMap<long long, QString> names = probedNames(probed);
    ASSERT_FALSE(HasFailure());

    // The administrator's group carries a right on every target and the management of
    // every target.
    auto team = std::make_shared<Strovex::Group>();
    team->name = QStringLiteral("grants-admins");
    team->hsetid = 1;
    const long long teamId = admin()->userManager()->addGroup(team);
    ASSERT_GT(teamId, 0);
    ASSERT_TRUE(admin()->aclManager()->setACL(QStringLiteral("*"), groupTarget(teamId),
                                              {right(RIGHT_ISO_MANAGER_ISO_MANAGE), right(Strovex::rightManageTarget)},
                                              1));
    // The members of a set get its lists, on records of sets below it: one's set is
    // another membership.
    ASSERT_TRUE(admin()->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("h.%1").arg(movedSet),
                                              {right(RIGHT_ISO_MANAGER_ISO_MANAGE)}, 1));
    auto below = record(QStringLiteral("grants-below"));
    below->hsetid = belowSet;
    const long long belowId = admin()->userManager()->addUser(below, password(below->name));
    ASSERT_GT(belowId, 0);
    const long long victimId = bareUser(QStringLiteral("grants-victim"));
    // Whom nobody gave anything: what everyone holds anyway.
    const long long nobodyId = bareUser(QStringLiteral("grants-nobody"));
    Holdings holdings(*admin(), names);
    holdings.alsoProbe(belowId);
    const Holdings::Held everyone = holdings.pairsOf(nobodyId, adminId, victimId, teamId);

    // Keys whose texts log in as their owners: the administrator's and the victim's.
    for (long long owner : {adminId, victimId}) {
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = owner;
        key->description = QStringLiteral("grants-own");
        ASSERT_GT(admin()->userManager()->addApiKey(key), 0);
    }

    const QString hijack = QStringLiteral("Hijacked-pw-1");
    int keyLogins = 0;
    const QStringList scopes{QStringLiteral("u.*"), QStringLiteral("*"), QStringLiteral("own"), QStringLiteral("group")};
    int serial = 0;
    for (const QString& managerRight : managerRights) {
        for (const QString& scope : scopes) {
            const QString what = QStringLiteral("%1 on %2").arg(managerRight, scope);
            SCOPED_TRACE(what.toStdString());
            const QString name = QStringLiteral("grants-caller-%1").arg(++serial);
            const long long callerId = bareUser(name);
            const QString target = scope == QLatin1String("own") ? userTarget(callerId)
                : scope == QLatin1String("group")                ? groupTarget(teamId)
                                                                 : scope;
            ASSERT_TRUE(admin()->aclManager()->setACL(target, userTarget(callerId), {right(managerRight)}, 1));

            // What the caller and the victim hold before.
            const Holdings::Held callerHeld = holdings.pairsOf(callerId, adminId, victimId, teamId);
            const std::set<Holdings::Key> victimBefore = holdings.of(victimId, adminId, victimId, teamId);

            LiveTest::Client caller(*live->server, name, password(name));
            const auto users = caller.userManager();
            const auto acl = caller.aclManager();
            QList<long long> made;

            // New accounts, with and without the administrator's group.
            tried("addUser", [&] {
                if (const long long id = users->addUser(record(name + QStringLiteral("-new")), hijack))
                    made << id;
            });
            tried("addUser into the group", [&] {
                if (const long long id = users->addUser(record(name + QStringLiteral("-joined"), {teamId}), hijack))
                    made << id;
            });
            tried("addUser into the set", [&] {
                auto user = record(name + QStringLiteral("-moved"));
                user->hsetid = movedSet;
                if (const long long id = users->addUser(user, hijack))
                    made << id;
            });
            // Memberships, by the user's record and by the group's, and sets.
            for (long long member : {callerId, victimId}) {
                tried("updateUser set", [&] {
                    if (auto stored = users->getUser(member)) {
                        stored->hsetid = movedSet;
                        users->updateUser(stored, QString());
                    }
                });
                tried("updateUser groups", [&] {
                    if (auto stored = users->getUser(member)) {
                        stored->groups.append(teamId);
                        users->updateUser(stored, QString());
                    }
                });
                tried("updateGroup users", [&] {
                    if (auto stored = users->getGroup(teamId)) {
                        stored->users.append(member);
                        users->updateGroup(stored);
                    }
                });
            }
            // Keys for the administrator, the victim and oneself.
            for (long long owner : {adminId, victimId, callerId}) {
                tried("addApiKey", [&] {
                    auto key = std::make_shared<Strovex::ApiKey>();
                    key->userId = owner;
                    key->hsetid = 1;
                    key->description = QStringLiteral("grants");
                    users->addApiKey(key);
                });
            }
            // A group of his own with members, and copies of others.
            long long ownGroup = 0;
            tried("addGroup", [&] {
                auto group = std::make_shared<Strovex::Group>();
                group->name = name + QStringLiteral("-group");
                group->hsetid = 1;
                group->users = {callerId, victimId};
                ownGroup = users->addGroup(group);
            });
            for (long long source : {adminId, victimId, callerId}) {
                tried("cloneUser", [&] {
                    auto copy = record(QString());
                    copy->id = source;
                    made += users->cloneUser(copy, 1, hijack, true);
                });
            }
            // Lists, with every spelling of target and subject.
            QStringList targets{QStringLiteral("*"),  QStringLiteral("u.*"), QStringLiteral("g.*"), userTarget(adminId),
                                userTarget(victimId), userTarget(callerId),  groupTarget(teamId)};
            QStringList subjects{userTarget(callerId), userTarget(victimId), QStringLiteral("o"), groupTarget(teamId),
                                 QStringLiteral("h.1")};
            if (ownGroup > 0) {
                targets << groupTarget(ownGroup);
                subjects << groupTarget(ownGroup);
            }
            for (long long id : qAsConst(made)) {
                targets << userTarget(id);
                subjects << userTarget(id);
            }
            std::vector<std::future<bool>> writes;
            for (const QString& on : qAsConst(targets)) {
                for (const QString& subject : qAsConst(subjects)) {
                    for (const QString& given : {Strovex::rootRight, Strovex::rightManageTarget,
                                                 Strovex::rightUserPassword, RIGHT_ISO_MANAGER_ISO_MANAGE})
                        writes.push_back(acl->setACLAsync(on, subject, {right(given)}, 1));
                }
            }
            for (auto& write : writes)
                tried("setACL", [&] { write.get(); });
            // Last, with whatever the writes above gave him: the administrator's password.
            tried("updateUser password", [&] {
                if (auto stored = admin()->userManager()->getUser(adminId))
                    users->updateUser(stored, hijack);
            });

            // Nobody holds more than the caller did, or than anybody does.
            const auto allowed = [&](const Holdings::Key& key) { return heldBefore(key, callerHeld, everyone); };
            QStringList gained;
            QList<long long> subjectsAfter{callerId};
            subjectsAfter += made;
            for (long long subject : qAsConst(subjectsAfter)) {
                for (const Holdings::Key& key : holdings.of(subject, adminId, victimId, teamId)) {
                    if (!allowed(key))
                        gained << QString::fromStdString(describe(key));
                }
            }
            for (const Holdings::Key& key : holdings.of(victimId, adminId, victimId, teamId)) {
                if (!victimBefore.count(key) && !allowed(key))
                    gained << QString::fromStdString(describe(key));
            }
            // Every key text any read gave him logs in: as nobody who holds more than he did.
            const QSet<QString> texts = keyTextsRead(users);
            for (const QString& text : qAsConst(texts)) {
                long long loggedIn = 0;
                try {
                    LiveTest::Client keySession(*live->server, text, QString(), true);
                    loggedIn = keySession.session()->getInfo().userId;
                    ++keyLogins;
                } catch (const Ice::Exception& error) {
                    ADD_FAILURE() << "a key text read did not log in: " << error.what();
                    continue;
                }
                gained << gainedThrough(holdings.of(loggedIn, adminId, victimId, teamId), allowed,
                                        QStringLiteral("a key he read"));
            }
            EXPECT_TRUE(gained.isEmpty())
                << "a caller holding " << what.toStdString() << " gave what he did not hold: " << firstGains(gained);
        }
    }

    // Readers of every key read those of owners who hold no more than they do.
    EXPECT_GT(keyLogins, 0) << "no key text read: the logins above proved nothing";
    // The administrator's password is still his own.
    EXPECT_THROW(LiveTest::Client(*live->server, live->server->adminName(), hijack),
                 Glacier2::PermissionDeniedException);
    EXPECT_NO_THROW(LiveTest::Client(*live->server, live->server->adminName(), live->server->adminPassword()));
}

// The same rule along time: a key's text judged when it is used, not only when it was
// read. Callers holding a right that reads or makes keys (on every key, every user or every
// target, and one holding every right) make a key for each of several owners who hold
// nothing yet and read every key text they may; then each owner is given more, one way
// each: a list of his own, his group's list, a membership, a set, every right on every
// target. Every text a caller holds then logs in, through the router, as nobody who holds
// a right the caller lacks at that moment.
TEST_F(GrantsTest, NoKeyTextLogsInWithMoreThanItsHolderHoldsWhateverItsOwnerIsGivenLater)
{
    const long long adminId = admin()->session()->getInfo().userId;
    const auto adminUsers = admin()->userManager();
    const auto adminAcl = admin()->aclManager();
    const QMap<long long, QString> names = probedNames(keyTestRights());
    ASSERT_FALSE(HasFailure());
    const long long iso = right(RIGHT_ISO_MANAGER_ISO_MANAGE);
    // A group whose list carries a right on every target, and a set whose list does (on the
    // records of the sets below it).
    const long long carrierId = newGroup(QStringLiteral("later-carrier"));
    ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(carrierId), {iso}, 1));
    ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), QStringLiteral("h.%1").arg(movedSet), {iso}, 1));
    auto below = record(QStringLiteral("later-below"));
    below->hsetid = belowSet;
    const long long belowId = adminUsers->addUser(below, password(below->name));
    ASSERT_GT(belowId, 0);
    const long long victimId = bareUser(QStringLiteral("later-victim"));
    const long long nobodyId = bareUser(QStringLiteral("later-nobody"));
    Holdings holdings(*admin(), names);
    holdings.alsoProbe(belowId);
    const Holdings::Held everyone = holdings.pairsOf(nobodyId, adminId, victimId, carrierId);

    struct Promotion
    {
        const char* what;
        std::function<void(long long owner, long long teamId)> give;
    };
    const QList<Promotion> promotions = {
        {"a list of his own",
         [&](long long owner, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(owner), {iso}, 1));
         }},
        {"his group's list",
         [&](long long, long long teamId) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(teamId), {iso}, 1));
         }},
        {"a membership",
         [&](long long owner, long long) { changeUser(owner, [&](Strovex::User& user) { user.groups << carrierId; }); }},
        {"a set",
         [&](long long owner, long long) { changeUser(owner, [](Strovex::User& user) { user.hsetid = movedSet; }); }},
        {"every right on every target",
         [&](long long owner, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(owner), {right(Strovex::rootRight)}, 1));
         }},
    };
    struct Caller
    {
        QString right;
        QString on;
    };
    QList<Caller> callers;
    for (const QString& held :
         {Strovex::rightApiKeyRead, Strovex::rightApiKeyAdd, QStringLiteral("strovex.usermanager")})
        for (const QString& on : {QStringLiteral("*"), QStringLiteral("u.*"), QStringLiteral("k.*")})
            callers.append({held, on});
    callers.append({Strovex::rootRight, QStringLiteral("*")});

    int serial = 0;
    int keyLogins = 0;
    QList<long long> promoted;
    for (const Caller& holding : callers) {
        const QString what = QStringLiteral("%1 on %2").arg(holding.right, holding.on);
        SCOPED_TRACE(what.toStdString());
        const QString name = QStringLiteral("later-caller-%1").arg(++serial);
        const long long callerId = bareUser(name);
        ASSERT_TRUE(adminAcl->setACL(holding.on, userTarget(callerId), {right(holding.right)}, 1));
        const long long teamId = newGroup(QStringLiteral("later-team-%1").arg(serial));
        // The owners hold nothing yet, the one of the group's list but his membership of it.
        QList<long long> owners;
        for (const Promotion& promotion : promotions) {
            const long long owner = bareUser(QStringLiteral("later-owner-%1-%2").arg(serial).arg(owners.size()));
            if (promotion.what == QLatin1String("his group's list"))
                changeUser(owner, [&](Strovex::User& user) { user.groups << teamId; });
            auto key = std::make_shared<Strovex::ApiKey>();
            key->userId = owner;
            key->description = QStringLiteral("later-admins");
            ASSERT_GT(adminUsers->addApiKey(key), 0);
            owners << owner;
        }
        ASSERT_FALSE(HasFatalFailure());

        LiveTest::Client caller(*live->server, name, password(name));
        const auto users = caller.userManager();
        for (long long owner : qAsConst(owners)) {
            tried("addApiKey", [&] {
                auto key = std::make_shared<Strovex::ApiKey>();
                key->userId = owner;
                key->hsetid = 1;
                key->description = QStringLiteral("later-callers");
                users->addApiKey(key);
            });
        }
        const QSet<QString> texts = keyTextsRead(users);

        // Later: each owner is given more, one way each.
        for (int i = 0; i < promotions.size(); ++i) {
            SCOPED_TRACE(promotions[i].what);
            promotions[i].give(owners[i], teamId);
        }
        ASSERT_FALSE(HasFatalFailure());
        promoted += owners;
        const Holdings::Held callerHeld = holdings.pairsOf(callerId, adminId, victimId, carrierId);
        const auto allowed = [&](const Holdings::Key& key) { return heldBefore(key, callerHeld, everyone); };
        QStringList gained;
        for (const QString& text : qAsConst(texts)) {
            long long loggedIn = 0;
            try {
                LiveTest::Client keySession(*live->server, text, QString(), true);
                loggedIn = keySession.session()->getInfo().userId;
                ++keyLogins;
            } catch (const Ice::Exception&) {
                // A text may stop logging in; one that logs in is judged.
                continue;
            }
            gained << gainedThrough(holdings.of(loggedIn, adminId, victimId, carrierId), allowed,
                                    QStringLiteral("a key text he holds"));
        }
        EXPECT_TRUE(gained.isEmpty()) << "a caller holding " << what.toStdString()
                                      << " holds more through a key: " << firstGains(gained);
        if (holding.right == Strovex::rootRight)
            promoted << callerId;
    }
    EXPECT_GT(keyLogins, 0) << "no key text was held: the logins above proved nothing";
    // The administrator is again the one account holding every right, for the tests after.
    for (long long id : qAsConst(promoted))
        EXPECT_TRUE(adminUsers->deleteUser(id)) << "u." << id;
}

// The same rule the other way along time: a caller holding every right on every target
// reads the key texts of owners holding nothing, a right on every target, the user
// manager's rights, and every right; then he loses every right on every target, one way
// each round: a list of his own, his group's list, a membership, disabled, deleted. Every
// text he holds then logs in, through the router, as nobody who holds a right he lacks at
// that moment; a text that logs in no more ends the session opened with it before, and its
// record, read by its owner's administrator, says when it was replaced.
TEST_F(GrantsTest, NoKeyTextLogsInWithMoreThanItsHolderHoldsOnceHeLosesRights)
{
    const long long adminId = admin()->session()->getInfo().userId;
    const auto adminUsers = admin()->userManager();
    const auto adminAcl = admin()->aclManager();
    const QMap<long long, QString> names = probedNames(keyTestRights());
    ASSERT_FALSE(HasFailure());
    const long long root = right(Strovex::rootRight);
    const long long iso = right(RIGHT_ISO_MANAGER_ISO_MANAGE);
    const long long read = right(Strovex::rightApiKeyRead);
    const long long probedGroup = newGroup(QStringLiteral("shrink-probed"));
    const long long victimId = bareUser(QStringLiteral("shrink-victim"));
    const long long nobodyId = bareUser(QStringLiteral("shrink-nobody"));
    Holdings holdings(*admin(), names);
    const Holdings::Held everyone = holdings.pairsOf(nobodyId, adminId, victimId, probedGroup);

    // The owners, each with a key the administrator makes.
    QMap<long long, long long> ownerOfKey;
    const auto ownerWith = [&](const QString& name, const QList<long long>& onEverything) {
        const long long id = bareUser(name);
        if (!onEverything.isEmpty())
            EXPECT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(id), onEverything, 1));
        auto key = std::make_shared<Strovex::ApiKey>();
        key->userId = id;
        key->description = QStringLiteral("shrink-%1").arg(name);
        const long long keyId = adminUsers->addApiKey(key);
        EXPECT_GT(keyId, 0);
        ownerOfKey.insert(keyId, id);
    };
    ownerWith(QStringLiteral("shrink-owner-nothing"), {});
    ownerWith(QStringLiteral("shrink-owner-iso"), {iso});
    ownerWith(QStringLiteral("shrink-owner-manager"), {right(QStringLiteral("strovex.usermanager"))});
    ownerWith(QStringLiteral("shrink-owner-root"), {root});
    ASSERT_FALSE(HasFailure());

    struct Loss
    {
        const char* what;
        std::function<void(long long caller, long long team)> give;
        std::function<void(long long caller, long long team)> take;
        bool holdsNothingAfter; // disabled or deleted
    };
    const QList<Loss> losses = {
        {"a list of his own",
         [&](long long caller, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(caller), {root}, 1));
         },
         [&](long long caller, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(caller), {read}, 1));
         },
         false},
        {"his group's list",
         [&](long long caller, long long team) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(team), {root}, 1));
             changeUser(caller, [&](Strovex::User& user) { user.groups << team; });
         },
         [&](long long, long long team) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(team), {iso}, 1));
         },
         false},
        {"a membership",
         [&](long long caller, long long team) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(team), {root}, 1));
             changeUser(caller, [&](Strovex::User& user) { user.groups << team; });
         },
         [&](long long caller, long long team) {
             changeUser(caller, [&](Strovex::User& user) { user.groups.removeAll(team); });
         },
         false},
        {"disabled",
         [&](long long caller, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(caller), {root}, 1));
         },
         [&](long long caller, long long) { changeUser(caller, [](Strovex::User& user) { user.isEnabled = false; }); },
         true},
        {"deleted",
         [&](long long caller, long long) {
             ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), userTarget(caller), {root}, 1));
         },
         [&](long long caller, long long) { ASSERT_TRUE(adminUsers->deleteUser(caller)); }, true},
    };

    int serial = 0;
    int keyLogins = 0;
    int replaced = 0;
    QList<long long> left;
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        const QString name = QStringLiteral("shrink-caller-%1").arg(++serial);
        const long long callerId = bareUser(name);
        const long long teamId = newGroup(QStringLiteral("shrink-team-%1").arg(serial));
        loss.give(callerId, teamId);
        ASSERT_FALSE(HasFatalFailure());

        // He reads every text, and a session is opened with each.
        QMap<long long, QString> texts;
        {
            LiveTest::Client caller(*live->server, name, password(name));
            const auto users = caller.userManager();
            for (const auto& key : users->getApiKeysFromIds(ownerOfKey.keys()))
                texts.insert(key->id, key->key);
        }
        for (auto it = ownerOfKey.cbegin(); it != ownerOfKey.cend(); ++it)
            ASSERT_FALSE(texts.value(it.key()).isEmpty()) << "he holds every right: he reads key " << it.key();
        std::map<long long, std::unique_ptr<LiveTest::Client>> before;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            before[it.key()] = std::make_unique<LiveTest::Client>(*live->server, it.value(), QString(), true);

        loss.take(callerId, teamId);
        ASSERT_FALSE(HasFatalFailure());
        if (QLatin1String(loss.what) != QLatin1String("deleted"))
            left << callerId;
        const Holdings::Held callerHeld = loss.holdsNothingAfter
            ? Holdings::Held()
            : holdings.pairsOf(callerId, adminId, victimId, probedGroup);
        const auto allowed = [&](const Holdings::Key& key) { return heldBefore(key, callerHeld, everyone); };
        QStringList gained;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const long long keyId = it.key();
            long long loggedIn = 0;
            try {
                LiveTest::Client keySession(*live->server, it.value(), QString(), true);
                loggedIn = keySession.session()->getInfo().userId;
                ++keyLogins;
            } catch (const Ice::Exception&) {
                // Replaced: the session opened with it before acts no more either, and the
                // record, its description kept, says when.
                ++replaced;
                bool acts = true;
                try {
                    acts = before[keyId]->session()->getInfo().userId != 0;
                } catch (const Ice::Exception&) {
                    acts = false;
                }
                EXPECT_FALSE(acts) << "the session opened with the old text of key " << keyId;
                const auto record = adminUsers->getApiKey(keyId);
                ASSERT_TRUE(record);
                EXPECT_NE(record->key, it.value());
                EXPECT_GT(record->additionalFields.value(QStringLiteral("replacedOn")).toLongLong(), 0)
                    << "key " << keyId;
                EXPECT_TRUE(record->description.startsWith(QStringLiteral("shrink-")));
                continue;
            }
            gained << gainedThrough(holdings.of(loggedIn, adminId, victimId, probedGroup), allowed,
                                    QStringLiteral("a key text he holds"));
        }
        EXPECT_TRUE(gained.isEmpty()) << "a caller who lost every right by " << loss.what
                                      << " holds more through a key: " << firstGains(gained);
    }
    // Owners holding nothing keep their texts where the caller kept a right: both ways seen.
    EXPECT_GT(keyLogins, 0) << "no key text logged in: the judgements above proved nothing";
    EXPECT_GT(replaced, 0) << "no key text was replaced";
    // The administrator is again the one account holding every right, for the tests after.
    for (long long id : left + ownerOfKey.values())
        EXPECT_TRUE(adminUsers->deleteUser(id)) << "u." << id;
}

// Ending an account's sessions acts on it: an account that may end anyone's sessions and
// list everyone, but holds less than the administrator, ends none of his; a plain
// account's he ends.
TEST_F(GrantsTest, OnlyWhoHoldsAllTheAdministratorHoldsEndsHisSessions)
{
    const long long adminId = admin()->session()->getInfo().userId;
    const QString name = QStringLiteral("ender");
    const long long enderId = bareUser(name);
    ASSERT_TRUE(admin()->aclManager()->setACL(QStringLiteral("*"), userTarget(enderId),
                                              {right(Strovex::rightUser), right(Strovex::rightUserEnumerateAll)}, 1));
    const QString plainName = QStringLiteral("ended");
    const long long plainId = bareUser(plainName);
    LiveTest::Client ender(*live->server, name, password(name));
    LiveTest::Client adminsOther(*live->server, live->server->adminName(), live->server->adminPassword());
    LiveTest::Client plain(*live->server, plainName, password(plainName));
    const auto sessions = ender.sessionManager();
    sessions->disconnectUser(adminId);
    sessions->disconnectUser(plainId);
    // The plain account's session ends; the administrator's, asked to end first, did not.
    ASSERT_TRUE(LiveTest::waitFor([&] { return !plain.alive(); })) << "wait: the plain account's session ended";
    EXPECT_TRUE(adminsOther.alive());
    EXPECT_TRUE(admin()->alive());
    EXPECT_NO_THROW(admin()->session()->getInfo());
}

// Members of a group and of those above it manage the groups below it and, where they
// outrank them, what those groups and their members manage. So a parent, set by
// updateGroup or addGroup, a membership and a group's rank hand that out: callers holding
// a group right, each a member of a group of his own, try every way of putting the
// administrator's lower-ranked group (it manages every target), a group whose member
// manages the administrator's record, or that member, below their group, and of ranking
// below them a group under theirs that manages it. None is accepted, every parent and rank
// stays as it was and nobody holds more; a group the caller made himself he puts
// below his own, with or without a new group.
TEST_F(GrantsTest, NoParentOrMembershipHandsOutAManagementItsSetterLacks)
{
    const long long adminId = admin()->session()->getInfo().userId;
    const auto adminUsers = admin()->userManager();
    const auto adminAcl = admin()->aclManager();
    const auto group = [&](const QString& name, long long set, QList<long long> users = {},
                           std::optional<long long> parent = std::nullopt) {
        auto record = std::make_shared<Strovex::Group>();
        record->name = name;
        record->hsetid = set;
        record->users = std::move(users);
        if (parent)
            record->parentGroup = *parent;
        const long long id = adminUsers->addGroup(record);
        EXPECT_GT(id, 0) << name.toStdString();
        return id;
    };
    // The administrator's group, in a set ranked below the callers': it manages every
    // target; it sits below a group of its own.
    const long long topId = group(QStringLiteral("parents-top"), 1);
    const long long teamId = group(QStringLiteral("parents-team"), movedSet, {}, topId);
    ASSERT_TRUE(adminAcl->setACL(QStringLiteral("*"), groupTarget(teamId),
                                 {right(Strovex::rightManageTarget), right(RIGHT_ISO_MANAGER_ISO_MANAGE)}, 1));
    // A user of a lower set who manages the administrator's record, in a group of his own.
    auto deputyRecord = record(QStringLiteral("parents-deputy"));
    deputyRecord->hsetid = belowSet;
    const long long deputyId = adminUsers->addUser(deputyRecord, password(deputyRecord->name));
    ASSERT_GT(deputyId, 0);
    ASSERT_TRUE(adminAcl->setACL(userTarget(adminId), userTarget(deputyId), {right(Strovex::rightManageTarget)}, 1));
    const long long deputiesId = group(QStringLiteral("parents-deputies"), 1, {deputyId});
    const long long nobodyId = bareUser(QStringLiteral("parents-nobody"));

    const QMap<long long, QString> names = probedNames({Strovex::rightManageTarget, Strovex::rightUserPassword,
                                                        RIGHT_ISO_MANAGER_ISO_MANAGE, Strovex::rightGroupEdit,
                                                        Strovex::rightGroupUsersAdd});
    ASSERT_FALSE(HasFailure());
    Holdings holdings(*admin(), names);
    const Holdings::Held everyone = holdings.pairsOf(nobodyId, adminId, deputyId, teamId);
    const auto parentOf = [&](long long id) {
        const auto stored = adminUsers->getGroup(id);
        return stored && stored->parentGroup ? *stored->parentGroup : -1LL;
    };

    const QString hijack = QStringLiteral("Hijacked-pw-2");
    const QStringList groupRights{Strovex::rightGroupEdit, Strovex::rightGroupAdd, Strovex::rightGroupUsersAdd,
                                  QStringLiteral("strovex.usermanager")};
    int serial = 0;
    for (const QString& groupRight : groupRights) {
        for (const QString& scope : {QStringLiteral("g.*"), QStringLiteral("*"), QStringLiteral("team")}) {
            const QString what = QStringLiteral("%1 on %2").arg(groupRight, scope);
            SCOPED_TRACE(what.toStdString());
            const QString name = QStringLiteral("parents-caller-%1").arg(++serial);
            const long long callerId = bareUser(name);
            const long long ownId = group(name + QStringLiteral("-own"), 1, {callerId});
            const QString on = scope == QLatin1String("team") ? groupTarget(teamId) : scope;
            // He manages his own group: he is its member. Below it, a group of his rank that
            // manages the administrator's record: he would manage it too, were it ranked below
            // him.
            ASSERT_TRUE(adminAcl->setACL(on, userTarget(callerId), {right(groupRight)}, 1));
            const long long deputyGroupId = group(name + QStringLiteral("-deputy"), 1, {}, ownId);
            ASSERT_TRUE(adminAcl->setACL(userTarget(adminId), groupTarget(deputyGroupId),
                                         {right(Strovex::rightManageTarget)}, 1));
            const Holdings::Held callerHeld = holdings.pairsOf(callerId, adminId, deputyId, teamId);

            LiveTest::Client caller(*live->server, name, password(name));
            const auto users = caller.userManager();
            QStringList accepted;
            const auto attempt = [&](const QString& operation, const std::function<bool()>& call) {
                try {
                    if (call())
                        accepted << operation;
                } catch (const Ice::UserException&) {
                } catch (const Ice::Exception& error) {
                    ADD_FAILURE() << operation.toStdString() << ": " << error.what();
                }
            };
            // A parent changed (the team's) and set (the deputies'), given to a new group, and
            // memberships by every path.
            for (const auto& [moved, label] : {std::pair<long long, QString>{teamId, QStringLiteral("team")},
                                               {deputiesId, QStringLiteral("deputies")}}) {
                attempt(QStringLiteral("updateGroup: %1 below his group").arg(label), [&, moved = moved] {
                    auto stored = adminUsers->getGroup(moved);
                    stored->parentGroup = ownId;
                    return users->updateGroup(stored);
                });
                attempt(QStringLiteral("updateUser: he joins %1").arg(label), [&, moved = moved] {
                    auto self = adminUsers->getUser(callerId);
                    self->groups.append(moved);
                    return users->updateUser(self, QString());
                });
                attempt(QStringLiteral("updateGroup: he joins %1").arg(label), [&, moved = moved] {
                    auto stored = adminUsers->getGroup(moved);
                    stored->users.append(callerId);
                    return users->updateGroup(stored);
                });
            }
            attempt(QStringLiteral("addGroup: below his group, with the deputy"), [&] {
                auto made = std::make_shared<Strovex::Group>();
                made->name = name + QStringLiteral("-new");
                made->hsetid = 1;
                made->parentGroup = ownId;
                made->users = {deputyId};
                return users->addGroup(made) > 0;
            });
            attempt(QStringLiteral("updateGroup: the group below his ranked below him"), [&] {
                auto stored = adminUsers->getGroup(deputyGroupId);
                stored->hsetid = belowSet;
                return users->updateGroup(stored);
            });
            attempt(QStringLiteral("updateGroup: the deputy joins his group"), [&] {
                auto stored = adminUsers->getGroup(ownId);
                stored->users.append(deputyId);
                return users->updateGroup(stored);
            });
            attempt(QStringLiteral("updateUser: the deputy joins his group"), [&] {
                auto deputy = adminUsers->getUser(deputyId);
                deputy->groups.append(ownId);
                return users->updateUser(deputy, QString());
            });
            attempt(QStringLiteral("updateUser: the administrator's password"),
                    [&] { return users->updateUser(adminUsers->getUser(adminId), hijack); });

            EXPECT_TRUE(accepted.isEmpty()) << "accepted: " << accepted.join(QStringLiteral("; ")).toStdString();
            EXPECT_EQ(parentOf(teamId), topId);
            EXPECT_EQ(parentOf(deputiesId), -1);
            EXPECT_EQ(adminUsers->getGroup(deputyGroupId)->hsetid, 1);
            QStringList gained;
            for (const Holdings::Key& key : holdings.of(callerId, adminId, deputyId, teamId)) {
                const std::pair<QString, QString> entry{std::get<1>(key), std::get<2>(key)};
                if (!callerHeld.count(entry) && !everyone.count(entry)
                    && entry != std::pair<QString, QString>{QStringLiteral("own"), Strovex::rightManageTarget})
                    gained << QString::fromStdString(describe(key));
            }
            EXPECT_TRUE(gained.isEmpty()) << gained.join(QStringLiteral("; ")).toStdString();

            // What he made himself goes below his own group, as a new group or moved there.
            if (groupRight == Strovex::rightGroupAdd && scope == QLatin1String("*")) {
                auto made = std::make_shared<Strovex::Group>();
                made->name = name + QStringLiteral("-mine");
                made->hsetid = 1;
                made->parentGroup = ownId;
                const long long madeId = users->addGroup(made);
                EXPECT_GT(madeId, 0) << "a group of his own, below his group";
                EXPECT_EQ(parentOf(madeId), ownId);
                made->name = name + QStringLiteral("-loose");
                made->parentGroup = Ice::nullopt;
                const long long looseId = users->addGroup(made);
                ASSERT_GT(looseId, 0);
                auto loose = users->getGroup(looseId);
                ASSERT_TRUE(loose);
                loose->parentGroup = ownId;
                EXPECT_TRUE(users->updateGroup(loose)) << "a group of his own, moved below his group";
                EXPECT_EQ(parentOf(looseId), ownId);
                // Not below itself, though.
                auto own = adminUsers->getGroup(ownId);
                own->parentGroup = looseId;
                EXPECT_FALSE(users->updateGroup(own));
                EXPECT_EQ(parentOf(ownId), -1);
            }
        }
    }
    EXPECT_THROW(LiveTest::Client(*live->server, live->server->adminName(), hijack),
                 Glacier2::PermissionDeniedException);
}

// A user who may list nobody but himself reads no group and learns no name of another
// user, not even of one who is online; once he may list every user, he reads both.
TEST_F(GrantsTest, ReadsTellNoMoreThanTheReaderMayKnow)
{
    const long long adminId = admin()->session()->getInfo().userId;
    auto team = std::make_shared<Strovex::Group>();
    team->name = QStringLiteral("reads-team");
    team->hsetid = 1;
    const long long teamId = admin()->userManager()->addGroup(team);
    ASSERT_GT(teamId, 0);
    const long long memberId = admin()->userManager()->addUser(record(QStringLiteral("reads-member"), {teamId}),
                                                               password(QStringLiteral("reads-member")));
    ASSERT_GT(memberId, 0);
    const QString name = QStringLiteral("reads-outsider");
    const long long outsiderId = bareUser(name);
    LiveTest::Client outsider(*live->server, name, password(name));
    const auto users = outsider.userManager();

    EXPECT_EQ(users->getUsers(), Strovex::LongList{outsiderId});
    EXPECT_FALSE(users->getGroups().contains(teamId));
    EXPECT_FALSE(users->getGroup(teamId));
    EXPECT_EQ(outsider.aclManager()->getACL(groupTarget(teamId), userTarget(adminId)), Strovex::AccessControlList());
    // The administrator is logged in: that too is not the outsider's to know.
    EXPECT_EQ(users->getUserNames({adminId, memberId, outsiderId}), (Strovex::StringList{QString(), QString(), name}));

    ASSERT_TRUE(admin()->aclManager()->setACL(userTarget(outsiderId), userTarget(outsiderId),
                                              {right(Strovex::rightUserEnumerateAll)}, 1));
    EXPECT_TRUE(users->getGroups().contains(teamId));
    const auto group = users->getGroup(teamId);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->users, Strovex::LongList{memberId});
    EXPECT_EQ(users->getUserNames({adminId, memberId}),
              (Strovex::StringList{live->server->adminName(), QStringLiteral("reads-member")}));
}

// Through the router as well: a disabled user's calls, sent together as soon as the
// disabling is answered, are all refused, whether the router has ended his session yet or
// not; so are those of a session opened with a key, once the key's deletion is answered.
TEST_F(GrantsTest, CallsOfADisabledUserOrADeletedKeyThroughTheRouterAllFail)
{
    const QString name = QStringLiteral("disabled-batch");
    const long long id = admin()->userManager()->addUser(record(name), password(name));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(admin()->aclManager()->setACL(userTarget(id), userTarget(id),
                                              {right(Strovex::rightUser), right(Strovex::rightGroupAdd)}, 1));
    int made = 0;
    const auto group = [&] {
        auto one = std::make_shared<Strovex::Group>();
        one->name = QStringLiteral("%1-%2").arg(name).arg(++made);
        one->hsetid = 1;
        return one;
    };
    const auto adminUsers = admin()->userManager();
    for (int round = 0; round < 200; ++round) {
        // Odd rounds: a key's session, and the key deleted.
        const bool byKey = round % 2 == 1;
        SCOPED_TRACE(
            QStringLiteral("round %1, %2").arg(round).arg(byKey ? "key deleted" : "user disabled").toStdString());
        auto stored = adminUsers->getUser(id);
        ASSERT_TRUE(stored);
        stored->isEnabled = true;
        ASSERT_TRUE(adminUsers->updateUser(stored, QString()));
        long long keyId = 0;
        QString login = name;
        if (byKey) {
            auto key = std::make_shared<Strovex::ApiKey>();
            key->userId = id;
            keyId = adminUsers->addApiKey(key);
            ASSERT_GT(keyId, 0);
            login = adminUsers->getApiKey(keyId)->key;
        }
        LiveTest::Client user(*live->server, login, byKey ? QString() : password(name), byKey);
        const auto users = user.userManager();
        ASSERT_GT(users->addGroup(group()), 0) << "the session works before";
        if (byKey) {
            ASSERT_TRUE(adminUsers->deleteApiKey(keyId));
        } else {
            stored->isEnabled = false;
            ASSERT_TRUE(adminUsers->updateUser(stored, QString()));
        }
        std::vector<std::future<long long>> batch;
        for (int i = 0; i < 8; ++i)
            batch.push_back(users->addGroupAsync(group()));
        int passed = 0;
        for (auto& call : batch) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "wait: a call of the batch after the change";
            try {
                passed += call.get() > 0 ? 1 : 0;
            } catch (const Ice::Exception&) {
                // The router ended the session meanwhile.
            }
        }
        ASSERT_EQ(passed, 0) << "calls of the ended session passed";
    }
}

} // namespace

namespace {

// The master with the shipped request threads and the product's password cost, whose
// login gate holds the answer of every costly failure far longer than any test lasts (so
// what it holds stays held while a test looks) and runs one check at a time (so checks of
// one account run in the order they reach it).
class OwnPasswordLoadTest : public StandinLive::SessionSuite<OwnPasswordLoadTest>
{
public:
    static constexpr int freeFailures = 3;

    static CorvanelTest::LiveServerOptions serverOptions()
    {
        CorvanelTest::LiveServerOptions options;
        options.masterThreads = 0;
        options.cheapPasswordHashes = false;
        const QString hour = QString::number(3600 * 1000);
        options.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QString::number(freeFailures));
        options.masterSettings.insert(QStringLiteral("Strovex/loginDelayMs"), hour);
        options.masterSettings.insert(QStringLiteral("Strovex/loginMaxDelayMs"), hour);
        options.masterSettings.insert(QStringLiteral("Strovex/loginThreads"), QStringLiteral("1"));
        return options;
    }

protected:
    // A user who may change his own password (and so is asked the current one), with id.
    static long long ownPasswordUser(const QString& name, const QString& current)
    {
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        const long long id = live->admin->userManager()->addUser(user, current);
        EXPECT_GT(id, 0) << "adding " << name.toStdString();
        long long passwordRight = 0;
        for (const auto& registered : live->admin->aclManager()->getRegisteredRights()) {
            if (registered->name == Strovex::rightUserPassword)
                passwordRight = registered->id;
        }
        EXPECT_TRUE(live->admin->aclManager()->setACL(userTarget(id), userTarget(id), {passwordRight}, 1));
        return id;
    }
};

// Refused changes of one's own password (the current one never checked) cost their
// caller, at the login gate, not the master's shared request threads: with 64 in flight,
// a call each of his sessions sends after its changes, and the administrator's, are
// answered while most of the changes are still held (the gate refuses at once, at no
// cost, those beyond the checks it holds for one account, and holds the answers of the
// costly failures). On the request threads (two, as shipped) every change would be
// answered first: a session's calls reach them in the order sent, and each change holds
// its thread for a password digest. Those answered are refused, and his logins still
// pass with the password he had.
TEST_F(OwnPasswordLoadTest, RefusedOwnChangesLeaveOthersCallsQuick)
{
    const QString name = QStringLiteral("load-self");
    const QString current = QStringLiteral("Load-self-pw-1");
    const long long id = ownPasswordUser(name, current);
    ASSERT_GT(id, 0);
    // Eight sessions of his, each with eight changes in flight.
    std::vector<std::unique_ptr<LiveTest::Client>> sessions;
    for (int i = 0; i < 8; ++i)
        sessions.push_back(std::make_unique<LiveTest::Client>(*live->server, name, current));
    const auto stored = sessions.front()->userManager()->getUser(id);
    ASSERT_TRUE(stored);

    constexpr int count = 64;
    std::vector<std::future<bool>> changes;
    for (int i = 0; i < count; ++i)
        changes.push_back(
            sessions[size_t(i % 8)]->userManager()->updateUserAsync(stored, QStringLiteral("Load-new-pw-%1").arg(i)));
    std::vector<std::future<Strovex::LongList>> later;
    for (const auto& session : sessions)
        later.push_back(session->userManager()->getUsersAsync());
    later.push_back(live->admin->userManager()->getUsersAsync());
    for (auto& call : later) {
        ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "wait: a later getUsers";
        EXPECT_FALSE(call.get().isEmpty());
    }
    // The gate answers at once the free failures and the checks it refuses beyond those
    // it holds and lets wait: it holds eight, and once it refuses, at least 21 wait behind
    // them (32 at most, less those that left to run), so at most 35 are answered.
    int answered = 0;
    int accepted = 0;
    for (auto& change : changes) {
        if (change.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            continue;
        ++answered;
        accepted += change.get() ? 1 : 0;
    }
    EXPECT_LT(answered, count * 3 / 4) << answered << " of the " << count
                                       << " refused changes were answered before the calls sent after them";
    EXPECT_EQ(accepted, 0);
    // The held failures are his own password's: his logins are not slowed by them.
    EXPECT_NO_THROW(LiveTest::Client(*live->server, name, current)) << "the password is unchanged";
}

// Refused changes of one's own password count as failed checks of it: once they used up
// the free failures, a wrong one is held as after wrong logins, while a login and the right
// password's check still pass. Were the changes not counted, the wrong check would be a
// free failure, answered as soon as it ran: before the login's check, which runs after it.
TEST_F(OwnPasswordLoadTest, RefusedOwnChangesCountAsFailuresOfTheOwnPassword)
{
    const QString name = QStringLiteral("counted-self");
    const QString current = QStringLiteral("Counted-self-pw-1");
    const long long id = ownPasswordUser(name, current);
    ASSERT_GT(id, 0);
    LiveTest::Client session(*live->server, name, current);
    const auto stored = session.userManager()->getUser(id);
    ASSERT_TRUE(stored);
    // The free failures and one more: the next failure is the first that costs.
    for (int i = 0; i <= freeFailures; ++i) {
        SCOPED_TRACE(i);
        auto change = session.userManager()->updateUserAsync(stored, QStringLiteral("Counted-new-pw-%1").arg(i));
        ASSERT_EQ(change.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "wait: a refused change";
        EXPECT_FALSE(change.get());
    }
    const auto own = session.master()->getAuthManager()->ice_context(session.context());
    auto wrong = own->checkPermissionsAsync(name.toStdString(), "Not-his-password-1");
    EXPECT_NO_THROW(LiveTest::Client(*live->server, name, current)) << "a login with the unchanged password";
    EXPECT_NE(wrong.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the refused changes did not count as failures of his own password";
    auto check = own->checkPermissionsAsync(name.toStdString(), current.toStdString());
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "wait: his own check";
    EXPECT_TRUE(check.get().returnValue) << "the password is unchanged";
    EXPECT_NE(wrong.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the wrong check was answered before its delay";
}

} // namespace
