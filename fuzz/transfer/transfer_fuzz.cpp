// File-transfer chunks as the servant (writeFile) and the client (readChunk replies)
// receive them: the input is the encoded filter list of setDataTransferFilters followed
// by the encoded chunk, both read with the generated stream code. The pipeline built
// from the list restores the chunk; a chunk it restores must be no larger than the
// bound its first layer accepts, and must come back unchanged through a filter and
// unfilter round.

#include "fuzz/support/fuzzice.h"
#include "fuzz/support/fuzzsupport.h"
#include "strovex/slice/filetransfer.h"
#include "strovex/transfer/chunkcodec.h"
#include "strovex/transfer/datafilterpipeline.h"

#include <Ice/Ice.h>

using namespace Strovex;

namespace {

using Fuzz::communicator;

QByteArray encode(const QVector<TransferDataFilterType>& filters, const QByteArray& chunk)
{
    Ice::OutputStream out(communicator());
    out.write(filters);
    out.write(chunk);
    return QByteArray(reinterpret_cast<const char*>(out.b.begin()), static_cast<int>(out.b.size()));
}

QList<QByteArray> seeds()
{
    const QVector<TransferDataFilterType> none;
    const QVector<TransferDataFilterType> one{TransferDataFilterType::Compression};
    const QVector<TransferDataFilterType> two{TransferDataFilterType::Compression, TransferDataFilterType::Compression};
    const QByteArray text = QByteArray("line of a log file\n").repeated(40);
    QByteArray binary;
    for (int i = 0; i < 600; ++i) {
        binary.append(char((i * 7919) >> 3));
    }
    // The filter's own writer: stored blocks for data that does not shrink, back
    // references for runs, deflate for the rest.
    const QByteArray run(9000, 'r');
    const QByteArray mixed = run + binary + text;
    const auto ours = [](const QByteArray& plain) { return ChunkCodec::compress(plain.constData(), plain.size()); };
    return {
        encode(one, ours(binary)),      encode(one, ours(run)),
        encode(one, ours(mixed)),       encode(none, text),
        encode(none, QByteArray()),     encode(one, qCompress(text)),
        encode(one, qCompress(binary)), encode(one, qCompress(QByteArray())),
        encode(one, QByteArray()),      encode(two, qCompress(qCompress(text))),
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVector<TransferDataFilterType> filters;
    QByteArray chunk;
    try {
        Ice::InputStream in(communicator(), std::make_pair(data, data + size));
        in.read(filters);
        in.read(chunk);
    } catch (const Ice::LocalException&) {
        return 0;
    }
    // Both ends build the pipeline from the list as received.
    DataFilterPipeline pipeline = createDataTransferFilterPipeline(filters);
    QByteArray plain;
    try {
        plain = pipeline.unfilterSync(QByteArray(chunk));
    } catch (const DataFilterError&) {
        return 0;
    }
    if (pipeline.isEmpty() && plain != chunk) {
        Fuzz::fail("a pipeline without filters changed a chunk");
    }
    if (!pipeline.isEmpty() && plain.size() > maxTransferChunkSize) {
        Fuzz::fail("a chunk restored to more than the largest chunk");
    }
    // What the peer sends again, filtered by the same pipeline, must restore the same.
    if (pipeline.unfilterSync(pipeline.filterSync(QByteArray(plain))) != plain) {
        Fuzz::fail("filtering a restored chunk and restoring it changed it");
    }
    return 0;
}
