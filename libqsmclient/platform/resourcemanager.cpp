/*
 * Mirrors the master's custom graphics in a private cache folder and hands them out as pixmaps,
 * sizes and SVG text. Loading asks for the key list, then for one transfer per key, and runs the
 * downloads in the master's order until the call count reaches zero and loaded() goes out. After
 * that the master's added and deleted pushes keep the cached files and the known keys current.
 * Uploads and removals also go through a transfer from the master, and their results come back as
 * signals. The in-memory caches rest on those files, so a key's entries are dropped whenever its
 * file is replaced or deleted.
 */
#include "libqsmclient/platform/resourcemanager.h"

#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "rimefold/asyncwrapper.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "strovex/transfer/filetransferclient.h"

#include <Ice/LocalException.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace QsmClient {

namespace {

// Gives the verb for the "Could not %1 the graphic" sentence; a kind other than Upload and Delete
// reads as a download.
QString transferKindText(Qsm::ResourceProxyType kind)
{
    switch (kind) {
    case Qsm::ResourceProxyType::Upload:
        return QObject::tr("upload");
    case Qsm::ResourceProxyType::Delete:
        return QObject::tr("delete");
    default:
        return QObject::tr("download");
    }
}

// The failure's text, as the log line and the end signals give it.
QString reportResourceProxyFailure(const std::exception_ptr& error, const QString& key, Qsm::ResourceProxyType kind,
                                   const std::function<void(bool)>& callback)
{
    // The callback hears of the failure before the caller gets the text, so in upload and delete
    // it runs ahead of the finished signal that carries this text. An empty function is skipped.
    if (callback)
        callback(false);
    // A refusal's reason as the master wrote it, else the failure in a sentence.
    const QString text = QObject::tr("Could not %1 the graphic %2: %3")
                             .arg(transferKindText(kind), key, Rimefold::failureText(error));
    qCritical().noquote() << text;
    return text;
}

// A number of an SVG length: plain, or with a "px" unit.
double svgLength(QString text)
{
    // "24px" and " 24 " both give 24. Text that is no number after the unit is cut, such as "50%"
    // or "2em", gives 0, which svgDeclaredSize() takes as not declared.
    text = text.trimmed();
    if (text.endsWith(QLatin1String("px")))
        text.chop(2);
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// %g writes no trailing zeros, so 24.0 becomes "24" and 0.5 stays "0.5" in a viewBox.
QString gText(double value) { return QString::asprintf("%g", value); }

// The declared size of a picture file without decoding it; invalid when unknown.
QSize declaredSize(const QString& path)
{
    // QImageReader::size() asks the format's handler for the size, so no pixel buffer of that size
    // is allocated just to learn it.
    QImageReader reader(path);
    return reader.size();
}

bool oversized(const QSize& size)
{
    // One side over the limit is enough; a side of exactly maxPictureSide still passes.
    return size.width() > ResourceManager::maxPictureSide || size.height() > ResourceManager::maxPictureSide;
}

// Why a picture file cannot be used as a graphic, or empty.
QString unusablePicture(const QString& path)
{
    // The checks go from cheap to costly: file type, byte count, then the picture's header. The
    // returned text doubles as the reason shown to the user, so callers test it for being empty.
    const QFileInfo info(path);
    if (!info.isFile())
        return QObject::tr("%1 is no file").arg(path);
    if (info.size() > ResourceManager::maxFileBytes)
        return QObject::tr("%1 is larger than %2 bytes").arg(path).arg(ResourceManager::maxFileBytes);
    // The byte limit above has already been applied to SVG files too; only their side lengths are
    // left to buildSvg().
    if (path.endsWith(QLatin1String(".svg")))
        return QString(); // checked when parsed
    if (oversized(declaredSize(path)))
        return QObject::tr("%1 is larger than %2 x %2 pixels").arg(path).arg(ResourceManager::maxPictureSide);
    return QString();
}

// One finished SVG text with the state its file had. getFileAsSvg() uses the text again only while
// both the time and the byte count still match.
struct SvgCacheEntry
{
    QDateTime modified;
    qint64 size = 0;
    QByteArray document;
};

// Per path; an entry is rebuilt when its file changed, and dropped when its graphic is
// replaced or deleted.
QHash<QString, SvgCacheEntry>& svgCache()
{
    // One hash for the whole process, so it outlives a single ResourceManager; the destructor
    // therefore takes out the entries of the files it deletes.
    static QHash<QString, SvgCacheEntry> cache;
    return cache;
}

// Turns a picture file into SVG text: an SVG file is parsed and written out again, another picture
// is embedded in a new SVG element. An empty result means refused or unreadable, and
// getFileAsSvg() does not cache it.
QByteArray buildSvg(const QString& filePath)
{
    QFile file(filePath);
    if (filePath.endsWith(QLatin1String(".svg"))) {
        // If opening or parsing fails, the document stays without a root. The null svg element
        // then answers with the default "0" for both lengths, and the text that comes out is
        // empty.
        QDomDocument document;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            document.setContent(&file, false);
        QDomElement svg = document.firstChildElement(QStringLiteral("svg"));
        const double width = svgLength(svg.attribute(QStringLiteral("width"), QStringLiteral("0")));
        const double height = svgLength(svg.attribute(QStringLiteral("height"), QStringLiteral("0")));
        // This is the side limit that unusablePicture() leaves out for SVG files; it applies to
        // the declared width and height.
        if (width > ResourceManager::maxPictureSide || height > ResourceManager::maxPictureSide) {
            qWarning().noquote() << QObject::tr("Custom graphic %1 refused: larger than %2 x %2 pixels")
                                        .arg(filePath)
                                        .arg(ResourceManager::maxPictureSide);
            return QByteArray();
        }
        // A viewBox lets the drawing scale when it is shown at another size. A root with
        // width="24px" and height="16" gets "0 0 24 16"; an existing viewBox is kept.
        if (!svg.isNull() && !svg.hasAttribute(QStringLiteral("viewBox")))
            svg.setAttribute(QStringLiteral("viewBox"), QStringLiteral("0 0 %1 %2").arg(gText(width), gText(height)));
        return document.toByteArray(1);
    }
    if (!file.open(QIODevice::ReadOnly))
        return QDomDocument().toByteArray(1);
    const QByteArray bytes = file.readAll();
    // The size comes from the picture's header; an invalid one would write -1 into the attributes,
    // so 0 x 0 takes its place.
    QSize size = declaredSize(filePath);
    if (!size.isValid())
        size = QSize(0, 0);
    // The type is found from the content, not from the file name, because the data URI below must
    // name the format the bytes really have.
    const QString mime = QMimeDatabase().mimeTypeForData(bytes).name();

    QDomDocument document;
    QDomElement svg = document.createElement(QStringLiteral("svg"));
    document.appendChild(svg);
    // The elements are made without a namespace, so both declarations are written as plain
    // attributes. Without the second one the xlink prefix of the href below would be unbound for
    // an XML reader.
    svg.setAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.w3.org/2000/svg"));
    svg.setAttribute(QStringLiteral("xmlns:xlink"), QStringLiteral("http://www.w3.org/1999/xlink"));
    svg.setAttribute(QStringLiteral("width"), size.width());
    svg.setAttribute(QStringLiteral("height"), size.height());
    svg.setAttribute(QStringLiteral("viewBox"), QStringLiteral("0 0 %1 %2").arg(size.width()).arg(size.height()));
    QDomElement image = document.createElement(QStringLiteral("image"));
    svg.appendChild(image);
    image.setAttribute(QStringLiteral("x"), 0);
    image.setAttribute(QStringLiteral("y"), 0);
    image.setAttribute(QStringLiteral("width"), size.width());
    image.setAttribute(QStringLiteral("height"), size.height());
    // The whole file travels inside the document, so it needs no second file. Base64 makes 4
    // characters of 3 bytes: a 300 kB PNG gives about 400 kB of text after
    // "data:image/png;base64,".
    image.setAttribute(QStringLiteral("xlink:href"),
                       QStringLiteral("data:%1;base64,%2").arg(mime, QString::fromLatin1(bytes.toBase64())));
    return document.toByteArray(1);
}

// The size an SVG file's root declares (width and height, else its viewBox), read as
// text: Qt's own SVG reader has none of the bounds the GUI's renderer puts on a document.
QSize svgDeclaredSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    QXmlStreamReader xml(&file);
    // Declarations, comments and white space before the root are skipped. Malformed XML also makes
    // atEnd() true, so the loop stops and the size stays invalid.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The first element is the root; if it is not an svg element, nothing deeper in the file
        // is looked at.
        if (xml.name() != QLatin1String("svg"))
            return QSize();
        const QXmlStreamAttributes attributes = xml.attributes();
        double width = svgLength(attributes.value(QLatin1String("width")).toString());
        double height = svgLength(attributes.value(QLatin1String("height")).toString());
        const QStringList box = attributes.value(QLatin1String("viewBox"))
                                    .toString()
                                    .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        // The viewBox fills in only a side that has no usable length of its own. With
        // width="100%", no height and viewBox="0 0 48 24", both sides are 0 at first and the
        // result is 48 x 24.
        if (box.size() == 4) {
            if (width <= 0)
                width = box.at(2).toDouble();
            if (height <= 0)
                height = box.at(3).toDouble();
        }
        return width > 0 && height > 0 ? QSize(qRound(width), qRound(height)) : QSize();
    }
    return QSize();
}

