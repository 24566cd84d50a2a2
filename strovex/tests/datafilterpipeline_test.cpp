// Data filter pipeline: round trips, the wire format, refusal of corrupt or oversized
// compressed chunks, cancel/reset, file runs and asynchronous jobs.
#include "strovex/transfer/datafilterpipeline.h"
#include "strovex/transfer/chunkcodec.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace Strovex;

namespace {

// The kind for which createDataTransferFilterPipeline() builds a CompressDataFilter, as a test
// below checks.
const auto Compression = static_cast<TransferDataFilterType>(1);

// The seed is fixed, so a failing case fails again with the same bytes. Such data does not shrink,
// which drives the codec to its stored blocks.
QByteArray randomBytes(int n, quint32 seed = 7)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < n; ++i) {
        b[i] = static_cast<char>(gen.generate() & 0xff);
    }
    return b;
}

// Overwrites the four-byte big-endian length in front of the zlib stream and leaves the stream
// alone: 10 becomes 00 00 00 0a. `compressed` must hold at least four bytes. Writing detaches the
// copy, so the shared constants below keep their own header.
QByteArray withDeclaredLength(QByteArray compressed, quint32 length)
{
    qToBigEndian<quint32>(length, compressed.data());
    return compressed;
}

} // namespace

TEST(DataFilterPipeline, EmptyPipelinePassesEverythingThrough)
{
    DataFilterPipeline p;
    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    EXPECT_TRUE(p.isEmpty());
    EXPECT_TRUE(p.reversible());
    EXPECT_TRUE(p.isInMemoryCompatible());
    EXPECT_TRUE(p.isOnDiskCompatible());
    EXPECT_FALSE(p.hasStarted());
    EXPECT_EQ(p.filterSync(QByteArray("abc")), QByteArray("abc"));
    // Filtering signals dataReady and unfiltering does not, so the count stays at 1 after the next
    // call and reaches 2 with the file run.
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(p.unfilterSync(QByteArray("abc")), QByteArray("abc"));
    EXPECT_EQ(ready.count(), 1);

    QTemporaryDir dir;
    const QString input = dir.filePath("in");
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // With no filter to write a new file, the input's own path comes back, and the input must
    // survive the run.
    EXPECT_EQ(p.filterSync(PipelineFile{input}).path, input);
    EXPECT_TRUE(QFile::exists(input));
    EXPECT_EQ(ready.count(), 2);
}

TEST(DataFilterPipeline, BuildsOneCompressionFilterPerListEntry)
{
    EXPECT_TRUE(createDataTransferFilterPipeline({}).isEmpty());
    EXPECT_EQ(createDataTransferFilterPipeline({Compression}).filterCount(), 1);
    auto two = createDataTransferFilterPipeline({Compression, Compression});
    ASSERT_EQ(two.filterCount(), 2);
    EXPECT_TRUE(dynamic_cast<const CompressDataFilter*>(two.filterAt(0)));
    EXPECT_TRUE(dynamic_cast<const CompressDataFilter*>(two.filterAt(1)));
    EXPECT_TRUE(two.reversible());
    EXPECT_TRUE(two.isInMemoryCompatible());
    EXPECT_FALSE(two.isOnDiskCompatible());
    // Unknown kinds are skipped.
    EXPECT_TRUE(createDataTransferFilterPipeline({static_cast<TransferDataFilterType>(9)}).isEmpty());
}

