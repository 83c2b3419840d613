// Comparison of two views in three steps:
//  1. each candidate edge is looked up in the probe's edge table; edges of about the
//     same length whose minutia angles agree propose a rotation and translation;
//  2. the best proposals are weighed by consensus: a proposal is supported by the
//     others that its alignment maps onto their probe minutiae;
//  3. under the best supported alignments, minutiae are paired one to one: first
//     rigidly, with a tolerance that widens away from where the alignment was found,
//     then again after moving every candidate minutia by the displacement of the
//     pairs around it (skin stretches smoothly). A pair counts only when other pairs
//     confirm its distances and relative angles, and the count is weighed against
//     the minutiae both prints show in their common area.
#include "match/structures.h"

#include "common/branchless.h"
#include "common/grid.h"
#include "common/vector_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fpcore::detail {

namespace {

constexpr float kPairAngle = 0.5f; // paired minutiae directions, about 29 degrees
// Alignments tried: seeds are drawn from the kSeedPool best proposals, at most kSeeds of
// them; a proposal agrees with an alignment when it is turned within kTurnWindow of it and
// the alignment carries its candidate midpoint within kAgreeReach pixels (each axis) of
// its probe midpoint.
constexpr std::size_t kSeeds = 16;
constexpr std::size_t kSeedPool = 4 * kSeeds;
constexpr float kTurnWindow = 0.3f; // about 17 degrees
constexpr float kAgreeReach = 20;
constexpr int kAlignments = 4;
// Rigid pairing: tolerance in pixels at the root, its growth per pixel of distance from
// the root, and its cap.
constexpr float kR1Base = 8, kR1Slope = 0.05f, kR1Max = 18;
// The displacement correction: a candidate minutia follows the rigid pairs within
// kStretchReach pixels, each weighed by 1 / (distance + kStretchNear), once the rigid
// pairing has found at least kStretchPairs. Then the pairing again, with the tolerance
// kR2* (as kR1*).
constexpr float kStretchReach = 90, kStretchNear = 15;
constexpr std::size_t kStretchPairs = 3;
constexpr float kR2Base = 8, kR2Slope = 0.03f, kR2Max = 14;
// Mutual confirmation of pairs: distance tolerance (base + slope * distance), angle
// tolerance, and the confirmations a pair needs.
constexpr float kSupBase = 4, kSupSlope = 0.08f, kSupAngle = 0.45f;
constexpr int kMinSupport = 2;
constexpr double kOverlapPrior = 10;
// A pair of minutiae of different types (ending, bifurcation) weighs this much of a pair
// of one type: the types are read wrongly often enough that a mismatch cannot rule a
// pair out, and rightly often enough that it is evidence.
constexpr double kTypeMismatch = 0.8;
// How far outside its outline a print's minutiae count as shown in the common area.
constexpr float kHullMargin = 12;
// A pair's weight falls by this for every tolerance's worth of misfit (the sum of its
// distance over the reach and its angle difference over kPairAngle, at most 2). The
// pairs of a finger fit closely once the skin's stretch is followed; chance pairs of
// unrelated prints spread evenly over the tolerances, so the misfit tells them apart.
constexpr double kMisfitCost = 0.35;
// Scales the score so that the threshold (13 when this was set) kept its false match
// rate: weighing misfits more lowers every score, impostors' most.
constexpr double kScoreScale = 4.0 / 3.0;
// A minutia in the common area counts in the score's denominator by how sure the
// extraction was of it: in a smudged or faint area (block quality below kSureQuality)
// many minutiae are false or missed, and counting them in full sank the genuine pairs
// of poor prints. Never less than kUnsureWeight, so a print of poor quality throughout
// is not made to look like a small one.
constexpr float kSureQuality = 50, kUnsureWeight = 0.7f;
// Where the pairing leaves two views short of the threshold but not far, the similarity
// of their minutiae's neighbourhoods (cylinders.h) adds what it shows beyond a floor.
// The two opinions fail differently: the pairing loses distorted touches whose minutiae
// move beyond its tolerances, the cylinders blur every neighbour and see the same
// neighbourhoods. At the threshold the views match already, below kDescriptorFrom too
// little corresponds for a second opinion to be worth its cost (strangers reach it one
// time in 1,000).
constexpr double kDescriptorFrom = 8;
constexpr double kDescriptorFloor = 0.021, kDescriptorWeight = 200;
// The descriptors compare neighbourhoods without any alignment, so a stranger's alike
// neighbourhoods can lie anywhere; a finger's lie where the pairing's alignment carries
// them, give or take the skin's stretch. What they add is scaled by the share of the
// pairs their similarity is made of whose candidate minutia the best alignment brings
// within this many pixels of its partner: a finger's at 0.75 at the median, a
// stranger's at 0.08.
constexpr float kDescriptorReach = 20;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
constexpr float kPiF = static_cast<float>(kPi);

// |a| as an angle, for a difference of angles that may lie anywhere in (-4pi, 4pi).
float absAngle(float a) {
    a = std::fabs(a);
    while (a > kTwoPiF)
        a -= kTwoPiF;
    return a > kPiF ? kTwoPiF - a : a;
}

// absAngle() of the difference of two angles in [0, 2pi] (edge directions and the
// minutia angles against them), without a branch: within one turn already, and which way
// round is shorter is a toss of a coin.
float absAngleWithinTurn(float a) {
    a = std::fabs(a);
    return pick(a > kPiF, kTwoPiF - a, a);
}

float overlapWeight(std::uint8_t quality) {
    return kUnsureWeight + (1 - kUnsureWeight) * std::min(1.0f, quality / kSureQuality);
}

struct Proposal {
    float rotation;
    float similarity;
    float cx, cy; // candidate edge midpoint
    float px, py; // probe edge midpoint
    std::uint16_t pFrom, pTo, cFrom, cTo;
    // Left unset: the proposals are written in place and counted apart
    // (proposeAlignments), so the scratch's growth need not clear them first.
    Proposal() {}
};

struct Transform {
    float c = 1, s = 0, tx = 0, ty = 0, rotation = 0;
    void apply(float x, float y, float& ox, float& oy) const {
        ox = c * x - s * y + tx;
        oy = s * x + c * y + ty;
    }
};

Transform fromRotation(float rotation, float cx, float cy, float px, float py) {
    Transform t;
    t.rotation = rotation;
    t.c = std::cos(rotation);
    t.s = std::sin(rotation);
    t.tx = px - (t.c * cx - t.s * cy);
    t.ty = py - (t.s * cx + t.c * cy);
    return t;
}

// The sides of a counter-clockwise hull, ready for many inside tests.
struct HullSide {
    float ax, ay, ex, ey, limit; // start, direction, -margin * length
};

struct Hull {
    bool valid = false; // fewer than 3 corners contain nothing
    std::vector<HullSide> sides;
};

void hullSides(const std::vector<std::array<float, 2>>& h, float margin, Hull& out) {
    out.sides.clear();
    out.valid = h.size() >= 3;
    if (!out.valid)
        return;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const auto& a = h[i];
        const auto& b = h[(i + 1) % h.size()];
        float ex = b[0] - a[0], ey = b[1] - a[1];
        float len = std::sqrt(ex * ex + ey * ey);
        if (len > 0)
            out.sides.push_back({a[0], a[1], ex, ey, -margin * len});
    }
}

