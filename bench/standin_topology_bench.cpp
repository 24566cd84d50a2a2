// Loading the seeded "Campus" topology (about 200 entities and 300 wires) through a live
// glacier2router + master, call by call as the client does it: the topology's own
// loading, then its content (entity handles, each entity's loading and layout, the
// links, each wire's loading and layout), one call in flight at a time. Prints the calls
// made, as counted here and as the master's call log saw them arrive, and the wall time
// of loadTopology and of the content load, min and median of a few runs (each run
// unloads the topology, so every load builds it anew). With "tls" after the run count
// the router's client endpoint speaks TLS, as the client's does; with "warm" after that,
// one untimed load comes first, so that no run pays the process's first load; with "loads"
// the grown catalog below is left out. Last, the entity
// catalog grown to 10,000 entries and the size and time of its largest list reply.

#include "bench/processcpu.h"
#include "platform/standin/core/standincontrol.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topologymanager.h"
#include "strovex/server/requestlimits.h"
#include "strovex/slice/master.h"
#include "strovex/slice/sessionManager.h"

#include "testsupport/liveclientinit.h"
#include "testsupport/liveserver.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace {

int catalogEntries = 10000;

struct Figures
{
    std::vector<double> loadMs;
    std::vector<double> contentMs;
    long long calls = 0;
    std::vector<long long> logged; // calls the master logged during each content load
    int entities = 0;
    int wires = 0;
    std::map<std::string, double> cpu; // content loads' CPU by program, summed
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// One entity's loading as the client's live entity runs it, plus its catalog entry read
// before the object is made; returns the calls made.
long long loadEntity(const std::shared_ptr<Qsm::EntityPrx>& entity, const std::shared_ptr<Qsm::MasterPrx>& master)
{
    const auto entry = entity->getEntry();
    entity->getId();
    entity->getEntry();
    master->getEntryNodeInfoMap(entry);
    long long calls = 4;
    if (entity->getStatus() != Qsm::Status::Undefined) {
        entity->getNodeName();
        ++calls;
    }
    entity->getAllowedStatuses();
    entity->getPlugs();
    entity->getAvailablePlugsForCapture();
    entity->getFlags();
    entity->getCaptures();
    entity->isRemoteDisplayInUse();
    return calls + 7;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0;
    options.tls = argc > 2 && QByteArray(argv[2]) == "tls";
    // After the run count and "tls": "warm" (one untimed load first), "loads" (the loads
    // alone, without the grown catalog), "entries=N" (the catalog grown to N entries
    // instead of 10,000), in any order.
    int warmups = 0;
    bool catalogToo = true;
    for (int i = 3; i < argc; ++i) {
        if (QByteArray(argv[i]) == "warm")
            warmups = 1;
        else if (QByteArray(argv[i]) == "loads")
            catalogToo = false;
        else if (QByteArray(argv[i]).startsWith("entries="))
            catalogEntries = std::max(1, QByteArray(argv[i]).mid(8).toInt());
    }

    CorvanelTest::LiveServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }

    Ice::InitializationData data = LiveTest::clientInitData(server);
    // The client's own limit (SessionHelperFactory): the grown catalog's reply is over 1 MB.
    data.properties->setProperty("Ice.MessageSizeMax", "131072");
    Ice::CommunicatorHolder holder(data);
    const auto communicator = holder.communicator();
    if (server.controlProxy().isEmpty()) {
        std::fprintf(stderr, "the master has no control channel: its call log cannot be read\n");
        return 1;
    }
    // The control channel listens on loopback only, not through the router. One content
    // load logs some 6000 calls with their parameters: more than Ice's default 1 MB reply.
    Ice::InitializationData controlData;
    controlData.properties = Ice::createProperties();
    controlData.properties->setProperty("Ice.MessageSizeMax", "65536");
    Ice::CommunicatorHolder controlHolder(controlData);
    const auto control = Ice::uncheckedCast<StandinControl::ControlPrx>(
        controlHolder.communicator()->stringToProxy(server.controlProxy().toStdString()));

