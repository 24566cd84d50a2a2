// The benchmarks' own judging: each benchmark kind's goal fed a small fixture of figures,
// as a run prints them, and the verdict it gets. A run over its goal must read NOT met,
// whatever its best run or its median says.
#include "bench/verdict.h"
#include "bench/goals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using BenchVerdict::Goal;
using BenchVerdict::judge;

struct Case
{
    const char* name;
    Goal goal;
    std::vector<double> runs;
    bool met;
};

const double nan = std::nan("");

// One row per benchmark kind and way of falling short; the figures are like those the
// benchmarks printed.
std::vector<Case> cases()
{
    using namespace BenchGoals;
    return {
        // The share is read on the median of at least five runs.
        {"view area share, median within", viewAreaShare(), {14, 18, 19, 25, 16}, true},
        {"view area share, median over", viewAreaShare(), {18, 21, 25, 26, 19}, false},
        {"view area share, best run within but too few runs", viewAreaShare(), {12, 15, 18}, false},
        {"view area share, a failed run", viewAreaShare(), {14, 15, nan, 16, 17}, false},
        // Every pair: the median's 0.28 does not hide the 0.41.
        {"content load, every pair within", contentLoadRatio(), {0.22, 0.28, 0.30, 0.25}, true},
        {"content load, one pair over", contentLoadRatio(), {0.22, 0.28, 0.41, 0.25, 0.27}, false},
        {"content CPU, one pair over", contentCpuRatio(), {0.20, 0.31}, false},
        {"client CPU, a pair without reference", clientCpuRatio(), {0.10, nan}, false},
        // Each run, never the best of them.
        {"VLAN operation, every run within", vlanOperation("removeVlan", vlanModelMs), {3.1, 4.0, 2.9, 3.3, 5.2}, true},
        {"VLAN operation, best within, one over",
         vlanOperation("removeVlan", vlanModelMs),
         {3.1, 4.0, 2.9, 61.0, 5.2},
         false},
        {"VLAN scrolling frame over 60 fps", vlanOperation("scroll frame", vlanFrameMs), {12.0, 17.1}, false},
        // Against the batched reference: a run at 0.90 of it is not met.
        {"pushes over the batch, every run", pushesOverBatch(), {1.4, 1.1, 1.0}, true},
        {"pushes over the batch, one run at 0.90", pushesOverBatch(), {1.4, 0.90, 1.2}, false},
        {"push p99 over 5 ms in one run", pushP99(), {3.1, 5.4, 4.0}, false},
        {"one subscriber under 50,000/s once", singleSubscriberRate(), {84600, 48600, 98200}, false},
        // A console's first frame, every opening.
        {"console first frame, every opening", consoleFirstFrame(), {72.8, 83.6, 80.0}, true},
        {"console first frame, one slow opening", consoleFirstFrame(), {72.8, 83.6, 612.0}, false},
        {"console frame rate under 300", consoleFrameRate(), {216}, false},
        // The clipboard's typical pair against xclip.
        {"clipboard, median within 1.10", clipboardOverXclip(), {1.02, 1.30, 1.05, 1.08, 0.98}, true},
        {"clipboard, median over 1.10", clipboardOverXclip(), {1.28, 1.39, 1.05, 1.31, 1.33}, false},
        // Transfers, every run.
        {"transfer, every run at 0.9", transferOverCopy("plain / raw"), {0.93, 0.95, 0.90}, true},
        {"transfer, one run at 0.67", transferOverCopy("plain / raw"), {0.93, 0.67, 0.95}, false},
        // The login's typical turn.
        {"login, median within 1.3", loginOverReferences(), {1.10, 1.20, 1.25, 1.50, 1.28}, true},
        {"login, median over 1.3", loginOverReferences(), {1.33, 1.43, 1.35, 1.20, 1.38}, false},
        // Downloads and uploads against the reference of their run.
        {"disk page, one run at 0.85", diskPageOverDirect(), {0.97, 0.85, 0.99}, false},
        {"TLS transfer, every run at 0.8", transferOverTlsRelay(), {0.82, 0.91, 0.80}, true},
        {"compressed zeros, one run at 1.4", compressedOverPlainZeros(), {1.9, 1.4, 2.2}, false},
        {"wizard upload, one run at 0.88", wizardOverBareUpload(), {0.95, 0.88, 0.93, 0.97}, false},
        // Typical times: the median, never the best.
        {"first page, median over two round trips + 50 ms", firstPageWithin(54.0), {12, 60, 58, 61, 70}, false},
        {"dialog open, median within", typicalMs("open", 1500), {900, 1200, 1600, 1100, 1000}, true},
        {"panel refresh, best within, median over", typicalMs("refresh", 20), {8, 21, 25, 22, 30}, false},
        // The mosaic: every first refresh; the steady ones on their median.
        {"mosaic first refresh, every opening within", mosaicFirstRefresh(), {24.9, 23.6, 24.5}, true},
        {"mosaic first refresh, one opening at 30.7", mosaicFirstRefresh(), {28.0, 30.7, 24.5}, false},
        {"mosaic steady, median over 16", mosaicSteadyRefresh(), {15.0, 19.2, 16.1, 18.9, 12.2, 19.7}, false},
        {"mosaic steady, a slow one beside a median within", mosaicSteadyRefresh(), {12.2, 13.8, 15.2, 30.8, 15.0}, true},
        // The drag: the first frame and the frame rate typical; the unload scaled by size.
        {"drag first frame, median over 16", dragFirstFrame(), {14.0, 16.3, 17.2, 18.0, 16.5}, false},
        {"drag frame rate, median under 60", dragFrameRate(), {63, 58, 55, 71, 59}, false},
        {"drag frame rate, median over 60", dragFrameRate(), {127, 152, 58, 133, 140}, true},
        {"unload of 5,000 over 500 ms", unloadWithin(5000), {512}, false},
        {"unload of 10,000 within its 1,000 ms", unloadWithin(10000), {870}, true},
        // Growth against the scene's, every larger size: x14 for x10 is over.
        {"select all growing x14 for x10 entities", growthWithScene("select all"), {1.1, 1.4}, false},
        {"unload growing as the scene", growthWithScene("the unload"), {0.9, 1.0}, true},
        // The router under a flood: one failed login, the limit reached, one overflow.
        {"flood logins, every one within 1 s", loginDuringFlood(), {252, 507, 603}, true},
        {"flood logins, one at 1,556 ms", loginDuringFlood(), {362, 1556, 400}, false},
        {"flood logins, one failed", loginDuringFlood(), {75, nan, 188}, false},
        {"descriptors at the limit", descriptorsBelowLimit(20000), {20000}, false},
        {"descriptors below the limit", descriptorsBelowLimit(20000), {18992}, true},
        {"a held session's call failed", heldSessionCallsFailed(), {1}, false},
        {"a held session with no call answered", heldSessionCallsFailed(), {nan}, false},
        {"no login after the flood", firstLoginAfterFlood(), {nan}, false},
        {"first login after the flood at 1.2 s", firstLoginAfterFlood(), {1200}, false},
        {"one listen queue overflow", listenQueueOverflows(), {1}, false},
        {"router memory after, 17 MB before", routerMemoryAfterFlood(17), {112}, true},
        {"router memory after, over twice and 100 MB", routerMemoryAfterFlood(17), {731}, false},
        {"partials, a tenth kept", partialsKeptShare(), {0.08}, true},
        {"partials, a third kept", partialsKeptShare(), {0.33}, false},
        // The session load against its own run's bound, on the median.
        {"session load, median within the bound", sessionLoadOverBound(), {0.42, 0.50, 0.46, 1.2, 0.44}, true},
        {"session load, median over the bound", sessionLoadOverBound(), {1.05, 1.02, 0.98, 1.07, 1.01}, false},
        // Each opening and each login of the reopening bench.
        {"login beside 5,000, one of three at 2.9 s", everyRunMs("login", 2000), {2892, 1919, 1437}, false},
        {"reopening idle at 8.6 s", everyRunMs("reopening drawn and idle", 3000), {8600}, false},
        {"progress line, a failed opening", everyRunMs("progress line", 500), {270, nan}, false},
        // No run at all is never met.
        {"no run, every run", contentLoadRatio(), {}, false},
        {"no run, typical", viewAreaShare(), {}, false},
    };
}

