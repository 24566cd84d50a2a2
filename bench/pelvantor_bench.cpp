// Serving an 8 MiB text from the clipboard helper to xclip, in one property write and
// incrementally (4,000-byte chunks).
//
//   pelvantor_bench [--mib N] [--repeat N]
//
// Each mode runs in a child process with its own Xvfb (the helper binds to one display
// per process): a default Xvfb takes the text in one write (its maximum request is
// 16 MiB), one started with -maxbigreqsize 1 (4 MiB) makes the helper go incrementally.
// Prints the time of set_clipboard and, over N reads by `xclip -o`, the median and best
// read time and the median throughput in MB/s (10^6 bytes per second), beside xclip
// itself owning the same text on the same server (the reference), read in turns with the
// helper's; the goal is judged on the pairs' ratios. The reads wait for
// xclip's end on its process descriptor, not by polling.
#include "bench/goals.h"
#include "pelvantor/src/lib/pelvantor.h"
#include "pelvantor/src/lib/x11clipboard.h"
#include "testsupport/xtestenv.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor under the helper: a bare owner of the same text in this process, on a
// connection and thread of its own, that does nothing but answer: the whole text in one
// write when the server takes it, otherwise incrementally in chunks of `chunkBytes`, each
// written the moment the requestor deleted the one before.
class BareOwner
{
public:
    BareOwner(const std::string& text, std::size_t chunkBytes, bool alwaysIncremental = false)
        : m_text(text)
        , m_chunk(chunkBytes)
        , m_alwaysIncremental(alwaysIncremental)
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        m_clipboard = intern("CLIPBOARD");
        m_utf8 = intern("UTF8_STRING");
        m_incr = intern("INCR");
        m_max = xcb_get_maximum_request_length(m_c) * 4;
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        std::free(owner);
        m_thread = std::thread([this] { serve(); });
    }
    ~BareOwner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }
    bool owns() const { return m_owns; }

