// Local edges: every minutia is joined to its nearest neighbours. An edge's length
// and the two minutia angles relative to it stay the same under rotation and
// translation, and a handful of near neighbours usually survives partial overlap
// and distortion together, so matching edges are strong hints of corresponding
// minutiae.
#include "match/structures.h"

#include "common/branchless.h"
#include "common/grid.h"
#include "common/vector_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fpcore::detail {

namespace {

constexpr std::size_t kNeighbours = 8;
constexpr float kMaxEdge = kEdgeLengthBin * kEdgeLengthBins - 1;
constexpr float kMinEdge = 4.0f;
// The matcher never needs more minutiae than a rich print shows; a record with more
// (hand-made or hostile) is cut to its best ones so comparisons stay bounded.
constexpr std::size_t kMaxPoints = 128;
// The edges angled at once.
constexpr std::size_t kLanes = 4;

int angleBin(float a) {
    return std::min(kEdgeAngleBins - 1, static_cast<int>(a * (kEdgeAngleBins / kTwoPi)));
}

} // namespace

std::vector<std::array<float, 2>> convexHull(std::vector<std::array<float, 2>> pts) {
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3)
        return pts;
    std::vector<std::array<float, 2>> h(2 * pts.size());
    auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            --k;
        h[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0)
            --k;
        h[k++] = pts[i - 1];
    }
    h.resize(k - 1);
    return h;
}

