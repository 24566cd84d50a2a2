/*
 * Starts helper programs as child processes with redirected descriptors and talks to the X server
 * through xcb as a selection owner or requestor. The Xvfb constructor puts its display into
 * DISPLAY, which later children inherit through environ and which XPeer connects to, so the server
 * has to be up before either is used. Waits are mostly held to one absolute deadline that msLeft
 * turns into poll timeouts. Children end in waitForChild or stop, which reap them, and owners set
 * m_pid to -1 once the child is gone. Both kinds of selection request in XPeer end in collect,
 * which turns X events into a Transfer.
 */
#include "xtestenv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies, errors and events allocated with malloc, so unique_ptr has to release
// them with free instead of delete.
struct Free
{
    void operator()(void* p) const { std::free(p); }
};

// Rounds up, so 0.3 ms left gives 1 and not a poll that returns at once. A deadline 2 ms past
// gives 0, because poll would take a negative timeout as "wait forever".
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, INT_MAX));
}

// A child with the given descriptors as its 0 and 1 (and `extra` as 3 when >= 0);
// its standard error goes to /dev/null. -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int extra = -1)
{
    // The actions run in the child before the program starts. dup2 clears close-on-exec on the
    // copy, so the callers' O_CLOEXEC descriptors reach the child only under the numbers set here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extra, 3);
    }
    // The pointers borrow the strings in argv, which outlive the spawn call; the null entry marks
    // the end of the array.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// A descriptor reading `input` from its start (an anonymous memory file).
int inputFile(const std::string& input)
{
    // The whole input is stored before the child exists, so nobody has to feed a pipe while also
    // draining the child's output, which could deadlock. Empty input gives a descriptor that is at
    // its end at once.
    const int fd = memfd_create("input", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < input.size()) {
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += std::size_t(n);
    }
    // The child shares this file offset; without the rewind it would start at the end and read
    // nothing.
    if (fd >= 0) {
        ::lseek(fd, 0, SEEK_SET);
    }
    return fd;
}

// True only when the child has been reaped and status filled in. After that the pid may be reused,
// so callers must not signal or wait for it again.
bool waitForChild(pid_t pid, Clock::time_point deadline, int* status)
{
    // A process descriptor becomes readable when the child ends: wake then, not on a
    // timer (a 5 ms poll added up to 5 ms to every clipboard read a benchmark times).
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // Asked before the deadline is looked at, so a child that has already ended is reaped even
        // when no time is left.
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || done < 0 || Clock::now() >= deadline) {
            if (pidfd >= 0) {
                ::close(pidfd);
            }
            return done == pid;
        }
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            ::poll(&fd, 1, msLeft(deadline));
        } else {
            std::this_thread::sleep_for(milliseconds(5)); // kernels without pidfd_open
        }
    }
}

void stop(pid_t pid)
{
    // A failed spawn leaves -1 here, and kill(-1) would signal every process this user may signal;
    // 0 would hit our own process group.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!waitForChild(pid, Clock::now() + milliseconds(5000), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

} // namespace

Xvfb::Xvfb(std::vector<std::string> extraArgs)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // Our copy of the write end is closed right after this, so the read below sees end of file if
    // Xvfb dies early instead of waiting out the deadline. The "3" after -displayfd matches the
    // descriptor spawn gives to `extra`.
    m_pid = spawn(argv, -1, -1, ready[1]);
    ::close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const Clock::time_point deadline = Clock::now() + milliseconds(30000);
    pollfd fd{ready[0], POLLIN, 0};
    // The number can arrive in pieces and only the newline completes it: "9" followed by "9\n"
    // becomes display ":99".
    while (m_pid > 0 && number.find('\n') == std::string::npos && ::poll(&fd, 1, msLeft(deadline)) > 0) {
        char buffer[32];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, std::size_t(n));
    }
    ::close(ready[0]);
    // Clearing m_pid makes running() false and leaves the destructor nothing to stop.
    if (number.find('\n') == std::string::npos) {
        stop(m_pid);
        m_pid = -1;
        return;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", m_display.c_str(), 1);
}

Xvfb::~Xvfb() { stop(m_pid); }

