// The Qt types on Ice streams (rimefold/qticestreams.h) as a peer's bytes reach them: the
// first byte picks the type, the rest is one encapsulation holding a value of it, read
// the way a generated proxy reads a pushed or returned value. A value that decodes must
// encode again and decode to the same value.

#include "fuzz/qticestreams/QtStreamFuzz.h"
#include "fuzz/support/fuzzice.h"
#include "fuzz/support/fuzzsupport.h"

#include <Ice/Ice.h>

#include <QSet>

#include <functional>
#include <vector>

using namespace QtStreamFuzz;

namespace {

using Fuzz::communicator;

// The three steps after startEncapsulation depend on their order: write only queues some class
// instances, writePendingValues puts those out, and endEncapsulation then patches in the final
// size. The bytes are copied into the result, so it outlives the stream. With the defaults, as
// roundTrip calls it, the output is encoding 1.1 whatever encoding the input had.
template<class T>
QByteArray encode(const T& value, Ice::EncodingVersion encoding = Ice::Encoding_1_1,
                  Ice::FormatType format = Ice::FormatType::DefaultFormat)
{
    Ice::OutputStream out(communicator(), encoding);
    out.startEncapsulation(encoding, format);
    out.write(value);
    out.writePendingValues();
    out.endEncapsulation();
    return QByteArray(reinterpret_cast<const char*>(out.b.begin()), static_cast<int>(out.b.size()));
}

// Mirrors encode step by step. Class instances may reach value only in readPendingValues, so value
// is complete only once true is returned; after false it may be partly filled, and callers still
// have to pass it to a Graph.
template<class T>
bool decode(const uint8_t* data, size_t size, T& value)
{
    try {
        Ice::InputStream in(communicator(), std::make_pair(data, data + size));
        in.startEncapsulation();
        in.read(value);
        in.readPendingValues();
        in.endEncapsulation();
        return true;
    } catch (const std::exception&) {
        // Refused: what a hostile peer should get. Ice 3.7 itself raises std::length_error
        // for some malformed slices; the generated decoders catch every std::exception.
        return false;
    }
}

// --- Equality of the decoded values. Class graphs are compared to a bounded depth:
// instances may share and cycle.

bool same(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.label == b.label; }

bool same(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b, int depth = 0)
{
    // Past the depth limit only null against non-null is compared. Depths 0 to 64 compare values,
    // so two chains that first differ at their 66th node count as the same, and a cycle such as 1
    // -> 2 -> 1 ends instead of recursing forever.
    if (!a || !b || depth > 64) {
        return !a == !b;
    }
    return a->value == b->value && same(a->next, b->next, depth + 1);
}

template<class C>
bool sameNodes(const C& a, const C& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Only ia is tested against its end: the equal sizes checked above keep ib in range.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (!same(*ia, *ib)) {
            return false;
        }
    }
    return true;
}

template<class M>
bool sameNodeMaps(const M& a, const M& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto it = a.begin(); it != a.end(); ++it) {
        // contains is needed as well as value: for a missing key value returns a null pointer,
        // which would match a null stored in a. With equal sizes and unique keys, finding each key
        // of a in b also proves that b has no extra key.
        if (!b.contains(it.key()) || !same(it.value(), b.value(it.key()))) {
            return false;
        }
    }
    return true;
}

bool same(const std::shared_ptr<Record>& a, const std::shared_ptr<Record>& b, int depth = 0)
{
    if (!a || !b || depth > 16) {
        return !a == !b;
    }
    // Tells a DerivedRecord from a plain Record before their common fields are compared.
    if (a->ice_id() != b->ice_id()) {
        return false;
    }
    bool points = a->points.size() == b->points.size();
    // When the sizes differ, points is already false and the loop never indexes b; it also stops
    // at the first differing point.
    for (int i = 0; points && i < a->points.size(); ++i) {
        points = same(a->points[i], b->points[i]);
    }
    // The node containers go through sameNodes and sameNodeMaps because == on them would compare
    // the shared pointers by address, and two decodes never yield the same instances.
    const bool base = a->name == b->name && a->data == b->data && a->id == b->id && a->tags == b->tags
        && a->ids == b->ids && a->labels == b->labels && a->texts == b->texts && a->colours == b->colours
        && a->links == b->links && a->table == b->table && points && sameNodes(a->nodes, b->nodes)
        && sameNodes(a->nodeVector, b->nodeVector) && sameNodeMaps(a->nodeMap, b->nodeMap)
        && sameNodeMaps(a->nodeHash, b->nodeHash) && a->baseId == b->baseId && a->note == b->note && a->blob == b->blob
        && a->numbers == b->numbers;
    if (!base) {
        return false;
    }
    const auto da = std::dynamic_pointer_cast<DerivedRecord>(a);
    const auto db = std::dynamic_pointer_cast<DerivedRecord>(b);
    if (!da || !db) {
        return !da == !db;
    }
    return da->longs == db->longs && da->counts == db->counts && same(da->parent, db->parent, depth + 1);
}

