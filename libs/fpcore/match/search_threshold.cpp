#include <fpcore/fpcore.h>

#include <algorithm>
#include <cmath>

namespace fpcore {

namespace {

// The template tail of every impostor at hand (fpbench --impostors: the benchmark sets,
// FCJ2020 across persons, synthetic fingers, across sources; docs/engine.md): its fitted
// false match rate at the threshold, and the points over which it falls by a factor e.
// Both rounded up, the safe side for a search.
constexpr double kTailAtThreshold = 4.8e-6;
constexpr double kTailBeta = 0.87;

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
