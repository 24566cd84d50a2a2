/*
 * Turns resource paths, class ids, run states and custom graphics into icons, pixmaps and graphics
 * items, and builds entity tooltips. An entry's picture starts in getEntryPixmap(): a custom
 * graphic comes from the cache tied to the current resource manager, a raster is decoded at once,
 * an SVG goes to drawInBackground(), and the class picture stands in until the signal says the
 * drawing is cached. Class and run state pictures go through getCachedPixmap() and QPixmapCache
 * instead. The tables are function statics without locks, so they rely on one thread.
 * clearSvgRenderers() and clearCaches() empty different tables, and neither does the other's work.
 */
#include "gui/shared/resources.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMultiHash>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QSet>
#include <QtDebug>

#include <array>
#include <climits>
#include <map>
#include <memory>
#include <stdexcept>

namespace Qsv {

namespace {

QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

// Owns the renderers it holds. A multi-hash keeps an older renderer under the same key alive for
// items still drawing with it.
QMultiHash<QString, LibrSvgRenderer*>& renderers()
{
    static QMultiHash<QString, LibrSvgRenderer*> table;
    return table;
}

// A custom graphic's key and the side of the square it is fitted into.
using SizedKey = std::pair<QString, int>;

// Custom graphic renderings without overlay: the catalog's at 64 by 64, the graphic
// chooser's within 128 by 128. Tied to the resource manager that supplied the graphics: a
// re-uploaded graphic or another session's manager must not show an old picture.
struct CustomPixmapCache
{
    std::map<SizedKey, QPixmap> pixmaps;
    // SVG graphics being drawn in the background, kept with their drawing.
    std::map<SizedKey, std::unique_ptr<LibrSvgRenderer>> drawing;
    // Graphics the chooser cannot show: their key, once, gives the generic picture.
    QSet<QString> refused;
    // Graphics no entry picture can be made of, until they change: not decoded on each repaint.
    QSet<QString> refusedEntries;
    // Turns null when the manager is destroyed, so a new manager at the same address is not taken
    // for the old one.
    QPointer<QsmClient::ResourceManager> source;
    QMetaObject::Connection added;
    QMetaObject::Connection deleted;
};

CustomPixmapCache& customPixmaps()
{
    static CustomPixmapCache cache;
    return cache;
}

// Called by both custom graphic lookups before they touch the cache. It returns at once while the
// manager stays the same; a new manager empties the cache and gets the connections.
void bindCustomPixmaps(QsmClient::ResourceManager* manager)
{
    CustomPixmapCache& cache = customPixmaps();
    if (cache.source == manager) {
        return;
    }
    QObject::disconnect(cache.added);
    QObject::disconnect(cache.deleted);
    cache.pixmaps.clear();
    cache.drawing.clear();
    cache.refused.clear();
    cache.refusedEntries.clear();
    cache.source = manager;
    auto forget = [](const QString& key) {
        CustomPixmapCache& custom = customPixmaps();
        // Pairs sort by key, then by side, so the range from {key, 0} up to {key, INT_MAX} covers
        // this key at 64 and at 128 and no other key.
        const auto first = custom.pixmaps.lower_bound({key, 0});
        custom.pixmaps.erase(first, custom.pixmaps.lower_bound({key, INT_MAX}));
        // The drawing has to go too: a leftover entry would be taken for one still under way, and
        // the new data would not be drawn.
        const auto drawn = custom.drawing.lower_bound({key, 0});
        custom.drawing.erase(drawn, custom.drawing.lower_bound({key, INT_MAX}));
        custom.refused.remove(key);
        custom.refusedEntries.remove(key);
    };
    // The manager is also the context object, so both connections end with it.
    cache.added = QObject::connect(manager, &QsmClient::ResourceManager::resourceAdded, manager, forget);
    cache.deleted = QObject::connect(manager, &QsmClient::ResourceManager::resourceDeleted, manager, forget);
}

template<class T>
QString staticId()
{
    // This is the form in which an entry's slice reports its ice_id(), which is what the class
    // table is looked up by.
    return QString::fromStdString(T::ice_staticId());
}

const QHash<QString, QString>& classPaths()
{
    static const QHash<QString, QString> table{
        {staticId<Qsm::DomainEntry>(), ICON_DOMAIN},
        {staticId<Qsm::SwitchEntry>(), ICON_SWITCH},
        {staticId<Qsm::HybridNetcardEntry>(), ICON_HYBRID_NETCARD},
        {staticId<Qsm::WifiAPEntry>(), ICON_WIFIAP},
        {staticId<Qsm::TopologyGateEntry>(), ICON_TOPOLOGY_GATE},
        {staticId<Qsm::WireEntry>(), GRAPHIC_WIRE},
        {staticId<Qsm::DiodeEntry>(), ICON_DIODE},
    };
    return table;
}

// By the numeric value of the run state (0 unknown .. 7 power-management suspended).
const std::array<QString, 8>& statusPaths()
{
    static const std::array<QString, 8> table{GRAPHIC_UNKNOWN,   GRAPHIC_UNDEFINE,    GRAPHIC_STOPPED,
                                              GRAPHIC_STARTED,   GRAPHIC_BUSY,        GRAPHIC_PAUSED,
                                              GRAPHIC_SUSPENDED, GRAPHIC_PM_SUSPENDED};
    return table;
}

} // namespace

namespace {

// A picture Qt decodes itself, not an SVG document.
bool isRasterPicture(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    // Data Qt does not recognise has an empty format and is left to the SVG renderer, which throws
    // on what it cannot parse.
    return !format.isEmpty() && format != "svg" && format != "svgz";
}

// Starts drawing the SVG document `data` off the GUI thread, fitted into a `side` square
// (aspect kept, from the top-left corner) or, with `tight`, into a pixmap of the graphic's
// own shape within it. The pixmap lands in the cache and customPixmapSignals() tells.
// Another user's graphic may take seconds to draw within the renderer's bounds. Throws
// std::runtime_error when the document is refused (the renderer logged why) or empty.
void drawInBackground(const QString& key, const QByteArray& data, int side, bool tight)
{
    auto renderer = std::make_unique<LibrSvgRenderer>(data, LibrSvgRenderer::Rasterising::InBackground);
    const QRectF bounds = renderer->boundingRect();
    if (bounds.width() <= 0 || bounds.height() <= 0) {
        throw std::runtime_error("empty graphic");
    }
    // With `tight` and side 128, a 200 by 100 graphic gets a 128 by 64 pixmap. A 1000 by 1 strip
    // would round to 128 by 0, a null pixmap, so each side is kept at 1 or more.
    const QSize fitted = tight ? bounds.size().scaled(side, side, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1))
                               : QSize(side, side);
    // The lambda takes a plain pointer because ownership moves into the cache below. The cache
    // entry keeps the renderer alive, also after the drawing is done.
    LibrSvgRenderer* drawn = renderer.get();
    // Connected before the first render call, so that the ready signal finds its listener.
    QObject::connect(drawn->notifier(), &LibrSvgRendererSignals::imageReady, drawn->notifier(),
                     [drawn, key, side, fitted] {
                         QPixmap pixmap(fitted);
                         pixmap.fill(Qt::transparent);
                         QPainter painter(&pixmap);
                         // Aspect kept: a wide graphic leaves a band below.
                         drawn->render(&painter, drawn->boundingRect(), QRectF(QPointF(0, 0), fitted), false);
                         painter.end();
                         customPixmaps().pixmaps[{key, side}] = pixmap;
                         // Sent after the pixmap is stored, so a slot that asks for the picture at
                         // once finds it.
                         Q_EMIT Resources::customPixmapSignals()->drawn(key);
                     });
    // Starts the drawing; nothing is drawn yet.
    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    // The painter needs a device, but the 1 by 1 image is thrown away. What counts is the target
    // rectangle, the same one the finished drawing uses.
    QPainter painter(&none);
    drawn->render(&painter, bounds, QRectF(QPointF(0, 0), fitted), false);
    customPixmaps().drawing.emplace(SizedKey{key, side}, std::move(renderer));
}

} // namespace

