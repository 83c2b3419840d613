// The probe's edge table, looked up through a window's corner: the same edges in the same
// order as scanning the window's bins one by one (the order decides ties among the
// proposals, so a difference there would change scores).
#include "synthetic.h"

#include "match/structures.h"

#include <gtest/gtest.h>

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
}

} // namespace
} // namespace fpcore::test
