#include "strovex/transfer/chunkcodec.h"

#include "strovex/transfer/datafilterpipeline.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Strovex {
namespace ChunkCodec {

namespace {

using uchar = unsigned char;

constexpr int pageSize = 4096;
// Data pages are judged, and go stored or deflated, in units of this size.
constexpr int unitSize = 64 * 1024;
constexpr int maxStoredBlock = 65535;
// Deflating a sample whose byte entropy is above this saves too little for zlib's time:
// random or already compressed data measures about 7.8 bits on 1 KiB.
constexpr double storeAboveBits = 7.2;

// --- Output

// Writes a deflate stream: bits least significant first, Huffman codes most significant
// first (RFC 1951).
class Writer
{
public:
    explicit Writer(QByteArray& out, int pos)
        : _out(out)
        , _pos(pos)
    {}

    void reserve(qint64 extra)
    {
        const qint64 need = _pos + extra + 16;
        if (need > _out.size()) {
            _out.resize(
                static_cast<int>(std::max<qint64>(need, qMin<qint64>(qint64(_out.size()) * 3 / 2, INT_MAX - 64))));
        }
    }

    void bits(quint32 value, int count)
    {
        _bits |= quint64(value) << _count;
        _count += count;
        while (_count >= 8) {
            _out.data()[_pos++] = static_cast<char>(_bits & 0xff);
            _bits >>= 8;
            _count -= 8;
        }
    }

    void code(quint32 value, int count)
    {
        quint32 reversed = 0;
        for (int i = 0; i < count; ++i) {
            reversed = (reversed << 1) | ((value >> i) & 1);
        }
        bits(reversed, count);
    }

    void align()
    {
        if (_count > 0) {
            bits(0, 8 - _count);
        }
    }

    bool aligned() const { return _count == 0; }

    // Stored blocks holding `size` bytes; the last one final when `final`.
    void stored(const char* data, qint64 size, bool final)
    {
        reserve(size + (size / maxStoredBlock + 1) * 6);
        do {
            const int n = static_cast<int>(std::min<qint64>(size, maxStoredBlock));
            bits(final && n == size ? 1 : 0, 1);
            bits(0, 2);
            align();
            char* p = _out.data() + _pos;
            qToLittleEndian<quint16>(static_cast<quint16>(n), p);
            qToLittleEndian<quint16>(static_cast<quint16>(~n), p + 2);
            if (n > 0) {
                std::memcpy(p + 4, data, static_cast<size_t>(n));
            }
            _pos += 4 + n;
            data += n;
            size -= n;
        } while (size > 0);
    }

    char* end() { return _out.data() + _pos; }
    void advance(qint64 n) { _pos += static_cast<int>(n); }
    int pos() const { return _pos; }

private:
    QByteArray& _out;
    int _pos;
    quint64 _bits = 0;
    int _count = 0;
};

// Length and distance codes of RFC 1951, 3.2.5.
struct Symbol
{
    quint16 code;
    quint8 extraBits;
    quint16 extra;
};

const std::array<Symbol, 259>& lengthSymbols()
{
    static const std::array<Symbol, 259> table = [] {
        static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::array<Symbol, 259> t{};
        for (int i = 0; i < 29; ++i) {
            const int last = i == 28 ? 258 : base[i + 1] - 1;
            for (int len = base[i]; len <= last && len <= 258; ++len) {
                t[len] = {static_cast<quint16>(257 + i), static_cast<quint8>(extra[i]),
                          static_cast<quint16>(len - base[i])};
            }
        }
        return t;
    }();
    return table;
}

Symbol distanceSymbol(int distance)
{
    static const int base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385};
    static const int extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    int i = 17;
    while (base[i] > distance) {
        --i;
    }
    return {static_cast<quint16>(i), static_cast<quint8>(extra[i]), static_cast<quint16>(distance - base[i])};
}

void literal(Writer& w, uchar byte)
{
    if (byte < 144) {
        w.code(0x30 + byte, 8);
    } else {
        w.code(0x190 + (byte - 144), 9);
    }
}

// A fixed-Huffman block restoring `count` copies of `byte`: one literal, then back
// references. After the first 258 bytes they reach 258 back, so that inflate's copy does
// not wait on the byte it has just written (distance 1 inflates at a sixth of the speed).
void run(Writer& w, uchar byte, qint64 count)
{
    w.reserve(count / 258 * 3 + 16);
    w.bits(0, 1);
    w.bits(1, 2);
    literal(w, byte);
    qint64 produced = 1;
    qint64 left = count - 1;
    const auto& lengths = lengthSymbols();
    while (left > 0) {
        if (left < 3) {
            for (; left > 0; --left) {
                literal(w, byte);
            }
            break;
        }
        const int len = static_cast<int>(std::min<qint64>(left, 258));
        const Symbol l = lengths[len];
        if (l.code < 280) {
            w.code(l.code - 256, 7);
        } else {
            w.code(0xc0 + (l.code - 280), 8);
        }
        w.bits(l.extra, l.extraBits);
        const Symbol d = distanceSymbol(static_cast<int>(std::min<qint64>(produced, 258)));
        w.code(d.code, 5);
        w.bits(d.extra, d.extraBits);
        produced += len;
        left -= len;
    }
    w.code(0, 7); // end of block
}

// Byte entropy of up to four 256-byte samples spread over the unit, in bits per byte.
double sampleEntropy(const uchar* p, int size)
{
    static const std::array<float, 1025> nlog2n = [] {
        std::array<float, 1025> t{};
        for (int i = 1; i <= 1024; ++i) {
            t[i] = static_cast<float>(i * std::log2(double(i)));
        }
        return t;
    }();
    std::array<int, 256> counts{};
    int n = 0;
    if (size <= 1024) {
        for (int i = 0; i < size; ++i) {
            ++counts[p[i]];
        }
        n = size;
    } else {
        const int stride = (size - 256) / 3;
        for (int s = 0; s < 4; ++s) {
            const uchar* q = p + s * stride;
            for (int i = 0; i < 256; ++i) {
                ++counts[q[i]];
            }
        }
        n = 1024;
    }
    double sum = 0;
    for (int c : counts) {
        sum += nlog2n[c];
    }
    return std::log2(double(n)) - sum / n;
}

bool uniform(const char* p, int size) { return size <= 1 || std::memcmp(p, p + 1, static_cast<size_t>(size - 1)) == 0; }

class Deflater
{
public:
    ~Deflater()
    {
        if (_ready) {
            deflateEnd(&_z);
        }
    }

