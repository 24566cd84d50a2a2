#pragma once
// SVG documents drawn through librsvg and cairo: a renderer with a per-scale image
// cache, a graphics item that paints a shared renderer at device resolution, and the
// ".svgh" icon engine.

#include "corvanelgui/corvanelgui_export.h"

#include <QByteArray>
#include <QGraphicsItem>
#include <QIconEngine>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

typedef struct _RsvgHandle RsvgHandle;
typedef struct _cairo_surface cairo_surface_t;

namespace Qsv {

// One parsed SVG document and its rasterisations, one per scale factor (the last
// `maxCachedScales` factors used). The document is parsed from memory with no base URI,
// so it cannot pull in local files or other external resources. A rasterisation larger
// than `maxSurfaceSide` on a side, or than `maxSurfacePixels` in all, is not made: the
// call draws nothing. A document over `maxDocumentBytes`, nested deeper than `maxNesting`,
// or that would have librsvg draw over `maxDrawnElements` elements once its references
// (<use>, patterns, url(#...)) are followed is refused as unparsable. GUI thread only;
// not copyable.
class CORVANELGUI_EXPORT LibrSvgRenderer
{
public:
    static constexpr int maxSurfaceSide = 8192;
    static constexpr qint64 maxSurfacePixels = qint64(64) * 1024 * 1024;
    static constexpr int maxCachedScales = 4;
    static constexpr int maxDocumentBytes = 16 * 1024 * 1024;
    static constexpr int maxNesting = 256;
    static constexpr int maxDrawnElements = 100000;

    // Parses `data`. Logs librsvg's message and throws std::runtime_error("rsvg error")
    // when it is not an SVG document.
    explicit LibrSvgRenderer(const QByteArray& data);
    // The same over the content of the file `path` (readData).
    explicit LibrSvgRenderer(const QString& path);
    ~LibrSvgRenderer();
    LibrSvgRenderer(const LibrSvgRenderer&) = delete;
    LibrSvgRenderer& operator=(const LibrSvgRenderer&) = delete;

    // The whole file; empty, after a critical message, when it cannot be read.
    static QByteArray readData(const QString& path);
    // True when librsvg parses the file; otherwise false with librsvg's message appended
    // to `error`. Never throws.
    static bool isValid(const QString& path, QString& error);

    // (0, 0, width, height): the document's own size in pixels.
    QRectF boundingRect() const;

    // Draws the document scaled to fit `target` (aspect kept, top-left aligned). With
    // `deviceScale` the painter is left scaled by 1/f and the image drawn at its origin
    // (for items painted at device resolution); without it the image goes at the
    // target's top-left corner and the painter is unchanged.
    void render(QPainter* painter, const QRectF& source, const QRectF& target, bool deviceScale);

    // Number of rasterisations held (for tests and benchmarks).
    int cachedImageCount() const { return int(_cache.size()); }

private:
    struct CachedImage
    {
        double scale;
        cairo_surface_t* surface;
        QImage image;
    };

    void _parse(const QByteArray& data);
    const QImage* _image(double scale, const QRectF& target);

    RsvgHandle* _handle = nullptr;
    double _width = 0;
    double _height = 0;
    std::vector<CachedImage> _cache; // most recently used last
};

// A graphics item painting a shared renderer (not owned) at the view's zoom.
class CORVANELGUI_EXPORT LibrSvgItem : public QGraphicsItem
{
public:
    explicit LibrSvgItem(QGraphicsItem* parent = nullptr);
    // Registers and uses the shared renderer of `path` (Resources). Throws like
    // LibrSvgRenderer when the file does not parse.
    LibrSvgItem(const QString& path, QGraphicsItem* parent = nullptr);
    ~LibrSvgItem() override;

    void setSharedRenderer(LibrSvgRenderer* renderer);
    LibrSvgRenderer* renderer() const { return _renderer; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    LibrSvgRenderer* _renderer = nullptr;
    QRectF _bounds;
};

// Draws a ".svgh" file. A file that does not parse gives an engine that draws nothing
// (Qt's icon loading must not see an exception).
class CORVANELGUI_EXPORT LibrsvgIconEngine : public QIconEngine
{
public:
    explicit LibrsvgIconEngine(const QString& fileName);
    ~LibrsvgIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

private:
    QString _fileName;
    LibrSvgRenderer* _renderer = nullptr;
};

} // namespace Qsv
