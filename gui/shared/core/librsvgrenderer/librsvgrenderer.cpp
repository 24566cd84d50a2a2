#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"

#include "gui/shared/resources.h"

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

// Why librsvg should not be given the document, or empty. A few kilobytes of nested <use>
// or pattern references stand for billions of drawn elements, which librsvg walks for
// seconds before its own limit stops it, on the GUI thread of every client that shows the
// graphic. Each element counts once where it stands and once more wherever it is
// referenced, with what it holds and references in turn; a reference cycle refuses.
QString complexityRefusal(const QByteArray& data)
{
    if (data.size() > LibrSvgRenderer::maxDocumentBytes)
        return QStringLiteral("%1 bytes (limit %2)").arg(data.size()).arg(LibrSvgRenderer::maxDocumentBytes);
    struct Element
    {
        std::vector<int> children;
        QStringList references;
    };
    std::vector<Element> elements;
    QHash<QString, int> byId;
    QStringList styleReferences; // from <style> text: they may apply to any element
    std::vector<int> open;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (int(open.size()) >= LibrSvgRenderer::maxNesting)
                return QStringLiteral("elements nested deeper than %1").arg(LibrSvgRenderer::maxNesting);
            if (int(elements.size()) >= LibrSvgRenderer::maxDrawnElements)
                return QStringLiteral("more than %1 elements").arg(LibrSvgRenderer::maxDrawnElements);
            const int index = int(elements.size());
            elements.emplace_back();
            if (!open.empty())
                elements[std::size_t(open.back())].children.push_back(index);
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                if (attribute.name() == QLatin1String("id"))
                    byId.insert(attribute.value().toString(), index);
                else
                    elements.back().references << referencedIds(attribute.value());
            }
            open.push_back(index);
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty()
                   && xml.text().contains(QLatin1String("url("))) {
            styleReferences << referencedIds(xml.text());
        }
    }
    // Malformed documents are librsvg's to refuse, with its own message.
    if (xml.hasError() || elements.empty())
        return {};

    const qint64 limit = LibrSvgRenderer::maxDrawnElements;
    std::vector<qint64> weight(elements.size(), -1); // -1 unknown, -2 being counted
    bool cycle = false;
    // Iterative, so deep documents cannot exhaust the stack.
    auto weigh = [&](int start) {
        std::vector<std::pair<int, bool>> stack{{start, false}};
        while (!stack.empty() && !cycle) {
            auto [index, expanded] = stack.back();
            stack.pop_back();
            const Element& element = elements[std::size_t(index)];
            auto targets = [&](auto&& visit) {
                for (int child : element.children)
                    visit(child);
                for (const QString& id : element.references) {
                    const auto found = byId.constFind(id);
                    if (found != byId.constEnd())
                        visit(*found);
                }
            };
            if (!expanded) {
                if (weight[std::size_t(index)] >= 0)
                    continue;
                weight[std::size_t(index)] = -2;
                stack.push_back({index, true});
                targets([&](int target) {
                    if (weight[std::size_t(target)] == -2)
                        cycle = true;
                    else if (weight[std::size_t(target)] == -1)
                        stack.push_back({target, false});
                });
            } else {
                qint64 total = 1;
                targets([&](int target) { total = std::min(limit + 1, total + weight[std::size_t(target)]); });
                weight[std::size_t(index)] = total;
            }
        }
        return cycle ? limit + 1 : weight[std::size_t(start)];
    };
    qint64 drawn = weigh(0);
    for (const QString& id : styleReferences) {
        const auto found = byId.constFind(id);
        if (found != byId.constEnd() && drawn <= limit)
            drawn = std::min(limit + 1, drawn + qint64(elements.size()) * weigh(*found));
    }
    if (cycle)
        return QStringLiteral("a reference cycle");
    if (drawn > limit)
        return QStringLiteral("more than %1 elements to draw").arg(limit);
    return {};
}

} // namespace

LibrSvgRenderer::LibrSvgRenderer(const QByteArray& data) { _parse(data); }

LibrSvgRenderer::LibrSvgRenderer(const QString& path) { _parse(readData(path)); }

LibrSvgRenderer::~LibrSvgRenderer()
{
    for (CachedImage& entry : _cache) {
        entry.image = QImage();
        cairo_surface_destroy(entry.surface);
    }
    if (_handle) {
        g_object_unref(_handle);
    }
}

void LibrSvgRenderer::_parse(const QByteArray& data)
{
    const QString refusal = complexityRefusal(data);
    if (!refusal.isEmpty()) {
        qCritical().noquote() << QCoreApplication::translate("QObject", "SVG graphic refused as too complex to draw: %1")
                                     .arg(refusal);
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
    const QString refusal = complexityRefusal(data);
    if (!refusal.isEmpty()) {
        error += QCoreApplication::translate("QObject", "too complex to draw: %1").arg(refusal);
        return false;
    }
    GError* gerror = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.constData()),
                                                   gsize(data.size()), &gerror);
    const bool valid = handle && !gerror;
    if (!valid) {
        error += errorText(gerror);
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

const QImage* LibrSvgRenderer::_image(double scale, const QRectF& target)
{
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
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        qWarning().noquote() << QStringLiteral("Cairo could not make a %1 x %2 surface: %3")
                                    .arg(width)
                                    .arg(height)
                                    .arg(QString::fromUtf8(cairo_status_to_string(cairo_surface_status(surface))));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const RsvgRectangle viewport{0, 0, _width, _height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(_handle, cr, &viewport, &error)) {
        qWarning().noquote() << QStringLiteral("SVG rendering failed: %1").arg(errorText(error));
    }
    if (error) {
        g_error_free(error);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    if (int(_cache.size()) >= maxCachedScales) {
        _cache.front().image = QImage();
        cairo_surface_destroy(_cache.front().surface);
        _cache.erase(_cache.begin());
    }
    _cache.push_back({scale, surface,
                      QImage(cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                             cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
                             QImage::Format_ARGB32_Premultiplied)});
    return &_cache.back().image;
}

void LibrSvgRenderer::render(QPainter* painter, const QRectF& source, const QRectF& target, bool deviceScale)
{
    if (!_handle || !painter || source.width() <= 0 || source.height() <= 0) {
        return;
    }
    const double scale = std::min(target.width() / source.width(), target.height() / source.height());
    if (!(scale > 0) || !std::isfinite(scale)) {
        return;
    }
    const QImage* image = _image(scale, target);
    if (!image) {
        return;
    }
    if (deviceScale) {
        painter->scale(1 / scale, 1 / scale);
        painter->drawImage(QPointF(0, 0), *image);
    } else {
        painter->drawImage(target.topLeft(), *image);
    }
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

void LibrSvgItem::setSharedRenderer(LibrSvgRenderer* renderer)
{
    prepareGeometryChange();
    _renderer = renderer;
    _bounds = renderer ? renderer->boundingRect() : QRectF();
}

QRectF LibrSvgItem::boundingRect() const { return _bounds; }

void LibrSvgItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!_renderer) {
        return;
    }
    painter->save();
    const QRectF target = painter->worldTransform().mapRect(_bounds);
    _renderer->render(painter, _bounds, target, true);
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