#if !defined(__SSE2__)
// Inside the hull or within its margin.
bool insideHull(const Hull& h, float x, float y) {
    if (!h.valid)
        return false;
    for (const HullSide& e : h.sides)
        if ((e.ex * (y - e.ay) - e.ey * (x - e.ax)) < e.limit)
            return false;
    return true;
}
#endif

struct Candidate {
    float cost;
    std::uint16_t i, j;
};

struct Seed {
    double support = 0;
    Transform t;
    float rootX = 0, rootY = 0;
};

// Working memory of one comparison. A search makes thousands of comparisons per
// capture; reusing these per thread keeps the allocator out of the inner loops.
struct Scratch {
    std::vector<Proposal> proposals;
    std::vector<std::uint32_t> hits; // probe edges within tolerance of one candidate edge
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> turnStart, turnFill, byTurn;
    // The proposals' rotations and midpoints in s.byTurn's order, padded (groupByTurn).
    std::vector<float> turnRotation, turnCx, turnCy, turnPx, turnPy;
    std::vector<Seed> seeds;
    std::vector<std::array<float, 3>> moved, rigid;
    std::vector<float> movedX, movedY; // s.moved's coordinates, padded (movedColumns)
    std::vector<float> probeX, probeY; // the probe's coordinates, padded (probeColumns)
    std::vector<float> pullX, pullY, pullDx, pullDy; // the rigid pairs (pullColumns)
    std::vector<std::array<float, 3>> pullSums;      // stretchSums
    std::vector<Candidate> options, pairs;
    std::vector<std::uint8_t> usedP, usedC;
    std::vector<int> support;
    std::vector<std::array<float, 2>> turn, candHull;
    std::vector<float> rootDistance, reach;
    Hull probeSides, candSides;
    std::vector<Cylinder> candCylinders;
    std::vector<std::array<std::uint32_t, 2>> descriptorPairs;
};

// The candidate minutiae or proposals tested at once, and where padding lanes lie.
constexpr std::size_t kLanes = 4;
constexpr float kFarAway = 1e30f;

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Probe minutia `i` paired with moved candidate minutia `j` within `r` pixels and the
// angle tolerance, appended to `options` with its cost.
void offerPair(const Point& p, std::size_t i, const std::array<float, 3>& m, std::size_t j, float r,
               std::vector<Candidate>& options) {
    if (m[0] < p.x - r || m[0] > p.x + r)
        return;
    float dx = m[0] - p.x, dy = m[1] - p.y;
    if (std::fabs(dy) > r)
        return;
    float d = std::sqrt(dx * dx + dy * dy);
    float da = absAngle(m[2] - p.angle);
    if (d > r || da > kPairAngle)
        return;
    options.push_back(
        {d / r + da / kPairAngle, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j)});
}

// The candidate minutiae's coordinates side by side, for testing several at once; the
// lanes past the last are far from every minutia.
void movedColumns(const std::vector<std::array<float, 3>>& moved, Scratch& s) {
    const std::size_t nc = moved.size();
    const std::size_t padded = (nc + kLanes - 1) / kLanes * kLanes;
    s.movedX.assign(padded, kFarAway);
    s.movedY.assign(padded, kFarAway);
    for (std::size_t j = 0; j < nc; ++j) {
        s.movedX[j] = moved[j][0];
        s.movedY[j] = moved[j][1];
    }
}

// Every pair of a probe minutia and a moved candidate minutia within reach[probe minutia]
// pixels and the angle tolerance, in s.options. A comparison's pairings find a handful
// among a thousand pairs, so the candidate minutiae are ruled out four at a time by a
// box a pixel wider than the reach, and only those inside it are tested one by one
// (offerPair). The options are sorted fully afterwards, so the order found is free.
void pairOptions(const Prepared& probe, const std::vector<std::array<float, 3>>& moved,
                 const std::vector<float>& reach, Scratch& s) {
    std::vector<Candidate>& options = s.options;
    options.clear();
    movedColumns(moved, s);
    const std::size_t np = probe.points.size(), padded = s.movedX.size();
    const float* const xs = s.movedX.data();
    const float* const ys = s.movedY.data();
    for (std::size_t i = 0; i < np; ++i) {
        const Point& p = probe.points[i];
        const float r = reach[i];
#if defined(__SSE2__)
        const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y);
        const __m128 boxX = _mm_set1_ps(r + 1), boxY = _mm_set1_ps(r);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        for (std::size_t j = 0; j < padded; j += kLanes) {
            const __m128 dx = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(xs + j), px), magnitude);
            const __m128 dy = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(ys + j), py), magnitude);
            int inside =
                _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(dx, boxX), _mm_cmple_ps(dy, boxY)));
            for (; inside != 0; inside &= inside - 1) {
                const std::size_t k =
                    j + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(inside)));
                offerPair(p, i, moved[k], k, r, options);
            }
        }
#else
        for (std::size_t j = 0; j < padded; ++j)
            if (std::fabs(xs[j] - p.x) <= r + 1 && std::fabs(ys[j] - p.y) <= r)
                offerPair(p, i, moved[j], j, r, options);
#endif
    }
}

