#pragma once
// SVG documents drawn through librsvg and cairo: a renderer with a per-scale image
// cache, a graphics item that paints a shared renderer at device resolution, and the
// ".svgh" icon engine.

#include "corvanelgui/corvanelgui_export.h"

#include <QByteArray>
#include <QGraphicsItem>
#include <QIconEngine>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

typedef struct _RsvgHandle RsvgHandle;

namespace Qsv {

// Tells, on the GUI thread, that a renderer made an image in the background.
class CORVANELGUI_EXPORT LibrSvgRendererSignals : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void imageReady();
};

// One parsed SVG document and its rasterisations, one per scale factor (the last
// `maxCachedScales` factors used). The document is parsed from memory with no base URI,
// so it cannot pull in local files or other external resources. A rasterisation larger
// than `maxSurfaceSide` on a side, or than `maxSurfacePixels` in all, is not made: the
// call draws nothing. A document over `maxDocumentBytes`, nested deeper than `maxNesting`,
// or that would have librsvg draw over `maxDrawnElements` elements once its references
// (<use>, patterns, url(#...), markers at each vertex) and the documents it loads itself
// (data: images, XIncludes, imported style sheets) are followed is refused as
// unparsable, and so is one that Qt's XML reader cannot read whole (an entity that
// expands past its limit, say), since the count holds only for what it read. GUI thread
// only; not copyable.
//
// A renderer made with Rasterising::InBackground (for graphics from other users, which
// may take seconds to draw within those bounds) rasterises on a worker thread: render()
// draws the nearest image it already has, or nothing (and returns false) before the
// first, and notifier() says when an image is ready. One rasterisation of a renderer runs
// at a time, of the scales asked meanwhile only the last is made next, and at most two
// renderers rasterise at once.
class CORVANELGUI_EXPORT LibrSvgRenderer
{
public:
    enum class Rasterising { OnCallersThread, InBackground };

    static constexpr int maxSurfaceSide = 8192;
    static constexpr qint64 maxSurfacePixels = qint64(64) * 1024 * 1024;
    static constexpr int maxCachedScales = 4;
    static constexpr int maxDocumentBytes = 16 * 1024 * 1024;
    static constexpr int maxNesting = 256;
    static constexpr int maxDrawnElements = 100000;

    // Parses `data`. Logs librsvg's message and throws std::runtime_error("rsvg error")
    // when it is not an SVG document.
    explicit LibrSvgRenderer(const QByteArray& data, Rasterising rasterising = Rasterising::OnCallersThread);
    // The same over the content of the file `path` (readData).
    explicit LibrSvgRenderer(const QString& path);
    ~LibrSvgRenderer();
    LibrSvgRenderer(const LibrSvgRenderer&) = delete;
    LibrSvgRenderer& operator=(const LibrSvgRenderer&) = delete;

    // The whole file; empty, after a critical message, when it cannot be read.
    static QByteArray readData(const QString& path);
    // True when the renderer takes the file; otherwise false with the reason (librsvg's
    // message where it refuses it) appended to `error`. Never throws.
    static bool isValid(const QString& path, QString& error);

    // (0, 0, width, height): the document's own size in pixels.
    QRectF boundingRect() const;

    // Draws the document scaled to fit `target` (aspect kept, top-left aligned). With
    // `deviceScale` the painter is left scaled by 1/f and the image drawn at its origin
    // (for items painted at device resolution); without it the image goes at the
    // target's top-left corner and the painter is unchanged. False when it drew nothing.
    bool render(QPainter* painter, const QRectF& source, const QRectF& target, bool deviceScale);

    bool rasterisesInBackground() const { return _background != nullptr; }
    // Emits imageReady() when a background rasterisation is ready; null for a renderer
    // that rasterises on the caller's thread.
    LibrSvgRendererSignals* notifier() const;

    // Number of rasterisations held (for tests and benchmarks).
    int cachedImageCount() const { return int(_cache.size()); }

private:
    struct CachedImage
    {
        double scale;
        QImage image;
    };
    struct Background;
    struct Turns;
    static Turns& _turns();
    static void _startWaiting();

    void _parse(const QByteArray& data);
    const QImage* _image(double scale, const QRectF& target, double* drawnScale);
    void _rasteriseInBackground(double scale, QSize size);
    void _imageArrived(double scale, const QImage& image);
    void _keep(double scale, const QImage& image);

    RsvgHandle* _handle = nullptr;
    double _width = 0;
    double _height = 0;
    std::vector<CachedImage> _cache; // most recently used last
    std::unique_ptr<Background> _background;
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

    // `placeholder` (not owned either) is drawn, fitted into this item's bounds, while
    // `renderer` has no image to draw yet (one that rasterises in the background); the
    // item repaints itself when the image is ready.
    void setSharedRenderer(LibrSvgRenderer* renderer, LibrSvgRenderer* placeholder = nullptr);
    LibrSvgRenderer* renderer() const { return _renderer; }
    LibrSvgRenderer* placeholder() const { return _placeholder; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    LibrSvgRenderer* _renderer = nullptr;
    LibrSvgRenderer* _placeholder = nullptr;
    // Context of the connection to the renderer's imageReady(): it ends with the item.
    std::unique_ptr<QObject> _readyListener;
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
