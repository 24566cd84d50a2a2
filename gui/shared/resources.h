#pragma once
// Every compiled-in picture the GUI refers to by name, and the registry that turns
// them into icons, pixmaps and shared SVG renderers.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>

class QGraphicsItem;

namespace Qsm {
enum class Status : unsigned char;
} // namespace Qsm

namespace QsmClient {
class CatalogItem;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class LibrSvgRenderer;
class LibrSvgItem;

// ".svgh" files are SVG documents drawn by the librsvg icon engine when loaded as a QIcon;
// ".svg" files go through LibrSvgRenderer; ".png" files are loaded by Qt itself.
inline const QString ICON_APP = QStringLiteral(":/icons/app--32.svgh");
inline const QString GRAPHIC_LOGO = QStringLiteral(":/graphics/orbwell.svg");
inline const QString GRAPHIC_LOGO_FULL = QStringLiteral(":/graphics/orbwell_full.svg");
inline const QString ICON_CROSS = QStringLiteral(":/icons/cross--14.svgh");
inline const QString ICON_CROSS_CIRCLE = QStringLiteral(":/icons/cross-circle--14.svgh");
inline const QString ICON_CONNECT = QStringLiteral(":/icons/connect--14.svgh");
inline const QString ICON_DISCONNECT = QStringLiteral(":/icons/disconnect--14.svgh");
inline const QString ICON_EYES_PWD_HIDE = QStringLiteral(":/icons/icons8-hide-24.png");
inline const QString ICON_EYES_PWD_SHOW = QStringLiteral(":/icons/icons8-eye-show-24.png");
inline const QString ICON_CURSOR = QStringLiteral(":/icons/cursor--16.svgh");
inline const QString ICON_WIRE = QStringLiteral(":/icons/add-link--16.svgh");
inline const QString ICON_WIRE_1_ANGLE = QStringLiteral(":/icons/add-link-angle--16.svgh");
inline const QString ICON_WIRE_2_ANGLES = QStringLiteral(":/icons/add-link-ortho--16.svgh");
inline const QString ICON_LOAD_BALANCING = QStringLiteral(":/icons/load-balancing--16.svgh");
inline const QString ICON_SNAPSHOT = QStringLiteral(":/icons/snapshots--16.svgh");
inline const QString ICON_LABEL = QStringLiteral(":/icons/labels--16.svgh");
inline const QString ICON_GRID = QStringLiteral(":/icons/grid--16.svgh");
inline const QString ICON_STATUS = QStringLiteral(":/icons/status--16.svgh");
inline const QString ICON_WRENCH_16 = QStringLiteral(":/icons/wrench--16.svgh");

inline const QString ICON_COGS = QStringLiteral(":/icons/cogs--32.svgh");
inline const QString ICON_COG = QStringLiteral(":/icons/cog--14.svgh");
inline const QString ICON_SETTINGS = QStringLiteral(":/icons/settings--32.svgh");
inline const QString ICON_DISK = QStringLiteral(":/icons/disk--32.svgh");
inline const QString ICON_CD = QStringLiteral(":/icons/cd--32.svgh");
inline const QString ICON_FLAG = QStringLiteral(":/icons/flag--32.svgh");
inline const QString ICON_CLOCK = QStringLiteral(":/icons/clock--32.svgh");
inline const QString ICON_REMOTE_VIEWERS = QStringLiteral(":/icons/remote-viewer--32.svgh");
inline const QString ICON_LOCK = QStringLiteral(":/icons/lock--32.svgh");
inline const QString ICON_VLAN = QStringLiteral(":/icons/vlan--32.svgh");
inline const QString ICON_KEYBOARD = QStringLiteral(":/icons/keyboard--32.svgh");
inline const QString ICON_USB = QStringLiteral(":/icons/usb--32.svgh");
inline const QString ICON_ADD_FOLDER = QStringLiteral(":/icons/add-folder--14.svgh");
inline const QString ICON_DUPLICATE = QStringLiteral(":/icons/duplicate--14.svgh");
inline const QString ICON_CLIPBOARD = QStringLiteral(":/icons/clipboard--16.svgh");
inline const QString ICON_TRASH = QStringLiteral(":/icons/trash--14.svgh");
inline const QString ICON_WRENCH_14 = QStringLiteral(":/icons/wrench--14.svgh");
inline const QString ICON_CLEAN = QStringLiteral(":/icons/clean--14.svgh");
inline const QString ICON_ARROW_UP = QStringLiteral(":/icons/arrow-up--14.png");
inline const QString ICON_ARROW_DOWN = QStringLiteral(":/icons/arrow-down--14.svgh");
inline const QString ICON_ARROW_LEFT = QStringLiteral(":/icons/arrow-left--14.svgh");
inline const QString ICON_ARROW_RIGHT = QStringLiteral(":/icons/arrow-right--14.svgh");
inline const QString ICON_EXPAND = QStringLiteral(":/icons/expand--14.svgh");
inline const QString ICON_COLLAPSE = QStringLiteral(":/icons/collapse--14.svgh");
inline const QString ICON_FILTER = QStringLiteral(":/icons/filter--14.svgh");
inline const QString ICON_PLUS = QStringLiteral(":/icons/plus--14.svgh");

inline const QString ICON_PLAY = QStringLiteral(":/icons/play--14.svgh");
inline const QString ICON_SHUTDOWN = QStringLiteral(":/icons/shut-down--14.svgh");
inline const QString ICON_REMOTE_DISPLAY = QStringLiteral(":/icons/remote-viewer--14.svgh");
inline const QString ICON_ERROR = QStringLiteral(":/icons/error--14.svgh");
inline const QString ICON_UNDEFINED = QStringLiteral(":/icons/undefined--14.svgh");
inline const QString ICON_DEFINED = QStringLiteral(":/icons/defined--14.svgh");
inline const QString ICON_STARTED = QStringLiteral(":/icons/started--14.svgh");
inline const QString ICON_PAUSED = QStringLiteral(":/icons/paused--14.svgh");
inline const QString ICON_SAVED = QStringLiteral(":/icons/defined-saved--14.svgh");
inline const QString ICON_PM_SUSPENDED = QStringLiteral(":/icons/hibernate--14.svgh");
inline const QString ICON_LOCKED = QStringLiteral(":/icons/lock--14.svgh");
inline const QString ICON_IMMUTABLE = QStringLiteral(":/icons/immutable--14.svgh");
inline const QString ICON_LINKED_PARENT = QStringLiteral(":/icons/link-parent--14.svgh");
inline const QString ICON_LINKED_CHILD = QStringLiteral(":/icons/link-child--14.svgh");
inline const QString ICON_UNKNOWN_CATALOGITEM = QStringLiteral(":/icons/unknown--16.svgh");
inline const QString ICON_FOLDER = QStringLiteral(":/icons/folder--14.svgh");
inline const QString ICON_TAR = QStringLiteral(":/icons/tar.png");
inline const QString ANIMATION_BUSY = QStringLiteral(":/images/busy-animation-32.png");

inline const QString ICON_MESH = QStringLiteral(":/icons/mesh--32.svgh");
inline const QString ICON_MASTER = QStringLiteral(":/icons/master--32.svgh");
inline const QString ICON_NODE = QStringLiteral(":/icons/node--32.svgh");
inline const QString ICON_NEW = QStringLiteral(":/icons/new-file--14.svgh");
inline const QString ICON_OPEN = QStringLiteral(":/icons/open-file--14.svgh");
inline const QString ICON_SAVE = QStringLiteral(":/icons/save--14.svgh");
inline const QString ICON_UNLOAD = QStringLiteral(":/icons/unload--14.svgh");
inline const QString ICON_LAYOUT = QStringLiteral(":/icons/layout--16.svgh");
inline const QString ICON_PRINT = QStringLiteral(":/icons/print--14.svgh");
inline const QString ICON_GENERATE = QStringLiteral(":/icons/generate--14.svgh");
inline const QString ICON_SEARCH = QStringLiteral(":/icons/magn-glass--14.svgh");
inline const QString ICON_WARNING_14 = QStringLiteral(":/icons/warning--14.svgh");
inline const QString ICON_CHECK = QStringLiteral(":/icons/tick--14.svgh");

inline const QString ICON_GENERIC_TYPE = QStringLiteral(":/icons/type_generic.png");
inline const QString ICON_PREFIX_TYPE = QStringLiteral(":/icons/type_");
inline const QString ICON_KVM = QStringLiteral("kvm.png");
inline const QString ICON_QEMU = QStringLiteral("qemu.png");
inline const QString ICON_LXC = QStringLiteral("lxc.png");
inline const QString ICON_TEMPLATE = QStringLiteral(":/icons/template_overlay.png");
inline const QString ICON_IMPORT = QStringLiteral(":/icons/import--14.svgh");
inline const QString ICON_EXPORT = QStringLiteral(":/icons/export--14.svgh");
inline const QString ICON_LINKED = QStringLiteral(":/icons/linked_base.svgh");
inline const QString ICON_ENTITY_UUID_CONFLICT = QStringLiteral(":/icons/uuidConflict.png");
inline const QString ICON_PENCIL = QStringLiteral(":/icons/pencil--14.svgh");

inline const QString ICON_DOMAIN = QStringLiteral(":/icons/screen--16.svgh");
inline const QString ICON_SWITCH = QStringLiteral(":/icons/switch--16.svgh");
inline const QString ICON_DIODE = QStringLiteral(":/icons/data-diode--16.svgh");
inline const QString ICON_HYBRID_NETCARD = QStringLiteral(":/icons/globe--16.svgh");
inline const QString ICON_TOPOLOGY_GATE = QStringLiteral(":/icons/globe-gate--16.svgh");
inline const QString ICON_WIFIAP = QStringLiteral(":/icons/hotspot--16.svgh");
inline const QString ICON_WIRE_COLOR = QStringLiteral(":/icons/wire-color--16.svgh");
inline const QString DEFAULT_TOPOLOGY_THUMBNAIL = QStringLiteral(":/images/default-topology-thumbnail.png");
inline const QString ICON_TOPOLOGY_PERSISTENT = QStringLiteral(":/icons/persistent--32.png");
inline const QString ICON_WARNING_32 = QStringLiteral(":/icons/warning--32.png");
inline const QString ICON_DOT = QStringLiteral(":/icons/dot--32.png");
inline const QString ICON_PIN_OFF = QStringLiteral(":/icons/pin-off--16.svgh");
inline const QString ICON_PIN_ON = QStringLiteral(":/icons/pin-on--16.svgh");
inline const QString ICON_FULLSCREEN_ON = QStringLiteral(":/icons/fullscreen-on--16.svgh");

inline const QString GRAPHIC_DOMAIN = QStringLiteral(":/graphics/domain.svg");
inline const QString GRAPHIC_SWITCH = QStringLiteral(":/graphics/switch.svg");
inline const QString GRAPHIC_SWITCH_OVS = QStringLiteral(":/graphics/switch_ovs.svg");
inline const QString GRAPHIC_UNKNOWN = QStringLiteral(":/graphics/unknown.svg");
inline const QString GRAPHIC_HYBRIDNETCARD = QStringLiteral(":/graphics/hybridNetcard.svg");
inline const QString GRAPHIC_WIFIAP = QStringLiteral(":/graphics/wifiAP.svg");
inline const QString GRAPHIC_TOPOLOGY_GATE = QStringLiteral(":/graphics/topologyGate.svg");
inline const QString GRAPHIC_DIODE = QStringLiteral(":/graphics/diode.svg");
inline const QString GRAPHIC_WIRE = QStringLiteral(":/graphics/wire.svg");
inline const QString GRAPHIC_BUSY = QStringLiteral(":/graphics/busy.svg");
inline const QString GRAPHIC_PAUSED = QStringLiteral(":/graphics/paused.svg");
inline const QString GRAPHIC_STARTED = QStringLiteral(":/graphics/started.svg");
inline const QString GRAPHIC_PM_SUSPENDED = QStringLiteral(":/graphics/pm_suspended.svg");
inline const QString GRAPHIC_STOPPED = QStringLiteral(":/graphics/stopped.svg");
inline const QString GRAPHIC_SUSPENDED = QStringLiteral(":/graphics/suspended.svg");
inline const QString GRAPHIC_SUSPENDED_UNDEFINED = QStringLiteral(":/graphics/suspended_undefine.svg");
inline const QString GRAPHIC_UNDEFINE = QStringLiteral(":/graphics/undefine.svg");
inline const QString GRAPHIC_IMMUTABLE = QStringLiteral(":/graphics/immutable.svg");
inline const QString GRAPHIC_RECORDING = QStringLiteral(":/graphics/recording.svg");
inline const QString GRAPHIC_CAPTURE = QStringLiteral(":/graphics/capture.svg");
inline const QString GRAPHIC_REMOTE_VIEWER_ACTIVE = QStringLiteral(":/graphics/remote-viewer-active.svg");
inline const QString GRAPHIC_USB_ACTIVE = QStringLiteral(":/graphics/usb-active.svgh");
inline const QString GRAPHIC_COMMUNICATING = QStringLiteral(":/graphics/communicating.svg");

inline const QString TOPOLOGY_ENABLE_MOSAIC_TAB = QStringLiteral("MosaicTabEnabled");

// The facts an entity tooltip shows; `nodeName` is the name to display (the node's short
// name when the platform monitor knows it).
struct EntityToolTipFacts
{
    enum class Kind { Other, Domain, Switch, WifiAP };
    QString shortName;
    QString longName;
    int availablePlugs = 0;
    int plugs = 0;
    QString nodeName;
    Kind kind = Kind::Other;
    QString machineType;
    bool isHub = false;
    bool stpEnabled = false;
    QString ssid;
    int connectedPeers = 0;
};

// Resource registry: icons, pictures of files, entries and run states, and the shared SVG
// renderers the graphics items draw with. Never instantiated; GUI thread only.
// Tells, on the GUI thread, that a custom graphic drawn in the background is ready: the
// next getEntryPixmap() of an entry showing `key` gives it.
class CORVANELGUI_EXPORT CustomPixmapSignals : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void drawn(const QString& key);
};

