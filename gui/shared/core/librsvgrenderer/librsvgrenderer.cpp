#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"

#include "gui/shared/resources.h"
#include "rimefold/handoff.h"
#include "rimefold/poolrun.h"

#include <librsvg/rsvg.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <vector>

namespace Qsv {

namespace {

QString errorText(GError* error) { return error && error->message ? QString::fromUtf8(error->message) : QString(); }

// librsvg wants a size; documents without width/height fall back to their viewBox.
void documentSize(RsvgHandle* handle, double& width, double& height)
{
    width = height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        return;
    }
    gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (hasViewBox) {
        width = viewBox.width;
        height = viewBox.height;
    }
}

// The ids an attribute value or a style sheet points at: href="#x", url(#x).
QStringList referencedIds(QStringView text)
{
    static const QRegularExpression reference(QStringLiteral("^\\s*#([^\\s)]+)|url\\(\\s*['\"]?#([^'\")\\s]+)"));
    QStringList ids;
    auto matches = reference.globalMatch(text.toString());
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        ids << (match.capturedLength(1) ? match.captured(1) : match.captured(2));
    }
    return ids;
}

// How many numbers a path's "d" or a polyline's "points" holds: a bound on its vertices,
// at each of which a marker is drawn.
qint64 vertexBound(QStringView text)
{
    qint64 numbers = 0;
    bool inNumber = false;
    bool point = false; // a second point starts the next number (".5.5" is two)
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        if (c == QLatin1Char('.')) {
            if (!inNumber || point)
                ++numbers;
            inNumber = point = true;
        } else if (digit) {
            if (!inNumber)
                ++numbers;
            inNumber = true;
        } else {
            inNumber = point = false;
        }
    }
    return numbers;
}

bool isMarkerProperty(QStringView name) { return name.startsWith(QLatin1String("marker")); }

// What the reader found that stops librsvg being given the document.
struct Refusal
{
    // Too much to draw (or too large): refused before librsvg sees it.
    QString complexity;
    // The reader could not read it whole (librsvg may still parse what it did not see,
    // such as what an entity expands to): refused unless librsvg refuses it itself.
    QString unreadable;
};

