/*
 * Moves selection text between this process and other X clients over two separate connections,
 * each with its own window. The reading side asks a selection's owner to convert it, then collects
 * the answer from a property in one piece or in chunks, under one deadline. The serving side keeps
 * a table of offered texts; callers fill it and claim ownership, while a detached thread answers
 * requests, feeds chunked transfers and drops entries whose ownership is lost. The table's lock
 * and an eventfd link callers to that thread, and the list of transfers belongs to the thread
 * alone. Both sides must be opened before use.
 */
#include "x11clipboard.h"

#include "pelvantor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Pelvantor {

namespace {

using Clock = std::chrono::steady_clock;

// XCB hands out replies, errors and events as malloc'ed blocks that the caller must free, so they
// need free() and not delete.
template<typename T>
struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// A BIG-REQUESTS ChangeProperty carries 24 bytes of header plus a 4-byte length word.
constexpr uint32_t changePropertyOverhead = 28;

// The top bit marks an event sent by another client through SendEvent. A SelectionNotify (31) from
// an owner arrives as 159, and 159 & 0x7f gives 31 again; without the mask it would match no case.
int eventType(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

// The property value's length in bytes, or -1 when the reply claims more than it carries:
// xcb_get_property_value_length() believes the claim, which comes from the X server.
int64_t valueBytes(const xcb_get_property_reply_t* reply)
{
    // `value_len` counts items of `format` bits, while `length` counts the 4-byte units that
    // follow the reply's header. Five items of format 8 claim 5 bytes, and two units carry 8, so 5
    // is returned; a claim of 9 with two units gives -1. A missing property has format 0 and
    // yields 0.
    const int64_t claimed = int64_t(reply->value_len) * (reply->format / 8);
    return claimed <= int64_t(reply->length) * 4 ? claimed : -1;
}

} // namespace

Endpoint::~Endpoint()
{
    // xcb_connect() returns an object even when connecting fails, and that object needs
    // xcb_disconnect() too, so a failed open() is released here as well.
    if (connection) {
        xcb_disconnect(connection);
    }
}

bool Endpoint::open(uint32_t eventMask, std::string* error)
{
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (int code = xcb_connection_has_error(connection)) {
        *error = "cannot connect to the X display (xcb error " + std::to_string(code) + ")";
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The setup lists the screens in order, and the default one is known only by its index. `rem`
    // reaches 0 when the index is past the end of the list.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        *error = "the display has no screen " + std::to_string(screenNumber);
        return false;
    }
    const xcb_screen_t* screen = screens.data;

    const std::pair<const char*, xcb_atom_t*> names[] = {{"CLIPBOARD", &atoms.clipboard},
                                                         {"THIS_CLIPBOARD_OUT", &atoms.property},
                                                         {"TARGETS", &atoms.targets},
                                                         {"UTF8_STRING", &atoms.utf8},
                                                         {"INCR", &atoms.incr}};
    // The requests all go out before the first reply is awaited, so the names cost about one round
    // trip together instead of one each.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i].first)), names[i].first);
    }
    bool interned = true;
    // The loop goes on after a failure so that each cookie's reply is still collected and freed.
    // `interned` keeps the first failing name in `error`.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        if (reply && reply->atom != XCB_ATOM_NONE) {
            *names[i].second = reply->atom;
        } else if (interned) {
            *error = std::string("cannot intern the atom ") + names[i].first;
            interned = false;
        }
    }
    if (!interned) {
        return false;
    }

    window = xcb_generate_id(connection);
    const uint32_t values[] = {eventMask};
    // The window is never mapped; it serves as an address for selection events and as a holder of
    // properties. The checked request makes a refusal show up here, before the window is used.
    xcb_void_cookie_t created = xcb_create_window_checked(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                                                          1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                                          XCB_CW_EVENT_MASK, values);
    if (Reply<xcb_generic_error_t> failure{xcb_request_check(connection, created)}) {
        *error = "cannot create a window (X error " + std::to_string(failure->error_code) + ")";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading

xcb_generic_event_t* SelectionReader::nextEvent(Clock::time_point deadline)
{
    xcb_connection_t* c = m_endpoint.connection;
    for (;;) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            return event;
        }
        if (xcb_connection_has_error(c)) {
            return nullptr;
        }
        // Rounding up matters for the last fraction of a millisecond: 0.4 ms left becomes 1,
        // whereas rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return nullptr;
        }
        // This connection belongs to the worker thread alone, so nothing else can move
        // events into xcb's queue behind our back while we wait on the socket.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<long long>(left, INT_MAX)));
    }
}

