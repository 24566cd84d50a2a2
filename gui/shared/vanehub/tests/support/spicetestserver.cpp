// A SPICE server for the console tests, over libspice-server, for what a BIOS-only qemu
// guest cannot show: a keyboard, a mouse and a guest agent. It logs one line per thing
// it receives on stdout and takes commands on stdin. It stops by itself after its
// lifetime, and when stdin closes (its test is gone).
//
// Commands: "agent on", "agent off", "quit"; with --cursor, "cursor set W H HX HY X Y"
// (a W x H shape whose pixel (x, y) is 0xFF000000 | x << 16 | y << 8 | 0x5A, hot spot
// HX, HY, shown at X, Y), "cursor move X Y", "cursor hide" and "cursor reset"; "grab SEL TYPES HEX" (the guest takes
// selection SEL offering the comma-separated TYPES, and answers requests with the bytes
// HEX); "release SEL" (the guest gives the selection up); "request SEL TYPE" (the guest
// asks for the client's text).
// Lines about clipboard and files carry their bytes in hex: "clipboard SEL TYPE HEX",
// "grab SEL TYPES", "request SEL TYPE", "release SEL", "file ID NAME HEX".
//
// spice_test_server PORT [--no-agent] [--cursor] [--lifetime SECONDS]

#include <glib.h>
#include <spice.h>
#include <spice/vd_agent.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The library's opaque timer and watch, defined by its user.
struct SpiceTimer
{
    SpiceTimerFunc func;
    void* opaque;
    // The GLib source id while the timer is armed, 0 otherwise.
    guint source = 0;
};

// One file descriptor the library wants watched. The GLib source changes with the event mask,
// while the channel lives as long as the watch.
struct SpiceWatch
{
    int fd;
    SpiceWatchFunc func;
    void* opaque;
    GIOChannel* channel = nullptr;
    guint source = 0;
};

namespace {

GMainLoop* loop = nullptr;
SpiceServer* server = nullptr;
bool agentAttached = false;
std::vector<uint8_t> toClient;             // agent bytes waiting for the server to read
std::vector<uint8_t> fromClient;           // agent chunk bytes not yet parsed
std::vector<uint8_t> messages;             // the client's agent messages, chunk headers removed
std::map<uint32_t, std::string> guestText; // what the guest answers per selection

// stdout is a pipe under a test and would be buffered in blocks, so each line is flushed for the
// reader to see it at once.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---- core interface over the GLib main loop ----

SpiceTimer* timerAdd(SpiceTimerFunc func, void* opaque) { return new SpiceTimer{func, opaque}; }

// The id is cleared because g_source_remove() complains about a source that is already gone, which
// makes a second cancel harmless.
void timerCancel(SpiceTimer* timer)
{
    if (timer->source)
        g_source_remove(timer->source);
    timer->source = 0;
}

// Starting an armed timer restarts it with the new delay; it never has two sources.
void timerStart(SpiceTimer* timer, uint32_t ms)
{
    timerCancel(timer);
    timer->source = g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<SpiceTimer*>(data);
            // Cleared before the callback, which may start the timer again or delete it. Clearing
            // it afterwards would lose the new id or write to freed memory, so t is not touched
            // after func.
            t->source = 0;
            t->func(t->opaque);
            return G_SOURCE_REMOVE;
        },
        timer);
}

void timerRemove(SpiceTimer* timer)
{
    timerCancel(timer);
    delete timer;
}

// GLib cannot change the condition of a source in place, so the old one is removed and a new one
// made. A mask of 0 leaves the watch paused, with its channel kept for a later update.
void watchUpdateMask(SpiceWatch* watch, int mask)
{
    if (watch->source)
        g_source_remove(watch->source);
    watch->source = 0;
    int condition = 0;
    // Errors and hang-ups are reported as readable, so that the library's next read finds out
    // about them.
    if (mask & SPICE_WATCH_EVENT_READ)
        condition |= G_IO_IN | G_IO_ERR | G_IO_HUP;
    if (mask & SPICE_WATCH_EVENT_WRITE)
        condition |= G_IO_OUT | G_IO_ERR;
    if (!condition)
        return;
    watch->source = g_io_add_watch(
        watch->channel, GIOCondition(condition),
        [](GIOChannel*, GIOCondition c, gpointer data) -> gboolean {
            auto* w = static_cast<SpiceWatch*>(data);
            int event = 0;
            if (c & (G_IO_IN | G_IO_ERR | G_IO_HUP))
                event |= SPICE_WATCH_EVENT_READ;
            if (c & G_IO_OUT)
                event |= SPICE_WATCH_EVENT_WRITE;
            // The library may change or remove its watch inside this call, so w is not used
            // afterwards. If the source was removed there, the CONTINUE below does not bring it
            // back.
            w->func(w->fd, event, w->opaque);
            return G_SOURCE_CONTINUE;
        },
        watch);
}

