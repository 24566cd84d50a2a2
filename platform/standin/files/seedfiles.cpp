/*
 * Builds small sample files as byte arrays, without reading anything from disk. The PNG path runs
 * from makePng(), which paints pixels, to encodeRgbPng(), which packs them into rows, compresses
 * them and frames the result with chunk(), be32() and crc32(). SVG drawings, image fillers and the
 * client package are filled-in text templates. The functions take all input as arguments, and the
 * only state kept between calls is the checksum table.
 */
#include "platform/standin/files/seedfiles.h"

#include <QtEndian>

namespace Standin {

namespace {

// The usual CRC-32 that PNG asks for: the text "123456789" gives 0xCBF43926, and empty data gives
// 0.
quint32 crc32(const QByteArray& data)
{
    static quint32 table[256];
    // Initialising this static fills the table on the first call; C++ runs that once even when
    // several threads arrive together.
    static const bool ready = [] {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        return true;
    }();
    Q_UNUSED(ready);
    quint32 c = 0xFFFFFFFFu;
    for (char byte : data) {
        c = table[(c ^ static_cast<quint8>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The length counts the data alone, while the checksum covers type and data. An empty IEND is
// therefore 12 bytes: a zero length, the type and its checksum. `type` must have 4 characters.
QByteArray chunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(static_cast<quint32>(data.size())) + body + be32(crc32(body));
}

// The colour goes into the shape first; title and shape then go in together, so a "%2" inside the
// title isn't taken for a place marker. The title isn't escaped and must be valid XML text.
QByteArray svg(const QString& title, const QString& shape, const QString& colour)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
                          "viewBox=\"0 0 128 128\">\n"
                          "  <title>%1</title>\n"
                          "  %2\n"
                          "</svg>\n")
        .arg(title, shape.arg(colour))
        .toUtf8();
}

QByteArray iso(const QString& label, int kib)
{
    // A volume label where an ISO 9660 reader looks first, then filler.
    QByteArray data = QStringLiteral("CD001 %1 (stand-in image, not bootable)\n").arg(label).toUtf8();
    // Filler comes in steps of 16 bytes and may overshoot, hence the cut below. For "TOOLS" and 2
    // KiB, 43 bytes of text and 126 steps make 2059, cut to 2048.
    while (data.size() < kib * 1024) {
        data += QByteArray("0123456789abcdef", 16);
    }
    data.truncate(kib * 1024);
    return data;
}

} // namespace

// `rgb` must hold 3 * width * height bytes, as mid() gives shorter rows past its end. A 64 x 64
// image makes 64 rows of 1 + 192 bytes, 12352 before compression.
QByteArray encodeRgbPng(int width, int height, const QByteArray& rgb)
{
    QByteArray header = be32(static_cast<quint32>(width)) + be32(static_cast<quint32>(height));
    // The explicit length is needed because the bytes include zeros, at which a plain C string
    // would end.
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    QByteArray raw;
    raw.reserve(height * (1 + 3 * width));
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter on this row
        raw += rgb.mid(y * 3 * width, 3 * width);
    }
    // qCompress: a 4-byte length, then the zlib stream PNG wants.
    const QByteArray zlib = qCompress(raw, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib)
        + chunk("IEND", QByteArray());
}

QByteArray makePng(int width, int height, quint32 fill, quint32 frame)
{
    QByteArray rgb;
    rgb.reserve(height * 3 * width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The frame is 4 pixels wide, so 64 x 64 leaves 56 x 56 of fill; an image at most 8
            // pixels wide or high is all frame.
            const bool edge = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
            const quint32 colour = edge ? frame : fill;
            rgb += static_cast<char>((colour >> 16) & 0xFF);
            rgb += static_cast<char>((colour >> 8) & 0xFF);
            rgb += static_cast<char>(colour & 0xFF);
        }
    }
    return encodeRgbPng(width, height, rgb);
}

QList<SeedFile> seedGraphics()
{
    return {
        {QStringLiteral("router.svg"),
         svg(QStringLiteral("Router"), QStringLiteral("<circle cx=\"64\" cy=\"64\" r=\"56\" fill=\"%1\"/>"),
             QStringLiteral("#2e7d32"))},
        {QStringLiteral("firewall.svg"),
         svg(QStringLiteral("Firewall"),
             QStringLiteral("<rect x=\"12\" y=\"24\" width=\"104\" height=\"80\" rx=\"6\" fill=\"%1\"/>"),
             QStringLiteral("#c62828"))},
        {QStringLiteral("server.png"), makePng(64, 64, 0x1565c0, 0x0d47a1)},
        {QStringLiteral("sensor.png"), makePng(48, 48, 0xf9a825, 0x5d4037)},
    };
}

QList<SeedFile> seedIsoImages()
{
    return {
        {QStringLiteral("debian-12-netinst.iso"), iso(QStringLiteral("DEBIAN_12"), 8)},
        {QStringLiteral("alpine-virt-3.19.iso"), iso(QStringLiteral("ALPINE_3_19"), 4)},
        {QStringLiteral("tools.iso"), iso(QStringLiteral("TOOLS"), 2)},
    };
}

QByteArray seedClientPackage(const char* system)
{
    return QStringLiteral("Corvanel client for %1 (stand-in package)\n"
                          "The stand-in master hands this file out in place of the client program.\n")
        .arg(QLatin1String(system))
        .toUtf8();
}

} // namespace Standin
