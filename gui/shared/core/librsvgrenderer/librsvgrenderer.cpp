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
#include <optional>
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

// Levels of documents inside documents (data: images, XIncludes, imported style sheets)
// that are read; a deeper one is refused.
constexpr int maxInnerDocuments = 4;

// The bytes of a data: URL, percent- and base64-decoded as librsvg decodes them; nullopt
// when `url` is not a data: URL.
std::optional<QByteArray> dataUrlPayload(QStringView url)
{
    const QStringView text = url.trimmed();
    if (!text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return QByteArray();
    const QByteArray body = QByteArray::fromPercentEncoding(text.mid(comma + 1).toUtf8());
    const QStringView header = text.mid(5, comma - 5).trimmed();
    return header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive) ? QByteArray::fromBase64(body) : body;
}

// Whether librsvg (or gdk-pixbuf's SVG loader) would read `payload` as a document: it
// sniffs the content, whatever type the URL names.
bool isDocument(const QByteArray& payload)
{
    for (const char c : payload) {
        if (c == '<')
            return true;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
    }
    return payload.startsWith("\xEF\xBB\xBF") || payload.startsWith("\xFF\xFE") || payload.startsWith("\xFE\xFF");
}

bool isCompressed(const QByteArray& payload) { return payload.startsWith("\x1F\x8B"); }

// The data: URLs a value names: the whole value (href="data:..."), or inside url(...)
// and @import "..." of properties and style sheets.
QStringList dataUrls(QStringView text)
{
    QStringList urls;
    if (text.trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        urls << text.toString();
        return urls;
    }
    static const QRegularExpression inner(
        QStringLiteral(
            R"re((?:url\(\s*(?:"(data:[^"]*)"|'(data:[^']*)'|(data:[^)'"]*))|@import\s+(?:"(data:[^"]*)"|'(data:[^']*)')))re"),
        QRegularExpression::CaseInsensitiveOption);
    auto matches = inner.globalMatch(text.toString());
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        for (int group = 1; group <= 5; ++group) {
            if (match.capturedLength(group) > 0)
                urls << match.captured(group);
        }
    }
    return urls;
}

// Why librsvg should not be given the document. A few kilobytes of nested <use> or
// pattern references stand for billions of drawn elements, which librsvg walks for
// seconds before its own limit stops it, on the GUI thread of every client that shows the
// graphic. Each element counts once where it stands and once more wherever it is
// referenced, with what it holds and references in turn; a marker counts once for each
// vertex it is drawn at; a reference cycle refuses. The count holds only for what the
// reader saw, so a document it cannot read whole is refused as well. What librsvg loads
// into the drawing is read by the same bounds: an XInclude's document as part of this
// one, a data: image's or filter image's document as one of its own drawn wherever its
// element is, an imported style sheet as this document's.
class ComplexityReader
{
public:
    explicit ComplexityReader(int level)
        : _level(level)
    {}

    Refusal refusal(const QByteArray& data, qint64* drawnOut = nullptr)
    {
        if (data.size() > LibrSvgRenderer::maxDocumentBytes)
            return {QStringLiteral("%1 bytes (limit %2)").arg(data.size()).arg(LibrSvgRenderer::maxDocumentBytes), {}};
        _read(data, -1, 0, _level);
        if (!_refusal.complexity.isEmpty() || !_refusal.unreadable.isEmpty())
            return _refusal;
        const qint64 drawn = _count();
        if (drawnOut)
            *drawnOut = drawn;
        if (_cycle)
            return {QStringLiteral("a reference cycle"), {}};
        if (drawn > limit)
            return {QStringLiteral("more than %1 elements to draw").arg(limit), {}};
        return {};
    }

private:
    static constexpr qint64 limit = LibrSvgRenderer::maxDrawnElements;
    static qint64 capped(qint64 value) { return std::min(limit + 1, value); }

    struct Element
    {
        std::vector<int> children;
        QStringList references;
        // Markers, drawn at every vertex of the element and of what it holds.
        QStringList markers;
        qint64 vertices = 0;
        // What the documents it loads as images draw.
        qint64 inner = 0;
    };

    bool _refused() const { return !_refusal.complexity.isEmpty() || !_refusal.unreadable.isEmpty(); }