// The key's raster picture, decoded only when its declared size is within the limits;
// SVG documents are never decoded here.
QImage readPicture(const QString& path)
{
    // An empty path is what cachedFilePath() gives for a key that is no plain file name. These
    // cases return a null image, which the callers pass on as an empty result.
    if (path.isEmpty() || path.endsWith(QLatin1String(".svg")) || !unusablePicture(path).isEmpty())
        return QImage();
    QImageReader reader(path);
    return reader.read();
}

} // namespace

// The state of one ResourceManager: the proxy, the caches and the bookkeeping of the loading. A
// key of the loading waits in pending, moves on to be counted in running, and is taken off
// remoteCallCount when its download ends.
class ResourceManagerPrivate
{
public:
    virtual ~ResourceManagerPrivate() { managerProxy = ResourceManagerHandle(); }

    ResourceManagerHandle managerProxy;
    // Keys whose file has been downloaded. A key enters when its download ends well and leaves on
    // the master's deleted push, not when an upload or removal of this client finishes.
    QSet<QString> knownKeys;
    // Makes the lock file's name differ between managers that share the same folder.
    QUuid instanceId = QUuid::createUuid();
    // Calls the loading still waits for: one for the key list, then one per key. The loading can
    // end normally only at zero.
    int remoteCallCount = 0;
    // Both caches also keep empty results, so a graphic that cannot be read is not tried again
    // until _forget() drops its entry.
    QHash<QString, QPixmap> pixmapCache;
    QHash<QString, QSize> sizeCache;
    // The loading's graphics not started yet, in the master's order, each with its transfer
    // once the master has answered. At most maxOpen are asked for and not ended at once:
    // the master bounds the transfers a session holds open.
    static constexpr int maxOpen = 16;
    // One key on its way through the loading: requested once the master is asked, answered once
    // either a proxy or an error is there. The callbacks share ownership, so a late answer still
    // finds its object after _init() has cleared the list.
    struct Asked
    {
        QString key;
        bool requested = false;
        bool answered = false;
        std::shared_ptr<Strovex::FileTransferPrx> proxy;
        std::exception_ptr error;
    };
    QList<std::shared_ptr<Asked>> pending;
    // Downloads of the loading under way; starting: one is being started (its calls serve
    // events).
    int running = 0;
    bool starting = false;
    // A download of the loading has ended well: the master's pushes reach this client, and
    // the others may run together. Until then they go one at a time.
    bool pushesSeen = false;
    // Marks the end of the loading; once it has ended, _callEnded() and _startDownloads() return
    // at once.
    detail::LoadOnce loading;
    // A download of the loading timed out: the master's answers or pushes do not reach
    // this client in time, and would not for the other graphics either.
    bool serverSilent = false;
};

