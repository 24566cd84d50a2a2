// Status pushes across the 200 live entities of "Campus", from a logged-in client through
// a live glacier2router (TLS) + master with the stand-in: the master pushes one status
// change to every entity at once, and the time runs until the topology has told each
// of them (entityStatusChanged, and for a defined state also entityRefreshed once the
// node name has come). Two kinds of change: to "undefined" (the push alone)
// and to "stopped" (each entity then asks for its node name). Prints the median and the
// worst of 10 rounds, and the pushes per second they give, beside the benchmark's own
// control calls that make the master push (sent from a thread of their own, so that the
// GUI thread runs only the client).

#include "bench/campusclient.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "platform/standin/core/standincontrol.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string objectName(qint64 id) { return "entity-" + std::to_string(id); }

Ice::ByteSeq statusArguments(Qsm::Status status, qint64 index)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(2) << QVariant(int(status)) << QVariant(qlonglong(index));
    return Ice::ByteSeq(bytes.begin(), bytes.end());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    CorvanelTest::ClientServer live;
    QUuid uuid;
    if (!CampusBench::startCampusClient(live, &uuid))
        return 1;
    const QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    if (!topology) {
        std::fprintf(stderr, "the topology did not open\n");
        return 1;
    }
    QSignalSpy contentLoaded(topology, &QsmClient::Topology::contentLoaded);
    topology->loadContent();
    if (!CampusBench::runUntil([&] { return contentLoaded.count() == 1; }, 120000)) {
        std::fprintf(stderr, "the content did not load\n");
        return 1;
    }
    const QList<qint64> ids = topology->getEntities(false).keys();
    // Subscribing is one-way: every entity must be subscribed before the first round.
    for (const qint64 id : ids) {
        if (!TestSupport::waitFor([&] { return live.control()->subscriptions(objectName(id)) >= 14; }, 30000)) {
            std::fprintf(stderr, "entity %lld did not subscribe\n", static_cast<long long>(id));
            return 1;
        }
    }

    QSet<qint64> told;
    QSet<qint64> named;
    QObject::connect(topology, &QsmClient::Topology::entityStatusChanged,
                     [&](QsmClient::Entity* entity) { told.insert(entity->getId()); });
    // After a change into a defined state the node name's answer refreshes the entity.
    QObject::connect(topology, &QsmClient::Topology::entityRefreshed,
                     [&](QsmClient::Entity* entity) { named.insert(entity->getId()); });
    // All pushes of a round go out together (the master sends each as it comes), from a
    // thread of their own: the GUI thread serves the client meanwhile, as it would while
    // the platform pushed, and does not wait on the benchmark's control calls. The
    // thread's wall time to every control call answered is the reference (the round's
    // floor: what the master takes to be told).
    std::thread sender;
    double sendMs = 0;
    auto pushAll = [&](Qsm::Status status, qint64 pushIndex) {
        if (sender.joinable())
            sender.join();
        sender = std::thread([&, status, pushIndex] {
            QElapsedTimer clock;
            clock.start();
            std::vector<std::future<void>> sent;
            for (const qint64 id : ids)
                sent.push_back(live.control()->pushSignalAsync(objectName(id), "statusChanged",
                                                               statusArguments(status, pushIndex)));
            for (auto& f : sent)
                f.get();
            sendMs = clock.nsecsElapsed() / 1e6;
        });
    };
    auto sent = [&] {
        if (sender.joinable())
            sender.join();
    };
    qint64 index = 1;
    struct Kind
    {
        const char* name;
        Qsm::Status status;
    };
    std::printf("status pushes to %d entities of \"Campus\", %d rounds\n", int(ids.size()), rounds);
    for (const Kind& kind : {Kind{"to undefined (push only)", Qsm::Status::Undefined},
                             Kind{"to stopped (push + node name)", Qsm::Status::Stopped}}) {
        std::vector<double> roundMs, referenceMs;
        for (int round = 0; round < rounds; ++round) {
            told.clear();
            // Back to undefined between the stopped rounds, so each asks for its node name.
            if (kind.status != Qsm::Status::Undefined) {
                pushAll(Qsm::Status::Undefined, ++index);
                const bool reset = CampusBench::runUntil([&] { return told.size() == ids.size(); }, 60000);
                sent();
                if (!reset) {
                    std::fprintf(stderr, "the reset pushes did not all arrive\n");
                    return 1;
                }
                told.clear();
            }
            named.clear();
            const bool askName = kind.status != Qsm::Status::Undefined;
            QElapsedTimer timer;
            timer.start();
            pushAll(kind.status, ++index);
            const bool arrived = CampusBench::runUntil(
                [&] { return told.size() == ids.size() && (!askName || named.size() == ids.size()); }, 60000);
            const double ms = timer.nsecsElapsed() / 1e6;
            sent();
            if (!arrived) {
                std::fprintf(stderr, "round %d: %d of %d entities told, %d named\n", round, int(told.size()),
                             int(ids.size()), int(named.size()));
                return 1;
            }
            roundMs.push_back(ms);
            referenceMs.push_back(sendMs);
        }
        const double worst = *std::max_element(roundMs.begin(), roundMs.end());
        const double mid = median(roundMs);
        const double reference = median(referenceMs);
        std::printf("%s: median %.1f ms, worst %.1f ms per round (%.0f entities told per second); reference, the "
                    "control calls alone answered: median %.1f ms; round / reference %.2f\n",
                    kind.name, mid, worst, mid > 0 ? ids.size() * 1000.0 / mid : 0.0, reference,
                    reference > 0 ? mid / reference : 0.0);
    }

    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    return 0;
}