// Greedy one-to-one pairing of probe minutiae with moved candidate minutiae (x, y,
// angle), closest first, within reach[probe minutia] pixels and the angle tolerance.
void greedyPairs(const Prepared& probe, const std::vector<std::array<float, 3>>& moved,
                 const std::vector<float>& reach, Scratch& s) {
    pairOptions(probe, moved, reach, s);
    std::vector<Candidate>& options = s.options;
    std::sort(options.begin(), options.end(), [](const Candidate& a, const Candidate& b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        return a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    std::vector<std::uint8_t>& usedP = s.usedP;
    std::vector<std::uint8_t>& usedC = s.usedC;
    usedP.assign(probe.points.size(), 0);
    usedC.assign(moved.size(), 0);
    std::vector<Candidate>& pairs = s.pairs;
    pairs.clear();
    for (const Candidate& o : options) {
        if (usedP[o.i] || usedC[o.j])
            continue;
        usedP[o.i] = usedC[o.j] = 1;
        pairs.push_back(o);
    }
}

// The candidate's minutiae under alignment `t`, as (x, y, angle) in s.moved.
void alignCandidate(const Prepared& cand, const Transform& t, Scratch& s) {
    const std::size_t nc = cand.points.size();
    std::vector<std::array<float, 3>>& moved = s.moved;
    moved.resize(nc);
    for (std::size_t j = 0; j < nc; ++j) {
        const Point& q = cand.points[j];
        t.apply(q.x, q.y, moved[j][0], moved[j][1]);
        float a = q.angle + t.rotation;
        moved[j][2] = a >= kTwoPiF ? a - kTwoPiF : a;
    }
}

// The first pairing, s.pairs: under the rigid alignment, with a tolerance that grows
// away from the root. Leaves each probe minutia's distance from the root in
// s.rootDistance.
void pairRigidly(const Prepared& probe, float rootX, float rootY, Scratch& s) {
    const std::size_t np = probe.points.size();
    std::vector<float>& rootDistance = s.rootDistance;
    std::vector<float>& reach = s.reach;
    rootDistance.resize(np);
    reach.resize(np);
    for (std::size_t i = 0; i < np; ++i) {
        rootDistance[i] = std::hypot(probe.points[i].x - rootX, probe.points[i].y - rootY);
        reach[i] = std::min(kR1Max, kR1Base + kR1Slope * rootDistance[i]);
    }
    greedyPairs(probe, s.moved, reach, s);
}

// The rigid pairs' candidate minutiae (where s.rigid has them) and their displacements
// onto their probe partners, side by side, in s.pullX, s.pullY, s.pullDx, s.pullDy.
void pullColumns(const Prepared& probe, Scratch& s) {
    const std::size_t n = s.pairs.size();
    for (std::vector<float>* v : {&s.pullX, &s.pullY, &s.pullDx, &s.pullDy})
        v->resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Candidate& c = s.pairs[k];
        s.pullX[k] = s.rigid[c.j][0];
        s.pullY[k] = s.rigid[c.j][1];
        s.pullDx[k] = probe.points[c.i].x - s.rigid[c.j][0];
        s.pullDy[k] = probe.points[c.i].y - s.rigid[c.j][1];
    }
}

// For every candidate minutia j, the rigid pairs within kStretchReach of it summed in
// s.pullSums[j]: their displacements weighed by 1 / (distance + kStretchNear), and the
// weights. The pairs are taken in order, four minutiae at a time with the operations of
// one at a time, so the sums are the same.
void stretchSums(Scratch& s) {
    const std::size_t nc = s.rigid.size(), np = s.pullX.size();
    s.pullSums.resize(nc);
#if defined(__SSE2__)
    movedColumns(s.rigid, s);
    const __m128 reach2 = _mm_set1_ps(kStretchReach * kStretchReach);
    const __m128 near = _mm_set1_ps(kStretchNear), one = _mm_set1_ps(1.0f);
    for (std::size_t j = 0; j < nc; j += kLanes) {
        const __m128 x = _mm_loadu_ps(s.movedX.data() + j), y = _mm_loadu_ps(s.movedY.data() + j);
        __m128 sx = _mm_setzero_ps(), sy = _mm_setzero_ps(), sw = _mm_setzero_ps();
        for (std::size_t k = 0; k < np; ++k) {
            const __m128 dx = _mm_sub_ps(_mm_set1_ps(s.pullX[k]), x);
            const __m128 dy = _mm_sub_ps(_mm_set1_ps(s.pullY[k]), y);
            const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
            const __m128 reached = _mm_cmpngt_ps(d2, reach2);
            const __m128 w = _mm_div_ps(one, _mm_add_ps(_mm_sqrt_ps(d2), near));
            const __m128 nx = _mm_add_ps(sx, _mm_mul_ps(w, _mm_set1_ps(s.pullDx[k])));
            const __m128 ny = _mm_add_ps(sy, _mm_mul_ps(w, _mm_set1_ps(s.pullDy[k])));
            const __m128 nw = _mm_add_ps(sw, w);
            sx = _mm_or_ps(_mm_and_ps(reached, nx), _mm_andnot_ps(reached, sx));
            sy = _mm_or_ps(_mm_and_ps(reached, ny), _mm_andnot_ps(reached, sy));
            sw = _mm_or_ps(_mm_and_ps(reached, nw), _mm_andnot_ps(reached, sw));
        }
        alignas(16) float lx[kLanes], ly[kLanes], lw[kLanes];
        _mm_store_ps(lx, sx);
        _mm_store_ps(ly, sy);
        _mm_store_ps(lw, sw);
        for (std::size_t l = 0; l < kLanes && j + l < nc; ++l)
            s.pullSums[j + l] = {lx[l], ly[l], lw[l]};
    }
#else
    for (std::size_t j = 0; j < nc; ++j) {
        float sx = 0, sy = 0, sw = 0;
        for (std::size_t k = 0; k < np; ++k) {
            float dx = s.pullX[k] - s.rigid[j][0], dy = s.pullY[k] - s.rigid[j][1];
            float d2 = dx * dx + dy * dy;
            if (d2 > kStretchReach * kStretchReach)
                continue;
            float w = 1.0f / (std::sqrt(d2) + kStretchNear);
            sx += w * s.pullDx[k];
            sy += w * s.pullDy[k];
            sw += w;
        }
        s.pullSums[j] = {sx, sy, sw};
    }
#endif
}

// The pairing again after the displacement correction: every candidate minutia moved
// by the mean displacement of the rigid pairs near it, weighed by their closeness, then
// paired tightly; the pairing grows out from the root as the displacement field fills
// in.
void pairAfterStretch(const Prepared& probe, Scratch& s) {
    std::vector<std::array<float, 3>>& moved = s.moved;
    s.rigid = moved;
    pullColumns(probe, s);
    stretchSums(s);
    for (std::size_t j = 0; j < moved.size(); ++j) {
        const auto [sx, sy, sw] = s.pullSums[j];
        moved[j][0] = s.rigid[j][0] + (sw > 0 ? sx / sw : 0.0f);
        moved[j][1] = s.rigid[j][1] + (sw > 0 ? sy / sw : 0.0f);
    }
    std::vector<float>& reach = s.reach;
    for (std::size_t i = 0; i < probe.points.size(); ++i)
        reach[i] = std::min(kR2Max, kR2Base + kR2Slope * s.rootDistance[i]);
    greedyPairs(probe, moved, reach, s);
}

// How many other pairs confirm each pair, in s.support: the distance and relative
// minutia angles between two paired probe minutiae must be those between their
// candidate partners. Chance pairs of unrelated prints rarely agree.
void countConfirmations(const Prepared& probe, const Prepared& cand, Scratch& s) {
    const std::vector<Candidate>& pairs = s.pairs;
    std::vector<int>& support = s.support;
    support.assign(pairs.size(), 0);
    const float cosSup = std::cos(kSupAngle);
    std::vector<std::array<float, 2>>& turn = s.turn; // rotation probe vs candidate minutia
    turn.resize(pairs.size());
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        float r = probe.points[pairs[a].i].angle - cand.points[pairs[a].j].angle;
        turn[a] = {std::cos(r), std::sin(r)};
    }
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        const Point& pa = probe.points[pairs[a].i];
        const Point& ca = cand.points[pairs[a].j];
        for (std::size_t b = a + 1; b < pairs.size(); ++b) {
            const Point& pb = probe.points[pairs[b].i];
            const Point& cb = cand.points[pairs[b].j];
            float vpx = pb.x - pa.x, vpy = pb.y - pa.y, vcx = cb.x - ca.x, vcy = cb.y - ca.y;
            float dp = std::sqrt(vpx * vpx + vpy * vpy), dc = std::sqrt(vcx * vcx + vcy * vcy);
            if (dp < 1 || dc < 1 || std::fabs(dp - dc) > kSupBase + kSupSlope * dp)
                continue;
            // The edge turns from candidate to probe by the same angle as both minutiae.
            float dot = vpx * vcx + vpy * vcy, cross = vcx * vpy - vcy * vpx, len = dp * dc;
            if (dot * turn[a][0] + cross * turn[a][1] < cosSup * len ||
                dot * turn[b][0] + cross * turn[b][1] < cosSup * len)
                continue;
            ++support[a];
            ++support[b];
        }
    }
}