ResourceManager::ResourceManager(QObject* parent)
    : QObject(parent)
    , d(new ResourceManagerPrivate)
{
    const QString lockPath = _getGraphicResourceLockTempPath();
    QFile lock(lockPath);
    // The outer folder comes first because the graphics folder lies inside it, and the lock file
    // needs it as well. The file is closed when the constructor returns: its presence in the
    // folder is what counts, not an open handle.
    if (!makePrivateFolder(_getResourceTempPath()) || !makePrivateFolder(cacheFolder())
        || !lock.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly)) {
        qCritical().noquote() << tr("Resource lock file %1 could not be created").arg(lockPath);
    }
}

ResourceManager::~ResourceManager()
{
    // A running transfer stops here, before the state its handlers use goes away.
    for (auto* client : findChildren<FileTransferClient*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Disconnected first, so that nothing the client emits while it is deleted can run a
        // handler here.
        client->disconnect(this);
        delete client;
    }
    // The manager's own lock file must go before the folder is listed, else it would match the
    // prefix below and count as another running client.
    QFile::remove(_getGraphicResourceLockTempPath());
    const QStringList files = QDir(_getResourceTempPath()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    const bool othersRun = std::any_of(files.begin(), files.end(), [](const QString& name) {
        return name.startsWith(QLatin1String("graphics.lock."));
    });
    // The cache folder is shared, so the files are deleted only when no other lock file is left.
    // Only the files of this manager's known keys are touched.
    if (!othersRun) {
        for (const QString& key : std::as_const(d->knownKeys)) {
            const QString path = cachedFilePath(key);
            if (!path.isEmpty()) {
                svgCache().remove(path);
                QFile::remove(path);
            }
        }
    }
    delete d;
}

QString ResourceManager::_getResourceTempPath() { return privateCacheFolder(QStringLiteral("resources")); }

QString ResourceManager::_getGraphicResourceLockTempPath() const
{
    // The destructor looks for other clients by the "graphics.lock." prefix; the two strings must
    // change together.
    return _getResourceTempPath()
        + QStringLiteral("/graphics.lock.%1").arg(d->instanceId.toString(QUuid::WithoutBraces));
}

QString ResourceManager::cacheFolder() { return privateCacheFolder(QStringLiteral("resources/graphics")); }

// Maps a key to its file without looking whether the file exists. An empty path means the key has
// no file, and callers must test for it before they touch the disk.
QString ResourceManager::cachedFilePath(const QString& key)
{
    // Keys come from the master: only a plain file name maps to a file of the cache.
    if (!isPlainFileName(key))
        return QString();
    return cacheFolder() + QLatin1Char('/') + key;
}

QSet<QString> ResourceManager::getResourceKeys() const { return d->knownKeys; }

// --- Loading

void ResourceManager::_load(ResourceManagerHandle remote)
{
    qDebug() << "ResourceManager::_load() remote=" << d->remoteCallCount;
    d->managerProxy = std::move(remote);
    // Stands for the key list request itself; it is taken off when the list arrives or the request
    // fails.
    d->remoteCallCount = 1;
    // Without a manager there is nothing to ask for, but the loading still has to end so that
    // loaded() goes out.
    if (d->managerProxy.isNull()) {
        _init();
        return;
    }
    // A failed request ends in _callEnded() too: the count goes from 1 to 0 with nothing pending,
    // and the loading ends without graphics.
    d->managerProxy->getResourceKeysAsync(
        guarded(this, &ResourceManager::_loadGetResourceKeysSlot),
        detail::failureEnds(this, tr("Reading the custom resources"), [this] { _callEnded(); }));
}

void ResourceManager::_loadGetResourceKeysSlot(QList<QString> resourceKeys)
{
    if (!detail::sessionAborted()) {
        // The keys are added before _callEnded() takes off the list's own call. With 3 keys the
        // count goes 1, 4, 3 and then down by one per download; with no keys it goes from 1 to 0
        // and the loading ends right here.
        d->remoteCallCount += resourceKeys.size();
        detail::sendSubInfo(tr("ResourceManger Keys list loaded: %1 resources").arg(resourceKeys.size()), 2);
        for (const QString& key : std::as_const(resourceKeys)) {
            auto asked = std::make_shared<ResourceManagerPrivate::Asked>();
            asked->key = key;
            d->pending << asked;
        }
        _askMore();
    }
    _callEnded();
}

// Fills the open places up to maxOpen. Requested entries still pending and running downloads both
// hold a place. With 40 keys the first 16 are asked for; when the first download ends, 15 are left
// open and one more request goes out.
void ResourceManager::_askMore()
{
    int open = d->running;
    for (const auto& asked : std::as_const(d->pending))
        open += asked->requested ? 1 : 0;
    for (const auto& asked : std::as_const(d->pending)) {
        if (open >= ResourceManagerPrivate::maxOpen)
            break;
        if (asked->requested)
            continue;
        // Marked before the call is made, so that a later pass does not ask for the same key
        // again.
        asked->requested = true;
        ++open;
        d->managerProxy->getResourceProxyAsync(asked->key, Qsm::ResourceProxyType::Download,
                                               guarded(this,
                                                       [this, asked](std::shared_ptr<Strovex::FileTransferPrx> proxy) {
                                                           detail::openRoute(proxy);
                                                           // Answers may arrive in another order than the
                                                           // requests. Each is kept in its own entry, and
                                                           // _startDownloads() decides when that entry's turn
                                                           // has come.
                                                           asked->answered = true;
                                                           asked->proxy = std::move(proxy);
                                                           _startDownloads();
                                                       }),
                                               guarded(this, [this, asked](std::exception_ptr error) {
                                                   asked->answered = true;
                                                   // The error is only stored here; it is reported and
                                                   // counted at the key's place in the order, so a
                                                   // failed key goes through the same accounting as a
                                                   // download.
                                                   asked->error = error;
                                                   _startDownloads();
                                               }));
    }
}

void ResourceManager::_callEnded()
{
    // Downloads that follow pushes after the loading count nothing.
    if (d->loading.ended())
        return;
    // An aborted session ends the loading at once, whatever is still counted or pending.
    if (detail::sessionAborted()) {
        qDebug("ResourceManager::_callEnded() ABORT");
        _init();
        return;
    }
    --d->remoteCallCount;
    if (d->remoteCallCount < 0)
        qCritical() << "ResourceManager::_callEnded() remoteCallCount=" << d->remoteCallCount;
    _checkLoading();
}

// Decides after each ended call: give up when the server is silent, end when nothing is pending or
// counted, or start what can start.
void ResourceManager::_checkLoading()
{
    // Every other download would wait for its push as long: the loading ends here.
    if (d->serverSilent && !d->pending.isEmpty()) {
        const QString why = tr("The server's answers or notifications do not reach this client in time: %1 custom "
                               "graphics not loaded")
                                .arg(d->pending.size());
        qCritical().noquote() << QStringLiteral("ResourceManager: %1").arg(why);
        detail::sendSubInfo(why, 2);
        _init();
        return;
    }
    if (d->pending.isEmpty()) {
        // The last downloads still run.
        if (d->remoteCallCount > 0)
            return;
        _init();
        return;
    }
    _startDownloads();
}

// The graphics start in the master's order, each as soon as its transfer is there; the
// first runs alone, the others together once one has ended well.
void ResourceManager::_startDownloads()
{
    // Ended downloads lead back here through _downloadEnded(). The inner call returns at once, and
    // the outer loop goes on with conditions it reads afresh.
    if (d->starting || d->loading.ended())
        return;
    // Reporting progress and starting a download can serve events that delete this object; after
    // them d may be gone, so self is tested before it is used again.
    const QPointer<ResourceManager> self(this);
    d->starting = true;
    // Only the first entry is looked at. With keys a, b and c, an early answer for b waits for a;
    // a runs alone, and once it has ended well b and c may run together as their answers are
    // there.
    while (!d->pending.isEmpty() && !d->serverSilent && (d->pushesSeen || d->running == 0)
           && d->pending.first()->answered) {
        // Taken out before events can be served, so that this entry is not started twice; the
        // message then counts the files left after this one.
        const auto asked = d->pending.takeFirst();
        detail::sendSubInfo(tr("Remaining %2 files - Download: '%1'").arg(asked->key).arg(d->pending.size()), 3);
        if (!self)
            return;
        // A stored error is counted as running for a moment as well, because _downloadEnded()
        // below takes one off.
        ++d->running;
        if (asked->error) {
            reportResourceProxyFailure(asked->error, asked->key, Qsm::ResourceProxyType::Download, {});
            // Rethrown only to learn its type: a timeout marks the server as silent, while other
            // failures concern this one graphic and were reported above.
            try {
                std::rethrow_exception(asked->error);
            } catch (const Ice::InvocationTimeoutException&) {
                d->serverSilent = true;
            } catch (...) {
            }
            _downloadEnded();
        } else {
            _resourceDownloadCb(asked->proxy, asked->key, true);
        }
        // A download's end may have ended the loading, or the session with it.
        if (!self)
            return;
        if (d->loading.ended())
            break;
    }
    d->starting = false;
    // A download that ended while another started.
    if (!d->loading.ended() && d->pending.isEmpty() && d->remoteCallCount == 0)
        _init();
}

// The place is given back before _askMore() counts the open ones, and the next request goes out
// before _callEnded() can end the loading.
void ResourceManager::_downloadEnded()
{
    --d->running;
    if (!d->loading.ended() && !d->managerProxy.isNull())
        _askMore();
    _callEnded();
}

// Ends the loading, both after the last download and on an early stop, when entries may still be
// pending.
void ResourceManager::_init()
{
    // Transfers asked for and never started: their servants need not wait for their idle end.
    for (const auto& asked : std::as_const(d->pending)) {
        if (asked->proxy) {
            // Starting the call can itself throw, for example when the connection's communicator
            // is gone; the other transfers must still get their turn.
            try {
                // No answer is waited for; its end, in the Ice thread, after its run.
                const auto end = Rimefold::callEnd();
                asked->proxy->finishTransferAsync(false, Rimefold::endOrdered(end, std::function<void()>()),
                                                  Rimefold::endOrdered(end, [](std::exception_ptr) {}));
            } catch (const std::exception&) {
            }
        }
    }
    d->pending.clear();
    // The pushes are connected before loaded() is emitted, so whoever reacts to the signal finds
    // the manager already following the master. Without a proxy only the signal goes out.
    d->loading.end([this] {
        if (!d->managerProxy.isNull()) {
            connect(d->managerProxy.get(), &Qsm::ProxyCustomResourceManager::resourceAdded, this,
                    &ResourceManager::_resourceAddedSlot);
            connect(d->managerProxy.get(), &Qsm::ProxyCustomResourceManager::resourceDeleted, this,
                    &ResourceManager::_resourceDeletedSlot);
        }
        Q_EMIT loaded();
    });
}

// --- Transfers

FileTransferClient* ResourceManager::_makeTransfer(const std::shared_ptr<Strovex::FileTransferPrx>& proxy,
                                                   const QString& key)
{
    // Returns null when there is no proxy, no session or no adapter any more; callers have to
    // treat that as the end of the transfer. The client becomes a child of this object, which is
    // how the destructor finds those still running.
    Session* session = Session::instance();
    if (!proxy || !session)
        return nullptr;
    try {
        // Throws once the session's adapter is gone (a logout meanwhile).
        return new FileTransferClient(new Strovex::FileTransferClient(proxy, session->adapter(), nullptr), key, this);
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Transferring the resource \"%1\"").arg(key));
        return nullptr;
    }
}

