// Matching and enrollment on minutia sets built in code.
#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace fpcore::test {
namespace {

constexpr int kW = 360, kH = 420;

Record randomFinger(unsigned seed, int count = 40) {
    return randomRecord(seed, count, kW, kH);
}

// Another impression of the same finger: moved, turned, jittered, a few minutiae
// lost and a few spurious ones added.
Record impressionOf(const Record& finger, double angle, double dx, double dy, unsigned seed,
                    double jitter = 2.0) {
    std::mt19937 rng(seed);
    View v = transformView(finger.views[0], angle, kW / 2.0, kH / 2.0, dx, dy, jitter, rng, kW, kH);
    std::uniform_int_distribution<std::size_t> pick(0, 99);
    View kept = v;
    kept.minutiae.clear();
    for (const Minutia& m : v.minutiae)
        if (pick(rng) >= 15)
            kept.minutiae.push_back(m);
    View extra = randomView(rng, 4, kW, kH);
    kept.minutiae.insert(kept.minutiae.end(), extra.minutiae.begin(), extra.minutiae.end());
    return recordOf(kept, kW, kH);
}

TEST(Matching, SelfMatchIsAboveThreshold) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        Record r = randomFinger(seed);
        EXPECT_GE(score(r, r), matchThreshold()) << seed;
    }
}

struct Motion {
    const char* name;
    double angle; // radians, counter-clockwise
    double dx, dy;
};

class MovedImpression : public ::testing::TestWithParam<Motion> {};

