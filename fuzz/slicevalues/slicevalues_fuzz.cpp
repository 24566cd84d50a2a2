// Slice values the client decodes from the master, read as the generated proxies read a
// reply or a pushed argument: catalog entries of every kind with their properties,
// topology entries and their content (layouts, links, placement), monitoring samples and
// platform information, folders, import archives, capture options and the records of
// snapshots, captures and memory dumps, topology gates, users, groups, API keys and
// access lists. The first byte picks the type; the rest is one encapsulation. A
// value that decodes must encode to the same bytes once decoded again.

#include "fuzz/support/fuzzice.h"
#include "fuzz/support/fuzzsupport.h"

#include "common/slice/entities/capturejoboptions.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/entryproperties.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/importable.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/monitordata.h"
#include "common/slice/services/platforminfo.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "strovex/slice/acltarget.h"

using Fuzz::communicator;

namespace {

// Writes the value as one encapsulation of encoding 1.1: a header with the size and the encoding,
// then the body. With DefaultFormat the communicator decides how class instances are laid out;
// SlicedFormat gives each slice its size, so that a reader can skip a slice whose type it does not
// know.
template<class T>
QByteArray encode(const T& value, Ice::FormatType format = Ice::FormatType::DefaultFormat)
{
    Ice::OutputStream out(communicator());
    out.startEncapsulation(Ice::Encoding_1_1, format);
    out.write(value);
    out.writePendingValues();
    out.endEncapsulation();
    return QByteArray(reinterpret_cast<const char*>(out.b.begin()), static_cast<int>(out.b.size()));
}

// Returns false for bytes that Ice refuses; the value may then be half filled, so a caller must
// drop it. Ending the encapsulation throws when the value did not use up the size its header
// claims. Bytes after that size are not looked at: of 40 bytes whose header claims 30, only the 30
// count.
template<class T>
bool decode(const uint8_t* data, size_t size, T& value)
{
    try {
        Ice::InputStream in(communicator(), std::make_pair(data, data + size));
        in.startEncapsulation();
        in.read(value);
        in.readPendingValues();
        in.endEncapsulation();
        return true;
    } catch (const std::exception&) {
        // Refused. Ice itself raises std::length_error for some malformed slices; the
        // generated decoders catch every std::exception.
        return false;
    }
}

// Compares two encodings made here, not the input with its encoding: an accepted input may be in
// the sliced format or carry trailing bytes that encode does not write back. Comparing bytes also
// spares T an equality operator, which for shared pointers would compare addresses.
template<class T>
void roundTrip(const uint8_t* data, size_t size)
{
    T first{};
    // A refused input is an ordinary outcome; only an accepted one has to survive the steps below.
    if (!decode(data, size, first)) {
        return;
    }
    const QByteArray bytes = encode(first);
    T second{};
    if (!decode(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), second)) {
        Fuzz::fail("a decoded value does not decode once encoded again");
    }
    if (encode(second) != bytes) {
        Fuzz::fail("a decoded value changes when encoded and decoded again");
    }
}

using Reader = void (*)(const uint8_t*, size_t);

// The position of a type is the selector byte that seeds() puts in front of its bytes. New types
// go at the end: one put in the middle shifts those after it, and stored inputs would then be read
// as another type.
const Reader readers[] = {
    roundTrip<std::shared_ptr<Qsm::TopologyEntry>>,
    roundTrip<std::shared_ptr<Qsm::EntityEntry>>,
    roundTrip<std::shared_ptr<Qsm::EntryProperties>>,
    roundTrip<Qsm::TopologyLayout>,
    roundTrip<Qsm::LongLinkListMap>,
    roundTrip<std::shared_ptr<Qsm::EntityLayout>>,
    roundTrip<std::shared_ptr<Qsm::WireLayout>>,
    roundTrip<Qsm::LongDefineInfoMap>,
    roundTrip<Qsm::BalancingBehaviorMap>,
    roundTrip<Qsm::EntityMonitorDataMap>,
    roundTrip<Qsm::PlatformInfoMap>,
    roundTrip<std::shared_ptr<Qsm::Folder>>,
    roundTrip<std::shared_ptr<Qsm::ArchiveDescriptor>>,
    roundTrip<std::shared_ptr<Qsm::Importable>>,
    roundTrip<Qsm::ImportableEntryList>,
    roundTrip<Qsm::CaptureJobOptions>,
    roundTrip<Qsm::SnapshotList>,
    roundTrip<Qsm::PcapInfoList>,
    roundTrip<Qsm::MemoryDumpInfoList>,
    roundTrip<Qsm::TopoGateDescriptionMap>,
    roundTrip<std::shared_ptr<Strovex::User>>,
    roundTrip<std::shared_ptr<Strovex::Group>>,
    roundTrip<Strovex::ApiKeyList>,
    roundTrip<Strovex::ACLList>,
};
constexpr size_t readerCount = sizeof readers / sizeof readers[0];

