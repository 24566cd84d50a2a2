// The right tree, right names and ids, and the names of ACL subjects and targets.
#include "serverfixture.h"

#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/acltarget.h"
#include "testsupport/casename.h"

#include <gtest/gtest.h>

using Strovex::AccessRightsHelper;

namespace {

std::unique_ptr<AccessRightsHelper> serverHelper()
{
    auto helper = std::make_unique<AccessRightsHelper>(nullptr);
    helper->_registerTargetType(QStringLiteral("::Strovex::User"), QStringLiteral("u"));
    helper->_registerTargetType(QStringLiteral("::Strovex::Group"), QStringLiteral("g"));
    helper->_registerTargetType(QStringLiteral("::Strovex::ApiKey"), QStringLiteral("k"));
    helper->_registerAccessRight(QStringLiteral("strovex.usermanager.user.add"));
    helper->_registerAccessRight(QStringLiteral("strovex.usermanager.group.add"));
    helper->_registerAccessRight(QStringLiteral("strovex.user.password"));
    return helper;
}

struct RightCase
{
    const char* name;
    long long id;
    std::vector<long long> implied;
};

class RightTree : public ::testing::TestWithParam<RightCase>
{};

TEST_P(RightTree, IdsFollowRegistrationOrderAndChainsReachTheRoot)
{
    const auto helper = serverHelper();
    const RightCase& c = GetParam();
    EXPECT_EQ(helper->rightFromName(QString::fromLatin1(c.name)), c.id);
    EXPECT_EQ(helper->nameFromRight(c.id), QString::fromLatin1(c.name));
    EXPECT_EQ(helper->validRightsIdsFromRightId(c.id), c.implied);
}

INSTANTIATE_TEST_SUITE_P(Registered, RightTree,
                         ::testing::Values(RightCase{"*", 1, {1}}, RightCase{"strovex", 2, {2, 1}},
                                           RightCase{"strovex.usermanager", 3, {3, 2, 1}},
                                           RightCase{"strovex.usermanager.user", 4, {4, 3, 2, 1}},
                                           RightCase{"strovex.usermanager.user.add", 5, {5, 4, 3, 2, 1}},
                                           RightCase{"strovex.usermanager.group", 6, {6, 3, 2, 1}},
                                           RightCase{"strovex.usermanager.group.add", 7, {7, 6, 3, 2, 1}},
                                           RightCase{"strovex.user", 8, {8, 2, 1}},
                                           RightCase{"strovex.user.password", 9, {9, 8, 2, 1}}),
                         [](const auto& info) { return CorvanelTest::caseName(info.index, info.param.name); });

TEST(AccessRightsHelper, FreshServerHelperKnowsOnlyTheRoot)
{
    AccessRightsHelper helper(nullptr);
    EXPECT_EQ(helper.getRightList().size(), 1);
    EXPECT_EQ(helper.rightFromName(QStringLiteral("*")), 1);
    EXPECT_EQ(helper.validRightsIdsFromRightId(1), std::vector<long long>{1});
    EXPECT_TRUE(helper.validRightsIdsFromRightId(0).empty());
    EXPECT_TRUE(helper.validRightsIdsFromRightId(42).empty());
}

TEST(AccessRightsHelper, RegisteringTwiceOrWithEmptyLevelsAddsNothingUnexpected)
{
    const auto helper = serverHelper();
    const int before = helper->getRightList().size();
    helper->_registerAccessRight(QStringLiteral("strovex.usermanager.user.add"));
    EXPECT_EQ(helper->getRightList().size(), before);

    helper->_registerAccessRight(QStringLiteral("strovex..extra"));
    EXPECT_EQ(helper->getRightList().size(), before + 1);
    EXPECT_NE(helper->rightFromName(QStringLiteral("strovex.extra")), 0);
    EXPECT_EQ(helper->rightFromName(QStringLiteral("strovex..extra")), 0);
}

TEST(AccessRightsHelper, NamesAndIdsConvertBothWays)
{
    const auto helper = serverHelper();
    EXPECT_EQ(helper->rightsFromNames({QStringLiteral("strovex.usermanager.group.add"), QStringLiteral("strovex"),
                                       QStringLiteral("no.such.right")}),
              (QList<long long>{2, 7}));
    UsersTest::LogCapture::clear();
    EXPECT_EQ(helper->nameListFromRights({5, 99}), QStringList{QStringLiteral("strovex.usermanager.user.add")});
    EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("Invalid access right identifier: 99")));
    EXPECT_EQ(helper->namesFromRights({2, 5}), QStringLiteral("strovex strovex.usermanager.user.add"));

    EXPECT_TRUE(helper->rightsMatchesRightsNames({}, {}));
    EXPECT_TRUE(helper->rightsMatchesRightsNames(
        {2, 5}, {QStringLiteral("strovex.usermanager.user.add"), QStringLiteral("strovex")}));
    EXPECT_FALSE(helper->rightsMatchesRightsNames({2}, {QStringLiteral("strovex"), QStringLiteral("strovex")}));
    EXPECT_FALSE(helper->rightsMatchesRightsNames({2, 5}, {QStringLiteral("strovex"), QStringLiteral("unknown")}));
}