SpiceWatch* watchAdd(int fd, int mask, SpiceWatchFunc func, void* opaque)
{
    auto* watch = new SpiceWatch{fd, func, opaque};
    watch->channel = g_io_channel_unix_new(fd);
    watchUpdateMask(watch, mask);
    return watch;
}

void watchRemove(SpiceWatch* watch)
{
    if (watch->source)
        g_source_remove(watch->source);
    // Drops the reference taken in watchAdd(). A channel made by g_io_channel_unix_new() does not
    // close the descriptor on its own, so that stays with the library.
    g_io_channel_unref(watch->channel);
    delete watch;
}

// Logs only the initialized and disconnected events; others, such as the bare connection before
// the link is set up, are passed over.
void channelEvent(int event, SpiceChannelEventInfo* info)
{
    if (event == SPICE_CHANNEL_EVENT_INITIALIZED)
        say("channel " + std::to_string(info->type) + " connected");
    else if (event == SPICE_CHANNEL_EVENT_DISCONNECTED)
        say("channel " + std::to_string(info->type) + " disconnected");
}

// The members are given by position, so they have to stay in the order of the library's struct.
SpiceCoreInterface core = {
    {SPICE_INTERFACE_CORE, "corvanel test core", SPICE_INTERFACE_CORE_MAJOR, SPICE_INTERFACE_CORE_MINOR},
    timerAdd,
    timerStart,
    timerCancel,
    timerRemove,
    watchAdd,
    watchUpdateMask,
    watchRemove,
    channelEvent};

// ---- a QXL device that only draws the guest's cursor ----
// Its commands are read by the library's worker thread; the memory slot spans the whole
// address space, so command addresses are this process's pointers.

std::mutex cursorMutex;
// Filled by pushCursor() on the main thread and emptied by the worker, so cursorMutex guards each
// access.
std::vector<QXLCommandExt> cursorCommands;
QXLInstance qxl;

// The slot runs from 0 to the highest address with no offset, so a pointer put in a command is
// found unchanged by the library.
void qxlAttached(QXLInstance* instance)
{
    QXLDevMemSlot slot{};
    slot.virt_end = ~uintptr_t(0);
    spice_qxl_add_memslot(instance, &slot);
}

void qxlInitInfo(QXLInstance*, QXLDevInitInfo* info)
{
    // One group with one slot. The slot id and generation are taken from the top bits of an
    // address, so pointers with those bits clear select slot 0, generation 0.
    info->num_memslots_groups = 1;
    info->num_memslots = 1;
    info->memslot_gen_bits = 1;
    info->memslot_id_bits = 1;
    info->internal_groupslot_id = 0;
    info->qxl_ram_size = 0;
    info->n_surfaces = 1;
}

// There is never a drawing command, so the display stays empty.
int qxlNoCommand(QXLInstance*, QXLCommandExt*) { return 0; }

// Non-zero tells the worker that it may sleep until it is woken, instead of asking again at once.
int qxlNotifyLater(QXLInstance*) { return 1; }

// Hands out the oldest command, so a shape is set before a move queued after it. 0 means that
// nothing is waiting.
int qxlCursorCommand(QXLInstance*, QXLCommandExt* command)
{
    std::lock_guard<std::mutex> lock(cursorMutex);
    if (cursorCommands.empty())
        return 0;
    *command = cursorCommands.front();
    cursorCommands.erase(cursorCommands.begin());
    return 1;
}