void ResourceManager::_resourceDownloadCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key,
                                          bool loading)
{
    // With loading set, each way out of this function and its handlers must call this exactly
    // once, else the count never reaches zero or falls below it. Downloads that follow a push
    // change no counts.
    auto ended = [this, loading] {
        if (loading)
            _downloadEnded();
    };
    if (loading && detail::sessionAborted()) {
        _downloadEnded();
        return;
    }
    const QString path = cachedFilePath(key);
    // A key that is no plain file name gives no path, so no transfer is made and the key ends as a
    // failed download.
    FileTransferClient* client = path.isEmpty() || !makePrivateFolder(cacheFolder()) ? nullptr
                                                                                     : _makeTransfer(proxy, key);
    if (!client) {
        detail::sendSubInfo(tr("KO: Can't download"), 4);
        ended();
        return;
    }
    connect(client, &FileTransferClient::transferFinished, this, [this, client, key, path, loading, ended] {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The old pixmap, size and SVG text go before resourceAdded() is emitted; a receiver that
        // asks for the graphic then reads the new file.
        _forget(key);
        d->knownKeys.insert(key);
        // The client is still emitting its signal, so it is deleted later from the event loop and
        // not here.
        client->deleteLater();
        if (loading)
            d->pushesSeen = true;
        Q_EMIT resourceAdded(key);
        // Comes last, since it can end the loading: the resourceAdded() of this graphic thus
        // precedes loaded().
        ended();
    });
    connect(client, &FileTransferClient::transferFailed, this,
            [this, client, path, loading, ended](const QString& reason) {
                qCritical().noquote() << tr("Resource %1 couldn't be downloaded: %2").arg(path, reason);
                // Set before ended(), because the check that follows from there reads it to stop
                // the loading.
                if (loading && client->strovexFileTransfertClient()->timedOut())
                    d->serverSilent = true;
                client->deleteLater();
                ended();
            });
    client->setLocalAbsoluteFileName(path);
    // The download goes to a new file beside the target and replaces it at the end: a
    // planted symlink is replaced, never written through.
    if (!client->startDownload(true)) {
        // Disconnected first, so that a failure signal cannot end this download a second time
        // after the ended() below.
        client->disconnect(this);
        client->deleteLater();
        detail::sendSubInfo(tr("KO: Can't download"), 4);
        ended();
    }
}

