// Seeds of the fuzz targets (fuzz/) recorded from the live stand-in behind the router:
// reply encapsulations as the master wrote them (ice_invoke on the proxies the client
// uses), the payloads of its pushes, and the chunks of a download. Runs only with
// CORVANEL_FUZZ_RECORD naming the fuzz folder; each seed goes to
// <folder>/<target>/corpus/live-<SHA-1>, in the input form of that target.

#include "platform/standin/tests/standinlive.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodemonitor.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "strovex/slice/filetransfer.h"
#include "strovex/transfer/datafilterpipeline.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <set>

namespace {

using LiveTest::waitFor;

// The targets' selector bytes (fuzz/slicevalues, fuzz/qticestreams).
enum SliceValue : uint8_t {
    // Corpus::add writes this number as the first byte of the seed, so it has to equal the one the
    // slicevalues target decodes by. Renumbering here would hand the bytes to another decoder.
    TopologyEntryValue = 0,
    EntityEntryValue = 1,
    EntryPropertiesValue = 2,
    TopologyLayoutValue = 3,
    LinkListMapValue = 4,
    EntityLayoutValue = 5,
    WireLayoutValue = 6,
    DefineInfoMapValue = 7,
    BehaviorMapValue = 8,
    MonitorDataMapValue = 9,
    PlatformInfoMapValue = 10,
    FolderValue = 11,
    TopoGatesValue = 19,
    UserValue = 20,
    GroupValue = 21,
    ApiKeysValue = 22,
    AclsValue = 23,
};
enum QtValue : uint8_t {
    // A separate number space for qticestreams: 1 is a QString here but an entity entry in
    // SliceValue. Both enums convert silently to uint8_t, so the compiler does not notice an enum
    // paired with the wrong target name.
    QStringValue = 1,
    QByteArrayValue = 2,
    StringListValue = 4,
    UuidListValue = 5,
    LongListValue = 7
};

// Writes seeds under a name taken from their content and counts the new ones per target.
class Corpus
{
public:
    explicit Corpus(QString folder)
        : _folder(std::move(folder))
    {}

    // The ASSERT macros return from this method only; the caller carries on, with the failure
    // recorded. An input of exactly 32768 bytes is still kept, while one of 32769 is dropped
    // without a message or a count.
    void add(const char* target, const QByteArray& input)
    {
        // Large inputs slow every execution down (the big seeded topology is 150 KB):
        // the small ones cover the same decoders.
        if (input.size() > 32 * 1024)
            return;
        const QString dir = QStringLiteral("%1/%2/corpus").arg(_folder, QLatin1String(target));
        ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
        // The hash makes equal bytes land on the same file name, so a repeated reply or a second
        // run over the same folder does not pile up copies.
        const QByteArray name = "live-" + QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex();
        QFile file(dir + QLatin1Char('/') + QString::fromLatin1(name));
        if (file.exists())
            return; // the same bytes again
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
        ASSERT_EQ(file.write(input), input.size());
        // Counts only files created by this run. Inputs dropped for size or found on disk do not
        // add to it, so written() can lack a target that add() was called for.
        ++_written[target];
    }
    // Puts the selector in front of the reply: AclsValue (23) gives the byte 0x17, then the
    // encapsulation. The selector counts towards the size limit.
    void add(const char* target, uint8_t selector, const QByteArray& encapsulation)
    {
        // invoke() returns an empty array when the operation raised a user exception; without this
        // check a seed of one lone selector byte would be written.
        if (!encapsulation.isEmpty())
            add(target, QByteArray(1, char(selector)) + encapsulation);
    }
    const std::map<std::string, int>& written() const { return _written; }

private:
    QString _folder;
    std::map<std::string, int> _written;
};

// The reply encapsulation of `operation` as the servant wrote it; `args` writes the
// parameters. Every operation recorded here is a normal (not idempotent) one.
template<class P>
QByteArray invoke(const std::shared_ptr<P>& prx, const std::string& operation,
                  const std::function<void(Ice::OutputStream&)>& args = {})
{
    // ice_invoke takes the parameters as one ready encapsulation. It is written even without
    // `args`, and then consists of just its header: 4 bytes of size and 2 of encoding version.
    Ice::OutputStream out(prx->ice_getCommunicator());
    out.startEncapsulation(prx->ice_getEncodingVersion(), Ice::FormatType::DefaultFormat);
    if (args) {
        args(out);
        // With the 1.0 encoding, write() of a class instance only queues it. This writes the
        // queued instances, so it has to come before the encapsulation is closed.
        out.writePendingValues();
    }
    out.endEncapsulation();
    std::vector<Ice::Byte> in;
    out.finished(in);
    std::vector<Ice::Byte> reply;
    // False means a user exception, and `reply` then holds the exception instead of the result, so
    // it is not passed on as a seed. Connection and other local exceptions are thrown through to
    // the test.
    const bool ok = prx->ice_invoke(operation, Ice::OperationMode::Normal, in, reply);
    EXPECT_TRUE(ok) << operation << " raised a user exception";
    return ok ? QByteArray(reinterpret_cast<const char*>(reply.data()), int(reply.size())) : QByteArray();
}

template<class T>
std::function<void(Ice::OutputStream&)> arg(const T& value)
{
    // Captures a copy, so the writer stays valid when the argument was a temporary, such as a map
    // key returned by value. For a shared_ptr only the pointer is copied, not the object.
    return [value](Ice::OutputStream& out) { out.write(value); };
}

// A forwarder that keeps the pushes it receives as fuzz inputs of the pushed-argument
// target: the proxy class picked by name, the signature as pushed, then the payload.
class PushRecorder : public Rimefold::SignalForwarder
{
public:
    explicit PushRecorder(const QMetaObject& proxyClass)
        : _className(proxyClass.className())
    {
        // Starting at the base proxy's method count leaves out the methods of QRimeObjectProxy and
        // QObject, such as the destroyed signal, so that only signals declared by the classes
        // below it are subscribed.
        for (int i = QRimeObjectProxy::staticMetaObject.methodCount(); i < proxyClass.methodCount(); ++i) {
            const QMetaMethod method = proxyClass.method(i);
            if (method.methodType() == QMetaMethod::Signal)
                signalList.push_back(method.methodSignature().toStdString());
        }
    }