// True only while the queue is empty. If a command slipped in after the last fetch, the 0 makes
// the worker fetch again rather than sleep on it.
int qxlCursorNotification(QXLInstance*)
{
    std::lock_guard<std::mutex> lock(cursorMutex);
    return cursorCommands.empty();
}

// The library calls this when it is done with a command. The id is the command's own address,
// stored by pushCursor(), and a set command also owns its shape, so both blocks are freed here and
// nowhere else.
void qxlRelease(QXLInstance*, QXLReleaseInfoExt release)
{
    auto* command = reinterpret_cast<QXLCursorCmd*>(uintptr_t(release.info->id));
    if (command->type == QXL_CURSOR_SET)
        std::free(reinterpret_cast<void*>(uintptr_t(command->u.set.shape)));
    std::free(command);
}

void qxlCompression(QXLInstance*, int) {}
void qxlUpdate(QXLInstance*, uint32_t) {}
int qxlFlush(QXLInstance*) { return 0; }
void qxlAsync(QXLInstance*, uint64_t) {}

// Starts from a zeroed struct and sets the callbacks by name, so members not listed here stay
// null.
QXLInterface qxlInterface = [] {
    QXLInterface i{};
    i.base = {SPICE_INTERFACE_QXL, "corvanel test cursor", SPICE_INTERFACE_QXL_MAJOR, SPICE_INTERFACE_QXL_MINOR};
    i.attached_worker = qxlAttached;
    i.set_compression_level = qxlCompression;
    i.get_init_info = qxlInitInfo;
    i.get_command = qxlNoCommand;
    i.req_cmd_notification = qxlNotifyLater;
    i.release_resource = qxlRelease;
    i.get_cursor_command = qxlCursorCommand;
    i.req_cursor_notification = qxlCursorNotification;
    i.notify_update = qxlUpdate;
    i.flush_resources = qxlFlush;
    i.async_complete = qxlAsync;
    return i;
}();

// Gives the command to the worker: from here on it belongs to the library until qxlRelease() gets
// it back, so the caller must not touch it again.
void pushCursor(QXLCursorCmd* command)
{
    command->release_info.id = uint64_t(uintptr_t(command));
    QXLCommandExt ext{};
    ext.cmd.data = QXLPHYSICAL(uintptr_t(command));
    ext.cmd.type = QXL_CMD_CURSOR;
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        cursorCommands.push_back(ext);
    }
    // Called after the lock is released, so the woken worker does not have to wait for the mutex.
    spice_qxl_wakeup(&qxl);
}

// Turns one stdin line into a QXL command. Each branch either fills cmd for pushCursor() at the
// end or frees it and returns; a line that fits no form is dropped without a message.
void cursorCommand(const std::string& command)
{
    unsigned w = 0, h = 0, hx = 0, hy = 0, x = 0, y = 0;
    auto* cmd = static_cast<QXLCursorCmd*>(std::calloc(1, sizeof(QXLCursorCmd)));
    // All six numbers are required and both sides must be 1 to 256, which bounds the pixel data at
    // 256 x 256 x 4 = 262144 bytes.
    if (std::sscanf(command.c_str(), "cursor set %u %u %u %u %u %u", &w, &h, &hx, &hy, &x, &y) == 6 && w && h
        && w <= 256 && h <= 256) {
        const size_t bytes = size_t(w) * h * 4;
        // One block holds the header and the pixels behind it. calloc leaves the chunk's links at
        // zero, so the data is a single chunk.
        auto* shape = static_cast<QXLCursor*>(std::calloc(1, sizeof(QXLCursor) + bytes));
        shape->header.unique = 0;
        shape->header.type = SPICE_CURSOR_TYPE_ALPHA;
        shape->header.width = uint16_t(w);
        shape->header.height = uint16_t(h);
        shape->header.hot_spot_x = uint16_t(hx);
        shape->header.hot_spot_y = uint16_t(hy);
        shape->data_size = uint32_t(bytes);
        shape->chunk.data_size = uint32_t(bytes);
        std::vector<uint32_t> pixels(size_t(w) * h);
        // The colour encodes the position, so a test can spot a swapped axis or a shifted row:
        // column 2 of row 1 becomes 0xFF02015A.
        for (unsigned row = 0; row < h; ++row)
            for (unsigned col = 0; col < w; ++col)
                pixels[row * w + col] = 0xFF000000u | col << 16 | row << 8 | 0x5Au;
        // The chunk is packed: its bytes are written, not its words.
        std::memcpy(reinterpret_cast<uint8_t*>(shape) + offsetof(QXLCursor, chunk) + offsetof(QXLDataChunk, data),
                    pixels.data(), bytes);
        cmd->type = QXL_CURSOR_SET;
        cmd->u.set.position.x = int16_t(x);
        cmd->u.set.position.y = int16_t(y);
        cmd->u.set.visible = 1;
        cmd->u.set.shape = QXLPHYSICAL(uintptr_t(shape));
    } else if (std::sscanf(command.c_str(), "cursor move %u %u", &x, &y) == 2) {
        cmd->type = QXL_CURSOR_MOVE;
        cmd->u.position.x = int16_t(x);
        cmd->u.position.y = int16_t(y);
    } else if (command == "cursor hide") {
        cmd->type = QXL_CURSOR_HIDE;
    } else if (command == "cursor reset") {
        std::free(cmd);
        // Goes straight to the library instead of through the queue, so no command is needed.
        spice_qxl_reset_cursor(&qxl);
        return;
    } else {
        std::free(cmd);
        return;
    }
    pushCursor(cmd);
}