TEST_P(MovedImpression, MatchesAboveThreshold) {
    const Motion& m = GetParam();
    for (unsigned seed = 10; seed < 14; ++seed) {
        Record finger = randomFinger(seed);
        Record other = impressionOf(finger, m.angle, m.dx, m.dy, seed + 100);
        EXPECT_GE(score(finger, other), matchThreshold()) << "seed " << seed;
        EXPECT_GE(score(other, finger), matchThreshold()) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Matching, MovedImpression,
                         ::testing::Values(Motion{"shifted", 0.0, 30, -20},
                                           Motion{"turned_20deg", 0.35, 0, 0},
                                           Motion{"turned_minus_45deg_and_shifted", -0.79, -25, 15},
                                           Motion{"turned_65deg", 1.13, 10, 10},
                                           Motion{"partial_overlap", 0.1, 110, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A finger lies on a reader about as it lay at enrollment; the same minutiae turned
// much further are taken for what they would be there, a stranger.
TEST(Matching, ImpressionTurnedFurtherThanOnAReaderDoesNotMatch) {
    for (double angle : {1.4, -1.6, 2.4, 3.14159}) {
        Record finger = randomFinger(10);
        Record other = impressionOf(finger, angle, 10, 10, 110);
        EXPECT_LT(score(finger, other), matchThreshold()) << "angle " << angle;
        EXPECT_LT(score(other, finger), matchThreshold()) << "angle " << angle;
    }
}

TEST(Matching, UnrelatedFingersScoreBelowThreshold) {
    double highest = 0;
    for (unsigned a = 0; a < 12; ++a)
        for (unsigned b = a + 1; b < 12; ++b) {
            double s = score(randomFinger(200 + a), randomFinger(200 + b));
            highest = std::max(highest, s);
            EXPECT_LT(s, matchThreshold()) << a << " vs " << b;
        }
    EXPECT_LT(highest, matchThreshold() / 2) << "unrelated sets should not come close";
}

TEST(Matching, ScoreIsSymmetricEnoughAndDeterministic) {
    for (unsigned seed = 30; seed < 36; ++seed) {
        Record a = randomFinger(seed);
        Record b = impressionOf(a, 0.2, 15, 5, seed);
        double ab = score(a, b), ba = score(b, a);
        EXPECT_NEAR(ab, ba, 0.25 * std::max(ab, ba) + 1.0);
        EXPECT_EQ(score(a, b), ab);
        Matcher m(a);
        EXPECT_EQ(m.score(b), m.score(b));
        EXPECT_EQ(m.score(b), ab);
    }
}

TEST(Matching, OnePreparedProbeIsSafeAcrossThreads) {
    Record probe = randomFinger(50);
    std::vector<Record> gallery;
    for (unsigned k = 0; k < 16; ++k)
        gallery.push_back(k % 4 == 0 ? impressionOf(probe, 0.1 * k, k, -1.0 * k, k)
                                     : randomFinger(60 + k));
    Matcher m(probe);
    std::vector<double> serial;
    for (const Record& g : gallery)
        serial.push_back(m.score(g));
    std::vector<std::vector<double>> parallel(4, std::vector<double>(gallery.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < gallery.size(); ++k)
                parallel[t][k] = m.score(gallery[(k + t) % gallery.size()]);
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t t = 0; t < parallel.size(); ++t)
        for (std::size_t k = 0; k < gallery.size(); ++k)
            EXPECT_EQ(parallel[t][k], serial[(k + t) % gallery.size()]);
}

// A prepared candidate must score exactly as the record it was built from, whatever
// the candidate looks like: same finger, other finger, several views, other
// resolution, too few minutiae or none.
TEST(Matching, PreparedCandidateScoresAsItsRecord) {
    Record probe = randomFinger(90);
    Record multi = randomFinger(91);
    multi.views.push_back(impressionOf(probe, -0.25, 8, -12, 92).views[0]);
    Record coarse = impressionOf(probe, 0.1, 4, 4, 93);
    coarse.ppi = 1000;
    Record tiny = randomFinger(94);
    tiny.views[0].minutiae.resize(2);
    Record crowded = randomFinger(95, 200); // more minutiae than the matcher keeps
    struct Case {
        const char* name;
        Record candidate;
    };
    const std::vector<Case> cases = {
        {"same finger", impressionOf(probe, 0.3, 10, -6, 96)},
        {"same finger turned", impressionOf(probe, 2.9, -20, 15, 97)},
        {"other finger", randomFinger(98)},
        {"several views", multi},
        {"other resolution", coarse},
        {"too few minutiae", tiny},
        {"crowded", crowded},
        {"no views", Record{}},
    };
    const Matcher m(probe);
    const Matcher twoViews(multi);
    for (const Case& c : cases) {
        const PreparedRecord prepared = prepare(c.candidate);
        EXPECT_EQ(m.score(prepared), m.score(c.candidate)) << c.name;
        EXPECT_EQ(twoViews.score(prepared), twoViews.score(c.candidate)) << c.name;
        // Scoring leaves the prepared form as it was.
        EXPECT_EQ(m.score(prepared), m.score(c.candidate)) << c.name;
    }
    EXPECT_GE(m.score(prepare(cases[0].candidate)), matchThreshold());
    EXPECT_LT(m.score(prepare(cases[2].candidate)), matchThreshold());
}

// Comparisons reuse working memory per thread: scores of one prepared gallery must not
// depend on what the thread compared before, nor on other threads comparing at once.
TEST(Matching, PreparedGalleryIsSafeAcrossThreads) {
    std::vector<Record> probes;
    std::vector<PreparedRecord> gallery;
    for (unsigned k = 0; k < 6; ++k) {
        Record finger = randomFinger(100 + k, 20 + 8 * static_cast<int>(k));
        probes.push_back(impressionOf(finger, 0.15 * k, 3.0 * k, -2.0 * k, 110 + k));
        gallery.emplace_back(finger);
        gallery.emplace_back(randomFinger(120 + k, 60 - 6 * static_cast<int>(k)));
    }
    std::vector<std::vector<double>> serial(probes.size());
    for (std::size_t p = 0; p < probes.size(); ++p) {
        Matcher m(probes[p]);
        for (const PreparedRecord& g : gallery)
            serial[p].push_back(m.score(g));
    }
    std::vector<std::vector<std::vector<double>>> parallel(
        3, std::vector<std::vector<double>>(probes.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the probes in another order.
            for (std::size_t n = 0; n < probes.size(); ++n) {
                std::size_t p = (n + t) % probes.size();
                if (t % 2 == 1)
                    p = probes.size() - 1 - p;
                Matcher m(probes[p]);
                std::vector<double> row;
                for (const PreparedRecord& g : gallery)
                    row.push_back(m.score(g));
                parallel[t][p] = row;
            }
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t t = 0; t < parallel.size(); ++t)
        for (std::size_t p = 0; p < probes.size(); ++p)
            EXPECT_EQ(parallel[t][p], serial[p]) << "thread " << t << " probe " << p;
}

TEST(Matching, EmptyAndTinySetsNeverMatch) {
    Record full = randomFinger(70);
    std::vector<Record> tiny;
    tiny.push_back(Record{}); // no views at all
    for (int n : {0, 1, 2, 3, 5}) {
        Record r = full;
        r.views[0].minutiae.resize(static_cast<std::size_t>(n));
        tiny.push_back(r);
    }
    for (const Record& t : tiny) {
        EXPECT_LT(score(t, full), matchThreshold());
        EXPECT_LT(score(full, t), matchThreshold());
        EXPECT_LT(score(t, t), matchThreshold());
        EXPECT_FALSE(isUsable(t));
    }
    // All minutiae at one spot, or on one line.
    Record pile = full;
    for (auto& m : pile.views[0].minutiae) {
        m.x = 100;
        m.y = 100;
    }
    EXPECT_LT(score(pile, pile), matchThreshold());
    EXPECT_LT(score(pile, full), matchThreshold());
}

TEST(Matching, TemplateScoresAsItsBestView) {
    Record finger = randomFinger(80);
    Record probe = impressionOf(finger, 0.3, 10, 10, 81);
    Record templ = randomFinger(82);
    templ.views.push_back(finger.views[0]);
    templ.views.push_back(randomFinger(83).views[0]);
    EXPECT_EQ(score(probe, templ), score(probe, finger));
    EXPECT_EQ(Matcher(templ).score(probe), score(finger, probe));
}

// Minutiae in the common area that found no partner count against a comparison by
// how sure the extraction was of them: spurious minutiae in a smudged area (low
// quality) cost less than the same ones in a clear area, but still cost something.
TEST(Matching, UnsureUnpairedMinutiaeCostLessThanSureOnes) {
    for (unsigned seed = 120; seed < 124; ++seed) {
        const Record finger = randomFinger(seed);
        const Record clean = impressionOf(finger, 0.2, 12, -8, seed + 50);
        std::mt19937 rng(seed);
        const View spurious = randomView(rng, 14, kW, kH);
        auto withSpurious = [&](int quality) {
            Record r = clean;
            for (Minutia m : spurious.minutiae) {
                m.quality = quality;
                r.views[0].minutiae.push_back(m);
            }
            return r;
        };
        const double none = score(finger, clean);
        const double unsure = score(finger, withSpurious(10));
        const double sure = score(finger, withSpurious(90));
        EXPECT_GT(unsure, sure) << seed;
        EXPECT_LT(unsure, none) << seed;
        EXPECT_GE(unsure, matchThreshold()) << seed;
    }
    // Unsure minutiae throughout do not make strangers alike.
    for (unsigned seed = 130; seed < 140; ++seed) {
        Record a = randomFinger(seed), b = randomFinger(seed + 100);
        for (Record* r : {&a, &b})
            for (Minutia& m : r->views[0].minutiae)
                m.quality = 1;
        EXPECT_LT(score(a, b), matchThreshold()) << seed;
    }
}

// The matching trace names the minutiae it paired by their places in each record, also
// when the matcher keeps only the best 128 of a crowded view: a print compared with its
// own minutiae in reverse order pairs every minutia with itself.
TEST(Matching, TraceNamesThePairedMinutiaeOfEachRecord) {
    for (int count : {40, 150}) {
        const Record probe = randomRecord(140, count, 900, 900);
        ASSERT_EQ(probe.views[0].minutiae.size(), static_cast<std::size_t>(count));
        Record candidate = probe;
        auto& ms = candidate.views[0].minutiae;
        std::reverse(ms.begin(), ms.end());
        std::mt19937 rng(141);
        const View extra = randomView(rng, 6, 900, 900);
        ms.insert(ms.begin(), extra.minutiae.begin(), extra.minutiae.end());

        const Matcher matcher(probe);
        std::vector<MatchTrace> traces;
        const double traced =
            matcher.score(candidate, [&](const MatchTrace& t) { traces.push_back(t); });
        EXPECT_EQ(traced, matcher.score(candidate)) << count;
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].score, traced);
        EXPECT_GE(traces[0].pairs.size(), 30u) << count;
        for (const auto& [i, j] : traces[0].pairs) {
            ASSERT_LT(i, probe.views[0].minutiae.size());
            ASSERT_LT(j, ms.size());
            EXPECT_EQ(probe.views[0].minutiae[i].x, ms[j].x) << count;
            EXPECT_EQ(probe.views[0].minutiae[i].y, ms[j].y) << count;
        }
    }
    // Every view pair is shown, unrelated ones with what little they found.
    Record templ = randomFinger(142);
    templ.views.push_back(randomFinger(143).views[0]);
    std::size_t shown = 0;
    Matcher(randomFinger(144)).score(templ, [&](const MatchTrace& t) {
        EXPECT_EQ(t.candidateView, shown++);
        EXPECT_LT(t.score, matchThreshold());
    });
    EXPECT_EQ(shown, 2u);
}

// The trace says what a view's score is made of, and for the alignment the score comes
// from: the pairing scores its pairs' weight squared over the two prints' minutiae in the
// common area (each with a prior of 10, times 4/3), a confirmed pair weighs between 0.24
// (at the edge of every tolerance, of another type) and 1, and only between 8 and the
// threshold are the local descriptors asked, their similarity adding to the pairing.
TEST(Matching, TraceShowsWhatTheScoreIsMadeOf) {
    const Record finger = randomFinger(150);
    const Matcher probe(finger);
    int asked = 0, matched = 0, missed = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        // Touches keeping from a fifth to all of the finger's minutiae, moved by up to 6
        // pixels, among spurious ones; every tenth a stranger.
        std::mt19937 rng(seed);
        View touch = seed % 10 == 9 ? randomFinger(200 + seed).views[0]
                                    : transformView(finger.views[0], 0.2, kW / 2.0, kH / 2.0, 8, -4,
                                                    seed % 7, rng, kW, kH);
        std::uniform_int_distribution<int> pick(0, 99);
        const int keep = 20 + static_cast<int>(seed % 9) * 10;
        std::erase_if(touch.minutiae, [&](const Minutia&) { return pick(rng) >= keep; });
        const View extra = randomView(rng, 12, kW, kH);
        touch.minutiae.insert(touch.minutiae.end(), extra.minutiae.begin(), extra.minutiae.end());

        MatchTrace t;
        const double score =
            probe.score(recordOf(touch, kW, kH), [&t](const MatchTrace& x) { t = x; });
        ASSERT_EQ(t.score, score) << seed;
        const double w = t.pairWeight;
        const double area = (t.probeInside + 10) * (t.candidateInside + 10);
        EXPECT_NEAR(t.pairingScore, std::min(100.0, 4.0 / 3.0 * 100.0 * w * w / area), 1e-9)
            << seed;
        EXPECT_LE(w, static_cast<double>(t.pairs.size()) + 1e-9) << seed;
        EXPECT_GE(w, 0.24 * static_cast<double>(t.pairs.size()) - 1e-9) << seed;
        if (t.pairingScore >= 8 && t.pairingScore < matchThreshold()) {
            ++asked;
            EXPECT_GE(t.descriptorSimilarity, 0.0) << seed;
            EXPECT_GE(score, t.pairingScore) << seed;
        } else {
            EXPECT_EQ(t.descriptorSimilarity, -1.0) << seed;
            EXPECT_EQ(score, t.pairingScore) << seed;
        }
        matched += score >= matchThreshold();
        missed += score < 8;
    }
    // The touches span the range: some match outright, some are asked for a second
    // opinion, some are too far gone for one.
    EXPECT_GT(asked, 0);
    EXPECT_GT(matched, 0);
    EXPECT_GT(missed, 0);
}

// A touch of `finger` turned and moved well away from where it lies, keeping about a
// third of its minutiae among spurious ones.
View movedPartialTouch(const Record& finger, unsigned seed) {
    std::mt19937 rng(seed * 7 + 1);
    const View moved =
        transformView(finger.views[0], 0.3, kW / 2.0, kH / 2.0, 40, -30, 1.5, rng, kW, kH);
    std::uniform_int_distribution<int> pick(0, 99);
    View touch = moved;
    touch.minutiae.clear();
    for (const Minutia& m : moved.minutiae)
        if (pick(rng) < 30)
            touch.minutiae.push_back(m);
    const View extra = randomView(rng, seed % 2 ? 25 : 15, kW, kH);
    touch.minutiae.insert(touch.minutiae.end(), extra.minutiae.begin(), extra.minutiae.end());
    return touch;
}

// The local descriptors compare neighbourhoods without any alignment; what they add to a
// view's score is scaled by the share of their pairs that the pairing's alignment carries
// onto each other. Touches of one finger turned and moved well away from where the probe
// lies, a third of its minutiae among spurious ones: where their neighbourhoods are
// clearly alike, most of the descriptors' pairs lie where the alignment puts them (were
// the share taken without the alignment, or with another, it would be near 0), and the
// spurious pairs among them cost part of the lift.
TEST(Matching, DescriptorsAddInTheShareOfTheirPairsTheAlignmentCarries) {
    int alike = 0, cut = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        const Record finger = randomFinger(seed);
        const Matcher probe(finger);
        const View touch = movedPartialTouch(finger, seed);

        MatchTrace t;
        const double score =
            probe.score(recordOf(touch, kW, kH), [&t](const MatchTrace& x) { t = x; });
        if (t.descriptorSimilarity < 0)
            continue;
        ASSERT_GE(t.descriptorsAligned, 0.0) << seed;
        ASSERT_LE(t.descriptorsAligned, 1.0) << seed;
        const double full = 200 * std::max(0.0, t.descriptorSimilarity - 0.021);
        EXPECT_NEAR(score, std::min(100.0, t.pairingScore + full * t.descriptorsAligned), 1e-9)
            << seed;
        if (t.descriptorSimilarity >= 0.03) {
            ++alike;
            EXPECT_GE(t.descriptorsAligned, 0.5) << seed;
        }
        cut += t.descriptorsAligned < 1 && full > 0;
    }
    EXPECT_GE(alike, 10);
    EXPECT_GT(cut, 0);
}

// A template's consolidated view is never lifted by the local descriptors: it holds the
// minutiae of several touches, so a stranger's few neighbourhoods find alike ones among
// far more of them than one touch offers. The same minutiae as a touch view are lifted;
// as the consolidated view they score what the pairing gives, prepared or not.
TEST(Matching, TheConsolidatedViewIsNotLiftedByTheDescriptors) {
    int lifted = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        const Record finger = randomFinger(seed);
        const Matcher probe(finger);
        const View touch = movedPartialTouch(finger, seed);

        Record templ = recordOf(randomFinger(1000 + seed).views[0], kW, kH);
        templ.views.push_back(touch);
        std::vector<MatchTrace> asTouch;
        probe.score(templ, [&](const MatchTrace& t) { asTouch.push_back(t); });
        ASSERT_EQ(asTouch.size(), 2u);
        if (asTouch[1].score <= asTouch[1].pairingScore)
            continue;
        ++lifted;
        templ.views[1].consolidated = true;
        std::vector<MatchTrace> asConsolidated;
        const double score =
            probe.score(templ, [&](const MatchTrace& t) { asConsolidated.push_back(t); });
        ASSERT_EQ(asConsolidated.size(), 2u);
        EXPECT_EQ(asConsolidated[1].descriptorSimilarity, -1.0) << seed;
        EXPECT_EQ(asConsolidated[1].score, asTouch[1].pairingScore) << seed;
        EXPECT_EQ(probe.score(PreparedRecord(templ)), score) << seed;
        EXPECT_LT(score, asTouch[1].score) << seed;
    }
    EXPECT_GE(lifted, 5);
}

