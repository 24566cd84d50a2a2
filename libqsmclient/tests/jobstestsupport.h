#pragma once
// A loaded client session over a live login, with raw access to the master through the
// session's own communicator (its calls carry the login), and the stand-in's objects the
// job, capture and dump tests work on.

#include "libqsmclient/tests/sessiontestsupport.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include <Ice/Ice.h>

#include <QDataStream>
#include <QVariant>

#include <memory>
#include <string>

namespace JobsTest {

class LoadedSession
{
public:
    // Logs in and loads the session; false (with a failure) when either fails.
    bool start(CorvanelTest::ClientServer& live)
    {
        session = SessionTest::startSession(live, recorder, &helper);
        const bool loaded = session && QsmClient::Session::load();
        EXPECT_TRUE(loaded);
        return loaded;
    }
    ~LoadedSession()
    {
        if (session)
            SessionTest::endSession(recorder);
    }

    std::shared_ptr<Qsm::MasterPrx> master() const { return Ice::uncheckedCast<Qsm::MasterPrx>(helper->master()); }

    SessionTest::Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    QsmClient::Session* session = nullptr;
};

// Raw calls wait with `sync`: the master may push to this client's own callbacks while it
// answers, and those run in this thread.

// A domain entry of the entity catalog that nothing holds; 0 when there is none.
inline long long freeDomainEntry(const std::shared_ptr<Qsm::EntityCatalogPrx>& catalog)
{
    const auto locked = sync(catalog->getLockedEntriesAsync());
    for (const auto& record : sync(catalog->getEntityEntriesAndACLsAsync(sync(catalog->getEntriesAsync()))))
        if (std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry) && !record.entry->model
            && !locked.contains(record.entry->id))
            return record.entry->id;
    return 0;
}

// Starts a clone of a free domain entry; its job number, 0 when none started.
inline int startClone(const std::shared_ptr<Qsm::MasterPrx>& master, const QString& name)
{
    const auto catalog = sync(master->getEntityCatalogAsync());
    const long long source = freeDomainEntry(catalog);
    if (!source)
        return 0;
    auto request = std::static_pointer_cast<Qsm::EntityEntry>(sync(catalog->getEntityEntryAsync(source))->ice_clone());
    request->shortName = name;
    return sync(catalog->cloneEntityEntryAsync(source, Qsm::EntryCloneType::FullClone,
                                               Qsm::EntityCloneJobFlags::NoFlags, request));
}

inline int startClone(const LoadedSession& client, const QString& name) { return startClone(client.master(), name); }

// The first domain of the seeded "Small lab" topology, loaded and started; null when the
// stand-in serves none or it does not start.
inline std::shared_ptr<Qsm::DomainPrx> startedDomain(const LoadedSession& client)
{
    const auto master = client.master();
    const auto catalog = sync(master->getTopologyCatalogAsync());
    long long entryId = 0;
    for (const long long id : sync(catalog->getEntriesAsync())) {
        const auto entry = sync(catalog->getEntryAsync(id));
        if (entry && entry->shortName == QStringLiteral("Small lab"))
            entryId = id;
    }
    if (!entryId)
        return nullptr;
    const auto topology = sync(sync(master->getTopologyManagerAsync())->loadTopologyAsync(entryId));
    if (!topology)
        return nullptr;
    for (const auto& entity : sync(topology->getEntitiesAsync())) {
        if (sync(entity->getEntryAsync())->ice_id() != Qsm::DomainEntry::ice_staticId())
            continue;
        auto domain = Ice::uncheckedCast<Qsm::DomainPrx>(entity);
        // An earlier test of the same server may have defined or started it already.
        auto status = [&] { return sync(domain->getStatusAsync()); };
        if (status() == Qsm::Status::Undefined && !sync(domain->defineAsync(QStringLiteral("node1"))))
            return nullptr;
        if (!TestSupport::waitFor([&] { return status() == Qsm::Status::Stopped || status() == Qsm::Status::Started; }))
            return nullptr;
        if (status() == Qsm::Status::Stopped && !sync(domain->startAsync()))
            return nullptr;
        if (!TestSupport::waitFor([&] { return status() == Qsm::Status::Started; }))
            return nullptr;
        return domain;
    }
    return nullptr;
}

// Arguments of a pushed signal as the control channel takes them.
inline Ice::ByteSeq signalArgs(const QVariantList& values)
{
    QByteArray args;
    QDataStream out(&args, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(values.size());
    for (const QVariant& value : values)
        out << value;
    return Ice::ByteSeq(args.begin(), args.end());
}

// True once the master has logged `operation` on `objectName` after `seq` (bounded wait).
inline bool waitLogged(const CorvanelTest::ClientServer& live, long long seq, const std::string& objectName,
                       const std::string& operation)
{
    return TestSupport::waitFor([&] {
        for (const auto& call : live.calls(seq))
            if (call.objectName == objectName && call.operation == operation)
                return true;
        return false;
    });
}

// Live server options with the stand-in's jobs advancing one step every `stepMs`.
inline CorvanelTest::LiveServerOptions withJobStep(int stepMs)
{
    auto options = CorvanelTest::ClientServer::defaultOptions();
    options.masterSettings.insert(QStringLiteral("Standin/jobStepMs"), QString::number(stepMs));
    return options;
}

inline int subscriptions(const CorvanelTest::ClientServer& live, const std::string& objectName)
{
    return live.control()->subscriptions(objectName);
}

} // namespace JobsTest