// ---- keyboard and mouse ----

// The guest keyboard's lock lights (SPICE mask: Scroll 1, Num 2, Caps 4), toggled by
// lock-key presses as a real keyboard would, so that lock requests settle.
uint8_t leds = 0;
// Whether the last byte was the 0xE0 prefix of an extended key.
bool afterE0 = false;

// Gets the scan codes byte by byte. Only presses change the lights: Caps Lock sends 3A and then BA
// on release, so leds goes from 0 to 4 once and stays there.
void kbdPush(SpiceKbdInstance*, uint8_t frag)
{
    char text[32];
    std::snprintf(text, sizeof text, "key %02X", frag);
    say(text);
    // After E0 the same byte means another key: E0 46 is logged as two lines but does not toggle
    // Scroll Lock.
    if (!afterE0) {
        if (frag == 0x3A)
            leds ^= 4;
        else if (frag == 0x45)
            leds ^= 2;
        else if (frag == 0x46)
            leds ^= 1;
    }
    afterE0 = frag == 0xE0;
}

uint8_t kbdLeds(SpiceKbdInstance*) { return leds; }

const SpiceKbdInterface kbdInterface = {{SPICE_INTERFACE_KEYBOARD, "corvanel test keyboard",
                                         SPICE_INTERFACE_KEYBOARD_MAJOR, SPICE_INTERFACE_KEYBOARD_MINOR},
                                        kbdPush,
                                        kbdLeds};
SpiceKbdInstance kbd = {{&kbdInterface.base}, nullptr};

// Logs the relative movement, the wheel step and the button mask, in that order.
void mouseMotion(SpiceMouseInstance*, int dx, int dy, int dz, uint32_t buttons)
{
    say("mouse " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(dz) + " "
        + std::to_string(buttons));
}

void mouseButtons(SpiceMouseInstance*, uint32_t buttons) { say("buttons " + std::to_string(buttons)); }

const SpiceMouseInterface mouseInterface = {
    {SPICE_INTERFACE_MOUSE, "corvanel test mouse", SPICE_INTERFACE_MOUSE_MAJOR, SPICE_INTERFACE_MOUSE_MINOR},
    mouseMotion,
    mouseButtons};
SpiceMouseInstance mouse = {{&mouseInterface.base}, nullptr};

// ---- guest agent ----

SpiceCharDeviceInstance agent = {};

