#pragma once
// The compression filter's chunk format: Qt's qCompress format (the restored length as a
// 4-byte big-endian integer, then a zlib stream), written and read fast enough for a
// transfer on a fast link. Any zlib reader (qUncompress) restores what compress() writes,
// and uncompress() restores any qCompress output.

#include "strovex/strovex_export.h"

#include <QByteArray>
#include <QtGlobal>

namespace Strovex {
namespace ChunkCodec {

// The zlib stream of `data`, page by page: a page of one repeated byte travels as a few
// back references, data that would not shrink travels in stored blocks (as it is, with
// 5 bytes of framing per 64 KiB), everything else is deflated at zlib's fastest level.
// Deciding costs a sample of each 64 KiB; the output never exceeds 4 + compressBound(n).
STROVEX_EXPORT QByteArray compress(const char* data, int size);

// Restores the data, raising DataFilterError when it is corrupt or declares more than
// `maxRestored` bytes. Stored and fixed-Huffman blocks alone are restored without zlib.
STROVEX_EXPORT QByteArray uncompress(const QByteArray& data, qint64 maxRestored);

// zlib's Adler-32 checksum, vectorised where the processor allows it.
STROVEX_EXPORT quint32 adler32(quint32 adler, const char* data, size_t size);

} // namespace ChunkCodec
} // namespace Strovex