// The weight of the pairs with at least kMinSupport confirmations: closer pairs count
// more, a type mismatch a little less. `confirmed`, when given, receives those pairs.
double confirmedWeight(const Prepared& probe, const Prepared& cand, const Scratch& s,
                       std::vector<std::array<std::uint16_t, 2>>* confirmed) {
    const std::vector<Candidate>& pairs = s.pairs;
    double weight = 0;
    if (confirmed)
        confirmed->clear();
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        if (s.support[a] < kMinSupport)
            continue;
        if (confirmed)
            confirmed->push_back({pairs[a].i, pairs[a].j});
        double w = 1.0 - kMisfitCost * pairs[a].cost;
        if (probe.points[pairs[a].i].type != cand.points[pairs[a].j].type)
            w *= kTypeMismatch;
        weight += w;
    }
    return weight;
}

// The minutiae each print shows inside the other's area, weighed by overlapWeight().
struct CommonArea {
    double probeInside = 0, candInside = 0;
};

// Which of the points k..k+3 (columns xs, ys) are inside hull `h` or within its margin,
// as bits: insideHull() four at a time, with the same operations.
unsigned insideLanes(const Hull& h, const float* xs, const float* ys, std::size_t k) {
    if (!h.valid)
        return 0;
#if defined(__SSE2__)
    const __m128 x = _mm_loadu_ps(xs + k), y = _mm_loadu_ps(ys + k);
    __m128 outside = _mm_setzero_ps();
    for (const HullSide& e : h.sides) {
        const __m128 cross =
            _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(e.ex), _mm_sub_ps(y, _mm_set1_ps(e.ay))),
                       _mm_mul_ps(_mm_set1_ps(e.ey), _mm_sub_ps(x, _mm_set1_ps(e.ax))));
        outside = _mm_or_ps(outside, _mm_cmplt_ps(cross, _mm_set1_ps(e.limit)));
    }
    return ~static_cast<unsigned>(_mm_movemask_ps(outside)) & ((1u << kLanes) - 1);
#else
    unsigned lanes = 0;
    for (std::size_t j = 0; j < kLanes; ++j)
        lanes |= static_cast<unsigned>(insideHull(h, xs[k + j], ys[k + j])) << j;
    return lanes;
#endif
}

// The weight (overlapWeight) of the points (columns xs, ys, padded far away) inside
// hull `h`, added in order.
double weightInside(const Hull& h, const std::vector<float>& xs, const std::vector<float>& ys,
                    const std::vector<Point>& points) {
    double weight = 0;
    for (std::size_t k = 0; k < points.size(); k += kLanes) {
        unsigned lanes = insideLanes(h, xs.data(), ys.data(), k);
        if (points.size() - k < kLanes)
            lanes &= (1u << (points.size() - k)) - 1;
        for (; lanes != 0; lanes &= lanes - 1)
            weight += overlapWeight(
                points[k + static_cast<std::size_t>(std::countr_zero(lanes))].quality);
    }
    return weight;
}

// The probe's points' coordinates side by side in s.probeX, s.probeY, padded far away.
void probeColumns(const Prepared& probe, Scratch& s) {
    const std::size_t np = probe.points.size();
    const std::size_t padded = (np + kLanes - 1) / kLanes * kLanes;
    s.probeX.assign(padded, kFarAway);
    s.probeY.assign(padded, kFarAway);
    for (std::size_t i = 0; i < np; ++i) {
        s.probeX[i] = probe.points[i].x;
        s.probeY[i] = probe.points[i].y;
    }
}