class CORVANELGUI_EXPORT Resources
{
public:
    // The icon of `path`, built once and kept until clearCaches(). A ".svgh" path draws
    // through the librsvg icon engine; a path that names no resource gives a null icon.
    static QIcon getIcon(const QString& path);

    // The icon of a machine type ("kvm" gives ":/icons/type_kvm.png"), or the generic one.
    static QPixmap getTypeIcon(const QString& name);
    // Whether entries of the Slice type id have a picture of their own.
    static bool hasClassNamePixmap(const QString& classId);
    // The picture of entries of the Slice type id (the unknown-item icon for other ids),
    // with the template overlay when `isTemplate`.
    static QPixmap getClassNamePixmap(QString classId, bool isTemplate);
    // The entry's custom graphic fitted into 64 by 64 pixels, or its class picture; the
    // unknown-item icon for folders and topology entries. Safe without a session. An SVG
    // graphic is drawn off the GUI thread: the class picture until customPixmapSignals() says
    // it is drawn.
    static QPixmap getEntryPixmap(QsmClient::CatalogItem* item);
    static CustomPixmapSignals* customPixmapSignals();
    // The session's custom graphic `key` within choicePixmapSide square, as the graphic
    // chooser lists it: a raster picture decoded within its size bounds; an SVG document
    // drawn off the GUI thread by the bounded renderer, the generic picture until
    // customPixmapSignals() says it is drawn, and for good (with a logged reason) when the
    // renderer refuses it. Null without a session.
    static QPixmap getCustomGraphicPixmap(const QString& key);
    // The unknown-item picture in a `side` square: what stands in for a graphic not shown.
    static QPixmap genericGraphicPixmap(int side);
    // A custom graphic (SVG, or a raster image of at most maxRasterSide on a side) fitted
    // into a `side` square, aspect kept, from the top-left corner. Throws
    // std::runtime_error when the data is no drawable picture.
    static QPixmap renderCustomGraphic(const QByteArray& data, int side);
    // The graphic of a run state; the undefined graphic for values out of range.
    static QPixmap getStatusPixmap(const Qsm::Status& status);

