// Who counts as a stranger when the threshold is read from every impostor, which
// impressions of an unreliably labelled set are left out, and the threshold read off a
// fitted tail.
#include "impostor_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using fpbench::ImpostorKind;
using fpbench::Source;

TEST(ImpostorKind, ByWhereThePrintsComeFromAndWhoseTheyAre) {
    const std::vector<std::string> sets = {"FVC2000_DB1_B", "FVC2000_DB2_B", "FVC2004_DB1_B",
                                           "FCJ2020", "fpsynth"};
    struct Case {
        std::size_t setA;
        Source a;
        std::string fingerA;
        std::size_t setB;
        Source b;
        std::string fingerB;
        std::optional<ImpostorKind> kind;
    };
    const std::vector<Case> cases = {
        {2, Source::Benchmark, "101", 2, Source::Benchmark, "102",
         ImpostorKind::BenchmarkWithinSet},
        {2, Source::Benchmark, "101", 2, Source::Benchmark, "101", std::nullopt},
        {0, Source::Benchmark, "101", 2, Source::Benchmark, "101",
         ImpostorKind::BenchmarkAcrossSets},
        // The twin sets hold the same fingers under the same numbers.
        {0, Source::Benchmark, "101", 1, Source::Benchmark, "101", std::nullopt},
        {0, Source::Benchmark, "101", 1, Source::Benchmark, "102",
         ImpostorKind::BenchmarkAcrossSets},
        // Two fingers of one person are never strangers, whatever their labels say.
        {3, Source::Persons, "101-4", 3, Source::Persons, "101-5", std::nullopt},
        {3, Source::Persons, "101-4", 3, Source::Persons, "102-4", ImpostorKind::AcrossPersons},
        {4, Source::Synthetic, "1", 4, Source::Synthetic, "2", ImpostorKind::Synthetic},
        {4, Source::Synthetic, "3", 4, Source::Synthetic, "3", std::nullopt},
        {3, Source::Persons, "101-4", 2, Source::Benchmark, "101", ImpostorKind::AcrossSources},
        {4, Source::Synthetic, "1", 2, Source::Benchmark, "1", ImpostorKind::AcrossSources},
    };
    for (const Case& c : cases) {
        const auto a = fpbench::labelPrint(sets, c.setA, c.a, c.fingerA);
        const auto b = fpbench::labelPrint(sets, c.setB, c.b, c.fingerB);
        EXPECT_EQ(fpbench::impostorKind(a, b), c.kind) << a.identity << " " << b.identity;
        EXPECT_EQ(fpbench::impostorKind(b, a), c.kind) << b.identity << " " << a.identity;
    }
    // Without its twin, one FVC2000 set's fingers are its own.
    const std::vector<std::string> alone = {"FVC2000_DB1_B", "FVC2004_DB1_B"};
    EXPECT_EQ(fpbench::labelPrint(alone, 0, Source::Benchmark, "7").identity, "FVC2000_DB1_B/7");
    EXPECT_EQ(fpbench::labelPrint(sets, 1, Source::Benchmark, "7").identity,
              fpbench::labelPrint(sets, 0, Source::Benchmark, "7").identity);
}

// Impressions labelled `label`, truly of `truth`: the same finger scores `genuine`, others
// `stranger`, except the pairs listed in `high`.
struct Fixture {
    Fixture(std::vector<int> labels, std::vector<int> truths)
        : label(std::move(labels)), truth(std::move(truths)) {}
    std::vector<int> label, truth;
    double genuine = 50, stranger = 5;
    std::vector<std::pair<std::size_t, std::size_t>> high; // strangers who score 40
    double operator()(std::size_t i, std::size_t j) const {
        for (auto [a, b] : high)
            if ((a == i && b == j) || (a == j && b == i))
                return 40;
        return truth[i] == truth[j] ? genuine : stranger;
    }
};

std::vector<std::size_t> flagged(const Fixture& f) {
    std::vector<std::size_t> out;
    for (const auto& m : fpbench::findMislabelled(f.label, f, 26))
        out.push_back(m.impression);
    return out;
}

TEST(FindMislabelled, AnImpressionThatAgreesWithAnotherFingerMoreThanItsOwn) {
    // Finger 0's fourth impression is finger 1's; a stranger's single high score (finger 2
    // against finger 0) never removes a print.
    Fixture f{{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2}};
    f.high = {{8, 0}};
    const auto found = fpbench::findMislabelled(f.label, f, 26);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].impression, 3u);
    EXPECT_EQ(found[0].labelled, 0);
    EXPECT_EQ(found[0].belongs, 1);
    EXPECT_EQ(found[0].ownAgreeing, 0);
    EXPECT_EQ(found[0].otherAgreeing, 4);
    EXPECT_DOUBLE_EQ(found[0].otherBest, 50);

    // Two of finger 1's impressions filed under finger 2: they agree with each other, but
    // with more of finger 1's; finger 1's own impressions agree with them too, but with
    // more of their own, and stay.
    Fixture two{{1, 1, 1, 1, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 2, 2, 2}};
    EXPECT_EQ(flagged(two), (std::vector<std::size_t>{4, 5}));

    // One finger filed twice under two labels: every impression agrees with more of the
    // other label's, and both leave the counts rather than stand as strangers.
    Fixture twice{{0, 0, 0, 1, 1, 1, 2, 2}, {0, 0, 0, 0, 0, 0, 2, 2}};
    EXPECT_EQ(flagged(twice), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

    // One agreement with another finger is not enough: a duplicate image of one print.
    Fixture once{{0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}};
    once.high = {{0, 3}};
    EXPECT_TRUE(flagged(once).empty());
}

TEST(ThresholdFromFit, LowestWholeScoreWhoseFittedRateHolds) {
    fpbench::TailFit fit;
    fit.x99 = 7.24;
    fit.beta = 0.81; // 1e-5 at 7.24 + 0.81 ln 1000 = 12.84
    EXPECT_DOUBLE_EQ(fpbench::thresholdFromFit(fit, 1e-5), 13);
    EXPECT_DOUBLE_EQ(fpbench::thresholdFromFit(fit, 1e-6), 15); // 14.70
    for (double rate : {1e-4, 1e-5, 1e-6, 1e-7}) {
        const double t = fpbench::thresholdFromFit(fit, rate);
        EXPECT_LE(fpbench::fittedRate(fit, t), rate);
        EXPECT_GT(fpbench::fittedRate(fit, t - 1), rate);
    }
    EXPECT_NEAR(fpbench::fittedRate(fit, 13), 0.01 * std::exp(-(13 - 7.24) / 0.81), 1e-15);
    EXPECT_DOUBLE_EQ(fpbench::fittedRate(fit, fit.x99), 0.01);
}

} // namespace