// Why librsvg should not be given the document. A few kilobytes of nested <use> or
// pattern references stand for billions of drawn elements, which librsvg walks for
// seconds before its own limit stops it, on the GUI thread of every client that shows the
// graphic. Each element counts once where it stands and once more wherever it is
// referenced, with what it holds and references in turn; a marker counts once for each
// vertex it is drawn at; a reference cycle refuses. The count holds only for what the
// reader saw, so a document it cannot read whole is refused as well.
Refusal complexityRefusal(const QByteArray& data)
{
    if (data.size() > LibrSvgRenderer::maxDocumentBytes)
        return {QStringLiteral("%1 bytes (limit %2)").arg(data.size()).arg(LibrSvgRenderer::maxDocumentBytes), {}};
    struct Element
    {
        std::vector<int> children;
        QStringList references;
        // Markers, drawn at every vertex of the element and of what it holds.
        QStringList markers;
        qint64 vertices = 0;
    };
    std::vector<Element> elements;
    QHash<QString, int> byId;
    QStringList styleReferences; // from <style> text: they may apply to any element
    QStringList styleMarkers;
    std::vector<int> open;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (int(open.size()) >= LibrSvgRenderer::maxNesting)
                return {QStringLiteral("elements nested deeper than %1").arg(LibrSvgRenderer::maxNesting), {}};
            if (int(elements.size()) >= LibrSvgRenderer::maxDrawnElements)
                return {QStringLiteral("more than %1 elements").arg(LibrSvgRenderer::maxDrawnElements), {}};
            const int index = int(elements.size());
            elements.emplace_back();
            if (!open.empty())
                elements[std::size_t(open.back())].children.push_back(index);
            Element& element = elements.back();
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                const QStringView name = attribute.name();
                if (name == QLatin1String("id")) {
                    byId.insert(attribute.value().toString(), index);
                } else if (name == QLatin1String("d") || name == QLatin1String("points")) {
                    element.vertices = std::max<qint64>(element.vertices, vertexBound(attribute.value()));
                    element.references << referencedIds(attribute.value());
                } else if (isMarkerProperty(name)) {
                    element.markers << referencedIds(attribute.value());
                } else if (name == QLatin1String("style")) {
                    for (const QStringRef& declaration : attribute.value().split(QLatin1Char(';'))) {
                        (isMarkerProperty(declaration.trimmed()) ? element.markers : element.references)
                            << referencedIds(declaration.mid(declaration.indexOf(QLatin1Char(':')) + 1));
                    }
                } else {
                    element.references << referencedIds(attribute.value());
                }
            }
            if (xml.name() == QLatin1String("line"))
                element.vertices = std::max<qint64>(element.vertices, 2);
            open.push_back(index);
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty()
                   && xml.text().contains(QLatin1String("url("))) {
            // Declarations of markers anywhere in a style sheet count as markers.
            for (const QStringRef& declaration : xml.text().split(QLatin1Char(';'))) {
                const int colon = declaration.indexOf(QLatin1Char(':'));
                const QStringRef property = declaration.left(std::max(0, colon)).trimmed();
                int nameStart = property.size();
                while (nameStart > 0 && property.at(nameStart - 1) != QLatin1Char('{')
                       && !property.at(nameStart - 1).isSpace())
                    --nameStart;
                (isMarkerProperty(property.mid(nameStart)) ? styleMarkers : styleReferences)
                    << referencedIds(declaration.mid(colon + 1));
            }
        }
    }
    if (xml.hasError())
        return {{}, QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber())};
    if (elements.empty())
        return {};

    constexpr qint64 limit = LibrSvgRenderer::maxDrawnElements;
    const auto capped = [](qint64 value) { return std::min(limit + 1, value); };
    std::vector<qint64> weight(elements.size(), -1);  // -1 unknown, -2 being counted
    std::vector<qint64> vertices(elements.size(), 0); // drawn vertices, what is referenced included
    bool cycle = false;
    // Iterative, so deep documents cannot exhaust the stack.
    auto weigh = [&](int start) {
        std::vector<std::pair<int, bool>> stack{{start, false}};
        while (!stack.empty() && !cycle) {
            auto [index, expanded] = stack.back();
            stack.pop_back();
            const Element& element = elements[std::size_t(index)];
            auto targets = [&](auto&& visit, bool withMarkers) {
                for (int child : element.children)
                    visit(child);
                for (const QStringList* ids : {&element.references, withMarkers ? &element.markers : nullptr}) {
                    for (const QString& id : ids ? *ids : QStringList()) {
                        const auto found = byId.constFind(id);
                        if (found != byId.constEnd())
                            visit(*found);
                    }
                }
            };
            if (!expanded) {
                if (weight[std::size_t(index)] >= 0)
                    continue;
                weight[std::size_t(index)] = -2;
                stack.push_back({index, true});
                targets(
                    [&](int target) {
                        if (weight[std::size_t(target)] == -2)
                            cycle = true;
                        else if (weight[std::size_t(target)] == -1)
                            stack.push_back({target, false});
                    },
                    true);
            } else {
                qint64 total = 1;
                qint64 drawnVertices = element.vertices;
                targets(
                    [&](int target) {
                        total = capped(total + weight[std::size_t(target)]);
                        drawnVertices = capped(drawnVertices + vertices[std::size_t(target)]);
                    },
                    false);
                for (const QString& id : element.markers) {
                    const auto found = byId.constFind(id);
                    if (found != byId.constEnd())
                        total = capped(total + capped(weight[std::size_t(*found)] * std::max<qint64>(1, drawnVertices)));
                }
                weight[std::size_t(index)] = total;
                vertices[std::size_t(index)] = drawnVertices;
            }
        }
        return cycle ? limit + 1 : weight[std::size_t(start)];
    };
    qint64 drawn = weigh(0);
    for (const QString& id : styleReferences) {
        const auto found = byId.constFind(id);
        if (found != byId.constEnd() && drawn <= limit)
            drawn = capped(drawn + capped(qint64(elements.size()) * weigh(*found)));
    }
    // A marker of the style sheet may be drawn at every vertex of the document.
    for (const QString& id : styleMarkers) {
        const auto found = byId.constFind(id);
        if (found != byId.constEnd() && drawn <= limit)
            drawn = capped(drawn + capped(std::max<qint64>(1, vertices[0]) * weigh(*found)));
    }
    if (cycle)
        return {QStringLiteral("a reference cycle"), {}};
    if (drawn > limit)
        return {QStringLiteral("more than %1 elements to draw").arg(limit), {}};
    return {};
}