    Figures figures;
    try {
        const auto router = Ice::checkedCast<Glacier2::RouterPrx>(communicator->getDefaultRouter());
        const auto session = router->createSession(server.adminName().toStdString(),
                                                   server.adminPassword().toStdString());
        Ice::Context context{{"auth", session->ice_getIdentity().name}};
        const auto strovexMaster = Ice::uncheckedCast<Strovex::SessionPrx>(session)->ice_context(context)->getMaster();
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(strovexMaster)->ice_context(context);
        const auto manager = master->getTopologyManager()->ice_context(context);
        const auto catalog = master->getTopologyCatalog()->ice_context(context);

        // The largest list replies against the message limit that the router and the master
        // share: the seeded entity catalog's entries with their ACLs (and, at the same size
        // per entry, a 10,000-entry catalog's) and the gate descriptions.
        {
            const auto entities = master->getEntityCatalog()->ice_context(context);
            const auto ids = entities->getEntries();
            const qint64 entriesBytes = Strovex::marshaledSize(communicator, entities->getEntityEntriesAndACLs(ids));
            const qint64 gatesBytes = Strovex::marshaledSize(
                communicator, master->getTopoGateManager()->ice_context(context)->getTopoGates());
            QSettings shipped(CorvanelTest::LiveServer::masterConfigFile(), QSettings::IniFormat);
            const qint64 limitKb = shipped.value(QStringLiteral("Ice/Ice.MessageSizeMax")).toLongLong();
            const double perEntry = ids.isEmpty() ? 0 : double(entriesBytes) / ids.size();
            std::printf("reply sizes: getEntityEntriesAndACLs of the %d seeded entries %lld bytes (%.0f per entry; "
                        "10,000 entries %.1f MB), getTopoGates %lld bytes; shared message limit %lld KB\n",
                        int(ids.size()), static_cast<long long>(entriesBytes), perEntry, perEntry * 10000 / 1e6,
                        static_cast<long long>(gatesBytes), static_cast<long long>(limitKb));
        }

        long long entryId = 0;
        for (const long long id : catalog->getEntries()) {
            const auto entry = catalog->getEntry(id);
            if (entry && entry->shortName == QLatin1String("Campus"))
                entryId = id;
        }
        // What the catalog keeps of it; a loaded topology's own entry drops what it left out.
        const auto saved = entryId ? catalog->getTopologyEntry(entryId) : nullptr;
        if (!saved) {
            std::fprintf(stderr, "no seeded topology \"Campus\"\n");
            return 1;
        }

        for (int run = 0; run < warmups + runs; ++run) {
            const bool timed = run >= warmups;
            QElapsedTimer timer;
            timer.start();
            const auto topology = manager->loadTopology(entryId)->ice_context(context);
            if (timed)
                figures.loadMs.push_back(double(timer.nsecsElapsed()) / 1e6);

            control->clearCalls();
            const auto cpuBefore = BenchCpu::byProgram();
            timer.restart();
            long long calls = 0;
            // The topology's own loading.
            const long long id = topology->getId();
            manager->getTopologyUsers(id);
            topology->getLayout();
            const auto entry = topology->getEntry();
            catalog->getScreenshot(entry->id);
            topology->getACLs();
            topology->isModified();
            topology->getBehaviorMap();
            calls += 8;
            // Entities by ascending id, then the links, then the wires.
            const Qsm::LongEntityMap handles = topology->getEntities();
            ++calls;
            QList<long long> wires;
            const Qsm::TopologyLayout layout = topology->getLayout();
            ++calls;
            int entities = 0;
            for (auto it = handles.cbegin(); it != handles.cend(); ++it) {
                if (layout.wireLayouts.contains(it.key())) {
                    wires << it.key();
                    continue;
                }
                calls += loadEntity(it.value()->ice_context(context), master);
                topology->getEntityLayout(it.key());
                ++calls;
                ++entities;
            }
            const Qsm::LongLinkListMap links = topology->getTopologyLinks();
            ++calls;
            for (auto it = links.cbegin(); it != links.cend(); ++it) {
                calls += loadEntity(it->last().wire->ice_context(context), master);
                topology->getWireLayout(it.key());
                ++calls;
            }
            if (timed) {
                figures.contentMs.push_back(double(timer.nsecsElapsed()) / 1e6);
                for (const auto& [name, ms] : BenchCpu::spent(cpuBefore, BenchCpu::byProgram()))
                    figures.cpu[name] += ms;
                figures.logged.push_back(static_cast<long long>(control->calls(0).size()));
            }
            figures.calls = calls;
            figures.entities = entities;
            figures.wires = links.size();
            manager->unloadTopology(id);
            // Figures of a topology that lost part of its content on the way would be no
            // measure of this one.
            if (entities != saved->entityEntries.size() || links.size() != saved->wireEntries.size()) {
                std::fprintf(stderr, "loaded %d entities and %d wires; the saved topology holds %d and %d\n", entities,
                             links.size(), saved->entityEntries.size(), saved->wireEntries.size());
                return 1;
            }
        }

        // The same reply from a catalog grown to 10,000 entries, measured: copies of a seeded
        // entry added through the router, 200 calls in flight at a time.
        if (catalogToo) {
            const auto entities = master->getEntityCatalog()->ice_context(context);
            auto ids = entities->getEntries();
            const auto model = ids.isEmpty() ? nullptr : entities->getEntityEntry(ids.front());
            if (!model) {
                std::fprintf(stderr, "no seeded entity entry to copy\n");
                return 1;
            }
            std::vector<std::future<long long>> pending;
            QElapsedTimer adding;
            adding.start();
            for (int i = int(ids.size()); i < catalogEntries; ++i) {
                auto copy = std::static_pointer_cast<Qsm::EntityEntry>(model->ice_clone());
                copy->id = 0;
                copy->uuid = QUuid();
                copy->shortName = QStringLiteral("bench-%1").arg(i);
                pending.push_back(entities->addEntryAsync(copy));
                if (pending.size() == 200 || i + 1 == catalogEntries) {
                    for (auto& added : pending) {
                        if (added.get() <= 0) {
                            std::fprintf(stderr, "the catalog refused entry %d\n", i);
                            return 1;
                        }
                    }
                    pending.clear();
                }
            }
            const double addMs = double(adding.nsecsElapsed()) / 1e6;
            ids = entities->getEntries();
            std::vector<double> replyMs;
            qint64 bytes = 0;
            for (int run = 0; run < 5; ++run) {
                QElapsedTimer timer;
                timer.start();
                const auto reply = entities->getEntityEntriesAndACLs(ids);
                replyMs.push_back(double(timer.nsecsElapsed()) / 1e6);
                bytes = Strovex::marshaledSize(communicator, reply);
            }
            std::printf("catalog of %d entries (added in %.0f ms): getEntityEntriesAndACLs %lld bytes (%.0f per "
                        "entry), through the router min %.1f ms, median %.1f ms of 5\n",
                        int(ids.size()), addMs, static_cast<long long>(bytes), double(bytes) / ids.size(),
                        minimum(replyMs), median(replyMs));
        }
        router->destroySession();
    } catch (const Ice::Exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }

    std::printf("topology \"Campus\": %d entities, %d wires, %d runs%s, router client endpoint %s\n", figures.entities,
                figures.wires, runs, warmups ? " after one untimed load" : "", options.tls ? "ssl" : "tcp");
    std::printf("loadTopology (master builds it): min %.1f ms, median %.1f ms\n", minimum(figures.loadMs),
                median(figures.loadMs));
    std::printf("content load as the client does it: %lld calls, min %.1f ms, median %.1f ms (%.1f us per call)\n",
                figures.calls, minimum(figures.contentMs), median(figures.contentMs),
                figures.calls ? median(figures.contentMs) * 1000.0 / double(figures.calls) : 0.0);
    double cpuTotal = 0;
    std::printf("CPU per content load (mean):");
    for (const auto& [name, ms] : figures.cpu) {
        std::printf(" %s %.0f ms,", BenchCpu::role(name), ms / runs);
        cpuTotal += ms / runs;
    }
    std::printf(" total %.0f ms\n", cpuTotal);
    // Every call of the content load reaches a published object of the stand-in, so the
    // master's log must hold exactly as many: a difference means calls lost or added.
    bool agreed = true;
    for (const long long logged : figures.logged)
        agreed = agreed && logged == figures.calls;
    std::printf("calls logged by the master per content load:");
    for (const long long logged : figures.logged)
        std::printf(" %lld", logged);
    std::printf("%s\n", agreed ? "" : "  (DIFFERS from the calls made)");
    return agreed ? 0 : 1;
}
