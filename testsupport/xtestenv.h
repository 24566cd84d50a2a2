// For tests and benchmarks against X11: their own Xvfb, other X clients as
// child processes (xclip), and a small xcb client that plays owner or requestor.
#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

using std::chrono::milliseconds;

// An Xvfb on a free display; DISPLAY names it while it runs.
class Xvfb
{
public:
    explicit Xvfb(std::vector<std::string> extraArgs = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct RunResult
{
    bool finished = false; // within the bound; the program is killed otherwise
    int exitCode = -1;
    std::string out;
};

// Runs argv[0] from the PATH with `input` on its standard input; its standard output
// comes back.
RunResult run(const std::vector<std::string>& argv, const std::string& input, milliseconds bound);

// A program that runs until this object goes (then it gets SIGTERM).
class Background
{
public:
    Background(const std::vector<std::string>& argv, const std::string& input);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return m_pid > 0; }
    // True when it ended within `bound`.
    bool waitForExit(milliseconds bound);

private:
    pid_t m_pid = -1;
};

// `xclip -quiet -i` offering `text` on `selection` ("clipboard" or "primary"), once it
// owns it.
struct XclipOwner
{
    XclipOwner(const std::string& selection, const std::string& text);
    Background process;
};

// xclip -o of `selection`, optionally for one target.
RunResult xclipRead(const std::string& selection, const std::string& target = {},
                    milliseconds bound = milliseconds(20000));

// One X connection with an unmapped window that hears its property changes.
class XPeer
{
public:
    XPeer();
    ~XPeer();
    XPeer(const XPeer&) = delete;
    XPeer& operator=(const XPeer&) = delete;

    bool connected() const { return m_window != XCB_WINDOW_NONE; }
    xcb_window_t window() const { return m_window; }
    xcb_atom_t atom(const char* name);
    xcb_atom_t clipboard() { return atom("CLIPBOARD"); }
    uint32_t maximumRequestBytes() { return xcb_get_maximum_request_length(m_connection) * 4; }

    xcb_window_t owner(xcb_atom_t selection);
    // Polls the owner until `accept` says yes, within `bound`.
    bool waitForOwner(xcb_atom_t selection, const std::function<bool(xcb_window_t)>& accept,
                      milliseconds bound = milliseconds(10000));
    // Takes the selection and, as long as nobody calls serveOnce, answers nothing.
    bool claim(xcb_atom_t selection);
    // Waits for a SelectionRequest to this peer, within `bound`.
    bool waitForSelectionRequest(milliseconds bound);

    struct Transfer
    {
        enum Outcome { Data, Refused, NoAnswer } outcome = NoAnswer;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::string bytes;
        bool incremental = false;
        std::vector<std::size_t> chunks; // sizes of the incremental chunks, the final 0 too
    };
    // Converts `selection` to `target` like an ordinary requestor. `afterChunk(n)` runs
    // after the n-th incremental chunk has been taken.
    Transfer request(xcb_atom_t selection, xcb_atom_t target, milliseconds bound = milliseconds(20000),
                     const std::function<void(std::size_t)>& afterChunk = {});
    // Sends `to` a SelectionRequest of our own making and waits for its SelectionNotify.
    Transfer requestFrom(xcb_window_t to, xcb_atom_t selection, xcb_atom_t target,
                         milliseconds bound = milliseconds(5000));

private:
    xcb_generic_event_t* nextEvent(std::chrono::steady_clock::time_point deadline);
    Transfer collect(xcb_atom_t selection, xcb_atom_t property, std::chrono::steady_clock::time_point deadline,
                     const std::function<void(std::size_t)>& afterChunk);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace TestSupport
