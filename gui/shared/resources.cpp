#include "gui/shared/resources.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QtDebug>

#include <memory>

namespace Qsv {

namespace {

QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

QHash<QString, LibrSvgRenderer*>& renderers()
{
    static QHash<QString, LibrSvgRenderer*> table;
    return table;
}

bool isSvg(const QString& path)
{
    return path.endsWith(QLatin1String(".svg")) || path.endsWith(QLatin1String(".svgh"));
}

} // namespace

QIcon Resources::getIcon(const QString& path)
{
    auto found = iconCache().constFind(path);
    if (found != iconCache().constEnd()) {
        return *found;
    }
    QIcon icon(path);
    iconCache().insert(path, icon);
    return icon;
}

bool Resources::registerSvgRenderer(const QString& path)
{
    if (renderers().contains(path)) {
        return false;
    }
    auto renderer = std::make_unique<LibrSvgRenderer>(path);
    renderers().insert(path, renderer.release());
    return true;
}

LibrSvgRenderer* Resources::getRenderer(const QString& path)
{
    return renderers().value(path, nullptr);
}

void Resources::clearSvgRenderers()
{
    qDeleteAll(renderers());
    renderers().clear();
}

void Resources::clearCaches()
{
    iconCache().clear();
}

QPixmap getCachedPixmap(const QString& path)
{
    QPixmap pixmap;
    if (QPixmapCache::find(path, &pixmap)) {
        return pixmap;
    }
    if (!isSvg(path)) {
        pixmap.load(path);
    } else {
        try {
            LibrSvgRenderer renderer(path);
            const QRectF bounds = renderer.boundingRect();
            const QSize size = bounds.size().toSize();
            if (size.isEmpty() || size.width() > LibrSvgRenderer::maxSurfaceSide
                || size.height() > LibrSvgRenderer::maxSurfaceSide) {
                qWarning().noquote() << QStringLiteral("SVG picture %1 has no drawable size").arg(path);
                return {};
            }
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter, bounds, QRectF(QPointF(0, 0), size), false);
            painter.end();
            pixmap = QPixmap::fromImage(image);
        } catch (const std::exception&) {
            return {}; // the renderer logged why
        }
    }
    if (!pixmap.isNull()) {
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

} // namespace Qsv