// Two lower-case digits per byte, high half first: the bytes of "hi" give 6869.
std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The reverse of hex(): takes pairs, so "6869" gives "hi" and a last single digit is ignored. The
// text must be hex digits, as std::stoi throws when it finds none.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The library splits a message over chunks of at most VD_AGENT_MAX_DATA_SIZE bytes.
void queueAgentMessage(uint32_t type, const void* payload, uint32_t size)
{
    // Header and payload are joined first and cut afterwards, so a chunk border may fall anywhere
    // in the message.
    std::vector<uint8_t> bytes(sizeof(VDAgentMessage) + size);
    VDAgentMessage message{VD_AGENT_PROTOCOL, type, 0, size};
    std::memcpy(bytes.data(), &message, sizeof message);
    if (size)
        std::memcpy(bytes.data() + sizeof message, payload, size);
    // Only the first chunk has the message header, but each has a chunk header. A payload of 3000
    // bytes makes a message of 3020, sent as chunks of 2048 and 972.
    for (size_t offset = 0; offset < bytes.size(); offset += VD_AGENT_MAX_DATA_SIZE) {
        const size_t length = std::min<size_t>(VD_AGENT_MAX_DATA_SIZE, bytes.size() - offset);
        VDIChunkHeader chunk{VDP_CLIENT_PORT, uint32_t(length)};
        const auto* c = reinterpret_cast<const uint8_t*>(&chunk);
        toClient.insert(toClient.end(), c, c + sizeof chunk);
        toClient.insert(toClient.end(), bytes.begin() + long(offset), bytes.begin() + long(offset + length));
    }
    // Tells the library that there is something to read; it then fetches the bytes through
    // agentRead().
    spice_server_char_device_wakeup(&agent);
}

void announceCapabilities(bool request)
{
    // The first word asks the other side to announce its own capabilities, the second is the bit
    // mask. The selection capability matters here, since the clipboard messages below all begin
    // with a selection.
    uint32_t caps[2] = {request ? 1u : 0u, 0};
    VD_AGENT_SET_CAPABILITY(&caps[1], VD_AGENT_CAP_MONITORS_CONFIG);
    VD_AGENT_SET_CAPABILITY(&caps[1], VD_AGENT_CAP_CLIPBOARD_BY_DEMAND);
    VD_AGENT_SET_CAPABILITY(&caps[1], VD_AGENT_CAP_CLIPBOARD_SELECTION);
    queueAgentMessage(VD_AGENT_ANNOUNCE_CAPABILITIES, caps, sizeof caps);
}

// Clipboard messages start with the selection byte and three reserved ones.
void queueClipboardMessage(uint32_t type, uint8_t selection, const std::vector<uint32_t>& words,
                           const std::string& data = {})
{
    // Selection and padding, then the 32-bit words, then raw data. An answer with one type word
    // and the text "hi" takes 4 + 4 + 2 = 10 bytes. The reserved bytes are zero because the vector
    // starts zeroed.
    std::vector<uint8_t> payload(4 + words.size() * 4 + data.size());
    payload[0] = selection;
    std::memcpy(payload.data() + 4, words.data(), words.size() * 4);
    std::memcpy(payload.data() + 4 + words.size() * 4, data.data(), data.size());
    queueAgentMessage(type, payload.data(), uint32_t(payload.size()));
}

// A file on its way from the client: made by the start message, filled by the data messages and
// erased when the declared size is reached.
struct FileTransfer
{
    std::string name;
    uint64_t size = 0;
    std::string bytes;
};
// Keyed by the id the client chose, which each of its data messages repeats.
std::map<uint32_t, FileTransfer> transfers;

void sendFileStatus(uint32_t id, uint32_t result)
{
    const uint32_t status[2] = {id, result};
    queueAgentMessage(VD_AGENT_FILE_XFER_STATUS, status, sizeof status);
}

