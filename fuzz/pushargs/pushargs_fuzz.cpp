// Pushed signal arguments as a hostile master or node sends them to the client: every
// generated Qt signal proxy's forward(), which checks the payload against the proxy's
// "_forward_" method, and the queued call of that method, which decodes each Slice value
// and emits the signal. The input picks the proxy (by index or class name) and the method
// (or names a signature of its own); the rest is the payload.

#include "fuzz/pushargs/pushseeds.h"
#include "fuzz/support/fuzzice.h"
#include "fuzz/support/fuzzsupport.h"

#include <QCoreApplication>
#include <QMetaMethod>

using namespace PushFuzz;

namespace {

struct Target
{
    std::shared_ptr<QRimeObjectProxy> proxy;
    std::vector<QByteArray> signatures; // the forward methods' signatures, "_forward_" off
};

std::vector<Target>& targets()
{
    static std::vector<Target> all = [] {
        Fuzz::ensureApplication();
        const auto adapter = Fuzz::communicator()->createObjectAdapter("");
        std::vector<Target> made;
        for (const ProxyRow& row : proxyTable()) {
            Target t;
            t.proxy = row.make(adapter);
            const QMetaObject* meta = t.proxy->metaObject();
            for (int i = 0; i < meta->methodCount(); ++i) {
                const QByteArray signature = meta->method(i).methodSignature();
                if (signature.startsWith("_forward_")) {
                    t.signatures.push_back(signature.mid(9));
                }
            }
            if (!t.signatures.empty()) {
                made.push_back(std::move(t));
            }
        }
        // The table is read from the generated headers: an empty one means their form changed.
        if (made.empty()) {
            Fuzz::fail("no signal proxy in the table (fuzz/pushargs/proxytable.py)");
        }
        return made;
    }();
    return all;
}

// Input: proxy index, method index, a flag (bit 1: the proxy's class name follows as a
// blob and picks it, as in the pushes recorded from the live stand-in; bit 0: a signature
// of the input's own follows as a blob), then the payload.
QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    const auto& all = targets();
    for (size_t p = 0; p < all.size(); ++p) {
        const ProxyRow* row = nullptr;
        for (const ProxyRow& r : proxyTable()) {
            if (all[p].proxy->metaObject()->className() == QByteArray(r.name)) {
                row = &r;
            }
        }
        for (size_t m = 0; row && m < all[p].signatures.size(); ++m) {
            const QByteArray& signature = all[p].signatures[m];
            const QByteArray name = signature.left(signature.indexOf('('));
            for (const SignalSeed& seed : row->signalSeeds) {
                if (name != seed.signal) {
                    continue;
                }
                const QByteArray payload = seed.make(seed.signal, Fuzz::communicator());
                if (!payload.isEmpty()) {
                    out.append(Fuzz::Writer().byte(uint8_t(p)).byte(uint8_t(m)).byte(0).raw(payload).bytes());
                }
            }
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    targets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& all = targets();
    Fuzz::Reader in(data, size);
    Target* target = &all[in.byte() % all.size()];
    const uint8_t method = in.byte();
    const uint8_t flags = in.byte();
    if (flags & 2) {
        const std::string name = in.blob();
        for (Target& t : all) {
            if (name == t.proxy->metaObject()->className()) {
                target = &t;
            }
        }
    }
    std::string signature = target->signatures[method % target->signatures.size()].toStdString();
    if (flags & 1) {
        signature = in.blob();
    }
    const std::string rest = in.rest();
    target->proxy->forward("fuzz", signature, QByteArray(rest.data(), int(rest.size())), Ice::Current());
    // The queued "_forward_" call decodes the Slice values and emits.
    QCoreApplication::sendPostedEvents(target->proxy.get(), QEvent::MetaCall);
    return 0;
}
