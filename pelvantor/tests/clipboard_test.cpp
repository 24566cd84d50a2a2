// The clipboard helper against a real X server (Xvfb, started with -maxbigreqsize 1 so
// the incremental path is cheap) with xclip and a small xcb client as the other side.
//
// The library binds to one display per process: every test leaves the selections in a
// state the next one does not rely on, and CTest runs each test in a process of its own.
#include "pelvantor/src/lib/pelvantor.h"
#include "testsupport/sanitizerreports.h"
#include "testsupport/xtestenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

namespace {

constexpr uint32_t expectedMaxRequestBytes = 4194300; // Xvfb -maxbigreqsize 1

Xvfb* server = nullptr;

class XvfbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { server = new Xvfb({"-maxbigreqsize", "1"}); }
    void TearDown() override
    {
        delete server;
        server = nullptr;
    }
};

struct Answer
{
    bool null = true;
    std::string text;
    std::thread::id thread;
    Clock::time_point at;
};

// Collects the callbacks' answers by tag (the user pointer), for the whole process: a
// read still pending when a test fails may answer later.
class Answers
{
public:
    static Answers& instance()
    {
        static Answers* const answers = new Answers;
        return *answers;
    }
    static void callback(char* text, void* user)
    {
        Answer answer;
        answer.null = text == nullptr;
        answer.text = text ? text : "";
        answer.thread = std::this_thread::get_id();
        answer.at = Clock::now();
        release_str(text);
        instance().add(reinterpret_cast<uintptr_t>(user), answer);
    }
    void add(uintptr_t tag, const Answer& answer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answers[tag] = answer;
            m_order.push_back(tag);
        }
        m_changed.notify_all();
    }
    void* newTag()
    {
        std::lock_guard lock(m_mutex);
        return reinterpret_cast<void*>(++m_lastTag);
    }
    std::optional<Answer> waitFor(void* tag, Clock::duration bound = seconds(20))
    {
        std::unique_lock lock(m_mutex);
        const auto key = reinterpret_cast<uintptr_t>(tag);
        if (!m_changed.wait_for(lock, bound, [&] { return m_answers.count(key) > 0; })) {
            return std::nullopt;
        }
        return m_answers[key];
    }
    bool answered(void* tag)
    {
        std::lock_guard lock(m_mutex);
        return m_answers.count(reinterpret_cast<uintptr_t>(tag)) > 0;
    }
    // Position of `tag` among all answers so far.
    std::ptrdiff_t position(void* tag)
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_order.begin(), m_order.end(), reinterpret_cast<uintptr_t>(tag));
        return it == m_order.end() ? -1 : it - m_order.begin();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uintptr_t, Answer> m_answers;
    std::vector<uintptr_t> m_order;
    uintptr_t m_lastTag = 0;
};

void* readAsync(bool primary)
{
    void* tag = Answers::instance().newTag();
    (primary ? get_primary_selection : get_clipboard)(&Answers::callback, tag);
    return tag;
}

std::optional<Answer> read(bool primary) { return Answers::instance().waitFor(readAsync(primary)); }

// Printable text with multi-byte characters, no NUL, different for each seed.
std::string bigText(std::size_t size, char seed)
{
    static const char* const pieces[] = {"Grüße ", "κόσμε ", "line\n", "tab\t", "✓ ", "plain words "};
    std::string text;
    text.reserve(size + 16);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += pieces[(i + std::size_t(seed)) % std::size(pieces)];
        text += char('A' + (i + std::size_t(seed)) % 26);
    }
    text.resize(size);
    // Never end inside a multi-byte character.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) {
        text.back() = '.';
    }
    return text;
}

class PelvantorClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server && server->running()) << "Xvfb did not start";
        ASSERT_TRUE(peer.connected());
    }
    XPeer peer;
};

// ---------------------------------------------------------------------------------------
// Reading what other clients own

struct OwnedText
{
    const char* name;
    std::string offered;
    bool expectNull;
};
void PrintTo(const OwnedText& c, std::ostream* os) { *os << c.name; }

class ReadFromXclip
    : public PelvantorClipboard
    , public ::testing::WithParamInterface<OwnedText>
{};

TEST_P(ReadFromXclip, GivesTheBytesOrNull)
{
    const OwnedText& c = GetParam();
    XclipOwner owner("clipboard", c.offered);
    ASSERT_TRUE(owner.process.started());
    const std::optional<Answer> answer = read(false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->null, c.expectNull);
    if (!c.expectNull) {
        EXPECT_EQ(answer->text, c.offered);
    }
}