    // Appends `size` bytes deflated at level 1 as blocks of their own, ending on a byte
    // boundary (a sync flush), with no reference to anything before them.
    void write(Writer& w, const char* data, qint64 size)
    {
        if (!_ready) {
            std::memset(&_z, 0, sizeof(_z));
            if (deflateInit2(&_z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                throw DataFilterError("zlib could not be initialised");
            }
            _ready = true;
        } else {
            deflateReset(&_z);
        }
        if (!w.aligned()) {
            // An empty stored block brings the stream to a byte boundary.
            w.stored(nullptr, 0, false);
        }
        _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        _z.avail_in = static_cast<uInt>(size);
        for (;;) {
            const uLong room = deflateBound(&_z, _z.avail_in) + 64;
            w.reserve(static_cast<qint64>(room));
            _z.next_out = reinterpret_cast<Bytef*>(w.end());
            _z.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&_z, Z_SYNC_FLUSH);
            w.advance(static_cast<qint64>(room - _z.avail_out));
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw DataFilterError("zlib could not compress a chunk");
            }
            if (_z.avail_in == 0 && _z.avail_out > 0) {
                return;
            }
        }
    }

private:
    z_stream _z;
    bool _ready = false;
};

enum class Kind { Run, Stored, Deflated };

QByteArray storedOnly(const char* data, int size)
{
    QByteArray out(4 + 2 + size + (size / maxStoredBlock + 2) * 5 + 4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(size), out.data());
    out[4] = 0x78;
    out[5] = 0x01;
    Writer w(out, 6);
    w.stored(data, size, true);
    qToBigEndian<quint32>(adler32(1, data, static_cast<size_t>(size)), w.end());
    w.advance(4);
    out.resize(w.pos());
    return out;
}

// Reads a deflate stream: bits least significant first.
class Reader
{
public:
    Reader(const uchar* p, const uchar* end)
        : _p(p)
        , _end(end)
    {}

    bool bits(int count, quint32& value)
    {
        while (_count < count) {
            if (_p == _end) {
                return false;
            }
            _buffer |= quint64(*_p++) << _count;
            _count += 8;
        }
        value = static_cast<quint32>(_buffer & ((quint64(1) << count) - 1));
        _buffer >>= count;
        _count -= count;
        return true;
    }

    // A Huffman code of `count` bits, most significant first, appended to `code`.
    bool code(int count, quint32& code)
    {
        for (int i = 0; i < count; ++i) {
            quint32 bit = 0;
            if (!bits(1, bit)) {
                return false;
            }
            code = (code << 1) | bit;
        }
        return true;
    }

    // Drops the rest of the current byte and gives back the whole bytes read ahead.
    const uchar* align()
    {
        _p -= _count / 8;
        _buffer = 0;
        _count = 0;
        return _p;
    }