// A touch that shares too little with each of two touches of a template to match either
// alone, but agrees with both, matches the template: strangers almost never agree with
// two touches of one finger. One agreeing touch beside a stranger's does not.
TEST(Matching, TwoAgreeingTouchViewsMatchWhereNeitherDoesAlone) {
    const Record finger = randomFinger(31);
    // Touches that keep about a third of the finger's minutiae, moved by up to 6 pixels
    // (so their neighbourhoods, too, are only partly alike), among spurious ones.
    auto touch = [&](unsigned seed) {
        std::mt19937 rng(seed);
        const View v =
            transformView(finger.views[0], 0.1, kW / 2.0, kH / 2.0, 5, -5, 6.0, rng, kW, kH);
        View kept = v;
        kept.minutiae.clear();
        std::uniform_int_distribution<int> pick(0, 99);
        for (const Minutia& m : v.minutiae)
            if (pick(rng) >= 68)
                kept.minutiae.push_back(m);
        const View extra = randomView(rng, 16, kW, kH);
        kept.minutiae.insert(kept.minutiae.end(), extra.minutiae.begin(), extra.minutiae.end());
        return kept;
    };
    const View a = touch(3135), b = touch(3136);
    const Matcher probe(finger);
    ASSERT_LT(probe.score(recordOf(a, kW, kH)), matchThreshold());
    ASSERT_LT(probe.score(recordOf(b, kW, kH)), matchThreshold());

    Record both = recordOf(a, kW, kH);
    both.views.push_back(b);
    EXPECT_GE(probe.score(both), matchThreshold());
    EXPECT_EQ(probe.score(prepare(both)), probe.score(both));
    EXPECT_EQ(probe.scoreViews(both, {1, 1}), probe.score(both));
    // Without the second touch's comparison (as when the first stage leaves it out),
    // the first alone decides.
    EXPECT_LT(probe.scoreViews(both, {1, 0}), matchThreshold());

    Record withStranger = recordOf(a, kW, kH);
    withStranger.views.push_back(randomFinger(32).views[0]);
    EXPECT_LT(probe.score(withStranger), matchThreshold());
}

