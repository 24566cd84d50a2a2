// The selection read against X servers that misbehave, played by a fake server
// (testsupport/fakexserver.h) whose scripts are the fuzz target's inputs: what a hostile
// server or a selection owner through it can make the reader see. Each row names what
// the reader must answer. Rows with a file replay an input the fuzz target found.
#include "pelvantor/src/lib/pelvantor.h"
#include "pelvantor/src/lib/x11clipboard.h"
#include "testsupport/fakexserver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace {

using FakeX::InputWriter;

struct Case
{
    const char* name;
    std::vector<uint8_t> input;
    bool ok;
    std::string text;
};

// Test names and failures show the row's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> fileInput(const char* name)
{
    std::ifstream file(std::string(PELVANTOR_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

struct Result
{
    bool opened = false;
    bool ok = false;
    std::string text;
};

Result readThrough(const std::vector<uint8_t>& bytes)
{
    FakeX::Input input = FakeX::decodeInput(bytes.data(), bytes.size());
    FakeX::Server server(std::move(input.script));
    Result result;
    Pelvantor::SelectionReader reader;
    std::string error;
    result.opened = reader.open(&error);
    if (result.opened) {
        result.ok = reader.read(input.selection, std::chrono::seconds(10), &result.text);
    }
    return result;
}

class SelectionReply : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(SelectionReply, ReaderAnswers)
{
    const Case& c = GetParam();
    const Result result = readThrough(c.input);
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.text);
}

const std::string chunk(4000, 'a');

INSTANTIATE_TEST_SUITE_P(
    FakeServer, SelectionReply,
    ::testing::Values(Case{"plain", InputWriter(false).selectionNotify(0).reply(0, 0, "some text").bytes(), true,
                           "some text"},
                      Case{"noOwner", InputWriter(true).selectionNotify(1).bytes(), true, ""},
                      Case{"otherType", InputWriter(false).selectionNotify(0).reply(0, 2, "latin1").bytes(), false, ""},
                      Case{"incremental",
                           InputWriter(false)
                               .selectionNotify(0)
                               .reply(1, 1, std::string(4, '\0'))
                               .propertyNotify()
                               .reply(0, 0, chunk)
                               .propertyNotify()
                               .reply(0, 0, "tail")
                               .propertyNotify()
                               .reply(0, 0, "")
                               .bytes(),
                           true, chunk + "tail"},
                      // A reply whose value claims more bytes than the reply holds: reading the claim
                      // read past the reply's buffer.
                      Case{"plainValueLongerThanReply",
                           InputWriter(false).selectionNotify(0).replyClaiming(0, 0, "short", 10240).bytes(), false, ""},
                      Case{"plainValueLongerThanReplyIn32BitUnits",
                           InputWriter(false).selectionNotify(0).replyClaiming(1, 0, "12345678", 3).bytes(), false, ""},
                      Case{"incrementalChunkLongerThanReply",
                           InputWriter(false)
                               .selectionNotify(0)
                               .reply(1, 1, std::string(4, '\0'))
                               .propertyNotify()
                               .reply(0, 0, "first")
                               .propertyNotify()
                               .replyClaiming(0, 0, "x", 5000)
                               .bytes(),
                           false, ""},
                      Case{"fuzzOverclaimedValue", fileInput("selection-overclaimed-value"), false, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
