#include <fpcore/fpcore.h>

#include <algorithm>
#include <cmath>

namespace fpcore {

namespace {

// The strangers' template tail a search is sized by: its fitted false match rate at the
// threshold, and the points over which it falls by a factor e. Two fits of the combined
// extraction's template tails are at hand (docs/engine.md): every impostor of the census
// (fpbench --impostors: the benchmark sets, FCJ2020 across persons, synthetic fingers,
// across sources; 4.8e-6 and 0.87) and the benchmark's own strangers against every
// template (fpbench --cross; 7.5e-6 and 0.92). A search names an employee, so it is sized
// by the heavier of the two, rounded up.
constexpr double kTailAtThreshold = 7.5e-6;
constexpr double kTailBeta = 0.92;

} // namespace

double templateTail(double score) {
    return kTailAtThreshold * std::exp(-(score - matchThreshold()) / kTailBeta);
}

double searchThreshold(std::size_t templates) {
    // templates * templateTail(t) = kSearchFalseMatches, solved for t.
    const double expected = static_cast<double>(templates) * kTailAtThreshold;
    if (expected <= kSearchFalseMatches)
        return matchThreshold();
    return matchThreshold() + kTailBeta * std::log(expected / kSearchFalseMatches);
}

} // namespace fpcore