TEST(Matching, ResolutionIsTakenIntoAccount) {
    Record finger = randomFinger(90);
    Record fine = finger; // the same minutiae recorded at 1000 ppi
    fine.ppi = 1000;
    fine.width *= 2;
    fine.height *= 2;
    for (auto& m : fine.views[0].minutiae) {
        m.x *= 2;
        m.y *= 2;
    }
    EXPECT_GE(score(finger, fine), matchThreshold());
    Record wrong = finger; // same pixel positions claimed at 1000 ppi: a different shape
    wrong.ppi = 1000;
    EXPECT_LT(score(finger, wrong), matchThreshold());
}

TEST(Enrollment, ImpressionsOfOneFingerMakeATemplate) {
    Record finger = randomFinger(100);
    std::vector<Record> impressions;
    for (unsigned k = 0; k < 4; ++k)
        impressions.push_back(impressionOf(finger, 0.1 * k - 0.15, 8.0 * k, -5.0 * k, 300 + k));
    EnrollResult e = enroll(impressions, 2);
    ASSERT_TRUE(e.ok) << e.reason;
    ASSERT_EQ(e.templ.views.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(e.templ.views[k].fingerPosition, 2);
        EXPECT_EQ(e.templ.views[k].viewNumber, static_cast<int>(k));
    }
    Record probe = impressionOf(finger, 0.2, -10, 10, 400);
    EXPECT_GE(score(probe, e.templ), matchThreshold());
    EXPECT_LT(score(randomFinger(101), e.templ), matchThreshold());
    // The template survives its record (angles are stored to 1/256 of a turn).
    Record back = readRecord(writeRecord(e.templ));
    EXPECT_NEAR(score(probe, back), score(probe, e.templ), 0.05 * score(probe, e.templ));
}

