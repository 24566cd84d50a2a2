// The compression filter's chunk decoder against zlib: the input is a flag byte, then a
// chunk as a peer sends it (declared length, zlib stream). The chunk codec restores
// stored and fixed-Huffman blocks by itself and must agree with zlib on every input: the
// same bytes when zlib restores exactly the declared length from the whole input, a
// refusal otherwise. What it restores, qUncompress (the format's reference reader)
// restores too. With the flag odd, the declared length and the checksum are first made
// to match what zlib inflates from the deflate data: a mutated stream then reaches the
// comparison of bytes instead of failing its checksum in both readers.

#include "fuzz/support/fuzzsupport.h"
#include "strovex/transfer/chunkcodec.h"
#include "strovex/transfer/datafilterpipeline.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>

using namespace Strovex;

namespace {

// Well under the largest chunk: big declarations cost an allocation each and find nothing
// that small ones do not.
constexpr qint64 maxRestored = 256 * 1024;

// zlib's answer under the codec's rules: the whole zlib stream, its checksum included,
// restores to exactly the declared length and nothing follows it.
bool zlibRestore(const QByteArray& data, QByteArray& out)
{
    if (data.size() < 4) {
        return false;
    }
    const quint32 declared = qFromBigEndian<quint32>(data.constData());
    if (declared > maxRestored) {
        return false;
    }
    if (declared == 0 && data.size() == 4) {
        out.clear();
        return true;
    }
    out = QByteArray(static_cast<int>(declared) + 1, '\0');
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()) + 4);
    z.avail_in = static_cast<uInt>(data.size() - 4);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    // One byte more than declared, so that a longer stream shows.
    z.avail_out = declared + 1;
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == declared && z.avail_in == 0;
    inflateEnd(&z);
    out.resize(static_cast<int>(declared));
    return whole;
}

// `chunk` with its length, header and checksum set to match the deflate data it holds
// as zlib inflates it; unchanged when zlib finds no whole stream there.
QByteArray withMatchingFrame(const QByteArray& chunk)
{
    if (chunk.size() < 4 + 2) {
        return chunk;
    }
    QByteArray restored(static_cast<int>(maxRestored), Qt::Uninitialized);
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return chunk;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()) + 6);
    z.avail_in = static_cast<uInt>(chunk.size() - 6);
    z.next_out = reinterpret_cast<Bytef*>(restored.data());
    z.avail_out = static_cast<uInt>(restored.size());
    const int rc = inflate(&z, Z_FINISH);
    const qint64 produced = qint64(z.total_out);
    const qint64 consumed = qint64(z.total_in);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        return chunk;
    }
    restored.resize(static_cast<int>(produced));
    QByteArray framed(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(produced), framed.data());
    framed += "\x78\x01";
    framed += chunk.mid(6, static_cast<int>(consumed));
    QByteArray checksum(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(adler32(1, reinterpret_cast<const Bytef*>(restored.constData()),
                                                       static_cast<uInt>(restored.size()))),
                          checksum.data());
    return framed + checksum;
}

QList<QByteArray> seeds()
{
    const QByteArray text = QByteArray("line of a log file\n").repeated(300);
    QByteArray noise;
    quint32 x = 2463534242u;
    for (int i = 0; i < 9000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise.append(char(x));
    }
    const QByteArray run(70000, 'z');
    const QByteArray mixed = run.left(8192) + noise + text + QByteArray(4096, '\0') + noise.left(100);
    QList<QByteArray> out;
    for (const QByteArray& plain : {QByteArray(), QByteArray("a"), text, noise, run, mixed}) {
        for (const QByteArray& chunk :
             {ChunkCodec::compress(plain.constData(), plain.size()), qCompress(plain, 1), qCompress(plain, 9)}) {
            out << QByteArray(1, '\0') + chunk << QByteArray(1, '\1') + chunk;
        }
    }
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
    const QByteArray input = Fuzz::bytesOf(data + 1, size - 1);
    const QByteArray chunk = (data[0] & 1) ? withMatchingFrame(input) : input;
    if (chunk.isEmpty()) {
        return 0; // a servant's "nothing left", never compressed
    }
    QByteArray ours;
    bool restored = true;
    try {
        ours = ChunkCodec::uncompress(chunk, maxRestored);
    } catch (const DataFilterError&) {
        restored = false;
    }
    QByteArray reference;
    const bool zlibRestored = zlibRestore(chunk, reference);
    if (restored && !zlibRestored) {
        Fuzz::fail("the chunk codec restored a chunk that zlib refuses");
    }
    if (!restored && zlibRestored) {
        Fuzz::fail("the chunk codec refused a chunk that zlib restores");
    }
    if (restored && ours != reference) {
        Fuzz::fail("the chunk codec and zlib restored different bytes");
    }
    if (restored && qUncompress(chunk) != ours) {
        Fuzz::fail("the chunk codec and qUncompress restored different bytes");
    }
    return 0;
}