CommonArea commonArea(const Prepared& probe, const Prepared& cand, const Transform& t, Scratch& s) {
    std::vector<std::array<float, 2>>& candHull = s.candHull;
    candHull.clear();
    for (const auto& v : cand.hull) {
        float x, y;
        t.apply(v[0], v[1], x, y);
        candHull.push_back({x, y});
    }
    hullSides(candHull, kHullMargin, s.candSides);
    hullSides(probe.hull, kHullMargin, s.probeSides);
    probeColumns(probe, s);
    movedColumns(s.moved, s);
    CommonArea area;
    area.probeInside = weightInside(s.candSides, s.probeX, s.probeY, probe.points);
    area.candInside = weightInside(s.probeSides, s.movedX, s.movedY, cand.points);
    return area;
}

// The score of the minutiae paired under alignment `t`, found around (rootX, rootY):
// the confirmed pairs' weight against the minutiae both prints show in their common
// area.
double pairUnder(const Prepared& probe, const Prepared& cand, const Transform& t, float rootX,
                 float rootY, Scratch& s, Correspondence* found) {
    alignCandidate(cand, t, s);
    pairRigidly(probe, rootX, rootY, s);
    if (s.pairs.size() >= kStretchPairs)
        pairAfterStretch(probe, s);
    countConfirmations(probe, cand, s);
    const double weight = confirmedWeight(probe, cand, s, found ? &found->pairs : nullptr);
    if (weight <= 0)
        return 0.0;
    const CommonArea area = commonArea(probe, cand, t, s);
    // The constant keeps a small common area with a handful of pairs (what chance
    // alignments of unrelated prints find) from scoring like a large matching one.
    const double a = area.probeInside + kOverlapPrior, b = area.candInside + kOverlapPrior;
    const double score = std::min(100.0, kScoreScale * 100.0 * weight * weight / (a * b));
    if (found) {
        found->pairing = score;
        found->weight = weight;
        found->probeInside = area.probeInside;
        found->candidateInside = area.candInside;
    }
    return score;
}

// Whether probe edge `pe` is within tolerance of candidate edge `ce`: 1 or 0, for
// counting without a branch.
std::size_t within(const Edge& pe, const Edge& ce, float tol) {
    const float dl = std::fabs(pe.length - ce.length);
    const float a1 = absAngle(pe.fromAngle - ce.fromAngle);
    const float a2 = absAngle(pe.toAngle - ce.toAngle);
    return !((dl > tol) | (a1 > kEdgeAngleTolerance) | (a2 > kEdgeAngleTolerance));
}

// Whether window `w` can be looked up through its corner: it lies within the table, and
// is no wider than the corner lists (a window past the longest bin is empty, and has no
// corner).
bool hasCorner(const Prepared& probe, const EdgeWindow& w) {
    return w.l0 <= w.l1 && w.l1 - w.l0 <= kWindowLengthSpans[static_cast<std::size_t>(w.l0)] &&
           w.t1 - w.t0 <= kWindowAngleSpan && w.f1 - w.f0 <= kWindowAngleSpan &&
           !probe.windowFirst.empty();
}

// The probe edges within tolerance of candidate edge `ce` through its window's corner:
// one run of the few edges it may cover, instead of a run for every length and end
// angle (mostly empty, each a mispredicted exit). Returns how many are in `out`.
std::size_t hitsThroughCorner(const Prepared& probe, const Edge& ce, const EdgeWindow& w,
                              std::vector<std::uint32_t>& out) {
    std::size_t n = 0;
    const auto c = static_cast<std::size_t>(windowCorner(w.l0, w.t0, w.f0));
    const std::uint32_t first = probe.windowFirst[c], last = probe.windowFirst[c + 1];
    if (out.size() < last - first)
        out.resize(last - first);
    std::uint32_t* const hit = out.data();
    const int dl = w.l1 - w.l0, dt = w.t1 - w.t0, df = w.f1 - w.f0;
#if defined(__SSE2__)
    // Four entries at a time, with the same operations as within() takes one at a
    // time, so the same edges are kept.
    const __m128 length = _mm_set1_ps(ce.length), fromAngle = _mm_set1_ps(ce.fromAngle),
                 toAngle = _mm_set1_ps(ce.toAngle);
    const __m128 tol = _mm_set1_ps(w.tol), angleTol = _mm_set1_ps(kEdgeAngleTolerance);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 twoPi = _mm_set1_ps(kTwoPiF), pi = _mm_set1_ps(kPiF);
    const __m128i dlMax = _mm_set1_epi32(dl), dtMax = _mm_set1_epi32(dt),
                  dfMax = _mm_set1_epi32(df);
    const __m128i fourBits = _mm_set1_epi32(15), twoBits = _mm_set1_epi32(3);
    // As absAngle(): the magnitude, a turn off where it exceeds one, and the way
    // round that is shorter.
    auto absAngles = [&](__m128 a) {
        a = _mm_and_ps(a, magnitude);
        a = _mm_sub_ps(a, _mm_and_ps(_mm_cmpgt_ps(a, twoPi), twoPi));
        const __m128 over = _mm_cmpgt_ps(a, pi);
        return _mm_or_ps(_mm_and_ps(over, _mm_sub_ps(twoPi, a)), _mm_andnot_ps(over, a));
    };
    for (std::uint32_t k = first; k < last; k += kWindowLanes) {
        const __m128i e =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(probe.windowEdges.data() + k));
        const __m128 dLength =
            _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(probe.windowLength.data() + k), length), magnitude);
        const __m128 a1 =
            absAngles(_mm_sub_ps(_mm_loadu_ps(probe.windowFromAngle.data() + k), fromAngle));
        const __m128 a2 =
            absAngles(_mm_sub_ps(_mm_loadu_ps(probe.windowToAngle.data() + k), toAngle));
        __m128i rejected = _mm_castps_si128(
            _mm_or_ps(_mm_cmpgt_ps(dLength, tol),
                      _mm_or_ps(_mm_cmpgt_ps(a1, angleTol), _mm_cmpgt_ps(a2, angleTol))));
        rejected = _mm_or_si128(
            rejected, _mm_cmpgt_epi32(_mm_and_si128(_mm_srli_epi32(e, 4), fourBits), dlMax));
        rejected = _mm_or_si128(
            rejected, _mm_cmpgt_epi32(_mm_and_si128(_mm_srli_epi32(e, 2), twoBits), dtMax));
        rejected = _mm_or_si128(rejected, _mm_cmpgt_epi32(_mm_and_si128(e, twoBits), dfMax));
        const int kept = ~_mm_movemask_ps(_mm_castsi128_ps(rejected));
        alignas(16) std::uint32_t edge[kWindowLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(edge), _mm_srli_epi32(e, 8));
        const std::uint32_t lanes = std::min<std::uint32_t>(kWindowLanes, last - k);
        for (std::uint32_t j = 0; j < lanes; ++j) {
            hit[n] = edge[j];
            n += static_cast<std::size_t>(kept >> j & 1);
        }
    }
