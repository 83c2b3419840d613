// Matching structures of one finger view: minutiae in physical units, the local
// edges between each minutia and its nearest neighbours, and the outline of the
// area the minutiae cover.
#pragma once

#include "fpcore/fpcore.h"
#include "match/cylinders.h"

#include "common/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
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
// Two edges correspond when their lengths differ by at most kEdgeLengthSlack plus
// kEdgeLengthTolerance of the length, and their minutia angles by kEdgeAngleTolerance.
inline constexpr float kEdgeLengthSlack = 3.0f;
inline constexpr float kEdgeLengthTolerance = 0.07f;
inline constexpr float kEdgeAngleTolerance = 0.38f; // about 22 degrees
// A finger lies on a reader about as it lay at enrollment: of the benchmark's pairs of
// one finger that match, nearly all are turned by less than 40 degrees, the most by 66.
// An edge correspondence that turns a print further can only propose a stranger's
// chance alignment; with those ruled out the seeds go to the turns a finger has, the
// impostor tail thins (a third fewer strangers at 8 or more) and the genuine pairs gain
// (docs/engine-experiments.md). A bound of 90 degrees let in a stranger turned by 75 to
// 90, at 14.2.
inline constexpr float kMaxTurn = static_cast<float>(70 * kPi / 180);
inline float edgeLengthTolerance(float length) {
    return kEdgeLengthSlack + kEdgeLengthTolerance * length;
}

// The bins of the probe's edge table a candidate edge looks in: lengths l0..l1 (never
// wrapped), end angles t0..t1 and start angles f0..f1 (wrapped round, so t0 or f0 may
// be -1 and t1 or f1 16).
struct EdgeWindow {
    float tol;
    int l0, l1, t0, t1, f0, f1;
};

// floor() of a bin's small value, without the maths library's handling of every float:
// it ran four times for each of a comparison's candidate edges.
inline int floorBin(float v) {
    const int i = static_cast<int>(v);
    return i - (static_cast<float>(i) > v);
}

inline EdgeWindow edgeWindow(const Edge& e) {
    constexpr float binsPerRadian = kEdgeAngleBins / static_cast<float>(kTwoPi);
    EdgeWindow w;
    w.tol = edgeLengthTolerance(e.length);
    w.l0 = std::max(0, static_cast<int>((e.length - w.tol) / kEdgeLengthBin));
    w.l1 = std::min(kEdgeLengthBins - 1, static_cast<int>((e.length + w.tol) / kEdgeLengthBin));
    w.f0 = floorBin((e.fromAngle - kEdgeAngleTolerance) * binsPerRadian);
    w.f1 = floorBin((e.fromAngle + kEdgeAngleTolerance) * binsPerRadian);
    w.t0 = floorBin((e.toAngle - kEdgeAngleTolerance) * binsPerRadian);
    w.t1 = floorBin((e.toAngle + kEdgeAngleTolerance) * binsPerRadian);
    return w;
}