void ResourceManager::_resourceAddedSlot(QString key)
{
    if (!isPlainFileName(key)) {
        qWarning().noquote() << tr("Ignored the custom graphic %1: no plain file name").arg(key);
        return;
    }
    // The failure handler works on its own copy of the key and uses nothing of this object, so it
    // goes without guarded().
    d->managerProxy->getResourceProxyAsync(key, Qsm::ResourceProxyType::Download,
                                           guarded(this,
                                                   [this, key](std::shared_ptr<Strovex::FileTransferPrx> proxy) {
                                                       _resourceDownloadCb(proxy, key, false);
                                                   }),
                                           [key](std::exception_ptr error) {
                                               reportResourceProxyFailure(error, key, Qsm::ResourceProxyType::Download,
                                                                          {});
                                           });
}

// Forgets the key, its cached pictures and its file before the signal goes out, so a receiver no
// longer finds the graphic here.
void ResourceManager::_resourceDeletedSlot(QString key)
{
    d->knownKeys.remove(key);
    _forget(key);
    const QString path = cachedFilePath(key);
    if (!path.isEmpty())
        QFile::remove(path);
    Q_EMIT resourceDeleted(key);
}

// Drops what was computed from the key's file; the file itself and the known keys stay as they
// are.
void ResourceManager::_forget(const QString& key)
{
    d->pixmapCache.remove(key);
    d->sizeCache.remove(key);
    const QString path = cachedFilePath(key);
    if (!path.isEmpty())
        svgCache().remove(path);
}