    void skipTo(const uchar* p) { _p = p; }

private:
    const uchar* _p;
    const uchar* _end;
    quint64 _buffer = 0;
    int _count = 0;
};

// Restores a stream of stored and fixed-Huffman blocks (what compress() writes for data
// that does not shrink and for runs) without zlib: copies and back references as
// memcpy, where zlib copies back references byte by byte. False for anything else, or
// anything that does not check out, for zlib to decide.
bool restoreSimple(const uchar* p, const uchar* end, char* out, qint64 declared)
{
    if (end - p < 2 + 5 + 4) {
        return false;
    }
    const int cmf = p[0];
    const int flg = p[1];
    if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
        return false;
    }
    static const int lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int distanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int distanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    Reader in(p + 2, end);
    qint64 restored = 0;
    for (;;) {
        quint32 final = 0;
        quint32 type = 0;
        if (!in.bits(1, final) || !in.bits(2, type)) {
            return false;
        }
        if (type == 0) {
            const uchar* q = in.align();
            if (end - q < 4) {
                return false;
            }
            const int len = q[0] | (q[1] << 8);
            const int nlen = q[2] | (q[3] << 8);
            q += 4;
            if (len != (~nlen & 0xffff) || end - q < len || declared - restored < len) {
                return false;
            }
            std::memcpy(out + restored, q, static_cast<size_t>(len));
            restored += len;
            in.skipTo(q + len);
        } else if (type == 1) {
            for (;;) {
                quint32 symbol = 0;
                if (!in.code(7, symbol)) {
                    return false;
                }
                if (symbol <= 23) {
                    symbol += 256;
                } else {
                    if (!in.code(1, symbol)) {
                        return false;
                    }
                    if (symbol >= 0x30 && symbol <= 0xbf) {
                        symbol -= 0x30;
                    } else if (symbol >= 0xc0 && symbol <= 0xc7) {
                        symbol = symbol - 0xc0 + 280;
                    } else {
                        if (!in.code(1, symbol) || symbol < 0x190) {
                            return false;
                        }
                        symbol = symbol - 0x190 + 144;
                    }
                }
                if (symbol < 256) {
                    if (restored == declared) {
                        return false;
                    }
                    out[restored++] = static_cast<char>(symbol);
                    continue;
                }
                if (symbol == 256) {
                    break;
                }
                if (symbol > 285) {
                    return false;
                }
                quint32 extra = 0;
                if (!in.bits(lengthExtra[symbol - 257], extra)) {
                    return false;
                }
                const qint64 len = lengthBase[symbol - 257] + extra;
                quint32 d = 0;
                if (!in.code(5, d) || d > 29 || !in.bits(distanceExtra[d], extra)) {
                    return false;
                }
                const qint64 distance = distanceBase[d] + extra;
                if (distance > restored || declared - restored < len) {
                    return false;
                }
                char* to = out + restored;
                const char* from = to - distance;
                if (distance >= len) {
                    std::memcpy(to, from, static_cast<size_t>(len));
                } else {
                    for (qint64 i = 0; i < len; ++i) {
                        to[i] = from[i];
                    }
                }
                restored += len;
            }
        } else {
            return false; // dynamic Huffman: zlib's
        }
        if (final) {
            break;
        }
    }
    const uchar* trailer = in.align();
    return end - trailer == 4 && restored == declared
        && qFromBigEndian<quint32>(trailer) == adler32(1, out, static_cast<size_t>(declared));
}

} // namespace

