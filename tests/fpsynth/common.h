// Shared helpers of the fpsynth suites: a cache of fingers (growing a master print is
// the expensive step) and measurements taken on prints.
#pragma once

#include <cstdint>
#include <vector>

#include "fpsynth/fpsynth.h"

namespace fpsynth::test {

// The finger for (seed, class) at 500 ppi unless told otherwise, grown once per run.
const Finger& finger(std::uint64_t seed, FingerClass c, int ppi = 500);

// Smallest angle between two ridge directions (undirected, radians).
double angleDiff(double a, double b);

// Ridge direction measured from the master print around (x, y): gradient structure
// tensor over a square window of the given half size.
double measuredOrientation(const Finger& f, int x, int y, int half);

// Ridge period measured by counting zero crossings of the master print along the
// normal to the generating orientation at (x, y), over `span` pixels.
double measuredPeriod(const Finger& f, int x, int y, double span);

// Distance from (x, y) to the nearest singular point (infinity if none).
double distanceToSingular(const Finger& f, double x, double y);

double median(std::vector<double> v);
double quantile(std::vector<double> v, double q);

} // namespace fpsynth::test