    // Makes one shared renderer for `path`: true when it was made now, false when one
    // exists already. Throws std::runtime_error("rsvg error") when the file does not parse.
    static bool registerSvgRenderer(const QString& path);
    // Registers `renderer` (owned from now on) under a caller-chosen key; an older one
    // under the same key stays owned but is no longer found. Always true.
    static bool registerSvgRenderer(const QString& key, LibrSvgRenderer* renderer);
    // The renderer registered last under `key`, null when none. Valid until
    // clearSvgRenderers().
    static LibrSvgRenderer* getRenderer(const QString& key);
    // A new item (owned by the caller or `parent`) drawing the shared renderer of `path`.
    static LibrSvgItem* getSVGItem(const QString& path, QGraphicsItem* parent);
    static LibrSvgItem* getStatusSVGItem(Qsm::Status status, QGraphicsItem* parent);
    // Deletes every shared renderer (the main window calls it when it closes).
    static void clearSvgRenderers();
    // Empties the icon and custom graphic caches; run before the application object goes.
    static void clearCaches();

    // Rich-text tooltip of a live entity; every interpolated value is escaped.
    static QString getToolTip(QsmClient::GenericEntity* entity);
    // The node as the platform monitor names it (its short name), else `nodeName` itself.
    static QString nodeDisplayName(const QString& nodeName);
    static QString formatToolTip(const EntityToolTipFacts& facts);

    // Resource paths by Slice type id and by run state.
    static const QHash<QString, QString>& classPixmapPaths();
    static QString statusPixmapPath(Qsm::Status status);

    // Custom graphics are fitted into squares of this side.
    static constexpr int entryPixmapSide = 64;
    // The graphic chooser's pictures fit into squares of this side.
    static constexpr int choicePixmapSide = 128;
    // Raster custom graphics larger than this on a side are not decoded.
    static constexpr int maxRasterSide = 4096;

private:
    static QPixmap _finalizePixmap(QPixmap pixmap, bool isTemplate);
};

// The picture of `path` at its own size, kept in QPixmapCache: SVG files are rendered
// once through LibrSvgRenderer, other files loaded by Qt. A null pixmap (and a logged
// message) when the file is missing or does not parse.
CORVANELGUI_EXPORT QPixmap getCachedPixmap(const QString& path);

} // namespace Qsv
