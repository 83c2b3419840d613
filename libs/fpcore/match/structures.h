// Matching structures of one finger view: minutiae in physical units, the local
// edges between each minutia and its nearest neighbours, and the outline of the
// area the minutiae cover.
#pragma once

#include "fpcore/fpcore.h"
#include "match/cylinders.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fpcore::detail {

// Minutia in working-resolution pixels (500 ppi), y up, angle counter-clockwise.
struct Point {
    float x = 0;
    float y = 0;
    float angle = 0;
    std::uint8_t type = 0;
    std::uint8_t quality = 100; // 0..100, as recorded
};

// Directed edge from minutia `from` to minutia `to`: its length and the angles of
// both minutiae measured against the edge direction, which do not change when the
// print is moved or turned.
struct Edge {
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    float length = 0;
    float direction = 0; // angle of the edge itself
    float fromAngle = 0; // minutia angle - edge direction, in [0, 2pi)
    float toAngle = 0;
};

// Edge table bins: length and the relative angles at both ends, so a lookup touches
// only the few bins within tolerance and tests few edges that then fail.
inline constexpr float kEdgeLengthBin = 6.0f;
inline constexpr int kEdgeLengthBins = 23; // up to 138 pixels
inline constexpr int kEdgeAngleBins = 16;

struct Prepared {
    std::vector<Point> points;
    // Each point's index in the view's minutiae, kept only when the view was cut to its
    // best minutiae (the points are the minutiae in order otherwise).
    std::vector<std::uint16_t> cutFrom;
    std::vector<Edge> edges;                // grouped by bin when indexed
    std::vector<std::uint32_t> bins;        // first edge of every bin, when indexed
    std::vector<std::array<float, 2>> hull; // convex outline, counter-clockwise
    std::vector<Cylinder> cylinders;        // a probe's (indexed) only; see cylinders.h

    std::size_t origin(std::size_t point) const { return cutFrom.empty() ? point : cutFrom[point]; }
};

// `indexed` prepares a probe: each edge stored both ways and binned for lookup. A
// candidate needs its edges one way only, unbinned.
Prepared prepare(const View& view, int ppi, bool indexed);

// The minutiae a comparison paired and confirmed: (probe point, candidate point).
struct Correspondence {
    std::vector<std::array<std::uint16_t, 2>> pairs;
};

// Similarity of two prepared views (probe indexed), 0 when nothing corresponds.
// `found`, when given, receives the confirmed pairs of the best alignment.
double compareViews(const Prepared& probe, const Prepared& candidate,
                    Correspondence* found = nullptr);

// The views of one finger consolidated into one minutiae set (see mosaic.cpp); its
// coordinates need an image of width x height; `placed` views went into it.
struct Mosaic {
    View view;
    int width = 0;
    int height = 0;
    int placed = 0;
};
std::optional<Mosaic> mosaicOf(const std::vector<View>& views, int ppi);

// Convex hull, counter-clockwise.
std::vector<std::array<float, 2>> convexHull(std::vector<std::array<float, 2>> points);

// The start angle varies fastest, so a window of start angles is one run of edges.
inline int edgeBin(int lengthBin, int toBin, int fromBin) {
    return (lengthBin * kEdgeAngleBins + toBin) * kEdgeAngleBins + fromBin;
}

} // namespace fpcore::detail