// The document drawn at `scale` into a new image of `size`; a null image when cairo or
// librsvg fail (logged). Runs on any thread, for one handle at a time.
QImage rasterise(RsvgHandle* handle, double width, double height, double scale, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        qWarning().noquote() << QStringLiteral("No memory for a %1 x %2 SVG rendering")
                                    .arg(size.width())
                                    .arg(size.height());
        return {};
    }
    image.fill(Qt::transparent);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, size.width(),
                                                                   size.height(), int(image.bytesPerLine()));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        qWarning().noquote() << QStringLiteral("Cairo could not make a %1 x %2 surface: %3")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(QString::fromUtf8(cairo_status_to_string(cairo_surface_status(surface))));
        cairo_surface_destroy(surface);
        return {};
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const RsvgRectangle viewport{0, 0, width, height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
        qWarning().noquote() << QStringLiteral("SVG rendering failed: %1").arg(errorText(error));
    }
    if (error) {
        g_error_free(error);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return image;
}

} // namespace

// What a finished background rasterisation reaches back to, on the GUI thread: the
// renderer while it lives.
struct LibrSvgRenderer::Background
{
    struct Link
    {
        LibrSvgRenderer* renderer = nullptr; // null once the renderer is gone
    };
    LibrSvgRendererSignals notifier;
    std::shared_ptr<Link> link = std::make_shared<Link>();
    bool running = false;
    // Waiting for its turn (turns()).
    bool queued = false;
    // No memory for an image: not asked again, the placeholder stays.
    bool failed = false;
    // The scale asked while one ran or waited (0: none), made next.
    double wantedScale = 0;
    QSize wantedSize;

    explicit Background(LibrSvgRenderer* renderer) { link->renderer = renderer; }
    ~Background() { link->renderer = nullptr; }
};

// Background rasterisations of all renderers run on Qt's pool (which the program's end
// waits for), two at a time, so graphics that take seconds hold no more of the machine;
// renderers whose turn has not come wait in order. GUI thread only.
struct LibrSvgRenderer::Turns
{
    static constexpr int atOnce = 2;
    int running = 0;
    std::deque<LibrSvgRenderer*> waiting;
};

LibrSvgRenderer::Turns& LibrSvgRenderer::_turns()
{
    static Turns turns;
    return turns;
}

LibrSvgRenderer::LibrSvgRenderer(const QByteArray& data, Rasterising rasterising)
{
    _parse(data);
    if (rasterising == Rasterising::InBackground) {
        _background = std::make_unique<Background>(this);
    }
}

LibrSvgRenderer::LibrSvgRenderer(const QString& path) { _parse(readData(path)); }

LibrSvgRenderer::~LibrSvgRenderer()
{
    // A background rasterisation holds its own reference to the handle.
    if (_background && _background->queued) {
        auto& waiting = _turns().waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
    }
    _background.reset();
    if (_handle) {
        g_object_unref(_handle);
    }
}

LibrSvgRendererSignals* LibrSvgRenderer::notifier() const { return _background ? &_background->notifier : nullptr; }

void LibrSvgRenderer::_parse(const QByteArray& data)
{
    const Refusal refusal = complexityRefusal(data);
    if (!refusal.complexity.isEmpty()) {
        qCritical().noquote() << QCoreApplication::translate("QObject", "SVG graphic refused as too complex to draw: %1")
                                     .arg(refusal.complexity);
        throw std::runtime_error("rsvg error");
    }
    GError* error = nullptr;
    _handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.constData()), gsize(data.size()), &error);
    if (!_handle || error) {
        const QString text = errorText(error);
        if (text.isEmpty()) {
            qCritical().noquote() << QCoreApplication::translate("QObject",
                                                                 "Got an unknown error while parsing an SVG file");
        } else {
            qCritical().noquote() << QCoreApplication::translate("QObject", "Got an error while parsing an SVG file: %1")
                                         .arg(text);
        }
        if (error) {
            g_error_free(error);
        }
        if (_handle) {
            g_object_unref(_handle);
            _handle = nullptr;
        }
        throw std::runtime_error("rsvg error");
    }
    if (!refusal.unreadable.isEmpty()) {
        g_object_unref(_handle);
        _handle = nullptr;
        qCritical().noquote() << QCoreApplication::translate("QObject",
                                                             "SVG graphic refused as it cannot be read whole: %1")
                                     .arg(refusal.unreadable);
        throw std::runtime_error("rsvg error");
    }
    documentSize(_handle, _width, _height);
}

QByteArray LibrSvgRenderer::readData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << QCoreApplication::translate("QObject", "Error when opening the file: %1").arg(path);
        return {};
    }
    const QByteArray data = file.readAll();
    if (data.isEmpty()) {
        qCritical().noquote() << QCoreApplication::translate("QObject", "Error while reading the SVG file %1").arg(path);
    }
    return data;
}