    // What the document a data: URL holds adds where it is drawn, or a refusal.
    void _innerDocument(const QByteArray& payload, int level, Element* drawnBy)
    {
        if (isCompressed(payload)) {
            _refusal.complexity = QStringLiteral("a compressed document inside it");
            return;
        }
        if (!isDocument(payload))
            return; // a picture: drawn once where it stands
        if (level >= maxInnerDocuments) {
            _refusal.complexity = QStringLiteral("documents inside documents deeper than %1").arg(maxInnerDocuments);
            return;
        }
        if (!drawnBy) {
            _refusal.complexity = QStringLiteral("a document inside a style sheet");
            return;
        }
        qint64 drawn = 0;
        const Refusal inner = ComplexityReader(level + 1).refusal(payload, &drawn);
        if (!inner.complexity.isEmpty())
            _refusal.complexity = inner.complexity;
        else if (!inner.unreadable.isEmpty())
            _refusal.complexity = QStringLiteral("a document inside it cannot be read whole: %1").arg(inner.unreadable);
        else
            drawnBy->inner = capped(drawnBy->inner + drawn);
    }

    // A style sheet's references, which may apply to any element, and the sheets it imports.
    void _styleSheet(QStringView text, int level)
    {
        for (const QString& url : dataUrls(text)) {
            const QByteArray payload = *dataUrlPayload(url);
            if (isDocument(payload) || isCompressed(payload)) {
                _innerDocument(payload, level, nullptr);
                return;
            }
            if (level >= maxInnerDocuments) {
                _refusal.complexity = QStringLiteral("documents inside documents deeper than %1").arg(maxInnerDocuments);
                return;
            }
            // An imported sheet (or a picture, which holds no references).
            _styleSheet(QString::fromUtf8(payload), level + 1);
            if (_refused())
                return;
        }
        if (!text.contains(QLatin1String("url(")))
            return;
        // Declarations of markers anywhere in a style sheet count as markers.
        for (const QStringView declaration : text.split(QLatin1Char(';'))) {
            const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
            const QStringView property = declaration.left(std::max<qsizetype>(0, colon)).trimmed();
            qsizetype nameStart = property.size();
            while (nameStart > 0 && property.at(nameStart - 1) != QLatin1Char('{')
                   && !property.at(nameStart - 1).isSpace())
                --nameStart;
            (isMarkerProperty(property.mid(nameStart)) ? _styleMarkers : _styleReferences)
                << referencedIds(declaration.mid(colon + 1));
        }
    }

