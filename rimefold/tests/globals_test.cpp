/*
 * Checks that the shared communicator pointer can be set, replaced and cleared, that Qt knows the
 * binding's type names without a registering call from the test, and that the log category has its
 * name.
 */
#include "rimefold/icemetatypes.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

TEST(RimefoldGlobals, CommunicatorIsNullUntilSetAndKeepsTheLast)
{
    EXPECT_EQ(Rimefold::iceCommunicator(), nullptr);
    auto first = Ice::initialize();
    auto second = Ice::initialize();
    Rimefold::setIceCommunicator(first);
    auto handedOut = Rimefold::iceCommunicator();
    Rimefold::setIceCommunicator(second);
    EXPECT_EQ(Rimefold::iceCommunicator(), second);
    EXPECT_EQ(handedOut, first); // earlier copies stay valid
    // Puts the holder back to null, which the first expectation needs if the test is repeated in
    // one process.
    Rimefold::setIceCommunicator(nullptr);
    first->destroy();
    second->destroy();
}

TEST(RimefoldGlobals, MetaTypesRegisteredAtLoad)
{
    for (const char* name : {"QSharedPointer<Ice::Exception>", "Ice::ObjectAdapterPtr", "Ice::Identity"}) {
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    }
    EXPECT_EQ(QMetaType::type("Ice::Identity"), qMetaTypeId<Ice::Identity>());
}

TEST(RimefoldGlobals, LogCategoryName) { EXPECT_STREQ(rimefoldLogCat().categoryName(), "rimefold"); }