TEST(BenchVerdictJudging, EachKindOverItsGoalIsNotMet)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const BenchVerdict::Judgement j = judge(c.goal, c.runs);
        EXPECT_EQ(j.met, c.met);
        // The printed line says the same as the judgement.
        const std::string line = BenchVerdict::line(c.goal, j);
        EXPECT_NE(line.find(c.met ? ": met (" : ": NOT met ("), std::string::npos) << line;
        EXPECT_EQ(line.rfind("goal: " + c.goal.figure, 0), 0u) << line;
    }
}

TEST(BenchVerdictJudging, EveryRunNamesTheWorstRunAndTypicalTheMedian)
{
    const auto every = judge(BenchGoals::contentLoadRatio(), {0.22, 0.41, 0.25});
    EXPECT_DOUBLE_EQ(every.figure, 0.41);
    EXPECT_EQ(every.runsWithin, 2u);
    const auto atLeast = judge(BenchGoals::pushesOverBatch(), {1.4, 0.9, 1.2});
    EXPECT_DOUBLE_EQ(atLeast.figure, 0.9);
    const auto typical = judge(BenchGoals::viewAreaShare(), {30, 10, 18, 26, 12, 19});
    EXPECT_DOUBLE_EQ(typical.figure, 18.5);
    EXPECT_TRUE(typical.met);
    EXPECT_NE(
        BenchVerdict::line(BenchGoals::viewAreaShare(), judge(BenchGoals::viewAreaShare(), {1, 2})).find("only 2 runs"),
        std::string::npos);
}