// One value of the transfer's key file ("[vdagent-file-xfer]\nname=...\nsize=...").
std::string keyValue(const std::string& text, const std::string& key)
{
    // The key is matched with its newline and "=", so "name" is not found inside a longer key.
    // Callers put a newline in front so that the first line can match too.
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    // The 2 stands for the newline and the "=". In "\nname=a.txt\nsize=3" the value of "name" runs
    // from 6 to 11. On a last line without a newline, the rest of the text is taken.
    const auto from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// Logs one complete message and plays the guest's part by queueing the answer. A message too short
// for its branch falls through to the last one, which logs only its type.
void handleAgentMessage(const VDAgentMessage& message, const uint8_t* data)
{
    const uint32_t size = message.size;
    // Copies the word, as the data may be unaligned, and gives 0 when it would reach past the end.
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        if (offset + 4 <= size)
            std::memcpy(&value, data + offset, 4);
        return value;
    };
    if (message.type == VD_AGENT_MONITORS_CONFIG && size >= sizeof(VDAgentMonitorsConfig)) {
        const auto* config = reinterpret_cast<const VDAgentMonitorsConfig*>(data);
        std::string line = "monitors " + std::to_string(config->num_of_monitors);
        // The count comes from the client, so the loop also stops at the end of the message. With
        // 2 monitors announced in 28 bytes, 8 + 20 fits and 8 + 40 does not, so only the first is
        // listed.
        for (uint32_t i = 0;
             i < config->num_of_monitors && sizeof(VDAgentMonitorsConfig) + (i + 1) * sizeof(VDAgentMonConfig) <= size;
             ++i) {
            const VDAgentMonConfig& m = config->monitors[i];
            line += " " + std::to_string(m.width) + "x" + std::to_string(m.height) + "+" + std::to_string(m.x) + "+"
                + std::to_string(m.y);
        }
        say(line);
    } else if (message.type == VD_AGENT_ANNOUNCE_CAPABILITIES) {
        say("agent capabilities");
        // Answers only when asked, and with the request flag off, so the two sides do not keep
        // asking each other.
        if (word(0))
            announceCapabilities(false);
    } else if (message.type == VD_AGENT_CLIPBOARD_GRAB && size >= 4) {
        // The type words follow the 4 selection bytes: a 12-byte message offering types 1 and 2
        // for selection 0 logs "grab 0 1,2".
        std::string types;
        for (uint32_t offset = 4; offset + 4 <= size; offset += 4)
            types += (types.empty() ? "" : ",") + std::to_string(word(offset));
        say("grab " + std::to_string(data[0]) + " " + types);
        // A guest agent asks for text at once, as a desktop's clipboard manager would.
        queueClipboardMessage(VD_AGENT_CLIPBOARD_REQUEST, data[0], {VD_AGENT_CLIPBOARD_UTF8_TEXT});
    } else if (message.type == VD_AGENT_CLIPBOARD && size >= 8) {
        say("clipboard " + std::to_string(data[0]) + " " + std::to_string(word(4)) + " " + hex(data + 8, size - 8));
    } else if (message.type == VD_AGENT_CLIPBOARD_REQUEST && size >= 8) {
        const uint8_t selection = data[0];
        say("request " + std::to_string(selection) + " " + std::to_string(word(4)));
        // The stored bytes go out under whatever type the client asked for. Without a grab for
        // this selection, nothing is sent back.
        const auto text = guestText.find(selection);
        if (text != guestText.end())
            queueClipboardMessage(VD_AGENT_CLIPBOARD, selection, {word(4)}, text->second);
    } else if (message.type == VD_AGENT_CLIPBOARD_RELEASE && size >= 4) {
        say("release " + std::to_string(data[0]));
    } else if (message.type == VD_AGENT_FILE_XFER_START && size >= 4) {
        const std::string keys(reinterpret_cast<const char*>(data) + 4, size - 4);
        FileTransfer& transfer = transfers[word(0)];
        transfer.name = keyValue("\n" + keys, "name");
        transfer.size = std::strtoull(keyValue("\n" + keys, "size").c_str(), nullptr, 10);
        say("file start " + std::to_string(word(0)) + " " + transfer.name);
        // The client holds its data back until it gets this status.
        sendFileStatus(word(0), VD_AGENT_FILE_XFER_STATUS_CAN_SEND_DATA);
    } else if (message.type == VD_AGENT_FILE_XFER_DATA && size >= sizeof(VDAgentFileXferDataMessage)) {
        const auto* chunk = reinterpret_cast<const VDAgentFileXferDataMessage*>(data);
        // Data for an id that was never started or is already complete is ignored.
        const auto found = transfers.find(chunk->id);
        if (found == transfers.end())
            return;
        FileTransfer& transfer = found->second;
        // The chunk's own size is limited to what the message really holds.
        transfer.bytes.append(reinterpret_cast<const char*>(chunk->data),
                              std::min<size_t>(chunk->size, size - sizeof(VDAgentFileXferDataMessage)));
        // Checked only when data arrives, so a file declared with size 0 is reported on its first
        // data message, even an empty one.
        if (transfer.bytes.size() >= transfer.size) {
            say("file " + std::to_string(chunk->id) + " " + transfer.name + " "
                + hex(reinterpret_cast<const uint8_t*>(transfer.bytes.data()), transfer.bytes.size()));
            sendFileStatus(chunk->id, VD_AGENT_FILE_XFER_STATUS_SUCCESS);
            // Has to come last, because transfer refers to the erased entry.
            transfers.erase(found);
        }
    } else {
        say("agent message " + std::to_string(message.type));
    }
}