bool LibrSvgRenderer::isValid(const QString& path, QString& error)
{
    const QByteArray data = readData(path);
    const Refusal refusal = complexityRefusal(data);
    if (!refusal.complexity.isEmpty()) {
        error += QCoreApplication::translate("QObject", "too complex to draw: %1").arg(refusal.complexity);
        return false;
    }
    GError* gerror = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.constData()),
                                                   gsize(data.size()), &gerror);
    bool valid = handle && !gerror;
    if (!valid) {
        error += errorText(gerror);
    } else if (!refusal.unreadable.isEmpty()) {
        valid = false;
        error += QCoreApplication::translate("QObject", "cannot be read whole: %1").arg(refusal.unreadable);
    }
    if (gerror) {
        g_error_free(gerror);
    }
    if (handle) {
        g_object_unref(handle);
    }
    return valid;
}

QRectF LibrSvgRenderer::boundingRect() const { return QRectF(0, 0, _width, _height); }

// The image at `scale`, or (in the background) the nearest one held until it is ready;
// *drawnScale is the scale of the image returned.
const QImage* LibrSvgRenderer::_image(double scale, const QRectF& target, double* drawnScale)
{
    *drawnScale = scale;
    auto found = std::find_if(_cache.begin(), _cache.end(),
                              [scale](const CachedImage& entry) { return entry.scale == scale; });
    if (found != _cache.end()) {
        std::rotate(found, found + 1, _cache.end());
        return &_cache.back().image;
    }

    const int width = int(target.width());
    const int height = int(target.height());
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    // A huge document at a high zoom would ask for gigabytes.
    if (width > maxSurfaceSide || height > maxSurfaceSide || qint64(width) * height > maxSurfacePixels) {
        qWarning().noquote() << QStringLiteral("SVG rendering of %1 x %2 pixels refused (limit %3 a side)")
                                    .arg(width)
                                    .arg(height)
                                    .arg(maxSurfaceSide);
        return nullptr;
    }
    if (_background) {
        _rasteriseInBackground(scale, QSize(width, height));
        if (_cache.empty()) {
            return nullptr;
        }
        const auto nearest = std::min_element(_cache.begin(), _cache.end(), [scale](const auto& a, const auto& b) {
            return std::abs(std::log(a.scale / scale)) < std::abs(std::log(b.scale / scale));
        });
        *drawnScale = nearest->scale;
        return &nearest->image;
    }
    const QImage image = rasterise(_handle, _width, _height, scale, QSize(width, height));
    if (image.isNull()) {
        return nullptr;
    }
    _keep(scale, image);
    return &_cache.back().image;
}

void LibrSvgRenderer::_keep(double scale, const QImage& image)
{
    if (int(_cache.size()) >= maxCachedScales) {
        _cache.erase(_cache.begin());
    }
    _cache.push_back({scale, image});
}

void LibrSvgRenderer::_rasteriseInBackground(double scale, QSize size)
{
    Background& background = *_background;
    if (background.failed) {
        return;
    }
    if (background.running || background.queued) {
        background.wantedScale = scale;
        background.wantedSize = size;
        return;
    }
    Turns& turns = _turns();
    if (turns.running >= Turns::atOnce) {
        background.queued = true;
        background.wantedScale = scale;
        background.wantedSize = size;
        turns.waiting.push_back(this);
        return;
    }
    ++turns.running;
    background.running = true;
    background.wantedScale = 0;
    auto* handle = static_cast<RsvgHandle*>(g_object_ref(_handle));
    const double width = _width;
    const double height = _height;
    const std::shared_ptr<Background::Link> link = background.link;
    Rimefold::runInPool([handle, width, height, scale, size, link] {
        const QImage image = rasterise(handle, width, height, scale, size);
        g_object_unref(handle);
        QMetaObject::invokeMethod(QCoreApplication::instance(), Rimefold::HandedOff([link, scale, image] {
                                      --_turns().running;
                                      if (link->renderer) {
                                          link->renderer->_imageArrived(scale, image);
                                      }
                                      _startWaiting();
                                  }),
                                  Qt::QueuedConnection);
    });
}

void LibrSvgRenderer::_startWaiting()
{
    Turns& turns = _turns();
    while (turns.running < Turns::atOnce && !turns.waiting.empty()) {
        LibrSvgRenderer* next = turns.waiting.front();
        turns.waiting.pop_front();
        next->_background->queued = false;
        next->_rasteriseInBackground(next->_background->wantedScale, next->_background->wantedSize);
    }
}