struct SubjectCase
{
    const char* subject;
    AccessRightsHelper::SubjectType type;
    long long id;
};

class Subjects : public ::testing::TestWithParam<SubjectCase>
{};

TEST_P(Subjects, Parse)
{
    const auto helper = serverHelper();
    const auto details = helper->subjectDetails(QString::fromLatin1(GetParam().subject));
    EXPECT_EQ(details.first, GetParam().type);
    EXPECT_EQ(details.second, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, Subjects,
                         ::testing::Values(SubjectCase{"u.7", AccessRightsHelper::UserSubject, 7},
                                           SubjectCase{"g.3", AccessRightsHelper::GroupSubject, 3},
                                           SubjectCase{"h.2", AccessRightsHelper::HSetSubject, 2},
                                           SubjectCase{"o", AccessRightsHelper::EveryoneSubject, -1},
                                           SubjectCase{"o.7", AccessRightsHelper::InvalidSubject, -1},
                                           SubjectCase{"u", AccessRightsHelper::InvalidSubject, -1},
                                           SubjectCase{"u.x", AccessRightsHelper::UserSubject, 0},
                                           SubjectCase{"u..7", AccessRightsHelper::UserSubject, 7},
                                           SubjectCase{"k.7", AccessRightsHelper::InvalidSubject, -1},
                                           SubjectCase{"", AccessRightsHelper::InvalidSubject, -1},
                                           SubjectCase{"u.7.1", AccessRightsHelper::InvalidSubject, -1},
                                           SubjectCase{"U.7", AccessRightsHelper::InvalidSubject, -1}),
                         [](const auto& info) { return CorvanelTest::caseName(info.index, info.param.subject); });

struct TargetCase
{
    const char* target;
    const char* type;
    long long id;
};

class Targets : public ::testing::TestWithParam<TargetCase>
{};

TEST_P(Targets, Parse)
{
    const auto helper = serverHelper();
    const auto details = helper->targetDetails(QString::fromLatin1(GetParam().target));
    EXPECT_EQ(details.first, QString::fromLatin1(GetParam().type));
    EXPECT_EQ(details.second, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, Targets,
                         ::testing::Values(TargetCase{"g.3", "g", 3}, TargetCase{"u.12", "u", 12},
                                           TargetCase{"k.7", "k", 7}, TargetCase{"u.*", "u", 0},
                                           TargetCase{"x.3", "", -1}, TargetCase{"g.3.1", "", -1},
                                           TargetCase{"*", "", -1}, TargetCase{"G.3", "", -1}),
                         [](const auto& info) { return CorvanelTest::caseName(info.index, info.param.target); });

TEST(AccessRightsHelper, ObjectsNameTheirTargets)
{
    const auto helper = serverHelper();
    auto group = std::make_shared<Strovex::Group>();
    group->id = 3;
    EXPECT_EQ(helper->targetFromObject(group), QStringLiteral("g.3"));
    EXPECT_EQ(helper->targetsFromDetails(helper->targetDetailsFromObject(group)),
              (QStringList{QStringLiteral("g.3"), QStringLiteral("g.*"), QStringLiteral("*")}));
    EXPECT_TRUE(helper->targetsFromDetails({QStringLiteral("g"), QString()}).isEmpty());

    UsersTest::LogCapture::clear();
    auto plain = std::make_shared<Strovex::ACLTarget>();
    plain->id = 4;
    EXPECT_TRUE(helper->targetFromObject(plain).isEmpty());
    EXPECT_TRUE(UsersTest::LogCapture::contains(
        QStringLiteral("Could not build a valid target for object of type '::Strovex::ACLTarget'.")));
}

TEST(AccessRightsHelper, DestroyingAHelperFreesAReceivedTree)
{
    std::weak_ptr<Strovex::AccessRight> root, leaf;
    {
        const auto server = serverHelper();
        // A deep copy of the tree, as a client receives it.
        QHash<long long, std::shared_ptr<Strovex::AccessRight>> copies;
        for (const auto& right : server->getRightList()) {
            auto copy = std::make_shared<Strovex::AccessRight>();
            copy->id = right->id;
            copy->name = right->name;
            copies.insert(copy->id, copy);
        }
        for (const auto& right : server->getRightList()) {
            if (right->parent) {
                copies[right->id]->parent = copies[right->parent->id];
                copies[right->parent->id]->children.append(copies[right->id]);
            }
        }
        AccessRightsHelper client(copies.values(), server->targetTypes(), nullptr);
        root = copies.value(1);
        leaf = copies.value(client.rightFromName(QStringLiteral("strovex.user.password")));
        EXPECT_EQ(client.validRightsIdsFromRightId(9), (std::vector<long long>{9, 8, 2, 1}));
        EXPECT_EQ(client.targetFromObject(std::make_shared<Strovex::User>()), QStringLiteral("u.0"));
    }
    EXPECT_TRUE(root.expired());
    EXPECT_TRUE(leaf.expired());
}

} // namespace