// Fallback for types whose == compares contents. For the types with an overload of their own, the
// non-template function wins overload resolution.
template<class T>
bool same(const T& a, const T& b)
{
    return a == b;
}

bool same(const PointVector& a, const PointVector& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (int i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Without these four overloads the fallback template would take the node containers and compare
// addresses.
bool same(const NodeList& a, const NodeList& b) { return sameNodes(a, b); }
bool same(const NodeVector& a, const NodeVector& b) { return sameNodes(a, b); }
bool same(const NodeMap& a, const NodeMap& b) { return sameNodeMaps(a, b); }
bool same(const NodeHash& a, const NodeHash& b) { return sameNodeMaps(a, b); }

// --- The instances a stream can tie into cycles would outlive the run: the C++ mapping
// counts references. Break every link of what was decoded.

struct Graph
{
    // The sets mark what has been visited; the vectors own it. Holding a reference to each
    // instance keeps the raw pointers in the sets valid, and lets the destructor cut a long chain
    // link by link without one node's destruction recursing into the next.
    QSet<Node*> nodes;
    QSet<Record*> records;
    std::vector<std::shared_ptr<Node>> keepNodes;
    std::vector<std::shared_ptr<Record>> keepRecords;

    void add(const std::shared_ptr<Node>& n)
    {
        // Stops at a node already seen, since everything after it was collected then. For 1 -> 2
        // -> 1 it takes two nodes and ends.
        for (auto p = n; p && !nodes.contains(p.get()); p = p->next) {
            nodes.insert(p.get());
            keepNodes.push_back(p);
        }
    }
    // Serves lists and maps alike, because range-for over a QMap or QHash yields the mapped
    // values.
    template<class C>
    void addAll(const C& c)
    {
        for (const auto& n : c) {
            add(n);
        }
    }
    void add(const std::shared_ptr<Record>& r)
    {
        // Follows the parent chain, which only a DerivedRecord has; a plain Record makes p null
        // and ends the walk.
        for (auto p = r; p && !records.contains(p.get());) {
            records.insert(p.get());
            keepRecords.push_back(p);
            addAll(p->nodes);
            addAll(p->nodeVector);
            addAll(p->nodeMap);
            addAll(p->nodeHash);
            const auto d = std::dynamic_pointer_cast<DerivedRecord>(p);
            p = d ? d->parent : nullptr;
        }
    }
    // Chosen for types that hold no class instances: there is nothing to unlink.
    template<class T>
    void add(const T&)
    {}
    void add(const NodeList& c) { addAll(c); }
    void add(const NodeVector& c) { addAll(c); }
    void add(const NodeMap& c) { addAll(c); }
    void add(const NodeHash& c) { addAll(c); }

    // Empties the collected instances themselves, so a value passed to add must not be compared or
    // encoded after its Graph is gone.
    ~Graph()
    {
        for (const auto& n : keepNodes) {
            n->next = nullptr;
        }
        for (const auto& r : keepRecords) {
            if (const auto d = std::dynamic_pointer_cast<DerivedRecord>(r)) {
                d->parent = nullptr;
            }
            r->nodes.clear();
            r->nodeVector.clear();
            r->nodeMap.clear();
            r->nodeHash.clear();
        }
    }
};

template<class T>
void roundTrip(const uint8_t* data, size_t size)
{
    // Declared before its Graph, so it is destroyed after it. Both graphs live until the function
    // returns, which keeps the links intact for the comparison.
    T first{};
    Graph firstGraph;
    const bool ok = decode(data, size, first);
    // Comes before the test of ok because a decode that threw may already have linked instances
    // into first.
    firstGraph.add(first);
    if (!ok) {
        return;
    }
    // Runs outside any try block, so an exception while encoding a decoded value leaves roundTrip
    // instead of counting as a refusal.
    const QByteArray bytes = encode(first);
    T second{};
    Graph secondGraph;
    const bool again = decode(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), second);
    secondGraph.add(second);
    if (!again) {
        Fuzz::fail("a decoded value does not decode once encoded again");
    }
    if (!same(first, second)) {
        Fuzz::fail("a decoded value changes when encoded and decoded again");
    }
}

using Reader = void (*)(const uint8_t*, size_t);

// The position is the selector byte that seeds() writes, for example 3 for QUuid and 18 for
// NodeHash. Inserting or reordering entries shifts the meaning of existing inputs and of the
// numbers in seeds().
const Reader readers[] = {
    roundTrip<std::shared_ptr<Record>>,
    roundTrip<QString>,
    roundTrip<QByteArray>,
    roundTrip<QUuid>,
    roundTrip<Rimefold::StringList>,
    roundTrip<Rimefold::UuidList>,
    roundTrip<IntVector>,
    roundTrip<LongList>,
    roundTrip<ColourList>,
    roundTrip<IntTextMap>,
    roundTrip<TextIntHash>,
    roundTrip<TextMap>,
    roundTrip<UuidMap>,
    roundTrip<TextTable>,
    roundTrip<PointVector>,
    roundTrip<NodeList>,
    roundTrip<NodeVector>,
    roundTrip<NodeMap>,
    roundTrip<NodeHash>,
};
constexpr size_t readerCount = sizeof readers / sizeof readers[0];

// --- Seeds: values as the binding writes them, in both encodings and formats.

std::shared_ptr<Record> sampleRecord(bool derived)
{
    // n1 links to n2, and both appear again in several containers below, n1 twice in one list, so
    // the seeds contain shared instances.
    auto n2 = std::make_shared<Node>(2, nullptr);
    auto n1 = std::make_shared<Node>(1, n2);
    std::shared_ptr<Record> r;
    if (derived) {
        auto d = std::make_shared<DerivedRecord>();
        d->longs = {1LL << 40, -1};
        d->counts = {{QStringLiteral("x"), 1}, {QStringLiteral("yé"), 2}};
        d->parent = std::make_shared<Record>();
        d->parent->name = QStringLiteral("parent");
        r = d;
    } else {
        r = std::make_shared<Record>();
    }
    r->name = QString::fromUtf8("machine ✓");
    // The explicit length is required: the data starts with a zero byte, where a C string would
    // end.
    r->data = QByteArray("\x00\x01\xff", 3);
    r->id = QUuid::fromString(QStringLiteral("{12345678-9abc-def0-1234-56789abcdef0}"));
    r->tags = {QStringLiteral("a"), QString()};
    r->ids = {r->id, QUuid()};
    r->labels = {{1, QStringLiteral("one")}, {-5, QStringLiteral("minus")}};
    r->texts = {{QStringLiteral("k"), QStringLiteral("v")}};
    r->colours = {Colour::Red, Colour::Blue};
    r->links = {{r->id, QUuid()}};
    r->table = {{QStringLiteral("r1c1"), QStringLiteral("r1c2")}, {}};
    r->points = {Point{1, 2, QStringLiteral("p")}};
    r->nodes = {n1, n2, n1};
    r->nodeVector = {n2};
    r->nodeMap = {{7, n1}};
    r->nodeHash = {{QStringLiteral("h"), n2}};
    r->baseId = r->id;
    r->note = QStringLiteral("note");
    r->blob = QByteArray("blob");
    // Must be set, as seeds() calls value() on it.
    r->numbers = IntVector{1, 2, 3};
    return r;
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    const auto add = [&](uint8_t selector, const QByteArray& bytes) {
        out.append(QByteArray(1, char(selector)) + bytes);
    };
    // Each record is written in encoding 1.1 with the default format, in 1.1 with the sliced
    // format, and in 1.0.
    for (bool derived : {false, true}) {
        const auto r = sampleRecord(derived);
        add(0, encode(r));
        add(0, encode(r, Ice::Encoding_1_1, Ice::FormatType::SlicedFormat));
        add(0, encode(r, Ice::Encoding_1_0));
        // Unlinks r at the end of each iteration, after its last use.
        Graph cleanup;
        cleanup.add(r);
    }
    const auto sample = sampleRecord(false);
    add(1, encode(sample->name));
    add(2, encode(sample->data));
    add(3, encode(sample->id));
    add(4, encode(sample->tags));
    add(5, encode(sample->ids));
    add(6, encode(sample->numbers.value()));
    add(7, encode(LongList{1, 2}));
    add(8, encode(sample->colours));
    add(9, encode(sample->labels));
    add(10, encode(TextIntHash{{QStringLiteral("a"), 1}}));
    add(11, encode(sample->texts));
    add(12, encode(sample->links));
    add(13, encode(sample->table));
    add(14, encode(sample->points));
    add(15, encode(sample->nodes));
    add(16, encode(sample->nodeVector));
    add(17, encode(sample->nodeMap));
    add(18, encode(sample->nodeHash));
    Graph cleanup;
    cleanup.add(sample);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The modulo maps every byte to a reader: with 19 entries, 20 picks index 1, QString. A
    // one-byte input passes an empty payload, which decode refuses.
    readers[data[0] % readerCount](data + 1, size - 1);
    return 0;
}