#else
    const Edge* const edges = probe.edges.data();
    for (std::uint32_t k = first; k < last; ++k) {
        const std::uint32_t e = probe.windowEdges[k];
        const std::uint32_t edge = WindowEdge::edge(e);
        hit[n] = edge;
        n += within(edges[edge], ce, w.tol) & (WindowEdge::dl(e) <= dl) &
             (WindowEdge::dt(e) <= dt) & (WindowEdge::df(e) <= df);
    }
#endif
    return n;
}

// The same edges bin by bin. The start-angle bins of one length and end angle lie side
// by side in the table, so their window is one run of edges, or two where it wraps
// round.
std::size_t hitsBinByBin(const Prepared& probe, const Edge& ce, const EdgeWindow& w,
                         std::vector<std::uint32_t>& out) {
    const Edge* const edges = probe.edges.data();
    std::size_t n = 0;
    int runs[2][2] = {{w.f0, w.f1}, {0, -1}};
    if (w.f0 < 0)
        runs[0][0] = w.f0 + kEdgeAngleBins, runs[0][1] = kEdgeAngleBins - 1, runs[1][1] = w.f1;
    else if (w.f1 >= kEdgeAngleBins)
        runs[0][1] = kEdgeAngleBins - 1, runs[1][1] = w.f1 - kEdgeAngleBins;
    const std::uint32_t* const bins = probe.bins.data();
    for (int l = w.l0; l <= w.l1; ++l)
        for (int tw = w.t0; tw <= w.t1; ++tw) {
            const int t = (tw + kEdgeAngleBins) % kEdgeAngleBins;
            for (const auto& run : runs) {
                if (run[1] < run[0])
                    continue;
                const std::uint32_t first = bins[edgeBin(l, t, run[0])];
                const std::uint32_t last = bins[edgeBin(l, t, run[1]) + 1];
                if (out.size() < n + (last - first))
                    out.resize(n + (last - first));
                std::uint32_t* const hit = out.data();
                for (std::uint32_t k = first; k < last; ++k) {
                    hit[n] = k;
                    n += within(edges[k], ce, w.tol);
                }
            }
        }
    return n;
}

} // namespace

std::size_t edgeHits(const Prepared& probe, const Edge& ce, std::vector<std::uint32_t>& out,
                     bool byBins) {
    const EdgeWindow w = edgeWindow(ce);
    // Which probe edges are within tolerance is a toss of a coin: they are picked out
    // without a branch, every edge written and only those kept counted.
    if (!byBins && hasCorner(probe, w))
        return hitsThroughCorner(probe, ce, w, out);
    return hitsBinByBin(probe, ce, w, out);
}

