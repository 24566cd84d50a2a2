#pragma once
// How far two pictures of one drawing are apart, over the pixels either one painted.

#include <QImage>
#include <QRgb>

#include <algorithm>
#include <cstdlib>

namespace Qsv::Test {

struct PictureGap
{
    int painted = 0; // pixels other than the background in either picture
    int largest = 0; // the largest difference of a channel, in levels
    int over16 = 0;  // pixels more than 16 levels apart
    double mean = 0; // levels per painted pixel
};

// Both pictures of one size and a 32-bit format.
inline PictureGap pictureGap(const QImage& a, const QImage& b, QRgb background)
{
    PictureGap gap;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (rowA[x] == background && rowB[x] == background)
                continue;
            ++gap.painted;
            const int d = std::max({std::abs(qRed(rowA[x]) - qRed(rowB[x])),
                                    std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                                    std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))});
            gap.largest = std::max(gap.largest, d);
            gap.over16 += d > 16;
            sum += d;
        }
    }
    gap.mean = gap.painted ? sum / gap.painted : 0;
    return gap;
}

} // namespace Qsv::Test