// Asks the owner to write the selection into this window's property, then follows the events. True
// with an empty `out` means there was nothing to get; false means a timeout, a lost connection or
// an unusable answer. `incremental` switches from waiting for the owner's notification to waiting
// for chunks.
bool SelectionReader::read(xcb_atom_t selection, std::chrono::milliseconds timeout, std::string* out)
{
    xcb_connection_t* c = m_endpoint.connection;
    const xcb_window_t window = m_endpoint.window;
    const Atoms& atoms = m_endpoint.atoms;
    // One deadline covers the whole read, chunks included, so an owner that keeps sending slowly
    // cannot extend it.
    const Clock::time_point deadline = Clock::now() + timeout;
    out->clear();

    // Leftovers of an earlier read that timed out must not answer this one.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(c)) {
        std::free(stale);
    }
    xcb_delete_property(c, window, atoms.property);
    xcb_convert_selection(c, window, selection, atoms.utf8, atoms.property, XCB_CURRENT_TIME);
    xcb_flush(c);

    bool incremental = false;
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> event(nextEvent(deadline));
        if (!event) {
            return false;
        }
        if (!incremental && eventType(event.get()) == XCB_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
            // A late answer to an earlier request can still arrive after the queue was emptied,
            // for example one for CLIPBOARD during a read of PRIMARY. It is skipped and the wait
            // goes on.
            if (notify->requestor != window || notify->selection != selection) {
                continue;
            }
            if (notify->property == XCB_ATOM_NONE) {
                return true; // no owner, or it refused
            }
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                nullptr));
            xcb_delete_property(c, window, atoms.property);
            xcb_flush(c);
            if (!reply) {
                return false;
            }
            if (reply->type == atoms.incr) {
                incremental = true; // the deletion above asks for the first chunk
                continue;
            }
            const int64_t length = valueBytes(reply.get());
            if (reply->type != atoms.utf8 || length < 0 || length > PELVANTOR_MAX_TEXT_BYTES) {
                return false;
            }
            out->assign(static_cast<const char*>(xcb_get_property_value(reply.get())), std::size_t(length));
            return true;
        }
        if (incremental && eventType(event.get()) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            // Our own deletions of the property also raise this event, with the state "deleted";
            // only a newly written value is a chunk.
            if (notify->window != window || notify->atom != atoms.property || notify->state != XCB_PROPERTY_NEW_VALUE) {
                continue;
            }
            // The delete argument is 1 here, so fetching a chunk also removes it, which tells the
            // owner to write the next. The length limit is in 4-byte units, large enough to take a
            // chunk in one request.
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                nullptr));
            xcb_flush(c);
            if (!reply) {
                return false;
            }
            const int64_t length = valueBytes(reply.get());
            if (length < 0) {
                out->clear();
                return false;
            }
            // A zero-length chunk is the protocol's end mark, so the text gathered so far is
            // complete. The type is not looked at before this test.
            if (length == 0) {
                return true;
            }
            if (reply->type != atoms.utf8) {
                continue;
            }
            // The limit applies to the running total and is tested before appending, so `out`
            // never grows beyond it.
            if (out->size() + std::size_t(length) > PELVANTOR_MAX_TEXT_BYTES) {
                // The owner goes on writing chunks that nobody deletes; it is its timeout.
                out->clear();
                return false;
            }
            out->append(static_cast<const char*>(xcb_get_property_value(reply.get())), std::size_t(length));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Owning and serving