    // Called by Ice on its own threads while the test thread polls count(), hence the mutex around
    // the shared containers.
    void forward(std::string, std::string signature, QByteArray data, const Ice::Current&) override
    {
        QByteArray input;
        input.append(char(0)).append(char(0)).append(char(3));
        const auto blob = [&](const QByteArray& text) {
            // Each text is preceded by its length in two bytes, low byte first: 300 becomes 0x2c
            // 0x01. That holds lengths up to 65535. The payload after the two texts has no length
            // and runs to the end of the input.
            input.append(char(text.size() & 0xff)).append(char(text.size() >> 8)).append(text);
        };
        blob(_className);
        blob(QByteArray::fromStdString(signature));
        input.append(data);
        // The lock guards _seen and _pushes. The input is built before it, from the arguments and
        // from _className, which does not change after construction.
        std::lock_guard<std::mutex> lock(_mutex);
        // One push of each signature is enough.
        if (_seen.insert(signature).second)
            _pushes.push_back(input);
    }

    std::vector<QByteArray> pushes()
    {
        // Returns a copy made under the lock, so the caller can iterate over it while further
        // pushes arrive.
        std::lock_guard<std::mutex> lock(_mutex);
        return _pushes;
    }
    // The number of different signatures seen, not of pushes: ten samples of one signal still give
    // 1. A wait for a count of 2 therefore needs two different signals.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pushes.size();
    }

    // Filled by the constructor alone; record() hands it to connectSignals.
    std::vector<std::string> signalList;

private:
    QByteArray _className;
    std::mutex _mutex;
    std::set<std::string> _seen;
    std::vector<QByteArray> _pushes;
};

class FuzzRecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked before the live session starts, so an ordinary test run starts no servers here.
        // A skip or a fatal failure in SetUp also keeps the test body from running.
        folder = qEnvironmentVariable("CORVANEL_FUZZ_RECORD");
        if (folder.isEmpty())
            GTEST_SKIP() << "records fuzz seeds only with CORVANEL_FUZZ_RECORD=<fuzz folder>";
        QString error;
        ASSERT_TRUE(live.start(&error)) << error.toStdString();
        // The router passes callbacks back to this client only for objects whose identity carries
        // this category, so record() puts it into each forwarder's identity.
        category = live.admin->router()->getCategoryForClient();
    }

    // Subscribes a recorder to every signal of `emitter` (whose Qt proxy is `proxyClass`).
    std::shared_ptr<PushRecorder> record(const std::shared_ptr<Ice::ObjectPrx>& emitter, const QMetaObject& proxyClass)
    {
        // The fresh UUID gives each recorder its own identity, so several emitters can be recorded
        // side by side. The recorder is also kept in `recorders`, from which the test writes the
        // pushes out at its end.
        auto recorder = std::make_shared<PushRecorder>(proxyClass);
        const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
            live.callbacks->add(recorder, Ice::Identity{Ice::generateUUID(), category}));
        Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(emitter)->connectSignals(forwarder, recorder->signalList);
        recorders.push_back(recorder);
        return recorder;
    }

    // The chunks of a download of `key`, through `filters`, as the transfer target reads them.
    void recordDownload(Corpus& corpus, const QString& key, const QVector<Strovex::TransferDataFilterType>& filters)
    {
        const auto resources = live.ctx(live.master->getCustomResourceManager());
        const auto transfer = live.ctx(resources->getResourceProxy(key, Qsm::ResourceProxyType::Download));
        ASSERT_TRUE(transfer) << key.toStdString();
        transfer->setDataTransferFilters(filters);
        transfer->startTransfer(Strovex::FileTransferType::Download);
        const long long size = transfer->getSize();
        Strovex::DataFilterPipeline pipeline = Strovex::createDataTransferFilterPipeline(filters);
        long long received = 0;
        // Two chunks at most: the corpus stays small.
        for (int i = 0; i < 2 && received < size; ++i) {
            // One call serves twice: the raw reply is a qticestreams seed, and the chunk decoded
            // from it below goes into the transfer seed.
            const QByteArray reply = invoke(transfer, "readChunk");
            corpus.add("qticestreams", QByteArrayValue, reply);
            QByteArray chunk;
            {
                // The stream reads the bytes of `reply` in place, without a copy, so `reply` must
                // outlive it.
                Ice::InputStream in(
                    transfer->ice_getCommunicator(),
                    std::make_pair(reinterpret_cast<const Ice::Byte*>(reply.constData()),
                                   reinterpret_cast<const Ice::Byte*>(reply.constData()) + reply.size()));
                in.startEncapsulation();
                in.read(chunk);
                in.endEncapsulation();
            }
            if (chunk.isEmpty())
                break;
            // No encapsulation here: the transfer seed is the bare filter list followed by the
            // chunk, still filtered as it was received.
            Ice::OutputStream out(transfer->ice_getCommunicator());
            out.write(filters);
            out.write(chunk);
            corpus.add("transfer", QByteArray(reinterpret_cast<const char*>(out.b.begin()), int(out.b.size())));
            // The loop compares this with getSize() in unfiltered bytes. If a resource of 1000
            // bytes comes as one compressed chunk of 200, adding 1000 ends the loop, where adding
            // 200 would ask for another chunk. The one pipeline is used for all chunks of the
            // transfer.
            received += pipeline.isEmpty() ? chunk.size() : pipeline.unfilterSync(QByteArray(chunk)).size();
        }
        // Also reached when the loop stopped at its limit of two chunks, with part of the resource
        // unread.
        transfer->finishTransfer(true);
    }

    QString folder;
    StandinLive::Session live;
    std::string category;
    std::vector<std::shared_ptr<PushRecorder>> recorders;
};

