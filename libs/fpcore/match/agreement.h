// Which touches of one enrollment show the same finger.
#pragma once

#include <vector>

namespace fpcore::detail {

// Two touches of one finger may score below the threshold when they share little of
// the finger; a touch of another finger agrees this much with two touches of one
// finger almost never, so two such agreements count as one match at the threshold.
// Touches agree by the mean of their scores both ways (enrollment.cpp): over every
// print of the benchmark against every other finger's eight prints, the highest second
// agreement of a stranger is 10.66 (with scores one way only, 10.88 and 11.04 reached
// it; docs/engine-experiments.md).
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