// Undoes the framing in two steps, since a write may end inside a chunk and a message may span
// several chunks. Whole chunks move from fromClient to messages without their headers, then whole
// messages go to handleAgentMessage(). Whatever is incomplete stays for the next call, so len is
// always reported as consumed.
int agentWrite(SpiceCharDeviceInstance*, const uint8_t* buf, int len)
{
    fromClient.insert(fromClient.end(), buf, buf + len);
    while (fromClient.size() >= sizeof(VDIChunkHeader)) {
        VDIChunkHeader chunk;
        std::memcpy(&chunk, fromClient.data(), sizeof chunk);
        // The header alone has arrived; the chunk's bytes follow in a later write.
        if (fromClient.size() < sizeof chunk + chunk.size)
            break;
        messages.insert(messages.end(), fromClient.begin() + sizeof chunk,
                        fromClient.begin() + long(sizeof chunk + chunk.size));
        fromClient.erase(fromClient.begin(), fromClient.begin() + long(sizeof chunk + chunk.size));
    }
    while (messages.size() >= sizeof(VDAgentMessage)) {
        VDAgentMessage message;
        std::memcpy(&message, messages.data(), sizeof message);
        if (messages.size() < sizeof message + message.size)
            break;
        handleAgentMessage(message, messages.data() + sizeof message);
        // Removed only after handling, as the handler reads straight from this buffer.
        messages.erase(messages.begin(), messages.begin() + long(sizeof message + message.size));
    }
    return len;
}

// Gives at most len bytes and keeps the rest for the next read; 0 means that nothing is waiting.
int agentRead(SpiceCharDeviceInstance*, uint8_t* buf, int len)
{
    const int n = std::min<int>(len, int(toClient.size()));
    std::memcpy(buf, toClient.data(), size_t(n));
    toClient.erase(toClient.begin(), toClient.begin() + n);
    return n;
}

void agentState(SpiceCharDeviceInstance*, int connected) { say(std::string("agent state ") + (connected ? "1" : "0")); }

const SpiceCharDeviceInterface agentInterface = {{SPICE_INTERFACE_CHAR_DEVICE, "corvanel test agent",
                                                  SPICE_INTERFACE_CHAR_DEVICE_MAJOR, SPICE_INTERFACE_CHAR_DEVICE_MINOR},
                                                 agentState,
                                                 agentWrite,
                                                 agentRead,
                                                 nullptr,
                                                 spice_char_device_flags(0)};

// Plugs the guest agent in or out while the server runs. A request for the state it already has
// does nothing and logs nothing.
void setAgent(bool on)
{
    if (on == agentAttached)
        return;
    agentAttached = on;
    if (on) {
        // Emptied before the interface is added. Half a message left from the last session would
        // otherwise be taken as the start of the new one and spoil the framing.
        toClient.clear();
        fromClient.clear();
        messages.clear();
        transfers.clear();
        spice_server_add_interface(server, &agent.base);
    } else {
        spice_server_remove_interface(&agent.base);
    }
    say(std::string("agent ") + (on ? "on" : "off"));
}