// Returns the key at once, the bare file name: "/tmp/logo.png" gives "logo.png". The callback
// tells only whether the master gave a transfer; how the upload ended comes with
// resourceUploadFinished().
QString ResourceManager::uploadResource(const QString& filePath, std::function<void(bool)> callback)
{
    const QString key = QFileInfo(filePath).fileName();
    // Holds key and callback by reference, which works because it is called only before this
    // function returns. The handlers of the request below outlive the function and take copies. A
    // refusal emits its signal before the key is returned.
    auto refuse = [this, &key, &callback](const QString& reason) {
        qWarning().noquote() << reason;
        if (callback)
            callback(false);
        Q_EMIT resourceUploadFinished(key, false, reason);
        return key;
    };
    if (!isPlainFileName(key))
        return refuse(tr("Resource %1 couldn't be uploaded: no plain file name").arg(filePath));
    if (d->knownKeys.contains(key))
        return refuse(tr("Resource %1 couldn't be uploaded: a graphic named %2 exists already").arg(filePath, key));
    const QString unusable = unusablePicture(filePath);
    if (!unusable.isEmpty())
        return refuse(tr("Resource %1 couldn't be uploaded: %2").arg(filePath, unusable));
    // The document is built once here to prove that it can be used; on success it also lands in
    // the SVG cache under this path.
    if (filePath.endsWith(QLatin1String(".svg")) && getFileAsSvg(filePath).isEmpty())
        return refuse(tr("Resource %1 couldn't be uploaded: no usable SVG document").arg(filePath));
    if (d->managerProxy.isNull())
        return refuse(tr("Resource %1 couldn't be uploaded: not connected").arg(filePath));
    d->managerProxy->getResourceProxyAsync(
        key, Qsm::ResourceProxyType::Upload,
        guarded(this,
                [this, key, filePath, callback](std::shared_ptr<Strovex::FileTransferPrx> proxy) {
                    if (!proxy) {
                        const QString reason = tr("Resource %1 couldn't be uploaded: no transfer").arg(filePath);
                        qCritical().noquote() << reason;
                        if (callback)
                            callback(false);
                        Q_EMIT resourceUploadFinished(key, false, reason);
                        return;
                    }
                    _resourceUploadCb(proxy, key, filePath);
                    if (callback)
                        callback(true);
                }),
        guarded(this, [this, key, callback](std::exception_ptr error) {
            Q_EMIT resourceUploadFinished(
                key, false, reportResourceProxyFailure(error, key, Qsm::ResourceProxyType::Upload, callback));
        }));
    return key;
}

