/*
 * Plays the X server's side of one connection on its own thread, over a socket pair whose other
 * end goes to xcb. A Server registers itself as current, so that the replaced xcb_connect() and
 * poll() can find it. The thread completes the setup, answers plainly until the first
 * ConvertSelection, then plays the script: events go out at once, replies and errors wait for a
 * GetProperty request. An atomic flag and an eventfd, set by poll() around the client's waits,
 * tell the thread when the client is idle. decodeInput() makes scripts from bytes, which
 * InputWriter can produce.
 */
#include "testsupport/fakexserver.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace FakeX {

namespace {

enum Opcode : uint8_t {
    InternAtom = 16,
    GetProperty = 20,
    ConvertSelection = 24,
    GetSelectionOwner = 23,
    GetInputFocus = 43,
    QueryExtension = 98,
};

} // namespace

// This file defines poll() to watch the client's waits: the server's own go through
// ppoll().
int waitFor(pollfd* fds, nfds_t count, int timeoutMs)
{
    // 1500 ms becomes 1 s and 500000000 ns. A negative timeout passes a null pointer instead,
    // which makes ppoll() wait without limit.
    timespec timeout{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000};
    return ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, nullptr);
}

namespace {

bool expectsReply(uint8_t opcode)
{
    return opcode == InternAtom || opcode == GetProperty || opcode == GetSelectionOwner || opcode == GetInputFocus
        || opcode == QueryExtension;
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}

uint32_t atomOf(const std::string& name)
{
    static const std::pair<const char*, uint32_t> known[] = {
        {"CLIPBOARD", Clipboard}, {"THIS_CLIPBOARD_OUT", Property}, {"TARGETS", Targets}, {"UTF8_STRING", Utf8},
        {"INCR", Incr},
    };
    for (const auto& [n, atom] : known) {
        if (name == n) {
            return atom;
        }
    }
    return FirstUnknown;
}

// Guards the pointer, not the object: whoever got it from current() must be done with it before
// that Server is destroyed.
std::mutex currentLock;
Server* currentServer = nullptr;

} // namespace

Server* Server::current()
{
    std::lock_guard lock(currentLock);
    return currentServer;
}

