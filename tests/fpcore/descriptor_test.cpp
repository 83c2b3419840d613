// The minutiae's local descriptors, compared without any alignment.
#include "synthetic.h"

#include "match/structures.h"

#include <gtest/gtest.h>

namespace fpcore::test {
namespace {

constexpr int kW = 360, kH = 420;
// Strangers stay below it 999 times in 1,000 (the matcher counts evidence from a little
// lower, in the share of the pairs its alignment carries).
constexpr double kFloor = 0.025;

double localSimilarity(const View& probe, const View& candidate) {
    const detail::Prepared p = detail::prepare(probe, 500, true);
    const detail::Prepared c = detail::prepare(candidate, 500, false);
    std::vector<detail::Cylinder> cc;
    detail::cylindersOf(c, cc);
    return detail::localSimilarity(p, p.cylinders, c, cc);
}

TEST(LocalDescriptors, TellAnImpressionFromStrangersWithoutAlignment) {
    struct Case {
        double jitter, atLeast;
    };
    // Moved and turned copies; the more the minutiae move, the less alike the
    // neighbourhoods, but well above what strangers reach.
    for (const Case c : {Case{0.0, 0.7}, Case{2.0, 0.6}, Case{4.0, 0.3}, Case{6.0, 0.15}})
        for (unsigned seed = 1; seed <= 12; ++seed) {
            const View finger = randomRecord(seed, 40, kW, kH).views[0];
            std::mt19937 rng(seed);
            const View moved =
                transformView(finger, 0.5, kW / 2.0, kH / 2.0, 20, -10, c.jitter, rng, kW, kH);
            EXPECT_GT(localSimilarity(finger, moved), c.atLeast) << c.jitter << " " << seed;
        }
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const View a = randomRecord(seed, 40, kW, kH).views[0];
        const View b = randomRecord(seed + 1000, 40, kW, kH).views[0];
        EXPECT_LT(localSimilarity(a, b), kFloor) << seed;
    }
}

// Cells outside a print are left out of the comparison, so half a print compares with
// the whole where it shows something instead of losing wherever it shows nothing.
TEST(LocalDescriptors, APartialPrintIsComparedWhereItShowsSomething) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const View finger = randomRecord(seed, 40, kW, kH).views[0];
        View half = finger;
        half.minutiae.clear();
        for (const Minutia& m : finger.minutiae)
            if (m.x < kW / 2)
                half.minutiae.push_back(m);
        EXPECT_GT(localSimilarity(finger, half), 0.6) << seed;
        EXPECT_GT(localSimilarity(half, finger), 0.6) << seed;
    }
}

TEST(LocalDescriptors, TinySetsGiveNothingAndResultsRepeat) {
    const View finger = randomRecord(7, 40, kW, kH).views[0];
    View one = finger;
    one.minutiae.resize(1);
    EXPECT_EQ(localSimilarity(finger, View{}), 0.0);
    EXPECT_EQ(localSimilarity(one, finger), 0.0);
    std::mt19937 rng(7);
    const View moved = transformView(finger, 0.3, kW / 2.0, kH / 2.0, 5, 5, 3.0, rng, kW, kH);
    EXPECT_EQ(localSimilarity(finger, moved), localSimilarity(finger, moved));
}

} // namespace
} // namespace fpcore::test