bool SelectionServer::open(std::string* error)
{
    // No event mask is needed: the X server sends SelectionRequest and SelectionClear to the owner
    // regardless. Property events are selected later, on the requestors' windows.
    if (!m_endpoint.open(0, error)) {
        return false;
    }
    // XCB reports the limit in 4-byte units.
    m_maxRequestBytes = xcb_get_maximum_request_length(m_endpoint.connection) * 4;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // The detached thread uses `this` until the connection fails, so the object must outlive it.
    // It starts last, when the connection, size limit and eventfd are ready; a failed open()
    // leaves no thread behind.
    std::thread([this] { serve(); }).detach();
    return true;
}

// Runs on the caller's thread. It replaces the selection's entry, claims ownership, and returns
// true only if the X server then names this window as owner. The reply is awaited after the lock
// is released, so requests can be served meanwhile.
bool SelectionServer::offer(xcb_atom_t selection, Bytes bytes)
{
    xcb_connection_t* c = m_endpoint.connection;
    xcb_get_selection_owner_cookie_t check;
    {
        // The claim goes out under the table's lock, so the serving thread's ownership
        // test for a SelectionClear sees either this claim or this entry's new generation.
        std::unique_lock lock(m_tableLock);
        m_table[selection] = Offer{m_endpoint.atoms.utf8, std::move(bytes), ++m_generation};
        xcb_set_selection_owner(c, m_endpoint.window, selection, XCB_CURRENT_TIME);
        check = xcb_get_selection_owner(c, selection);
    }
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, check, nullptr));
    // Waiting for that reply may have queued events the serving thread sleeps through.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    return owner && owner->owner == m_endpoint.window;
}

// The thread's loop: handle what is queued, drop stalled transfers, flush the answers, then sleep
// until the socket, the eventfd or the next stall needs attention. The flush must precede the
// sleep, or requestors would wait for answers still in the output buffer.
void SelectionServer::serve()
{
    xcb_connection_t* c = m_endpoint.connection;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            switch (eventType(event)) {
            case XCB_SELECTION_REQUEST:
                handleRequest(reinterpret_cast<xcb_selection_request_event_t*>(event));
                break;
            case XCB_PROPERTY_NOTIFY:
                handlePropertyDeleted(reinterpret_cast<xcb_property_notify_event_t*>(event));
                break;
            case XCB_SELECTION_CLEAR:
                handleClear(reinterpret_cast<xcb_selection_clear_event_t*>(event));
                break;
            default:
                break; // errors about requestors that went away, among others
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            return;
        }
        dropStalledTransfers();
        xcb_flush(c);
        pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, msUntilNextStall());
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd's counter; otherwise it would stay readable and poll()
            // would return at once each time.
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
        }
    }
}

void SelectionServer::handleRequest(const xcb_selection_request_event_t* request)
{
    xcb_connection_t* c = m_endpoint.connection;
    const Atoms& atoms = m_endpoint.atoms;
    // Requestors from before ICCCM 2 name no property: the target stands in for it.
    const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;

    // The entry is copied under the lock and used after it. The copy shares ownership of the
    // bytes, so a write that replaces the entry meanwhile does not free them. Null `bytes` after
    // the lookup means nothing is offered.
    Offer offer;
    {
        std::shared_lock lock(m_tableLock);
        auto it = m_table.find(request->selection);
        if (it != m_table.end()) {
            offer = it->second;
        }
    }

    // xcb_send_event copies a full 32-byte event; the struct is shorter.
    union {
        xcb_selection_notify_event_t notify;
        char bytes[32];
    } event{};
    xcb_selection_notify_event_t& notify = event.notify;
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = property;

    if (!offer.bytes) {
        notify.property = XCB_ATOM_NONE; // refused, so the requestor need not wait for a timeout
    } else if (request->target == atoms.targets) {
        const xcb_atom_t targets[] = {atoms.targets, offer.target};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
    } else if (offer.bytes->size() + changePropertyOverhead < m_maxRequestBytes) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, offer.target, 8,
                            uint32_t(offer.bytes->size()), offer.bytes->data());
    } else {
        // Watching the requestor's properties must begin before the INCR marker is written, since
        // its deletion is the signal for the first chunk and could otherwise be missed.
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, mask);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, atoms.incr, 32, 0, nullptr);
        // A requestor that asks again with the same property starts over: two transfers under one
        // key would leave the second unreachable, as the lookup on deletion takes the first match.
        auto same = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
            return t.requestor == request->requestor && t.property == property;
        });
        Transfer transfer{request->requestor, property, offer.target, offer.bytes, 0, Clock::now()};
        if (same != m_transfers.end()) {
            *same = std::move(transfer);
        } else {
            m_transfers.push_back(std::move(transfer));
        }
    }
    // Sent after the property requests on the same connection, so the X server has handled those
    // before the requestor hears of the answer.
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
}

