#pragma once
// How every benchmark judges a goal, so that a verdict reads its goal exactly: "in every
// run" is met only when no run is over it; a typical figure is the median of at least
// five runs (fewer cannot be judged, and that is NOT met); never the best run. A figure
// against a reference is a ratio taken run by run, the reference measured in the same run,
// in turns with the work where both can run in turns.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace BenchVerdict {

// How the runs of a goal are read.
enum class Rule {
    EveryRun, // each run within the bound
    Typical,  // the median of at least minimumTypicalRuns runs within the bound
};

enum class Bound { AtMost, AtLeast };

constexpr size_t minimumTypicalRuns = 5;

struct Goal
{
    std::string figure; // what is judged: "area / model opening"
    Bound bound = Bound::AtMost;
    double limit = 0;
    Rule rule = Rule::EveryRun;
    const char* unit = ""; // printed after each figure: " ms", " x"
};

struct Judgement
{
    bool met = false;
    size_t runs = 0;
    size_t runsWithin = 0;
    double figure = 0; // the worst run (every run) or the median (typical)
    double lowest = 0;
    double highest = 0;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure that is not a number (a reference of zero, a run that failed) is never within.
inline bool within(const Goal& goal, double value)
{
    if (!std::isfinite(value))
        return false;
    return goal.bound == Bound::AtMost ? value <= goal.limit : value >= goal.limit;
}

inline Judgement judge(const Goal& goal, const std::vector<double>& runs)
{
    Judgement j;
    j.runs = runs.size();
    if (runs.empty())
        return j;
    j.runsWithin = size_t(std::count_if(runs.begin(), runs.end(), [&](double v) { return within(goal, v); }));
    std::vector<double> finite;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(finite), [](double v) { return std::isfinite(v); });
    if (!finite.empty()) {
        const auto [low, high] = std::minmax_element(finite.begin(), finite.end());
        j.lowest = *low;
        j.highest = *high;
    }
    if (goal.rule == Rule::EveryRun) {
        j.figure = finite.size() < j.runs ? std::nan("") : goal.bound == Bound::AtMost ? j.highest : j.lowest;
        j.met = j.runsWithin == j.runs;
    } else {
        j.figure = median(finite);
        j.met = finite.size() == j.runs && j.runs >= minimumTypicalRuns && within(goal, j.figure);
    }
    return j;
}

// Ratios of the work to the reference of the same run, pair by pair; a pair whose
// reference is not positive gives NaN, which no goal takes as within.
inline std::vector<double> ratios(const std::vector<double>& work, const std::vector<double>& reference)
{
    std::vector<double> out;
    for (size_t i = 0; i < work.size() && i < reference.size(); ++i)
        out.push_back(reference[i] > 0 ? work[i] / reference[i] : std::nan(""));
    return out;
}

// Two timings of the same work in one run, the slower over the faster: how far the
// reference falls from itself, with nothing of the work between them. NaN when either failed.
inline double againstItself(double seconds, double secondsAgain)
{
    return seconds > 0 && secondsAgain > 0 ? std::min(seconds, secondsAgain) / std::max(seconds, secondsAgain)
                                           : std::nan("");
}

// Of the runs short of `goal` (at least one), those whose reference held the goal against
// itself in the same run (againstItself): the shortfalls the reference's own spread does
// not explain. A run without that figure (not measured, or failed) explains nothing.
inline size_t shortWhereReferenceHeld(const Goal& goal, const std::vector<double>& runs,
                                      const std::vector<double>& referenceAgainstItself)
{
    size_t n = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool referenceHeld = i >= referenceAgainstItself.size() || !std::isfinite(referenceAgainstItself[i])
            || within(goal, referenceAgainstItself[i]);
        if (!within(goal, runs[i]) && referenceHeld)
            ++n;
    }
    return n;
}

// Runs the work and its reference `runs` times in turns, the order swapped every run so
// that neither always follows the other (a warmed cache, a core just freed).
template<class Work, class Reference>
void inTurns(int runs, Work&& work, Reference&& reference)
{
    for (int run = 0; run < runs; ++run) {
        if (run % 2) {
            reference(run);
            work(run);
        } else {
            work(run);
            reference(run);
        }
    }
}

// The verdict line: "goal: <figure> <= 0.30 in every run: NOT met (worst 0.41; 7 of 9 runs
// within; from 0.21 to 0.41)".
inline std::string line(const Goal& goal, const Judgement& j)
{
    const char* op = goal.bound == Bound::AtMost ? "<=" : ">=";
    const auto number = [&](double v) {
        char text[64];
        std::snprintf(text, sizeof text, std::fabs(v) >= 100 ? "%.0f%s" : "%.2f%s", v, goal.unit);
        return std::string(text);
    };
    std::string text = "goal: " + goal.figure + " " + op + " " + number(goal.limit);
    text += goal.rule == Rule::EveryRun ? " in every run" : " typically (median of at least 5 runs)";
    text += j.met ? ": met (" : ": NOT met (";
    if (j.runs == 0) {
        text += "no run";
    } else {
        if (goal.rule == Rule::EveryRun)
            text += (goal.bound == Bound::AtMost ? "worst " : "lowest ") + number(j.figure);
        else if (j.runs < minimumTypicalRuns)
            text += "only " + std::to_string(j.runs) + " runs, median " + number(j.figure);
        else
            text += "median " + number(j.figure);
        text += "; " + std::to_string(j.runsWithin) + " of " + std::to_string(j.runs) + " runs within";
        if (j.runs > 1)
            text += "; from " + number(j.lowest) + " to " + number(j.highest);
    }
    return text + ")";
}

// Judges and prints one verdict line; returns the judgement.
inline Judgement report(const Goal& goal, const std::vector<double>& runs, const char* indent = "")
{
    const Judgement j = judge(goal, runs);
    std::printf("%s%s\n", indent, line(goal, j).c_str());
    std::fflush(stdout);
    return j;
}

} // namespace BenchVerdict