TEST(Enrollment, RefusesMixedOrPoorImpressions) {
    Record a = randomFinger(110), b = randomFinger(111);
    auto imp = [](const Record& f, unsigned k) {
        return impressionOf(f, 0.05 * k, 3.0 * k, 0, 500 + k);
    };
    struct Case {
        const char* name;
        std::vector<Record> impressions;
        int finger;
    };
    Record poor = a;
    poor.views[0].minutiae.resize(4);
    const Case cases[] = {
        {"two_fingers_half_each", {imp(a, 0), imp(a, 1), imp(b, 2), imp(b, 3)}, 1},
        {"one_stranger", {imp(a, 0), imp(a, 1), imp(a, 2), imp(b, 3)}, 1},
        {"poor_impression", {imp(a, 0), imp(a, 1), poor, imp(a, 3)}, 1},
        {"none", {}, 1},
        {"bad_finger_position", {imp(a, 0), imp(a, 1)}, 12},
    };
    for (const Case& c : cases) {
        EnrollResult e = enroll(c.impressions, c.finger);
        EXPECT_FALSE(e.ok) << c.name;
        EXPECT_FALSE(e.reason.empty()) << c.name;
        EXPECT_TRUE(e.templ.views.empty()) << c.name;
    }
}

// Touch by touch: `touches` are offered in order; the enrollment must finish at touch
// `finishedAt` (1-based), enrolled or given up, with the listed verdicts and, when
// enrolled, a template made of exactly `took`.
TEST(Enrollment, TouchByTouch) {
    using V = Enrollment::Verdict;
    const Record a = randomFinger(120);
    auto imp = [&](const Record& f, unsigned k) {
        return impressionOf(f, 0.04 * k - 0.1, 4.0 * k, -3.0 * k, 700 + k);
    };
    Record poor = imp(a, 9);
    poor.views[0].minutiae.resize(4);
    std::vector<Record> strangers;
    for (unsigned k = 0; k < 8; ++k)
        strangers.push_back(randomFinger(130 + k));
    struct Case {
        const char* name;
        std::vector<Record> touches;
        std::vector<V> verdicts;
        bool enrolled;
        std::vector<int> took;
    };
    const Case cases[] = {
        {"four_agree", {imp(a, 0), imp(a, 1), imp(a, 2), imp(a, 3)}, {V::Accepted, V::Accepted,
         V::Accepted, V::Accepted}, true, {0, 1, 2, 3}},
        {"another_finger_refused_alone",
         {imp(a, 0), strangers[0], imp(a, 1), imp(a, 2), imp(a, 3)},
         {V::Accepted, V::Disagrees, V::Accepted, V::Accepted, V::Accepted}, true, {0, 2, 3, 4}},
        {"unusable_touch_refused", {imp(a, 0), poor, imp(a, 1), imp(a, 2), imp(a, 3)},
         {V::Accepted, V::Unusable, V::Accepted, V::Accepted, V::Accepted}, true, {0, 2, 3, 4}},
        {"a_stray_first_touch_is_outgrown",
         {strangers[1], imp(a, 0), imp(a, 1), imp(a, 2), imp(a, 3)},
         {V::Accepted, V::Disagrees, V::Accepted, V::Accepted, V::Accepted}, true, {1, 2, 3, 4}},
        {"gives_up_after_the_extra_touches", strangers, {V::Accepted, V::Disagrees, V::Disagrees,
         V::Disagrees, V::Disagrees, V::Disagrees, V::Disagrees, V::Disagrees}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enrollment e(3);
        for (std::size_t k = 0; k < c.touches.size(); ++k) {
            ASSERT_FALSE(e.finished()) << "touch " << k + 1;
            Enrollment::Step step = e.offer(c.touches[k]);
            EXPECT_EQ(step.verdict, c.verdicts[k]) << "touch " << k + 1;
            EXPECT_EQ(step.verdict != V::Accepted, !step.reason.empty()) << "touch " << k + 1;
        }
        ASSERT_TRUE(e.finished());
        EXPECT_EQ(e.enrolled(), c.enrolled);
        EXPECT_EQ(e.touches(), static_cast<int>(c.touches.size()));
        EXPECT_EQ(e.templateTouches(), c.took);
        EXPECT_THROW(e.offer(imp(a, 5)), std::logic_error);
        if (!c.enrolled) {
            EXPECT_TRUE(e.templ().views.empty());
            continue;
        }
        // The template holds only the agreeing touches, as views of the given finger, then
        // their consolidated view, and recognises the finger but not the strangers.
        ASSERT_EQ(e.templ().views.size(), c.took.size() + 1);
        for (const View& v : e.templ().views)
            EXPECT_EQ(v.fingerPosition, 3);
        EXPECT_GE(score(imp(a, 7), e.templ()), matchThreshold());
        for (const Record& s : strangers)
            EXPECT_LT(score(s, e.templ()), matchThreshold());
    }
}

// A comparison is not symmetric: which of two touches is the probe can move the score
// across the threshold. Whether two touches agree must not depend on which came first,
// or the operator's order of touches decides whether a finger enrolls.
TEST(Enrollment, TwoTouchesAgreeWhicheverCameFirst) {
    struct Case {
        unsigned seed;
        double shift, jitter;
        bool agree;
    } cases[] = {
        // Pairs whose two scores lie on both sides of the threshold (12.1 and 16.4, 14.8
        // and 5.0, 12.95 and 16.4): scored both ways, the second does not agree.
        {3, 40, 10, true},
        {9, 110, 10, false},
        {25, 80, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const Record finger = randomFinger(c.seed);
        const Record a = impressionOf(finger, 0.1, c.shift, 20, c.seed + 1000, c.jitter);
        const Record b = impressionOf(finger, -0.2, -c.shift, -30, c.seed + 2000, c.jitter);
        ASSERT_NE(score(a, b) >= matchThreshold(), score(b, a) >= matchThreshold());
        for (const auto& [first, second] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            Enrollment e(1, 2, 0);
            e.offer(*first);
            const Enrollment::Step step = e.offer(*second);
            EXPECT_EQ(e.enrolled(), c.agree);
            EXPECT_EQ(step.verdict == Enrollment::Verdict::Accepted, c.agree);
        }
    }
}

// The consolidated view puts the touches in one frame: it holds more of the finger than
// any touch, merges the minutiae they share, and every touch matches it.
TEST(Enrollment, ConsolidatedViewCoversTheTouches) {
    const Record finger = randomFinger(140, 70);
    std::vector<Record> touches;
    // Shifted touches: each loses the minutiae that leave the image on one side.
    const double shifts[][2] = {{-70, 0}, {70, 0}, {0, -60}, {0, 60}};
    unsigned seed = 900;
    for (const auto& d : shifts)
        touches.push_back(impressionOf(finger, 0.05, d[0], d[1], seed++));
    Enrollment e(1);
    for (const Record& t : touches)
        e.offer(t);
    ASSERT_TRUE(e.enrolled());
    const Record& templ = e.templ();
    ASSERT_EQ(templ.views.size(), 5u);
    const View& mosaic = templ.views.back();
    std::size_t largest = 0, all = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        largest = std::max(largest, templ.views[k].minutiae.size());
        all += templ.views[k].minutiae.size();
    }
    EXPECT_GT(mosaic.minutiae.size(), largest + 5);
    EXPECT_LT(mosaic.minutiae.size(), all - 10) << "shared minutiae are merged";
    EXPECT_EQ(mosaic.viewNumber, 4);
    EXPECT_EQ(mosaic.fingerPosition, 1);
    // Marked as what it is, the touches not.
    EXPECT_TRUE(mosaic.consolidated);
    EXPECT_TRUE(readRecord(writeRecord(templ)).views.back().consolidated);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_FALSE(templ.views[k].consolidated) << k;
    Record mosaicOnly = templ;
    mosaicOnly.views = {mosaic};
    // The record keeps its coordinates inside the image it declares.
    const Record back = readRecord(writeRecord(mosaicOnly));
    for (const Record& t : touches)
        EXPECT_GE(score(t, back), matchThreshold());
    EXPECT_LT(score(randomFinger(141, 70), back), matchThreshold());
}

TEST(Enrollment, RefusesBadSettings) {
    EXPECT_THROW(Enrollment(11), std::invalid_argument);
    EXPECT_THROW(Enrollment(1, 0), std::invalid_argument);
    EXPECT_THROW(Enrollment(1, 4, 20), std::invalid_argument);
}

} // namespace
} // namespace fpcore::test