// One deadline covers both reading the output and waiting for the exit. When a descriptor or the
// spawn fails, the default result comes back: not finished, exit code -1.
RunResult run(const std::vector<std::string>& argv, const std::string& input, milliseconds bound)
{
    RunResult result;
    const Clock::time_point deadline = Clock::now() + bound;
    const int in = inputFile(input);
    int out[2];
    if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = spawn(argv, in, out[1]);
    ::close(in);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(out[0]);
        return result;
    }
    pollfd fd{out[0], POLLIN, 0};
    bool eof = false;
    // Output is drained before the exit is awaited, since a child that fills the pipe would block
    // and never end. End of file comes only when every holder of the write end has closed it, so a
    // descendant that keeps standard output open uses up the bound.
    while (!eof && ::poll(&fd, 1, msLeft(deadline)) > 0) {
        char buffer[65536];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            eof = true;
        } else {
            result.out.append(buffer, std::size_t(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    if (eof && waitForChild(pid, deadline, &status)) {
        result.finished = true;
        // A child killed by a signal still counts as finished, with exit code -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        stop(pid);
    }
    return result;
}

Background::Background(const std::vector<std::string>& argv, const std::string& input)
{
    const int in = inputFile(input);
    if (in >= 0) {
        m_pid = spawn(argv, in, -1);
        ::close(in);
    }
}

Background::~Background() { stop(m_pid); }

bool Background::waitForExit(milliseconds bound)
{
    int status = 0;
    if (m_pid > 0 && waitForChild(m_pid, Clock::now() + bound, &status)) {
        // The child is reaped, so the destructor must not signal this pid; started() is false from
        // here on.
        m_pid = -1;
        return true;
    }
    return false;
}

XclipOwner::XclipOwner(const std::string& selection, const std::string& text)
    : process({"xclip", "-quiet", "-selection", selection, "-i"}, text)
{
    // xclip reads all its input before it claims: wait until the owner changes to a
    // window that is not ours.
    XPeer peer;
    const xcb_atom_t atom = selection == "primary" ? xcb_atom_t(XCB_ATOM_PRIMARY) : peer.clipboard();
    const xcb_window_t before = peer.owner(atom);
    peer.waitForOwner(atom, [&](xcb_window_t w) { return w != XCB_WINDOW_NONE && w != before; });
}

RunResult xclipRead(const std::string& selection, const std::string& target, milliseconds bound)
{
    std::vector<std::string> argv{"xclip", "-selection", selection, "-o"};
    // An empty target leaves out -t, and xclip then uses its own default.
    if (!target.empty()) {
        argv.insert(argv.end(), {"-t", target});
    }
    return run(argv, {}, bound);
}

// ---------------------------------------------------------------------------------------

XPeer::XPeer()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect never returns null; failure shows only here. m_window then stays
    // XCB_WINDOW_NONE, so connected() is false.
    if (xcb_connection_has_error(m_connection)) {
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen DISPLAY names: ":99.1" gives 1 and moves on once, ":99" stays on the
    // first.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_window_t window = xcb_generate_id(m_connection);
    // Without this mask the server would send no PropertyNotify, which collect needs to follow an
    // incremental transfer.
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    const xcb_void_cookie_t created = xcb_create_window_checked(
        m_connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screens.data->root_visual, XCB_CW_EVENT_MASK, mask);
    std::unique_ptr<xcb_generic_error_t, Free> error(xcb_request_check(m_connection, created));
    if (!error) {
        m_window = window;
    }
}

XPeer::~XPeer() { xcb_disconnect(m_connection); }

xcb_atom_t XPeer::atom(const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, Free> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t XPeer::owner(xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, Free> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// The owner is checked before the deadline, so `accept` runs at least once even with a bound of 0.
bool XPeer::waitForOwner(xcb_atom_t selection, const std::function<bool(xcb_window_t)>& accept, milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        if (accept(owner(selection))) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5)); // polling the server's state, no timing
    }
}

// Setting the owner has no reply of its own; asking for the owner afterwards sends the request and
// shows whether it took effect.
bool XPeer::claim(xcb_atom_t selection)
{
    xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
    return owner(selection) == m_window;
}

xcb_generic_event_t* XPeer::nextEvent(Clock::time_point deadline)
{
    for (;;) {
        // xcb may already hold events it read along with an earlier reply, and the socket would
        // not become readable for those, so its queue is asked before poll. The caller owns the
        // returned event.
        if (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            return event;
        }
        const int left = msLeft(deadline);
        if (left <= 0 || xcb_connection_has_error(m_connection)) {
            return nullptr;
        }
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, left);
    }
}