INSTANTIATE_TEST_SUITE_P(Pelvantor, ReadFromXclip,
                         ::testing::Values(OwnedText{"utf8", "Grüße, κόσμε ✓", false}, OwnedText{"oneByte", "x", false},
                                           OwnedText{"nulByte", std::string("before\0after", 12), true},
                                           OwnedText{"trailingNul", std::string("text\0", 5), true}),
                         [](const auto& info) { return std::string(info.param.name); });

class NoOwner
    : public PelvantorClipboard
    , public ::testing::WithParamInterface<bool>
{};

TEST_P(NoOwner, GivesTheEmptyTextNotNull)
{
    const bool primary = GetParam();
    const xcb_atom_t selection = primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : peer.clipboard();
    {
        // An owner that leaves the display leaves the selection without owner.
        XPeer gone;
        ASSERT_TRUE(gone.claim(selection));
    }
    ASSERT_TRUE(peer.waitForOwner(selection, [](xcb_window_t w) { return w == XCB_WINDOW_NONE; }));
    const std::optional<Answer> answer = read(primary);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->null);
    EXPECT_EQ(answer->text, "");
}

INSTANTIATE_TEST_SUITE_P(Pelvantor, NoOwner, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "primary" : "clipboard"; });

TEST_F(PelvantorClipboard, SilentOwnerTimesOutOnTheWorkerWhileCallersGoOn)
{
    XPeer silent;
    ASSERT_TRUE(silent.claim(peer.clipboard()));
    set_primary_selection("queued behind");

    const Clock::time_point asked = Clock::now();
    void* stuck = readAsync(false);
    ASSERT_TRUE(silent.waitForSelectionRequest(std::chrono::milliseconds(2500)));

    // The read is in progress: the caller's side still neither waits nor blocks.
    void* behind = readAsync(true);
    set_primary_selection("written meanwhile");
    set_clipboard(nullptr);
    EXPECT_FALSE(Answers::instance().answered(stuck));

    const std::optional<Answer> timedOut = Answers::instance().waitFor(stuck);
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->null);
    EXPECT_GE(timedOut->at - asked, std::chrono::milliseconds(2900));

    // Answered next, in order, with what PRIMARY held when its read ran.
    const std::optional<Answer> next = Answers::instance().waitFor(behind);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->null);
    EXPECT_EQ(next->text, "written meanwhile");
    EXPECT_EQ(Answers::instance().position(behind), Answers::instance().position(stuck) + 1);
}

// ---------------------------------------------------------------------------------------
// Owning: what we offer, to ourselves and to others

TEST_F(PelvantorClipboard, OwnTextIsReadBackInOrderOnTheWorkerThread)
{
    set_clipboard("ours: Grüße");
    set_primary_selection("ours: primary");
    void* first = readAsync(false);
    void* second = readAsync(true);
    const std::optional<Answer> a = Answers::instance().waitFor(first);
    const std::optional<Answer> b = Answers::instance().waitFor(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text, "ours: Grüße");
    EXPECT_EQ(b->text, "ours: primary");
    EXPECT_LT(Answers::instance().position(first), Answers::instance().position(second));
    EXPECT_NE(a->thread, std::this_thread::get_id());

    const RunResult xclip = xclipRead("clipboard");
    ASSERT_TRUE(xclip.finished);
    EXPECT_EQ(xclip.out, "ours: Grüße");
    // The empty text is offered as such.
    set_clipboard("");
    const std::optional<Answer> empty = read(false);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->null);
    EXPECT_EQ(empty->text, "");
}

TEST_F(PelvantorClipboard, PrimaryAndClipboardStayApart)
{
    struct Step
    {
        bool primary;
        const char* text;
        const char* clipboard;
        const char* primarySelection;
    };
    const Step steps[] = {
        {false, "c1", "c1", nullptr},
        {true, "p1", "c1", "p1"},
        {true, "p2", "c1", "p2"},
        {false, "c2", "c2", "p2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        (s.primary ? set_primary_selection : set_clipboard)(s.text);
        const std::optional<Answer> c = read(false);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->text, s.clipboard);
        EXPECT_EQ(xclipRead("clipboard").out, s.clipboard);
        if (s.primarySelection) {
            const std::optional<Answer> p = read(true);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->text, s.primarySelection);
            EXPECT_EQ(xclipRead("primary").out, s.primarySelection);
        }
    }
}

