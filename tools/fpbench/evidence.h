// Every single-touch comparison of the benchmark with what its score is made of, to work
// out a change to the comparison's scoring offline before building it.
#pragma once

#include "sample.h"

#include <ostream>
#include <vector>

namespace fpbench {

// One line per comparison: g (the same finger) or i, both images as set/finger_impression,
// the score, then the best view pair's pairing score, pair weight, the probe's and the
// candidate's minutiae inside the other's outline, the local descriptors' similarity (-1
// when they were not asked) and the share of their pairs the alignment carries. Every
// pair within each set; with `cross` also every image against every image of each later
// set (the twin sets' same fingers left out).
void writeEvidence(const std::vector<SampleSet>& sets, bool cross, std::ostream& out);

} // namespace fpbench