namespace {

// The edge lists of every window corner (see windowCorner), from the binned table.
void edgeWindows(Prepared& p) {
    const int corners = kEdgeLengthBins * kEdgeAngleBins * kEdgeAngleBins;
    p.windowFirst.assign(static_cast<std::size_t>(corners) + 1, 0);
    p.windowEdges.clear();
    p.windowLength.clear();
    p.windowFromAngle.clear();
    p.windowToAngle.clear();
    for (int l0 = 0; l0 < kEdgeLengthBins; ++l0) {
        const int span = kWindowLengthSpans[static_cast<std::size_t>(l0)];
        for (int t0 = 0; t0 < kEdgeAngleBins; ++t0)
            for (int f0 = 0; f0 < kEdgeAngleBins; ++f0) {
                for (int dl = 0; dl <= span; ++dl)
                    for (int dt = 0; dt <= kWindowAngleSpan; ++dt)
                        for (int df = 0; df <= kWindowAngleSpan; ++df) {
                            const auto b = static_cast<std::size_t>(edgeBin(
                                l0 + dl, (t0 + dt) % kEdgeAngleBins, (f0 + df) % kEdgeAngleBins));
                            for (std::uint32_t k = p.bins[b]; k < p.bins[b + 1]; ++k) {
                                p.windowEdges.push_back(WindowEdge::pack(k, dl, dt, df));
                                p.windowLength.push_back(p.edges[k].length);
                                p.windowFromAngle.push_back(p.edges[k].fromAngle);
                                p.windowToAngle.push_back(p.edges[k].toAngle);
                            }
                        }
                p.windowFirst[static_cast<std::size_t>(windowCorner(l0, t0, f0)) + 1] =
                    static_cast<std::uint32_t>(p.windowEdges.size());
            }
    }
    // Read past a corner's last entry, and then not counted.
    p.windowEdges.resize(p.windowEdges.size() + kWindowLanes, 0);
    for (std::vector<float>* v : {&p.windowLength, &p.windowFromAngle, &p.windowToAngle})
        v->resize(v->size() + kWindowLanes, 0.0f);
}

// The view's minutiae the matcher keeps: all of them, or the kMaxPoints of best quality
// (the first of equals first), whose indices in the view then go to p.cutFrom.
std::vector<const Minutia*> keptMinutiae(const View& view, Prepared& p) {
    std::vector<const Minutia*> chosen;
    for (const Minutia& m : view.minutiae)
        chosen.push_back(&m);
    if (chosen.size() > kMaxPoints) {
        std::stable_sort(chosen.begin(), chosen.end(), [](const Minutia* a, const Minutia* b) {
            return a->quality > b->quality;
        });
        chosen.resize(kMaxPoints);
        for (const Minutia* m : chosen)
            p.cutFrom.push_back(static_cast<std::uint16_t>(m - view.minutiae.data()));
    }
    return chosen;
}

// The minutiae as points in units of a 500 ppi pixel, with y pointing up.
void placePoints(const std::vector<const Minutia*>& chosen, int ppi, Prepared& p) {
    const double unit = ppi > 0 ? 500.0 / ppi : 1.0;
    p.points.reserve(chosen.size());
    for (const Minutia* m : chosen) {
        Point q;
        q.x = static_cast<float>(m->x * unit);
        q.y = static_cast<float>(-m->y * unit);
        q.angle = static_cast<float>(wrapAngle(m->angle));
        q.type = static_cast<std::uint8_t>(m->type);
        q.quality = static_cast<std::uint8_t>(std::clamp(m->quality, 0, 100));
        p.points.push_back(q);
    }
}

// The kNeighbours smallest keys offered, in order. Each key passes down the list,
// leaving the smaller of itself and each entry there and going on with the larger.
// Whether a minutia is among the nearest so far is a toss of a coin, and both
// nth_element and a sorted insertion mispredicted a branch at about every other key; a
// key (below 2^48) is exact as a double, whose minimum and maximum the processor takes
// without a branch.
class NearestKeys {
public:
    void offer(std::uint64_t key) {
        double rest = static_cast<double>(key);
        for (double& entry : top_) {
            const double kept = std::min(entry, rest);
            rest = std::max(entry, rest);
            entry = kept;
        }
    }
    // The k-th smallest key, for k below the number offered and kNeighbours.
    std::uint64_t operator[](std::size_t k) const { return static_cast<std::uint64_t>(top_[k]); }

private:
    static constexpr double kNone = 0x1p60;
    std::array<double, kNeighbours> top_ = [] {
        std::array<double, kNeighbours> none;
        none.fill(kNone);
        return none;
    }();
};

// Up to kNeighbours nearest neighbours of point `i` within the edge lengths, nearest
// first, as (squared distance, index); returns how many. Ties go by index, so which of
// two equally near neighbours is kept does not depend on the order they are met in:
// every other minutia becomes one key, its squared distance (whose bits order as the
// distance does) above its index; those within the edge lengths are gathered without a
// branch, and the smallest selected.
std::size_t nearestNeighbours(const Prepared& p, std::size_t i, std::vector<std::uint64_t>& keys,
                              std::array<std::pair<float, std::uint16_t>, kNeighbours>& near) {
    const std::size_t n = p.points.size();
    const Point& pi = p.points[i];
    std::size_t m = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const float dx = p.points[j].x - pi.x, dy = p.points[j].y - pi.y;
        const float d2 = dx * dx + dy * dy;
        keys[m] = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(d2)) << 16 | j;
        m += (d2 <= kMaxEdge * kMaxEdge) & (d2 >= kMinEdge * kMinEdge) & (j != i);
    }
    NearestKeys nearest;
    for (std::size_t k = 0; k < m; ++k)
        nearest.offer(keys[k]);
    const std::size_t k = std::min(m, kNeighbours);
    for (std::size_t e = 0; e < k; ++e)
        near[e] = {std::bit_cast<float>(static_cast<std::uint32_t>(nearest[e] >> 16)),
                   static_cast<std::uint16_t>(nearest[e] & 0xffff)};
    return k;
}

// wrapAngle() of an edge's angles, which lie in (-2pi, 4pi]: the same value, chosen
// without a branch.
float wrapEdgeAngle(float angle) {
    const double a = angle;
    const double down = a - kTwoPi;
    const double below = pick(down < kTwoPi, down, 0.0);
    return static_cast<float>(pick(a >= kTwoPi, below, pick(a < 0, a + kTwoPi, a)));
}