TEST_F(PelvantorClipboard, OffersTargetsAndServesEveryOtherTargetAsUtf8)
{
    set_clipboard("targets");
    const RunResult targets = xclipRead("clipboard", "TARGETS");
    ASSERT_TRUE(targets.finished);
    EXPECT_EQ(targets.out, "TARGETS\nUTF8_STRING\n");

    const XPeer::Transfer list = peer.request(peer.clipboard(), peer.atom("TARGETS"));
    ASSERT_EQ(list.outcome, XPeer::Transfer::Data);
    EXPECT_EQ(list.type, xcb_atom_t(XCB_ATOM_ATOM));
    const xcb_atom_t expected[] = {peer.atom("TARGETS"), peer.atom("UTF8_STRING")};
    ASSERT_EQ(list.bytes.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(list.bytes.data(), expected, sizeof expected), 0);

    const XPeer::Transfer asString = peer.request(peer.clipboard(), XCB_ATOM_STRING);
    ASSERT_EQ(asString.outcome, XPeer::Transfer::Data);
    EXPECT_EQ(asString.type, peer.atom("UTF8_STRING"));
    EXPECT_EQ(asString.bytes, "targets");
}

// Sizes relative to the server's maximum request: a ChangeProperty needs 28 bytes more
// than its data, so data of max - 28 bytes or more goes incrementally.
struct ServedSize
{
    const char* name;
    long fromMax; // size = max + fromMax, or this many bytes when positive
    bool incremental;
};
void PrintTo(const ServedSize& c, std::ostream* os) { *os << c.name; }

class ServeToOthers
    : public PelvantorClipboard
    , public ::testing::WithParamInterface<ServedSize>
{};

TEST_P(ServeToOthers, ArrivesIntactInOneWriteOrInSmallChunks)
{
    const uint32_t max = peer.maximumRequestBytes();
    ASSERT_EQ(max, expectedMaxRequestBytes);
    const ServedSize& c = GetParam();
    const std::size_t size = c.fromMax > 0 ? std::size_t(c.fromMax) : std::size_t(long(max) + c.fromMax);
    const std::string text = bigText(size, 3);
    set_clipboard(text.c_str());

    const XPeer::Transfer got = peer.request(peer.clipboard(), peer.atom("UTF8_STRING"));
    ASSERT_EQ(got.outcome, XPeer::Transfer::Data);
    EXPECT_EQ(got.incremental, c.incremental);
    EXPECT_EQ(got.type, peer.atom("UTF8_STRING"));
    EXPECT_TRUE(got.bytes == text) << "got " << got.bytes.size() << " of " << text.size() << " bytes";
    if (c.incremental) {
        ASSERT_FALSE(got.chunks.empty());
        EXPECT_EQ(got.chunks.back(), 0u);
        EXPECT_EQ(got.chunks.size(), (size + 3999) / 4000 + 1);
        for (std::size_t n : got.chunks) {
            EXPECT_LE(n, 4000u);
        }
    }

    const RunResult xclip = xclipRead("clipboard");
    ASSERT_TRUE(xclip.finished);
    EXPECT_TRUE(xclip.out == text) << "xclip got " << xclip.out.size() << " of " << text.size() << " bytes";
    // And through the library's own reading side.
    const std::optional<Answer> own = read(false);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->text == text);
}

INSTANTIATE_TEST_SUITE_P(Pelvantor, ServeToOthers,
                         ::testing::Values(ServedSize{"fiveMegabytes", 5 * 1024 * 1024, true},
                                           ServedSize{"largestSingleWrite", -29, false},
                                           ServedSize{"fourUnderOldLimit", -28, true},
                                           ServedSize{"oneUnderOldLimit", -25, true},
                                           ServedSize{"atOldLimit", -24, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PelvantorClipboard, ReadsFiveMegabytesFromAnIncrementalOwner)
{
    const std::string text = bigText(5 * 1024 * 1024, 7);
    XclipOwner owner("clipboard", text);
    ASSERT_TRUE(owner.process.started());
    // The other side really goes incrementally.
    const XPeer::Transfer seen = peer.request(peer.clipboard(), peer.atom("UTF8_STRING"));
    ASSERT_EQ(seen.outcome, XPeer::Transfer::Data);
    ASSERT_TRUE(seen.incremental);
    ASSERT_TRUE(seen.bytes == text);

    const std::optional<Answer> answer = read(false);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->null);
    EXPECT_TRUE(answer->text == text) << "got " << answer->text.size() << " of " << text.size() << " bytes";
}

TEST_F(PelvantorClipboard, TextsOverTheSizeLimitAreNeitherReadNorOffered)
{
    const std::string huge = bigText(PELVANTOR_MAX_TEXT_BYTES + 1, 5);
    {
        XclipOwner owner("clipboard", huge);
        ASSERT_TRUE(owner.process.started());
        const std::optional<Answer> answer = read(false);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->null);
    }
    set_clipboard("kept");
    set_clipboard(huge.c_str());
    EXPECT_EQ(xclipRead("clipboard").out, "kept");
}