// Handles "grab", "release" and "request". readCommand() lets only these through, so what is
// neither a release nor a request is treated as a grab.
void guestClipboardCommand(const std::string& command)
{
    char verb[16] = {};
    unsigned selection = 0;
    char types[64] = {};
    char text[4096] = {};
    // The field widths leave room for the final zero. They also set the limits: 4095 hex digits
    // make at most 2047 bytes of guest text.
    const int fields = std::sscanf(command.c_str(), "%15s %u %63s %4095s", verb, &selection, types, text);
    if (std::strcmp(verb, "release") == 0 && fields >= 2) {
        queueClipboardMessage(VD_AGENT_CLIPBOARD_RELEASE, uint8_t(selection), {});
        return;
    }
    if (std::strcmp(verb, "request") == 0 && fields >= 3) {
        queueClipboardMessage(VD_AGENT_CLIPBOARD_REQUEST, uint8_t(selection), {uint32_t(std::atoi(types))});
        return;
    }
    if (fields < 3)
        return;
    // strtok cuts types up in place: "1,2" becomes the offered words 1 and 2.
    std::vector<uint32_t> offered;
    for (char* type = std::strtok(types, ","); type; type = std::strtok(nullptr, ","))
        offered.push_back(uint32_t(std::atoi(type)));
    // Stored before the grab is queued, so the answer is ready when the client asks. "grab 0 1
    // 6869" stores "hi" for selection 0; without the last field the text is empty.
    guestText[uint8_t(selection)] = unhex(fields == 4 ? text : "");
    queueClipboardMessage(VD_AGENT_CLIPBOARD_GRAB, uint8_t(selection), offered);
}

gboolean readCommand(GIOChannel* channel, GIOCondition, gpointer)
{
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    // End of input means that the test is gone, so the main loop ends and main() shuts the server
    // down.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    // g_strstrip() works in place and returns the same pointer, so the text is copied before
    // g_free(). If no line was read, the command is empty and matches nothing below.
    const std::string command = line ? g_strstrip(line) : "";
    g_free(line);
    if (command == "agent on")
        setAgent(true);
    else if (command == "agent off")
        setAgent(false);
    else if (command == "quit")
        g_main_loop_quit(loop);
    else if (command.rfind("cursor ", 0) == 0)
        cursorCommand(command);
    else if (command.rfind("grab ", 0) == 0 || command.rfind("release ", 0) == 0 || command.rfind("request ", 0) == 0)
        guestClipboardCommand(command);
    return G_SOURCE_CONTINUE;
}

} // namespace

// Sets up the server, adds its devices and runs the main loop until "quit", the end of stdin or
// the lifetime stops it. Returns 2 for a missing port and 1 when the server cannot start.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [--no-agent] [--cursor] [--lifetime SECONDS]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    bool withAgent = true;
    bool withCursor = false;
    int lifetime = 120;
    // Unknown options are skipped, as is a --lifetime without a value. When an option is repeated,
    // the last value counts.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-agent") == 0)
            withAgent = false;
        else if (std::strcmp(argv[i], "--cursor") == 0)
            withCursor = true;
        else if (std::strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc)
            lifetime = std::atoi(argv[++i]);
    }
    // Created before the server, whose timers and watches run on this loop.
    loop = g_main_loop_new(nullptr, FALSE);
    server = spice_server_new();
    spice_server_set_port(server, port);
    spice_server_set_addr(server, "127.0.0.1", 0);
    spice_server_set_noauth(server);
    if (spice_server_init(server, &core) != 0) {
        std::fprintf(stderr, "cannot start the SPICE server on port %d\n", port);
        return 1;
    }
    // The subtype "vdagent" is what makes the library treat this character device as the guest
    // agent.
    agent.base.sif = &agentInterface.base;
    agent.subtype = "vdagent";
    spice_server_add_interface(server, &kbd.base);
    spice_server_add_interface(server, &mouse.base);
    // The interface is attached only on request; without it the server has no display or cursor
    // channel.
    if (withCursor) {
        qxl.base.sif = &qxlInterface.base;
        qxl.id = 0;
        spice_server_add_interface(server, &qxl.base);
    }
    spice_server_vm_start(server);
    if (withAgent)
        setAgent(true);
    // Descriptor 0 is stdin. Hang-up is watched as well, so a closed pipe wakes readCommand() even
    // with no data left.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readCommand, nullptr);
    g_timeout_add_seconds(
        guint(lifetime),
        [](gpointer) -> gboolean {
            g_main_loop_quit(loop);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // Printed once the port is open and stdin is watched: the parent waits for this line before it
    // connects or sends commands.
    say("listening " + std::to_string(port));
    g_main_loop_run(loop);
    spice_server_destroy(server);
    return 0;
}
