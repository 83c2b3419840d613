// Comparison of two views in three steps:
//  1. edges of the candidate are looked up among the probe's edges of about the same
//     length; edges whose minutia angles agree propose a rotation and translation;
//  2. the proposals are grouped by consensus: a proposal is supported by others that
//     map their minutiae to the same place under its alignment;
//  3. under the best supported alignments, refined by a least-squares fit, minutiae
//     are paired one to one within a tolerance that widens away from the area where
//     the alignment was found (skin stretches), and the pairs are scored against
//     the number of minutiae both prints show in their common area.
#include "match/structures.h"

#include "common/grid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace fpcore::detail {

namespace {

constexpr float kAngleTolerance = 0.38f; // about 22 degrees
constexpr std::size_t kSeeds = 24;
constexpr int kAlignments = 3;

struct Proposal {
    std::uint16_t pFrom, pTo, cFrom, cTo;
    float rotation;
    float similarity;
};

struct Transform {
    float c = 1, s = 0, tx = 0, ty = 0, rotation = 0;
    void apply(float x, float y, float& ox, float& oy) const {
        ox = c * x - s * y + tx;
        oy = s * x + c * y + ty;
    }
};

float absAngle(float a) {
    // |a| for a difference of angles in [0, 2pi) form.
    a = std::fabs(a);
    a = std::fmod(a, static_cast<float>(kTwoPi));
    return a > kPi ? static_cast<float>(kTwoPi) - a : a;
}

// Rigid least-squares fit mapping candidate points onto probe points.
Transform fit(const std::vector<std::array<float, 4>>& pairs) {
    Transform t;
    if (pairs.empty())
        return t;
    double cx = 0, cy = 0, px = 0, py = 0;
    for (auto& q : pairs) {
        cx += q[0];
        cy += q[1];
        px += q[2];
        py += q[3];
    }
    double n = static_cast<double>(pairs.size());
    cx /= n;
    cy /= n;
    px /= n;
    py /= n;
    double sxx = 0, sxy = 0;
    for (auto& q : pairs) {
        double ax = q[0] - cx, ay = q[1] - cy, bx = q[2] - px, by = q[3] - py;
        sxx += ax * bx + ay * by;
        sxy += ax * by - ay * bx;
    }
    double r = std::atan2(sxy, sxx);
    t.rotation = static_cast<float>(wrapAngle(r));
    t.c = static_cast<float>(std::cos(r));
    t.s = static_cast<float>(std::sin(r));
    t.tx = static_cast<float>(px - (t.c * cx - t.s * cy));
    t.ty = static_cast<float>(py - (t.s * cx + t.c * cy));
    return t;
}

Transform fromRotation(float rotation, float cx, float cy, float px, float py) {
    Transform t;
    t.rotation = rotation;
    t.c = std::cos(rotation);
    t.s = std::sin(rotation);
    t.tx = px - (t.c * cx - t.s * cy);
    t.ty = py - (t.s * cx + t.c * cy);
    return t;
}

// Convex hull (counter-clockwise) of a point set.
std::vector<std::array<float, 2>> hull(std::vector<std::array<float, 2>> pts) {
    std::sort(pts.begin(), pts.end());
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

// Inside the hull or within `margin` of it.
bool insideHull(const std::vector<std::array<float, 2>>& h, float x, float y, float margin) {
    if (h.size() < 3)
        return false;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const auto& a = h[i];
        const auto& b = h[(i + 1) % h.size()];
        float ex = b[0] - a[0], ey = b[1] - a[1];
        float len = std::hypot(ex, ey);
        if (len <= 0)
            continue;
        // Signed distance to the left of the edge (inside for a counter-clockwise hull).
        float d = (ex * (y - a[1]) - ey * (x - a[0])) / len;
        if (d < -margin)
            return false;
    }
    return true;
}

struct Pairing {
    int pairs = 0;
    double score = 0;
    int a = 0, b = 0, raw = 0;
};

struct Candidate {
    float cost;
    std::uint16_t i, j;
};

// Greedy one-to-one pairing of probe minutiae with moved candidate minutiae (x, y,
// angle), closest first, within `reach(i)` pixels and an angle tolerance.
template <class Reach>
std::vector<Candidate> greedyPairs(const Prepared& probe, const std::vector<std::array<float, 3>>& moved,
                                   Reach reach) {
    const std::size_t np = probe.points.size(), nc = moved.size();
    std::vector<Candidate> options;
    for (std::size_t i = 0; i < np; ++i) {
        const Point& p = probe.points[i];
        float r = reach(p);
        for (std::size_t j = 0; j < nc; ++j) {
            float dx = moved[j][0] - p.x, dy = moved[j][1] - p.y;
            if (std::fabs(dx) > r || std::fabs(dy) > r)
                continue;
            float d = std::hypot(dx, dy);
            float da = absAngle(moved[j][2] - p.angle);
            if (d > r || da > 0.5f)
                continue;
            options.push_back({d / r + da / 0.5f, static_cast<std::uint16_t>(i),
                               static_cast<std::uint16_t>(j)});
        }
    }
    std::sort(options.begin(), options.end(), [](const Candidate& a, const Candidate& b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        if (a.i != b.i)
            return a.i < b.i;
        return a.j < b.j;
    });
    std::vector<bool> usedP(np, false), usedC(nc, false);
    std::vector<Candidate> pairs;
    for (const Candidate& o : options) {
        if (usedP[o.i] || usedC[o.j])
            continue;
        usedP[o.i] = usedC[o.j] = true;
        pairs.push_back(o);
    }
    return pairs;
}

Pairing pairUnder(const Prepared& probe, const Prepared& cand, Transform t, float rootX,
                  float rootY, std::vector<std::array<float, 4>>& matched) {
    const std::size_t np = probe.points.size(), nc = cand.points.size();
    std::vector<std::array<float, 3>> moved(nc);
    for (std::size_t j = 0; j < nc; ++j) {
        const Point& q = cand.points[j];
        t.apply(q.x, q.y, moved[j][0], moved[j][1]);
        moved[j][2] = static_cast<float>(wrapAngle(q.angle + t.rotation));
    }
    // Round 1: the rigid alignment, with a tolerance that grows away from the root.
    auto first = greedyPairs(probe, moved, [&](const Point& p) {
        return std::min(18.0f, 8.0f + 0.05f * std::hypot(p.x - rootX, p.y - rootY));
    });
    // Round 2: skin stretches smoothly, so each candidate minutia is moved by the
    // mean displacement of the nearby pairs of round 1, then paired tightly.
    if (first.size() >= 3) {
        std::vector<std::array<float, 3>> corrected = moved;
        for (std::size_t j = 0; j < nc; ++j) {
            double sx = 0, sy = 0, sw = 0;
            for (const Candidate& c : first) {
                float dx = moved[c.j][0] - moved[j][0], dy = moved[c.j][1] - moved[j][1];
                float d2 = dx * dx + dy * dy;
                if (d2 > 90.0f * 90.0f)
                    continue;
                double w = 1.0 / (std::sqrt(d2) + 15.0);
                sx += w * (probe.points[c.i].x - moved[c.j][0]);
                sy += w * (probe.points[c.i].y - moved[c.j][1]);
                sw += w;
            }
            if (sw > 0) {
                corrected[j][0] += static_cast<float>(sx / sw);
                corrected[j][1] += static_cast<float>(sy / sw);
            }
        }
        moved = std::move(corrected);
    }
    auto pairs = greedyPairs(probe, moved, [&](const Point& p) {
        return std::min(14.0f, 8.0f + 0.03f * std::hypot(p.x - rootX, p.y - rootY));
    });
    matched.clear();
    Pairing result;
    // A pair counts only when other pairs confirm it: the distance and relative
    // minutia angles between two paired probe minutiae must be those between their
    // candidate partners. Chance pairs of unrelated prints rarely confirm each other.
    std::vector<int> support(pairs.size(), 0);
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        const Point& pa = probe.points[pairs[a].i];
        const Point& ca = cand.points[pairs[a].j];
        for (std::size_t b = a + 1; b < pairs.size(); ++b) {
            const Point& pb = probe.points[pairs[b].i];
            const Point& cb = cand.points[pairs[b].j];
            float dp = std::hypot(pb.x - pa.x, pb.y - pa.y);
            float dc = std::hypot(cb.x - ca.x, cb.y - ca.y);
            if (std::fabs(dp - dc) > 4.0f + 0.08f * dp)
                continue;
            if (dp < 1 || dc < 1)
                continue;
            float ep = std::atan2(pb.y - pa.y, pb.x - pa.x);
            float ec = std::atan2(cb.y - ca.y, cb.x - ca.x);
            if (absAngle((pa.angle - ep) - (ca.angle - ec)) > 0.45f ||
                absAngle((pb.angle - ep) - (cb.angle - ec)) > 0.45f)
                continue;
            ++support[a];
            ++support[b];
        }
    }
    double weight = 0;
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        if (support[a] < 2)
            continue;
        const Candidate& o = pairs[a];
        ++result.pairs;
        double w = 1.0 - 0.35 * o.cost / 2.0;
        if (probe.points[o.i].type != cand.points[o.j].type)
            w *= 0.8;
        weight += w;
        const Point& q = cand.points[o.j];
        matched.push_back({q.x, q.y, probe.points[o.i].x, probe.points[o.i].y});
    }

    // Minutiae each print shows inside the other's area.
    std::vector<std::array<float, 2>> cp;
    cp.reserve(nc);
    for (auto& m : moved)
        cp.push_back({m[0], m[1]});
    std::vector<std::array<float, 2>> pp;
    pp.reserve(np);
    for (auto& p : probe.points)
        pp.push_back({p.x, p.y});
    auto candHull = hull(cp);
    auto probeHull = hull(pp);
    int probeInside = 0, candInside = 0;
    for (auto& p : pp)
        probeInside += insideHull(candHull, p[0], p[1], 12.0f);
    for (auto& c : cp)
        candInside += insideHull(probeHull, c[0], c[1], 12.0f);
    const double floor = 14.0;
    double a = std::max<double>(probeInside, floor), b = std::max<double>(candInside, floor);
    result.score = 100.0 * weight * weight / (a * b);
    result.a = probeInside;
    result.b = candInside;
    result.raw = static_cast<int>(pairs.size());
    return result;
}

} // namespace