// --- Seeds: values with their members set, as the master writes them.

std::shared_ptr<Qsm::DomainEntry> sampleDomain(long long id)
{
    auto d = std::make_shared<Qsm::DomainEntry>();
    d->id = id;
    d->shortName = QStringLiteral("web-%1").arg(id);
    // The check mark takes three bytes in UTF-8, so this text has 10 characters but 12 bytes: a
    // mix-up of the two lengths would show.
    d->description = QString::fromUtf8("a domain ✓");
    d->tagList = {QStringLiteral("lab")};
    // A name-based UUID depends only on its inputs, here the id, so every run builds the same
    // bytes and a seed named by its hash keeps its file name.
    d->uuid = QUuid::createUuidV5(QUuid(), QString::number(id));
    d->customGraphic = QStringLiteral("router.svg");
    d->vCpu = 2;
    d->memory = 2 * 1024 * 1024;
    return d;
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    // The selector must be the index in readers of the type that was encoded. Nothing here checks
    // it: with a wrong number the seed is most likely refused by decode, and roundTrip returns
    // without a word.
    const auto add = [&](uint8_t selector, const QByteArray& bytes) {
        out.append(QByteArray(1, char(selector)) + bytes);
    };

    auto topology = std::make_shared<Qsm::TopologyEntry>();
    topology->id = 7;
    topology->shortName = QStringLiteral("lab");
    auto domain = sampleDomain(11);
    // Keys 11 and 13 hold the same instance, which Ice writes once and then refers to by index; 12
    // is an instance of its own. The seed thus reaches the decoder's handling of shared instances.
    topology->entityEntries = {{11, domain}, {12, sampleDomain(12)}, {13, domain}};
    auto wire = std::make_shared<Qsm::WireEntry>();
    wire->id = 20;
    wire->shortName = QStringLiteral("wire");
    topology->wireEntries = {{20, wire}};
    Qsm::TopologyLink link{};
    link.entityEndpoint = QStringLiteral("11:0");
    link.wireEndpoint = QStringLiteral("20:0");
    topology->topologyLinks = {link};
    topology->isPersistent = true;
    add(0, encode(topology));
    // The same value with sized slices, which the decoder walks differently.
    add(0, encode(topology, Ice::FormatType::SlicedFormat));

    // The cast makes encode work on the base pointer type that reader 1 decodes. The instance
    // still goes out under its own type id, so one reader gets domains, switches and wires.
    add(1, encode(std::static_pointer_cast<Qsm::EntityEntry>(domain)));
    add(1, encode(std::static_pointer_cast<Qsm::EntityEntry>(std::make_shared<Qsm::SwitchEntry>())));
    add(1, encode(std::static_pointer_cast<Qsm::EntityEntry>(wire), Ice::FormatType::SlicedFormat));
    add(2, encode(std::static_pointer_cast<Qsm::EntryProperties>(std::make_shared<Qsm::DomainEntryProperties>())));

    Qsm::TopologyLayout layout{};
    layout.options.width = 1600;
    layout.options.backgroundColor = QStringLiteral("#203040");
    auto entityLayout = std::make_shared<Qsm::EntityLayout>();
    entityLayout->x = 10;
    entityLayout->y = 20;
    layout.entityLayouts = {{11, entityLayout}};
    auto wireLayout = std::make_shared<Qsm::WireLayout>();
    layout.wireLayouts = {{20, wireLayout}};
    add(3, encode(layout));
    add(4, encode(Qsm::LongLinkListMap{{20, {link, link}}}));
    add(5, encode(entityLayout));
    add(6, encode(wireLayout));
    // One default-built item is enough to bring the item's own decoder into play; an empty map
    // would encode little more than its size.
    add(7, encode(Qsm::LongDefineInfoMap{{11, Qsm::DefineInfo{}}}));
    add(8, encode(Qsm::BalancingBehaviorMap{{1, Qsm::BalancingBehaviorInfo{}}}));
    auto sample = std::make_shared<Qsm::DomainMonitoringData>();
    sample->networkDataMap = {{QStringLiteral("eth0"), Qsm::NetworkMonitoringData{}}};
    add(9, encode(Qsm::EntityMonitorDataMap{{11, sample}}));
    add(10, encode(Qsm::PlatformInfoMap{{QStringLiteral("node-1"), Qsm::PlatformInfo{}}}));

    auto folder = std::make_shared<Qsm::Folder>();
    folder->id = 3;
    folder->shortName = QStringLiteral("Servers");
    folder->tagList = {QStringLiteral("rack 2")};
    add(11, encode(folder));
    auto archive = std::make_shared<Qsm::ArchiveDescriptor>();
    archive->name = QStringLiteral("lab archive");
    Qsm::FolderDescriptor folderDescriptor{};
    folderDescriptor.shortName = QStringLiteral("Servers");
    archive->folders = {folderDescriptor};
    Qsm::EntityDescriptor entityDescriptor{};
    entityDescriptor.fileType = Qsm::FileType::TAR;
    archive->entities = {entityDescriptor};
    archive->baseUuids = {{domain->uuid, domain->uuid}};
    Qsm::TopologyDescriptor topologyDescriptor{};
    archive->topologies = {topologyDescriptor};
    archive->customResources = {QStringLiteral("router.svg")};
    add(12, encode(archive));
    auto importableArchive = std::make_shared<Qsm::ImportableArchive>();
    importableArchive->fileType = Qsm::FileType::TAR;
    // The descriptor of seed 12 again, now nested in another class instance.
    importableArchive->descriptor = archive;
    add(13, encode(std::static_pointer_cast<Qsm::Importable>(importableArchive)));
    auto importableEntry = std::make_shared<Qsm::ImportableOvfEntry>();
    importableEntry->fileType = Qsm::FileType::FOLDER;
    importableEntry->entry = domain;
    add(14, encode(Qsm::ImportableEntryList{importableEntry}));
    // The values are matched to the members by position, so a change of the member order in the
    // Slice definition has to be followed here.
    add(15, encode(Qsm::CaptureJobOptions{100, 60, QStringLiteral("tcp port 80"), {1, 2}}));
    add(16, encode(Qsm::SnapshotList{Qsm::Snapshot{}}));
    add(17, encode(Qsm::PcapInfoList{Qsm::PcapInfo{}}));
    add(18, encode(Qsm::MemoryDumpInfoList{Qsm::MemoryDumpInfo{}}));
    auto gate = std::make_shared<Qsm::TopoGateDescription>();
    gate->key = QStringLiteral("gate-1");
    gate->isHub = true;
    add(19, encode(Qsm::TopoGateDescriptionMap{{gate->key, gate}}));
    auto user = std::make_shared<Strovex::User>();
    user->name = QStringLiteral("ada");
    user->groups = {4, 5};
    add(20, encode(user));
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("lab");
    group->users = {1, 2};
    group->parentGroup = 9;
    add(21, encode(group));
    auto key = std::make_shared<Strovex::ApiKey>();
    key->key = QStringLiteral("k-123");
    add(22, encode(Strovex::ApiKeyList{key}));
    add(23, encode(Strovex::ACLList{{QStringLiteral("t"), QStringLiteral("u.1"), {1, 2}, 1}}));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // Every first byte selects a reader: with 24 of them, 25 wraps around to 1, the entity
    // entries. An input of one byte leaves nothing to decode, and startEncapsulation refuses it.
    readers[data[0] % readerCount](data + 1, size - 1);
    return 0;
}