// Edge `e`'s direction and the angles of its minutiae against it.
void angleEdge(const Prepared& p, Edge& e) {
    const Point& pa = p.points[e.from];
    const Point& pb = p.points[e.to];
    float dir = fastAtan2AnyOctant(pb.y - pa.y, pb.x - pa.x);
    e.direction = wrapEdgeAngle(dir);
    e.fromAngle = wrapEdgeAngle(pa.angle - dir);
    e.toAngle = wrapEdgeAngle(pb.angle - dir);
}

#if defined(__SSE2__)
// Choices of `yes` or `no` by the lanes of `mask`, bit for bit.
__m128 pickLanes(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
__m128d pickLanes(__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// fastAtan2AnyOctant() of four directions, with its operations.
__m128 fastAtan2Lanes(__m128 y, __m128 x) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    const __m128 ax = _mm_and_ps(x, magnitude), ay = _mm_and_ps(y, magnitude);
    // Both magnitudes are positive or +0, so max and min choose as std::max and std::min.
    const __m128 hi = _mm_max_ps(ax, ay), lo = _mm_min_ps(ax, ay);
    const __m128 a = _mm_div_ps(lo, hi), sq = _mm_mul_ps(a, a);
    __m128 r = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.0464964749f), sq), _mm_set1_ps(0.15931422f));
    r = _mm_sub_ps(_mm_mul_ps(r, sq), _mm_set1_ps(0.327622764f));
    r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(r, sq), a), a);
    r = pickLanes(_mm_cmpgt_ps(ay, ax), _mm_sub_ps(_mm_set1_ps(1.57079637f), r), r);
    r = pickLanes(_mm_cmplt_ps(x, zero), _mm_sub_ps(_mm_set1_ps(3.14159274f), r), r);
    r = pickLanes(_mm_cmplt_ps(y, zero), _mm_xor_ps(r, _mm_set1_ps(-0.0f)), r);
    return _mm_andnot_ps(_mm_cmpeq_ps(hi, zero), r);
}

// wrapEdgeAngle() of two angles, as doubles, with its operations.
__m128d wrapEdgeAngleLanes(__m128d a) {
    const __m128d turn = _mm_set1_pd(kTwoPi);
    const __m128d down = _mm_sub_pd(a, turn);
    const __m128d below = _mm_and_pd(_mm_cmplt_pd(down, turn), down);
    const __m128d inside = pickLanes(_mm_cmplt_pd(a, _mm_setzero_pd()), _mm_add_pd(a, turn), a);
    return pickLanes(_mm_cmpge_pd(a, turn), below, inside);
}

// wrapEdgeAngle() of four angles.
__m128 wrapEdgeAngles(__m128 a) {
    const __m128 low = _mm_cvtpd_ps(wrapEdgeAngleLanes(_mm_cvtps_pd(a)));
    const __m128 high = _mm_cvtpd_ps(wrapEdgeAngleLanes(_mm_cvtps_pd(_mm_movehl_ps(a, a))));
    return _mm_movelh_ps(low, high);
}

// Edges first..first+3 angled as angleEdge() does, four at a time.
void angleFourEdges(const Prepared& p, Edge* first) {
    alignas(16) float dx[kLanes], dy[kLanes], fromAngle[kLanes], toAngle[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        const Point& pa = p.points[first[l].from];
        const Point& pb = p.points[first[l].to];
        dx[l] = pb.x - pa.x;
        dy[l] = pb.y - pa.y;
        fromAngle[l] = pa.angle;
        toAngle[l] = pb.angle;
    }
    const __m128 dir = fastAtan2Lanes(_mm_load_ps(dy), _mm_load_ps(dx));
    alignas(16) float direction[kLanes];
    _mm_store_ps(direction, wrapEdgeAngles(dir));
    _mm_store_ps(fromAngle, wrapEdgeAngles(_mm_sub_ps(_mm_load_ps(fromAngle), dir)));
    _mm_store_ps(toAngle, wrapEdgeAngles(_mm_sub_ps(_mm_load_ps(toAngle), dir)));
    for (std::size_t l = 0; l < kLanes; ++l) {
        first[l].direction = direction[l];
        first[l].fromAngle = fromAngle[l];
        first[l].toAngle = toAngle[l];
    }
}
#endif