bool XPeer::waitForSelectionRequest(milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    while (std::unique_ptr<xcb_generic_event_t, Free> event{nextEvent(deadline)}) {
        // The mask strips the bit that marks events sent by another client. Events of other types
        // are dropped here.
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            return true;
        }
    }
    return false;
}

XPeer::Transfer XPeer::request(xcb_atom_t selection, xcb_atom_t target, milliseconds bound,
                               const std::function<void(std::size_t)>& afterChunk)
{
    const xcb_atom_t property = atom("PEER_OUT");
    // Removes leftovers of an earlier transfer. The resulting PropertyNotify has the deleted state
    // and collect passes over it.
    xcb_delete_property(m_connection, m_window, property);
    xcb_convert_selection(m_connection, m_window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    return collect(selection, property, Clock::now() + bound, afterChunk);
}

XPeer::Transfer XPeer::requestFrom(xcb_window_t to, xcb_atom_t selection, xcb_atom_t target, milliseconds bound)
{
    const xcb_atom_t property = atom("PEER_OUT");
    // xcb_send_event reads 32 bytes, more than the request struct holds, so the union pads it to
    // that size.
    union {
        xcb_selection_request_event_t request;
        char bytes[32];
    } event{};
    event.request.response_type = XCB_SELECTION_REQUEST;
    event.request.time = XCB_CURRENT_TIME;
    event.request.owner = to;
    event.request.requestor = m_window;
    event.request.selection = selection;
    event.request.target = target;
    event.request.property = property;
    // With an empty event mask the event goes to the client that created `to`, whether or not it
    // owns the selection.
    xcb_send_event(m_connection, 0, to, XCB_EVENT_MASK_NO_EVENT, event.bytes);
    xcb_flush(m_connection);
    return collect(selection, property, Clock::now() + bound, {});
}

// Waits for the SelectionNotify, then either takes the property whole or follows it chunk by
// chunk. On a timeout or lost reply the outcome stays NoAnswer, though bytes and chunks keep what
// had arrived.
XPeer::Transfer XPeer::collect(xcb_atom_t selection, xcb_atom_t property, Clock::time_point deadline,
                               const std::function<void(std::size_t)>& afterChunk)
{
    Transfer result;
    auto getProperty = [&](bool remove) {
        // The length counts 4-byte units, so UINT32_MAX / 4 asks for the whole property. Reading
        // with `remove` also deletes it, which tells an incremental owner to write the next chunk.
        return std::unique_ptr<xcb_get_property_reply_t, Free>(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, remove, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr));
    };
    while (std::unique_ptr<xcb_generic_event_t, Free> event{nextEvent(deadline)}) {
        const int type = event->response_type & 0x7f;
        if (!result.incremental && type == XCB_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
            if (notify->selection != selection) {
                continue;
            }
            if (notify->property == XCB_ATOM_NONE) {
                result.outcome = Transfer::Refused;
                return result;
            }
            auto reply = getProperty(true);
            xcb_flush(m_connection);
            if (!reply) {
                return result;
            }
            if (reply->type == atom("INCR")) {
                result.incremental = true;
                continue;
            }
            result.type = reply->type;
            result.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                std::size_t(xcb_get_property_value_length(reply.get())));
            result.outcome = Transfer::Data;
            return result;
        }
        // The owner's write of the INCR property raises a PropertyNotify ahead of the
        // SelectionNotify; it is dropped because `incremental` is still false, and so is not
        // mistaken for a chunk.
        if (result.incremental && type == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            if (notify->atom != property || notify->state != XCB_PROPERTY_NEW_VALUE) {
                continue;
            }
            auto reply = getProperty(true);
            xcb_flush(m_connection);
            if (!reply) {
                return result;
            }
            const auto length = std::size_t(xcb_get_property_value_length(reply.get()));
            result.chunks.push_back(length);
            // An empty chunk ends the transfer. Chunks of 4000, 4000 and 0 give 8000 bytes and
            // three entries, with afterChunk called for 1 and 2 only.
            if (length == 0) {
                result.outcome = Transfer::Data;
                return result;
            }
            result.type = reply->type;
            result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            if (afterChunk) {
                afterChunk(result.chunks.size());
            }
        }
    }
    return result;
}

} // namespace TestSupport