void ResourceManager::_resourceUploadCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key,
                                        const QString& filePath)
{
    FileTransferClient* client = _makeTransfer(proxy, key);
    if (!client) {
        Q_EMIT resourceUploadFinished(key, false, tr("Resource %1 couldn't be uploaded: no transfer").arg(filePath));
        return;
    }
    // The key is not added to the known keys here; that happens only in _resourceDownloadCb(),
    // once the file has been downloaded into the cache.
    connect(client, &FileTransferClient::transferFinished, this, [this, client, key] {
        client->deleteLater();
        Q_EMIT resourceUploadFinished(key, true, QString());
    });
    connect(client, &FileTransferClient::transferFailed, this, [this, client, key, filePath](const QString& reason) {
        // Most transfer failures already name the file and say it was not uploaded.
        const QString text = reason.contains(filePath)
            ? reason
            : tr("Resource %1 couldn't be uploaded: %2").arg(filePath, reason);
        qCritical().noquote() << text;
        client->deleteLater();
        Q_EMIT resourceUploadFinished(key, false, text);
    });
    client->setLocalAbsoluteFileName(filePath);
    client->startUpload();
}

// The key is not compared with the known keys; the master decides. As with uploads, the callback
// reports whether a transfer was given and the signal reports how the removal ended.
void ResourceManager::deleteResource(const QString& key, std::function<void(bool)> callback)
{
    if (d->managerProxy.isNull()) {
        if (callback)
            callback(false);
        Q_EMIT resourceRemoveFinished(key, false, tr("Resource %1 couldn't be removed: not connected").arg(key));
        return;
    }
    d->managerProxy->getResourceProxyAsync(
        key, Qsm::ResourceProxyType::Delete,
        guarded(this,
                [this, key, callback](std::shared_ptr<Strovex::FileTransferPrx> proxy) {
                    if (!proxy) {
                        if (callback)
                            callback(false);
                        Q_EMIT resourceRemoveFinished(key, false,
                                                      tr("Resource %1 couldn't be removed: no transfer").arg(key));
                        return;
                    }
                    _resourceRemoveCb(proxy, key);
                    if (callback)
                        callback(true);
                }),
        guarded(this, [this, key, callback](std::exception_ptr error) {
            Q_EMIT resourceRemoveFinished(
                key, false, reportResourceProxyFailure(error, key, Qsm::ResourceProxyType::Delete, callback));
        }));
}