    // Reads `data` into the element graph, its root a child of `parent` (-1: the root),
    // `nesting` elements deep.
    void _read(const QByteArray& data, int parent, int nesting, int level)
    {
        static const QString xinclude = QStringLiteral("http://www.w3.org/2001/XInclude");
        std::vector<int> open;
        if (parent >= 0)
            open.push_back(parent);
        QXmlStreamReader xml(data);
        while (!xml.atEnd() && !_refused()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (nesting + int(open.size()) >= LibrSvgRenderer::maxNesting) {
                    _refusal.complexity = QStringLiteral("elements nested deeper than %1")
                                              .arg(LibrSvgRenderer::maxNesting);
                    return;
                }
                if (int(_elements.size()) >= LibrSvgRenderer::maxDrawnElements) {
                    _refusal.complexity = QStringLiteral("more than %1 elements").arg(LibrSvgRenderer::maxDrawnElements);
                    return;
                }
                const int index = int(_elements.size());
                _elements.emplace_back();
                if (!open.empty())
                    _elements[std::size_t(open.back())].children.push_back(index);
                open.push_back(index);
                const bool included = xml.namespaceUri() == xinclude && xml.name() == QLatin1String("include");
                const QXmlStreamAttributes attributes = xml.attributes();
                for (const QXmlStreamAttribute& attribute : attributes) {
                    const QStringView name = attribute.name();
                    for (const QString& url : dataUrls(attribute.value())) {
                        const QByteArray payload = *dataUrlPayload(url);
                        if (included && name == QLatin1String("href")) {
                            if (attributes.value(QLatin1String("parse")) == QLatin1String("text"))
                                continue; // read as text, not as elements
                            if (level >= maxInnerDocuments) {
                                _refusal.complexity = QStringLiteral("documents inside documents deeper than %1")
                                                          .arg(maxInnerDocuments);
                                return;
                            }
                            // Its elements become this document's, its ids and references too.
                            _read(payload, index, nesting + int(open.size()), level + 1);
                        } else {
                            _innerDocument(payload, level, &_elements[std::size_t(index)]);
                        }
                        if (_refused())
                            return;
                    }
                    Element& element = _elements[std::size_t(index)];
                    if (name == QLatin1String("id")) {
                        _byId.insert(attribute.value().toString(), index);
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
                if (xml.name() == QLatin1String("line")) {
                    Element& element = _elements[std::size_t(index)];
                    element.vertices = std::max<qint64>(element.vertices, 2);
                }
            } else if (token == QXmlStreamReader::EndElement) {
                open.pop_back();
            } else if (token == QXmlStreamReader::Characters && !open.empty()
                       && (xml.text().contains(QLatin1String("url("))
                           || xml.text().contains(QLatin1String("@import")))) {
                _styleSheet(xml.text(), level);
            } else if (token == QXmlStreamReader::ProcessingInstruction
                       && xml.processingInstructionTarget() == QLatin1String("xml-stylesheet")) {
                // <?xml-stylesheet href="data:text/css,..."?>: a sheet of this document.
                static const QRegularExpression href(QStringLiteral(R"re(href\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
                const QRegularExpressionMatch match = href.match(xml.processingInstructionData().toString());
                const QString url = match.capturedLength(1) ? match.captured(1) : match.captured(2);
                if (const auto payload = dataUrlPayload(url)) {
                    if (isDocument(*payload) || isCompressed(*payload))
                        _innerDocument(*payload, level, nullptr);
                    else if (level >= maxInnerDocuments)
                        _refusal.complexity = QStringLiteral("documents inside documents deeper than %1")
                                                  .arg(maxInnerDocuments);
                    else
                        _styleSheet(QString::fromUtf8(*payload), level + 1);
                }
            }
        }
        if (xml.hasError() && !_refused()) {
            _refusal.unreadable = QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
            if (level > _level)
                _refusal.unreadable.prepend(QStringLiteral("a document it includes: "));
        }
    }

    qint64 _count()
    {
        if (_elements.empty())
            return 0;
        _weight.assign(_elements.size(), -1);
        _vertices.assign(_elements.size(), 0);
        qint64 drawn = _weigh(0);
        for (const QString& id : qAsConst(_styleReferences)) {
            const auto found = _byId.constFind(id);
            if (found != _byId.constEnd() && drawn <= limit)
                drawn = capped(drawn + capped(qint64(_elements.size()) * _weigh(*found)));
        }
        // A marker of the style sheet may be drawn at every vertex of the document.
        for (const QString& id : qAsConst(_styleMarkers)) {
            const auto found = _byId.constFind(id);
            if (found != _byId.constEnd() && drawn <= limit)
                drawn = capped(drawn + capped(std::max<qint64>(1, _vertices[0]) * _weigh(*found)));
        }
        return drawn;
    }

    // Iterative, so deep documents cannot exhaust the stack.
    qint64 _weigh(int start)
    {
        std::vector<std::pair<int, bool>> stack{{start, false}};
        while (!stack.empty() && !_cycle) {
            auto [index, expanded] = stack.back();
            stack.pop_back();
            const Element& element = _elements[std::size_t(index)];
            auto targets = [&](auto&& visit, bool withMarkers) {
                for (int child : element.children)
                    visit(child);
                for (const QStringList* ids : {&element.references, withMarkers ? &element.markers : nullptr}) {
                    for (const QString& id : ids ? *ids : QStringList()) {
                        const auto found = _byId.constFind(id);
                        if (found != _byId.constEnd())
                            visit(*found);
                    }
                }
            };
            if (!expanded) {
                if (_weight[std::size_t(index)] >= 0)
                    continue;
                _weight[std::size_t(index)] = -2;
                stack.push_back({index, true});
                targets(
                    [&](int target) {
                        if (_weight[std::size_t(target)] == -2)
                            _cycle = true;
                        else if (_weight[std::size_t(target)] == -1)
                            stack.push_back({target, false});
                    },
                    true);
            } else {
                qint64 total = capped(1 + element.inner);
                qint64 drawnVertices = element.vertices;
                targets(
                    [&](int target) {
                        total = capped(total + _weight[std::size_t(target)]);
                        drawnVertices = capped(drawnVertices + _vertices[std::size_t(target)]);
                    },
                    false);
                for (const QString& id : element.markers) {
                    const auto found = _byId.constFind(id);
                    if (found != _byId.constEnd())
                        total = capped(total
                                       + capped(_weight[std::size_t(*found)] * std::max<qint64>(1, drawnVertices)));
                }
                _weight[std::size_t(index)] = total;
                _vertices[std::size_t(index)] = drawnVertices;
            }
        }
        return _cycle ? limit + 1 : _weight[std::size_t(start)];
    }

    const int _level;
    Refusal _refusal;
    std::vector<Element> _elements;
    QHash<QString, int> _byId;
    QStringList _styleReferences; // from style sheets: they may apply to any element
    QStringList _styleMarkers;
    std::vector<qint64> _weight;   // -1 unknown, -2 being counted
    std::vector<qint64> _vertices; // drawn vertices, what is referenced included
    bool _cycle = false;
};

Refusal complexityRefusal(const QByteArray& data) { return ComplexityReader(0).refusal(data); }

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