TEST_F(FuzzRecordTest, RecordsSeedsFromTheLiveStandin)
{
    Corpus corpus(folder);
    const auto topologies = live.ctx(live.master->getTopologyCatalog());
    const auto entities = live.ctx(live.master->getEntityCatalog());
    const auto properties = live.ctx(live.master->getEntryPropertiesManager());
    const auto manager = live.ctx(live.master->getTopologyManager());

    // Catalogs: ids, UUIDs, the seeded topologies' entries and access lists, one entity
    // entry of each kind with its properties, the folders.
    corpus.add("qticestreams", LongListValue, invoke(topologies, "getEntries"));
    corpus.add("qticestreams", UuidListValue, invoke(topologies, "getEntriesUUIDs"));
    // 0 stands for "not found". The topology is looked up by name, and its id is needed later to
    // load and unload it.
    long long smallLab = 0;
    for (const long long id : topologies->getEntries()) {
        corpus.add("slicevalues", TopologyEntryValue, invoke(topologies, "getTopologyEntry", arg(id)));
        corpus.add("slicevalues", AclsValue, invoke(topologies, "getACLsForCatalogItem", arg(id)));
        if (topologies->getTopologyEntry(id)->shortName == QLatin1String("Small lab"))
            smallLab = id;
    }
    ASSERT_NE(smallLab, 0) << "the stand-in has no \"Small lab\"";
    corpus.add("qticestreams", LongListValue, invoke(entities, "getEntries"));
    std::set<std::string> kinds;
    for (const long long id : entities->getEntries()) {
        const auto entry = entities->getEntityEntry(id);
        // The null check comes first, as ice_id() needs an object. insert() reports false for a
        // type id already seen, so the first entry of each kind is recorded and the rest are
        // passed over.
        if (!entry || !kinds.insert(entry->ice_id()).second)
            continue;
        // Fetched a second time on purpose: the typed call above told the kind, this one yields
        // the raw bytes.
        corpus.add("slicevalues", EntityEntryValue, invoke(entities, "getEntityEntry", arg(id)));
        // The cast sets the type that arg() deduces for the parameter; Ice still marshals the
        // entry by its runtime type.
        corpus.add("slicevalues", EntryPropertiesValue,
                   invoke(properties, "getProperties", arg(std::shared_ptr<Qsm::Entry>(entry))));
    }
    EXPECT_GE(kinds.size(), 5u);
    for (const long long id : entities->getFolders(0))
        corpus.add("slicevalues", FolderValue, invoke(entities, "getFolder", arg(id)));
    const auto resources = live.ctx(live.master->getCustomResourceManager());
    corpus.add("qticestreams", StringListValue, invoke(resources, "getResourceKeys"));

    // Accounts.
    const auto users = live.admin->userManager();
    for (const long long id : users->getUsers())
        corpus.add("slicevalues", UserValue, invoke(users, "getUser", arg(id)));
    for (const long long id : users->getGroups())
        corpus.add("slicevalues", GroupValue, invoke(users, "getGroup", arg(id)));
    corpus.add("slicevalues", ApiKeysValue, invoke(users, "getApiKeysFromIds", arg(users->getApiKeys())));

    // The entity catalog's pushes: an entry added and changed.
    const auto catalogPushes = record(entities, Qsm::ProxyEntityCatalog::staticMetaObject);
    // Comes before addEntry, because a push sent before the recorder is connected would not reach
    // it.
    ASSERT_TRUE(live.subscribed(entities->ice_getIdentity().name));
    auto added = std::make_shared<Qsm::DomainEntry>();
    added->shortName = QStringLiteral("fuzz seed");
    added->type = QStringLiteral("kvm");
    // This id is used again below, to place an entity of the new entry on the topology.
    const long long addedId = entities->addEntry(added);
    ASSERT_GT(addedId, 0);
    ASSERT_TRUE(waitFor([&] { return catalogPushes->count() >= 1; })) << "no push of the entity catalog";

    // A loaded topology's content, and the pushes of its edits.
    const auto topology = live.ctx(manager->loadTopology(smallLab));
    ASSERT_TRUE(topology);
    const auto topologyPushes = record(topology, Qsm::ProxyTopology::staticMetaObject);
    ASSERT_TRUE(live.subscribed(topology->ice_getIdentity().name));
    corpus.add("slicevalues", TopologyEntryValue, invoke(topology, "getEntry"));
    corpus.add("slicevalues", TopologyLayoutValue, invoke(topology, "getLayout"));
    corpus.add("slicevalues", LinkListMapValue, invoke(topology, "getTopologyLinks"));
    corpus.add("slicevalues", BehaviorMapValue, invoke(topology, "getBehaviorMap"));
    corpus.add("slicevalues", AclsValue, invoke(topology, "getACLs"));
    const Qsm::TopologyLayout layout = topology->getLayout();
    Qsm::LongDefineInfoMap defines;
    // Builds one request per entity, keyed by the same id it carries, so that the single
    // computeDefineInfos call below covers the whole topology.
    for (auto it = layout.entityLayouts.begin(); it != layout.entityLayouts.end(); ++it) {
        corpus.add("slicevalues", EntityLayoutValue, invoke(topology, "getEntityLayout", arg(it.key())));
        Qsm::DefineInfo define{};
        define.entityId = it.key();
        define.requested = true;
        defines.insert(it.key(), define);
    }
    for (auto it = layout.wireLayouts.begin(); it != layout.wireLayouts.end(); ++it)
        corpus.add("slicevalues", WireLayoutValue, invoke(topology, "getWireLayout", arg(it.key())));
    // Two parameters, so arg() does not fit; they must be written in the order the operation
    // declares them. Capturing by reference is fine because invoke() runs the writer before it
    // returns.
    corpus.add("slicevalues", DefineInfoMapValue, invoke(topology, "computeDefineInfos", [&](Ice::OutputStream& out) {
                   out.write(defines);
                   out.write(Qsm::BalancingBehavior::Balanced);
               }));
    // first() below needs a map that is not empty.
    ASSERT_FALSE(layout.entityLayouts.isEmpty());
    // The map holds pointers, so the layout is copied before it is moved; otherwise the shift of
    // 40 would also change the `layout` read above.
    auto moved = std::make_shared<Qsm::EntityLayout>(*layout.entityLayouts.first());
    moved->x += 40;
    topology->updateEntityLayout(moved);
    const auto placed = topology->createEntityFromEntryId(addedId, std::make_shared<Qsm::EntityLayout>(), {});
    ASSERT_TRUE(placed.entity);
    // Waits for two different signals, which the layout update and the new entity have to bring
    // about between them.
    ASSERT_TRUE(waitFor([&] { return topologyPushes->count() >= 2; })) << "no pushes of the topology";
    corpus.add("slicevalues", TopoGatesValue, invoke(live.ctx(live.master->getTopoGateManager()), "getTopoGates"));

    // A domain defined on a node: its status pushes, the node's platforms and monitor
    // samples, pushed and asked for.
    std::shared_ptr<Qsm::EntityPrx> domain;
    for (const auto& entity : topology->getEntities()) {
        const auto prx = live.ctx(entity);
        // Keeps the first match. Comparing type ids accepts exactly DomainEntry, not a type
        // derived from it.
        if (!domain && prx->getEntry()->ice_id() == Qsm::DomainEntry::ice_staticId())
            domain = prx;
    }
    ASSERT_TRUE(domain);
    corpus.add("slicevalues", EntityEntryValue, invoke(domain, "getEntry"));
    const auto nodes = live.master->getEntryNodeInfoMap(std::make_shared<Qsm::EntityEntry>());
    const auto node = live.ctx(nodes.value(QStringLiteral("node2")));
    ASSERT_TRUE(node);
    corpus.add("slicevalues", PlatformInfoMapValue, invoke(node, "getPlatforms"));
    const auto monitor = live.ctx(node->getNodeMonitor());
    const auto monitorPushes = record(monitor, Qsm::ProxyNodeMonitor::staticMetaObject);
    // Both recorders are connected before define(), so the status changes it sets off are caught.
    const auto domainPushes = record(domain, Qsm::ProxyEntity::staticMetaObject);
    ASSERT_TRUE(live.subscribed(monitor->ice_getIdentity().name));
    ASSERT_TRUE(live.subscribed(domain->ice_getIdentity().name));
    ASSERT_TRUE(domain->define(QStringLiteral("node2")));
    // define() returning true is not taken as the end of the work: the status is polled until it
    // reads Stopped.
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    ASSERT_TRUE(waitFor([&] { return monitorPushes->count() >= 1 && domainPushes->count() >= 1; }, 10000))
        << "no monitor sample or status push";
    // Monitor data and node name are read while the domain is still defined on node2, ahead of the
    // undefine() below.
    corpus.add("slicevalues", MonitorDataMapValue, invoke(monitor, "getEntityMonitorDataMap"));
    corpus.add("qticestreams", QStringValue, invoke(domain, "getNodeName"));
    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
    manager->unloadTopology(smallLab);

    // Written out only now, so pushes that came late, up to the unload, are included as well.
    for (const auto& recorder : recorders) {
        for (const QByteArray& push : recorder->pushes())
            corpus.add("pushargs", push);
    }

    // Downloads, plain and compressed: the chunk as the client reads it (Qt bytes on an
    // Ice stream too).
    const QStringList keys = resources->getResourceKeys();
    ASSERT_FALSE(keys.isEmpty());
    // With a single key, first and last are the same resource; chunks with equal bytes then fall
    // onto the same file and are not stored twice.
    for (const QString& key : {keys.first(), keys.last()}) {
        recordDownload(corpus, key, {});
        recordDownload(corpus, key, {Strovex::TransferDataFilterType::Compression});
    }

    for (const auto& [target, count] : corpus.written())
        std::cout << "recorded " << count << " seeds of " << target << "\n";
    // count() of a map is 0 or 1 for a key, so this asks whether the target got at least one new
    // seed, not how many.
    for (const char* target : {"qticestreams", "slicevalues", "pushargs", "transfer"})
        EXPECT_GT(corpus.written().count(target), 0u) << target;
}

} // namespace