// Draws in the calling thread and returns the finished picture, unlike drawInBackground(). Pixels
// the fitted graphic does not cover stay transparent.
QPixmap Resources::renderCustomGraphic(const QByteArray& data, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QBuffer buffer;
    buffer.setData(data);
    // isRasterPicture() reads through a buffer of its own, so this reader still stands at the
    // start of the data.
    QImageReader reader(&buffer);
    if (isRasterPicture(data)) {
        // Uploads reach every client: check the size before decoding.
        const QSize size = reader.size();
        // A picture whose size cannot be told before decoding is refused as well. A side of
        // exactly 4096 passes, 4097 does not.
        if (!size.isValid() || size.width() > maxRasterSide || size.height() > maxRasterSide) {
            throw std::runtime_error("raster graphic too large");
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            throw std::runtime_error("raster graphic unreadable");
        }
        QPainter painter(&pixmap);
        // At side 64 a 200 by 100 picture becomes 64 by 32 and fills the upper half. Smaller
        // pictures are enlarged in the same way.
        painter.drawImage(QPointF(0, 0), image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return pixmap;
    }
    LibrSvgRenderer renderer(data);
    const QRectF bounds = renderer.boundingRect();
    if (bounds.width() <= 0 || bounds.height() <= 0) {
        throw std::runtime_error("empty graphic");
    }
    QPainter painter(&pixmap);
    // The renderer keeps the aspect: a wide graphic leaves a band below, a tall one on the right.
    renderer.render(&painter, bounds, QRectF(0, 0, side, side), false);
    return pixmap;
}

namespace {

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
    // Whatever the path gave is kept, even a null icon, so the same path is not turned into an
    // icon twice.
    iconCache().insert(path, icon);
    return icon;
}

QPixmap Resources::getTypeIcon(const QString& name)
{
    QString path = ICON_PREFIX_TYPE + name + QLatin1String(".png");
    // Without this check a missing file would give a null pixmap and not the generic icon.
    if (!QFile::exists(path)) {
        path = ICON_GENERIC_TYPE;
    }
    return QPixmap(path);
}

const QHash<QString, QString>& Resources::classPixmapPaths() { return classPaths(); }

bool Resources::hasClassNamePixmap(const QString& classId) { return classPaths().contains(classId); }

QPixmap Resources::getClassNamePixmap(QString classId, bool isTemplate)
{
    // An id that is not in the table, the empty one included, falls back to the unknown-item icon.
    return _finalizePixmap(getCachedPixmap(classPaths().value(classId, ICON_UNKNOWN_CATALOGITEM)), isTemplate);
}

QPixmap Resources::_finalizePixmap(QPixmap pixmap, bool isTemplate)
{
    // A null pixmap cannot be painted on, so it is returned as it came.
    if (isTemplate && !pixmap.isNull()) {
        // `pixmap` is a copy: the cached pictures never receive the overlay.
        QPainter painter(&pixmap);
        const QPixmap overlay(ICON_TEMPLATE);
        // Stretched over the whole picture, so one overlay file serves pictures of different
        // sizes.
        painter.drawPixmap(pixmap.rect(), overlay, overlay.rect());
    }
    return pixmap;
}

// Value 3 gives the started graphic. Values from 8 up give an empty path, which getStatusPixmap()
// and getStatusSVGItem() replace by the undefined graphic, not by the unknown one that belongs to
// value 0.
QString Resources::statusPixmapPath(Qsm::Status status)
{
    const auto value = static_cast<std::size_t>(status);
    return value < statusPaths().size() ? statusPaths()[value] : QString();
}

QPixmap Resources::getStatusPixmap(const Qsm::Status& status)
{
    const QString path = statusPixmapPath(status);
    return getCachedPixmap(path.isEmpty() ? GRAPHIC_UNDEFINE : path);
}

// Tries the cached custom graphic first, then the manager's data, and leaves by the class picture
// wherever a step yields nothing. A null item fails the cast and gets the unknown-item icon.
QPixmap Resources::getEntryPixmap(QsmClient::CatalogItem* item)
{
    auto* entry = qobject_cast<QsmClient::EntityEntry*>(item);
    if (!entry) {
        return getClassNamePixmap(QString(), false);
    }
    const QString key = entry->customGraphic();
    const bool isTemplate = entry->getTemplate();
    const auto slice = entry->entry();
    // Without a slice the id stays empty, so the class picture becomes the unknown-item icon.
    const QString classId = slice ? QString::fromStdString(slice->ice_id()) : QString();
    if (key.isEmpty()) {
        return getClassNamePixmap(classId, isTemplate);
    }
    // Repaints can come while the session is going away.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ResourceManager* manager = session ? session->resourceManager() : nullptr;
    if (!manager) {
        return getClassNamePixmap(classId, isTemplate);
    }
    // This may empty the maps, so it has to come before the lookup.
    bindCustomPixmaps(manager);
    auto& pixmaps = customPixmaps().pixmaps;
    const SizedKey sized{key, entryPixmapSide};
    auto found = pixmaps.find(sized);
    if (found == pixmaps.end()) {
        // Checked only after the finished pixmaps, because an entry in `drawing` outlives its
        // drawing. The other order would show the class picture for good.
        if (customPixmaps().drawing.count(sized) || customPixmaps().refusedEntries.contains(key)) {
            return getClassNamePixmap(classId, isTemplate);
        }
        const QByteArray data = manager->getResource(key);
        // Nothing is noted for empty data, so the next repaint asks the manager again.
        if (data.isEmpty()) {
            return getClassNamePixmap(classId, isTemplate);
        }
        try {
            if (isRasterPicture(data)) {
                // A raster is decoded within this call; `found` then points at the new pixmap for
                // the return at the end.
                found = pixmaps.emplace(sized, renderCustomGraphic(data, entryPixmapSide)).first;
            } else {
                drawInBackground(key, data, entryPixmapSide, false);
                return getClassNamePixmap(classId, isTemplate);
            }
        } catch (const std::runtime_error&) {
            qWarning().noquote() << QCoreApplication::translate("QObject", "Cannot render custom icon for %1")
                                        .arg(item->getShortName());
            // Remembered until the resource changes, so the warning is not logged again on each
            // repaint.
            customPixmaps().refusedEntries.insert(key);
            return getClassNamePixmap(classId, isTemplate);
        }
    }
    // One cached picture thus serves template and ordinary entries that show the same graphic.
    return _finalizePixmap(found->second, isTemplate);
}

QPixmap Resources::genericGraphicPixmap(int side)
{
    // The side is part of the key, so pictures of 64 and 128 are kept apart. QPixmapCache may drop
    // an entry at any time; it is then drawn again.
    const QString cacheKey = QStringLiteral("generic-graphic@%1").arg(side);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap)) {
        return pixmap;
    }
    pixmap = QPixmap(side, side);
    pixmap.fill(Qt::transparent);
    try {
        LibrSvgRenderer renderer(ICON_UNKNOWN_CATALOGITEM);
        QPainter painter(&pixmap);
        renderer.render(&painter, renderer.boundingRect(), QRectF(0, 0, side, side), false);
    } catch (const std::runtime_error&) {
        // The renderer logged why; an empty square still keeps the row's place.
    }
    // Stored even when the renderer threw, so a failing document is not parsed again for each row.
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

