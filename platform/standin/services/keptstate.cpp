/*
 * Keeps the catalogs' entries, saved drawings, screenshots and gates from one run to the next in a
 * binary state file, with the last id in a small text file beside it. A save takes a snapshot
 * under the state mutex, encodes it with Ice streams and replaces the file only when the bytes
 * differ from the last ones written; restore() goes the opposite way and feeds the services.
 * restore() has to run before startSaving(), which saves at once and would replace the kept state
 * with the current one. stopSaving() makes the last save and then gives up the communicator that
 * encoding needs.
 */
#include "platform/standin/services/keptstate.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/topology/topogatemanageri.h"
#include "platform/standin/topology/topologymanageri.h"

#include "common/helpers/logcategory.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/topology.h"
#include "rimefold/qticestreams.h"

#include <Ice/Ice.h>
#include <Ice/InputStream.h>
#include <Ice/OutputStream.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

namespace Standin::KeptState {

namespace {

// Stands before the encoded data; decode() refuses a file that does not begin with it. The data
// carries no other mark of its layout, so a change to the fields or their order needs a new value
// here, or older files would be read as the wrong fields.
const QByteArray magic("QSK1");
// Also bounds the loss: if the process dies without stopSaving(), about the last two seconds of
// changes are missing.
constexpr int saveIntervalMs = 2000;

// The file's form of a SavedDrawing. Its options and layouts travel inside a TopologyLayout, which
// the stream can write as one value; only the fields that collect() sets are restored.
struct Drawing
{
    long long topologyEntryId = 0;
    Qsm::TopologyLayout layout;
    QMap<long long, long long> entityIds;
};

struct Gate
{
    QString key;
    bool isHub = false;
    QStringList subjects;
};

// The snapshot passed from collect() to encode() and from decode() to restore(). It holds no
// reference to the services, so encoding and file access need no state lock.
struct Contents
{
    QList<std::shared_ptr<Qsm::Folder>> folders;
    QList<std::shared_ptr<Qsm::EntityEntry>> entities;
    QList<std::shared_ptr<Qsm::TopologyEntry>> topologies;
    QList<long long> seededTopologies;
    std::vector<Drawing> drawings;
    QMap<long long, QByteArray> screenshots;
    std::vector<Gate> gates;
};

QString statePath()
{
    const QString dir = storageRoot() + QStringLiteral("/kept");
    // Done on each call, so lastIdPath(), which builds on this path, can rely on the folder too.
    QDir().mkpath(dir);
    return dir + QStringLiteral("/state.qsk");
}

// The last id handed out, beside the state: ids stay above every earlier one even when the
// state itself cannot be read, so the kept database's access lists name no new item.
QString lastIdPath() { return QFileInfo(statePath()).absolutePath() + QStringLiteral("/last-id"); }

// Class instances are marshaled through a communicator: one of our own, since the
// master's is already gone at the last save.
std::shared_ptr<Ice::Communicator>& communicator()
{
    // Created at first use, and again if something is encoded after stopSaving() has reset it.
    static std::shared_ptr<Ice::Communicator> instance;
    if (!instance)
        instance = Ice::initialize();
    return instance;
}

Contents collect(Services& s)
{
    Contents c;
    // Held for the whole collection, so that entries, drawings and gates belong to the same
    // moment.
    StateLock lock(stateMutex());
    for (long long id : s.entityCatalog->folderIds()) {
        if (auto folder = s.entityCatalog->folderCopy(id))
            c.folders.append(folder);
    }
    for (long long id : s.entityCatalog->entityEntryIds()) {
        if (auto entry = s.entityCatalog->entityEntry(id))
            c.entities.append(entry);
    }
    for (long long id : s.topologyCatalog->topologyEntryIds()) {
        if (auto entry = s.topologyCatalog->topologyEntry(id)) {
            c.topologies.append(entry);
            // Only topologies that have a picture get a map entry; an absent key means no
            // screenshot.
            const QByteArray png = s.topologyCatalog->screenshotInternal(id);
            if (!png.isEmpty())
                c.screenshots.insert(id, png);
        }
    }
    c.seededTopologies = s.topologyCatalog->seededTopologyIds();
    for (long long id : s.topologyManager->savedDrawingIds()) {
        const SavedDrawing saved = s.topologyManager->savedDrawing(id);
        Drawing d;
        d.topologyEntryId = id;
        d.layout.options = saved.options;
        d.layout.entityLayouts = saved.entityLayouts;
        d.layout.wireLayouts = saved.wireLayouts;
        d.entityIds = saved.entityIds;
        c.drawings.push_back(d);
    }
    for (const auto& gate : s.topoGates->gateRecords())
        c.gates.push_back(Gate{gate.key, gate.isHub, gate.subjects});
    return c;
}

// The order of the writes is the file format: decode() must read the same fields in the same
// order.
std::vector<Ice::Byte> encode(const Contents& c)
{
    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    out.write(c.folders);
    out.write(c.entities);
    out.write(c.topologies);
    out.write(c.seededTopologies);
    // Drawing and Gate are plain local structs unknown to the stream, so each list is written by
    // hand as a size followed by the fields of each element.
    out.writeSize(int(c.drawings.size()));
    for (const Drawing& d : c.drawings) {
        out.write(d.topologyEntryId);
        out.write(d.layout);
        out.write(d.entityIds);
    }
    out.write(c.screenshots);
    out.writeSize(int(c.gates.size()));
    for (const Gate& g : c.gates) {
        out.write(g.key);
        out.write(g.isHub);
        out.write(static_cast<const QList<QString>&>(g.subjects));
    }
    // Writes class instances that were so far only referred to. It has to follow the last value
    // and precede the end of the encapsulation; decode() mirrors it.
    out.writePendingValues();
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

bool decode(const QByteArray& data, Contents* c, QString* error)
{
    if (!data.startsWith(magic)) {
        *error = QStringLiteral("not a kept state of this kind");
        return false;
    }
    // Only what follows the mark goes to the stream: of a 100-byte file, the 96 bytes after the
    // four of the mark.
    const std::vector<Ice::Byte> bytes(reinterpret_cast<const Ice::Byte*>(data.constData()) + magic.size(),
                                       reinterpret_cast<const Ice::Byte*>(data.constData()) + data.size());
    // Damaged or cut-off data makes the stream throw. The contents may then be partly filled, so a
    // caller must drop them when this returns false.
    try {
        Ice::InputStream in(communicator(), bytes);
        in.startEncapsulation();
        in.read(c->folders);
        in.read(c->entities);
        in.read(c->topologies);
        in.read(c->seededTopologies);
        // Sized before reading: instances are patched into these places.
        c->drawings.resize(size_t(in.readAndCheckSeqSize(9)));
        for (Drawing& d : c->drawings) {
            in.read(d.topologyEntryId);
            in.read(d.layout);
            in.read(d.entityIds);
        }
        in.read(c->screenshots);
        // The argument is the least number of bytes an element can take: one for an empty key, one
        // for the flag and one for an empty subject list. A count of 1000 thus needs at least 3000
        // bytes, and a damaged count larger than the data allows throws before anything is
        // resized.
        c->gates.resize(size_t(in.readAndCheckSeqSize(3)));
        for (Gate& g : c->gates) {
            in.read(g.key);
            in.read(g.isHub);
            QList<QString> subjects;
            in.read(subjects);
            g.subjects = subjects;
        }
        // Fills in the instances read above at the addresses noted then, so none of the lists may
        // be resized or moved before this call.
        in.readPendingValues();
        in.endEncapsulation();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// The bytes of the last successful write, mark included. Empty until then, so the first save
// always writes.
QByteArray lastSaved;
long long lastSavedId = 0;
QTimer* saver = nullptr;

void saveLastId()
{
    const long long id = lastId();
    if (id == lastSavedId)
        return;
    // QSaveFile replaces the old file only on commit, so an interrupted write leaves the earlier
    // number. On failure lastSavedId stays as it was and the next save tries again.
    QSaveFile file(lastIdPath());
    const QByteArray text = QByteArray::number(id) + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        lastSavedId = id;
}

void save()
{
    if (!services().entityCatalog || !services().topologyCatalog || !services().topologyManager
        || !services().topoGates)
        return;
    // Comes before the encoding, so the last id is kept even when the state itself cannot be
    // encoded or written.
    saveLastId();
    QByteArray data = magic;
    try {
        const std::vector<Ice::Byte> bytes = encode(collect(services()));
        data.append(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    } catch (const std::exception& e) {
        qCWarning(Qsm::masterLogCat).noquote() << "The platform's state could not be saved:" << e.what();
        return;
    }
    // An unchanged platform costs an encoding at each tick but no disk write.
    if (data == lastSaved)
        return;
    QSaveFile file(statePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        qCWarning(Qsm::masterLogCat).noquote()
            << "The platform's state could not be saved in" << file.fileName() << ":" << file.errorString();
        return;
    }
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Set only after the commit, so a failed write is tried again at the next tick.
    lastSaved = data;
}

} // namespace

// True only when a kept state was put into the services; false when a service is missing, no state
// file exists or it cannot be read. The caller must have created the four services first.
bool restore(Services& s)
{
    if (!s.entityCatalog || !s.topologyCatalog || !s.topologyManager || !s.topoGates)
        return false;
    const QString path = statePath();
    {
        // Read before the state file is even looked for, so ids stay above the earlier ones when
        // that file is absent or unreadable. The text "1234" with its line end is trimmed and read
        // as 1234.
        QFile ids(lastIdPath());
        if (ids.open(QIODevice::ReadOnly))
            raiseIdBase(ids.readAll().trimmed().toLongLong());
    }
    QFile file(path);
    if (!file.exists())
        return false;
    Contents c;
    QString error;
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (data.isEmpty())
        error = file.errorString().isEmpty() ? QStringLiteral("empty file") : file.errorString();
    file.close();
    if (!error.isEmpty() || !decode(data, &c, &error)) {
        // Never overwritten by the new state: it stays for whoever wants it back.
        const QString aside =
            path + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
        QFile::rename(path, aside);
        qCWarning(Qsm::masterLogCat).noquote()
            << "The kept platform state could not be read (" << error << "); it is kept as" << aside
            << "and the platform starts with its sample.";
        return false;
    }
    // Taken only after reading and decoding, then held to the end, so that others who take this
    // mutex see all of the restored state or none of it. Folders go in before the entries, whose
    // parentID names one.
    StateLock lock(stateMutex());
    for (const auto& folder : c.folders)
        s.entityCatalog->restoreFolderInternal(folder);
    for (const auto& entry : c.entities)
        s.entityCatalog->restoreEntryInternal(entry);
    for (const auto& entry : c.topologies)
        s.topologyCatalog->restoreEntryInternal(entry);
    s.topologyCatalog->_setSeededTopologyIds(c.seededTopologies);
    for (const Drawing& d : c.drawings) {
        SavedDrawing saved;
        saved.options = d.layout.options;
        saved.entityLayouts = d.layout.entityLayouts;
        saved.wireLayouts = d.layout.wireLayouts;
        saved.entityIds = d.entityIds;
        s.topologyManager->setSavedDrawing(d.topologyEntryId, saved);
        // Entities keep their ids from one load to the next: later ids stay above them.
        for (long long id : d.entityIds)
            raiseIdBase(id);
        // The keys are ids as well: a pair of 12 and 40 raises the base for both.
        for (long long id : d.entityIds.keys())
            raiseIdBase(id);
    }
    // Wires and entities inside a topology are keyed by ids of their own. Raising the base from
    // them keeps new ids clear of them even when the last-id file is missing or behind the state.
    for (const auto& topology : c.topologies) {
        for (auto it = topology->wireEntries.cbegin(); it != topology->wireEntries.cend(); ++it)
            raiseIdBase(it.key());
        for (auto it = topology->entityEntries.cbegin(); it != topology->entityEntries.cend(); ++it)
            raiseIdBase(it.key());
    }
    for (auto it = c.screenshots.cbegin(); it != c.screenshots.cend(); ++it)
        s.topologyCatalog->setScreenshotInternal(it.key(), it.value());
    for (const Gate& gate : c.gates)
        s.topoGates->addGate(gate.key, gate.isHub, gate.subjects);
    qCInfo(Qsm::masterLogCat).noquote() << "The platform's state was read back from" << path;
    return true;
}

void startSaving()
{
    save();
    // A second call replaces the timer instead of adding another. The new one is a child of the
    // application object, so this has to run in that object's thread, and it ticks only while the
    // event loop runs.
    delete saver;
    saver = new QTimer(QCoreApplication::instance());
    saver->setInterval(saveIntervalMs);
    QObject::connect(saver, &QTimer::timeout, [] { save(); });
    saver->start();
}

void stopSaving()
{
    // The timer goes first so no tick can follow, then the last save runs while the services and
    // the communicator are still there.
    delete saver;
    saver = nullptr;
    save();
    // An Ice communicator must be destroyed before its last reference goes. communicator() creates
    // one if no save needed it, so there is always one to destroy here.
    if (auto& instance = communicator()) {
        instance->destroy();
        instance.reset();
    }
    // Forgotten so that a later startSaving() in the same process writes its files anew, even when
    // nothing has changed.
    lastSaved.clear();
    lastSavedId = 0;
}

} // namespace Standin::KeptState
