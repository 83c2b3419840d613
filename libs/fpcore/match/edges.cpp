// Local edges: every minutia is joined to its nearest neighbours. An edge's length
// and the two minutia angles relative to it stay the same under rotation and
// translation, and a handful of near neighbours usually survives partial overlap
// and distortion together, so matching edges are strong hints of corresponding
// minutiae.
#include "match/structures.h"

#include "common/grid.h"

#include <algorithm>
#include <cmath>

namespace fpcore::detail {

namespace {

constexpr std::size_t kNeighbours = 9;
constexpr float kMaxEdge = 130.0f; // pixels at 500 ppi, about 6.6 mm
constexpr float kMinEdge = 4.0f;

} // namespace

Prepared prepare(const View& view, int ppi, bool bothWays) {
    Prepared p;
    const double unit = ppi > 0 ? 500.0 / ppi : 1.0;
    p.points.reserve(view.minutiae.size());
    for (const Minutia& m : view.minutiae) {
        Point q;
        q.x = static_cast<float>(m.x * unit);
        q.y = static_cast<float>(-m.y * unit);
        q.angle = static_cast<float>(wrapAngle(m.angle));
        q.type = static_cast<std::uint8_t>(m.type);
        p.points.push_back(q);
    }
    const std::size_t n = std::min<std::size_t>(p.points.size(), 0xffff);
    std::vector<std::pair<float, std::uint16_t>> near;
    for (std::size_t i = 0; i < n; ++i) {
        near.clear();
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            float dx = p.points[j].x - p.points[i].x, dy = p.points[j].y - p.points[i].y;
            float d2 = dx * dx + dy * dy;
            if (d2 <= kMaxEdge * kMaxEdge && d2 >= kMinEdge * kMinEdge)
                near.emplace_back(d2, static_cast<std::uint16_t>(j));
        }
        std::size_t k = std::min(kNeighbours, near.size());
        std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(k), near.end());
        for (std::size_t e = 0; e < k; ++e) {
            auto add = [&](std::size_t a, std::size_t b) {
                const Point& pa = p.points[a];
                const Point& pb = p.points[b];
                Edge edge;
                edge.from = static_cast<std::uint16_t>(a);
                edge.to = static_cast<std::uint16_t>(b);
                edge.length = std::hypot(pb.x - pa.x, pb.y - pa.y);
                double dir = std::atan2(pb.y - pa.y, pb.x - pa.x);
                edge.direction = static_cast<float>(wrapAngle(dir));
                edge.fromAngle = static_cast<float>(wrapAngle(pa.angle - dir));
                edge.toAngle = static_cast<float>(wrapAngle(pb.angle - dir));
                p.edges.push_back(edge);
            };
            std::size_t j = near[e].second;
            add(i, j);
            if (bothWays)
                add(j, i);
        }
    }
    // Edges i->j and j->i both found as neighbours appear twice; keep one.
    std::sort(p.edges.begin(), p.edges.end(), [](const Edge& a, const Edge& b) {
        if (a.length != b.length)
            return a.length < b.length;
        if (a.from != b.from)
            return a.from < b.from;
        return a.to < b.to;
    });
    p.edges.erase(std::unique(p.edges.begin(), p.edges.end(),
                              [](const Edge& a, const Edge& b) {
                                  return a.from == b.from && a.to == b.to;
                              }),
                  p.edges.end());
    const std::size_t buckets = static_cast<std::size_t>(kMaxEdge) + 2;
    p.byLength.assign(buckets + 1, 0);
    std::size_t e = 0;
    for (std::size_t b = 0; b <= buckets; ++b) {
        while (e < p.edges.size() && p.edges[e].length < static_cast<float>(b))
            ++e;
        p.byLength[b] = static_cast<std::uint32_t>(e);
    }
    return p;
}

} // namespace fpcore::detail