// Unlike getEntryPixmap(), this notes empty data as refused, stands in the generic picture and
// gives an SVG pixmap the graphic's own shape.
QPixmap Resources::getCustomGraphicPixmap(const QString& key)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ResourceManager* manager = session ? session->resourceManager() : nullptr;
    if (!manager) {
        return QPixmap();
    }
    bindCustomPixmaps(manager);
    CustomPixmapCache& custom = customPixmaps();
    const SizedKey sized{key, choicePixmapSide};
    const auto found = custom.pixmaps.find(sized);
    if (found != custom.pixmaps.end()) {
        return found->second;
    }
    // As for entries, finished pixmaps are looked up first, since `drawing` keeps its entry after
    // the drawing is done.
    if (custom.refused.contains(key) || custom.drawing.count(sized)) {
        return genericGraphicPixmap(choicePixmapSide);
    }
    const QPixmap raster = manager->getPixmapResource(key);
    if (!raster.isNull()) {
        custom.pixmaps.emplace(sized, raster);
        return raster;
    }
    const QByteArray data = manager->getResource(key);
    try {
        // A raster that gets this far is one the manager gave no pixmap for. Throwing sends it
        // down the same path as a refused SVG document.
        if (data.isEmpty() || isRasterPicture(data)) {
            throw std::runtime_error("no usable picture");
        }
        drawInBackground(key, data, choicePixmapSide, true);
    } catch (const std::runtime_error&) {
        qWarning().noquote()
            << QCoreApplication::translate("QObject", "The custom graphic %1 cannot be shown; the generic picture stands in")
                   .arg(key);
        // Later calls stop at the check above, without a new warning, until the manager reports
        // the key as added or deleted.
        custom.refused.insert(key);
    }
    return genericGraphicPixmap(choicePixmapSide);
}