// A window's bins are found through its lower corner (l0, t0, f0), angles wrapped: the
// edges of every bin a window with that corner may cover, in the order a scan of the
// bins would meet them, each with its bin's offsets from the corner. A window spans at
// most three angle bins each way (the tolerance is just under one bin either side), and
// at most kWindowLengthSpans[l0] + 1 length bins; a wider one is scanned bin by bin.
inline constexpr int kWindowAngleSpan = 2;
inline constexpr std::array<int, kEdgeLengthBins> kWindowLengthSpans = [] {
    std::array<int, kEdgeLengthBins> spans{};
    for (int l0 = 0; l0 < kEdgeLengthBins; ++l0) {
        // The longest edge whose window starts at l0, and the bin its window ends in,
        // with one bin to spare for rounding.
        const float longest = (kEdgeLengthBin * static_cast<float>(l0 + 1) + kEdgeLengthSlack) /
                              (1 - kEdgeLengthTolerance);
        const int l1 = static_cast<int>((longest * (1 + kEdgeLengthTolerance) + kEdgeLengthSlack) /
                                        kEdgeLengthBin) +
                       1;
        spans[static_cast<std::size_t>(l0)] = std::min(kEdgeLengthBins - 1, l1) - l0;
    }
    return spans;
}();
inline int windowCorner(int l0, int t0, int f0) {
    const auto wrap = [](int b) { return (b + kEdgeAngleBins) % kEdgeAngleBins; };
    return (l0 * kEdgeAngleBins + wrap(t0)) * kEdgeAngleBins + wrap(f0);
}
// The entries of a corner's list tested at once.
inline constexpr std::size_t kWindowLanes = 4;
// One edge of a corner's list: its index in the edge table and its bin's offsets from
// the corner (length, end angle, start angle).
struct WindowEdge {
    static std::uint32_t pack(std::size_t edge, int dl, int dt, int df) {
        return static_cast<std::uint32_t>(edge) << 8 | static_cast<std::uint32_t>(dl) << 4 |
               static_cast<std::uint32_t>(dt) << 2 | static_cast<std::uint32_t>(df);
    }
    static std::uint32_t edge(std::uint32_t w) { return w >> 8; }
    static int dl(std::uint32_t w) { return static_cast<int>(w >> 4 & 15); }
    static int dt(std::uint32_t w) { return static_cast<int>(w >> 2 & 3); }
    static int df(std::uint32_t w) { return static_cast<int>(w & 3); }
};

struct Prepared {
    std::vector<Point> points;
    // Each point's index in the view's minutiae, kept only when the view was cut to its
    // best minutiae (the points are the minutiae in order otherwise).
    std::vector<std::uint16_t> cutFrom;
    std::vector<Edge> edges;         // grouped by bin when indexed
    std::vector<std::uint32_t> bins; // first edge of every bin, when indexed
    // When indexed: for every window corner (windowCorner) its first entry in
    // `windowEdges`, and the entries (WindowEdge).
    std::vector<std::uint32_t> windowFirst;
    std::vector<std::uint32_t> windowEdges;
    // The entries' edges' length and minutia angles side by side, so that several
    // entries are tested at once; these and the entries have kWindowLanes unused ones
    // at the end.
    std::vector<float> windowLength, windowFromAngle, windowToAngle;
    std::vector<std::array<float, 2>> hull; // convex outline, counter-clockwise
    std::vector<Cylinder> cylinders;        // a probe's (indexed) only; see cylinders.h
    // A template's consolidated view: its minutiae come from several touches, placed
    // rigidly on each other, so the local descriptors are not asked of it (pairing.cpp).
    bool consolidated = false;

    std::size_t origin(std::size_t point) const { return cutFrom.empty() ? point : cutFrom[point]; }
};

// `indexed` prepares a probe: each edge stored both ways and binned for lookup. A
// candidate needs its edges one way only, unbinned.
Prepared prepare(const View& view, int ppi, bool indexed);

// The probe edges within tolerance of candidate edge `ce` (indices into probe.edges),
// into `out`, in the order of the bins of its window (length, end angle, start angle,
// each from the window's lower bin) and of the table within a bin: the proposals, and
// so the ties among them, come in that order. Returns how many. `byBins` scans the
// window bin by bin instead of through its corner, as a window too wide for its corner
// is scanned (the two give the same edges in the same order).
std::size_t edgeHits(const Prepared& probe, const Edge& ce, std::vector<std::uint32_t>& out,
                     bool byBins = false);

// The minutiae a comparison paired and confirmed: (probe point, candidate point), and
// what its score is made of (see MatchTrace).
struct Correspondence {
    std::vector<std::array<std::uint16_t, 2>> pairs;
    double pairing = 0;     // the pairing's score, before any second opinion
    double weight = 0;      // of the confirmed pairs
    double probeInside = 0; // probe minutiae inside the candidate's outline, weighed
    double candidateInside = 0;
    double descriptors = -1;       // the local descriptors' similarity; -1 when not asked
    double descriptorsAligned = 0; // the share of their pairs the alignment carries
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
