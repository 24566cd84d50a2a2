#pragma once
// The GoogleTest suite of the client and GUI tests over the live client setting.

#include "testsupport/clientfixture.h"
#include "testsupport/qtprinters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace CorvanelTest {

// One live server per test suite (starting it takes seconds); a server that did not
// start fails every test with its reason. Derived may hide serverOptions().
template<class Derived>
class ClientSuite : public ::testing::Test
{
public:
    static LiveServerOptions serverOptions() { return ClientServer::defaultOptions(); }

protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<ClientServer>();
        QString error;
        startError.clear();
        if (!live->start(&error, Derived::serverOptions()))
            startError = error.isEmpty() ? std::string("the live server did not start") : error.toStdString();
    }
    static void TearDownTestSuite() { live.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(live && startError.empty()) << startError;
        ASSERT_TRUE(live->server().isRunning()) << "the live server has stopped";
        live->resetFaults();
    }
    void TearDown() override
    {
        if (live && live->server().isRunning())
            live->resetFaults();
    }

    inline static std::unique_ptr<ClientServer> live;
    inline static std::string startError;
};

} // namespace CorvanelTest
