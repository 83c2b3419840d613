// Identification figures: which template each decision names in a store of scores, and
// the extrapolation to larger stores from a stranger tail, checked against the sums the
// closed forms stand for.
#include "identification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TEST(Identification, FirstMatchAndBestNameWhomTheyShould) {
    const std::vector<fpbench::SearchRow> rows{
        {{14, 30, 5}, 1},    // a stranger passes before the own template
        {{5, 12, 6}, 1},     // the own template too weak, nobody passes
        {{kNone, 20, 3}, 1}, // the same finger in a twin set counts as neither
        {{40, 3, 20}, 0},    // found by both
    };
    struct Case {
        double searchThreshold;
        double fnirFirst, wrongFirst, fpirFirst, fnirBest, wrongBest, fpirBest;
    };
    // At a search threshold of 13 the best decision differs only in the first row; at 15
    // the stranger of 14 is named by nobody when the own template is left out.
    for (const Case& c :
         {Case{13, 0.5, 0.25, 0.5, 0.25, 0, 0.5}, Case{15, 0.5, 0.25, 0.5, 0.25, 0, 0.25}}) {
        SCOPED_TRACE(c.searchThreshold);
        const auto id =
            fpbench::identify(rows, 13, [&](std::size_t) { return c.searchThreshold; }, {}, {});
        EXPECT_EQ(id.probes, 4);
        EXPECT_EQ(id.storeTemplates, 3);
        EXPECT_DOUBLE_EQ(id.observed.firstMatch.fnir, c.fnirFirst);
        EXPECT_DOUBLE_EQ(id.observed.firstMatch.wrongFinger, c.wrongFirst);
        EXPECT_DOUBLE_EQ(id.observed.firstMatch.fpir, c.fpirFirst);
        EXPECT_DOUBLE_EQ(id.observed.best.threshold, c.searchThreshold);
        EXPECT_DOUBLE_EQ(id.observed.best.fnir, c.fnirBest);
        EXPECT_DOUBLE_EQ(id.observed.best.wrongFinger, c.wrongBest);
        EXPECT_DOUBLE_EQ(id.observed.best.fpir, c.fpirBest);
        EXPECT_TRUE(id.extrapolated.empty());
    }
}

TEST(Identification, ExtrapolatedStoresFollowTheTail) {
    // A tail of 7.5e-6 at 13 falling by e every 0.8 points, and a search threshold of 14.6
    // for 10,000 templates: the figures the store-scale decision was argued from.
    const auto tail = [](double s) { return 7.5e-6 * std::exp(-(s - 13) / 0.8); };
    const auto threshold = [](std::size_t n) { return n >= 10000 ? 14.6 : 13.0; };
    const std::vector<fpbench::SearchRow> rows{{{0, 40}, 1}, {{0, 12}, 1}, {{0, 14}, 1}};
    const auto id = fpbench::identify(rows, 13, threshold, tail, {1000, 10000});
    ASSERT_EQ(id.extrapolated.size(), 2u);
    for (const auto& at : id.extrapolated) {
        SCOPED_TRACE(at.templates);
        const double m = static_cast<double>(at.templates - 1);
        const double p = tail(13);
        // First match, own template after k strangers, k = 0..m with equal chance.
        double ownFirst = 0;
        for (long k = 0; k <= at.templates - 1; ++k)
            ownFirst += std::pow(1 - p, static_cast<double>(k));
        ownFirst /= m + 1;
        const double someone = 1 - std::pow(1 - p, m);
        const fpbench::IdentificationRates& first = at.decisions.firstMatch;
        EXPECT_NEAR(first.fnir, 1 - 2 * ownFirst / 3, 1e-9);
        EXPECT_NEAR(first.wrongFinger, (2 * (1 - ownFirst) + someone) / 3, 1e-9);
        EXPECT_NEAR(first.fpir, 1 - std::pow(1 - p, m + 1), 1e-9);

        const fpbench::IdentificationRates& best = at.decisions.best;
        const double t = threshold(static_cast<std::size_t>(at.templates));
        const double q = tail(t);
        const double own40 = std::pow(1 - tail(40), m), own14 = std::pow(1 - tail(14), m);
        const double passes14 = 14 >= t ? 1.0 : 0.0;
        EXPECT_DOUBLE_EQ(best.threshold, t);
        EXPECT_NEAR(best.fnir, 1 - (own40 + passes14 * own14) / 3, 1e-9);
        EXPECT_NEAR(best.wrongFinger,
                    ((1 - own40) + (1 - std::pow(1 - q, m)) +
                     (passes14 ? 1 - own14 : 1 - std::pow(1 - q, m))) /
                        3,
                    1e-9);
        EXPECT_NEAR(best.fpir, 1 - std::pow(1 - q, m + 1), 1e-9);
    }
    // The store-scale figures: a stranger named for 7% of touches at 10,000 templates at
    // first match, about 1% at the search threshold.
    EXPECT_NEAR(id.extrapolated[1].decisions.firstMatch.fpir, 0.072, 0.001);
    EXPECT_NEAR(id.extrapolated[1].decisions.best.fpir, 0.010, 0.0005);
}

TEST(Identification, TheThresholdCurveCountsTheGenuineScoresBelowIt) {
    const std::vector<double> genuine{10, 14, 20, 30};
    const std::vector<fpbench::SearchRow> rows{{{12, 0}, 0}, {{3, 16}, 1}, {{kNone, 13.5}, 1}};
    const auto threshold = [](std::size_t n) { return n > 1000 ? 15.0 : 13.0; };
    const auto curve = fpbench::thresholdCurve(genuine, rows, threshold, {100, 10000});
    ASSERT_EQ(curve.size(), 2u);
    EXPECT_EQ(curve[0].templates, 100);
    EXPECT_DOUBLE_EQ(curve[0].threshold, 13);
    EXPECT_DOUBLE_EQ(curve[0].fnmr, 0.25);
    EXPECT_DOUBLE_EQ(curve[0].fnmrAsSearched, 1.0 / 3);
    EXPECT_DOUBLE_EQ(curve[1].threshold, 15);
    EXPECT_DOUBLE_EQ(curve[1].fnmr, 0.5);
    EXPECT_DOUBLE_EQ(curve[1].fnmrAsSearched, 2.0 / 3);
}

} // namespace
