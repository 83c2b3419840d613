// One consolidated minutiae set from the agreeing views of a template. Every view is
// placed on the reference view (the one that agrees best with the others) by the
// minutiae the matcher paired and confirmed, fitted as one rotation and translation;
// minutiae that land on each other are merged, the rest added. The result covers more
// of the finger than any one touch, and a minutia seen in several touches is surer.
#include "match/structures.h"

#include "common/grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace fpcore::detail {

namespace {

// A view is placed only when this many confirmed pairs fix its position.
constexpr std::size_t kMinPlacementPairs = 5;
// Minutiae of two views closer than this (working pixels) and this angle are one.
constexpr float kMergeDistance = 9.0f;
constexpr float kMergeAngle = 0.5f;
// A minutia seen in fewer views than this is left out of the mosaic.
constexpr int kMinSeen = 1;
// The matcher reads at most this many minutiae of a view (see prepare()).
constexpr std::size_t kMosaicMinutiae = 128;

struct Merged {
    double x = 0, y = 0;   // working pixels, y up
    double ux = 0, uy = 0; // sum of direction vectors
    int count = 0;
    int bifurcations = 0;
};

struct Rigid {
    double c = 1, s = 0, tx = 0, ty = 0, rotation = 0;
};

// Least-squares rotation and translation taking candidate points onto probe points.
Rigid fit(const Prepared& probe, const Prepared& cand, const Correspondence& found) {
    double n = 0, cx = 0, cy = 0, px = 0, py = 0;
    for (const auto& [i, j] : found.pairs) {
        cx += cand.points[j].x;
        cy += cand.points[j].y;
        px += probe.points[i].x;
        py += probe.points[i].y;
        n += 1;
    }
    cx /= n, cy /= n, px /= n, py /= n;
    double dot = 0, cross = 0;
    for (const auto& [i, j] : found.pairs) {
        const double ax = cand.points[j].x - cx, ay = cand.points[j].y - cy;
        const double bx = probe.points[i].x - px, by = probe.points[i].y - py;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
    }
    Rigid r;
    r.rotation = std::atan2(cross, dot);
    r.c = std::cos(r.rotation);
    r.s = std::sin(r.rotation);
    r.tx = px - (r.c * cx - r.s * cy);
    r.ty = py - (r.s * cx + r.c * cy);
    return r;
}

void add(std::vector<Merged>& mosaic, const Point& q, const Rigid& r) {
    const double x = r.c * q.x - r.s * q.y + r.tx, y = r.s * q.x + r.c * q.y + r.ty;
    const double a = q.angle + r.rotation;
    Merged* best = nullptr;
    double bestDistance = kMergeDistance;
    for (Merged& m : mosaic) {
        const double d = std::hypot(m.x - x, m.y - y);
        if (d >= bestDistance)
            continue;
        const double ma = std::atan2(m.uy, m.ux);
        double da = std::fabs(wrapAngle(ma - a));
        da = std::min(da, kTwoPi - da);
        if (da < kMergeAngle) {
            best = &m;
            bestDistance = d;
        }
    }
    const int bifurcation = q.type == static_cast<std::uint8_t>(MinutiaType::Bifurcation);
    if (!best) {
        mosaic.push_back({x, y, std::cos(a), std::sin(a), 1, bifurcation});
        return;
    }
    best->x = (best->x * best->count + x) / (best->count + 1);
    best->y = (best->y * best->count + y) / (best->count + 1);
    best->ux += std::cos(a);
    best->uy += std::sin(a);
    best->bifurcations += bifurcation;
    ++best->count;
}

// The view that agrees best with the others: the mosaic is built on it.
std::size_t referenceView(const std::vector<Prepared>& indexed,
                          const std::vector<Prepared>& plain) {
    const std::size_t n = indexed.size();
    std::vector<double> agreement(n, 0);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            if (a != b)
                agreement[a] += compareViews(indexed[a], plain[b]);
    return static_cast<std::size_t>(std::max_element(agreement.begin(), agreement.end()) -
                                    agreement.begin());
}

// Every view merged into the reference view's minutiae, each placed by the pairs the
// matcher confirms between it and the reference; a view with too few is left out.
// Returns how many views went in, the reference among them.
int mergeViews(const std::vector<Prepared>& indexed, const std::vector<Prepared>& plain,
               std::size_t ref, std::vector<Merged>& mosaic) {
    for (const Point& q : plain[ref].points)
        add(mosaic, q, Rigid{});
    int placed = 1;
    Correspondence found;
    for (std::size_t v = 0; v < plain.size(); ++v) {
        if (v == ref)
            continue;
        compareViews(indexed[ref], plain[v], &found);
        if (found.pairs.size() < kMinPlacementPairs)
            continue;
        const Rigid r = fit(indexed[ref], plain[v], found);
        for (const Point& q : plain[v].points)
            add(mosaic, q, r);
        ++placed;
    }
    return placed;
}

// The merged minutiae the mosaic keeps, in their order: those seen most often, as many
// as the matcher reads.
std::vector<std::size_t> keptMinutiae(const std::vector<Merged>& mosaic) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < mosaic.size(); ++k)
        if (mosaic[k].count >= kMinSeen)
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return mosaic[a].count > mosaic[b].count;
    });
    if (order.size() > kMosaicMinutiae)
        order.resize(kMosaicMinutiae);
    std::sort(order.begin(), order.end());
    return order;
}

// The kept minutiae back in record pixels (y down), moved so that no coordinate is
// negative, as a view like `reference` with the image size they need.
Mosaic recordOf(const std::vector<Merged>& mosaic, const std::vector<std::size_t>& kept,
                const View& reference, int ppi) {
    const double unit = ppi > 0 ? 500.0 / ppi : 1.0;
    double minX = 0, minY = 0;
    for (std::size_t k : kept) {
        minX = std::min(minX, mosaic[k].x / unit);
        minY = std::min(minY, -mosaic[k].y / unit);
    }
    Mosaic out;
    out.view = reference;
    out.view.minutiae.clear();
    for (std::size_t k : kept) {
        const Merged& m = mosaic[k];
        Minutia t;
        t.x = static_cast<int>(std::lround(m.x / unit - minX));
        t.y = static_cast<int>(std::lround(-m.y / unit - minY));
        t.angle = wrapAngle(std::atan2(m.uy, m.ux));
        t.type = 2 * m.bifurcations > m.count ? MinutiaType::Bifurcation : MinutiaType::Ending;
        t.quality = std::min(100, 25 * m.count);
        out.width = std::max(out.width, t.x + 1);
        out.height = std::max(out.height, t.y + 1);
        out.view.minutiae.push_back(t);
    }
    return out;
}

} // namespace

std::optional<Mosaic> mosaicOf(const std::vector<View>& views, int ppi) {
    if (views.size() < 2)
        return std::nullopt;
    std::vector<Prepared> indexed, plain;
    for (const View& v : views) {
        indexed.push_back(prepare(v, ppi, true));
        plain.push_back(prepare(v, ppi, false));
    }
    const std::size_t ref = referenceView(indexed, plain);
    std::vector<Merged> mosaic;
    const int placed = mergeViews(indexed, plain, ref, mosaic);
    if (placed < 2)
        return std::nullopt;
    Mosaic out = recordOf(mosaic, keptMinutiae(mosaic), views[ref], ppi);
    out.placed = placed;
    return out;
}

} // namespace fpcore::detail