void LibrSvgRenderer::_imageArrived(double scale, const QImage& image)
{
    Background& background = *_background;
    background.running = false;
    if (image.isNull()) {
        background.failed = true;
    } else {
        _keep(scale, image);
    }
    if (background.wantedScale > 0) {
        const double wanted = background.wantedScale;
        background.wantedScale = 0;
        const bool held = std::any_of(_cache.begin(), _cache.end(),
                                      [wanted](const CachedImage& entry) { return entry.scale == wanted; });
        if (!held) {
            _rasteriseInBackground(wanted, background.wantedSize);
        }
    }
    Q_EMIT background.notifier.imageReady();
}

bool LibrSvgRenderer::render(QPainter* painter, const QRectF& source, const QRectF& target, bool deviceScale)
{
    if (!_handle || !painter || source.width() <= 0 || source.height() <= 0) {
        return false;
    }
    const double scale = std::min(target.width() / source.width(), target.height() / source.height());
    if (!(scale > 0) || !std::isfinite(scale)) {
        return false;
    }
    double drawnScale = scale;
    const QImage* image = _image(scale, target, &drawnScale);
    if (!image) {
        return false;
    }
    // An image of another scale (the background one not ready yet) is stretched to fit.
    const double stretch = scale / drawnScale;
    if (deviceScale) {
        painter->scale(1 / scale, 1 / scale);
        if (stretch == 1) {
            painter->drawImage(QPointF(0, 0), *image);
        } else {
            painter->drawImage(QRectF(QPointF(0, 0), QSizeF(image->size()) * stretch), *image);
        }
    } else if (stretch == 1) {
        painter->drawImage(target.topLeft(), *image);
    } else {
        painter->drawImage(QRectF(target.topLeft(), QSizeF(image->size()) * stretch), *image);
    }
    return true;
}

LibrSvgItem::LibrSvgItem(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{}

LibrSvgItem::LibrSvgItem(const QString& path, QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
    Resources::registerSvgRenderer(path);
    setSharedRenderer(Resources::getRenderer(path));
}

LibrSvgItem::~LibrSvgItem() = default;

void LibrSvgItem::setSharedRenderer(LibrSvgRenderer* renderer, LibrSvgRenderer* placeholder)
{
    prepareGeometryChange();
    _renderer = renderer;
    _placeholder = placeholder == renderer ? nullptr : placeholder;
    _bounds = renderer ? renderer->boundingRect() : QRectF();
    _readyListener.reset();
    if (renderer && renderer->notifier()) {
        _readyListener = std::make_unique<QObject>();
        QObject::connect(renderer->notifier(), &LibrSvgRendererSignals::imageReady, _readyListener.get(),
                         [this] { update(); });
    }
}

QRectF LibrSvgItem::boundingRect() const { return _bounds; }

void LibrSvgItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!_renderer) {
        return;
    }
    painter->save();
    const QRectF target = painter->worldTransform().mapRect(_bounds);
    const bool drawn = _renderer->render(painter, _bounds, target, true);
    painter->restore();
    if (drawn || !_placeholder) {
        return;
    }
    // The placeholder, aspect kept, in the bounds the real graphic will fill.
    const QRectF own = _placeholder->boundingRect();
    if (own.width() <= 0 || own.height() <= 0) {
        return;
    }
    const double fit = std::min(_bounds.width() / own.width(), _bounds.height() / own.height());
    painter->save();
    painter->scale(fit, fit);
    _placeholder->render(painter, own, painter->worldTransform().mapRect(own), true);
    painter->restore();
}

LibrsvgIconEngine::LibrsvgIconEngine(const QString& fileName)
    : _fileName(fileName)
{
    try {
        _renderer = new LibrSvgRenderer(fileName);
    } catch (const std::exception&) {
        _renderer = nullptr; // logged by the renderer; the icon draws nothing
    }
}

LibrsvgIconEngine::~LibrsvgIconEngine() { delete _renderer; }

void LibrsvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State)
{
    if (!_renderer) {
        return;
    }
    painter->save();
    _renderer->render(painter, _renderer->boundingRect(), QRectF(rect), false);
    painter->restore();
}

QPixmap LibrsvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, pixmap.rect(), mode, state);
    if (mode == QIcon::Disabled) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(pixmap.rect(), QColor(0, 0, 0, 100));
    }
    painter.end();
    return pixmap;
}

QIconEngine* LibrsvgIconEngine::clone() const { return new LibrsvgIconEngine(_fileName); }

} // namespace Qsv
