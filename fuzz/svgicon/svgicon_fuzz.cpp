// The SVG renderer of icons and custom graphics (librsvg under our caps): a document as a
// master or an upload delivers it, parsed and drawn at a few sizes and scales, the way
// graphics items and icons draw it. No rasterisation may pass the renderer's caps.

#include "fuzz/support/fuzzsupport.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/resources.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <stdexcept>

// The item that draws a registered renderer by path is not fuzzed here: the renderer
// registry stays out of this program.
bool Qsv::Resources::registerSvgRenderer(const QString&) { return false; }

Qsv::LibrSvgRenderer* Qsv::Resources::getRenderer(const QString&) { return nullptr; }

namespace {

QList<QByteArray> seeds()
{
    // The program's own icons, and a few documents that stress the caps.
    QList<QByteArray> out;
    const QDir icons(QStringLiteral(CORVANEL_SOURCE_DIR "/gui/shared/resources/icons"));
    const QStringList names = icons.entryList({QStringLiteral("*.svgh"), QStringLiteral("*.svg")}, QDir::Files);
    for (int i = 0; i < names.size(); i += 8) {
        QFile file(icons.filePath(names.at(i)));
        if (file.open(QIODevice::ReadOnly)) {
            out.append(file.readAll());
        }
    }
    out.append(
        "<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'><rect width='10' height='10'/></svg>");
    out.append("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 0.001 1000000'><circle r='5'/></svg>");
    out.append("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><text x='1' y='12'>Ab</text></svg>");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    Fuzz::ensureApplication(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the target size and scale; the rest is the document. An input
    // that starts as a document (the corpus's seeds are whole documents) is drawn whole,
    // at the size its markup's first byte gives.
    const int side = 8 + (data[0] & 0x3f);
    const double scale = 1.0 + (data[0] >> 6) * 0.75;
    const bool whole = data[0] == '<';
    const QByteArray document = whole ? Fuzz::bytesOf(data, size) : Fuzz::bytesOf(data + 1, size - 1);
    try {
        Qsv::LibrSvgRenderer renderer(document);
        const QRectF bounds = renderer.boundingRect();
        QImage image(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(scale, scale);
        renderer.render(&painter, bounds, QRectF(0, 0, side, side), false);
        renderer.render(&painter, bounds, QRectF(0, 0, side, side), true);
        painter.end();
        if (renderer.cachedImageCount() > Qsv::LibrSvgRenderer::maxCachedScales) {
            Fuzz::fail("the renderer holds more rasterisations than it may");
        }
    } catch (const std::runtime_error&) {
        // not an SVG document
    }
    return 0;
}