namespace {

// The proposal of probe edge `pe` for candidate edge `ce` (within tolerance `tol` of
// it), turned by `r`.
Proposal proposalOf(const Prepared& probe, const Prepared& cand, const Edge& pe, const Edge& ce,
                    float tol, float r) {
    const float dl = std::fabs(pe.length - ce.length);
    const float a1 = absAngleWithinTurn(pe.fromAngle - ce.fromAngle);
    const float a2 = absAngleWithinTurn(pe.toAngle - ce.toAngle);
    Proposal q;
    q.similarity = 1.0f - (dl / tol + a1 / kEdgeAngleTolerance + a2 / kEdgeAngleTolerance) / 3.0f;
    q.rotation = pick(r < 0, r + kTwoPiF, r);
    const Point &c0 = cand.points[ce.from], &c1 = cand.points[ce.to];
    const Point &p0 = probe.points[pe.from], &p1 = probe.points[pe.to];
    q.cx = 0.5f * (c0.x + c1.x);
    q.cy = 0.5f * (c0.y + c1.y);
    q.px = 0.5f * (p0.x + p1.x);
    q.py = 0.5f * (p0.y + p1.y);
    q.pFrom = pe.from;
    q.pTo = pe.to;
    q.cFrom = ce.from;
    q.cTo = ce.to;
    return q;
}

// 1. Proposals: every candidate edge looked up in the probe's binned edge table; each
// probe edge of about the same length whose minutia angles agree, turned by no more than
// kMaxTurn, proposes the rotation between the two edges and their midpoints. About half
// the edges found are turned further, a toss of a coin: every one is written and only
// those within the turn counted.
void proposeAlignments(const Prepared& probe, const Prepared& cand, Scratch& s) {
    std::vector<Proposal>& proposals = s.proposals;
    std::size_t n = 0;
    const Edge* probeEdges = probe.edges.data();
    for (const Edge& ce : cand.edges) {
        const float tol = edgeLengthTolerance(ce.length);
        const std::size_t matched = edgeHits(probe, ce, s.hits);
        if (proposals.size() < n + matched)
            proposals.resize(2 * (n + matched));
        const std::uint32_t* hit = s.hits.data();
        for (std::size_t h = 0; h < matched; ++h) {
            const Edge& pe = probeEdges[hit[h]];
            const float r = pe.direction - ce.direction;
            proposals[n] = proposalOf(probe, cand, pe, ce, tol, r);
            n += absAngleWithinTurn(r) <= kMaxTurn;
        }
    }
    proposals.resize(n);
}

// The proposals' indices in s.order, the best first: only the best few can become
// seeds, so only those are put in order. Returns how many.
std::size_t rankProposals(Scratch& s) {
    const std::vector<Proposal>& proposals = s.proposals;
    std::vector<std::uint32_t>& order = s.order;
    order.resize(proposals.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::size_t ranked = std::min(order.size(), kSeedPool);
    // The comparison is a strict order (ties go by index), so selecting the best few
    // and sorting only those gives the same ranking as sorting them all.
    auto better = [&](std::uint32_t a, std::uint32_t b) {
        if (proposals[a].similarity != proposals[b].similarity)
            return proposals[a].similarity > proposals[b].similarity;
        return a < b;
    };
    const auto rankedEnd = order.begin() + static_cast<std::ptrdiff_t>(ranked);
    if (ranked < order.size())
        std::nth_element(order.begin(), rankedEnd, order.end(), better);
    std::sort(order.begin(), rankedEnd, better);
    return ranked;
}

// Whether alignment `t` carries proposal `q`'s candidate midpoint onto its probe
// midpoint, turned about as much.
bool agrees(const Transform& t, const Proposal& q) {
    if (absAngle(q.rotation - t.rotation) > kTurnWindow)
        return false;
    float mx, my;
    t.apply(q.cx, q.cy, mx, my);
    return std::fabs(mx - q.px) <= kAgreeReach && std::fabs(my - q.py) <= kAgreeReach;
}

// 2. Consensus, first the seeds: the best `ranked` proposals, in order, that do not
// agree with a better seed, at most kSeeds of them.
void pickSeeds(std::size_t ranked, Scratch& s) {
    std::vector<Seed>& seeds = s.seeds;
    seeds.clear();
    for (std::size_t k = 0; k < ranked && seeds.size() < kSeeds; ++k) {
        const Proposal& sp = s.proposals[s.order[k]];
        bool known = false;
        for (const Seed& seed : seeds)
            known = known || agrees(seed.t, sp);
        if (!known)
            seeds.push_back({0, fromRotation(sp.rotation, sp.cx, sp.cy, sp.px, sp.py), 0, 0});
    }
}

// Proposals grouped by rotation into narrow buckets, so each seed looks only at those
// turned about as much.
constexpr int kTurnBuckets = 64;
constexpr float kBucketsPerRadian = kTurnBuckets / kTwoPiF;

int turnBucket(float rotation) {
    return std::min(kTurnBuckets - 1, static_cast<int>(rotation * kBucketsPerRadian));
}

// A counting sort of the proposals into s.byTurn by bucket, by index within one;
// bucket b holds s.byTurn[s.turnStart[b], s.turnStart[b + 1]).
void groupByTurn(Scratch& s) {
    const std::vector<Proposal>& proposals = s.proposals;
    std::vector<std::uint32_t>& turnStart = s.turnStart;
    std::vector<std::uint32_t>& byTurn = s.byTurn;
    turnStart.assign(kTurnBuckets + 1, 0);
    for (const Proposal& q : proposals)
        ++turnStart[static_cast<std::size_t>(turnBucket(q.rotation)) + 1];
    for (int b = 0; b < kTurnBuckets; ++b)
        turnStart[b + 1] += turnStart[b];
    byTurn.resize(proposals.size());
    std::vector<std::uint32_t>& fill = s.turnFill;
    fill.assign(turnStart.begin(), turnStart.end() - 1);
    for (std::uint32_t k = 0; k < proposals.size(); ++k)
        byTurn[fill[static_cast<std::size_t>(turnBucket(proposals[k].rotation))]++] = k;
    const std::size_t padded = byTurn.size() + kLanes;
    for (std::vector<float>* v : {&s.turnRotation, &s.turnCx, &s.turnCy, &s.turnPx, &s.turnPy})
        v->assign(padded, kFarAway);
    for (std::size_t k = 0; k < byTurn.size(); ++k) {
        const Proposal& q = proposals[byTurn[k]];
        s.turnRotation[k] = q.rotation;
        s.turnCx[k] = q.cx;
        s.turnCy[k] = q.cy;
        s.turnPx[k] = q.px;
        s.turnPy[k] = q.py;
    }
}

// Which of the grouped proposals k..k+3 (in s.byTurn's order) agree with alignment `t`,
// as bits: agrees() four at a time, with the same operations.
unsigned agreeingLanes(const Transform& t, const Scratch& s, std::size_t k) {
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 twoPi = _mm_set1_ps(kTwoPiF), pi = _mm_set1_ps(kPiF);
    __m128 turn = _mm_and_ps(
        _mm_sub_ps(_mm_loadu_ps(s.turnRotation.data() + k), _mm_set1_ps(t.rotation)), magnitude);
    turn = _mm_sub_ps(turn, _mm_and_ps(_mm_cmpgt_ps(turn, twoPi), twoPi));
    const __m128 over = _mm_cmpgt_ps(turn, pi);
    turn = _mm_or_ps(_mm_and_ps(over, _mm_sub_ps(twoPi, turn)), _mm_andnot_ps(over, turn));
    const __m128 c = _mm_set1_ps(t.c), sn = _mm_set1_ps(t.s);
    const __m128 cx = _mm_loadu_ps(s.turnCx.data() + k), cy = _mm_loadu_ps(s.turnCy.data() + k);
    const __m128 mx =
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c, cx), _mm_mul_ps(sn, cy)), _mm_set1_ps(t.tx));
    const __m128 my =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(sn, cx), _mm_mul_ps(c, cy)), _mm_set1_ps(t.ty));
    const __m128 reach = _mm_set1_ps(kAgreeReach);
    const __m128 dx = _mm_and_ps(_mm_sub_ps(mx, _mm_loadu_ps(s.turnPx.data() + k)), magnitude);
    const __m128 dy = _mm_and_ps(_mm_sub_ps(my, _mm_loadu_ps(s.turnPy.data() + k)), magnitude);
    const __m128 agree = _mm_and_ps(_mm_cmple_ps(turn, _mm_set1_ps(kTurnWindow)),
                                    _mm_and_ps(_mm_cmple_ps(dx, reach), _mm_cmple_ps(dy, reach)));
    return static_cast<unsigned>(_mm_movemask_ps(agree));
#else
    unsigned lanes = 0;
    for (std::size_t j = 0; j < kLanes && k + j < s.byTurn.size(); ++j)
        lanes |= static_cast<unsigned>(agrees(t, s.proposals[s.byTurn[k + j]])) << j;
    return lanes;
#endif
}

// The sums for the fit of candidate midpoints onto probe midpoints.
struct FitSums {
    double n = 0, cx = 0, cy = 0, px = 0, py = 0, dot = 0, cross = 0;
    void add(const Proposal& q) {
        n += 1;
        cx += q.cx;
        cy += q.cy;
        px += q.px;
        py += q.py;
        dot += q.cx * q.px + q.cy * q.py;
        cross += q.cx * q.py - q.cy * q.px;
    }
};

