// The clipboard helper's selection read (pelvantor/src/lib/x11clipboard.cpp), plain and
// INCR, against a fake X server (testsupport/fakexserver.h) whose events and property
// replies come from the input: what a hostile or broken X server, or a selection owner
// through it, can send. A read that succeeds returns no more than the largest text.

#include "fuzz/support/fuzzsupport.h"
#include "pelvantor/src/lib/pelvantor.h"
#include "pelvantor/src/lib/x11clipboard.h"
#include "testsupport/fakexserver.h"

#include <csignal>

namespace {

QList<QByteArray> seeds()
{
    using FakeX::InputWriter;
    const std::vector<InputWriter> inputs{
        InputWriter(false).selectionNotify(0).reply(0, 0, "text from another client"),
        InputWriter(true).selectionNotify(1), // no owner
        // INCR: the announcement, two chunks and the empty end
        InputWriter(false)
            .selectionNotify(0)
            .reply(1, 1, std::string("\x00\x00\x01\x00", 4))
            .propertyNotify()
            .reply(0, 0, std::string(4000, 'a'))
            .propertyNotify()
            .reply(0, 0, "tail")
            .propertyNotify()
            .reply(0, 0, ""),
        InputWriter(true).selectionNotify(0).reply(0, 2, "latin1"), // another type
    };
    QList<QByteArray> out;
    for (const InputWriter& w : inputs) {
        out.append(QByteArray(reinterpret_cast<const char*>(w.bytes().data()), int(w.bytes().size())));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A client writing to a server that closed gets an error instead of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    Fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeX::Input input = FakeX::decodeInput(data, size);
    FakeX::Server server(std::move(input.script));
    std::string text;
    bool ok = false;
    {
        Pelvantor::SelectionReader reader;
        std::string error;
        if (reader.open(&error)) {
            ok = reader.read(input.selection, std::chrono::milliseconds(1000), &text);
        }
    } // disconnects: the server's thread ends
    if (ok && text.size() > PELVANTOR_MAX_TEXT_BYTES) {
        Fuzz::fail("a read returned more than the largest text");
    }
    return 0;
}
