/*
 * Turns archives and single entity entries into files and back. Writing marshals the values into
 * one Ice encapsulation in memory, and writeFile then stores them behind four bytes that name the
 * kind and version. Reading goes the other way: readFile checks and strips those bytes, an Ice
 * stream decodes the rest into locals, and the caller's object is assigned after the whole decode
 * has succeeded. The read and write functions of a pair must name the same values in the same
 * order, since the format carries no field names. Failures, Ice's exceptions included, come back
 * as false with a reason in *error.
 */
#include "platform/standin/services/archives.h"

#include "platform/standin/core/standin.h"

#include "common/slice/jobs/catalogimporterjob.h"
#include "common/slice/services/types.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>
#include <Ice/InputStream.h>
#include <Ice/OutputStream.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Standin::Archives {

const QString area = QStringLiteral("archives");
const QString archiveSuffix = QStringLiteral(".qsa");
const QString entrySuffix = QStringLiteral(".qse");

namespace {

// Kind and version of the content, before the encapsulation. Archives of the first
// version carry no drawings.
const QByteArray archiveMagicFirst("QSA1");
// New archives are written with this one; readArchive accepts both and uses the one it found to
// decide whether a drawing section follows.
const QByteArray archiveMagic("QSA2");
const QByteArray entryMagic("QSE1");

// QSaveFile writes to a temporary file and puts it in place of `path` on commit. The results of
// the two writes need no check of their own, because commit fails after a write error.
bool writeFile(const QString& path, const QByteArray& magic, const std::vector<Ice::Byte>& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(magic);
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Fills `bytes` with what follows the magic, so a "QSA2" file of 104 bytes gives 100. `found`
// tells a caller that accepts several magics which one the file has.
bool readFile(const QString& path, const QList<QByteArray>& magics, std::vector<Ice::Byte>* bytes, QString* error,
              QByteArray* found = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    QByteArray magic;
    for (const QByteArray& candidate : magics) {
        if (data.startsWith(candidate))
            magic = candidate;
    }
    // Also the way out for an empty or truncated file, which starts with none of the candidates.
    if (magic.isEmpty()) {
        *error = QStringLiteral("not a file of this kind");
        return false;
    }
    if (found)
        *found = magic;
    bytes->assign(reinterpret_cast<const Ice::Byte*>(data.constData()) + magic.size(),
                  reinterpret_cast<const Ice::Byte*>(data.constData()) + data.size());
    return true;
}

// Ice unmarshals class instances only with a communicator (its settings, such as whether
// class cycles are accepted, are read on every instance): the process's, or one of our own
// for the call when there is none.
class Marshaling
{
public:
    Marshaling()
        : _communicator(Rimefold::iceCommunicator())
    {
        // Ice::initialize can throw, so the functions below build their Marshaling inside the try
        // block. The holder destroys a communicator made here when the Marshaling goes, and one
        // borrowed from the process is left running.
        if (!_communicator) {
            _own = Ice::CommunicatorHolder(Ice::initialize());
            _communicator = _own.communicator();
        }
    }

    const std::shared_ptr<Ice::Communicator>& communicator() const { return _communicator; }

private:
    Ice::CommunicatorHolder _own;
    std::shared_ptr<Ice::Communicator> _communicator;
};

} // namespace

bool writeArchive(const QString& path, const Archive& archive, QString* error)
{
    std::vector<Ice::Byte> bytes;
    try {
        const Marshaling marshaling;
        Ice::OutputStream out(marshaling.communicator());
        out.startEncapsulation();
        out.write(archive.descriptor);
        out.write(archive.packed);
        out.write(Qsm::EntityEntryList(archive.entities));
        out.write(Qsm::ImportedTopologyEntryList(archive.topologies));
        // The count comes first because readArchive has no other way to know how many layout and
        // background pairs follow.
        out.writeSize(archive.drawings.size());
        for (const Drawing& drawing : archive.drawings) {
            out.write(drawing.layout);
            out.write(drawing.background);
        }
        // Writes out class instances the stream may have put off, so it has to come after the last
        // value and before the encapsulation is closed.
        out.writePendingValues();
        out.endEncapsulation();
        out.finished(bytes);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return writeFile(path, archiveMagic, bytes, error);
}

bool readArchive(const QString& path, Archive* archive, QString* error)
{
    std::vector<Ice::Byte> bytes;
    QByteArray magic;
    if (!readFile(path, {archiveMagicFirst, archiveMagic}, &bytes, error, &magic))
        return false;
    try {
        const Marshaling marshaling;
        Ice::InputStream in(marshaling.communicator(), bytes);
        in.startEncapsulation();
        // Decoding goes into locals, so a file that fails halfway leaves the caller's archive as
        // it was.
        Archive read;
        Qsm::EntityEntryList entities;
        Qsm::ImportedTopologyEntryList topologies;
        in.read(read.descriptor);
        in.read(read.packed);
        in.read(entities);
        in.read(topologies);
        // A file of the first version ends its data after the topologies. Reading a count there
        // would run past the encapsulation, so its drawings stay empty.
        if (magic == archiveMagic) {
            const int count = in.readSize();
            for (int i = 0; i < count; ++i) {
                Drawing drawing;
                in.read(drawing.layout);
                in.read(drawing.background);
                read.drawings.append(drawing);
            }
        }
        in.readPendingValues();
        in.endEncapsulation();
        // A null class instance is valid in an Ice stream, hence the check of its own. After a
        // successful read the descriptor is not null.
        if (!read.descriptor) {
            *error = QStringLiteral("no descriptor");
            return false;
        }
        read.entities = entities;
        read.topologies = topologies;
        *archive = read;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Framed like an archive but with its own magic, so that readEntry and readArchive refuse each
// other's files. An earlier file at `path` is replaced.
bool writeEntry(const QString& path, const std::shared_ptr<Qsm::EntityEntry>& entry, QString* error)
{
    std::vector<Ice::Byte> bytes;
    try {
        const Marshaling marshaling;
        Ice::OutputStream out(marshaling.communicator());
        out.startEncapsulation();
        out.write(entry);
        out.writePendingValues();
        out.endEncapsulation();
        out.finished(bytes);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return writeFile(path, entryMagic, bytes, error);
}

bool readEntry(const QString& path, std::shared_ptr<Qsm::EntityEntry>* entry, QString* error)
{
    std::vector<Ice::Byte> bytes;
    if (!readFile(path, {entryMagic}, &bytes, error))
        return false;
    try {
        const Marshaling marshaling;
        Ice::InputStream in(marshaling.communicator(), bytes);
        in.startEncapsulation();
        std::shared_ptr<Qsm::EntityEntry> read;
        in.read(read);
        in.readPendingValues();
        in.endEncapsulation();
        if (!read) {
            *error = QStringLiteral("no entry");
            return false;
        }
        *entry = read;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// The area's folder is found by resolving a made-up name in it and taking the parent; no file
// called "probe" has to exist. The names come back without their folder, so callers resolve them
// with confinedPath again.
QStringList files(const QString& suffix)
{
    const QString probe = confinedPath(area, QStringLiteral("probe"));
    if (probe.isEmpty())
        return {};
    QDir dir(QFileInfo(probe).absolutePath());
    return dir.entryList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Name);
}

Qsm::EntityDescriptor describe(const std::shared_ptr<Qsm::EntityEntry>& entry, bool compressed)
{
    Qsm::EntityDescriptor d{};
    // ice_id gives the type id of the object's most derived class, so a domain entry is listed as
    // one though it is held as an EntityEntry. `entry` must not be null.
    d.typeId = QString::fromStdString(entry->ice_id());
    d.shortName = entry->shortName;
    d.longName = entry->longName;
    d.description = entry->description;
    d.path = entry->path;
    d.uuid = entry->uuid;
    d.fileType = compressed ? Qsm::FileType::TAR : Qsm::FileType::FOLDER;
    // Left empty for a folder archive, which descriptorRefusal in the importer accepts as naming
    // no file.
    if (compressed)
        d.fileLocation = entry->uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
    d.tags = entry->tagList;
    d.parentId = entry->parentID;
    d.customGraphic = entry->customGraphic;
    return d;
}

} // namespace Standin::Archives