double compareViews(const Prepared& probe, const Prepared& cand) {
    if (probe.points.size() < 3 || cand.points.size() < 3)
        return 0.0;
    // 1. Edge correspondences.
    std::vector<Proposal> proposals;
    const std::size_t buckets = probe.byLength.size() - 1;
    for (const Edge& ce : cand.edges) {
        float tol = 3.0f + 0.07f * ce.length;
        std::size_t lo = static_cast<std::size_t>(std::max(0.0f, ce.length - tol));
        std::size_t hi = std::min(buckets, static_cast<std::size_t>(ce.length + tol) + 1);
        for (std::uint32_t k = probe.byLength[lo]; k < probe.byLength[hi]; ++k) {
            const Edge& pe = probe.edges[k];
            float dl = std::fabs(pe.length - ce.length);
            if (dl > tol)
                continue;
            float a1 = absAngle(pe.fromAngle - ce.fromAngle);
            if (a1 > kAngleTolerance)
                continue;
            float a2 = absAngle(pe.toAngle - ce.toAngle);
            if (a2 > kAngleTolerance)
                continue;
            float sim = 1.0f - (dl / tol + a1 / kAngleTolerance + a2 / kAngleTolerance) / 3.0f;
            proposals.push_back({pe.from, pe.to, ce.from, ce.to,
                                 static_cast<float>(wrapAngle(pe.direction - ce.direction)), sim});
        }
    }
    if (proposals.empty())
        return 0.0;
    std::vector<std::uint32_t> order(proposals.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (proposals[a].similarity != proposals[b].similarity)
            return proposals[a].similarity > proposals[b].similarity;
        return a < b;
    });

    // 2. Consensus among proposals.
    auto mid = [](const Prepared& v, std::uint16_t a, std::uint16_t b, float& x, float& y) {
        x = 0.5f * (v.points[a].x + v.points[b].x);
        y = 0.5f * (v.points[a].y + v.points[b].y);
    };
    struct Seed {
        double support = 0;
        std::uint32_t index = 0;
        Transform t;
        float rootX = 0, rootY = 0;
        std::vector<std::array<float, 4>> pairs;
    };
    std::vector<Seed> seeds;
    const std::size_t seedCount = std::min(kSeeds, order.size());
    for (std::size_t s = 0; s < seedCount; ++s) {
        const Proposal& sp = proposals[order[s]];
        float cx, cy, px, py;
        mid(cand, sp.cFrom, sp.cTo, cx, cy);
        mid(probe, sp.pFrom, sp.pTo, px, py);
        Seed seed;
        seed.index = order[s];
        seed.t = fromRotation(sp.rotation, cx, cy, px, py);
        double sumX = 0, sumY = 0;
        for (const Proposal& q : proposals) {
            if (absAngle(q.rotation - sp.rotation) > 0.3f)
                continue;
            float qcx, qcy, qpx, qpy, mx, my;
            mid(cand, q.cFrom, q.cTo, qcx, qcy);
            mid(probe, q.pFrom, q.pTo, qpx, qpy);
            seed.t.apply(qcx, qcy, mx, my);
            if (std::fabs(mx - qpx) > 20 || std::fabs(my - qpy) > 20)
                continue;
            seed.support += q.similarity;
            sumX += qpx;
            sumY += qpy;
            seed.pairs.push_back({cand.points[q.cFrom].x, cand.points[q.cFrom].y,
                                  probe.points[q.pFrom].x, probe.points[q.pFrom].y});
            seed.pairs.push_back({cand.points[q.cTo].x, cand.points[q.cTo].y,
                                  probe.points[q.pTo].x, probe.points[q.pTo].y});
        }
        std::size_t count = seed.pairs.size() / 2;
        seed.rootX = static_cast<float>(sumX / std::max<std::size_t>(count, 1));
        seed.rootY = static_cast<float>(sumY / std::max<std::size_t>(count, 1));
        seeds.push_back(std::move(seed));
    }
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const Seed& a, const Seed& b) { return a.support > b.support; });

    // 3. Pairing under the best distinct alignments.
    double best = 0;
    int tried = 0;
    std::vector<Transform> done;
    std::vector<std::array<float, 4>> matched;
    for (const Seed& seed : seeds) {
        if (tried >= kAlignments)
            break;
        bool same = false;
        for (const Transform& d : done)
            if (absAngle(d.rotation - seed.t.rotation) < 0.2f && std::fabs(d.tx - seed.t.tx) < 15 &&
                std::fabs(d.ty - seed.t.ty) < 15)
                same = true;
        if (same)
            continue;
        done.push_back(seed.t);
        ++tried;
        Transform t = seed.pairs.size() >= 6 ? fit(seed.pairs) : seed.t;
        Pairing first = pairUnder(probe, cand, t, seed.rootX, seed.rootY, matched);
        best = std::max(best, first.score);
        if (matched.size() >= 4) {
            Transform refined = fit(matched);
            std::vector<std::array<float, 4>> again;
            Pairing second = pairUnder(probe, cand, refined, seed.rootX, seed.rootY, again);
            best = std::max(best, second.score);
        }
    }
    return best;
}

} // namespace fpcore::detail
