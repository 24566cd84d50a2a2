#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/loggedtext.h"
#include "testsupport/messagecapture.h"

#include <Ice/Communicator.h>
#include <Ice/Initialize.h>
#include <Ice/ObjectAdapter.h>
#include <Ice/Properties.h>

#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

struct IceLogCase
{
    const char* name;
    std::function<void(Ice::Logger&)> call;
    QtMsgType type;
    const char* text;
    const char* rule; // filter rule that silences this type
};

void PrintTo(const IceLogCase& row, std::ostream* os) { *os << row.name; }

class LoggerIMessages : public ::testing::TestWithParam<IceLogCase>
{
protected:
    void TearDown() override { QLoggingCategory::setFilterRules(QString()); }
};

TEST_P(LoggerIMessages, GoToTheIceCategoryUnlessFiltered)
{
    auto logger = std::make_shared<Strovex::LoggerI>();
    {
        MessageCapture capture;
        GetParam().call(*logger);
        const auto logged = capture.messages();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged[0].category, QStringLiteral("ice"));
        EXPECT_EQ(logged[0].type, GetParam().type);
        EXPECT_EQ(logged[0].text, QString::fromUtf8(GetParam().text));
    }
    QLoggingCategory::setFilterRules(QLatin1String(GetParam().rule));
    MessageCapture capture;
    GetParam().call(*logger);
    EXPECT_TRUE(capture.messages().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, LoggerIMessages,
                         ::testing::Values(IceLogCase{"Print",
                                                      [](Ice::Logger& l) { l.print("hello \xc3\xa9t\xc3\xa9"); },
                                                      QtInfoMsg, "Ice: hello \xc3\xa9t\xc3\xa9", "ice.info=false"},
                                           IceLogCase{"Trace", [](Ice::Logger& l) { l.trace("Network", "accepted"); },
                                                      QtDebugMsg, "Ice: Network: accepted", "ice.debug=false"},
                                           IceLogCase{"Warning", [](Ice::Logger& l) { l.warning("100% busy"); },
                                                      QtWarningMsg, "Ice: 100% busy", "ice.warning=false"},
                                           IceLogCase{"Error", [](Ice::Logger& l) { l.error("broken"); }, QtCriticalMsg,
                                                      "Ice: broken", "ice.critical=false"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoggerI, PrefixIsIgnoredAndCloneIsTheSameLogger)
{
    auto logger = std::make_shared<Strovex::LoggerI>();
    EXPECT_EQ(logger->getPrefix(), "");
    EXPECT_EQ(logger->cloneWithPrefix("Other"), logger);
}

TEST(LoggerI, CarriesACommunicatorsTraces)
{
    MessageCapture capture;
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Trace.Network", "2");
    init.logger = std::make_shared<Strovex::LoggerI>();
    auto communicator = Ice::initialize(init);
    EXPECT_EQ(communicator->getLogger(), init.logger);
    auto adapter = communicator->createObjectAdapterWithEndpoints("Traced", "tcp -h 127.0.0.1 -p 0");
    adapter->activate();
    communicator->destroy();

    bool sawNetworkTrace = false;
    for (const auto& m : capture.messages(QStringLiteral("ice")))
        sawNetworkTrace |= m.type == QtDebugMsg && m.text.startsWith(QStringLiteral("Ice: Network: "));
    EXPECT_TRUE(sawNetworkTrace);
}

} // namespace

// Ice warns once per failed dispatch: of warnings that differ in their numbers only (a
// port, a request id), the first few in a window are written and the rest left out,
// while a warning of another shape is still written.
TEST(LoggerI, RepeatedWarningsOfOneShapeAreWrittenAFewTimesAWindow)
{
    auto logger = std::make_shared<Strovex::LoggerI>();
    MessageCapture capture;
    for (int i = 0; i < 50; ++i)
        logger->warning("dispatch exception: flood-shape-7d2\nremote port: " + std::to_string(40000 + i));
    logger->warning("dispatch exception: another-shape-7d2");
    int flood = 0;
    int other = 0;
    for (const auto& message : capture.messages()) {
        flood += message.text.contains(QLatin1String("flood-shape-7d2"));
        other += message.text.contains(QLatin1String("another-shape-7d2"));
    }
    EXPECT_EQ(flood, Strovex::LoggerI::warningsPerWindow);
    EXPECT_EQ(other, 1);
}

// A caller can vary the shape of a warning (a name, a text of his): past the shapes told
// apart, the new ones share one bound, which never lapses however many come.
TEST(LoggerI, PastTheShapesItTellsApartNewShapesShareOneBound)
{
    // The shapes told apart are the process's for its life: the flood runs in a child
    // process, so that the other tests' new shapes keep bounds of their own.
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<Strovex::LoggerI>();
            MessageCapture capture;
            // Shapes told apart by letters: numbers do not count.
            const auto shape = [](int i) {
                std::string letters;
                for (; i > 0; i /= 26)
                    letters.push_back(char('a' + i % 26));
                return letters;
            };
            const int sent = 3 * int(Strovex::LoggerI::maxWarningShapes);
            for (int i = 1; i <= sent; ++i)
                logger->warning("dispatch exception: varied-shape-4c1 " + shape(i));
            int written = 0;
            for (const auto& message : capture.messages())
                written += message.text.contains(QLatin1String("varied-shape-4c1"));
            const bool bounded = written
                <= int(Strovex::LoggerI::maxWarningShapes) + Strovex::LoggerI::warningsPerWindow;
            const bool told = written > Strovex::LoggerI::warningsPerWindow;
            std::fprintf(stderr, "%d of %d written\n", written, sent);
            std::_Exit(bounded && told ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A known caller writes at most perCaller lines a window of all its kinds together and
// perWindow of one; it cannot use up a kind for another caller; many callers' lines of one
// kind stop at the kind's bound for all of them; past the callers told apart, new ones
// share one bound. Lines of no known caller keep the bound of their kind.
TEST(RepeatedLines, ACallerIsCappedOverAllItsKindsAndCannotUseUpAKindForOthers)
{
    constexpr int perWindow = 5;
    constexpr int perCaller = 20;
    constexpr size_t maxCallers = 100;
    Strovex::RepeatedLines lines(perWindow, 3600, 200, perCaller, maxCallers);
    int leftOut = 0;
    int callerLeftOut = 0;
    const auto admitted = [&](const std::string& shape, const std::string& caller) {
        return lines.admit(shape, caller, &leftOut, &callerLeftOut) ? 1 : 0;
    };
    int written = 0;
    for (int kind = 0; kind < 30; ++kind) {
        for (int i = 0; i < 10; ++i)
            written += admitted("kind " + std::to_string(kind), "session a");
    }
    EXPECT_EQ(written, perCaller);

    written = 0;
    for (int i = 0; i < 10; ++i)
        written += admitted("one kind", "session b");
    EXPECT_EQ(written, perWindow);
    EXPECT_EQ(admitted("kind 0", "session c"), 1) << "the flooder used up the kind for another caller";

    written = 0;
    for (int caller = 0; caller < 50; ++caller)
        written += admitted("shared kind", "address " + std::to_string(caller));
    EXPECT_EQ(written, perCaller);

    written = 0;
    for (int caller = 0; caller < 300; ++caller)
        written += admitted("own kind " + std::to_string(caller), "peer " + std::to_string(caller));
    EXPECT_LE(written, int(maxCallers) + perCaller);
    EXPECT_GE(written, perCaller);

    written = 0;
    for (int i = 0; i < 10; ++i)
        written += admitted("no caller's kind", std::string());
    EXPECT_EQ(written, perWindow);
}

// Ice's warnings written while a request's caller is named count for that caller, and so
// does the warning Ice writes right after that request's dispatch failed; the one after
// it, of no request, does not.
TEST(LoggerI, WarningsOfARequestsCallerAndOfItsFailedDispatchCountForThatCaller)
{
    auto logger = std::make_shared<Strovex::LoggerI>();
    MessageCapture capture;
    const auto written = [&capture](const char* mark) {
        int count = 0;
        for (const auto& message : capture.messages())
            count += message.text.contains(QLatin1String(mark));
        return count;
    };
    const auto shape = [](int i) { return std::string(size_t(i % 26 + 1), char('a' + i / 26)); };
    {
        Strovex::LoggedCaller caller([] { return std::string("session caller-a3f"); });
        for (int i = 0; i < 3 * Strovex::LoggerI::warningsPerCaller; ++i)
            logger->warning("dispatch exception: in-scope-a3f " + shape(i));
        try {
            throw std::runtime_error("failed");
        } catch (...) {
            caller.keepForFailure();
        }
    }
    EXPECT_EQ(written("in-scope-a3f"), Strovex::LoggerI::warningsPerCaller);
    logger->warning("dispatch exception: after-failure-a3f");
    EXPECT_EQ(written("after-failure-a3f"), 0) << "the failed dispatch's warning did not count for its caller";
    logger->warning("dispatch exception: no-request-a3f");
    EXPECT_EQ(written("no-request-a3f"), 1);
}