TEST(BenchVerdictJudging, RatiosArePairedRunByRun)
{
    const std::vector<double> r = BenchVerdict::ratios({10, 30, 5}, {20, 100, 0});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_DOUBLE_EQ(r[0], 0.5);
    EXPECT_DOUBLE_EQ(r[1], 0.3);
    EXPECT_TRUE(std::isnan(r[2]));
    EXPECT_FALSE(judge(BenchGoals::contentLoadRatio(), r).met);
}

// A reference taken twice in a run: the slower over the faster, whichever came first; and
// of the runs short of the goal, only those whose reference held the goal against itself
// count as the work's own.
TEST(BenchVerdictJudging, AReferenceAgainstItselfExplainsOnlyTheShortfallsWithinItsSpread)
{
    EXPECT_DOUBLE_EQ(BenchVerdict::againstItself(2.0, 1.6), 0.8);
    EXPECT_DOUBLE_EQ(BenchVerdict::againstItself(1.6, 2.0), 0.8);
    EXPECT_TRUE(std::isnan(BenchVerdict::againstItself(-1, 2.0)));

    const Goal goal = BenchGoals::transferOverCopy("plain / raw");
    // Run by run: within, short with the copy as far off itself, short with the copy
    // steady, short with the copy's second timing failed, short past the floor's figures.
    const std::vector<double> plain{0.95, 0.70, 0.80, 0.60, 0.75};
    const std::vector<double> floor{0.97, 0.72, 0.96, nan};
    EXPECT_EQ(BenchVerdict::shortWhereReferenceHeld(goal, plain, floor), 3u);
    EXPECT_FALSE(judge(goal, plain).met);
    // The floor is judged by the same bound: a copy 0.72 of itself fails it.
    const Goal floorGoal = BenchGoals::transferFloor("raw / itself");
    EXPECT_FALSE(judge(floorGoal, floor).met);
    EXPECT_TRUE(judge(floorGoal, {0.97, 0.93, 0.99}).met);
}

TEST(BenchVerdictJudging, TurnsSwapTheirOrderEveryRun)
{
    std::string order;
    BenchVerdict::inTurns(
        4, [&](int) { order += 'w'; }, [&](int) { order += 'r'; });
    EXPECT_EQ(order, "wrrwwrrw");
}

} // namespace