struct RoundTripCase
{
    const char* name;
    QByteArray data;
    // Number of compression filters stacked in the pipeline, each wrapping the output of the one
    // before.
    int layers;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class CompressionRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{};

TEST_P(CompressionRoundTrip, UnfilterRestoresFilter)
{
    const auto& c = GetParam();
    QVector<TransferDataFilterType> types(c.layers, Compression);
    auto sender = createDataTransferFilterPipeline(types);
    auto receiver = createDataTransferFilterPipeline(types);
    // The filter gets a copy, as c.data is needed for the comparison.
    QByteArray wire = sender.filterSync(QByteArray(c.data));
    // The bound is applied twice because a second layer may receive as much as the first layer's
    // bound. For a single layer the check is merely looser.
    EXPECT_LE(wire.size(), CompressDataFilter::filteredBound(CompressDataFilter::filteredBound(maxTransferChunkSize)));
    EXPECT_EQ(receiver.unfilterSync(std::move(wire)), c.data);
}

// In the last case the first layer's output is slightly larger than maxTransferChunkSize, because
// random data gains headers. The second layer must accept that length, although a single layer
// refuses maxTransferChunkSize + 1.
INSTANTIATE_TEST_SUITE_P(
    Chunks, CompressionRoundTrip,
    ::testing::Values(RoundTripCase{"empty", QByteArray(), 1}, RoundTripCase{"empty_twice", QByteArray(), 2},
                      RoundTripCase{"text", QByteArray("hello, hello, hello"), 1},
                      RoundTripCase{"zeros_full_chunk", QByteArray(maxTransferChunkSize, '\0'), 1},
                      RoundTripCase{"random_full_chunk", randomBytes(maxTransferChunkSize), 1},
                      RoundTripCase{"random_full_chunk_twice", randomBytes(maxTransferChunkSize), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompressDataFilter, WritesQtsCompressedFormat)
{
    const QByteArray data = randomBytes(5000) + QByteArray(5000, 'a');
    CompressDataFilter f;
    const QByteArray wire = f.filter(QByteArray(data));
    // The prefix holds the length before compression, 5000 random bytes plus 5000 letters.
    EXPECT_EQ(qFromBigEndian<quint32>(wire.constData()), 10000u);
    EXPECT_EQ(qUncompress(wire), data);
    EXPECT_EQ(f.unfilter(qCompress(data)), data);
}

// The chunk format of the compression filter: a stream that any zlib reader restores,
// page by page made of runs, stored blocks or deflated data.
namespace {

// Repetitive but never one plain run: each piece starts with its own offset, so the first begins
// "0 the quick" and the second "47 the quick". The loop may overshoot, and left() cuts the text to
// exactly n bytes.
QByteArray text(int n)
{
    QByteArray t;
    while (t.size() < n) {
        t += QByteArray::number(t.size()) + " the quick brown fox jumps over the lazy dog; ";
    }
    return t.left(n);
}

// Builds 96 pages of 4096 bytes, 393216 in all, in four alternating kinds. Each kind must add
// exactly 4096 bytes, or the later changes of kind no longer fall on page edges.
QByteArray mixedPages()
{
    QByteArray m;
    for (int i = 0; i < 96; ++i) {
        switch (i % 4) {
        case 0:
            // The value wraps in a char: page 0 is all 0x00 and page 24 is all 0xa8 (168).
            // Deflate's fixed code spends 8 bits on literals up to 143 and 9 bits on higher ones,
            // so both lengths occur.
            m += QByteArray(4096, static_cast<char>(i * 7));
            break; // runs of low and high bytes
        case 1:
            m += randomBytes(4096, static_cast<quint32>(i));
            break;
        case 2:
            m += text(4096);
            break;
        default:
            // 1000 random bytes and a run of 3096 fill one page, so this page is neither uniform
            // nor wholly random.
            m += randomBytes(1000, static_cast<quint32>(i)) + QByteArray(3096, '\xff');
            break;
        }
    }
    return m;
}

} // namespace

TEST(ChunkCodec, AnyZlibReaderRestoresEveryKindOfChunk)
{
    // The run lengths sit around 258, deflate's longest match. A run needs one literal before
    // matches can repeat it: 259 is 1 + 258, while 261 leaves 2 bytes over, too few for a match,
    // which needs 3. 4097 is one byte more than a page.
    const struct
    {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"one byte", QByteArray("x")},
        {"run of 257", QByteArray(257, '\x90')},
        {"run of 258", QByteArray(258, '\x90')},
        {"run of 259", QByteArray(259, '\x90')},
        {"run of 261", QByteArray(261, 'a')},
        {"run of 516", QByteArray(516, 'a')},
        {"run of 4097", QByteArray(4097, '\0')},
        {"page then random", QByteArray(4096, '\x01') + randomBytes(5000)},
        {"random then page", randomBytes(5000) + QByteArray(4096 + 3, '\x01')},
        {"two runs of different bytes", QByteArray(8192, 'a') + QByteArray(8192, 'b')},
        {"text chunk", text(maxTransferChunkSize)},
        {"random, zeros, random", randomBytes(300000, 9) + QByteArray(300000, '\0') + randomBytes(300000, 10)},
        {"mixed pages", mixedPages()},
    };
    // One filter serves all cases, so state left over from one chunk would show up in the next.
    CompressDataFilter filter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray wire = filter.filter(QByteArray(c.data));
        EXPECT_LE(wire.size(), CompressDataFilter::filteredBound(c.data.size()));
        // qUncompress() is the independent reader; the filter's own unfilter() is checked
        // separately because it restores some blocks without zlib.
        EXPECT_EQ(qUncompress(wire), c.data);
        EXPECT_EQ(filter.unfilter(QByteArray(wire)), c.data);
    }
}

TEST(ChunkCodec, DataThatDoesNotShrinkTravelsAsItIsAndRunsShrinkToAlmostNothing)
{
    CompressDataFilter filter;
    const QByteArray random = randomBytes(maxTransferChunkSize, 3);
    const QByteArray wire = filter.filter(QByteArray(random));
    // Length, zlib header, then the first stored block's 5-byte header and its bytes.
    EXPECT_LE(wire.size(), random.size() + 100);
    // 65535 is the most a stored block can hold, so the first block's bytes lie at offsets 11 to
    // 65545 of the wire data.
    EXPECT_EQ(wire.mid(4 + 2 + 5, 65535), random.left(65535));
    EXPECT_EQ(filter.unfilter(QByteArray(wire)), random);

    const QByteArray zeros(maxTransferChunkSize, '\0');
    EXPECT_LT(filter.filter(QByteArray(zeros)).size(), maxTransferChunkSize / 100);
    EXPECT_LT(filter.filter(text(maxTransferChunkSize)).size(), maxTransferChunkSize / 2);
}

TEST(ChunkCodec, Adler32IsZlibs)
{
    // The 0xff half makes the checksum's sums grow as fast as they can, which would expose a
    // modulo taken too late.
    const QByteArray data = randomBytes(70000, 4) + QByteArray(70000, '\xff');
    QRandomGenerator gen(11);
    for (int i = 0; i < 300; ++i) {
        // Offsets 0 to 31 vary the alignment of the first byte.
        const int offset = gen.bounded(32);
        // The first 40 rounds take sizes 0 to 39, covering empty and very short input. Later sizes
        // are random, and since bounded() excludes its limit, offset + size stays inside the data.
        const int size = i < 40 ? i : gen.bounded(data.size() - offset);
        // An Adler-32 value packs two sums, each below the modulus 65521, into its high and low
        // halves. Every third round starts fresh at 1; the others continue from an arbitrary valid
        // state.
        const quint32 start = i % 3 == 0 ? 1u : (gen.bounded(65521u) << 16) | gen.bounded(65521u);
        ASSERT_EQ(ChunkCodec::adler32(start, data.constData() + offset, static_cast<size_t>(size)),
                  ::adler32(start, reinterpret_cast<const Bytef*>(data.constData()) + offset, static_cast<uInt>(size)))
            << "offset " << offset << ", size " << size << ", start " << start;
    }
}

struct CorruptCase
{
    const char* name;
    // The whole message as received, including the four-byte length where there is one.
    QByteArray wire;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptChunk : public ::testing::TestWithParam<CorruptCase>
{};

// The exception type is part of the check: any other exception fails the test as well.
TEST_P(CorruptChunk, IsRefused)
{
    auto p = createDataTransferFilterPipeline({Compression});
    EXPECT_THROW(p.unfilterSync(QByteArray(GetParam().wire)), DataFilterError);
}

namespace {

// XOR with a nonzero mask changes the byte whatever its value, so the result always differs from
// the input. `at` must lie within the array.
QByteArray flipped(QByteArray b, int at)
{
    b[at] = static_cast<char>(b[at] ^ 0x5a);
    return b;
}

// Made by Qt and not by the filter. It holds 40000 bytes, so the declared lengths 100 and 50000
// below are both false. The random half keeps the stream long enough for its middle byte to fall
// into data.
const QByteArray someChunk = qCompress(randomBytes(20000, 3) + QByteArray(20000, 'z'));
// Random data goes in stored blocks and runs in fixed-Huffman blocks, both restored
// without zlib.
const QByteArray storedChunk = CompressDataFilter().filter(randomBytes(100000, 4));
// One byte value below 144 and one above, 100000 of each; the declared length of 199999 below is
// therefore one short.
const QByteArray runChunk = CompressDataFilter().filter(
    QByteArray(QByteArray(100000, 'r') + QByteArray(100000, '\xf0')));
// Two MiB of zeros deflate to a few kilobytes.
const QByteArray bomb = qCompress(QByteArray(2 * 1024 * 1024, '\0'));

} // namespace

// Some positions are chosen for the layout. Offset 4 + 2 + 1 = 7 is the low length byte of the
// first stored block, which then disagrees with its complement. size() - 2 lies in the four
// checksum bytes at the end. The middle of storedChunk is plain payload, where only the checksum
// can reveal the change.
INSTANTIATE_TEST_SUITE_P(
    Wire, CorruptChunk,
    ::testing::Values(CorruptCase{"shorter_than_header", QByteArray("\0\0\1", 3)},
                      CorruptCase{"header_only", withDeclaredLength(QByteArray(4, '\0'), 10)},
                      CorruptCase{"not_zlib", withDeclaredLength(QByteArray(64, 'q'), 20)},
                      CorruptCase{"flipped_byte", flipped(someChunk, someChunk.size() / 2)},
                      CorruptCase{"truncated_stream", someChunk.left(someChunk.size() - 10)},
                      CorruptCase{"trailing_garbage", someChunk + "junk"},
                      CorruptCase{"declares_less_than_it_holds", withDeclaredLength(someChunk, 100)},
                      CorruptCase{"declares_more_than_it_holds", withDeclaredLength(someChunk, 50000)},
                      CorruptCase{"declared_above_chunk_limit", withDeclaredLength(someChunk, maxTransferChunkSize + 1)},
                      CorruptCase{"bomb_with_honest_header", bomb},
                      CorruptCase{"bomb_with_small_header", withDeclaredLength(bomb, 1000)},
                      CorruptCase{"empty_declared_with_data", withDeclaredLength(someChunk, 0)},
                      CorruptCase{"stored_flipped_byte", flipped(storedChunk, storedChunk.size() / 2)},
                      CorruptCase{"stored_flipped_checksum", flipped(storedChunk, storedChunk.size() - 2)},
                      CorruptCase{"stored_truncated", storedChunk.left(storedChunk.size() - 10)},
                      CorruptCase{"stored_trailing_garbage", storedChunk + "junk"},
                      CorruptCase{"stored_declares_less", withDeclaredLength(storedChunk, 99999)},
                      CorruptCase{"stored_declares_more", withDeclaredLength(storedChunk, 100001)},
                      CorruptCase{"stored_bad_block_length", flipped(storedChunk, 4 + 2 + 1)},
                      CorruptCase{"runs_flipped_byte", flipped(runChunk, runChunk.size() / 2)},
                      CorruptCase{"runs_truncated", runChunk.left(runChunk.size() - 10)},
                      CorruptCase{"runs_declare_less", withDeclaredLength(runChunk, 199999)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFilterPipeline, CancelledRunsThrowUntilReset)
{
    auto p = createDataTransferFilterPipeline({Compression});
    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    p.cancel();
    // Passing the data on unfiltered would hand plain bytes on as compressed ones.
    EXPECT_THROW(p.filterSync(QByteArray("plain")), DataFilterCancelled);
    EXPECT_THROW(p.unfilterSync(qCompress(QByteArray("plain"))), DataFilterCancelled);
    // The asynchronous call does not throw by itself; the cancellation comes out of data().
    p.filter(QByteArray("plain"));
    EXPECT_THROW(p.data(), DataFilterCancelled);
    // The two filtering calls signalled even though they were cancelled; unfilterSync() did not.
    EXPECT_EQ(ready.count(), 2);
    p.reset();
    EXPECT_EQ(qUncompress(p.filterSync(QByteArray("plain"))), QByteArray("plain"));
    p.reset();
    // Leaves the pipeline cancelled, so its destruction in that state is exercised too.
    p.cancel();
}

TEST(DataFilterPipeline, ResetThenDestroy)
{
    auto p = std::make_unique<DataFilterPipeline>(createDataTransferFilterPipeline({Compression}));
    p->filter(QByteArray(100000, 'x'));
    // The job may still be running here and its result is never fetched; reset() must nevertheless
    // leave no started job behind.
    p->reset();
    EXPECT_FALSE(p->hasStarted());
    // This is the unique_ptr's reset(), which destroys the pipeline, not the pipeline's own one
    // above.
    p.reset();
}

namespace {

// A file filter that copies its input to "<input>.<tag>".
std::unique_ptr<DataFilter> copyingFilter(const QString& tag)
{
    return std::make_unique<FunctionFilter>([tag](PipelineFile in) {
        const QString out = in.path + "." + tag;
        // QFile::copy() refuses to overwrite, so an output left by an earlier run is removed
        // first.
        QFile::remove(out);
        if (!QFile::copy(in.path, out)) {
            throw std::runtime_error("copy failed");
        }
        // The filter leaves its input in place; removing intermediate files is up to the pipeline.
        return PipelineFile{out};
    });
}

} // namespace

TEST(DataFilterPipeline, FileRunKeepsInputAndLastOutputOnly)
{
    QTemporaryDir dir;
    const QString input = dir.filePath("in");
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("content");
    f.close();

    DataFilterPipeline p;
    p.addFilter(copyingFilter("a"));
    p.addFilter(copyingFilter("b"));
    EXPECT_TRUE(p.isOnDiskCompatible());
    EXPECT_FALSE(p.isInMemoryCompatible());
    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    const PipelineFile out = p.filterSync(PipelineFile{input});
    // Each filter appends its tag to the path it receives: "in" becomes "in.a", then "in.a.b".
    EXPECT_EQ(out.path, input + ".a.b");
    EXPECT_TRUE(QFile::exists(input));
    EXPECT_FALSE(QFile::exists(input + ".a"));
    EXPECT_TRUE(QFile::exists(input + ".a.b"));
    // One signal for the whole run, not one per filter.
    EXPECT_EQ(ready.count(), 1);
}

TEST(DataFilterPipeline, FailingFileRunRemovesNothingAndStaysSilent)
{
    QTemporaryDir dir;
    const QString input = dir.filePath("in");
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    DataFilterPipeline p;
    p.addFilter(copyingFilter("a"));
    p.addFilter(
        std::make_unique<FunctionFilter>([](PipelineFile) -> PipelineFile { throw std::runtime_error("boom"); }));
    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    EXPECT_THROW(p.filterSync(PipelineFile{input}), std::runtime_error);
    // The first filter had finished before the second threw, and its output stays on disk.
    EXPECT_TRUE(QFile::exists(input + ".a"));
    EXPECT_EQ(ready.count(), 0);

    DataFilterPipeline empty;
    // An empty function is accepted when the filter is added; the failure comes only when the run
    // calls it.
    empty.addFilter(std::make_unique<FunctionFilter>(nullptr));
    EXPECT_THROW(empty.filterSync(PipelineFile{input}), std::bad_function_call);
}

TEST(DataFilterPipeline, FailingMemoryRunStillSignals)
{
    auto p = createDataTransferFilterPipeline({Compression});
    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    // Two bytes are too short for the length prefix. unfilterSync() does not signal whether it
    // succeeds or fails, hence the count of 0.
    EXPECT_THROW(p.unfilterSync(QByteArray("xy")), DataFilterError);
    EXPECT_EQ(ready.count(), 0);

    DataFilterPipeline fileOnly;
    fileOnly.addFilter(copyingFilter("a"));
    QSignalSpy fileReady(&fileOnly, &DataFilterPipeline::dataReady);
    // Bytes given to a filter that works on files only are a usage error, yet this run signals,
    // unlike the failing file run in the test above.
    EXPECT_THROW(fileOnly.filterSync(QByteArray("xy")), std::logic_error);
    EXPECT_EQ(fileReady.count(), 1);
}

TEST(DataFilterPipeline, AsynchronousJobsAndTheirResults)
{
    auto p = createDataTransferFilterPipeline({Compression});
    // Without a job there is no future to wait for. The next line fails differently because the
    // idle pipeline does not hold a file result.
    EXPECT_THROW(p.data(), std::future_error);
    EXPECT_THROW(p.dataFile(), std::bad_variant_access);

    QSignalSpy ready(&p, &DataFilterPipeline::dataReady);
    const QByteArray data = randomBytes(300000);
    p.filter(QByteArray(data));
    EXPECT_TRUE(p.hasStarted());
    const QByteArray wire = p.data();
    // The signal must be out by the time data() returns, since no event loop runs in between.
    EXPECT_EQ(ready.count(), 1);
    EXPECT_FALSE(p.hasStarted());
    // The first data() used up the result, so a second call finds no job.
    EXPECT_THROW(p.data(), std::future_error);

    p.unfilter(QByteArray(wire));
    EXPECT_EQ(p.data(), data);
    EXPECT_EQ(ready.count(), 1);

    // A stored failure comes back from data().
    p.unfilter(QByteArray("zz"));
    EXPECT_THROW(p.data(), DataFilterError);

    QTemporaryDir dir;
    const QString input = dir.filePath("in");
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    DataFilterPipeline files;
    files.addFilter(copyingFilter("a"));
    files.filter(PipelineFile{input});
    // Asking for the wrong kind of result throws but does not use up the job: dataFile() still
    // gets it on the next line.
    EXPECT_THROW(files.data(), std::bad_variant_access);
    EXPECT_EQ(files.dataFile().path, input + ".a");
}

TEST(DataFilterPipeline, MoveTakesFiltersAndJob)
{
    auto a = createDataTransferFilterPipeline({Compression});
    // The job is started before the move, so its result must be fetched from `b`.
    a.filter(QByteArray("moved"));
    DataFilterPipeline b(std::move(a));
    EXPECT_EQ(b.filterCount(), 1);
    EXPECT_EQ(qUncompress(b.data()), QByteArray("moved"));

    DataFilterPipeline c;
    c.cancel();
    // The assignment must also replace c's cancelled state, or the filterSync() below would throw
    // DataFilterCancelled.
    c = std::move(b);
    EXPECT_EQ(c.filterCount(), 1);
    EXPECT_EQ(qUncompress(c.filterSync(QByteArray("x"))), QByteArray("x"));
}
