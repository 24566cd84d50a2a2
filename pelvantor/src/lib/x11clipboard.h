// The X11 side of the clipboard helper: one connection that reads selections (used by
// the worker thread alone) and one that owns them, with the serving thread that answers
// other clients on it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pelvantor {

using Bytes = std::shared_ptr<const std::string>;

struct Atoms
{
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE; // THIS_CLIPBOARD_OUT
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
};

// A connection with an unmapped window of its own and the atoms interned on it.
struct Endpoint
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    Atoms atoms;

    ~Endpoint();
    // False with *error set when the display, an atom or the window fails.
    bool open(uint32_t eventMask, std::string* error);
};

class SelectionReader
{
public:
    bool open(std::string* error) { return m_endpoint.open(XCB_EVENT_MASK_PROPERTY_CHANGE, error); }
    const Atoms& atoms() const { return m_endpoint.atoms; }

    // Converts `selection` to UTF8_STRING, directly or incrementally, within `timeout`
    // for the whole transfer. No owner or a refusal succeed with no bytes. One thread only.
    bool read(xcb_atom_t selection, std::chrono::milliseconds timeout, std::string* out);

private:
    xcb_generic_event_t* nextEvent(std::chrono::steady_clock::time_point deadline);

    Endpoint m_endpoint;
};

class SelectionServer
{
public:
    // Starts the serving thread, which runs until the process ends: a server that
    // opened successfully must never be destroyed.
    bool open(std::string* error);

    // Offers `bytes` as UTF8_STRING on `selection` and claims it; true when this
    // connection's window is the owner afterwards. Any thread.
    bool offer(xcb_atom_t selection, Bytes bytes);

    uint32_t maximumRequestBytes() const { return m_maxRequestBytes; }

    // An incremental transfer that made no progress for this long is dropped.
    static constexpr std::chrono::seconds stalledTransferTimeout{10};
    static constexpr std::size_t incrementalChunkBytes = 4000;

private:
    struct Offer
    {
        xcb_atom_t target = XCB_ATOM_NONE;
        Bytes bytes;
        uint64_t generation = 0;
    };
    // Keeps the bytes it started with, whatever the selection holds meanwhile.
    struct Transfer
    {
        xcb_window_t requestor = XCB_WINDOW_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        Bytes bytes;
        std::size_t offset = 0;
        std::chrono::steady_clock::time_point lastProgress;
    };

    void serve();
    void handleRequest(const xcb_selection_request_event_t* request);
    void handlePropertyDeleted(const xcb_property_notify_event_t* event);
    void handleClear(const xcb_selection_clear_event_t* event);
    void dropStalledTransfers();
    void forgetTransfer(std::vector<Transfer>::iterator it);
    int msUntilNextStall() const;

    Endpoint m_endpoint;
    uint32_t m_maxRequestBytes = 0;
    int m_wakeFd = -1;

    std::shared_mutex m_tableLock;
    std::map<xcb_atom_t, Offer> m_table;
    uint64_t m_generation = 0;

    std::vector<Transfer> m_transfers; // serving thread only
};

} // namespace Pelvantor