// Every edge's angles (angleEdge); a candidate is prepared at every comparison, and its
// edges' directions point every way, so four are angled at a time where SSE2 allows.
void angleEdges(Prepared& p) {
    std::size_t e = 0;
#if defined(__SSE2__)
    for (; e + kLanes <= p.edges.size(); e += kLanes)
        angleFourEdges(p, p.edges.data() + e);
#endif
    for (; e < p.edges.size(); ++e)
        angleEdge(p, p.edges[e]);
}

// The edge from point `a` to point `b`, `length` apart, its angles still to be found
// (angleEdges).
Edge edgeBetween(std::size_t a, std::size_t b, float length) {
    Edge edge;
    edge.from = static_cast<std::uint16_t>(a);
    edge.to = static_cast<std::uint16_t>(b);
    edge.length = length;
    return edge;
}

// Every point joined to its nearest neighbours; a probe's edges go both ways, so that a
// candidate edge finds its probe edge whichever end it starts from.
void joinNeighbours(Prepared& p, bool indexed) {
    const std::size_t n = p.points.size();
    p.edges.reserve(n * kNeighbours * (indexed ? 2 : 1));
    std::vector<std::uint64_t> keys(n);
    std::array<std::pair<float, std::uint16_t>, kNeighbours> near{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = nearestNeighbours(p, i, keys, near);
        for (std::size_t e = 0; e < k; ++e) {
            std::size_t j = near[e].second;
            float length = std::sqrt(near[e].first);
            p.edges.push_back(edgeBetween(i, j, length));
            if (indexed)
                p.edges.push_back(edgeBetween(j, i, length));
        }
    }
    angleEdges(p);
}

// The outline of the view's minutiae.
void outline(Prepared& p) {
    std::vector<std::array<float, 2>> xy;
    xy.reserve(p.points.size());
    for (const Point& q : p.points)
        xy.push_back({q.x, q.y});
    p.hull = convexHull(std::move(xy));
}

// The probe's edges grouped by bin (counting sort) into the table p.bins indexes; an
// edge found from both of its ends is kept once.
void binEdges(Prepared& p) {
    auto binOf = [](const Edge& e) {
        int lb = std::min(kEdgeLengthBins - 1, static_cast<int>(e.length / kEdgeLengthBin));
        return edgeBin(lb, angleBin(e.toAngle), angleBin(e.fromAngle));
    };
    std::sort(p.edges.begin(), p.edges.end(), [](const Edge& a, const Edge& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    p.edges.erase(
        std::unique(p.edges.begin(), p.edges.end(),
                    [](const Edge& a, const Edge& b) { return a.from == b.from && a.to == b.to; }),
        p.edges.end());
    const std::size_t binCount =
        static_cast<std::size_t>(kEdgeLengthBins) * kEdgeAngleBins * kEdgeAngleBins;
    p.bins.assign(binCount + 1, 0);
    for (const Edge& e : p.edges)
        ++p.bins[static_cast<std::size_t>(binOf(e)) + 1];
    for (std::size_t b = 0; b < binCount; ++b)
        p.bins[b + 1] += p.bins[b];
    std::vector<Edge> sorted(p.edges.size());
    std::vector<std::uint32_t> fill(p.bins.begin(), p.bins.end() - 1);
    for (const Edge& e : p.edges)
        sorted[fill[static_cast<std::size_t>(binOf(e))]++] = e;
    p.edges = std::move(sorted);
}

} // namespace

Prepared prepare(const View& view, int ppi, bool indexed) {
    clearUpperVectorState();
    Prepared p;
    placePoints(keptMinutiae(view, p), ppi, p);
    joinNeighbours(p, indexed);
    outline(p);
    if (!indexed)
        return p;
    // A probe is compared with many candidates; theirs are made only when needed.
    cylindersOf(p, p.cylinders);
    binEdges(p);
    edgeWindows(p);
    return p;
}

} // namespace fpcore::detail