TEST_F(PelvantorClipboard, RewriteDuringAnIncrementalTransferDoesNotMixTexts)
{
    const std::string first = bigText(5 * 1024 * 1024, 1);
    const std::string second = bigText(5 * 1024 * 1024, 2);
    ASSERT_NE(first, second);
    set_clipboard(first.c_str());
    const XPeer::Transfer got = peer.request(peer.clipboard(), peer.atom("UTF8_STRING"), seconds(20),
                                             [&](std::size_t chunk) {
                                                 if (chunk == 3) {
                                                     set_clipboard(second.c_str());
                                                 }
                                             });
    ASSERT_EQ(got.outcome, XPeer::Transfer::Data);
    ASSERT_TRUE(got.incremental);
    EXPECT_TRUE(got.bytes == first);
    const XPeer::Transfer after = peer.request(peer.clipboard(), peer.atom("UTF8_STRING"));
    EXPECT_TRUE(after.bytes == second);
}

TEST_F(PelvantorClipboard, AnotherOwnerTakesTheSelection)
{
    set_clipboard("ours");
    set_primary_selection("ours too");
    const xcb_window_t ours = peer.owner(peer.clipboard());
    ASSERT_NE(ours, xcb_window_t(XCB_WINDOW_NONE));

    XclipOwner theirs("clipboard", "theirs");
    ASSERT_TRUE(theirs.process.started());
    const std::optional<Answer> now = read(false);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->text, "theirs");

    // Our window no longer holds CLIPBOARD: asking it directly is refused at once.
    const XPeer::Transfer direct = peer.requestFrom(ours, peer.clipboard(), peer.atom("UTF8_STRING"));
    EXPECT_EQ(direct.outcome, XPeer::Transfer::Refused);
    const XPeer::Transfer primary = peer.requestFrom(ours, XCB_ATOM_PRIMARY, peer.atom("UTF8_STRING"));
    ASSERT_EQ(primary.outcome, XPeer::Transfer::Data);
    EXPECT_EQ(primary.bytes, "ours too");

    // Writing again takes CLIPBOARD back; xclip gives up and ends.
    set_clipboard("ours again");
    EXPECT_TRUE(theirs.process.waitForExit(std::chrono::milliseconds(10000)));
    EXPECT_EQ(xclipRead("clipboard").out, "ours again");
}

TEST_F(PelvantorClipboard, WriteRightAfterLosingTheSelectionKeepsTheNewText)
{
    // The SelectionClear for the lost claim reaches the serving thread after the new
    // claim: it must not drop the new text.
    XPeer taker;
    for (int round = 0; round < 40; ++round) {
        const std::string text = "round " + std::to_string(round);
        set_clipboard("before");
        ASSERT_TRUE(taker.claim(peer.clipboard()));
        set_clipboard(text.c_str());
        const XPeer::Transfer got = peer.request(peer.clipboard(), peer.atom("UTF8_STRING"), seconds(5));
        ASSERT_EQ(got.outcome, XPeer::Transfer::Data) << text;
        ASSERT_EQ(got.bytes, text);
    }
}

TEST_F(PelvantorClipboard, CallbackMayCallTheLibrary)
{
    struct Chain
    {
        static void first(char* text, void* user)
        {
            release_str(text);
            set_clipboard("from the callback");
            get_clipboard(&Answers::callback, user);
        }
    };
    set_clipboard("start");
    void* tag = Answers::instance().newTag();
    get_clipboard(&Chain::first, tag);
    const std::optional<Answer> answer = Answers::instance().waitFor(tag);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "from the callback");
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
    return TestSupport::withSanitizerReports(RUN_ALL_TESTS());
}