bool Resources::registerSvgRenderer(const QString& path)
{
    // Makes repeated calls cheap: getSVGItem() registers its path each time and relies on this to
    // share one renderer.
    if (renderers().contains(path)) {
        return false;
    }
    // A document that does not parse throws here, before the table is touched, so no entry is left
    // and a later call tries again.
    auto renderer = std::make_unique<LibrSvgRenderer>(path);
    renderers().insert(path, renderer.release());
    return true;
}

bool Resources::registerSvgRenderer(const QString& key, LibrSvgRenderer* renderer)
{
    // Adds and does not replace. With a file path as the key, getSVGItem() for that path draws
    // this renderer from then on.
    renderers().insert(key, renderer);
    return true;
}

LibrSvgRenderer* Resources::getRenderer(const QString& key)
{
    // QMultiHash::value gives the value inserted last.
    return renderers().value(key, nullptr);
}

LibrSvgItem* Resources::getSVGItem(const QString& path, QGraphicsItem* parent)
{
    // The result is ignored, since false only means the renderer exists. Registering comes before
    // the item is made, so a throw leaves no item behind.
    registerSvgRenderer(path);
    auto* item = new LibrSvgItem(parent);
    item->setSharedRenderer(getRenderer(path));
    return item;
}

LibrSvgItem* Resources::getStatusSVGItem(Qsm::Status status, QGraphicsItem* parent)
{
    const QString path = statusPixmapPath(status);
    return getSVGItem(path.isEmpty() ? GRAPHIC_UNDEFINE : path, parent);
}

