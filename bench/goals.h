#pragma once
// The goals the benchmarks judge, each with the way its runs are read (bench/verdict.h);
// bench/README.md's table of goals names the same. Kept here, one place, so that the
// benchmarks' own judging test feeds its fixtures to the very goals they print.

#include "bench/verdict.h"

namespace BenchGoals {

using BenchVerdict::Bound;
using BenchVerdict::Goal;
using BenchVerdict::Rule;

// viewarea_bench: what the area adds to the model's opening, to the first paint after
// the area says the whole topology is drawn, as a share of the model's opening; both
// opening times counted from the topology asked for.
inline Goal viewAreaShare()
{
    return {"the area's share of the opening, to the whole topology painted", Bound::AtMost, 20, Rule::Typical, " %"};
}

// topology_open_bench: the client's content load against the warmed sequential load of
// the same pair, and the CPU of the three programs and of the client alone against the
// sequential load's; every pair.
inline Goal contentLoadRatio() { return {"client content load / sequential", Bound::AtMost, 0.30, Rule::EveryRun, ""}; }
inline Goal contentCpuRatio()
{
    return {"CPU of router, master, client / the sequential load's", Bound::AtMost, 0.30, Rule::EveryRun, ""};
}
inline Goal clientCpuRatio()
{
    return {"the client's CPU / the sequential caller's", Bound::AtMost, 0.30, Rule::EveryRun, ""};
}

// vlan_bench: each operation within its time, in every run.
inline Goal vlanOperation(const char* what, double ms) { return {what, Bound::AtMost, ms, Rule::EveryRun, " ms"}; }
constexpr double vlanModelMs = 50;
constexpr double vlanPopupMs = 300;
constexpr double vlanPageMs = 300;
constexpr double vlanResizeMs = 50;
constexpr double vlanFrameMs = 1000.0 / 60;

// rimefold_push_bench: pushes travel batched, so each run's pushes per second against the
// batched reference of the same run, and the pushes' p99; one subscriber also at 50,000/s.
inline Goal pushesOverBatch()
{
    return {"pushes/s / the batched reference's", Bound::AtLeast, 1.0, Rule::EveryRun, " x"};
}
inline Goal pushP99() { return {"push p99, emission to slot", Bound::AtMost, 5, Rule::EveryRun, " ms"}; }
inline Goal singleSubscriberRate()
{
    return {"pushes/s to one subscriber", Bound::AtLeast, 50000, Rule::EveryRun, "/s"};
}

// console_bench: full-frame updates per second; a console's first frame, every opening.
inline Goal consoleFrameRate()
{
    return {"1920 x 1080 full-frame updates/s", Bound::AtLeast, 300, Rule::EveryRun, "/s"};
}
inline Goal consoleFirstFrame()
{
    return {"asking for a console to its first frame", Bound::AtMost, 500, Rule::EveryRun, " ms"};
}

// pelvantor_bench: a read of the helper's text against the same read of xclip owning it,
// read in turns; the typical pair.
inline Goal clipboardOverXclip()
{
    return {"helper / xclip owning the same text", Bound::AtMost, 1.10, Rule::Typical, " x"};
}

// transfer_bench: directly against the raw copy, through the router against the relay.
inline Goal transferOverCopy(const char* figure) { return {figure, Bound::AtLeast, 0.9, Rule::EveryRun, ""}; }
// A floor under transferOverCopy measured in the same run, judged by the same bound: the
// copy taken twice, the slower over the faster; through the router, the relayed copy's CPU
// per MB over the raw copy's and the router's together.
inline Goal transferFloor(const char* figure) { return {figure, Bound::AtLeast, 0.9, Rule::EveryRun, ""}; }

// login_bench: a login against one argon2id verify plus one TLS handshake taken beside it.
inline Goal loginOverReferences()
{
    return {"login / (argon2id verify + TLS handshake) of its turn", Bound::AtMost, 1.3, Rule::Typical, " x"};
}

// diskpage_bench, tls_transfer_bench, entrymaker_bench: each run's throughput against
// the reference of the same run, in turns.
inline Goal diskPageOverDirect() { return {"disk page / direct download", Bound::AtLeast, 0.9, Rule::EveryRun, ""}; }
inline Goal transferOverTlsRelay() { return {"transfer / TLS relay", Bound::AtLeast, 0.8, Rule::EveryRun, ""}; }
inline Goal compressedOverPlainZeros()
{
    return {"compressed / plain, zeros over TLS", Bound::AtLeast, 1.5, Rule::EveryRun, ""};
}
inline Goal wizardOverBareUpload() { return {"wizard upload / bare upload", Bound::AtLeast, 0.9, Rule::EveryRun, ""}; }

// entryproperties_bench: the dialog to its first page against two getProperties round
// trips of the same run plus 50 ms; the typical opening.
inline Goal firstPageWithin(double ms)
{
    return {"entry properties dialog to its first page", Bound::AtMost, ms, Rule::Typical, " ms"};
}

// graphicselector_bench, loadbalancer_bench, platformmonitor_bench, users_bench: typical
// figures.
inline Goal typicalMs(const char* figure, double ms) { return {figure, Bound::AtMost, ms, Rule::Typical, " ms"}; }
inline Goal everyRunMs(const char* figure, double ms) { return {figure, Bound::AtMost, ms, Rule::EveryRun, " ms"}; }

// mosaic_bench: a mosaic just opened to its first refresh drawn, each one opened; the
// steady refreshes after it, the median of all of them.
inline Goal mosaicFirstRefresh() { return {"a new mosaic's first refresh", Bound::AtMost, 30, Rule::EveryRun, " ms"}; }
inline Goal mosaicSteadyRefresh() { return {"a steady mosaic refresh", Bound::AtMost, 16, Rule::Typical, " ms"}; }

// graphicsitems_bench: the mouse drag of 50 entities over its rounds, each size: the first
// frame and the frames per second after it, typical; the unload of every item in its one
// run, 500 ms at 5,000 entities and in proportion at other sizes.
inline Goal dragFirstFrame() { return {"a mouse drag's first frame", Bound::AtMost, 16, Rule::Typical, " ms"}; }
inline Goal dragFrameRate() { return {"a mouse drag's frames per second", Bound::AtLeast, 60, Rule::Typical, "/s"}; }
inline Goal unloadWithin(int entities)
{
    return {"the unload of " + std::to_string(entities) + " entity items and their wires", Bound::AtMost,
            500.0 * entities / 5000, Rule::EveryRun, " ms"};
}
// Across sizes: select all and the unload grow at most as the scene does (their growth
// over the scene's, every size against the first, at most 1).
inline Goal growthWithScene(const char* figure)
{
    return {std::string(figure) + "'s growth / the scene's", Bound::AtMost, 1.0, Rule::EveryRun, " x"};
}

// router_flood_bench: every login during the flood (a failed one is over), the router's
// most descriptors below its limit, no call failed of a session logged in before, the
// first login after the flood, no listen-queue overflow, and the router's memory once the
// connections closed at most twice its own before and 100 MB. With partial requests held:
// a login meanwhile, and at most a tenth of what they held kept once they closed.
inline Goal loginDuringFlood() { return {"a login during the flood", Bound::AtMost, 1000, Rule::EveryRun, " ms"}; }
inline Goal descriptorsBelowLimit(double limit)
{
    return {"the router's most descriptors, below its limit", Bound::AtMost, limit - 1, Rule::EveryRun, ""};
}
inline Goal heldSessionCallsFailed()
{
    return {"calls failed of the session logged in before", Bound::AtMost, 0, Rule::EveryRun, ""};
}
inline Goal firstLoginAfterFlood()
{
    return {"the first login after the flood's end", Bound::AtMost, 1000, Rule::EveryRun, " ms"};
}
inline Goal listenQueueOverflows() { return {"listen queue overflows", Bound::AtMost, 0, Rule::EveryRun, ""}; }
inline Goal routerMemoryAfterFlood(double beforeMb)
{
    return {"the router's memory once the flood closed", Bound::AtMost, 2 * beforeMb + 100, Rule::EveryRun, " MB"};
}
inline Goal loginWhilePartialsHeld()
{
    return {"a login while partial requests are held", Bound::AtMost, 1000, Rule::EveryRun, " ms"};
}
inline Goal partialsKeptShare()
{
    return {"memory kept once they closed / what they held", Bound::AtMost, 0.10, Rule::EveryRun, ""};
}

// session_load_bench: each load over the bound its own run's calls and round trip give
// (1.2 x calls x RTT + 50 ms), the median of the runs (20).
inline Goal sessionLoadOverBound()
{
    return {"session load / (1.2 x calls x RTT + 50 ms) of its run", Bound::AtMost, 1.0, Rule::Typical, " x"};
}

} // namespace BenchGoals
