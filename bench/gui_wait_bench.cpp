// How long the GUI thread holds the user's input while an action waits on the master: a
// logged-in client through a live glacier2router (TLS) + master with the stand-in, the
// stand-in's delay fault adding a round trip to every call of the action. A 1 ms timer
// ticks on the GUI thread meanwhile; input is held while a tick comes late, or comes
// inside a wait (Rimefold's `sync`, a nested event loop), which serves timers and replies
// but no input. Prints, per row and delay, the longest hold and the action's end-to-end
// time, against the goals: no hold over 50 ms in any row, Delete of "Campus" at 20 ms a
// call within 1 s.
//
// Rows: Topology catalog > Delete of "Campus" (about 200 entities) at 0, 20 and 250 ms a
// call, and with a master that takes the topology's load and never answers (held over a
// 3 s window: the action ends at the call's invocation timeout, with a sentence).

#include "bench/campusclient.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topologymanager.h"
#include "platform/standin/core/standincontrol.h"
#include "rimefold/sync.h"
#include "testsupport/clientfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Ticks every millisecond on the GUI thread and keeps the longest hold of input seen.
class HoldProbe : public QObject
{
public:
    HoldProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
    }
    void start()
    {
        _clock.start();
        _last = 0;
        _heldSince = -1;
        _longest = 0;
        _base = -1;
        _timer.start();
    }
    // The longest hold, in ms, since start().
    double stop()
    {
        _tick();
        _timer.stop();
        return double(_longest);
    }

private:
    void _tick()
    {
        const qint64 now = _clock.elapsed();
        const int level = QThread::currentThread()->loopLevel();
        if (_base < 0)
            _base = level;
        _longest = std::max(_longest, now - _last);
        const bool waiting = Rimefold::detail::waitDepth() > 0 || level > _base;
        if (waiting) {
            if (_heldSince < 0)
                _heldSince = _last;
            _longest = std::max(_longest, now - _heldSince);
        } else {
            _heldSince = -1;
        }
        _last = now;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _heldSince = -1;
    qint64 _longest = 0;
    int _base = -1;
};

struct Row
{
    const char* what;
    int delayMs; // -1: never answered
    double heldMs = 0;
    double endToEndMs = -1; // -1: did not end in the window
};

// One deletion of "Campus" on a fresh platform (the deletion consumes it).
bool deleteCampus(Row& row)
{
    CorvanelTest::ClientServer live;
    QUuid campus;
    if (!CampusBench::startCampusClient(live, &campus))
        return false;
    QsmClient::Session* session = QsmClient::Session::instance();
    if (row.delayMs >= 0) {
        if (row.delayMs > 0)
            live.addFault("", "removeEntity", StandinControl::FaultKind::Delay, -1, row.delayMs);
    } else {
        live.addFault("", "loadTopology", StandinControl::FaultKind::Drop, 1);
    }
    HoldProbe probe;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QPointer<QsmClient::TopologyDeletion> deletion = session->topologyManager()->deleteTopologyByUUID(campus, false);
    if (!deletion) {
        std::fprintf(stderr, "%s: no deletion started\n", row.what);
        return false;
    }
    QObject::connect(deletion, &QsmClient::TopologyDeletion::finished, [&] {
        ended = true;
        row.endToEndMs = clock.nsecsElapsed() / 1e6;
        if (!deletion->deleted())
            std::fprintf(stderr, "%s: %s\n", row.what, qPrintable(deletion->report()));
    });
    CampusBench::runUntil([&] { return ended; }, row.delayMs < 0 ? 3000 : 120000);
    row.heldMs = probe.stop();
    live.resetFaults();
    if (QPointer<QsmClient::Session> gone = QsmClient::Session::instance()) {
        gone->disconnectSession();
        CampusBench::runUntil([&] { return gone.isNull(); }, 15000);
    }
    return row.delayMs < 0 || ended;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<Row> rows{{"Delete Campus", 0},
                          {"Delete Campus", 20},
                          {"Delete Campus", 250},
                          {"Delete Campus, master never answers", -1}};
    bool allRan = true;
    for (Row& row : rows)
        allRan = deleteCampus(row) && allRan;

    std::printf("%-40s %10s %12s %14s\n", "action", "ms a call", "input held", "end to end");
    double longestHeld = 0;
    for (const Row& row : rows) {
        const QString delay = row.delayMs < 0 ? QStringLiteral("never") : QString::number(row.delayMs);
        const QString end = row.endToEndMs < 0 ? QStringLiteral("(no end in 3 s)")
                                               : QStringLiteral("%1 ms").arg(row.endToEndMs, 0, 'f', 0);
        std::printf("%-40s %10s %9.1f ms %14s\n", row.what, qPrintable(delay), row.heldMs, qPrintable(end));
        longestHeld = std::max(longestHeld, row.heldMs);
    }
    std::printf("goal: input never held over 50 ms: longest %.1f ms, %s\n", longestHeld,
                longestHeld <= 50 ? "met" : "NOT met");
    const Row& twenty = rows[1];
    std::printf("goal: Delete Campus at 20 ms a call within 1 s: %.0f ms, %s\n", twenty.endToEndMs,
                twenty.endToEndMs >= 0 && twenty.endToEndMs <= 1000 ? "met" : "NOT met");
    return allRan ? 0 : 1;
}
