// Which touches of one enrollment show the same finger.
#pragma once

#include <vector>

namespace fpcore::detail {

// Two touches of one finger may score below the threshold when they share little of
// the finger; a touch of another finger scores this much against two touches of one
// template almost never (none of the benchmark's 22,805 probe-against-template
// impostor comparisons has two touch views at or above it; the highest pair, 10.64 and
// 12.86, is why it is not 10.4 any more, docs/engine.md), so two such agreements count
// as one match at the threshold.
inline constexpr double kCorroboration = 10.7;

// The largest group of touches connected by agreement: a touch belongs to a group
// when it scores at least `threshold` against one of its touches, or at least
// `corroboration` against two of them. `scores[i][j]` is touch i against touch j
// (both directions are read). Each touch's group is grown over all touches, so a
// touch that joins two groups makes them one. Among groups of one size the one holding
// the earliest touches wins, so the group does not flip back and forth. Sorted indices.
std::vector<int> agreeingGroup(const std::vector<std::vector<double>>& scores, double threshold,
                               double corroboration);

} // namespace fpcore::detail
