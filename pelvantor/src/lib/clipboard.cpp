// The five C functions over the X11 client: a process-wide context, the queue of reads
// and the worker thread that performs them.
#include "pelvantor.h"
#include "x11clipboard.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace Pelvantor {
namespace {

constexpr std::chrono::seconds readTimeout{3};

struct ReadRequest
{
    pelvantor_text_callback callback;
    xcb_atom_t selection;
    void* user;
};

// Many senders, one receiver. Queuing takes only this queue's lock, never one that a
// read in progress holds, so the caller never waits on X.
class RequestQueue
{
public:
    void push(const ReadRequest& request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        m_ready.notify_one();
    }
    // False once the queue has no sender left and is empty.
    bool pop(ReadRequest* request)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_requests.empty() || m_closed; });
        if (m_requests.empty()) {
            return false;
        }
        *request = m_requests.front();
        m_requests.pop_front();
        return true;
    }
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ReadRequest> m_requests;
    bool m_closed = false;
};

struct Context
{
    RequestQueue queue;
    SelectionReader reader; // the worker thread's alone
    SelectionServer* server = nullptr;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    bool ready = false;
};

char* textOf(const std::string& bytes)
{
    if (std::memchr(bytes.data(), '\0', bytes.size())) {
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (text) {
        std::memcpy(text, bytes.data(), bytes.size());
        text[bytes.size()] = '\0';
    }
    return text;
}

void work(Context* context)
{
    ReadRequest request;
    while (context->queue.pop(&request)) {
        std::string bytes;
        const bool ok = context->reader.read(request.selection, readTimeout, &bytes);
        request.callback(ok ? textOf(bytes) : nullptr, request.user);
    }
    std::fputs("Error in clipboard handling\n", stderr);
}

Context* createContext()
{
    // Never destroyed: its threads run until the process ends.
    auto* context = new Context;
    std::thread(work, context).detach();
    std::string error;
    auto* server = new SelectionServer;
    if (!context->reader.open(&error) || !server->open(&error)) {
        delete server; // its thread only starts when it opened
        std::fprintf(stderr, "Failed to initialize clipboard context: %s\n", error.c_str());
        context->queue.close();
        return context;
    }
    context->server = server;
    context->clipboard = context->reader.atoms().clipboard;
    context->ready = true;
    return context;
}

// Created by the first caller; concurrent first callers wait for it. A failure is final.
Context* context()
{
    static Context* const instance = createContext();
    return instance->ready ? instance : nullptr;
}

void queueRead(bool primary, pelvantor_text_callback callback, void* user)
{
    if (!callback) {
        return;
    }
    if (Context* c = context()) {
        c->queue.push({callback, primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : c->clipboard, user});
    }
}

void write(bool primary, const char* text)
{
    if (!text) {
        return;
    }
    Context* c = context();
    if (!c) {
        return;
    }
    const std::size_t length = std::strlen(text);
    if (length > PELVANTOR_MAX_TEXT_BYTES) {
        std::fprintf(stderr, "pelvantor: a text of %zu bytes is over the clipboard's limit; not offered\n", length);
        return;
    }
    c->server->offer(primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : c->clipboard,
                     std::make_shared<const std::string>(text, length));
}

} // namespace
} // namespace Pelvantor

extern "C" {

void get_clipboard(pelvantor_text_callback callback, void* user) { Pelvantor::queueRead(false, callback, user); }

void get_primary_selection(pelvantor_text_callback callback, void* user) { Pelvantor::queueRead(true, callback, user); }

void set_clipboard(const char* text) { Pelvantor::write(false, text); }

void set_primary_selection(const char* text) { Pelvantor::write(true, text); }

void release_str(char* text) { std::free(text); }

} // extern "C"