void ResourceManager::_resourceRemoveCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key)
{
    FileTransferClient* client = _makeTransfer(proxy, key);
    if (!client) {
        Q_EMIT resourceRemoveFinished(key, false, tr("Resource %1 couldn't be removed: no transfer").arg(key));
        return;
    }
    // The cached file and the known key are left alone here; _resourceDeletedSlot() clears them
    // when the master's push arrives.
    connect(client, &FileTransferClient::transferFinished, this, [this, client, key] {
        client->deleteLater();
        Q_EMIT resourceRemoveFinished(key, true, QString());
    });
    connect(client, &FileTransferClient::transferFailed, this, [this, client, key](const QString& reason) {
        const QString text = tr("Resource %1 couldn't be removed: %2").arg(client->localFileAbsolutePath(), reason);
        qCritical().noquote() << text;
        client->deleteLater();
        Q_EMIT resourceRemoveFinished(key, false, text);
    });
    client->startRemove();
}

// --- Pictures and SVG documents

QPixmap ResourceManager::getPixmapResource(const QString& key)
{
    auto it = d->pixmapCache.find(key);
    if (it == d->pixmapCache.end()) {
        QPixmap pixmap = QPixmap::fromImage(readPicture(cachedFilePath(key)));
        // Fits the picture into a 128 x 128 box and keeps its proportions: 640 x 480 becomes 128 x
        // 96, and 32 x 16 grows to 128 x 64. SVG and unreadable files give a null pixmap, which
        // must not be scaled.
        if (!pixmap.isNull())
            pixmap = pixmap.scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation);
        it = d->pixmapCache.insert(key, pixmap);
    }
    return it.value();
}

QSize ResourceManager::originalSize(const QString& key)
{
    auto it = d->sizeCache.find(key);
    if (it == d->sizeCache.end()) {
        const QString path = cachedFilePath(key);
        // 0 x 0 is the answer for a size that cannot be found, so callers never see an invalid
        // QSize from an SVG file without one.
        QSize size(0, 0);
        if (path.endsWith(QLatin1String(".svg"))) {
            const QSize declared = svgDeclaredSize(path);
            if (declared.isValid())
                size = declared;
        } else if (!path.isEmpty() && unusablePicture(path).isEmpty()) {
            const QSize declared = declaredSize(path);
            // Decoding is the costly way and is taken only when the header gives no size.
            size = declared.isValid() ? declared : readPicture(path).size();
        }
        it = d->sizeCache.insert(key, size);
    }
    return it.value();
}

// Goes by the file in the cache folder and not by the known keys; the result is empty when there
// is no such file or it is refused.
QByteArray ResourceManager::getResource(QString key) const
{
    const QString path = cachedFilePath(key);
    return path.isEmpty() ? QByteArray() : getFileAsSvg(path);
}

QHash<QString, QByteArray> ResourceManager::getResources() const
{
    QHash<QString, QByteArray> resources;
    // Each known key gets an entry, with an empty document when its file cannot be used.
    for (const QString& key : std::as_const(d->knownKeys))
        resources.insert(key, getResource(key));
    return resources;
}

QByteArray ResourceManager::getFileAsSvg(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.isFile())
        return QByteArray();
    auto& cache = svgCache();
    const auto cached = cache.constFind(filePath);
    // Only an unchanged time together with an unchanged byte count lets the stored text be used;
    // otherwise the file is checked and built again.
    if (cached != cache.constEnd() && cached->modified == info.lastModified() && cached->size == info.size())
        return cached->document;
    const QString unusable = unusablePicture(filePath);
    if (!unusable.isEmpty()) {
        qWarning().noquote() << QObject::tr("Custom graphic refused: %1").arg(unusable);
        return QByteArray();
    }
    const QByteArray document = buildSvg(filePath);
    // An empty document is not stored, so a file that could not be used is examined again on the
    // next call. A stored one replaces the outdated entry of the same path.
    if (!document.isEmpty())
        cache.insert(filePath, SvgCacheEntry{info.lastModified(), info.size(), document});
    return document;
}

} // namespace QsmClient

#include "moc_resourcemanager.cpp"