// The descriptors come before the thread, which uses them from its first step. When socketpair()
// fails, no thread starts, clientFd() stays -1 and the destructor has nothing to join or close.
Server::Server(std::vector<Step> script)
    : m_script(std::move(script))
{
    {
        std::lock_guard lock(currentLock);
        currentServer = this;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    m_serverFd = fds[0];
    m_clientFd = fds[1];
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

Server::~Server()
{
    {
        std::lock_guard lock(currentLock);
        if (currentServer == this) {
            currentServer = nullptr;
        }
    }
    // The thread uses m_serverFd and m_wakeFd, so it has to end before they are closed and their
    // numbers can be given out again.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_serverFd >= 0) {
        ::close(m_serverFd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void Server::clientWaits(bool waiting)
{
    // The flag goes up before the eventfd is written, so a serving thread woken by the write finds
    // it set. In the other order it could look too early, drain the counter and sleep on.
    m_clientWaiting = waiting;
    if (waiting) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    }
}

bool Server::awaitRequestOrIdleClient()
{
    // Each round looks for a request first, then for an idle client, then sleeps until either may
    // have changed. A hangup also counts as readable; nextRequest() then fails on it.
    for (;;) {
        pollfd fds[] = {{m_serverFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (waitFor(fds, 1, 0) > 0) {
            return true;
        }
        // What the client left unread is read before whether it waits: the client clears
        // its flag before it reads, so a flag still up from a poll the last answer woke
        // cannot pass for a wait with nothing left to read.
        int unread = 0;
        // SIOCOUTQ is zero once the client has taken everything sent to it out of the socket. A
        // waiting client with bytes still unread is about to wake, so the flag alone proves
        // nothing.
        if (::ioctl(m_serverFd, SIOCOUTQ, &unread) == 0 && unread == 0 && m_clientWaiting) {
            // Checked again: the client may have written just before it waited.
            return waitFor(fds, 1, 0) > 0;
        }
        // Bounded: a client that neither writes nor waits would be a fault of this server.
        if (waitFor(fds, 2, 5000) <= 0) {
            return false;
        }
        // Resets the counter. Left readable, it would end every later wait at once and make this a
        // busy loop.
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
        }
    }
}

std::vector<uint8_t> Server::getPropertyReply(uint8_t format, uint32_t type, uint32_t bytesAfter, uint32_t valueUnits,
                                              const std::string& value)
{
    // The value is padded to whole words: 5 bytes take 8, the length field says 2 and the reply is
    // 40 bytes long. valueUnits is written as given and may contradict the value. The sender fills
    // in the sequence number.
    const size_t padded = (value.size() + 3) / 4 * 4;
    std::vector<uint8_t> reply(32 + padded, 0);
    reply[0] = 1;
    reply[1] = format;
    put32(reply, 4, uint32_t(padded / 4));
    put32(reply, 8, type);
    put32(reply, 12, bytesAfter);
    put32(reply, 16, valueUnits);
    std::memcpy(reply.data() + 32, value.data(), value.size());
    return reply;
}

bool Server::readExactly(void* buffer, size_t size, int timeoutMs)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        pollfd fd{m_serverFd, POLLIN, 0};
        if (waitFor(&fd, 1, timeoutMs) <= 0) {
            return false;
        }
        const ssize_t n = ::read(m_serverFd, p, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool Server::send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole process.
        const ssize_t n = ::send(m_serverFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool Server::handshake()
{
    uint8_t request[12];
    if (!readExactly(request, sizeof request, 5000)) {
        return false;
    }
    // Authorization name and data are each padded to four bytes: lengths 18 and 16 occupy 20 + 16
    // = 36. They are read only so that the next read starts at a request.
    const size_t authBytes = (size_t(request[6] | request[7] << 8) + 3) / 4 * 4
        + (size_t(request[8] | request[9] << 8) + 3) / 4 * 4;
    std::vector<uint8_t> auth(authBytes);
    if (authBytes && !readExactly(auth.data(), authBytes, 5000)) {
        return false;
    }
    // One screen without depths, one pixmap format, a four-byte vendor.
    const std::string vendor = "fuzz";
    // An 8-byte prefix, 32 fixed bytes, the vendor, one 8-byte pixmap format and one 40-byte
    // screen make 92 bytes. The length field leaves out the prefix: 84 / 4 = 21 words.
    std::vector<uint8_t> setup(8 + 32 + vendor.size() + 8 + 40, 0);
    setup[0] = 1;
    put16(setup, 2, 11);
    put16(setup, 6, uint16_t((setup.size() - 8) / 4));
    // The client makes its ids from this base plus bits of the mask that follows, so the two must
    // not share a bit.
    put32(setup, 12, idBase);
    put32(setup, 16, 0x1fffff);
    put16(setup, 24, uint16_t(vendor.size()));
    put16(setup, 26, 0xffff); // maximum request length, in words
    setup[28] = 1;            // screens
    setup[29] = 1;            // pixmap formats
    setup[34] = 8;            // min keycode
    setup[35] = 255;          // max keycode
    std::memcpy(setup.data() + 40, vendor.data(), vendor.size());
    size_t at = 40 + vendor.size();
    setup[at] = 24;     // depth
    setup[at + 1] = 32; // bits per pixel
    setup[at + 2] = 32; // scanline pad
    at += 8;
    put32(setup, at, rootWindow);
    put32(setup, at + 4, 0x20);     // colormap
    put32(setup, at + 8, 0xffffff); // white
    put16(setup, at + 20, 320);
    put16(setup, at + 22, 240);
    put16(setup, at + 24, 80);
    put16(setup, at + 26, 60);
    put16(setup, at + 28, 1);
    put16(setup, at + 30, 1);
    put32(setup, at + 32, 0x21); // root visual
    setup[at + 38] = 24;         // root depth
    return send(setup);
}

bool Server::nextRequest(int timeoutMs, uint8_t* opcode, std::vector<uint8_t>* body)
{
    uint8_t header[4];
    if (!readExactly(header, sizeof header, timeoutMs)) {
        return false;
    }
    uint32_t words = uint32_t(header[2] | header[3] << 8);
    size_t headerBytes = 4;
    if (words == 0) { // BIG-REQUESTS form: the length follows
        uint8_t length[4];
        if (!readExactly(length, sizeof length, timeoutMs)) {
            return false;
        }
        words = uint32_t(length[0] | length[1] << 8 | length[2] << 16 | uint32_t(length[3]) << 24);
        headerBytes = 8;
    }
    // The length includes the header: 5 words are 20 bytes, 16 of them body. The long form's
    // header alone is 2 words, so a length of 1 is refused; the subtraction below would wrap
    // around.
    if (size_t(words) * 4 < headerBytes) {
        return false;
    }
    body->assign(size_t(words) * 4 - headerBytes, 0);
    if (!body->empty() && !readExactly(body->data(), body->size(), timeoutMs)) {
        return false;
    }
    *opcode = header[0];
    // Every complete request counts, also one without a reply: the client numbers its requests the
    // same way and matches replies by that number.
    ++m_sequence;
    return true;
}

// False means that sending failed; an opcode without a case gives true with *answered false. run()
// also comes here during the script, for requests other than GetProperty.
bool Server::answerStartup(uint8_t opcode, const std::vector<uint8_t>& body, bool* answered)
{
    *answered = true;
    std::vector<uint8_t> reply(32, 0);
    reply[0] = 1;
    put16(reply, 2, m_sequence);
    switch (opcode) {
    case InternAtom: {
        const size_t length = body.size() >= 2 ? size_t(body[0] | body[1] << 8) : 0;
        const std::string name = body.size() >= 4 + length
            ? std::string(reinterpret_cast<const char*>(body.data()) + 4, length)
            : std::string();
        put32(reply, 8, atomOf(name));
        break;
    }
    case GetInputFocus:
        put32(reply, 8, rootWindow);
        break;
    case GetSelectionOwner:
        // Not zero, which would mean that nobody owns the selection, and not the client's first
        // window, idBase.
        put32(reply, 8, idBase + 1);
        break;
    case QueryExtension:
        break; // not present
    case GetProperty:
        reply = getPropertyReply(0, 0, 0, 0, std::string());
        put16(reply, 2, m_sequence);
        break;
    default:
        *answered = false;
        return true;
    }
    return send(reply);
}

// Each way out shuts the socket down but leaves the descriptor open: the client sees the end of
// the connection, and the close stays with ~Server().
void Server::run()
{
    if (!handshake()) {
        ::shutdown(m_serverFd, SHUT_RDWR);
        return;
    }
    uint8_t opcode = 0;
    std::vector<uint8_t> body;
    bool answered = false;
    // Until the read starts, the server is a plain one.
    for (;;) {
        if (!nextRequest(5000, &opcode, &body)) {
            ::shutdown(m_serverFd, SHUT_RDWR);
            return;
        }
        if (opcode == ConvertSelection) {
            break;
        }
        if (expectsReply(opcode) && !answerStartup(opcode, body, &answered)) {
            ::shutdown(m_serverFd, SHUT_RDWR);
            return;
        }
    }
    // Then the script: events go out as they come; a reply waits for a request that
    // expects one. A client that waits for events meanwhile gets the connection closed,
    // which ends its read.
    for (size_t next = 0; next < m_script.size();) {
        Step& step = m_script[next];
        if (step.kind == Step::Event) {
            // The client reads events in units of 32 bytes, so another size would shift all that
            // it reads afterwards.
            step.bytes.resize(32);
            put16(step.bytes, 2, m_sequence);
            if (!send(step.bytes)) {
                break;
            }
            ++next;
            continue;
        }
        if (!awaitRequestOrIdleClient() || !nextRequest(5000, &opcode, &body)) {
            break;
        }
        // The step stays pending: a request without a reply is only counted, and the loop waits
        // for the next one.
        if (!expectsReply(opcode)) {
            continue;
        }
        // Only GetProperty uses up a step; other requests get their usual answer.
        if (opcode != GetProperty) {
            if (!answerStartup(opcode, body, &answered)) {
                break;
            }
            continue;
        }
        if (step.kind == Step::Error) {
            step.bytes.resize(32);
            step.bytes[0] = 0;
        }
        put16(step.bytes, 2, m_sequence);
        if (!send(step.bytes)) {
            break;
        }
        ++next;
    }
    // The script is over. A client still reading the last answer keeps the connection
    // (xcb drops a reply that comes with the end of the connection) until it waits for
    // events or asks for a reply that will not come.
    while (awaitRequestOrIdleClient() && nextRequest(5000, &opcode, &body) && !expectsReply(opcode)) {
    }
    ::shutdown(m_serverFd, SHUT_RDWR);
}

// --- Inputs

namespace {

// Has no failure to report, so input of any length becomes a script: a step cut off in the middle
// is completed with zeros.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {}
    size_t left() const { return m_size - m_at; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    std::string blob()
    {
        // The length first: what is left must not count the two bytes it takes.
        const size_t length = u16();
        const size_t n = std::min(length, left());
        std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// With two likely values, byte 0 gives the first, 1 the second, 2 to 254 the first again, and 255
// a raw 32-bit value. The order of each list is part of the input format: InputWriter's indices
// depend on it.
uint32_t pick(ByteReader& in, std::initializer_list<uint32_t> likely)
{
    const uint8_t k = in.byte();
    if (k < likely.size()) {
        return likely.begin()[k];
    }
    return k == 255 ? in.u32() : likely.begin()[0];
}

std::vector<uint8_t> event(uint8_t type)
{
    std::vector<uint8_t> e(32, 0);
    e[0] = type;
    return e;
}

} // namespace

Input decodeInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    Input input;
    input.selection = in.byte() & 1 ? xcb_atom_t(XCB_ATOM_PRIMARY) : xcb_atom_t(Clipboard);
    while (in.left() > 0 && input.script.size() < 64) {
        Step step;
        // A kind byte of 7 gives 7 % 5 = 2, a PropertyReplyStep, so no byte is refused. Adding a
        // kind changes what existing inputs mean.
        switch (in.byte() % StepKindCount) {
        case SelectionNotifyStep:
            step.bytes = event(XCB_SELECTION_NOTIFY);
            put32(step.bytes, 8, pick(in, {clientWindow, rootWindow}));
            put32(step.bytes, 12, pick(in, {Clipboard, XCB_ATOM_PRIMARY}));
            put32(step.bytes, 16, pick(in, {Utf8, Targets}));
            put32(step.bytes, 20, pick(in, {Property, XCB_ATOM_NONE, Utf8}));
            break;
        case PropertyNotifyStep:
            step.bytes = event(XCB_PROPERTY_NOTIFY);
            put32(step.bytes, 4, pick(in, {clientWindow, rootWindow}));
            put32(step.bytes, 8, pick(in, {Property, Utf8}));
            step.bytes[16] = uint8_t(pick(in, {XCB_PROPERTY_NEW_VALUE, XCB_PROPERTY_DELETE}));
            break;
        case PropertyReplyStep: {
            step.kind = Step::Reply;
            const uint8_t format = uint8_t(pick(in, {8, 32, 16, 0}));
            const uint32_t type = pick(in, {Utf8, Incr, XCB_ATOM_STRING, XCB_ATOM_NONE});
            const std::string value = in.blob();
            // The value's length in format units as the server claims it: mostly the
            // length it sends.
            const uint32_t unit = format >= 8 ? format / 8 : 1;
            // An 8-byte value in format 32 is 2 units. A format below 8 counts in bytes, which
            // keeps the divisor above zero.
            const uint32_t units = in.byte() & 1 ? in.u32() : uint32_t(value.size() / unit);
            step.bytes = Server::getPropertyReply(format, type, 0, units, value);
            break;
        }
        case RawEventStep: {
            const std::string raw = in.blob();
            step.bytes.assign(raw.begin(), raw.end());
            step.bytes.resize(32);
            if (step.bytes[0] <= 1) {
                step.bytes[0] = XCB_PROPERTY_NOTIFY; // replies and errors have steps of their own
            }
            break;
        }
        case ErrorStep:
            step.kind = Step::Error;
            step.bytes = event(0);
            step.bytes[1] = in.byte();
            break;
        }
        input.script.push_back(std::move(step));
    }
    return input;
}

// The indices follow the order in which decodeInput() picks: window, selection (1 is PRIMARY),
// target, property. For a PRIMARY writer and propertyIndex 1 the bytes are 0 0 1 0 1.
InputWriter& InputWriter::selectionNotify(uint8_t propertyIndex)
{
    m_bytes.insert(m_bytes.end(), {SelectionNotifyStep, 0, uint8_t(m_primary), 0, propertyIndex});
    return *this;
}

InputWriter& InputWriter::propertyNotify()
{
    m_bytes.insert(m_bytes.end(), {PropertyNotifyStep, 0, 0, 0});
    return *this;
}

InputWriter& InputWriter::reply(uint8_t formatIndex, uint8_t typeIndex, const std::string& value)
{
    // The length goes low byte first: 300 becomes 44 1. It has 16 bits, so a value must stay below
    // 65536 bytes, or its rest would be decoded as further steps.
    m_bytes.insert(m_bytes.end(),
                   {PropertyReplyStep, formatIndex, typeIndex, uint8_t(value.size()), uint8_t(value.size() >> 8)});
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    m_bytes.push_back(0); // the units match the value
    return *this;
}

InputWriter& InputWriter::replyClaiming(uint8_t formatIndex, uint8_t typeIndex, const std::string& value, uint32_t units)
{
    reply(formatIndex, typeIndex, value);
    // reply() leaves its units flag as the last byte; 1 makes decodeInput() read the four bytes
    // that follow. A field added after that flag would break this.
    m_bytes.back() = 1;
    m_bytes.insert(m_bytes.end(), {uint8_t(units), uint8_t(units >> 8), uint8_t(units >> 16), uint8_t(units >> 24)});
    return *this;
}

} // namespace FakeX

// --- The program's connection and waits

extern "C" xcb_connection_t* xcb_connect(const char*, int* screen)
{
    if (screen) {
        *screen = 0;
    }
    FakeX::Server* server = FakeX::Server::current();
    return xcb_connect_to_fd(server ? server->clientFd() : -1, nullptr);
}

// Takes the place of the C library's poll() in the whole program, so waits on other descriptors
// also come through here and pass without a mark.
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    // xcb asks for POLLOUT while it still has requests to write: that is no wait.
    FakeX::Server* server = FakeX::Server::current();
    const bool client = server && count > 0 && fds[0].fd == server->clientFd() && !(fds[0].events & POLLOUT);
    if (client) {
        server->clientWaits(true);
    }
    const int n = FakeX::waitFor(fds, count, timeoutMs);
    if (client) {
        // Lowered before the client can read, an order awaitRequestOrIdleClient() relies on. This
        // makes no system call, so the caller still sees the errno of the wait.
        server->clientWaits(false);
    }
    return n;
}
