#pragma once
// A PNG that declares a huge picture in a valid header, with no pixel data behind it:
// whatever decodes it before looking at the size allocates gigabytes.

#include <QByteArray>
#include <QtEndian>

namespace TestPictures {

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray hugePngHeader(quint32 width, quint32 height)
{
    char field[4];
    QByteArray chunk("IHDR");
    qToBigEndian(width, field);
    chunk.append(field, 4);
    qToBigEndian(height, field);
    chunk.append(field, 4);
    chunk.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Readers take the size once they reach the first data chunk: an empty one, then the end.
    for (const QByteArray& c : {chunk, QByteArray("IDAT"), QByteArray("IEND")}) {
        qToBigEndian(quint32(c.size() - 4), field);
        png.append(field, 4);
        png.append(c);
        qToBigEndian(crc32(c), field);
        png.append(field, 4);
    }
    return png;
}

} // namespace TestPictures