private:
    xcb_atom_t intern(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    void serve()
    {
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST)
                    answer(reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if (type == XCB_PROPERTY_NOTIFY)
                    next(reinterpret_cast<xcb_property_notify_event_t*>(event));
                std::free(event);
            }
            xcb_flush(m_c);
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
    }
    void answer(const xcb_selection_request_event_t* request)
    {
        union {
            xcb_selection_notify_event_t notify;
            char bytes[32];
        } event{};
        event.notify.response_type = XCB_SELECTION_NOTIFY;
        event.notify.time = request->time;
        event.notify.requestor = request->requestor;
        event.notify.selection = request->selection;
        event.notify.target = request->target;
        event.notify.property = request->property;
        if (!m_alwaysIncremental && m_text.size() + 28 < m_max) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, m_utf8, 8,
                                uint32_t(m_text.size()), m_text.data());
        } else {
            const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_change_window_attributes(m_c, request->requestor, XCB_CW_EVENT_MASK, mask);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, m_incr, 32, 0,
                                nullptr);
            m_requestor = request->requestor;
            m_property = request->property;
            m_offset = 0;
        }
        xcb_send_event(m_c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
    }
    void next(const xcb_property_notify_event_t* event)
    {
        if (event->state != XCB_PROPERTY_DELETE || event->window != m_requestor || event->atom != m_property)
            return;
        const std::size_t length = std::min(m_chunk, m_text.size() - m_offset);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_utf8, 8, uint32_t(length),
                            m_text.data() + m_offset);
        m_offset += length;
        if (length == 0)
            m_requestor = XCB_WINDOW_NONE;
    }

    const std::string& m_text;
    const std::size_t m_chunk;
    const bool m_alwaysIncremental;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    uint32_t m_max = 0;
    bool m_owns = false;
    xcb_window_t m_requestor = XCB_WINDOW_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    std::size_t m_offset = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int runMode(bool incremental, std::size_t bytes, int repeat)
{
    Xvfb server(incremental ? std::vector<std::string>{"-maxbigreqsize", "1"} : std::vector<std::string>{});
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    XPeer peer;
    const uint32_t max = peer.maximumRequestBytes();
    std::string text(bytes, 'x');
    for (std::size_t i = 0; i < bytes; i += 61) {
        text[i] = '\n';
    }

    const Clock::time_point setStart = Clock::now();
    set_clipboard(text.c_str());
    const double setMs = msSince(setStart);

    const RunResult check = xclipRead("clipboard");
    if (!check.finished || check.out != text) {
        std::fprintf(stderr, "xclip did not get the text back intact\n");
        return 1;
    }
    // One timed read by xclip -o of the clipboard's owner as it stands; -1 when it failed.
    const auto timedRead = [&] {
        const Clock::time_point start = Clock::now();
        const RunResult got = xclipRead("clipboard");
        const double ms = msSince(start);
        return got.finished && got.out.size() == text.size() ? ms : -1.0;
    };
    // The helper's reads and the reference's in turns: xclip itself owning the same text
    // on the same server, read the same way. Each turn of the helper takes the clipboard
    // back first, untimed. Between them, untimed, a read of the bare owner with the
    // helper's chunk size (the floor that chunk size sets) and with xclip's (a quarter of
    // the largest request, as xclip writes its chunks).
    // How xclip serves it, read once untimed: in one write, or incrementally in chunks of
    // what size.
    bool xclipIncremental = false;
    std::size_t xclipChunk = max / 4;
    {
        XclipOwner owner("clipboard", text);
        XPeer reader;
        const XPeer::Transfer got = reader.request(reader.clipboard(), reader.atom("UTF8_STRING"));
        xclipIncremental = got.incremental;
        if (got.incremental && !got.chunks.empty())
            xclipChunk = got.chunks.front();
    }
    std::vector<double> times;
    std::vector<double> reference;
    std::vector<double> bareOwn;
    std::vector<double> bareXclip;
    bool failed = false;
    const auto bareRead = [&](std::size_t chunk, bool alwaysIncremental, std::vector<double>* into) {
        BareOwner owner(text, chunk, alwaysIncremental);
        into->push_back(owner.owns() ? timedRead() : -1.0);
        failed = failed || into->back() < 0;
    };
    BenchVerdict::inTurns(
        repeat,
        [&](int) {
            set_clipboard(text.c_str());
            times.push_back(timedRead());
            failed = failed || times.back() < 0;
        },
        [&](int) {
            {
                XclipOwner owner("clipboard", text);
                reference.push_back(timedRead());
                failed = failed || reference.back() < 0;
            }
            bareRead(Pelvantor::SelectionServer::incrementalChunkBytes, false, &bareOwn);
            bareRead(xclipChunk, xclipIncremental, &bareXclip);
        });
    const double median = BenchVerdict::median(times);
    const double refMedian = BenchVerdict::median(reference);
    std::printf("%-12s max request %8u B  set_clipboard %7.2f ms  xclip -o: median %8.2f ms, best %8.2f ms, "
                "%7.1f MB/s; xclip owning it (reference, in turns) median %8.2f ms, %7.1f MB/s\n",
                incremental ? "incremental" : "single", max, setMs, median,
                *std::min_element(times.begin(), times.end()), double(bytes) / (median / 1000.0) / 1e6, refMedian,
                double(bytes) / (refMedian / 1000.0) / 1e6);
    BenchVerdict::report(BenchGoals::clipboardOverXclip(), BenchVerdict::ratios(times, reference), "             ");
    // The floor: the same owner, bare, served as the helper must (one write when the
    // server takes it, else chunks of at most 4000 bytes) and as xclip does.
    std::printf("             xclip serves it %s %zu-byte chunks; a bare owner in this process: as the helper must "
                "(%s) %8.2f ms = %.2f x xclip, as xclip does %8.2f ms = %.2f x xclip; helper / bare owner as it "
                "must %.2f\n",
                xclipIncremental ? "incrementally in" : "in one write, no",
                xclipIncremental ? xclipChunk : std::size_t(0), incremental ? "4000-byte chunks" : "one write",
                BenchVerdict::median(bareOwn), BenchVerdict::median(BenchVerdict::ratios(bareOwn, reference)),
                BenchVerdict::median(bareXclip), BenchVerdict::median(BenchVerdict::ratios(bareXclip, reference)),
                BenchVerdict::median(BenchVerdict::ratios(times, bareOwn)));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 8;
    int repeat = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) {
            mib = std::size_t(std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--repeat")) {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::printf("Serving %zu MiB to xclip, %d reads per mode\n", mib, repeat);
    std::fflush(stdout);
    int failures = 0;
    for (bool incremental : {false, true}) {
        // Forked before this process has any thread or X connection.
        const pid_t child = ::fork();
        if (child == 0) {
            std::_Exit(runMode(incremental, mib * 1024 * 1024, repeat));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failures ? 1 : 0;
}