quint32 adler32(quint32 adler, const char* data, size_t size)
{
    constexpr quint32 base = 65521;
    constexpr size_t block = 5552; // bytes before the sums must be reduced
    const auto* p = reinterpret_cast<const uchar*>(data);
    quint64 s1 = adler & 0xffff;
    quint64 s2 = adler >> 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i weightsHigh = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    auto sum32 = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<quint64>(static_cast<quint32>(_mm_cvtsi128_si32(v)));
    };
    while (size >= 16) {
        const size_t vectors = std::min(size, block) / 16;
        __m128i sums = zero;     // bytes so far in this block
        __m128i prefixes = zero; // sums before each vector
        __m128i weighted = zero; // each vector's bytes by their weight in it
        for (size_t i = 0; i < vectors; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            prefixes = _mm_add_epi32(prefixes, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
            p += 16;
        }
        s2 += 16 * vectors * s1 + 16 * sum32(prefixes) + sum32(weighted);
        s1 += sum32(sums);
        s1 %= base;
        s2 %= base;
        size -= vectors * 16;
    }
#endif
    while (size > 0) {
        const size_t n = std::min(size, block);
        for (size_t i = 0; i < n; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        p += n;
        size -= n;
        s1 %= base;
        s2 %= base;
    }
    return static_cast<quint32>((s2 << 16) | s1);
}

QByteArray compress(const char* data, int size)
{
    if (size <= 0) {
        QByteArray empty(4, '\0');
        return empty; // qCompress writes an empty input as its length alone
    }
    // Room for the worst case: growing would copy, and pages never written cost nothing.
    QByteArray out(static_cast<int>(CompressDataFilter::filteredBound(size)) + 64, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(size), out.data());
    out[4] = 0x78; // deflate, 32 KiB window
    out[5] = 0x01; // fastest level, no dictionary
    Writer w(out, 6);
    Deflater deflater;

    const auto* bytes = reinterpret_cast<const uchar*>(data);
    int at = 0;
    // A pending stretch of pages of one kind, written when the kind changes.
    Kind kind = Kind::Stored;
    int start = 0;
    uchar runByte = 0;
    auto flush = [&](int end) {
        if (end <= start) {
            return;
        }
        switch (kind) {
        case Kind::Run:
            run(w, runByte, end - start);
            break;
        case Kind::Stored:
            w.stored(data + start, end - start, false);
            break;
        case Kind::Deflated:
            deflater.write(w, data + start, end - start);
            break;
        }
        start = end;
    };
    auto take = [&](Kind k, int from, uchar byte) {
        if (k != kind || (k == Kind::Run && byte != runByte)) {
            flush(from);
            kind = k;
            runByte = byte;
        }
    };
    while (at < size) {
        // Uniform pages first; a unit of data pages goes whole to the probe.
        const int page = std::min(pageSize, size - at);
        if (uniform(data + at, page)) {
            take(Kind::Run, at, bytes[at]);
            at += page;
            continue;
        }
        int unitEnd = at + page;
        while (unitEnd < size && unitEnd - at < unitSize) {
            const int next = std::min(pageSize, size - unitEnd);
            if (uniform(data + unitEnd, next)) {
                break;
            }
            unitEnd += next;
        }
        const bool dense = sampleEntropy(bytes + at, unitEnd - at) > storeAboveBits;
        take(dense ? Kind::Stored : Kind::Deflated, at, 0);
        at = unitEnd;
    }
    flush(size);
    w.stored(nullptr, 0, true);
    w.reserve(4);
    qToBigEndian<quint32>(adler32(1, data, static_cast<size_t>(size)), w.end());
    w.advance(4);
    out.resize(w.pos());
    // The bound that a stacked layer relies on; framing between many short stretches
    // could pass it only for data that saved far more elsewhere, but it must hold always.
    if (out.size() > CompressDataFilter::filteredBound(size)) {
        return storedOnly(data, size);
    }
    return out;
}

QByteArray uncompress(const QByteArray& data, qint64 maxRestored)
{
    // An empty chunk is what a servant answers when it has nothing left; it was never
    // compressed.
    if (data.isEmpty()) {
        return QByteArray();
    }
    if (data.size() < 4) {
        throw DataFilterError("Compressed data is truncated");
    }
    const quint32 declared = qFromBigEndian<quint32>(data.constData());
    if (declared > maxRestored) {
        throw DataFilterError("Compressed data declares " + std::to_string(declared) + " bytes, more than the allowed "
                              + std::to_string(maxRestored));
    }
    if (declared == 0 && data.size() == 4) {
        return QByteArray(); // qCompress writes an empty input as its length alone
    }

    QByteArray out(static_cast<int>(declared), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(data.constData()) + 4;
    if (restoreSimple(in, in + data.size() - 4, out.data(), declared)) {
        return out;
    }
    // zlib inflates the deflate data alone: its own Adler-32 is a third of the cost of
    // restoring a well-compressed chunk, this one a small part of it.
    const auto* end = in + data.size() - 4;
    if (end - in < 2 + 4) {
        throw DataFilterError("Compressed data is corrupt");
    }
    const int cmf = in[0];
    const int flg = in[1];
    if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
        throw DataFilterError("Compressed data is corrupt");
    }
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        throw DataFilterError("zlib could not be initialised");
    }
    z.next_in = const_cast<Bytef*>(in + 2);
    z.avail_in = static_cast<uInt>(end - in - 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = declared;
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 4;
    const Bytef* trailer = z.next_in;
    inflateEnd(&z);
    if (!whole || qFromBigEndian<quint32>(trailer) != adler32(1, out.constData(), declared)) {
        throw DataFilterError("Compressed data is corrupt");
    }
    return out;
}

} // namespace ChunkCodec
} // namespace Strovex
