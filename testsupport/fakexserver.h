#pragma once
// A fake X server on one end of a socket pair, for the clipboard helper's fuzz target and
// its regression tests: it accepts the connection, answers the requests the helper makes
// while it opens (atoms, window, sync), and then plays a script of events and property
// replies, as bytes an X server would send. It closes the connection when the script
// runs out, or when the client waits for events with nothing left to read.
//
// Linking this library replaces the program's xcb_connect(), which connects to the
// running Server instead of a display, and poll(), which tells the server when the
// client waits.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace FakeX {

// The atoms the fake server hands out, by name.
enum Atom : uint32_t {
    Clipboard = 200,
    Property = 201, // THIS_CLIPBOARD_OUT
    Targets = 202,
    Utf8 = 203,
    Incr = 204,
    FirstUnknown = 300,
};

constexpr uint32_t rootWindow = 0x100;
constexpr uint32_t idBase = 0x400000;
// The first id xcb_generate_id() gives: the window a client creates first.
constexpr uint32_t clientWindow = idBase;

struct Step
{
    enum Kind { Event, Reply, Error } kind = Event;
    // Event: 32 bytes sent as they are once the step is reached.
    // Reply: the next request that expects a reply gets this GetProperty-shaped reply (or
    // Error: an X error), with the request's sequence number filled in.
    std::vector<uint8_t> bytes;
};

// One connection; xcb_connect() connects to the last one created that still exists.
class Server
{
public:
    explicit Server(std::vector<Step> script);
    // Waits for the serving thread, which ends when the client disconnects.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The client's end, for xcb_connect_to_fd (which takes it over).
    int clientFd() const { return m_clientFd; }

    // The client's thread enters (leaves) a wait on its end of the connection: called
    // by the target's poll(). A client waiting with nothing left to read can only be
    // waiting for events, so a reply step ends the script there.
    void clientWaits(bool waiting);

    static std::vector<uint8_t> getPropertyReply(uint8_t format, uint32_t type, uint32_t bytesAfter,
                                                 uint32_t valueUnits, const std::string& value);
    static Server* current();

private:
    void run();
    bool readExactly(void* buffer, size_t size, int timeoutMs);
    bool send(const std::vector<uint8_t>& bytes);
    bool handshake();
    // Reads one request; false at the end of the connection. Sets *needsReply.
    bool nextRequest(int timeoutMs, uint8_t* opcode, std::vector<uint8_t>* body);
    bool answerStartup(uint8_t opcode, const std::vector<uint8_t>& body, bool* answered);
    // Waits until the client sent a request (true) or waits for events with nothing
    // left to read (false).
    bool awaitRequestOrIdleClient();

    std::vector<Step> m_script;
    int m_serverFd = -1;
    int m_clientFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_clientWaiting{false};
    uint16_t m_sequence = 0;
    std::thread m_thread;
};

// --- Scripts as bytes: the fuzz target's input format, which the regression tests replay.
// The first byte picks the selection (odd: PRIMARY), then steps follow: a kind byte, then
// its fields; most fields are an index into the values a reader expects (255: a 32-bit
// value follows). Past the end every read gives zeros.
enum StepKind : uint8_t {
    SelectionNotifyStep,
    PropertyNotifyStep,
    PropertyReplyStep,
    RawEventStep,
    ErrorStep,
    StepKindCount
};

struct Input
{
    xcb_atom_t selection = Clipboard;
    std::vector<Step> script;
};
Input decodeInput(const uint8_t* data, size_t size);

// Writes inputs in that format.
class InputWriter
{
public:
    explicit InputWriter(bool primary)
        : m_primary(primary)
    {
        m_bytes.push_back(primary);
    }
    // For the writer's selection; propertyIndex: THIS_CLIPBOARD_OUT, None, UTF8_STRING.
    InputWriter& selectionNotify(uint8_t propertyIndex);
    InputWriter& propertyNotify();
    // formatIndex: 8, 32, 16, 0; typeIndex: UTF8_STRING, INCR, STRING, None.
    InputWriter& reply(uint8_t formatIndex, uint8_t typeIndex, const std::string& value);
    // The same reply, claiming `units` of the format for its value whatever it carries.
    InputWriter& replyClaiming(uint8_t formatIndex, uint8_t typeIndex, const std::string& value, uint32_t units);
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    bool m_primary;
    std::vector<uint8_t> m_bytes;
};

} // namespace FakeX
