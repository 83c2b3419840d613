// The first stage of a search: what it lets through, what a search then scores, and
// that a summary read back from outside is checked before use.
#include "synthetic.h"

#include "match/prefilter.h"

#include <gtest/gtest.h>

namespace fpcore::test {
namespace {

constexpr int kW = 360, kH = 420;

Record randomFinger(unsigned seed, int count = 40) {
    return randomRecord(seed, count, kW, kH);
}

// Another touch of the finger: moved, turned, jittered, some minutiae lost.
View touchOf(const Record& finger, double angle, double dx, double dy, unsigned seed) {
    std::mt19937 rng(seed);
    View v = transformView(finger.views[0], angle, kW / 2.0, kH / 2.0, dx, dy, 2.0, rng, kW, kH);
    std::uniform_int_distribution<int> pick(0, 99);
    View kept = v;
    kept.minutiae.clear();
    for (const Minutia& m : v.minutiae)
        if (pick(rng) >= 15)
            kept.minutiae.push_back(m);
    return kept;
}

// Two touches of the finger, one of each half (overlapping in the middle), as the touch
// views of an enrolled template.
Record halfTouches(const Record& finger) {
    Record touches;
    touches.width = kW;
    touches.height = kH;
    for (unsigned k = 0; k < 2; ++k) {
        Record half = finger;
        std::erase_if(half.views[0].minutiae, [k](const Minutia& m) {
            return k == 0 ? m.x > kW / 2 + 20 : m.x < kW / 2 - 20;
        });
        touches.views.push_back(touchOf(half, 0.1 * k, 8.0 * k, -6.0 * k, 62 + k));
    }
    return touches;
}

// `views` with the strongest of the two touch views (0 and 1) as the lead.
std::vector<char> withLead(std::vector<char> views, const Matcher& probe,
                           const ScreenSummary& summary) {
    views[probe.screenStrength(summary, 1) > probe.screenStrength(summary, 0)] = Matcher::kLeadView;
    return views;
}

TEST(FirstStage, LetsTouchesOfTheFingerThroughAndTurnsMostStrangersAway) {
    constexpr unsigned kFingers = 24;
    std::vector<Record> stored, probes;
    for (unsigned f = 0; f < kFingers; ++f) {
        stored.push_back(randomFinger(100 + f));
        probes.push_back(recordOf(touchOf(stored.back(), 0.3, 25, -15, 200 + f), kW, kH));
    }
    int strangersThrough = 0, strangers = 0;
    for (unsigned p = 0; p < kFingers; ++p) {
        const Matcher probe(probes[p]);
        for (unsigned t = 0; t < kFingers; ++t) {
            const ScreenSummary summary = summarize(stored[t]);
            ASSERT_EQ(summary.viewEnds.size(), 1u);
            if (p == t) {
                EXPECT_TRUE(probe.screen(summary)[0]) << "finger " << p;
            } else {
                strangersThrough += probe.screen(summary)[0] != 0;
                ++strangers;
            }
        }
    }
    // What the stage is for: most comparisons with strangers end after it.
    EXPECT_LT(strangersThrough, strangers / 4) << strangersThrough << " of " << strangers;
}

// The stage votes only for the turns a full comparison takes; a touch turned nearly as
// far as that must still get through to it.
TEST(FirstStage, LetsThroughTouchesTurnedAsFarAsAComparisonTakes) {
    for (double angle : {1.19, -1.19}) // 68 degrees either way
        for (unsigned f = 0; f < 6; ++f) {
            const Record finger = randomFinger(300 + f);
            const Matcher probe(recordOf(touchOf(finger, angle, 10, -10, 400 + f), kW, kH));
            EXPECT_TRUE(probe.screen(summarize(finger))[0]) << "finger " << f << " at " << angle;
            EXPECT_GE(probe.score(finger), matchThreshold()) << "finger " << f << " at " << angle;
        }
}

TEST(FirstStage, ASearchScoresTheViewsThatPassInFull) {
    const Record finger = randomFinger(7);
    const Record stranger = randomFinger(8);
    const Matcher probe(recordOf(touchOf(finger, -0.2, -10, 20, 9), kW, kH));

    // A template of the finger with a view of another finger in it: the search score is
    // the full score of the finger's view; the other view is not compared.
    Record mixed = finger;
    mixed.views.push_back(touchOf(stranger, 0.1, 5, 5, 10));
    const ScreenSummary summary = summarize(mixed);
    EXPECT_EQ(probe.screen(summary), (std::vector<char>{Matcher::kLeadView, 0}));
    const PreparedRecord prepared(mixed);
    const std::vector<double> views = probe.viewScores(prepared);
    EXPECT_EQ(probe.screenedScore(prepared, summary), views[0]);
    EXPECT_EQ(probe.screenedScore(mixed, summary), views[0]);
    EXPECT_EQ(probe.screenedScore(mixed), views[0]);
    EXPECT_GE(views[0], matchThreshold());

    // No view passes: nothing is compared, the score is 0 whatever the full one is.
    const Record other = recordOf(touchOf(stranger, 0.4, 0, 0, 11), kW, kH);
    const ScreenSummary otherSummary = summarize(other);
    ASSERT_EQ(probe.screen(otherSummary), std::vector<char>{0});
    EXPECT_EQ(probe.screenedScore(PreparedRecord(other), otherSummary), 0.0);
    EXPECT_EQ(probe.screenedScore(other), 0.0);
}

TEST(FirstStage, ATemplatesOtherViewsAreComparedOnlyWhenItsLeadViewScores) {
    // A template of a stranger's touch and a touch of the probe's finger. Led by the
    // stranger's view, which shares next to nothing with the probe, the finger's view is
    // never compared; led by the finger's view, both are.
    const Record finger = randomFinger(81);
    const Matcher probe(recordOf(touchOf(finger, 0.1, 6, -8, 82), kW, kH));
    Record mixed;
    mixed.width = kW;
    mixed.height = kH;
    mixed.views = {touchOf(randomFinger(83), -0.2, 4, 4, 84), touchOf(finger, -0.1, -5, 3, 85)};
    const PreparedRecord prepared(mixed);
    const std::vector<double> views = probe.viewScores(prepared);
    ASSERT_LT(views[0], screenLeadScore());
    ASSERT_GE(views[1], matchThreshold());
    struct Case {
        std::vector<char> flags;
        double score;
        std::size_t compared;
    };
    const double both = probe.score(prepared);
    for (const Case& c :
         {Case{{Matcher::kLeadView, Matcher::kCompareView}, views[0], 1},
          Case{{Matcher::kCompareView, Matcher::kLeadView}, both, 2},
          Case{{Matcher::kCompareView, Matcher::kCompareView}, both, 2},
          Case{{Matcher::kLeadView, 0}, views[0], 1}, Case{{0, Matcher::kLeadView}, views[1], 1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        std::size_t fromRecord = 0, fromPrepared = 0;
        EXPECT_EQ(probe.scoreViews(mixed, c.flags, &fromRecord), c.score);
        EXPECT_EQ(probe.scoreViews(prepared, c.flags, &fromPrepared), c.score);
        EXPECT_EQ(fromRecord, c.compared);
        EXPECT_EQ(fromPrepared, c.compared);
    }
}

TEST(FirstStage, TheConsolidatedViewIsLeftOutOfTheGateAndComparedWhenTheTemplatePasses) {
    // An enrolled template: touches of each half of the finger, then (last) their
    // consolidated set, which holds the whole finger and so agrees best with a probe of
    // the whole; a stranger's minutiae added to it, as its size is what the rule reads.
    const Record finger = randomFinger(61);
    const Record touches = halfTouches(finger);
    View consolidated = finger.views[0];
    const View more = randomFinger(65, 20).views[0];
    consolidated.minutiae.insert(consolidated.minutiae.end(), more.minutiae.begin(),
                                 more.minutiae.end());
    Record enrolled = touches;
    enrolled.views.push_back(consolidated);
    const Matcher probe(recordOf(touchOf(finger, -0.15, 12, 4, 66), kW, kH));
    const ScreenSummary summary = summarize(enrolled);
    ASSERT_GT(probe.screenStrength(summary, 2), probe.screenStrength(summary, 0));
    ASSERT_GT(probe.screenStrength(summary, 2), probe.screenStrength(summary, 1));

    // The gate sums the touches only, though the consolidated view is the strongest; the
    // template passes and the consolidated view is among those compared in full.
    EXPECT_EQ(probe.screenGate(summary), probe.screenGate(summarize(touches)));
    EXPECT_GE(probe.screenGate(summary), 8.5);
    EXPECT_EQ(probe.screen(summary), withLead({1, 1, 1}, probe, summary));

    // Views alike in size all count, the last one too.
    Record doubled = touches;
    doubled.views.push_back(touches.views[0]);
    doubled.views.push_back(touches.views[1]);
    const ScreenSummary doubledSummary = summarize(doubled);
    EXPECT_EQ(probe.screenGate(doubledSummary),
              2 * std::max(probe.screenStrength(doubledSummary, 0),
                           probe.screenStrength(doubledSummary, 1)));
}

TEST(FirstStage, AMarkedConsolidatedViewIsNoSecondTouchWhateverItsSize) {
    // Touches that overlap closely give a consolidated view hardly larger than a touch;
    // one that repeats a touch stands for it. Marked, it is still no second opinion: not
    // in the template score's second touch view, nor in the first stage's gate, in a
    // record, a prepared record or a summary, and the mark survives the record's bytes.
    // The probe shows the half of the finger that the first touch shows.
    const Record finger = randomFinger(61);
    const Record touches = halfTouches(finger);
    Record half = finger;
    std::erase_if(half.views[0].minutiae, [](const Minutia& m) { return m.x > kW / 2; });
    const Matcher probe(recordOf(touchOf(half, -0.15, 12, 4, 66), kW, kH));
    Record unmarked = touches;
    unmarked.views.push_back(touches.views[0]);
    Record marked = unmarked;
    marked.views[2].consolidated = true;
    ASSERT_EQ(consolidatedView(unmarked), 3u);
    ASSERT_EQ(consolidatedView(marked), 2u);
    ASSERT_EQ(consolidatedView(readRecord(writeRecord(marked))), 2u);

    const std::vector<double> views = probe.viewScores(prepare(marked));
    ASSERT_EQ(views.size(), 3u);
    ASSERT_NE(views[0], views[1]);
    const double best = *std::max_element(views.begin(), views.end());
    EXPECT_EQ(probe.score(marked), std::max(best, 1.2 * std::min(views[0], views[1])));
    EXPECT_EQ(probe.score(unmarked), std::max(best, 1.2 * views[0]));
    EXPECT_GT(probe.score(unmarked), probe.score(marked));
    EXPECT_EQ(probe.score(prepare(marked)), probe.score(marked));
    const std::vector<char> all(3, Matcher::kCompareView);
    EXPECT_EQ(probe.scoreViews(marked, all), probe.score(marked));
    EXPECT_EQ(probe.scoreViews(prepare(marked), all), probe.score(marked));

    const ScreenSummary summary = summarize(marked);
    EXPECT_EQ(summary.consolidated, 2u);
    EXPECT_TRUE(wellFormed(summary));
    EXPECT_EQ(probe.screenGate(summary), probe.screenGate(summarize(touches)));
    EXPECT_NE(probe.screenGate(summarize(unmarked)), probe.screenGate(summary));
    // A summary that names no consolidated view counts every view, as an unmarked one.
    ScreenSummaryRef none = summary;
    none.consolidated = ScreenSummary::kNoView;
    EXPECT_TRUE(wellFormed(none));
    EXPECT_EQ(probe.screenGate(none), probe.screenGate(summarize(unmarked)));

    // A record of the marked view alone is that view, found by a search as by a score.
    Record alone = marked;
    alone.views = {marked.views[2]};
    EXPECT_EQ(consolidatedView(alone), 1u);
    ASSERT_GE(probe.score(alone), matchThreshold());
    EXPECT_EQ(probe.screenedScore(alone), probe.score(alone));
}

TEST(FirstStage, TheConsolidatedViewIsComparedOnlyAtItsOwnGate) {
    // A template whose consolidated view holds some of the probe finger's minutiae among a
    // stranger's: a touch view that agreed as little would be compared in full, the
    // consolidated view (twice a touch's cost, and rarely what decides) only at its gate.
    const Record finger = randomFinger(61);
    const Record touches = halfTouches(finger);
    const Matcher probe(recordOf(touchOf(finger, -0.15, 12, 4, 66), kW, kH));
    struct Case {
        std::size_t shared; // of the finger's minutiae in the consolidated view
        bool compared;
    };
    for (const Case c : {Case{10, false}, Case{17, true}}) {
        View consolidated = randomFinger(67, 45).views[0];
        consolidated.minutiae.insert(consolidated.minutiae.end(), finger.views[0].minutiae.begin(),
                                     finger.views[0].minutiae.begin() +
                                         static_cast<std::ptrdiff_t>(c.shared));
        Record enrolled = touches;
        enrolled.views.push_back(consolidated);
        ASSERT_EQ(consolidatedView(enrolled), 2u);
        const ScreenSummary summary = summarize(enrolled);
        const int value = probe.screenValue(summary, 2);
        ASSERT_GE(value, detail::kScreenViewGate) << c.shared;
        ASSERT_EQ(value >= detail::kScreenConsolidatedGate, c.compared) << c.shared;
        EXPECT_EQ(probe.screen(summary), withLead({1, 1, c.compared}, probe, summary)) << c.shared;
    }
}

TEST(FirstStage, ATemplateOfOneViewWeighsAsTwoAgreeingViews) {
    // The template gate adds up a template's two strongest views; a template of a single
    // view (an older or a single-touch one) must not be held to twice its strength.
    // Touches that show fewer and fewer of the finger's minutiae among a stranger's
    // cross the gate somewhere; wherever that is, one view and the same view twice are
    // decided alike.
    const Record finger = randomFinger(31);
    Record twice = finger;
    twice.views.push_back(finger.views[0]);
    const View noise = randomFinger(32, 40).views[0];
    int through = 0, turnedAway = 0;
    for (std::size_t shown = 4; shown <= 30; ++shown) {
        View touch = touchOf(finger, 0.25, -20, 10, 40 + static_cast<unsigned>(shown));
        touch.minutiae.resize(std::min(shown, touch.minutiae.size()));
        touch.minutiae.insert(touch.minutiae.end(), noise.minutiae.begin(), noise.minutiae.end());
        const Matcher probe(recordOf(touch, kW, kH));
        const std::vector<char> one = probe.screen(summarize(finger));
        EXPECT_EQ(one, std::vector<char>{probe.screen(summarize(twice))[0]})
            << shown << " of the finger's minutiae shown";
        (one[0] ? through : turnedAway) += 1;
    }
    EXPECT_GT(through, 0);
    EXPECT_GT(turnedAway, 0);
}

// A view that shares small groups of the finger's minutiae with it, each group moved
// its own way: the edges inside each group agree with the finger's on about one
// alignment, while the minutiae of different groups do not lie where the finger has
// them, so few pairs confirm each other (as with strangers of like ridge flow).
View scattered(const View& finger, std::size_t groups, double shift) {
    View v = finger;
    v.minutiae.clear();
    std::vector<char> used(finger.minutiae.size(), 0);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t seed = (g * 7) % finger.minutiae.size();
        std::vector<std::pair<double, std::size_t>> near;
        for (std::size_t j = 0; j < finger.minutiae.size(); ++j) {
            const double dx = finger.minutiae[j].x - finger.minutiae[seed].x;
            const double dy = finger.minutiae[j].y - finger.minutiae[seed].y;
            if (!used[j])
                near.push_back({dx * dx + dy * dy, j});
        }
        std::sort(near.begin(), near.end());
        const double turn = 2 * kPi * static_cast<double>(g) / static_cast<double>(groups);
        for (std::size_t k = 0; k < 4 && k < near.size(); ++k) {
            Minutia m = finger.minutiae[near[k].second];
            used[near[k].second] = 1;
            m.x =
                std::clamp(m.x + static_cast<int>(std::lround(shift * std::cos(turn))), 0, kW - 1);
            m.y =
                std::clamp(m.y + static_cast<int>(std::lround(shift * std::sin(turn))), 0, kH - 1);
            v.minutiae.push_back(m);
        }
    }
    return v;
}

TEST(FirstStage, BeyondATemplatesTwoStrongestTouchesOnlyViewsWithConfirmedPairsAreCompared) {
    // Two good touches of the finger and a third that agrees with the probe on an
    // alignment (its screen value reaches the view gate) with fewer and fewer pairs that
    // confirm each other: the third is compared in full only while they give it the
    // strength. In a template of two touches the same view is compared whatever its
    // strength.
    const Record finger = randomFinger(71);
    const Matcher probe(recordOf(finger.views[0], kW, kH));
    Record touches;
    touches.width = kW;
    touches.height = kH;
    touches.views = {touchOf(finger, -0.1, 10, 5, 74), touchOf(finger, 0.15, -5, -10, 75)};
    int compared = 0, leftOut = 0;
    for (std::size_t groups = 3; groups <= 8; ++groups)
        for (double shift : {28.0, 34.0, 40.0, 50.0}) {
            const View weak = scattered(finger.views[0], groups, shift);
            Record three = touches;
            three.views.push_back(weak);
            ASSERT_EQ(consolidatedView(three), 3u) << "three touch views, none consolidated";
            const ScreenSummary summary = summarize(three);
            const double strength = probe.screenStrength(summary, 2);
            const int value = probe.screenValue(summary, 2);
            ASSERT_LT(strength,
                      std::min(probe.screenStrength(summary, 0), probe.screenStrength(summary, 1)));
            const std::vector<char> views = probe.screen(summary);
            ASSERT_EQ(views.size(), 3u);
            EXPECT_TRUE(views[0] && views[1]);
            EXPECT_EQ(views[2] != 0,
                      value >= detail::kScreenViewGate && strength >= detail::kScreenViewStrength)
                << groups << " groups moved " << shift << ": value " << value << ", strength "
                << strength;
            if (value >= detail::kScreenViewGate)
                (views[2] ? compared : leftOut) += 1;

            Record two = touches;
            two.views[1] = weak;
            const ScreenSummary twoSummary = summarize(two);
            ASSERT_GE(probe.screenGate(twoSummary), detail::kScreenTemplateGate);
            EXPECT_EQ(probe.screen(twoSummary)[1] != 0,
                      probe.screenValue(twoSummary, 1) >= detail::kScreenViewGate)
                << groups << " groups moved " << shift;
        }
    EXPECT_GT(compared, 0);
    EXPECT_GT(leftOut, 0);
}

TEST(FirstStage, ASummaryReadBackIsCheckedBeforeUse) {
    Record two = randomFinger(21);
    two.views.push_back(randomFinger(22).views[0]);
    const ScreenSummary good = summarize(two);
    ASSERT_TRUE(wellFormed(good));
    ASSERT_GE(good.codes.size(), 2u);

    struct Case {
        const char* name;
        void (*damage)(ScreenSummary&);
    };
    const Case cases[] = {
        {"a cell outside the table", [](ScreenSummary& s) { s.codes[0] |= 0xffffu << 15; }},
        {"an edge from a minutia the view lacks", [](ScreenSummary& s) { s.codes[0] |= 0x7f; }},
        {"view ends going back", [](ScreenSummary& s) { std::swap(s.viewEnds[0], s.viewEnds[1]); }},
        {"codes missing", [](ScreenSummary& s) { s.codes.pop_back(); }},
        {"points missing", [](ScreenSummary& s) { s.points.pop_back(); }},
        {"more views than point lists", [](ScreenSummary& s) { s.viewEnds.push_back(0); }},
        {"a consolidated view beyond the views", [](ScreenSummary& s) { s.consolidated = 3; }},
        {"a view of more minutiae than the matcher reads",
         [](ScreenSummary& s) {
             s.points.resize(s.points.size() + 200, 0);
             s.pointEnds.back() += 200;
         }},
    };
    const Matcher probe(randomFinger(21));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSummary s = good;
        c.damage(s);
        EXPECT_FALSE(wellFormed(s));
        // Even unchecked, screening stays inside the summary (the sanitizer build sees it).
        for (std::size_t v = 0; v < s.viewEnds.size() + 1; ++v) {
            probe.screenValue(s, v);
            probe.screenStrength(s, v);
        }
        probe.screen(s);
    }
}

} // namespace
} // namespace fpcore::test
