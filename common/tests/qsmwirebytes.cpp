#include "qsmwirebytes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qsmwire {

std::shared_ptr<Ice::Communicator> communicator()
{
    static auto c = Ice::initialize();
    return c;
}

namespace {
struct DestroyCommunicator : ::testing::Environment
{
    void TearDown() override { communicator()->destroy(); }
};
const auto* const destroyer = ::testing::AddGlobalTestEnvironment(new DestroyCommunicator);
} // namespace

std::string hex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (Ice::Byte c : b) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

} // namespace qsmwire
