// The probe's edge table, looked up through a window's corner: the same edges in the same
// order as scanning the window's bins one by one (the order decides ties among the
// proposals, so a difference there would change scores).
#include "synthetic.h"

#include "match/structures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace fpcore::test {
namespace {

std::vector<std::uint32_t> hits(const detail::Prepared& probe, const detail::Edge& e, bool byBins) {
    std::vector<std::uint32_t> out;
    out.resize(detail::edgeHits(probe, e, out, byBins));
    return out;
}

TEST(EdgeTable, ACornerGivesTheEdgesOfItsWindowsBinsInTheirOrder) {
    struct Case {
        int minutiae, width, height;
    };
    // Sparse and crowded prints, and one with more minutiae than a view keeps; every
    // candidate edge of a moved copy and of a stranger, so windows wrap round both angles
    // and reach the longest edges.
    std::size_t compared = 0, found = 0;
    for (const Case c : {Case{20, 360, 420}, Case{60, 300, 360}, Case{160, 400, 480}})
        for (unsigned seed = 1; seed <= 6; ++seed) {
            const View view = randomRecord(seed, c.minutiae, c.width, c.height).views[0];
            std::mt19937 rng(seed);
            const View moved = transformView(view, 0.4, c.width / 2.0, c.height / 2.0, 15, -10, 3.0,
                                             rng, c.width, c.height);
            const View stranger = randomRecord(seed + 100, c.minutiae, c.width, c.height).views[0];
            const detail::Prepared probe = detail::prepare(view, 500, true);
            for (const View& other : {moved, stranger})
                for (const detail::Edge& e : detail::prepare(other, 500, false).edges) {
                    const auto byCorner = hits(probe, e, false);
                    ASSERT_EQ(byCorner, hits(probe, e, true))
                        << c.minutiae << " minutiae, seed " << seed << ", edge of length "
                        << e.length << " at " << e.fromAngle << ", " << e.toAngle;
                    ++compared;
                    found += byCorner.size();
                }
        }
    // The lookups found something to agree on.
    EXPECT_GT(compared, 5000u);
    EXPECT_GT(found, compared);

    // An edge longer than any the table holds (a record's own edges never are) finds
    // nothing either way, and reads nothing outside the table.
    const detail::Prepared probe =
        detail::prepare(randomRecord(1, 60, 300, 360).views[0], 500, true);
    detail::Edge longest;
    longest.length = 600.0f;
    for (bool byBins : {false, true})
        EXPECT_TRUE(hits(probe, longest, byBins).empty()) << byBins;
}

// Each minutia's edges go to its eight nearest neighbours between 4 and 137 pixels away,
// nearest first, the lower index first among equally near ones: a square grid is full
// of such ties, a random set has none.
TEST(EdgeTable, EveryMinutiaIsJoinedToItsNearestNeighboursTiesByIndex) {
    View grid;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            grid.minutiae.push_back(
                Minutia{30 + 24 * x, 30 + 24 * y, 0.3, MinutiaType::Ending, 60});
    View dense = grid; // minutiae closer than the shortest edge are never joined
    dense.minutiae.push_back(Minutia{32, 31, 1.0, MinutiaType::Bifurcation, 60});
    for (const View& view : {grid, dense, randomRecord(3, 60, 400, 480).views[0],
                             randomRecord(4, 9, 600, 600).views[0]}) {
        const detail::Prepared p = detail::prepare(view, 500, false);
        std::vector<std::array<std::size_t, 2>> expected;
        for (std::size_t i = 0; i < p.points.size(); ++i) {
            std::vector<std::pair<float, std::size_t>> near;
            for (std::size_t j = 0; j < p.points.size(); ++j) {
                const float dx = p.points[j].x - p.points[i].x, dy = p.points[j].y - p.points[i].y;
                const float d2 = dx * dx + dy * dy;
                if (j != i && d2 >= 16.0f && d2 <= 137.0f * 137.0f)
                    near.push_back({d2, j});
            }
            std::sort(near.begin(), near.end());
            for (std::size_t e = 0; e < std::min<std::size_t>(8, near.size()); ++e)
                expected.push_back({i, near[e].second});
        }
        std::vector<std::array<std::size_t, 2>> joined;
        for (const detail::Edge& e : p.edges)
            joined.push_back({e.from, e.to});
        EXPECT_EQ(joined, expected) << view.minutiae.size() << " minutiae";
    }
}

// An edge's direction and minutia angles are wrapAngle() of fastAtan2's direction and of
// the float differences, bit for bit (scores depend on every bit; edges take both
// without a branch), and the direction stays within fastAtan2's accuracy of atan2 in
// every octant; a ring of minutiae at every angle and a random set give every sign.
TEST(EdgeTable, EdgeAnglesAreTheWrappedDirectionsOfTheEdgeAndItsMinutiae) {
    View ring;
    for (int k = 0; k < 48; ++k) {
        const double a = k * detail::kTwoPi / 48;
        ring.minutiae.push_back(Minutia{300 + static_cast<int>(std::lround(90 * std::cos(a))),
                                        300 + static_cast<int>(std::lround(90 * std::sin(a))),
                                        a * 3.0, MinutiaType::Ending, 60});
    }
    ring.minutiae.push_back(Minutia{300, 300, detail::kTwoPi - 1e-9, MinutiaType::Ending, 60});
    for (const View& view : {ring, randomRecord(5, 60, 400, 480).views[0]})
        for (bool indexed : {false, true}) {
            const detail::Prepared p = detail::prepare(view, 500, indexed);
            ASSERT_FALSE(p.edges.empty());
            for (const detail::Edge& e : p.edges) {
                const detail::Point &a = p.points[e.from], &b = p.points[e.to];
                const float dir = detail::fastAtan2(b.y - a.y, b.x - a.x);
                EXPECT_EQ(e.direction, static_cast<float>(detail::wrapAngle(dir)));
                EXPECT_EQ(e.fromAngle, static_cast<float>(detail::wrapAngle(a.angle - dir)));
                EXPECT_EQ(e.toAngle, static_cast<float>(detail::wrapAngle(b.angle - dir)));
                const double exact = std::atan2(b.y - a.y, b.x - a.x);
                EXPECT_NEAR(detail::angleDiff(dir, exact), 0.0, 0.0015);
            }
        }
}

} // namespace
} // namespace fpcore::test