void Resources::clearSvgRenderers()
{
    // One renderer may sit under several keys.
    const auto values = renderers().values();
    // A renderer registered under two keys appears twice in `values`; the set makes sure it is
    // deleted once. Pointers handed out earlier are dead after this.
    const QSet<LibrSvgRenderer*> owned(values.begin(), values.end());
    qDeleteAll(owned);
    renderers().clear();
}

void Resources::clearCaches()
{
    // These caches are function statics that live until the program exits, so pictures left in
    // them would outlast the application object.
    iconCache().clear();
    CustomPixmapCache& custom = customPixmaps();
    QObject::disconnect(custom.added);
    QObject::disconnect(custom.deleted);
    custom.pixmaps.clear();
    custom.drawing.clear();
    custom.refused.clear();
    custom.refusedEntries.clear();
    // Without this the next bindCustomPixmaps() for the same manager would return early and leave
    // the cache without its connections, so changed graphics would keep their old picture.
    custom.source.clear();
}

CustomPixmapSignals* Resources::customPixmapSignals()
{
    // One emitter serves all keys and managers, so a listener connects once and stays connected
    // when the caches are emptied.
    static CustomPixmapSignals notifier;
    return &notifier;
}

QString Resources::formatToolTip(const EntityToolTipFacts& facts)
{
    // Each line is filled and escaped before it is appended, so a name holding %1 or an angle
    // bracket shows as plain text and no later arg() alters it.
    auto line = [](const char* label, const QString& value) {
        return QCoreApplication::translate("QObject", label).arg(value.toHtmlEscaped());
    };
    QString text = line("<b>Name:&nbsp;</b><i>%1</i>", facts.shortName);
    if (!facts.longName.isEmpty()) {
        text += line("<br/><b>Long Name:&nbsp;</b><i>%1</i>", facts.longName);
    }
    // Numbers need no escaping. With 3 of 8 plugs free the line reads 3/8.
    text += QCoreApplication::translate("QObject", "<br/><b>Available plugs:&nbsp;</b><i>%1/%2</i>")
                .arg(facts.availablePlugs)
                .arg(facts.plugs);
    if (!facts.nodeName.isEmpty()) {
        text += line("<br/><b>Node:&nbsp;</b><i>%1</i>", facts.nodeName);
    }
    switch (facts.kind) {
    case EntityToolTipFacts::Kind::Domain:
        text += line("<br/><b>Type:&nbsp;</b><i>%1</i>", facts.machineType);
        break;
    case EntityToolTipFacts::Kind::Switch:
        text += line("<br/><b>Mode:&nbsp;</b><i>%1</i>",
                     facts.isHub ? QCoreApplication::translate("QObject", "Hub")
                                 : QCoreApplication::translate("QObject", "Switch"));
        text += line("<br/><b>STP:&nbsp;</b><i>%1</i>",
                     facts.stpEnabled ? QCoreApplication::translate("QObject", "Enabled")
                                      : QCoreApplication::translate("QObject", "Disabled"));
        break;
    case EntityToolTipFacts::Kind::WifiAP:
        text += line("<br/><b>SSID:&nbsp;</b><i>%1</i>", facts.ssid);
        text += QCoreApplication::translate("QObject", "<br/><b>Connected peers:&nbsp;</b><i>%1</i>")
                    .arg(facts.connectedPeers);
        break;
    case EntityToolTipFacts::Kind::Other:
        break;
    }
    return text;
}

