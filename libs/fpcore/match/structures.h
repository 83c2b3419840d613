// Matching structures of one finger view: minutiae in physical units and the
// local edges between each minutia and its nearest neighbours.
#pragma once

#include "fpcore/fpcore.h"

#include <cstdint>
#include <vector>

namespace fpcore::detail {

// Minutia in working-resolution pixels (500 ppi), y up, angle counter-clockwise.
struct Point {
    float x = 0;
    float y = 0;
    float angle = 0;
    std::uint8_t type = 0;
};

// Directed edge from minutia `from` to minutia `to`: its length and the angles of
// both minutiae measured against the edge direction, which do not change when the
// print is moved or turned.
struct Edge {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    float length = 0;
    float direction = 0; // angle of the edge itself
    float fromAngle = 0; // minutia angle - edge direction
    float toAngle = 0;
};

struct Prepared {
    std::vector<Point> points;
    std::vector<Edge> edges;             // sorted by length
    std::vector<std::uint32_t> byLength; // index of the first edge per whole-pixel length
};

// Edges per minutia to its nearest neighbours; `bothWays` stores each edge in both
// directions (the prepared probe does, so a candidate needs only one).
Prepared prepare(const View& view, int ppi, bool bothWays);

// Similarity of two prepared views, 0 when nothing corresponds.
double compareViews(const Prepared& probe, const Prepared& candidate);

} // namespace fpcore::detail
