// The impostor tail fit fpbench reads the threshold from: the 99th percentile between
// ranks, the mean excess over it, the scores the fit puts at 1e-5 and 1e-6, and what it
// does when the scores cannot carry a fit.
#include "metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// 990 strangers at 0, then 1, 2, ..., 11: the 99th percentile of 1,001 scores is rank
// 990 exactly, so x99 = 1 and the mean excess of the eleven scores from 1 up is 5.
std::vector<double> steppedTail() {
    std::vector<double> v(990, 0.0);
    for (int k = 1; k <= 11; ++k)
        v.push_back(k);
    return v;
}

TEST(TailFit, ExponentialThroughTheTopPercent) {
    std::vector<double> impostors = steppedTail();
    std::vector<double> shuffled(impostors.rbegin(), impostors.rend()); // order must not matter
    const auto fit = fpbench::tailFit(shuffled, {30, 40, 20, 50}, 6.0);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->impostors, 1001);
    EXPECT_DOUBLE_EQ(fit->x99, 1.0);
    EXPECT_DOUBLE_EQ(fit->beta, 5.0);
    EXPECT_NEAR(fit->fmr1e5At, 1 + 5 * std::log(1e3), 1e-9);
    EXPECT_NEAR(fit->fmr1e5StdError, 5 * std::log(1e3) / std::sqrt(11.0), 1e-9); // 11 at or above x99
    EXPECT_NEAR(fit->fmr1e6At, 1 + 5 * std::log(1e4), 1e-9);
    EXPECT_NEAR(fit->fittedFmrAtThreshold, 0.01 * std::exp(-1.0), 1e-12);
    EXPECT_DOUBLE_EQ(fit->fnmrAtFmr1e5, 0.5); // 30 and 20 lie below 35.5
}

TEST(TailFit, PercentileLiesBetweenTheTwoNearestRanks) {
    // 1,000 scores: rank 989.01, a hundredth of the way from 0 to 100.
    std::vector<double> v(990, 0.0);
    v.resize(1000, 100.0);
    const auto fit = fpbench::tailFit(v, {}, 13.0);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->x99, 1.0, 1e-9);
    EXPECT_NEAR(fit->beta, 99.0, 1e-9); // only the ten scores of 100 lie above it
    EXPECT_DOUBLE_EQ(fit->fnmrAtFmr1e5, 0.0);
}

TEST(TailFit, BelowThePercentileTheScoresSpeak) {
    // A threshold under x99 is outside the fit: the share of scores at or above it.
    const auto fit = fpbench::tailFit(steppedTail(), {}, 0.5);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->fittedFmrAtThreshold, 11.0 / 1001.0);
}

TEST(TailFit, NoTailNoFit) {
    EXPECT_FALSE(fpbench::tailFit(std::vector<double>(fpbench::kTailMinimum - 1, 1.0), {}, 13));
    EXPECT_FALSE(fpbench::tailFit({}, {1.0}, 13));
    // Every stranger alike: no excess, so the fit gives nothing above them.
    const auto flat = fpbench::tailFit(std::vector<double>(fpbench::kTailMinimum, 4.0), {3, 5}, 13);
    ASSERT_TRUE(flat);
    EXPECT_DOUBLE_EQ(flat->beta, 0.0);
    EXPECT_DOUBLE_EQ(flat->fmr1e5At, 4.0);
    EXPECT_DOUBLE_EQ(flat->fittedFmrAtThreshold, 0.0);
    EXPECT_DOUBLE_EQ(flat->fnmrAtFmr1e5, 0.5);
}

} // namespace