// Session, monitor and node may each be missing; the name passed in is then returned unchanged. An
// empty name stays empty, and formatToolTip() leaves out the node line.
QString Resources::nodeDisplayName(const QString& nodeName)
{
    if (nodeName.isEmpty())
        return nodeName;
    // Asked for during teardown too: no session, no monitor lookup.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::PlatformMonitor* monitor = session ? session->platformMonitor() : nullptr;
    QsmClient::NodeInformation* node = monitor ? monitor->getNodeInformation(nodeName) : nullptr;
    return node ? node->getShortName() : nodeName;
}

// Gathers the facts from the live entity and leaves the text to formatToolTip(), which needs no
// session. `entity` must not be null.
QString Resources::getToolTip(QsmClient::GenericEntity* entity)
{
    EntityToolTipFacts facts;
    facts.shortName = entity->getShortName();
    facts.longName = entity->getLongName();
    facts.availablePlugs = entity->getAvailablePlugs().size();
    facts.plugs = entity->getPlugs().size();
    facts.nodeName = nodeDisplayName(entity->getNodeName());
    QsmClient::EntityEntry* entry = entity->getEntry();
    if (qobject_cast<QsmClient::DomainEntity*>(entity)) {
        // When the entry is missing or of another type, the kind stays Other and the tooltip ends
        // after the common lines.
        if (auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry)) {
            facts.kind = EntityToolTipFacts::Kind::Domain;
            facts.machineType = domain->getType();
        }
    } else if (qobject_cast<QsmClient::SwitchEntity*>(entity)) {
        if (auto* sw = qobject_cast<QsmClient::SwitchEntry*>(entry)) {
            facts.kind = EntityToolTipFacts::Kind::Switch;
            facts.isHub = sw->getIsHub();
            facts.stpEnabled = sw->getStpEnabled();
        }
    } else if (auto* ap = qobject_cast<QsmClient::WifiAPEntity*>(entity)) {
        // The access point's facts come from the entity itself, so no entry is needed here.
        facts.kind = EntityToolTipFacts::Kind::WifiAP;
        facts.ssid = ap->getSSID();
        facts.connectedPeers = ap->connectedPeers().size();
    }
    return formatToolTip(facts);
}

// The path itself is the cache key. An SVG is rendered at its own size, and callers that need
// another size scale the result.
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
            // The size is rounded first, so a graphic less than half a unit wide or high counts as
            // empty. The upper bound is checked before the image is allocated.
            if (size.isEmpty() || size.width() > LibrSvgRenderer::maxSurfaceSide
                || size.height() > LibrSvgRenderer::maxSurfaceSide) {
                qWarning().noquote() << QStringLiteral("SVG picture %1 has no drawable size").arg(path);
                return {};
            }
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter, bounds, QRectF(QPointF(0, 0), size), false);
            // Painting has to be finished before the image is turned into a pixmap.
            painter.end();
            pixmap = QPixmap::fromImage(image);
        } catch (const std::exception&) {
            return {}; // the renderer logged why
        }
    }
    // A failed load is not kept, so the file is tried again at the next call.
    if (!pixmap.isNull()) {
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

} // namespace Qsv