// Each deletion by the requestor asks for one more chunk. A text of two and a half chunks goes out
// as full, full, half and then empty; the empty one is the end mark, and writing it ends the
// transfer. Deletions that match no transfer are ignored.
void SelectionServer::handlePropertyDeleted(const xcb_property_notify_event_t* event)
{
    if (event->state != XCB_PROPERTY_DELETE) {
        return;
    }
    auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
        return t.requestor == event->window && t.property == event->atom;
    });
    if (it == m_transfers.end()) {
        return;
    }
    const std::size_t length = std::min(incrementalChunkBytes, it->bytes->size() - it->offset);
    xcb_change_property(m_endpoint.connection, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                        uint32_t(length), it->bytes->data() + it->offset);
    if (length == 0) {
        forgetTransfer(it);
        return;
    }
    it->offset += length;
    it->lastProgress = Clock::now();
}

// Drops the entry of a selection that another client has taken. The lock is not held while waiting
// for the owner's reply, so the entry may change in between; the generation noted first detects
// that.
void SelectionServer::handleClear(const xcb_selection_clear_event_t* event)
{
    xcb_connection_t* c = m_endpoint.connection;
    uint64_t generation;
    xcb_get_selection_owner_cookie_t check;
    {
        std::shared_lock lock(m_tableLock);
        auto it = m_table.find(event->selection);
        if (it == m_table.end()) {
            return;
        }
        generation = it->second.generation;
        check = xcb_get_selection_owner(c, event->selection);
    }
    // A write may have claimed the selection again after this event was queued.
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, check, nullptr));
    if (owner && owner->owner == m_endpoint.window) {
        return;
    }
    std::unique_lock lock(m_tableLock);
    auto it = m_table.find(event->selection);
    // If the entry had generation 4 before the wait and offer() stored 5 during it, the numbers
    // differ and the new text stays.
    if (it != m_table.end() && it->second.generation == generation) {
        m_table.erase(it);
    }
    // Transfers already under way finish with the bytes they started with.
}

// Removes a finished or stalled transfer, which invalidates the caller's iterator. The requestor's
// window stays watched while another of its transfers, under a different property, still depends
// on the deletion events.
void SelectionServer::forgetTransfer(std::vector<Transfer>::iterator it)
{
    // Copied first, because `it` cannot be read after the erase.
    const xcb_window_t requestor = it->requestor;
    m_transfers.erase(it);
    const bool stillWatched = std::any_of(m_transfers.begin(), m_transfers.end(),
                                          [&](const Transfer& t) { return t.requestor == requestor; });
    if (!stillWatched) {
        const uint32_t mask[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(m_endpoint.connection, requestor, XCB_CW_EVENT_MASK, mask);
    }
}

void SelectionServer::dropStalledTransfers()
{
    const Clock::time_point now = Clock::now();
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (now - it->lastProgress >= stalledTransferTimeout) {
            forgetTransfer(it);
            // The erase invalidated `it`, so the scan starts again from the front; each restart
            // follows a removal, so it ends.
            it = m_transfers.begin();
        } else {
            ++it;
        }
    }
}

// Gives poll() its timeout: -1 waits without limit when no transfer is open, and 0 returns at once
// when one is already overdue.
int SelectionServer::msUntilNextStall() const
{
    if (m_transfers.empty()) {
        return -1;
    }
    Clock::time_point first = Clock::time_point::max();
    for (const Transfer& t : m_transfers) {
        first = std::min(first, t.lastProgress + stalledTransferTimeout);
    }
    // Rounded up so that poll() does not wake just before the transfer is due and find nothing to
    // drop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, INT_MAX));
}

} // namespace Pelvantor