// The proposals of buckets first..last (not wrapped) that agree with the seed, in the
// order of s.byTurn, added to its support and to `sums`.
void gatherSupport(Seed& seed, const Scratch& s, int first, int last, FitSums& sums) {
    const std::uint32_t from = s.turnStart[static_cast<std::size_t>(first)];
    const std::uint32_t to = s.turnStart[static_cast<std::size_t>(last) + 1];
    for (std::uint32_t k = from; k < to; k += kLanes) {
        unsigned lanes = agreeingLanes(seed.t, s, k);
        if (to - k < kLanes)
            lanes &= (1u << (to - k)) - 1;
        for (; lanes != 0; lanes &= lanes - 1) {
            const Proposal& q =
                s.proposals[s.byTurn[k + static_cast<std::uint32_t>(std::countr_zero(lanes))]];
            seed.support += q.similarity;
            sums.add(q);
        }
    }
}

// Then each seed gathers the proposals its alignment maps onto their probe edges, which
// give its support, a least-squares alignment and the area it was found in (its root).
void fitToSupport(Seed& seed, const Scratch& s) {
    // The buckets the rotation window touches, going round where it wraps; the window
    // is far narrower than a turn, so none is visited twice.
    const int b0 =
        static_cast<int>(std::floor((seed.t.rotation - kTurnWindow) * kBucketsPerRadian));
    const int b1 =
        static_cast<int>(std::floor((seed.t.rotation + kTurnWindow) * kBucketsPerRadian));
    FitSums sums;
    if (b0 < 0) {
        gatherSupport(seed, s, b0 + kTurnBuckets, kTurnBuckets - 1, sums);
        gatherSupport(seed, s, 0, b1, sums);
    } else if (b1 >= kTurnBuckets) {
        gatherSupport(seed, s, b0, kTurnBuckets - 1, sums);
        gatherSupport(seed, s, 0, b1 - kTurnBuckets, sums);
    } else {
        gatherSupport(seed, s, b0, b1, sums);
    }
    const double n = sums.n, scx = sums.cx, scy = sums.cy, spx = sums.px, spy = sums.py,
                 sdot = sums.dot, scross = sums.cross;
    if (n == 0)
        return;
    seed.rootX = static_cast<float>(spx / n);
    seed.rootY = static_cast<float>(spy / n);
    if (n >= 3) {
        double cx = scx / n, cy = scy / n, px = spx / n, py = spy / n;
        double dot = sdot - n * (cx * px + cy * py), cross = scross - n * (cx * py - cy * px);
        seed.t = fromRotation(static_cast<float>(wrapAngle(std::atan2(cross, dot))),
                              static_cast<float>(cx), static_cast<float>(cy),
                              static_cast<float>(px), static_cast<float>(py));
    }
}

// The seeds, fitted to their support and ordered by it, the best first.
void alignSeeds(Scratch& s) {
    groupByTurn(s);
    for (Seed& seed : s.seeds)
        fitToSupport(seed, s);
    std::stable_sort(s.seeds.begin(), s.seeds.end(),
                     [](const Seed& a, const Seed& b) { return a.support > b.support; });
}

// 3. The best pairing under the kAlignments best supported seeds; `aligned` receives
// the seed it came from, and `found` its pairs.
double bestPairing(const Prepared& probe, const Prepared& cand, Scratch& s, Correspondence* found,
                   std::size_t& aligned) {
    double best = 0;
    aligned = 0;
    Correspondence trial;
    const std::vector<Seed>& seeds = s.seeds;
    for (std::size_t k = 0; k < seeds.size() && k < static_cast<std::size_t>(kAlignments); ++k) {
        const double v = pairUnder(probe, cand, seeds[k].t, seeds[k].rootX, seeds[k].rootY, s,
                                   found ? &trial : nullptr);
        if (v > best) {
            best = v;
            aligned = k;
            if (found)
                *found = trial;
        }
    }
    return best;
}

// Whether a pairing score asks for the descriptors' second opinion. A template's
// consolidated view holds several touches' minutiae: a stranger's few neighbourhoods
// would find alike ones among far more than one touch offers.
bool wantsDescriptors(double pairing, const Prepared& probe, const Prepared& cand) {
    return pairing >= kDescriptorFrom && pairing < matchThreshold() && !probe.cylinders.empty() &&
           !cand.consolidated;
}

// The share of the descriptor pairs `counted` whose candidate minutia alignment `t`
// brings within kDescriptorReach of its probe partner.
double alignedShare(const Prepared& probe, const Prepared& cand, const Transform& t,
                    const std::vector<std::array<std::uint32_t, 2>>& counted) {
    std::size_t carried = 0;
    for (const auto& [i, j] : counted) {
        float x, y;
        t.apply(cand.points[j].x, cand.points[j].y, x, y);
        carried += std::hypot(x - probe.points[i].x, y - probe.points[i].y) <= kDescriptorReach;
    }
    return counted.empty() ? 0.0
                           : static_cast<double>(carried) / static_cast<double>(counted.size());
}

// A pairing score lifted by what the local descriptors show beyond kDescriptorFloor, as
// far as the alignment `t` it was found under carries their pairs.
double withDescriptors(double pairing, const Prepared& probe, const Prepared& cand,
                       const Transform& t, Scratch& s, Correspondence* found) {
    cylindersOf(cand, s.candCylinders);
    std::vector<std::array<std::uint32_t, 2>>& counted = s.descriptorPairs;
    const double local = localSimilarity(probe, probe.cylinders, cand, s.candCylinders, &counted);
    const double share = alignedShare(probe, cand, t, counted);
    if (found) {
        found->descriptors = local;
        found->descriptorsAligned = share;
    }
    return std::min(100.0,
                    pairing + kDescriptorWeight * std::max(0.0, local - kDescriptorFloor) * share);
}

} // namespace

double compareViews(const Prepared& probe, const Prepared& cand, Correspondence* found) {
    clearUpperVectorState();
    if (found)
        *found = {};
    // A handful of minutiae matching closely would pass the threshold; so few make no
    // usable print.
    if (probe.points.size() < kUsableMinutiae || cand.points.size() < kUsableMinutiae ||
        probe.bins.empty())
        return 0.0;
    Scratch& s = scratch();
    proposeAlignments(probe, cand, s);
    if (s.proposals.empty())
        return 0.0;
    pickSeeds(rankProposals(s), s);
    alignSeeds(s);
    std::size_t aligned = 0;
    const double pairing = bestPairing(probe, cand, s, found, aligned);
    if (!wantsDescriptors(pairing, probe, cand))
        return pairing;
    return withDescriptors(pairing, probe, cand, s.seeds[aligned].t, s, found);
}

} // namespace fpcore::detail
