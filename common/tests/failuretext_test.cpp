// A failure as the user reads it: every kind of exception the client meets, made here
// and sent over a real connection, ends in a sentence free of positions, Ice type names,
// identities and facets; the raw text stays in the details.
#include "testsupport/iceloopback.h"

#include "common/slice/services/types.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/failuretext.h"
#include "strovex/slice/error.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// What no sentence a user reads may hold.
void expectPlain(const QString& text)
{
    for (const char* forbidden :
         {"src/", ".cpp:", "::Ice::", "Exception", "c++ exception", "entity-12", "secretFacet", "getEntry"})
        EXPECT_FALSE(text.contains(QLatin1String(forbidden), Qt::CaseInsensitive))
            << "\"" << text.toStdString() << "\" holds \"" << forbidden << "\"";
    EXPECT_FALSE(text.trimmed().isEmpty());
}

template<class E>
std::exception_ptr made(E error)
{
    return std::make_exception_ptr(std::move(error));
}

class FailureText : public ::testing::Test
{
protected:
    void SetUp() override { Rimefold::setServerForFailures(QStringLiteral("127.0.0.1:4063"), 30000); }
    void TearDown() override { Rimefold::setServerForFailures(QString(), 0); }
};

TEST_F(FailureText, EachKindReadsAsASentence)
{
    const Ice::Identity entity = Ice::stringToIdentity("entity-12");
    struct Case
    {
        const char* what;
        std::exception_ptr error;
        const char* shown;
    };
    const Case cases[] = {
        {"no answer in time", made(Ice::InvocationTimeoutException(__FILE__, __LINE__)),
         "The master did not answer within 30 s."},
        {"connection lost", made(Ice::ConnectionLostException(__FILE__, __LINE__, 104)),
         "The connection to 127.0.0.1:4063 was lost."},
        {"connection refused", made(Ice::ConnectionRefusedException(__FILE__, __LINE__, 111)),
         "The master at 127.0.0.1:4063 could not be reached: check the server's address and the network."},
        {"connect timeout", made(Ice::ConnectTimeoutException(__FILE__, __LINE__)),
         "The master at 127.0.0.1:4063 did not accept the connection in time."},
        {"other socket error", made(Ice::SocketException(__FILE__, __LINE__, 32)),
         "The connection to 127.0.0.1:4063 failed."},
        {"name unknown", made(Ice::DNSException(__FILE__, __LINE__, -2, "master.invalid")),
         "The server name master.invalid could not be found: check it and the network."},
        {"master's failure", made(Ice::UnknownException(__FILE__, __LINE__, "disk full")),
         "The master could not do it: disk full."},
        {"master's standard exception",
         made(Ice::UnknownException(__FILE__, __LINE__, "c++ exception: std::runtime_error: disk full")),
         "The master could not do it: disk full."},
        {"master's local error",
         made(
             Ice::UnknownLocalException(__FILE__, __LINE__,
                                        "src/Ice/Network.cpp:77: ::Ice::SyscallException:\nsyscall exception: No space "
                                        "left on device")),
         "The master could not do it: No space left on device."},
        {"request the master could not read",
         made(Ice::UnknownLocalException(
             __FILE__, __LINE__, "src/Ice/InputStream.cpp:12: ::Ice::UnmarshalOutOfBoundsException:\nout of bounds")),
         "The master could not read the request: out of bounds."},
        {"master's undeclared user exception", made(Ice::UnknownUserException(__FILE__, __LINE__, "::Qsm::Hidden")),
         "The master could not do it."},
        {"answer not readable", made(Ice::MarshalException(__FILE__, __LINE__, "a text announces 9 bytes")),
         "The master's answer could not be read: a text announces 9 bytes."},
        {"object gone", made(Ice::ObjectNotExistException(__FILE__, __LINE__, entity, "secretFacet", "getEntry")),
         "The master no longer knows this object: it may have been deleted meanwhile."},
        {"operation missing", made(Ice::OperationNotExistException(__FILE__, __LINE__, entity, "", "getEntry")),
         "The master does not offer this operation: it may run another version."},
        {"closed by the master", made(Ice::CloseConnectionException(__FILE__, __LINE__)),
         "The master closed the connection."},
        {"closed here", made(Ice::ConnectionManuallyClosedException(__FILE__, __LINE__, true)),
         "The connection to the master was closed."},
        {"session ended", made(Ice::CommunicatorDestroyedException(__FILE__, __LINE__)),
         "The connection to the master was closed: the session has ended."},
        {"TLS refused", made(Ice::SecurityException(__FILE__, __LINE__, "IceSSL: certificate verification failed")),
         "The secure connection to the master could not be made: IceSSL: certificate verification failed."},
        {"protocol", made(Ice::BadMagicException(__FILE__, __LINE__, "", Ice::ByteSeq{1, 2, 3, 4})),
         "The master's answer did not follow the protocol."},
        {"other local", made(Ice::FeatureNotSupportedException(__FILE__, __LINE__, "compression")),
         "The call to the master failed in the client."},
        {"platform error with a reason", made(Qsm::QsmError(QStringLiteral("lab-pc2 has no free network card"))),
         "lab-pc2 has no free network card"},
        {"platform error without one", made(Qsm::QsmError(QString())), "The master refused it without giving a reason."},
        {"right refused", made(Qsm::RightError(QStringLiteral("You may not delete this entity."))),
         "You may not delete this entity."},
        {"entity error", made(Qsm::EntityError(QStringLiteral("The machine did not start"), QStringLiteral("no node"))),
         "The machine did not start (no node)"},
        {"save refused", made(Qsm::SaveError(QStringLiteral("disk full"))), "disk full"},
        {"entry locked", made(Qsm::EntryLockedError(QStringLiteral("walker_1 is editing it"))),
         "walker_1 is editing it"},
        {"framework error", made(Strovex::Error(QStringLiteral("The group exists already."))),
         "The group exists already."},
        {"framework error without a reason", made(Strovex::RightError(QString())),
         "The master refused it without giving a reason."},
        {"login refused", made(Glacier2::PermissionDeniedException("User walker_1 is disabled")),
         "The server refused the login: User walker_1 is disabled."},
        {"session gone", made(Glacier2::SessionNotExistException()), "The session has ended: log in again."},
        {"client's standard exception", made(std::runtime_error("disk full")),
         "Something went wrong in the client: disk full."},
        {"client's bare standard exception", made(std::bad_alloc()), "Something went wrong in the client."},
        {"anything else", made(42), "Something went wrong for a reason the client does not know."},
        {"nothing", std::exception_ptr(), "Something went wrong for a reason the client does not know."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = Rimefold::failureText(c.error);
        EXPECT_EQ(shown.toStdString(), c.shown);
        expectPlain(shown);
        EXPECT_FALSE(Rimefold::failureDetails(c.error).isEmpty());
    }
}

TEST_F(FailureText, TheDetailsKeepWhatIceSaid)
{
    const auto gone = made(
        Ice::ObjectNotExistException(__FILE__, __LINE__, Ice::stringToIdentity("entity-12"), "", "getEntry"));
    const QString details = Rimefold::failureDetails(gone);
    EXPECT_TRUE(details.contains(QLatin1String("ObjectNotExistException"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QLatin1String("entity-12"))) << details.toStdString();
    EXPECT_TRUE(Rimefold::failureDetails(made(std::runtime_error("disk full"))).contains(QLatin1String("disk full")));
}

TEST_F(FailureText, WithoutAServerTheSentencesStillRead)
{
    Rimefold::setServerForFailures(QString(), 0);
    EXPECT_EQ(Rimefold::failureText(made(Ice::InvocationTimeoutException(__FILE__, __LINE__))).toStdString(),
              "The master did not answer in time.");
    EXPECT_EQ(Rimefold::failureText(made(Ice::ConnectionLostException(__FILE__, __LINE__, 104))).toStdString(),
              "The connection to the master was lost.");
}

// A caller's sentence and the failure's read as text, however the caller's ends.
TEST_F(FailureText, ACallersSentenceAndTheFailuresJoinAsText)
{
    const QString full = QStringLiteral("The master could not do it: disk full.");
    struct Case
    {
        const char* format;
        QString sentence;
        const char* joined;
    };
    const Case cases[] = {
        {"Entity deletion failed with unknown error %1.", full,
         "Entity deletion failed with unknown error. The master could not do it: disk full."},
        {"Disk download failed with unknown error %1.", QStringLiteral("disk full"),
         "Disk download failed with unknown error. Disk full."},
        {"Unknown error: %1", full, "Unknown error: The master could not do it: disk full."},
        {"Unable to save. %1", full, "Unable to save. The master could not do it: disk full."},
        {"%1", full, "The master could not do it: disk full."},
        {"Saving failed", full, "Saving failed The master could not do it: disk full."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Rimefold::withFailure(QString::fromLatin1(c.format), c.sentence).toStdString(), c.joined);
    }
}

// A box that shows a failure's sentence, alone or inside its own, finds its raw text;
// a text that shows none finds nothing.
TEST_F(FailureText, ABoxFindsTheDetailsOfTheSentenceItShows)
{
    const auto lost = made(Ice::ConnectionLostException(__FILE__, __LINE__, 104));
    const QString sentence = Rimefold::failureText(lost);
    const QString inside = Rimefold::withFailure(QStringLiteral("Entity deletion failed with unknown error %1."),
                                                 sentence);
    const QString details = Rimefold::detailsOfShownFailure(inside);
    EXPECT_TRUE(details.contains(QLatin1String("ConnectionLostException"))) << details.toStdString();
    EXPECT_EQ(Rimefold::detailsOfShownFailure(sentence), details);
    EXPECT_TRUE(Rimefold::detailsOfShownFailure(QStringLiteral("Group 'x' already exists.")).isEmpty());
    // Each sentence finds its own failure, not the latest.
    Rimefold::failureText(made(Ice::UnknownException(__FILE__, __LINE__, "disk full")));
    Rimefold::failureText(made(std::runtime_error("out of memory")));
    EXPECT_TRUE(Rimefold::detailsOfShownFailure(QStringLiteral("Saving failed: The master could not do it: disk full."))
                    .contains(QLatin1String("UnknownException")));
}

// Fails each call as the servant is told.
class Failing : public Ice::Blobject
{
public:
    std::function<void()> fail;
    bool ice_invoke(std::vector<Ice::Byte>, std::vector<Ice::Byte>&, const Ice::Current&) override
    {
        fail();
        return true;
    }
};

TEST_F(FailureText, WhatTheWireDeliversReadsAsASentence)
{
    CorvanelTest::IceLoopback loop;
    auto servant = std::make_shared<Failing>();
    const auto prx = loop.serve(servant, "entity-12");
    struct Case
    {
        const char* what;
        std::function<void()> fail;
        std::shared_ptr<Ice::ObjectPrx> target;
        const char* shown;
    };
    const auto missing = loop.clientProxy(loop.serverAdapter->createProxy(Ice::stringToIdentity("entity-99")));
    const auto closed = loop.client->stringToProxy("entity-12:tcp -h 127.0.0.1 -p 1");
    const Case cases[] = {
        {"servant's standard exception", [] { throw std::runtime_error("disk full"); }, prx,
         "The master could not do it: disk full."},
        {"servant's local error", [] { throw Ice::MemoryLimitException(__FILE__, __LINE__, "request too large"); }, prx,
         "The master could not do it: request too large."},
        {"servant's unknown error", [] { throw Ice::UnknownException(__FILE__, __LINE__, "disk full"); }, prx,
         "The master could not do it: disk full."},
        {"no such object", [] {}, missing->ice_facet("secretFacet"),
         "The master no longer knows this object: it may have been deleted meanwhile."},
        {"nobody listening", [] {}, closed,
         "The master at 127.0.0.1:4063 could not be reached: check the server's address and the network."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servant->fail = c.fail;
        std::exception_ptr failure;
        try {
            c.target->ice_ping();
            ADD_FAILURE() << "the call went through";
        } catch (...) {
            failure = std::current_exception();
        }
        const QString shown = Rimefold::failureText(failure);
        EXPECT_EQ(shown.toStdString(), c.shown) << Rimefold::failureDetails(failure).toStdString();
        expectPlain(shown);
    }
}

} // namespace
